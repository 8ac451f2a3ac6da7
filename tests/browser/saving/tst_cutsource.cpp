// Sources cut short inside their volume, as a copy that stopped early leaves
// them: an iPod image (Apple map, firmware, HFS+ volume) cut inside the
// volume, and a hard-drive image of ours whose Apple_HFS entry counts more
// sectors than the image holds. Each is scanned in Quick, Advance and Deleted
// File Recovery and saved: every file that lies wholly inside the source
// comes back byte-identical, one that reaches past its end comes back as far
// as the source goes and is reported short, and nothing is ever read past the
// source's end (nor the image's trailer). The Quick listing is also written to
// a scan file and resumed, as Continue does. A source that changes after the
// scan is still refused.

#include "hfsgen.h"
#include "mediafixtures.h"
#include "partmapgen.h"
#include "quickscan.h"
#include "rawfixtures.h"
#include "savingrun.h"

#include "browser/saving/qsavingfilesthread.h"
#include "browser/saving/savingglobals.h"
#include "hfs/catalogfolderreceiver.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "media/sourcecheck.h"
#include "raw/qrawrecoverythread.h"
#include "raw/rawglobals.h"
#include "raw/rawresultreceiver.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cstring>

using savingrun::ReadTree;

namespace {

constexpr uint32_t BlockSize = 4096;
constexpr uint32_t BmpFormatId = 16;   // the table position of the bitmap finder

// What a save wrote, by file name (every name of the fixtures is unique).
QMap<QString, QByteArray> savedByName(const QString &destination)
{
    QMap<QString, QByteArray> byName;
    const QMap<QString, QByteArray> tree = ReadTree(destination);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QString name = it.key().section(QLatin1Char('/'), -1);
        if (!it.key().endsWith(QLatin1Char('/')) && !name.startsWith(QLatin1String("._")))
            byName.insert(name, it.value());
    }
    return byName;
}

} // namespace

class TestCutSource : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void catalogModes_data();
    void catalogModes();
    void deletedFileRecovery_data();
    void deletedFileRecovery();
    void resumedScan();
    void changedAfterTheScan_data();
    void changedAfterTheScan();

private:
    struct Fixture {
        QString path;
        uint64_t cut = 0;            // bytes of the source a listing may read
        hfsgen::VolumePlan plan;
        hfsgen::Layout layout;
        bool image = false;          // one of our images: the volume is found by ImageVolumes
        int cutEntry = 0;            // the bitmap the cut falls in
    };
    // The fork bytes a save can take from the source: whole blocks from
    // each extent's start, the last one cut at the source's end.
    static uint64_t bytesBeforeCut(const Fixture &f, int entry);
    bool makeIpodImage();
    bool makeHardDriveImage();
    // The volume record of the fixture's Apple_HFS entry, as the program
    // finds it (fresh drive list).
    DRIVEINFO *volumeOf(const Fixture &f);
    QString newDestination();
    // Saves every checked item and compares each file with what the writer
    // placed; sets whole and cutShort.
    void saveAndCompare(const Fixture &f, DRIVEINFO *volume, bool raw, int *whole = nullptr,
                        int *cutShort = nullptr);

    QTemporaryDir m_dir;
    Fixture m_ipod;
    Fixture m_disk;
    std::unique_ptr<CatalogFolderReceiver> m_receiver;
    std::unique_ptr<QMacFileSysThread> m_engine;
    int m_destinations = 0;
};

hfsgen::VolumePlan cutPlan(const QString &name, uint64_t bytes)
{
    hfsgen::VolumePlan plan;
    plan.volumeName = name;
    plan.totalBytes = bytes;
    plan.blockSize = BlockSize;
    for (int i = 0; i < 36; ++i) {
        hfsgen::Entry e;
        if (i % 3 == 2) {
            e.path = QStringLiteral("/Pics/Pic%1.bmp").arg(i, 2, 10, QLatin1Char('0'));
            e.data = rawfix::Bitmap(40 + 7 * i, 50, uint32_t(i));
        } else {
            e.path = QStringLiteral("/Music/Song%1.bin").arg(i, 2, 10, QLatin1Char('0'));
            e.dataPatternSize = 9000 + uint64_t(i) * 1733;
            e.patternSeed = uint32_t(1000 + i);
            e.dataFragments = i % 4 == 1 ? 3 : 1;
        }
        e.createDate = 3'500'000'000u + uint32_t(i) * 86400;
        e.modifyDate = e.createDate + 60;
        plan.entries << e;
    }
    return plan;
}

