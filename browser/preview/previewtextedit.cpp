#include "browser/preview/previewtextedit.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>
#include <QThread>
#include <algorithm>
#include <functional>
#include <vector>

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

PreviewTextDocument::MarkupShape PreviewTextDocument::Markup(QStringView text)
{
    // The open elements as the reader nests them: an element that holds
    // nothing (<br>, <img>...) or closes itself opens none, and a paragraph,
    // item, row or cell ends the one of its kind it follows directly (a row
    // also the cells of the row before). An item counts with the list open
    // nearest around it.
    static const QStringList empty = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                      "link", "meta", "param", "source", "track", "wbr"};
    const auto group = [](QStringView name) -> int {
        if (name == u"p")
            return 1;
        if (name == u"li")
            return 2;
        if (name == u"dt" || name == u"dd")
            return 3;
        if (name == u"td" || name == u"th")
            return 4;
        if (name == u"tr")
            return 5;
        if (name == u"option")
            return 6;
        return 0;
    };
    struct Open {
        QString name;
        int items = 0;   // of a list
    };
    std::vector<Open> open;
    MarkupShape shape;
    for (qsizetype at = text.indexOf(u'<'); at >= 0 && at + 1 < text.size(); at = text.indexOf(u'<', at + 1)) {
        if (text.sliced(at).startsWith(u"<!--")) {
            const qsizetype end = text.indexOf(u"-->", at + 4);
            if (end < 0)
                break;
            at = end + 2;
            continue;
        }
        const bool closing = text.at(at + 1) == u'/';
        qsizetype from = at + (closing ? 2 : 1);
        qsizetype to = from;
        while (to < text.size() && text.at(to).isLetterOrNumber())
            ++to;
        if (to == from)
            continue;
        const QString name = text.sliced(from, to - from).toString().toLower();
        const qsizetype end = text.indexOf(u'>', to);
        if (end < 0)
            break;
        if (closing) {
            for (auto it = open.rbegin(); it != open.rend(); ++it)
                if (it->name == name) {
                    open.erase(std::next(it).base(), open.end());
                    break;
                }
        } else if (text.at(end - 1) != u'/' && !empty.contains(name)) {
            const int kind = group(name);
            while (kind && !open.empty()) {
                const int top = group(open.back().name);
                if (top == kind) {
                    open.pop_back();
                    break;
                }
                if (kind == 5 && top == 4)
                    open.pop_back();
                else
                    break;
            }
            if (kind == 2) {
                for (auto it = open.rbegin(); it != open.rend(); ++it)
                    if (it->name == u"ul" || it->name == u"ol") {
                        shape.longestList = std::max(shape.longestList, ++it->items);
                        break;
                    }
            }
            open.push_back({name, 0});
            shape.depth = std::max(shape.depth, int(open.size()));
            if (shape.depth > MaxHtmlDepth || shape.longestList > MaxHtmlListItems)
                break;
        }
        at = end;
    }
    return shape;
}

uint64_t PreviewTextDocument::TableCells(const QTextDocument *document)
{
    const uint64_t past = MaxHtmlTableCells + 1;
    uint64_t cells = 0;
    const std::function<void(const QTextFrame *, int)> walk = [&](const QTextFrame *frame, int outer) {
        if (const auto *table = qobject_cast<const QTextTable *>(frame)) {
            uint64_t weight = std::min(uint64_t(table->rows()) * uint64_t(table->columns()), past);
            for (int n = 0; n < outer && weight < past; ++n)
                weight *= 2;
            cells = std::min(cells + weight, past);
            ++outer;
        }
        for (const QTextFrame *child : frame->childFrames())
            if (cells < past)
                walk(child, outer);
    };
    walk(document->rootFrame(), 0);
    return cells;
}

uint64_t PreviewTextDocument::TableText(const QTextDocument *document)
{
    const uint64_t past = MaxHtmlTableText + 1;
    uint64_t chars = 0;
    const std::function<void(const QTextFrame *, int)> walk = [&](const QTextFrame *frame, int tables) {
        for (QTextFrame::iterator it = frame->begin(); !it.atEnd() && chars < past; ++it) {
            if (const QTextFrame *child = it.currentFrame()) {
                walk(child, tables + (qobject_cast<const QTextTable *>(child) ? 1 : 0));
                continue;
            }
            if (!tables)
                continue;
            uint64_t weight = std::min<uint64_t>(uint64_t(it.currentBlock().length()), past);
            for (int n = 1; n < tables && weight < past; ++n)
                weight *= 2;
            chars = std::min(chars + weight, past);
        }
    };
    walk(document->rootFrame(), 0);
    return chars;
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
    const bool rich = Qt::mightBeRichText(text);
    const MarkupShape markup = rich ? Markup(text) : MarkupShape();
    if (!rich || markup.depth > MaxHtmlDepth || markup.longestList > MaxHtmlListItems) {
        document->setPlainText(CutLongLines(text));
    } else {
        document->setHtml(text);
        // A page with a paragraph or tables the view would take long to lay
        // out is shown as its text.
        if (HasLongParagraph(document) || TableCells(document) > MaxHtmlTableCells
            || TableText(document) > MaxHtmlTableText) {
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
