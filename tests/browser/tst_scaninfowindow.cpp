// The result window's ways out of a listing, driven by real workers: Save
// Scan, a fresh window resuming from the saved file with the same result
// list, Recover saving byte-identical files from that resumed listing,
// Home, Back and closing answered Yes, No and Cancel, a failed save, a file
// refused when it is loaded, the log report's bytes after a save, the
// volume-name block and disk number, and the iTunesDB copy during a scan.

#include "eventwait.h"
#include "hfsgen.h"
#include "quickscan.h"
#include "rawfixtures.h"
#include "resultwindow.h"
#include "savingrun.h"

#include "browser/browserglobals.h"
#include "browser/qfileview.h"
#include "browser/qprogressinfo.h"
#include "browser/saving/savingglobals.h"
#include "gui/qlogreport.h"
#include "gui/recentfile.h"
#include "gui/scriptedprompts.h"
#include "gui/shellglobals.h"
#include "hfs/hfsglobals.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "raw/finders/dispatch.h"
#include "raw/rawglobals.h"

#include <QProgressBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTreeWidgetItemIterator>
#include <QtEndian>
#include <QtTest>
#include <unistd.h>

#include <QSemaphore>

#include <atomic>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using eventwait::WaitForWorker;
using resultwindow::RunQuickRecovery;

namespace {

const QString SaveQuestion =
    QStringLiteral("Save Scan Information?\n\nClick Yes if you wish to resume recovery at a later stage.");

// Builds a file entry for the generated volume with fixed creation and modification dates, 120
// apart. Every plain file of the plan carries these same dates. Callers set extra fields, such as
// fragments or a resource fork, on the returned copy.
hfsgen::Entry file(const QString &path, const QByteArray &data)
{
    hfsgen::Entry e;
    e.path = path;
    e.data = data;
    e.createDate = 3'500'000'000u;
    e.modifyDate = 3'500'000'120u;
    return e;
}

// Every item of the result list, all its fields, the root's name aside.
QStringList listText()
{
    QStringList out;
    bool rootSeen = false;
    // Walks the result items in snapshot order and makes one line per item. The first folder seen
    // has its name replaced, so two listings that differ only in that name still compare equal.
    for (const TREEITEM *t : ResultItemSnapshot()) {
        const ITEMINFO &i = t->info;
        QString name = TreeItemName(t);
        // Only the first folder is renamed. rootSeen stays true afterwards, so later folders keep
        // their real names.
        if (!rootSeen && i.kind == ItemKindFolder) {
            rootSeen = true;
            name = QStringLiteral("<root>");
        }
        // Each field sits behind a short tag, so any changed kind, check state, id, parent, size
        // or date changes the line. This makes a live listing and a resumed one compare field by
        // field.
        QString line = QStringLiteral("%1 k%2 c%3 id%4 p%5 d%6 r%7 cr%8 md%9")
                           .arg(name)
                           .arg(i.kind)
                           .arg(i.checkState)
                           .arg(i.itemId)
                           .arg(i.parentId)
                           .arg(i.dataSize)
                           .arg(i.resourceSize)
                           .arg(i.creationDate)
                           .arg(i.modificationDate);
        // Extents are appended as start+count. For example, one extent at block 40 of 2 blocks
        // ends the line with " 40+2", so a moved or split extent shows up as a difference.
        for (const EXTENTRECORD &e : i.dataExtents)
            line += QStringLiteral(" %1+%2").arg(e.startBlock).arg(e.blockCount);
        out << line;
    }
    return out;
}

// The folder tree as indented names, the top row's name aside.
QStringList treeText(QTreeWidget *tree)
{
    QStringList out;
    // QTreeWidgetItemIterator visits every row in pre-order, so the output keeps each child right
    // under its parent and the order of siblings.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        int depth = 0;
        // The depth is the number of ancestors, and each level adds one leading space. A row two
        // levels below the top row gets two spaces; the top row has depth 0 and is written as
        // "<root>" instead of its text.
        for (QTreeWidgetItem *p = (*it)->parent(); p; p = p->parent())
            ++depth;
        out << QString(depth, QLatin1Char(' ')) + (depth ? (*it)->text(0) : QStringLiteral("<root>")) + QLatin1Char(' ')
                   + (*it)->text(1);
    }
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // Returns an empty array when the file cannot be opened, so a missing file compares as empty
    // rather than failing here.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sector-reader hook: a read starting at holdAt waits for the test; a read
// over badAt fails from there.
std::atomic<uint64_t> holdAt{UINT64_MAX};
// UINT64_MAX means no fault. A read range can include UINT64_MAX only when offset + size
// overflows.
std::atomic<uint64_t> badAt{UINT64_MAX};
// readReached tells the test that the worker has reached the held read. readGate keeps the worker
// waiting there until the test releases it.
QSemaphore readReached;
QSemaphore readGate;
// Returns true, with *firstBad set, to report a read as failed from that byte; false lets the read
// pass. holdAt is reset before the handshake, so only the first read starting at that offset
// blocks. Example: with badAt = X + 10, a 4096-byte read at X reports X + 10 as its first bad
// byte.
bool savingHook(const char *, uint64_t offset, uint64_t size, uint64_t *firstBad)
{
    if (offset == holdAt.load()) {
        holdAt = UINT64_MAX;
        readReached.release();
        readGate.acquire();
    }
    const uint64_t bad = badAt.load();
    // The range is half-open: a byte at offset + size belongs to the next read, not this one.
    if (bad >= offset && bad < offset + size) {
        *firstBad = bad;
        return true;
    }
    return false;
}

// Sector-reader hook: the read that crosses goneAt cuts the file goneFrom
// to nothing, as a detached loop device then reads.
std::atomic<uint64_t> goneAt{UINT64_MAX};
QByteArray goneFrom;
// Truncates the named file once. goneAt is cleared first, so later reads across the same byte do
// nothing. It always returns false, so the read itself is never reported bad; the reader only sees
// the file at zero length. The test at >= offset && at - offset < size is the same half-open range
// as savingHook's, without adding offset and size.
bool cuttingHook(const char *path, uint64_t offset, uint64_t size, uint64_t *)
{
    const uint64_t at = goneAt.load();
    if (goneFrom == path && at >= offset && at - offset < size) {
        goneAt = UINT64_MAX;
        if (::truncate(path, 0) != 0)
            qWarning("truncate failed");
    }
    return false;
}

// Raw finds of 4 KiB.
bool fixedFinder(SizeFinderContext &ctx)
{
    // A find is rejected only when its first 4 bytes cannot be viewed; every other find gets a
    // fixed size of 4096. deletedFileScanRoundTrip compares exactly 4096 bytes from each mark.
    if (ctx.bytes.view(0, 4).isEmpty())
        return false;
    ctx.dataSize = 4096;
    return true;
}

} // namespace

// Each private slot is one test run by QTest. init and cleanup wrap every test, so the global
// flags, the result list, the fault hooks and the prompt script start fresh each time, while the
// generated volume is built once in initTestCase.
class TestScanInfoWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void resumeRoundTrip();
    void deletedFileScanRoundTrip();
    void leaving_data();
    void leaving();
    void failedSave();
    void saveOntoTheSource_data();
    void saveOntoTheSource();
    void saveOutcomes_data();
    void saveOutcomes();
    void sourceGoneDuringRecover();
    void renamedImageBeforeResumedRecover();
    void refusedWhenLoaded();
    void logReportAfterSave();
    void nameBlockAndDiskNumber_data();
    void nameBlockAndDiskNumber();
    void recoverCount();
    void iTunesDBCopy();

