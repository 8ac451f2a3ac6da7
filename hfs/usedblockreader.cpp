/*
 * Fills a UsedBlockMap from a mounted HFS or HFS+ volume, never reading past the volume's end
 * byte. VolumeReader first claims what the master directory block or volume header names directly:
 * the HFS bitmap, the special files' extents and the HFS+ journal. It then walks the
 * extents-overflow tree's leaves and the catalog's, turning each extent into a structure claim for
 * system file IDs or into a fork claim placed at its fork byte. Header fields are read with
 * HostField*, while nodes read from the disk are decoded big-endian through ByteView.
 */
#include "hfs/usedblockreader.h"

#include "hfs/hfsondisk.h"
#include "media/byteview.h"
#include "media/sectorreader.h"

#include <QSet>
#include <algorithm>
#include <vector>

namespace {

// File IDs below this are the volume's own files (extents, catalog, bad
// blocks, allocation, startup, attributes and the rest Apple reserves).
constexpr uint32_t FirstUserFileId = 16;
// The data-fork overflow extents of these two IDs are appended to the tree extent lists during the
// walk.
constexpr uint32_t ExtentsFileId = 3;
constexpr uint32_t CatalogFileId = 4;
// The fork type byte of an extent key. Keys of any other type are not claimed.
constexpr uint8_t DataForkType = 0x00;
constexpr uint8_t ResourceForkType = 0xFF;
// Tree nodes are read in runs of about this many bytes.
constexpr uint64_t LeafRunBytes = 1 << 20;

// HFS+ volume header: attributes and the journal info block's number.
constexpr size_t VhAttributes = 4;
constexpr size_t VhJournalInfoBlock = 12;
constexpr uint32_t VolumeJournaledBit = 1u << 13;
// Journal info block: flags, then the journal's offset and size in bytes.
constexpr uint32_t JournalInFileSystem = 1;
constexpr size_t JibFlags = 0;
constexpr size_t JibOffset = 36;
constexpr size_t JibSize = 44;

// Master directory block: the bitmap's first sector and the block count.
constexpr size_t MdbVBMSt = 14;
constexpr size_t MdbNmAlBlks = 18;

struct Extent {
    uint32_t start = 0;
    uint32_t count = 0;
};

class VolumeReader
{
public:
    // volume is held by reference and must outlive the reader. ReadUsedBlockMap keeps both within
    // one scope.
    VolumeReader(const USEDBLOCKVOLUME &volume, const std::atomic<uint8_t> &abort, UsedBlockMap &map)
        : m_volume(volume), m_reader(volume.path.constData()), m_abort(abort), m_map(map)
    {
    }

