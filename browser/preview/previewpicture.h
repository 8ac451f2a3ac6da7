// Pictures of the preview, decoded from a file's bytes by the picture
// readers the program ships with (JPEG, GIF, TIFF, PNG and BMP): the format
// is found from the content alone, never from the name.
#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>

struct PreviewPicture {
    enum Outcome {
        NotPicture,   // no reader knows the bytes
        Damaged,      // a reader knows them but cannot decode a picture
        Decoded,
    };
    Outcome outcome = NotPicture;
    QImage image;     // the picture as shown (scaled down when it was larger)
    QSize fullSize;   // its own width and height
};

// Decodes size bytes. A picture wider than bound or higher than it is
// scaled to fit inside fitInto, aspect ratio kept, with smooth filtering
// (large JPEGs are scaled while they are decoded).
PreviewPicture DecodePreviewPicture(const char *data, uint64_t size, QSize bound, QSize fitInto);
