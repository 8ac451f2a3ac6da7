#include "browser/preview/previewtextedit.h"

#include "browser/preview/pagecheck.h"
#include "browser/preview/previewworker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>
#include <algorithm>
#include <vector>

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

// The readers under way, and how long all readers ran to their ends.
std::atomic<int> readersRunning{0};
std::atomic<uint64_t> readersNs{0};

// A reader may start: fewer than MaxReaders run.
bool takeReader()
{
    int running = readersRunning.load();
    do {
        if (running >= PreviewTextDocument::MaxReaders)
            return false;
    } while (!readersRunning.compare_exchange_weak(running, running + 1));
    return true;
}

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

namespace {

// What the reader's style selector is handed of a page: how many of its
// elements there are, by name, class and id, and how deep they nest.
struct PageElements {
    uint64_t all = 0;
    int depth = 0;
    QHash<QString, uint64_t> names;
    QHash<QString, uint64_t> classes;
    QHash<QString, uint64_t> ids;
};

// A style sheet's text without its comments.
QString withoutComments(QStringView css)
{
    QString out;
    out.reserve(css.size());
    for (qsizetype at = 0; at < css.size();) {
        const qsizetype open = css.indexOf(u"/*", at);
        if (open < 0) {
            out += css.mid(at);
            break;
        }
        out += css.mid(at, open - at);
        out += QLatin1Char(' ');
        const qsizetype close = css.indexOf(u"*/", open + 2);
        at = close < 0 ? css.size() : close + 2;
    }
    return out;
}

// Where the block that opens at css[open] ('{') ends, past its '}'.
qsizetype blockEnd(QStringView css, qsizetype open)
{
    int level = 0;
    for (qsizetype at = open; at < css.size(); ++at) {
        if (css.at(at) == u'{')
            ++level;
        else if (css.at(at) == u'}' && --level == 0)
            return at + 1;
    }
    return css.size();
}

// The last part of a selector, after its last space or combinator outside
// brackets; combined tells whether it has more parts.
QStringView lastPart(QStringView selector, bool *combined)
{
    qsizetype lastStart = 0;
    *combined = false;
    int bracket = 0;
    for (qsizetype at = 0; at < selector.size(); ++at) {
        const QChar c = selector.at(at);
        if (c == u'[' || c == u'(')
            ++bracket;
        else if ((c == u']' || c == u')') && bracket > 0)
            --bracket;
        else if (!bracket && (c.isSpace() || c == u'>' || c == u'+' || c == u'~')) {
            lastStart = at + 1;
            *combined = true;
        }
    }
    return selector.mid(lastStart);
}

// The reader looks a selector up by the element name or id its last part
// holds; one of neither it tries on every element, with every other
// selector of its rule.
bool indexed(QStringView selector)
{
    bool combined = false;
    const QStringView last = lastPart(selector.trimmed(), &combined);
    return last.contains(u'#') || (!last.isEmpty() && (last.front().isLetterOrNumber() || last.front() == u'_'));
}

// What one selector of a rule costs the reader on a page of elements, in
// units of Markup's: the selector is tried on every element its last part
// names (on all of them where its rule is not indexed), some 0.3 us each,
// and every element it may match takes it a walk up the elements around it
// where the selector has more parts, some 0.5 us a step, and a copy of the
// rule's declarations, some 0.7 us each. Counted as though every element
// the last part allows matched.
uint64_t selectorCost(QStringView selector, uint64_t declarations, bool ruleIndexed, const PageElements &page)
{
    constexpr uint64_t tryCost = 12;
    constexpr uint64_t matchCost = 30;
    constexpr uint64_t declarationCost = 30;
    constexpr uint64_t stepCost = 20;
    selector = selector.trimmed();
    if (selector.isEmpty())
        return 0;
    bool combined = false;
    const QStringView last = lastPart(selector, &combined);
    // Its element name, first id and first class.
    qsizetype at = 0;
    while (at < last.size() && (last.at(at).isLetterOrNumber() || last.at(at) == u'-' || last.at(at) == u'_'))
        ++at;
    const QString name = last.left(at).toString().toLower();
    const auto word = [&last](QChar mark) {
        const qsizetype from = last.indexOf(mark);
        if (from < 0)
            return QString();
        qsizetype to = from + 1;
        while (to < last.size() && (last.at(to).isLetterOrNumber() || last.at(to) == u'-' || last.at(to) == u'_'))
            ++to;
        return last.mid(from + 1, to - from - 1).toString();
    };
    const QString id = word(u'#');
    const QString className = word(u'.');
    uint64_t tried = page.all;
    if (ruleIndexed && last.contains(u'#'))
        tried = page.ids.value(id);
    else if (ruleIndexed)
        tried = page.names.value(name);
    uint64_t matched = tried;
    if (last.contains(u'.'))
        matched = std::min(matched, page.classes.value(className));
    const double each = matchCost + declarationCost * double(declarations) + (combined ? stepCost * (page.depth + 1.0) : 0);
    const double cost = double(tried) * tryCost + double(matched) * each;
    return cost > 1e15 ? uint64_t(1e15) : uint64_t(cost);
}

// What the style sheet css costs the reader on a page of elements; past
// bound, counting stops. The rules inside an at-rule's block (@media) count
// as the others do.
uint64_t styleSheetCost(QStringView css, const PageElements &page, uint64_t bound)
{
    // Reading the sheet itself, some 0.25 us a character.
    uint64_t cost = uint64_t(css.size()) * 10;
    for (qsizetype at = 0; at < css.size() && cost <= bound;) {
        while (at < css.size() && (css.at(at).isSpace() || css.at(at) == u'}' || css.at(at) == u';'))
            ++at;
        if (at >= css.size())
            break;
        if (css.at(at) == u'@') {
            // An at-rule: the rules of @media for a list of media names
            // count as the others do; the reader passes over one of a media
            // query, every other at-rule's block, and one ending at ';'
            // (@import, never loaded).
            qsizetype open = at;
            while (open < css.size() && css.at(open) != u'{' && css.at(open) != u';')
                ++open;
            if (open >= css.size() || css.at(open) == u';') {
                at = open + 1;
                continue;
            }
            const QStringView prelude = css.mid(at + 1, open - at - 1);
            const bool media = prelude.startsWith(u"media", Qt::CaseInsensitive)
                               && std::all_of(prelude.begin() + 5, prelude.end(), [](QChar c) {
                                      return c.isLetterOrNumber() || c.isSpace() || c == u',' || c == u'-' || c == u'_';
                                  });
            at = media ? open + 1 : blockEnd(css, open);
            continue;
        }
        const qsizetype open = css.indexOf(u'{', at);
        if (open < 0)
            break;
        const qsizetype end = blockEnd(css, open);
        const QStringView body = css.mid(open + 1, std::max<qsizetype>(0, end - open - 2));
        uint64_t declarations = 0;
        for (const QStringView d : body.split(u';'))
            if (!d.trimmed().isEmpty())
                ++declarations;
        const QList<QStringView> selectors = css.mid(at, open - at).split(u',');
        const bool ruleIndexed = std::all_of(selectors.begin(), selectors.end(), indexed);
        for (const QStringView selector : selectors) {
            cost += selectorCost(selector, declarations, ruleIndexed, page);
            if (cost > bound)
                break;
        }
        at = end;
    }
    return cost;
}

} // namespace

