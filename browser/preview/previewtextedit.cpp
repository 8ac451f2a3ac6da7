#include "browser/preview/previewtextedit.h"

#include "browser/preview/previewworker.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>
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

bool PreviewTextDocument::EndsLine(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case 0x2028:
    case 0x2029:
    case 0xFDD0:
    case 0xFDD1:
        return true;
    default:
        return false;
    }
}

QString PreviewTextDocument::CutLongLines(const QString &text)
{
    const QStringView all(text);
    const qsizetype n = text.size();
    QString out;
    out.reserve(n + n / MaxBlockChars + 1);
    for (qsizetype at = 0; at < n;) {
        qsizetype end = at;
        while (end < n && !EndsLine(text.at(end)))
            ++end;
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
        if (end < n) {
            out += QLatin1Char('\n');
            if (text.at(end) == u'\r' && end + 1 < n && text.at(end + 1) == u'\n')
                ++end;
        }
        at = end + 1;
    }
    return out;
}

namespace {

// The elements whose place the reader decides by their kind; every other
// element (one it does not know too) opens inside the one open before it.
enum class Tag { Other, P, Li, Dd, Dt, Dl, Tr, Cell, Section, Caption, Body, Head, Table, List, Empty };

struct TagKind {
    Tag tag = Tag::Other;
    bool block = false;   // shown as a block of its own
};

TagKind kindOf(QStringView name)
{
    static const QHash<QString, TagKind> kinds = [] {
        QHash<QString, TagKind> made;
        for (const char *block : {"address", "blockquote", "center", "div", "h1", "h2", "h3", "h4", "h5", "h6", "pre"})
            made.insert(QLatin1String(block), {Tag::Other, true});
        made.insert(QStringLiteral("p"), {Tag::P, true});
        made.insert(QStringLiteral("li"), {Tag::Li, true});
        made.insert(QStringLiteral("dd"), {Tag::Dd, true});
        made.insert(QStringLiteral("dt"), {Tag::Dt, true});
        made.insert(QStringLiteral("dl"), {Tag::Dl, true});
        made.insert(QStringLiteral("ul"), {Tag::List, true});
        made.insert(QStringLiteral("ol"), {Tag::List, true});
        made.insert(QStringLiteral("td"), {Tag::Cell, true});
        made.insert(QStringLiteral("th"), {Tag::Cell, true});
        made.insert(QStringLiteral("caption"), {Tag::Caption, true});
        made.insert(QStringLiteral("body"), {Tag::Body, true});
        made.insert(QStringLiteral("qt"), {Tag::Body, true});
        made.insert(QStringLiteral("head"), {Tag::Head, false});
        made.insert(QStringLiteral("table"), {Tag::Table, false});
        made.insert(QStringLiteral("tr"), {Tag::Tr, false});
        for (const char *section : {"thead", "tbody", "tfoot"})
            made.insert(QLatin1String(section), {Tag::Section, false});
        // The reader gives these no content; every other element, <input>
        // or <link> too, holds what follows it until it is closed.
        made.insert(QStringLiteral("img"), {Tag::Empty, false});
        made.insert(QStringLiteral("br"), {Tag::Empty, false});
        made.insert(QStringLiteral("meta"), {Tag::Empty, false});
        made.insert(QStringLiteral("hr"), {Tag::Empty, true});
        return made;
    }();
    return kinds.value(name.toString());
}

// Whether the reader lets an element of kind child open inside one of kind
// parent; where it does not, it closes open elements until it does.
bool allowedIn(Tag child, Tag parent)
{
    switch (child) {
    case Tag::Dd:
        return parent == Tag::Dt || parent == Tag::Dl;
    case Tag::Dt:
        return parent == Tag::Dl;
    case Tag::Tr:
        return parent == Tag::Table || parent == Tag::Section;
    case Tag::Cell:
        return parent == Tag::Tr;
    case Tag::Section:
    case Tag::Caption:
        return parent == Tag::Table;
    case Tag::Body:
        return parent != Tag::Head;
    default:
        return true;
    }
}

bool isSpace(QChar c)
{
    return c.isSpace();
}

// A word of a tag as the reader reads one, from at: quoted, or up to a
// space, '<', '>', '=' or "/>". Returns where it ends.
qsizetype skipWord(QStringView text, qsizetype at)
{
    const qsizetype n = text.size();
    if (at < n && (text.at(at) == u'"' || text.at(at) == u'\'')) {
        const QChar quote = text.at(at);
        const qsizetype end = text.indexOf(quote, at + 1);
        return end < 0 ? n : end + 1;
    }
    while (at < n) {
        const QChar c = text.at(at);
        if (c == u'>' || c == u'<' || c == u'=' || isSpace(c) || (c == u'/' && at + 1 < n && text.at(at + 1) == u'>'))
            break;
        ++at;
    }
    return at;
}

double msSince(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1e6;
}

std::atomic<PreviewTextDocument::ImportHook> importHook{nullptr};
std::atomic<PreviewTextDocument::ImportHook> layoutHook{nullptr};

// One page made on a thread of its own: the reader cannot be stopped, so
// whoever waits for it may leave it to end alone.
struct PageJob {
    QMutex mutex;
    QWaitCondition changed;
    bool imported = false;
    bool finished = false;
    std::atomic<bool> abandoned{false};
    QString text;   // what the reader made of the page, as text
    PreviewTextDocument *document = nullptr;
};

void disposeDocument(QTextDocument *document)
{
    // A long document takes long to delete: not on the window's thread.
    document->setParent(nullptr);
    document->moveToThread(nullptr);
    RunPreviewThread([document] {
        document->moveToThread(QThread::currentThread());
        // Its timers come along as posted calls: taken here, so that they
        // are stopped where they run.
        QCoreApplication::sendPostedEvents();
        delete document;
    });
}

} // namespace