uint64_t TestCutSource::bytesBeforeCut(const Fixture &f, int entry)
{
    const hfsgen::Entry &e = f.plan.entries.at(entry);
    uint64_t remaining = hfsgen::ForkSize(e, false);
    uint64_t taken = 0;
    for (const auto &extent : f.layout.entries.at(entry).dataExtents) {
        const uint64_t start = f.layout.blockOffset(extent.first);
        const uint64_t bytes = qMin<uint64_t>(uint64_t(extent.second) * BlockSize, remaining);
        if (start >= f.cut)
            break;
        const uint64_t inside = qMin(bytes, f.cut - start);
        taken += inside;
        remaining -= inside;
        if (inside < bytes)
            break;
    }
    return taken;
}

// The cut falls inside a bitmap's second block, well after the catalog:
// Quick Recovery still lists the whole volume, and the Deleted File Recovery
// finds the bitmap up to the cut.
static uint64_t cutInside(const hfsgen::Layout &layout, int entry)
{
    return layout.blockOffset(layout.entries.at(entry).dataExtents.first().first) + BlockSize + 1234;
}

bool TestCutSource::makeIpodImage()
{
    // An iPod's layout, small: the map, 2048 sectors of firmware, then an
    // HFS+ volume of 16384 sectors from sector 2112.
    m_ipod.path = m_dir.filePath(QStringLiteral("ipod.img"));
    const partmapgen::Disk disk = partmapgen::IpodLayout(2112 + 16384, 2048);
    if (!partmapgen::WriteDisk(disk, m_ipod.path))
        return false;
    m_ipod.plan = cutPlan(QStringLiteral("IPOD"), 16384ull * 512);
    if (!hfsgen::WriteVolume(m_ipod.plan, m_ipod.path, 2112ull * 512, &m_ipod.layout))
        return false;
    m_ipod.cutEntry = 23;
    m_ipod.cut = cutInside(m_ipod.layout, m_ipod.cutEntry);
    return QFile::resize(m_ipod.path, qint64(m_ipod.cut));
}

bool TestCutSource::makeHardDriveImage()
{
    // One of our hard-drive images whose Apple_HFS entry counts 1000
    // sectors more than the image holds: the volume was written whole, the
    // image keeps its first sectors (up to inside the same bitmap) and ends
    // in its trailer.
    m_disk.path = m_dir.filePath(QStringLiteral("disk.dmg"));
    m_disk.image = true;
    // Near the end of the files: what follows fits the 1000 sectors.
    m_disk.cutEntry = 32;
    hfsgen::Layout first;
    QString error;
    if (!hfsgen::WriteVolume(cutPlan(QStringLiteral("Disk"), 8000 * 512), m_dir.filePath(QStringLiteral("probe")),
                             64 * 512, &first, &error))
        return false;
    const uint64_t sectors = cutInside(first, m_disk.cutEntry) / 512;
    const uint64_t entrySectors = sectors - 64 + 1000;
    if (!partmapgen::WriteDisk(partmapgen::ApmLayout(64 + entrySectors, 64), m_disk.path))
        return false;
    m_disk.plan = cutPlan(QStringLiteral("Disk"), entrySectors * 512);
    if (!hfsgen::WriteVolume(m_disk.plan, m_disk.path, 64 * 512, &m_disk.layout, &error)) {
        qWarning() << error;
        return false;
    }
    m_disk.cut = sectors * 512;
    return QFile::resize(m_disk.path, qint64(m_disk.cut))
           && partmapgen::AppendImageTrailer(m_disk.path, ImageKindHardDrive, uint32_t(sectors), 512);
}

