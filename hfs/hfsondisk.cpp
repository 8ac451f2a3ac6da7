/*
 * Turns big-endian HFS and HFS+ on-disk structures into values the engine can use. The MDB and the
 * HFS+ volume header are swapped in place to host order as whole copies, after which the HostField
 * readers fetch fields by memcpy with no further swap. B-tree nodes are read field by field,
 * big-endian, through a ByteView. The node decoders check bounds first and answer with false, a
 * count of -1, or a RecordCheck that tells the caller whether to skip one record or leave the
 * node. A decoded catalog key gives the record start that the type, name, folder and file decoders
 * use, and the hard-link helpers recognise link files and their target names.
 */
#include "hfs/hfsondisk.h"

#include "media/macroman.h"
#include "media/mediaglobals.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace {

// Reversing a 2-, 4- or 8-byte field turns its big-endian bytes into little-endian order. The swap
// functions here call it only on little-endian hosts.
void swapField(uint8_t *p, size_t width)
{
    std::reverse(p, p + width);
}

// The fork descriptor: logical size, clump size, total blocks, eight extents.
void swapFork(uint8_t *fork)
{
    swapField(fork + ForkLogicalSize, 8);
    swapField(fork + ForkClumpSize, 4);
    swapField(fork + ForkTotalBlocks, 4);
    // The eight extent descriptors are 16 four-byte fields, start then count. With the other
    // fields, the whole descriptor is 8+4+4+64 = 80 bytes, the step used to walk the forks.
    for (size_t i = 0; i < 16; ++i)
        swapField(fork + ForkExtents + 4 * i, 4);
}

} // namespace

void SwapMasterDirectoryBlock(uint8_t *mdb)
{
    // On a big-endian host, disk order is already host order, so nothing is swapped; a null
    // pointer is ignored. A second call on a little-endian host would swap the fields back.
    if (HostIsBigEndian || !mdb)
        return;
    // (offset, width) of every numeric field, in layout order.
    static const struct { uint8_t offset, width; } fields[] = {
        {2, 4},  {6, 4},  {10, 2}, {12, 2}, {14, 2}, {16, 2},  {18, 2},  {20, 4}, {24, 4},
        {28, 2}, {30, 4}, {34, 2}, {64, 4}, {68, 2}, {70, 4},  {74, 4},  {78, 4}, {82, 2},
        {84, 4}, {88, 4}, {124, 2}, {126, 2}, {128, 2}, {130, 4}, {146, 4},
    };
    // Bytes not named in the table stay in disk order.
    for (const auto &f : fields)
        swapField(mdb + f.offset, f.width);
    // The extents-file and catalog-file extent records each hold three start/count pairs of 16
    // bits, six fields per record.
    for (size_t i = 0; i < 6; ++i) {
        swapField(mdb + MdbXTExtRec + 2 * i, 2);
        swapField(mdb + MdbCTExtRec + 2 * i, 2);
    }
}

void SwapVolumeHeader(uint8_t *header)
{
    if (HostIsBigEndian || !header)
        return;
    // attributes .. writeCount are 4-byte fields, then the encodings bitmap.
    for (size_t offset = 4; offset < 72; offset += 4)
        swapField(header + offset, 4);
    // The loop above swaps seventeen 4-byte fields, at offsets 4 through 68. The first four bytes,
    // which begin with the signature, stay in disk order, and offset 72 holds one 8-byte field.
    swapField(header + 72, 8);
    for (size_t fork = VhAllocationFork; fork <= VhStartupFork; fork += 80)
        swapFork(header + fork);
}

// memcpy reads the field at any alignment and does no byte swap, so the copy must already be in
// host order, as the two swap functions leave it.
uint16_t HostField16(const uint8_t *copy, size_t offset)
{
    uint16_t v;
    std::memcpy(&v, copy + offset, sizeof v);
    return v;
}

uint32_t HostField32(const uint8_t *copy, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, copy + offset, sizeof v);
    return v;
}

uint64_t HostField64(const uint8_t *copy, size_t offset)
{
    uint64_t v;
    std::memcpy(&v, copy + offset, sizeof v);
    return v;
}

// The value is written in host order, matching what the HostField readers expect.
void SetHostField64(uint8_t *copy, size_t offset, uint64_t value)
{
    std::memcpy(copy + offset, &value, sizeof value);
}

// The descriptor takes the node's first 14 bytes: forward and backward links, a signed kind, the
// height, the record count and a reserved field. A node shorter than that is refused, and d is
// left untouched.
bool DecodeNodeDescriptor(const ByteView &node, BTreeNodeDescriptor &d)
{
    if (!node.has(0, NodeDescriptorSize))
        return false;
    d.fLink = node.be32(0);
    d.bLink = node.be32(4);
    d.kind = int8_t(node.u8(8));
    d.height = node.u8(9);
    d.numRecords = node.be16(10);
    d.reserved = node.be16(12);
    return true;
}

