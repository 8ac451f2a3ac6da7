// guibench VOLUME.img: times the result window over a Quick Recovery of a
// file that holds a bare HFS+ or HFSX volume (as build/tests/tools/hfsgen
// writes them): the scan until the tree and the root's listing are shown,
// drawing the whole tree, opening the largest folder, the check-state
// operations over everything, the Find dialog (a search that hits the last
// item of the list, and Find Next from hit to hit), the preview of the
// largest picture, the largest text and the largest other file (the hex view,
// paged to its end), and the media preview of the largest movie and the
// largest song (until the player, Qt Multimedia with its ffmpeg backend, has
// loaded the copy). Runs offscreen unless a platform is given.
// Prints "figure: NAME VALUE UNIT" lines.
//
// guibench --preview FILE...: writes the files into one folder of a new
// HFS+ volume, lists it in the result window after a Quick Recovery and
// selects each file in turn as a user does, the event loop running: for
// each file what the preview showed (picture, text, hex, media or none), the
// milliseconds from the selection until it was on show, and the longest
// turn of the GUI thread's event loop meanwhile and until the text view has
// laid the text out (the longest wait of a timer that asks to run every
// millisecond). A text is told apart as "page" (a page rendered), "text" (a
// text, or a page shown as the text the reader made of it) or "source" (a
// page shown as its source), how long the HTML reader ran over it, to its
// end also where what it made was dropped, and how long its page-check
// helper worked on it where one ran (each file's work, in this process and
// in its helper, is waited for before the next is selected); for a text,
// the characters the view was handed (every part of it) and the bytes of
// the text left out. Before the first selection it waits for the media
// player's warm-up and prints what each of its parts took, so that a first
// song's or movie's turns are its own.
//
// guibench --preview-switch FIRST... SECOND: the same volume of the files;
// selects each FIRST in turn, 100 ms apart, selects SECOND 100 ms after the
// last and waits for SECOND's preview, then deletes the window while a
// FIRST may still be read or made: the
// milliseconds from SECOND's selection until its preview was on show, and
// those the window's deletion took.

#include "hfsgen.h"

#include "browser/finddialog.h"
#include "browser/preview/filepreview.h"
#include "browser/preview/movieplayer.h"
#include "browser/preview/moviewidget.h"
#include "browser/preview/pagecheck.h"
#include "browser/preview/previewtextedit.h"
#include "browser/preview/previewworker.h"
#include "browser/preview/qhexviewer.h"
#include "browser/qfileview.h"
#include "gui/prompts.h"
#include "gui/shellglobals.h"
#include "hfs/hfsglobals.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QLabel>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QFileInfo>
#include <QHash>
#include <QTreeWidgetItemIterator>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// Message boxes are reported, never shown.
class QuietPrompts : public Prompts
{
public:
    QMessageBox::StandardButton Message(QWidget *, QMessageBox::Icon, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton defaultButton) override
    {
        std::fprintf(stderr, "message: %s | %s\n", qPrintable(title), qPrintable(text));
        return defaultButton;
    }
    QString SaveFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString OpenFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString ExistingFolder(QWidget *, const QString &, const QString &) override { return {}; }
};

void figure(const char *name, double value, const char *unit)
{
    std::printf("figure: %s %.3f %s\n", name, value, unit);
}

double seconds(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e9;
}

// Everything the widgets still have to do: layout and a full paint. The
// selections are made from here, outside the event loop, whose own turns
// would delete what the widgets let go of (a text view's document, which
// otherwise goes on being laid out beneath the figures that follow).
void settle(QWidget *window)
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window->grab();
}

// Bytes the sector reader was asked for while counting.
std::atomic<uint64_t> bytesAsked{0};
bool countReads(const char *, uint64_t, uint64_t size, uint64_t *)
{
    bytesAsked += size;
    return false;
}

enum class Preview { Picture, Text, Hex, Movie, Audio, Other };

