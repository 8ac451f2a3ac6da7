// Advance Recovery: every sector of the volume is looked at for the end of a
// catalog B-tree node; valid nodes are gathered into fragments, and the
// folder and file passes then read the fragments as the catalog.

#include "hfs/qmacfilesysthread.h"

#include "hfs/hfsglobals.h"
#include "media/byteview.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Sectors examined per read.
constexpr uint64_t ChunkSectors = 2048;
// Every node ends in its record-offset table, whose last entry is 14.
constexpr uint8_t NodeEndLow = NodeDescriptorSize;

} // namespace

void QMacFileSysThread::InitNodeSizeCandidates(uint32_t first)
{
    m_nodeSizeTable = NodeSizeCandidates(first, CurrentSectorSize.load());
}

bool QMacFileSysThread::ValidateCatalogNode(const uint8_t *buffer, uint64_t size, uint8_t &vote)
{
    return ::ValidateCatalogNode(ByteView(buffer, size), vote, &m_nodeDescriptor);
}

void QMacFileSysThread::SearchCatalogNodes()
{
    const uint64_t sectorBytes = CurrentSectorSize.load();
    InitNodeSizeCandidates(m_catalogHeader.nodeSize);
    LogAdvanceRecovery();
    emit ResetProgressForAdvance();
    const uint64_t total = ScanTotalSectors;
    emit SetMaxProgressForAdvance(ulong(total));
    ProgressStepCounter = 0;
    if (!sectorBytes || sectorBytes > LargestCatalogNodeSize)
        return;

    // A node that ends in a chunk may begin in the chunk before: the last
    // sectors of the previous chunk stay in front of the new one, so every
    // candidate is tested from memory.
    const uint64_t lookBack = LargestCatalogNodeSize / sectorBytes - 1;
    const uint64_t slotCount = lookBack + ChunkSectors;
    std::vector<uint8_t> buffer(size_t(slotCount * sectorBytes), 0);
    std::vector<uint8_t> unreadable(size_t(slotCount), 1);
    std::vector<uint32_t> unreadableBefore(size_t(slotCount + 1), 0);

    const QByteArray path = SourcePath();
    // Sectors past the end of the source cannot be read (nor is an image's
    // trailer a sector of it): stop there.
    uint64_t end = total;
    const uint64_t sourceBytes = SourceEndByte();
    if (sourceBytes != UINT64_MAX) {
        const uint64_t sourceSectors = sourceBytes / sectorBytes;
        end = sourceSectors > VolumeStartSector ? std::min(total, sourceSectors - VolumeStartSector) : 0;
    }
    // The end of the scan tells the user what it could not look at: the
    // volume's sectors from the source's end on (its header may say the
    // volume reaches further than its record does).
    const uint64_t reach = VolumeReachByte();
    if (sourceBytes != UINT64_MAX && reach > sourceBytes) {
        const uint64_t startByte = VolumeStartSector * sectorBytes;
        const uint64_t volumeSectors = reach > startByte ? (reach - startByte + sectorBytes - 1) / sectorBytes : 0;
        m_sectorsNotScanned = volumeSectors > end ? volumeSectors - end : 0;
    }

    uint64_t lastNodeEnd = 0;   // absolute sector after the last valid node
    for (uint64_t p = 0; p < end && !AbortRequested; p += ChunkSectors) {
        const uint64_t n = std::min(ChunkSectors, end - p);
        if (p > 0) {
            // The chunk before was whole: its last sectors become the look-back.
            std::memmove(buffer.data(), buffer.data() + ChunkSectors * sectorBytes, size_t(lookBack * sectorBytes));
            std::memmove(unreadable.data(), unreadable.data() + ChunkSectors, size_t(lookBack));
        }
        uint8_t *chunk = buffer.data() + lookBack * sectorBytes;
        const uint64_t firstByte = (VolumeStartSector + p) * sectorBytes;
        uint64_t got = 0;
        const bool whole = ReadDeviceBytes(path.constData(), firstByte, chunk, n * sectorBytes, &got);
        const uint64_t cameWhole = whole ? n : std::min(n, got / sectorBytes);
        std::fill(unreadable.begin() + ptrdiff_t(lookBack), unreadable.begin() + ptrdiff_t(lookBack + cameWhole), 0);
        // A bad sector costs only itself, not the whole chunk.
        for (uint64_t j = cameWhole; j < n && !AbortRequested; ++j) {
            uint8_t *sector = chunk + j * sectorBytes;
            const bool ok = ReadDeviceBytes(path.constData(), firstByte + j * sectorBytes, sector, sectorBytes);
            if (!ok) {
                std::memset(sector, 0, size_t(sectorBytes));
                ++m_sectorsUnreadable;
            }
            unreadable[size_t(lookBack + j)] = ok ? 0 : 1;
        }
        for (uint64_t i = 0; i < lookBack + n; ++i)
            unreadableBefore[size_t(i + 1)] = unreadableBefore[size_t(i)] + unreadable[size_t(i)];

        for (uint64_t j = 0; j < n && !AbortRequested; ++j) {
            const uint64_t c = p + j;
            if (++ProgressStepCounter >= 4096) {
                ProgressStepCounter = 0;
                emit TotalSectorReadForAdvance(tr("Reading Sector  ") + QString::number(c) + QLatin1String(" of  ") +
                                                   QString::number(total),
                                               ulong(c));
            }
            const uint64_t slot = lookBack + j;
            const uint8_t *sector = buffer.data() + slot * sectorBytes;
            if (unreadable[size_t(slot)] || sector[sectorBytes - 2] != 0 || sector[sectorBytes - 1] != NodeEndLow)
                continue;

            uint32_t tried[NodeSizeTableEntries];
            int triedCount = 0;
            for (int t = 0; t < NodeSizeTableEntries; ++t) {
                const uint32_t z = m_nodeSizeTable[size_t(t)];
                if (z < sectorBytes || z % sectorBytes != 0)
                    continue;
                if (std::find(tried, tried + triedCount, z) != tried + triedCount)
                    continue;
                tried[triedCount++] = z;
                const uint64_t nodeSectors = z / sectorBytes;
                const uint64_t before = nodeSectors - 1;
                if (c < before)
                    continue;
                const uint64_t start = VolumeStartSector + c - before;
                if (start < lastNodeEnd)
                    continue;
                const uint64_t firstSlot = slot - before;
                if (unreadableBefore[size_t(slot + 1)] != unreadableBefore[size_t(firstSlot)])
                    continue;
                uint8_t vote = VoteUndecided;
                if (!ValidateCatalogNode(buffer.data() + firstSlot * sectorBytes, z, vote))
                    continue;
                // The size found moves to the front for the nodes that follow.
                InitNodeSizeCandidates(z);
                lastNodeEnd = start + nodeSectors;
                JoinFragment(m_fragments, start, z, nodeSectors, vote);
                break;
            }
        }
    }
}

