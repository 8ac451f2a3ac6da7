// Where the windows' drive refresh comes from: the real system (device
// enumeration, then the volume scan) or, in tests, a fake.
#pragma once

struct DRIVEINFO;

class DriveSource
{
public:
    virtual ~DriveSource() = default;
    // Rebuilds the drive list whole.
    virtual void RefreshDriveList() = 0;
};

// EnumerateDrives, then FindVolumes on a temporary GetVol.
class SystemDriveSource : public DriveSource
{
public:
    void RefreshDriveList() override;
};

// The first volume record (parent id not 0) of a removable device in the
// drive list, in list order; nullptr when there is none.
DRIVEINFO *FirstRemovableVolume();
