// Volume mount, B-tree header checks and the catalog node-size guess.

#include "hfs/qmacfilesysthread.h"

#include "hfs/hfsglobals.h"
#include "hfs/volumeidentity.h"
#include "media/byteview.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "media/sourcecheck.h"

#include <QByteArray>
#include <cstring>

namespace {

// The MDB lies 1024 bytes into an HFS volume, and so does the HFS+ header.
constexpr uint64_t HeaderByteOffset = 1024;
// The bytes the mount reads there: the HFS+ header, or the MDB's sector.
constexpr uint64_t HeaderReadBytes = 512;
constexpr int HistogramSize = 65;   // distances 0 .. 64 sectors

// Accepts the HFS+ signature "H+" and the HFSX signature "HX", tested on the first two bytes in
// on-disk order.
bool hasPlusSignature(const uint8_t *p)
{
    return p[0] == 'H' && (p[1] == '+' || p[1] == 'X');
}

// Reads the atomic CurrentSectorSize afresh on each call, so each computation uses the size
// current at that moment. A zero size makes MountVolume return false.
uint64_t sectorSize()
{
    return CurrentSectorSize.load();
}

// Appends node after tail (or as the head) and returns the new tail.
EXTENTNODE *appendExtent(EXTENTNODE *&head, EXTENTNODE *tail, EXTENTNODE *node)
{
    // A null node leaves the list and the tail unchanged. The node may carry its own chain, so the
    // walk returns that chain's last node. For example, with an empty list and a node A whose next
    // is B, head becomes A and B is returned.
    if (!node)
        return tail;
    if (tail)
        tail->next = node;
    else
        head = node;
    while (node->next)
        node = node->next;
    return node;
}

} // namespace

// Both copies are swapped to host order when read, so the field is fetched with a plain memcpy.
uint64_t QMacFileSysThread::AllocationBlockBytes() const
{
    return PlainHfsVolume ? HostField32(m_mdb, MdbAlBlkSiz) : HostField32(VolumeHeaderCopy, VhBlockSize);
}

// Example: base sector 0, 4096-byte sectors and drAlBlSt 6 give byte 3072, not 24576. On HFS+,
// allocation block 0 starts at the volume's first byte.
uint64_t QMacFileSysThread::AllocationAreaByte() const
{
    // drAlBlSt counts 512-byte units whatever the sector size.
    if (PlainHfsVolume)
        return uint64_t(m_hfsBaseSector) * sectorSize() + uint64_t(HostField16(m_mdb, MdbAlBlSt)) * 512;
    return VolumeStartSector * sectorSize();
}

uint64_t QMacFileSysThread::VolumeEndByte() const
{
    // The volume's nominal end is cut to the source's end when the source is shorter, so
    // InsideVolume refuses ranges past either one.
    return qMin(::VolumeEndByte(VolumeStartSector, ScanTotalSectors, sectorSize()), SourceEndByte());
}

bool QMacFileSysThread::InsideVolume(uint64_t byteOffset, uint64_t size) const
{
    // Written as a subtraction so that a large size cannot wrap the sum. With end 1000, offset 900
    // and size 200, 200 exceeds the 100 bytes left and the range is refused. A zero size at the
    // very end is accepted.
    const uint64_t end = VolumeEndByte();
    return byteOffset <= end && size <= end - byteOffset;
}

bool QMacFileSysThread::ReadSourceBytes(const QByteArray &path, uint64_t byteOffset, void *buffer,
                                        uint64_t size) const
{
    // A range outside the volume fails without any device read.
    return InsideVolume(byteOffset, size) && ReadDeviceBytes(path.constData(), byteOffset, buffer, size);
}

bool QMacFileSysThread::SetSectorsPerBlock(uint64_t blockBytes)
{
    // Kept in 16 signed bits: a block of 32768 sectors or more cannot be used.
    const uint64_t size = sectorSize();
    // Example: 4096-byte blocks on 512-byte sectors give 8 sectors per block. 2048-byte blocks on
    // 4096-byte sectors fail the remainder test. On failure, SectorsPerBlock keeps its previous
    // value.
    if (!size || !blockBytes || blockBytes % size != 0 || blockBytes / size > 32767)
        return false;
    SectorsPerBlock = uint32_t(blockBytes / size);
    return true;
}

void QMacFileSysThread::NoteHeaderNotHeld(uint64_t byteOffset)
{
    // Nothing is noted when the end is unknown (UINT64_MAX) or an abort is pending. A wholly held
    // header leaves m_volumeReach unchanged, so a read that failed for another reason is not
    // reported as a short source. With held 1100 and the header at 1024, only 76 bytes are held,
    // and the state becomes HeaderCut.
    const uint64_t held = SourceEndByte();
    if (held == UINT64_MAX || AbortRequested)
        return;
    m_primaryHeaderByte = byteOffset;
    m_primaryHeaderIsMdb = PlainHfsVolume != 0;
    if (byteOffset >= held)
        m_volumeReach = HeaderPastEnd;
    else if (held - byteOffset < HeaderReadBytes)
        m_volumeReach = HeaderCut;
}

