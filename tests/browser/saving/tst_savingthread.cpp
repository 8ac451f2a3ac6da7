// The saving thread end to end: a Quick Recovery of a generated volume,
// every listed file saved below "Root" and compared byte for byte with what
// the generator wrote, sidecars parsed back, dates read with stat; names
// that collide or are hostile; a destination that fills up; aborts; the
// iTunesDB copy beside a running scan; jobs started while one runs; raw
// listings saved from their start sectors; a plain HFS volume.

#include "hfsgen.h"
#include "hfsutilsvolume.h"
#include "partmapgen.h"
#include "quickscan.h"
#include "savingrun.h"

#include "browser/saving/qsavingfilesthread.h"
#include "browser/saving/savingglobals.h"
#include "hfs/catalogfolderreceiver.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "platform/savedfiles.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using savingrun::AddRawItem;
using savingrun::ReadTree;
using savingrun::Result;

namespace {

constexpr uint32_t Day = 86400;
constexpr uint32_t Base = 3'500'000'020u;   // 20 seconds past a minute
constexpr int64_t HfsToUnix = 2082844800;
// The saving thread's stack in the deep-chain tests: a walk that took even
// 64 bytes of it per folder would overflow it 4,000 folders down.
constexpr uint ChainStackBytes = 256 * 1024;

hfsgen::Entry folder(const QString &path)
{
    hfsgen::Entry e;
    e.kind = hfsgen::Entry::Folder;
    e.path = path;
    e.createDate = Base;
    e.modifyDate = Base;
    return e;
}

hfsgen::Entry file(const QString &path, uint64_t size, uint32_t date, int fragments = 1)
{
    hfsgen::Entry e;
    e.path = path;
    e.dataPatternSize = size;
    e.patternSeed = uint32_t(qHash(path));
    e.createDate = date;
    e.modifyDate = date + 3 * 3600 + 17;
    e.dataFragments = fragments;
    return e;
}

hfsgen::VolumePlan volumePlan()
{
    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("Saved");
    plan.totalBytes = 16ull << 20;
    plan.entries << folder("/Music") << file("/Music/One.bin", 4096, Base + Day)
                 << file("/Music/Frag.bin", 200000, Base + 2 * Day, 12);
    hfsgen::Entry res = file("/Docs/Res.rsrc", 9000, Base + 3 * Day, 3);
    res.resourcePatternSize = 5000;
    res.finderInfo = "TEXTttxt";
    hfsgen::Entry rsrcFrag = file("/Docs/RsrcFrag", 600, Base + 4 * Day);
    rsrcFrag.resourcePatternSize = 70000;
    rsrcFrag.resourceFragments = 11;
    hfsgen::Entry same = file("/Docs/Same.txt", 1500, Base + 5 * Day);
    same.modifyDate = same.createDate;
    plan.entries << res << rsrcFrag << same << file("/Docs/Sub/Deep.txt", 1000, Base + 6 * Day);
    for (const char *name : {"a.log", "a.logo", "notes.logbook", ".DS_Store", "keep.txt"})
        plan.entries << file(QStringLiteral("/Skip/") + QLatin1String(name), 700, Base + 7 * Day);
    plan.entries << file("/Pics/IMG.JPG", 2048, Base + 8 * Day) << file("/Pics/notes.txt", 800, Base + 8 * Day);
    plan.entries << file("/A/iTunesDB backup", 600, Base + 9 * Day) << file("/iTunes/iTunesDB", 5000, Base + 9 * Day);
    return plan;
}

bool skippedName(const QString &path)
{
    return path.contains(QLatin1String(".log")) || path.contains(QLatin1String(".DS_Store"));
}

int64_t toMinute(uint32_t hfs)
{
    const int64_t seconds = int64_t(hfs) - HfsToUnix;
    return seconds - seconds % 60;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int64_t modificationTime(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int64_t(st.st_mtim.tv_sec);
}

// Sector-reader hooks, switched per test.
std::atomic<uint64_t> abortAtByte{UINT64_MAX};
std::atomic<uint64_t> badByte{UINT64_MAX};
std::atomic<bool> blockNextRead{false};
QSemaphore readBlocked;
QSemaphore readReleased;

bool testHook(const char *, uint64_t offset, uint64_t size, uint64_t *firstBad)
{
    if (blockNextRead.exchange(false)) {
        readBlocked.release();
        readReleased.acquire();
    }
    if (offset == abortAtByte.load())
        AbortRequested = 1;
    const uint64_t bad = badByte.load();
    if (bad >= offset && bad < offset + size) {
        *firstBad = bad;
        return true;
    }
    return false;
}

// The name between "Process Failed: " and " could not be written".
QString failedName(const Result &r)
{
    for (const QString &state : r.states())
        if (state.startsWith(QLatin1String("Process Failed: ")))
            return state.mid(16).section(QLatin1String(" could not be written"), 0, 0);
    return QString();
}

// The files a failed save lists as not reached, by their paths, sorted.
QStringList notReached(const Result &r)
{
    const QString tail = QStringLiteral(" is not recovered: saving failed before it was reached.");
    QStringList paths;
    for (const QString &state : r.states())
        if (state.endsWith(tail))
            paths << state.chopped(tail.size());
    paths.sort();
    return paths;
}

int countSavedFiles(const QMap<QString, QByteArray> &tree)
{
    int n = 0;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        if (!it.key().endsWith(QLatin1Char('/')) && !it.key().section(QLatin1Char('/'), -1).startsWith(QLatin1String("._")))
            ++n;
    return n;
}

} // namespace

class TestSavingThread : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void wholeVolume();
    void secondRecoverKeepsBoth();
    void hostileNames();
    void existingLinksAreNotFollowed();
    void checkStates();
    void filter_data();
    void filter();
    void filterChangedDuringTheJob();
    void abortBeforeStart();
    void abortBetweenBlocks();
    void unreadableBlockIsZeroFilled();
    void rootCannotBeMade_data();
    void rootCannotBeMade();
    void destinationFull_data();
    void destinationFull();
    void iTunesDBCopiesDropped();
    void jobStartedWhileOneRuns();
    void sameNamesToldApart();
    // These list a source of their own (ownListing in init()).
    void abortInsideRawFind();
    void sourceChanged_data();
    void sourceChanged();
    void sourceShorterThanItsVolume();
    void iTunesDBBesideTheScan();
    void rawListingAndIdCycle();
    void deepFolderChain_data();
    void deepFolderChain();
    void plainHfsVolume();

private:
    bool scan(DRIVEINFO *volume);
    // The listing a Quick Recovery of the test volume gives, checked all
    // over; after the first scan it is put back from that scan's items for
    // as long as no other scan or listing has taken its place.
    bool volumeListing();
    QString newDestination();
    QString saved(const QString &destination, const QString &path) const
    {
        return destination + QStringLiteral("/Root") + path;
    }
    const hfsgen::Entry *entry(const QString &path) const;
    // The volume's files a Recover of everything saves, as the log names
    // them ("Root/Music/One.bin"), sorted.
    QStringList savedPaths() const;
    // A Deleted File Recovery listing over a new file of pattern bytes,
    // without items; AddRawItem appends them.
    bool startRawListing(const QString &name, int bytes, uint32_t seed);
    // Every listed file of the volume, saved below destination, against the
    // generator's bytes; suffix is put in before the extension.
    void compareSavedFiles(const QString &destination, const QString &suffix = QString());

    QTemporaryDir m_dir;
    hfsgen::VolumePlan m_plan;
    hfsgen::Layout m_layout;
    QString m_image;
    DRIVEINFO *m_volume = nullptr;
    std::unique_ptr<CatalogFolderReceiver> m_receiver;
    std::unique_ptr<QMacFileSysThread> m_engine;
    int m_destinations = 0;
    // The items of the last scan of the test volume, while the engine's
    // state is still that scan's.
    QList<QPair<ITEMINFO, QString>> m_volumeItems;
    bool m_volumeListed = false;
};

void TestSavingThread::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_plan = volumePlan();
    m_image = m_dir.filePath(QStringLiteral("volume.img"));
    QString error;
    QVERIFY2(hfsgen::WriteVolume(m_plan, m_image, 0, &m_layout, &error), qPrintable(error));
    m_volume = quickscan::WholeFileVolume(m_image, false);
    m_receiver = std::make_unique<CatalogFolderReceiver>();
    m_engine = std::make_unique<QMacFileSysThread>();
    m_engine->SetFolderReceiver(m_receiver.get());
}