private:
    // Runs a quick scan of volume into view, then waits for the copy thread the scan started;
    // false means either one failed or ran past the wait.
    bool runQuick(QFileView &view, DRIVEINFO *volume);
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Holds the generated image and every scan, log and recovery folder the tests write; it is
    // removed with the object.
    QTemporaryDir m_dir;
    // The plan the image was built from. Tests reach entries by position (3 is many.dat, 4 is
    // a1.bin, 6 is readme) and check the path first, so reordering the plan breaks those checks
    // loudly.
    hfsgen::VolumePlan m_plan;
    // Where WriteVolume put each entry. Tests turn its extents into byte offsets to aim read
    // faults at a given file.
    hfsgen::Layout m_layout;
    // Made in init for each test and freed in cleanup.
    DRIVEINFO *m_volume = nullptr;
    // Installed as LogReportWindow, so the window under test writes its log here and tests read it
    // from LogText.
    QLogReport *m_log = nullptr;
    // The scripted dialogs and message boxes. paths answers file and folder dialogs, answers
    // answers question boxes, and shown and dialogs record what appeared.
    ScopedScriptedPrompts *m_prompts = nullptr;
};

// Builds the one volume image every test reads. The resource and QStandardPaths test mode are set
// up first, so nothing is written to real user locations.
void TestScanInfoWindow::initTestCase()
{
    Q_INIT_RESOURCE(images);
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    m_plan.volumeName = QStringLiteral("Generated");
    // 4ull << 20 is 4 MiB.
    m_plan.totalBytes = 4ull << 20;
    // 12 * 4096 + 7 = 49159 bytes split into 12 fragments. This gives many.dat several extents and
    // a last, partial block; saveOutcomes needs at least three extents.
    hfsgen::Entry many = file(QStringLiteral("/Docs/many.dat"), hfsgen::PatternBytes(12 * 4096 + 7, 5));
    many.dataFragments = 12;
    hfsgen::Entry forked = file(QStringLiteral("/Docs/Sub/forked"), hfsgen::PatternBytes(3000, 6));
    // forked also gets a 1000-byte resource fork, so the listing holds an item with a non-zero
    // resourceSize.
    forked.resource = hfsgen::PatternBytes(1000, 7);
    // The order here fixes the indices the tests use on m_plan.entries and m_layout.entries; the
    // folder entry comes first.
    m_plan.entries = {
        hfsgen::FolderEntry(QStringLiteral("/Docs/Sub/Deep")),
        file(QStringLiteral("/Docs/Sub/Deep/d1.txt"), QByteArray(5000, 'd')),
        forked,
        many,
        file(QStringLiteral("/Docs/a1.bin"), hfsgen::PatternBytes(2000, 8)),
        file(QStringLiteral("/Music/song.mp3"), hfsgen::PatternBytes(1023, 9)),
        file(QStringLiteral("/readme"), "read me"),
        file(QStringLiteral("/iPod_Control/iTunes/iTunesDB"), hfsgen::PatternBytes(4000, 10)),
    };
    QString error;
    // Also fills m_layout with each entry's placement, so its indices match m_plan.entries.
    QVERIFY2(hfsgen::WriteVolume(m_plan, path("tree.img"), 0, &m_layout, &error), qPrintable(error));
}

// Clears the global scan, save and recover flags and the result list, so one test's state cannot
// leak into the next. It removes the recent-scan file so tests can check that it is written or
// absent, and points SelectedDevicePath at the image as the source.
void TestScanInfoWindow::init()
{
    resultwindow::ResetScanFlags();
    ITunesDBSaveMode = 0;
    RecoverRequested = 0;
    ClearResultItemList();
    QFile::remove(RecentFilePath());
    m_volume = quickscan::WholeFileVolume(path("tree.img"), false);
    SelectedDevicePath = TextField(m_volume->devicePath);
    m_log = new QLogReport;
    LogReportWindow = m_log;
    m_prompts = new ScopedScriptedPrompts;
}

// Deletes the prompts first and clears LogReportWindow before deleting the log, so the global
// never points at a deleted object. It then removes the fault hook and resets every marker to
// UINT64_MAX, so no hook fires in the next test.
void TestScanInfoWindow::cleanup()
{
    delete m_prompts;
    LogReportWindow = nullptr;
    delete m_log;
    ClearResultItemList();
    FreeDriveRecord(m_volume);
    m_volume = nullptr;
    SetSectorFaultHook(nullptr);
    holdAt = UINT64_MAX;
    badAt = UINT64_MAX;
    goneAt = UINT64_MAX;
    goneFrom.clear();
    AbortRequested = 0;
    WorkerBusy = 0;
}

bool TestScanInfoWindow::runQuick(QFileView &view, DRIVEINFO *volume)
{
    // The iTunesDB copy the scan started has ended once the scan has, and
    // the window has taken its end once the copy's report has come.
    if (!RunQuickRecovery(view, volume) || !view.SavingFilesThread().wait(10000))
        return false;
    // Lets the reports queued by the finished threads reach the window before the caller looks at
    // it.
    QCoreApplication::processEvents();
    return true;
}

