#include "browser/preview/picturecanvas.h"

#include <algorithm>
#include <cstring>

namespace {

uint64_t le16(const unsigned char *p)
{
    return uint64_t(p[0]) | uint64_t(p[1]) << 8;
}

uint64_t le32(const unsigned char *p)
{
    return le16(p) | le16(p + 2) << 16;
}

uint64_t be16(const unsigned char *p)
{
    return uint64_t(p[0]) << 8 | p[1];
}

uint64_t be32(const unsigned char *p)
{
    return be16(p) << 16 | be16(p + 2);
}

// Sides are kept below 2^32, so that their product never wraps.
uint64_t side(uint64_t value)
{
    return std::min<uint64_t>(value, UINT32_MAX);
}

// An LZW code stands for at most 4096 pixels and takes 12 bits once its
// strings are that long (shorter codes stand for shorter strings).
constexpr uint64_t GifPixelsPerByte = 4096 * 8 / 12;
// Every 8 x 8 block of the first component takes at least one bit of a
// Huffman-coded scan; the reader makes grey blocks for bytes that are not
// there.
constexpr uint64_t JpegPixelsPerByte = 64 * 8;
// A run of at most 255 pixels takes two bytes; the reader leaves undrawn
// pixels blank.
constexpr uint64_t BmpRlePixelsPerByte = 128;

// The logical screen, and the right and bottom edges of the frames: the
// reader makes a canvas of the screen, so one that is larger than every
// frame is cut to them. The walk follows the blocks as the reader does and
// stops where it would.
PictureCanvas gifCanvas(const unsigned char *d, uint64_t size)
{
    PictureCanvas canvas;
    if (size < 13 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0))
        return canvas;
    canvas.format = PictureCanvas::Gif;
    canvas.pixelsPerByte = GifPixelsPerByte;
    const uint64_t screenWidth = le16(d + 6);
    const uint64_t screenHeight = le16(d + 8);

    uint64_t at = 13;
    if (d[10] & 0x80)
        at += 3ull << ((d[10] & 7) + 1);
    auto skipSubBlocks = [&]() {
        while (at < size) {
            const uint64_t length = d[at++];
            if (!length)
                return true;
            at += length;
        }
        return false;
    };
    bool framed = false;
    uint64_t right = 0;
    uint64_t bottom = 0;
    while (at < size) {
        const unsigned char introducer = d[at];
        if (introducer == 0x21) {
            at += 2;
            if (!skipSubBlocks())
                break;
            continue;
        }
        if (introducer != 0x2C || size - at < 10)
            break;
        const unsigned char *frame = d + at;
        right = std::max(right, le16(frame + 1) + le16(frame + 5));
        bottom = std::max(bottom, le16(frame + 3) + le16(frame + 7));
        framed = true;
        at += 10;
        if (frame[9] & 0x80)
            at += 3ull << ((frame[9] & 7) + 1);
        ++at;   // the LZW minimum code size
        if (!skipSubBlocks())
            break;
    }

    // Without a frame the reader makes no canvas at all. A screen of 0
    // takes the frames' size too.
    if (framed) {
        canvas.width = std::min<uint64_t>(screenWidth ? std::min(screenWidth, right) : right, 0xFFFF);
        canvas.height = std::min<uint64_t>(screenHeight ? std::min(screenHeight, bottom) : bottom, 0xFFFF);
        canvas.gifScreenCut = canvas.width != screenWidth || canvas.height != screenHeight;
    }
    return canvas;
}

// The first frame header, and whether the first scan holds every component:
// a progressive or lossless picture, or one whose components come in scans
// of their own, is held whole while it decodes.
PictureCanvas jpegCanvas(const unsigned char *d, uint64_t size)
{
    PictureCanvas canvas;
    if (size < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return canvas;
    uint64_t at = 2;
    unsigned char frameMarker = 0;
    uint64_t components = 0;
    while (at < size) {
        // Bytes between segments are passed over, as the reader does.
        while (at < size && d[at] != 0xFF)
            ++at;
        while (at < size && d[at] == 0xFF)
            ++at;
        if (at >= size)
            break;
        const unsigned char marker = d[at++];
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        if (marker == 0xD9 || size - at < 2)
            break;
        const uint64_t length = be16(d + at);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && !frameMarker) {
            if (size - at < 8)
                break;
            frameMarker = marker;
            canvas.format = PictureCanvas::Jpeg;
            canvas.pixelsPerByte = JpegPixelsPerByte;
            canvas.height = be16(d + at + 3);
            canvas.width = be16(d + at + 5);
            components = d[at + 7];
        }
        if (marker == 0xDA) {
            const bool sequential = frameMarker == 0xC0 || frameMarker == 0xC1 || frameMarker == 0xC9;
            if (sequential && size - at >= 3 && d[at + 2] >= components)
                canvas.heldWhole = false;
            break;
        }
        at += length;
    }
    return canvas;
}

