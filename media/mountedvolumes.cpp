/*
 * Matches the system's mounted volumes to the volume records in the drive list.
 * CollectMountedVolumes rebuilds MountedVolumeList, MatchVolumesToDisks then numbers each disk's
 * mounted volumes by slice, and ApplyMountedVolumeNames copies a name onto the record whose
 * ordinal and device path match. The calls must run in that order, since ordinals start at 0 and
 * names go only to numbered nodes.
 */
#include "media/mountedvolumes.h"

#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "platform/mounttable.h"
#include "platform/utf8text.h"

#include <QList>
#include <algorithm>
#include <cstring>

namespace {

QByteArray pathOf(const char *field)
{
    return TextField(field, 128);
}

} // namespace

void FreeMountedVolumeList()
{
    MOUNTEDVOLNODE *node = MountedVolumeList;
    while (node) {
        MOUNTEDVOLNODE *next = node->next;
        delete node;
        node = next;
    }
    MountedVolumeList = nullptr;
}

void CollectMountedVolumes()
{
    FreeMountedVolumeList();
    // Appending through a pointer to the last next field keeps mount-table order without walking
    // the list.
    MOUNTEDVOLNODE **tail = &MountedVolumeList;
    for (const PlatformMountedVolume &volume : ListMountedVolumes()) {
        auto *node = new MOUNTEDVOLNODE;
        std::memset(static_cast<void *>(node), 0, sizeof *node);
        if (!SetPathField(node->wholeDiskPath, volume.wholeDiskPath)) {
            delete node;   // a cut path could match another disk
            continue;
        }
        // A cut at 127 bytes leaves room for the zero byte in the 128-byte field.
        CopyTextField(node->mountedName, CutUtf8(volume.name, 127));
        node->slice = volume.partition;
        node->ordinal = 0;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
    }
}

bool RankVolumeSlices(const char *devicePath)
{
    const QByteArray path = pathOf(devicePath);
    int volumeRecords = 0;
    // Every record with a parent on this path counts, whatever its kind.
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->parentId != 0 && pathOf(r->devicePath) == path)
            ++volumeRecords;

    QList<uint32_t> slices;
    for (const MOUNTEDVOLNODE *node = MountedVolumeList; node; node = node->next)
        if (pathOf(node->wholeDiskPath) == path)
            slices.append(node->slice);
    if (slices.size() != volumeRecords)
        return false;

    // Ordinals are rank + 1 by ascending slice, so slices 3, 1, 2 give ordinals 3, 1, 2; equal
    // slices share the first one's rank.
    std::sort(slices.begin(), slices.end());
    for (MOUNTEDVOLNODE *node = MountedVolumeList; node; node = node->next)
        if (pathOf(node->wholeDiskPath) == path)
            node->ordinal = uint32_t(slices.indexOf(node->slice)) + 1;
    return true;
}

void MatchVolumesToDisks()
{
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->kind == DriveKindBlockStorage && r->parentId == 0)
            RankVolumeSlices(r->devicePath);
}

void ApplyMountedVolumeNames()
{
    for (DRIVEINFO *r = DriveListHead; r; r = r->next) {
        // Device records and volumes that have no scan ordinal are passed over.
        if (r->parentId == 0 || r->ordinal == 0)
            continue;
        const QByteArray path = pathOf(r->devicePath);
        for (const MOUNTEDVOLNODE *node = MountedVolumeList; node; node = node->next) {
            if (node->ordinal != r->ordinal || pathOf(node->wholeDiskPath) != path)
                continue;
            const QByteArray name = TextField(node->mountedName);
            CopyTextField(r->volumeName, name);
            // Cut so that the blank and the closing zero byte still fit.
            CopyTextField(r->displayName, CutUtf8(name, int(sizeof r->displayName) - 2) + ' ');
            break;
        }
    }
}
