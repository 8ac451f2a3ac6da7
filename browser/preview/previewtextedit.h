// The text view of the preview. Recovered text is shown as it is, HTML
// rendered, but nothing it names is ever loaded (PageDocument). A text is
// made into its document off the GUI thread. A page is first read and laid
// out by the page-check helper, a process of its own that is ended at its
// deadline (pagecheck.h); only a page the helper made within the bounds is
// read here, and rendered where the reader makes it in good time here too
// and the view can lay it out a part at a time without holding the window:
// both are timed again here, on the page itself. The view is then handed
// the finished document.
#pragma once

#include "browser/preview/pagelayout.h"

#include <QFont>
#include <QTextDocument>
#include <QStringList>
#include <QTextEdit>
#include <atomic>
#include <utility>

class QThread;
class QTimer;

// A document of a recovered text that loads nothing it names.
class PreviewTextDocument : public PageDocument
{
    Q_OBJECT
public:
    using PageDocument::PageDocument;

    // What the document shows of its text.
    enum class Form {
        Plain,        // a text that is no page
        Page,         // a page, rendered
        PageText,     // a page, shown as the text the reader made of it
        PageSource,   // a page, shown as its source
    };
    Form TextForm() const { return m_form; }
    // Bytes of the text that it leaves out (its last line says how many).
    uint64_t LeftBytes() const { return m_left; }

    // A long text is laid out by the view in parts of up to 200,000
    // characters, one a turn, and one such part takes it some 100 ms (every
    // line some 18 us, every character some 0.3 us, but some 8 us where
    // the script changes at every character, Latin and Cyrillic or Hebrew
    // letters in turn): a text is made of its first part of at most
    // PartChars characters and PartLines lines, and the view is handed the
    // rest a part at a time (TakeRest).
    static constexpr int PartChars = 2048;
    static constexpr int PartLines = 256;
    QStringList TakeRest() { return std::exchange(m_rest, QStringList()); }
    // text, whose lines end in "\n" (CutLongLines), cut into such parts,
    // each but the last ending a line where one ends in its second half.
    static QStringList Parts(const QString &text);

    // How long a page may take. A page the helper has not read within
    // importMs is shown as its source, one it has not laid out within
    // layoutMs more as its text (the helper is ended then). The view lays a
    // page out a part at a time, every part in one turn of the window's
    // event loop: a page of which one part takes longer than turnMs to lay
    // out, or whose layout takes longer than layoutMs in all, is shown as
    // its text. A page the helper made within these is read and laid out
    // here as well, timed against the same bounds: a reader here cannot be
    // interrupted, so a page it has not made within importMs is shown as
    // its source (the reader goes on alone, as long as the helper took, and
    // what it makes is dropped), and one whose layout here has not ended
    // within layoutWaitMs (the whole and the overrun of its last part) as
    // its text.
    struct Limits {
        int importMs = 500;
        double turnMs = 30;
        int layoutMs = 500;
        int layoutWaitMs = 1000;
    };
    // The program's limits (the tests set their own).
    static Limits &PageLimits();

    // How the view shows a text: its font, the width it lays a document
    // out at and its logical dots per inch (0: the screen's), the limits,
    // and the thread it lives in.
    struct Setting {
        QFont font;
        qreal width = 0;
        int dpi = 0;
        Limits limits;
        QThread *viewThread = nullptr;
    };

    // The document of text (HTML when it looks like HTML, as the view would
    // tell), made for setting and handed to the view's thread. When left
    // bytes of the text were left out, a last line says so. Made on any
    // thread but the view's; once stop (when given) is set it ends soon and
    // returns null.
    static PreviewTextDocument *Make(const QString &text, uint64_t left, const Setting &setting,
                                     const std::atomic<bool> *stop = nullptr);

    // Characters of a paragraph of a plain text at most. The view lays a
    // paragraph out in one go, and one of many thousand characters without
    // a space takes it minutes: a longer line is cut into lines of at most
    // this many, after a space near the end where there is one. Every line
    // then ends in "\n", however it ended (CR, CR LF, U+2028, U+2029, each
    // a line of the view's too), so that its parts can be counted in lines.
    static constexpr int MaxBlockChars = 2048;
    static QString CutLongLines(const QString &text);
    // Whether the view ends a line of a plain text at c: it starts a
    // paragraph at a CR, an LF (a CR LF ends one line), U+2029 and the two
    // marks of a frame, and a line at U+2028.
    static bool EndsLine(QChar c);

