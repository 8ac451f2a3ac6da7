// The result window driven by real workers: the rows, texts, totals and end
// states of a Quick Recovery of a generated HFS+ volume and of a Deleted File
// Recovery of a small image, the empty and stopped scans, the check states
// down and up three folder levels, the progress window, and closing.

#include "eventwait.h"
#include "hfsgen.h"
#include "quickscan.h"
#include "rawfixtures.h"
#include "resultwindow.h"

#include "browser/browserglobals.h"
#include "browser/itemtexts.h"
#include "browser/qfileview.h"
#include "browser/qprogressinfo.h"
#include "gui/plaintext.h"
#include "gui/qlogreport.h"
#include "gui/scriptedprompts.h"
#include "gui/shellglobals.h"
#include "hfs/hfsglobals.h"
#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "raw/finders/dispatch.h"
#include "raw/rawglobals.h"

#include <QDirIterator>
#include <QHeaderView>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <QtTest>

using eventwait::ProcessEventsUntil;
using eventwait::WaitForWorker;
using resultwindow::RowNamed;
using resultwindow::RunQuickRecovery;

namespace {

// Turns a UTC date into HFS seconds: Unix seconds plus 2082844800, the seconds from 1904-01-01 to
// 1970-01-01. So an HFS time of 1 is 01/01/1904 00:00:01, as the "date 1" row shows.
uint32_t hfsSeconds(int y, int mo, int d, int h, int mi, int s)
{
    return uint32_t(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch() + 2082844800);
}

// 14:05:09 UTC on 7 March 2006; file() sets the modify date 60 s later, which gives the 14:06:09
// that folderClicks reads.
const uint32_t March7 = hfsSeconds(2006, 3, 7, 14, 5, 9);
// Volume names hold no '/'.
const QString BoldName = QStringLiteral("<b>bold<img src=\"zero.png\">.txt");

// Content is size bytes of 'x'. A zero creation date leaves both dates zero; otherwise the modify
// date is the creation date + 60.
hfsgen::Entry file(const QString &path, int size, uint32_t created = 0)
{
    hfsgen::Entry e;
    e.path = path;
    e.data = QByteArray(size, 'x');
    e.createDate = created;
    e.modifyDate = created ? created + 60 : 0;
    return e;
}

// The names of the check-state table, in the order of its state strings.
const QStringList CheckNames{"TestVolume", "Docs", "Sub", "Deep", "d1.txt", "d2.jpg", "s1.txt",
                             "a1.bin",     "Music", "song.mp3", "readme", BoldName};

// The reads of a scan stop here once armed, until the test lets them go on.
QSemaphore readReached;
// A handshake made of two counting semaphores that start at 0: the worker releases readReached,
// then blocks on readGate until the test releases it.
QSemaphore readGate;
// A one-shot switch: the hook clears it before holding, so only the first read that qualifies
// waits.
std::atomic<bool> holdReads{false};
// A read holds only once FolderItemCounter > 0, after the scan has made a folder item, so a
// stopped scan has folders to keep. The hook returns false in every case and is used here only for
// its wait.
bool holdingHook(const char *, uint64_t, uint64_t, uint64_t *)
{
    if (holdReads && FolderItemCounter > 0) {
        holdReads = false;
        readReached.release();
        readGate.acquire();
    }
    return false;
}

// Raw finds of 4 KiB; when armed with n, the find after n others waits for
// the test.
std::atomic<int> findsBeforeHold{-1};
// Finds fewer than 4 bytes as nothing. Every find has 4096 bytes. With findsBeforeHold = 1, the
// first find sees 1 and counts down to 0, the second sees 0 and holds, and from then on the value
// is below 0, so no later find holds.
bool fixedFinder(SizeFinderContext &ctx)
{
    if (ctx.bytes.view(0, 4).isEmpty())
        return false;
    if (findsBeforeHold.load() >= 0 && findsBeforeHold.fetch_sub(1) == 0) {
        readReached.release();
        readGate.acquire();
    }
    ctx.dataSize = 4096;
    return true;
}

// True when the label shows the compiled picture of that name.
bool showsPicture(const QLabel *label, const QString &name)
{
    // Both images are converted to ARGB32, so the stored format does not matter. The label must be
    // visible within its window, and a picture that fails to load never counts as shown.
    const QImage shown = label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage picture = QImage(QStringLiteral(":/images/") + name).convertToFormat(QImage::Format_ARGB32);
    return label->isVisibleTo(label->window()) && !picture.isNull() && shown == picture;
}

// A linear search of the snapshot for the first item with that name; null when none has it. The
// CheckNames names are all distinct in tree.img.
TREEITEM *itemNamed(const QString &name)
{
    for (TREEITEM *item : ResultItemSnapshot())
        if (TreeItemName(item) == name)
            return item;
    return nullptr;
}

// One character per CheckNames entry: the item's checkState number ('1' checked, '2' partial, '3'
// unchecked in the tables below), or '?' when no item has that name.
QString checkBytes()
{
    QString s;
    for (const QString &name : CheckNames) {
        const TREEITEM *item = itemNamed(name);
        s += item ? QString::number(item->info.checkState) : QStringLiteral("?");
    }
    return s;
}

// C, P or U per named row, or '?' when the row is missing, e.g. "CCCCC" when every folder row is
// checked.
QString rowStates(QTreeWidget *tree, const QStringList &names)
{
    QString s;
    for (const QString &name : names) {
        const QTreeWidgetItem *row = RowNamed(tree, name);
        s += !row ? QLatin1Char('?')
                  : row->checkState(0) == Qt::Checked ? QLatin1Char('C')
                  : row->checkState(0) == Qt::PartiallyChecked ? QLatin1Char('P') : QLatin1Char('U');
    }
    return s;
}

// A null row gives an empty list.
QStringList childNames(const QTreeWidgetItem *row)
{
    QStringList names;
    for (int i = 0; row && i < row->childCount(); ++i)
        names << row->child(i)->text(0);
    return names;
}

// Column text of every top-level row, top to bottom.
QStringList listColumn(QTreeWidget *list, int column)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(column);
    return out;
}

// Where a click toggles the check box of a row.
QPoint checkBoxPoint(QTreeWidget *tree, QTreeWidgetItem *row)
{
    // The option is built as the delegate would draw a checkable row with text, and the style is
    // asked where the check indicator sits in it; a click on that rectangle's center toggles the
    // box under any style.
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.rect = tree->visualItemRect(row);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = row->text(0);
    option.font = tree->font();
    return tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree).center();
}

} // namespace

// Each test gets a new record over tree.img, a log window and scripted prompts. Only checkStates
// keeps one view (m_checkView) across its rows, which is why init and cleanup leave the result
// list alone while that view exists.
class TestFileView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void texts_data();
    void texts();
    void layout();
    void quickRecovery();
    void lostFoldersHaveNoDate();
    void folderClicks();
    void emptyResult_data();
    void emptyResult();
    void emptyVolumeShowsItsRoot();
    void cutShortCopy_data();
    void cutShortCopy();
    void stoppedDuringScan_data();
    void stoppedDuringScan();
    void deletedFileRecovery();
    void deletedFileRecoveryFindsNothing();
    void deletedFileRecoveryStopped();
    void checkStates_data();
    void checkStates();
    void checkStatesDone();
    void checkBoxClicks();
    void repeatedFolderIds();
    void titles_data();
    void titles();
    void sectorCounts_data();
    void sectorCounts();
    void unreadableImage();
    void progressArithmetic();
    void stopQuestion_data();
    void stopQuestion();
    void escapeKeepsWindows();
    void stopQuestionOutlivesJob_data();
    void stopQuestionOutlivesJob();
    void closingDuringScan();
    void closing_data();
    void closing();
    void logButtonsAfterResume();
    void homeAndBack_data();
    void homeAndBack();

private:
    // A Quick Recovery of the tree volume, run to its end.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Holds tree.img, empty.img, zero.img and the images and folders that single tests make.
    QTemporaryDir m_dir;
    // The tree volume's plan, kept so stopQuestionOutlivesJob can count its files.
    hfsgen::VolumePlan m_plan;
    // Made in init from tree.img and freed in cleanup.
    DRIVEINFO *m_volume = nullptr;
    // Installed as LogReportWindow, so the engine's log entries land where the tests read them.
    QLogReport *m_log = nullptr;
    ScopedScriptedPrompts *m_prompts = nullptr;
    // Shared by all checkStates rows, together with its volume; m_checkItems is the item count
    // right after its scan.
    QFileView *m_checkView = nullptr;
    DRIVEINFO *m_checkVolume = nullptr;
    qsizetype m_checkItems = 0;
};

void TestFileView::initTestCase()
{
    Q_INIT_RESOURCE(images);
    QVERIFY(m_dir.isValid());
    m_plan.volumeName = QStringLiteral("Generated");
    m_plan.totalBytes = 4ull << 20;
    // Three folder levels under Docs, a Music folder and two root files; only d1.txt has dates.
    m_plan.entries = {
        hfsgen::FolderEntry("/Docs"),
        hfsgen::FolderEntry("/Docs/Sub"),
        hfsgen::FolderEntry("/Docs/Sub/Deep"),
        file("/Docs/Sub/Deep/d1.txt", 5000, March7),
        file("/Docs/Sub/Deep/d2.jpg", 1024),
        file("/Docs/Sub/s1.txt", 1536),
        file("/Docs/a1.bin", 2000),
        hfsgen::FolderEntry("/Music"),
        file("/Music/song.mp3", 1023),
        file("/readme", 600),
        file(QLatin1Char('/') + BoldName, 700),
    };
    QString error;
    QVERIFY2(hfsgen::WriteVolume(m_plan, path("tree.img"), 0, nullptr, &error), qPrintable(error));

    hfsgen::VolumePlan empty;
    // A 2 MiB volume with no entries beyond what a fresh volume holds.
    empty.totalBytes = 2ull << 20;
    QVERIFY2(hfsgen::WriteVolume(empty, path("empty.img"), 0, nullptr, &error), qPrintable(error));
    // zero.img: 1 MiB of zero bytes, with no volume in it.
    QFile zero(path("zero.img"));
    QVERIFY(zero.open(QIODevice::WriteOnly));
    zero.write(QByteArray(1 << 20, 0));
}

