// A source that goes away in the middle of a save, at a chosen read: cut to
// nothing (as a detached loop device reads), cut inside a read, removed, or
// read with "no such device or address". Quick, Advance and Deleted File
// Recovery listings of one volume are saved; the read that crosses one big
// file's second megabyte is where the source goes. The save stops there:
// the files saved before stay whole, the file being written keeps exactly
// the bytes read before the loss, nothing after it is made, and the log and
// the job's end say that the source is no longer there and how many files
// were not saved. An unreadable sector of a source still there is only
// written as zeros, and the save goes on.

#include "hfsgen.h"
#include "quickscan.h"
#include "rawfixtures.h"
#include "savingrun.h"

#include "browser/saving/qsavingfilesthread.h"
#include "browser/saving/savingglobals.h"
#include "hfs/catalogfolderreceiver.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "raw/qrawrecoverythread.h"
#include "raw/rawglobals.h"
#include "raw/rawresultreceiver.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <unistd.h>

using savingrun::ReadTree;

namespace {

constexpr uint32_t BmpFormatId = 16;   // the table position of the bitmap finder
constexpr uint64_t MiB = uint64_t(1) << 20;
// The loss comes with the read that crosses this byte of the big file; a
// cut inside that read leaves this many of its bytes.
constexpr uint64_t LossOffset = MiB + 100;
constexpr uint64_t CutOffset = MiB + 777;

enum class Loss { CutToNothing, CutInside, Removed, NoSuchDevice, Unreadable };

// The source of the save being watched, and what happens to it at the read
// that crosses lossByte. Set before the save starts.
QByteArray lossPath;
std::atomic<int> lossKind{-1};
std::atomic<uint64_t> lossByte{UINT64_MAX};
std::atomic<bool> lost{false};

bool crosses(const char *path, uint64_t offset, uint64_t size)
{
    const uint64_t at = lossByte.load();
    return lossPath == path && at >= offset && at - offset < size;
}

bool lossHook(const char *path, uint64_t offset, uint64_t size, uint64_t *firstBad)
{
    if (!crosses(path, offset, size))
        return false;
    switch (Loss(lossKind.load())) {
    case Loss::Unreadable:
        *firstBad = lossByte.load();
        return true;
    case Loss::CutToNothing:
        if (!lost.exchange(true) && ::truncate(path, 0) != 0)
            qWarning("truncate failed");
        break;
    case Loss::CutInside:
        if (!lost.exchange(true) && ::truncate(path, off_t(lossByte.load() - LossOffset + CutOffset)) != 0)
            qWarning("truncate failed");
        break;
    case Loss::Removed:
        // The read under way goes on: its descriptor is open.
        if (!lost.exchange(true) && ::unlink(path) != 0)
            qWarning("unlink failed");
        break;
    case Loss::NoSuchDevice:
        break;
    }
    return false;
}

// From the read that crosses lossByte on, every read fails as one of a
// device that has gone does, though the file is still there.
int goneDeviceHook(const char *path, uint64_t offset, uint64_t size)
{
    if (Loss(lossKind.load()) != Loss::NoSuchDevice || lossPath != path)
        return 0;
    if (lost.load() || crosses(path, offset, size)) {
        lost = true;
        return ENXIO;
    }
    return 0;
}

hfsgen::Entry patternFile(const QString &path, uint64_t size, uint32_t seed)
{
    hfsgen::Entry e;
    e.path = path;
    e.dataPatternSize = size;
    e.patternSeed = seed;
    // One date: no sidecar beside the files.
    e.createDate = 3'500'000'000u + seed * 60;
    e.modifyDate = e.createDate;
    return e;
}

hfsgen::Entry bitmapFile(const QString &path, int width, int height, uint32_t seed)
{
    hfsgen::Entry e;
    e.path = path;
    e.data = rawfix::Bitmap(width, height, seed);
    e.createDate = 3'500'000'000u + seed * 60;
    e.modifyDate = e.createDate;
    return e;
}

} // namespace

class TestSourceGone : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void goneDuringTheSave_data();
    void goneDuringTheSave();

private:
    int entryIndex(const QString &path) const;

    QTemporaryDir m_dir;
    QString m_original;
    QByteArray m_originalBytes;
    hfsgen::VolumePlan m_plan;
    hfsgen::Layout m_layout;
    std::unique_ptr<CatalogFolderReceiver> m_receiver;
    std::unique_ptr<QMacFileSysThread> m_engine;
};

