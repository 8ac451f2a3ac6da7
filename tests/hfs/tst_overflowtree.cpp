// Forks in deep extents-overflow trees of generated volumes: small extents
// nodes and many fragmented files give trees of two and three levels in
// which one fork's records stand first in the tree, last in it and across
// leaves, the catalog's own records too. Every fork's extent list (the
// record's extents and the lookup's, as the preview and the saving thread
// build it) is compared with where the generator put the fork and with The
// Sleuth Kit's istat; then every file is saved through the saving thread and
// compared byte for byte, and the save must count every one as whole. Files
// saved short say why: a damaged tree, a cut image, or Advance Recovery,
// which keeps only the extents of the catalog records.

#include "hfsgen.h"
#include "quickscan.h"
#include "savingrun.h"

#include "browser/saving/forkextents.h"
#include "browser/saving/qsavingfilesthread.h"
#include "hfs/catalogfolderreceiver.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "platform/savedfiles.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using Runs = QList<QPair<uint32_t, uint32_t>>;

namespace {

constexpr uint32_t Base = 3'500'000'020u;

// Neighbouring runs as one: The Sleuth Kit may join what the volume keeps
// as two extents.
Runs joined(const Runs &runs)
{
    Runs out;
    for (const auto &r : runs) {
        if (!r.second)
            continue;
        if (!out.isEmpty() && out.last().first + out.last().second == r.first)
            out.last().second += r.second;
        else
            out << r;
    }
    return out;
}

Runs toRuns(EXTENTNODE *head)
{
    Runs out;
    for (const EXTENTNODE *e = head; e && out.size() < 100000; e = e->next)
        out << qMakePair(e->startBlock, e->blockCount);
    FreeExtentList(head);
    return out;
}

// istat -r: the runs of the data fork (4352) and of the resource fork (4353).
bool istatRuns(const QString &image, uint32_t cnid, Runs *data, Runs *resource)
{
    QProcess p;
    p.start(QStringLiteral("istat"), {QStringLiteral("-r"), image, QString::number(cnid)});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return false;
    static const QRegularExpression runLine(QStringLiteral("Starting address: (\\d+), length: (\\d+)"));
    Runs *into = nullptr;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Type: ")))
            into = line.contains(QLatin1String("(4352-")) ? data : line.contains(QLatin1String("(4353-")) ? resource
                                                                                                        : nullptr;
        const QRegularExpressionMatch m = runLine.match(line);
        if (m.hasMatch() && into)
            *into << qMakePair(m.captured(1).toUInt(), m.captured(2).toUInt());
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

hfsgen::Entry file(const QString &path, uint32_t blockSize, int dataFragments, int resourceFragments, uint32_t seed)
{
    hfsgen::Entry e;
    e.path = path;
    // Two blocks a fragment and a little, so the last block is partly used.
    e.dataPatternSize = uint64_t(2 * dataFragments) * blockSize + seed % 300 + 1;
    e.patternSeed = seed;
    if (resourceFragments) {
        e.resourcePatternSize = uint64_t(resourceFragments) * blockSize + 77;
        e.resourceFragments = resourceFragments;
    }
    e.dataFragments = dataFragments;
    e.createDate = Base + seed;
    e.modifyDate = Base + seed + 600;
    return e;
}

// files files in a few folders; the first and the last are fragmented (their
// records stand first and last in the extents tree), one fork holds more
// records than a leaf, about half of the others are fragmented, a few
// resource forks too.
hfsgen::VolumePlan plan(uint32_t extentsNodeSize, int catalogFragments, int files)
{
    hfsgen::VolumePlan p;
    p.volumeName = QStringLiteral("Overflow");
    p.blockSize = 512;
    p.extentsNodeSize = extentsNodeSize;
    p.catalogNodeSize = 4096;
    p.catalogFragments = catalogFragments;
    p.totalBytes = 48ull << 20;
    for (int i = 0; i < files; ++i) {
        const QString folder = QStringLiteral("/Folder %1").arg(i % 5);
        int data = 1;
        int resource = 0;
        if (i == 0 || i == files - 1)
            data = 17;
        else if (i == files / 2)
            data = 8 + 8 * 12;   // 12 records
        else if (i % 2 == 0)
            data = 9 + (i * 13) % 64;
        if (i % 7 == 3)
            resource = 9 + i % 20;
        p.entries << file(QStringLiteral("%1/File %2.bin").arg(folder).arg(i, 4, 10, QLatin1Char('0')), p.blockSize,
                          data, resource, uint32_t(1000 + i));
    }
    return p;
}

// A Quick (or Advance) Recovery of the volume with engine, whose state stays
// for the lookups and the saving thread.
bool scanVolume(DRIVEINFO *volume, CatalogFolderReceiver &receiver, QMacFileSysThread &engine, bool advance = false)
{
    engine.SetFolderReceiver(&receiver);
    QuickRecoveryMode = advance ? 0 : 1;
    AdvanceRecoveryMode = advance ? 1 : 0;
    SourceIsImage = 0;
    OpenUsingScanInfo = 0;
    CurrentSectorSize = volume->bytesPerSector;
    SelectedDevicePath = TextField(volume->devicePath);
    QSignalSpy finished(&engine, &QThread::finished);
    return engine.StartMacFileSysScan(volume->sectorCount, volume) && finished.wait(60000) && engine.wait(5000);
}

// The scan file at path loaded by engine, as Resume Recovery does.
bool resumeScan(const QString &path, CatalogFolderReceiver &receiver, QMacFileSysThread &engine)
{
    engine.SetFolderReceiver(&receiver);
    QuickRecoveryMode = 0;
    AdvanceRecoveryMode = 0;
    OpenUsingScanInfo = 1;
    ScanInfoPath = path;
    QSignalSpy finished(&engine, &QThread::finished);
    return engine.StartScanThread() && finished.wait(60000) && engine.wait(5000);
}

} // namespace

class TestOverflowTree : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void deepTrees_data();
    void deepTrees();
    void shortFilesSayWhy_data();
    void shortFilesSayWhy();

private:
    QTemporaryDir m_dir;
    bool m_istat = false;
};