void TestFileView::init()
{
    // The result list is cleared only when no shared check view holds items.
    resultwindow::ResetScanFlags();
    if (!m_checkView)
        ClearResultItemList();
    m_volume = quickscan::WholeFileVolume(path("tree.img"), false);
    m_log = new QLogReport;
    LogReportWindow = m_log;
    m_prompts = new ScopedScriptedPrompts;
}

void TestFileView::cleanup()
{
    delete m_prompts;
    LogReportWindow = nullptr;
    delete m_log;
    // The hooks, finders and flags that single tests set are undone, so a held or stopped scan
    // leaves nothing to the next test.
    SetSectorFaultHook(nullptr);
    RestoreSizeFinders();
    if (!m_checkView)
        ClearResultItemList();
    FreeDriveRecord(m_volume);
    m_volume = nullptr;
    AbortRequested = 0;
    WorkerBusy = 0;
}

void TestFileView::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Sizes under 1024 are shown in bytes; from 1024 on, in whole KB rounded down, so 1024 and
    // 1536 both give "1 KB". Each text ends in two spaces.
    QTest::newRow("1023 bytes") << ItemSizeText(1023) << "1023 Bytes  ";
    QTest::newRow("1024 bytes") << ItemSizeText(1024) << "1 KB  ";
    QTest::newRow("1536 bytes") << ItemSizeText(1536) << "1 KB  ";
    QTest::newRow("0 bytes") << ItemSizeText(0) << "0 Bytes  ";
    // 5 << 30 bytes / 1024 = 5242880 KB: sizes above 4 GiB are not cut to 32 bits.
    QTest::newRow("over 4 GiB") << ItemSizeText(5ull << 30) << "5242880 KB  ";
    QTest::newRow("folder") << FolderSizeText() << "--  ";
    QTest::newRow("date, month first") << ItemDateText(March7, HfsClock::Gmt) << "03/07/2006 14:05:09  ";
    QTest::newRow("date, dashes") << ItemDateText(March7, HfsClock::Gmt, true) << "03-07-2006 14:05:09  ";
    // A zero date gives empty text in both forms.
    QTest::newRow("date 0") << ItemDateText(0, HfsClock::Gmt) << "";
    QTest::newRow("date 0, dashes") << ItemDateText(0, HfsClock::Gmt, true) << "";
    QTest::newRow("date 1") << ItemDateText(1, HfsClock::Gmt) << "01/01/1904 00:00:01  ";
    QTest::newRow("date column, 0") << DateColumnText(DateColumns::GmtDates, 0) << "";
    // A raw find's date column shows "--  " where a volume date of zero is empty.
    QTest::newRow("date column of raw finds, 0") << DateColumnText(DateColumns::Dashes, 0) << "--  ";
    QTest::newRow("raw date") << NoDateText() << "--  ";
    // Each kind text starts with two spaces.
    QTest::newRow("kinds") << ItemKindText(ItemKindFolder) + ItemKindText(ItemKindFile) << "  Folder  File";
}

void TestFileView::texts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

void TestFileView::layout()
{
    QFileView view;
    // Constructing a view makes it the ActiveFileView.
    QCOMPARE(ActiveFileView, &view);
    // Minimum and maximum are equal, so the window has a fixed size.
    QCOMPARE(view.minimumSize(), QSize(790, 635));
    QCOMPARE(view.maximumSize(), QSize(790, 635));
    QCOMPARE(view.FolderTree->columnCount(), 4);
    // The hidden columns 1 and 2 of the tree carry data that quickRecovery reads (column 1 holds
    // the item ID).
    QVERIFY(view.FolderTree->isColumnHidden(1) && view.FolderTree->isColumnHidden(2));
    QCOMPARE(view.FolderTree->columnWidth(0), 500);
    QCOMPARE(view.FileFolderTree->columnCount(), 7);
    QVERIFY(view.FileFolderTree->isColumnHidden(3) && view.FileFolderTree->isColumnHidden(4));
    QCOMPARE(view.FileFolderTree->headerItem()->text(5), QStringLiteral("    Creation Date"));
    QCOMPARE(view.FileFolderTree->columnWidth(5), 120);
    // A date fits its column in the list's font.
    QVERIFY(QFontMetrics(view.FileFolderTree->font()).horizontalAdvance(ItemDateText(March7, HfsClock::Gmt)) < 120);
    QCOMPARE(view.FileFolderCountLabel->textFormat(), Qt::PlainText);

    // After construction: Nav (with Find and Filter), Save Scan and Select
    // All on, Unselect All and Recover off.
    for (QPushButton *b : {view.HelpButton, view.HomeButton, view.BackButton, view.FindButton, view.FilterButton,
                           view.SelectAllButton, view.SaveScanButton})
        QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
    QVERIFY(!view.FindButton->autoDefault() && !view.FilterButton->autoDefault());
    for (QPushButton *b : {view.UnSelectAllButton, view.RecoverButton}) {
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        QVERIFY(!b->autoDefault());
    }
    // No progress window exists until a scan starts.
    QCOMPARE(view.ProgressWindow(), nullptr);
    QCOMPARE(int(ScanInfoSaved), 0);
}

void TestFileView::lostFoldersHaveNoDate()
{
    // "Lost Folder(s)" is the scan's own folder, without a date: its date
    // columns are empty, beside a folder of the volume that has its dates.
    hfsgen::VolumePlan plan;
    // Gone's parent ID 777 names no folder of the volume; the scan then shows a "Lost Folder(s)"
    // row beside Kept in the root listing.
    plan.totalBytes = 2ull << 20;
    hfsgen::Entry kept = hfsgen::FolderEntry("/Kept");
    kept.createDate = March7;
    hfsgen::Entry gone = hfsgen::FolderEntry("/Gone");
    gone.createDate = March7;
    gone.orphanParentId = 777;
    plan.entries = {kept, gone, file("/Gone/left.txt", 100, March7)};
    QString error;
    QVERIFY2(hfsgen::WriteVolume(plan, path("lost.img"), 0, nullptr, &error), qPrintable(error));
    DRIVEINFO *volume = quickscan::WholeFileVolume(path("lost.img"), false);
    QFileView view;
    QVERIFY(RunQuickRecovery(view, volume));
    // The record is freed right after the scan; the rows keep their texts.
    FreeDriveRecord(volume);

    const QTreeWidgetItem *lost = RowNamed(view.FileFolderTree, QStringLiteral("Lost Folder(s)"));
    const QTreeWidgetItem *folder = RowNamed(view.FileFolderTree, QStringLiteral("Kept"));
    QVERIFY(lost && folder);
    // The header text is padded with spaces, so it is trimmed before the comparison.
    QCOMPARE(view.FileFolderTree->headerItem()->text(5).trimmed(), QStringLiteral("Creation Date"));
    QCOMPARE(lost->text(5), QString());
    QCOMPARE(lost->text(6), QString());
    QCOMPARE(folder->text(5), ItemDateText(March7, HfsClock::Gmt));
    QVERIFY(!folder->text(6).isEmpty());
}

void TestFileView::quickRecovery()
{
    QFileView view;
    // A scan that finds something must never send the window back.
    QSignalSpy back(&view, &QFileView::SetOnBack);
    QVERIFY(RunQuickRecovery(view, m_volume));
    QVERIFY(showsPicture(view.PreviewImageLabel, QStringLiteral("img_ScanCompleted.png")));

    // One root, named after the volume record, with the folders below it;
    // children stand in the reverse order of their requests.
    QCOMPARE(view.FolderTree->topLevelItemCount(), 1);
    QTreeWidgetItem *root = view.FolderTree->topLevelItem(0);
    QCOMPARE(root->text(0), QStringLiteral("TestVolume"));
    // Column 1 is the item ID: 2 for the root, the parent ID that repeatedFolderIds gives its top
    // folders.
    QCOMPARE(root->text(1), QStringLiteral("2"));
    QCOMPARE(root->text(2), QStringLiteral("0"));
    QCOMPARE(childNames(root), (QStringList{"Music", "Docs"}));
    QCOMPARE(childNames(RowNamed(view.FolderTree, "Docs")), QStringList{"Sub"});
    QCOMPARE(childNames(RowNamed(view.FolderTree, "Sub")), QStringList{"Deep"});
    QVERIFY(root->isExpanded());
    // Each tree row maps to its item, and that item's treeRow points back to the row, so the link
    // goes both ways.
    for (QTreeWidgetItemIterator it(view.FolderTree); *it; ++it) {
        TREEITEM *item = QFileView::ItemOfRow(*it);
        QVERIFY(item);
        QCOMPARE(item->treeRow, *it);
        QCOMPARE((*it)->text(1), QString::number(item->info.itemId));
        QCOMPARE((*it)->checkState(0), Qt::Checked);
    }

    // The root's contents, in list order, all checked.
    QCOMPARE(listColumn(view.FileFolderTree, 0), (QStringList{"Docs", "Music", BoldName, "readme"}));
    QCOMPARE(listColumn(view.FileFolderTree, 1), (QStringList{"  Folder", "  Folder", "  File", "  File"}));
    // Folders show "--  "; files under 1024 bytes show their exact size.
    QCOMPARE(listColumn(view.FileFolderTree, 2), (QStringList{"--  ", "--  ", "700 Bytes  ", "600 Bytes  "}));
    for (int i = 0; i < view.FileFolderTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = view.FileFolderTree->topLevelItem(i);
        QCOMPARE(row->checkState(0), Qt::Checked);
        QCOMPARE(row->textAlignment(2), int(Qt::AlignRight | Qt::AlignVCenter));
        QVERIFY(!row->text(5).isEmpty());
        // Names from the volume are shown, never interpreted.
        QCOMPARE(row->toolTip(0), PlainToolTip(row->text(0)));
    }
    QVERIFY(RowNamed(view.FileFolderTree, BoldName)->toolTip(0).contains("&lt;img"));
    for (TREEITEM *item : ResultItemSnapshot())
        QCOMPARE(int(item->info.checkState), int(CheckStateChecked));

    // End state: totals, buttons, no progress window, no message.
    QCOMPARE(view.FileFolderCountLabel->text(),
             QMacFileSysThread::FormatTotalsText(FoundBytesTotal, FoundFileCount, FoundFolderCount));
    QVERIFY(view.FileFolderCountLabel->text().contains("7 File(s)"));
    // With everything checked, Select All is off and Unselect All is on.
    QVERIFY(!view.SelectAllButton->isEnabled());
    QVERIFY(view.UnSelectAllButton->isEnabled());
    QVERIFY(view.HomeButton->isEnabled() && view.BackButton->isEnabled() && view.HelpButton->isEnabled());
    // The progress window exists after a scan but is hidden.
    QVERIFY(view.ProgressWindow());
    QVERIFY(!view.ProgressWindow()->isVisible());
    QVERIFY(view.isVisible());
    QCOMPARE(view.windowTitle(), QStringLiteral("Quick Recovery"));
    QCOMPARE(back.count(), 0);
    QVERIFY(m_prompts->shown.isEmpty());
    QVERIFY(!view.PreviewImageLabel->isHidden());
    QCOMPARE(int(AbortRequested), 0);

    // The log report got the engine's entries.
    const QString log = m_log->LogText->toPlainText();
    QVERIFY(log.contains(QStringLiteral("Process Completed")));
    // The log holds EntryRule's separator line between entries.
    QVERIFY(log.contains(QLogReport::EntryRule()));
    QVERIFY(m_log->SaveLog->isEnabled());
}

