// Mounted local volumes of the running system: the mount table
// (/proc/self/mountinfo), each block-device mount resolved through
// /sys/dev/block to its whole disk and partition number, and named by its
// /dev/disk/by-label link or else by its mount point.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

struct PlatformMountedVolume {
    QByteArray wholeDiskPath;   // device prefix + the whole disk's kernel name ("/dev/sdb")
    QByteArray partitionName;   // kernel name of the mounted device ("sdb3"; the disk itself when unpartitioned)
    uint32_t partition = 0;     // partition number; 0 for a whole disk
    QByteArray name;            // label, else the mount point's last component (UTF-8 as the system gives it)
    QByteArray mountPoint;
};

// One entry per mounted block device, in mount-table order; a device mounted
// more than once (bind mounts, repeated mounts) is listed once, by its first
// mount. Network, memory and other mounts without a block device are left out.
QList<PlatformMountedVolume> ListMountedVolumes();

// A mount-table field with its octal escapes (\040 blank, \011 tab, \012
// newline, \134 backslash) decoded.
QByteArray DecodeMountInfoField(const QByteArray &field);
// A by-label link name with udev's \xHH escapes decoded.
QByteArray DecodeLabelEscapes(const QByteArray &name);
