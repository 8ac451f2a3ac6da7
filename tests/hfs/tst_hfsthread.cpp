// The worker thread: the signals of a run in order, the log entries and the
// totals text, refusing a second job, ending without a hang while a folder
// request waits, and the folder receiver's bookkeeping.

#include "quickscan.h"

#include "hfs/catalogfolderreceiver.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "raw/headerrecord.h"
#include "raw/rawglobals.h"

#include <QtTest>

using namespace quickscan;

namespace {

// Casts a plain number to a row pointer so that rows can be checked as numbers; the tests only
// compare these pointers.
QTreeWidgetItem *fakeRow(quintptr n)
{
    return reinterpret_cast<QTreeWidgetItem *>(n);
}

// Rows are numbers; remembers the parent row each folder row went under.
class RowReceiver : public CatalogFolderReceiver
{
public:
    // Each MakeFolderRow call appends its row number paired with the value of ParentTreeItem at
    // that moment, so the list keeps call order and shows which row each folder went under.
    QList<QPair<quintptr, quintptr>> rows;   // row, parent row
    // Counts ResetProgressBar calls; receiverBookkeeping zeroes it before checking the wrap of
    // ProgressStepCounter.
    int barResets = 0;
protected:
    void ResetProgressBar() override { ++barResets; }
    // A live scan's root is always row 1, so the first folder made under it records parent 1.
    QTreeWidgetItem *MakeRootRow(const QString &, const QString &, const QString &) override { return fakeRow(1); }
    QTreeWidgetItem *MakeFolderRow(const TREEITEM *item, const QString &) override
    {
        // The row number is 1000 plus the item ID: item 16 gives row 1016.
        const quintptr row = 1000 + item->info.itemId;
        rows << qMakePair(row, quintptr(ParentTreeItem.load()));
        return fakeRow(row);
    }
    // A loaded scan's root is row 7, which tells it apart from the live root, row 1.
    QTreeWidgetItem *MakeLoadedRootRow(const QString &, const QString &) override { return fakeRow(7); }
};

} // namespace

// Drives QMacFileSysThread and CatalogFolderReceiver against small HFS images made once per run,
// and checks signals, log entries, totals text and the global counters they share.
class TestHfsThread : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void signalOrder_data();
    void signalOrder();
    void totalsText_data();
    void totalsText();
    void selectedDriveLog_data();
    void selectedDriveLog();
    void runningTotals();
    void abortDuringScan();
    void refusesSecondJob();
    void destructorReleasesRequest();
    void receiverGoneReleasesRequest();
    void receiverBookkeeping();
    void lostFolderRows();
    void runEmptiesSignatureTable();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Holds every image built in initTestCase; each test reads from it through path().
    QTemporaryDir m_dir;
};

// Builds zero.img, 64 KiB of zeros with no volume on it, and one.bin, a MacBinary file of 1000
// bytes. The script then makes small.img (one file in :Folder), many.img (520 raw 1 KiB files in
// the root) and deep.img (one file under the nested :A:B:C).
void TestHfsThread::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QFile zero(path("zero.img"));
    QVERIFY(zero.open(QIODevice::WriteOnly));
    zero.write(QByteArray(64 * 1024, 0));
    zero.close();
    QFile one(path("one.bin"));
    QVERIFY(one.open(QIODevice::WriteOnly));
    one.write(MacBinary("a", QByteArray(1000, 'a'), {}));
    one.close();
    QString output;
    QVERIFY2(RunScript(QStringLiteral(R"(
dd if=/dev/zero of=small.img bs=1k count=1024 2>/dev/null
hformat -l Small small.img >/dev/null
hmkdir :Folder; hcopy -m one.bin :Folder:a
humount
dd if=/dev/zero of=many.img bs=1k count=2048 2>/dev/null
hformat -l Many many.img >/dev/null
head -c 1024 /dev/zero > k.bin
for i in $(seq 1 520); do hcopy -r k.bin :f$i; done
humount
dd if=/dev/zero of=deep.img bs=1k count=1024 2>/dev/null
hformat -l Deep deep.img >/dev/null
hmkdir :A; hmkdir :A:B; hmkdir :A:B:C; hcopy -m one.bin :A:B:C:a
humount
)"), m_dir.path(), &output),
             qPrintable(output));
}

