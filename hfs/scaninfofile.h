// The scan-information file: a saved scan that can be opened again without
// scanning. Layout, in order:
//   1. the header area, 3 x the sector size: the 1428-byte header, then zeros;
//   2. a 32-byte name block;
//   3. the extents-file extent records, 12 bytes each;
//   4. the catalog extent records, the same;
//   5. the drive records, 630 bytes each (the stored DRIVEINFO form);
//   6. to the end, one item per result item: a count byte L, the 296-byte
//      item record, then L UTF-16 units (the name and its zero unit).
// The header's counts bound the file's size: the writer stores the number of
// items in the item-counter field, and a file larger than its counts allow
// is refused before anything past its header is read.
// Every number is little-endian and written field by field. The volume
// header and master directory block copies are stored as the engine keeps
// them (host order, which is little-endian on every machine the program
// runs on).
//
// Nothing read from such a file is trusted before ParseScanInfoFile has
// checked the whole of it: a damaged or truncated file is refused as a whole.
#pragma once

#include "media/driveinfo.h"
#include "media/resultitems.h"
#include "media/sourcecheck.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

enum : uint32_t {
    ScanInfoHeaderSize = 1428,
    ScanInfoHeaderSectors = 3,
    ScanInfoNameBlockSize = 32,
    ScanExtentRecordSize = 12,
    ScanItemRecordSize = 296,
    ScanInfoMaxDriveRecords = 255,
    ScanInfoMaxNameUnits = 255,     // the count byte: at most 254 units and the zero
    ScanInfoMaxItemBytes = 1 + ScanItemRecordSize + 2 * ScanInfoMaxNameUnits,
    ScanInfoDevicePathSize = 128,
    ScanInfoVolumeNameSize = 256,
    ScanInfoDateTextSize = 65,
};

// The two texts by which the program knows its own scan files (23 and 36
// characters, each stored with its zero byte).
extern const char ScanInfoSignatureText[24];
extern const char ScanInfoMakerText[37];

// Modes of the scan a file holds.
enum : uint8_t {
    ScanModeNone = 0,
    ScanModeQuick = 1,
    ScanModeAdvance = 2,
    ScanModeDeletedFile = 3,
};

// The kept fields of one B-tree of the scanned volume.
struct SCANTREEFIELDS {
    uint32_t rootNode = 0;
    uint32_t firstLeafNode = 0;
    uint32_t lastLeafNode = 0;
    uint32_t bLink = 0;
    uint32_t totalNodes = 0;
    uint32_t headerSector = 0;
    uint16_t nodeSize = 0;
    uint16_t maxKeyLength = 0;
    uint16_t numRecords = 0;
};

// The header, decoded.
struct SCANINFOHEADER {
    uint32_t diskNumber = 0;
    uint16_t sectorsPerBlock = 0;
    uint32_t volumeStartSector = 0;
    uint32_t totalSectors = 0;
    uint8_t plainHfs = 0;
    uint32_t folderItemCounter = 0;     // the items the file holds (FolderItemCounter of an HFS scan)
    uint32_t foundFolderCount = 0;
    uint32_t foundFileCount = 0;
    uint8_t volumeHeader[512] = {};
    uint8_t masterDirectoryBlock[162] = {};
    uint64_t foundBytes = 0;
    uint8_t driveCount = 0;
    SCANTREEFIELDS extentsTree;
    SCANTREEFIELDS catalogTree;
    uint32_t extentsExtentCount = 0;
    uint32_t catalogExtentCount = 0;
    uint32_t mapEntryCount = 0;     // Quick Recovery of a mapped volume only
    uint32_t hfsBaseSector = 0;     // the same
    uint8_t mode = ScanModeNone;
    char devicePath[ScanInfoDevicePathSize] = {};
    char volumeName[ScanInfoVolumeNameSize] = {};
    char dateText[ScanInfoDateTextSize] = {};
    uint32_t sectorSize = 0;
};

