// Files saved from blocks the volume now uses for something else. A plain
// HFS volume whose live file took the blocks of deleted files that Quick
// Recovery still lists (and lists some live files twice, from stale copies
// of their records), scanned and resumed from its scan file; an HFS+ volume
// formatted over with a journal by mkfs.hfsplus, whose old files Advance
// Recovery lists over the new journal and B-trees, one of them under the ID
// the new journal file has. Every saved file is compared with what it held:
// a file said to be overwritten is one whose saved bytes are not its own,
// by as many bytes as the log says, and every other one is saved whole.

#include "hfsgen.h"
#include "hfsutilsvolume.h"
#include "quickscan.h"
#include "savingrun.h"

#include "browser/saving/qsavingfilesthread.h"
#include "hfs/catalogfolderreceiver.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "NAME is overwritten: N of its M bytes ..." of a save, by the name's path.
QMultiMap<QString, uint64_t> overwrittenLines(const savingrun::Result &saved)
{
    static const QRegularExpression line(QStringLiteral(
        "^(.*) is overwritten: (\\d+) of its (\\d+) bytes lie in blocks the volume now uses for its own structures "
        "or for other files, and were saved as those blocks hold them now\\.$"));
    QMultiMap<QString, uint64_t> out;
    for (const QString &state : saved.states()) {
        const QRegularExpressionMatch m = line.match(state);
        if (m.hasMatch())
            out.insert(m.captured(1), m.captured(2).toULongLong());
    }
    return out;
}

// The bytes of saved that lie in blocks (of blockBytes) that differ from
// the file's own bytes.
uint64_t bytesNotOwn(const QByteArray &saved, const QByteArray &own, uint64_t blockBytes)
{
    uint64_t bytes = 0;
    for (qsizetype at = 0; at < saved.size(); at += qsizetype(blockBytes)) {
        const qsizetype n = qMin(qsizetype(blockBytes), saved.size() - at);
        if (saved.mid(at, n) != own.mid(at, n))
            bytes += uint64_t(n);
    }
    return bytes;
}

bool scan(DRIVEINFO *volume, CatalogFolderReceiver &receiver, QMacFileSysThread &engine, bool advance)
{
    engine.SetFolderReceiver(&receiver);
    return quickscan::ScanOn(engine, volume, advance, 60000);
}

// The scan of engine written to a scan file and loaded by resumed, as
// Resume Recovery does.
bool writeAndResume(QMacFileSysThread &engine, DRIVEINFO *volume, const QString &scanFile,
                    CatalogFolderReceiver &receiver, QMacFileSysThread &resumed)
{
    uint8_t block[32] = "Reused";
    QString error;
    if (!engine.WriteScanInfoFile(volume, scanFile, 0, QString::fromUtf8(TextField(volume->devicePath)), block,
                                  &error))
        return false;
    resumed.SetFolderReceiver(&receiver);
    QuickRecoveryMode = 0;
    AdvanceRecoveryMode = 0;
    OpenUsingScanInfo = 1;
    ScanInfoPath = scanFile;
    QSignalSpy finished(&resumed, &QThread::finished);
    return resumed.StartScanThread() && finished.wait(60000) && resumed.wait(5000);
}

