// Songs under their titles: a Quick or Advance Recovery of a generated iPod
// volume, in the result window and in mzbench, lists the songs of
// iPod_Control/Music under the titles its iTunesDB gives them and Recover
// saves them under those names: two songs of one title side by side, titles
// with "/", a control character or markup kept out of paths and shown as
// plain text. A copy of the database that is slow to come holds up neither
// the window nor the titles, and a Recover made meanwhile waits for them
// (and Stop ends it there).

#include "eventwait.h"
#include "hfsgen.h"
#include "itunesdbgen.h"
#include "quickscan.h"
#include "resultwindow.h"
#include "savingrun.h"

#include "browser/qfileview.h"
#include "browser/qprogressinfo.h"
#include "browser/saving/savingglobals.h"
#include "gui/plaintext.h"
#include "gui/qlogreport.h"
#include "gui/scriptedprompts.h"
#include "gui/shellglobals.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QtTest>
#include <atomic>

using eventwait::ProcessEventsUntil;
using eventwait::WaitForWorker;

namespace {

struct Song {
    QString path;     // on the volume
    QString title;    // in the database ("" for none)
    QString shown;    // the name listed afterwards
    QString saved;    // the name saved below Root/ (a set for the two of one title)
};

const QString Music = QStringLiteral("/iPod_Control/Music/");
const QList<Song> Songs{
    {Music + QStringLiteral("F00/KXRT.mp3"), QStringLiteral("Blue Sky"), QStringLiteral("Blue Sky.mp3"),
     QStringLiteral("F00/Blue Sky")},
    {Music + QStringLiteral("F00/ABCD.mp3"), QStringLiteral("Blue Sky"), QStringLiteral("Blue Sky.mp3"),
     QStringLiteral("F00/Blue Sky")},
    {Music + QStringLiteral("F01/EFGH.mp3"), QStringLiteral("AC/DC\tLive"), QStringLiteral("AC/DC\tLive.mp3"),
     QStringLiteral("F01/AC:DC_Live.mp3")},
    {Music + QStringLiteral("F01/IJKL.m4a"), QStringLiteral("<img src=x>"), QStringLiteral("<img src=x>.m4a"),
     QStringLiteral("F01/<img src=x>.m4a")},
    {Music + QStringLiteral("F02/MNOP.mp3"), QString(), QStringLiteral("MNOP.mp3"), QStringLiteral("F02/MNOP.mp3")},
};

QByteArray songBytes(int i)
{
    return hfsgen::PatternBytes(3000 + 700 * uint64_t(i), 40 + uint32_t(i));
}

// The copy's first read of the database blocks until released.
std::atomic<uint64_t> blockAtByte{UINT64_MAX};
QSemaphore readBlocked;
QSemaphore readReleased;

bool blockingHook(const char *, uint64_t offset, uint64_t size, uint64_t *)
{
    uint64_t at = blockAtByte.load();
    if (at != UINT64_MAX && at >= offset && at < offset + size && blockAtByte.compare_exchange_strong(at, UINT64_MAX)) {
        readBlocked.release();
        readReleased.acquire();
    }
    return false;
}

QStringList listedNames(QFileView &view, const QString &folder)
{
    QStringList out;
    QTreeWidgetItem *row = resultwindow::RowNamed(view.FolderTree, folder);
    if (!row)
        return out;
    view.FillFileList(row);
    for (int i = 0; i < view.FileFolderTree->topLevelItemCount(); ++i)
        out << view.FileFolderTree->topLevelItem(i)->text(0);
    out.sort();
    return out;
}

} // namespace

class TestSongTitles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windowListsAndSaves_data();
    void windowListsAndSaves();
    void slowCopy_data();
    void slowCopy();
    void mzbenchListsAndSaves_data();
    void mzbenchListsAndSaves();