PreviewTextDocument::MarkupShape PreviewTextDocument::Markup(QStringView text)
{
    // Each element's cost beside its walk over those around it: some 10 us
    // for each of many thousand paragraphs or rules; a step of that walk,
    // or of an item's over the items before it, some 30 to 75 ns.
    constexpr uint64_t elementCost = 400;
    constexpr uint64_t walkCost = 3;
    // A picture takes the reader a pass over the characters of its block
    // before it, some 0.5 us each; a table's grid (each row as wide as its
    // widest, by the columns its cells span) some 18 us for every cell no
    // element of its own stands for; a style attribute some 0.8 us a
    // character.
    constexpr uint64_t pictureCharCost = 20;
    constexpr uint64_t cellCost = 800;
    constexpr uint64_t styleCharCost = 35;
    struct Open {
        QString name;
        TagKind kind;
        int items = 0;   // of a list
        // Of a table: its rows, its widest row's columns, its last row's,
        // its cells, and what its grid was counted at.
        uint64_t rows = 0;
        uint64_t columns = 0;
        uint64_t rowColumns = 0;
        uint64_t cells = 0;
        uint64_t gridCost = 0;
    };
    // The open elements, the page's own root first.
    std::vector<Open> open(1);
    MarkupShape shape;
    PageElements page;
    QList<QStringView> styleSheets;
    // The characters of the block open last (an upper bound: all text).
    uint64_t blockChars = 0;
    const qsizetype n = text.size();
    const auto hasOpen = [&open](Tag tag) {
        return std::any_of(open.begin() + 1, open.end(), [tag](const Open &o) { return o.kind.tag == tag; });
    };
    const auto opened = [&](const QString &name, TagKind kind) {
        open.push_back({name, kind});
        shape.depth = std::max(shape.depth, int(open.size()) - 1);
    };
    const auto nearest = [&open](Tag tag) -> Open * {
        for (size_t k = open.size() - 1; k > 0; --k)
            if (open[k].kind.tag == tag)
                return &open[k];
        return nullptr;
    };
    qsizetype textFrom = 0;
    for (qsizetype at = text.indexOf(u'<'); at >= 0 && at + 1 < n && shape.cost <= MaxHtmlImportCost;
         textFrom = at, at = text.indexOf(u'<', at)) {
        blockChars += uint64_t(at - textFrom);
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
            if (kindOf(name).block)
                blockChars = 0;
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
        uint64_t colspan = 1;
        qsizetype pos = to;
        while (pos < n) {
            while (pos < n && isSpace(text.at(pos)))
                ++pos;
            if (pos >= n || text.at(pos) == u'>' || text.at(pos) == u'/')
                break;
            const qsizetype key = skipWord(text, pos);
            if (key == pos)
                break;
            const QStringView attribute = text.sliced(pos, key - pos);
            pos = key;
            while (pos < n && isSpace(text.at(pos)))
                ++pos;
            if (pos < n && text.at(pos) == u'=') {
                ++pos;
                while (pos < n && isSpace(text.at(pos)))
                    ++pos;
                const qsizetype from = pos;
                pos = skipWord(text, pos);
                QStringView value = text.sliced(from, pos - from);
                if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\''))
                    value = value.sliced(1, value.size() - 2);
                if (attribute.compare(u"style", Qt::CaseInsensitive) == 0) {
                    shape.cost += uint64_t(value.size()) * styleCharCost;
                } else if (attribute.compare(u"class", Qt::CaseInsensitive) == 0) {
                    for (const QStringView c : value.split(u' ', Qt::SkipEmptyParts))
                        ++page.classes[c.toString()];
                } else if (attribute.compare(u"id", Qt::CaseInsensitive) == 0) {
                    ++page.ids[value.toString()];
                } else if (attribute.compare(u"colspan", Qt::CaseInsensitive) == 0) {
                    // As the reader reads a number: its leading digits.
                    qsizetype digits = 0;
                    const QStringView v = value.trimmed();
                    while (digits < v.size() && digits < 9 && v.at(digits).isDigit())
                        ++digits;
                    colspan = std::max<uint64_t>(1, v.left(digits).toULongLong());
                }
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
        if (name == QLatin1String("style") && !closed) {
            // Its content is a style sheet, no markup.
            qsizetype end = at;
            while ((end = text.indexOf(u"</", end)) >= 0 && !text.sliced(end + 2).startsWith(u"style", Qt::CaseInsensitive))
                end += 2;
            if (end < 0)
                end = n;
            styleSheets.append(text.sliced(at, end - at));
            at = end;
            continue;
        }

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
        shape.cost += open.size() * walkCost + elementCost;
        ++page.all;
        ++page.names[name];
        if (kind.block)
            blockChars = 0;
        // An item counts with the list open nearest around it.
        if (kind.tag == Tag::Li) {
            if (Open *list = nearest(Tag::List)) {
                ++list->items;
                shape.cost += uint64_t(list->items) * walkCost;
                shape.longestList = std::max(shape.longestList, list->items);
            }
        }
        // A row or a cell widens its table's grid.
        if (kind.tag == Tag::Tr || kind.tag == Tag::Cell) {
            if (Open *table = nearest(Tag::Table)) {
                if (kind.tag == Tag::Tr) {
                    ++table->rows;
                    table->rowColumns = 0;
                } else {
                    ++table->cells;
                    table->rowColumns += colspan;
                    table->columns = std::max(table->columns, table->rowColumns);
                }
                const double grid = double(std::max<uint64_t>(1, table->rows)) * double(table->columns);
                const double empty = std::max(0.0, grid - double(table->cells)) * cellCost;
                const uint64_t gridCost = empty > 1e15 ? uint64_t(1e15) : uint64_t(empty);
                if (gridCost > table->gridCost) {
                    shape.cost += gridCost - table->gridCost;
                    table->gridCost = gridCost;
                }
            }
        }
        if (name == QLatin1String("img")) {
            shape.cost += blockChars * pictureCharCost;
            ++blockChars;
        }
        if (kind.tag != Tag::Empty && !closed)
            opened(name, kind);
    }
    page.depth = shape.depth;
    for (const QStringView css : std::as_const(styleSheets)) {
        if (shape.cost > MaxHtmlImportCost)
            break;
        shape.cost += styleSheetCost(withoutComments(css), page, MaxHtmlImportCost);
    }
    return shape;
}