// Runs before each test and resets the shared flags, so an abort flag or image setting left by one
// test does not change the next.
void TestHfsThread::init()
{
    AbortRequested = 0;
    KeepDriveList = 0;
    SourceIsImage = 0;
    CurrentSectorSize = 512;
}

// start lists the signals that open a run that was not aborted, and end lists the signals that
// close a run that found nothing. With the abort flag set before the run, the opening signals
// never come and CheckAbortBeforeDataFound replaces CheckIfNoDataFound.
void TestHfsThread::signalOrder_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<bool>("abortFirst");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("states");
    const QStringList end{"HideMacFileSysWidget", "SetOptionsForMacFileSys", "CreateMacFileSysLog",
                          "ShowRootDirChild", "CheckIfNoDataFound", "ShowRootDirChild"};
    const QStringList start{"initialToolBarSettingsForMacFileSys", "ShowMacFileSysWidget",
                            "ShowStandardSearchProgressWidget", "CreateMacFileSysLog"};
    QTest::newRow("started with the abort flag set")
        << "small.img" << true
        << QStringList{"HideMacFileSysWidget", "SetOptionsForMacFileSys", "CreateMacFileSysLog",
                       "ShowRootDirChild", "CheckAbortBeforeDataFound", "ShowRootDirChild"}
        << QStringList{"Process Aborted by User"};
    // A volume that fails to mount adds one log entry between the opening and closing signals and
    // logs "No Data Found ".
    QTest::newRow("mount fails") << "zero.img" << false << (start + QStringList{"CreateMacFileSysLog"} + end)
                                 << QStringList{"Drive Size : 1 MB", "No Data Found ", "Process Completed"};
    // An intact volume goes through the folder pass and the lost folder pass, then expands and
    // renames the tree before the closing signals.
    QTest::newRow("intact volume")
        << "small.img" << false
        << (start + QStringList{"CreateMacFileSysLog", "SearchingFolder", "SetMaxProgressForSearchingFolders",
                                "ProgressResetForFileEntry", "ProgressResetForFileEntry",
                                "MaximumProgressForFileEntry", "ProgressResetForFileEntry", "SearchingLostFolder",
                                "ProgressResetForFileEntry", "MaximumProgressForFileEntry", "SetExpandedTree",
                                "ReplaceName"} +
            end)
        << QStringList{"Drive Size : 1 MB", "Process Started", "Process Completed"};
}

void TestHfsThread::signalOrder()
{
    QFETCH(QString, image);
    QFETCH(bool, abortFirst);
    QFETCH(QStringList, expected);
    // states holds the second column of each log entry, in the order the entries were made.
    QFETCH(QStringList, states);
    DRIVEINFO *volume = WholeFileVolume(path(image), true);
    // The callback sets the abort flag for this row; the false case also clears any earlier value.
    const Result result = RunQuickScan(volume, 20000, [&](QMacFileSysThread &) { AbortRequested = abortFirst; });
    FreeDriveRecord(volume);
    QVERIFY(result.finished);
    QCOMPARE(result.signalNames, expected);
    QStringList seen;
    for (const QStringList &log : result.logs)
        seen << log.at(1);
    QCOMPARE(seen, states);
    // The flag reads zero after the run even when the row set it, so the run clears it before it
    // ends.
    QCOMPARE(AbortRequested.load(), uint8_t(0));
    if (abortFirst)
        QVERIFY(result.items.isEmpty());
}