private:
    bool scan(QFileView &view, bool advance);
    void checkListing(QFileView &view);
    void checkSaved(const QString &destination);

    QTemporaryDir m_dir;
    QString m_image;
    uint64_t m_databaseByte = 0;
    DRIVEINFO *m_volume = nullptr;
    QLogReport *m_log = nullptr;
    ScopedScriptedPrompts *m_prompts = nullptr;
    int m_destinations = 0;
};

void TestSongTitles::initTestCase()
{
    Q_INIT_RESOURCE(images);
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    itunesdbgen::Database db;
    itunesdbgen::Section albums;
    albums.type = itunesdbgen::AlbumSection;
    albums.albums = {QStringLiteral("Album")};
    itunesdbgen::Section tracks;
    for (const Song &s : Songs)
        tracks.tracks << itunesdbgen::Song(s.title, QString(s.path).replace(QLatin1Char('/'), QLatin1Char(':')));
    db.sections = {albums, tracks};

    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("iPod");
    plan.totalBytes = 4ull << 20;
    plan.blockSize = 512;
    for (int i = 0; i < Songs.size(); ++i) {
        hfsgen::Entry e;
        e.path = Songs.at(i).path;
        e.data = songBytes(i);
        plan.entries << e;
    }
    hfsgen::Entry database;
    database.path = QStringLiteral("/iPod_Control/iTunes/iTunesDB");
    database.data = itunesdbgen::Write(db);
    plan.entries << database;
    m_image = m_dir.filePath(QStringLiteral("ipod.img"));
    hfsgen::Layout layout;
    QString error;
    QVERIFY2(hfsgen::WriteVolume(plan, m_image, 0, &layout, &error), qPrintable(error));
    m_databaseByte = layout.blockOffset(layout.entries.last().dataExtents.first().first);
}

void TestSongTitles::init()
{
    resultwindow::ResetScanFlags();
    ITunesDBSaveMode = 0;
    RecoverRequested = 0;
    ClearResultItemList();
    m_volume = quickscan::WholeFileVolume(m_image, false);
    SelectedDevicePath = TextField(m_volume->devicePath);
    m_log = new QLogReport;
    LogReportWindow = m_log;
    m_prompts = new ScopedScriptedPrompts;
}

void TestSongTitles::cleanup()
{
    SetSectorFaultHook(nullptr);
    blockAtByte = UINT64_MAX;
    delete m_prompts;
    LogReportWindow = nullptr;
    delete m_log;
    ClearResultItemList();
    FreeDriveRecord(m_volume);
    m_volume = nullptr;
    AbortRequested = 0;
    WorkerBusy = 0;
}

bool TestSongTitles::scan(QFileView &view, bool advance)
{
    QuickRecoveryMode = advance ? 0 : 1;
    AdvanceRecoveryMode = advance ? 1 : 0;
    view.show();
    view.SetDriveInfo(m_volume);
    if (advance)
        view.StartAdvanceScan();
    else
        view.StartQuickScan();
    return WaitForWorker(view.MacFileSysThread());
}

void TestSongTitles::checkListing(QFileView &view)
{
    QCOMPARE(listedNames(view, QStringLiteral("F00")), (QStringList{Songs[0].shown, Songs[1].shown}));
    QCOMPARE(listedNames(view, QStringLiteral("F02")), QStringList{Songs[4].shown});
    QCOMPARE(listedNames(view, QStringLiteral("F01")), (QStringList{Songs[3].shown, Songs[2].shown}));
    // Titles are outside text: the rows and their tooltips show it as it is.
    for (int i = 0; i < view.FileFolderTree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = view.FileFolderTree->topLevelItem(i);
        QCOMPARE(row->data(0, Qt::ToolTipRole).toString(), PlainToolTip(row->text(0)));
    }
    QVERIFY(!QFile::exists(ITunesDBCopyPath()));
}

