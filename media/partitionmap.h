// Volumes in the partition map of a device or a disk image: Apple partition
// map entries of type Apple_HFS (plain HFS, HFS wrapper with an embedded HFS+
// volume, HFS+, HFSX) and, when there is none, the entries of a GUID
// partition table that starts with an EFI system partition.
#pragma once

#include <cstdint>

struct DRIVEINFO;

// Appends the volume records found on a block-storage device record (kind 1),
// each Apple map volume behind its stub record, and sets the device's
// removable HFS device byte. Sets CurrentSectorSize from the record.
void ScanPartitionMap(DRIVEINFO *device);

// The same for a disk-image record; returns 1 + the number of volume records
// added.
uint32_t ReadImagePartitions(DRIVEINFO *image);

// A new record for a volume that fills the source (or, for an HFS wrapper,
// the HFS+ volume embedded in it), named by a plain HFS header or else as the
// source is (the last part of its display name), parent id the source's, no
// id taken and not appended; null when byte 1024 holds no volume signature.
DRIVEINFO *BareVolumeRecord(const DRIVEINFO &device);