bool QMacFileSysThread::ReadMasterDirectoryBlock(uint64_t byteOffset)
{
    // The read goes straight to ReadDeviceBytes, without the InsideVolume bound that
    // ReadSourceBytes applies.
    QByteArray sector(int(HeaderReadBytes), 0);
    if (!ReadDeviceBytes(SourcePath().constData(), byteOffset, sector.data(), uint64_t(sector.size())))
        return false;
    // A sector without the "BD" signature is refused before anything is copied, so m_mdb keeps its
    // previous contents. Of the 512 bytes read, only MasterDirectoryBlockSize are kept and swapped
    // to host order.
    if (sector.at(0) != 'B' || sector.at(1) != 'D')
        return false;
    std::memcpy(m_mdb, sector.constData(), MasterDirectoryBlockSize);
    SwapMasterDirectoryBlock(m_mdb);
    // m_headerByte records where the header was read; NoteMountedVolume relies on it.
    m_headerByte = byteOffset;
    return true;
}

bool QMacFileSysThread::ReadVolumeHeader(uint64_t byteOffset, bool primary)
{
    // primary is not used, so primary and alternate headers are handled alike.
    Q_UNUSED(primary);
    uint8_t header[VolumeHeaderSize];
    if (!ReadDeviceBytes(SourcePath().constData(), byteOffset, header, sizeof header))
        return false;
    if (!hasPlusSignature(header))
        return false;
    std::memcpy(VolumeHeaderCopy, header, sizeof header);
    SwapVolumeHeader(VolumeHeaderCopy);
    m_headerByte = byteOffset;
    // Each fork's logical size is replaced by its total blocks times the block size, so the
    // tree-file sizes MountVolume reads cover every allocated block. For example, 256 blocks of
    // 4096 bytes give 1048576. The fork descriptors lie 80 bytes apart, from the allocation file's
    // to the startup file's.
    const uint64_t blockSize = HostField32(VolumeHeaderCopy, VhBlockSize);
    for (size_t fork = VhAllocationFork; fork <= VhStartupFork; fork += 80)
        SetHostField64(VolumeHeaderCopy, fork + ForkLogicalSize,
                       uint64_t(HostField32(VolumeHeaderCopy, fork + ForkTotalBlocks)) * blockSize);
    return true;
}

uint32_t QMacFileSysThread::UsualCatalogNodeSize() const
{
    // An HFS catalog's nodes are always 512 bytes; HFS+ formats mostly use 4 KiB.
    return PlainHfsVolume ? 512 : 4096;
}

bool QMacFileSysThread::CatalogNodeHeld(uint64_t nodeSize) const
{
    // Returns true when the end is unknown, or when some catalog extent has at least nodeSize
    // bytes below the end; extents with a zero start or count are skipped. Example: an extent at
    // byte 10000 of 8192 bytes, with held 12000, holds 2000 bytes. That is enough for a 512-byte
    // node but not for a 4096-byte one.
    const uint64_t held = SourceEndByte();
    const uint64_t blockBytes = AllocationBlockBytes();
    if (held == UINT64_MAX)
        return true;
    for (const EXTENTNODE *e = CatalogExtentList; e; e = e->next) {
        if (e->startBlock == 0 || e->blockCount == 0)
            continue;
        const uint64_t first = AllocationAreaByte() + uint64_t(e->startBlock) * blockBytes;
        const uint64_t bytes = uint64_t(e->blockCount) * blockBytes;
        if (first < held && qMin(bytes, held - first) >= nodeSize)
            return true;
    }
    return false;
}

bool QMacFileSysThread::CatalogNotHeld() const
{
    return m_volumeReach == CatalogPastEnd || m_volumeReach == CatalogCut;
}

void QMacFileSysThread::NoteMountedVolume()
{
    // Records only a mount that read a header, passing whichever header copy matches the volume's
    // kind.
    if (m_headerByte != UINT64_MAX)
        NoteMountedVolumeHeader(SourcePath(), PlainHfsVolume ? m_mdb : VolumeHeaderCopy, PlainHfsVolume,
                                m_headerByte);
}