void TestSavingThread::cleanupTestCase()
{
    m_engine.reset();
    m_receiver.reset();
    FreeDriveRecord(m_volume);
    m_volume = nullptr;
}

bool TestSavingThread::scan(DRIVEINFO *volume)
{
    m_volumeListed = false;
    if (!quickscan::ScanOn(*m_engine, volume))
        return false;
    if (volume == m_volume) {
        m_volumeItems.clear();
        for (const TREEITEM *item : ResultItemSnapshot())
            m_volumeItems.append({item->info, TreeItemName(item)});
        m_volumeListed = true;
    }
    return true;
}

bool TestSavingThread::volumeListing()
{
    // Every scan sits half a second in its folder pass: most tests take
    // the listing as the first scan left it instead of scanning again.
    if (!m_volumeListed && !scan(m_volume))
        return false;
    ClearResultItemList();
    for (const auto &[info, name] : std::as_const(m_volumeItems))
        AppendResultItem(info, name);
    HfsListing = 1;
    RawListing = 0;
    CurrentSectorSize = m_volume->bytesPerSector;
    SelectedDevicePath = TextField(m_volume->devicePath);
    savingrun::CheckAllItems();
    return true;
}

void TestSavingThread::init()
{
    SetSectorFaultHook(nullptr);
    AbortRequested = 0;
    ITunesDBSaveMode = 0;
    RecoverRequested = 0;
    FreeActiveFilter();
    // The tests that list a source of their own; they run last, so that
    // the volume is scanned once for all the others.
    static const QSet<QByteArray> ownListing = {"abortInsideRawFind", "sourceChanged", "sourceShorterThanItsVolume",
                                                "iTunesDBBesideTheScan", "rawListingAndIdCycle", "deepFolderChain",
                                                "plainHfsVolume"};
    if (!ownListing.contains(QTest::currentTestFunction()))
        QVERIFY(volumeListing());
}

void TestSavingThread::cleanup()
{
    SetSectorFaultHook(nullptr);
    abortAtByte = UINT64_MAX;
    badByte = UINT64_MAX;
    blockNextRead = false;
    FreeActiveFilter();
}

QString TestSavingThread::newDestination()
{
    // Each destination alone in a folder of its own, so that anything
    // written beside it would show.
    const QString outer = m_dir.filePath(QStringLiteral("out%1").arg(++m_destinations));
    QDir().mkpath(outer + QStringLiteral("/dest"));
    return outer + QStringLiteral("/dest");
}

const hfsgen::Entry *TestSavingThread::entry(const QString &path) const
{
    for (const hfsgen::Entry &e : m_plan.entries)
        if (e.path == path)
            return &e;
    return nullptr;
}

QStringList TestSavingThread::savedPaths() const
{
    QStringList paths;
    for (const hfsgen::ManifestRow &row : hfsgen::Manifest(m_plan))
        if (row.kind == hfsgen::Entry::File && !skippedName(row.path))
            paths << QStringLiteral("Root") + row.path;
    paths.sort();
    return paths;
}

void TestSavingThread::compareSavedFiles(const QString &destination, const QString &suffix)
{
    int compared = 0;
    for (const hfsgen::ManifestRow &row : hfsgen::Manifest(m_plan)) {
        if (row.kind != hfsgen::Entry::File || row.dataSize < 512 || skippedName(row.path))
            continue;
        const hfsgen::Entry *e = entry(row.path);
        QVERIFY(e);
        QString path = saved(destination, row.path);
        if (!suffix.isEmpty()) {
            const int dot = path.lastIndexOf(QLatin1Char('.'));
            path = dot > path.lastIndexOf(QLatin1Char('/')) ? path.left(dot) + suffix + path.mid(dot) : path + suffix;
        }
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QCOMPARE(readFile(path), hfsgen::ForkBytes(*e, false));
        QCOMPARE(modificationTime(path), toMinute(row.modifyDate));

        const QString name = path.section(QLatin1Char('/'), -1);
        const QString sidecarPath = path.left(path.size() - name.size()) + QStringLiteral("._") + name;
        const bool finder = !e->finderInfo.isEmpty();
        const bool expectSidecar = row.resourceSize > 0 || finder || toMinute(row.createDate) != toMinute(row.modifyDate);
        QCOMPARE(QFileInfo::exists(sidecarPath), expectSidecar);
        if (expectSidecar) {
            APPLEDOUBLEINFO info;
            QByteArray resource;
            QVERIFY(ParseAppleDouble(readFile(sidecarPath), &info, &resource));
            QCOMPARE(resource, hfsgen::ForkBytes(*e, true));
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(info.finderInfo), 8),
                     finder ? e->finderInfo.left(8) : QByteArray(8, 0));
            QCOMPARE(info.createTime, toMinute(row.createDate));
            QCOMPARE(info.modifyTime, toMinute(row.modifyDate));
        }
        ++compared;
    }
    QCOMPARE(compared, 11);
}

void TestSavingThread::wholeVolume()
{
    // A file with an empty data fork and a resource fork (Quick Recovery
    // lists none of its own, so one is made from a listed file's record;
    // it keeps that file's ID, or its fork would lie in another file's
    // blocks and be saved as overwritten).
    TREEITEM *res = savingrun::FindItem(QStringLiteral("Res.rsrc"));
    QVERIFY(res);
    ITEMINFO zero = res->info;
    zero.dataSize = 0;
    AppendResultItem(zero, QStringLiteral("ZeroData.rsrc"));

    const QString dest = newDestination();
    QSavingFilesThread saver;
    const Result r = savingrun::RunSaving(saver, m_volume, dest);
    QVERIFY(r.finished);
    compareSavedFiles(dest);

    const QString zeroPath = saved(dest, QStringLiteral("/Docs/ZeroData.rsrc"));
    QVERIFY(QFileInfo::exists(zeroPath));
    QCOMPARE(QFileInfo(zeroPath).size(), 0);
    QByteArray resource;
    QVERIFY(ParseAppleDouble(readFile(saved(dest, QStringLiteral("/Docs/._ZeroData.rsrc"))), nullptr, &resource));
    QCOMPARE(resource, hfsgen::ForkBytes(*entry(QStringLiteral("/Docs/Res.rsrc")), true));

    // Never written: ".log" anywhere in the name, ".DS_Store"; and nothing
    // beside the destination.
    const QStringList skip = QDir(saved(dest, QStringLiteral("/Skip"))).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(skip, (QStringList{QStringLiteral("._keep.txt"), QStringLiteral("keep.txt")}));
    QCOMPARE(QDir(dest + QStringLiteral("/..")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("dest")});

    // 11 listed files and the one made above.
    QCOMPARE(r.logs.first(), (QStringList{QStringLiteral("Recovering Files"), QStringLiteral("File Saving Start"),
                                          r.logs.first().value(2)}));
    QVERIFY(r.logs.first().value(2).startsWith(QLatin1String("Started on : ")));
    QCOMPARE(r.logs.at(1), (QStringList{QString(), QStringLiteral("File(s) recovery path : ") + dest, QString()}));
    QVERIFY(r.states().contains(QStringLiteral("Total Recovered Files: 12")));
    QCOMPARE(r.states().last(), QStringLiteral("Process Completed"));
    QVERIFY(!r.logged(QStringLiteral("Process Failed")));
    for (const QString &state : r.states())
        QVERIFY2(!state.contains(QLatin1String("recovered.")) && !state.contains(QLatin1String("exists")),
                 qPrintable(state));
    QCOMPARE(r.signalNames.mid(0, 2), (QStringList{QStringLiteral("initialToolBarOptionforSaving"),
                                                   QStringLiteral("SetSavingFilesWidget")}));
    QCOMPARE(r.signalNames.mid(r.signalNames.size() - 5),
             (QStringList{QStringLiteral("HideSavingFilesWidget"), QStringLiteral("TotalFilesRecovered"),
                          QStringLiteral("CreateSavingFilesLog"), QStringLiteral("ToolBarOptionsForSaving"),
                          QStringLiteral("OnRemoveFilterDeactivated")}));
    QCOMPARE(r.labels.size(), 12);

    // What was written is unchecked; the skipped files stay checked.
    for (TREEITEM *item : ResultItemSnapshot()) {
        if (item->info.kind != ItemKindFile)
            continue;
        const bool skipped = skippedName(TreeItemName(item));
        QCOMPARE(item->info.checkState, skipped ? CheckStateChecked : CheckStateUnchecked);
    }
    QCOMPARE(WorkerBusy.load(), uint8_t(0));
    QCOMPARE(RecoverRequested.load(), uint8_t(0));
}