void TestOverflowTree::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_istat = !QStandardPaths::findExecutable(QStringLiteral("istat")).isEmpty();
}

void TestOverflowTree::cleanup()
{
    ClearResultItemList();
    AbortRequested = 0;
    RecoverRequested = 0;
}

void TestOverflowTree::deepTrees_data()
{
    QTest::addColumn<uint>("nodeSize");
    QTest::addColumn<int>("catalogFragments");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("minDepth");
    QTest::newRow("512-byte nodes, three levels") << 512u << 1 << 100 << 3;
    QTest::newRow("512-byte nodes, the catalog's records first") << 512u << 30 << 100 << 3;
    QTest::newRow("1024-byte nodes, two levels") << 1024u << 1 << 40 << 2;
}

void TestOverflowTree::deepTrees()
{
    QFETCH(uint, nodeSize);
    QFETCH(int, catalogFragments);
    QFETCH(int, files);
    QFETCH(int, minDepth);

    const hfsgen::VolumePlan volumePlan = plan(nodeSize, catalogFragments, files);
    const QString image = m_dir.filePath(QStringLiteral("deep-%1-%2.img").arg(nodeSize).arg(catalogFragments));
    hfsgen::Layout layout;
    QString error;
    QVERIFY2(hfsgen::WriteVolume(volumePlan, image, 0, &layout, &error), qPrintable(error));
    QVERIFY2(int(layout.extentsDepth) >= minDepth, qPrintable(QString::number(layout.extentsDepth)));

    DRIVEINFO *volume = quickscan::WholeFileVolume(image, false);
    CatalogFolderReceiver receiver;
    QMacFileSysThread engine;
    QVERIFY(scanVolume(volume, receiver, engine));

    // Every file is listed: a catalog cut short by its own lookup would lose
    // some.
    QHash<uint32_t, const TREEITEM *> byId;
    for (const TREEITEM *t : ResultItemList)
        if (t->info.kind == ItemKindFile)
            byId.insert(t->info.itemId, t);
    QCOMPARE(int(byId.size()), files);

    int fragmented = 0;
    int sleuthChecked = 0;
    for (int i = 0; i < layout.entries.size(); ++i) {
        const hfsgen::EntryLayout &where = layout.entries.at(i);
        const TREEITEM *item = byId.value(where.cnid);
        QVERIFY2(item, qPrintable(volumePlan.entries.at(i).path));
        const Runs data = toRuns(BuildForkExtents(item->info, false, &engine));
        const Runs resource = toRuns(BuildForkExtents(item->info, true, &engine));
        QCOMPARE(data, Runs(where.dataExtents));
        QCOMPARE(resource, Runs(where.resourceExtents));
        const bool overflow = where.dataExtents.size() > 8 || where.resourceExtents.size() > 8;
        fragmented += overflow;
        if (m_istat && (overflow || i < 3)) {
            Runs sleuthData;
            Runs sleuthResource;
            QVERIFY(istatRuns(image, where.cnid, &sleuthData, &sleuthResource));
            QCOMPARE(joined(data), joined(sleuthData));
            QCOMPARE(joined(resource), joined(sleuthResource));
            ++sleuthChecked;
        }
    }
    QVERIFY(fragmented > 3);
    if (m_istat)
        QVERIFY(sleuthChecked >= fragmented);

    // Saved whole, every one.
    savingrun::CheckAllItems();
    const QString destination = m_dir.filePath(QStringLiteral("saved-%1-%2").arg(nodeSize).arg(catalogFragments));
    QVERIFY(QDir().mkpath(destination));
    QSavingFilesThread saver;
    const savingrun::Result saved = savingrun::RunSaving(saver, volume, destination, 60000);
    QVERIFY(saved.finished);
    QCOMPARE(saved.savedWhole, uint(files));
    QCOMPARE(saved.savedInPart, 0u);
    for (const hfsgen::Entry &e : volumePlan.entries) {
        const QString path = destination + QStringLiteral("/Root") + e.path;
        QVERIFY2(readFile(path) == hfsgen::ForkBytes(e, false), qPrintable(e.path));
        if (e.resourcePatternSize) {
            const QString sidecar = path.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/._")
                                    + path.section(QLatin1Char('/'), -1);
            QByteArray fork;
            QVERIFY(ParseAppleDouble(readFile(sidecar), nullptr, &fork));
            QVERIFY2(fork == hfsgen::ForkBytes(e, true), qPrintable(e.path));
        }
    }
    FreeDriveRecord(volume);
}

