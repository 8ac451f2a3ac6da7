#include "browser/preview/picturecanvas.h"

#include "media/byteview.h"

#include <algorithm>

namespace {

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

const unsigned char PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The logical screen, and the right and bottom edges of the frames: the
// reader makes a canvas of the screen, so one that is larger than every
// frame is cut to them. The walk follows the blocks and stops at the first
// byte it does not expect; the reader may read on there (it takes an
// extension whose first block is empty as going on), so where the walk
// finds no frame the canvas is the whole screen.
PictureCanvas gifCanvas(const ByteView &d)
{
    PictureCanvas canvas;
    if (d.size() < 13 || (!d.matches(0, "GIF87a") && !d.matches(0, "GIF89a")))
        return canvas;
    canvas.format = PictureCanvas::Gif;
    canvas.pixelsPerByte = GifPixelsPerByte;
    const uint64_t screenWidth = d.le16(6);
    const uint64_t screenHeight = d.le16(8);
    const uint64_t size = d.size();

    uint64_t at = 13;
    if (d.u8(10) & 0x80)
        at += 3ull << ((d.u8(10) & 7) + 1);
    auto skipSubBlocks = [&]() {
        while (at < size) {
            const uint64_t length = d.u8(at++);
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
        const uint8_t introducer = d.u8(at);
        if (introducer == 0x21) {
            at += 2;
            if (!skipSubBlocks())
                break;
            continue;
        }
        const ByteView frame = d.sub(at, 10);
        if (introducer != 0x2C || frame.isEmpty())
            break;
        right = std::max<uint64_t>(right, uint64_t(frame.le16(1)) + frame.le16(5));
        bottom = std::max<uint64_t>(bottom, uint64_t(frame.le16(3)) + frame.le16(7));
        framed = true;
        at += 10;
        if (frame.u8(9) & 0x80)
            at += 3ull << ((frame.u8(9) & 7) + 1);
        ++at;   // the LZW minimum code size
        if (!skipSubBlocks())
            break;
    }

    // A screen of 0 takes the frames' size too.
    if (framed) {
        canvas.width = std::min<uint64_t>(screenWidth ? std::min(screenWidth, right) : right, 0xFFFF);
        canvas.height = std::min<uint64_t>(screenHeight ? std::min(screenHeight, bottom) : bottom, 0xFFFF);
        canvas.gifScreenCut = canvas.width != screenWidth || canvas.height != screenHeight;
    } else {
        canvas.width = screenWidth;
        canvas.height = screenHeight;
    }
    // Given a side of 0, the reader takes it from its first frame, whatever
    // that frame declares.
    canvas.sizeKnown = canvas.width && canvas.height;
    return canvas;
}

// The first frame header, and whether the first scan holds every component:
// a progressive or lossless picture, or one whose components come in scans
// of their own, is held whole while it decodes.
PictureCanvas jpegCanvas(const ByteView &d)
{
    PictureCanvas canvas;
    const uint64_t size = d.size();
    if (size < 4 || d.u8(0) != 0xFF || d.u8(1) != 0xD8)
        return canvas;
    uint64_t at = 2;
    uint8_t frameMarker = 0;
    uint64_t components = 0;
    while (at < size) {
        // Bytes between segments are passed over, as the reader does.
        while (at < size && d.u8(at) != 0xFF)
            ++at;
        while (at < size && d.u8(at) == 0xFF)
            ++at;
        if (at >= size)
            break;
        const uint8_t marker = d.u8(at++);
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        uint16_t length = 0;
        if (marker == 0xD9 || !d.be16(at, length))
            break;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && !frameMarker) {
            const ByteView header = d.sub(at, 8);
            if (header.isEmpty())
                break;
            frameMarker = marker;
            canvas.format = PictureCanvas::Jpeg;
            canvas.pixelsPerByte = JpegPixelsPerByte;
            canvas.height = header.be16(3);
            canvas.width = header.be16(5);
            components = header.u8(7);
        }
        if (marker == 0xDA) {
            const bool sequential = frameMarker == 0xC0 || frameMarker == 0xC1 || frameMarker == 0xC9;
            uint8_t scanComponents = 0;
            if (sequential && d.u8(at + 2, scanComponents) && scanComponents >= components)
                canvas.heldWhole = false;
            break;
        }
        at += length;
    }
    return canvas;
}

// The header, and the chunks: one that declares more bytes than the file
// holds is refused (libpng would allocate what a text chunk declares). Only
// the image data may be cut short: what there is of it still decodes, and
// its length is never allocated.
PictureCanvas pngCanvas(const ByteView &d)
{
    PictureCanvas canvas;
    if (d.size() < 24 || !d.matches(0, PngSignature, 8) || !d.matches(12, "IHDR"))
        return canvas;
    canvas.format = PictureCanvas::Png;
    canvas.width = d.be32(16);
    canvas.height = d.be32(20);
    for (uint64_t at = 8; d.has(at, 8);) {
        const uint64_t length = d.be32(at);
        if (length > 0x7FFFFFFF) {
            canvas.structureHolds = false;
            break;
        }
        if (d.matches(at + 4, "IEND"))
            break;
        if (!d.has(at, length + 12)) {
            canvas.structureHolds = d.matches(at + 4, "IDAT");
            break;
        }
        at += length + 12;
    }
    return canvas;
}

PictureCanvas bmpCanvas(const ByteView &d)
{
    PictureCanvas canvas;
    if (d.size() < 26 || !d.matches(0, "BM"))
        return canvas;
    const uint64_t header = d.le32(14);
    if (header == 12) {
        canvas.width = d.le16(18);
        canvas.height = d.le16(20);
    } else if (header >= 16) {
        // Signed: a negative height is a picture stored top down.
        const auto magnitude = [](uint64_t v) { return v & 0x80000000u ? 0x100000000ull - v : v; };
        canvas.width = magnitude(d.le32(18));
        canvas.height = magnitude(d.le32(22));
        uint32_t compression = 0;
        if (header >= 20 && d.le32(30, compression) && (compression == 1 || compression == 2))
            canvas.pixelsPerByte = BmpRlePixelsPerByte;
    } else {
        return canvas;
    }
    canvas.format = PictureCanvas::Bmp;
    return canvas;
}

// A TIFF's or a BigTIFF's first directory: its width and height, and the
// numbers libtiff sizes its buffers from. The directory must lie in the
// file, with a sample count a picture can have and its strip or tile lists
// inside the file.
PictureCanvas tiffCanvas(const ByteView &d)
{
    PictureCanvas canvas;
    const bool classic = d.matches(0, "II*\0", 4) || d.matches(0, "MM\0*", 4);
    const bool bigTiff = d.matches(0, "II+\0", 4) || d.matches(0, "MM\0+", 4);
    if (!classic && !bigTiff)
        return canvas;
    const bool big = d.u8(0) == 'M';
    if (d.size() < 16)
        return canvas;
    canvas.format = PictureCanvas::Tiff;
    // A number of width bytes (1, 2, 4 or 8) in the file's byte order; 0
    // where it does not lie in the file.
    const auto get = [&](uint64_t at, uint64_t width) -> uint64_t {
        switch (width) {
        case 1:
            return d.u8(at);
        case 2:
            return big ? d.be16(at) : d.le16(at);
        case 4:
            return big ? d.be32(at) : d.le32(at);
        default:
            return big ? d.be64(at) : d.le64(at);
        }
    };
    const uint64_t countBytes = bigTiff ? 8 : 2;
    const uint64_t entryBytes = bigTiff ? 20 : 12;
    const uint64_t inlineBytes = bigTiff ? 8 : 4;
    const uint64_t ifd = get(inlineBytes, inlineBytes);
    const uint64_t entries = d.has(ifd, countBytes) ? get(ifd, countBytes) : 0;
    if (ifd < 8 || !d.has(ifd, countBytes) || entries > d.size() || !d.has(ifd + countBytes, entries * entryBytes)) {
        canvas.structureHolds = false;
        return canvas;
    }
    const uint64_t size = d.size();
    for (uint64_t e = 0; e < entries; ++e) {
        const uint64_t entry = ifd + countBytes + e * entryBytes;
        const uint64_t tag = get(entry, 2);
        const uint64_t type = get(entry + 2, 2);
        const uint64_t count = get(entry + 4, inlineBytes);
        const uint64_t valueAt = entry + 4 + inlineBytes;
        // BYTE, SHORT, LONG and (in a BigTIFF) LONG8; a value that does not
        // fit in the entry lies at the offset it holds.
        const uint64_t unit = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        const uint64_t offset = get(valueAt, inlineBytes);
        const uint64_t value = unit && unit <= inlineBytes ? get(valueAt, unit) : offset;
        switch (tag) {
        case 256:   // ImageWidth
        case 257:   // ImageLength
            (tag == 256 ? canvas.width : canvas.height) = type == 3 || type == 4 || type == 16 ? value : 0;
            break;
        case 277:   // SamplesPerPixel
            if (count == 1 && (value == 0 || value > MaxTiffSamples))
                canvas.structureHolds = false;
            break;
        case 273:   // StripOffsets
        case 279:   // StripByteCounts
        case 324:   // TileOffsets
        case 325: { // TileByteCounts
            // The lists themselves must fit; where they are not held in the
            // entry, they lie at the value as an offset.
            if (!unit || count > size) {
                canvas.structureHolds = false;
                break;
            }
            const uint64_t bytes = count * unit;
            if (bytes > inlineBytes && !d.has(offset, bytes))
                canvas.structureHolds = false;
            if ((tag == 273 || tag == 324) && count == 1 && value > size)
                canvas.structureHolds = false;
            break;
        }
        default:
            break;
        }
    }
    return canvas;
}

} // namespace

PictureCanvas DeclaredCanvas(const ByteView &bytes)
{
    for (PictureCanvas (*read)(const ByteView &) : {jpegCanvas, pngCanvas, gifCanvas, bmpCanvas, tiffCanvas}) {
        PictureCanvas canvas = read(bytes);
        if (canvas.format != PictureCanvas::Unknown) {
            canvas.width = side(canvas.width);
            canvas.height = side(canvas.height);
            return canvas;
        }
    }
    return PictureCanvas();
}

PictureCanvas DeclaredCanvas(const unsigned char *data, uint64_t size)
{
    return DeclaredCanvas(ByteView(data, size));
}