QStringList PreviewTextDocument::Parts(const QString &text)
{
    QStringList parts;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = std::min<qsizetype>(at + PartChars, text.size());
        // No more lines than PartLines either: it ends with the last of
        // them when they end first.
        qsizetype after = at;
        int lines = 0;
        for (; lines < PartLines; ++lines) {
            const qsizetype next = text.indexOf(QLatin1Char('\n'), after);
            if (next < 0 || next + 1 >= end)
                break;
            after = next + 1;
        }
        if (lines == PartLines) {
            end = after;
        } else if (end < text.size()) {
            const qsizetype line = text.lastIndexOf(QLatin1Char('\n'), end - 1);
            if (line >= at + PartChars / 2)
                end = line + 1;
            else if (text.at(end - 1).isHighSurrogate())
                --end;
        }
        parts.append(text.sliced(at, end - at));
        at = end;
    }
    return parts;
}

PreviewTextDocument::MarkupShape PreviewTextDocument::Markup(QStringView text)
{
    // Each element's cost beside its walk over those around it: some 10 us
    // for each of many thousand paragraphs or rules.
    constexpr uint64_t elementCost = 400;
    struct Open {
        QString name;
        TagKind kind;
        int items = 0;   // of a list
    };
    // The open elements, the page's own root first.
    std::vector<Open> open(1);
    MarkupShape shape;
    const qsizetype n = text.size();
    const auto hasOpen = [&open](Tag tag) {
        return std::any_of(open.begin() + 1, open.end(), [tag](const Open &o) { return o.kind.tag == tag; });
    };
    const auto opened = [&](const QString &name, TagKind kind) {
        open.push_back({name, kind, 0});
        shape.depth = std::max(shape.depth, int(open.size()) - 1);
    };
    for (qsizetype at = text.indexOf(u'<'); at >= 0 && at + 1 < n && shape.cost <= MaxHtmlImportCost;
         at = text.indexOf(u'<', at)) {
        ++at;
        while (at < n && isSpace(text.at(at)))
            ++at;
        if (at >= n)
            break;
        if (text.at(at) == u'!') {
            if (text.sliced(at + 1).startsWith(u"--")) {
                const qsizetype end = text.indexOf(u"-->", at + 3);
                at = end < 0 ? n : end + 3;
            } else {
                const qsizetype end = text.indexOf(u'>', at);
                at = end < 0 ? n : end + 1;
            }
            continue;
        }
        if (text.at(at) == u'/') {
            const qsizetype from = at + 1;
            const qsizetype to = skipWord(text, from);
            const QString name = text.sliced(from, to - from).trimmed().toString().toLower();
            const qsizetype end = text.indexOf(u'>', to);
            at = end < 0 ? n : end + 1;
            // Closes the nearest open element of its name, and all opened
            // inside it; one of no open element is passed over.
            for (size_t k = open.size() - 1; k > 0; --k)
                if (open[k].name == name) {
                    open.resize(k);
                    break;
                }
            continue;
        }
        const qsizetype to = skipWord(text, at);
        const QString name = text.sliced(at, to - at).toString().toLower();
        // The attributes, to the tag's end; a '/' after them closes it.
        qsizetype pos = to;
        while (pos < n) {
            while (pos < n && isSpace(text.at(pos)))
                ++pos;
            if (pos >= n || text.at(pos) == u'>' || text.at(pos) == u'/')
                break;
            const qsizetype key = skipWord(text, pos);
            if (key == pos)
                break;
            pos = key;
            while (pos < n && isSpace(text.at(pos)))
                ++pos;
            if (pos < n && text.at(pos) == u'=') {
                ++pos;
                while (pos < n && isSpace(text.at(pos)))
                    ++pos;
                pos = skipWord(text, pos);
            }
        }
        bool closed = false;
        while (pos < n && text.at(pos) != u'>') {
            closed = closed || text.at(pos) == u'/';
            ++pos;
        }
        at = std::min(pos + 1, n);
        if (name.isEmpty())
            continue;

        const TagKind kind = kindOf(name);
        // A cell outside any row is given a table and a row around it, a row
        // outside any table a table.
        if (kind.tag == Tag::Cell && !hasOpen(Tag::Tr)) {
            opened(QStringLiteral("table"), {Tag::Table, false});
            opened(QStringLiteral("tr"), {Tag::Tr, false});
        } else if (kind.tag == Tag::Tr && !hasOpen(Tag::Table)) {
            opened(QStringLiteral("table"), {Tag::Table, false});
        }
        size_t parent = open.size() - 1;
        // A paragraph closes the paragraph it follows, with the elements
        // opened inside it that are no blocks.
        if (kind.tag == Tag::P) {
            size_t block = parent;
            while (block > 0 && !open[block].kind.block)
                --block;
            if (block > 0 && open[block].kind.tag == Tag::P)
                parent = block;
        }
        // Neither a paragraph nor an item opens inside one of its own kind.
        if ((kind.tag == Tag::P || kind.tag == Tag::Li) && parent > 0 && open[parent].kind.tag == kind.tag)
            --parent;
        while (parent > 0 && !allowedIn(kind.tag, open[parent].kind.tag))
            --parent;
        open.resize(parent + 1);
        shape.cost += open.size() + elementCost;
        // An item counts with the list open nearest around it.
        if (kind.tag == Tag::Li) {
            for (size_t k = open.size() - 1; k > 0; --k)
                if (open[k].kind.tag == Tag::List) {
                    ++open[k].items;
                    shape.cost += uint64_t(open[k].items);
                    shape.longestList = std::max(shape.longestList, open[k].items);
                    break;
                }
        }
        if (kind.tag != Tag::Empty && !closed)
            opened(name, kind);
    }
    return shape;
}

