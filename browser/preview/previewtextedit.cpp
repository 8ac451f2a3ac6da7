#include "browser/preview/previewtextedit.h"

#include <QImage>
#include <QTextDocument>

QVariant PreviewTextEdit::loadResource(int type, const QUrl &name)
{
    Q_UNUSED(name);
    // Never a null answer: the document would then open the file itself.
    if (type == QTextDocument::ImageResource) {
        static const QImage placeholder = [] {
            QImage image(1, 1, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            return image;
        }();
        return placeholder;
    }
    return QStringLiteral(" ");
}