// The header's 1428 bytes, the two identification texts included.
QByteArray ScanInfoHeaderToBytes(const SCANINFOHEADER &header);
// Decodes 1428 bytes (false when fewer are given); the text fields always
// end in a zero byte. Says nothing about whether the values make sense.
bool ScanInfoHeaderFromBytes(const char *bytes, size_t length, SCANINFOHEADER &header);
// True when both identification texts are in place.
bool ScanInfoSignaturesMatch(const char *bytes, size_t length);

// One item record (296 bytes) and back. The start sector is stored in 32
// bits: the caller refuses an item whose start sector does not fit. With
// keepSizeKind (a raw find) the size kind (RawSize*) is kept in the spare
// byte at 2, marked as kept; files of earlier writers hold 0 there, so
// *sizeKindKept tells whether the record says how its size is known (and
// sizeMeasured is then set from it; else it reads as 0).
QByteArray ScanItemRecordToBytes(const ITEMINFO &info, bool keepSizeKind = false);
bool ScanItemRecordFromBytes(const char *bytes, size_t length, ITEMINFO &info, bool *sizeKindKept = nullptr);
// A whole item as stored: the count byte, the record, the name units up to
// and with the first zero unit (a longer name is cut to 254 units, never
// inside a surrogate pair).
QByteArray ScanItemToBytes(const TREEITEM &item, bool keepSizeKind = false);

struct SCANINFOITEM {
    ITEMINFO info;
    QString name;
    bool sizeKindKept = false;   // the record says how the find's size is known
};

// Everything a file holds.
struct SCANINFOCONTENTS {
    SCANINFOHEADER header;
    uint8_t nameBlock[ScanInfoNameBlockSize] = {};
    std::vector<EXTENTRECORD> extentsExtents;
    std::vector<EXTENTRECORD> catalogExtents;
    std::vector<DRIVEINFO> drives;          // next pointers null
    std::vector<SCANINFOITEM> items;
};

// The most items a file with this header can hold: its item counter, or for
// a file of an earlier writer, which left that counter to the scan, one root
// and every folder and file its totals count.
uint64_t ScanInfoItemLimit(const SCANINFOHEADER &header);
// The size of the largest file the header's counts allow: every item at
// ScanInfoMaxItemBytes.
uint64_t ScanInfoLargestFile(const SCANINFOHEADER &header);

// Checks the header of a file of fileSize bytes (whose first bytes are given)
// for what can be checked without the rest: identification texts, sector
// size, mode, the texts shown on the resume page and the file's size against
// what its counts allow. The reason goes to *error.
bool CheckScanInfoHeader(const char *bytes, size_t length, uint64_t fileSize, SCANINFOHEADER &header,
                         QString *error);
// Checks and decodes a whole file read from device, from its start, in
// order; false with the reason when any part of it is damaged, truncated or
// impossible, and contents then holds nothing usable. The header is checked
// before anything past it is read, and the reading stops at the first fault,
// so a damaged file is never read whole.
bool ReadScanInfoFile(QIODevice &device, SCANINFOCONTENTS &contents, QString *error);
// The same over bytes in memory.
bool ParseScanInfoFile(const QByteArray &file, SCANINFOCONTENTS &contents, QString *error);

// The extent list of a tree file as a scan file keeps it. Every read of a
// volume stops at its end, so nothing past it is ever read: the list ends
// where an extent first passes the volume's blocks, that extent cut there
// (a later extent kept after a dropped one would number its nodes wrongly).
// What ParseScanInfoFile checks of the extents then holds.
std::vector<EXTENTRECORD> ScanInfoExtentsInsideVolume(const EXTENTNODE *list, const SCANINFOHEADER &header);

// The sector of a plain HFS volume's master directory block, less 2: the
// header keeps it for a mapped volume of a Quick Recovery, else the scanned
// volume's own drive record says it (0 when neither does).
uint32_t ScanInfoHfsBaseSector(const SCANINFOCONTENTS &contents);

// What the scan a file holds reads of its source: a catalog scan its
// volume, a raw scan its finds, and what the source held when it was scanned
// when the stored drive list has its record; false when it reads none (no
// mode). The check is one of the same volume: for a catalog scan the volume
// header (or master directory block) it keeps, for an image of ours the
// creation text its record keeps.
bool ScanInfoListingSource(const SCANINFOCONTENTS &contents, LISTINGSOURCE *source);
