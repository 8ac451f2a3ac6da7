/*
 * Refreshes the shared drive list from the system and searches it for a removable volume record.
 */
#include "shell/drivesource.h"

#include "media/driveinfo.h"
#include "media/drivelist.h"
#include "media/getvol.h"
#include "media/mediaglobals.h"

void SystemDriveSource::RefreshDriveList()
{
    EnumerateDrives();
    GetVol volumes;
    volumes.FindVolumes();
}

DRIVEINFO *FirstRemovableVolume()
{
    for (DRIVEINFO *record = DriveListHead; record; record = record->next)
        if (record->parentId != 0 && record->removable == 1)
            return record;
    return nullptr;
}