bool QMacFileSysThread::MountVolume()
{
    const QByteArray path = SourcePath();
    const uint64_t size = sectorSize();
    // The reset comes first, so a failed or aborted mount keeps no header position or reach state
    // from an earlier one.
    m_headerByte = UINT64_MAX;
    m_volumeReach = Reached;
    m_catalogHeaderRead = false;
    m_guessSectorsTried = m_guessSectorsRead = 0;
    if (!size)
        return false;

    uint64_t extentsFileBytes = 0;
    uint64_t catalogFileBytes = 0;
    uint32_t extentsFirstStart = 0;
    uint32_t catalogFirstStart = 0;
    uint64_t extentsBlocks = 0;
    uint64_t catalogBlocks = 0;

    if (PlainHfsVolume) {
        // The MDB lies 1024 bytes past the HFS volume's base sector.
        const uint64_t mdbByte = uint64_t(m_hfsBaseSector) * size + HeaderByteOffset;
        if (!ReadMasterDirectoryBlock(mdbByte)) {
            // A copy that ends before the block is whole says so.
            NoteHeaderNotHeld(mdbByte);
            return false;
        }
        if (!SetSectorsPerBlock(HostField32(m_mdb, MdbAlBlkSiz)))
            return false;
        // An HFS extent record holds three 4-byte descriptors, each a 16-bit start and count. The
        // list ends only at a pair that is all zero, so an extent starting at block 0 with a
        // nonzero count is kept.
        auto build = [&](size_t recordOffset, EXTENTNODE *&head, EXTENTNODE *&tail, uint64_t &blocks) {
            for (int i = 0; i < 3; ++i) {
                const uint16_t start = HostField16(m_mdb, recordOffset + 4 * i);
                const uint16_t count = HostField16(m_mdb, recordOffset + 4 * i + 2);
                if (start == 0 && count == 0)
                    break;
                tail = appendExtent(head, tail, NewExtentNode(start, count));
                blocks += count;
            }
        };
        build(MdbXTExtRec, ExtentsFileExtentList, m_extentsExtentTail, extentsBlocks);
        build(MdbCTExtRec, CatalogExtentList, m_catalogExtentTail, catalogBlocks);
        // The file sizes and first starts are kept for placing the header nodes and for the
        // overflow test below.
        extentsFileBytes = HostField32(m_mdb, MdbXTFlSize);
        catalogFileBytes = HostField32(m_mdb, MdbCTFlSize);
        extentsFirstStart = HostField16(m_mdb, MdbXTExtRec);
        catalogFirstStart = HostField16(m_mdb, MdbCTExtRec);
    } else {
        const uint64_t primaryByte = VolumeStartSector * size + HeaderByteOffset;
        if (!ReadVolumeHeader(primaryByte, true)) {
            // The alternate header sits 1024 bytes before the volume's end;
            // look for it by byte offset so that any sector size finds it.
            const uint64_t end = VolumeStartSector + ScanTotalSectors;
            // The search covers the 8 sectors before the volume's end and the 8 after it, testing
            // each sector in 512-byte slots. A volume of 8 sectors or fewer is searched from its
            // start.
            const uint64_t first = ScanTotalSectors > 8 ? end - 8 : VolumeStartSector;
            QByteArray sector(int(size), 0);
            bool found = false;
            for (uint64_t s = first; s < end + 8 && !found; ++s) {
                if (AbortRequested)
                    return true;
                if (!ReadDeviceBytes(path.constData(), s * size, sector.data(), size))
                    continue;
                for (uint64_t slot = 0; slot + 512 <= size; slot += 512) {
                    if (hasPlusSignature(reinterpret_cast<const uint8_t *>(sector.constData()) + slot)) {
                        // A signature was found but the header would not read. The primary
                        // header's position is what gets noted.
                        if (!ReadVolumeHeader(s * size + slot, false)) {
                            NoteHeaderNotHeld(primaryByte);
                            return false;
                        }
                        found = true;
                        break;
                    }
                }
            }
            // Neither header: a copy that ends before the primary one is
            // whole says so (its alternate then lies past the end as well).
            if (!found) {
                NoteHeaderNotHeld(primaryByte);
                return false;
            }
        }
        if (!SetSectorsPerBlock(HostField32(VolumeHeaderCopy, VhBlockSize)))
            return false;
        // An HFS+ fork holds eight 8-byte descriptors, each a 32-bit start and count. The first
        // descriptor with a zero start or count ends the list.
        auto build = [&](size_t fork, EXTENTNODE *&head, EXTENTNODE *&tail, uint64_t &blocks) {
            for (int i = 0; i < 8; ++i) {
                const uint32_t start = HostField32(VolumeHeaderCopy, fork + ForkExtents + 8 * i);
                const uint32_t count = HostField32(VolumeHeaderCopy, fork + ForkExtents + 8 * i + 4);
                if (start == 0 || count == 0)
                    break;
                tail = appendExtent(head, tail, NewExtentNode(start, count));
                blocks += count;
            }
        };
        build(VhExtentsFork, ExtentsFileExtentList, m_extentsExtentTail, extentsBlocks);
        build(VhCatalogFork, CatalogExtentList, m_catalogExtentTail, catalogBlocks);
        extentsFileBytes = HostField64(VolumeHeaderCopy, VhExtentsFork + ForkLogicalSize);
        catalogFileBytes = HostField64(VolumeHeaderCopy, VhCatalogFork + ForkLogicalSize);
        extentsFirstStart = HostField32(VolumeHeaderCopy, VhExtentsFork + ForkExtents);
        catalogFirstStart = HostField32(VolumeHeaderCopy, VhCatalogFork + ForkExtents);
    }

    // Each tree file's header node is the first block of its first extent. Example: allocation
    // area at byte 0, 4096-byte blocks and a catalog starting at block 100 put the header at byte
    // 409600, which is sector 800 on 512-byte sectors.
    m_extentsHeader.headerByte = AllocationAreaByte() + uint64_t(extentsFirstStart) * AllocationBlockBytes();
    m_catalogHeader.headerByte = AllocationAreaByte() + uint64_t(catalogFirstStart) * AllocationBlockBytes();
    m_extentsHeader.headerSector = m_extentsHeader.headerByte / size;
    m_catalogHeader.headerSector = m_catalogHeader.headerByte / size;
    m_extentsFileBytes = extentsFileBytes;
    m_catalogFileBytes = catalogFileBytes;
    // Both header nodes are read before the checks below, which depend on them.
    ReadExtentsHeaderNode();
    ReadCatalogHeaderNode();

    // The headers' own extents may not cover a fragmented tree file: the rest
    // is in the extents-overflow file (file 3 is that file, 4 the catalog).
    const uint64_t spb = SectorsPerBlock;
    // The comparison is in sectors. Example: a catalog of 1000 blocks of 4096 bytes on 512-byte
    // sectors is 8000 sectors. If its header extents cover only 600 blocks of 8 sectors, just 4800
    // are reached, so the overflow file is searched. Only a tree whose header node passes its
    // check is looked up.
    if (CheckExtentsHeaderNode() && extentsFileBytes / size > spb * extentsBlocks)
        m_extentsExtentTail = appendExtent(ExtentsFileExtentList, m_extentsExtentTail,
                                           OverflowExtents(path, 3, 0));
    if (CheckCatalogHeaderNode() && catalogFileBytes / size > spb * catalogBlocks)
        m_catalogExtentTail = appendExtent(CatalogExtentList, m_catalogExtentTail,
                                           OverflowExtents(path, 4, 0));
    // The counts include any extents appended from the overflow file.
    m_extentsExtentCount = m_catalogExtentCount = 0;
    for (const EXTENTNODE *e = ExtentsFileExtentList; e; e = e->next)
        ++m_extentsExtentCount;
    for (const EXTENTNODE *e = CatalogExtentList; e; e = e->next)
        ++m_catalogExtentCount;

    // A catalog header node that fails its check leaves the node size to a guess.
    if (!CheckCatalogHeaderNode())
        GuessCatalogNodeSize();

    const uint32_t nodeSize = m_catalogHeader.nodeSize;
    // A node size is usable when it is at least 512 and a whole number of sectors. For example,
    // 4096 on 512-byte sectors passes, while 512 on 4096-byte sectors does not.
    bool usable = nodeSize > 511 && nodeSize % size == 0;
    // The volume's header names a catalog of which nothing could be read:
    // the listing is not empty, it is missing, and the scan says why: the
    // source ends before the catalog, or inside its first node (whose first
    // sector, once held, says the node's size and passes the header check),
    // or the catalog would not read.
    const uint64_t held = SourceEndByte();
    const uint64_t at = m_catalogHeader.headerByte;
    if (CatalogExtentList && held != UINT64_MAX && !AbortRequested && at < held) {
        const uint64_t firstNode = usable ? nodeSize : UsualCatalogNodeSize();
        // Example: a catalog at byte 1000000 with held 1002048 and 4096-byte nodes has only 2048
        // bytes after it. Unless some extent holds a whole node, the catalog counts as cut and
        // unusable.
        if (held - at < qMax(firstNode, size) && !CatalogNodeHeld(qMax(firstNode, size))) {
            m_volumeReach = CatalogCut;
            usable = false;
        }
    }
    // Only a catalog of which nothing was read is reported here; a read header node or a read
    // guessed sector leaves the reach as it is. With an unknown end (UINT64_MAX), the result is
    // always CatalogUnreadable.
    if (!usable && m_volumeReach == Reached && CatalogExtentList && !m_catalogHeaderRead && !m_guessSectorsRead
        && !AbortRequested) {
        if (held != UINT64_MAX && at >= held)
            m_volumeReach = CatalogPastEnd;
        else
            m_volumeReach = CatalogUnreadable;
    }
    return usable;
}
