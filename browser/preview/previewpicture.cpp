#include "browser/preview/previewpicture.h"

#include "browser/preview/picturecanvas.h"
#include "media/byteview.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <climits>

namespace {

// The bytes as the reader sees them: once stop is set a read gives nothing,
// which the reader takes as the end of the file.
class StoppableBuffer : public QBuffer
{
public:
    StoppableBuffer(QByteArray *bytes, const std::atomic<bool> *stop) : QBuffer(bytes), m_stop(stop) {}

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_stop && m_stop->load(std::memory_order_relaxed))
            return -1;
        return QBuffer::readData(data, maxSize);
    }

private:
    const std::atomic<bool> *m_stop;
};

// The name Qt's image plug-ins know the format by; null for none.
const char *readerOf(PictureCanvas::Format format)
{
    switch (format) {
    case PictureCanvas::Jpeg:
        return "jpeg";
    case PictureCanvas::Png:
        return "png";
    case PictureCanvas::Gif:
        return "gif";
    case PictureCanvas::Bmp:
        return "bmp";
    case PictureCanvas::Tiff:
        return "tiff";
    case PictureCanvas::Unknown:
        break;
    }
    return nullptr;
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

bool sizesHold(const PictureCanvas &canvas, uint64_t size)
{
    return canvas.structureHolds && canvas.sizeKnown && canvasHolds(canvas, size);
}

uint64_t pixelsOf(QSize size)
{
    return size.isValid() ? uint64_t(size.width()) * uint64_t(size.height()) : 0;
}

} // namespace

bool PreviewSizesHold(const char *data, uint64_t size)
{
    return !data || sizesHold(DeclaredCanvas(ByteView(data, size)), size);
}

PreviewPicture DecodePreviewPicture(const char *data, uint64_t size, QSize bound, QSize fitInto,
                                    const std::atomic<bool> *stop)
{
    PreviewPicture picture;
    if (!data || size == 0 || size > uint64_t(INT_MAX))
        return picture;
    const PictureCanvas canvas = DeclaredCanvas(ByteView(data, size));
    // Only the reader of the signature found: the others Qt may carry guess
    // at too little of a header (the GIF reader takes any bytes), so that
    // any file would "decode".
    const char *format = readerOf(canvas.format);
    if (!format || !sizesHold(canvas, size))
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
    StoppableBuffer buffer(&bytes, stop);
    if (!buffer.open(QIODevice::ReadOnly))
        return picture;

    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    // A photo is shown the way up its camera says.
    reader.setAutoTransform(true);
    reader.setAllocationLimit(PreviewAllocationLimitMB);
    if (!reader.canRead())
        return picture;
    // The reader's own idea of the size is held to the limit as well: it
    // need not be what the header walk found.
    QSize full = reader.size();
    if (pixelsOf(full) > (canvas.heldWhole ? MaxPreviewPixels : MaxScaledJpegPixels))
        return picture;
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    if (turned)
        full.transpose();
    bool larger = false;
    // Only a reader that scales while it decodes is given the size to fit:
    // any other decodes whole and scales after, out of sight of the checks
    // below.
    if (reader.supportsOption(QImageIOHandler::ScaledSize)) {
        QSize scaled = fitted(full, bound, fitInto, &larger);
        if (larger) {
            // The reader scales before it turns.
            if (turned)
                scaled.transpose();
            reader.setScaledSize(scaled);
        }
    }
    const QImage image = reader.read();
    if (stop && stop->load())
        return picture;
    return ShownPreviewPicture(canvas, image, larger ? full : QSize(), bound, fitInto);
}

PreviewPicture ShownPreviewPicture(const PictureCanvas &canvas, QImage image, QSize scaledFrom, QSize bound,
                                   QSize fitInto)
{
    PreviewPicture picture;
    if (image.isNull())
        return picture;
    QSize full = scaledFrom;
    bool larger = false;
    if (!scaledFrom.isValid()) {
        // A header may declare another size than its picture has, and the
        // GIF reader may take its canvas from a frame rather than from the
        // screen it was given: what was decoded is what is held to the
        // limit, a GIF to the canvas it was given, and what is scaled and
        // reported.
        full = image.size();
        if (pixelsOf(full) > MaxPreviewPixels)
            return picture;
        if (canvas.format == PictureCanvas::Gif
            && (uint64_t(full.width()) > canvas.width || uint64_t(full.height()) > canvas.height))
            return picture;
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
