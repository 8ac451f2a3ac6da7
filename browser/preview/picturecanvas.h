// The one reader of picture headers for the preview: the format a file's
// first bytes carry the signature of, the canvas its header declares (width,
// height, and what the picture reader has to do to make it), and whether the
// sizes its structure declares fit its bytes. Nothing is decoded. The
// preview refuses a canvas that costs more than its bytes can hold or a
// preview may spend, before any reader allocates it, and gives a file only
// to the reader of the format found here.
#pragma once

#include <cstdint>

class ByteView;

struct PictureCanvas {
    enum Format { Unknown, Jpeg, Png, Gif, Bmp, Tiff };
    Format format = Unknown;
    // The canvas the reader makes: for a GIF its logical screen, cut to the
    // right and bottom edges of its frames; the whole screen where the walk
    // finds no frame (the reader may read on where the walk stops, and find
    // one).
    uint64_t width = 0;
    uint64_t height = 0;
    // False where the header does not tell the canvas: a GIF whose screen,
    // as the reader is to get it, has a side of 0, which the reader takes
    // from its first frame instead (one the walk did not find, or one it
    // found drawing nothing).
    bool sizeKnown = true;
    // False only for a JPEG read in one pass: the reader decodes it scaled
    // (an eighth of each side at most) and never holds it whole. Every other
    // picture is held at its full size, or passes through whole row by row.
    bool heldWhole = true;
    // The most pixels one byte of the file can draw, where the reader makes
    // its whole canvas even from bytes that draw none of it (it leaves the
    // rest blank or grey); 0 where a picture cut short is refused anyway.
    uint64_t pixelsPerByte = 0;
    // A GIF whose logical screen is larger than what its frames draw: its
    // screen is to be given as width x height before it is decoded.
    bool gifScreenCut = false;
    // False when the structure declares sizes the file cannot hold, which a
    // reader would allocate as they stand: a PNG chunk other than the image
    // data longer than the bytes after it, or a TIFF's first directory
    // outside the file, with strip or tile lists outside it, or with more
    // samples a pixel than a picture has.
    bool structureHolds = true;

    uint64_t pixels() const { return width * height; }
};

// Samples per pixel of a TIFF the preview decodes: colour, alpha and a few
// extra channels.
constexpr uint32_t MaxTiffSamples = 8;

// The canvas declared by the bytes; Unknown when they carry the signature of
// none of the five formats, or end before the header does.
PictureCanvas DeclaredCanvas(const ByteView &bytes);
PictureCanvas DeclaredCanvas(const unsigned char *data, uint64_t size);