// What the preview makes of a name, as far as the bench chooses by it.
Preview previewByName(const QString &name)
{
    const QString upper = name.toUpper();
    for (const char *suffix : {".JPG", ".JPEG", ".PNG", ".GIF", ".BMP", ".TIF", ".TIFF"})
        if (upper.endsWith(QLatin1String(suffix)))
            return Preview::Picture;
    for (const char *suffix : {".MP4", ".MOV", ".AVI", ".MPG", ".MPEG"})
        if (upper.endsWith(QLatin1String(suffix)))
            return Preview::Movie;
    for (const char *suffix : {".WAV", ".MP3", ".AIFF", ".AIF", ".M4A", ".AU", ".MID", ".MIDI"})
        if (upper.endsWith(QLatin1String(suffix)))
            return Preview::Audio;
    if (upper.endsWith(QLatin1String(".TXT")))
        return Preview::Text;
    if (upper.endsWith(QLatin1String(".BIN")) || upper.endsWith(QLatin1String(".IMG")) || !upper.contains('.'))
        return Preview::Hex;
    return Preview::Other;
}

// Lists the folder of item and selects item's row: the milliseconds from
// the selection to the preview drawn (or, without drawn, to the preview on
// show). -1 when the item has no row.
double previewMs(QFileView &view, const TREEITEM *item, bool drawn = true)
{
    QTreeWidgetItem *folder = nullptr;
    for (QTreeWidgetItemIterator it(view.FolderTree); *it && !folder; ++it)
        if ((*it)->text(1).toUInt() == item->info.parentId)
            folder = *it;
    if (!folder)
        return -1;
    view.OnRightTreeWidgetItemShow(folder, 0);
    QTreeWidgetItem *row = nullptr;
    for (int i = 0; i < view.FileFolderTree->topLevelItemCount() && !row; ++i)
        if (QFileView::ItemOfRow(view.FileFolderTree->topLevelItem(i)) == item)
            row = view.FileFolderTree->topLevelItem(i);
    if (!row)
        return -1;
    view.FileFolderTree->clearSelection();
    settle(&view);
    view.Preview()->StopPreview();
    bytesAsked = 0;   // the listing previews its first row
    QElapsedTimer timer;
    timer.start();
    view.FileFolderTree->setCurrentItem(row);
    // The file is read and decoded (or copied) off the GUI thread.
    while (view.Preview()->Pending())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = timer.nsecsElapsed() / 1e6;
    settle(&view);
    return drawn ? timer.nsecsElapsed() / 1e6 : ms;
}


