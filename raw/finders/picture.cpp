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
bool skipSubBlocks(ByteCursor &in, uint64_t &pos)
{
    for (;;) {
        uint8_t length = 0;
        if (!in.u8(pos, length))
            return false;
        pos += 1 + uint64_t(length);
        if (!length)
            return true;
    }
}

} // namespace

GifStep SkipGifBlocks(ByteCursor &in, uint64_t &pos)
{
    uint8_t b = 0;
    if (!in.u8(pos, b))
        return GifStep::Failed;
    switch (b) {
    case 0x3B:
        ++pos;
        return GifStep::Trailer;
    case 0x21:   // introducer, label, data sub-blocks (whatever the label)
        pos += 2;
        return skipSubBlocks(in, pos) ? GifStep::Block : GifStep::Failed;
    case 0x2C: {
        // Image descriptor (10 bytes, flags last), local colour table, LZW
        // code size, image data sub-blocks.
        uint8_t flags = 0;
        if (!in.u8(pos + 9, flags))
            return GifStep::Failed;
        pos += 10;
        if (flags & 0x80)
            pos += 3ull << ((flags & 7) + 1);
        pos += 1;
        return skipSubBlocks(in, pos) ? GifStep::Block : GifStep::Failed;
    }
    default:
        // A stray byte between blocks is stepped over as a sub-block of its
        // own length.
        pos += b == 1 ? 1 : 1 + uint64_t(b);
        return GifStep::Block;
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
    ByteCursor in(ctx, GifWindow);
    const ByteView head = in.view(0, 13);
    if (!head.matches(0, "GIF89a", 6) && !head.matches(0, "GIF87a", 6))
        return false;
    const uint8_t flags = head.u8(10);
    const uint64_t globalTable = (flags & 0x80) ? 3ull << ((flags & 7) + 1) : 0;

    // Each step moves forward by at least one byte, and nothing past the
    // window is read, so the walk ends.
    uint64_t pos = 13 + globalTable;
    for (;;) {
        if (ctx.aborted())
            return false;
        switch (SkipGifBlocks(in, pos)) {
        case GifStep::Trailer:
            wholeFilePreview(ctx, pos);
            return true;
        case GifStep::Failed:
            return false;
        case GifStep::Block:
            if (pos >= GifWindow)
                return false;
            break;
        }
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
    if (!haveEnd)
        return false;
    wholeFilePreview(ctx, end + 8);
    return true;
}
