// The raw worker thread: what it tells the result window, in which order,
// with which log texts, and how it ends when stopped or given nothing to do.

#include "media/mediaglobals.h"
#include "media/resultitems.h"
#include "raw/finders/dispatch.h"
#include "raw/qrawrecoverythread.h"
#include "raw/rawglobals.h"
#include "raw/rawresultreceiver.h"
#include "rawfixtures.h"

#include <QSignalSpy>
#include <QtTest>

using namespace rawfix;

namespace {
// Set only by stoppedDuringScan and cleared by init; FixedFinder reads it on each call to decide
// whether to raise the shared stop request.
bool stopNow = false;
// Files of 4 KiB; stops the scan when stopNow is set.
bool FixedFinder(SizeFinderContext &ctx)
{
    // If the view of the first four bytes at the hit is empty, the finder reports no file rather
    // than giving it a size.
    if (ctx.bytes.view(0, 4).isEmpty())
        return false;
    // Raising AbortRequested from inside the finder makes the stop land at the first find, so the
    // worker stops before it files anything and stoppedDuringScan can expect an empty result list.
    if (stopNow)
        AbortRequested = 1;
    // With the 512-byte sectors set in init, this fixed size spans eight sectors from the hit.
    ctx.dataSize = 4096;
    return true;
}
} // namespace

class TestRawThread : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void signalOrder();
    void nothingToScan_data();
    void nothingToScan();
    void stoppedDuringScan();
    void destructorStopsAScan();
    void sourceEntry_data();
    void sourceEntry();
    void scanSectorCount_data();
    void scanSectorCount();
    void volumeScansItsOwnSectors();

private:
    // Records every signal of the worker in the order the GUI thread gets them.
    void record(QRawRecoveryThread &worker);
    bool runToEnd(QRawRecoveryThread &worker);
    QStringList m_events;
    QList<QStringList> m_logs;
    QTemporaryDir m_dir;
};

// Every test starts from the same shared state: 512-byte sectors, no stop request, empty result
// and header lists, and a fresh header table in the temporary directory. The table has row 13 for
// the MARK signature and row 19 for DFLT.
void TestRawThread::init()
{
    CurrentSectorSize = 512;
    AbortRequested = 0;
    stopNow = false;
    m_events.clear();
    m_logs.clear();
    ClearResultItemList();
    ClearHeaderRecordList();
    // HeaderFilePath is global, and m_dir lives as long as the test object, so each init rewrites
    // the same file.
    HeaderFilePath = m_dir.filePath(QStringLiteral("HeaderFile.cfg"));
    QVERIFY(WriteHeaderTable(HeaderFilePath, TableWith({{13, Row("JPEG, JPG", 0, "MARK")},
                                                        {19, Row("DFLT", 0, "DFLT", 1)}})));
    // Key 13 matches the MARK row of the table, so each MARK hit gets the fixed 4096-byte size
    // from FixedFinder instead of the real finder.
    OverrideSizeFinder(13, FixedFinder);
}

// Restoring the finders keeps the override from reaching other tests. Clearing AbortRequested
// covers a test that failed while a scan had raised it.
void TestRawThread::cleanup()
{
    RestoreSizeFinders();
    ClearResultItemList();
    AbortRequested = 0;
}

