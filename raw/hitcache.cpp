#include "raw/hitcache.h"

#include "media/sectorreader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// A read that carries on from bytes already held fetches at least this much,
// and then as much again as the run it extends holds: a finder that reads a
// file forward costs a handful of large reads, not one per structure.
constexpr uint64_t FirstChunk = 256ull << 10;
constexpr uint64_t MaxChunk = 8ull << 20;
// A read after a jump (past a box's or chunk's payload) fetches this much,
// for the next header of the walk and a few after it.
constexpr uint64_t JumpReadAhead = 64ull << 10;
// Far segments held at once.
constexpr size_t MaxFarSegments = 4;
// Retry piece, in sectors, after a failed large read.
constexpr uint64_t RetryPiece = 64;
}

HitCache::HitCache() = default;
HitCache::~HitCache() = default;

void HitCache::setSource(const QByteArray &path, uint32_t sectorSize, uint64_t sectorCount, uint64_t endByte)
{
    m_path = path;
    m_sectorSize = sectorSize ? sectorSize : 512;
    m_sourceSectors = sectorCount;
    const uint64_t sectorsEnd = sectorCount > UINT64_MAX / m_sectorSize ? UINT64_MAX : sectorCount * m_sectorSize;
    const uint64_t most = sectorsEnd > UINT64_MAX - (m_sectorSize - 1) ? UINT64_MAX : sectorsEnd + m_sectorSize - 1;
    m_sourceEnd = endByte > sectorsEnd ? std::min(endByte, most) : sectorsEnd;
    m_windowCapacity = (WindowLimit / m_sectorSize) * m_sectorSize;
    m_window.reset();
    m_far.clear();
    m_farCapacity = 0;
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
    m_filled.clear();
    m_badOffsets.clear();
    // The segments' buffers are kept for the next hits' far reads.
    for (FarSegment &segment : m_far) {
        segment.size = 0;
        segment.good = 0;
        segment.lastUse = 0;
    }
}