    // Pages read at once at most, each by its helper and then (when the
    // helper made it within the bounds) by a reader here. A helper whose
    // selection moved on is ended at once, but a reader here runs to its
    // end, so a page read while MaxReaders still run is shown as its source
    // at once, neither helper nor reader started.
    static constexpr int MaxReaders = 2;
    // How long the readers ran in all, each to its end (for the benchmark).
    static double ReadersMs();

    // What the reader would make of a page's markup, read from its
    // source: its elements nested as the reader nests them (it closes an
    // open paragraph at a new one, an item at the next item of its list,
    // a cell, row, term or definition where its table or list must hold
    // the next one, and nothing else: an item does not close a paragraph
    // or a link open inside the item before it), and what making them
    // costs the reader, in units of some 25 ns here. Every element costs
    // it a walk over the elements open around it, some 75 ns a step, and
    // some 10 us besides, and every item of a list one over the items
    // before it: the cost grows with the square of the depth and of a
    // list's length (a list of 40,000 items takes minutes) and with the
    // number of elements (200,000 paragraphs take seconds). Its style
    // sheets (the <style> blocks; a linked one is never loaded) cost it
    // each rule's selectors tried on every element they may name, and on
    // every element they may match a walk up the elements around it and
    // a copy of the rule's declarations: 5,000 rules over 20,000
    // paragraphs take it minutes. Its style attributes cost it their
    // characters, a picture the characters of its block before it (a
    // line of 5,000 pictures takes it seconds), a table the cells of its
    // grid that no cell of its own stands for (every row is as wide as
    // the columns the cells of its widest span). A page whose markup
    // costs more than MaxHtmlImportCost, some 0.1 to 0.5 s, is shown as
    // its source, unread, no helper started; counting stops there. The
    // helper is what bounds a page's work; this count only spares it the
    // pages that would surely run past its deadline.
    static constexpr uint64_t MaxHtmlImportCost = 16000000;
    struct MarkupShape {
        int depth = 0;
        int longestList = 0;
        uint64_t cost = 0;
    };
    static MarkupShape Markup(QStringView text);

    // Test seams: when set, run on the reader's thread before it reads a
    // page, and before it lays out the page it read. Null in the program.
    using ImportHook = void (*)();
    static void SetImportHook(ImportHook hook);
    static void SetLayoutHook(ImportHook hook);

private:
    // A document of text, cut as a text is, in font.
    static PreviewTextDocument *TextDocument(const QString &text, Form form, const QFont &font);
    // The page's text as the reader made it, or its source where that text
    // holds nothing to read.
    static PreviewTextDocument *PageTextDocument(const QString &pageText, const QString &source, const QFont &font);

    Form m_form = Form::Plain;
    uint64_t m_left = 0;
    QStringList m_rest;
};

class PreviewTextEdit : public QTextEdit
{
    Q_OBJECT
public:
    explicit PreviewTextEdit(QWidget *parent = nullptr);

    QVariant loadResource(int type, const QUrl &name) override;

    // Shows document, which the view then owns; the rest of a long text is
    // added a part a turn.
    void ShowDocument(PreviewTextDocument *document);
    // Parts of the shown text are still to be added.
    bool Feeding() const { return !m_rest.isEmpty(); }
    // Lets go of what it shows.
    void Release();
    // The width a document is laid out at here, a vertical scroll bar
    // beside it.
    qreal LayoutWidth() const;
    // What the shown document shows of its text (Plain when none).
    PreviewTextDocument::Form ShownForm() const;

    // Adds the next parts of the shown text: as many as it adds in budgetMs,
    // and at least one. The view calls it once a turn, with FeedTurnMs.
    static constexpr double FeedTurnMs = 8;
    void Feed(double budgetMs);

private:
    QStringList m_rest;
    QTimer *m_feed = nullptr;
};