void TestOverflowTree::shortFilesSayWhy_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("why");
    QTest::newRow("extents tree gone") << "tree" << "the volume does not say where the rest lies";
    // A copy cut short: its volume header says the volume goes on.
    QTest::newRow("image cut inside the last file") << "cut" << "the rest lies past the end of the source";
    // A map entry that ends before its volume does, the source going on.
    QTest::newRow("record ends inside the last file") << "record" << "the rest lies past the end of the volume";
    // Advance Recovery reads no extents-overflow file, on a volume that still
    // mounts too.
    const QString advance = QStringLiteral("Advance Recovery keeps only the extents held in a file's catalog record, "
                                           "and Quick Recovery may save the file whole while the volume still mounts");
    QTest::newRow("Advance Recovery") << "advance" << advance;
    QTest::newRow("Advance Recovery resumed from its scan file") << "resumed" << advance;
}

void TestOverflowTree::shortFilesSayWhy()
{
    // A file that comes out short is said to be short, with how far it came
    // and why; none of it is called zero-filled.
    QFETCH(QString, damage);
    QFETCH(QString, why);
    const hfsgen::VolumePlan volumePlan = plan(1024, 1, 40);
    const QString image = m_dir.filePath(QStringLiteral("short-%1.img").arg(damage));
    hfsgen::Layout layout;
    QVERIFY(hfsgen::WriteVolume(volumePlan, image, 0, &layout));
    const int last = volumePlan.entries.size() - 1;
    const hfsgen::EntryLayout &lastFile = layout.entries.at(last);
    QVERIFY(lastFile.dataExtents.size() > 8);
    const bool advance = damage == QLatin1String("advance") || damage == QLatin1String("resumed");
    // The log names a file by its path below the chosen folder.
    QString shortName;
    uint64_t savedBytes = 0;
    uint64_t cut = 0;
    if (damage == QLatin1String("tree") || advance) {
        // The first file ends after the eight extents of its record: for
        // "tree", every node of the extents tree but its header is zeroed, so
        // no fork finds its further extents (the catalog still lies in one
        // extent); Advance Recovery looks for none on the sound volume.
        if (!advance)
            for (uint32_t n = 1; n < layout.extentsNodes; ++n)
                QVERIFY(hfsgen::PokeBytes(image, layout.extentsNodeOffset(n),
                                          QByteArray(int(layout.extentsNodeSize), 0)));
        shortName = QStringLiteral("Root") + volumePlan.entries.at(0).path;
        for (int i = 0; i < 8; ++i)
            savedBytes += uint64_t(layout.entries.at(0).dataExtents.at(i).second) * layout.blockSize;
    } else {
        // The image, or only the volume's record, ends one block into the
        // last file's last extent.
        cut = layout.blockOffset(lastFile.dataExtents.last().first) + layout.blockSize;
        if (damage == QLatin1String("cut"))
            QVERIFY(QFile::resize(image, qint64(cut)));
        shortName = QStringLiteral("Root") + volumePlan.entries.at(last).path;
        for (int i = 0; i + 1 < lastFile.dataExtents.size(); ++i)
            savedBytes += uint64_t(lastFile.dataExtents.at(i).second) * layout.blockSize;
        savedBytes += layout.blockSize;
    }

    DRIVEINFO *volume = damage == QLatin1String("record") ? quickscan::VolumeRecord(image, 0, cut / 512, false)
                                                          : quickscan::WholeFileVolume(image, false);
    CatalogFolderReceiver receiver;
    QMacFileSysThread engine;
    QVERIFY(scanVolume(volume, receiver, engine, advance));
    // The scan saved and loaded again by an engine of its own, which the
    // saving thread then reads through.
    std::unique_ptr<QMacFileSysThread> resumed;
    if (damage == QLatin1String("resumed")) {
        const QString scanFile = m_dir.filePath(QStringLiteral("advance.scan"));
        uint8_t block[32] = "Overflow";
        QString error;
        QVERIFY2(engine.WriteScanInfoFile(volume, scanFile, 0, QString::fromUtf8(TextField(volume->devicePath)), block,
                                          &error),
                 qPrintable(error));
        resumed = std::make_unique<QMacFileSysThread>();
        QVERIFY(resumeScan(scanFile, receiver, *resumed));
        QCOMPARE(resumed->ListingMode(), uint8_t(ScanModeAdvance));
    }

    savingrun::CheckAllItems();
    const QString destination = m_dir.filePath(QStringLiteral("short-saved-%1").arg(damage));
    QVERIFY(QDir().mkpath(destination));
    QSavingFilesThread saver;
    const savingrun::Result saved = savingrun::RunSaving(saver, volume, destination, 60000);
    FreeDriveRecord(volume);
    QVERIFY(saved.finished);
    QVERIFY(saved.savedInPart > 0);
    const uint64_t size = volumePlan.entries.at(damage == QLatin1String("cut") || damage == QLatin1String("record") ? last : 0).dataPatternSize;
    const QString line = QStringLiteral("%1 was saved short: %2 of its %3 bytes; %4.")
                             .arg(shortName).arg(savedBytes).arg(size).arg(why);
    QVERIFY2(saved.states().contains(line), qPrintable(saved.states().join(QLatin1Char('\n'))));
    QVERIFY(saved.states().contains(shortName + QStringLiteral(" is not/partially recovered.")));
    QVERIFY2(saved.reason.contains(QStringLiteral("%1 file(s) were saved short of their size").arg(saved.savedInPart)),
             qPrintable(saved.reason));
    // The job's reason says why Advance Recovery saved them short; Quick
    // Recovery's short files have the volume's reasons only.
    const QString advanceReason =
        QStringLiteral("%1 of them end where the extents held in their catalog records end: Advance Recovery keeps "
                       "only those, and does not read the extents-overflow file. Quick Recovery may save them whole "
                       "while the volume still mounts.")
            .arg(saved.savedInPart);
    QVERIFY2(saved.reason.contains(advanceReason) == advance, qPrintable(saved.reason));
    QVERIFY2(saved.reason.contains(QLatin1String("Advance Recovery")) == advance, qPrintable(saved.reason));
}

QTEST_GUILESS_MAIN(TestOverflowTree)
#include "tst_overflowtree.moc"
