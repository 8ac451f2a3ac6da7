// HitCache: the bytes of the source from one signature hit onwards, for the
// size finders tried at that sector.
//
// One cache serves every record tried at a sector, so the second finder that
// looks at a hit reads nothing the first one already fetched. Bytes that the
// scan's current block holds are served from the block; the rest is read
// from the source (at the sector size it was given with) as the finders ask
// for it: in growing chunks while a finder reads forward, in small ones where
// it jumps (a walk over boxes or chunks reads their headers, not the payload
// between them). Any offset up to the source's end can be served. Every
// answer is a ByteView: a request past the source's end, over an unreadable
// sector or larger than a far view may be gives an empty view, never a read
// outside a buffer.
//
// How long a view stays valid:
//   - a view that lies inside the hit's first WindowLimit bytes stays valid
//     until the hit ends (the finder's call and the calls of the other
//     records tried at the sector), so a finder may hold several of them;
//   - any other view stays valid at least until the next view() or
//     viewUpTo() call on the cache. Far views come from a few segments of
//     bounded size that are recycled, so memory does not grow with the size
//     of the file walked.
#pragma once

#include "media/byteview.h"

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <vector>

class HitCache
{
public:
    // Bytes from the hit that the window may hold; its views last the hit.
    // Requests that end beyond it are served by far segments.
    static constexpr uint64_t WindowLimit = 64ull << 20;
    // Bytes that the far segments hold at most, all together; the oldest is
    // recycled when a new one would pass this. One far view is at most half
    // of it.
    static constexpr uint64_t FarBudget = 64ull << 20;
    static constexpr uint64_t MaxFarView = FarBudget / 2;

    HitCache();
    ~HitCache();
    HitCache(const HitCache &) = delete;
    HitCache &operator=(const HitCache &) = delete;

    // The source: its path, sector size and the sector count of the scan.
    // Hits lie in those sectors; bytes are served up to endByte, which may
    // take in the part of a sector a source (a copy cut at any byte) holds
    // after them. By default, and never more than that part: the sectors'
    // own end.
    void setSource(const QByteArray &path, uint32_t sectorSize, uint64_t sectorCount,
                   uint64_t endByte = 0);
    // The scan's block in memory: sectorCount sectors from firstSector at
    // data; badSectors (one flag a sector, may be null) marks the sectors that
    // could not be read, which are never served from the block.
    void setBlock(uint64_t firstSector, uint64_t sectorCount, const uint8_t *data,
                  const uint8_t *badSectors, uint64_t badCount);
    void clearBlock();
    // Starts a hit at sector: forgets everything the last hit held.
    void beginHit(uint64_t sector);

    // --- what a size finder uses ---

    // The bytes [offset, offset + length) counted from the hit's first byte.
    // Empty when length is 0, when any of them lies at or past the source's
    // end, when a sector among them cannot be read, or when a view beyond the
    // window is asked for more than MaxFarView bytes. Validity as above.
    ByteView view(uint64_t offset, uint64_t length);
    // The same, cut to what there is: at most length bytes from offset, fewer
    // when the source ends (or an unreadable sector stands) sooner. Empty when
    // not even one byte at offset can be served.
    ByteView viewUpTo(uint64_t offset, uint64_t length);

    uint64_t startSector() const { return m_hitSector; }
    uint32_t sectorSize() const { return m_sectorSize; }
    uint64_t sourceSectorCount() const { return m_sourceSectors; }
    // The byte at which the bytes served end.
    uint64_t sourceEndByte() const { return m_sourceEnd; }
    // Bytes from the hit's first byte to the source's end.
    uint64_t remaining() const;

    // Totals since setSource, for mzbench and tests.
    struct Stats {
        uint64_t deviceReads = 0;    // device reads made for finders
        uint64_t deviceBytes = 0;    // bytes asked of them
        uint64_t blockBytes = 0;     // bytes copied from the scan's block
        uint64_t directViews = 0;    // views answered inside the block without a copy
    };
    const Stats &stats() const { return m_stats; }

private:
    ByteView fetch(uint64_t offset, uint64_t length, bool partial);
    ByteView fromBlock(uint64_t offset, uint64_t length) const;
    bool blockCleanFrom(uint64_t firstSector, uint64_t sectors) const;
    ByteView fromWindow(uint64_t offset, uint64_t length, bool partial);
    // Reads what the window lacks of [begin, end) (sector-aligned offsets).
    void fillWindow(uint64_t begin, uint64_t end);
    void markFilled(uint64_t begin, uint64_t end);
    ByteView fromFar(uint64_t offset, uint64_t length, bool partial);
    // Reads the bytes [offset, offset + bytes) of the hit into out, from the
    // block as far as it holds them; returns how many bytes from the first
    // could be had. bytes is whole sectors, but for a last piece that ends
    // with the source inside a sector.
    uint64_t load(uint64_t offset, uint64_t bytes, uint8_t *out);
    uint64_t loadSectors(uint64_t offset, uint64_t bytes, uint8_t *out);
    // Reads count sectors at sector into out; returns how many of them, from
    // the first, could be read (a failed read is retried in smaller pieces to
    // find where the unreadable part begins).
    uint64_t readLeading(uint64_t sector, uint64_t count, uint8_t *out);

    QByteArray m_path;
    uint32_t m_sectorSize = 512;
    uint64_t m_sourceSectors = 0;
    uint64_t m_sourceEnd = 0;

    uint64_t m_blockFirst = 0;
    uint64_t m_blockSectors = 0;
    const uint8_t *m_blockData = nullptr;
    const uint8_t *m_blockBad = nullptr;
    uint64_t m_blockBadCount = 0;

    uint64_t m_hitSector = 0;
    std::unique_ptr<uint8_t[]> m_window;   // allocated once; pages are touched only as filled
    uint64_t m_windowCapacity = 0;
    // The window's filled ranges [begin, end), sorted, apart from each other.
    struct Range {
        uint64_t begin;
        uint64_t end;
    };
    std::vector<Range> m_filled;
    std::vector<uint64_t> m_badOffsets;    // window sectors found unreadable this hit

    struct FarSegment {
        uint64_t begin = 0;                // offset from the hit
        uint64_t size = 0;                 // bytes asked for (0: free)
        uint64_t good = 0;                 // bytes read from begin on
        uint64_t capacity = 0;
        uint64_t lastUse = 0;
        std::unique_ptr<uint8_t[]> data;
    };
    std::vector<FarSegment> m_far;
    uint64_t m_farCapacity = 0;            // bytes the segments hold allocated
    uint64_t m_useCounter = 0;

    Stats m_stats;
};