// Saves a quick scan, reloads it in a new window, and checks that the listing and tree match the
// live ones and that Recover from the reloaded listing writes every file byte for byte.
void TestScanInfoWindow::resumeRoundTrip()
{
    const QString scanPath = path("resume.scan");
    QStringList liveList;
    QStringList liveTree;
    {
        // The live window lives in its own block, so it is destroyed before the resumed window is
        // made.
        QFileView live;
        QVERIFY(runQuick(live, m_volume));
        QVERIFY(live.SaveScanButton->isEnabled());
        liveList = listText();
        liveTree = treeText(live.FolderTree);
        QVERIFY(liveTree.size() > 5);

        // The path the save file dialog will return.
        m_prompts->paths = {scanPath};
        live.SaveScanButton->click();
        QCOMPARE(m_prompts->dialogs.size(), 1);
        QCOMPARE(m_prompts->dialogs[0].kind, QStringLiteral("save"));
        QCOMPARE(m_prompts->dialogs[0].caption, QStringLiteral("Morvane Zandrel iPod Recovery Scan"));
        QVERIFY(m_prompts->dialogs[0].start.endsWith(QLatin1String("/SaveScanInformation")));
        QCOMPARE(m_prompts->shown.size(), 1);
        QCOMPARE(m_prompts->shown[0].text, QStringLiteral("Scan Information is Saved Successfully!"));
        QCOMPARE(m_prompts->shown[0].title, QString());
        QCOMPARE(int(ScanInfoSaved), 1);
        // A successful save writes the scan's path, followed by CRLF, as the recent file.
        QCOMPARE(readFile(RecentFilePath()), QFile::encodeName(scanPath) + "\r\n");
        // An iPod's volume keeps its own name.
        QCOMPARE(readFile(scanPath).mid(1536, 11), QByteArray("TestVolume\0", 11));

        // Saved already: Home asks nothing.
        QSignalSpy home(&live, &QFileView::SetOnHome);
        // ScanInfoSaved is set, so Home emits SetOnHome without a question and clears both the
        // result list and the tree.
        live.HomeButton->click();
        QCOMPARE(home.count(), 1);
        QCOMPARE(m_prompts->shown.size(), 1);
        QVERIFY(ResultItemSnapshot().isEmpty());
        QCOMPARE(live.FolderTree->topLevelItemCount(), 0);
    }

    // The program starts again: a new window loads the checked file.
    SourceIsIpod = 0;
    QuickRecoveryMode = 0;
    SelectedDevicePath.clear();
    QMacFileSysThread checker;
    // The sector size is set before the header is read, as the header check runs outside any
    // window.
    CurrentSectorSize = 512;
    QVERIFY(checker.ReadScanInfoHeader(scanPath));
    QFileView resumed;
    resumed.show();
    // The load runs on the file-system thread; the window is only checked after WaitForWorker
    // returns.
    resumed.StartOpenUsingScanInfo();
    QVERIFY(WaitForWorker(resumed.MacFileSysThread()));
    QCOMPARE(resumed.windowTitle(), QStringLiteral("Resume Recovery"));
    // The scan's end checks everything, on both sides.
    QCOMPARE(listText(), liveList);
    QCOMPARE(treeText(resumed.FolderTree), liveTree);
    QCOMPARE(resumed.FolderTree->topLevelItemCount(), 1);
    QCOMPARE(resumed.FolderTree->topLevelItem(0)->text(0), QStringLiteral("Root"));
    QCOMPARE(resumed.FolderTree->topLevelItem(0)->text(1), QStringLiteral("2"));
    // A listing resumed from a file offers Recover but not Save Scan.
    QVERIFY(!resumed.SaveScanButton->isEnabled());
    QVERIFY(resumed.RecoverButton->isEnabled());
    QVERIFY(resumed.FileFolderCountLabel->text().startsWith(QLatin1String("Total ")));

    // Recover from the resumed listing, into a folder chosen in the dialog.
    const QString dest = path("recovered");
    QVERIFY(QDir().mkpath(dest));
    // The next dialog is the folder dialog for the destination, so the same queued path list
    // answers it.
    m_prompts->paths = {dest};
    m_prompts->shown.clear();
    resumed.RecoverButton->click();
    QCOMPARE(m_prompts->dialogs.last().kind, QStringLiteral("folder"));
    QCOMPARE(m_prompts->dialogs.last().caption, QStringLiteral("Open Directory"));
    QVERIFY(resumed.ProgressWindow()->isVisible());
    // Waits up to 30 s for the saving thread. The second processEvents takes events posted while
    // the first one ran.
    QVERIFY(resumed.SavingFilesThread().wait(30000));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // A run that saves everything whole shows no closing box.
    QVERIFY(m_prompts->shown.isEmpty());

    const QMap<QString, QByteArray> tree = savingrun::ReadTree(dest);
    // Every file of the plan must be under "Root" plus its volume path with identical bytes;
    // folder entries are skipped.
    for (const hfsgen::Entry &e : m_plan.entries) {
        if (e.kind == hfsgen::Entry::File)
            QCOMPARE(tree.value(QStringLiteral("Root") + e.path), e.data);
    }
    // The end of the run: everything unchecked, the progress window gone.
    QVERIFY(!resumed.ProgressWindow()->isVisible());
    QVERIFY(!resumed.RecoverButton->isEnabled());
    QVERIFY(resumed.SelectAllButton->isEnabled());
    QVERIFY(!resumed.UnSelectAllButton->isEnabled());
    for (const TREEITEM *t : ResultItemSnapshot())
        QCOMPARE(int(t->info.checkState), int(CheckStateUnchecked));
    const QString log = m_log->LogText->toPlainText();
    QVERIFY(log.contains(QLatin1String("Open drive using Scan Information\nProcess Started\nStarted on : ")));
    QVERIFY(log.contains(QLatin1String("Recovering Files\nFile Saving Start\nStarted on : ")));
    QVERIFY(log.contains(QLatin1String("Total Recovered Files: ")));
    const QStringList lines = log.split(QLatin1Char('\n'));
    // lines.mid(size - 4, 2) takes the fourth and third lines from the end: an empty line, then
    // "Process Completed". The last two are the completion stamp and a 63-star rule.
    QCOMPARE(lines.mid(lines.size() - 4, 2), (QStringList{QString(), QStringLiteral("Process Completed")}));
    QVERIFY(lines.at(lines.size() - 2).startsWith(QLatin1String("Completed on : ")));
    QCOMPARE(lines.last(), QString(63, QLatin1Char('*')));
}

// Runs a raw deleted-file scan over a sparse image with two marks, saves it, resumes it, and
// checks each recovered file against the image bytes at its mark.
void TestScanInfoWindow::deletedFileScanRoundTrip()
{
    using namespace rawfix;
    HeaderFilePath = path("HeaderFile.cfg");
    // A header table with one row, id 13, whose marker is "MARK". OverrideSizeFinder makes every
    // find of that id 4096 bytes long through fixedFinder.
    QVERIFY(WriteHeaderTable(HeaderFilePath, TableWith({{13, Row("JPEG, JPG", 0, "MARK")}})));
    OverrideSizeFinder(13, fixedFinder);
    SparseImage image(path("raw.img"), 6000);
    // Each put writes the marker and 4000 pattern bytes at an index that the checks below multiply
    // by 512.
    QVERIFY(image.put(10, "MARK" + hfsgen::PatternBytes(4000, 1)));
    QVERIFY(image.put(3000, "MARK" + hfsgen::PatternBytes(4000, 2)));
    DRIVEINFO source = image.record();
    SourceIsIpod = 0;
    SourceIsImage = 1;
    SelectedDevicePath = TextField(source.devicePath);

    const QString scanPath = path("raw.scan");
    QStringList liveList;
    QStringList liveTree;
    {
        QFileView live;
        live.show();
        live.SetDriveInfo(&source);
        live.StartDeletedFileScan();
        QVERIFY(WaitForWorker(live.RawRecoveryThread()));
        liveList = listText();
        liveTree = treeText(live.FolderTree);
        QCOMPARE(liveList.size(), 4);
        m_prompts->paths = {scanPath};
        live.SaveScanButton->click();
        QCOMPARE(int(ScanInfoSaved), 1);
        // Checks one byte of the saved file against a fixed value.
        QCOMPARE(int(uint8_t(readFile(scanPath).at(973))), 3);
        live.HomeButton->click();
    }
    // The override is undone once the live window is gone, so later tests use the stock finders.
    RestoreSizeFinders();

    SourceIsImage = 0;
    DeletedFileRecoveryMode = 0;
    SelectedDevicePath.clear();
    QMacFileSysThread checker;
    QVERIFY(checker.ReadScanInfoHeader(scanPath));
    QFileView resumed;
    resumed.show();
    resumed.StartOpenUsingScanInfo();
    QVERIFY(WaitForWorker(resumed.MacFileSysThread()));
    QCOMPARE(listText(), liveList);
    QCOMPARE(treeText(resumed.FolderTree), liveTree);
    // The resumed listing is flagged as a raw listing, not a file-system one.
    QCOMPARE(int(RawListing), 1);
    QCOMPARE(int(HfsListing), 0);

    const QString dest = path("raw-recovered");
    QVERIFY(QDir().mkpath(dest));
    m_prompts->paths = {dest};
    resumed.RecoverButton->click();
    QVERIFY(resumed.SavingFilesThread().wait(30000));
    QCoreApplication::processEvents();
    const QMap<QString, QByteArray> tree = savingrun::ReadTree(dest);
    const QByteArray bytes = readFile(path("raw.img"));
    // fixedFinder sets 4096 bytes, more than the 4004 that were put, so the tail of each file is
    // whatever the image holds after the put. The expected value is cut from the image file the
    // same way.
    QCOMPARE(tree.value("Root/JPEG Images/10.JPEG"), bytes.mid(10 * 512, 4096));
    QCOMPARE(tree.value("Root/JPEG Images/3000.JPEG"), bytes.mid(3000 * 512, 4096));
}

