// B-tree header nodes of the catalog and the extents-overflow file, their
// plausibility checks, and the catalog node-size guess.

#include "hfs/qmacfilesysthread.h"

#include "hfs/hfsglobals.h"
#include "media/byteview.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QByteArray>
#include <array>

// Reads node 0 at fields.headerByte and decodes big-endian fields from it: bLink at 4 and the
// record count at 10 in the node descriptor, then header-record fields from byte 14 on. At least
// 512 bytes are read, even for a smaller or zero sector size, so every offset up to 40 lies inside
// the buffer. Only headerByte must be set beforehand.
bool QMacFileSysThread::ReadHeaderNode(BTREEHEADERFIELDS &fields)
{
    const uint64_t size = CurrentSectorSize.load();
    QByteArray sector(int(qMax<uint64_t>(size, 512)), 0);
    if (!ReadDeviceBytes(SourcePath().constData(), fields.headerByte, sector.data(), uint64_t(sector.size())))
        return false;   // the earlier values stay
    const ByteView node(sector);
    fields.bLink = node.be32(4);
    fields.numRecords = node.be16(10);
    fields.rootNode = node.be32(16);
    fields.firstLeafNode = node.be32(24);
    fields.lastLeafNode = node.be32(28);
    fields.nodeSize = node.be16(32);
    fields.maxKeyLength = node.be16(34);
    fields.totalNodes = node.be32(36);
    return true;
}

void QMacFileSysThread::ReadExtentsHeaderNode()
{
    // A failed read is not reported here: the globals are set from whatever m_extentsHeader
    // already held.
    ReadHeaderNode(m_extentsHeader);
    ExtentsRootNode = m_extentsHeader.rootNode;
    ExtentsNodeSize = m_extentsHeader.nodeSize;
}

void QMacFileSysThread::ReadCatalogHeaderNode()
{
    // Unlike the extents header, the catalog header records whether its read succeeded.
    m_catalogHeaderRead = ReadHeaderNode(m_catalogHeader);
}

bool QMacFileSysThread::CheckExtentsHeaderNode()
{
    return CheckHeaderNode(m_extentsHeader, m_extentsFileBytes);
}

bool QMacFileSysThread::CheckCatalogHeaderNode()
{
    return CheckHeaderNode(m_catalogHeader, m_catalogFileBytes);
}

bool QMacFileSysThread::CheckHeaderNode(const BTREEHEADERFIELDS &f, uint64_t fileBytes)
{
    const uint64_t size = CurrentSectorSize.load();
    // Node numbers are compared with the file's size in 512-byte units; a file
    // under 512 bytes holds no node at all.
    const uint64_t units = PlainHfsVolume ? fileBytes / 512 : uint32_t(fileBytes / 512);
    if (units == 0)
        return false;
    // Node 0 is the header itself, so any other node number must be 1 .. units-1; for a 4096-byte
    // file units is 8, and 1 through 7 pass.
    auto nodeNumberOk = [&](uint32_t n) { return n != 0 && n <= units - 1; };

    if (f.bLink != 0)
        return false;
    if (f.numRecords != 3)
        return false;
    if (!nodeNumberOk(f.rootNode) || !nodeNumberOk(f.firstLeafNode) || !nodeNumberOk(f.lastLeafNode))
        return false;
    // Read as signed, so a node size of 32768 or more comes out negative and fails along with
    // anything under 512.
    if (int16_t(f.nodeSize) < 512)
        return false;
    if (!size || f.nodeSize % size != 0)
        return false;
    if (f.totalNodes > units)
        return false;
    // The file must hold exactly totalNodes nodes: a 1 MiB file with 4096-byte nodes needs
    // totalNodes to be 256.
    if (uint32_t(fileBytes / f.nodeSize) != f.totalNodes)
        return false;

    // Node 0 must end in its record-offset table, whose last entry is 14.
    QByteArray last(int(size), 0);
    // Reads the last sector of node 0. If that sector cannot be read, the header passes on the
    // field checks alone.
    if (!ReadDeviceBytes(SourcePath().constData(), f.headerByte + f.nodeSize - size, last.data(), size))
        return true;
    return ByteView(last).be16(size - 2) == NodeDescriptorSize;
}

