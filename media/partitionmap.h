// Volumes in the partition map of a device or a disk image.
#pragma once

struct DRIVEINFO;

// Appends the volume records found in the partition map of a device record.
void ScanPartitionMap(DRIVEINFO *device);