// Block ranges [first, end) the header of the HFS+ volume in image names:
// its five special files, its journal info block and its journal.
QList<QPair<uint64_t, uint64_t>> structureBlocks(const QString &image, uint32_t *blockSize)
{
    QList<QPair<uint64_t, uint64_t>> out;
    const QByteArray h = readFile(image).mid(1024, 512);
    auto be32 = [&](const QByteArray &b, int at) { return qFromBigEndian<uint32_t>(b.constData() + at); };
    auto be64 = [&](const QByteArray &b, int at) { return qFromBigEndian<quint64>(b.constData() + at); };
    *blockSize = be32(h, 40);
    for (int fork = 112; fork <= 432; fork += 80)
        for (int i = 0; i < 8; ++i)
            if (const uint32_t count = be32(h, fork + 20 + 8 * i))
                out << qMakePair(uint64_t(be32(h, fork + 16 + 8 * i)), uint64_t(be32(h, fork + 16 + 8 * i)) + count);
    const uint32_t infoBlock = be32(h, 12);
    if ((be32(h, 4) & (1u << 13)) && infoBlock) {
        out << qMakePair(uint64_t(infoBlock), uint64_t(infoBlock) + 1);
        const QByteArray info = readFile(image).mid(qsizetype(uint64_t(infoBlock) * *blockSize), 52);
        const uint64_t offset = be64(info, 36);
        const uint64_t size = be64(info, 44);
        out << qMakePair(offset / *blockSize, (offset + size + *blockSize - 1) / *blockSize);
    }
    return out;
}

// Of a fork's first size bytes, laid out in extents, those in the ranges.
uint64_t bytesIn(const QList<QPair<uint32_t, uint32_t>> &extents, uint64_t size, uint32_t blockSize,
                 const QList<QPair<uint64_t, uint64_t>> &ranges)
{
    uint64_t bytes = 0;
    uint64_t forkByte = 0;
    for (const auto &e : extents) {
        for (uint64_t b = e.first; b < uint64_t(e.first) + e.second && forkByte < size; ++b) {
            const uint64_t n = qMin<uint64_t>(blockSize, size - forkByte);
            for (const auto &r : ranges)
                if (b >= r.first && b < r.second) {
                    bytes += n;
                    break;
                }
            forkByte += n;
        }
    }
    return bytes;
}

} // namespace

class TestOverwrittenFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    // A live file took blocks of deleted files whose records Quick Recovery
    // still finds.
    void reusedByLiveFile_data();
    void reusedByLiveFile();
    // A journaled format over a volume of files.
    void formattedOverWithJournal();
    // Files of a volume as it is, journal and fragmented forks too, are
    // never said to be overwritten.
    void liveFiles_data();
    void liveFiles();

private:
    QTemporaryDir m_dir;
    bool m_hfsutils = false;
    bool m_mkfs = false;
};

void TestOverwrittenFiles::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_hfsutils = !QStandardPaths::findExecutable(QStringLiteral("hformat")).isEmpty()
                 && !QStandardPaths::findExecutable(QStringLiteral("hcopy")).isEmpty();
    m_mkfs = !QStandardPaths::findExecutable(QStringLiteral("mkfs.hfsplus")).isEmpty();
}

void TestOverwrittenFiles::init()
{
    ITunesDBSaveMode = 0;
    RecoverRequested = 0;
    AbortRequested = 0;
    ClearResultItemList();
}

void TestOverwrittenFiles::cleanup()
{
    ClearResultItemList();
    OpenUsingScanInfo = 0;
    SelectedDevicePath.clear();
}

void TestOverwrittenFiles::reusedByLiveFile_data()
{
    QTest::addColumn<bool>("resumed");
    QTest::newRow("Quick Recovery") << false;
    // The resumed scan reads its source again, and knows what it uses now.
    QTest::newRow("resumed from its scan file") << true;
}