void TestSongTitles::checkSaved(const QString &destination)
{
    const QMap<QString, QByteArray> tree = savingrun::ReadTree(destination);
    const QString root = QStringLiteral("Root/iPod_Control/Music/");
    // Two songs of one title: the second beside the first, nothing overwritten.
    QCOMPARE((QSet<QByteArray>{tree.value(root + QStringLiteral("F00/Blue Sky.mp3")),
                               tree.value(root + QStringLiteral("F00/Blue Sky (2).mp3"))}),
             (QSet<QByteArray>{songBytes(0), songBytes(1)}));
    for (int i = 2; i < Songs.size(); ++i)
        QCOMPARE(tree.value(root + Songs[i].saved), songBytes(i));
    QStringList music;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        if (it.key().startsWith(root) && !it.key().endsWith(QLatin1Char('/')))
            music << it.key().mid(root.size());
    music.sort();
    QCOMPARE(music, (QStringList{QStringLiteral("F00/Blue Sky (2).mp3"), QStringLiteral("F00/Blue Sky.mp3"),
                                 Songs[3].saved, Songs[2].saved, Songs[4].saved}));
}

void TestSongTitles::windowListsAndSaves_data()
{
    QTest::addColumn<bool>("advance");
    QTest::newRow("Quick Recovery") << false;
    QTest::newRow("Advance Recovery") << true;
}

void TestSongTitles::windowListsAndSaves()
{
    QFETCH(bool, advance);
    QFileView view;
    QVERIFY(scan(view, advance));
    QVERIFY(view.SavingFilesThread().wait(10000));
    QCoreApplication::processEvents();
    checkListing(view);

    const QString dest = m_dir.filePath(QStringLiteral("saved%1").arg(++m_destinations));
    QVERIFY(QDir().mkpath(dest));
    view.OnSelectAll();
    // The progress window names each file as it is saved, as plain text.
    QStringList progress;
    connect(&view.SavingFilesThread(), &QSavingFilesThread::SetSectorReadLabel, &view,
            [&] { progress << view.ProgressWindow()->SearchLabel->text(); });
    m_prompts->paths = {dest};
    view.RecoverButton->click();
    QVERIFY(ProcessEventsUntil([&] { return !view.ProgressWindow()->isVisible(); }));
    QVERIFY(view.SavingFilesThread().wait(10000));
    QVERIFY(progress.contains(QStringLiteral("Saving Files : <img src=x>.m4a")));
    QCOMPARE(view.ProgressWindow()->SearchLabel->textFormat(), Qt::PlainText);
    checkSaved(dest);
    QVERIFY(m_log->LogText->toPlainText().contains(QStringLiteral("saved as Blue Sky (2).mp3")));
}

void TestSongTitles::slowCopy_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("Recover waits, then saves") << false;
    QTest::newRow("Stop while Recover waits") << true;
}