// 1310720 bytes is 1.25 × 1048576, giving "1.25 MB". 1000000000 bytes is about 953.67 MiB, so a
// size below 1 GiB still shows in MB. Zero bytes shows as "0 KB", and 5 × 2^30 shows as a whole "5
// GB".
void TestHfsThread::totalsText_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<uint>("files");
    QTest::addColumn<uint>("folders");
    QTest::addColumn<QString>("text");
    QTest::newRow("MB") << quint64(1310720) << 250u << 12u << "Total 1.25 MB in 250 File(s) in 12 Folder(s)";
    QTest::newRow("below a GB") << quint64(1000000000) << 1u << 0u << "Total 953.7 MB in 1 File(s) in 0 Folder(s)";
    QTest::newRow("nothing") << quint64(0) << 0u << 0u << "Total 0 KB in 0 File(s) in 0 Folder(s)";
    QTest::newRow("GB") << quint64(5) * (1ull << 30) << 3u << 4u << "Total 5 GB in 3 File(s) in 4 Folder(s)";
}

void TestHfsThread::totalsText()
{
    QFETCH(quint64, bytes);
    QFETCH(uint, files);
    QFETCH(uint, folders);
    QFETCH(QString, text);
    QCOMPARE(QMacFileSysThread::FormatTotalsText(bytes, files, folders), text);
}

// The title uses the part of displayName before the comma ("Data" from "Data, 2"), or volumeName
// ("NANO") when KeepDriveList is set. Volumes and iPods take the size from sizeText. Images take
// it from sizeBytes: 1500000000 bytes is about 1.397 GiB, shown as "1.39 GB", and 40960 bytes is
// "40 KB".
void TestHfsThread::selectedDriveLog_data()
{
    QTest::addColumn<uint>("kind");
    QTest::addColumn<uint>("parentId");
    QTest::addColumn<quint64>("sizeBytes");
    QTest::addColumn<bool>("keepDriveList");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("state");
    QTest::newRow("volume") << 0u << 3u << quint64(0) << false << "Volume : Data Selected" << "Drive Size : 2 GB";
    QTest::newRow("volume of a kept list") << 0u << 3u << quint64(0) << true << "Volume : NANO Selected"
                                           << "Drive Size : 2 GB";
    QTest::newRow("iPod") << 1u << 0u << quint64(0) << false << "iPod  : Data Selected" << "iPod Size : 2 GB";
    QTest::newRow("volume image") << 7u << 0u << quint64(1500000000) << false << "Volume Image : Data Selected"
                                  << "Drive Size : 1.39 GB";
    // Any image gives the size of its sectors; a record that is neither
    // volume, device of kind 1 nor image, nothing.
    QTest::newRow("disk image") << 5u << 0u << quint64(1500000000) << false << "Data Selected"
                                << "Drive Size : 1.39 GB";
    QTest::newRow("iPod image of 40 KiB") << 9u << 0u << quint64(40960) << false << "Data Selected"
                                          << "Drive Size : 40 KB";
    // A CD record shows "0 KB" even though it has a byte size.
    QTest::newRow("CD") << 2u << 0u << quint64(1500000000) << false << "Data Selected" << "Drive Size : 0 KB";
}

void TestHfsThread::selectedDriveLog()
{
    QFETCH(uint, kind);
    QFETCH(uint, parentId);
    QFETCH(quint64, sizeBytes);
    QFETCH(bool, keepDriveList);
    QFETCH(QString, title);
    QFETCH(QString, state);
    DRIVEINFO *record = WholeFileVolume(path("zero.img"), true);
    record->kind = kind;
    record->parentId = parentId;
    record->sizeBytes = sizeBytes;
    // The comma in the display name separates the part that shows in the title from the rest.
    CopyTextField(record->displayName, "Data, 2");
    CopyTextField(record->volumeName, "NANO");
    CopyTextField(record->sizeText, "2 GB");
    KeepDriveList = keepDriveList;
    const Result result = RunQuickScan(record);
    FreeDriveRecord(record);
    QVERIFY(result.finished);
    QVERIFY(!result.logs.isEmpty());
    QCOMPARE(result.logs.first().at(0), title);
    QCOMPARE(result.logs.first().at(1), state);
    // The third column is a time stamp: a three-letter day and month, a day of one or two digits,
    // a four-digit year, then a comma and the time as hh:mm:ss.
    QVERIFY(QRegularExpression(QStringLiteral("^\\w{3} \\w{3} \\d{1,2} \\d{4},\\d{2}:\\d{2}:\\d{2}$"))
                .match(result.logs.first().at(2)).hasMatch());
}

