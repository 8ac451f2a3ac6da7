#include "media/partitionmap.h"

#include "media/byteview.h"
#include "media/driveinfo.h"
#include "media/drivelist.h"
#include "media/macroman.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "media/sourcecheck.h"
#include "platform/utf8text.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <cstring>
#include <fcntl.h>
#include <vector>

namespace {

// Both passes look at the first 1000 sectors only.
enum : uint32_t { ScanSectors = 1000, GptEntrySize = 128, StubBytes = 46 };
// Sector sizes a scan accepts: the 512-byte structures must fit one sector, and
// the GPT pass holds 1000 sectors in memory at once.
enum : uint32_t { MinSectorSize = 512, MaxSectorSize = 65536 };

// EFI system partition C12A7328-F81F-11D2-BA4B-00A0C93EC93B as stored on disk.
const uint8_t EspTypeGuid[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
const char AppleHfsType[] = "Apple_HFS";   // a prefix: Apple_HFSX qualifies too

struct GPTPARTNODE {
    uint64_t firstLba = 0;
    uint64_t lastLba = 0;
    uint8_t notAppleHfs = 0;   // the name does not begin with "Apple_HFS"
    char name[64] = {};
};

struct Scan {
    DRIVEINFO *source = nullptr;
    bool image = false;
    QByteArray path;
    const SourceReader *reader = nullptr;   // open on path for the whole scan
    uint32_t bps = 0;
    uint32_t ordinal = 1;
    uint64_t sourceSectors = UINT64_MAX;   // sectors the source holds
    // Sectors the source holds a part of: a copy may end inside a sector.
    uint64_t sourceSectorsBegun = UINT64_MAX;
    QList<DRIVEINFO *> made;
    QList<LEFTOUTMAPENTRY> leftOut;
    // The first ScanSectors sectors, which of them came whole, and how many
    // bytes the first read of them all gave.
    QByteArray area;
    std::vector<bool> sectorRead;
    uint64_t areaPrefix = 0;
};

// Notes a left-out entry once: entries alike in start, length and reason
// say the same.
void noteLeftOut(Scan &scan, LEFTOUTMAPENTRY e)
{
    for (const LEFTOUTMAPENTRY &other : std::as_const(scan.leftOut))
        if (other.firstSector == e.firstSector && other.sectorCount == e.sectorCount && other.reason == e.reason)
            return;
    e.sourceId = scan.source->id;
    e.sourceSectors = scan.sourceSectors;
    e.image = scan.image;
    scan.leftOut.append(e);
}

// Notes an entry that starts at or past the source's end; true when it does.
// One whose first sector the source holds a part of is the volume the map
// names, cut short before its header.
bool leftOut(Scan &scan, uint32_t entry, uint64_t firstSector, uint64_t sectorCount)
{
    if (firstSector < scan.sourceSectorsBegun)
        return false;
    LEFTOUTMAPENTRY e;
    e.entry = entry;
    e.firstSector = firstSector;
    e.sectorCount = sectorCount;
    noteLeftOut(scan, e);
    return true;
}

// True when a volume record made before from this map starts where r does:
// the same volume, listed once.
bool listedBefore(const Scan &scan, const DRIVEINFO *r)
{
    for (const DRIVEINFO *other : scan.made)
        if (other != r && other->parentId != 0 && other->firstSector == r->firstSector
            && other->plainHfs == r->plainHfs && other->hfsBaseSector == r->hfsBaseSector)
            return true;
    return false;
}

// The fields every volume record shares.
DRIVEINFO *newVolumeRecord(Scan &scan, uint64_t mapSectorCount)
{
    DRIVEINFO *r = NewDriveRecord();
    std::memcpy(r->devicePath, scan.source->devicePath, sizeof r->devicePath);
    r->kind = DriveKindVolume;
    r->parentId = scan.source->id;
    r->id = NextDriveId++;
    r->ordinal = scan.ordinal++;
    r->bytesPerSector = scan.bps;
    FormatSizeText(mapSectorCount, r->sizeText, scan.bps);
    return r;
}

void setTag(DRIVEINFO *r, const char *tag)
{
    CopyTextField(r->fileSystemTag, QByteArray(tag));
}

// Reads the first sectors of the source into the scan's area, in one read
// where they can be: an open of the device for each of them cost every
// refresh tens of milliseconds per device. A read that stops short goes on
// sector by sector from there, so that an unreadable sector hides only
// itself, as when each is read alone; none is tried at or past readableEnd,
// where every read comes short.
void readArea(Scan &scan, uint64_t readableEnd)
{
    const uint64_t bytes = uint64_t(scan.bps) * ScanSectors;
    // Only these sectors and a few headers are read: read-ahead would fetch
    // a megabyte more from the device at every refresh.
    if (scan.reader->IsOpen())
        ::posix_fadvise(scan.reader->Descriptor(), 0, 0, POSIX_FADV_RANDOM);
    scan.area = QByteArray(qsizetype(bytes), '\0');
    scan.sectorRead.assign(ScanSectors, false);
    uint64_t got = 0;
    const bool whole = scan.reader->ReadBytes(0, scan.area.data(), bytes, &got);
    scan.areaPrefix = got;
    const uint32_t complete = whole ? uint32_t(ScanSectors) : uint32_t(got / scan.bps);
    std::fill(scan.sectorRead.begin(), scan.sectorRead.begin() + complete, true);
    for (uint32_t i = complete; i < ScanSectors; ++i) {
        const uint64_t offset = uint64_t(i) * scan.bps;
        if (offset >= readableEnd)
            break;
        scan.sectorRead[i] = scan.reader->ReadBytes(offset, scan.area.data() + offset, scan.bps);
    }
}

// One sector of the area; empty when it could not be read whole.
ByteView areaSector(const Scan &scan, uint32_t sector)
{
    if (sector >= scan.sectorRead.size() || !scan.sectorRead[sector])
        return ByteView();
    return ByteView(scan.area).sub(uint64_t(sector) * scan.bps, scan.bps);
}

// The 512 bytes of a volume's header: 1024 bytes into the volume whatever the
// sector size (on 512-byte sectors, the volume's third sector).
bool readVolumeHeader(const Scan &scan, uint64_t volumeSector, QByteArray &buffer)
{
    buffer.fill('\0');
    if (volumeSector > (UINT64_MAX - 1024) / scan.bps)
        return false;
    return scan.reader->ReadBytes(volumeSector * scan.bps + 1024, buffer.data(), 512);
}

// drAlBlSt counts 512-byte units; in sectors of the source.
uint64_t allocationStartSectors(const Scan &scan, uint16_t alBlSt)
{
    return uint64_t(alBlSt) * 512 / scan.bps;
}

// drVN: a length byte and at most 27 Mac OS Roman characters, ending early at
// a zero byte; stored as UTF-8 like every text field of the record (27
// characters take at most 81 bytes, so the name always fits whole).
QByteArray hfsVolumeName(const ByteView &mdb)
{
    const uint8_t length = qMin<uint8_t>(mdb.u8(36), 27);
    const ByteView chars = mdb.sub(37, length);
    const qsizetype n = qsizetype(qstrnlen(reinterpret_cast<const char *>(chars.data()), chars.size()));
    return MacRomanToString(chars.data(), n).toUtf8();
}

// The file-system fields of an Apple map volume, from the header 1024 bytes
// into the partition; true when it is an HFS wrapper (the record then
// describes the embedded volume).
bool identifyApmVolume(Scan &scan, DRIVEINFO *r, uint32_t partStart, uint32_t partCount,
                       QByteArray &buffer)
{
    bool wrapper = false;
    if (!readVolumeHeader(scan, partStart, buffer))
        return wrapper;   // unrecognised: empty display name and tag
    const ByteView head(buffer);

    if (head.matches(0, "BD")) {
        const uint32_t alBlkSiz = head.be32(20);
        const uint16_t alBlSt = head.be16(28);
        const uint16_t embedSig = head.be16(124);
        const uint16_t embedStart = head.be16(126);
        if (embedSig == 0x482B || embedSig == 0x2B48) {
            // An HFS wrapper: the record describes the embedded HFS+ volume.
            CopyTextField(r->volumeName, hfsVolumeName(head));
            r->plainHfs = 0;
            const uint64_t start = uint64_t(alBlkSiz) * embedStart / scan.bps + partStart
                                   + allocationStartSectors(scan, alBlSt);
            const uint64_t partEnd = uint64_t(partStart) + partCount;
            uint64_t count = 0;
            if (readVolumeHeader(scan, start, buffer)) {
                const ByteView embedded(buffer);
                if (embedded.matches(0, "H+") || embedded.matches(0, "HX"))
                    count = uint64_t(embedded.be32(40)) * embedded.be32(44) / scan.bps;
            }
            // A damaged embedded header says nothing of its size: take the rest
            // of the partition, so a deep scan still covers the volume.
            if (count == 0 && start < partEnd)
                count = partEnd - start;
            r->firstSector = start;
            r->sectorCount = count;
            setTag(r, "HFS+");
            wrapper = true;
        } else {
            // The record covers the allocation area, which ends with the
            // partition: what drAlBlSt moves the start by comes off the count.
            const uint64_t moved = allocationStartSectors(scan, alBlSt);
            r->plainHfs = 1;
            r->firstSector = uint64_t(partStart) + moved;
            r->sectorCount = partCount > moved ? partCount - moved : 0;
            setTag(r, "HFS");
        }
    } else if (head.matches(0, "H+") || head.matches(0, "HX")) {
        r->plainHfs = 0;
        r->hfsBaseSector = 0;
        setTag(r, head.matches(0, "HX") ? "HFSX" : "HFS+");
    } else {
        return wrapper;
    }
    CopyTextField(r->displayName, TextField(r->volumeName));
    if (scan.image)
        r->imageVolumeMarker = 2;
    return wrapper;
}

// Why a volume record made from a map entry (or for a bare volume) is no
// volume of the source, which holds a part of sourceSectors sectors; false
// when it is one.
bool noVolume(const DRIVEINFO &r, bool wrapper, uint64_t sourceSectors, LEFTOUTMAPENTRY::Reason &reason)
{
    // The entry itself starts inside the source; a wrapper's embedded volume
    // may not, and then none of it can be read.
    if (wrapper && r.firstSector >= sourceSectors) {
        reason = LEFTOUTMAPENTRY::VolumePastEnd;
        return true;
    }
    if (r.sectorCount == 0) {
        reason = LEFTOUTMAPENTRY::NoSectors;
        return true;
    }
    return false;
}

// Apple partition map pass; true when an Apple_HFS entry was found.
bool scanApm(Scan &scan)
{
    bool found = false;
    QByteArray fsBuffer(int(scan.bps), '\0');
    uint32_t entryNumber = 0;
    for (uint32_t i = 0; i < ScanSectors; ++i) {
        const ByteView entry = areaSector(scan, i);
        if (entry.isEmpty() || !entry.matches(0, "PM"))
            continue;
        ++entryNumber;
        if (!entry.matches(48, AppleHfsType))
            continue;

        const uint32_t partStart = entry.be32(8);
        const uint32_t partCount = entry.be32(12);
        if (leftOut(scan, entryNumber, partStart, partCount)) {
            if (!scan.image)
                scan.source->removableHfsDevice = scan.source->removable == 1 ? 1 : 0;
            found = true;
            continue;
        }

        DRIVEINFO *stub = NewDriveRecord();
        entry.copy(0, stub->devicePath, StubBytes);
        scan.made.append(stub);

        DRIVEINFO *r = newVolumeRecord(scan, partCount);
        r->fromPartitionMap = 1;
        r->mapEntryCount = entry.be32(4);
        r->firstSector = partStart;
        r->sectorCount = partCount;
        const ByteView name = entry.sub(16, 32);
        CopyTextField(r->volumeName,
                      QByteArray(reinterpret_cast<const char *>(name.data()),
                                 int(qstrnlen(reinterpret_cast<const char *>(name.data()), 32))));
        r->hfsBaseSector = partStart;
        if (scan.image) {
            r->sizeBytes = scan.source->sizeBytes;
        } else {
            r->removable = scan.source->removable;
            scan.source->removableHfsDevice = scan.source->removable == 1 ? 1 : 0;
        }
        scan.made.append(r);
        const bool wrapper = identifyApmVolume(scan, r, partStart, partCount, fsBuffer);
        found = true;
        LEFTOUTMAPENTRY none;
        const bool isNone = noVolume(*r, wrapper, scan.sourceSectorsBegun, none.reason);
        if (isNone) {
            none.entry = entryNumber;
            none.firstSector = partStart;
            none.sectorCount = partCount;
            none.volumeSector = r->firstSector;
            noteLeftOut(scan, none);
        }
        if (isNone || listedBefore(scan, r)) {
            scan.made.removeLast();
            scan.made.removeLast();
            FreeDriveRecord(r);
            FreeDriveRecord(stub);
            --scan.ordinal;
        }
    }
    return found;
}

// GUID partition table pass: the entries after an EFI system partition.
void scanGpt(Scan &scan)
{
    // The table is read as one request of all the sectors: what follows a
    // sector that stopped it is zeros, which end the walk.
    std::memset(scan.area.data() + scan.areaPrefix, 0, size_t(uint64_t(scan.area.size()) - scan.areaPrefix));
    const ByteView disk(scan.area);
    if (disk.u8(510) != 0x55 || disk.u8(511) != 0xAA)
        return;
    const uint64_t header = scan.bps;
    const uint64_t array = uint64_t(scan.bps) * 2;
    if (!disk.matches(header, "EFI PART") || !disk.matches(array, EspTypeGuid, sizeof EspTypeGuid))
        return;
    const uint32_t entryCount = disk.le32(header + 80);

    std::vector<GPTPARTNODE> nodes;
    for (uint64_t i = 1; i < entryCount; ++i) {
        const ByteView entry = disk.sub(array + i * GptEntrySize, GptEntrySize);
        if (entry.isEmpty() || entry.le16(0) == 0)
            break;
        GPTPARTNODE node;
        node.firstLba = entry.le64(32);
        node.lastLba = entry.le64(40);
        // An inverted range, or one whose length does not fit 64 bits, is no partition.
        if (node.lastLba < node.firstLba || node.lastLba - node.firstLba == UINT64_MAX)
            continue;
        if (leftOut(scan, uint32_t(i + 1), node.firstLba, node.lastLba - node.firstLba + 1))
            continue;
        char16_t units[32];
        int length = 0;
        for (; length < 32; ++length) {
            units[length] = char16_t(entry.le16(56 + 2 * uint64_t(length)));
            if (units[length] == 0)
                break;
        }
        const QByteArray name = CutUtf8(QString::fromUtf16(units, length).toUtf8(), 63);
        CopyTextField(node.name, name);
        node.notAppleHfs = name.startsWith(AppleHfsType) ? 0 : 1;
        nodes.push_back(node);
    }

    for (const GPTPARTNODE &node : nodes) {
        const uint64_t count = node.lastLba - node.firstLba + 1;
        bool again = false;
        for (const DRIVEINFO *other : std::as_const(scan.made))
            again = again || other->firstSector == node.firstLba;
        if (again)
            continue;
        DRIVEINFO *r = newVolumeRecord(scan, count);
        r->fromPartitionMap = 0;
        r->mapEntryCount = 0;
        r->firstSector = node.firstLba;
        r->sectorCount = count;
        CopyTextField(r->volumeName, TextField(node.name));
        r->hfsBaseSector = uint32_t(node.firstLba);
        r->plainHfs = 0;
        CopyTextField(r->displayName, TextField(r->volumeName));
        setTag(r, node.notAppleHfs ? "HFSX" : "HFS+");
        if (scan.image)
            r->imageVolumeMarker = 2;
        else
            r->removable = scan.source->removable;   // else a GPT player hides from the mode buttons
        scan.made.append(r);
    }
}

// The source as it is now, looked at through the reader open on it.
SOURCESTATE sourceState(const DRIVEINFO &source, const SourceReader &reader)
{
    return reader.IsOpen() ? ReadSourceState(TextField(source.devicePath), reader.Descriptor()) : SOURCESTATE();
}

// Where the source ends, in its sectors (with begun, counting a last sector
// it holds only a part of): an image's sectors end where its trailer begins
// (a device holding one of our images reads the same); what the record says
// when the source cannot be looked at.
uint64_t sourceSectors(const DRIVEINFO &source, const SOURCESTATE &now, bool begun = false)
{
    const uint32_t bps = source.bytesPerSector;
    if (!bps)
        return UINT64_MAX;
    const uint64_t bytes = !now.path.isEmpty() ? now.bytes : source.sizeBytes;
    if (now.path.isEmpty() && !bytes)
        return UINT64_MAX;
    return bytes / bps + (begun && bytes % bps ? 1 : 0);
}

uint32_t scanRecord(DRIVEINFO *source, bool image, const SourceReader &reader)
{
    if (!source)
        return 1;
    Scan scan;
    scan.source = source;
    scan.image = image;
    scan.reader = &reader;
    scan.bps = source->bytesPerSector;
    scan.path = TextField(source->devicePath);
    CurrentSectorSize = scan.bps;
    LeftOutMapEntryList.removeIf([&](const LEFTOUTMAPENTRY &e) { return e.sourceId == source->id; });
    if (scan.path.isEmpty() || scan.bps < MinSectorSize || scan.bps > MaxSectorSize)
        return scan.ordinal;
    const SOURCESTATE now = sourceState(*source, reader);
    scan.sourceSectors = sourceSectors(*source, now);
    scan.sourceSectorsBegun = sourceSectors(*source, now, true);
    // Reads end at the end of the file or device, and at an image's
    // trailer.
    readArea(scan, qMin(reader.DataEnd(), !now.path.isEmpty() ? now.fileBytes : UINT64_MAX));

    if (!scanApm(scan))
        scanGpt(scan);
    for (DRIVEINFO *r : std::as_const(scan.made))
        AppendDriveRecord(r);
    LeftOutMapEntryList += scan.leftOut;
    return scan.ordinal;
}

} // namespace

void ScanPartitionMap(DRIVEINFO *device)
{
    if (device)
        ScanPartitionMap(device, SourceReader(device->devicePath));
}

void ScanPartitionMap(DRIVEINFO *device, const SourceReader &reader)
{
    scanRecord(device, false, reader);
}

uint32_t ReadImagePartitions(DRIVEINFO *image)
{
    return image ? ReadImagePartitions(image, SourceReader(image->devicePath)) : 1;
}

uint32_t ReadImagePartitions(DRIVEINFO *image, const SourceReader &reader)
{
    return scanRecord(image, true, reader);
}

QList<LEFTOUTMAPENTRY> LeftOutMapEntries(uint32_t sourceId)
{
    QList<LEFTOUTMAPENTRY> entries;
    for (const LEFTOUTMAPENTRY &e : std::as_const(LeftOutMapEntryList))
        if (e.sourceId == sourceId)
            entries.append(e);
    return entries;
}

QString LeftOutMapEntryText(const LEFTOUTMAPENTRY &entry)
{
    // By reason, for a map entry and for the bare volume of a source with
    // no map; image and device.
    static const char *const texts[3][2][2] = {
        {{QT_TRANSLATE_NOOP("PartitionMap", "Map entry %1 starts at sector %2, past the end of the device (%3 "
                                            "sectors): it is not a volume."),
          QT_TRANSLATE_NOOP("PartitionMap", "Map entry %1 starts at sector %2, past the end of the image (%3 "
                                            "sectors): it is not a volume.")},
         {QT_TRANSLATE_NOOP("PartitionMap", "The volume that fills the device starts at sector %2, past its end (%3 "
                                            "sectors): it is not a volume."),
          QT_TRANSLATE_NOOP("PartitionMap", "The volume that fills the image starts at sector %2, past its end (%3 "
                                            "sectors): it is not a volume.")}},
        {{QT_TRANSLATE_NOOP("PartitionMap", "Map entry %1 is an HFS wrapper whose embedded volume starts at sector "
                                            "%2, past the end of the device (%3 sectors): it is not a volume."),
          QT_TRANSLATE_NOOP("PartitionMap", "Map entry %1 is an HFS wrapper whose embedded volume starts at sector "
                                            "%2, past the end of the image (%3 sectors): it is not a volume.")},
         {QT_TRANSLATE_NOOP("PartitionMap", "The HFS wrapper that fills the device puts its embedded volume at "
                                            "sector %2, past the end of the device (%3 sectors): it is not a volume."),
          QT_TRANSLATE_NOOP("PartitionMap", "The HFS wrapper that fills the image puts its embedded volume at "
                                            "sector %2, past the end of the image (%3 sectors): it is not a volume.")}},
        {{QT_TRANSLATE_NOOP("PartitionMap", "Map entry %1 gives its volume 0 sectors of the device: it is not a "
                                            "volume."),
          QT_TRANSLATE_NOOP("PartitionMap", "Map entry %1 gives its volume 0 sectors of the image: it is not a "
                                            "volume.")},
         {QT_TRANSLATE_NOOP("PartitionMap", "The volume that fills the device has 0 sectors: it is not a volume."),
          QT_TRANSLATE_NOOP("PartitionMap", "The volume that fills the image has 0 sectors: it is not a volume.")}},
    };
    const int reason = entry.reason <= LEFTOUTMAPENTRY::NoSectors ? int(entry.reason) : 0;
    const char *text = texts[reason][entry.entry == 0 ? 1 : 0][entry.image ? 1 : 0];
    QString result = QCoreApplication::translate("PartitionMap", text);
    // Only the numbers a text holds are put in ("%1" may be absent).
    if (result.contains(QLatin1String("%1")))
        result = result.arg(entry.entry);
    if (entry.reason == LEFTOUTMAPENTRY::NoSectors)
        return result;
    const uint64_t sector = entry.reason == LEFTOUTMAPENTRY::VolumePastEnd ? entry.volumeSector : entry.firstSector;
    return result.arg(sector).arg(entry.sourceSectors);
}

bool LeaveOutBareVolume(const DRIVEINFO &source, const DRIVEINFO &volume)
{
    return LeaveOutBareVolume(source, volume, SourceReader(source.devicePath));
}

bool LeaveOutBareVolume(const DRIVEINFO &source, const DRIVEINFO &volume, const SourceReader &reader)
{
    const SOURCESTATE now = sourceState(source, reader);
    const uint64_t sectors = sourceSectors(source, now);
    const uint64_t begun = sourceSectors(source, now, true);
    LEFTOUTMAPENTRY none;
    // A bare volume starts at sector 0 unless it is an HFS wrapper's.
    if (!noVolume(volume, true, begun, none.reason))
        return false;
    none.sourceId = source.id;
    none.entry = 0;
    none.firstSector = volume.firstSector;
    none.sectorCount = volume.sectorCount;
    none.volumeSector = volume.firstSector;
    none.sourceSectors = sectors;
    none.image = IsImageKind(source.kind);
    LeftOutMapEntryList.removeIf([&](const LEFTOUTMAPENTRY &e) { return e.sourceId == source.id && e.entry == 0; });
    LeftOutMapEntryList.append(none);
    return true;
}

DRIVEINFO *BareVolumeRecord(const DRIVEINFO &device)
{
    return BareVolumeRecord(device, SourceReader(device.devicePath));
}

DRIVEINFO *BareVolumeRecord(const DRIVEINFO &device, const SourceReader &reader)
{
    QByteArray header(512, 0);
    uint64_t headerHeld = 0;
    // A copy that ends inside the header, after its signature, holds that
    // volume cut short before its header is whole: the record goes by the
    // signature alone (nothing after it is whole enough to trust), and the
    // scan says the header is cut short, as it does for a volume a map names.
    bool headerCut = false;
    if (!reader.ReadBytes(1024, header.data(), 512, &headerHeld)) {
        if (headerHeld < 2)
            return nullptr;
        const SOURCESTATE now = ReadSourceState(TextField(device.devicePath), reader.Descriptor());
        if (now.path.isEmpty() || now.bytes != 1024 + headerHeld)
            return nullptr;
        header.replace(2, 510, QByteArray(510, '\0'));
        headerCut = true;
    }
    const ByteView mdb(header);
    const uint64_t sectorBytes = device.bytesPerSector;
    DRIVEINFO *volume = NewDriveRecord();
    std::memcpy(volume->devicePath, device.devicePath, sizeof volume->devicePath);
    CopyTextField(volume->displayName, TextField(device.displayName));
    // No map names the volume: a plain HFS header (or wrapper) carries its
    // name; any other goes by the source's own name (an image's file name,
    // as a volume image does).
    const QByteArray sourceName = TextField(device.displayName);
    const QByteArray ownName = mdb.matches(0, "BD") ? hfsVolumeName(mdb) : QByteArray();
    CopyTextField(volume->volumeName, !ownName.isEmpty() ? ownName : sourceName.mid(sourceName.lastIndexOf('/') + 1));
    volume->bytesPerSector = device.bytesPerSector;
    // A cut header's volume reaches at least into the sector the copy ends in.
    volume->sectorCount = (device.sizeBytes + (headerCut ? sectorBytes - 1 : 0)) / sectorBytes;
    volume->sizeBytes = device.sizeBytes;
    // Its size text, for the volume page and the log: the source's size, as
    // a volume image's.
    FormatSizeText(volume->sectorCount, volume->sizeText, uint32_t(sectorBytes));
    volume->parentId = device.id;
    if (mdb.matches(0, "BD")) {
        if (mdb.matches(124, "H+")) {
            // The HFS+ volume inside an HFS wrapper.
            const uint64_t start = uint64_t(mdb.be16(28)) * 512 + uint64_t(mdb.be16(126)) * mdb.be32(20);
            const uint64_t length = uint64_t(mdb.be16(128)) * mdb.be32(20);
            volume->firstSector = start / sectorBytes;
            volume->sectorCount = length / sectorBytes;
            CopyTextField(volume->fileSystemTag, "HFS+");
        } else {
            volume->plainHfs = 1;
            CopyTextField(volume->fileSystemTag, "HFS");
        }
    } else if (mdb.matches(0, "H+") || mdb.matches(0, "HX")) {
        CopyTextField(volume->fileSystemTag, mdb.matches(0, "H+") ? "HFS+" : "HFSX");
    } else {
        FreeDriveRecord(volume);
        return nullptr;
    }
    return volume;
}