bool NodeRecordOffset(const ByteView &node, uint32_t k, uint16_t &offset)
{
    // The offset table sits at the node's end and grows backwards, one 16-bit entry per record. In
    // a 4096-byte node, record 0's offset is at byte 4094 and record 2's at 4090. The node must
    // hold the descriptor plus all k+1 entries.
    const uint64_t tableBytes = 2 * (uint64_t(k) + 1);
    if (node.size() < NodeDescriptorSize + tableBytes)
        return false;
    return node.be16(node.size() - tableBytes, offset);
}

bool NodeEndsInFourteen(const ByteView &node)
{
    // The last two bytes are record 0's offset. Requiring that offset to equal the descriptor size
    // is a quick test that a block looks like a node.
    uint16_t last = 0;
    return node.size() >= 2 && node.be16(node.size() - 2, last) && last == NodeDescriptorSize;
}

RecordCheck DecodeCatalogKey(const ByteView &node, uint16_t offset, bool plainHfs, CatalogKey &key)
{
    // A key cannot start at offset 0 or past the node, so the caller leaves the whole node rather
    // than skipping one record.
    if (offset == 0 || offset > node.size())
        return RecordCheck::LeaveNode;
    key.offset = offset;
    uint64_t keyBytes = 0;
    if (plainHfs) {
        uint8_t length = 0;
        if (!node.u8(offset, length))
            return RecordCheck::SkipRecord;
        // An HFS key's length byte does not count itself, so the key spans length + 1 bytes. An
        // HFS+ key's 16-bit length gives length + 2.
        keyBytes = uint64_t(length) + 1;
    } else {
        uint16_t length = 0;
        if (!node.be16(offset, length))
            return RecordCheck::SkipRecord;
        keyBytes = uint64_t(length) + 2;
    }
    // The record follows the key at the next even offset. Example: an HFS+ key at 14 with length 6
    // spans 8 bytes, so its record starts at 22. An HFS key at 14 with length 8 spans 9 bytes, and
    // 23 rounds up to 24.
    key.recordStart = (offset + keyBytes + 1) & ~uint64_t(1);
    if (key.recordStart > node.size())
        return RecordCheck::LeaveNode;
    // In both kinds of key, the parent ID lies 2 bytes in.
    if (!node.be32(uint64_t(offset) + 2, key.parentId))
        return RecordCheck::SkipRecord;
    return RecordCheck::Ok;
}

bool CatalogRecordType(const ByteView &node, const CatalogKey &key, bool plainHfs, uint16_t &type)
{
    // HFS records begin with a one-byte type, HFS+ records with a two-byte one.
    if (plainHfs) {
        uint8_t t = 0;
        if (!node.u8(key.recordStart, t))
            return false;
        type = t;
        return true;
    }
    return node.be16(key.recordStart, type);
}

RecordCheck DecodeCatalogName(const ByteView &node, const CatalogKey &key, bool plainHfs, QString &name)
{
    name.clear();
    // The name's length field follows the key length and the parent ID, 6 bytes into the key for
    // both formats.
    const uint64_t at = uint64_t(key.offset) + 6;
    uint32_t length = 0;
    if (plainHfs) {
        uint8_t l = 0;
        if (!node.u8(at, l))
            return RecordCheck::SkipRecord;
        length = l;
    } else {
        uint16_t l = 0;
        if (!node.be16(at, l))
            return RecordCheck::SkipRecord;
        length = l;
    }
    // A length beyond the node or beyond CatalogNameMaxLength marks the key as damaged, so the
    // node is left. A name that merely runs past the view skips one record instead.
    if (length > node.size() || length > CatalogNameMaxLength)
        return RecordCheck::LeaveNode;

    if (plainHfs) {
        const ByteView bytes = node.sub(at + 1, length);
        if (bytes.size() != length)
            return RecordCheck::SkipRecord;
        // Mac OS Roman, one character per byte, up to the first zero byte.
        uint32_t n = 0;
        // The name stops at the first zero byte or after StoredNameMaxUnits bytes, whichever comes
        // first.
        while (n < length && n < StoredNameMaxUnits && bytes.data()[n] != 0)
            ++n;
        name = MacRomanToString(bytes.data(), n);
    } else {
        const ByteView units = node.sub(at + 2, 2 * uint64_t(length));
        if (units.size() != 2 * uint64_t(length))
            return RecordCheck::SkipRecord;
        // Zero units are left out: stored names end at the first one, and
        // the volume's own hidden folder ("\0\0\0\0HFS+ Private Data")
        // begins with four of them.
        name.reserve(int(length));
        for (uint32_t i = 0; i < length; ++i) {
            const char16_t unit = char16_t(units.be16(2 * i));
            if (unit != 0)
                name.append(QChar(unit));
        }
        // HFS+ keeps names decomposed (e and a combining accent); the rest
        // of the system, a Find typed in and the file names written on
        // Linux, spell them composed. The whole name is composed, then cut:
        // a few letters compose into two, so a name can grow. A cut never
        // keeps half of a surrogate pair.
        name = name.normalized(QString::NormalizationForm_C);
        // Normalization runs before the length test, so the limit applies to the composed name,
        // not to the stored units.
        if (name.size() > StoredNameMaxUnits)
            name.truncate(name.at(StoredNameMaxUnits - 1).isHighSurrogate() ? StoredNameMaxUnits - 1
                                                                            : StoredNameMaxUnits);
    }
    return RecordCheck::Ok;
}

