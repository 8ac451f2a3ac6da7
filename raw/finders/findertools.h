// Reading helpers that several finder families share: forward searches over
// the hit's bytes and a cursor for walks that read a few bytes at a time.
//
// Both ask the hit cache for growing chunks, so a small file costs little
// more than its own bytes, and both stop at a limit (the format's window)
// and at the end of the source, whichever comes first.
#pragma once

#include "raw/finders/sizefinder.h"

#include <cstddef>
#include <cstdint>

// The finders' fixed windows: how far into a file their searches reach.
enum : uint64_t {
    JpegWindow = 0x1400000,   // 20 MiB: JPEG and the JPEG-carrying RAW formats, PEF, SR2
    GifWindow = 0xA00000,     // 10 MiB
    PngWindow = 0xB00000,     // 11 MiB
};

// The first position p >= from with p + length <= limit at which the length
// bytes of needle stand. False when there is none before the limit or the
// source's end, when a sector on the way cannot be read, or on stop. When
// sourceEnded is given, it tells whether a false came from the source's end:
// every byte up to the end was searched and the limit lies beyond it.
bool FindForward(SizeFinderContext &ctx, uint64_t from, uint64_t limit, const void *needle,
                 size_t length, uint64_t &at, bool *sourceEnded = nullptr);

// The first position p >= from with p + 2 <= limit where the byte 0xFF is
// followed by one of the two given bytes; second receives that byte.
bool FindMarkerPair(SizeFinderContext &ctx, uint64_t from, uint64_t limit, uint8_t first,
                    uint8_t other, uint64_t &at, uint8_t &second);

// The first JPEG marker at or after from in entropy-coded data: 0xFF followed
// by a byte that is not 0x00 (a stuffed 0xFF), 0xFF (fill) or a restart
// marker D0..D7; marker receives that byte. Limits and sourceEnded as
// FindForward.
bool FindJpegMarker(SizeFinderContext &ctx, uint64_t from, uint64_t limit, uint64_t &at, uint8_t &marker,
                    bool *sourceEnded = nullptr);

// True when held, the bytes the source holds where a unit's header should
// stand and the source ends, are the first bytes of the unit's id: none, or
// a part of it. Bytes that are not (zeros after the file's end) say the
// file ended there.
bool StartsAs(const ByteView &held, const char *id);

// Sequential reads for walks (GIF blocks, MRW blocks, maker-note entries):
// keeps the chunk of the hit's bytes it last fetched and fetches the next,
// larger one only when a read leaves it. Nothing at or past limit is read.
class ByteCursor
{
public:
    ByteCursor(SizeFinderContext &ctx, uint64_t limit) : m_ctx(ctx), m_limit(limit) {}

    bool u8(uint64_t offset, uint8_t &value);
    bool be16(uint64_t offset, uint16_t &value);
    bool be32(uint64_t offset, uint32_t &value);
    bool le32(uint64_t offset, uint32_t &value);
    bool matches(uint64_t offset, const void *text, uint64_t length);
    // The bytes [offset, offset + length), or an empty view.
    ByteView view(uint64_t offset, uint64_t length);
    // True when those bytes do not lie wholly inside the source.
    bool pastSourceEnd(uint64_t offset, uint64_t length) const { return m_ctx.pastSourceEnd(offset, length); }

    uint64_t limit() const { return m_limit; }

private:
    SizeFinderContext &m_ctx;
    uint64_t m_limit;
    uint64_t m_base = 0;
    ByteView m_chunk;
    uint64_t m_nextChunk = 64 << 10;
};