void TestFileView::folderClicks()
{
    QFileView view;
    QVERIFY(RunQuickRecovery(view, m_volume));

    // A click lists the folder's entries with month-first dates.
    QTreeWidgetItem *deep = RowNamed(view.FolderTree, "Deep");
    // The slot for a folder row is called directly, with column 0.
    view.OnRightTreeWidgetItemShow(deep, 0);
    QCOMPARE(listColumn(view.FileFolderTree, 0), (QStringList{"d1.txt", "d2.jpg"}));
    // d1.txt has 5000 bytes; 5000 / 1024 = 4.88, shown as "4 KB". d2.jpg has exactly 1024 bytes,
    // "1 KB".
    QCOMPARE(listColumn(view.FileFolderTree, 2), (QStringList{"4 KB  ", "1 KB  "}));
    QCOMPARE(view.FileFolderTree->topLevelItem(0)->text(5), QStringLiteral("03/07/2006 14:05:09  "));
    // The modify date is the creation date + 60 s.
    QCOMPARE(view.FileFolderTree->topLevelItem(0)->text(6), QStringLiteral("03/07/2006 14:06:09  "));
    // The first name holds a dot: it becomes the current row.
    QCOMPARE(view.FileFolderTree->currentItem(), view.FileFolderTree->topLevelItem(0));

    view.OnRightTreeWidgetItemShow(RowNamed(view.FolderTree, "Music"), 0);
    QCOMPARE(listColumn(view.FileFolderTree, 2), QStringList{"1023 Bytes  "});

    // A double click on a file does nothing; on a folder it lists the folder
    // with dashed dates and selects it in the tree, its ancestors expanded.
    view.OnRightTreeWidgetItemShow(RowNamed(view.FolderTree, "Docs"), 0);
    QCOMPARE(listColumn(view.FileFolderTree, 0), (QStringList{"Sub", "a1.bin"}));
    QCOMPARE(view.FileFolderTree->currentItem(), nullptr);   // "Sub" has no dot
    // Row 1 is a1.bin, a file, so the listing stays as it was.
    view.OpenFolderContents(view.FileFolderTree->topLevelItem(1), 0);
    QCOMPARE(listColumn(view.FileFolderTree, 0), (QStringList{"Sub", "a1.bin"}));
    view.OpenFolderContents(view.FileFolderTree->topLevelItem(0), 0);
    QCOMPARE(listColumn(view.FileFolderTree, 0), (QStringList{"Deep", "s1.txt"}));
    view.OpenFolderContents(view.FileFolderTree->topLevelItem(0), 0);
    QCOMPARE(listColumn(view.FileFolderTree, 0), (QStringList{"d1.txt", "d2.jpg"}));
    // A listing opened by OpenFolderContents uses dashed dates, where a tree click uses slashes.
    QCOMPARE(view.FileFolderTree->topLevelItem(0)->text(5), QStringLiteral("03-07-2006 14:05:09  "));
    QCOMPARE(view.FolderTree->selectedItems(), QList<QTreeWidgetItem *>{deep});
    QCOMPARE(view.FolderTree->currentItem(), deep);
    QVERIFY(deep->parent()->isExpanded() && deep->parent()->parent()->isExpanded());

    // The end of a scan leaves a listing alone while a folder is selected,
    // and lists the root once however often it comes.
    view.ShowRootChild();
    QCOMPARE(listColumn(view.FileFolderTree, 0), (QStringList{"d1.txt", "d2.jpg"}));
    view.FolderTree->clearSelection();
    // With no folder selected, the first call lists the root and the second leaves it unchanged,
    // with no doubled rows.
    view.ShowRootChild();
    view.ShowRootChild();
    QCOMPARE(listColumn(view.FileFolderTree, 0), (QStringList{"Docs", "Music", BoldName, "readme"}));
}

void TestFileView::emptyResult_data()
{
    QTest::addColumn<bool>("stopFirst");
    QTest::addColumn<QString>("cut");   // where the copy stops; empty: a volume that is whole
    QTest::addColumn<bool>("advance");
    QTest::newRow("finished, nothing found") << false << QString() << false;
    QTest::newRow("stopped before anything was found") << true << QString() << false;
    QTest::newRow("Quick Recovery of a copy cut before its catalog") << false << "before catalog" << false;
    QTest::newRow("Advance Recovery of a copy cut before its catalog") << false << "before catalog" << true;
    QTest::newRow("Quick Recovery of a copy cut inside its catalog's first node") << false << "first node" << false;
    QTest::newRow("Advance Recovery of a copy cut inside its volume header") << false << "header" << true;
}

void TestFileView::emptyResult()
{
    // Nothing found ends with a box and leads back; a copy that ends before
    // its catalog found nothing because it could not look, and the box, the
    // status line, the preview area and the log say what was missing.
    QFETCH(bool, stopFirst);
    QFETCH(QString, cut);
    QFETCH(bool, advance);
    const bool cutShort = !cut.isEmpty();
    // zero.img holds no volume at all; the cut rows build their own image.
    QString image = path("zero.img");
    uint64_t sectors = 0;
    if (cutShort) {
        hfsgen::VolumePlan plan;
        plan.totalBytes = 4ull << 20;
        plan.entries << file(QStringLiteral("/Docs/a.txt"), 700);
        image = path("before-catalog.img");
        QFile::remove(image);
        hfsgen::Layout layout;
        QVERIFY(hfsgen::WriteVolume(plan, image, 0, &layout));
        const uint64_t catalogStart = layout.blockOffset(layout.catalogExtents.first().first);
        // The cut points: 1124 bytes is 100 bytes into the volume header, which starts at 1024;
        // "first node" is 100 bytes into the catalog's first block; the default is 600 bytes
        // before the catalog starts.
        const uint64_t cutAt = cut == QLatin1String("header")       ? 1024 + 100
                               : cut == QLatin1String("first node") ? catalogStart + 100
                                                                    : catalogStart - 600;
        QVERIFY(QFile::resize(image, qint64(cutAt)));
        // The sector count comes from the planned 4 MiB (8192 sectors), not from the cut file, so
        // the record claims the whole volume.
        sectors = plan.totalBytes / 512;
    }
    DRIVEINFO *volume = cutShort ? quickscan::VolumeRecord(image, 0, sectors, false)
                                         : quickscan::WholeFileVolume(image, false);
    // The two mode bytes are set as a pair: Quick 1 and Advance 0, or the reverse.
    QuickRecoveryMode = advance ? 0 : 1;
    AdvanceRecoveryMode = advance ? 1 : 0;
    QFileView view;
    QSignalSpy back(&view, &QFileView::SetOnBack);
    // Set before the run, so the stop is requested before anything is found.
    AbortRequested = stopFirst ? 1 : 0;
    QVERIFY(RunQuickRecovery(view, volume));
    FreeDriveRecord(volume);

    QCOMPARE(view.FolderTree->topLevelItemCount(), 0);
    // A result with nothing found hides the window and emits SetOnBack exactly once.
    QVERIFY(view.isHidden());
    QCOMPARE(back.count(), 1);
    const QString logText = m_log->LogText->toPlainText();
    const QString incomplete = view.MacFileSysThread().IncompleteScanText();
    if (stopFirst) {
        // A stop before anything was found shows no box; the log says the process was aborted.
        QVERIFY(m_prompts->shown.isEmpty());
        QVERIFY(logText.contains("Process Aborted by User"));
    } else {
        QCOMPARE(m_prompts->shown.size(), 1);
        QCOMPARE(m_prompts->shown.first().title, QStringLiteral("Morvane Zandrel"));
        QCOMPARE(m_prompts->shown.first().icon, QMessageBox::Information);
        QVERIFY(logText.contains("No Data Found "));
        if (cutShort) {
            const QString start = cut == QLatin1String("header") ? "Scan incomplete: the volume header is cut short"
                                  : cut == QLatin1String("first node")
                                      ? "Scan incomplete: the catalog's first node is cut short"
                                      : "Scan incomplete: the catalog lies past the end of the source";
            QVERIFY2(incomplete.startsWith(start), qPrintable(incomplete));
            // The box text is "\nNo Data Found !\n\n" followed by the incomplete text; the status
            // line ends in ". " and the same text.
            QCOMPARE(m_prompts->shown.first().text, QStringLiteral("\nNo Data Found !\n\n") + incomplete);
            QVERIFY(view.FileFolderCountLabel->text().endsWith(QLatin1String(". ") + incomplete));
            QCOMPARE(view.PreviewImageLabel->text(), incomplete);
            QVERIFY(logText.contains(incomplete));
            QVERIFY(!logText.contains(QLatin1String("Process Completed")));
        } else {
            QCOMPARE(m_prompts->shown.first().text, QStringLiteral("\nNo Data Found !"));
            QVERIFY(incomplete.isEmpty());
            QVERIFY(logText.contains(QLatin1String("Process Completed")));
        }
    }
    // The end of the scan sets AbortRequested back to 0.
    QCOMPARE(int(AbortRequested), 0);
}

