// Extents-overflow lookups: the further extents of one fork of one file.

#include "hfs/qmacfilesysthread.h"

#include "hfs/hfsglobals.h"
#include "media/byteview.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QByteArray>
#include <QSet>
#include <tuple>

namespace {

// Deeper than any real extents tree; a child pointer loop ends here.
constexpr int MaxTreeDepth = 16;

} // namespace

QByteArray QMacFileSysThread::LookupPath() const
{
    return SelectedDevicePath.isEmpty() ? SourcePath() : SelectedDevicePath.left(127);
}

EXTENTNODE *QMacFileSysThread::GetOverflowExtentsHFS(uint32_t fileId, uint8_t forkType) const
{
    return OverflowExtents(LookupPath(), fileId, forkType);
}

EXTENTNODE *QMacFileSysThread::GetOverflowExtentsHFSPlus(uint32_t fileId, uint8_t forkType) const
{
    return OverflowExtents(LookupPath(), fileId, forkType);
}

EXTENTNODE *QMacFileSysThread::OverflowExtents(const QByteArray &path, uint32_t fileId, uint8_t forkType) const
{
    const uint32_t nodeSize = ExtentsNodeSize;
    if (!nodeSize)
        return nullptr;
    const bool hfs = PlainHfsVolume != 0;
    const uint64_t sectorBytes = CurrentSectorSize.load();

    auto locate = [&](uint32_t node, uint64_t &byte) {
        uint64_t n = node;
        for (const EXTENTNODE *e = ExtentsFileExtentList; e; e = e->next) {
            const uint64_t count = GetNodeCountOfExtent(e, false);
            if (n < count) {
                byte = AllocationAreaByte() + uint64_t(e->startBlock) * AllocationBlockBytes() + n * nodeSize;
                return true;
            }
            n -= count;
        }
        return false;
    };

    QByteArray buffer(int(nodeSize), 0);
    const ByteView node(buffer);
    // A node is read at most once: a child pointer or fLink that leads back
    // to a node already seen is a cycle, and ends the walk.
    QSet<uint32_t> visited;
    BTreeNodeDescriptor descriptor;
    auto readNode = [&](uint32_t number) {
        uint64_t byte = 0;
        if (AbortRequested || visited.contains(number) || !locate(number, byte))
            return false;
        visited.insert(number);
        if (!hfs && byte < sectorBytes)
            return false;
        // A copy cut short inside the tree, or a node that would not read
        // inside it: the scan tells what it missed.
        if (byte > SourceEndByte() || nodeSize > SourceEndByte() - byte) {
            ++m_overflowNodesPastEnd;
            return false;
        }
        if (!InsideVolume(byte, nodeSize))
            return false;   // past the volume: no node of it
        if (!ReadDeviceBytes(path.constData(), byte, buffer.data(), nodeSize)) {
            ++m_overflowNodesUnreadable;
            return false;
        }
        return DecodeNodeDescriptor(node, descriptor);
    };

    EXTENTNODE *head = nullptr;
    EXTENTNODE *tail = nullptr;
    // False when an empty extent ends the fork.
    auto takeExtents = [&](uint16_t offset) {
        uint32_t extents[8][2] = {};
        const int count = DecodeExtentLeafExtents(node, offset, hfs, extents);
        for (int i = 0; i < count; ++i) {
            if (extents[i][0] == 0 && extents[i][1] == 0)
                return false;
            EXTENTNODE *extent = NewExtentNode(extents[i][0], extents[i][1]);
            if (!extent)
                return false;
            (tail ? tail->next : head) = extent;
            tail = extent;
        }
        return true;
    };

    // A key's place against the fork's records: before them, among them or
    // after them (keys order by file ID, fork type, start block).
    enum class Place { Before, Fork, After };
    auto placeOf = [&](const ExtentKey &key) {
        if (key.fileId != fileId)
            return key.fileId < fileId ? Place::Before : Place::After;
        if (key.forkType != forkType)
            return key.forkType < forkType ? Place::Before : Place::After;
        return Place::Fork;
    };

    // Descend from the root to the leaf where the fork's first record would
    // stand: the child of the last index key not above (file, fork, 0), or
    // the first child when every key is above it. The fork's first record
    // is often the first key of its index nodes (its start block is never
    // 0), and then lies in the first child.
    const auto target = std::make_tuple(fileId, forkType, uint32_t(0));
    uint32_t current = ExtentsRootNode;
    for (int depth = 0;; ++depth) {
        if (depth > MaxTreeDepth || !readNode(current))
            return head;
        if (descriptor.kind == NodeKindLeaf)
            break;
        if (descriptor.kind != NodeKindIndex)
            return head;
        bool anyKey = false;
        uint32_t child = 0;
        for (uint32_t k = 0; k < descriptor.numRecords; ++k) {
            uint16_t offset = 0;
            if (!NodeRecordOffset(node, k, offset))
                break;
            ExtentKey key;
            uint32_t pointer = 0;
            if (!DecodeExtentKey(node, offset, hfs, key) || !DecodeExtentIndexChild(node, offset, hfs, pointer))
                continue;
            if (anyKey && std::make_tuple(key.fileId, key.forkType, key.startBlock) > target)
                break;
            anyKey = true;
            child = pointer;
        }
        if (!anyKey)
            return head;
        current = child;
    }

    // Gather the fork's records from this leaf on, along the fLinks, up to
    // the first key after them. In a sound tree they start in this leaf or
    // in the next one, and every leaf after that holds some of them: the walk
    // goes past a later leaf only when it held some, so that leaves whose
    // keys all lie before the fork cost two reads, not the whole chain.
    for (bool first = true;; first = false) {
        bool forkHere = false;
        for (uint32_t k = 0; k < descriptor.numRecords; ++k) {
            uint16_t offset = 0;
            if (!NodeRecordOffset(node, k, offset))
                break;
            ExtentKey key;
            if (!DecodeExtentKey(node, offset, hfs, key))
                continue;
            const Place place = placeOf(key);
            if (place == Place::After)
                return head;
            if (place != Place::Fork)
                continue;
            forkHere = true;
            if (!takeExtents(offset))
                return head;
        }
        if (!first && !forkHere)
            return head;
        if (descriptor.fLink == 0 || !readNode(descriptor.fLink) || descriptor.kind != NodeKindLeaf)
            return head;
    }
}
