// HitCache: the bytes of the source from one signature hit onwards, for the
// size finders tried at that sector.
//
// One cache serves every record tried at a sector, so the second finder that
// looks at a hit reads nothing the first one already fetched. Bytes that the
// scan's current block holds are served from the block; the rest is read
// with ReadDeviceSectors in large chunks as the finders ask for it. Every
// answer is a ByteView: a request past the source's end, past an unreadable
// sector or past the limits below gives an empty view, never a read outside
// a buffer.
#pragma once

#include "media/byteview.h"

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <vector>

class HitCache
{
public:
    // Bytes from the hit that the contiguous window may hold. Requests that
    // end beyond it are served by separate far reads (MOV boxes, AVI index
    // chunks and the like deep inside large files).
    static constexpr uint64_t WindowLimit = 64ull << 20;
    // Bytes that far reads may hold per hit, all together.
    static constexpr uint64_t FarBudget = 64ull << 20;

    HitCache();
    ~HitCache();
    HitCache(const HitCache &) = delete;
    HitCache &operator=(const HitCache &) = delete;

    // The source: its path, sector size and the sector count of the scan (no
    // byte at or beyond sectorCount * sectorSize is ever served).
    void setSource(const QByteArray &path, uint32_t sectorSize, uint64_t sectorCount);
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
    // end, when a sector among them cannot be read, or when more is asked
    // than the limits allow. A view stays valid until the hit ends (the
    // finder's call and the calls of the other records tried at the sector).
    ByteView view(uint64_t offset, uint64_t length);
    // The same, cut to what there is: at most length bytes from offset, fewer
    // when the source ends (or an unreadable sector stands) sooner. Empty when
    // not even one byte at offset can be served.
    ByteView viewUpTo(uint64_t offset, uint64_t length);

    uint64_t startSector() const { return m_hitSector; }
    uint32_t sectorSize() const { return m_sectorSize; }
    uint64_t sourceSectorCount() const { return m_sourceSectors; }
    // Bytes from the hit's first byte to the source's end.
    uint64_t remaining() const;

    // Totals since setSource, for mzbench and tests.
    struct Stats {
        uint64_t deviceReads = 0;    // ReadDeviceSectors calls made for finders
        uint64_t deviceBytes = 0;    // bytes asked of them
        uint64_t blockBytes = 0;     // bytes copied from the scan's block
        uint64_t directViews = 0;    // views answered inside the block without a copy
    };
    const Stats &stats() const { return m_stats; }

private:
    ByteView fetch(uint64_t offset, uint64_t length, bool partial);
    ByteView fromBlock(uint64_t offset, uint64_t length) const;
    bool blockCleanFrom(uint64_t firstSector, uint64_t sectors) const;
    uint64_t fillWindow(uint64_t end);
    ByteView fromFar(uint64_t offset, uint64_t length, bool partial);
    // Reads count sectors at sector into out; returns how many of them, from
    // the first, could be read (a failed read is retried in smaller pieces to
    // find where the unreadable part begins).
    uint64_t readLeading(uint64_t sector, uint64_t count, uint8_t *out);

    QByteArray m_path;
    uint32_t m_sectorSize = 512;
    uint64_t m_sourceSectors = 0;

    uint64_t m_blockFirst = 0;
    uint64_t m_blockSectors = 0;
    const uint8_t *m_blockData = nullptr;
    const uint8_t *m_blockBad = nullptr;
    uint64_t m_blockBadCount = 0;

    uint64_t m_hitSector = 0;
    std::unique_ptr<uint8_t[]> m_window;   // allocated once; pages are touched only as filled
    uint64_t m_windowCapacity = 0;
    uint64_t m_held = 0;                   // bytes of the window filled from the hit on
    bool m_windowStopped = false;          // an unreadable sector ends the window

    struct FarSegment {
        uint64_t begin = 0;                // offset from the hit
        uint64_t size = 0;                 // bytes asked for
        uint64_t good = 0;                 // bytes read from begin on
        std::unique_ptr<uint8_t[]> data;
    };
    std::vector<FarSegment> m_far;
    uint64_t m_farBytes = 0;

    Stats m_stats;
};