void TestScanInfoWindow::leaving_data()
{
    // Three ways out times four answers give twelve rows.
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("dialogCancelled");   // the Save Scan file dialog, after Yes
    for (const char *way : {"home", "back", "close"}) {
        QTest::addRow("%s, Yes", way) << QString::fromLatin1(way) << int(QMessageBox::Yes) << false;
        QTest::addRow("%s, Yes, file dialog cancelled", way) << QString::fromLatin1(way) << int(QMessageBox::Yes)
                                                             << true;
        QTest::addRow("%s, No", way) << QString::fromLatin1(way) << int(QMessageBox::No) << false;
        QTest::addRow("%s, Cancel", way) << QString::fromLatin1(way) << int(QMessageBox::Cancel) << false;
    }
}

void TestScanInfoWindow::leaving()
{
    QFETCH(QString, way);
    QFETCH(int, answer);
    QFETCH(bool, dialogCancelled);
    // Leaves through Home, Back or close and checks the save question and what each answer does.
    // Only No, or Yes with a completed save, lets the window go.
    QFileView view;
    QVERIFY(runQuick(view, m_volume));
    const qsizetype items = ResultItemSnapshot().size();
    QSignalSpy home(&view, &QFileView::SetOnHome);
    QSignalSpy back(&view, &QFileView::SetOnBack);
    const QString scanPath = path("leaving-" + way + ".scan");
    // Removed first, so its existence afterwards shows what this row wrote.
    QFile::remove(scanPath);
    m_prompts->answers = {QMessageBox::StandardButton(answer)};
    // With no path queued, the file dialog returns as cancelled.
    if (!dialogCancelled)
        m_prompts->paths = {scanPath};

    bool closed = false;
    // close() returns whether the window accepted the close, which is compared with leaves below.
    if (way == "home")
        view.HomeButton->click();
    else if (way == "back")
        view.BackButton->click();
    else
        closed = view.close();

    QVERIFY(!m_prompts->shown.isEmpty());
    QCOMPARE(m_prompts->shown[0].text, SaveQuestion);
    QCOMPARE(m_prompts->shown[0].icon, QMessageBox::Warning);
    QCOMPARE(m_prompts->shown[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);

    // Cancel in the file dialog is Cancel too: the window stays with its scan.
    const bool leaves = answer == QMessageBox::No || (answer == QMessageBox::Yes && !dialogCancelled);
    QCOMPARE(QFile::exists(scanPath), answer == QMessageBox::Yes && !dialogCancelled);
    QCOMPARE(int(ScanInfoSaved), QFile::exists(scanPath) ? 1 : 0);
    // The file dialog opens only after Yes, whether it is then cancelled or not.
    QCOMPARE(m_prompts->dialogs.size(), answer == QMessageBox::Yes ? 1 : 0);
    QCOMPARE(view.isVisible(), !leaves);
    // Closing keeps the list, while Home and Back clear the list and the tree only when the window
    // is left.
    if (way == "close") {
        QCOMPARE(closed, leaves);
        // Closing keeps the result list.
        QCOMPARE(ResultItemSnapshot().size(), items);
    } else {
        QCOMPARE(ResultItemSnapshot().size(), leaves ? 0 : items);
        QCOMPARE(home.count(), way == "home" && leaves ? 1 : 0);
        QCOMPARE(back.count(), way == "back" && leaves ? 1 : 0);
        QCOMPARE(view.FolderTree->topLevelItemCount(), leaves ? 0 : 1);
    }
}

void TestScanInfoWindow::failedSave()
{
    // The recent file is seeded so the test can show that a failed save leaves it as it was.
    QVERIFY(WriteRecentFile(QStringLiteral("/the/old/scan")));
    QFileView view;
    QVERIFY(runQuick(view, m_volume));
    // The folders in this path do not exist, so the save cannot create the file.
    const QString nowhere = path("no/such/folder/file.scan");
    m_prompts->paths = {nowhere};
    view.SaveScanButton->click();
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown[0].icon, QMessageBox::Warning);
    QVERIFY(m_prompts->shown[0].text.startsWith(QStringLiteral("The scan information could not be saved to\n")
                                                + nowhere + QLatin1Char('\n')));
    QCOMPARE(int(ScanInfoSaved), 0);
    QCOMPARE(readFile(RecentFilePath()), QByteArray("/the/old/scan\r\n"));
    // Save Scan stays enabled, so the save can be tried again.
    QVERIFY(view.SaveScanButton->isEnabled());
    QVERIFY(m_log->LogText->toPlainText().contains(QLatin1String("\nProcess Failed: ")));

    // Not saved: leaving still asks.
    m_prompts->shown.clear();
    // Cancel keeps the window, which shows that the question still guards an unsaved scan.
    m_prompts->answers = {QMessageBox::Cancel};
    view.HomeButton->click();
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown[0].text, SaveQuestion);
    QVERIFY(view.isVisible());
}

// Three rows: the image itself, a hard link to it, and a new file on the device that holds the
// image.
void TestScanInfoWindow::saveOntoTheSource_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::newRow("the volume being listed") << "source";
    QTest::newRow("a hard link to it") << "link";
    // A new file on a volume of the device being recovered: written there,
    // it could land on the sectors that hold what is still to be recovered.
    QTest::newRow("a file on the device being recovered") << "device";
}

void TestScanInfoWindow::saveOntoTheSource()
{
    // The scan file is renamed over the chosen name: the source it lists
    // must never be that name, nor lie on its device.
    QFETCH(QString, chosen);
    const QString source = path("tree.img");
    // The source's bytes before the save, compared afterwards to show that the refused save never
    // wrote to it.
    const QByteArray before = readFile(source);
    QFileView view;
    QVERIFY(runQuick(view, m_volume));
    QString name = source;
    QString why = QStringLiteral("It is the source being recovered, which is only ever read.");
    if (chosen == QLatin1String("link")) {
        name = path("tree-link.img");
        QFile::remove(name);
        // A hard link gives the same file under another name, so the refusal cannot rest on
        // comparing names.
        QVERIFY(::link(QFile::encodeName(source).constData(), QFile::encodeName(name).constData()) == 0);
    } else if (chosen == QLatin1String("device")) {
        // The listing's source made a node of the device that holds the
        // test folder.
        struct stat folder {};
        QCOMPARE(::stat(QFile::encodeName(m_dir.path()).constData(), &folder), 0);
        const QByteArray node = QFile::encodeName(path("listed-device"));
        QFile::remove(QFile::decodeName(node));
        // Makes a block node for the device that holds the test folder, so the scan file would
        // land on that device. Making nodes needs privileges; without them the row is skipped.
        if (::mknod(node.constData(), S_IFBLK | 0600, folder.st_dev) != 0)
            QSKIP("block device nodes cannot be made here");
        // The window takes SelectedDevicePath as the device being recovered.
        SelectedDevicePath = node;
        name = path("on-the-device.scan");
        QFile::remove(name);
        why = QStringLiteral("It lies on the device being recovered, which is only ever read.");
    }
    m_prompts->paths = {name};
    view.SaveScanButton->click();
    // Restored right after the click, so the rest of the test and cleanup see the image again.
    SelectedDevicePath = TextField(m_volume->devicePath);
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown[0].icon, QMessageBox::Warning);
    QCOMPARE(m_prompts->shown[0].text,
             QStringLiteral("The scan information could not be saved to\n") + name + QLatin1Char('\n') + why);
    QCOMPARE(int(ScanInfoSaved), 0);
    QVERIFY(readFile(source) == before);
    // init removed the recent file and the refused save did not write it.
    QVERIFY(!QFile::exists(RecentFilePath()));
    // The device row must leave no file behind; the link row removes its link so a rerun can make
    // it again.
    if (chosen == QLatin1String("device"))
        QVERIFY(!QFile::exists(name));
    else if (chosen == QLatin1String("link"))
        QFile::remove(name);
}

