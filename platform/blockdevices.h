// Whole block devices of the running system, read from sysfs.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <functional>

enum : int {
    MediaKindOther = 0,         // virtual devices: device mapper, zram, ram, md, loop devices without a file
    MediaKindBlockStorage = 1,
    MediaKindCD = 2,
    MediaKindDVD = 4,
};

struct PlatformMedium {
    QByteArray kernelName;      // "sdb", "mmcblk0", "nvme0n1"
    QByteArray devicePath;      // device prefix + kernel name
    QByteArray registryName;    // vendor and model, else the kernel name
    uint64_t sizeBytes = 0;
    int mediaKind = MediaKindOther;
    bool removable = false;     // removable flag set, or attached through USB or MMC
    uint32_t bytesPerSector = 2048;
    int openError = 0;          // errno of a failed open of the device node; 0 when it opened
    // A loop device's backing file, as the system names it: display text
    // only, never a path to open. Empty for every other device.
    QByteArray backingFile;
};

// Every whole device with a size above 0, sorted by kernel name. Partitions
// are not whole devices and are not listed. A loop device with a backing file
// is an attached disk image: removable block storage named after the file
// (its last path part, control characters shown as '?'), with the loop
// device's own size and sector size.
QList<PlatformMedium> ListWholeMedia();

// The same media, handed to visit one at a time in that order, each with the
// descriptor its sector size was asked through: read-only (O_NONBLOCK, which
// reads of a disk or a file do not heed), -1 when the open failed (openError
// says why). The descriptor is the visitor's to read through while the call
// lasts and is closed when it returns, so a refresh that looks inside each
// device opens it once.
void VisitWholeMedia(const std::function<void(const PlatformMedium &medium, int descriptor)> &visit);

// Sector size of an open device: the BLKSSZGET ioctl; 0 when it fails.
uint32_t DeviceLogicalSectorSize(int fd);

// The file a loop device reads, as the device itself tells it: the st_dev
// and st_ino of the backing file. False for any other device, a loop device
// without a file, or a node that cannot be opened.
bool LoopBackingFileIdentity(const QByteArray &devicePath, uint64_t &device, uint64_t &inode);
