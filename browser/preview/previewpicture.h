// Pictures of the preview, decoded from a file's bytes by the picture
// readers the program ships with (JPEG, GIF, TIFF, PNG and BMP): the format
// is found from the content alone, never from the name, and only the reader
// of that format is given the bytes.
#pragma once

#include <QImage>
#include <QSize>
#include <atomic>
#include <cstdint>

struct PictureCanvas;

// What one decode may allocate for its picture, in MiB: a photo of 32
// million pixels (larger JPEGs are scaled while they decode).
constexpr int PreviewAllocationLimitMB = 128;
// Pixels of a picture the preview decodes at most, so that no header can hold
// the window: 4096 x 4096 (a photo of 16 megapixels) for a picture the reader
// holds whole or passes through whole, and 16 times that for a JPEG read in
// one pass, which decodes at an eighth of each side.
constexpr uint64_t MaxPreviewPixels = uint64_t(1) << 24;
constexpr uint64_t MaxScaledJpegPixels = uint64_t(1) << 28;
// Pixels any header may declare, whatever few bytes follow it.
constexpr uint64_t FreePreviewPixels = uint64_t(1) << 20;

struct PreviewPicture {
    enum Outcome {
        NotPicture,   // no reader decodes a picture from the bytes
        Decoded,
    };
    Outcome outcome = NotPicture;
    QImage image;     // the picture as shown (scaled down when it was larger)
    QSize fullSize;   // its own width and height
};

// False when the structure of the picture the bytes begin declares sizes
// its bytes cannot hold (PictureCanvas::structureHolds), when its header
// does not tell its canvas (PictureCanvas::sizeKnown), or when its canvas
// (a GIF's cut to its frames) has more pixels than the limits above, or than
// its bytes can draw where the reader would make it whole from fewer; true
// for any other bytes.
bool PreviewSizesHold(const char *data, uint64_t size);

// Decodes size bytes with the reader of the format their signature names.
// A picture wider than bound or higher than it is scaled to fit inside
// fitInto, aspect ratio kept, with smooth filtering (large JPEGs are scaled
// while they are decoded); its EXIF orientation is applied. A GIF's logical
// screen is cut to what its frames draw. Bytes of no format, bytes whose
// sizes do not hold (PreviewSizesHold), and bytes that their reader cannot
// decode are no picture; so is a picture that its reader declares, or
// decodes, larger than the limits allow, and a GIF that it decodes larger
// than the canvas it was given. Once stop (when given) is set, the reader
// gets no more bytes, so the decode ends soon with no picture.
PreviewPicture DecodePreviewPicture(const char *data, uint64_t size, QSize bound, QSize fitInto,
                                    const std::atomic<bool> *stop = nullptr);

// The picture shown for image, as its reader decoded it from bytes whose
// header declared canvas. scaledFrom is invalid where the reader decoded the
// picture whole: the decoded size is then what is held to the limits (a GIF
// no larger than the canvas it was given), scaled as above and reported.
// Where the reader scaled while it decoded, scaledFrom is the size it
// scaled from, which is reported.
PreviewPicture ShownPreviewPicture(const PictureCanvas &canvas, QImage image, QSize scaledFrom, QSize bound,
                                   QSize fitInto);
