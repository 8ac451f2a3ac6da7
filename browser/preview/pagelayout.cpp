/*
 * Holds the page work that the view and the helper share. PageDocument answers every resource with
 * a placeholder. Three scans tell from a read document that its layout would surely take too long.
 * TimeLayout lays a document out part by part, timing each part. The helper asks SurelyLong first
 * and times the layout only of a document that passes it.
 */
#include "browser/preview/pagelayout.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QImage>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>
#include <functional>

namespace {

double msSince(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

QVariant PreviewPlaceholderResource(int type)
{
    // Never a null answer: the document would then open the file itself.
    if (type == QTextDocument::ImageResource) {
        // Made once and shared by all calls.
        static const QImage placeholder = [] {
            QImage image(1, 1, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            return image;
        }();
        return placeholder;
    }
    return QStringLiteral(" ");
}

QVariant PageDocument::loadResource(int type, const QUrl &name)
{
    Q_UNUSED(name);
    return PreviewPlaceholderResource(type);
}

bool PageLayout::HasLongRun(const QTextDocument *document)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // A block no longer than the limit cannot hold a longer run.
        if (block.length() <= MaxHtmlRunChars)
            continue;
        qsizetype run = 0;
        for (const QChar c : block.text()) {
            // Whitespace resets the count, so a block of 40,000 letters with no space returns true
            // at its 32,769th.
            run = c.isSpace() ? 0 : run + 1;
            if (run > MaxHtmlRunChars)
                return true;
        }
    }
    return false;
}

uint64_t PageLayout::TableCells(const QTextDocument *document)
{
    // Totals saturate at one past the limit, which is enough for the caller's comparison and keeps
    // products and doublings from overflowing.
    const uint64_t past = MaxHtmlTableCells + 1;
    uint64_t cells = 0;
    const std::function<void(const QTextFrame *, int)> walk = [&](const QTextFrame *frame, int outer) {
        if (const auto *table = qobject_cast<const QTextTable *>(frame)) {
            // A 10 x 10 table inside two other tables weighs 100 doubled twice, which is 400.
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

uint64_t PageLayout::TableText(const QTextDocument *document)
{
    const uint64_t past = MaxHtmlTableText + 1;
    uint64_t chars = 0;
    const std::function<void(const QTextFrame *, int)> walk = [&](const QTextFrame *frame, int tables) {
        for (QTextFrame::iterator it = frame->begin(); !it.atEnd() && chars < past; ++it) {
            if (const QTextFrame *child = it.currentFrame()) {
                walk(child, tables + (qobject_cast<const QTextTable *>(child) ? 1 : 0));
                continue;
            }
            // Text outside every table is not counted.
            if (!tables)
                continue;
            uint64_t weight = std::min<uint64_t>(uint64_t(it.currentBlock().length()), past);
            // Doubled for each table beyond the first, so a 50-character block inside three nested
            // tables counts 200.
            for (int n = 1; n < tables && weight < past; ++n)
                weight *= 2;
            chars = std::min(chars + weight, past);
        }
    };
    walk(document->rootFrame(), 0);
    return chars;
}

bool PageLayout::SurelyLong(const QTextDocument *document)
{
    return HasLongRun(document) || TableCells(document) > MaxHtmlTableCells
           || TableText(document) > MaxHtmlTableText;
}

PageLayout::LayoutTime PageLayout::TimeLayout(QTextDocument *document, qreal width, double turnMs, double totalMs,
                                              const std::atomic<bool> *stop)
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
    // The start laid out by setPageSize is taken to cover 1,000 characters. The parts then grow
    // from 2,000 characters, doubling up to 200,000.
    int done = 1000;
    int part = 2000;
    // Bounds are checked before each part, so the part that crosses turnMs or totalMs is still
    // laid out and counted.
    while (time.longestMs <= turnMs && time.totalMs <= totalMs) {
        if (done >= end) {
            time.whole = true;
            break;
        }
        if (stop && stop->load())
            break;
        // In a 10,000-character document, the first target is character 3,000, and the layout runs
        // through the block that holds it.
        const QTextBlock block = document->findBlock(std::min(done + part, end - 1));
        clock.restart();
        layout->blockBoundingRect(block);
        const double took = msSince(clock);
        time.totalMs += took;
        time.longestMs = std::max(time.longestMs, took);
        // Progress is at least one character, even when the block found ends before done.
        done = std::max(done + 1, block.position() + block.length());
        part = std::min(200000, part * 2);
    }
    return time;
}