void TestFileView::emptyVolumeShowsItsRoot()
{
    // A fresh volume holds its root folder: that is a result.
    DRIVEINFO *empty = quickscan::WholeFileVolume(path("empty.img"), false);
    QFileView view;
    QSignalSpy back(&view, &QFileView::SetOnBack);
    QVERIFY(RunQuickRecovery(view, empty));
    FreeDriveRecord(empty);
    QCOMPARE(view.FolderTree->topLevelItemCount(), 1);
    QCOMPARE(view.FileFolderTree->topLevelItemCount(), 0);
    QCOMPARE(back.count(), 0);
    QVERIFY(m_prompts->shown.isEmpty());
    QVERIFY(view.isVisible());
}

void TestFileView::cutShortCopy_data()
{
    QTest::addColumn<bool>("advance");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("missing");
    QTest::newRow("Quick Recovery of a whole copy") << false << false << "";
    QTest::newRow("Quick Recovery of a copy cut inside its catalog") << false << true << "catalog node(s)";
    QTest::newRow("Advance Recovery of a whole copy") << true << false << "";
    QTest::newRow("Advance Recovery of a copy cut inside its catalog") << true << true << "sector(s)";
}

void TestFileView::cutShortCopy()
{
    // A copy that stopped inside its catalog: the end of the scan is no
    // green "Scan completed", and the status line, the preview area and the
    // log all say what could not be read. A whole copy ends as ever.
    QFETCH(bool, advance);
    QFETCH(bool, cut);
    QFETCH(QString, missing);
    hfsgen::VolumePlan plan;
    plan.totalBytes = 4ull << 20;
    // 4096-byte nodes, 200 long names and a catalog in 3 fragments spread the catalog over several
    // extents, so a cut can fall inside it.
    plan.catalogNodeSize = 4096;
    plan.catalogFragments = 3;
    for (int i = 0; i < 200; ++i)
        plan.entries << file(QStringLiteral("/Big Files/A rather long file name, number %1.bin").arg(i), 700);
    const QString image = path(QStringLiteral("cut.img"));
    QFile::remove(image);
    hfsgen::Layout layout;
    QString error;
    QVERIFY2(hfsgen::WriteVolume(plan, image, 0, &layout, &error), qPrintable(error));
    QVERIFY(layout.catalogExtents.size() == 3);
    if (cut)
        QVERIFY(QFile::resize(image, qint64(layout.blockOffset(layout.catalogExtents.at(1).first) + 4096 + 700)));
    // The record claims the full planned size, 8192 sectors, whatever the file holds.
    DRIVEINFO *volume = quickscan::VolumeRecord(image, 0, plan.totalBytes / 512, false);
    QuickRecoveryMode = advance ? 0 : 1;
    AdvanceRecoveryMode = advance ? 1 : 0;
    QFileView view;
    QVERIFY(RunQuickRecovery(view, volume));
    // Waits up to 10 s for the preview label, since it can show after RunQuickRecovery returns.
    QVERIFY(ProcessEventsUntil([&] { return view.PreviewImageLabel->isVisible(); }, 10000));
    FreeDriveRecord(volume);

    const QString totals = QMacFileSysThread::FormatTotalsText(FoundBytesTotal, FoundFileCount, FoundFolderCount);
    const QString incomplete = view.MacFileSysThread().IncompleteScanText();
    const QString logText = m_log->LogText->toPlainText();
    if (!cut) {
        QVERIFY(incomplete.isEmpty());
        QCOMPARE(view.FileFolderCountLabel->text(), totals);
        QVERIFY(showsPicture(view.PreviewImageLabel, QStringLiteral("img_ScanCompleted.png")));
        QVERIFY(logText.contains(QLatin1String("Process Completed")));
        QVERIFY(!logText.contains(QLatin1String("Scan incomplete")));
        return;
    }
    // The missing unit names the pass: catalog node(s) for Quick Recovery, sector(s) for Advance
    // Recovery.
    QVERIFY(incomplete.startsWith(QLatin1String("Scan incomplete: the source ends before its volume, and ")));
    QVERIFY2(incomplete.contains(missing), qPrintable(incomplete));
    QCOMPARE(view.FileFolderCountLabel->text(), totals + QLatin1String(". ") + incomplete);
    QVERIFY(!showsPicture(view.PreviewImageLabel, QStringLiteral("img_ScanCompleted.png")));
    QCOMPARE(view.PreviewImageLabel->text(), incomplete);
    QVERIFY(logText.contains(incomplete));
    QVERIFY(logText.contains(QLatin1String("Source Ends Before Its Volume")));
    QVERIFY(!logText.contains(QLatin1String("Process Completed")));
    // Some of the files are listed: those whose records lie before the cut.
    QVERIFY(FoundFileCount > 0 && FoundFileCount < 200);
}

void TestFileView::stoppedDuringScan_data()
{
    QTest::addColumn<bool>("advance");
    QTest::newRow("Quick Recovery") << false;
    QTest::newRow("Advance Recovery") << true;
}