uint32_t QMacFileSysThread::GetNodeCountOfExtent(const EXTENTNODE *extent, bool catalog) const
{
    const uint64_t nodeSize = catalog ? m_catalogHeader.nodeSize : ExtentsNodeSize;
    if (!extent || !nodeSize)
        return 0;
    // For example, 10 blocks of 4096 bytes with 8192-byte nodes give 5. The result is clamped to
    // 32 bits, and it is 0 for a null extent or an unknown node size.
    const uint64_t nodes = uint64_t(extent->blockCount) * AllocationBlockBytes() / nodeSize;
    return uint32_t(qMin<uint64_t>(nodes, UINT32_MAX));
}

// Infers the catalog node size from the spacing of sectors whose last two bytes hold the offset of
// a node's first record, which is how a node's last sector ends. counters[d] counts spacings of d
// sectors, and distances of 65 or more are dropped.
uint16_t QMacFileSysThread::GuessCatalogNodeSize()
{
    emit GetCatalogFileNode_BadHeader();
    // Cleared first, so a run with no hits leaves the node size at 0.
    m_catalogHeader.nodeSize = 0;
    std::array<uint32_t, 65> counters{};

    const uint64_t size = CurrentSectorSize.load();
    const uint64_t spb = SectorsPerBlock;
    uint64_t total = 0;
    // The progress maximum counts the sectors of the extents up to the first one with start block
    // 0.
    for (const EXTENTNODE *e = CatalogExtentList; e && e->startBlock != 0; e = e->next)
        total += spb * e->blockCount;
    emit SetMaxProgressForCatalogNodeSize(ulong(total));

    const QByteArray path = SourcePath();
    const uint64_t end = VolumeEndByte();
    m_guessSectorsTried = m_guessSectorsRead = 0;
    constexpr uint64_t chunkSectors = 256;
    QByteArray chunk(int(chunkSectors * size), 0);

    for (const EXTENTNODE *e = CatalogExtentList; e && !AbortRequested; e = e->next) {
        if (e->startBlock == 0)
            continue;
        const uint64_t first = AllocationAreaByte() + uint64_t(e->startBlock) * AllocationBlockBytes();
        uint64_t sectors = spb * e->blockCount;
        // Sectors past the volume's end cannot be read; do not count through them.
        if (first >= end)
            sectors = 0;
        else
            sectors = qMin(sectors, (end - first) / size);
        uint64_t previous = 0;
        bool hadHit = false;
        for (uint64_t base = 0; base < sectors && !AbortRequested; base += chunkSectors) {
            const uint64_t n = qMin(chunkSectors, sectors - base);
            // Up to 256 sectors are read at once. If that read fails, each sector is read on its
            // own below, straight into its slot of the chunk.
            const bool whole = ReadDeviceBytes(path.constData(), first + base * size, chunk.data(), n * size);
            for (uint64_t j = 0; j < n && !AbortRequested; ++j) {
                const uint64_t i = base + j;
                const uint32_t old = ProgressStepCounter.fetch_add(1);
                // Emits once every 128 sectors, passing the new count.
                if ((old & 0x7F) == 0x7F)
                    emit GetCatalogFileNodeSize_BadHeaderProgress(ulong(old + 1));
                const char *sector = chunk.constData() + j * size;
                ++m_guessSectorsTried;
                if (!whole && !ReadDeviceBytes(path.constData(), first + i * size, chunk.data() + j * size, size))
                    continue;
                ++m_guessSectorsRead;
                if (ByteView(sector, size).be16(size - 2) != NodeDescriptorSize)
                    continue;
                const uint64_t d = i - previous;
                // The first node of an extent ends at index nodeSectors - 1.
                const uint64_t slot = hadHit ? d : d + 1;
                if (slot < counters.size())
                    ++counters[slot];
                previous = i;
                hadHit = true;
            }
        }
    }

    // The most frequent spacing wins, and the smaller one wins a tie. With no hits, best stays 0
    // and so does the guess.
    size_t best = 0;
    for (size_t d = 1; d < counters.size(); ++d)
        if (counters[d] > counters[best])
            best = d;
    const uint64_t guess = uint64_t(best) * size;
    // The node size is a 16-bit field: a larger guess cannot be used.
    m_catalogHeader.nodeSize = guess <= 0xFFFF ? uint16_t(guess) : 0;
    return m_catalogHeader.nodeSize;
}