bool DecodeCatalogFolder(const ByteView &node, const CatalogKey &key, bool plainHfs, CatalogFolder &folder)
{
    const ByteView r = node.from(key.recordStart);
    if (plainHfs) {
        // An HFS folder record must hold 14 bytes and an HFS+ one 16. The folder ID and creation
        // date sit at different offsets in each.
        if (!r.has(0, 14))
            return false;
        folder.folderId = r.be32(6);
        folder.createDate = r.be32(10);
    } else {
        if (!r.has(0, 16))
            return false;
        folder.folderId = r.be32(8);
        folder.createDate = r.be32(12);
    }
    return true;
}

bool DecodeCatalogFile(const ByteView &node, const CatalogKey &key, bool plainHfs, CatalogFile &file)
{
    const ByteView r = node.from(key.recordStart);
    if (plainHfs) {
        // HFS files have three 16-bit extents per fork and Finder info in two 16-byte parts. HFS+
        // files have eight 32-bit extents, 64-bit sizes, one 32-byte Finder info block and
        // bsdSpecial at 44. For HFS, only slots 0 to 2 of the extent arrays are written.
        if (!r.has(0, HfsFileRecordSize))
            return false;
        file.fileId = r.be32(20);
        file.dataSize = r.be32(26);
        file.resourceSize = r.be32(36);
        file.createDate = r.be32(44);
        file.modifyDate = r.be32(48);
        for (int i = 0; i < 3; ++i) {
            file.dataExtents[i][0] = r.be16(74 + 4 * i);
            file.dataExtents[i][1] = r.be16(76 + 4 * i);
            file.resourceExtents[i][0] = r.be16(86 + 4 * i);
            file.resourceExtents[i][1] = r.be16(88 + 4 * i);
        }
        r.copy(4, file.finderInfo, 16);
        r.copy(56, file.finderInfo + 16, 16);
    } else {
        if (!r.has(0, HfsPlusFileRecordSize))
            return false;
        file.fileId = r.be32(8);
        file.createDate = r.be32(12);
        file.modifyDate = r.be32(16);
        file.dataSize = r.be64(88);
        file.resourceSize = r.be64(168);
        for (int i = 0; i < 8; ++i) {
            file.dataExtents[i][0] = r.be32(104 + 8 * i);
            file.dataExtents[i][1] = r.be32(108 + 8 * i);
            file.resourceExtents[i][0] = r.be32(184 + 8 * i);
            file.resourceExtents[i][1] = r.be32(188 + 8 * i);
        }
        r.copy(48, file.finderInfo, 32);
        file.bsdSpecial = r.be32(44);
    }
    return true;
}

bool DecodeCatalogFileExtents(const ByteView &node, const CatalogKey &key, bool plainHfs, uint32_t &fileId,
                              uint32_t dataExtents[8][2], uint32_t resourceExtents[8][2])
{
    // Only the file ID and both forks' extents are filled, at the same offsets DecodeCatalogFile
    // uses. The arrays need room for eight pairs even on HFS, where three are written.
    const ByteView r = node.from(key.recordStart);
    if (!r.has(0, plainHfs ? HfsFileRecordSize : HfsPlusFileRecordSize))
        return false;
    // The whole record lies in the view: its fields are read in place.
    const uint8_t *p = r.data();
    if (plainHfs) {
        fileId = qFromBigEndian<uint32_t>(p + 20);
        for (int i = 0; i < 3; ++i) {
            dataExtents[i][0] = qFromBigEndian<uint16_t>(p + 74 + 4 * i);
            dataExtents[i][1] = qFromBigEndian<uint16_t>(p + 76 + 4 * i);
            resourceExtents[i][0] = qFromBigEndian<uint16_t>(p + 86 + 4 * i);
            resourceExtents[i][1] = qFromBigEndian<uint16_t>(p + 88 + 4 * i);
        }
        return true;
    }
    fileId = qFromBigEndian<uint32_t>(p + 8);
    for (int i = 0; i < 8; ++i) {
        dataExtents[i][0] = qFromBigEndian<uint32_t>(p + 104 + 8 * i);
        dataExtents[i][1] = qFromBigEndian<uint32_t>(p + 108 + 8 * i);
        resourceExtents[i][0] = qFromBigEndian<uint32_t>(p + 184 + 8 * i);
        resourceExtents[i][1] = qFromBigEndian<uint32_t>(p + 188 + 8 * i);
    }
    return true;
}

