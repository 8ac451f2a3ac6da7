// Device discovery: the drive list's device records and their size texts.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

struct DRIVEINFO;

// Frees the whole drive list and rebuilds it with one device record per whole
// medium (DVDs left out), ids continuing from NextDriveId. An attached disk
// image (a loop device with a backing file) is removable block storage when
// it holds a volume or a map naming one; otherwise, and when it cannot be
// read, it is listed as any virtual device is (kind 0, not removable).
void EnumerateDrives();

// The enumeration looks for the volumes of each block-storage device and
// attached image through the descriptor it asked the sector size through,
// so that a refresh opens each device once; the volume refresh that follows
// lists what those looks found rather than reading the devices again:
// ListKeptVolumes appends the records of device (ids taken as a scan at
// this point takes them) and is false when there was no look at it (a
// device that could not be opened); ForgetKeptVolumes drops what is left
// once the refresh has walked every device.
bool ListKeptVolumes(DRIVEINFO *device);
void ForgetKeptVolumes();

// Writes the size text of count * unit bytes into out (32 bytes): the value in
// GB, MB or KB with 'g' and 8 digits, cut (not rounded) two digits after the
// point, one blank, the unit. count is 64-bit, so disks over 2 TiB read right.
void FormatSizeText(uint64_t count, char *out, uint32_t unit);
QString FormatSizeText(uint64_t bytes);

// Set by EnumerateDrives when a device the modes could use (a removable
// block-storage device, or an attached image the system has not mounted)
// cannot be opened: the words to show the user once. Empty when every such
// device could be opened.
QString DeviceAccessProblem();

// A device that could not be opened, with the errno of the attempt.
struct DeviceOpenFailure {
    QByteArray devicePath;
    int error = 0;
};
// The words for those devices: each with the system's reason, and the advice
// to run as root or join the disk group only when permission was refused
// (EACCES). Empty for an empty list.
QString DeviceAccessText(const QList<DeviceOpenFailure> &failures);