PreviewTextDocument::Limits &PreviewTextDocument::PageLimits()
{
    static Limits limits;
    return limits;
}

double PreviewTextDocument::ReadersMs()
{
    return readersNs.load() / 1e6;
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

PreviewTextDocument *PreviewTextDocument::PageTextDocument(const QString &pageText, const QString &source,
                                                           const QFont &font)
{
    // A page of pictures (each an object mark in its text) and blanks shows
    // nothing as its text: its source at least says what it holds.
    for (const QChar c : pageText)
        if (!c.isSpace() && c != QChar::ObjectReplacementCharacter)
            return TextDocument(pageText, Form::PageText, font);
    return TextDocument(source, Form::PageSource, font);
}

PreviewTextDocument *PreviewTextDocument::Make(const QString &text, uint64_t left, const Setting &setting,
                                               const std::atomic<bool> *stop)
{
    const QFont font = setting.font;

    PreviewTextDocument *document = nullptr;
    PageCheck check;
    if (!Qt::mightBeRichText(text)) {
        document = TextDocument(text, Form::Plain, font);
    } else if (Markup(text).cost > MaxHtmlImportCost || !takeReader()) {
        document = TextDocument(text, Form::PageSource, font);
    } else if ((check = CheckPage(text, setting, stop)).outcome != PageCheck::Outcome::Page) {
        // The helper has ended, and the page is not read here.
        --readersRunning;
        if (check.outcome == PageCheck::Outcome::Text)
            document = PageTextDocument(check.text, text, font);
        else if (check.outcome == PageCheck::Outcome::Source)
            document = TextDocument(text, Form::PageSource, font);
        else
            return nullptr;
    } else {
        // The helper made the page within the bounds: it is read on a thread
        // of its own, and there laid out as the view would; this one waits
        // for it as long as the limits allow.
        const auto job = std::make_shared<PageJob>();
        QThread *here = QThread::currentThread();
        const Limits limits = setting.limits;
        const qreal width = setting.width;
        RunPreviewThread([job, text, font, width, limits, here] {
            // Counted until all it made is gone, also when it is dropped.
            struct Running {
                QElapsedTimer ran;
                Running() { ran.start(); }
                ~Running()
                {
                    readersNs += uint64_t(ran.nsecsElapsed());
                    --readersRunning;
                }
            } running;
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
            bool quick = !PageLayout::SurelyLong(page);
            if (quick) {
                const PageLayout::LayoutTime time =
                    PageLayout::TimeLayout(page, width, limits.turnMs, limits.layoutMs, &job->abandoned);
                quick = time.whole;
                // Laid out anew by the view: what was laid out here goes,
                // with the timers of its layout, here where they run.
                page->setPageSize(QSizeF(0, 0));
                page->setDocumentLayout(nullptr);
            }
            if (!quick) {
                delete page;
                page = PageTextDocument(plain, text, font);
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
            document = PageTextDocument(plain, text, font);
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
