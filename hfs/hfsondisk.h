// Decoders of the on-disk structures the HFS engine reads: the master
// directory block and the volume header (kept as host-order copies), B-tree
// node descriptors and record offsets, catalog keys, folder and file records,
// and extents-overflow keys. Every decoder reads through a ByteView, so a
// field that does not lie inside the node is a failed read.
#pragma once

#include "media/byteview.h"

#include <QString>
#include <cstddef>
#include <cstdint>

// ---- Master directory block (HFS) and volume header (HFS+, HFSX) ----------

enum { MasterDirectoryBlockSize = 162 };

// Offsets within the master directory block.
enum : size_t {
    MdbSignature = 0,
    MdbAlBlkSiz = 20,
    MdbAlBlSt = 28,
    MdbFilCnt = 84,
    MdbDirCnt = 88,
    MdbEmbedSigWord = 124,
    MdbEmbedExtent = 126,
    MdbXTFlSize = 130,
    MdbXTExtRec = 134,
    MdbCTFlSize = 146,
    MdbCTExtRec = 150,
};

// Offsets within the volume header.
enum : size_t {
    VhSignature = 0,
    VhFileCount = 32,
    VhFolderCount = 36,
    VhBlockSize = 40,
    VhTotalBlocks = 44,
    VhAllocationFork = 112,
    VhExtentsFork = 192,
    VhCatalogFork = 272,
    VhAttributesFork = 352,
    VhStartupFork = 432,
};
// Offsets within a fork descriptor.
enum : size_t {
    ForkLogicalSize = 0,
    ForkClumpSize = 8,
    ForkTotalBlocks = 12,
    ForkExtents = 16,
};

// Convert the numeric fields of a 162-byte MDB or a 512-byte volume header
// copy in place between big-endian and host order. They do nothing on a
// big-endian host (HostIsBigEndian set). The signature, the names and the
// Finder information are left as on disk.
void SwapMasterDirectoryBlock(uint8_t *mdb);
void SwapVolumeHeader(uint8_t *header);

// Host-order fields of such a copy.
uint16_t HostField16(const uint8_t *copy, size_t offset);
uint32_t HostField32(const uint8_t *copy, size_t offset);
uint64_t HostField64(const uint8_t *copy, size_t offset);
void SetHostField64(uint8_t *copy, size_t offset, uint64_t value);

// ---- B-tree nodes ------------------------------------------------------------

enum : int8_t {
    NodeKindIndex = 0,
    NodeKindHeader = 1,
    NodeKindLeaf = -1,
};
enum { NodeDescriptorSize = 14 };

struct BTreeNodeDescriptor {
    uint32_t fLink = 0;
    uint32_t bLink = 0;
    int8_t kind = 0;
    uint8_t height = 0;
    uint16_t numRecords = 0;
    uint16_t reserved = 0;
};

bool DecodeNodeDescriptor(const ByteView &node, BTreeNodeDescriptor &descriptor);

// The offset of record k, from the table at the node's end. False when the
// table entry would lie outside the node or over its descriptor, so a garbage
// record count never reads outside the node.
bool NodeRecordOffset(const ByteView &node, uint32_t k, uint16_t &offset);

// True when the node's last u16 (the offset of record 0) is 14.
bool NodeEndsInFourteen(const ByteView &node);

// ---- Catalog leaf records ---------------------------------------------------

enum class RecordCheck {
    Ok,
    SkipRecord,   // the record does not fit: pass over it
    LeaveNode,    // the node's offsets are not believable: read no more of it
};

enum : uint16_t {
    CatalogFolderRecord = 1,
    CatalogFileRecord = 2,
};

enum { CatalogNameMaxLength = 512 };   // longest name length accepted in a key
enum { StoredNameMaxUnits = 511 };     // units kept, so a zero always ends a name

struct CatalogKey {
    uint16_t offset = 0;        // of the key in the node
    uint32_t parentId = 0;
    uint64_t recordStart = 0;   // of the record data in the node
};

// The key at offset: its parent ID and where its record starts (HFS: after
// keyLength + 1 bytes, HFS+: after keyLength + 2, rounded up to even).
RecordCheck DecodeCatalogKey(const ByteView &node, uint16_t offset, bool plainHfs, CatalogKey &key);
// The record type (HFS: a byte, HFS+: a u16); false when it does not fit.
bool CatalogRecordType(const ByteView &node, const CatalogKey &key, bool plainHfs, uint16_t &type);
// The key's name: HFS Mac OS Roman bytes up to the first zero byte, HFS+
// big-endian units, composed (NFC); at most StoredNameMaxUnits units are
// kept, cut after composing. LeaveNode when the length is above
// CatalogNameMaxLength or the node size, SkipRecord when the name does not
// fit in the node.
RecordCheck DecodeCatalogName(const ByteView &node, const CatalogKey &key, bool plainHfs, QString &name);

struct CatalogFolder {
    uint32_t folderId = 0;
    uint32_t createDate = 0;
};
bool DecodeCatalogFolder(const ByteView &node, const CatalogKey &key, bool plainHfs, CatalogFolder &folder);

struct CatalogFile {
    uint32_t fileId = 0;
    uint32_t createDate = 0;
    uint32_t modifyDate = 0;
    uint64_t dataSize = 0;
    uint64_t resourceSize = 0;
    uint32_t dataExtents[8][2] = {};
    uint32_t resourceExtents[8][2] = {};
    uint8_t finderInfo[32] = {};
    uint32_t bsdSpecial = 0;    // HFS+: the BSD info's special field (a link's iNode number)
};
enum { HfsFileRecordSize = 102, HfsPlusFileRecordSize = 248 };
bool DecodeCatalogFile(const ByteView &node, const CatalogKey &key, bool plainHfs, CatalogFile &file);
// Only the file ID and the extents of both forks (three each on HFS, eight
// on HFS+; the other slots are left as they are): the map of used blocks
// reads every live file record, and nothing more of it.
bool DecodeCatalogFileExtents(const ByteView &node, const CatalogKey &key, bool plainHfs, uint32_t &fileId,
                              uint32_t dataExtents[8][2], uint32_t resourceExtents[8][2]);

// ---- HFS+ hard links ---------------------------------------------------------
// A hard-linked file is a record of type 'hlnk' and creator 'hfs+' with empty
// forks; its data are those of the file "iNode" + n (n its BSD special field)
// in the hidden folder "\0\0\0\0HFS+ Private Data" of the volume root.

bool IsHardLinkFile(const CatalogFile &file);
// Whether the HFS+ key names that hidden folder (its name units as on disk,
// the four zero units included).
bool IsFilePrivateFolderKey(const ByteView &node, const CatalogKey &key);
// Whether the HFS+ key's name is "iNode" followed by a number as the link
// records spell it (decimal, no leading zero); its number in n.
bool LinkTargetNumber(const ByteView &node, const CatalogKey &key, uint32_t &n);

// ---- Extents-overflow records ----------------------------------------------

struct ExtentKey {
    uint8_t forkType = 0;
    uint32_t fileId = 0;
    uint32_t startBlock = 0;
};
// Key of an extents-overflow record at offset; false when it does not fit.
bool DecodeExtentKey(const ByteView &node, uint16_t offset, bool plainHfs, ExtentKey &key);
// Child node of an index record; false when it does not fit.
bool DecodeExtentIndexChild(const ByteView &node, uint16_t offset, bool plainHfs, uint32_t &child);
// Extents of a leaf record (3 for HFS, 8 for HFS+); false when it does not fit.
int DecodeExtentLeafExtents(const ByteView &node, uint16_t offset, bool plainHfs, uint32_t extents[8][2]);
