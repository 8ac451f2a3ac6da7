/*
 * Builds raw big-endian nodes and records of HFS and HFS+ B-trees, for writing test volumes:
 * extents keys and records, catalog keys, and folder, file, thread and index records. Each record
 * builder returns one QByteArray, a key followed by its data, with fields put at fixed byte
 * offsets by PutBig16 and PutBig32. Node then packs such records into a single node buffer with
 * its descriptor and an offset table at the end. Callers pass records already in key order;
 * nothing here sorts or checks them.
 */
#include "btreenodes.h"

namespace btreenodes {

void PutBig16(QByteArray &bytes, int offset, uint16_t value)
{
    bytes[offset] = char(value >> 8);
    bytes[offset + 1] = char(value);
}

void PutBig32(QByteArray &bytes, int offset, uint32_t value)
{
    PutBig16(bytes, offset, uint16_t(value >> 16));
    PutBig16(bytes, offset + 2, uint16_t(value));
}

uint16_t GetBig16(const QByteArray &bytes, int offset)
{
    return uint16_t((uint8_t(bytes[offset]) << 8) | uint8_t(bytes[offset + 1]));
}

uint32_t GetBig32(const QByteArray &bytes, int offset)
{
    return (uint32_t(GetBig16(bytes, offset)) << 16) | GetBig16(bytes, offset + 2);
}

// The descriptor takes bytes 0-13: forward link, a backward link left 0, kind at 8, height at 9
// and record count at 10. Records start at 14, and all records plus the offset table must fit in
// nodeSize.
QByteArray Node(int8_t kind, uint8_t height, uint32_t fLink, const QList<QByteArray> &records, uint32_t nodeSize)
{
    QByteArray node(int(nodeSize), 0);
    PutBig32(node, 0, fLink);
    node[8] = char(kind);
    node[9] = char(height);
    PutBig16(node, 10, uint16_t(records.size()));
    int at = 14;
    for (int k = 0; k < records.size(); ++k) {
        // Offsets grow downward from the node's end. For nodeSize 512 and records of 12 and 20
        // bytes: 14 goes at 510, 26 at 508, and the free-space offset 46 at 506.
        PutBig16(node, int(nodeSize) - 2 - 2 * k, uint16_t(at));
        node.replace(at, records[k].size(), records[k]);
        at += records[k].size();
    }
    // With no records this writes 14 at nodeSize-2.
    PutBig16(node, int(nodeSize) - 2 - 2 * int(records.size()), uint16_t(at));   // free space
    return node;
}

static QByteArray extentKey(uint8_t forkType, uint32_t fileId, uint32_t startBlock)
{
    // keyLength is 10 because it excludes its own two bytes. Byte 3 is padding, followed by the
    // file ID at 4 and the starting file block at 8.
    QByteArray key(12, 0);
    PutBig16(key, 0, 10);
    key[2] = char(forkType);
    PutBig32(key, 4, fileId);
    PutBig32(key, 8, startBlock);
    return key;
}

QByteArray ExtentLeafRecord(uint8_t forkType, uint32_t fileId, uint32_t startBlock,
                            const QList<QPair<uint32_t, uint32_t>> &extents)
{
    // The data is eight start/count extent descriptors in 64 bytes. Extents past eight are
    // dropped, and unused slots stay zero.
    QByteArray record = extentKey(forkType, fileId, startBlock) + QByteArray(64, 0);
    for (int i = 0; i < extents.size() && i < 8; ++i) {
        PutBig32(record, 12 + 8 * i, extents[i].first);
        PutBig32(record, 16 + 8 * i, extents[i].second);
    }
    return record;
}

QByteArray ExtentIndexRecord(uint8_t forkType, uint32_t fileId, uint32_t startBlock, uint32_t child)
{
    QByteArray record = extentKey(forkType, fileId, startBlock) + QByteArray(4, 0);
    PutBig32(record, 12, child);
    return record;
}

QByteArray PlusCatalogKey(uint32_t parentId, const QString &name)
{
    // The name is written as UTF-16 code units. For "ab" the key is 12 bytes, with keyLength 10
    // covering the parent ID, the name length and 4 name bytes.
    QByteArray key(8 + 2 * name.size(), 0);
    PutBig16(key, 0, uint16_t(6 + 2 * name.size()));
    PutBig32(key, 2, parentId);
    PutBig16(key, 6, uint16_t(name.size()));
    for (int i = 0; i < name.size(); ++i)
        PutBig16(key, 8 + 2 * i, name.at(i).unicode());
    return key;
}

QByteArray PlusFolderRecord(uint32_t parentId, const QString &name, uint32_t folderId, uint32_t createDate,
                            uint16_t flags, uint32_t folderCount)
{
    // Type 1 marks a folder. The create date also fills the content-modify field at 16, and
    // folderCount goes at 84.
    QByteArray data(88, 0);
    PutBig16(data, 0, 1);
    PutBig16(data, 2, flags);
    PutBig32(data, 8, folderId);
    PutBig32(data, 12, createDate);
    PutBig32(data, 16, createDate);
    PutBig32(data, 84, folderCount);
    return PlusCatalogKey(parentId, name) + data;
}

QByteArray PlusFileRecord(uint32_t parentId, const QString &name, uint32_t fileId, uint64_t dataSize,
                          const QList<QPair<uint32_t, uint32_t>> &dataExtents, uint32_t createDate,
                          uint32_t modifyDate)
{
    // Type 2 marks a file. The 64-bit logical size is split at 88 and 92, extents start at 104,
    // and the total blocks at 100 is the sum of the block counts of at most eight extents.
    QByteArray data(248, 0);
    PutBig16(data, 0, 2);
    PutBig32(data, 8, fileId);
    PutBig32(data, 12, createDate);
    PutBig32(data, 16, modifyDate);
    PutBig32(data, 88, uint32_t(dataSize >> 32));
    PutBig32(data, 92, uint32_t(dataSize));
    uint32_t blocks = 0;
    for (int i = 0; i < dataExtents.size() && i < 8; ++i) {
        PutBig32(data, 104 + 8 * i, dataExtents[i].first);
        PutBig32(data, 108 + 8 * i, dataExtents[i].second);
        blocks += dataExtents[i].second;
    }
    PutBig32(data, 100, blocks);
    return PlusCatalogKey(parentId, name) + data;
}

QByteArray PlusThreadRecord(uint32_t id, uint32_t parentId, const QString &name, bool folder)
{
    QByteArray data(10 + 2 * name.size(), 0);
    // Type 3 is a folder thread and 4 a file thread. The thread's key uses the item's own ID with
    // an empty name, while the data holds the real parent and name.
    PutBig16(data, 0, folder ? 3 : 4);
    PutBig32(data, 4, parentId);
    PutBig16(data, 8, uint16_t(name.size()));
    for (int i = 0; i < name.size(); ++i)
        PutBig16(data, 10 + 2 * i, name.at(i).unicode());
    return PlusCatalogKey(id, QString()) + data;
}

QByteArray PlusIndexRecord(uint32_t parentId, const QString &name, uint32_t child)
{
    QByteArray pointer(4, 0);
    PutBig32(pointer, 0, child);
    return PlusCatalogKey(parentId, name) + pointer;
}

QByteArray HfsCatalogKey(uint32_t parentId, const QByteArray &name)
{
    // keyLength counts the bytes after itself; the record starts at an even offset.
    QByteArray key(7 + name.size(), 0);
    key[0] = char(6 + name.size());
    PutBig32(key, 2, parentId);
    key[6] = char(name.size());
    key.replace(7, name.size(), name);
    // The key is padded to an even length, so "ab" becomes 10 bytes while "abc" stays 10.
    if (key.size() % 2)
        key.append('\0');
    return key;
}

QByteArray HfsFolderRecord(uint32_t parentId, const QByteArray &name, uint32_t folderId, uint32_t createDate)
{
    QByteArray data(70, 0);
    data[0] = 1;
    PutBig32(data, 6, folderId);
    PutBig32(data, 10, createDate);
    PutBig32(data, 14, createDate);
    return HfsCatalogKey(parentId, name) + data;
}

QByteArray HfsFileRecord(uint32_t parentId, const QByteArray &name, uint32_t fileId, uint32_t dataSize,
                         const QList<QPair<uint16_t, uint16_t>> &dataExtents, uint32_t createDate,
                         uint32_t modifyDate, const QByteArray &typeCreator)
{
    // Both the logical and the physical size are set to dataSize. At most eight type/creator bytes
    // and three 16-bit extents are kept.
    QByteArray data(102, 0);
    data[0] = 2;
    data.replace(4, qMin<int>(8, typeCreator.size()), typeCreator.left(8));
    PutBig32(data, 20, fileId);
    PutBig32(data, 26, dataSize);
    PutBig32(data, 30, dataSize);
    PutBig32(data, 44, createDate);
    PutBig32(data, 48, modifyDate);
    for (int i = 0; i < dataExtents.size() && i < 3; ++i) {
        PutBig16(data, 74 + 4 * i, dataExtents[i].first);
        PutBig16(data, 76 + 4 * i, dataExtents[i].second);
    }
    return HfsCatalogKey(parentId, name) + data;
}

QByteArray HfsThreadRecord(uint32_t id, uint32_t parentId, const QByteArray &name, bool folder)
{
    QByteArray data(46, 0);
    data[0] = char(folder ? 3 : 4);
    PutBig32(data, 10, parentId);
    data[14] = char(name.size());
    data.replace(15, name.size(), name);
    return HfsCatalogKey(id, QByteArray()) + data;
}

QByteArray HfsIndexRecord(uint32_t parentId, const QByteArray &name, uint32_t child, uint8_t keyLength)
{
    // The key size comes from the caller's keyLength, not from the name, rounded up to even:
    // keyLength 37 gives (1+37+1)&~1 = 38 bytes, and the child pointer follows at 38.
    const int keyBytes = (1 + keyLength + 1) & ~1;
    QByteArray record(keyBytes + 4, 0);
    record[0] = char(keyLength);
    PutBig32(record, 2, parentId);
    record[6] = char(name.size());
    record.replace(7, name.size(), name);
    PutBig32(record, keyBytes, child);
    return record;
}

} // namespace btreenodes
