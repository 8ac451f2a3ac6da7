#include "media/getvol.h"

#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/mountedvolumes.h"
#include "media/partitionmap.h"

void GetVol::FindVolumes()
{
    // The scans append volume records (kind 0) behind the devices; the walk
    // passes over them.
    for (DRIVEINFO *record = DriveListHead; record; record = record->next)
        if (record->kind == DriveKindBlockStorage && record->parentId == 0)
            ScanPartitionMap(record);

    CollectMountedVolumes();
    MatchVolumesToDisks();
    ApplyMountedVolumeNames();
}
