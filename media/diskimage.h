// What a disk image of a source holds, and how the record of an image is
// addressed when the image is read back.
//
// A volume image holds the volume from its first sector, so the volume header
// of an HFS+ or HFSX volume lies 1024 bytes into the image. A plain HFS volume
// is the exception: its record's first sector is the start of the allocation
// area, but the master directory block lies two sectors after the partition
// start (the volume's HFS base sector). Such a volume is imaged from its HFS
// base sector, and its image says so with the plain-HFS byte of its trailer:
// the image's record then has HFS base sector 0 (the master directory block
// at image sector 2) and the allocation area where the master directory block
// puts it. Every other volume image has HFS base sector 2, which no HFS+
// mount reads.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

struct DRIVEINFO;
struct IMAGETRAILER;
class SourceReader;

// The image kind written for a source record: 7 for a volume, 9 for a
// removable device whose Apple map holds an Apple_HFS entry, 8 for another
// removable device, 5 for any other device.
uint32_t ImageKindForSource(const DRIVEINFO &source);

// The sectors [first, end) an image of the source holds: a device from
// sector 0 to its size; a volume its own sectors, a plain HFS volume from its
// HFS base sector on. False when the record gives no usable range.
bool ImageSectorRange(const DRIVEINFO &source, uint64_t &first, uint64_t &end);

// Sets the fields of an image record that follow from its trailer: kind,
// plain-HFS byte, bytes per sector, size in bytes and, for a volume image,
// first sector 0 and its HFS base sector.
void SetImageRecordFields(DRIVEINFO &record, const IMAGETRAILER &trailer);

// A new image record for an image whose trailer has been checked: device
// path and display name the path, the fields above, the trailer's creation
// text, parent id 0 and the next id. Null (no id taken) when the path does
// not fit the record's 127 bytes. The record is not appended to the list.
DRIVEINFO *NewImageRecord(const QByteArray &path, const IMAGETRAILER &trailer);

// The volumes of a source record, as every reader finds them (the result
// window, the pages and mzbench alike), whether the source is one of our
// images or a device (or a plain file read as one): those of its partition
// map, or else the bare volume that fills its sectors (never an image's
// trailer). Volume records already listed for the source are taken as they
// are; new ones are appended to the drive list. Empty when the source holds
// no volume. *mapRead, when given, says whether this call read the source's
// map (LeftOutMapEntries then holds what that read left out).
QList<DRIVEINFO *> SourceVolumes(DRIVEINFO *source, bool *mapRead = nullptr);
// The same through a reader open on the source's path.
QList<DRIVEINFO *> SourceVolumes(DRIVEINFO *source, const SourceReader &reader, bool *mapRead = nullptr);

// The volumes of an image record: a volume image (kind 7) is its own volume
// (the list holds the image record); any other image's are its
// SourceVolumes.
QList<DRIVEINFO *> ImageVolumes(DRIVEINFO *image, bool *mapRead = nullptr);