void TestSavingThread::secondRecoverKeepsBoth()
{
    const QString dest = newDestination();
    QSavingFilesThread saver;
    QVERIFY(savingrun::RunSaving(saver, m_volume, dest).finished);
    const QMap<QString, QByteArray> first = ReadTree(dest);
    savingrun::CheckAllItems();
    const Result second = savingrun::RunSaving(saver, m_volume, dest);
    QVERIFY(second.finished);

    // The first copies are untouched, "Root" and its folders are reused, and
    // every file is there a second time under a free name.
    const QMap<QString, QByteArray> both = ReadTree(dest);
    for (auto it = first.cbegin(); it != first.cend(); ++it)
        QCOMPARE(both.value(it.key()), it.value());
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/Root (2)")));
    compareSavedFiles(dest, QStringLiteral(" (2)"));
    QVERIFY(second.states().contains(QStringLiteral("Root/Music/One.bin already exists: saved as One (2).bin")));
    QVERIFY(second.states().contains(QStringLiteral("Total Recovered Files: 11")));
    QCOMPARE(second.states().last(), QStringLiteral("Process Completed"));
}

void TestSavingThread::hostileNames()
{
    const QString longName = QString(300, QLatin1Char('x')) + QStringLiteral(".bin");
    const QList<QPair<QString, QString>> renames = {
        {QStringLiteral("Deep.txt"), QStringLiteral("a/b.txt")},
        {QStringLiteral("Sub"), QStringLiteral("..")},
        {QStringLiteral("One.bin"), QStringLiteral("ctl\x01\x1f\x7f.bin")},
        {QStringLiteral("Frag.bin"), longName},
        {QStringLiteral("IMG.JPG"), QStringLiteral("../../escape.jpg")},
        {QStringLiteral("notes.txt"), QStringLiteral(".")},
        {QStringLiteral("Pics"), QStringLiteral("../Pics")},
        {QStringLiteral("keep.txt"), QStringLiteral("/")},
    };
    for (const auto &rename : renames) {
        TREEITEM *item = savingrun::FindItem(rename.first);
        QVERIFY2(item, qPrintable(rename.first));
        const ITEMINFO info = item->info;
        InitTreeItem(item, info, rename.second);
    }
    TREEITEM *same = savingrun::FindItem(QStringLiteral("Same.txt"));
    const ITEMINFO sameInfo = same->info;
    InitTreeItem(same, sameInfo, QString());

    const QString dest = newDestination();
    QSavingFilesThread saver;
    const Result r = savingrun::RunSaving(saver, m_volume, dest);
    QVERIFY(r.finished);
    QCOMPARE(r.states().last(), QStringLiteral("Process Completed"));

    const QString root = dest + QStringLiteral("/Root");
    QCOMPARE(readFile(root + QStringLiteral("/Docs/_../a:b.txt")),
             hfsgen::ForkBytes(*entry(QStringLiteral("/Docs/Sub/Deep.txt")), false));
    QCOMPARE(readFile(root + QStringLiteral("/Music/ctl___.bin")),
             hfsgen::ForkBytes(*entry(QStringLiteral("/Music/One.bin")), false));
    QCOMPARE(readFile(root + QStringLiteral("/..:Pics/..:..:escape.jpg")),
             hfsgen::ForkBytes(*entry(QStringLiteral("/Pics/IMG.JPG")), false));
    QCOMPARE(readFile(root + QStringLiteral("/..:Pics/_.")),
             hfsgen::ForkBytes(*entry(QStringLiteral("/Pics/notes.txt")), false));
    QCOMPARE(readFile(root + QStringLiteral("/Skip/:")),
             hfsgen::ForkBytes(*entry(QStringLiteral("/Skip/keep.txt")), false));
    QCOMPARE(readFile(root + QStringLiteral("/Docs/") + QString::number(sameInfo.itemId)),
             hfsgen::ForkBytes(*entry(QStringLiteral("/Docs/Same.txt")), false));

    // 300 characters: cut to fit beside its "._" sidecar, extension kept.
    const QStringList music = QDir(root + QStringLiteral("/Music")).entryList(QDir::Files | QDir::Hidden);
    QString cut;
    for (const QString &name : music)
        if (name.startsWith(QLatin1String("xxx")))
            cut = name;
    QCOMPARE(cut.toUtf8().size(), 253);
    QVERIFY(cut.endsWith(QLatin1String("x.bin")));
    QCOMPARE(readFile(root + QStringLiteral("/Music/") + cut),
             hfsgen::ForkBytes(*entry(QStringLiteral("/Music/Frag.bin")), false));
    QVERIFY(music.contains(QStringLiteral("._") + cut));

    // Nothing landed beside the destination, and nothing below it is a link.
    QCOMPARE(QDir(dest + QStringLiteral("/..")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("dest")});
    const QMap<QString, QByteArray> tree = ReadTree(dest);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        QVERIFY2(!it.key().endsWith(QLatin1Char('@')), qPrintable(it.key()));
    QCOMPARE(countSavedFiles(tree), 11);
}

