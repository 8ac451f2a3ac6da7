// The canvas a picture's header declares, read from the file's first bytes
// without decoding anything: its width and height, and what the picture
// reader has to do to make it. The preview refuses a canvas that costs more
// than its bytes can hold or a preview may spend, before any reader
// allocates it.
#pragma once

#include <cstdint>

struct PictureCanvas {
    enum Format { Unknown, Jpeg, Png, Gif, Bmp, Tiff };
    Format format = Unknown;
    // The canvas the reader makes: for a GIF its logical screen, cut to the
    // right and bottom edges of its frames (0 x 0 without a frame).
    uint64_t width = 0;
    uint64_t height = 0;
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

    uint64_t pixels() const { return width * height; }
};

// The canvas declared by size bytes; Unknown when they begin no picture of
// the five formats, or end before its header does.
PictureCanvas DeclaredCanvas(const unsigned char *data, uint64_t size);
