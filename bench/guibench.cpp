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

#include "browser/finddialog.h"
#include "browser/preview/filepreview.h"
#include "browser/preview/movieplayer.h"
#include "browser/preview/moviewidget.h"
#include "browser/preview/qhexviewer.h"
#include "browser/qfileview.h"
#include "gui/prompts.h"
#include "gui/shellglobals.h"
#include "hfs/hfsglobals.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QTextEdit>
#include <QFileInfo>
#include <QHash>
#include <QTreeWidgetItemIterator>
#include <atomic>
#include <cstdio>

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

// Everything the widgets still have to do: layout and a full paint.
void settle(QWidget *window)
{
    QCoreApplication::processEvents();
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
// the selection to the preview drawn (or, without drawn, to the end of the
// selection's handling). -1 when the item has no row.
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
    bytesAsked = 0;   // the listing previews its first row
    QElapsedTimer timer;
    timer.start();
    view.FileFolderTree->setCurrentItem(row);
    const double ms = timer.nsecsElapsed() / 1e6;
    settle(&view);
    return drawn ? timer.nsecsElapsed() / 1e6 : ms;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    SelectMediaBackend();
    Q_INIT_RESOURCE(images);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: guibench VOLUME.img   (a bare HFS+ or HFSX volume)\n");
        return 2;
    }
    const QByteArray path = QFile::encodeName(args.at(1));
    const uint64_t bytes = SourceByteSize(path.constData());
    if (!bytes) {
        std::fprintf(stderr, "guibench: cannot read %s\n", path.constData());
        return 1;
    }
    QuietPrompts prompts;
    SetCurrentPrompts(&prompts);

    DRIVEINFO *volume = NewDriveRecord();
    SetPathField(volume->devicePath, path);
    CopyTextField(volume->displayName, QFileInfo(args.at(1)).fileName().toUtf8());
    CopyTextField(volume->volumeName, QFileInfo(args.at(1)).completeBaseName().toUtf8());
    volume->bytesPerSector = 512;
    volume->sectorCount = bytes / 512;
    volume->sizeBytes = volume->sectorCount * 512;
    volume->parentId = 1;
    volume->removable = 1;
    SelectedDevicePath = path;
    QuickRecoveryMode = 1;
    SourceIsIpod = 1;

    QFileView view;
    view.show();
    QCoreApplication::processEvents();

    // The scan: from the start until its end signals have been handled (the
    // tree built, the root listed and everything checked).
    QElapsedTimer timer;
    timer.start();
    view.SetDriveInfo(volume);
    view.StartQuickScan();
    while (!view.MacFileSysThread().isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    settle(&view);
    const double scan = seconds(timer);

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
    FindDlg find(&view);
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
    figure("scan_until_shown", scan, "s");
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


    SetCurrentPrompts(nullptr);
    ClearResultItemList();
    FreeDriveRecord(volume);
    return 0;
}