void TestSavingThread::existingLinksAreNotFollowed()
{
    const QString dest = newDestination();
    const QString victim = dest + QStringLiteral("/../victim");
    QVERIFY(QDir().mkpath(victim + QStringLiteral("/dir")));
    {
        QFile f(victim + QStringLiteral("/file"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    QVERIFY(QDir().mkpath(dest + QStringLiteral("/Root/Pics")));
    QVERIFY(QFile::link(victim + QStringLiteral("/dir"), dest + QStringLiteral("/Root/Music")));
    QVERIFY(QFile::link(victim + QStringLiteral("/file"), dest + QStringLiteral("/Root/Pics/IMG.JPG")));

    QSavingFilesThread saver;
    const Result r = savingrun::RunSaving(saver, m_volume, dest);
    QVERIFY(r.finished);
    QCOMPARE(QDir(victim + QStringLiteral("/dir")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(readFile(victim + QStringLiteral("/file")), QByteArray("keep me"));
    QCOMPARE(readFile(dest + QStringLiteral("/Root/Music (2)/One.bin")),
             hfsgen::ForkBytes(*entry(QStringLiteral("/Music/One.bin")), false));
    QCOMPARE(readFile(dest + QStringLiteral("/Root/Pics/IMG (2).JPG")),
             hfsgen::ForkBytes(*entry(QStringLiteral("/Pics/IMG.JPG")), false));
    QVERIFY(r.states().contains(QStringLiteral("Root/Music already exists: saved as Music (2)")));
    QVERIFY(r.states().contains(QStringLiteral("Root/Pics/IMG.JPG already exists: saved as IMG (2).JPG")));
}

void TestSavingThread::checkStates()
{
    savingrun::CheckAllItems(CheckStateUnchecked);
    const QList<QPair<QString, uint8_t>> states = {
        {QStringLiteral("Docs"), CheckStatePartial},   {QStringLiteral("Res.rsrc"), CheckStateChecked},
        {QStringLiteral("RsrcFrag"), CheckStateChecked}, {QStringLiteral("Same.txt"), CheckStatePartial},
        {QStringLiteral("Sub"), CheckStateChecked},    {QStringLiteral("Deep.txt"), CheckStateChecked},
        {QStringLiteral("Music"), CheckStateUnchecked}, {QStringLiteral("One.bin"), CheckStateChecked},
        {QStringLiteral("Pics"), CheckStateChecked},   {QStringLiteral("IMG.JPG"), CheckStateNone},
    };
    for (const auto &s : states) {
        TREEITEM *item = savingrun::FindItem(s.first);
        QVERIFY2(item, qPrintable(s.first));
        item->info.checkState = s.second;
    }
    const QString dest = newDestination();
    QSavingFilesThread saver;
    const Result r = savingrun::RunSaving(saver, m_volume, dest);
    QVERIFY(r.finished);
    // A folder's files before its subfolders; states 0, 2 and 3 never
    // written; an unchecked folder is not entered.
    QCOMPARE(r.labels, (QStringList{QStringLiteral("Res.rsrc"), QStringLiteral("RsrcFrag"), QStringLiteral("Deep.txt")}));
    QStringList files;
    const QMap<QString, QByteArray> tree = ReadTree(dest);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        if (!it.key().section(QLatin1Char('/'), -1).startsWith(QLatin1String("._")))
            files << it.key();
    QCOMPARE(files, (QStringList{QStringLiteral("Root/"), QStringLiteral("Root/Docs/"),
                                 QStringLiteral("Root/Docs/Res.rsrc"), QStringLiteral("Root/Docs/RsrcFrag"),
                                 QStringLiteral("Root/Docs/Sub/"), QStringLiteral("Root/Docs/Sub/Deep.txt"),
                                 QStringLiteral("Root/Pics/")}));
}

void TestSavingThread::filter_data()
{
    QTest::addColumn<uint8_t>("mode");
    QTest::addColumn<bool>("jpgWritten");
    QTest::newRow("include") << uint8_t(0) << true;
    QTest::newRow("exclude") << uint8_t(1) << false;
}

void TestSavingThread::filter()
{
    QFETCH(uint8_t, mode);
    QFETCH(bool, jpgWritten);
    SetActiveFilter({QStringLiteral("*.jpg"), QStringLiteral(" *.png")}, mode);
    const QString dest = newDestination();
    QSavingFilesThread saver;
    const Result r = savingrun::RunSaving(saver, m_volume, dest);
    QVERIFY(r.finished);
    QCOMPARE(QFileInfo::exists(dest + QStringLiteral("/Root/Pics/IMG.JPG")), jpgWritten);
    QCOMPARE(QFileInfo::exists(dest + QStringLiteral("/Root/Pics/notes.txt")), !jpgWritten);
    QCOMPARE(r.signalNames.last(), QStringLiteral("OnRemoveFilterActivated"));
    // A filtered file is neither counted nor unchecked.
    QCOMPARE(savingrun::FindItem(jpgWritten ? QStringLiteral("notes.txt") : QStringLiteral("IMG.JPG"))->info.checkState,
             CheckStateChecked);
    QVERIFY(r.states().contains(QStringLiteral("Total Recovered Files: ") + QString::number(jpgWritten ? 1 : 10)));
}

void TestSavingThread::filterChangedDuringTheJob()
{
    // The filter dialog stays usable while a save runs: a job goes by the
    // filter it was started with. IMG.JPG is read (and held there) before
    // its neighbour notes.txt is looked at.
    SetActiveFilter({QStringLiteral("*.jpg")}, 0);
    const QString dest = newDestination();
    QSavingFilesThread saver;
    bool changed = false;
    blockNextRead = true;
    SetSectorFaultHook(testHook);
    const Result r = savingrun::RunSaving(saver, m_volume, dest, 30000, [&] {
        if (!readBlocked.tryAcquire(1, 10000))
            return;
        SetActiveFilter({QStringLiteral("*.txt")}, 0);
        changed = true;
        readReleased.release();
    });
    QVERIFY(changed);
    QVERIFY(r.finished);
    QVERIFY(QFileInfo::exists(dest + QStringLiteral("/Root/Pics/IMG.JPG")));
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/Root/Pics/notes.txt")));
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/Root/Docs/Same.txt")));
    QVERIFY(r.states().contains(QStringLiteral("Total Recovered Files: 1")));

    // The next job takes the filter as it is now.
    savingrun::CheckAllItems();
    const QString next = newDestination();
    const Result again = savingrun::RunSaving(saver, m_volume, next);
    QVERIFY(again.finished);
    QVERIFY(QFileInfo::exists(next + QStringLiteral("/Root/Pics/notes.txt")));
    QVERIFY(!QFileInfo::exists(next + QStringLiteral("/Root/Pics/IMG.JPG")));
}

void TestSavingThread::abortBeforeStart()
{
    AbortRequested = 1;
    const QString dest = newDestination();
    QSavingFilesThread saver;
    AbortRequested = 1;   // the constructor clears it
    const Result r = savingrun::RunSaving(saver, m_volume, dest);
    QVERIFY(r.finished);
    QCOMPARE(ReadTree(dest).size(), 0);
    QCOMPARE(r.states(), (QStringList{QStringLiteral("Total Recovered Files: 0"),
                                      QStringLiteral("Process Aborted, user intervention")}));
    QVERIFY(!r.signalNames.contains(QStringLiteral("initialToolBarOptionforSaving")));
    QCOMPARE(AbortRequested.load(), uint8_t(0));
}

void TestSavingThread::abortBetweenBlocks()
{
    // The stop comes while the first of the three data extents of Res.rsrc
    // is read; the next block is not read.
    const int index = int(std::find_if(m_plan.entries.cbegin(), m_plan.entries.cend(),
                                       [](const hfsgen::Entry &e) { return e.path == QLatin1String("/Docs/Res.rsrc"); })
                          - m_plan.entries.cbegin());
    const hfsgen::EntryLayout &layout = m_layout.entries.at(index);
    QCOMPARE(layout.dataExtents.size(), 3);
    abortAtByte = m_layout.blockOffset(layout.dataExtents.first().first);
    SetSectorFaultHook(testHook);

    const QString dest = newDestination();
    QSavingFilesThread saver;
    const Result r = savingrun::RunSaving(saver, m_volume, dest);
    QVERIFY(r.finished);
    // The file cut off is not left looking finished: neither it nor its
    // sidecar stays; it is logged, not counted, still checked; nothing after
    // it is written.
    QCOMPARE(r.labels.last(), QStringLiteral("Res.rsrc"));
    QVERIFY(!QFileInfo::exists(saved(dest, QStringLiteral("/Docs/Res.rsrc"))));
    QVERIFY(!QFileInfo::exists(saved(dest, QStringLiteral("/Docs/._Res.rsrc"))));
    QVERIFY(r.states().contains(
        QStringLiteral("Root/Docs/Res.rsrc is not recovered: the process was stopped while it was being written.")));
    QCOMPARE(r.states().last(), QStringLiteral("Process Aborted, user intervention"));
    QCOMPARE(savingrun::FindItem(QStringLiteral("Res.rsrc"))->info.checkState, CheckStateChecked);
    const int whole = r.labels.size() - 1;
    QVERIFY(r.states().contains(QStringLiteral("Total Recovered Files: ") + QString::number(whole)));
    QCOMPARE(countSavedFiles(ReadTree(dest)), whole);
    QCOMPARE(r.end, int(SavingEnd::Stopped));
    QCOMPARE(r.savedWhole, uint(whole));
    QCOMPARE(r.reason,
             QStringLiteral("Root/Docs/Res.rsrc was being saved when the process was stopped, and has been removed."));
    QCOMPARE(AbortRequested.load(), uint8_t(0));
}

void TestSavingThread::abortInsideRawFind()
{
    // A raw find of 3 MiB is read a megabyte at a time; the stop comes with
    // the first of them.
    QVERIFY(startRawListing(QStringLiteral("rawstop.img"), 4 << 20, 5));
    AddRawItem(ItemKindFolder, 2, 0, QStringLiteral("rawstop.img"), 0, 0);
    AddRawItem(ItemKindFolder, 3, 2, QStringLiteral("MOV"), 0, 0);
    AddRawItem(ItemKindFile, 8, 3, QStringLiteral("small.mov"), 8, 1000);
    AddRawItem(ItemKindFile, 100, 3, QStringLiteral("big.mov"), 100, 3 << 20);
    AddRawItem(ItemKindFile, 7000, 3, QStringLiteral("after.mov"), 7000, 1000);
    abortAtByte = 100 * 512;
    SetSectorFaultHook(testHook);

    const QString dest = newDestination();
    QSavingFilesThread saver;
    DRIVEINFO source{};
    const Result r = savingrun::RunSaving(saver, &source, dest);
    QVERIFY(r.finished);
    QCOMPARE(ReadTree(dest).keys(), (QStringList{QStringLiteral("Root/"), QStringLiteral("Root/MOV/"),
                                                 QStringLiteral("Root/MOV/small.mov")}));
    QVERIFY(r.states().contains(
        QStringLiteral("Root/MOV/big.mov is not recovered: the process was stopped while it was being written.")));
    QVERIFY(r.states().contains(QStringLiteral("Total Recovered Files: 1")));
    QCOMPARE(savingrun::FindItem(QStringLiteral("small.mov"))->info.checkState, CheckStateUnchecked);
    QCOMPARE(savingrun::FindItem(QStringLiteral("big.mov"))->info.checkState, CheckStateChecked);
    QCOMPARE(r.end, int(SavingEnd::Stopped));
    QVERIFY(r.reason.startsWith(QLatin1String("Root/MOV/big.mov was being saved")));
    HfsListing = 1;
    RawListing = 0;
}

void TestSavingThread::unreadableBlockIsZeroFilled()
{
    const int index = int(std::find_if(m_plan.entries.cbegin(), m_plan.entries.cend(),
                                       [](const hfsgen::Entry &e) { return e.path == QLatin1String("/Music/Frag.bin"); })
                          - m_plan.entries.cbegin());
    const hfsgen::EntryLayout &layout = m_layout.entries.at(index);
    QVERIFY(layout.dataExtents.size() > 8);
    // One bad byte in the middle of the tenth extent (found through the
    // extents-overflow file).
    uint64_t fileOffset = 0;
    for (int i = 0; i < 9; ++i)
        fileOffset += uint64_t(layout.dataExtents.at(i).second) * m_layout.blockSize;
    badByte = m_layout.blockOffset(layout.dataExtents.at(9).first) + 100;
    SetSectorFaultHook(testHook);

    const QString dest = newDestination();
    QSavingFilesThread saver;
    const Result r = savingrun::RunSaving(saver, m_volume, dest);
    QVERIFY(r.finished);
    QByteArray expected = hfsgen::ForkBytes(m_plan.entries.at(index), false);
    // The bytes of the bad block before the bad one came; the rest of that
    // block is zero; the other blocks are whole.
    expected.replace(int(fileOffset + 100), int(m_layout.blockSize - 100), QByteArray(int(m_layout.blockSize - 100), 0));
    QCOMPARE(readFile(saved(dest, QStringLiteral("/Music/Frag.bin"))), expected);
    QVERIFY(r.states().contains(QStringLiteral("Root/Music/Frag.bin is not/partially recovered.")));
    QCOMPARE(r.states().last(), QStringLiteral("Process Completed"));
    // Kept on disk, but counted apart from the files saved whole, and still
    // checked.
    QVERIFY(r.states().contains(QStringLiteral("Total Recovered Files: ") + QString::number(r.labels.size() - 1)));
    QVERIFY(r.states().contains(QStringLiteral("Total Partially Recovered Files: 1")));
    QCOMPARE(savingrun::FindItem(QStringLiteral("Frag.bin"))->info.checkState, CheckStateChecked);
    QCOMPARE(savingrun::FindItem(QStringLiteral("One.bin"))->info.checkState, CheckStateUnchecked);
    QCOMPARE(r.end, int(SavingEnd::Completed));
    QCOMPARE(r.savedWhole, uint(r.labels.size() - 1));
    QCOMPARE(r.savedInPart, 1u);
    QCOMPARE(r.notSaved, 0u);
}

void TestSavingThread::sourceChanged_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("image");
    QTest::addColumn<QString>("reason");   // how the refusal begins; empty: saved
    QTest::newRow("renamed") << "rename" << false << "The source %1 is no longer there";
    QTest::newRow("cut short") << "cut" << false << "The source %1 holds ";
    QTest::newRow("image intact") << "" << true << "";
    QTest::newRow("image lost its trailer") << "trailer" << true << "The image %1 no longer ends in its image trailer";
    QTest::newRow("image cut under its trailer") << "cut" << true << "The image %1 no longer ends in its image trailer";
    QTest::newRow("not a file") << "folder" << false << "The source %1 is neither";
}

void TestSavingThread::sourceChanged()
{
    // The volume is scanned, then its image changes before Recover.
    QFETCH(QString, change);
    QFETCH(bool, image);
    QFETCH(QString, reason);
    const QString path = m_dir.filePath(QStringLiteral("changing.img"));
    QFile::remove(path);
    QDir(path).removeRecursively();
    QVERIFY(QFile::copy(m_image, path));
    const uint64_t sectors = QFileInfo(path).size() / 512;
    // One of our volume images: the volume, then its trailer.
    if (image)
        QVERIFY(partmapgen::AppendImageTrailer(path, ImageKindVolume, uint32_t(sectors), 512));
    DRIVEINFO *record = quickscan::VolumeRecord(path, 0, sectors, false);
    if (image) {
        record->parentId = 0;
        record->kind = ImageKindVolume;
    }
    QVERIFY(scan(record));
    savingrun::CheckAllItems();
    const QString moved = path + QStringLiteral(".moved");
    if (change == QLatin1String("rename")) {
        QVERIFY(QFile::rename(path, moved));
    } else if (change == QLatin1String("cut")) {
        QVERIFY(QFile::resize(path, image ? QFileInfo(path).size() - 100 : int64_t(sectors) * 512 / 2));
    } else if (change == QLatin1String("trailer")) {
        QVERIFY(QFile::resize(path, int64_t(sectors) * 512));
    } else if (change == QLatin1String("folder")) {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
    }

    const QString dest = newDestination();
    QSavingFilesThread saver;
    const Result r = savingrun::RunSaving(saver, record, dest);
    QFile::remove(moved);
    FreeDriveRecord(record);
    QVERIFY(r.finished);
    if (reason.isEmpty()) {
        QCOMPARE(r.states().last(), QStringLiteral("Process Completed"));
        compareSavedFiles(dest);
        return;
    }
    // Refused before anything is made below the destination; every mark
    // stays, and the log lists every file as not saved.
    const QString expected = reason.arg(path);
    QVERIFY2(r.reason.startsWith(expected), qPrintable(r.reason));
    QCOMPARE(ReadTree(dest).size(), 0);
    QCOMPARE(notReached(r), savedPaths());
    QCOMPARE(r.states().mid(2 + savedPaths().size()), (QStringList{QStringLiteral("Total Recovered Files: 0"),
                                                                   QStringLiteral("Process Failed: ") + r.reason}));
    QCOMPARE(r.end, int(SavingEnd::Failed));
    QCOMPARE(r.savedWhole + r.savedInPart + r.notSaved, 0u);
    for (const TREEITEM *item : ResultItemSnapshot())
        QCOMPARE(item->info.checkState, CheckStateChecked);
}

void TestSavingThread::sourceShorterThanItsVolume()
{
    // An image that ends inside the volume it holds (a copy of a failing
    // disk that stopped early): the files past its end are saved as far as
    // they go, counted apart and left checked; the rest are whole.
    const QString path = m_dir.filePath(QStringLiteral("short.img"));
    QFile::remove(path);
    QVERIFY(QFile::copy(m_image, path));
    const int index = int(std::find_if(m_plan.entries.cbegin(), m_plan.entries.cend(),
                                       [](const hfsgen::Entry &e) { return e.path == QLatin1String("/Music/Frag.bin"); })
                          - m_plan.entries.cbegin());
    const hfsgen::EntryLayout &layout = m_layout.entries.at(index);
    // Cut inside Frag.bin's last extent, past everything the catalog needs.
    uint64_t cut = m_layout.blockOffset(layout.dataExtents.last().first) + m_layout.blockSize / 2;
    for (const auto &extent : m_layout.catalogExtents + m_layout.extentsExtents)
        QVERIFY(m_layout.blockOffset(extent.first + extent.second) <= cut);
    cut -= cut % 512;
    QVERIFY(QFile::resize(path, int64_t(cut)));
    DRIVEINFO *record = quickscan::WholeFileVolume(path, false);
    QVERIFY(scan(record));
    savingrun::CheckAllItems();

    const QString dest = newDestination();
    QSavingFilesThread saver;
    const Result r = savingrun::RunSaving(saver, record, dest);
    FreeDriveRecord(record);
    QVERIFY(r.finished);
    QCOMPARE(r.states().last(), QStringLiteral("Process Completed"));
    QVERIFY(r.states().contains(QStringLiteral("Root/Music/Frag.bin is not/partially recovered.")));
    QCOMPARE(savingrun::FindItem(QStringLiteral("Frag.bin"))->info.checkState, CheckStateChecked);
    const QByteArray part = readFile(saved(dest, QStringLiteral("/Music/Frag.bin")));
    QVERIFY(!part.isEmpty());
    QVERIFY(hfsgen::ForkBytes(m_plan.entries.at(index), false).startsWith(part));
    // Every file that lies before the cut is whole and unchecked.
    uint32_t whole = 0;
    uint32_t inPart = 0;
    for (int i = 0; i < m_plan.entries.size(); ++i) {
        const hfsgen::Entry &e = m_plan.entries.at(i);
        if (e.kind != hfsgen::Entry::File || skippedName(e.path))
            continue;
        bool past = false;
        for (const auto &extent : m_layout.entries.at(i).dataExtents + m_layout.entries.at(i).resourceExtents)
            past = past || m_layout.blockOffset(extent.first + extent.second) > cut;
        const TREEITEM *item = savingrun::FindItem(e.path.section(QLatin1Char('/'), -1));
        QVERIFY(item);
        QCOMPARE(item->info.checkState, past ? CheckStateChecked : CheckStateUnchecked);
        ++(past ? inPart : whole);
        if (!past)
            QCOMPARE(readFile(saved(dest, e.path)), hfsgen::ForkBytes(e, false));
    }
    QVERIFY(inPart >= 1);
    QVERIFY(r.states().contains(QStringLiteral("Total Recovered Files: ") + QString::number(whole)));
    QVERIFY(r.states().contains(QStringLiteral("Total Partially Recovered Files: ") + QString::number(inPart)));
    QCOMPARE(r.end, int(SavingEnd::Completed));
    QCOMPARE(r.savedWhole, whole);
    QCOMPARE(r.savedInPart, inPart);
}

void TestSavingThread::rootCannotBeMade_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("folder that refuses new entries") << "immutable";
    QTest::newRow("read-only file system") << "read-only";
    QTest::newRow("missing destination") << "missing";
}

void TestSavingThread::rootCannotBeMade()
{
    QFETCH(QString, how);
    QString dest = newDestination();
    const QByteArray native = QFile::encodeName(dest);
    bool immutable = false;
    bool mounted = false;
    if (how == QLatin1String("immutable")) {
        immutable = savingrun::SetImmutable(dest, true);
        if (!immutable) {
            // Without the flag, a folder without write permission does for
            // any user but root.
            if (::geteuid() == 0)
                QSKIP("the immutable flag cannot be set here");
            QVERIFY(QFile::setPermissions(dest, QFile::ReadOwner | QFile::ExeOwner));
        }
    } else if (how == QLatin1String("read-only")) {
        mounted = ::mount("tmpfs", native.constData(), "tmpfs", MS_RDONLY, "size=64k") == 0;
        if (!mounted)
            QSKIP("no tmpfs can be mounted here");
    } else {
        dest += QStringLiteral("/no/such/folder");
    }
    QSavingFilesThread saver;
    const Result r = savingrun::RunSaving(saver, m_volume, dest);
    const bool rootMade = QFileInfo::exists(dest + QStringLiteral("/Root"));
    if (immutable)
        savingrun::SetImmutable(dest, false);
    if (mounted)
        ::umount2(native.constData(), MNT_DETACH);
    QFile::setPermissions(dest, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QVERIFY(r.finished);
    QVERIFY(!rootMade);
    QVERIFY(!r.logged(QStringLiteral("Process Completed")));
    QVERIFY2(r.states().last().startsWith(QLatin1String("Process Failed: ")), qPrintable(r.states().last()));
    if (how != QLatin1String("missing"))
        QVERIFY2(r.reason.startsWith(QStringLiteral("The folder Root cannot be made in ") + dest + QLatin1String(": ")),
                 qPrintable(r.reason));
    QCOMPARE(r.end, int(SavingEnd::Failed));
    QCOMPARE(r.savedWhole, 0u);
    for (const TREEITEM *item : ResultItemSnapshot())
        QCOMPARE(item->info.checkState, CheckStateChecked);
    // Nothing was saved: the log lists every file, by its folders.
    QCOMPARE(notReached(r), savedPaths());
}

void TestSavingThread::destinationFull_data()
{
    QTest::addColumn<bool>("tmpfs");
    QTest::newRow("file size limit") << false;
    QTest::newRow("small tmpfs") << true;
}

void TestSavingThread::destinationFull()
{
    QFETCH(bool, tmpfs);
    const QString dest = newDestination();
    struct rlimit old {};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
    bool mounted = false;
    if (tmpfs) {
        mounted = ::mount("tmpfs", QFile::encodeName(dest).constData(), "tmpfs", 0, "size=96k") == 0;
        if (!mounted)
            QSKIP("no tmpfs can be mounted here");
    }
    // Past the limit a write fails with EFBIG instead of the signal.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (!tmpfs) {
        struct rlimit small = old;
        small.rlim_cur = 100 * 1024;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    }
    QSavingFilesThread saver;
    const Result r = savingrun::RunSaving(saver, m_volume, dest);
    const QMap<QString, QByteArray> tree = ReadTree(dest);
    ::setrlimit(RLIMIT_FSIZE, &old);
    if (mounted)
        ::umount2(QFile::encodeName(dest).constData(), MNT_DETACH);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(r.finished);
    const QString failed = failedName(r);
    QVERIFY2(failed.startsWith(QLatin1String("Root/")), qPrintable(r.states().join(QLatin1Char('\n'))));
    QVERIFY(!r.logged(QStringLiteral("Process Completed")));
    QCOMPARE(r.states().last().section(QLatin1String(": "), 0, 0), QStringLiteral("Process Failed"));
    // The file that did not fit is not left behind, not counted and still
    // checked; the count is what is on the disk.
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        QVERIFY2(it.key() != failed, qPrintable(it.key()));
    QCOMPARE(savingrun::FindItem(failed.section(QLatin1Char('/'), -1))->info.checkState, CheckStateChecked);
    QVERIFY(r.states().contains(QStringLiteral("Total Recovered Files: ") + QString::number(countSavedFiles(tree))));
    QVERIFY(countSavedFiles(tree) < 11);
    // The log lists it, and every file the save did not reach after it.
    QVERIFY(r.logged(failed + QStringLiteral(" could not be written: ")));
    QStringList unsaved;
    for (const QString &path : savedPaths())
        if (path != failed && !tree.contains(path))
            unsaved << path;
    QVERIFY(!unsaved.isEmpty());
    QCOMPARE(notReached(r), unsaved);
}

void TestSavingThread::iTunesDBBesideTheScan()
{
    // As the result window does: the engine's signal starts the copy at once,
    // while the scan goes on; the filter does not apply to it.
    SetActiveFilter({QStringLiteral("*.jpg")}, 0);
    QSavingFilesThread saver;
    QSignalSpy logs(&saver, &QSavingFilesThread::CreateSavingFilesLog);
    QSignalSpy totals(&saver, &QSavingFilesThread::TotalFilesRecovered);
    QSignalSpy hide(&saver, &QSavingFilesThread::HideSavingFilesWidget);
    QSignalSpy toolbar(&saver, &QSavingFilesThread::ToolBarOptionsForSaving);
    QSignalSpy labels(&saver, &QSavingFilesThread::SetSectorReadLabel);
    int started = 0;
    const auto connection = connect(m_engine.get(), &QMacFileSysThread::SaveiTunesDBFile, this, [&] {
        ++started;
        ITunesDBSaveMode = 1;
        saver.StartSaving(m_volume, QStringLiteral("/nonexistent"));
    });
    QVERIFY(scan(m_volume));
    disconnect(connection);
    saver.WaitForITunesDBJob();
    ITunesDBSaveMode = 0;
    QVERIFY(saver.wait(10000));
    QCoreApplication::processEvents();

    QCOMPARE(started, 1);
    QCOMPARE(readFile(ITunesDBCopyPath()), hfsgen::ForkBytes(*entry(QStringLiteral("/iTunes/iTunesDB")), false));
    QVERIFY(ITunesDBCopyPath().startsWith(PrivateTemporaryFolder() + QLatin1Char('/')));
    QCOMPARE(QFileInfo(PrivateTemporaryFolder()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/nonexistent")));
    QCOMPARE(logs.count(), 0);
    QCOMPARE(totals.count(), 0);
    QCOMPARE(hide.count(), 0);
    QCOMPARE(toolbar.count(), 0);
    QCOMPARE(labels.count(), 0);
    QCOMPARE(savingrun::FindItem(QStringLiteral("iTunesDB"))->info.checkState, CheckStateChecked);

    // A second copy replaces the first in the private folder.
    ITunesDBSaveMode = 1;
    const Result again = savingrun::RunSaving(saver, m_volume, QString());
    ITunesDBSaveMode = 0;
    QVERIFY(again.finished);
    QCOMPARE(QDir(ITunesDBFolderPath()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("iTunesDB")),
             (QStringList{QStringLiteral("._iTunesDB"), QStringLiteral("iTunesDB")}));
}

void TestSavingThread::iTunesDBCopiesDropped()
{
    // Copies no longer wanted (the window goes, or its results are left)
    // end without writing, running or queued, and nothing waits for them.
    QFile::remove(ITunesDBCopyPath());
    QSavingFilesThread saver;
    QSignalSpy ended(&saver, &QSavingFilesThread::ITunesDBCopyEnded);
    {
        // The first copy waits for the list, the second behind it.
        QMutexLocker hold(&ResultListLock);
        ITunesDBSaveMode = 1;
        saver.StartSaving(m_volume, QString());
        saver.StartSaving(m_volume, QString());
        ITunesDBSaveMode = 0;
        QVERIFY(saver.ITunesDBJobPending());
        saver.DropITunesDBJobs();
    }
    saver.WaitForITunesDBJob();
    QVERIFY(saver.wait(10000));
    QVERIFY(!saver.ITunesDBJobPending());
    QVERIFY(!QFile::exists(ITunesDBCopyPath()));
    QCoreApplication::processEvents();
    QVERIFY(ended.count() <= 1);

    // A copy started afterwards is made, and says so when it ends.
    ended.clear();
    ITunesDBSaveMode = 1;
    const Result r = savingrun::RunSaving(saver, m_volume, QString());
    ITunesDBSaveMode = 0;
    QVERIFY(r.finished);
    QCoreApplication::processEvents();
    QCOMPARE(ended.count(), 1);
    QCOMPARE(readFile(ITunesDBCopyPath()), hfsgen::ForkBytes(*entry(QStringLiteral("/iTunes/iTunesDB")), false));
}

void TestSavingThread::jobStartedWhileOneRuns()
{
    const QString first = newDestination();
    const QString second = newDestination();
    QSavingFilesThread saver;
    bool returnedWhileBlocked = false;
    blockNextRead = true;
    SetSectorFaultHook(testHook);
    const Result r = savingrun::RunSaving(saver, m_volume, first, 30000, [&] {
        // The first job now waits inside a read; a new job must be taken at
        // once and run after it.
        if (!readBlocked.tryAcquire(1, 10000))
            return;
        // Should StartSaving wait for the running job, this lets it go.
        std::atomic<bool> returned{false};
        std::atomic<bool> releasedByWatchdog{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 500 && !returned; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!returned) {
                releasedByWatchdog = true;
                readReleased.release();
            }
        });
        RecoverRequested = 1;
        saver.StartSaving(m_volume, second);
        returned = true;
        watchdog.join();
        returnedWhileBlocked = !releasedByWatchdog;
        if (returnedWhileBlocked)
            readReleased.release();
    });
    QVERIFY(returnedWhileBlocked);
    QVERIFY(r.finished);
    QCOMPARE(r.states().filter(QStringLiteral("Process Completed")).size(), 2);
    QVERIFY(r.states().contains(QStringLiteral("File(s) recovery path : ") + first));
    QVERIFY(r.states().contains(QStringLiteral("File(s) recovery path : ") + second));
    compareSavedFiles(first);
    QVERIFY(QFileInfo(second + QStringLiteral("/Root")).isDir());
}

bool TestSavingThread::startRawListing(const QString &name, int bytes, uint32_t seed)
{
    const QString image = m_dir.filePath(name);
    QFile f(image);
    if (!f.open(QIODevice::WriteOnly) || f.write(hfsgen::PatternBytes(bytes, seed)) != bytes)
        return false;
    m_volumeListed = false;
    ClearResultItemList();
    HfsListing = 0;
    RawListing = 1;
    CurrentSectorSize = 512;
    SelectedDevicePath = QFile::encodeName(image);
    return true;
}

void TestSavingThread::rawListingAndIdCycle()
{
    const uint32_t seed = 77;
    QVERIFY(startRawListing(QStringLiteral("raw.img"), 1 << 20, seed));
    AddRawItem(ItemKindFolder, 2, 0, QStringLiteral("raw.img"));
    AddRawItem(ItemKindFolder, 3, 2, QStringLiteral("JPEG"));
    AddRawItem(ItemKindFile, 10, 3, QStringLiteral("IMG:0,1?@.jpg"), 10, 5000);
    AddRawItem(ItemKindFile, 100, 3, QStringLiteral("photo.jpg"), 100, 1000);
    AddRawItem(ItemKindFile, 200, 3, QStringLiteral("photo.jpg"), 200, 777);
    AddRawItem(ItemKindFile, 300, 3, QStringLiteral("unchecked.jpg"), 300, 512, CheckStateUnchecked);
    AddRawItem(ItemKindFile, 0, 3, QStringLiteral("first.jpg"), 0, 600);
    // Folders whose IDs lead back: one is its own child, one carries the
    // root's ID below its own descendant.
    AddRawItem(ItemKindFolder, 100, 2, QStringLiteral("Loop"));
    AddRawItem(ItemKindFolder, 100, 100, QStringLiteral("Self"));
    AddRawItem(ItemKindFolder, 101, 100, QStringLiteral("Child"));
    AddRawItem(ItemKindFolder, 2, 101, QStringLiteral("Back"));
    AddRawItem(ItemKindFile, 50, 100, QStringLiteral("inloop.bin"), 50, 513);

    const QString dest = newDestination();
    QSavingFilesThread saver;
    DRIVEINFO source{};
    const Result r = savingrun::RunSaving(saver, &source, dest);
    QVERIFY(r.finished);
    const QMap<QString, QByteArray> tree = ReadTree(dest);
    QCOMPARE(tree.keys(), (QStringList{QStringLiteral("Root/"), QStringLiteral("Root/JPEG/"),
                                       QStringLiteral("Root/JPEG/IMG01.jpg"), QStringLiteral("Root/JPEG/first.jpg"),
                                       QStringLiteral("Root/JPEG/photo.jpg"),
                                       QStringLiteral("Root/JPEG/photo200.jpg"), QStringLiteral("Root/Loop/"),
                                       QStringLiteral("Root/Loop/Child/"), QStringLiteral("Root/Loop/inloop.bin")}));
    QCOMPARE(tree.value(QStringLiteral("Root/JPEG/IMG01.jpg")), hfsgen::PatternSlice(10 * 512, 5000, seed));
    QCOMPARE(tree.value(QStringLiteral("Root/JPEG/photo.jpg")), hfsgen::PatternSlice(100 * 512, 1000, seed));
    QCOMPARE(tree.value(QStringLiteral("Root/JPEG/photo200.jpg")), hfsgen::PatternSlice(200 * 512, 777, seed));
    QCOMPARE(tree.value(QStringLiteral("Root/Loop/inloop.bin")), hfsgen::PatternSlice(50 * 512, 513, seed));
    // A find at sector 0 has the item ID 0, and is saved all the same.
    QCOMPARE(tree.value(QStringLiteral("Root/JPEG/first.jpg")), hfsgen::PatternSlice(0, 600, seed));
    QVERIFY(r.states().contains(QStringLiteral("Root/JPEG/photo.jpg already exists: saved as photo200.jpg")));
    QVERIFY(r.states().contains(QStringLiteral("Total Recovered Files: 5")));
    QCOMPARE(r.states().last(), QStringLiteral("Process Completed"));
    QCOMPARE(r.labels.first(), QStringLiteral("IMG01.jpg"));
    HfsListing = 1;
    RawListing = 0;
}

void TestSavingThread::deepFolderChain_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("openFiles");   // the soft descriptor limit during the save; 0 keeps it
    QTest::addColumn<bool>("stopAtBottom");
    // Deeper than the descriptors a process may hold open at once.
    QTest::newRow("1,500 folders, 512 descriptors") << 1500 << 512 << false;
    // Deeper than a walk that recurses once per folder has stack for: the
    // saving thread is given a stack of ChainStackBytes.
    QTest::newRow("4,000 folders") << 4000 << 0 << false;
    // Stop while the bottom file is written, most folders above it closed.
    QTest::newRow("4,000 folders, stopped at the bottom") << 4000 << 0 << true;
}

void TestSavingThread::deepFolderChain()
{
    // A catalog may nest folders as deep as it likes: "d" inside "d" inside
    // ..., a file at the bottom, and beside the chain's top a folder saved
    // after the whole chain, into a folder opened again on the way back.
    QFETCH(int, depth);
    QFETCH(int, openFiles);
    QFETCH(bool, stopAtBottom);
    const uint32_t seed = 91;
    QVERIFY(startRawListing(QStringLiteral("deep.img"), 64 << 10, seed));
    const uint32_t firstId = 1000;
    AddRawItem(ItemKindFolder, 2, 0, QStringLiteral("deep.img"));
    AddRawItem(ItemKindFolder, firstId, 2, QStringLiteral("top"));
    for (int i = 1; i < depth; ++i)
        AddRawItem(ItemKindFolder, firstId + uint32_t(i), firstId + uint32_t(i) - 1, QStringLiteral("d"));
    AddRawItem(ItemKindFile, 10, firstId + uint32_t(depth) - 1, QStringLiteral("bottom.bin"), 10, 3000);
    AddRawItem(ItemKindFolder, 5, firstId, QStringLiteral("after"));
    AddRawItem(ItemKindFile, 20, 5, QStringLiteral("after.bin"), 20, 700);
    if (stopAtBottom) {
        abortAtByte = 10 * 512;
        SetSectorFaultHook(testHook);
    }
    // Thousands of folders are made and removed one by one: in memory that
    // takes a moment, on a disk (one that discards what is freed, above
    // all) a minute. The chain lies deeper than a path may name, so it is
    // removed by rm, whatever the test's outcome.
    QString dest;
    QString memoryFolder;
    const auto removeChain = qScopeGuard([&] {
        if (!memoryFolder.isEmpty())
            QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), memoryFolder});
    });
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
        QTemporaryDir inMemory(QStringLiteral("/dev/shm/tst_savingthread-XXXXXX"));
        inMemory.setAutoRemove(false);
        if (inMemory.isValid() && QDir().mkdir(inMemory.filePath(QStringLiteral("dest")))) {
            memoryFolder = inMemory.path();
            dest = inMemory.filePath(QStringLiteral("dest"));
        }
    }
    if (dest.isEmpty())
        dest = newDestination();
    struct rlimit old {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &old) == 0);
    if (openFiles) {
        struct rlimit low = old;
        low.rlim_cur = rlim_t(openFiles);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    }
    QSavingFilesThread saver;
    saver.setStackSize(ChainStackBytes);
    DRIVEINFO source{};
    const Result r = savingrun::RunSaving(saver, &source, dest, 120000);
    ::setrlimit(RLIMIT_NOFILE, &old);
    HfsListing = 1;
    RawListing = 0;
    QVERIFY(r.finished);
    if (stopAtBottom) {
        // The bottom file is read in one piece and finished; after the stop
        // no folder is opened again and nothing beside the chain is made.
        QCOMPARE(r.end, int(SavingEnd::Stopped));
        QVERIFY(r.states().contains(QStringLiteral("Total Recovered Files: 1")));
        QCOMPARE(r.states().last(), QStringLiteral("Process Aborted, user intervention"));
        QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/Root/top/after")));
        QProcess find;
        find.start(QStringLiteral("find"), {dest, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"),
                                            QStringLiteral("%f %s\n")});
        QVERIFY(find.waitForFinished(60000));
        QCOMPARE(find.readAllStandardOutput(), QByteArray("bottom.bin 3000\n"));
        QCOMPARE(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), dest + QStringLiteral("/Root")}), 0);
        return;
    }
    QCOMPARE(r.states().last(), QStringLiteral("Process Completed"));
    QVERIFY(r.states().contains(QStringLiteral("Total Recovered Files: 2")));
    QCOMPARE(readFile(dest + QStringLiteral("/Root/top/after/after.bin")), hfsgen::PatternSlice(20 * 512, 700, seed));

    // The bottom lies deeper than a path may name: it is found and read
    // folder by folder, and the tree removed the same way.
    int at = ::open(QFile::encodeName(dest + QStringLiteral("/Root/top")).constData(), O_PATH | O_DIRECTORY);
    QVERIFY(at >= 0);
    for (int i = 1; i < depth && at >= 0; ++i) {
        const int next = ::openat(at, "d", O_PATH | O_DIRECTORY | O_NOFOLLOW);
        ::close(at);
        at = next;
    }
    QVERIFY(at >= 0);
    const int bottom = ::openat(at, "bottom.bin", O_RDONLY | O_NOFOLLOW);
    ::close(at);
    QVERIFY(bottom >= 0);
    QByteArray bytes(4096, 0);
    const ssize_t n = ::read(bottom, bytes.data(), size_t(bytes.size()));
    ::close(bottom);
    QCOMPARE(bytes.left(int(n)), hfsgen::PatternSlice(10 * 512, 3000, seed));
    QCOMPARE(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), dest + QStringLiteral("/Root")}), 0);
}