bool PreviewTextDocument::HasLongRun(const QTextDocument *document)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.length() <= MaxHtmlRunChars)
            continue;
        qsizetype run = 0;
        for (const QChar c : block.text()) {
            run = c.isSpace() ? 0 : run + 1;
            if (run > MaxHtmlRunChars)
                return true;
        }
    }
    return false;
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

PreviewTextDocument::LayoutTime PreviewTextDocument::TimeLayout(QTextDocument *document, qreal width, double turnMs,
                                                                double totalMs, const std::atomic<bool> *stop)
{
    LayoutTime time;
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    QElapsedTimer clock;
    clock.start();
    // The view gives the page its width and lays out its start in that turn
    // (once: its scroll bar is always there, so its width does not change).
    document->setPageSize(QSizeF(width > 0 ? width : 500, -1));
    const double start = msSince(clock);
    time.totalMs = start;
    time.longestMs = start;
    // Then, a turn each, parts of twice as many characters as the one
    // before; a table, whole, with the part it starts in.
    const int end = document->characterCount();
    int done = 1000;
    int part = 2000;
    while (time.longestMs <= turnMs && time.totalMs <= totalMs) {
        if (done >= end) {
            time.whole = true;
            break;
        }
        if (stop && stop->load())
            break;
        const QTextBlock block = document->findBlock(std::min(done + part, end - 1));
        clock.restart();
        layout->blockBoundingRect(block);
        const double took = msSince(clock);
        time.totalMs += took;
        time.longestMs = std::max(time.longestMs, took);
        done = std::max(done + 1, block.position() + block.length());
        part = std::min(200000, part * 2);
    }
    return time;
}