void TestFileView::stoppedDuringScan()
{
    // The scan holds in its file pass until Stop has been answered.
    QFETCH(bool, advance);
    QuickRecoveryMode = advance ? 0 : 1;
    AdvanceRecoveryMode = advance ? 1 : 0;
    // With FolderItemCounter at 0 and holdReads on, the first read after the scan makes a folder
    // item holds.
    SetSectorFaultHook(holdingHook);
    FolderItemCounter = 0;
    holdReads = true;
    QFileView view;
    QSignalSpy back(&view, &QFileView::SetOnBack);
    view.show();
    view.SetDriveInfo(m_volume);
    if (advance)
        view.StartAdvanceScan();
    else
        view.StartQuickScan();
    QElapsedTimer timer;
    timer.start();
    // Polls with 10 ms event passes for up to 20 s; the worker's signals need the GUI thread to
    // run.
    while (!readReached.tryAcquire()) {
        QVERIFY(timer.elapsed() < 20000);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QCoreApplication::processEvents();
    QVERIFY(view.ProgressWindow() && view.ProgressWindow()->isVisible());
    QVERIFY(!view.HomeButton->isEnabled() && !view.SelectAllButton->isEnabled());
    // WorkerBusy is 1 while the read is held.
    QCOMPARE(int(WorkerBusy), 1);

    // The scripted Yes answers the stop question.
    m_prompts->answers = {QMessageBox::Yes};
    view.ProgressWindow()->stopButton->click();
    QCOMPARE(int(AbortRequested), 1);
    // Yes hides the progress window at once, while the worker is still held.
    QVERIFY(!view.ProgressWindow()->isVisible());
    // The held read goes on with AbortRequested already 1.
    readGate.release();
    QVERIFY(WaitForWorker(view.MacFileSysThread()));

    // The folders made so far stay; the window stays with them.
    QCOMPARE(m_prompts->shown.size(), 1);
    QVERIFY(m_prompts->shown.first().text.contains("Do you want to abort the current process?"));
    QVERIFY(view.FolderTree->topLevelItemCount() > 0);
    QVERIFY(view.isVisible());
    QCOMPARE(back.count(), 0);
    QVERIFY(m_log->LogText->toPlainText().contains("Process Aborted by User"));
    // The end of the scan sets AbortRequested back to 0.
    QCOMPARE(int(AbortRequested), 0);
    // A stopped scan never says it completed.
    QVERIFY(showsPicture(view.PreviewImageLabel, QStringLiteral("img_ScanStopped.png")));
}

void TestFileView::deletedFileRecovery()
{
    HeaderFilePath = path("HeaderFile.cfg");
    using namespace rawfix;
    // Row 13 turns "MARK" into JPEG finds; row 19 is the "DFLT" type.
    QVERIFY(WriteHeaderTable(HeaderFilePath, TableWith({{13, Row("JPEG, JPG", 0, "MARK")},
                                                        {19, Row("DFLT", 0, "DFLT", 1)}})));
    // Row 13's finds take fixedFinder's 4096 bytes.
    OverrideSizeFinder(13, fixedFinder);
    SparseImage image(path("raw.img"), 6000);
    // MARK at sectors 10 and 20, DFLT at 5000 in an image of 6000 sectors.
    QVERIFY(image.put(10, "MARK"));
    QVERIFY(image.put(20, "MARK"));
    QVERIFY(image.put(5000, "DFLT"));
    DRIVEINFO source = image.record();
    SourceIsIpod = 0;
    SourceIsImage = 1;

    QFileView view;
    QSignalSpy back(&view, &QFileView::SetOnBack);
    // The title set here is checked at the end, once the scan is over.
    view.setWindowTitle("Deleted File Recovery");
    view.show();
    view.SetDriveInfo(&source);
    view.StartDeletedFileScan();
    QVERIFY(WaitForWorker(view.RawRecoveryThread()));
    QVERIFY(showsPicture(view.PreviewImageLabel, QStringLiteral("img_ScanCompleted.png")));

    QCOMPARE(int(DeletedFileRecoveryMode), 1);
    QCOMPARE(int(QuickRecoveryMode), 0);
    QCOMPARE(view.FolderTree->topLevelItemCount(), 1);
    QTreeWidgetItem *root = view.FolderTree->topLevelItem(0);
    QCOMPARE(root->text(0), QStringLiteral("raw.img"));
    QCOMPARE(root->text(1), QStringLiteral("2"));
    QCOMPARE(childNames(root), (QStringList{"JPEG Images", "DFLT"}));
    QVERIFY(root->isExpanded());
    QCOMPARE(QFileView::ItemOfRow(root)->treeRow, root);
    QCOMPARE(view.windowTitle(), QStringLiteral("Deleted File Recovery"));

    QCOMPARE(listColumn(view.FileFolderTree, 0), (QStringList{"JPEG Images", "DFLT"}));
    view.OnRightTreeWidgetItemShow(RowNamed(view.FolderTree, "JPEG Images"), 0);
    // Each find is named after its sector and the group's first type: 10.JPEG, 20.JPEG.
    QCOMPARE(listColumn(view.FileFolderTree, 0), (QStringList{"10.JPEG", "20.JPEG"}));
    QCOMPARE(listColumn(view.FileFolderTree, 2), (QStringList{"4 KB  ", "4 KB  "}));
    QCOMPARE(listColumn(view.FileFolderTree, 5), (QStringList{"--  ", "--  "}));
    QCOMPARE(listColumn(view.FileFolderTree, 6), (QStringList{"--  ", "--  "}));
    QCOMPARE(view.FileFolderTree->topLevelItem(0)->checkState(0), Qt::Checked);

    // Two 4 KB JPEG finds and the DFLT find make 3 files in 2 folders.
    QCOMPARE(view.FileFolderCountLabel->text(), QStringLiteral("Total 9 KB in 3 File(s) in 2 Folder(s)"));
    QVERIFY(!view.ProgressWindow()->isVisible());
    QVERIFY(!view.SelectAllButton->isEnabled() && view.UnSelectAllButton->isEnabled());
    QCOMPARE(back.count(), 0);
    QVERIFY(m_prompts->shown.isEmpty());
    const QString log = m_log->LogText->toPlainText();
    QVERIFY(log.contains("Creating Directory Tree"));
    QVERIFY(log.contains("Searching File Formats"));
    QVERIFY(log.contains("Process Completed "));
}

void TestFileView::deletedFileRecoveryFindsNothing()
{
    HeaderFilePath = path("HeaderFile.cfg");
    using namespace rawfix;
    // Only MARK is known, and the image holds none, so the scan ends with the "No Data Found" box
    // and the window goes back.
    QVERIFY(WriteHeaderTable(HeaderFilePath, TableWith({{13, Row("JPEG, JPG", 0, "MARK")}})));
    SparseImage image(path("blank.img"), 2000);
    DRIVEINFO source = image.record();
    QFileView view;
    QSignalSpy back(&view, &QFileView::SetOnBack);
    view.show();
    view.SetDriveInfo(&source);
    view.StartDeletedFileScan();
    QVERIFY(WaitForWorker(view.RawRecoveryThread()));
    QCOMPARE(view.FolderTree->topLevelItemCount(), 0);
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown.first().text, QStringLiteral("\nNo Data Found !"));
    QVERIFY(view.isHidden());
    QCOMPARE(back.count(), 1);
}