bool IsHardLinkFile(const CatalogFile &file)
{
    // A hard link carries file type "hlnk" and creator "hfs+" in its Finder info, which are the
    // first 8 bytes compared here.
    return std::memcmp(file.finderInfo, "hlnkhfs+", 8) == 0;
}

bool IsFilePrivateFolderKey(const ByteView &node, const CatalogKey &key)
{
    // The name is matched one 16-bit unit at a time, each byte widened, the four leading zeros
    // included; sizeof - 1 drops only the literal's terminating zero. The length must match
    // exactly, so a longer name with the same start is refused.
    static const char name[] = "\0\0\0\0HFS+ Private Data";
    constexpr uint16_t units = sizeof name - 1;
    const uint64_t at = uint64_t(key.offset) + 6;
    if (node.be16(at) != units || !node.has(at + 2, 2 * uint64_t(units)))
        return false;
    for (uint16_t i = 0; i < units; ++i)
        if (node.be16(at + 2 + 2 * i) != uint8_t(name[i]))
            return false;
    return true;
}

bool LinkTargetNumber(const ByteView &node, const CatalogKey &key, uint32_t &n)
{
    static const char prefix[] = "iNode";
    constexpr uint16_t prefixUnits = sizeof prefix - 1;
    const uint64_t at = uint64_t(key.offset) + 6;
    const uint16_t length = node.be16(at);
    // "iNode" and 1 to 10 digits.
    if (length <= prefixUnits || length > prefixUnits + 10 || !node.has(at + 2, 2 * uint64_t(length)))
        return false;
    for (uint16_t i = 0; i < prefixUnits; ++i)
        if (node.be16(at + 2 + 2 * i) != uint8_t(prefix[i]))
            return false;
    uint64_t value = 0;
    for (uint16_t i = prefixUnits; i < length; ++i) {
        const uint16_t unit = node.be16(at + 2 + 2 * i);
        // Example: "iNode1234" gives 1234 and "iNode0" gives 0. "iNode01" is refused for its
        // leading zero, and "iNode4294967296" for exceeding 32 bits. At most ten digits keep value
        // below 10^10, well inside 64 bits.
        if (unit < '0' || unit > '9' || (i == prefixUnits && unit == '0' && length > prefixUnits + 1))
            return false;
        value = value * 10 + (unit - '0');
    }
    if (value > UINT32_MAX)
        return false;
    n = uint32_t(value);
    return true;
}

bool DecodeExtentKey(const ByteView &node, uint16_t offset, bool plainHfs, ExtentKey &key)
{
    // An HFS extent key is 8 bytes: a length byte, fork type, 32-bit file ID and 16-bit start
    // block. An HFS+ key is 12 bytes: a 16-bit length, fork type, a pad byte, 32-bit file ID and
    // 32-bit start block.
    const ByteView r = node.from(offset);
    if (plainHfs) {
        if (!r.has(0, 8))
            return false;
        key.forkType = r.u8(1);
        key.fileId = r.be32(2);
        key.startBlock = r.be16(6);
    } else {
        if (!r.has(0, 12))
            return false;
        key.forkType = r.u8(2);
        key.fileId = r.be32(4);
        key.startBlock = r.be32(8);
    }
    return true;
}

bool DecodeExtentIndexChild(const ByteView &node, uint16_t offset, bool plainHfs, uint32_t &child)
{
    // In an index record, the child node number follows the key, at 8 bytes for HFS and 12 for
    // HFS+.
    return node.from(offset).be32(plainHfs ? 8 : 12, child);
}

// Returns how many pairs were filled, 3 for HFS and 8 for HFS+, or -1 when the record is too
// short. The array needs room for eight pairs either way.
int DecodeExtentLeafExtents(const ByteView &node, uint16_t offset, bool plainHfs, uint32_t extents[8][2])
{
    const ByteView r = node.from(offset);
    if (plainHfs) {
        if (!r.has(8, 12))
            return -1;
        for (int i = 0; i < 3; ++i) {
            extents[i][0] = r.be16(8 + 4 * i);
            extents[i][1] = r.be16(10 + 4 * i);
        }
        return 3;
    }
    if (!r.has(12, 64))
        return -1;
    for (int i = 0; i < 8; ++i) {
        extents[i][0] = r.be32(12 + 8 * i);
        extents[i][1] = r.be32(16 + 8 * i);
    }
    return 8;
}