void TestSongTitles::slowCopy()
{
    QFETCH(bool, stop);
    blockAtByte = m_databaseByte;
    SetSectorFaultHook(blockingHook);
    // A failure below must not leave the copy waiting: the window would
    // wait for it when it goes.
    bool released = false;
    auto release = qScopeGuard([&] {
        if (!released)
            readReleased.release();
    });
    QFileView view;
    // The scan ends while the copy waits inside its read: nothing waited for it.
    QVERIFY(scan(view, false));
    QVERIFY(readBlocked.tryAcquire(1, 10000));
    QVERIFY(view.SavingFilesThread().ITunesDBJobPending());
    QVERIFY(view.RecoverButton->isEnabled());
    QCOMPARE(listedNames(view, QStringLiteral("F00")), (QStringList{QStringLiteral("ABCD.mp3"),
                                                                     QStringLiteral("KXRT.mp3")}));

    // Recover now waits for the titles.
    const QString dest = m_dir.filePath(QStringLiteral("saved%1").arg(++m_destinations));
    QVERIFY(QDir().mkpath(dest));
    m_prompts->paths = {dest};
    view.RecoverButton->click();
    QVERIFY(view.ProgressWindow()->isVisible());
    QCoreApplication::processEvents();
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/Root")));
    // A filter made while the save waits does not reach it: it goes by the
    // filter as it was when Recover was pressed (none).
    SetActiveFilter({QStringLiteral("*.mp3")}, 1);
    auto noFilter = qScopeGuard([] { FreeActiveFilter(); });

    if (stop) {
        // Nothing runs yet, but the save is stopped all the same, and says so.
        m_prompts->answers = {QMessageBox::Yes};
        view.ProgressWindow()->stopButton->click();
        QVERIFY(!view.ProgressWindow()->isVisible());
        const QString log = m_log->LogText->toPlainText();
        QVERIFY(log.contains(QStringLiteral("Total Recovered Files: 0")));
        QVERIFY(log.contains(QStringLiteral("Process Aborted, user intervention")));
        QCOMPARE(m_prompts->shown.size(), 2);
        QVERIFY2(m_prompts->shown.last().text.contains(QStringLiteral("waited for the song titles")),
                 qPrintable(m_prompts->shown.last().text));
        QVERIFY(view.RecoverButton->isEnabled());
        QCOMPARE(int(AbortRequested), 0);

        released = true;
        readReleased.release();
        QVERIFY(ProcessEventsUntil([&] { return !view.SavingFilesThread().ITunesDBJobPending(); }));
        QVERIFY(view.SavingFilesThread().wait(10000));
        QCoreApplication::processEvents();
        // The titles still come; nothing is saved.
        checkListing(view);
        QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/Root")));
        QCOMPARE(m_log->LogText->toPlainText().count(QStringLiteral("File Saving Start")), 0);
        return;
    }

    released = true;
    readReleased.release();
    QVERIFY(ProcessEventsUntil([&] { return !view.ProgressWindow()->isVisible(); }));
    QVERIFY(view.SavingFilesThread().wait(10000));
    // The rows listed before the titles came show them too.
    QStringList shown;
    for (int i = 0; i < view.FileFolderTree->topLevelItemCount(); ++i)
        shown << view.FileFolderTree->topLevelItem(i)->text(0);
    QCOMPARE(shown, (QStringList{Songs[0].shown, Songs[1].shown}));
    checkSaved(dest);
    checkListing(view);
}

void TestSongTitles::mzbenchListsAndSaves_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("quick") << QStringLiteral("quick");
    QTest::newRow("advance") << QStringLiteral("advance");
}

void TestSongTitles::mzbenchListsAndSaves()
{
    QFETCH(QString, command);
    const QString mzbench = qEnvironmentVariable("MZ_BENCH_DIR") + QStringLiteral("/mzbench");
    QVERIFY2(QFileInfo(mzbench).isExecutable(), qPrintable(mzbench));
    const QString dest = m_dir.filePath(QStringLiteral("saved%1").arg(++m_destinations));
    QProcess p;
    p.start(mzbench, {command, m_image, QStringLiteral("--save"), dest});
    QVERIFY(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    QStringList listed;
    for (const QString &line : out.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("file\tiPod_Control/Music/F0")))
            listed << line.section(QLatin1Char('\t'), 1).section(QLatin1Char('/'), 2).section(QLatin1Char('\t'), 0, 0);
    listed.sort();
    // The listing is tab-separated: "AC/DC\tLive" shows up to its tab; the
    // saved files below have the whole names.
    QCOMPARE(listed, (QStringList{QStringLiteral("F00/Blue Sky.mp3"), QStringLiteral("F00/Blue Sky.mp3"),
                                  QStringLiteral("F01/<img src=x>.m4a"), QStringLiteral("F01/AC/DC"),
                                  QStringLiteral("F02/MNOP.mp3")}));
    checkSaved(dest);
}

QTEST_MAIN(TestSongTitles)
#include "tst_songtitles.moc"