void TestFileView::deletedFileRecoveryStopped()
{
    HeaderFilePath = path("HeaderFile.cfg");
    using namespace rawfix;
    QVERIFY(WriteHeaderTable(HeaderFilePath, TableWith({{13, Row("JPEG, JPG", 0, "MARK")}})));
    OverrideSizeFinder(13, fixedFinder);
    SparseImage image(path("stop.img"), 40000);
    for (int sector : {10, 20, 30000})
        QVERIFY(image.put(sector, "MARK"));
    DRIVEINFO source = image.record();
    // With 1, the find at sector 10 passes, the one at 20 holds, and 30000 is never reached once
    // the scan stops.
    findsBeforeHold = 1;
    QFileView view;
    QSignalSpy back(&view, &QFileView::SetOnBack);
    view.show();
    view.SetDriveInfo(&source);
    view.StartDeletedFileScan();
    QElapsedTimer timer;
    timer.start();
    while (!readReached.tryAcquire()) {
        QVERIFY(timer.elapsed() < 20000);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QCoreApplication::processEvents();
    QVERIFY(view.ProgressWindow() && view.ProgressWindow()->isVisible());
    m_prompts->answers = {QMessageBox::Yes};
    view.ProgressWindow()->stopButton->click();
    QCOMPARE(int(AbortRequested), 1);
    readGate.release();
    QVERIFY(WaitForWorker(view.RawRecoveryThread()));
    // A stopped scan never says it completed.
    QVERIFY(showsPicture(view.PreviewImageLabel, QStringLiteral("img_ScanStopped.png")));

    // What was found before the stop stays, with the window.
    QCOMPARE(view.FolderTree->topLevelItemCount(), 1);
    view.OnRightTreeWidgetItemShow(RowNamed(view.FolderTree, "JPEG Images"), 0);
    const QStringList found = listColumn(view.FileFolderTree, 0);
    QVERIFY(found.contains("10.JPEG"));
    // Sector 30000 lies past the stop, so it never appears in the list.
    QVERIFY(!found.contains("30000.JPEG"));
    QVERIFY(view.isVisible());
    QCOMPARE(back.count(), 0);
    QCOMPARE(m_prompts->shown.size(), 1);
    QVERIFY(m_log->LogText->toPlainText().contains("Process Aborted"));
    QCOMPARE(int(AbortRequested), 0);
}

void TestFileView::checkStates_data()
{
    // Actions, in order:
    //   tree:NAME:on|off   toggle a folder row's box (a click on it)
    //   show:NAME          click a folder row's name (its box unchanged)
    //   list:NAME:on|off   toggle a row's box in the file list
    //   listcol1:NAME      click a list row outside its box
    //   all, none          Select All, Unselect All
    // Expected: the item bytes in CheckNames order, the folder rows
    // (TestVolume Docs Sub Deep Music), Select All and Unselect All.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("buttons");

    // Digits in CheckNames order: TestVolume Docs Sub Deep d1 d2 s1 a1 Music song readme BoldName.
    QTest::newRow("scan end") << QStringList{} << "111111111111" << "CCCCC" << "01";
    // Deep and its two files become 3, its three ancestors 2, and the rest stay 1: "222" + "333" +
    // "111111".
    QTest::newRow("uncheck the deepest folder")
        << QStringList{"tree:Deep:off"} << "222333111111" << "PPPUC" << "11";
    QTest::newRow("uncheck a middle folder")
        << QStringList{"tree:Sub:off"} << "223333311111" << "PPUUC" << "11";
    QTest::newRow("check the deepest folder alone")
        << QStringList{"none", "tree:Deep:on"} << "222111333333" << "PPPCU" << "11";
    // After none, checking Docs gives root 2, the Docs subtree (7 items) 1, and Music, song,
    // readme and BoldName 3.
    QTest::newRow("check everything below the top folder")
        << QStringList{"none", "tree:Docs:on"} << "211111113333" << "PCCCU" << "11";
    QTest::newRow("checking the rest makes the root checked")
        << QStringList{"none", "tree:Docs:on", "tree:Music:on", "show:TestVolume", "list:readme:on",
                       QStringLiteral("list:%1:on").arg(BoldName)}
        << "111111111111" << "CCCCC" << "01";
    QTest::newRow("one file of a full folder")
        << QStringList{"show:Deep", "list:d1.txt:off"} << "222231111111" << "PPPPC" << "11";
    QTest::newRow("both files of a folder")
        << QStringList{"show:Deep", "list:d1.txt:off", "list:d2.jpg:off"} << "222333111111" << "PPPUC" << "11";
    QTest::newRow("files checked one by one fill their folder")
        << QStringList{"none", "show:Deep", "list:d1.txt:on", "list:d2.jpg:on"} << "222111333333" << "PPPCU"
        << "11";
    QTest::newRow("one file checked, its neighbour not")
        << QStringList{"none", "show:Deep", "list:d1.txt:on"} << "222213333333" << "PPPPU" << "11";
    QTest::newRow("a folder row in the list")
        << QStringList{"show:Docs", "list:Sub:off"} << "223333311111" << "PPUUC" << "11";
    QTest::newRow("a partly checked folder's name only lists it")
        << QStringList{"tree:Deep:off", "show:Sub"} << "222333111111" << "PPPUC" << "11";
    // A click in column 1 is outside the box, so no state changes.
    QTest::newRow("a click beside the box")
        << QStringList{"show:Deep", "listcol1:d1.txt"} << "111111111111" << "CCCCC" << "01";
    // With nothing checked, Select All is on, Unselect All is off and Recover is off.
    QTest::newRow("uncheck the root") << QStringList{"tree:TestVolume:off"} << "333333333333" << "UUUUU"
                                      << "10";
    QTest::newRow("check the root again")
        << QStringList{"tree:TestVolume:off", "tree:TestVolume:on"} << "111111111111" << "CCCCC" << "01";
    QTest::newRow("select all after unselect all")
        << QStringList{"none", "all"} << "111111111111" << "CCCCC" << "01";
    QTest::newRow("unselect all") << QStringList{"none"} << "333333333333" << "UUUUU" << "10";
}

// Frees the shared view and volume and clears the result list; until this runs, init and cleanup
// leave the list alone.
void TestFileView::checkStatesDone()
{
    delete m_checkView;
    m_checkView = nullptr;
    FreeDriveRecord(m_checkVolume);
    m_checkVolume = nullptr;
    ClearResultItemList();
}

void TestFileView::checkStates()
{
    QFETCH(QStringList, actions);
    QFETCH(QString, bytes);
    QFETCH(QString, rows);
    QFETCH(QString, buttons);

    // One scan serves every row: the end of a scan is brought back first.
    if (!m_checkView) {
        m_checkVolume = quickscan::WholeFileVolume(path("tree.img"), false);
        m_checkView = new QFileView;
        QVERIFY(RunQuickRecovery(*m_checkView, m_checkVolume));
        m_checkItems = ResultItemSnapshot().size();
    }
    QFileView &view = *m_checkView;
    // The item count matches the first scan, so no row has added items.
    QCOMPARE(ResultItemSnapshot().size(), m_checkItems);
    // With no folder selected, ShowRootChild lists the root again, as folderClicks shows, before
    // the row's actions run.
    view.FolderTree->clearSelection();
    view.ShowRootChild();
    for (const QString &action : actions) {
        // The name is joined back from the middle parts, so a name holding ':' survives the split;
        // for "list" the last part is on or off.
        const QStringList part = action.split(QLatin1Char(':'));
        const QString verb = part.at(0);
        if (verb == QLatin1String("all")) {
            view.SelectAllButton->click();
        } else if (verb == QLatin1String("none")) {
            view.UnSelectAllButton->click();
        } else if (verb == QLatin1String("tree") || verb == QLatin1String("show")) {
            QTreeWidgetItem *row = RowNamed(view.FolderTree, part.at(1));
            QVERIFY2(row, qPrintable(action));
            if (verb == QLatin1String("tree"))
                row->setCheckState(0, part.at(2) == QLatin1String("on") ? Qt::Checked : Qt::Unchecked);
            emit view.FolderTree->itemClicked(row, 0);
        } else {
            QTreeWidgetItem *row =
                RowNamed(view.FileFolderTree, part.mid(1, part.size() - (verb == "list" ? 2 : 1)).join(':'));
            QVERIFY2(row, qPrintable(action));
            if (verb == QLatin1String("list")) {
                row->setCheckState(0, part.last() == QLatin1String("on") ? Qt::Checked : Qt::Unchecked);
                emit view.FileFolderTree->itemClicked(row, 0);
            } else {
                emit view.FileFolderTree->itemClicked(row, 1);
            }
        }
    }
    QCOMPARE(checkBytes(), bytes);
    QCOMPARE(rowStates(view.FolderTree, {"TestVolume", "Docs", "Sub", "Deep", "Music"}), rows);
    // Written as two digits, e.g. "01" for Select All off and Unselect All on.
    QCOMPARE(QString::number(view.SelectAllButton->isEnabled()) + QString::number(view.UnSelectAllButton->isEnabled()),
             buttons);
    // Recover is on while anything is checked.
    QCOMPARE(view.RecoverButton->isEnabled(), !rows.startsWith(QLatin1Char('U')));
}

void TestFileView::checkBoxClicks()
{
    // Real clicks on the boxes reach the same slots, after the box toggled.
    QFileView view;
    QVERIFY(RunQuickRecovery(view, m_volume));
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTreeWidgetItem *docs = RowNamed(view.FolderTree, "Docs");
    // Expanded, so every row has a visible rectangle to click.
    view.FolderTree->expandAll();
    QTest::mouseClick(view.FolderTree->viewport(), Qt::LeftButton, {}, checkBoxPoint(view.FolderTree, docs));
    QCOMPARE(docs->checkState(0), Qt::Unchecked);
    // Docs is unchecked: root 2, the seven items of the Docs subtree 3, and Music, song, readme
    // and BoldName 1.
    QCOMPARE(checkBytes(), QStringLiteral("233333331111"));
    // The click also lists Docs.
    QCOMPARE(listColumn(view.FileFolderTree, 0), (QStringList{"Sub", "a1.bin"}));

    QTreeWidgetItem *a1 = view.FileFolderTree->topLevelItem(1);
    QTest::mouseClick(view.FileFolderTree->viewport(), Qt::LeftButton, {}, checkBoxPoint(view.FileFolderTree, a1));
    QCOMPARE(a1->checkState(0), Qt::Checked);
    // Checking a1.bin brings it and Docs back to partly checked: "22" + "33333" + "1" + "1111".
    QCOMPARE(checkBytes(), QStringLiteral("223333311111"));
    QCOMPARE(docs->checkState(0), Qt::PartiallyChecked);
}

void TestFileView::repeatedFolderIds()
{
    // A damaged catalog can give two folders one ID: each row stays with its
    // own item.
    QFileView view;
    view.SetDriveInfo(m_volume);
    // AddCatalogFolderItem reads these globals, so they start from zero here; with ParentTreeItem
    // null, folder A lands under the root row, as child 0.
    FolderItemCounter = 0;
    ProgressStepCounter = 0;
    LostFoldersItemMade = 0;
    ParentTreeItem = nullptr;
    CatalogFolderReceiver &receiver = view.FolderReceiver();
    auto folderRecord = [](uint32_t id, uint32_t parent) {
        ITEMINFO info{};
        info.itemId = id;
        info.parentId = parent;
        info.kind = ItemKindFolder;
        info.checkState = CheckStateUnchecked;
        return info;
    };
    // The twins share ID 30 under different parents, 20 and 21.
    ITEMINFO a = folderRecord(20, 2), b = folderRecord(21, 2), twinA = folderRecord(30, 20),
             twinB = folderRecord(30, 21);
    receiver.AddCatalogFolderItem(&a, "A", m_volume);
    QTreeWidgetItem *rowA = view.FolderTree->topLevelItem(0)->child(0);
    ParentTreeItem = view.FolderTree->topLevelItem(0);
    QTreeWidgetItem *rowB = receiver.AddCatalogFolderItem(&b, "B", m_volume);
    ParentTreeItem = rowA;
    QTreeWidgetItem *underA = receiver.AddCatalogFolderItem(&twinA, "twin under A", m_volume);
    ParentTreeItem = rowB;
    QTreeWidgetItem *underB = receiver.AddCatalogFolderItem(&twinB, "twin under B", m_volume);
    QVERIFY(underA && underB && underA != underB);
    QCOMPARE(underB->parent(), rowB);

    underB->setCheckState(0, Qt::Checked);
    // Only underB's item gets checked; underA's stays unchecked, and each parent follows its own
    // row: rowB is checked, rowA is not.
    view.OnFolderItemChecked(underB);
    QCOMPARE(int(QFileView::ItemOfRow(underB)->info.checkState), int(CheckStateChecked));
    QCOMPARE(int(QFileView::ItemOfRow(underA)->info.checkState), int(CheckStateUnchecked));
    QCOMPARE(rowB->checkState(0), Qt::Checked);
    QCOMPARE(rowA->checkState(0), Qt::Unchecked);
}

void TestFileView::titles_data()
{
    QTest::addColumn<int>("ipod");
    QTest::addColumn<int>("keep");
    QTest::addColumn<int>("fromScanInfo");
    QTest::addColumn<QString>("modes");   // quick, advance, deleted
    QTest::addColumn<QString>("title");
    QTest::newRow("quick") << 1 << 0 << 0 << "100" << "Quick Recovery";
    QTest::newRow("advance, kept list") << 0 << 1 << 0 << "010" << "Advance Recovery";
    QTest::newRow("deleted") << 1 << 0 << 0 << "001" << "Deleted File Recovery";
    QTest::newRow("the last set byte wins") << 1 << 0 << 0 << "111" << "Deleted File Recovery";
    QTest::newRow("resume") << 0 << 0 << 1 << "000" << "Resume Recovery";
    QTest::newRow("resume with a kept list") << 0 << 1 << 1 << "000" << "before";
    QTest::newRow("image, no flags") << 0 << 0 << 0 << "100" << "before";
}

void TestFileView::titles()
{
    QFETCH(int, ipod);
    QFETCH(int, keep);
    QFETCH(int, fromScanInfo);
    QFETCH(QString, modes);
    QFETCH(QString, title);
    // The globals are set before the view is built, and SetModeWindowTitle reads them.
    SourceIsIpod = uint8_t(ipod);
    KeepDriveList = uint8_t(keep);
    ResultsFromScanInfo = uint8_t(fromScanInfo);
    QuickRecoveryMode = modes.at(0) == '1';
    AdvanceRecoveryMode = modes.at(1) == '1';
    DeletedFileRecoveryMode = modes.at(2) == '1';
    QFileView view;
    view.setWindowTitle("before");
    view.SetModeWindowTitle();
    QCOMPARE(view.windowTitle(), title);
}

void TestFileView::sectorCounts_data()
{
    QTest::addColumn<int>("kind");   // 0 volume, 1 device, 2 image
    QTest::addColumn<quint64>("sectors");
    QTest::addColumn<uint>("sectorSize");
    QTest::newRow("volume: its sector count") << 0 << quint64(1000) << 2048u;
    // A device gets its bytes over 512: 4096000 / 512 = 8000. A volume (parentId 1) gets its
    // sectorCount of 1000. An image gets the trailer's 1234.
    QTest::newRow("device: its bytes over 512") << 1 << quint64(8000) << 512u;
    QTest::newRow("image: the trailer's count") << 2 << quint64(1234) << 512u;
}

void TestFileView::sectorCounts()
{
    QFETCH(int, kind);
    QFETCH(quint64, sectors);
    QFETCH(uint, sectorSize);
    // The source holds no volume; only the count handed to the worker matters.
    const QString file = path(QStringLiteral("counts%1.img").arg(kind));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // 1234 sectors of zero bytes; only the image row appends a trailer after them.
    f.write(QByteArray(1234 * 512, 0));
    DRIVEINFO record{};
    SetPathField(record.devicePath, QFile::encodeName(file));
    CopyTextField(record.displayName, QFile::encodeName(file));
    record.bytesPerSector = 2048;
    record.sizeBytes = 4096000;
    record.sectorCount = 1000;
    if (kind == 0)
        record.parentId = 1;
    if (kind == 2) {
        IMAGETRAILER trailer = NewImageTrailer();
        trailer.sectorCount = 1234;
        trailer.kind = ImageKindHardDrive;
        trailer.bytesPerSector = 512;
        f.write(ImageTrailerToBytes(trailer));
        SourceIsImage = 1;
    }
    f.close();
    QFileView view;
    view.show();
    view.SetDriveInfo(&record);
    view.StartQuickScan();
    QVERIFY(WaitForWorker(view.MacFileSysThread()));
    QCOMPARE(quint64(view.MacFileSysThread().TotalSectors()), sectors);
    Q_UNUSED(sectorSize);
    // The scan finds no volume and leaves ScanInfoSaved at 0.
    QCOMPARE(int(ScanInfoSaved), 0);
}

void TestFileView::unreadableImage()
{
    DRIVEINFO record{};
    SetPathField(record.devicePath, QFile::encodeName(path("missing.dmg")));
    SourceIsImage = 1;
    // Set both before and after construction, since a new view has ScanInfoSaved at 0 (see
    // layout).
    ScanInfoSaved = 1;
    QFileView view;
    ScanInfoSaved = 1;
    view.SetDriveInfo(&record);
    view.StartQuickScan();
    // Short wait for the error box.
    QTest::qWait(50);
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown.first().title, QStringLiteral("MorvaneZandrel"));
    QCOMPARE(m_prompts->shown.first().text, QStringLiteral("Unable to open Image File"));
    QCOMPARE(m_prompts->shown.first().icon, QMessageBox::Critical);
    // The thread was never started: it is neither running nor finished.
    QVERIFY(!view.MacFileSysThread().isRunning() && !view.MacFileSysThread().isFinished());
    QCOMPARE(view.ProgressWindow(), nullptr);
    // A failed open clears ScanInfoSaved.
    QCOMPARE(int(ScanInfoSaved), 0);
}