void TestOverwrittenFiles::reusedByLiveFile()
{
    QFETCH(bool, resumed);
    if (!m_hfsutils)
        QSKIP("hfsutils is not installed");
    // 1 KiB files fill the volume, every other one is deleted, and a 20 KiB
    // file is written into the holes (its extents continue in the
    // extents-overflow file).
    const QString image = m_dir.filePath(QStringLiteral("reused-%1.img").arg(resumed));
    QList<hfsutilsvolume::ManifestRow> live;
    QString error;
    QVERIFY2(hfsutilsvolume::MakeFragmentedVolume(image, &live, &error), qPrintable(error));
    QHash<QString, QByteArray> own;
    for (int i = 0; i < 900; ++i)
        own.insert(QStringLiteral("F%1").arg(i, 4, 10, QLatin1Char('0')), hfsgen::PatternBytes(1024, 7000u + uint32_t(i)));
    own.insert(QStringLiteral("Fragmented"), hfsgen::PatternBytes(20 * 1024, 4242));
    QSet<QString> liveNames;
    for (const hfsutilsvolume::ManifestRow &row : live)
        if (row.kind == hfsutilsvolume::Item::File)
            liveNames.insert(row.path.section(QLatin1Char('/'), -1));

    DRIVEINFO *volume = quickscan::WholeFileVolume(image, true);
    CatalogFolderReceiver receiver;
    QMacFileSysThread engine;
    QVERIFY(scan(volume, receiver, engine, false));
    const uint64_t blockBytes = uint64_t(SectorsPerBlock) * CurrentSectorSize.load();
    std::unique_ptr<QMacFileSysThread> loaded;
    if (resumed) {
        loaded = std::make_unique<QMacFileSysThread>();
        QVERIFY(writeAndResume(engine, volume, m_dir.filePath(QStringLiteral("reused.scan")), receiver, *loaded));
        QCOMPARE(loaded->ListingMode(), uint8_t(ScanModeQuick));
    }

    // The listing holds deleted files, and live ones twice.
    QHash<QString, int> listed;
    for (const TREEITEM *t : ResultItemSnapshot())
        if (t->info.kind == ItemKindFile)
            ++listed[TreeItemName(t)];
    int deleted = 0;
    int twice = 0;
    for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
        deleted += !liveNames.contains(it.key());
        twice += liveNames.contains(it.key()) && it.value() > 1;
    }
    QVERIFY2(deleted > 0 && twice > 0, qPrintable(QStringLiteral("%1 deleted, %2 live twice").arg(deleted).arg(twice)));

    savingrun::CheckAllItems();
    const QString destination = m_dir.filePath(QStringLiteral("reused-saved-%1").arg(resumed));
    QVERIFY(QDir().mkpath(destination));
    QSavingFilesThread saver;
    const savingrun::Result saved = savingrun::RunSaving(saver, volume, destination, 60000);
    FreeDriveRecord(volume);
    QVERIFY(saved.finished);
    QCOMPARE(saved.end, int(SavingEnd::Completed));

    // Each saved copy of a name either holds that file's own bytes, or is
    // said to be overwritten by as many bytes as are not its own.
    const QMultiMap<QString, uint64_t> lines = overwrittenLines(saved);
    QMultiMap<QString, uint64_t> notOwn;
    uint copies = 0;
    const QMap<QString, QByteArray> tree = savingrun::ReadTree(destination);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.key().endsWith(QLatin1Char('/')) || it.key().section(QLatin1Char('/'), -1).startsWith(QLatin1String("._")))
            continue;
        // A second copy of a name is saved as "NAME (2)"; the log names both
        // by the listed path.
        QString shown = it.key();
        shown.remove(QRegularExpression(QStringLiteral(" \\(\\d+\\)$")));
        const QString name = shown.section(QLatin1Char('/'), -1);
        QVERIFY2(own.contains(name), qPrintable(it.key()));
        ++copies;
        if (const uint64_t bytes = bytesNotOwn(it.value(), own.value(name), blockBytes))
            notOwn.insert(shown, bytes);
    }
    QVERIFY(!notOwn.isEmpty());
    QCOMPARE(lines, notOwn);
    // Neither a live file nor a stale copy of its record is ever said to be
    // overwritten.
    for (const QString &path : lines.uniqueKeys())
        QVERIFY2(!liveNames.contains(path.section(QLatin1Char('/'), -1)), qPrintable(path));

    // Counted apart from the files saved whole, in the log and at the end.
    QCOMPARE(saved.overwritten, uint(lines.size()));
    QCOMPARE(saved.savedWhole + saved.overwritten, copies);
    QCOMPARE(saved.savedInPart, 0u);
    QVERIFY(saved.states().contains(QStringLiteral("Total Overwritten Files: %1").arg(lines.size())));
    QVERIFY(saved.states().contains(QStringLiteral("Total Recovered Files: %1").arg(saved.savedWhole)));
    QVERIFY2(saved.reason.startsWith(QStringLiteral("%1 file(s) lie in part in blocks the volume now uses for its "
                                                    "own structures or for other files (overwritten)")
                                         .arg(lines.size())),
             qPrintable(saved.reason));
    // They stay checked, as every file not saved whole does; the rest are not.
    uint checked = 0;
    for (const TREEITEM *t : ResultItemSnapshot())
        checked += t->info.kind == ItemKindFile && t->info.checkState == CheckStateChecked;
    QCOMPARE(checked, saved.overwritten);
}