// many.img holds 520 files of 1 KiB. Totals go out at the 250th and 500th files and count only the
// files before them: 249 files make 249 KB, and 499 files make 499 KB. The last 20 files send no
// further text.
void TestHfsThread::runningTotals()
{
    // Every 250th file sends the totals of the files before it.
    DRIVEINFO *volume = WholeFileVolume(path("many.img"), true);
    QStringList texts;
    const Result result = RunQuickScan(volume, 30000, [&](QMacFileSysThread &thread) {
        connect(&thread, &QMacFileSysThread::TotalFilesAndFolderInList, this, [&](const QString &t) { texts << t; });
    });
    FreeDriveRecord(volume);
    QVERIFY(result.finished);
    QCOMPARE(FoundFileCount.load(), 520u);
    QCOMPARE(texts, (QStringList{"Total 249 KB in 249 File(s) in 0 Folder(s)",
                                 "Total 499 KB in 499 File(s) in 0 Folder(s)"}));
}

void TestHfsThread::abortDuringScan()
{
    // Stop pressed as the folder pass begins: nothing is listed, not even the
    // root, and the run ends as an aborted one.
    DRIVEINFO *volume = WholeFileVolume(path("small.img"), true);
    const Result result = RunQuickScan(volume, 20000, [](QMacFileSysThread &thread) {
        // DirectConnection makes the slot run in the worker thread, so the flag is set before the
        // worker goes past the SearchingFolder emit.
        connect(&thread, &QMacFileSysThread::SearchingFolder, &thread, [] { AbortRequested = 1; },
                Qt::DirectConnection);
    });
    FreeDriveRecord(volume);
    QVERIFY(result.finished);
    QVERIFY(result.items.isEmpty());
    QVERIFY(result.signalNames.contains(QStringLiteral("CheckAbortBeforeDataFound")));
    QVERIFY(!result.signalNames.contains(QStringLiteral("CheckIfNoDataFound")));
    QCOMPARE(result.logs.last().at(1), QStringLiteral("Process Aborted by User"));
    QCOMPARE(AbortRequested.load(), uint8_t(0));
}

void TestHfsThread::refusesSecondJob()
{
    DRIVEINFO *volume = WholeFileVolume(path("small.img"), true);
    CatalogFolderReceiver receiver;   // no events are processed: the job waits
    QuickRecoveryMode = 1;
    {
        QMacFileSysThread thread;
        // Attaches a receiver that never gets events processed on this thread, so a folder request
        // from the worker is left waiting and the thread stays running for both refused starts.
        thread.SetFolderReceiver(&receiver);
        QVERIFY(thread.StartMacFileSysScan(volume->sectorCount, volume));
        QVERIFY(!thread.StartMacFileSysScan(volume->sectorCount, volume));
        QVERIFY(!thread.StartScanThread());
        // Only the abort lets the waiting job end; wait must then return within 10 seconds.
        thread.RequestAbort();
        QVERIFY(thread.wait(10000));
    }
    FreeDriveRecord(volume);
    // Delivers any events the worker queued before it ended, now that the thread and the volume
    // are gone.
    QCoreApplication::processEvents();
    QCOMPARE(AbortRequested.load(), uint8_t(0));
}

void TestHfsThread::destructorReleasesRequest()
{
    DRIVEINFO *volume = WholeFileVolume(path("small.img"), true);
    CatalogFolderReceiver receiver;
    QuickRecoveryMode = 1;
    // Created on the heap so that the destructor can be timed while the worker is still blocked.
    auto *thread = new QMacFileSysThread;
    thread->SetFolderReceiver(&receiver);
    QVERIFY(thread->StartMacFileSysScan(volume->sectorCount, volume));
    // The GUI thread does not serve the request: the engine is waiting for it.
    QThread::msleep(1500);
    QVERIFY(thread->isRunning());
    QElapsedTimer timer;
    timer.start();
    delete thread;
    // Deleting a thread that waits on a request must end it within 5 seconds.
    QVERIFY(timer.elapsed() < 5000);
    FreeDriveRecord(volume);
    QCOMPARE(AbortRequested.load(), uint8_t(0));
    // The request given up is not carried out later.
    QCoreApplication::processEvents();
    QVERIFY(ResultItemList.isEmpty());
    QCOMPARE(ActiveMacFileSysThread.load(), nullptr);
}