// The longest wait between the turns of the event loop while it runs: a
// timer that asks to run every millisecond, and the longest time between
// two of its runs (less the millisecond).
class TurnWatch
{
public:
    TurnWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = qMax(m_longest, now - m_last);
            m_last = now;
        });
    }
    void Start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // Milliseconds.
    double Stop()
    {
        m_timer.stop();
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = qMax(m_longest, now - m_last);
        return qMax<qint64>(m_longest - 1000000, 0) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

const char *outcomeName(QFileView &view)
{
    switch (view.Preview()->ShownOutcome()) {
    case FilePreview::Outcome::Picture:
        return "picture";
    case FilePreview::Outcome::Text:
        switch (view.PreviewTextView->ShownForm()) {
        case PreviewTextDocument::Form::Page:
            return "page";
        case PreviewTextDocument::Form::PageSource:
            return "source";
        case PreviewTextDocument::Form::Plain:
        case PreviewTextDocument::Form::PageText:
            break;
        }
        return "text";
    case FilePreview::Outcome::Hex:
        return "hex";
    case FilePreview::Outcome::Media:
        return "media";
    case FilePreview::Outcome::Reading:
        return "reading";
    case FilePreview::Outcome::None:
        break;
    }
    return "none";
}

// The files side by side in the folder "Preview" of a new HFS+ volume at
// imagePath.
bool writePreviewVolume(const QStringList &files, const QString &imagePath, QStringList *names)
{
    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("Preview");
    plan.blockSize = 4096;
    uint64_t bytes = 0;
    for (const QString &file : files) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "guibench: cannot read %s\n", qPrintable(file));
            return false;
        }
        hfsgen::Entry e;
        // Names kept apart when two files share one (the volume tells no
        // case apart).
        QString name = QFileInfo(file).fileName();
        while (names->contains(name, Qt::CaseInsensitive))
            name.prepend(QLatin1Char('_'));
        names->append(name);
        e.path = QStringLiteral("/Preview/") + name;
        e.data = in.readAll();
        bytes += uint64_t(e.data.size()) + plan.blockSize;
        plan.entries << e;
    }
    plan.totalBytes = (std::max<uint64_t>(8ull << 20, bytes + bytes / 8 + (4ull << 20)) + 0xFFFFF) & ~uint64_t(0xFFFFF);
    QString error;
    if (!hfsgen::WriteVolume(plan, imagePath, 0, nullptr, &error)) {
        std::fprintf(stderr, "guibench: cannot write the volume: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

// The row of name in the listed folder "Preview" (null when there is none).
QTreeWidgetItem *previewRow(QFileView &view, const QString &name)
{
    QTreeWidgetItem *folder = nullptr;
    for (QTreeWidgetItemIterator it(view.FolderTree); *it && !folder; ++it)
        if ((*it)->text(0) == QLatin1String("Preview"))
            folder = *it;
    if (!folder) {
        std::fprintf(stderr, "guibench: the volume's folder Preview is not listed\n");
        return nullptr;
    }
    {
        // Listed without the preview of its first row, which the window
        // makes as it lists a folder: the first preview measured is the
        // first one made (a first movie's player is made as it is selected).
        const QSignalBlocker unpreviewed(view.FileFolderTree);
        view.OnRightTreeWidgetItemShow(folder, 0);
    }
    for (int i = 0; i < view.FileFolderTree->topLevelItemCount(); ++i)
        if (view.FileFolderTree->topLevelItem(i)->text(0) == name)
            return view.FileFolderTree->topLevelItem(i);
    std::fprintf(stderr, "guibench: %s is not listed\n", qPrintable(name));
    return nullptr;
}

// Runs the event loop until the text view has laid out what it shows: no
// change of its document's size for 300 ms (two minutes at most).
void untilLaidOut(QFileView &view)
{
    if (view.PreviewTextView->isHidden())
        return;
    QAbstractTextDocumentLayout *layout = view.PreviewTextView->document()->documentLayout();
    QEventLoop loop;
    QTimer quiet;
    quiet.setSingleShot(true);
    quiet.setInterval(300);
    QObject::connect(&quiet, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QMetaObject::Connection changed = QObject::connect(
        layout, &QAbstractTextDocumentLayout::documentSizeChanged, &quiet, [&quiet] { quiet.start(); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    quiet.start();
    limit.start(120000);
    loop.exec();
    QObject::disconnect(changed);
}

// Runs the event loop until the media player's warm-up, begun when the
// window was made, has made its last part (a user takes longer to pick a
// song): what each part took (each made on the GUI thread is a turn of its
// own) and how long the bench waited for the rest.
void waitForPlayerWarmUp()
{
    QElapsedTimer since;
    since.start();
    while (MoviePlayerWarmUpState().started && !MoviePlayerWarmUpState().done && since.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const MoviePlayerWarmUp &state = MoviePlayerWarmUpState();
    if (!state.done)
        std::fprintf(stderr, "guibench: the media player's warm-up did not end\n");
    std::printf("figure: media_warmup_library_loaded %s\n", state.libraryLoaded ? "yes" : "no");
    figure("media_warmup_library_ms", state.libraryMs, "ms");
    figure("media_warmup_backend_ms", state.backendMs, "ms");
    figure("media_warmup_audio_devices_ms", state.audioDevicesMs, "ms");
    figure("media_warmup_player_ms", state.playerMs, "ms");
    figure("media_warmup_waited_ms", since.nsecsElapsed() / 1e6, "ms");
    std::fflush(stdout);
}

// Selects each name of the folder "Preview" from a turn of the event loop
// and lets the loop run until its preview is on show.
int previewFiles(QFileView &view, const QStringList &names)
{
    FilePreview *preview = view.Preview();
    TurnWatch turns;
    waitForPlayerWarmUp();
    int failed = 0;
    for (const QString &name : names) {
        QTreeWidgetItem *row = previewRow(view, name);
        if (!row) {
            ++failed;
            continue;
        }
        view.FileFolderTree->clearSelection();
        preview->StopPreview();
        settle(&view);

        QEventLoop loop;
        bool shown = false;
        const QMetaObject::Connection done = QObject::connect(preview, &FilePreview::PreviewShown, &loop, [&] {
            shown = true;
            loop.quit();
        });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        QElapsedTimer since;
        const double readersBefore = PreviewTextDocument::ReadersMs();
        const int helpersRunBefore = PageChecksRun();
        const double helpersBefore = PageChecksMs();
        turns.Start();
        QTimer::singleShot(0, &view, [&] {
            since.start();
            view.FileFolderTree->setCurrentItem(row);
        });
        limit.start(120000);
        loop.exec();
        // What the preview changed is drawn.
        QCoreApplication::processEvents();
        const double ms = since.nsecsElapsed() / 1e6;
        QObject::disconnect(done);
        untilLaidOut(view);
        const double longest = turns.Stop();
        std::printf("preview: %s\n", qPrintable(name));
        std::printf("figure: preview_outcome %s\n", shown ? outcomeName(view) : "none");
        if (!shown) {
            std::fprintf(stderr, "guibench: the preview of %s was not shown within 120 s\n", qPrintable(name));
            ++failed;
        }
        figure("preview_shown_ms", ms, "ms");
        figure("preview_longest_turn_ms", longest, "ms");
        if (preview->ShownOutcome() == FilePreview::Outcome::Text) {
            // Every part handed over by now, unless it took two minutes.
            const QTextDocument *shownText = view.PreviewTextView->document();
            const auto *made = qobject_cast<const PreviewTextDocument *>(shownText);
            figure("preview_text_chars", std::max(shownText->characterCount() - 1, 0), "chars");
            figure("preview_text_left_bytes", made ? double(made->LeftBytes()) : 0.0, "bytes");
            if (view.PreviewTextView->Feeding())
                std::fprintf(stderr, "guibench: %s was still being handed to the view\n", qPrintable(name));
        }
        // Its reader, to its end, also where what it made was dropped, and
        // its helper (the preview's threads wait for it to end).
        if (!WaitForPreviewThreads(120000))
            std::fprintf(stderr, "guibench: the preview of %s still works after 120 s\n", qPrintable(name));
        figure("preview_reader_ms", PreviewTextDocument::ReadersMs() - readersBefore, "ms");
        if (PageChecksRun() != helpersRunBefore)
            figure("preview_helper_ms", PageChecksMs() - helpersBefore, "ms");
        if (preview->ShownOutcome() == FilePreview::Outcome::Picture) {
            const QSize size = preview->ShownPictureSize();
            std::printf("picture: %dx%d\n", size.width(), size.height());
        }
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}

// Selects each of firsts, 100 ms apart, then second 100 ms after the last,
// waits for second's preview and deletes the window.
int previewSwitch(QFileView *view, const QStringList &firsts, const QString &second)
{
    // All rows of one listing (listing the folder again makes new rows).
    if (!previewRow(*view, firsts.first()))
        return 1;
    const auto listed = [view](const QString &name) -> QTreeWidgetItem * {
        for (int i = 0; i < view->FileFolderTree->topLevelItemCount(); ++i)
            if (view->FileFolderTree->topLevelItem(i)->text(0) == name)
                return view->FileFolderTree->topLevelItem(i);
        std::fprintf(stderr, "guibench: %s is not listed\n", qPrintable(name));
        return nullptr;
    };
    QList<QTreeWidgetItem *> firstRows;
    for (const QString &first : firsts)
        firstRows.append(listed(first));
    QTreeWidgetItem *secondRow = listed(second);
    if (!secondRow || firstRows.contains(nullptr))
        return 1;
    view->FileFolderTree->clearSelection();
    view->Preview()->StopPreview();
    settle(view);

    QEventLoop loop;
    bool shown = false;
    QElapsedTimer since;
    const QMetaObject::Connection done = QObject::connect(view->Preview(), &FilePreview::PreviewShown, &loop, [&] {
        if (since.isValid()) {
            shown = true;
            loop.quit();
        }
    });
    for (int k = 0; k < firstRows.size(); ++k)
        QTimer::singleShot(100 * k, view, [&, k] { view->FileFolderTree->setCurrentItem(firstRows.at(k)); });
    QTimer::singleShot(100 * firstRows.size(), view, [&] {
        since.start();
        view->FileFolderTree->setCurrentItem(secondRow);
    });
    QTimer::singleShot(100 * firstRows.size() + 120000, &loop, &QEventLoop::quit);
    loop.exec();
    const double ms = since.isValid() ? since.nsecsElapsed() / 1e6 : -1;
    QObject::disconnect(done);
    if (firsts.size() == 1)
        std::printf("preview: %s, then %s\n", qPrintable(firsts.first()), qPrintable(second));
    else
        std::printf("preview: %s and %lld more, then %s\n", qPrintable(firsts.first()),
                    static_cast<long long>(firsts.size() - 1), qPrintable(second));
    std::printf("figure: preview_second_outcome %s\n", shown ? outcomeName(*view) : "none");
    figure("preview_second_shown_ms", ms, "ms");
    QElapsedTimer closing;
    closing.start();
    delete view;
    figure("preview_close_ms", closing.nsecsElapsed() / 1e6, "ms");
    std::fflush(stdout);
    if (!shown)
        std::fprintf(stderr, "guibench: the preview of %s was not shown within 120 s\n", qPrintable(second));
    return shown ? 0 : 1;
}

// Ends the bench as the program ends: a preview still under way is not
// waited for past a moment.
int endBench(int status)
{
    QElapsedTimer ending;
    ending.start();
    const bool idle = WaitForPreviewThreads(500);
    figure("preview_threads_wait_ms", ending.nsecsElapsed() / 1e6, "ms");
    std::fflush(nullptr);
    if (!idle)
        std::_Exit(status);
    return status;
}

// A volume record of the bare volume at path, the mode and source bytes of a
// Quick Recovery of it set.
DRIVEINFO *volumeRecord(const QString &file, const QByteArray &path, uint64_t bytes)
{
    DRIVEINFO *volume = NewDriveRecord();
    SetPathField(volume->devicePath, path);
    CopyTextField(volume->displayName, QFileInfo(file).fileName().toUtf8());
    CopyTextField(volume->volumeName, QFileInfo(file).completeBaseName().toUtf8());
    volume->bytesPerSector = 512;
    volume->sectorCount = bytes / 512;
    volume->sizeBytes = volume->sectorCount * 512;
    volume->parentId = 1;
    volume->removable = 1;
    SelectedDevicePath = path;
    QuickRecoveryMode = 1;
    SourceIsIpod = 1;
    return volume;
}

// The Quick Recovery, until its end signals have been handled (the tree
// built, the root listed and everything checked).
void scan(QFileView &view, DRIVEINFO *volume)
{
    view.SetDriveInfo(volume);
    view.StartQuickScan();
    while (!view.MacFileSysThread().isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    settle(&view);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    SelectMediaBackend();
    Q_INIT_RESOURCE(images);
    QApplication app(argc, argv);
    PageCheckProgram() = QStringLiteral(MZ_PAGECHECK_PATH);
    QStringList args = app.arguments();
    const bool switchMode = args.size() >= 4 && args.at(1) == QLatin1String("--preview-switch");
    const bool previewMode = (args.size() >= 3 && args.at(1) == QLatin1String("--preview")) || switchMode;
    if (args.size() != 2 && !previewMode) {
        std::fprintf(stderr, "usage: guibench VOLUME.img   (a bare HFS+ or HFSX volume)\n"
                             "       guibench --preview FILE...\n"
                             "       guibench --preview-switch FIRST... SECOND\n");
        return 2;
    }
    QTemporaryDir work;
    QStringList names;
    if (previewMode) {
        const QString image = work.filePath(QStringLiteral("preview.img"));
        if (!work.isValid() || !writePreviewVolume(args.mid(2), image, &names))
            return 1;
        args = QStringList{args.first(), image};
    }
    const QByteArray path = QFile::encodeName(args.at(1));
    const uint64_t bytes = SourceByteSize(path.constData());
    if (!bytes) {
        std::fprintf(stderr, "guibench: cannot read %s\n", path.constData());
        return 1;
    }
    QuietPrompts prompts;
    SetCurrentPrompts(&prompts);
    DRIVEINFO *volume = volumeRecord(args.at(1), path, bytes);

    auto *window = new QFileView;
    QFileView &view = *window;
    view.show();
    QCoreApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    scan(view, volume);
    const double scanSeconds = seconds(timer);
    if (previewMode) {
        const int status = switchMode ? previewSwitch(window, names.mid(0, names.size() - 1), names.last()) : previewFiles(view, names);
        if (!switchMode)
            delete window;
        SetCurrentPrompts(nullptr);
        ClearResultItemList();
        FreeDriveRecord(volume);
        return endBench(status);
    }

    int folderRows = 0;
    for (QTreeWidgetItemIterator it(view.FolderTree); *it; ++it)
        ++folderRows;
    const QList<TREEITEM *> items = ResultItemSnapshot();
    QHash<uint32_t, int> entries;
    for (const TREEITEM *item : items)
        ++entries[item->info.parentId];
    QTreeWidgetItem *largest = nullptr;
    int largestCount = -1;
    for (QTreeWidgetItemIterator it(view.FolderTree); *it; ++it) {
        const int n = entries.value((*it)->text(1).toUInt());
        if (n > largestCount) {
            largestCount = n;
            largest = *it;
        }
    }

    timer.restart();
    view.FolderTree->expandAll();
    settle(&view);
    const double expand = seconds(timer);

    timer.restart();
    view.OnRightTreeWidgetItemShow(largest, 0);
    settle(&view);
    const double open = seconds(timer);

    timer.restart();
    view.OnUnselectAll();
    settle(&view);
    const double unselect = seconds(timer);

    timer.restart();
    view.OnSelectAll();
    settle(&view);
    const double select = seconds(timer);

    // Unchecking the largest folder's row: down through its contents, then
    // up to the root.
    timer.restart();
    largest->setCheckState(0, Qt::Unchecked);
    view.OnRightTreeWidgetItemShow(largest, 0);
    settle(&view);
    const double uncheck = seconds(timer);

    // Find: the whole name of the last item, which no other name holds, as a
    // plain search from the top; done when its folder is open in the tree,
    // the folder listed and the file's row selected.
    FindDlg &find = *new FindDlg(&view);   // goes with the window
    find.show();
    TREEITEM *last = items.last();
    find.m_pFindLineEdit->setText(TreeItemName(last));
    timer.restart();
    find.FindName();
    settle(&view);
    const double findMs = seconds(timer) * 1e3;
    QTreeWidgetItem *shown = view.FileFolderTree->currentItem();
    if (!find.Found() || find.LastIndex() != items.size() - 1 || !shown || QFileView::ItemOfRow(shown) != last)
        std::fprintf(stderr, "guibench: Find did not select the last item\n");

    // Find Next from one hit to the next: every name with a dot, stepped
    // through from the top.
    find.m_pFindLineEdit->setText(QStringLiteral("."));
    find.FindName();
    settle(&view);
    const int steps = 10;
    timer.restart();
    for (int i = 0; i < steps; ++i) {
        find.FindNext();
        settle(&view);
    }
    const double findNextMs = seconds(timer) * 1e3 / steps;

    figure("items", double(items.size()), "items");
    figure("folder_rows", folderRows, "rows");
    figure("files", double(FoundFileCount), "items");
    figure("largest_folder_entries", largestCount, "items");
    figure("scan_until_shown", scanSeconds, "s");
    figure("expand_whole_tree", expand, "s");
    figure("open_largest_folder", open, "s");
    figure("unselect_all", unselect, "s");
    figure("select_all", select, "s");
    figure("uncheck_largest_folder", uncheck, "s");
    figure("find_ms", findMs, "ms");
    figure("find_next_ms", findNextMs, "ms");
    std::fflush(stdout);

    // The preview: the largest file of each kind.
    const TREEITEM *largestOf[5] = {};
    for (const TREEITEM *item : items) {
        if (item->info.kind != ItemKindFile)
            continue;
        const Preview kind = previewByName(TreeItemName(item));
        if (kind == Preview::Other)
            continue;
        const TREEITEM *&best = largestOf[int(kind)];
        if (!best || item->info.dataSize > best->info.dataSize)
            best = item;
    }
    // The media preview first, while no other preview has work of its own
    // left (a text view goes on laying out a large text from the event
    // loop): the selection is handled once the player has loaded the copy
    // of the file's beginning (or failed to).
    int loaded = 0;
    const Preview mediaKinds[] = {Preview::Movie, Preview::Audio};
    const char *const mediaNames[] = {"movie", "audio"};
    for (int k = 0; k < 2; ++k) {
        const TREEITEM *item = largestOf[int(mediaKinds[k])];
        const QByteArray name = QByteArray("preview_") + mediaNames[k];
        if (!item) {
            std::fprintf(stderr, "guibench: the volume holds no file for the %s preview\n", mediaNames[k]);
            continue;
        }
        bytesAsked = 0;
        SetSectorFaultHook(countReads);
        const double ms = previewMs(view, item, false);
        SetSectorFaultHook(nullptr);
        const bool ok = view.MovieView && MovieLoadFailed == 0;
        if (ok)
            ++loaded;
        else
            std::fprintf(stderr, "guibench: the player did not load %s\n", qPrintable(TreeItemName(item)));
        figure((name + "_ms").constData(), ms, "ms");
        figure((name + "_file_bytes").constData(), double(item->info.dataSize), "bytes");
        figure((name + "_read_bytes").constData(), double(bytesAsked.load()), "bytes");
    }
    figure("preview_media_loaded", loaded, "files");
    std::fflush(stdout);

    const char *const kindNames[] = {"picture", "text", "hex"};
    QWidget *const shows[] = {view.PreviewImageLabel, view.PreviewTextView, view.HexView};
    for (int k = 0; k < 3; ++k) {
        const TREEITEM *item = largestOf[k];
        const QByteArray name = QByteArray("preview_") + kindNames[k];
        if (!item) {
            std::fprintf(stderr, "guibench: the volume holds no file for the %s preview\n", kindNames[k]);
            continue;
        }
        bytesAsked = 0;
        SetSectorFaultHook(countReads);
        const double ms = previewMs(view, item);
        if (shows[k]->isHidden())
            std::fprintf(stderr, "guibench: %s was not shown in the %s preview\n",
                         qPrintable(TreeItemName(item)), kindNames[k]);
        figure((name + "_ms").constData(), ms, "ms");
        figure((name + "_file_bytes").constData(), double(item->info.dataSize), "bytes");
        if (k == 0) {
            const QSize size = view.Preview()->ShownPictureSize();
            figure("preview_picture_pixels", size.isValid() ? double(size.width()) * size.height() : 0.0, "pixels");
            std::printf("picture: %dx%d\n", size.width(), size.height());
        }
        if (k == 2) {
            // Paged to its end: only what the pages show is read.
            QElapsedTimer timer;
            timer.start();
            view.HexView->verticalScrollBar->setValue(view.HexView->verticalScrollBar->maximum());
            settle(&view);
            figure("preview_hex_end_ms", timer.nsecsElapsed() / 1e6, "ms");
        }
        SetSectorFaultHook(nullptr);
        figure((name + "_read_bytes").constData(), double(bytesAsked.load()), "bytes");
    }
    std::fflush(stdout);


    delete window;
    SetCurrentPrompts(nullptr);
    ClearResultItemList();
    FreeDriveRecord(volume);
    return endBench(0);
}
