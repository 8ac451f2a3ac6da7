// What the preview's page work shares between the window's process and the
// page-check helper (mzpagecheck), on QtGui alone: the document that loads
// nothing a page names, what tells from a read page that its layout would
// surely take long, the timed layout, and the lines the helper answers in.
#pragma once

#include <QTextDocument>
#include <atomic>
#include <cstdint>

// What a text names stands for: a transparent pixel for a picture, a space
// for anything else.
QVariant PreviewPlaceholderResource(int type);

// A document that loads nothing its text names: a picture, a style sheet or
// any other resource reads as a harmless placeholder, so a text holding
// <img src="/dev/zero"> cannot make the program read a file.
class PageDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

struct PageLayout {
    // Pages whose layout would take long enough to be past any bound, and
    // are shown as their text without being laid out: a run of more than
    // MaxHtmlRunChars characters without a space (its layout grows with the
    // square of its length), more than MaxHtmlTableCells table cells, or
    // more than MaxHtmlTableText characters inside tables. The view lays a
    // table out whole, cells and text, at some 15 to 30 ms for a thousand
    // cells and a millisecond for some 3,000 characters, and every table
    // around a table doubles the time (14 nested one-cell tables take it
    // 0.3 s, 20 of them many seconds), so a cell or character inside n
    // tables counts 2^(n-1) times.
    static constexpr int MaxHtmlRunChars = 32768;
    static bool HasLongRun(const QTextDocument *document);
    static constexpr int MaxHtmlTableCells = 16000;
    static uint64_t TableCells(const QTextDocument *document);
    static constexpr int MaxHtmlTableText = 400000;
    static uint64_t TableText(const QTextDocument *document);
    // Any of the three.
    static bool SurelyLong(const QTextDocument *document);

    // The layout of document at width, timed as the view would make it: its
    // start first, then parts of twice as many characters each time (at
    // most 200,000), a table with the part it starts in. Ends early once a
    // part takes longer than turnMs, the whole longer than totalMs, or stop
    // is set.
    struct LayoutTime {
        double longestMs = 0;   // the longest part
        double totalMs = 0;
        bool whole = false;     // laid out to its end within the bounds
    };
    static LayoutTime TimeLayout(QTextDocument *document, qreal width, double turnMs, double totalMs,
                                 const std::atomic<bool> *stop);
};

// The page-check helper is given the page as UTF-8 on its standard input,
// and on its command line the width, the font (QFont::toString), the
// logical dots per inch and the turn and layout bounds of PageLayout's
// timed layout. On its standard output it answers, each line ended by "\n":
//   begun                  once it holds the page
//   read MS BYTES          once read: its time, then its text in BYTES
//                          bytes of UTF-8 (and no "\n" of its own)
//   laid MS whole|over     once laid out within the bounds, or given up
// and then ends with status 0. Anything else is no answer.
namespace pagecheck {
inline constexpr char Begun[] = "begun";
inline constexpr char Read[] = "read";
inline constexpr char Laid[] = "laid";
inline constexpr char Whole[] = "whole";
inline constexpr char Over[] = "over";
} // namespace pagecheck
