// A source that is no longer what was scanned, though of the same size: a
// volume's image replaced by another volume's, a device stand-in written
// over in place, one of our images made again. Continue (a scan file's
// check) and Recover refuse them with a reason and write nothing; the same
// volume mounted or written since is taken and the log says so. For a
// Deleted File Recovery listing each find is looked at before it is saved: a
// find whose start sector no longer holds its format's signature is not
// written. Finds that the source's end cuts are saved as far as it goes and
// said to be short, also when the scan is resumed from its file.

#include "hfsgen.h"
#include "hfsutilsvolume.h"
#include "partmapgen.h"
#include "quickscan.h"
#include "rawfixtures.h"
#include "savingrun.h"

#include "browser/saving/qsavingfilesthread.h"
#include "browser/saving/savingglobals.h"
#include "hfs/catalogfolderreceiver.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "hfs/scaninfofile.h"
#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/sourcecheck.h"
#include "raw/rawglobals.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using savingrun::ReadTree;

namespace {

constexpr uint32_t BmpFormatId = 16;   // the table position of the bitmap finder
constexpr uint32_t VolumeCreated = 3'600'000'000u;
constexpr uint64_t WrappedSector = 80;   // the wrapped volume's first sector

hfsgen::VolumePlan volumePlan(uint32_t createDate)
{
    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("IPOD");
    plan.totalBytes = 2ull << 20;
    plan.createDate = createDate;
    for (int i = 0; i < 6; ++i) {
        hfsgen::Entry e;
        e.path = QStringLiteral("/Music/Song%1.bin").arg(i);
        e.dataPatternSize = 3000 + uint64_t(i) * 1500;
        e.patternSeed = createDate + uint32_t(i);
        e.createDate = VolumeCreated + uint32_t(i) * 86400;
        e.modifyDate = e.createDate + 60;
        plan.entries << e;
    }
    return plan;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes bytes over the file in place: the same file (the same inode, as a
// device node stays), holding something else.
bool overwrite(const QString &path, const QByteArray &bytes, qint64 at = 0)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.seek(at) && f.write(bytes) == bytes.size();
}

// A trailer made at `creation` after the file's sectors.
bool putTrailer(const QString &path, uint32_t kind, const QByteArray &creation)
{
    const qint64 size = QFileInfo(path).size();
    IMAGETRAILER trailer = NewImageTrailer();
    trailer.kind = kind;
    trailer.sectorCount = uint32_t(size / 512);
    trailer.bytesPerSector = 512;
    CopyTextField(trailer.creationText, creation);
    return overwrite(path, ImageTrailerToBytes(trailer), size);
}

// The volume mounted and written: modification date, write count, free
// blocks and the mount bits of the header at headerByte (HFS+ or HFS).
bool useVolume(const QString &path, uint64_t headerByte, bool plainHfs)
{
    if (plainHfs)
        return hfsgen::PokeBigEndian(path, headerByte + 6, 3'700'000'000u, 4)
               && hfsgen::PokeBigEndian(path, headerByte + 70, 99, 4)
               && hfsgen::PokeBigEndian(path, headerByte + 34, 5, 2)
               && hfsgen::PokeBigEndian(path, headerByte + 10, 0x8000, 2);
    return hfsgen::PokeBigEndian(path, headerByte + 20, 3'700'000'000u, 4)
           && hfsgen::PokeBigEndian(path, headerByte + 68, 99, 4)
           && hfsgen::PokeBigEndian(path, headerByte + 48, 5, 4)
           && hfsgen::PokeBigEndian(path, headerByte + 4, 0x2100, 4);
}

const QString Mounted = QStringLiteral("The volume on %1 has changed since it was scanned (these differ: modification "
                                       "date, write count, free blocks, attributes): it has been mounted or written "
                                       "since.");
const QString Another = QStringLiteral("The source %1 does not hold the volume that was scanned (these differ: "
                                       "creation date): another disk or image of the same size has taken its place.");

struct RecordFree {
    void operator()(DRIVEINFO *r) const { FreeDriveRecord(r); }
};
using Record = std::unique_ptr<DRIVEINFO, RecordFree>;

} // namespace

class TestSourceIdentity : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void resumedScan_data();
    void resumedScan();
    void liveScan_data();
    void liveScan();
    void rawFindsLookedAt_data();
    void rawFindsLookedAt();
    void rawFindsCutByTheEnd_data();
    void rawFindsCutByTheEnd();
    void resumedRawScan_data();
    void resumedRawScan();
    void benchResume();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString newDestination();
    bool copyFixture(const QString &from, const QString &to);
    // A Quick Recovery of volume on the test's engine.
    bool scan(DRIVEINFO *volume);
    // Loads a scan file on the engine as a resume run does; the engine's log
    // entries' states go to states.
    bool load(const QString &scanFile, QStringList *states);
    // Continue's check of a scan file: empty when it goes on, else the reason.
    QString continueCheck(const QString &scanFile);
    // A raw listing by hand: the root, a format folder and finds (sector,
    // size, size kind) of a sparse source of 64 sectors.
    void rawListing(const QString &source, const QString &folder,
                    const QList<std::tuple<uint64_t, uint64_t, uint8_t>> &finds);
    static int runBench(const QStringList &args, QString *errors);
    // Recover of every item from the listing's source: refused with reason
    // (nothing written), or every file saved whole, the log saying whether
    // the volume changed since the scan.
    void recover(DRIVEINFO *volume, const QString &source, const QString &reason, int files, bool changed);

    QTemporaryDir m_dir;
    QString m_volume;       // HFS+ volume filling its file
    QString m_other;        // another HFS+ volume of the same size (another creation date)
    QString m_hfs;          // HFS volume filling its file
    QString m_hfsOther;     // the same, created at another moment
    QString m_image;        // a hard-drive image of ours: map, HFS+ volume, trailer
    QString m_wrapper;      // a map whose volume is an HFS wrapper around an HFS+ volume
    QString m_bitmaps;      // a raw source of 64 sectors: bitmaps at sectors 8 and 16
    std::unique_ptr<CatalogFolderReceiver> m_receiver;
    std::unique_ptr<QMacFileSysThread> m_engine;
    int m_destinations = 0;
};

void TestSourceIdentity::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_volume = path(QStringLiteral("volume.img"));
    m_other = path(QStringLiteral("other.img"));
    QString error;
    QVERIFY2(hfsgen::WriteVolume(volumePlan(VolumeCreated), m_volume, 0, nullptr, &error), qPrintable(error));
    QVERIFY2(hfsgen::WriteVolume(volumePlan(VolumeCreated + 3600), m_other, 0, nullptr, &error), qPrintable(error));
    QCOMPARE(QFileInfo(m_other).size(), QFileInfo(m_volume).size());

    m_hfs = path(QStringLiteral("hfs.img"));
    hfsutilsvolume::Volume hfs(m_hfs);
    QVERIFY2(hfs.create(1 << 20, QStringLiteral("Plain")), qPrintable(hfs.error()));
    hfsutilsvolume::Item song;
    song.path = QStringLiteral("/Music/Song");
    song.data = hfsgen::PatternBytes(5000, 9);
    song.createDate = VolumeCreated;
    QVERIFY2(hfs.add(song), qPrintable(hfs.error()));
    // The same volume made at another second: only its creation date tells.
    m_hfsOther = path(QStringLiteral("hfs-other.img"));
    QVERIFY(QFile::copy(m_hfs, m_hfsOther));
    QVERIFY(hfsgen::PokeBigEndian(m_hfsOther, 1024 + 2, VolumeCreated - 1, 4));

    m_image = path(QStringLiteral("disk.dmg"));
    QVERIFY(partmapgen::WriteDisk(partmapgen::ApmLayout(64 + 4096, 64), m_image));
    QVERIFY2(hfsgen::WriteVolume(volumePlan(VolumeCreated), m_image, 64 * 512, nullptr, &error), qPrintable(error));
    QVERIFY(QFile::resize(m_image, (64 + 4096) * 512));
    QVERIFY(putTrailer(m_image, ImageKindHardDrive, "Mon Dec 14 2026 , 13:53:23"));

    // The wrapper's master directory block at sector 64 + 2, its embedded
    // volume from its allocation block 2: sector 80.
    m_wrapper = path(QStringLiteral("wrapper.img"));
    QVERIFY(partmapgen::WriteDisk(partmapgen::ApmLayout(WrappedSector + 4096, 64), m_wrapper));
    partmapgen::MasterDirectoryBlock wrapper;
    wrapper.embedSignature = 0x482B;
    wrapper.embedStartBlock = 2;
    wrapper.embedBlockCount = 512;
    QVERIFY(partmapgen::WriteMasterDirectoryBlock(m_wrapper, 64 * 512, wrapper));
    QVERIFY(hfsgen::PokeBigEndian(m_wrapper, 64 * 512 + 1024 + 2, VolumeCreated, 4));
    QVERIFY2(hfsgen::WriteVolume(volumePlan(VolumeCreated), m_wrapper, WrappedSector * 512, nullptr, &error),
             qPrintable(error));

    m_bitmaps = path(QStringLiteral("bitmaps.img"));
    rawfix::SparseImage bitmaps(m_bitmaps, 64);
    QVERIFY(bitmaps.isValid());
    QVERIFY(bitmaps.put(8, rawfix::Bitmap(30, 20, 8)));
    QVERIFY(bitmaps.put(16, rawfix::Bitmap(20, 10, 16)));

    m_receiver = std::make_unique<CatalogFolderReceiver>();
    m_engine = std::make_unique<QMacFileSysThread>();
    m_engine->SetFolderReceiver(m_receiver.get());
}

void TestSourceIdentity::init()
{
    AbortRequested = 0;
    RecoverRequested = 0;
    ITunesDBSaveMode = 0;
    OpenUsingScanInfo = 0;
    FreeActiveFilter();
    FreeDriveList();
    ClearResultItemList();
    HeaderFilePath = path(QStringLiteral("HeaderFile.cfg"));
    QVERIFY(rawfix::WriteHeaderTable(HeaderFilePath,
                                     rawfix::TableWith({{BmpFormatId, rawfix::Row("BMP", 0, "BM", 64)}})));
}

void TestSourceIdentity::cleanup()
{
    FreeDriveList();
    ClearResultItemList();
    HfsListing = 0;
    RawListing = 0;
}

QString TestSourceIdentity::newDestination()
{
    const QString dest = path(QStringLiteral("out%1").arg(++m_destinations));
    QDir().mkpath(dest);
    return dest;
}

bool TestSourceIdentity::copyFixture(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

bool TestSourceIdentity::scan(DRIVEINFO *volume)
{
    return quickscan::ScanOn(*m_engine, volume);
}

bool TestSourceIdentity::load(const QString &scanFile, QStringList *states)
{
    QuickRecoveryMode = 0;
    AdvanceRecoveryMode = 0;
    DeletedFileRecoveryMode = 0;
    HfsListing = 0;
    RawListing = 0;
    OpenUsingScanInfo = 1;
    ScanInfoPath = scanFile;
    QSignalSpy logs(m_engine.get(), &QMacFileSysThread::CreateMacFileSysLog);
    QSignalSpy finished(m_engine.get(), &QThread::finished);
    const bool done =
        m_engine->StartScanThread() && (!finished.isEmpty() || finished.wait(30000)) && m_engine->wait(5000);
    OpenUsingScanInfo = 0;
    for (const QList<QVariant> &entry : std::as_const(logs))
        *states << entry.value(1).toString();
    return done;
}

QString TestSourceIdentity::continueCheck(const QString &scanFile)
{
    // The listing's own engine checks: a second one would leave no engine
    // for the saves once it is gone.
    CurrentSectorSize = 512;
    if (!m_engine->ReadScanInfoHeader(scanFile))
        return QStringLiteral("not a scan file: ") + m_engine->LastScanInfoError();
    LISTINGSOURCE source;
    QString reason;
    if (m_engine->LastScanInfoSource(&source) && !CheckListingSource(source, &reason))
        return reason;
    return QString();
}

void TestSourceIdentity::recover(DRIVEINFO *volume, const QString &source, const QString &reason, int files,
                                 bool changed)
{
    savingrun::CheckAllItems();
    const QString dest = newDestination();
    QSavingFilesThread saver;
    const savingrun::Result r = savingrun::RunSaving(saver, volume, dest);
    QVERIFY(r.finished);
    if (!reason.isEmpty()) {
        QCOMPARE(r.end, int(SavingEnd::Failed));
        QVERIFY2(r.reason.startsWith(reason.arg(source)), qPrintable(r.reason));
        QCOMPARE(ReadTree(dest).size(), 0);
        return;
    }
    QVERIFY2(r.end == int(SavingEnd::Completed), qPrintable(r.reason));
    QCOMPARE(r.savedWhole, uint(files));
    QCOMPARE(r.logged(Mounted.arg(source)), changed);
}

void TestSourceIdentity::resumedScan_data()
{
    QTest::addColumn<bool>("plainHfs");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");   // how Continue's and Recover's refusal begins; empty: taken
    QTest::addColumn<bool>("changed");     // taken, and the log says the volume changed since

    QTest::newRow("HFS+: the same volume") << false << "" << "" << false;
    QTest::newRow("HFS+: another volume's image of the same size") << false << "other" << Another << false;
    QTest::newRow("HFS+: the volume mounted and written since") << false << "use" << "" << true;
    QTest::newRow("HFS+: its header damaged since, the alternate one the same") << false << "damage" << "" << false;
    QTest::newRow("HFS: the same volume") << true << "" << "" << false;
    QTest::newRow("HFS: a volume of the same size created at another moment") << true << "other" << Another << false;
    QTest::newRow("HFS: the volume mounted and written since") << true << "use" << "" << true;
}

void TestSourceIdentity::resumedScan()
{
    QFETCH(bool, plainHfs);
    QFETCH(QString, change);
    QFETCH(QString, reason);
    QFETCH(bool, changed);
    const QString source = path(QStringLiteral("resumed.img"));
    QVERIFY(copyFixture(plainHfs ? m_hfs : m_volume, source));
    Record volume(quickscan::WholeFileVolume(source, plainHfs));
    QVERIFY(scan(volume.get()));
    const int files = FoundFileCount;
    QVERIFY(files > 0);
    const QString scanFile = path(QStringLiteral("resumed.scan"));
    QString error;
    QVERIFY2(m_engine->SaveListingScanFile(volume.get(), scanFile, true, &error), qPrintable(error));

    // The image replaced by another file of exactly the same size.
    if (change == QLatin1String("other")) {
        QVERIFY(QFile::remove(source));
        QVERIFY(QFile::copy(plainHfs ? m_hfsOther : m_other, source));
    } else if (change == QLatin1String("use")) {
        QVERIFY(useVolume(source, 1024, plainHfs));
    } else if (change == QLatin1String("damage")) {
        QVERIFY(overwrite(source, QByteArray(512, '\x55'), 1024));
    }

    const QString refusal = continueCheck(scanFile);
    if (!reason.isEmpty())
        QVERIFY2(refusal.startsWith(reason.arg(source)), qPrintable(refusal));
    else
        QVERIFY2(refusal.isEmpty(), qPrintable(refusal));

    // Loaded all the same (Continue would not have): Recover checks again.
    QStringList states;
    QVERIFY(load(scanFile, &states));
    QCOMPARE(m_engine->LoadedMode(), uint8_t(ScanModeQuick));
    QCOMPARE(states.filter(QStringLiteral("has changed since it was scanned")).size(), changed ? 1 : 0);
    if (changed)
        QVERIFY2(states.filter(QStringLiteral("has changed")).first().startsWith(Mounted.arg(source)),
                 qPrintable(states.join(QLatin1Char('\n'))));

    recover(nullptr, source, reason, files, changed);
}

void TestSourceIdentity::liveScan_data()
{
    QTest::addColumn<QString>("fixture");   // volume, image or wrapper
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");    // how Recover's refusal begins; empty: taken
    QTest::addColumn<bool>("changed");

    // A device node keeps its identity when another player of the same
    // capacity is attached at it: a file written over in place stands in.
    QTest::newRow("device stand-in, unchanged") << "volume" << "" << "" << false;
    QTest::newRow("device stand-in, another volume of the same size") << "volume" << "other" << Another << false;
    QTest::newRow("device stand-in, the volume mounted and written") << "volume" << "use" << "" << true;
    QTest::newRow("our image, unchanged") << "image" << "" << "" << false;
    QTest::newRow("our image made again of the same volume")
        << "image" << "remade"
        << "The image %1 was created on Tue Dec 15 2026 , 09:00:00, but the image that was scanned was created on "
           "Mon Dec 14 2026 , 13:53:23: it is not the image that was scanned."
        << false;
    // The listing of a wrapped volume is read from the embedded header.
    QTest::newRow("HFS wrapper, the wrapper's date changed") << "wrapper" << "wrapper date" << "" << false;
    QTest::newRow("HFS wrapper, another volume wrapped") << "wrapper" << "embedded date" << Another << false;
}

void TestSourceIdentity::liveScan()
{
    QFETCH(QString, fixture);
    QFETCH(QString, change);
    QFETCH(QString, reason);
    QFETCH(bool, changed);
    const bool image = fixture == QLatin1String("image");
    const bool wrapped = fixture == QLatin1String("wrapper");
    const QString source = path(QStringLiteral("live-%1.img").arg(fixture));
    QVERIFY(copyFixture(image ? m_image : wrapped ? m_wrapper : m_volume, source));
    DRIVEINFO *volume = nullptr;
    Record bare;
    if (wrapped) {
        DRIVEINFO *device = quickscan::ScannedDisk(source, QFileInfo(source).size() / 512);
        for (DRIVEINFO *r = DriveListHead; r; r = r->next)
            if (r->parentId == device->id && r->sectorCount)
                volume = r;
        QVERIFY(volume);
        QCOMPARE(volume->firstSector, WrappedSector);
        QCOMPARE(volume->plainHfs, uint8_t(0));
    } else if (image) {
        IMAGETRAILER trailer{};
        QCOMPARE(ReadImageTrailerFile(QFile::encodeName(source).constData(), trailer), ImageTrailerStatus::Ok);
        DRIVEINFO *record = NewImageRecord(QFile::encodeName(source), trailer);
        AppendDriveRecord(record);
        const QList<DRIVEINFO *> volumes = ImageVolumes(record);
        QCOMPARE(volumes.size(), 1);
        volume = volumes.first();
    } else {
        bare.reset(quickscan::WholeFileVolume(source, false));
        volume = bare.get();
    }
    QVERIFY(scan(volume));
    const int files = FoundFileCount;

    if (change == QLatin1String("other"))
        QVERIFY(overwrite(source, readFile(m_other)));
    else if (change == QLatin1String("use"))
        QVERIFY(useVolume(source, 1024, false));
    else if (change == QLatin1String("wrapper date"))
        QVERIFY(hfsgen::PokeBigEndian(source, 64 * 512 + 1024 + 2, VolumeCreated + 1, 4));
    else if (change == QLatin1String("embedded date"))
        QVERIFY(hfsgen::PokeBigEndian(source, WrappedSector * 512 + 1024 + 16, VolumeCreated + 1, 4));
    if (change == QLatin1String("remade")) {
        // Its trailer written again: the same sectors, an image made at another time.
        QVERIFY(QFile::resize(source, (64 + 4096) * 512));
        QVERIFY(putTrailer(source, ImageKindHardDrive, "Tue Dec 15 2026 , 09:00:00"));
    }

    recover(volume, source, reason, files, changed);
}

void TestSourceIdentity::rawListing(const QString &source, const QString &folder,
                                    const QList<std::tuple<uint64_t, uint64_t, uint8_t>> &finds)
{
    ClearResultItemList();
    HfsListing = 0;
    RawListing = 1;
    CurrentSectorSize = 512;
    SelectedDevicePath = QFile::encodeName(source);
    savingrun::AddRawItem(ItemKindFolder, RootFolderId, 0, QStringLiteral("source"));
    savingrun::AddRawItem(ItemKindFolder, 3, RootFolderId, folder);
    for (const auto &[sector, size, sizeKind] : finds)
        savingrun::AddRawItem(ItemKindFile, uint32_t(sector), 3, QStringLiteral("%1.bmp").arg(sector), sector, size,
                              CheckStateChecked, sizeKind);
    // As the scan notes it.
    NoteScannedSource(SelectedDevicePath);
}

void TestSourceIdentity::rawFindsLookedAt_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("table");       // the signature table can be read
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QString>("logged");   // how the log line of the find left out begins

    const QString notThere = QStringLiteral("Root/BMP Images/16.bmp is not recovered: its start sector 16 no "
                                            "longer begins with the signature of its format (BMP Images), so the "
                                            "source no longer holds it where it was found.");
    QTest::newRow("a bitmap written over since the scan") << "BMP Images" << true << QStringList{"8.bmp"}
                                                          << notThere;
    QTest::newRow("no table to look with") << "BMP Images" << false << QStringList{"8.bmp", "16.bmp"}
                                           << "The signature table";
    // A folder of no format in the table tells nothing of its finds.
    QTest::newRow("a folder of no known format") << "Pictures" << true << QStringList{"8.bmp", "16.bmp"} << "";
}

void TestSourceIdentity::rawFindsLookedAt()
{
    QFETCH(QString, folder);
    QFETCH(bool, table);
    QFETCH(QStringList, saved);
    QFETCH(QString, logged);
    const QString source = path(QStringLiteral("finds.img"));
    QVERIFY(copyFixture(m_bitmaps, source));
    rawListing(source, folder, {{8, 1894, RawSizeFromFinder}, {16, 654, RawSizeFromFinder}});
    // The second bitmap's first sector written over since.
    QVERIFY(overwrite(source, QByteArray(512, '\0'), 16 * 512));
    if (!table)
        HeaderFilePath = path(QStringLiteral("missing.cfg"));

    const QString dest = newDestination();
    QSavingFilesThread saver;
    const savingrun::Result r = savingrun::RunSaving(saver, nullptr, dest);
    QVERIFY(r.finished);
    QCOMPARE(r.end, int(SavingEnd::Completed));
    QStringList written;
    for (const QString &key : ReadTree(dest).keys())
        if (!key.endsWith(QLatin1Char('/')))
            written << key.section(QLatin1Char('/'), -1);
    written.sort();
    saved.sort();
    QCOMPARE(written, saved);
    QCOMPARE(r.savedWhole, uint(saved.size()));
    if (!logged.isEmpty())
        QVERIFY2(r.logged(logged), qPrintable(r.states().join(QLatin1Char('\n'))));
    const bool leftOut = saved.size() < 2;
    QCOMPARE(r.notSaved, leftOut ? 1u : 0u);
    // Still checked, for another Recover; the box says why.
    QCOMPARE(savingrun::FindItem(QStringLiteral("16.bmp"))->info.checkState,
             leftOut ? CheckStateChecked : CheckStateUnchecked);
    QCOMPARE(r.reason.contains(QLatin1String("1 find(s) were not saved: they no longer begin with the signature")),
             leftOut);
}

void TestSourceIdentity::rawFindsCutByTheEnd_data()
{
    QTest::addColumn<bool>("image");
    QTest::newRow("a plain source") << false;
    // The trailer follows the last sector: no find takes its bytes.
    QTest::newRow("one of our images") << true;
}

void TestSourceIdentity::rawFindsCutByTheEnd()
{
    QFETCH(bool, image);
    const QString source = path(image ? QStringLiteral("cut.dmg") : QStringLiteral("cut.img"));
    QVERIFY(copyFixture(m_bitmaps, source));
    QVERIFY(overwrite(source, hfsgen::PatternBytes(8 * 512, 56), 56 * 512));
    if (image)
        QVERIFY(putTrailer(source, ImageKindHardDrive, "Mon Dec 14 2026 , 13:53:23"));
    const QByteArray bytes = readFile(source);
    // A find listed as cut by the end, ending there; one whose size reaches
    // past it; one inside.
    rawListing(source, QStringLiteral("Pictures"),
               {{8, 2000, RawSizeFromFinder}, {60, 4 * 512, RawSizeCutAtSourceEnd}, {62, 5000, RawSizeFromFinder}});

    const QString dest = newDestination();
    QSavingFilesThread saver;
    const savingrun::Result r = savingrun::RunSaving(saver, nullptr, dest);
    QVERIFY(r.finished);
    QCOMPARE(r.end, int(SavingEnd::Completed));
    const QMap<QString, QByteArray> tree = ReadTree(dest);
    QCOMPARE(tree.value(QStringLiteral("Root/Pictures/8.bmp")), bytes.mid(8 * 512, 2000));
    QCOMPARE(tree.value(QStringLiteral("Root/Pictures/60.bmp")), bytes.mid(60 * 512, 4 * 512));
    QCOMPARE(tree.value(QStringLiteral("Root/Pictures/62.bmp")), bytes.mid(62 * 512, 2 * 512));
    QVERIFY2(r.logged(QStringLiteral("Root/Pictures/60.bmp was saved short: 2048 bytes; the rest lies past the end "
                                     "of the source.")),
             qPrintable(r.states().join(QLatin1Char('\n'))));
    QVERIFY(r.logged(QStringLiteral("Root/Pictures/62.bmp was saved short: 1024 of its 5000 bytes; the rest lies past "
                                    "the end of the source.")));
    // Counted with the short files, and still checked.
    QCOMPARE(r.savedWhole, 1u);
    QCOMPARE(r.savedInPart, 2u);
    QVERIFY2(r.reason.startsWith(QLatin1String("2 file(s) were saved short of their size")), qPrintable(r.reason));
    QCOMPARE(savingrun::FindItem(QStringLiteral("8.bmp"))->info.checkState, CheckStateUnchecked);
    QCOMPARE(savingrun::FindItem(QStringLiteral("60.bmp"))->info.checkState, CheckStateChecked);
    QCOMPARE(savingrun::FindItem(QStringLiteral("62.bmp"))->info.checkState, CheckStateChecked);
}

void TestSourceIdentity::resumedRawScan_data()
{
    QTest::addColumn<qint64>("sourceBytes");
    QTest::addColumn<uint64_t>("lastFind");   // bytes of the find at sector 63, which ends where the source does
    QTest::addColumn<uint8_t>("sizeKind");    // how the scan knew its size
    QTest::addColumn<bool>("earlierWriter");  // a file whose records keep no size kind
    QTest::addColumn<bool>("savedShort");

    const qint64 whole = 64 * 512;
    // A copy that stops inside a sector: the find holds every byte up to its end.
    const qint64 inside = 64 * 512 + 100;
    QTest::newRow("cut, ending at the last whole sector") << whole << uint64_t(512) << uint8_t(RawSizeCutAtSourceEnd)
                                                          << false << true;
    QTest::newRow("cut, ending at the last byte, inside a sector")
        << inside << uint64_t(612) << uint8_t(RawSizeCutAtSourceEnd) << false << true;
    // The scan found it whole (an Ogg stream, a movie, the last thing on a
    // copy): it is whole after the resume too.
    QTest::newRow("whole, ending at the last whole sector") << whole << uint64_t(512) << uint8_t(RawSizeFromFinder)
                                                            << false << false;
    QTest::newRow("whole, ending at the last byte, inside a sector")
        << inside << uint64_t(612) << uint8_t(RawSizeFromFinder) << false << false;
    // A file of an earlier version says nothing: a find that ends where the
    // source ends is taken as cut there.
    QTest::newRow("earlier file, ending at the last whole sector")
        << whole << uint64_t(512) << uint8_t(RawSizeFromFinder) << true << true;
    QTest::newRow("earlier file, ending at the last byte, inside a sector")
        << inside << uint64_t(612) << uint8_t(RawSizeFromFinder) << true << true;
}

void TestSourceIdentity::resumedRawScan()
{
    // A resumed find is cut only where the scan found it cut, as the scan
    // file keeps it; a file of an earlier version, which keeps no size kind,
    // is read as before.
    QFETCH(qint64, sourceBytes);
    QFETCH(uint64_t, lastFind);
    QFETCH(uint8_t, sizeKind);
    QFETCH(bool, earlierWriter);
    QFETCH(bool, savedShort);
    const QString source = path(QStringLiteral("resumedraw.img"));
    QVERIFY(copyFixture(m_bitmaps, source));
    QVERIFY(QFile::resize(source, sourceBytes));
    QVERIFY(overwrite(source, "BM" + hfsgen::PatternBytes(lastFind - 2, 63), 63 * 512));
    QCOMPARE(QFileInfo(source).size(), sourceBytes);
    rawListing(source, QStringLiteral("BMP Images"), {{8, 2000, RawSizeFromFinder}, {63, lastFind, sizeKind}});
    DRIVEINFO *record = NewDriveRecord();
    SetPathField(record->devicePath, QFile::encodeName(source));
    record->kind = DriveKindBlockStorage;
    record->sizeBytes = uint64_t(sourceBytes);
    record->bytesPerSector = 512;
    AppendDriveRecord(record);
    QuickRecoveryMode = 0;
    AdvanceRecoveryMode = 0;
    DeletedFileRecoveryMode = 1;
    const QString scanFile = path(QStringLiteral("raw.scan"));
    QString error;
    QVERIFY2(m_engine->SaveListingScanFile(record, scanFile, true, &error), qPrintable(error));
    DeletedFileRecoveryMode = 0;
    if (earlierWriter) {
        // Earlier writers left the spare byte of every item record zero.
        QByteArray file = readFile(scanFile);
        SCANINFOCONTENTS contents;
        QVERIFY2(ParseScanInfoFile(file, contents, &error), qPrintable(error));
        const SCANINFOHEADER &h = contents.header;
        qsizetype at = qsizetype(ScanInfoHeaderSectors * h.sectorSize + ScanInfoNameBlockSize
                                 + (h.extentsExtentCount + h.catalogExtentCount) * ScanExtentRecordSize
                                 + h.driveCount * DriveInfoRecordSize);
        int files = 0;
        while (at < file.size()) {
            files += file.at(at + 2) == char(ItemKindFile);
            file[at + 1 + 2] = 0;
            at += 1 + ScanItemRecordSize + 2 * uint8_t(file.at(at));
        }
        QCOMPARE(at, file.size());
        QCOMPARE(files, 2);
        QFile out(scanFile);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    }
    QCOMPARE(continueCheck(scanFile), QString());

    QStringList states;
    QVERIFY(load(scanFile, &states));
    QCOMPARE(m_engine->LoadedMode(), uint8_t(ScanModeDeletedFile));
    QCOMPARE(savingrun::FindItem(QStringLiteral("8.bmp"))->info.sizeMeasured,
             uint8_t(earlierWriter ? RawSizeDefault : RawSizeFromFinder));
    QCOMPARE(savingrun::FindItem(QStringLiteral("63.bmp"))->info.sizeMeasured,
             uint8_t(savedShort ? RawSizeCutAtSourceEnd : sizeKind));

    savingrun::CheckAllItems();
    const QString dest = newDestination();
    QSavingFilesThread saver;
    const savingrun::Result r = savingrun::RunSaving(saver, nullptr, dest);
    QVERIFY(r.finished);
    QCOMPARE(r.savedWhole, savedShort ? 1u : 2u);
    QCOMPARE(r.savedInPart, savedShort ? 1u : 0u);
    const QString cut = QStringLiteral("Root/BMP Images/63.bmp was saved short: %1 bytes; the rest lies past the end "
                                       "of the source.")
                            .arg(lastFind);
    QVERIFY2(r.logged(cut) == savedShort, qPrintable(r.states().join(QLatin1Char('\n'))));
    QCOMPARE(r.logged(QStringLiteral("Root/BMP Images/63.bmp is not/partially recovered.")), savedShort);
    QCOMPARE(ReadTree(dest).value(QStringLiteral("Root/BMP Images/63.bmp")), readFile(source).mid(63 * 512));
}

int TestSourceIdentity::runBench(const QStringList &args, QString *errors)
{
    QProcess bench;
    bench.start(qEnvironmentVariable("MZ_BENCH_DIR") + QStringLiteral("/mzbench"), args);
    if (!bench.waitForFinished(60000) || bench.exitStatus() != QProcess::NormalExit)
        return -1;
    *errors = QString::fromLocal8Bit(bench.readAllStandardError());
    return bench.exitCode();
}

void TestSourceIdentity::benchResume()
{
    // --write-scan writes the file Save Scan writes; resume runs Continue's
    // check, loads it and saves as Recover does.
    const QString source = path(QStringLiteral("bench.img"));
    QVERIFY(copyFixture(m_volume, source));
    const QString scanFile = path(QStringLiteral("bench.scan"));
    QString errors;
    QCOMPARE(runBench({QStringLiteral("quick"), source, QStringLiteral("--write-scan"), scanFile}, &errors), 0);
    QCOMPARE(continueCheck(scanFile), QString());
    const QString dest = newDestination();
    QCOMPARE(runBench({QStringLiteral("resume"), scanFile, QStringLiteral("--save"), dest}, &errors), 0);
    int files = 0;
    for (const QString &key : ReadTree(dest).keys())
        files += key.startsWith(QLatin1String("Root/Music/Song")) ? 1 : 0;
    QCOMPARE(files, volumePlan(VolumeCreated).entries.size());

    // Another volume of the same size in its place: refused, nothing written.
    QVERIFY(overwrite(source, readFile(m_other)));
    const QString refused = newDestination();
    QCOMPARE(runBench({QStringLiteral("resume"), scanFile, QStringLiteral("--save"), refused}, &errors), 1);
    QVERIFY2(errors.contains(Another.arg(source)), qPrintable(errors));
    QCOMPARE(ReadTree(refused).size(), 0);

    // A Deleted File Recovery's scan file, resumed with its finds looked at.
    const QString finds = path(QStringLiteral("benchraw.img"));
    QVERIFY(copyFixture(m_bitmaps, finds));
    const QString rawScan = path(QStringLiteral("benchraw.scan"));
    QCOMPARE(runBench({QStringLiteral("raw"), finds, QStringLiteral("--table"), HeaderFilePath,
                       QStringLiteral("--write-scan"), rawScan},
                      &errors),
             0);
    QVERIFY(overwrite(finds, QByteArray(512, '\0'), 16 * 512));
    const QString rawDest = newDestination();
    QCOMPARE(runBench({QStringLiteral("resume"), rawScan, QStringLiteral("--table"), HeaderFilePath,
                       QStringLiteral("--save"), rawDest},
                      &errors),
             0);
    QVERIFY2(errors.contains(QLatin1String("16.BMP is not recovered: its start sector 16 no longer begins")),
             qPrintable(errors));
    QStringList written;
    for (const QString &key : ReadTree(rawDest).keys())
        if (!key.endsWith(QLatin1Char('/')))
            written << key.section(QLatin1Char('/'), -1);
    QCOMPARE(written, QStringList{QStringLiteral("8.BMP")});
}

QTEST_GUILESS_MAIN(TestSourceIdentity)
#include "tst_sourceidentity.moc"
