// Which volume a catalog listing was read from, told by the header it was
// mounted from (the master directory block of an HFS volume, the volume
// header of an HFS+ or HFSX one): the fields that name the volume and do not
// change while it is mounted and used (signature, creation date, block size,
// block count, the extents of the catalog and extents files), and those that
// do (modification date, write count, free blocks, attributes). A source
// whose header differs in the first is another volume; in the second only,
// the same volume mounted or written since the scan.
#pragma once

#include "media/sourcecheck.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

// Compares two headers as they lie on disk; then's signature says which kind
// both must be (NoHeader when now holds no header of that kind). What
// differs goes to *what, by name, joined by ", ". A VolumeHeaderCompare.
VolumeMatch CompareVolumeHeaders(const QByteArray &then, const QByteArray &now, QString *what);

// The bytes on disk of the engine's host-order copy of a master directory
// block (plainHfs, 162 bytes) or a volume header (512 bytes), as the mount
// and a scan file keep them; empty when the copy holds no such header.
QByteArray VolumeHeaderOnDisk(const uint8_t *copy, bool plainHfs);

// Notes with the scanned source of path the header the engine mounted its
// volume from (copy as above, read at headerByte of the source).
void NoteMountedVolumeHeader(const QByteArray &path, const uint8_t *copy, bool plainHfs, uint64_t headerByte);

// Sets what names the volume in state: the header of copy and where it lies
// on the source, read at headerByte or, when that holds no header of it, at
// alternateHeaderByte (UINT64_MAX: none). Nothing when the copy holds no
// header.
void SetVolumeIdentity(SOURCESTATE &state, const uint8_t *copy, bool plainHfs, uint64_t headerByte,
                       uint64_t alternateHeaderByte);