void TestScanInfoWindow::saveOutcomes_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("icon");            // of the closing box; 0 when none comes
    QTest::addColumn<QString>("heading");     // its text up to the counts
    QTest::addColumn<QString>("counts");      // the lines of counts
    QTest::addColumn<QString>("notSaved");    // a file left checked and not saved whole
    QTest::addColumn<QString>("closing");     // the box's last paragraph: where the Log Report is
    QTest::addColumn<QString>("logged");      // a line of the log on a file not saved whole
    // The Log Report opens from the main window only.
    const QString stillChecked =
        QStringLiteral("The files that were not saved whole are still checked. The Log Report (Tools menu of the "
                       "main window, which Home returns to) lists them.");
    // An icon of 0 means no closing box is expected, so the other columns stay empty.
    QTest::newRow("saved whole") << "whole" << 0 << QString() << QString() << QString() << QString() << QString();
    QTest::newRow("an unreadable block")
        << "bad" << int(QMessageBox::Warning)
        << "Saving has ended, but not every file could be saved whole."
        << "Saved whole: 6 file(s)\nSaved only in part (unreadable blocks written as zeros, or short of their size): 1 file(s)"
        << "many.dat" << stillChecked << "Root/Docs/many.dat is not/partially recovered.";
    // A record of a1.bin that puts its data in readme's block, as a stale
    // record does once a live file has taken a deleted one's blocks.
    QTest::newRow("bytes of another file's block")
        << "overwritten" << int(QMessageBox::Warning)
        << "Saving has ended, but not every file could be saved whole.\n1 file(s) lie in part in blocks the volume "
           "now uses for its own structures or for other files (overwritten): they were saved, since their other "
           "blocks may be the only copy left, but those bytes are not theirs. The Log Report names each and says how "
           "many of its bytes."
        << "Saved whole: 6 file(s)\nSaved with bytes of blocks the volume now uses for something else "
           "(overwritten): 1 file(s)"
        << "a1.bin" << stillChecked
        << "Root/Docs/a1.bin is overwritten: 2000 of its 2000 bytes lie in blocks the volume now uses for its own "
           "structures or for other files, and were saved as those blocks hold them now.";
    // Nothing is saved: the log lists every file, by its folders.
    QTest::newRow("Root cannot be made")
        << "root" << int(QMessageBox::Critical)
        << "Saving failed.\nThe folder Root cannot be made in %1: Operation not permitted"
        << "Saved whole: 0 file(s)" << "readme" << stillChecked
        << "Root/Docs/many.dat is not recovered: saving failed before it was reached.";
    QTest::newRow("stopped")
        << "stop" << int(QMessageBox::Warning)
        << "Saving was stopped before every checked file was saved.\n"
           "Root/Docs/many.dat was being saved when the process was stopped, and has been removed."
        << QString() << "many.dat"
        << "The files that were not saved whole are still checked. The Log Report (Tools menu of the main window, "
           "which Home returns to) lists those the saving reached."
        << "Root/Docs/many.dat is not recovered: the process was stopped while it was being written.";
}

// Recovers the whole quick listing under one of the fault setups and checks the closing box
// paragraph by paragraph, the log line, which items stay checked, and the written files.
void TestScanInfoWindow::saveOutcomes()
{
    QFETCH(QString, how);
    QFETCH(int, icon);
    QFETCH(QString, heading);
    QFETCH(QString, counts);
    QFETCH(QString, notSaved);
    QFETCH(QString, closing);
    QFETCH(QString, logged);
    QFileView view;
    QVERIFY(runQuick(view, m_volume));
    QVERIFY(view.RecoverButton->isEnabled());
    // Entry 3 must be many.dat. More than two extents are needed because the bad row aims at the
    // third.
    const hfsgen::EntryLayout &many = m_layout.entries.at(3);
    QCOMPARE(m_plan.entries.at(3).path, QStringLiteral("/Docs/many.dat"));
    QVERIFY(many.dataExtents.size() > 2);
    // The byte offset of many.dat's first block, where the stop row holds the worker.
    const uint64_t manyFirst = m_layout.blockOffset(many.dataExtents.first().first);
    const QString totals = view.FileFolderCountLabel->text();
    if (how == QLatin1String("overwritten")) {
        QCOMPARE(m_plan.entries.at(6).path, QStringLiteral("/readme"));
        TREEITEM *a1 = savingrun::FindItem(QStringLiteral("a1.bin"));
        QVERIFY(a1);
        // All of a1.bin's extents are cleared and one 1-block extent at readme's first block is
        // put in their place. The 2000 bytes saved for a1.bin are then "read me" followed by zeros
        // up to 2000, as checked below.
        std::memset(a1->info.dataExtents, 0, sizeof a1->info.dataExtents);
        a1->info.dataExtents[0] = {m_layout.entries.at(6).dataExtents.first().first, 1};
    }

    const QString dest = path("outcome-" + how);
    QVERIFY(QDir().mkpath(dest));
    if (how == QLatin1String("bad"))
        badAt = m_layout.blockOffset(many.dataExtents.at(2).first) + 10;
    else if (how == QLatin1String("stop"))
        holdAt = manyFirst;
    else if (how == QLatin1String("root") && !savingrun::SetImmutable(dest, true))
        QSKIP("the immutable flag cannot be set here");
    // Installed after the markers are set, so the first read already sees them.
    SetSectorFaultHook(savingHook);

    m_prompts->paths = {dest};
    m_prompts->shown.clear();
    view.RecoverButton->click();
    if (how == QLatin1String("stop")) {
        // Stop while the first block of many.dat is being read.
        QVERIFY(eventwait::ProcessEventsUntil([] { return readReached.tryAcquire(); }));
        // The Yes answers the stop question. Releasing the gate afterwards lets the worker run on
        // with AbortRequested already set.
        m_prompts->answers = {QMessageBox::Yes};
        view.ProgressWindow()->stopButton->click();
        QCOMPARE(int(AbortRequested), 1);
        readGate.release();
    }
    QVERIFY(view.SavingFilesThread().wait(30000));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    if (how == QLatin1String("root"))
        savingrun::SetImmutable(dest, false);
    const QMap<QString, QByteArray> tree = savingrun::ReadTree(dest);

    // The Stop question, if any, then the closing box.
    QList<ScriptedPrompts::Shown> boxes = m_prompts->shown;
    // The stop question is the first box shown, so only the closing box is left.
    if (how == QLatin1String("stop"))
        boxes.removeFirst();
    // With no box expected, a whole save must uncheck every item and leave nothing for Recover.
    if (!icon) {
        QVERIFY(boxes.isEmpty());
        for (const TREEITEM *t : ResultItemSnapshot())
            QCOMPARE(int(t->info.checkState), int(CheckStateUnchecked));
        QVERIFY(!view.RecoverButton->isEnabled());
        return;
    }
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(int(boxes[0].icon), icon);
    QCOMPARE(boxes[0].title, QStringLiteral("Morvane Zandrel"));
    // The box's text is split on blank lines: the heading, then the counts, then the closing
    // paragraph last.
    const QStringList parts = boxes[0].text.split(QStringLiteral("\n\n"));
    // Only the root row's heading holds %1, which is filled with the destination folder.
    QCOMPARE(parts.value(0), heading.contains(QLatin1String("%1")) ? heading.arg(dest) : heading);
    if (!counts.isEmpty())
        QCOMPARE(parts.value(1), counts);
    QCOMPARE(parts.last(), closing);
    // Newlines on both sides make the expected text a whole log line.
    QVERIFY2(m_log->LogText->toPlainText().contains(QLatin1Char('\n') + logged + QLatin1Char('\n')),
             qPrintable(m_log->LogText->toPlainText()));

    // What was not saved whole stays checked, and Recover can take it again;
    // what was saved whole is unchecked.
    TREEITEM *left = savingrun::FindItem(notSaved);
    QVERIFY(left);
    QCOMPARE(int(left->info.checkState), int(CheckStateChecked));
    QVERIFY(view.RecoverButton->isEnabled());
    QTreeWidgetItem *docs = resultwindow::RowNamed(view.FolderTree, QStringLiteral("Docs"));
    QVERIFY(docs);
    // A failed Root writes nothing and unchecks nothing, so the Docs row stays fully checked.
    if (how == QLatin1String("root")) {
        QVERIFY(tree.isEmpty());
        for (const TREEITEM *t : ResultItemSnapshot())
            QCOMPARE(int(t->info.checkState), int(CheckStateChecked));
        QCOMPARE(docs->checkState(0), Qt::Checked);
        return;
    }
    // readme is saved and unchecked. Docs and the top row become partly checked because one file
    // under Docs is left checked.
    QCOMPARE(int(savingrun::FindItem(QStringLiteral("readme"))->info.checkState), int(CheckStateUnchecked));
    QCOMPARE(tree.value(QStringLiteral("Root/readme")), QByteArray("read me"));
    QCOMPARE(docs->checkState(0), Qt::PartiallyChecked);
    QCOMPARE(view.FolderTree->topLevelItem(0)->checkState(0), Qt::PartiallyChecked);
    if (how == QLatin1String("bad")) {
        // Saved in full length, with the unreadable part filled in, as the counts line says.
        QCOMPARE(tree.value(QStringLiteral("Root/Docs/many.dat")).size(), m_plan.entries.at(3).data.size());
        QVERIFY(m_log->LogText->toPlainText().contains(QLatin1String("\nTotal Partially Recovered Files: 1\n")));
    } else if (how == QLatin1String("overwritten")) {
        // Saved as readme's block holds it; the status line counts it apart.
        QCOMPARE(tree.value(QStringLiteral("Root/Docs/a1.bin")), QByteArray("read me").leftJustified(2000, '\0'));
        QVERIFY(m_log->LogText->toPlainText().contains(QLatin1String("\nTotal Recovered Files: 6\n")));
        QVERIFY(m_log->LogText->toPlainText().contains(QLatin1String("\nTotal Overwritten Files: 1\n")));
        // The status line gets the saved and overwritten counts appended to the scan's totals.
        QCOMPARE(view.FileFolderCountLabel->text(), totals + QStringLiteral(". Saved whole: 6 file(s), overwritten: 1 file(s)"));
        // After a source that went, the status line says both.
        const QString gone = QStringLiteral("The source is no longer there: 3 file(s) were not saved.");
        // The signal and the end handler are driven directly to mimic a run that ended with the
        // source gone: 2 saved whole and 1 overwritten. The label then shows the first line of the
        // message and both counts.
        emit view.SavingFilesThread().OverwrittenFilesSaved(1);
        view.OnSavingJobEnded(int(SavingEnd::SourceGone), 2, 0, 0, gone + QStringLiteral("\nThe source went."));
        QCOMPARE(view.FileFolderCountLabel->text(),
                 totals + QStringLiteral(". ") + gone + QStringLiteral(" Saved whole: 2 file(s), overwritten: 1 file(s)"));
        // A later save with none says nothing of them.
        savingrun::FindItem(QStringLiteral("a1.bin"))->info.checkState = CheckStateUnchecked;
        view.OnSavingJobEnded(int(SavingEnd::Completed), 0, 0, 0, QString());
        QCOMPARE(view.FileFolderCountLabel->text(), totals);
    } else {
        QVERIFY(!tree.contains(QStringLiteral("Root/Docs/many.dat")));
    }
}

