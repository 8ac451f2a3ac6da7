// Names of mounted volumes: after the partition scans, each volume record of a
// device takes the name under which the system has it mounted. The match is by
// position: the n-th volume record of a device is its n-th mounted volume in
// ascending partition order, and only when the device has exactly as many
// mounted volumes as volume records.
#pragma once

#include <cstdint>

struct MOUNTEDVOLNODE {
    char wholeDiskPath[128];   // the whole disk's device path, as its device record holds it
    char mountedName[128];     // UTF-8, at most 127 bytes, zero-terminated
    uint32_t slice;            // partition number; 0 for an unpartitioned disk
    uint32_t ordinal;          // 1-based rank among the disk's mounted volumes; 0 until ranked
    MOUNTEDVOLNODE *next;
};

// Frees and rebuilds MountedVolumeList from the system's mount table.
void CollectMountedVolumes();
// Frees MountedVolumeList.
void FreeMountedVolumeList();
// Runs RankVolumeSlices for every block-storage device record.
void MatchVolumesToDisks();
// Numbers the mounted volumes of one disk (devicePath: a 128-byte path field)
// by ascending slice; false, leaving them at 0, when the disk's count of
// volume records differs from its count of mounted volumes.
bool RankVolumeSlices(const char *devicePath);
// Gives every volume record that has a numbered mounted volume its name, and
// that name followed by one blank as display name.
void ApplyMountedVolumeNames();