    // Returns false only when there is no header, the signature is wrong or the block size is
    // unusable. A tree that cannot be read, or an abort, only leaves fewer claims, and the result
    // is still true.
    bool Read()
    {
        if (!m_volume.header)
            return false;
        const uint8_t *h = m_volume.header;
        m_hfs = m_volume.plainHfs;
        std::vector<Extent> extentsFile;
        std::vector<Extent> catalogFile;
        if (m_hfs) {
            if (h[MdbSignature] != 'B' || h[MdbSignature + 1] != 'D')
                return false;
            m_blockBytes = HostField32(h, MdbAlBlkSiz);
            // On plain HFS, allocation block 0 lies at the sector given by the MdbAlBlSt field,
            // counted in 512-byte sectors from the volume's start. On HFS+ it is the volume's
            // first byte.
            m_area = m_volume.volumeByte + uint64_t(HostField16(h, MdbAlBlSt)) * 512;
            if (!usableBlockSize())
                return false;
            const uint64_t bitmap = m_volume.volumeByte + uint64_t(HostField16(h, MdbVBMSt)) * 512;
            // One bit per block gives 4096 blocks per 512-byte sector, rounded up to whole
            // sectors: 10000 blocks take 3 sectors, or 1536 bytes.
            const uint64_t bitmapBytes = (uint64_t(HostField16(h, MdbNmAlBlks)) + 4095) / 4096 * 512;
            m_map.AddStructure(bitmap, bitmap + bitmapBytes);
            // The master directory block holds only the first three extents of each tree file.
            extentsFile = hfsExtents(h + MdbXTExtRec);
            catalogFile = hfsExtents(h + MdbCTExtRec);
            for (const std::vector<Extent> *file : {&extentsFile, &catalogFile})
                for (const Extent &e : *file)
                    addStructure(e);
        } else {
            if (h[VhSignature] != 'H' || (h[VhSignature + 1] != '+' && h[VhSignature + 1] != 'X'))
                return false;
            m_blockBytes = HostField32(h, VhBlockSize);
            m_area = m_volume.volumeByte;
            if (!usableBlockSize())
                return false;
            // Fork records in the volume header are 80 bytes apart. Every one from the allocation
            // file's to the startup file's is claimed as structure, and the extents and catalog
            // ones also seed the walks below.
            for (size_t fork = VhAllocationFork; fork <= VhStartupFork; fork += 80) {
                const std::vector<Extent> extents = plusExtents(h + fork + ForkExtents);
                for (const Extent &e : extents)
                    addStructure(e);
                if (fork == VhExtentsFork)
                    extentsFile = extents;
                else if (fork == VhCatalogFork)
                    catalogFile = extents;
            }
            readJournal();
        }

        // The extents-overflow tree first: it holds the rest of both trees'
        // own extents, which its leaves give in key order, the extents
        // file's (ID 3) before any node that needs them.
        walkLeaves(extentsFile, [&](const ByteView &node, const BTreeNodeDescriptor &d) {
            for (uint32_t k = 0; k < d.numRecords; ++k) {
                uint16_t offset = 0;
                // A bad offset table ends this node's records, and the walk goes on at its forward
                // link.
                if (!NodeRecordOffset(node, k, offset))
                    return;
                ExtentKey key;
                uint32_t extents[8][2] = {};
                if (!DecodeExtentKey(node, offset, m_hfs, key))
                    continue;
                const int count = DecodeExtentLeafExtents(node, offset, m_hfs, extents);
                // The key's start block is the fork block where this record's extents begin. Each
                // extent's fork byte follows from it, advanced by each earlier extent's length.
                uint64_t forkByte = uint64_t(key.startBlock) * m_blockBytes;
                for (int i = 0; i < count && extents[i][1]; ++i) {
                    const Extent e{extents[i][0], extents[i][1]};
                    // IDs below 16 become structure claims. The data-fork extents of IDs 3 and 4
                    // also lengthen the lists in which walkLeaves locates nodes, which is why
                    // locate scans its list anew on each lookup.
                    if (key.fileId < FirstUserFileId) {
                        addStructure(e);
                        if (key.forkType == DataForkType && key.fileId == ExtentsFileId)
                            extentsFile.push_back(e);
                        else if (key.forkType == DataForkType && key.fileId == CatalogFileId)
                            catalogFile.push_back(e);
                    } else if (key.forkType == DataForkType || key.forkType == ResourceForkType) {
                        addFork(key.fileId, key.forkType == ResourceForkType, forkByte, e);
                    }
                    forkByte += uint64_t(e.count) * m_blockBytes;
                }
            }
        });

        walkLeaves(catalogFile, [&](const ByteView &node, const BTreeNodeDescriptor &d) {
            for (uint32_t k = 0; k < d.numRecords; ++k) {
                uint16_t offset = 0;
                if (!NodeRecordOffset(node, k, offset))
                    return;
                CatalogKey key;
                const RecordCheck check = DecodeCatalogKey(node, offset, m_hfs, key);
                // LeaveNode abandons the rest of this node, while any other failed check skips
                // only this record.
                if (check == RecordCheck::LeaveNode)
                    return;
                uint16_t type = 0;
                uint32_t fileId = 0;
                uint32_t data[8][2] = {};
                uint32_t resourceFork[8][2] = {};
                if (check != RecordCheck::Ok || !CatalogRecordType(node, key, m_hfs, type)
                    || type != CatalogFileRecord || !DecodeCatalogFileExtents(node, key, m_hfs, fileId, data, resourceFork))
                    continue;
                // A catalog file record holds a fork's first 3 extents on HFS and 8 on HFS+. Later
                // extents come from the extents-tree walk above, placed by their key's start
                // block.
                const int recordExtents = m_hfs ? 3 : 8;
                for (bool resource : {false, true}) {
                    const auto &extents = resource ? resourceFork : data;
                    uint64_t forkByte = 0;
                    for (int i = 0; i < recordExtents && extents[i][1]; ++i) {
                        addFork(fileId, resource, forkByte, Extent{extents[i][0], extents[i][1]});
                        forkByte += uint64_t(extents[i][1]) * m_blockBytes;
                    }
                }
            }
        });
        return true;
    }

private:
    bool usableBlockSize() const
    {
        // The size must be whole 512-byte sectors, from 512 up to 2^31. This keeps zero out of
        // readJournal's divisions and keeps blockByte within its no-overflow bound.
        return m_blockBytes >= 512 && m_blockBytes % 512 == 0 && m_blockBytes <= (uint64_t(1) << 31);
    }