void TestCutSource::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(makeIpodImage());
    QVERIFY(makeHardDriveImage());
    for (const Fixture *f : {&m_ipod, &m_disk}) {
        // Cut inside the volume, after what the catalog needs; some files
        // lie wholly before the cut, some across it, some past it.
        const uint64_t volumeEnd = f->layout.volumeOffset + f->layout.volumeBytes;
        QVERIFY(f->cut < volumeEnd);
        for (const auto &extent : f->layout.catalogExtents + f->layout.extentsExtents)
            QVERIFY(f->layout.blockOffset(extent.first + extent.second) <= f->cut);
        const auto &cutExtent = f->layout.entries.at(f->cutEntry).dataExtents.first();
        QVERIFY(f->layout.blockOffset(cutExtent.first) + BlockSize < f->cut);
        QVERIFY(f->layout.blockOffset(cutExtent.first + cutExtent.second) > f->cut);
    }
    m_receiver = std::make_unique<CatalogFolderReceiver>();
    m_engine = std::make_unique<QMacFileSysThread>();
    m_engine->SetFolderReceiver(m_receiver.get());
    HeaderFilePath = m_dir.filePath(QStringLiteral("HeaderFile.cfg"));
    QVERIFY(rawfix::WriteHeaderTable(HeaderFilePath, rawfix::TableWith({{BmpFormatId, rawfix::Row("BMP", 0, "BM", 64)}})));
}

void TestCutSource::init()
{
    AbortRequested = 0;
    RecoverRequested = 0;
    ITunesDBSaveMode = 0;
    FreeActiveFilter();
    FreeDriveList();
    ClearResultItemList();
}

void TestCutSource::cleanup()
{
    mediafix::UnwatchReads();
    FreeDriveList();
}

DRIVEINFO *TestCutSource::volumeOf(const Fixture &f)
{
    FreeDriveList();
    if (f.image) {
        IMAGETRAILER trailer{};
        if (ReadImageTrailerFile(QFile::encodeName(f.path).constData(), trailer) != ImageTrailerStatus::Ok)
            return nullptr;
        DRIVEINFO *image = NewImageRecord(QFile::encodeName(f.path), trailer);
        AppendDriveRecord(image);
        const QList<DRIVEINFO *> volumes = ImageVolumes(image);
        return volumes.size() == 1 ? volumes.first() : nullptr;
    }
    // The cut image read as a device is: its map says where the volume is.
    DRIVEINFO *device = quickscan::ScannedDisk(f.path, f.cut / 512);
    device->sizeBytes = f.cut;
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->parentId == device->id && r->sectorCount)
            return r;
    return nullptr;
}

QString TestCutSource::newDestination()
{
    const QString dest = m_dir.filePath(QStringLiteral("out%1").arg(++m_destinations));
    QDir().mkpath(dest);
    return dest;
}

void TestCutSource::saveAndCompare(const Fixture &f, DRIVEINFO *volume, bool raw, int *wholeCount, int *shortCount)
{
    savingrun::CheckAllItems();
    const QString dest = newDestination();
    QSavingFilesThread saver;
    const savingrun::Result r = savingrun::RunSaving(saver, volume, dest);
    QVERIFY(r.finished);
    QVERIFY2(r.end == int(SavingEnd::Completed), qPrintable(r.reason));
    const QMap<QString, QByteArray> saved = savedByName(dest);
    int whole = 0;
    int cutShort = 0;
    if (!raw) {
        for (int i = 0; i < f.plan.entries.size(); ++i) {
            const hfsgen::Entry &e = f.plan.entries.at(i);
            const QString name = e.path.section(QLatin1Char('/'), -1);
            const QByteArray bytes = hfsgen::ForkBytes(e, false);
            const uint64_t inside = bytesBeforeCut(f, i);
            QVERIFY2(saved.contains(name), qPrintable(name));
            QCOMPARE(saved.value(name), bytes.left(int(inside)));
            if (inside == uint64_t(bytes.size())) {
                ++whole;
                QCOMPARE(savingrun::FindItem(name)->info.checkState, CheckStateUnchecked);
                continue;
            }
            // Saved as far as the source goes, said so, and left checked.
            ++cutShort;
            const QString line = QStringLiteral("%1 was saved short: %2 of its %3 bytes; the rest lies past the "
                                                "end of the source.")
                                     .arg(QStringLiteral("Root") + e.path)
                                     .arg(inside)
                                     .arg(bytes.size());
            QVERIFY2(r.states().contains(line), qPrintable(line));
            QCOMPARE(savingrun::FindItem(name)->info.checkState, CheckStateChecked);
        }
    } else {
        // Each find from its start sector, up to its size; none reaches past
        // the source.
        for (const TREEITEM *item : ResultItemSnapshot()) {
            if (item->info.kind != ItemKindFile)
                continue;
            QVERIFY(item->info.startSector * 512 + item->info.dataSize <= f.cut);
            QFile source(f.path);
            QVERIFY(source.open(QIODevice::ReadOnly) && source.seek(qint64(item->info.startSector * 512)));
            QCOMPARE(saved.value(TreeItemName(item)), source.read(qint64(item->info.dataSize)));
        }
        // Every bitmap that lies wholly before the cut is found whole; the
        // one across it up to the cut, the part of its last sector too.
        for (int i = 0; i < f.plan.entries.size(); ++i) {
            const hfsgen::Entry &e = f.plan.entries.at(i);
            if (!e.path.endsWith(QLatin1String(".bmp")))
                continue;
            const uint64_t sector = f.layout.blockOffset(f.layout.entries.at(i).dataExtents.first().first) / 512;
            const TREEITEM *find = nullptr;
            for (const TREEITEM *item : ResultItemSnapshot())
                if (item->info.kind == ItemKindFile && item->info.startSector == sector)
                    find = item;
            if (sector * 512 >= f.cut) {
                QVERIFY(!find);
                continue;
            }
            QVERIFY2(find, qPrintable(e.path));
            const uint64_t expected = qMin<uint64_t>(e.data.size(), f.cut - sector * 512);
            QCOMPARE(saved.value(TreeItemName(find)), e.data.left(int(expected)));
            ++(expected == uint64_t(e.data.size()) ? whole : cutShort);
        }
    }
    if (!raw) {
        QCOMPARE(r.savedWhole, uint(whole));
        QCOMPARE(r.savedInPart, uint(cutShort));
        QVERIFY(r.states().contains(QStringLiteral("Total Recovered Files: ") + QString::number(whole)));
        QVERIFY(r.states().contains(QStringLiteral("Total Partially Recovered Files: ") + QString::number(cutShort)));
        QVERIFY2(r.reason.startsWith(QStringLiteral("%1 file(s) were saved short").arg(cutShort)),
                 qPrintable(r.reason));
    }
    if (wholeCount)
        *wholeCount = whole;
    if (shortCount)
        *shortCount = cutShort;
}