// Recovers from a copy of the image that is cut to zero bytes while many.dat's third extent is
// read. It then restores the copy and recovers again.
void TestScanInfoWindow::sourceGoneDuringRecover()
{
    // The source is cut to nothing when the third of many.dat's twelve
    // extents is read; readme and a1.bin are saved before it.
    const QString image = path("gone-source.img");
    QFile::remove(image);
    // A copy is used, so truncating it leaves tree.img for the other tests.
    QVERIFY(QFile::copy(path("tree.img"), image));
    const QByteArray imageBytes = readFile(image);
    DRIVEINFO *volume = quickscan::WholeFileVolume(image, false);
    // Frees the record on every exit from the test, including a failed check.
    const auto freeVolume = qScopeGuard([&] { FreeDriveRecord(volume); });
    SelectedDevicePath = TextField(volume->devicePath);
    QFileView view;
    QVERIFY(runQuick(view, volume));
    const QString totals = view.FileFolderCountLabel->text();
    const hfsgen::EntryLayout &many = m_layout.entries.at(3);
    QCOMPARE(m_plan.entries.at(3).path, QStringLiteral("/Docs/many.dat"));
    goneFrom = QFile::encodeName(image);
    // The first byte of many.dat's third extent, so the cut comes after its first two extents were
    // read.
    goneAt = m_layout.blockOffset(many.dataExtents.at(2).first);
    SetSectorFaultHook(cuttingHook);

    const QString dest = path("gone-recovered");
    QVERIFY(QDir().mkpath(dest));
    m_prompts->paths = {dest};
    m_prompts->shown.clear();
    view.RecoverButton->click();
    QVERIFY(view.SavingFilesThread().wait(30000));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    SetSectorFaultHook(nullptr);

    // Saved before: whole; many.dat: the two blocks read; nothing after.
    const QMap<QString, QByteArray> tree = savingrun::ReadTree(dest);
    // The full set of names written: folders end in "/", and each saved file has a "._" entry
    // beside it. Nothing after many.dat is written.
    QCOMPARE(tree.keys(), (QStringList{"Root/", "Root/._readme", "Root/Docs/", "Root/Docs/._a1.bin", "Root/Docs/._many.dat",
                                       "Root/Docs/a1.bin", "Root/Docs/many.dat", "Root/readme"}));
    // The number of blocks in the first two extents times 4096. For example, two 1-block extents
    // keep 8192 bytes.
    const qsizetype kept = qsizetype(many.dataExtents.at(0).second + many.dataExtents.at(1).second) * 4096;
    QCOMPARE(tree.value(QStringLiteral("Root/Docs/many.dat")), m_plan.entries.at(3).data.left(kept));
    QCOMPARE(tree.value(QStringLiteral("Root/Docs/a1.bin")), m_plan.entries.at(4).data);

    // The counts paragraph gives 2 saved whole and 1 in part.
    const QString summary = QStringLiteral("The source is no longer there: 4 file(s) were not saved.");
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown[0].icon, QMessageBox::Critical);
    const QStringList parts = m_prompts->shown[0].text.split(QStringLiteral("\n\n"));
    QCOMPARE(parts.value(0),
             summary + QStringLiteral("\nThe source %1 holds 0 bytes, but it held %2 when it was scanned: it has been "
                                      "cut short or replaced.\nRoot/Docs/many.dat was being saved when the source "
                                      "went: it holds the first %3 of its %4 bytes, as they were read.")
                           .arg(image)
                           .arg(imageBytes.size())
                           .arg(kept)
                           .arg(m_plan.entries.at(3).data.size()));
    QCOMPARE(parts.value(1), QStringLiteral("Saved whole: 2 file(s)\nSaved only in part (unreadable blocks written as "
                                            "zeros, or short of their size): 1 file(s)"));
    // The status line keeps saying it beside the scan's totals.
    QCOMPARE(view.FileFolderCountLabel->text(), totals + QStringLiteral(". ") + summary);
    const QString log = m_log->LogText->toPlainText();
    // Only the section from the last "File Saving Start" is searched, so earlier sections cannot
    // match.
    const QString saving = log.mid(log.lastIndexOf(QLatin1String("File Saving Start")));
    QVERIFY2(saving.contains(QLatin1Char('\n') + summary + QLatin1Char('\n')), qPrintable(saving));
    QVERIFY(saving.contains(QStringLiteral("\nRoot/Docs/Sub/forked is not recovered: the source was gone before it "
                                           "could be read.\n")));
    QVERIFY(!saving.contains(QLatin1String("Process Completed")));
    // many.dat stays checked, so the second Recover takes it again; a1.bin was saved whole and is
    // unchecked.
    QCOMPARE(int(savingrun::FindItem(QStringLiteral("many.dat"))->info.checkState), int(CheckStateChecked));
    QCOMPARE(int(savingrun::FindItem(QStringLiteral("a1.bin"))->info.checkState), int(CheckStateUnchecked));

    // Back in its place, the source saves the rest; the status line is the
    // scan's again.
    {
        QFile f(image);
        // Writes the original bytes back into the truncated copy.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(imageBytes) == imageBytes.size());
    }
    const QString again = path("gone-recovered-again");
    QVERIFY(QDir().mkpath(again));
    m_prompts->paths = {again};
    m_prompts->shown.clear();
    view.RecoverButton->click();
    QVERIFY(view.SavingFilesThread().wait(30000));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // The second run saves what is still checked with no closing box, and the label goes back to
    // the totals.
    QVERIFY(m_prompts->shown.isEmpty());
    QCOMPARE(savingrun::ReadTree(again).value(QStringLiteral("Root/Docs/many.dat")), m_plan.entries.at(3).data);
    QCOMPARE(view.FileFolderCountLabel->text(), totals);
}