bool QMacFileSysThread::FragmentsToCatalogExtents()
{
    const uint64_t sectorBytes = CurrentSectorSize.load();
    const uint64_t blockBytes = AllocationBlockBytes();
    if (!sectorBytes || !blockBytes)
        return false;
    // Block numbers count from the volume's allocation area (for HFS the
    // volume base plus drAlBlSt); an extent covers its fragment to the end.
    const uint64_t area = AllocationAreaByte();
    for (const FRAGMENTNODE &f : m_fragments) {
        const uint64_t first = f.startSector * sectorBytes;
        const uint64_t last = first + f.sectorCount * sectorBytes;
        const uint64_t startBlock = first > area ? (first - area) / blockBytes : 0;
        const uint64_t endBlock = last > area ? (last - area + blockBytes - 1) / blockBytes : 0;
        const uint64_t count = endBlock > startBlock ? endBlock - startBlock : 0;
        EXTENTNODE *node = NewExtentNode(uint32_t(std::min<uint64_t>(startBlock, UINT32_MAX)),
                                         uint32_t(std::min<uint64_t>(count, UINT32_MAX)));
        if (m_catalogExtentTail)
            m_catalogExtentTail->next = node;
        else
            CatalogExtentList = node;
        m_catalogExtentTail = node;
    }
    m_catalogExtentCount = 0;
    for (const EXTENTNODE *e = CatalogExtentList; e; e = e->next)
        ++m_catalogExtentCount;
    // The passes read the fragments themselves, each with its own node size:
    // a formatted volume's new catalog may use another size, and a fragment
    // need not begin on an allocation block of the new volume.
    m_catalogFromFragments = !m_fragments.empty();
    return CatalogExtentList != nullptr;
}

std::vector<CATALOGRUN> QMacFileSysThread::CatalogRuns() const
{
    std::vector<CATALOGRUN> runs;
    const uint64_t sectorBytes = CurrentSectorSize.load();
    if (m_catalogFromFragments) {
        for (const FRAGMENTNODE &f : m_fragments) {
            CATALOGRUN run;
            run.firstByte = f.startSector * sectorBytes;
            run.nodeSize = f.nodeSize;
            run.nodeCount = f.nodeSize ? f.sectorCount * sectorBytes / f.nodeSize : 0;
            runs.push_back(run);
        }
        return runs;
    }
    for (const EXTENTNODE *e = CatalogExtentList; e; e = e->next) {
        CATALOGRUN run;
        run.firstByte = AllocationAreaByte() + uint64_t(e->startBlock) * AllocationBlockBytes();
        run.nodeSize = m_catalogHeader.nodeSize;
        run.nodeCount = GetNodeCountOfExtent(e, true);
        run.zeroStart = e->startBlock == 0;
        runs.push_back(run);
    }
    return runs;
}