PreviewTextDocument::Limits &PreviewTextDocument::PageLimits()
{
    static Limits limits;
    return limits;
}

void PreviewTextDocument::SetImportHook(ImportHook hook)
{
    importHook.store(hook);
}

void PreviewTextDocument::SetLayoutHook(ImportHook hook)
{
    layoutHook.store(hook);
}

PreviewTextDocument *PreviewTextDocument::TextDocument(const QString &text, Form form, const QFont &font)
{
    auto *document = new PreviewTextDocument;
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(font);
    // No page yet: laid out (a part at a time) only once the view gives it
    // its width.
    document->setPageSize(QSizeF(0, 0));
    QStringList parts = Parts(CutLongLines(text));
    document->setPlainText(parts.isEmpty() ? QString() : parts.takeFirst());
    document->m_rest = parts;
    document->m_form = form;
    return document;
}

PreviewTextDocument *PreviewTextDocument::Make(const QString &text, uint64_t left, const Setting &setting,
                                               const std::atomic<bool> *stop)
{
    const QFont font = setting.font;

    PreviewTextDocument *document = nullptr;
    if (!Qt::mightBeRichText(text)) {
        document = TextDocument(text, Form::Plain, font);
    } else if (Markup(text).cost > MaxHtmlImportCost) {
        document = TextDocument(text, Form::PageSource, font);
    } else {
        // The page is read on a thread of its own, and there laid out as the
        // view would; this one waits for it as long as the limits allow.
        const auto job = std::make_shared<PageJob>();
        QThread *here = QThread::currentThread();
        const Limits limits = setting.limits;
        const qreal width = setting.width;
        RunPreviewThread([job, text, font, width, limits, here] {
            if (const ImportHook hook = importHook.load())
                hook();
            auto *page = new PreviewTextDocument;
            page->setUndoRedoEnabled(false);
            page->setDefaultFont(font);
            page->setPageSize(QSizeF(0, 0));
            page->setHtml(text);
            page->m_form = Form::Page;
            const QString plain = page->toPlainText();
            {
                QMutexLocker lock(&job->mutex);
                if (job->abandoned) {
                    lock.unlock();
                    delete page;
                    return;
                }
                job->imported = true;
                job->text = plain;
                job->changed.wakeAll();
            }
            if (const ImportHook hook = layoutHook.load())
                hook();
            bool quick = !HasLongRun(page) && TableCells(page) <= MaxHtmlTableCells
                         && TableText(page) <= MaxHtmlTableText;
            if (quick) {
                const LayoutTime time = TimeLayout(page, width, limits.turnMs, limits.layoutMs, &job->abandoned);
                quick = time.whole;
                // Laid out anew by the view: what was laid out here goes,
                // with the timers of its layout, here where they run.
                page->setPageSize(QSizeF(0, 0));
                page->setDocumentLayout(nullptr);
            }
            if (!quick) {
                delete page;
                page = TextDocument(plain, Form::PageText, font);
            }
            QMutexLocker lock(&job->mutex);
            if (job->abandoned) {
                lock.unlock();
                delete page;
                return;
            }
            page->moveToThread(here);
            job->document = page;
            job->finished = true;
            job->changed.wakeAll();
        });

        QMutexLocker lock(&job->mutex);
        const auto waitFor = [&](const bool &done, int ms) {
            QDeadlineTimer deadline(ms);
            while (!done && !(stop && stop->load()) && !deadline.hasExpired())
                job->changed.wait(&job->mutex, QDeadlineTimer(std::min<qint64>(20, deadline.remainingTime())));
            return done;
        };
        if (!waitFor(job->imported, limits.importMs) && !job->finished) {
            // The reader takes too long over the page: its source.
            job->abandoned = true;
            lock.unlock();
            if (stop && stop->load())
                return nullptr;
            document = TextDocument(text, Form::PageSource, font);
        } else if (!waitFor(job->finished, limits.layoutWaitMs)) {
            // One part of its layout takes too long: its text.
            job->abandoned = true;
            const QString plain = job->text;
            lock.unlock();
            if (stop && stop->load())
                return nullptr;
            document = TextDocument(plain, Form::PageText, font);
        } else {
            document = std::exchange(job->document, nullptr);
        }
    }
    if (stop && stop->load()) {
        delete document;
        return nullptr;
    }
    document->m_left = left;
    if (left) {
        const QString more = tr("[%L1 more bytes of this text are not shown.]").arg(left);
        if (!document->m_rest.isEmpty()) {
            document->m_rest.append(QLatin1Char('\n') + more);
        } else {
            QTextCursor end(document);
            end.movePosition(QTextCursor::End);
            end.insertBlock(QTextBlockFormat(), QTextCharFormat());
            end.insertText(more);
        }
    }
    if (setting.viewThread)
        document->moveToThread(setting.viewThread);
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

PreviewTextEdit::PreviewTextEdit(QWidget *parent) : QTextEdit(parent), m_feed(new QTimer(this))
{
    // Always there, so that a page is laid out once at the width it is
    // shown at, not again when its height brings the bar.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_feed->setInterval(0);
    connect(m_feed, &QTimer::timeout, this, [this] { Feed(FeedTurnMs); });
}

void PreviewTextEdit::ShowDocument(PreviewTextDocument *document)
{
    // The view's own first document goes with setDocument.
    const QPointer<QTextDocument> before = this->document();
    document->setParent(this);
    m_rest = document->TakeRest();
    setDocument(document);
    if (before && before->parent() == this)
        disposeDocument(before);
    if (m_rest.isEmpty())
        m_feed->stop();
    else
        m_feed->start();
}

void PreviewTextEdit::Feed(double budgetMs)
{
    QElapsedTimer turn;
    turn.start();
    QTextCursor end(document());
    while (!m_rest.isEmpty()) {
        end.movePosition(QTextCursor::End);
        end.insertText(m_rest.takeFirst());
        if (msSince(turn) >= budgetMs)
            break;
    }
    if (m_rest.isEmpty())
        m_feed->stop();
}

void PreviewTextEdit::Release()
{
    m_rest.clear();
    m_feed->stop();
    if (document()->isEmpty())
        return;
    if (qobject_cast<PreviewTextDocument *>(document()))
        ShowDocument(new PreviewTextDocument);
    else
        clear();
}

qreal PreviewTextEdit::LayoutWidth() const
{
    // The viewport's width once the scroll bar shows (also before the view
    // was first shown and its viewport placed).
    return qreal(contentsRect().width() - verticalScrollBar()->sizeHint().width());
}

PreviewTextDocument::Form PreviewTextEdit::ShownForm() const
{
    const auto *shown = qobject_cast<const PreviewTextDocument *>(document());
    return shown ? shown->TextForm() : PreviewTextDocument::Form::Plain;
}