void TestCutSource::catalogModes_data()
{
    QTest::addColumn<bool>("hardDrive");
    QTest::addColumn<bool>("advance");
    QTest::newRow("iPod image cut inside its volume, Quick") << false << false;
    QTest::newRow("iPod image cut inside its volume, Advance") << false << true;
    QTest::newRow("hard-drive image shorter than its map entry, Quick") << true << false;
    QTest::newRow("hard-drive image shorter than its map entry, Advance") << true << true;
}

void TestCutSource::catalogModes()
{
    QFETCH(bool, hardDrive);
    QFETCH(bool, advance);
    const Fixture &f = hardDrive ? m_disk : m_ipod;
    DRIVEINFO *volume = volumeOf(f);
    QVERIFY(volume);
    // The map entry runs past the source: the volume is listed all the same.
    QVERIFY(VolumeEndByte(volume->firstSector, volume->sectorCount, 512) > f.cut);
    mediafix::WatchReads();
    QVERIFY(quickscan::ScanOn(*m_engine, volume, advance));
    // Every file of the volume is listed: its catalog lies inside.
    int listed = 0;
    for (const TREEITEM *item : ResultItemSnapshot())
        listed += item->info.kind == ItemKindFile ? 1 : 0;
    QCOMPARE(listed, f.plan.entries.size());

    int whole = 0;
    int cutShort = 0;
    saveAndCompare(f, volume, false, &whole, &cutShort);
    // Nothing was read at or past the cut: not the trailer, not zeros.
    QVERIFY2(mediafix::FurthestRead <= f.cut, qPrintable(QString::number(mediafix::FurthestRead)));
    // Files lie in entry order: those before the bitmap the cut falls in are
    // whole, it and all after it short.
    QCOMPARE(whole, f.cutEntry);
    QCOMPARE(cutShort, f.plan.entries.size() - f.cutEntry);
}

void TestCutSource::deletedFileRecovery_data()
{
    QTest::addColumn<bool>("hardDrive");
    QTest::newRow("iPod image cut inside its volume") << false;
    QTest::newRow("hard-drive image shorter than its map entry") << true;
}

