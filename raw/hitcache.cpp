#include "raw/hitcache.h"

#include "media/sectorreader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// The first window fill reads at least this much, and every later one at
// least doubles what is held: a finder that walks a file forward costs a
// handful of large reads, not one per structure.
constexpr uint64_t FirstChunk = 256ull << 10;
constexpr uint64_t MaxChunk = 8ull << 20;
// A far read fetches at least this much, for the next box or chunk of a walk.
constexpr uint64_t FarReadAhead = 64ull << 10;
// Retry piece, in sectors, after a failed large read.
constexpr uint64_t RetryPiece = 64;
}

HitCache::HitCache() = default;
HitCache::~HitCache() = default;

void HitCache::setSource(const QByteArray &path, uint32_t sectorSize, uint64_t sectorCount)
{
    m_path = path;
    m_sectorSize = sectorSize ? sectorSize : 512;
    m_sourceSectors = sectorCount;
    m_windowCapacity = (WindowLimit / m_sectorSize) * m_sectorSize;
    m_window.reset();
    m_stats = Stats();
    clearBlock();
    beginHit(0);
}

void HitCache::setBlock(uint64_t firstSector, uint64_t sectorCount, const uint8_t *data,
                        const uint8_t *badSectors, uint64_t badCount)
{
    m_blockFirst = firstSector;
    m_blockSectors = data ? sectorCount : 0;
    m_blockData = data;
    m_blockBad = badSectors;
    m_blockBadCount = badSectors ? badCount : 0;
}

void HitCache::clearBlock()
{
    setBlock(0, 0, nullptr, nullptr, 0);
}

void HitCache::beginHit(uint64_t sector)
{
    m_hitSector = sector;
    m_held = 0;
    m_windowStopped = false;
    m_far.clear();
    m_farBytes = 0;
}

uint64_t HitCache::remaining() const
{
    if (m_hitSector >= m_sourceSectors)
        return 0;
    const uint64_t sectors = m_sourceSectors - m_hitSector;
    return sectors > UINT64_MAX / m_sectorSize ? UINT64_MAX : sectors * m_sectorSize;
}

ByteView HitCache::view(uint64_t offset, uint64_t length)
{
    return fetch(offset, length, false);
}

ByteView HitCache::viewUpTo(uint64_t offset, uint64_t length)
{
    return fetch(offset, length, true);
}

ByteView HitCache::fetch(uint64_t offset, uint64_t length, bool partial)
{
    const uint64_t rest = remaining();
    if (length == 0 || offset >= rest)
        return ByteView();
    if (length > rest - offset) {
        if (!partial)
            return ByteView();
        length = rest - offset;
    }

    ByteView direct = fromBlock(offset, length);
    if (!direct.isEmpty()) {
        ++m_stats.directViews;
        return direct;
    }

    if (offset + length <= m_windowCapacity) {
        const uint64_t held = fillWindow(offset + length);
        if (held >= offset + length)
            return ByteView(m_window.get() + offset, length);
        if (partial && held > offset)
            return ByteView(m_window.get() + offset, held - offset);
        return ByteView();
    }
    return fromFar(offset, length, partial);
}

bool HitCache::blockCleanFrom(uint64_t firstSector, uint64_t sectors) const
{
    if (!m_blockBadCount)
        return true;
    for (uint64_t s = firstSector; s < firstSector + sectors; ++s)
        if (m_blockBad[s - m_blockFirst])
            return false;
    return true;
}

// A view straight into the scan's block when the whole request lies in it.
ByteView HitCache::fromBlock(uint64_t offset, uint64_t length) const
{
    if (!m_blockData || m_hitSector < m_blockFirst || m_hitSector >= m_blockFirst + m_blockSectors)
        return ByteView();
    const uint64_t inBlock = (m_blockFirst + m_blockSectors - m_hitSector) * m_sectorSize;
    if (offset >= inBlock || length > inBlock - offset)
        return ByteView();
    const uint64_t first = m_hitSector + offset / m_sectorSize;
    const uint64_t last = m_hitSector + (offset + length - 1) / m_sectorSize;
    if (!blockCleanFrom(first, last - first + 1))
        return ByteView();
    return ByteView(m_blockData + (m_hitSector - m_blockFirst) * m_sectorSize + offset, length);
}