    static std::vector<Extent> hfsExtents(const uint8_t *record)
    {
        std::vector<Extent> out;
        for (int i = 0; i < 3; ++i) {
            // An HFS extent record is three pairs of 16-bit start and count. The list stops at the
            // first pair with a zero count.
            const Extent e{HostField16(record, 4 * i), HostField16(record, 4 * i + 2)};
            if (!e.count)
                break;
            out.push_back(e);
        }
        return out;
    }

    static std::vector<Extent> plusExtents(const uint8_t *record)
    {
        std::vector<Extent> out;
        for (int i = 0; i < 8; ++i) {
            // An HFS+ extent record is eight pairs of 32-bit start and count, cut at the first
            // zero count.
            const Extent e{HostField32(record, 8 * i), HostField32(record, 8 * i + 4)};
            if (!e.count)
                break;
            out.push_back(e);
        }
        return out;
    }

    // Below 2^32 blocks of at most 2^31 bytes after an area below 2^63: no
    // overflow.
    uint64_t blockByte(uint64_t block) const { return m_area + block * m_blockBytes; }

    void addStructure(const Extent &e)
    {
        m_map.AddStructure(blockByte(e.start), blockByte(uint64_t(e.start) + e.count));
    }

    void addFork(uint32_t fileId, bool resource, uint64_t forkByte, const Extent &e)
    {
        m_map.AddFork(fileId, resource, forkByte, blockByte(e.start), blockByte(uint64_t(e.start) + e.count));
    }

    bool readBytes(uint64_t byte, void *buffer, uint64_t size) const
    {
        const uint64_t end = m_volume.endByte;
        // Comparing size with the room left, rather than adding byte and size, keeps a huge size
        // from wrapping past the check.
        return byte <= end && size <= end - byte && m_reader.ReadBytes(byte, buffer, size);
    }

    void readJournal()
    {
        const uint8_t *h = m_volume.header;
        const uint32_t infoBlock = HostField32(h, VhJournalInfoBlock);
        if (!(HostField32(h, VhAttributes) & VolumeJournaledBit) || !infoBlock)
            return;
        // The info block itself is claimed even when it cannot then be read.
        addStructure(Extent{infoBlock, 1});
        uint8_t info[512];
        if (!readBytes(blockByte(infoBlock), info, sizeof info))
            return;
        const ByteView view(info, sizeof info);
        const uint64_t offset = view.be64(JibOffset);
        const uint64_t size = view.be64(JibSize);
        // A journal on another device uses none of this volume's blocks.
        if (!(view.be32(JibFlags) & JournalInFileSystem) || !size)
            return;
        // Whole blocks cover the journal's partial ends. With 4096-byte blocks, offset 8292 and
        // size 8000, the first block is 2 and (100 + 8000 + 4095) / 4096 gives 2 blocks.
        const uint64_t firstBlock = offset / m_blockBytes;
        const uint64_t blocks = (offset % m_blockBytes + size + m_blockBytes - 1) / m_blockBytes;
        // This keeps block numbers within 32 bits, the range blockByte's overflow bound assumes.
        if (firstBlock > UINT32_MAX || blocks > UINT32_MAX - firstBlock)
            return;
        m_map.AddStructure(blockByte(firstBlock), blockByte(firstBlock + blocks));
    }

