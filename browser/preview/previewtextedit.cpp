#include "browser/preview/previewtextedit.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>

QVariant PreviewPlaceholderResource(int type)
{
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

QString PreviewTextDocument::CutLongLines(const QString &text)
{
    const QStringView all(text);
    QString out;
    out.reserve(text.size() + text.size() / MaxBlockChars + 1);
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), at);
        if (end < 0)
            end = text.size();
        while (end - at > MaxBlockChars) {
            // After a space near the end of the piece, where there is one;
            // never between the two halves of a character.
            qsizetype cut = at + MaxBlockChars;
            const qsizetype near = MaxBlockChars / 8;
            const qsizetype space = all.mid(cut - near, near).lastIndexOf(QLatin1Char(' '));
            if (space >= 0)
                cut = cut - near + space + 1;
            else if (text.at(cut - 1).isHighSurrogate())
                --cut;
            out += all.mid(at, cut - at);
            out += QLatin1Char('\n');
            at = cut;
        }
        out += all.mid(at, end - at);
        if (end < text.size())
            out += QLatin1Char('\n');
        at = end + 1;
    }
    return out;
}

bool PreviewTextDocument::HasLongParagraph(const QTextDocument *document)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.length() > MaxHtmlBlockChars)
            return true;
        if (block.length() <= MaxBlockChars)
            continue;
        qsizetype run = 0;
        for (const QChar c : block.text()) {
            run = c.isSpace() ? 0 : run + 1;
            if (run > MaxBlockChars)
                return true;
        }
    }
    return false;
}

PreviewTextDocument *PreviewTextDocument::Make(const QString &text, uint64_t left, const QFont &font,
                                               QThread *viewThread)
{
    const auto empty = [&font] {
        auto *document = new PreviewTextDocument;
        document->setUndoRedoEnabled(false);
        document->setDefaultFont(font);
        // No page yet: laid out (a part at a time) only once the view gives
        // it its width.
        document->setPageSize(QSizeF(0, 0));
        return document;
    };
    PreviewTextDocument *document = empty();
    if (!Qt::mightBeRichText(text)) {
        document->setPlainText(CutLongLines(text));
    } else {
        document->setHtml(text);
        // A page with a paragraph the view would take long to lay out is
        // shown as its text.
        if (HasLongParagraph(document)) {
            const QString plain = document->toPlainText();
            delete document;
            document = empty();
            document->setPlainText(CutLongLines(plain));
        }
    }
    if (left) {
        QTextCursor end(document);
        end.movePosition(QTextCursor::End);
        end.insertBlock(QTextBlockFormat(), QTextCharFormat());
        end.insertText(tr("[%L1 more bytes of this text are not shown.]").arg(left));
    }
    if (viewThread)
        document->moveToThread(viewThread);
    return document;
}

QVariant PreviewTextDocument::loadResource(int type, const QUrl &name)
{
    Q_UNUSED(name);
    return PreviewPlaceholderResource(type);
}

QVariant PreviewTextEdit::loadResource(int type, const QUrl &name)
{
    Q_UNUSED(name);
    return PreviewPlaceholderResource(type);
}

void PreviewTextEdit::ShowDocument(PreviewTextDocument *document)
{
    // The view's own first document goes with setDocument.
    const QPointer<QTextDocument> before = this->document();
    document->setParent(this);
    setDocument(document);
    if (before && before->parent() == this)
        before->deleteLater();
}

void PreviewTextEdit::Release()
{
    if (document()->isEmpty())
        return;
    if (qobject_cast<PreviewTextDocument *>(document()))
        ShowDocument(new PreviewTextDocument);
    else
        clear();
}