// The worker emits from its own thread and each connection uses this object as context, so every
// handler runs queued on the test thread. That is why runToEnd has to pump the event loop before
// m_events is complete.
void TestRawThread::record(QRawRecoveryThread &w)
{
    // note returns one handler per signal, which appends that signal's name; the captured pointers
    // are string literals, so they outlive every connection.
    auto note = [this](const char *name) { return [this, name] { m_events.append(QLatin1String(name)); }; };
    connect(&w, &QRawRecoveryThread::CheckAbortBeforeDataFound, this, note("CheckAbortBeforeDataFound"));
    connect(&w, &QRawRecoveryThread::CheckIfNoDataFound, this, note("CheckIfNoDataFound"));
    connect(&w, &QRawRecoveryThread::ShowRootDirChild, this, note("ShowRootDirChild"));
    connect(&w, &QRawRecoveryThread::initialToolBarOptionForRawRecovery, this, note("initialToolBarOptionForRawRecovery"));
    connect(&w, &QRawRecoveryThread::SetOptionsForRawRecovery, this, note("SetOptionsForRawRecovery"));
    connect(&w, &QRawRecoveryThread::SetMaximumProgressRange, this, note("SetMaximumProgressRange"));
    connect(&w, &QRawRecoveryThread::SetProgressValReset, this, note("SetProgressValReset"));
    connect(&w, &QRawRecoveryThread::ShowRawFileProgressValue, this, note("ShowRawFileProgressValue"));
    connect(&w, &QRawRecoveryThread::ShowDiskTree, this, note("ShowDiskTree"));
    connect(&w, &QRawRecoveryThread::SetRawRecoverWidgetVisibility, this, note("SetRawRecoverWidgetVisibility"));
    connect(&w, &QRawRecoveryThread::HideRawRecoveryWidget, this, note("HideRawRecoveryWidget"));
    connect(&w, &QRawRecoveryThread::CreateDirTree, this, note("CreateDirTree"));
    // Runs of SetSectorReadText are folded into one entry, so the expected order does not depend
    // on how often progress text is sent between two other events.
    connect(&w, &QRawRecoveryThread::SetSectorReadText, this, [this] {
        if (m_events.isEmpty() || m_events.last() != QLatin1String("SetSectorReadText"))
            m_events.append(QStringLiteral("SetSectorReadText"));
    });
    connect(&w, &QRawRecoveryThread::AddDir, this, [this](const ITEMINFO &, const QString &title) {
        m_events.append(QStringLiteral("AddDir ") + title);
    });
    // The state goes into the event order, and the full title/state/time triple goes into m_logs
    // for the text checks.
    connect(&w, &QRawRecoveryThread::CreateRawRecoveryLog, this,
            [this](const QString &title, const QString &state, const QString &time) {
                m_events.append(QStringLiteral("Log ") + state);
                m_logs.append({title, state, time});
            });
}

// wait() only proves the thread has ended, because its queued signals may still be pending. The
// loop pumps events until a terminal signal arrives, then one more pass flushes anything queued
// behind it. A timeout of 30 s on the thread or 10 s on the events returns false, so the caller's
// QVERIFY fails.
bool TestRawThread::runToEnd(QRawRecoveryThread &worker)
{
    if (!worker.wait(30000))
        return false;
    // The last report of every run.
    QElapsedTimer timer;
    timer.start();
    // These two signals end every run in these tests: CheckIfNoDataFound after a finished or empty
    // run, and CheckAbortBeforeDataFound after a stop.
    while (!m_events.contains(QLatin1String("CheckIfNoDataFound"))
           && !m_events.contains(QLatin1String("CheckAbortBeforeDataFound"))) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QCoreApplication::processEvents();
    return true;
}

