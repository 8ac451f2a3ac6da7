#include "raw/finders/picture.h"

#include "raw/finders/findertools.h"

#include <algorithm>

namespace {

constexpr uint32_t BmpLargest = 0x6400000;   // 100 MiB: a larger size field is no bitmap's

void wholeFilePreview(SizeFinderContext &ctx, uint64_t size)
{
    ctx.dataSize = size;
    ctx.previewOffset = 0;
    ctx.previewLength = uint32_t(std::min<uint64_t>(size, UINT32_MAX));
}

// Data sub-blocks: a length byte and that many bytes, up to a zero length.
// Past the window a chain longer than most is taken for no GIF's, so that a
// walk through erased bytes (lengths of 255 without end) stops. Cut when the
// source ends before the zero length.
GifStep skipSubBlocks(ByteCursor &in, uint64_t &pos, uint64_t most)
{
    const uint64_t first = pos;
    for (;;) {
        uint8_t length = 0;
        if (!in.u8(pos, length))
            return in.pastSourceEnd(pos, 1) ? GifStep::Cut : GifStep::Failed;
        pos += 1 + uint64_t(length);
        if (!length)
            return GifStep::Block;
        if (pos > GifWindow && pos - first > most)
            return GifStep::Failed;
    }
}

// Past the window only the blocks a GIF is made of are taken (an extension
// of a defined label, an image, the trailer), so that a GIF that lost its
// trailer is not walked through whatever follows it.
bool gifBlockStarts(ByteCursor &in, uint64_t pos)
{
    uint8_t b = 0;
    uint8_t label = 0;
    if (!in.u8(pos, b))
        return false;
    if (b == 0x3B || b == 0x2C)
        return true;
    return b == 0x21 && in.u8(pos + 1, label) && (label == 0x01 || label == 0xF9 || label == 0xFE || label == 0xFF);
}

} // namespace

GifStep SkipGifBlocks(ByteCursor &in, uint64_t &pos)
{
    uint8_t b = 0;
    if (!in.u8(pos, b))
        return in.pastSourceEnd(pos, 1) ? GifStep::Cut : GifStep::Failed;
    switch (b) {
    case 0x3B:
        ++pos;
        return GifStep::Trailer;
    case 0x21: {   // introducer, label, data sub-blocks (whatever the label)
        uint8_t label = 0;
        if (!in.u8(pos + 1, label) && in.pastSourceEnd(pos + 1, 1))
            return GifStep::Cut;
        pos += 2;
        const GifStep step = skipSubBlocks(in, pos, GifWindow);
        // An extension of a label no GIF defines is walked like any other,
        // but is none of a GIF's blocks.
        if (step == GifStep::Block && label != 0x01 && label != 0xF9 && label != 0xFE && label != 0xFF)
            return GifStep::Stray;
        return step;
    }
    case 0x2C: {
        // Image descriptor (10 bytes: position, width, height, flags), local
        // colour table, LZW code size, image data sub-blocks. The codes take
        // at most 12 bits a pixel with their clear codes: two bytes a pixel
        // and the length bytes bound the data of any image.
        const ByteView descriptor = in.view(pos, 10);
        if (descriptor.isEmpty())
            return in.pastSourceEnd(pos, 10) ? GifStep::Cut : GifStep::Failed;
        const uint8_t flags = descriptor.u8(9);
        const uint64_t pixels = uint64_t(descriptor.le16(5)) * descriptor.le16(7);
        pos += 10;
        if (flags & 0x80)
            pos += 3ull << ((flags & 7) + 1);
        pos += 1;
        const uint64_t most = 2 * pixels + (2 * pixels) / 255 + 512;
        return skipSubBlocks(in, pos, most);
    }
    default:
        // A stray byte between blocks is stepped over as a sub-block of its
        // own length.
        pos += b == 1 ? 1 : 1 + uint64_t(b);
        return GifStep::Stray;
    }
}

bool FindBmpSize(SizeFinderContext &ctx)
{
    // Two letters and a size field are met by chance about once in 65,536
    // sectors of old data: take the file only when the rest of its header is
    // a bitmap header too.
    const ByteView head = ctx.bytes.viewUpTo(0, ctx.sectorSize);
    uint32_t size = 0;
    uint16_t reserved1 = 1;
    uint16_t reserved2 = 1;
    uint32_t pixelOffset = 0;
    uint32_t infoSize = 0;
    uint16_t planes = 0;
    uint16_t bitsPerPixel = 0;
    bool header = head.le32(2, size) && head.le16(6, reserved1) && head.le16(8, reserved2)
                  && head.le32(10, pixelOffset) && head.le32(14, infoSize);
    if (header) {
        // The old core header holds 16-bit dimensions, every later one 32-bit.
        const uint64_t planesAt = infoSize == 12 ? 22 : 26;
        header = head.le16(planesAt, planes) && head.le16(planesAt + 2, bitsPerPixel);
    }
    const bool knownInfoSize = infoSize == 12 || infoSize == 40 || infoSize == 52 || infoSize == 56
                               || infoSize == 64 || infoSize == 108 || infoSize == 124;
    const bool knownDepth = bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16
                            || bitsPerPixel == 24 || bitsPerPixel == 32;
    if (!header || size > BmpLargest || reserved1 != 0 || reserved2 != 0 || !knownInfoSize || planes != 1
        || !knownDepth || pixelOffset < 14 + uint64_t(infoSize) || pixelOffset >= size) {
        ctx.dataSize = 0;
        ctx.previewOffset = 0;
        ctx.previewLength = 0;
        return false;
    }
    wholeFilePreview(ctx, size);
    return true;
}