void TestFileView::progressArithmetic()
{
    QFileView view;
    view.show();
    view.OnInitialSettings();
    QProgressInfo *progress = view.ProgressWindow();
    QProgressBar *bar = view.ProgressBar();
    QVERIFY(progress && bar && progress->isVisible());
    QCOMPARE(bar->parentWidget(), progress);
    QCOMPARE(bar->geometry(), QRect(69, 24, 311, 23));
    QCOMPARE(progress->size(), QSize(450, 125));
    // Navigation is disabled while progress shows.
    for (QPushButton *b : {view.HelpButton, view.HomeButton, view.BackButton, view.SelectAllButton})
        QVERIFY(!b->isEnabled());

    view.OnProgressEntry();
    view.OnProgressValue();
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->maximum(), 100);

    view.SetSearchFoldersMaxProgress(1000);
    view.SetFolderEntryProgress();
    QCOMPARE(bar->value(), 249);
    // A value above the maximum of 1000 is ignored.
    view.SetSearchFoldersProgress(5000);   // above the maximum: unchanged
    QCOMPARE(bar->value(), 249);

    // Lost folders: before their item exists only the text changes.
    LostFoldersItemMade = 0;
    // Until the lost-folders item exists, ProgressStepCounter keeps 7 and the maximum stays 1000;
    // once it exists, the counter resets to 0 and the maximum becomes 100.
    ProgressStepCounter = 7;
    view.OnLostFolderEntryInfo();
    QCOMPARE(progress->SearchLabel->text(), QStringLiteral("Searching for Lost Folder(s) ..."));
    QCOMPARE(bar->maximum(), 1000);
    QCOMPARE(int(ProgressStepCounter), 7);
    LostFoldersItemMade = 1;
    view.OnLostFolderEntryInfo();
    QCOMPARE(progress->SearchLabel->text(), QStringLiteral("Inserting lost folder(s) ...."));
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(int(ProgressStepCounter), 0);
    LostFoldersItemMade = 0;

    // A name with markup is shown as plain text.
    view.SavingFilesSectorRead(QStringLiteral("<b>a.jpg"), 3);
    QCOMPARE(progress->SearchLabel->text(), QStringLiteral("Saving Files : <b>a.jpg"));
    QCOMPARE(progress->SearchLabel->textFormat(), Qt::PlainText);
    QCOMPARE(bar->value(), 3);

    // A disk of 4 TB in sectors: above int, scaled, never overflowed.
    const quint64 sectors = 8'000'000'000ull;
    view.SetMaxProgress(sectors);
    QVERIFY(bar->maximum() > 0);
    view.SetSectorReadAndFileFolder("Reading", "3 found", sectors / 2);
    QVERIFY(qAbs(double(bar->value()) / bar->maximum() - 0.5) < 0.001);
    QCOMPARE(progress->FileFolderLabel->text(), QStringLiteral("3 found"));
    view.SetSectorReadAndFileFolder("Reading", "", sectors);
    QCOMPARE(bar->value(), bar->maximum());

    view.SetMaxFileForFileEntry(10);
    QCOMPARE(progress->SearchLabel->text(), QStringLiteral("Inserting Files In Tree..."));
    view.SetFilesAndFolderForMacFileSys("Total 1 KB in 1 File(s) in 1 Folder(s)");
    QCOMPARE(bar->value(), -1);   // +250 lies beyond the maximum of 10

    // Hiding the window also sets the totals text and turns Select All and Home on and Unselect
    // All off.
    view.HideMacFileProgressWidget("Total");
    QVERIFY(!progress->isVisible());
    QCOMPARE(view.FileFolderCountLabel->text(), QStringLiteral("Total"));
    QVERIFY(view.SelectAllButton->isEnabled() && view.HomeButton->isEnabled());
    QVERIFY(!view.UnSelectAllButton->isEnabled());
}

void TestFileView::stopQuestion_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("abort");
    QTest::addColumn<bool>("staysShown");
    QTest::newRow("No: the scan goes on") << true << int(QMessageBox::No) << 0 << true;
    QTest::newRow("Yes while a worker runs") << true << int(QMessageBox::Yes) << 1 << false;
    QTest::newRow("Yes after the worker ended") << false << int(QMessageBox::Yes) << 0 << false;
}

void TestFileView::stopQuestion()
{
    QFETCH(bool, busy);
    QFETCH(int, answer);
    QFETCH(int, abort);
    QFETCH(bool, staysShown);
    QFileView view;
    view.show();
    view.OnInitialSettings();
    // WorkerBusy decides whether Yes sets AbortRequested.
    WorkerBusy = busy ? 1 : 0;
    m_prompts->answers = {QMessageBox::StandardButton(answer)};
    view.ProgressWindow()->stopButton->click();
    QCOMPARE(int(AbortRequested), abort);
    QCOMPARE(view.ProgressWindow()->isVisible(), staysShown);
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown.first().buttons, QMessageBox::Yes | QMessageBox::No);
    QVERIFY(m_prompts->shown.first().text.startsWith("Process cannot be resumed from the current stage."));
}

void TestFileView::escapeKeepsWindows()
{
    QFileView view;
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTest::keyClick(&view, Qt::Key_Escape);
    // Neither Escape nor Return closes the view.
    QTest::keyClick(&view, Qt::Key_Return);
    QVERIFY(view.isVisible());
    view.OnInitialSettings();
    QTest::keyClick(view.ProgressWindow(), Qt::Key_Escape);
    // Escape does not hide the progress window either.
    QVERIFY(view.ProgressWindow()->isVisible());
}

void TestFileView::stopQuestionOutlivesJob_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("answerYes");
    QTest::newRow("scan, question left open") << false << false;
    QTest::newRow("save, question left open") << true << false;
    QTest::newRow("save, Yes while it runs") << true << true;
}

