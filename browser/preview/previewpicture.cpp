#include "browser/preview/previewpicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <climits>

PreviewPicture DecodePreviewPicture(const char *data, uint64_t size, QSize bound, QSize fitInto)
{
    PreviewPicture picture;
    if (!data || size == 0 || size > uint64_t(INT_MAX))
        return picture;
    QByteArray bytes = QByteArray::fromRawData(data, qsizetype(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return picture;

    // Only these readers: the others Qt may carry guess at too little of
    // a header (so that any file would "decode"), or read other files.
    for (const char *format : {"jpeg", "png", "gif", "bmp", "tiff"}) {
        buffer.seek(0);
        QImageReader reader(&buffer, format);
        reader.setAutoDetectImageFormat(false);
        if (!reader.canRead())
            continue;
        picture.outcome = PreviewPicture::Damaged;
        const QSize full = reader.size();
        const bool larger = full.isValid() && (full.width() > bound.width() || full.height() > bound.height());
        if (larger)
            reader.setScaledSize(full.scaled(fitInto, Qt::KeepAspectRatio));
        QImage image = reader.read();
        if (image.isNull())
            return picture;
        picture.fullSize = full.isValid() ? full : image.size();
        if (!full.isValid() && (image.width() > bound.width() || image.height() > bound.height()))
            image = image.scaled(fitInto, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture.image = image;
        picture.outcome = PreviewPicture::Decoded;
        return picture;
    }
    return picture;
}