void TestSavingThread::plainHfsVolume()
{
    // Allocation blocks of a plain HFS volume start at drAlBlSt, not at the
    // volume's first sector.
    const QString image = m_dir.filePath(QStringLiteral("plain.img"));
    hfsutilsvolume::Volume volume(image);
    QVERIFY2(volume.create(2 << 20, QStringLiteral("Plain")), qPrintable(volume.error()));
    QList<hfsutilsvolume::Item> items;
    hfsutilsvolume::Item song;
    song.path = QStringLiteral("/Music/Song");
    song.data = hfsgen::PatternBytes(5000, 1);
    song.resource = hfsgen::PatternBytes(3000, 2);
    song.type = "MPG3";
    song.creator = "hook";
    song.createDate = Base;
    song.modifyDate = Base + Day;
    hfsutilsvolume::Item doc;
    doc.path = QStringLiteral("/Doc");
    doc.data = hfsgen::PatternBytes(20000, 3);
    doc.createDate = Base;
    doc.modifyDate = Base;
    items << song << doc;
    QVERIFY2(volume.add(items), qPrintable(volume.error()));
    DRIVEINFO *record = quickscan::WholeFileVolume(image, true);
    QVERIFY(scan(record));
    savingrun::CheckAllItems();

    const QString dest = newDestination();
    QSavingFilesThread saver;
    const Result r = savingrun::RunSaving(saver, record, dest);
    QVERIFY(r.finished);
    QCOMPARE(r.states().last(), QStringLiteral("Process Completed"));
    for (const hfsutilsvolume::Item &item : items) {
        hfsutilsvolume::ReadBack back;
        QVERIFY(volume.readBack(item.path, &back));
        const QString path = dest + QStringLiteral("/Root") + item.path;
        QCOMPARE(readFile(path), back.data);
        QCOMPARE(modificationTime(path), toMinute(back.modifyDate));
        const QString sidecar = path.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/._")
                                + path.section(QLatin1Char('/'), -1);
        APPLEDOUBLEINFO info;
        QByteArray resource;
        QVERIFY(ParseAppleDouble(readFile(sidecar), &info, &resource));
        QCOMPARE(resource, back.resource);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(info.finderInfo), 8), back.type + back.creator);
    }
    FreeDriveRecord(record);
}

