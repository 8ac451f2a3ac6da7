#include "raw/finders/findertools.h"

#include <algorithm>
#include <cstring>

namespace {
// Searches start with chunks of this size and double them up to the maximum:
// a picture of a few KB is searched in one chunk, a large one in few.
constexpr uint64_t FirstChunk = 64ull << 10;
constexpr uint64_t LargestChunk = 4ull << 20;

// The first position p >= from with p + length <= limit where the byte
// first stands and matches(p) accepts the length bytes from p. The chunks
// overlap by length - 1 bytes, so a match across a seam is found; the
// search still moves forward by at least one byte a chunk.
template <typename Matches>
bool findFrom(SizeFinderContext &ctx, uint64_t from, uint64_t limit, uint8_t first, size_t length,
              Matches matches, uint64_t &at, bool *sourceEnded)
{
    if (sourceEnded)
        *sourceEnded = false;
    const bool endFirst = ctx.remainingBytes() < limit;
    limit = std::min(limit, ctx.remainingBytes());
    uint64_t pos = from;
    uint64_t chunk = FirstChunk;
    while (pos < limit && limit - pos >= length) {
        if (ctx.aborted())
            return false;
        const uint64_t want = std::min(chunk, limit - pos);
        const ByteView v = ctx.bytes.viewUpTo(pos, want);
        if (v.size() < length)
            return false;
        // The first bytes searched for are rare in picture data: stepping
        // from one to the next with memchr is faster than a general search.
        const uint8_t *data = v.data();
        const uint8_t *last = data + (v.size() - length);   // the last place a match can start
        for (const uint8_t *p = data; p <= last; ++p) {
            p = static_cast<const uint8_t *>(std::memchr(p, first, size_t(last - p) + 1));
            if (!p)
                break;
            if (matches(p)) {
                at = pos + uint64_t(p - data);
                return true;
            }
        }
        if (v.size() < want)
            return false;   // an unreadable sector ends the search
        pos += v.size() - (length - 1);
        chunk = std::min(chunk * 2, LargestChunk);
    }
    if (sourceEnded)
        *sourceEnded = endFirst;
    return false;
}

// The first place where the byte 0xFF is followed by a byte that accept
// takes; second receives that byte.
template <typename Accept>
bool findFfPair(SizeFinderContext &ctx, uint64_t from, uint64_t limit, Accept accept, uint64_t &at,
                uint8_t &second, bool *sourceEnded)
{
    return findFrom(
        ctx, from, limit, 0xFF, 2,
        [&](const uint8_t *p) {
            if (!accept(p[1]))
                return false;
            second = p[1];
            return true;
        },
        at, sourceEnded);
}

}

bool FindForward(SizeFinderContext &ctx, uint64_t from, uint64_t limit, const void *needle,
                 size_t length, uint64_t &at, bool *sourceEnded)
{
    if (sourceEnded)
        *sourceEnded = false;
    if (!length)
        return false;
    const uint8_t first = *static_cast<const uint8_t *>(needle);
    return findFrom(
        ctx, from, limit, first, length, [&](const uint8_t *p) { return std::memcmp(p, needle, length) == 0; },
        at, sourceEnded);
}

bool FindMarkerPair(SizeFinderContext &ctx, uint64_t from, uint64_t limit, uint8_t first,
                    uint8_t other, uint64_t &at, uint8_t &second)
{
    return findFfPair(
        ctx, from, limit, [first, other](uint8_t b) { return b == first || b == other; }, at, second, nullptr);
}

bool FindJpegMarker(SizeFinderContext &ctx, uint64_t from, uint64_t limit, uint64_t &at, uint8_t &marker,
                    bool *sourceEnded)
{
    // In entropy-coded data FF 00 is a stuffed FF, FF D0..D7 a restart
    // marker and FF FF fill before a marker; anything else is a marker.
    return findFfPair(
        ctx, from, limit, [](uint8_t b) { return b != 0x00 && b != 0xFF && (b < 0xD0 || b > 0xD7); }, at,
        marker, sourceEnded);
}

bool StartsAs(const ByteView &held, const char *id)
{
    const uint64_t n = std::min<uint64_t>(held.size(), std::strlen(id));
    return n == 0 || held.matches(0, id, n);
}

ByteView ByteCursor::view(uint64_t offset, uint64_t length)
{
    if (offset >= m_limit || length > m_limit - offset)
        return ByteView();
    if (offset >= m_base && m_chunk.has(offset - m_base, length))
        return m_chunk.sub(offset - m_base, length);
    const uint64_t want = std::min(std::max(length, m_nextChunk), m_limit - offset);
    m_chunk = m_ctx.bytes.viewUpTo(offset, want);
    m_base = offset;
    m_nextChunk = std::min(m_nextChunk * 2, LargestChunk);
    return m_chunk.sub(0, length);
}

bool ByteCursor::u8(uint64_t offset, uint8_t &value)
{
    return view(offset, 1).u8(0, value);
}

bool ByteCursor::be16(uint64_t offset, uint16_t &value)
{
    return view(offset, 2).be16(0, value);
}

bool ByteCursor::be32(uint64_t offset, uint32_t &value)
{
    return view(offset, 4).be32(0, value);
}

bool ByteCursor::le32(uint64_t offset, uint32_t &value)
{
    return view(offset, 4).le32(0, value);
}

bool ByteCursor::matches(uint64_t offset, const void *text, uint64_t length)
{
    return view(offset, length).matches(0, text, length);
}
