#include "hfs/catalognodescan.h"

#include <initializer_list>

NODESIZETABLE NodeSizeCandidates(uint32_t first, uint32_t sectorSize)
{
    NODESIZETABLE table{};
    if (!sectorSize)
        return table;
    const uint64_t s = sectorSize;
    uint64_t entries[NodeSizeTableEntries] = {};
    int n = 0;
    // The leading sizes, and the sums that would repeat one of them.
    uint64_t skip[3] = {4096, 8192, 8192};
    if (first == 0 || first == 4096) {
        for (uint64_t v : {uint64_t(4096), uint64_t(8192), s})
            entries[n++] = v;
    } else if (first == 8192) {
        for (uint64_t v : {uint64_t(8192), uint64_t(4096), s})
            entries[n++] = v;
    } else {
        for (uint64_t v : {uint64_t(first), uint64_t(4096), uint64_t(8192), s})
            entries[n++] = v;
        skip[2] = first;
    }
    while (n < NodeSizeTableEntries) {
        uint64_t next = entries[n - 1] + s;
        if (next == skip[0] || next == skip[1] || next == skip[2])
            next += s;
        entries[n++] = next;
    }
    // A 16-bit table wraps here on large sectors; such sizes are no node size.
    for (int i = 0; i < NodeSizeTableEntries; ++i)
        table[i] = entries[i] <= LargestCatalogNodeSize ? uint32_t(entries[i]) : 0;
    return table;
}

namespace {

bool isCatalogId(uint32_t id)
{
    // 0 is no ID, and 3 .. 15 belong to the volume's special files.
    return id != 0 && (id < 3 || id > 15);
}

// How one record of the node looks, pass by pass.
struct RecordLooks {
    bool plus = false;
    bool hfs = false;
};

} // namespace

