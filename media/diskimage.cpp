#include "media/diskimage.h"

#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/partitionmap.h"
#include "media/sectorreader.h"

#include <cstring>
#include <optional>

uint32_t ImageKindForSource(const DRIVEINFO &source)
{
    if (source.parentId != 0)
        return ImageKindVolume;
    if (source.removable == 1)
        return source.removableHfsDevice == 1 ? ImageKindIpod : ImageKindRemovable;
    return ImageKindHardDrive;
}

bool ImageSectorRange(const DRIVEINFO &source, uint64_t &first, uint64_t &end)
{
    first = 0;
    end = 0;
    if (source.parentId == 0) {
        if (!source.bytesPerSector)
            return false;
        end = source.sizeBytes / source.bytesPerSector;
        return true;
    }
    // A plain HFS record covers its allocation area, which ends with the
    // partition; the partition itself starts at the HFS base sector.
    first = source.plainHfs && source.hfsBaseSector < source.firstSector ? source.hfsBaseSector
                                                                          : source.firstSector;
    if (source.sectorCount > UINT64_MAX - source.firstSector)
        return false;
    end = source.firstSector + source.sectorCount;
    return true;
}

void SetImageRecordFields(DRIVEINFO &record, const IMAGETRAILER &trailer)
{
    record.kind = trailer.kind;
    record.plainHfs = trailer.plainHfs;
    record.bytesPerSector = trailer.bytesPerSector;
    record.sizeBytes = uint64_t(trailer.sectorCount) * trailer.bytesPerSector;
    record.parentId = 0;
    if (trailer.kind == ImageKindVolume) {
        record.firstSector = 0;
        record.hfsBaseSector = trailer.plainHfs ? 0 : 2;
    }
}

DRIVEINFO *NewImageRecord(const QByteArray &path, const IMAGETRAILER &trailer)
{
    DRIVEINFO *record = NewDriveRecord();
    if (!SetPathField(record->devicePath, path)) {
        FreeDriveRecord(record);
        return nullptr;
    }
    SetPathField(record->displayName, path);
    SetImageRecordFields(*record, trailer);
    CopyTextField(record->creationText, TextField(trailer.creationText));
    record->id = NextDriveId++;
    return record;
}

namespace {

// reader: one open on the source's path, or null to open one only when the
// source is read.
QList<DRIVEINFO *> sourceVolumes(DRIVEINFO *source, const SourceReader *reader, bool *mapRead)
{
    QList<DRIVEINFO *> volumes;
    if (mapRead)
        *mapRead = false;
    if (!source || source->parentId != 0)
        return volumes;
    const bool image = IsImageKind(source->kind);
    // Read once: a second scan would list every volume twice.
    bool scanned = false;
    for (const DRIVEINFO *r = DriveListHead; r && !scanned; r = r->next)
        scanned = r->parentId == source->id;
    auto listed = [&] {
        for (DRIVEINFO *r = DriveListHead; r; r = r->next)
            if (r->parentId == source->id && r->kind == 0 && r->sectorCount)
                volumes.append(r);
    };
    if (mapRead)
        *mapRead = !scanned;
    if (scanned) {
        listed();
        return volumes;
    }
    // The map and the bare volume are looked at through one open.
    std::optional<SourceReader> own;
    if (!reader)
        reader = &own.emplace(source->devicePath);
    if (image)
        ReadImagePartitions(source, *reader);
    else
        ScanPartitionMap(source, *reader);
    listed();
    if (volumes.isEmpty()) {
        // An image's sizeBytes counts the trailer's sectors only: the bare
        // volume ends where the trailer begins.
        DRIVEINFO *bare = BareVolumeRecord(*source, *reader);
        if (bare && LeaveOutBareVolume(*source, *bare, *reader)) {
            FreeDriveRecord(bare);
            bare = nullptr;
        }
        if (bare) {
            bare->id = NextDriveId++;
            bare->ordinal = 1;
            if (!image)
                bare->removable = source->removable;   // as a map's volumes do
            AppendDriveRecord(bare);
            volumes.append(bare);
        }
    }
    return volumes;
}

} // namespace

QList<DRIVEINFO *> SourceVolumes(DRIVEINFO *source, bool *mapRead)
{
    return sourceVolumes(source, nullptr, mapRead);
}

QList<DRIVEINFO *> SourceVolumes(DRIVEINFO *source, const SourceReader &reader, bool *mapRead)
{
    return sourceVolumes(source, &reader, mapRead);
}

QList<DRIVEINFO *> ImageVolumes(DRIVEINFO *image, bool *mapRead)
{
    if (mapRead)
        *mapRead = false;
    if (!image || image->parentId != 0)
        return {};
    if (image->kind == ImageKindVolume)
        return {image};
    return SourceVolumes(image, mapRead);
}