    // The tree's leaves in key order: from its header's first leaf along
    // the forward links. extents may grow while the walk goes on.
    template <typename OnLeaf> void walkLeaves(const std::vector<Extent> &extents, OnLeaf onLeaf)
    {
        if (extents.empty())
            return;
        uint8_t head[512];
        // Node 0, the tree's header node, starts the first extent. Only its first 512 bytes are
        // needed.
        if (!readBytes(blockByte(extents.front().start), head, sizeof head))
            return;
        const ByteView header(head, sizeof head);
        // In the header node, offset 32 holds the node size and offset 24 the first leaf. Byte 8
        // is the node kind.
        const uint32_t nodeSize = header.be16(32);
        uint32_t node = header.be32(24);
        if (int8_t(header.u8(8)) != NodeKindHeader || nodeSize < 512 || nodeSize > 32768
            || (nodeSize & (nodeSize - 1)))
            return;

        // Where node n lies, and how many nodes of its extent follow from it.
        auto locate = [&](uint64_t n, uint64_t &byte, uint64_t &left) {
            for (const Extent &e : extents) {
                // Example: with 4096-byte blocks, 8192-byte nodes and extents of 4 and 8 blocks,
                // the extents hold 2 and 4 nodes. Node 3 lies 8192 bytes into the second extent,
                // with 3 nodes left there.
                const uint64_t count = uint64_t(e.count) * m_blockBytes / nodeSize;
                if (n < count) {
                    byte = blockByte(e.start) + n * nodeSize;
                    left = count - n;
                    return true;
                }
                n -= count;
            }
            return false;
        };
        // Leaves mostly follow each other: they are read in runs, and a run
        // that will not read is read again node by node.
        QByteArray run;
        uint64_t runFirst = 0;
        uint64_t runNodes = 0;
        auto nodeAt = [&](uint32_t n) -> const char * {
            // A node already in the current run is served from it. The pointer stays valid only
            // until a later read replaces the run.
            if (n >= runFirst && n - runFirst < runNodes)
                return run.constData() + (n - runFirst) * nodeSize;
            uint64_t byte = 0;
            uint64_t left = 0;
            if (!locate(n, byte, left) || byte > m_volume.endByte)
                return nullptr;
            // The count is bounded by the nodes left in this extent, those fitting in LeafRunBytes
            // and those before the volume's end. A node crossing the end gives 0, and the single
            // read below then fails.
            uint64_t count = std::min<uint64_t>({left, LeafRunBytes / nodeSize, (m_volume.endByte - byte) / nodeSize});
            run.resize(qsizetype(std::max<uint64_t>(count, 1) * nodeSize));
            // A one-node run, or a run whose read failed, falls back to reading node n alone.
            if (count < 2 || !readBytes(byte, run.data(), count * nodeSize)) {
                count = 1;
                if (!readBytes(byte, run.data(), nodeSize)) {
                    // The buffer may no longer hold the old run, so the cache is emptied.
                    runNodes = 0;
                    return nullptr;
                }
            }
            runFirst = n;
            runNodes = count;
            return run.constData();
        };
        // A forward link back to a leaf already read ends the walk.
        QSet<uint32_t> visited;
        // A forward link of 0 ends the chain. An abort is noticed only here, after the leaf before
        // it is done.
        while (node && !m_abort && !visited.contains(node)) {
            visited.insert(node);
            const char *at = nodeAt(node);
            const ByteView view(at, nodeSize);
            BTreeNodeDescriptor descriptor;
            // A node that cannot be read, has no valid descriptor or is not a leaf ends the whole
            // walk, not just that node.
            if (!at || !DecodeNodeDescriptor(view, descriptor) || descriptor.kind != NodeKindLeaf)
                return;
            onLeaf(view, descriptor);
            node = descriptor.fLink;
        }
    }

    const USEDBLOCKVOLUME &m_volume;
    const SourceReader m_reader;
    const std::atomic<uint8_t> &m_abort;
    UsedBlockMap &m_map;
    bool m_hfs = false;
    // The allocation block size, checked by usableBlockSize before any block is placed. m_area is
    // the source byte of allocation block 0.
    uint64_t m_blockBytes = 0;
    uint64_t m_area = 0;
};

} // namespace

// The map is returned const because Finish has already run and no claim may follow it. The result
// is null when the volume's header was not usable.
std::shared_ptr<const UsedBlockMap> ReadUsedBlockMap(const USEDBLOCKVOLUME &volume, const std::atomic<uint8_t> &abort)
{
    auto map = std::make_shared<UsedBlockMap>();
    VolumeReader reader(volume, abort, *map);
    if (!reader.Read())
        return nullptr;
    map->Finish();
    return map;
}
