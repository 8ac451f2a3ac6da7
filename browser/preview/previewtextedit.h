// The text view of the preview. Recovered text is shown as it is, HTML
// rendered, but nothing it names is ever loaded: a picture, a style sheet or
// any other resource reads as a harmless placeholder, so a text holding
// <img src="/dev/zero"> cannot make the program read a file. A long text is
// made into its document off the GUI thread; the view is then handed the
// finished document.
#pragma once

#include <QFont>
#include <QTextDocument>
#include <QTextEdit>

class QThread;

// What a text names stands for: a transparent pixel for a picture, a space
// for anything else.
QVariant PreviewPlaceholderResource(int type);

// A document of a recovered text that loads nothing it names.
class PreviewTextDocument : public QTextDocument
{
    Q_OBJECT
public:
    using QTextDocument::QTextDocument;

    // The document of text (HTML when it looks like HTML, as the view would
    // tell), in font, handed to the thread the view lives in. When left
    // bytes of the text were left out, a last line says so. Made on any
    // thread.
    static PreviewTextDocument *Make(const QString &text, uint64_t left, const QFont &font, QThread *viewThread);

    // Characters of a paragraph of a plain text at most. The view lays a
    // paragraph out in one go, and one of many thousand characters without
    // a space takes it minutes: a longer line is cut into lines of at most
    // this many, after a space near the end where there is one.
    static constexpr int MaxBlockChars = 2048;
    static QString CutLongLines(const QString &text);
    // A page's paragraph longer than this, or with a run of more than
    // MaxBlockChars characters without a space, is too long to lay out.
    static constexpr int MaxHtmlBlockChars = 16384;
    static bool HasLongParagraph(const QTextDocument *document);
    // What the reader would make of a page's markup, read from its source:
    // how deep its elements open inside one another, and the most items of
    // one list. The reader takes time that grows with the square of either
    // (minutes for a page of a few thousand nested elements, or of one list
    // of 40,000 items), so a page past either bound is shown as its source,
    // unread. Markup stops counting once either is past its bound.
    static constexpr int MaxHtmlDepth = 256;
    static constexpr int MaxHtmlListItems = 2000;
    struct MarkupShape {
        int depth = 0;
        int longestList = 0;
    };
    static MarkupShape Markup(QStringView text);
    // Table cells of a page at most, a cell of a table inside n others
    // counted 2^n times: the view lays a table out whole, in one go, at
    // some 30 to 50 ms for a thousand cells, and every table around it
    // doubles the time (a page of 16 nested one-cell tables takes the view
    // seconds). TableCells counts no further than one past the bound.
    static constexpr int MaxHtmlTableCells = 1000;
    static uint64_t TableCells(const QTextDocument *document);
    // Characters inside a page's tables at most, counted as their cells are
    // (twice for every table around their own): the view lays out every
    // cell's text with its table, in one go, at about a millisecond for
    // every 600 to 1,000 characters, where it lays the rest of a page out a
    // part at a time.
    // TableText counts no further than one past the bound.
    static constexpr int MaxHtmlTableText = 65536;
    static uint64_t TableText(const QTextDocument *document);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

class PreviewTextEdit : public QTextEdit
{
    Q_OBJECT
public:
    using QTextEdit::QTextEdit;

    QVariant loadResource(int type, const QUrl &name) override;

    // Shows document, which the view then owns.
    void ShowDocument(PreviewTextDocument *document);
    // Lets go of what it shows (a long document goes after this turn of
    // the event loop).
    void Release();
};