void TestOverwrittenFiles::formattedOverWithJournal()
{
    if (!m_mkfs)
        QSKIP("mkfs.hfsplus is not installed");
    // Files of distinct bytes, their catalog spread between them so that
    // old leaves survive the format past its new B-trees. The first file's
    // data lie where the new journal goes, under the ID the format gives
    // its journal file (16): the ID alone does not make those blocks its own.
    hfsgen::VolumePlan plan;
    plan.totalBytes = 64ull << 20;
    plan.catalogNodeSize = 4096;
    plan.catalogFragments = 8;
    hfsgen::Entry folder = hfsgen::FolderEntry(QStringLiteral("/Zz"));
    folder.cnid = 5000;
    hfsgen::Entry first;
    first.path = QStringLiteral("/Zz/journaled.bin");
    first.cnid = 16;
    first.dataPatternSize = 40000;
    first.patternSeed = 16;
    plan.entries << folder << first;
    for (int i = 0; i < 100; ++i) {
        hfsgen::Entry e;
        e.path = QStringLiteral("/Music/F%1/song %2.mp3").arg(i % 6).arg(i);
        e.dataPatternSize = 2000 + uint64_t(i) * 7919 % 100000;
        e.patternSeed = 100u + uint32_t(i);
        if (i % 7 == 0)
            e.resourcePatternSize = 700 + uint64_t(i) * 13;
        plan.entries << e;
    }
    const QString image = m_dir.filePath(QStringLiteral("journaled.img"));
    hfsgen::Layout layout;
    QString error;
    QVERIFY2(hfsgen::WriteVolume(plan, image, 0, &layout, &error), qPrintable(error));
    QProcess mkfs;
    mkfs.start(QStringLiteral("mkfs.hfsplus"), {QStringLiteral("-J"), QStringLiteral("-v"), QStringLiteral("Fresh"), image});
    QVERIFY(mkfs.waitForFinished(60000));
    QCOMPARE(mkfs.exitCode(), 0);
    uint32_t blockSize = 0;
    const QList<QPair<uint64_t, uint64_t>> structures = structureBlocks(image, &blockSize);
    QCOMPARE(blockSize, layout.blockSize);

    DRIVEINFO *volume = quickscan::WholeFileVolume(image, false);
    CatalogFolderReceiver receiver;
    QMacFileSysThread engine;
    QVERIFY(scan(volume, receiver, engine, true));
    savingrun::CheckAllItems();
    const QString destination = m_dir.filePath(QStringLiteral("journaled-saved"));
    QVERIFY(QDir().mkpath(destination));
    QSavingFilesThread saver;
    const savingrun::Result saved = savingrun::RunSaving(saver, volume, destination, 60000);
    FreeDriveRecord(volume);
    QVERIFY(saved.finished);
    const QMultiMap<QString, uint64_t> lines = overwrittenLines(saved);

    // What each old file holds in the new structures, from where the writer
    // put it and where the new header puts them; the format's own files
    // (its journal and journal info block) are live and hold their own.
    QHash<uint32_t, int> entryOf;
    for (int i = 0; i < layout.entries.size(); ++i)
        entryOf.insert(layout.entries.at(i).cnid, i);
    QMultiMap<QString, uint64_t> expected;
    int oldFiles = 0;
    uint formatFiles = 0;
    bool journalIdOverwritten = false;
    for (const TREEITEM *t : ResultItemSnapshot()) {
        if (t->info.kind != ItemKindFile)
            continue;
        const QString name = TreeItemName(t);
        if (name.startsWith(QLatin1String(".journal"))) {
            ++formatFiles;
            continue;
        }
        QVERIFY2(entryOf.contains(t->info.itemId), qPrintable(name));
        const int i = entryOf.value(t->info.itemId);
        const hfsgen::Entry &e = plan.entries.at(i);
        QCOMPARE(name, e.path.section(QLatin1Char('/'), -1));
        ++oldFiles;
        // The sizes as listed: a resource fork whose header the format
        // overwrote is listed without its bytes.
        const uint64_t bytes = bytesIn(layout.entries.at(i).dataExtents, t->info.dataSize, blockSize, structures)
                               + bytesIn(layout.entries.at(i).resourceExtents, t->info.resourceSize, blockSize,
                                         structures);
        QString shown;
        for (const QString &line : lines.uniqueKeys())
            if (line.endsWith(QLatin1Char('/') + name))
                shown = line;
        if (bytes) {
            QVERIFY2(!shown.isEmpty(), qPrintable(name));
            expected.insert(shown, bytes);
            journalIdOverwritten = journalIdOverwritten || t->info.itemId == 16;
        } else {
            // Not said: it was saved whole, its own bytes.
            QVERIFY2(shown.isEmpty(), qPrintable(shown));
        }
    }
    QVERIFY(oldFiles > 10);
    QVERIFY(!expected.isEmpty());
    QVERIFY(journalIdOverwritten);
    QCOMPARE(lines, expected);
    QCOMPARE(saved.overwritten, uint(expected.size()));
    QVERIFY(saved.states().contains(QStringLiteral("Total Overwritten Files: %1").arg(expected.size())));

    // Every file not said to be overwritten holds its own bytes.
    const QMap<QString, QByteArray> tree = savingrun::ReadTree(destination);
    int whole = 0;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QString name = it.key().section(QLatin1Char('/'), -1);
        if (it.key().endsWith(QLatin1Char('/')) || name.startsWith(QLatin1String("._"))
            || name.startsWith(QLatin1String(".journal")))
            continue;
        bool said = false;
        for (const QString &line : lines.uniqueKeys())
            said = said || line.endsWith(QLatin1Char('/') + name);
        if (said)
            continue;
        for (const hfsgen::Entry &e : plan.entries)
            if (e.path.section(QLatin1Char('/'), -1) == name) {
                QVERIFY2(it.value() == hfsgen::ForkBytes(e, false), qPrintable(it.key()));
                ++whole;
            }
    }
    QCOMPARE(uint(whole) + formatFiles, saved.savedWhole);

    // mzbench's save counts them the same.
    const QString mzbench = qEnvironmentVariable("MZ_BENCH_DIR") + QStringLiteral("/mzbench");
    QVERIFY2(QFileInfo(mzbench).isExecutable(), qPrintable(mzbench));
    QProcess bench;
    bench.start(mzbench, {QStringLiteral("advance"), image, QStringLiteral("--save"), destination + QStringLiteral("-bench")});
    QVERIFY(bench.waitForFinished(60000));
    const QString out = QString::fromUtf8(bench.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("\nfigure: save_overwritten %1 files\n").arg(expected.size())), qPrintable(out.right(600)));
    QVERIFY2(out.contains(QStringLiteral("\nfigure: save_files %1 files\n").arg(saved.savedWhole)), qPrintable(out.right(600)));
}

