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

QByteArray Node(int8_t kind, uint8_t height, uint32_t fLink, const QList<QByteArray> &records, uint32_t nodeSize)
{
    QByteArray node(int(nodeSize), 0);
    PutBig32(node, 0, fLink);
    node[8] = char(kind);
    node[9] = char(height);
    PutBig16(node, 10, uint16_t(records.size()));
    int at = 14;
    for (int k = 0; k < records.size(); ++k) {
        PutBig16(node, int(nodeSize) - 2 - 2 * k, uint16_t(at));
        node.replace(at, records[k].size(), records[k]);
        at += records[k].size();
    }
    PutBig16(node, int(nodeSize) - 2 - 2 * int(records.size()), uint16_t(at));   // free space
    return node;
}

static QByteArray extentKey(uint8_t forkType, uint32_t fileId, uint32_t startBlock)
{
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

} // namespace btreenodes