bool ValidateCatalogNode(const ByteView &node, uint8_t &vote, BTreeNodeDescriptor *descriptor)
{
    vote = VoteUndecided;
    const uint64_t n = node.size();
    BTreeNodeDescriptor d;
    if (n <= 15 || !DecodeNodeDescriptor(node, d))
        return false;
    if (descriptor)
        *descriptor = d;

    const bool leaf = d.kind == NodeKindLeaf;
    if (d.kind == NodeKindIndex) {
        if (d.height < 2)
            return false;
    } else if (leaf) {
        if (d.height != 1)
            return false;
    } else {
        return false;
    }
    const uint64_t records = d.numRecords;
    if (d.height == 0 || d.reserved != 0 || records == 0)
        return false;
    if (!leaf && records < 2)
        return false;

    // Room for the offset table and the smallest records.
    const uint64_t smallest = leaf ? 18 : 12;
    if (2 * records + 18 > n)
        return false;
    if (records > (n - 2 * records - 18) / smallest)
        return false;

    // The offsets of records 0 .. N (N: the free space), from the node's end.
    auto offset = [&](uint64_t i) { return node.be16(n - 2 - 2 * i); };
    for (uint64_t i = 0, previous = 0; i <= records; ++i) {
        const uint64_t o = offset(i);
        if (o & 1)
            return false;
        if (i > 0 && o <= previous)
            return false;
        previous = o;
    }
    const uint64_t longest = leaf ? uint64_t(LongestLeafRecord) : uint64_t(LongestIndexRecord);
    const uint64_t lastStart = n - 2 * records - (leaf ? 20 : 14);
    for (uint64_t i = 0; i < records; ++i) {
        const uint64_t length = uint64_t(offset(i + 1)) - offset(i);
        if (length < smallest || length > longest)
            return false;
        if (i + 1 < records && offset(i + 1) > lastStart)
            return false;
    }
    if (offset(records) > n - 2 * records - 2)
        return false;

    // Every key has a length and a parent that can be a folder.
    for (uint64_t i = 0; i < records; ++i) {
        const ByteView r = node.sub(offset(i), uint64_t(offset(i + 1)) - offset(i));
        uint16_t keyLength = 0;
        uint32_t parent = 0;
        if (!r.be16(0, keyLength) || keyLength == 0)
            return false;
        if (!r.be32(2, parent) || !isCatalogId(parent))
            return false;
    }

    uint64_t plusVotes = 0;
    uint64_t hfsVotes = 0;
    // One pass's look of a record: false when it looks like neither.
    auto count = [&](const RecordLooks &looks) {
        if (looks.plus) {
            ++plusVotes;
            if (looks.hfs)
                ++hfsVotes;
            return true;
        }
        if (looks.hfs) {
            ++hfsVotes;
            return true;
        }
        return false;
    };

    for (uint64_t i = 0; i < records; ++i) {
        const ByteView r = node.sub(offset(i), uint64_t(offset(i + 1)) - offset(i));
        // An HFS node is 512 bytes and its keys have a zero reserved byte.
        const bool hfsShaped = n == 512 && r.u8(1) == 0;
        const uint16_t plusKeyLength = r.be16(0);
        const uint16_t plusNameLength = r.be16(6);
        const uint8_t hfsKeyLength = r.u8(0);
        const uint8_t hfsNameLength = r.u8(6);

        // Names: HFS+ up to 255 units, HFS up to 31 bytes.
        if (!count({plusNameLength < 256, hfsShaped && hfsNameLength <= 31}))
            return false;
        // Key lengths: HFS+ keys hold their name; HFS leaf keys too, some
        // writers counting the pad byte that brings the record to an even
        // offset; HFS index keys are padded to the longest key.
        const unsigned hfsNameKey = hfsNameLength + 6u;
        const bool hfsKeyFits = leaf ? (hfsKeyLength == hfsNameKey || (hfsNameKey % 2 == 0 && hfsKeyLength == hfsNameKey + 1))
                                     : (hfsKeyLength == 36 || hfsKeyLength == 37);
        if (!count({plusKeyLength == 2 * uint32_t(plusNameLength) + 6, hfsShaped && hfsKeyFits}))
            return false;
        if (!leaf)
            continue;

        // The record after the key: HFS+ right after it with a u16 type, HFS
        // at an even offset with a byte type.
        const uint64_t plusStart = uint64_t(plusKeyLength) + 2;
        const uint64_t hfsStart = (uint64_t(hfsKeyLength) + 2) & ~uint64_t(1);
        uint16_t plusType = 0;
        uint8_t hfsType = 0;
        const bool plusTyped = r.be16(plusStart, plusType) && plusType >= 1 && plusType <= 4;
        const bool hfsTyped = hfsShaped && r.u8(hfsStart, hfsType) && hfsType >= 1 && hfsType <= 4;
        if (!count({plusTyped, hfsTyped}))
            return false;

        auto idAt = [&](uint64_t at) {
            uint32_t id = 0;
            return r.be32(at, id) && isCatalogId(id);
        };
        auto zero32 = [&](uint64_t at) {
            uint32_t v = 1;
            return r.be32(at, v) && v == 0;
        };
        auto zero8 = [&](uint64_t at) {
            uint8_t v = 1;
            return r.u8(at, v) && v == 0;
        };

        // The record's own ID (a thread's: its parent).
        const bool plusId = plusTyped && idAt(plusStart + (plusType <= 2 ? 8 : 4));
        // HFS folders keep their ID at 6, files at 20, threads their parent at 10.
        const bool hfsId = hfsTyped && idAt(hfsStart + (hfsType == 1 ? 6 : hfsType == 2 ? 20 : 10));
        if (!count({plusId, hfsId}))
            return false;

        // Reserved fields are zero. An HFS+ folder keeps its subfolder count
        // where the field was reserved when its flags say so (HFSX does).
        bool plusReserved = false;
        if (plusTyped) {
            if (plusType == 1) {
                uint16_t flags = 0;
                plusReserved = r.be16(plusStart + 2, flags) &&
                               ((flags & 0x0010) ? r.has(plusStart + 84, 4) : zero32(plusStart + 84));
            } else if (plusType == 2) {
                plusReserved = zero32(plusStart + 4) && zero32(plusStart + 84);
            } else {
                uint16_t v = 1;
                plusReserved = r.be16(plusStart + 2, v) && v == 0;
            }
        }
        bool hfsReserved = false;
        if (hfsTyped && zero8(hfsStart + 1)) {
            if (hfsType == 1)
                hfsReserved = zero32(hfsStart + 54) && zero32(hfsStart + 58) && zero32(hfsStart + 62) &&
                              zero32(hfsStart + 66);
            else if (hfsType == 2)
                hfsReserved = zero32(hfsStart + 98);
            else
                hfsReserved = zero32(hfsStart + 2) && zero32(hfsStart + 6);
        }
        if (!count({plusReserved, hfsReserved}))
            return false;

        // Thread records name a folder or file: their names have the same limits.
        const bool plusThread = plusTyped && plusType >= 3;
        uint16_t threadNameLength = 0xFFFF;
        const bool plusThreadOk = !plusThread || (r.be16(plusStart + 8, threadNameLength) && threadNameLength < 256);
        uint8_t hfsThreadName = 0xFF;
        const bool hfsThreadOk =
            hfsShaped && (!hfsTyped || hfsType < 3 || (r.u8(hfsStart + 14, hfsThreadName) && hfsThreadName <= 31));
        if (!plusThreadOk && !hfsThreadOk)
            return false;
    }

    if (plusVotes > hfsVotes)
        vote = VoteHfsPlus;
    else if (hfsVotes > plusVotes)
        vote = VoteHfs;
    return true;
}

void JoinFragment(std::vector<FRAGMENTNODE> &fragments, uint64_t startSector, uint32_t nodeSize, uint64_t sectors,
                  uint8_t vote)
{
    if (!fragments.empty()) {
        FRAGMENTNODE &last = fragments.back();
        const bool votesAgree = vote == last.vote || vote == VoteUndecided || last.vote == VoteUndecided;
        if (nodeSize == last.nodeSize && startSector == last.startSector + last.sectorCount && votesAgree) {
            last.sectorCount += sectors;
            if (last.vote == VoteUndecided)
                last.vote = vote;
            return;
        }
    }
    FRAGMENTNODE fragment;
    fragment.startSector = startSector;
    fragment.sectorCount = sectors;
    fragment.nodeSize = nodeSize;
    fragment.vote = vote;
    fragments.push_back(fragment);
}