void TestOverwrittenFiles::liveFiles_data()
{
    QTest::addColumn<QString>("volume");
    QTest::addColumn<bool>("advance");
    QTest::newRow("a fresh journaled volume, Quick Recovery") << "journaled" << false;
    QTest::newRow("fragmented forks, Quick Recovery") << "generated" << false;
    QTest::newRow("fragmented forks, Advance Recovery") << "generated" << true;
    // A link is listed with its iNode file's forks and ID: the blocks are
    // that file's own, under every name.
    QTest::newRow("hard links, Quick Recovery") << "linked" << false;
    QTest::newRow("hard links, Advance Recovery") << "linked" << true;
}

void TestOverwrittenFiles::liveFiles()
{
    QFETCH(QString, volume);
    QFETCH(bool, advance);
    const QString image = m_dir.filePath(QStringLiteral("live-%1-%2.img").arg(volume).arg(advance));
    if (volume == QLatin1String("journaled")) {
        if (!m_mkfs)
            QSKIP("mkfs.hfsplus is not installed");
        // Its journal file and journal info block lie in the blocks the
        // header gives the journal.
        QFile blank(image);
        QVERIFY(blank.open(QIODevice::WriteOnly) && blank.resize(32 << 20));
        blank.close();
        QProcess mkfs;
        mkfs.start(QStringLiteral("mkfs.hfsplus"), {QStringLiteral("-J"), QStringLiteral("-v"), QStringLiteral("Live"), image});
        QVERIFY(mkfs.waitForFinished(60000));
        QCOMPARE(mkfs.exitCode(), 0);
    } else {
        hfsgen::VolumePlan plan;
        plan.totalBytes = 16ull << 20;
        plan.blockSize = 1024;
        for (int i = 0; i < 30; ++i) {
            hfsgen::Entry e;
            e.path = QStringLiteral("/Folder %1/File %2.bin").arg(i % 3).arg(i);
            e.dataPatternSize = 20000 + uint64_t(i) * 1111;
            e.dataFragments = i % 4 == 0 ? 12 : 1;
            e.resourcePatternSize = i % 5 == 0 ? 3000 : 0;
            e.resourceFragments = i % 10 == 0 ? 10 : 1;
            e.patternSeed = uint32_t(i) + 1;
            if (volume == QLatin1String("linked") && i % 4 == 1)
                e.links << QStringLiteral("/Links/Link %1.bin").arg(i) << QStringLiteral("/Link %1.bin").arg(i);
            plan.entries << e;
        }
        QString error;
        QVERIFY2(hfsgen::WriteVolume(plan, image, 0, nullptr, &error), qPrintable(error));
    }
    DRIVEINFO *record = quickscan::WholeFileVolume(image, false);
    CatalogFolderReceiver receiver;
    QMacFileSysThread engine;
    QVERIFY(scan(record, receiver, engine, advance));
    uint files = 0;
    for (const TREEITEM *t : ResultItemSnapshot())
        files += t->info.kind == ItemKindFile;
    QVERIFY(files >= 2);
    if (volume == QLatin1String("linked")) {
        uint links = 0;
        for (const TREEITEM *t : ResultItemSnapshot())
            links += t->info.kind == ItemKindFile && TreeItemName(t).startsWith(QLatin1String("Link "));
        QCOMPARE(links, 16u);
    }
    savingrun::CheckAllItems();
    const QString destination = image + QStringLiteral(".saved");
    QVERIFY(QDir().mkpath(destination));
    QSavingFilesThread saver;
    const savingrun::Result saved = savingrun::RunSaving(saver, record, destination, 60000);
    FreeDriveRecord(record);
    QVERIFY(saved.finished);
    QVERIFY2(overwrittenLines(saved).isEmpty(), qPrintable(saved.states().join(QLatin1Char('\n'))));
    QCOMPARE(saved.overwritten, 0u);
    QVERIFY(!saved.logged(QStringLiteral("Total Overwritten Files")));
    // Advance Recovery saves the fragmented forks short, and says so.
    QCOMPARE(saved.savedWhole + saved.savedInPart, files);
    QCOMPARE(saved.savedInPart > 0, advance);
}

QTEST_GUILESS_MAIN(TestOverwrittenFiles)
#include "tst_overwrittenfiles.moc"