uint64_t HitCache::remaining() const
{
    if (m_hitSector >= m_sourceSectors)
        return 0;
    if (m_hitSector > m_sourceEnd / m_sectorSize)
        return 0;
    return m_sourceEnd - m_hitSector * m_sectorSize;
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
    if (offset + length <= m_windowCapacity)
        return fromWindow(offset, length, partial);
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

ByteView HitCache::fromWindow(uint64_t offset, uint64_t length, bool partial)
{
    if (!m_window) {
        m_window.reset(new (std::nothrow) uint8_t[m_windowCapacity]);
        if (!m_window)
            return ByteView();
    }
    const uint64_t ss = m_sectorSize;
    const uint64_t end = offset + length;
    fillWindow((offset / ss) * ss, std::min(((end + ss - 1) / ss) * ss, m_windowCapacity));

    for (const Range &range : m_filled) {
        if (offset < range.begin || offset >= range.end)
            continue;
        if (range.end >= end)
            return ByteView(m_window.get() + offset, length);
        // The run was just read as far as it could be: an unreadable sector
        // (or the source's end) stands where it stops.
        if (partial)
            return ByteView(m_window.get() + offset, range.end - offset);
        break;
    }
    return ByteView();
}

void HitCache::fillWindow(uint64_t begin, uint64_t end)
{
    const uint64_t ss = m_sectorSize;
    const uint64_t limit = std::min(m_windowCapacity, remaining());
    uint64_t pos = begin;
    while (pos < end) {
        // The range that holds pos, or the first one after it.
        size_t next = 0;
        while (next < m_filled.size() && m_filled[next].end <= pos)
            ++next;
        if (next < m_filled.size() && m_filled[next].begin <= pos) {
            pos = m_filled[next].end;
            continue;
        }
        if (std::find(m_badOffsets.begin(), m_badOffsets.end(), pos) != m_badOffsets.end())
            return;
        const uint64_t nextBegin = next < m_filled.size() ? m_filled[next].begin : limit;

        // Carry on from the run before pos when pos is near its end (reading
        // the few bytes between is cheaper than a read of its own), in a
        // chunk as large as that run; after a jump, read a little ahead.
        const uint64_t before = next > 0 ? m_filled[next - 1].end : 0;
        const uint64_t run = next > 0 ? m_filled[next - 1].end - m_filled[next - 1].begin : 0;
        const uint64_t chunk = std::min(MaxChunk, std::max(FirstChunk, run));
        uint64_t start = pos;
        uint64_t want = JumpReadAhead;
        const bool badBetween = std::any_of(m_badOffsets.begin(), m_badOffsets.end(),
                                            [&](uint64_t bad) { return bad >= before && bad < pos; });
        if (pos - before <= chunk && !badBetween) {
            start = before;
            want = chunk;
        }
        uint64_t stop = std::min(std::max(end, start + want), nextBegin);
        for (uint64_t bad : m_badOffsets)
            if (bad >= start && bad < stop)
                stop = bad;
        stop = std::min(((stop + ss - 1) / ss) * ss, limit);
        if (stop <= start)
            return;

        const uint64_t good = load(start, stop - start, m_window.get() + start);
        markFilled(start, start + good);
        if (start + good < stop) {
            m_badOffsets.push_back(start + good);
            if (start + good < end)
                return;
        }
        pos = stop;
    }
}

void HitCache::markFilled(uint64_t begin, uint64_t end)
{
    if (end <= begin)
        return;
    std::vector<Range> merged;
    merged.reserve(m_filled.size() + 1);
    bool placed = false;
    for (const Range &range : m_filled) {
        if (range.end < begin) {
            merged.push_back(range);
        } else if (range.begin > end) {
            if (!placed)
                merged.push_back({begin, end});
            placed = true;
            merged.push_back(range);
        } else {
            begin = std::min(begin, range.begin);
            end = std::max(end, range.end);
        }
    }
    if (!placed)
        merged.push_back({begin, end});
    m_filled.swap(merged);
}

uint64_t HitCache::load(uint64_t offset, uint64_t bytes, uint8_t *out)
{
    const uint64_t ss = m_sectorSize;
    const uint64_t whole = bytes / ss * ss;
    uint64_t done = loadSectors(offset, whole, out);
    // The source's end within a sector: the bytes it holds of that sector.
    if (done == whole && bytes > whole) {
        const uint64_t at = m_hitSector * ss + offset + whole;
        ++m_stats.deviceReads;
        m_stats.deviceBytes += bytes - whole;
        if (ReadDeviceBytes(m_path.constData(), at, out + whole, bytes - whole))
            done = bytes;
    }
    return done;
}

uint64_t HitCache::loadSectors(uint64_t offset, uint64_t bytes, uint8_t *out)
{
    const uint64_t ss = m_sectorSize;
    uint64_t sector = m_hitSector + offset / ss;
    const uint64_t endSector = sector + bytes / ss;
    uint64_t done = 0;

    // The part that the scan's block holds, as far as it was read cleanly.
    if (m_blockData && sector >= m_blockFirst && sector < m_blockFirst + m_blockSectors) {
        const uint64_t stop = std::min(endSector, m_blockFirst + m_blockSectors);
        uint64_t clean = sector;
        while (clean < stop && !(m_blockBadCount && m_blockBad[clean - m_blockFirst]))
            ++clean;
        done = (clean - sector) * ss;
        std::memcpy(out, m_blockData + (sector - m_blockFirst) * ss, size_t(done));
        m_stats.blockBytes += done;
        if (clean < stop)
            return done;
        sector = clean;
    }
    if (sector < endSector)
        done += readLeading(sector, endSector - sector, out + done) * ss;
    return done;
}

ByteView HitCache::fromFar(uint64_t offset, uint64_t length, bool partial)
{
    const uint64_t rest = remaining();
    FarSegment *previous = nullptr;   // the segment this request carries on from
    for (FarSegment &segment : m_far) {
        if (!segment.size || offset < segment.begin)
            continue;
        const uint64_t at = offset - segment.begin;
        if (at <= segment.size + segment.size && (!previous || segment.begin > previous->begin))
            previous = &segment;
        if (at >= segment.good)
            continue;
        const uint64_t have = segment.good - at;
        if (have >= length || (partial && (segment.good < segment.size || segment.begin + segment.good >= rest))) {
            // A segment whose read stopped, or that reaches the source's
            // end, holds all there is to have.
            segment.lastUse = ++m_useCounter;
            return ByteView(segment.data.get() + at, std::min(have, length));
        }
    }

    if (length > MaxFarView) {
        if (!partial)
            return ByteView();
        length = MaxFarView;
    }
    // Forward from the segment before, in growing chunks; after a jump, a
    // little ahead.
    const uint64_t ahead = previous ? std::min(MaxChunk, std::max(JumpReadAhead, 2 * previous->size)) : JumpReadAhead;
    const uint64_t ss = m_sectorSize;
    const uint64_t begin = (offset / ss) * ss;
    uint64_t end = std::max(offset + length, begin + ahead);
    end = std::min(((std::min(end, rest) + ss - 1) / ss) * ss, rest);
    const uint64_t bytes = end - begin;

    // Recycle: a free segment, else the one used longest ago; buffers too
    // small for this read are given up while the budget would be passed.
    auto oldest = [this]() {
        size_t pick = 0;
        for (size_t i = 1; i < m_far.size(); ++i)
            if (m_far[i].lastUse < m_far[pick].lastUse)
                pick = i;
        return pick;
    };
    FarSegment *target = nullptr;
    for (FarSegment &segment : m_far)
        if (!segment.size && segment.capacity >= bytes)
            target = &segment;
    if (!target && m_far.size() >= MaxFarSegments) {
        const size_t pick = oldest();
        if (m_far[pick].capacity >= bytes)
            target = &m_far[pick];
    }
    if (!target) {
        while (!m_far.empty() && (m_far.size() >= MaxFarSegments || m_farCapacity + bytes > FarBudget)) {
            const size_t pick = oldest();
            m_farCapacity -= m_far[pick].capacity;
            m_far.erase(m_far.begin() + ptrdiff_t(pick));
        }
        FarSegment segment;
        segment.data.reset(new (std::nothrow) uint8_t[bytes]);
        if (!segment.data)
            return ByteView();
        segment.capacity = bytes;
        m_farCapacity += bytes;
        m_far.push_back(std::move(segment));
        target = &m_far.back();
    }

    target->begin = begin;
    target->size = bytes;
    target->lastUse = ++m_useCounter;
    target->good = load(begin, bytes, target->data.get());

    const uint64_t at = offset - begin;
    if (target->good >= at + length)
        return ByteView(target->data.get() + at, length);
    if (partial && target->good > at)
        return ByteView(target->data.get() + at, target->good - at);
    return ByteView();
}

uint64_t HitCache::readLeading(uint64_t sector, uint64_t count, uint8_t *out)
{
    const uint64_t ss = m_sectorSize;
    // The offset comes from the sector size this source was given: the
    // program-wide one follows whatever map was read last.
    auto read = [&](uint64_t first, uint64_t n, uint8_t *to) {
        ++m_stats.deviceReads;
        m_stats.deviceBytes += n * ss;
        return first <= UINT64_MAX / ss && ReadDeviceBytes(m_path.constData(), first * ss, to, n * ss);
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
