#include "media/getvol.h"

#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/drivelist.h"
#include "media/mediaglobals.h"
#include "media/mountedvolumes.h"

void GetVol::FindVolumes()
{
    // The scans append volume records (kind 0) behind the devices; the walk
    // passes over them. A device's volumes are those an image of it gives:
    // its map's, or the bare volume that fills it.
    for (DRIVEINFO *record = DriveListHead; record; record = record->next)
        if (record->kind == DriveKindBlockStorage && record->parentId == 0 && !ListKeptVolumes(record))
            SourceVolumes(record);
    ForgetKeptVolumes();

    CollectMountedVolumes();
    MatchVolumesToDisks();
    ApplyMountedVolumeNames();
}