// Saves a scan from a copied image, renames the image away, resumes, and checks that Recover
// refuses to start because the source path no longer exists.
void TestScanInfoWindow::renamedImageBeforeResumedRecover()
{
    // A scan saved from one image, resumed after the image was renamed.
    const QString image = path("renamed-source.img");
    QFile::remove(image);
    QVERIFY(QFile::copy(path("tree.img"), image));
    DRIVEINFO *volume = quickscan::WholeFileVolume(image, false);
    SelectedDevicePath = TextField(volume->devicePath);
    const QString scanPath = path("renamed-source.scan");
    {
        QFileView live;
        QVERIFY(runQuick(live, volume));
        m_prompts->paths = {scanPath};
        live.SaveScanButton->click();
        QCOMPARE(int(ScanInfoSaved), 1);
        live.HomeButton->click();
    }
    // The record is freed once the live window is gone; the resumed window works only from the
    // saved file.
    FreeDriveRecord(volume);
    SelectedDevicePath.clear();
    QVERIFY(QFile::rename(image, image + QStringLiteral(".old")));

    QMacFileSysThread checker;
    CurrentSectorSize = 512;
    QVERIFY(checker.ReadScanInfoHeader(scanPath));
    QFileView resumed;
    resumed.show();
    resumed.StartOpenUsingScanInfo();
    QVERIFY(WaitForWorker(resumed.MacFileSysThread()));
    QVERIFY(resumed.RecoverButton->isEnabled());

    const QString dest = path("renamed-recovered");
    QVERIFY(QDir().mkpath(dest));
    m_prompts->paths = {dest};
    m_prompts->shown.clear();
    resumed.RecoverButton->click();
    QVERIFY(resumed.SavingFilesThread().wait(30000));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // The image is renamed back only after the run, so the refusal is what is checked.
    QFile::rename(image + QStringLiteral(".old"), image);

    // Refused: nothing written, every mark kept, and the box says why.
    QVERIFY(savingrun::ReadTree(dest).isEmpty());
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown[0].icon, QMessageBox::Critical);
    QVERIFY2(m_prompts->shown[0].text.startsWith(QStringLiteral("Saving failed.\nThe source ") + image
                                                 + QStringLiteral(" is no longer there: it has been moved, renamed "
                                                                  "or deleted, or the device is no longer attached.")),
             qPrintable(m_prompts->shown[0].text));
    for (const TREEITEM *t : ResultItemSnapshot())
        QCOMPARE(int(t->info.checkState), int(CheckStateChecked));
    const QString log = m_log->LogText->toPlainText();
    const QString saving = log.mid(log.lastIndexOf(QLatin1String("File Saving Start")));
    QVERIFY(saving.contains(QLatin1String("\nTotal Recovered Files: 0\n")));
    QVERIFY(saving.contains(QStringLiteral("\nProcess Failed: The source ") + image));
    QVERIFY(!saving.contains(QLatin1String("Process Completed")));
}

// Saves a scan, checks its header, then cuts 7 bytes off the file, so the header check passes but
// the later load fails.
void TestScanInfoWindow::refusedWhenLoaded()
{
    const QString scanPath = path("changed.scan");
    {
        QFileView live;
        QVERIFY(runQuick(live, m_volume));
        m_prompts->paths = {scanPath};
        live.SaveScanButton->click();
        QCOMPARE(int(ScanInfoSaved), 1);
    }
    // The list is cleared so that an empty list afterwards shows the failed load added nothing.
    ClearResultItemList();
    QMacFileSysThread checker;
    QVERIFY(checker.ReadScanInfoHeader(scanPath));
    // The file changes between the check and the load.
    QVERIFY(QFile::resize(scanPath, QFileInfo(scanPath).size() - 7));

    QFileView resumed;
    QSignalSpy back(&resumed, &QFileView::SetOnBack);
    m_prompts->shown.clear();
    resumed.show();
    resumed.StartOpenUsingScanInfo();
    QVERIFY(WaitForWorker(resumed.MacFileSysThread()));
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown[0].icon, QMessageBox::Warning);
    QVERIFY(m_prompts->shown[0].text.startsWith(QStringLiteral("The scan information in\n") + scanPath
                                                + QStringLiteral("\ncannot be used: The file ends inside item")));
    // The refusal sends the window back once and hides it, with the failure line in the log.
    QCOMPARE(back.count(), 1);
    QVERIFY(resumed.isHidden());
    QVERIFY(ResultItemSnapshot().isEmpty());
    QVERIFY(m_log->LogText->toPlainText().contains(QLatin1String("\nProcess Failed: The file ends inside item")));
}

void TestScanInfoWindow::logReportAfterSave()
{
    QFileView view;
    QVERIFY(runQuick(view, m_volume));
    // The log is cleared first, so after the save it holds only the save's section.
    m_log->ClearLogTree();
    const QString scanPath = path("logged.scan");
    m_prompts->paths = {scanPath};
    view.SaveScanButton->click();
    QCOMPARE(int(ScanInfoSaved), 1);

    const QString logPath = path("log.txt");
    m_prompts->paths = {logPath};
    QVERIFY(m_log->SaveLog->isEnabled());
    m_log->SaveLog->click();
    const QByteArray bytes = readFile(logPath);
    // A three-letter day and month, a 1- or 2-digit day, a 4-digit year, a comma, then hh:mm:ss.
    const QString stamp = QStringLiteral("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{1,2} \\d{4},\\d\\d:\\d\\d:\\d\\d");
    const QString rule = QStringLiteral("\\*{63}");
    // \A and \z anchor the whole file, so any extra or missing byte, such as another section or a
    // trailing newline, makes the match fail.
    const QRegularExpression exact(QStringLiteral("\\ASaving Scan Information\\n") + QRegularExpression::escape(scanPath)
                                   + QStringLiteral("\\nStarted on : ") + stamp + QStringLiteral("\\n") + rule
                                   + QStringLiteral("\\n\\nProcess Completed\\nCompleted on : ") + stamp
                                   + QStringLiteral("\\n") + rule + QStringLiteral("\\z"));
    QVERIFY2(exact.match(QString::fromUtf8(bytes)).hasMatch(), bytes.constData());
}