bool FindGifSize(SizeFinderContext &ctx)
{
    // An intact GIF ends with its trailer however large it is; the window
    // bounds only the lenient walk that steps over stray bytes.
    ByteCursor in(ctx, ctx.remainingBytes());
    const ByteView head = in.view(0, 13);
    if (!head.matches(0, "GIF89a", 6) && !head.matches(0, "GIF87a", 6))
        return false;
    const uint8_t flags = head.u8(10);
    const uint64_t globalTable = (flags & 0x80) ? 3ull << ((flags & 7) + 1) : 0;
    // The source's end cuts a GIF whose header and colour table are whole
    // and whose walk up to the end met none but a GIF's own blocks.
    bool sound = !ctx.pastSourceEnd(0, 13 + globalTable);

    // Each step moves forward by at least one byte, and nothing past the
    // source's end is read, so the walk ends.
    uint64_t pos = 13 + globalTable;
    for (;;) {
        if (ctx.aborted())
            return false;
        if (pos >= GifWindow && !ctx.pastSourceEnd(pos, 1) && !gifBlockStarts(in, pos))
            return false;
        switch (SkipGifBlocks(in, pos)) {
        case GifStep::Trailer:
            wholeFilePreview(ctx, pos);
            return true;
        case GifStep::Failed:
            return false;
        case GifStep::Cut:
            if (!sound)
                return false;
            ctx.cutAtSourceEnd();
            wholeFilePreview(ctx, ctx.dataSize);
            return true;
        case GifStep::Stray:
            sound = false;
            break;
        case GifStep::Block:
            break;
        }
    }
}

// The end of a PNG walked chunk by chunk from its signature: a length, a
// type of four letters, the data and a CRC, the first chunk IHDR, the last
// IEND. Only the chunk headers are read. 0 when the chain breaks first. The
// source may end before IEND: with IHDR whole and every chunk header before
// the end sound, the PNG is cut there (cut is set).
uint64_t walkPngChunks(SizeFinderContext &ctx, bool &cut)
{
    // The signature and the whole IHDR chunk: 13 bytes of data.
    constexpr uint64_t HeaderBytes = 8 + 12 + 13;
    uint64_t pos = 8;
    for (bool first = true;; first = false) {
        if (ctx.aborted())
            return 0;
        if (!first && ctx.pastSourceEnd(pos, 8)) {
            cut = true;
            return ctx.remainingBytes();
        }
        const ByteView chunk = ctx.bytes.view(pos, 8);
        uint32_t length = 0;
        if (!chunk.be32(0, length) || length > 0x7FFFFFFF)
            return 0;
        for (uint64_t i = 4; i < 8; ++i) {
            const uint8_t c = chunk.u8(i);
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                return 0;
        }
        if (first && (!chunk.matches(4, "IHDR", 4) || ctx.pastSourceEnd(0, HeaderBytes)))
            return 0;
        const uint64_t end = pos + 12 + length;
        if (chunk.matches(4, "IEND", 4)) {
            if (ctx.pastSourceEnd(end - 4, 4)) {
                cut = true;
                return ctx.remainingBytes();
            }
            return ctx.bytes.view(end - 4, 4).isEmpty() ? 0 : end;
        }
        pos = end;
    }
}

bool FindPngSize(SizeFinderContext &ctx)
{
    const ByteView head = ctx.bytes.viewUpTo(0, 8);
    if (!head.matches(0, "\x89PNG\r\n\x1a\n", 8) || ctx.aborted())
        return false;

    // The end chunk's type and CRC end the file; a further PNG signature met
    // first means this one lost its end: it ends where the next begins.
    static const char iend[] = "IEND\xAE\x42\x60\x82";
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    uint64_t end = 0;
    uint64_t next = 0;
    const bool haveEnd = FindForward(ctx, 8, PngWindow, iend, 8, end);
    if (ctx.aborted())
        return false;
    const bool haveNext = FindForward(ctx, 8, haveEnd ? end + 8 : PngWindow, signature, 8, next);
    if (haveNext && (!haveEnd || next < end)) {
        wholeFilePreview(ctx, next);
        return true;
    }
    if (haveEnd) {
        wholeFilePreview(ctx, end + 8);
        return true;
    }
    // Nothing inside the window: a larger PNG is measured by its chunks, and
    // so is one that the source's end cut.
    bool cut = false;
    const uint64_t walked = walkPngChunks(ctx, cut);
    if (!walked)
        return false;
    if (cut)
        ctx.cutAtSourceEnd();
    wholeFilePreview(ctx, walked);
    return true;
}
