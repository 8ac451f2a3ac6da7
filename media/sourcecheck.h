// Before a listing is used again (its files saved, or a saved scan resumed),
// its source must still be what was scanned: there, readable, and the same
// file or device, holding what it held then. A moved image or a detached
// device would otherwise give files of the right size full of zeros. A
// source that was already cut short inside its volume when it was scanned (a
// copy that stopped early) is still that source: what lies inside it is read,
// and the files that reach past its end come out short.
#pragma once

#include <QByteArray>
#include <QString>

class QFile;
#include <cstdint>

struct DRIVEINFO;
struct ITEMINFO;

// How the volume a listing was read from compares with the one its source
// holds now: the same, the same volume mounted or written since, another, or
// no header of its kind at all where it lay (a damaged one: the alternate
// header, when there is one, is then looked at).
enum class VolumeMatch { Same, Changed, Other, NoHeader };
// Compares the header of the scanned volume (then) with the bytes now at its
// place; names what differs in *what.
using VolumeHeaderCompare = VolumeMatch (*)(const QByteArray &then, const QByteArray &now, QString *what);

// What a source was at one moment: enough to tell it from another put in its
// place, and where its readable bytes end.
struct SOURCESTATE {
    QByteArray path;            // empty: nothing is known
    uint64_t bytes = 0;         // bytes a listing reads: an image's sectors (never its trailer), else all of it
    // A file's st_dev and st_ino (a device node: its st_rdev), and its size
    // then; known when the source itself was looked at, not when only a scan
    // file's drive record says what it held.
    bool identityKnown = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t fileBytes = 0;
    // One of our images: its trailer's creation text (empty: none known).
    QByteArray imageCreation;
    // The header of the volume a catalog listing was read from, as it lay at
    // headerByte (or, when that byte holds no such header, at
    // alternateHeaderByte), and how two of them are compared. Empty: the
    // listing reads no volume, or its header is not known.
    QByteArray volumeHeader;
    uint64_t headerByte = 0;
    uint64_t alternateHeaderByte = UINT64_MAX;
    VolumeHeaderCompare compareHeaders = nullptr;
};

struct LISTINGSOURCE {
    QByteArray path;        // the device node or image file every read uses
    uint64_t endByte = 0;   // the listing reads only bytes below this
    bool image = false;     // the path was one of our disk images when scanned
    // The source when it was scanned. When it is not known (its path is not
    // this path), the source must hold endByte bytes instead.
    SOURCESTATE scanned;
    // Also the volume and the image that were scanned, by the header and
    // trailer the scanned state keeps (a few bytes are read): before files
    // are saved or a scan is resumed, not for a glance at one file.
    bool sameVolume = false;
    // The source of an image being made, not of a listing: the texts speak
    // of the copy, and scanned is the source when the copy began.
    bool copying = false;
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
// regular file; a disk image (one known to be an image, or a file that ends
// in our trailer) must still end in its trailer. When the scanned state is
// known, the source must be that file or device (same identity when that is
// known) holding the same bytes; otherwise it must hold endByte bytes. With
// sameVolume, an image must still be the image that was scanned (its
// trailer's creation text) and the volume's header must still name the
// volume that was scanned; a volume mounted or written since is taken, and
// *note (when given) says so. False with the reason, which names the source.
bool CheckListingSource(const LISTINGSOURCE &source, QString *reason, QString *note = nullptr);

// A read of the source has failed with error (the reader's: an errno, EIO
// for an unreadable sector, 0 when the source ended): true when the source
// is no longer there, with the reason. It is gone when the read says that
// the device is (ENXIO, ENODEV), or when CheckListingSource now refuses it:
// it cannot be opened again, another file or device has taken its place, or
// it holds another number of bytes (a detached loop device holds none). A
// sector that cannot be read on a source still there is no loss.
bool SourceLostAfterFailedRead(const LISTINGSOURCE &source, int error, QString *reason);

// The source at path as it is now; path left empty (nothing known) when it
// cannot be opened or is neither a regular file nor a device whose size can
// be read. Reads at most an image trailer (and keeps its creation text).
SOURCESTATE ReadSourceState(const QByteArray &path);
// The same through a descriptor already open on path (left open): a look
// that reads the source as well opens it once.
SOURCESTATE ReadSourceState(const QByteArray &path, int descriptor);

// Notes the source of the listing a scan is about to make (or a scan file
// has just loaded) as it is now, and returns what was noted. reference, when
// given, is what a scan file says the source held: when the source no longer
// agrees with it (or cannot be looked at) the reference is noted instead, so
// that every later check refuses it. What the reference knows of the image
// and of the volume is noted either way: the scan's, not what is there now.
SOURCESTATE NoteScannedSource(const QByteArray &path, const SOURCESTATE *reference = nullptr);
// Adds to the noted state of path the header of the volume its listing was
// read from (see SOURCESTATE); nothing when another source is noted.
void NoteScannedVolume(const QByteArray &path, const QByteArray &header, uint64_t headerByte,
                       VolumeHeaderCompare compare);
// The noted state when it is that of path; nothing known otherwise.
SOURCESTATE ScannedSourceOf(const QByteArray &path);

// Opens a file the user chose (an image, a scan file, the recent-file
// record) read-only without ever blocking: a named pipe would wait for a
// writer for ever. Only a regular file or a block device is opened; reads
// then block as usual. False with the reason otherwise.
bool OpenChosenFile(QFile &file, const QString &path, QString *reason = nullptr);
