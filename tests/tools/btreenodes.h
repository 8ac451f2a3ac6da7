// Hand-made B-tree nodes for tests of the HFS engine's readers: a node from
// its records (descriptor, records, offset table), HFS+ extents-overflow
// records, and HFS and HFS+ catalog records.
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

// HFS+ catalog records: the key (parent ID, name), then the record.
QByteArray PlusCatalogKey(uint32_t parentId, const QString &name);
QByteArray PlusFolderRecord(uint32_t parentId, const QString &name, uint32_t folderId, uint32_t createDate,
                            uint16_t flags = 0, uint32_t folderCount = 0);
QByteArray PlusFileRecord(uint32_t parentId, const QString &name, uint32_t fileId, uint64_t dataSize,
                          const QList<QPair<uint32_t, uint32_t>> &dataExtents, uint32_t createDate,
                          uint32_t modifyDate);
QByteArray PlusThreadRecord(uint32_t id, uint32_t parentId, const QString &name, bool folder);
QByteArray PlusIndexRecord(uint32_t parentId, const QString &name, uint32_t child);

// HFS catalog records (names as single bytes, at most 31).
QByteArray HfsCatalogKey(uint32_t parentId, const QByteArray &name);
QByteArray HfsFolderRecord(uint32_t parentId, const QByteArray &name, uint32_t folderId, uint32_t createDate);
QByteArray HfsFileRecord(uint32_t parentId, const QByteArray &name, uint32_t fileId, uint32_t dataSize,
                         const QList<QPair<uint16_t, uint16_t>> &dataExtents, uint32_t createDate,
                         uint32_t modifyDate, const QByteArray &typeCreator = "TEXTttxt");
QByteArray HfsThreadRecord(uint32_t id, uint32_t parentId, const QByteArray &name, bool folder);
// An index record: the key padded to keyLength (37 as hfsutils writes it), then the child.
QByteArray HfsIndexRecord(uint32_t parentId, const QByteArray &name, uint32_t child, uint8_t keyLength = 37);

} // namespace btreenodes