// A 6000-sector image with MARK at sectors 10 and 20 and DFLT at 5000 gives one run with two
// folders and three files. The drive size 6000 × 512 = 3,072,000 bytes is 2.9297 MB, and the log
// shows it cut to 2.92, not rounded.
void TestRawThread::signalOrder()
{
    SparseImage image(m_dir.filePath(QStringLiteral("order.img")), 6000);
    QVERIFY(image.put(10, "MARK"));
    QVERIFY(image.put(20, "MARK"));
    QVERIFY(image.put(5000, "DFLT"));
    const DRIVEINFO source = image.record();

    QRawRecoveryThread worker;
    // The receiver's name becomes the root folder ("order.img 0 folder" below).
    RawResultReceiver receiver(QStringLiteral("order.img"));
    receiver.Attach(&worker);
    record(worker);
    QSignalSpy logs(&worker, &QRawRecoveryThread::CreateRawRecoveryLog);
    QSignalSpy range(&worker, &QRawRecoveryThread::SetMaximumProgressRange);
    QSignalSpy totals(&worker, &QRawRecoveryThread::SetRawRecoverWidgetVisibility);
    QSignalSpy folders(&worker, &QRawRecoveryThread::AddDir);
    // The total must be set before the start. Here it is 6000, which the progress range check
    // confirms.
    worker.SetTotalSectors(RawScanSectorCount(source));
    worker.StartRawScan(&source);
    QVERIFY(runToEnd(worker));

    QCOMPARE(m_events, (QStringList{
                           "Log Drive Size : 2.92 MB",
                           "Log Process Started",
                           "ShowDiskTree",
                           "ShowRawFileProgressValue",
                           "initialToolBarOptionForRawRecovery",
                           "SetMaximumProgressRange",
                           "SetSectorReadText",
                           "CreateDirTree",
                           "AddDir JPEG Images",
                           "SetSectorReadText",
                           "AddDir DFLT",
                           "SetSectorReadText",
                           "SetProgressValReset",
                           "SetRawRecoverWidgetVisibility",
                           "SetOptionsForRawRecovery",
                           "Log Process Completed ",
                           "ShowRootDirChild",
                           "CheckIfNoDataFound",
                       }));
    // Three logs are expected: the selected source, the start, and the completion with an empty
    // title.
    QCOMPARE(logs.count(), 3);
    QCOMPARE(m_logs[0][0], image.path() + QStringLiteral(" Selected"));
    QCOMPARE(m_logs[1][0], QStringLiteral("Searching File Formats"));
    QVERIFY(m_logs[1][2].startsWith(QStringLiteral("Started on : ")));
    // The start time is checked only for its prefix and a comma, not for an exact date.
    QVERIFY(m_logs[1][2].contains(QLatin1Char(',')));
    QCOMPARE(m_logs[2][0], QString());
    QVERIFY(m_logs[2][2].startsWith(QStringLiteral("Completed on : ")));
    QCOMPARE(range.at(0).at(0).toULongLong(), 6000ull);
    QCOMPARE(totals.at(0).at(0).toString(), QStringLiteral("Total 9 KB in 3 File(s) in 2 Folder(s)"));
    const ITEMINFO jpegFolder = folders.at(0).at(0).value<ITEMINFO>();
    QCOMPARE(jpegFolder.kind, uint8_t(ItemKindFolder));
    QCOMPARE(jpegFolder.parentId, uint32_t(RootFolderId));

    // The receiver made the root and the folders; the scan made the files.
    QStringList items;
    // The snapshot is sorted so the check does not depend on list order. Files are named start
    // sector plus extension. Both type folders hang under parent 2, the RootFolderId already
    // checked on the AddDir payload. DFLT's folder id is one past the JPEG folder's because it is
    // added right after.
    for (const TREEITEM *item : ResultItemSnapshot())
        items.append(QStringLiteral("%1 %2 %3").arg(TreeItemName(item)).arg(item->info.parentId)
                         .arg(item->info.kind == ItemKindFolder ? "folder" : "file"));
    items.sort();
    QCOMPARE(items, (QStringList{
                        QStringLiteral("10.JPEG %1 file").arg(jpegFolder.itemId),
                        QStringLiteral("20.JPEG %1 file").arg(jpegFolder.itemId),
                        QStringLiteral("5000.DFLT %1 file").arg(jpegFolder.itemId + 1),
                        QStringLiteral("DFLT 2 folder"),
                        QStringLiteral("JPEG Images 2 folder"),
                        QStringLiteral("order.img 0 folder"),
                    }));
    // After a finished run the worker is no longer busy and the raw listing flag is set, while the
    // HFS listing stays off.
    QCOMPARE(int(WorkerBusy), 0);
    QCOMPARE(int(RawListing), 1);
    QCOMPARE(int(HfsListing), 0);
}

// Three inputs with no work: a null source, zero sectors, and a stop raised before the start.
void TestRawThread::nothingToScan_data()
{
    QTest::addColumn<bool>("withSource");
    QTest::addColumn<quint64>("sectors");
    QTest::addColumn<bool>("stopFirst");
    QTest::newRow("no source") << false << quint64(100) << false;
    QTest::newRow("no sectors") << true << quint64(0) << false;
    QTest::newRow("stop asked before the run") << true << quint64(100) << true;
}

// Each row must skip the scan entirely. It ends with the same four events, files nothing, and the
// worker clears AbortRequested itself, even when the test set it first.
void TestRawThread::nothingToScan()
{
    QFETCH(bool, withSource);
    QFETCH(quint64, sectors);
    QFETCH(bool, stopFirst);
    SparseImage image(m_dir.filePath(QStringLiteral("none.img")), 100);
    QVERIFY(image.put(10, "MARK"));
    const DRIVEINFO source = image.record();

    QRawRecoveryThread worker;
    record(worker);
    if (stopFirst)
        AbortRequested = 1;
    worker.SetTotalSectors(sectors);
    worker.StartRawScan(withSource ? &source : nullptr);
    QVERIFY(runToEnd(worker));
    QCOMPARE(m_events, (QStringList{"SetOptionsForRawRecovery", "Log Process Completed ", "ShowRootDirChild",
                                    "CheckIfNoDataFound"}));
    QVERIFY(ResultItemSnapshot().isEmpty());
    QCOMPARE(int(AbortRequested), 0);
}