void TestScanInfoWindow::nameBlockAndDiskNumber_data()
{
    // The disk number is taken from a trailing number in the device path and is 0 otherwise. The
    // name block holds the display name, cut to fit, or the volume name for a removable device.
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<int>("removable");
    QTest::addColumn<uint32_t>("disk");
    QTest::addColumn<QByteArray>("block");
    QTest::newRow("a Mac device path") << "/dev/rdisk12" << "Short" << 0 << 12u << QByteArray("Short");
    QTest::newRow("an image") << path("tree.img") << "An image" << 0 << 0u << QByteArray("An image");
    // 40 characters are cut to 31 bytes.
    QTest::newRow("a long display name") << "/dev/sdq" << QString(40, QLatin1Char('L')) << 0 << 0u
                                         << QByteArray(31, 'L');
    // 16 é are 32 UTF-8 bytes. The cut keeps 15 whole characters, 30 bytes, rather than half of
    // one.
    QTest::newRow("a long name is cut between characters")
        << "/dev/sdq" << QString(16, QChar(0x00E9)) << 0 << 0u << QString(15, QChar(0x00E9)).toUtf8();
    QTest::newRow("a removable device") << "/dev/sdq" << "Shown" << 1 << 0u << QByteArray("TestVolume");
}

// Saves scan information from a bare drive record, with no scan run, and checks the disk number,
// the 32-byte name block and the NUL-terminated device path in the file.
void TestScanInfoWindow::nameBlockAndDiskNumber()
{
    QFETCH(QString, device);
    QFETCH(QString, displayName);
    QFETCH(int, removable);
    QFETCH(uint32_t, disk);
    QFETCH(QByteArray, block);
    // The globals read while saving are set here, since no scan sets them.
    SourceIsIpod = 0;
    VolumeStartSector = 0;
    ScanTotalSectors = 100;
    SectorsPerBlock = 8;
    DRIVEINFO *source = NewDriveRecord();
    CopyTextField(source->devicePath, QFile::encodeName(device));
    CopyTextField(source->displayName, displayName.toUtf8());
    CopyTextField(source->volumeName, "TestVolume");
    source->removable = uint8_t(removable);
    QFileView view;
    view.SetDriveInfo(source);
    const QString scanPath = path("block.scan");
    m_prompts->paths = {scanPath};
    view.SaveScanButton->click();
    const QByteArray bytes = readFile(scanPath);
    // 1568 is 1536 + 32, the end of the name block read below.
    QVERIFY(bytes.size() > 1568);
    QCOMPARE(qFromLittleEndian<uint32_t>(bytes.constData()), disk);
    // The expected name is padded with zeros up to 32 bytes.
    QCOMPARE(bytes.mid(1536, 32), block + QByteArray(32 - block.size(), '\0'));
    QCOMPARE(bytes.mid(974, device.size() + 1), QFile::encodeName(device) + '\0');
    FreeDriveRecord(source);
}

// Checks that Recover refuses while a worker is busy, counts only checked items for progress,
// questions a destination on the source device, and starts nothing on a cancelled folder dialog.
void TestScanInfoWindow::recoverCount()
{
    QFileView view;
    QVERIFY(runQuick(view, m_volume));
    // While a worker runs nothing is asked and nothing starts.
    WorkerBusy = 1;
    view.OnRecover();
    WorkerBusy = 0;
    QCOMPARE(m_prompts->dialogs.size(), 0);
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown[0].text, QStringLiteral("Application Running !!\nPlease halt the current process to Exit."));

    // 3 checked files in 2 checked folders below the checked root.
    view.OnUnselectAll();
    for (const char *name : {"TestVolume", "Docs", "Music", "a1.bin", "song.mp3", "readme"})
        savingrun::FindItem(QString::fromLatin1(name))->info.checkState = CheckStateChecked;
    const QString dest = path("counted");
    QVERIFY(QDir().mkpath(dest));
    m_prompts->paths = {dest};
    view.OnRecover();
    QCOMPARE(view.ProgressBar()->maximum(), 6);
    QVERIFY(view.SavingFilesThread().wait(30000));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QMap<QString, QByteArray> tree = savingrun::ReadTree(dest);
    QCOMPARE(tree.value("Root/readme"), QByteArray("read me"));
    QVERIFY(tree.contains("Root/Docs/a1.bin"));
    QVERIFY(tree.contains("Root/Music/song.mp3"));
    // many.dat was left unchecked, so it is not written.
    QVERIFY(!tree.contains("Root/Docs/many.dat"));

    // A folder on the device being recovered is questioned; No starts nothing.
    struct stat folder {};
    QCOMPARE(::stat(QFile::encodeName(dest).constData(), &folder), 0);
    const QByteArray node = QFile::encodeName(path("source-node"));
    // Runs only where a block node can be made. The node points at the device holding the
    // destination, so Recover asks a Yes/No question first.
    if (::mknod(node.constData(), S_IFBLK | 0600, folder.st_dev) == 0) {
        SelectedDevicePath = node;
        view.OnSelectAll();
        m_prompts->shown.clear();
        m_prompts->paths = {dest};
        m_prompts->answers = {QMessageBox::No};
        const int before = m_log->LogText->document()->blockCount();
        view.OnRecover();
        QCOMPARE(m_prompts->shown.size(), 1);
        QVERIFY(m_prompts->shown[0].text.contains(QLatin1String("lies on the device being recovered")));
        QCOMPARE(m_prompts->shown[0].buttons, QMessageBox::Yes | QMessageBox::No);
        // No starts no saving thread, so the wait returns at once and the log gains no lines.
        QVERIFY(view.SavingFilesThread().wait(1000));
        QCOMPARE(m_log->LogText->document()->blockCount(), before);
        SelectedDevicePath = TextField(m_volume->devicePath);
    }

    // A cancelled folder dialog starts nothing.
    m_prompts->paths.clear();
    const int logged = m_log->LogText->document()->blockCount();
    view.OnRecover();
    QCOMPARE(m_log->LogText->document()->blockCount(), logged);
}

void TestScanInfoWindow::iTunesDBCopy()
{
    // Checks that the quick scan's database copy ran once during the scan, ended with it, and left
    // no file, no log entry and no changed buttons.
    QFileView view;
    // The spy is connected before the scan, so it counts the copy's run.
    QSignalSpy runs(&view.SavingFilesThread(), &QSavingFilesThread::SetSavingFilesWidget);
    QVERIFY(runQuick(view, m_volume));
    // The copy was made during the scan and is gone once the passes ended.
    QCOMPARE(runs.count(), 1);
    // ITunesDBSaveMode is back to 0 once the copy has ended.
    QCOMPARE(int(ITunesDBSaveMode), 0);
    // The copy's start, however late it is reported, leaves the buttons the
    // scan's end gave back.
    QVERIFY(view.HomeButton->isEnabled());
    QVERIFY(view.SaveScanButton->isEnabled());
    QVERIFY(view.RecoverButton->isEnabled());
    QVERIFY(!QFile::exists(ITunesDBCopyPath()));
    // No entry of the copy in the log.
    QVERIFY(!m_log->LogText->toPlainText().contains(QLatin1String("Recovering Files")));
}

// Builds the test application and runs every slot of TestScanInfoWindow.
QTEST_MAIN(TestScanInfoWindow)
#include "tst_scaninfowindow.moc"