uint64_t HitCache::fillWindow(uint64_t end)
{
    if (end <= m_held || m_windowStopped)
        return m_held;
    if (!m_window) {
        m_window.reset(new (std::nothrow) uint8_t[m_windowCapacity]);
        if (!m_window)
            return 0;
    }

    const uint64_t ss = m_sectorSize;
    uint64_t target = std::max(end, m_held + std::min(MaxChunk, std::max(FirstChunk, m_held)));
    target = std::min({target, m_windowCapacity, remaining()});
    target = std::min(((target + ss - 1) / ss) * ss, m_windowCapacity);

    uint64_t sector = m_hitSector + m_held / ss;
    const uint64_t endSector = m_hitSector + (target + ss - 1) / ss;

    // The part that the scan's block holds, as far as it was read cleanly.
    if (m_blockData && sector >= m_blockFirst && sector < m_blockFirst + m_blockSectors) {
        uint64_t stop = std::min(endSector, m_blockFirst + m_blockSectors);
        uint64_t clean = sector;
        while (clean < stop && !(m_blockBadCount && m_blockBad[clean - m_blockFirst]))
            ++clean;
        if (clean > sector) {
            const uint64_t bytes = (clean - sector) * ss;
            std::memcpy(m_window.get() + m_held, m_blockData + (sector - m_blockFirst) * ss, bytes);
            m_stats.blockBytes += bytes;
            m_held += bytes;
            sector = clean;
        }
    }
    if (sector < endSector) {
        const uint64_t good = readLeading(sector, endSector - sector, m_window.get() + m_held);
        m_held += good * ss;
        if (good < endSector - sector)
            m_windowStopped = true;
    }
    return m_held;
}

ByteView HitCache::fromFar(uint64_t offset, uint64_t length, bool partial)
{
    for (const FarSegment &segment : m_far) {
        if (offset < segment.begin || offset - segment.begin >= segment.good)
            continue;
        const uint64_t at = offset - segment.begin;
        const uint64_t have = segment.good - at;
        if (have >= length)
            return ByteView(segment.data.get() + at, length);
        // A segment whose read stopped, or that reaches the source's end,
        // holds all there is to have.
        if (partial && (segment.good < segment.size || segment.begin + segment.good >= remaining()))
            return ByteView(segment.data.get() + at, have);
    }

    const uint64_t ss = m_sectorSize;
    const uint64_t begin = (offset / ss) * ss;
    uint64_t end = std::max(offset + length, begin + FarReadAhead);
    end = std::min(end, remaining());
    end = ((end + ss - 1) / ss) * ss;
    const uint64_t bytes = end - begin;
    if (bytes > FarBudget - std::min(FarBudget, m_farBytes))
        return ByteView();

    FarSegment segment;
    segment.begin = begin;
    segment.size = bytes;
    segment.data.reset(new (std::nothrow) uint8_t[bytes]);
    if (!segment.data)
        return ByteView();
    segment.good = readLeading(m_hitSector + begin / ss, bytes / ss, segment.data.get()) * ss;
    m_farBytes += bytes;
    m_far.push_back(std::move(segment));

    const FarSegment &s = m_far.back();
    const uint64_t at = offset - s.begin;
    if (s.good >= at + length)
        return ByteView(s.data.get() + at, length);
    if (partial && s.good > at)
        return ByteView(s.data.get() + at, s.good - at);
    return ByteView();
}

uint64_t HitCache::readLeading(uint64_t sector, uint64_t count, uint8_t *out)
{
    const uint64_t ss = m_sectorSize;
    auto read = [&](uint64_t first, uint64_t n, uint8_t *to) {
        ++m_stats.deviceReads;
        m_stats.deviceBytes += n * ss;
        return ReadDeviceSectors(m_path.constData(), first, to, n * ss);
    };
    if (read(sector, count, out))
        return count;
    uint64_t good = 0;
    while (good < count) {
        const uint64_t piece = std::min(RetryPiece, count - good);
        if (piece > 1 && read(sector + good, piece, out + good * ss)) {
            good += piece;
            continue;
        }
        for (uint64_t i = 0; i < piece; ++i) {
            if (!read(sector + good, 1, out + good * ss))
                return good;
            ++good;
        }
    }
    return good;
}
