// partmapgen: writes partition maps into image files: Apple partition maps
// (with the map's own entry and a driver descriptor), GUID partition tables
// (protective MBR, primary and backup header and entry array with their
// CRCs), and both on one disk. parted, sgdisk and The Sleuth Kit's mmls read
// what it writes. Volumes made by other tools (mkfs.hfsplus, hformat) are
// placed into the partitions with PlaceFile; WriteHfsPlusHeader and
// WriteMasterDirectoryBlock give just the first structures of a volume, for
// tests of what lies two sectors into a partition.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace partmapgen {

struct ApmEntry {
    QByteArray name;               // pmPartName; 32 bytes fill the field with no zero byte
    QByteArray type = "Apple_HFS"; // pmParType
    uint32_t start = 0;
    uint32_t count = 0;
    uint32_t status = 0x7F;        // valid, allocated, in use, readable, writable
};

// An Apple_HFS entry.
ApmEntry HfsEntry(const QByteArray &name, uint32_t start, uint32_t count);

struct GptEntry {
    QByteArray typeGuid;           // 16 bytes as stored (GuidBytes)
    QString name;                  // up to 36 UTF-16 units
    uint64_t firstLba = 0;
    uint64_t lastLba = 0;          // inclusive
};

struct Disk {
    uint32_t sectorSize = 512;
    uint64_t sectorCount = 0;      // the file is made at least this long (sparse)
    // Apple map: the map's own entry ("Apple", "Apple_partition_map") comes
    // first, then these, from sector apmFirstSector on.
    QList<ApmEntry> apm;
    uint32_t apmFirstSector = 1;
    uint32_t apmMapSectors = 63;
    // GUID table at sector 1 with its entries from sector 2.
    QList<GptEntry> gpt;
    bool writeGpt = false;
    uint32_t gptEntryCount = 128;
};

// Writes the maps into the file (created or extended; other bytes are left
// alone). False with a message when the layout cannot be written.
bool WriteDisk(const Disk &disk, const QString &path, QString *error = nullptr);

// "C12A7328-F81F-11D2-BA4B-00A0C93EC93B" to the 16 bytes stored on disk
// (first three groups little-endian); empty for malformed text.
QByteArray GuidBytes(const char *text);
extern const char EspTypeGuid[];
extern const char HfsPlusTypeGuid[];
extern const char BasicDataTypeGuid[];

GptEntry EspEntry(uint64_t firstLba, uint64_t lastLba);
GptEntry HfsPlusEntry(uint64_t firstLba, uint64_t lastLba, const QString &name);
GptEntry BasicDataEntry(uint64_t firstLba, uint64_t lastLba, const QString &name);

// The layouts the tests and the sample fixtures use (512-byte sectors).
// An iPod: map, firmware partition "Apple_MDFW" from sector 64, then one
// Apple_HFS partition up to the end (partition 3, as the system numbers it).
Disk IpodLayout(uint64_t sectorCount, uint32_t firmwareSectors, const QByteArray &hfsName = "disk");
// The map and one Apple_HFS partition from start to the end.
Disk ApmLayout(uint64_t sectorCount, uint32_t start, const QByteArray &name = "untitled");
// A GUID table with the given entries (put an EspEntry first for a table the
// scans accept).
Disk GptLayout(uint64_t sectorCount, const QList<GptEntry> &entries);
// A GUID table whose entries are followed by an Apple map: the map's entries
// start after the GUID entry array, so both can be read.
Disk HybridLayout(uint64_t sectorCount, const QList<GptEntry> &entries, const QList<ApmEntry> &apm);

// First structure of an HFS+ or HFSX volume at byteOffset + 1024.
struct HfsPlusHeader {
    bool hfsx = false;
    uint32_t blockSize = 4096;
    uint32_t totalBlocks = 0;
};
bool WriteHfsPlusHeader(const QString &path, uint64_t volumeOffset, const HfsPlusHeader &header);

// An HFS master directory block at byteOffset + 1024; embedSignature 0x482B
// makes it a wrapper around an embedded volume.
struct MasterDirectoryBlock {
    uint32_t allocationBlockSize = 4096;   // drAlBlkSiz
    uint16_t allocationStart = 0;          // drAlBlSt, in 512-byte sectors
    QByteArray name = "Untitled";          // drVN characters
    int nameLengthByte = -1;               // stored length byte; -1: the name's length
    uint16_t embedSignature = 0;           // drEmbedSigWord
    uint16_t embedStartBlock = 0;
    uint16_t embedBlockCount = 0;
};
bool WriteMasterDirectoryBlock(const QString &path, uint64_t volumeOffset, const MasterDirectoryBlock &mdb);
// An HFS wrapper's: 4096-byte blocks, its allocation area 6 sectors in, its
// embedded volume from embedStartBlock on (at 6 + 8 * embedStartBlock sectors).
MasterDirectoryBlock WrapperBlock(uint16_t embedStartBlock, uint16_t embedBlockCount,
                                  const QByteArray &name = "Wrapped");

// Copies the whole of volumeFile into path at byteOffset (dd conv=notrunc).
bool PlaceFile(const QString &path, uint64_t byteOffset, const QString &volumeFile);
// Writes bytes at an offset of an existing file.
bool WriteAt(const QString &path, uint64_t byteOffset, const QByteArray &bytes);
// Appends an image trailer (this host's byte order) counting sectorCount
// sectors of bytesPerSector, so the file reads as a disk image.
bool AppendImageTrailer(const QString &path, uint32_t kind, uint32_t sectorCount,
                        uint32_t bytesPerSector);

uint32_t Crc32(const QByteArray &bytes);

} // namespace partmapgen
