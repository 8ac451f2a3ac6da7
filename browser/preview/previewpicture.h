// Pictures of the preview, decoded from a file's bytes by the picture
// readers the program ships with (JPEG, GIF, TIFF, PNG and BMP): the format
// is found from the content alone, never from the name.
#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>

// What one decode may allocate for its picture, in MiB: a photo of 32
// million pixels (larger JPEGs are scaled while they decode).
constexpr int PreviewAllocationLimitMB = 128;
// Samples per pixel of a TIFF the preview decodes: colour, alpha and a few
// extra channels.
constexpr uint32_t MaxTiffSamples = 8;

struct PreviewPicture {
    enum Outcome {
        NotPicture,   // no reader decodes a picture from the bytes
        Decoded,
    };
    Outcome outcome = NotPicture;
    QImage image;     // the picture as shown (scaled down when it was larger)
    QSize fullSize;   // its own width and height
};

// False when a PNG chunk other than the image data, or a TIFF's first
// directory, declares sizes the size bytes cannot hold (a decoder would
// allocate what they say), or a TIFF has more samples a pixel than a picture
// has; true for any other bytes.
bool PreviewSizesHold(const char *data, uint64_t size);

// Decodes size bytes. A picture wider than bound or higher than it is
// scaled to fit inside fitInto, aspect ratio kept, with smooth filtering
// (large JPEGs are scaled while they are decoded); its EXIF orientation is
// applied. Bytes whose header declares more than they hold are no picture,
// nor are bytes that a reader claims but cannot decode.
PreviewPicture DecodePreviewPicture(const char *data, uint64_t size, QSize bound, QSize fitInto);
