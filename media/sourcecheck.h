// Before a listing is used again (its files saved, or a saved scan resumed),
// its source must still be what was scanned: there, readable, and holding
// every byte the listing reads. A moved image or a detached device would
// otherwise give files of the right size full of zeros.
#pragma once

#include <QByteArray>
#include <QString>

class QFile;
#include <cstdint>

struct DRIVEINFO;
struct ITEMINFO;

struct LISTINGSOURCE {
    QByteArray path;        // the device node or image file every read uses
    uint64_t endByte = 0;   // the listing reads only bytes below this
    bool image = false;     // the path was one of our disk images when scanned
};

// The end of a volume of sectorCount sectors from firstSector (what a
// catalog listing reads); UINT64_MAX when it does not fit in 64 bits.
uint64_t VolumeEndByte(uint64_t firstSector, uint64_t sectorCount, uint64_t sectorSize);
// The end of one raw find: its data from its start sector.
uint64_t RawFindEndByte(const ITEMINFO &info, uint64_t sectorSize);
// True when record is the record of a disk image (top level, kind 5 to 9)
// at path.
bool IsImageRecordOf(const DRIVEINFO &record, const QByteArray &path);

// Opens the source read-only and checks it: it must be a device or a
// regular file holding endByte bytes; a disk image (one known to be an image,
// or a file that ends in our trailer) must still end in its trailer, and its
// sectors must cover endByte. False with the reason, which names the source.
bool CheckListingSource(const LISTINGSOURCE &source, QString *reason);

// Opens a file the user chose (an image, a scan file, the recent-file
// record) read-only without ever blocking: a named pipe would wait for a
// writer for ever. Only a regular file or a block device is opened; reads
// then block as usual. False with the reason otherwise.
bool OpenChosenFile(QFile &file, const QString &path, QString *reason = nullptr);