void TestCutSource::deletedFileRecovery()
{
    QFETCH(bool, hardDrive);
    const Fixture &f = hardDrive ? m_disk : m_ipod;
    DRIVEINFO *volume = volumeOf(f);
    QVERIFY(volume);
    mediafix::WatchReads();
    QVERIFY(rawfix::RunRawScan(volume));
    int whole = 0;
    int cutShort = 0;
    saveAndCompare(f, volume, true, &whole, &cutShort);
    QVERIFY2(mediafix::FurthestRead <= f.cut, qPrintable(QString::number(mediafix::FurthestRead)));
    // Every third entry is a bitmap; the one the cut falls in is found up to
    // the cut, those after it not at all.
    QCOMPARE(whole, f.cutEntry / 3);
    QCOMPARE(cutShort, 1);
}

void TestCutSource::resumedScan()
{
    // The Quick listing of the cut iPod image, written to a scan file and
    // resumed: Continue's check takes the source, and the files save as from
    // the scan itself.
    DRIVEINFO *volume = volumeOf(m_ipod);
    QVERIFY(volume);
    QVERIFY(quickscan::ScanOn(*m_engine, volume));
    const QString scanFile = m_dir.filePath(QStringLiteral("ipod.scan"));
    uint8_t block[32] = {};
    std::memcpy(block, "IPOD", 4);
    QString error;
    QVERIFY2(m_engine->WriteScanInfoFile(volume, scanFile, 1, QFile::decodeName(TextField(volume->devicePath)), block,
                                         &error),
             qPrintable(error));

    QVERIFY(m_engine->ReadScanInfoHeader(scanFile));
    LISTINGSOURCE source;
    QVERIFY(m_engine->LastScanInfoSource(&source));
    QCOMPARE(source.scanned.bytes, m_ipod.cut);
    QString reason;
    QVERIFY2(CheckListingSource(source, &reason), qPrintable(reason));

    QuickRecoveryMode = 0;
    AdvanceRecoveryMode = 0;
    OpenUsingScanInfo = 1;
    ScanInfoPath = scanFile;
    QSignalSpy finished(m_engine.get(), &QThread::finished);
    QVERIFY(m_engine->StartScanThread());
    QVERIFY((!finished.isEmpty() || finished.wait(30000)) && m_engine->wait(5000));
    OpenUsingScanInfo = 0;
    QCOMPARE(m_engine->LoadedMode(), uint8_t(1));
    mediafix::WatchReads();
    saveAndCompare(m_ipod, DriveListHead, false);
    QVERIFY(mediafix::FurthestRead <= m_ipod.cut);
}

void TestCutSource::changedAfterTheScan_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("cut further") << "cut";
    QTest::newRow("grown") << "grow";
    QTest::newRow("another file of the same size in its place") << "replace";
}

void TestCutSource::changedAfterTheScan()
{
    QFETCH(QString, change);
    const QString path = m_dir.filePath(QStringLiteral("changing.img"));
    QFile::remove(path);
    QVERIFY(QFile::copy(m_ipod.path, path));
    Fixture copy = m_ipod;
    copy.path = path;
    DRIVEINFO *volume = volumeOf(copy);
    QVERIFY(volume);
    QVERIFY(quickscan::ScanOn(*m_engine, volume));
    if (change == QLatin1String("cut")) {
        QVERIFY(QFile::resize(path, 1 << 20));
    } else if (change == QLatin1String("grow")) {
        QVERIFY(QFile::resize(path, qint64(m_ipod.cut + 512)));
    } else {
        const QString other = path + QStringLiteral(".new");
        QFile::remove(other);
        QVERIFY(QFile::copy(m_ipod.path, other));
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(other, path));
    }
    savingrun::CheckAllItems();
    const QString dest = newDestination();
    QSavingFilesThread saver;
    const savingrun::Result r = savingrun::RunSaving(saver, volume, dest);
    QVERIFY(r.finished);
    QCOMPARE(r.end, int(SavingEnd::Failed));
    const QString expected =
        change == QLatin1String("replace")
            ? QStringLiteral("The source %1 is not the one that was scanned: another file or device has taken its "
                             "place.")
                  .arg(path)
            : QStringLiteral("The source %1 holds %2 bytes, but it held %3 when it was scanned: it has been cut short "
                             "or replaced.")
                  .arg(path)
                  .arg(change == QLatin1String("cut") ? 1 << 20 : m_ipod.cut + 512)
                  .arg(m_ipod.cut);
    QVERIFY2(r.reason.startsWith(expected), qPrintable(r.reason));
    QCOMPARE(ReadTree(dest).size(), 0);
}

QTEST_GUILESS_MAIN(TestCutSource)
#include "tst_cutsource.moc"
