#include "browser/preview/previewpicture.h"

#include "browser/preview/picturecanvas.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <climits>
#include <cstring>

namespace {

uint32_t be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t tiff16(const unsigned char *p, bool big)
{
    return big ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
}

uint32_t tiff32(const unsigned char *p, bool big)
{
    return big ? be32(p) : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// A PNG's chunks: one that declares more bytes than the file holds is
// refused (libpng would allocate what a text chunk declares). Only the
// image data may be cut short: what there is of it still decodes, and its
// length is never allocated.
bool pngSizesHold(const unsigned char *data, uint64_t size)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(data, signature, 8) != 0)
        return true;
    uint64_t at = 8;
    while (at + 8 <= size) {
        const uint64_t length = be32(data + at);
        if (length > 0x7FFFFFFF)
            return false;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0)
            return true;
        if (length + 12 > size - at)
            return std::memcmp(data + at + 4, "IDAT", 4) == 0;
        at += length + 12;
    }
    return true;
}

// A TIFF's first directory: it must lie in the file, with a sample count a
// picture can have and its strips or tiles inside the file (libtiff sizes
// its buffers from these numbers).
bool tiffSizesHold(const unsigned char *data, uint64_t size)
{
    if (size < 8)
        return true;
    bool big = false;
    if (std::memcmp(data, "II*\0", 4) == 0)
        big = false;
    else if (std::memcmp(data, "MM\0*", 4) == 0)
        big = true;
    else
        return true;
    const uint64_t ifd = tiff32(data + 4, big);
    if (ifd < 8 || ifd + 2 > size)
        return false;
    const uint64_t entries = tiff16(data + ifd, big);
    if (ifd + 2 + entries * 12 > size)
        return false;
    for (uint64_t e = 0; e < entries; ++e) {
        const unsigned char *entry = data + ifd + 2 + e * 12;
        const uint32_t tag = tiff16(entry, big);
        const uint32_t type = tiff16(entry + 2, big);
        const uint64_t count = tiff32(entry + 4, big);
        const uint32_t value = type == 3 ? tiff16(entry + 8, big) : tiff32(entry + 8, big);
        const uint64_t unit = type == 3 ? 2 : type == 4 ? 4 : type == 1 ? 1 : 0;
        switch (tag) {
        case 277:   // SamplesPerPixel
            if (count == 1 && (value == 0 || value > MaxTiffSamples))
                return false;
            break;
        case 273:   // StripOffsets
        case 279:   // StripByteCounts
        case 324:   // TileOffsets
        case 325: { // TileByteCounts
            // The lists themselves must fit; where they are not held in the
            // entry, they lie at the value as an offset.
            if (!unit)
                return false;
            const uint64_t bytes = count * unit;
            if (count > size || (bytes > 4 && (value > size || bytes > size - value)))
                return false;
            if ((tag == 273 || tag == 324) && count == 1 && value > size)
                return false;
            break;
        }
        default:
            break;
        }
    }
    return true;
}

QSize fitted(QSize size, QSize bound, QSize fitInto, bool *larger)
{
    *larger = size.isValid() && (size.width() > bound.width() || size.height() > bound.height());
    return *larger ? size.scaled(fitInto, Qt::KeepAspectRatio) : size;
}

// The canvas within the limits, and within what its bytes can draw where the
// reader would make all of it anyway.
bool canvasHolds(const PictureCanvas &canvas, uint64_t size)
{
    const uint64_t pixels = canvas.pixels();
    if (pixels > (canvas.heldWhole ? MaxPreviewPixels : MaxScaledJpegPixels))
        return false;
    return !canvas.pixelsPerByte || pixels <= FreePreviewPixels
           || (pixels - FreePreviewPixels) / canvas.pixelsPerByte <= size;
}

bool sizesHold(const unsigned char *bytes, uint64_t size, const PictureCanvas &canvas)
{
    return pngSizesHold(bytes, size) && tiffSizesHold(bytes, size) && canvasHolds(canvas, size);
}

} // namespace

bool PreviewSizesHold(const char *data, uint64_t size)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    return !data || sizesHold(bytes, size, DeclaredCanvas(bytes, size));
}

PreviewPicture DecodePreviewPicture(const char *data, uint64_t size, QSize bound, QSize fitInto)
{
    PreviewPicture picture;
    if (!data || size == 0 || size > uint64_t(INT_MAX))
        return picture;
    const auto *declared = reinterpret_cast<const unsigned char *>(data);
    const PictureCanvas canvas = DeclaredCanvas(declared, size);
    if (!sizesHold(declared, size, canvas))
        return picture;
    QByteArray bytes = QByteArray::fromRawData(data, qsizetype(size));
    if (canvas.gifScreenCut) {
        // The reader makes and clears a canvas of the logical screen before
        // the first frame: give it only what the frames draw.
        bytes = QByteArray(data, qsizetype(size));
        bytes[6] = char(canvas.width & 0xFF);
        bytes[7] = char(canvas.width >> 8);
        bytes[8] = char(canvas.height & 0xFF);
        bytes[9] = char(canvas.height >> 8);
    }
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return picture;

    // Only these readers: the others Qt may carry guess at too little of
    // a header (so that any file would "decode"), or read other files. A
    // reader that claims the bytes but decodes nothing hands them on: a text
    // that begins like a picture is still a text.
    for (const char *format : {"jpeg", "png", "gif", "bmp", "tiff"}) {
        buffer.seek(0);
        QImageReader reader(&buffer, format);
        reader.setAutoDetectImageFormat(false);
        // A photo is shown the way up its camera says.
        reader.setAutoTransform(true);
        reader.setAllocationLimit(PreviewAllocationLimitMB);
        if (!reader.canRead())
            continue;
        QSize full = reader.size();
        const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        if (turned)
            full.transpose();
        bool larger = false;
        QSize scaled = fitted(full, bound, fitInto, &larger);
        if (larger) {
            // The reader scales before it turns.
            if (turned)
                scaled.transpose();
            reader.setScaledSize(scaled);
        }
        QImage image = reader.read();
        if (image.isNull())
            continue;
        // A header may declare another size than its picture has: what was
        // decoded is what is scaled and reported.
        if (!larger) {
            full = image.size();
            if (fitted(full, bound, fitInto, &larger).isValid() && larger)
                image = image.scaled(fitInto, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        } else if (image.width() > fitInto.width() || image.height() > fitInto.height()) {
            image = image.scaled(fitInto, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        picture.fullSize = full;
        picture.image = image;
        picture.outcome = PreviewPicture::Decoded;
        return picture;
    }
    return picture;
}