// Three MARK hits are placed, but FixedFinder stops the scan at the first one (sector 100). The
// run then takes the abort ending, and both stop flags are back to zero.
void TestRawThread::stoppedDuringScan()
{
    SparseImage image(m_dir.filePath(QStringLiteral("stop.img")), 9000);
    QVERIFY(image.put(100, "MARK"));
    QVERIFY(image.put(5000, "MARK"));
    QVERIFY(image.put(8000, "MARK"));
    const DRIVEINFO source = image.record();
    stopNow = true;

    QRawRecoveryThread worker;
    record(worker);
    worker.SetTotalSectors(9000);
    worker.StartRawScan(&source);
    QVERIFY(runToEnd(worker));
    // Only the last six events are compared, because what comes before them depends on how far the
    // scan got.
    const QStringList tail = m_events.mid(m_events.size() - 6);
    QCOMPARE(tail, (QStringList{"SetProgressValReset", "SetRawRecoverWidgetVisibility", "SetOptionsForRawRecovery",
                                "Log Process Aborted", "ShowRootDirChild", "CheckAbortBeforeDataFound"}));
    QVERIFY(!m_events.contains(QLatin1String("CheckIfNoDataFound")));
    QVERIFY(m_logs.last()[2].startsWith(QStringLiteral("Aborted on : ")));
    QCOMPARE(int(AbortRequested), 0);
    QCOMPARE(int(RawScanAborted), 0);
    QVERIFY(ResultItemSnapshot().isEmpty());   // stopped at the first find, before filing it
}

void TestRawThread::destructorStopsAScan()
{
    // 8 GiB of sparse sectors: far more than the moment the test waits.
    SparseImage image(m_dir.filePath(QStringLiteral("long.img")), 16ull << 20);
    const DRIVEINFO source = image.record();
    QStringList states;
    QMutex statesLock;
    {
        QRawRecoveryThread worker;
        // DirectConnection runs the handler on the worker thread, so the list is guarded by the
        // mutex. It still receives the last log even though no event loop runs after the worker is
        // destroyed.
        connect(&worker, &QRawRecoveryThread::CreateRawRecoveryLog, this,
                [&](const QString &, const QString &state, const QString &) {
                    QMutexLocker lock(&statesLock);
                    states.append(state);
                },
                Qt::DirectConnection);
        worker.SetTotalSectors(image.sectorCount());
        worker.StartRawScan(&source);
        // This gives the scan time to start, so the destructor meets a running thread.
        QTest::qWait(100);
        QVERIFY(worker.isRunning());
    }
    // Leaving the scope destroyed a running worker, and its last log says the scan was aborted.
    QCOMPARE(states.last(), QStringLiteral("Process Aborted"));
    QCOMPARE(int(AbortRequested), 0);
}

void TestRawThread::sourceEntry_data()
{
    QTest::addColumn<uint>("kind");
    QTest::addColumn<uint>("parentId");
    QTest::addColumn<QByteArray>("displayName");
    QTest::addColumn<quint64>("sizeBytes");
    QTest::addColumn<quint64>("sectorCount");
    QTest::addColumn<uint>("bytesPerSector");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("state");

    // Block storage and images take their size from sizeBytes. Volumes take it from sectorCount ×
    // bytesPerSector: 15,625,000 × 512 = 8,000,000,000 bytes = 7.45 GB, and 262144 × 4096 = 1 GiB.
    // 1048575 bytes is 1023.999 KB, cut to 1023.99.
    QTest::newRow("iPod") << uint(DriveKindBlockStorage) << 0u << QByteArray("iPod, 30 GB") << quint64(30ull << 30)
                          << quint64(0) << 512u << QStringLiteral("iPod : iPod Selected")
                          << QStringLiteral("Drive Size : 30 GB");
    QTest::newRow("volume of 15,625,000 sectors")
        << uint(DriveKindVolume) << 4u << QByteArray("Macintosh HD") << quint64(0) << quint64(15625000) << 512u
        << QStringLiteral("Volume : Macintosh HD Selected") << QStringLiteral("Drive Size : 7.45 GB");
    QTest::newRow("volume with 4096-byte sectors")
        << uint(DriveKindVolume) << 4u << QByteArray("Big") << quint64(0) << quint64(262144) << 4096u
        << QStringLiteral("Volume : Big Selected") << QStringLiteral("Drive Size : 1 GB");
    QTest::newRow("hard-drive image: no prefix")
        << uint(ImageKindHardDrive) << 0u << QByteArray("/tmp/disk.img") << quint64(1048575) << quint64(0) << 512u
        << QStringLiteral("/tmp/disk.img Selected") << QStringLiteral("Drive Size : 1023.99 KB");
    QTest::newRow("volume image") << uint(ImageKindVolume) << 0u << QByteArray("/tmp/vol.img") << quint64(1ull << 30)
                                  << quint64(0) << 512u << QStringLiteral("Volume Image : /tmp/vol.img Selected")
                                  << QStringLiteral("Drive Size : 1 GB");
}