void TestSavingThread::sameNamesToldApart()
{
    // Two files named Frag.bin, in Music and in Docs, both saved short: their
    // records lose every extent after the first. The log names each by its
    // folders.
    TREEITEM *music = savingrun::FindItem(QStringLiteral("Frag.bin"));
    TREEITEM *docs = savingrun::FindItem(QStringLiteral("Res.rsrc"));
    QVERIFY(music && docs);
    const ITEMINFO docsInfo = docs->info;
    InitTreeItem(docs, docsInfo, QStringLiteral("Frag.bin"));
    QMap<QString, QPair<uint64_t, uint64_t>> expected;   // path -> bytes written, size
    for (const auto &[item, path] : {std::pair{music, QStringLiteral("Root/Music/Frag.bin")},
                                     std::pair{docs, QStringLiteral("Root/Docs/Frag.bin")}}) {
        QVERIFY(item->info.dataExtents[1].blockCount != 0);
        item->info.dataExtents[1] = EXTENTRECORD{0, 0};
        expected.insert(path, {uint64_t(item->info.dataExtents[0].blockCount) * m_layout.blockSize,
                               item->info.dataSize});
    }

    const QString dest = newDestination();
    QSavingFilesThread saver;
    const Result r = savingrun::RunSaving(saver, m_volume, dest);
    QVERIFY(r.finished);
    QCOMPARE(r.savedInPart, 2u);
    const QMap<QString, QByteArray> tree = ReadTree(dest);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QCOMPARE(uint64_t(tree.value(it.key()).size()), it.value().first);
        QVERIFY2(r.states().contains(it.key() + QStringLiteral(" is not/partially recovered.")),
                 qPrintable(r.states().join(QLatin1Char('\n'))));
        QVERIFY2(r.states().contains(QStringLiteral("%1 was saved short: %2 of its %3 bytes; the volume does not say "
                                                    "where the rest lies.")
                                         .arg(it.key())
                                         .arg(it.value().first)
                                         .arg(it.value().second)),
                 qPrintable(r.states().join(QLatin1Char('\n'))));
    }
}

QTEST_GUILESS_MAIN(TestSavingThread)
#include "tst_savingthread.moc"
