// Audio files sized by their headers or by a walk over their chunks: RIFF
// WAVE, AIFF and AIFF-C, Sun/NeXT ".snd", standard MIDI files and Reason
// songs.

#include "raw/finders/findertools.h"
#include "raw/finders/mediafinders.h"
#include "raw/finders/titletext.h"

#include <algorithm>

namespace {

// No walk takes more steps than this, whatever the file holds.
constexpr uint32_t MaxChunks = 1u << 20;
constexpr uint64_t MaxInfoTitle = 256;
constexpr uint64_t MaxTrackName = 128;

// IFF and RIFF chunks are padded to an even length: a chunk of length bytes
// ends its header, its data and the pad byte after odd data later.
uint64_t paddedChunkEnd(uint32_t length)
{
    return uint64_t(length) + (length & 1) + 8;
}

// The title of a WAVE file from its INFO list at pos: the first entry's text,
// or the album (IPRD) when the first entry is the artist (IART) and the album
// follows it.
void readInfoTitle(SizeFinderContext &ctx, uint64_t pos)
{
    const ByteView first = ctx.bytes.viewUpTo(pos + 12, 8);
    if (!first.has(0, 8))
        return;
    const uint64_t length = first.le32(4);
    if (first.matches(0, "IART")) {
        const uint64_t album = pos + 21 + length;
        const ByteView entry = ctx.bytes.viewUpTo(album, 8);
        if (entry.matches(0, "IPRD") && entry.has(4, 4)) {
            const uint64_t albumLength = std::min<uint64_t>(entry.le32(4), MaxInfoTitle);
            ctx.title = Latin1Title(ctx.bytes.viewUpTo(album + 8, albumLength), 0, MaxInfoTitle);
            return;
        }
    }
    ctx.title = Latin1Title(ctx.bytes.viewUpTo(pos + 20, std::min(length, MaxInfoTitle)), 0, MaxInfoTitle);
}

} // namespace

bool FindWavSize(SizeFinderContext &ctx)
{
    if (ctx.aborted())
        return false;
    const ByteView head = ctx.bytes.view(0, 20);
    if (!head.matches(0, "RIFF") || !head.matches(8, "WAVE") || !head.matches(12, "fmt "))
        return false;
    // The RIFF length is the size, with the pad byte that follows an odd
    // one; the chunks are walked for the title only.
    const uint64_t size = paddedChunkEnd(head.le32(4));
    ctx.dataSize = size;

    const uint64_t end = std::min(size, ctx.remainingBytes());
    uint64_t pos = uint64_t(head.le32(16)) + 20;
    for (uint32_t step = 0; pos < end && step < MaxChunks; ++step) {
        if (ctx.aborted())
            return false;
        const ByteView chunk = ctx.bytes.viewUpTo(pos, 12);
        if (!chunk.has(0, 8))
            break;
        const uint64_t length = chunk.le32(4);
        if (chunk.matches(0, "data") || chunk.matches(0, "smpl")) {
            pos += paddedChunkEnd(length);
        } else if (chunk.matches(0, "LIST")) {
            if (chunk.matches(8, "INFO")) {
                readInfoTitle(ctx, pos);
                break;
            }
            pos += paddedChunkEnd(length);
        } else {
            break;
        }
    }
    return true;
}

bool FindAiffSize(SizeFinderContext &ctx)
{
    if (ctx.aborted())
        return false;
    const ByteView head = ctx.bytes.view(0, 12);
    if (!head.matches(0, "FORM") || !(head.matches(8, "AIFF") || head.matches(8, "AIFC")))
        return false;
    ctx.dataSize = paddedChunkEnd(head.be32(4));
    return true;
}

bool FindAuSize(SizeFinderContext &ctx)
{
    if (ctx.aborted())
        return false;
    const ByteView head = ctx.bytes.view(0, 12);
    if (!head.matches(0, ".snd"))
        return false;
    // Header length plus data length, as the format's 32-bit fields add up.
    ctx.dataSize = uint32_t(head.be32(4) + head.be32(8));
    return true;
}

bool FindMidiSize(SizeFinderContext &ctx)
{
    const ByteView head = ctx.bytes.view(0, 8);
    if (!head.matches(0, "MThd"))
        return false;
    uint64_t pos = uint64_t(head.be32(4)) + 8;
    // The header counts the tracks: a file whose tracks the source's end
    // stops short of is cut there, when the header is whole.
    uint16_t tracks = 0;
    const bool counted = head.be32(4) >= 6 && !ctx.pastSourceEnd(0, pos)
                         && ctx.bytes.view(10, 2).be16(0, tracks);
    uint32_t seenTracks = 0;
    bool seen = false;
    for (uint32_t step = 0; step < MaxChunks; ++step) {
        if (ctx.aborted())
            return false;
        const ByteView track = ctx.bytes.viewUpTo(pos, 12);
        if (ctx.pastSourceEnd(pos, 8) && counted && seenTracks < tracks && StartsAs(track, "MTrk")) {
            ctx.skip = true;
            return ctx.cutAtSourceEnd();
        }
        if (!track.has(0, 8) || !track.matches(0, "MTrk"))
            break;
        const uint64_t length = track.be32(4);
        // A track that starts with its name (delta 0, meta event 3): the
        // last named track names the file.
        if (track.has(8, 4) && track.u8(8) == 0x00 && track.u8(9) == 0xFF && track.u8(10) == 0x03) {
            const uint64_t n = std::min<uint64_t>(track.u8(11), MaxTrackName);
            ctx.title = Latin1Title(ctx.bytes.viewUpTo(pos + 12, n), 0, MaxTrackName);
        }
        pos += length + 8;
        seen = true;
        ++seenTracks;
        if (length == 0)
            break;
    }
    if (!seen)
        return false;
    ctx.dataSize = pos;
    ctx.skip = true;
    return true;
}

bool FindRpsSize(SizeFinderContext &ctx)
{
    const ByteView head = ctx.bytes.view(0, 12);
    if (!head.matches(0, "FORM") || !head.matches(8, "RPS2"))
        return false;
    const uint64_t declared = uint64_t(head.be32(4)) + 8;
    const uint64_t ss = ctx.sectorSize;

    uint64_t pos = 24;
    uint64_t off = 0;
    bool seen = false;
    for (uint32_t step = 0; step < MaxChunks; ++step) {
        if (ctx.aborted())
            return false;
        off = pos % ss;
        const ByteView chunk = ctx.bytes.view(pos, 8);
        if (!chunk.matches(0, "FORM") && !chunk.matches(0, "BODY"))
            break;
        const uint64_t length = chunk.be32(4);
        pos += length + 8;
        ctx.skip = true;
        seen = true;
        if (length == 0)
            break;
    }
    if (!seen)
        return false;
    // The FORM's declared end, when the chunks reach it or it lies within
    // the rest of the 512 bytes the walk ended in; else the walk's end.
    if (declared <= pos || int64_t(declared - pos) < 512 - int64_t(off))
        ctx.dataSize = declared;
    else
        ctx.dataSize = pos;
    return true;
}