void TestSourceGone::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The big files (one for the catalog listings, one bitmap for the raw
    // one) lie in one extent each; files before and after them in their
    // folders, then folders saved after theirs.
    m_plan.volumeName = QStringLiteral("Gone");
    m_plan.totalBytes = 12 * MiB;
    m_plan.entries << patternFile(QStringLiteral("/Music/A01.bin"), 30000, 1)
                   << patternFile(QStringLiteral("/Music/A02.bin"), 70001, 2)
                   << patternFile(QStringLiteral("/Music/Big.bin"), 2 * MiB + 512 * 1024 + 333, 3)
                   << patternFile(QStringLiteral("/Music/C01.bin"), 20000, 4)
                   << patternFile(QStringLiteral("/Music/C02.bin"), 9000, 5)
                   << patternFile(QStringLiteral("/Music/Sub/S01.bin"), 5000, 6)
                   << bitmapFile(QStringLiteral("/Pics/P1.bmp"), 40, 30, 7)
                   << bitmapFile(QStringLiteral("/Pics/P2.bmp"), 100, 70, 8)
                   << bitmapFile(QStringLiteral("/Pics/PBig.bmp"), 1000, 880, 9)
                   << bitmapFile(QStringLiteral("/Pics/P3.bmp"), 60, 60, 10)
                   << bitmapFile(QStringLiteral("/Pics/P4.bmp"), 33, 21, 11)
                   << patternFile(QStringLiteral("/Zed/Z01.bin"), 4000, 12);
    m_original = m_dir.filePath(QStringLiteral("gone.img"));
    QString error;
    QVERIFY2(hfsgen::WriteVolume(m_plan, m_original, 0, &m_layout, &error), qPrintable(error));
    for (const char *big : {"/Music/Big.bin", "/Pics/PBig.bmp"})
        QCOMPARE(m_layout.entries.at(entryIndex(QLatin1String(big))).dataExtents.size(), 1);
    QFile f(m_original);
    QVERIFY(f.open(QIODevice::ReadOnly));
    m_originalBytes = f.readAll();

    m_receiver = std::make_unique<CatalogFolderReceiver>();
    m_engine = std::make_unique<QMacFileSysThread>();
    m_engine->SetFolderReceiver(m_receiver.get());
    HeaderFilePath = m_dir.filePath(QStringLiteral("HeaderFile.cfg"));
    QVERIFY(rawfix::WriteHeaderTable(HeaderFilePath,
                                     rawfix::TableWith({{BmpFormatId, rawfix::Row("BMP", 0, "BM", 64)}})));
}

void TestSourceGone::init()
{
    AbortRequested = 0;
    RecoverRequested = 0;
    ITunesDBSaveMode = 0;
    FreeActiveFilter();
    ClearResultItemList();
}

void TestSourceGone::cleanup()
{
    SetSectorFaultHook(nullptr);
    SetReadErrorHook(nullptr);
    lossKind = -1;
    lossByte = UINT64_MAX;
    lost = false;
    lossPath.clear();
}

int TestSourceGone::entryIndex(const QString &path) const
{
    for (int i = 0; i < m_plan.entries.size(); ++i)
        if (m_plan.entries.at(i).path == path)
            return i;
    return -1;
}

void TestSourceGone::goneDuringTheSave_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<int>("lossKindValue");
    const QList<QPair<const char *, Loss>> losses = {
        {"cut to nothing", Loss::CutToNothing},
        {"cut inside a read", Loss::CutInside},
        {"removed", Loss::Removed},
        {"no such device or address", Loss::NoSuchDevice},
        {"unreadable sector, source still there", Loss::Unreadable},
    };
    for (const char *listing : {"Quick", "Advance", "Deleted File"})
        for (const auto &[name, loss] : losses)
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(listing), QLatin1String(name))))
                << QString::fromLatin1(listing) << int(loss);
}