// Both texts come from static functions of the worker, so only the DRIVEINFO fields are set and no
// thread runs.
void TestRawThread::sourceEntry()
{
    QFETCH(uint, kind);
    QFETCH(uint, parentId);
    QFETCH(QByteArray, displayName);
    QFETCH(quint64, sizeBytes);
    QFETCH(quint64, sectorCount);
    QFETCH(uint, bytesPerSector);
    QFETCH(QString, title);
    QFETCH(QString, state);
    DRIVEINFO source{};
    source.kind = kind;
    source.parentId = parentId;
    CopyTextField(source.displayName, displayName);
    source.sizeBytes = sizeBytes;
    source.sectorCount = sectorCount;
    source.bytesPerSector = bytesPerSector;
    QCOMPARE(QRawRecoveryThread::SelectedDriveTitle(source), title);
    QCOMPARE(QRawRecoveryThread::SelectedDriveState(source), state);
}

void TestRawThread::scanSectorCount_data()
{
    QTest::addColumn<quint64>("sizeBytes");
    QTest::addColumn<uint>("bytesPerSector");
    QTest::addColumn<quint64>("sectors");
    // The count is sizeBytes over the sector size with any remainder dropped: 512,100 / 512 =
    // 1000. 3 TiB / 512 = 3 × 2^31, beyond 32 bits. With a sector size of 0, the expected 4 equals
    // 2048 / 512.
    QTest::newRow("512-byte sectors") << quint64(1000 * 512 + 100) << 512u << quint64(1000);
    QTest::newRow("4096-byte sectors") << quint64(1000 * 4096) << 4096u << quint64(1000);
    QTest::newRow("past 2 TiB") << quint64(3ull << 40) << 512u << quint64(3ull << 31);
    QTest::newRow("no sector size") << quint64(2048) << 0u << quint64(4);
}

void TestRawThread::scanSectorCount()
{
    QFETCH(quint64, sizeBytes);
    QFETCH(uint, bytesPerSector);
    QFETCH(quint64, sectors);
    // Only size and sector size are set; the other fields stay zero.
    DRIVEINFO source{};
    source.sizeBytes = sizeBytes;
    source.bytesPerSector = bytesPerSector;
    QCOMPARE(RawScanSectorCount(source), sectors);
}

// A volume inside an image or on a device is scanned over its own sectors,
// from its first sector, and its finds keep the sector numbers of the path.
void TestRawThread::volumeScansItsOwnSectors()
{
    // In a 12000-sector image, the volume covers sectors 3000 to 10999. A MARK at 10990 plus eight
    // sectors of data still ends inside it.
    SparseImage image(m_dir.filePath(QStringLiteral("volume.img")), 12000);
    QVERIFY(image.put(50, "MARK"));      // before the volume: the map and firmware
    QVERIFY(image.put(4000, "MARK"));    // inside
    QVERIFY(image.put(10990, "MARK"));   // in the volume's last sectors
    QVERIFY(image.put(11500, "MARK"));   // after it
    DRIVEINFO volume = image.record();
    volume.kind = DriveKindVolume;
    volume.parentId = 1;
    volume.firstSector = 3000;
    volume.sectorCount = 8000;
    // For a volume the count is its own sectorCount, not the image's size.
    QCOMPARE(RawScanSectorCount(volume), quint64(8000));

    QRawRecoveryThread worker;
    RawResultReceiver receiver(QStringLiteral("volume"));
    receiver.Attach(&worker);
    record(worker);
    QSignalSpy range(&worker, &QRawRecoveryThread::SetMaximumProgressRange);
    worker.SetTotalSectors(RawScanSectorCount(volume));
    worker.StartRawScan(&volume);
    QVERIFY(runToEnd(worker));

    QList<quint64> found;
    for (const TREEITEM *item : ResultItemSnapshot())
        if (item->info.kind == ItemKindFile)
            found << item->info.startSector;
    // Only the two hits inside the volume are filed, and they keep the image's sector numbers
    // (4000 and 10990), not offsets from sector 3000.
    QCOMPARE(found, (QList<quint64>{4000, 10990}));
    // The progress range is the volume's 8000 sectors, not the image's 12000.
    QCOMPARE(range.first().first().value<ulong>(), ulong(8000));
}

// QTEST_GUILESS_MAIN gives a core application, whose event loop delivers the queued signals that
// runToEnd waits for.
QTEST_GUILESS_MAIN(TestRawThread)
#include "tst_rawthread.moc"