PictureCanvas pngCanvas(const unsigned char *d, uint64_t size)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PictureCanvas canvas;
    if (size < 24 || std::memcmp(d, signature, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0)
        return canvas;
    canvas.format = PictureCanvas::Png;
    canvas.width = be32(d + 16);
    canvas.height = be32(d + 20);
    return canvas;
}

PictureCanvas bmpCanvas(const unsigned char *d, uint64_t size)
{
    PictureCanvas canvas;
    if (size < 26 || d[0] != 'B' || d[1] != 'M')
        return canvas;
    const uint64_t header = le32(d + 14);
    if (header == 12) {
        canvas.width = le16(d + 18);
        canvas.height = le16(d + 20);
    } else if (header >= 16) {
        // Signed: a negative height is a picture stored top down.
        const auto magnitude = [](uint64_t v) { return v & 0x80000000u ? 0x100000000ull - v : v; };
        canvas.width = magnitude(le32(d + 18));
        canvas.height = magnitude(le32(d + 22));
        if (header >= 20 && size >= 34) {
            const uint64_t compression = le32(d + 30);
            if (compression == 1 || compression == 2)
                canvas.pixelsPerByte = BmpRlePixelsPerByte;
        }
    } else {
        return canvas;
    }
    canvas.format = PictureCanvas::Bmp;
    return canvas;
}

// The first directory's width and height, of a TIFF or a BigTIFF.
PictureCanvas tiffCanvas(const unsigned char *d, uint64_t size)
{
    PictureCanvas canvas;
    if (size < 16)
        return canvas;
    bool big = false;
    if (std::memcmp(d, "MM", 2) == 0)
        big = true;
    else if (std::memcmp(d, "II", 2) != 0)
        return canvas;
    const auto get = [&](const unsigned char *p, int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= uint64_t(p[big ? bytes - 1 - i : i]) << (8 * i);
        return v;
    };
    const uint64_t version = get(d + 2, 2);
    if (version != 42 && version != 43)
        return canvas;
    const bool bigTiff = version == 43;
    const uint64_t ifd = bigTiff ? get(d + 8, 8) : get(d + 4, 4);
    const uint64_t countBytes = bigTiff ? 8 : 2;
    const uint64_t entryBytes = bigTiff ? 20 : 12;
    if (ifd > size || size - ifd < countBytes)
        return canvas;
    canvas.format = PictureCanvas::Tiff;
    const uint64_t entries = std::min(get(d + ifd, int(countBytes)), (size - ifd - countBytes) / entryBytes);
    for (uint64_t e = 0; e < entries; ++e) {
        const unsigned char *entry = d + ifd + countBytes + e * entryBytes;
        const uint64_t tag = get(entry, 2);
        if (tag != 256 && tag != 257)
            continue;
        const uint64_t type = get(entry + 2, 2);
        const unsigned char *value = entry + (bigTiff ? 12 : 8);
        const uint64_t number = type == 3 ? get(value, 2) : type == 4 ? get(value, 4) : type == 16 ? get(value, 8) : 0;
        (tag == 256 ? canvas.width : canvas.height) = number;
    }
    return canvas;
}

} // namespace

PictureCanvas DeclaredCanvas(const unsigned char *data, uint64_t size)
{
    if (!data)
        return PictureCanvas();
    for (PictureCanvas (*read)(const unsigned char *, uint64_t) : {jpegCanvas, pngCanvas, gifCanvas, bmpCanvas, tiffCanvas}) {
        PictureCanvas canvas = read(data, size);
        if (canvas.format != PictureCanvas::Unknown) {
            canvas.width = side(canvas.width);
            canvas.height = side(canvas.height);
            return canvas;
        }
    }
    return PictureCanvas();
}