void TestHfsThread::receiverGoneReleasesRequest()
{
    DRIVEINFO *volume = WholeFileVolume(path("small.img"), true);
    auto *receiver = new CatalogFolderReceiver;
    QuickRecoveryMode = 1;
    QMacFileSysThread thread;
    thread.SetFolderReceiver(receiver);
    QVERIFY(thread.StartMacFileSysScan(volume->sectorCount, volume));
    QThread::msleep(1500);
    // Deleting the receiver while its request waits must let the worker finish within 5 seconds.
    delete receiver;
    QVERIFY(thread.wait(5000));
    // Clears the pointer to the deleted receiver before the thread object is destroyed at the end
    // of the scope.
    thread.SetFolderReceiver(nullptr);
    FreeDriveRecord(volume);
    QCoreApplication::processEvents();
}

void TestHfsThread::receiverBookkeeping()
{
    // Starts from empty lists and zeroed counters, because the receiver keeps its totals in these
    // globals.
    ClearResultItemList();
    FolderItemCounter = 0;
    FoundFolderCount = 0;
    ProgressStepCounter = 0;
    LostFoldersItemMade = 0;
    ParentTreeItem = nullptr;
    DRIVEINFO *source = WholeFileVolume(path("zero.img"), false);
    CopyTextField(source->volumeName, "NANO");

    RowReceiver receiver;
    QSignalSpy entries(&receiver, &CatalogFolderReceiver::FolderEntryProgress);
    ITEMINFO record{};
    record.kind = ItemKindFolder;
    record.checkState = CheckStateUnchecked;
    record.itemId = 16;
    record.parentId = 2;
    // The first folder also creates the root, from the record's parentId (2) and the volume name,
    // so two items are added.
    QCOMPARE(receiver.AddCatalogFolderItem(&record, QStringLiteral("Music"), source), fakeRow(1016));
    // The root first, its row the parent of the first folder.
    QCOMPARE(ResultItemList.size(), 2);
    QCOMPARE(ResultItemList.at(0)->info.itemId, 2u);
    QCOMPARE(ResultItemList.at(0)->info.parentId, 0u);
    QCOMPARE(TreeItemName(ResultItemList.at(0)), QStringLiteral("NANO"));
    QCOMPARE(ResultItemList.at(0)->treeRow, fakeRow(1));
    QCOMPARE(ResultItemList.at(1)->treeRow, fakeRow(1016));
    QCOMPARE(receiver.rows.first(), qMakePair(quintptr(1016), quintptr(1)));
    // FolderItemCounter counts the root and the folder, while FoundFolderCount counts only the
    // folder.
    QCOMPARE(FolderItemCounter.load(), 2u);
    QCOMPARE(FoundFolderCount.load(), 1u);
    QCOMPARE(receiver.CurrentResultItem(), ResultItemList.at(1));

    // An empty name shows the ID; the root is made once.
    record.itemId = 17;
    receiver.AddCatalogFolderItem(&record, QString(), source);
    QCOMPARE(TreeItemName(ResultItemList.last()), QStringLiteral("17"));
    QCOMPARE(ResultItemList.size(), 3);
    // A root that already exists is not made again, and nullptr comes back.
    QCOMPARE(receiver.CreateRootItem(), nullptr);

    // Every 250 requests a progress step with the totals text.
    for (uint32_t id = 18; id < 18 + 250; ++id) {
        record.itemId = id;
        receiver.AddCatalogFolderItem(&record, QStringLiteral("x"), source);
    }
    QCOMPARE(entries.count(), 1);
    QVERIFY(receiver.PendingTotalsText().startsWith(QLatin1String("Total ")));

    // A loaded scan's root is "Root". Its requests count too: at 250 the
    // counter starts again and the window's bar is reset.
    ClearResultItemList();
    FolderItemCounter = 0;
    // At 250 the next root request wraps the counter to 1 and resets the bar once; from 100 it
    // only moves to 101.
    ProgressStepCounter = 250;
    receiver.barResets = 0;
    QCOMPARE(receiver.CreateRootItem(), fakeRow(7));
    QCOMPARE(int(ProgressStepCounter), 1);
    QCOMPARE(receiver.barResets, 1);
    ProgressStepCounter = 100;
    QCOMPARE(receiver.CreateRootItem(), nullptr);
    QCOMPARE(int(ProgressStepCounter), 101);
    QCOMPARE(receiver.barResets, 1);
    QCOMPARE(TreeItemName(ResultItemList.first()), QStringLiteral("Root"));
    QCOMPARE(FolderItemCounter.load(), 1u);

    // An image source names the root after the image file.
    ClearResultItemList();
    FolderItemCounter = 0;
    // With SourceIsImage set, the root takes the last path part of displayName rather than the
    // volume name.
    SourceIsImage = 1;
    CopyTextField(source->displayName, "/Users/a/disk.dmg");
    receiver.AddCatalogFolderItem(&record, QStringLiteral("x"), source);
    QCOMPARE(TreeItemName(ResultItemList.first()), QStringLiteral("disk.dmg"));
    SourceIsImage = 0;
    // Leaves the list empty and the image flag off for the tests that follow.
    ClearResultItemList();
    FreeDriveRecord(source);
}