void TestSourceGone::goneDuringTheSave()
{
    QFETCH(QString, listing);
    QFETCH(int, lossKindValue);
    const Loss loss = Loss(lossKindValue);
    const bool raw = listing == QLatin1String("Deleted File");

    // A copy of the volume of its own, scanned anew: the loss changes it.
    const QString source = m_dir.filePath(QStringLiteral("row-%1.img").arg(QTest::currentDataTag()).replace(' ', '-'));
    QFile::remove(source);
    QVERIFY(QFile::copy(m_original, source));
    DRIVEINFO *volume = quickscan::WholeFileVolume(source, false);
    const auto freeVolume = qScopeGuard([&] { FreeDriveRecord(volume); });
    if (raw) {
        QVERIFY(rawfix::RunRawScan(volume));
    } else {
        QVERIFY(quickscan::ScanOn(*m_engine, volume, listing == QLatin1String("Advance")));
        HfsListing = 1;
        RawListing = 0;
    }

    // The big file, and what of it the save keeps.
    const hfsgen::Entry &big = m_plan.entries.at(entryIndex(raw ? QStringLiteral("/Pics/PBig.bmp")
                                                                 : QStringLiteral("/Music/Big.bin")));
    const QByteArray bigBytes = hfsgen::ForkBytes(big, false);
    const uint64_t bigStart =
        m_layout.blockOffset(m_layout.entries.at(entryIndex(big.path)).dataExtents.first().first);
    QString bigName = big.path.section(QLatin1Char('/'), -1);
    // Every file the listing saves, by its name, with its bytes.
    QMap<QString, QByteArray> expected;
    int listed = 0;
    for (const TREEITEM *item : ResultItemSnapshot()) {
        if (item->info.kind != ItemKindFile)
            continue;
        ++listed;
        const QString name = TreeItemName(item);
        if (raw) {
            const QByteArray bytes = m_originalBytes.mid(qsizetype(item->info.startSector * 512),
                                                         qsizetype(item->info.dataSize));
            expected.insert(name, bytes);
            if (item->info.startSector * 512 == bigStart)
                bigName = name;
        } else {
            // Every name of the volume is its own.
            for (const hfsgen::Entry &e : std::as_const(m_plan.entries))
                if (e.path.section(QLatin1Char('/'), -1) == name)
                    expected.insert(name, hfsgen::ForkBytes(e, false));
        }
    }
    QVERIFY(expected.contains(bigName));
    QCOMPARE(expected.value(bigName), bigBytes);
    QCOMPARE(listed, raw ? 5 : int(m_plan.entries.size()));

    lossPath = QFile::encodeName(source);
    lossKind = int(loss);
    lossByte = bigStart + LossOffset;
    SetSectorFaultHook(lossHook);
    SetReadErrorHook(goneDeviceHook);
    savingrun::CheckAllItems();
    const QString dest = m_dir.filePath(QStringLiteral("out-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(QDir().mkpath(dest));
    QSavingFilesThread saver;
    const savingrun::Result r = savingrun::RunSaving(saver, volume, dest);
    SetSectorFaultHook(nullptr);
    SetReadErrorHook(nullptr);
    QVERIFY(r.finished);
    QVERIFY(r.labels.contains(bigName));

    // What is on disk: files by name; every folder holds a saved file.
    QMap<QString, QByteArray> saved;
    const QMap<QString, QByteArray> tree = ReadTree(dest);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.key().endsWith(QLatin1Char('/'))) {
            bool holdsFile = it.key() == QLatin1String("Root/");
            for (auto f = tree.cbegin(); f != tree.cend() && !holdsFile; ++f)
                holdsFile = !f.key().endsWith(QLatin1Char('/')) && f.key().startsWith(it.key());
            QVERIFY2(holdsFile, qPrintable(QStringLiteral("a folder made after the loss: ") + it.key()));
            continue;
        }
        QVERIFY2(!it.key().section(QLatin1Char('/'), -1).startsWith(QLatin1String("._")), qPrintable(it.key()));
        saved.insert(it.key().section(QLatin1Char('/'), -1), it.value());
    }

    if (loss == Loss::Unreadable) {
        // As for any unreadable sector: zeros from the bad byte to the end of
        // its block, the file kept at its size and said in part, the rest of
        // the files saved whole, and a save that completes.
        QCOMPARE(r.end, int(SavingEnd::Completed));
        QCOMPARE(saved.keys(), expected.keys());
        QByteArray bigWithZeros = bigBytes;
        bigWithZeros.replace(qsizetype(LossOffset), 4096 - 100, QByteArray(4096 - 100, '\0'));
        QCOMPARE(saved.value(bigName), bigWithZeros);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            if (it.key() != bigName)
                QCOMPARE(saved.value(it.key()), it.value());
        QCOMPARE(r.savedInPart, 1u);
        QCOMPARE(r.savedWhole, uint(listed - 1));
        QCOMPARE(r.states().last(), QStringLiteral("Process Completed"));
        QVERIFY(!r.logged(QStringLiteral("The source is no longer there")));
        return;
    }

    // The file being written when the source went: the big file, or, when
    // the big file's reads went on over its open descriptor, the next one,
    // of which nothing could be read.
    uint64_t kept = 0;
    switch (loss) {
    case Loss::CutToNothing:
    case Loss::NoSuchDevice:
        kept = MiB;
        break;
    case Loss::CutInside:
        kept = CutOffset;
        break;
    case Loss::Removed:
        // A catalog file's fork is read through one descriptor; a raw find
        // opens its source for every megabyte.
        kept = raw ? 2 * MiB : uint64_t(bigBytes.size());
        break;
    case Loss::Unreadable:
        break;
    }
    const bool bigWhole = kept == uint64_t(bigBytes.size());
    const QString cutFile = r.labels.last();
    QCOMPARE(cutFile == bigName, !bigWhole);
    if (bigWhole)
        QCOMPARE(r.labels.at(r.labels.size() - 2), bigName);

    // Files saved before stay whole; the file being written is a true
    // prefix of what it holds, or not there when nothing of it was read;
    // nothing after it is made.
    QStringList savedNames;
    for (const QString &name : r.labels)
        if (name != cutFile || !bigWhole)
            savedNames << name;
    savedNames.sort();
    QCOMPARE(saved.keys(), savedNames);
    for (const QString &name : std::as_const(savedNames)) {
        if (name == bigName && !bigWhole)
            QCOMPARE(saved.value(name), bigBytes.left(qsizetype(kept)));
        else
            QCOMPARE(saved.value(name), expected.value(name));
    }

    const QString &sourceName = source;
    const QString why =
        loss == Loss::Removed ? QStringLiteral("The source %1 is no longer there: it has been moved, renamed or "
                                               "deleted, or the device is no longer attached.")
                                    .arg(sourceName)
        : loss == Loss::NoSuchDevice
            ? QStringLiteral("The source %1 is no longer there: reading it fails with \"No such device or address\".")
                  .arg(sourceName)
            : QStringLiteral("The source %1 holds %2 bytes, but it held %3 when it was scanned: it has been cut short "
                             "or replaced.")
                  .arg(sourceName)
                  .arg(loss == Loss::CutToNothing ? 0 : bigStart + CutOffset)
                  .arg(m_originalBytes.size());
    const int notSaved = listed - int(savedNames.size());
    const QString summary = QStringLiteral("The source is no longer there: %1 file(s) were not saved.").arg(notSaved);
    QCOMPARE(r.end, int(SavingEnd::SourceGone));
    QVERIFY2(r.reason.startsWith(summary + QLatin1Char('\n') + why), qPrintable(r.reason));
    QVERIFY2(r.states().contains(why), qPrintable(r.states().join(QLatin1Char('\n'))));
    QVERIFY(r.states().contains(summary));
    QCOMPARE(r.states().last(), QStringLiteral("Process Failed: ") + why);
    QCOMPARE(r.savedWhole, uint(bigWhole ? savedNames.size() : savedNames.size() - 1));
    QCOMPARE(r.savedInPart, bigWhole ? 0u : 1u);
    QVERIFY(r.states().contains(QStringLiteral("Total Recovered Files: %1").arg(r.savedWhole)));
    if (!bigWhole) {
        bool saidShort = false;
        for (const QString &state : r.states())
            saidShort = saidShort
                        || state.endsWith(QStringLiteral("/%1 was saved short: %2 of its %3 bytes; the source is no "
                                                         "longer there.")
                                              .arg(bigName)
                                              .arg(kept)
                                              .arg(bigBytes.size()));
        QVERIFY(saidShort);
        QVERIFY2(r.reason.contains(QStringLiteral(" was being saved when the source went: it holds the first %1 of its "
                                                  "%2 bytes, as they were read.")
                                       .arg(kept)
                                       .arg(bigBytes.size())),
                 qPrintable(r.reason));
    }
    // What was not saved whole stays checked for another Recover.
    for (const TREEITEM *item : ResultItemSnapshot()) {
        if (item->info.kind != ItemKindFile)
            continue;
        const QString name = TreeItemName(item);
        const bool whole = savedNames.contains(name) && (name != bigName || bigWhole);
        QCOMPARE(item->info.checkState, whole ? CheckStateUnchecked : CheckStateChecked);
    }
}

QTEST_GUILESS_MAIN(TestSourceGone)
#include "tst_sourcegone.moc"
