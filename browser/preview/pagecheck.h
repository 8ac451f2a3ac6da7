// The page check: a page is read and laid out first in a process of its own,
// the page-check helper (mzpagecheck, beside the program), at the view's
// width and font. Neither Qt's HTML reader nor its layout can be stopped,
// and what they cost is the page's to decide; a process can be ended. The
// helper is ended (SIGKILL, and reaped) at its deadline, once the caller's
// stop is set, and with the thread that started it, so none outlives its
// preview. Only a page that the helper read and laid out within the bounds
// is read and laid out in the window's process.
#pragma once

#include "browser/preview/previewtextedit.h"

#include <QString>
#include <atomic>

struct PageCheck {
    enum class Outcome {
        Page,      // read and laid out within the bounds
        Text,      // read within its bound, its layout not: text holds what the reader made of it
        Source,    // not read within its bound, or no helper could tell (none, a crash, no answer)
        Stopped,   // stop was set first
    };
    Outcome outcome = Outcome::Source;
    QString text;
    // How long the helper worked on the page (from when it held the page to
    // its answer or its end).
    double helperMs = 0;
};

// The helper the check runs: mzpagecheck in the running program's folder
// unless set otherwise (the tests and benchmarks name the one they were
// built with).
QString &PageCheckProgram();

// A helper that has not begun within this is ended.
constexpr int PageCheckStartMs = 5000;

// Checks page in the helper, for setting's width, font and dots per inch.
// The helper is ended limits.importMs into its work when it has not read
// the page by then, and limits.importMs + limits.layoutMs into it when it
// has not laid it out; its layout is timed against limits.turnMs and
// limits.layoutMs as the window's own would be. Waits for it, polling stop.
PageCheck CheckPage(const QString &page, const PreviewTextDocument::Setting &setting,
                    const std::atomic<bool> *stop);

// How many helpers were started, and how long they worked in all (for the
// benchmark).
int PageChecksRun();
double PageChecksMs();