void TestFileView::stopQuestionOutlivesJob()
{
    // The job holds in a read while Stop's question is open.
    QFETCH(bool, save);
    QFETCH(bool, answerYes);
    QFileView view;
    // One folder per row, named after the tag with spaces removed.
    const QString dest = path(QStringLiteral("outlived%1").arg(QString::fromLatin1(QTest::currentDataTag())).remove(QLatin1Char(' ')));
    QVERIFY(QDir().mkpath(dest));
    if (save) {
        QVERIFY(RunQuickRecovery(view, m_volume));
        // Everything is selected so the save has files to write; the scan's prompts are cleared so
        // that only the save's prompts are counted.
        view.OnSelectAll();
        m_prompts->shown.clear();
        SetSectorFaultHook(holdingHook);
        holdReads = true;
        m_prompts->paths = {dest};
        // FolderItemCounter is above 0 after the scan, so the first read of the save holds.
        view.RecoverButton->click();
    } else {
        QuickRecoveryMode = 1;
        SetSectorFaultHook(holdingHook);
        FolderItemCounter = 0;
        holdReads = true;
        view.show();
        view.SetDriveInfo(m_volume);
        view.StartQuickScan();
    }
    QVERIFY(ProcessEventsUntil([] { return readReached.tryAcquire(); }));
    QVERIFY(ProcessEventsUntil([&] { return view.ProgressWindow() && view.ProgressWindow()->isVisible(); }));

    // HoldOpen keeps the question open, so the stop click blocks inside it until AnswerHeld runs
    // or code closes it.
    m_prompts->answers = {ScriptedPrompts::HoldOpen};
    bool released = false;
    // A zero-delay timer runs inside the question's own event loop, while the click is still
    // blocked.
    QTimer::singleShot(0, &view, [&] {
        if (answerYes) {
            m_prompts->AnswerHeld(QMessageBox::Yes);
            return;
        }
        // The job goes on to its end under the question.
        released = true;
        readGate.release();
    });
    // A question nothing closes is answered No, for the test to fail.
    QTimer guard;
    // A guard that answers No after 20 s, so a question left hanging ends the click instead of
    // blocking the run.
    connect(&guard, &QTimer::timeout, &view, [&] { m_prompts->AnswerHeld(QMessageBox::No); });
    guard.start(20000);
    view.ProgressWindow()->stopButton->click();
    guard.stop();
    QVERIFY(!m_prompts->Holding());
    // When the timer did not release the gate, it is released here so the job can end.
    if (!released)
        readGate.release();
    // Both threads are cast to QThread& because the two branches of the ternary need one type.
    QVERIFY(WaitForWorker(save ? static_cast<QThread &>(view.SavingFilesThread())
                               : static_cast<QThread &>(view.MacFileSysThread())));
    QVERIFY(ProcessEventsUntil([&] { return !view.ProgressWindow()->isVisible(); }));
    QCoreApplication::processEvents();

    QVERIFY(!m_prompts->shown.isEmpty());
    QVERIFY(m_prompts->shown.first().text.startsWith("Process cannot be resumed from the current stage."));
    // Left open, the question was closed by the job's end, unanswered.
    QCOMPARE(m_prompts->shown.first().closedByCode, !answerYes);
    QCOMPARE(int(AbortRequested), 0);
    const QString log = m_log->LogText->toPlainText();
    if (!save) {
        QVERIFY(log.contains(QStringLiteral("Process Completed")));
        QVERIFY(showsPicture(view.PreviewImageLabel, QStringLiteral("img_ScanCompleted.png")));
        QCOMPARE(m_prompts->shown.size(), 1);
        return;
    }
    QCOMPARE(m_prompts->shown.size(), 2);
    const QString endText = m_prompts->shown.last().text;
    // The plan holds 7 files.
    const int files = int(std::count_if(m_plan.entries.cbegin(), m_plan.entries.cend(),
                                        [](const hfsgen::Entry &e) { return e.kind == hfsgen::Entry::File; }));
    QDirIterator it(dest, QDir::Files, QDirIterator::Subdirectories);
    int written = 0;
    // Names starting with "._" are not counted as files written.
    for (; it.hasNext(); it.next())
        written += !QFileInfo(it.filePath()).fileName().startsWith(QLatin1String("._"));
    if (answerYes) {
        // Yes stops at the next file.
        QVERIFY(log.contains(QStringLiteral("Process Aborted, user intervention")));
        QVERIFY2(endText.startsWith(QStringLiteral("Saving was stopped")), qPrintable(endText));
        // Yes stops before every file is written.
        QVERIFY(written < files);
    } else {
        QVERIFY(log.contains(QStringLiteral("Process Completed")));
        QVERIFY2(endText.startsWith(QStringLiteral("Saving ended before it was stopped")), qPrintable(endText));
        QVERIFY(endText.contains(QStringLiteral("Saved whole: %1 file(s)").arg(files)));
    }
}

void TestFileView::closingDuringScan()
{
    QuickRecoveryMode = 1;
    SetSectorFaultHook(holdingHook);
    FolderItemCounter = 0;
    holdReads = true;
    QFileView view;
    // A child button of the view; whether it reacts shows whether the view takes input.
    auto *probe = new QPushButton(QStringLiteral("probe"), &view);
    QSignalSpy pressed(probe, &QPushButton::clicked);
    view.show();
    view.SetDriveInfo(m_volume);
    view.StartQuickScan();
    // The guard releases the gate if a QVERIFY returns early, so the worker is never left blocked.
    auto release = qScopeGuard([] { readGate.release(); });
    QVERIFY(ProcessEventsUntil([] { return readReached.tryAcquire(); }));
    QVERIFY(ProcessEventsUntil([&] { return view.ProgressWindow() && view.ProgressWindow()->isVisible(); }));

    // The result window cannot be used while the progress window shows...
    QTest::mouseClick(probe, Qt::LeftButton);
    QTest::keyClick(probe, Qt::Key_Space);
    QCOMPARE(pressed.count(), 0);
    // ...yet no modal window blocks it: Qt would drop the window manager's
    // close request of a blocked window, silently.
    QCOMPARE(QGuiApplication::modalWindow(), nullptr);
    // close() is refused, and the message box is parented to the progress window.
    QVERIFY(!view.close());
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown.first().text,
             QStringLiteral("Application Running !!\nPlease halt the current process to Exit."));
    QCOMPARE(m_prompts->shown.first().parent, view.ProgressWindow());
    QVERIFY(view.isVisible());

    // The guard is dismissed before the gate is released by hand, so it is not released twice.
    release.dismiss();
    readGate.release();
    QVERIFY(WaitForWorker(view.MacFileSysThread()));
    QVERIFY(ProcessEventsUntil([&] { return !view.ProgressWindow()->isVisible(); }));
    QTest::mouseClick(probe, Qt::LeftButton);
    // Once the scan has ended, the probe reacts again.
    QCOMPARE(pressed.count(), 1);
}

void TestFileView::closing_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("text");
    // With the scan information saved (the question whether to save it is
    // tested with the scan-information files).
    QTest::newRow("refused while a worker runs")
        << true << int(QMessageBox::Yes) << false << "Application Running !!\nPlease halt the current process to Exit.";
    QTest::newRow("answered No") << false << int(QMessageBox::No) << false
                                 << "Do you want to close the Morvane Zandrel \niPod Recovery? ";
    QTest::newRow("answered Yes") << false << int(QMessageBox::Yes) << true
                                  << "Do you want to close the Morvane Zandrel \niPod Recovery? ";
}

void TestFileView::closing()
{
    QFETCH(bool, busy);
    QFETCH(int, answer);
    QFETCH(bool, closed);
    QFETCH(QString, text);
    QFileView view;
    view.show();
    view.OnInitialSettings();
    // The progress window is hidden first, so only a refusal while busy can show it again.
    view.ProgressWindow()->hide();
    WorkerBusy = busy ? 1 : 0;
    // With ScanInfoSaved at 1, closing asks no question about saving the scan.
    ScanInfoSaved = 1;
    m_prompts->answers = {QMessageBox::StandardButton(answer)};
    QCOMPARE(view.close(), closed);
    QCOMPARE(view.isVisible(), !closed);
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown.first().title, QStringLiteral("Morvane Zandrel iPod Recovery"));
    QCOMPARE(m_prompts->shown.first().text, text);
    // While busy the progress window comes to the front.
    QCOMPARE(view.ProgressWindow()->isVisible(), busy);
}

void TestFileView::logButtonsAfterResume()
{
    // The resume's last entry comes while its worker is still busy.
    const QString scanPath = path(QStringLiteral("buttons.scan"));
    {
        // The scan is saved first to the scripted path, which sets ScanInfoSaved.
        QFileView live;
        QVERIFY(RunQuickRecovery(live, m_volume));
        m_prompts->paths = {scanPath};
        live.SaveScanButton->click();
        QCOMPARE(int(ScanInfoSaved), 1);
    }
    // The log is cleared so that only the resume's entries count.
    m_log->ClearLogTree();
    // These globals are reset so the resume starts as neither a Quick Recovery nor an iPod source,
    // with no device path.
    QuickRecoveryMode = 0;
    SourceIsIpod = 0;
    SelectedDevicePath.clear();
    QMacFileSysThread checker;
    // The saved header must read back before the resume is started.
    QVERIFY(checker.ReadScanInfoHeader(scanPath));
    QFileView resumed;
    resumed.show();
    resumed.StartOpenUsingScanInfo();
    QVERIFY(WaitForWorker(resumed.MacFileSysThread()));
    QVERIFY(resumed.FolderTree->topLevelItemCount() > 0);
    QVERIFY(!m_log->LogText->toPlainText().isEmpty());
    // SaveLog can be enabled after the worker has ended, so this waits up to 5 s.
    QVERIFY(ProcessEventsUntil([&] { return m_log->SaveLog->isEnabled(); }, 5000));
    QVERIFY(m_log->ClearLog->isEnabled());
    // The resumed view's items are still in the global list, so they are cleared here.
    ClearResultItemList();
}

void TestFileView::homeAndBack_data()
{
    QTest::addColumn<bool>("home");
    QTest::newRow("home") << true;
    QTest::newRow("back") << false;
}

void TestFileView::homeAndBack()
{
    QFETCH(bool, home);
    QFileView view;
    QSignalSpy homeSpy(&view, &QFileView::SetOnHome);
    QSignalSpy backSpy(&view, &QFileView::SetOnBack);
    QVERIFY(RunQuickRecovery(view, m_volume));
    // Set here and expected back at 0 once the window leaves.
    ResultsFromScanInfo = 1;
    // Saved already: no question.
    ScanInfoSaved = 1;
    (home ? view.HomeButton : view.BackButton)->click();
    QCOMPARE(homeSpy.count(), home ? 1 : 0);
    QCOMPARE(backSpy.count(), home ? 0 : 1);
    QVERIFY(view.isHidden());
    // Leaving empties the result list and both trees.
    QVERIFY(ResultItemSnapshot().isEmpty());
    QCOMPARE(view.FolderTree->topLevelItemCount(), 0);
    QCOMPARE(view.FileFolderTree->topLevelItemCount(), 0);
    QCOMPARE(int(ResultsFromScanInfo), 0);
    QVERIFY(m_prompts->shown.isEmpty());
}

QTEST_MAIN(TestFileView)
#include "tst_fileview.moc"
