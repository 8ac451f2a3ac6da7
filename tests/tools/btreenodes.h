// Hand-made B-tree nodes for tests of the HFS engine's readers: a node from
// its records (descriptor, records, offset table), and HFS+ extents-overflow
// and catalog records.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>

namespace btreenodes {

void PutBig16(QByteArray &bytes, int offset, uint16_t value);
void PutBig32(QByteArray &bytes, int offset, uint32_t value);
uint16_t GetBig16(const QByteArray &bytes, int offset);
uint32_t GetBig32(const QByteArray &bytes, int offset);

// A node of nodeSize bytes: descriptor, the records one after the other from
// offset 14, and the offset table at the end (its last entry 14).
QByteArray Node(int8_t kind, uint8_t height, uint32_t fLink, const QList<QByteArray> &records,
                uint32_t nodeSize);

// HFS+ extents-overflow records: key (forkType, fileId, startBlock), then
// eight extents for a leaf record or the child node for an index record.
QByteArray ExtentLeafRecord(uint8_t forkType, uint32_t fileId, uint32_t startBlock,
                            const QList<QPair<uint32_t, uint32_t>> &extents);
QByteArray ExtentIndexRecord(uint8_t forkType, uint32_t fileId, uint32_t startBlock, uint32_t child);

} // namespace btreenodes