void TestHfsThread::lostFolderRows()
{
    // Rows of a live scan go under their parents' rows: A under the root,
    // B under A, C under B.
    DRIVEINFO *volume = WholeFileVolume(path("deep.img"), true);
    RowReceiver receiver;
    QuickRecoveryMode = 1;
    QMacFileSysThread thread;
    thread.SetFolderReceiver(&receiver);
    // Running an event loop here serves the worker's folder requests on this thread; finished ends
    // the loop.
    QEventLoop loop;
    connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    QVERIFY(thread.StartMacFileSysScan(volume->sectorCount, volume));
    loop.exec();
    FreeDriveRecord(volume);
    // deep.img gives three folder rows, A, B and C. Each row's parent is the row made before it,
    // so ParentTreeItem follows the nested path.
    QCOMPARE(receiver.rows.size(), 3);
    QCOMPARE(receiver.rows.at(0).second, quintptr(1));
    QCOMPARE(receiver.rows.at(1).second, receiver.rows.at(0).first);
    QCOMPARE(receiver.rows.at(2).second, receiver.rows.at(1).first);
}

// Runs once in Quick Recovery mode on an image where nothing is found, and once in the other mode,
// where zero.img opens nothing. Both runs must leave the header table empty.
void TestHfsThread::runEmptiesSignatureTable()
{
    // A table left by a signature scan does not outlive an HFS run: a
    // Quick Recovery that finds nothing, and one that opens nothing.
    for (const bool quick : {true, false}) {
        {
            QMutexLocker lock(&HeaderRecordLock);
            // Fills the table under its lock with three default records so that an emptied table
            // shows the run cleared it.
            HeaderRecordList.assign(3, HEADERRECORD{});
        }
        DRIVEINFO *volume = WholeFileVolume(path("zero.img"), true);
        const Result result = RunQuickScan(volume, 20000, [&](QMacFileSysThread &) { QuickRecoveryMode = quick; });
        FreeDriveRecord(volume);
        QVERIFY(result.finished);
        QMutexLocker lock(&HeaderRecordLock);
        QVERIFY(HeaderRecordList.empty());
    }
    // Puts Quick Recovery mode back on, the mode the other tests set before their runs.
    QuickRecoveryMode = 1;
}

// The main function runs without a GUI, so rows are only ever the numbered pointers from fakeRow.
QTEST_GUILESS_MAIN(TestHfsThread)
#include "tst_hfsthread.moc"
