// Scan-information files: the golden layout of the header and the item
// records, the size of a whole file, a Quick Recovery of generated HFS+ and
// plain HFS volumes written and loaded again (items, geometry, drive list,
// log entries) and saved from the loaded scan byte for byte, every kind of
// damage the loader refuses without changing anything, and the values the
// writer refuses rather than wrap.

#include "hfsgen.h"
#include "hfsutilsvolume.h"
#include "quickscan.h"
#include "savingrun.h"

#include "browser/saving/qsavingfilesthread.h"
#include "browser/saving/savingglobals.h"
#include "hfs/catalogfolderreceiver.h"
#include "hfs/hfsglobals.h"
#include "hfs/hfsondisk.h"
#include "hfs/qmacfilesysthread.h"
#include "hfs/scaninfofile.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// One result item as comparable text: every stored field.
QString itemText(const ITEMINFO &i, const QString &name)
{
    // Two format strings carry the scalar fields and the extents and finder bytes are appended
    // after them, so a change in any stored field changes the whole line and a QCOMPARE of two
    // lines shows where they differ.
    QString s = QStringLiteral("%1 k%2 c%3 id%4 p%5 d%6 r%7 cr%8 md%9")
                    .arg(name)
                    .arg(i.kind)
                    .arg(i.checkState)
                    .arg(i.itemId)
                    .arg(i.parentId)
                    .arg(i.dataSize)
                    .arg(i.resourceSize)
                    .arg(i.creationDate)
                    .arg(i.modificationDate);
    s += QStringLiteral(" s%1 po%2 pl%3").arg(i.startSector).arg(i.previewOffset).arg(i.previewLength);
    // Every slot of each extent array is listed, empty slots as 0+0, so a shifted or dropped
    // extent changes the text even when its block count is zero.
    for (const EXTENTRECORD &e : i.dataExtents)
        s += QStringLiteral(" D%1+%2").arg(e.startBlock).arg(e.blockCount);
    for (const EXTENTRECORD &e : i.resourceExtents)
        s += QStringLiteral(" R%1+%2").arg(e.startBlock).arg(e.blockCount);
    // The 32 finder-info bytes become 64 hex digits, which keeps unprintable bytes comparable as
    // text.
    s += QLatin1Char(' ') + QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(i.finderInfo), 32).toHex());
    return s;
}

// Lines come in ResultItemSnapshot order, so two lists compare equal only if the items and their
// order match. Live scans are listed with rootAsRoot set because only a loaded scan already names
// its root folder "Root".
QStringList listText(bool rootAsRoot = false)
{
    QStringList out;
    bool rootSeen = false;
    for (const TREEITEM *t : ResultItemSnapshot()) {
        QString name = TreeItemName(t);
        // The first folder is the volume root, which a loaded scan calls "Root".
        if (rootAsRoot && !rootSeen && t->info.kind == ItemKindFolder) {
            rootSeen = true;
            name = QStringLiteral("Root");
        }
        out << itemText(t->info, name);
    }
    return out;
}

// Walks the linked list from its head; a null list gives an empty list, and the order of the pairs
// is the order of the nodes.
QList<QPair<uint32_t, uint32_t>> extentPairs(const EXTENTNODE *list)
{
    QList<QPair<uint32_t, uint32_t>> out;
    for (; list; list = list->next)
        out << qMakePair(list->startBlock, list->blockCount);
    return out;
}

// A snapshot of the volume globals that a scan-file load replaces. It lets a test compare the
// state before writing with the state after loading in one QVERIFY through operator==.
struct Geometry {
    uint64_t start = 0, total = 0;
    uint32_t spb = 0, root = 0;
    uint16_t nodeSize = 0;
    uint8_t plain = 0;
    QByteArray header;
    QList<QPair<uint32_t, uint32_t>> catalog, extents;
    uint64_t bytes = 0;
    uint32_t files = 0, folders = 0;
    bool operator==(const Geometry &o) const
    {
        // Every field takes part, so a single wrong global after a load makes the comparison
        // false.
        return start == o.start && total == o.total && spb == o.spb && root == o.root && nodeSize == o.nodeSize
               && plain == o.plain && header == o.header && catalog == o.catalog && extents == o.extents
               && bytes == o.bytes && files == o.files && folders == o.folders;
    }
};

// Reads the globals as they are at the moment of the call. roundTrip takes one snapshot inside the
// live scan and another after the load.
Geometry geometry()
{
    Geometry g;
    g.start = VolumeStartSector;
    g.total = ScanTotalSectors;
    g.spb = SectorsPerBlock;
    g.root = ExtentsRootNode;
    g.nodeSize = ExtentsNodeSize;
    g.plain = PlainHfsVolume;
    // VolumeHeaderSize bytes are copied, so the comparison covers the whole stored volume header
    // and not only its first field.
    g.header = QByteArray(reinterpret_cast<const char *>(VolumeHeaderCopy), VolumeHeaderSize);
    g.catalog = extentPairs(CatalogExtentList);
    g.extents = extentPairs(ExtentsFileExtentList);
    g.bytes = FoundBytesTotal;
    g.files = FoundFileCount;
    g.folders = FoundFolderCount;
    return g;
}

// What one load run emitted: whether the thread finished in time, each log entry's three texts,
// each refusal reason, and how many times the tree was expanded.
struct Load {
    bool finished = false;
    QList<QStringList> logs;
    QStringList refused;
    int expanded = 0;
};

// A resume run of engine over path, with the library's folder receiver.
Load runLoad(QMacFileSysThread &engine, const QString &path)
{
    Load load;
    // All three recovery modes are cleared, so OpenUsingScanInfo is the only mode flag set when
    // the thread starts, and ScanInfoPath names the file it reads.
    QuickRecoveryMode = 0;
    AdvanceRecoveryMode = 0;
    DeletedFileRecoveryMode = 0;
    OpenUsingScanInfo = 1;
    ScanInfoPath = path;
    // The receiver lives on this stack frame. The engine's pointer to it is cleared before
    // returning, so the engine never keeps a pointer to a destroyed receiver.
    CatalogFolderReceiver receiver;
    engine.SetFolderReceiver(&receiver);
    // Each connection is tied to this context object, so it is dropped when the function returns
    // and the lambdas never touch the returned Load, which they capture by reference, after that.
    QObject context;
    QObject::connect(&engine, &QMacFileSysThread::CreateMacFileSysLog, &context,
                     [&](const QString &a, const QString &b, const QString &c) { load.logs << QStringList{a, b, c}; });
    QObject::connect(&engine, &QMacFileSysThread::ScanInfoRefused, &context,
                     [&](const QString &, const QString &reason) { load.refused << reason; });
    QObject::connect(&engine, &QMacFileSysThread::SetExpandedTree, &context, [&] { ++load.expanded; });
    // The spy exists before the thread starts, so a finished signal sent at once is still recorded
    // and the wait below does not miss it.
    QSignalSpy finished(&engine, &QThread::finished);
    if (engine.StartScanThread())
        load.finished = (!finished.isEmpty() || finished.wait(30000)) && engine.wait(5000);
    // The worker thread's signals reach these main-thread lambdas as queued calls, so pending
    // events are delivered here, before the results are read.
    QCoreApplication::processEvents();
    engine.SetFolderReceiver(nullptr);
    return load;
}

// Writes the scan engine holds; the log entries go to *logs.
bool writeScan(QMacFileSysThread &engine, const DRIVEINFO *source, const QString &path, QString *error,
               QList<QStringList> *logs = nullptr, int *completions = nullptr)
{
    // The connections are tied to a local context for the same reason as in runLoad. The logs and
    // completions pointers may be null, and then those signals are only drained.
    QObject context;
    QObject::connect(&engine, &QMacFileSysThread::CreateMacFileSysLog, &context,
                     [&](const QString &a, const QString &b, const QString &c) {
                         if (logs)
                             *logs << QStringList{a, b, c};
                     });
    QObject::connect(&engine, &QMacFileSysThread::SaveScanProcessCompleteInfo, &context, [&] {
        if (completions)
            ++*completions;
    });
    // A 32-byte name block holding "TestVolume" and its zero terminator. fileSize finds these 11
    // bytes right after the header area, and roundTrip reads them back through NameBlock().
    uint8_t block[32] = {};
    std::memcpy(block, "TestVolume", 10);
    // The 3 passed here is the disk number: roundTrip checks that the file's first four bytes hold
    // 3.
    return engine.WriteScanInfoFile(source, path, 3, QString::fromUtf8(TextField(source->devicePath)), block,
                                    error);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array, so a comparison with expected contents
    // fails instead of stopping the test.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // True only when the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Matches the stamp that follows "Started on : " in a log entry: a three-letter day and month, a
// one- or two-digit day, a four-digit year, a comma, then hh:mm:ss.
const QRegularExpression StampPattern(QStringLiteral("^[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{1,2} \\d{4},\\d\\d:\\d\\d:\\d\\d$"));

// The modify date is 60 greater than the create date, so a record that swapped the two dates would
// not match.
hfsgen::Entry file(const QString &path, const QByteArray &data, int fragments = 1)
{
    hfsgen::Entry e;
    e.path = path;
    e.data = data;
    e.dataFragments = fragments;
    e.createDate = 3'500'000'000u;
    e.modifyDate = 3'500'000'060u;
    return e;
}

// A file that counts the bytes taken from the disk.
class CountingFile : public QFile
{
public:
    using QFile::QFile;
    // Counts only the bytes QFile::readData actually returned, including any read-ahead by the
    // device buffer. A negative error result adds nothing, so taken is a bound on what was read
    // from disk.
    qint64 taken = 0;

protected:
    qint64 readData(char *data, qint64 length) override
    {
        const qint64 got = QFile::readData(data, length);
        taken += qMax<qint64>(got, 0);
        return got;
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared. init and cleanup surround each
// test function and each data row, and initTestCase runs once before all of them.
class TestScanInfoFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void headerLayout();
    void itemRecords_data();
    void itemRecords();
    void sizeKinds_data();
    void sizeKinds();
    void fileSize_data();
    void fileSize();
    void roundTrip();
    void plainHfsRoundTrip();
    void extentsPastVolumeEnd_data();
    void extentsPastVolumeEnd();
    void damage_data();
    void damage();
    void refusedValues_data();
    void refusedValues();
    void sizeAgainstCounts_data();
    void sizeAgainstCounts();
    void failedWriteKeepsOldFile();

private:
    // Every file a test makes goes in the one temporary directory, which is removed when the test
    // object is destroyed.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Lays out offsets of a written file: where its sections begin.
    struct Sections {
        // Byte offsets into a written file, derived from its own header by sections().
        int nameBlock, extents, drives, items;
    };
    Sections sections(const QByteArray &bytes) const;

    // Created once per run. It holds volume.img from initTestCase, which every test scans again.
    QTemporaryDir m_dir;
    hfsgen::VolumePlan m_plan;
    DRIVEINFO *m_volume = nullptr;
    // Empty until the first damage row writes it; later rows reuse it, because the test object
    // lives across rows.
    QByteArray m_sample;        // a sound file of a small scan
};

void TestScanInfoFile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_plan.volumeName = QStringLiteral("Generated");
    // 8 MiB in 4096-byte blocks gives a 2048-block volume.
    m_plan.totalBytes = 8ull << 20;
    m_plan.blockSize = 4096;
    hfsgen::Entry deep;
    deep.kind = hfsgen::Entry::Folder;
    deep.path = QStringLiteral("/Docs/Sub/Deep");
    hfsgen::Entry withFork = file(QStringLiteral("/Docs/Sub/Deep/forked.bin"), hfsgen::PatternBytes(9000, 3));
    withFork.resource = hfsgen::PatternBytes(5000, 4);
    withFork.finderInfo = QByteArray("TEXTttxt");
    hfsgen::Entry orphan = file(QStringLiteral("/orphan.txt"), "lost but found");
    // Parent 9999 is not a folder on the volume, so the scan files this entry under "Lost
    // Folder(s)/Folder 9999", which is where roundTrip expects its saved copy.
    orphan.orphanParentId = 9999;
    m_plan.entries = {
        deep,
        withFork,
        file(QStringLiteral("/Docs/Sub/s1.txt"), QByteArray(1536, 's')),
        // Ten extents: two of them are in the extents-overflow file.
        file(QStringLiteral("/Docs/many.dat"), hfsgen::PatternBytes(10 * 4096 + 100, 7), 10),
        file(QStringLiteral("/Music/song.mp3"), hfsgen::PatternBytes(20000, 9)),
        file(QStringLiteral("/empty"), QByteArray()),
        orphan,
    };
    QString error;
    // The image is written once; init builds a fresh drive record for it before every test.
    QVERIFY2(hfsgen::WriteVolume(m_plan, path("volume.img"), 0, nullptr, &error), qPrintable(error));
}

void TestScanInfoFile::init()
{
    // The globals a previous test may have changed are reset before each test, so the results of
    // one test do not leak into the next.
    AbortRequested = 0;
    WorkerBusy = 0;
    SourceIsImage = 0;
    KeepDriveList = 0;
    HfsListing = 0;
    RawListing = 0;
    CurrentSectorSize = 512;
    ClearResultItemList();
    FreeDriveList();
    // m_volume itself never joins the drive list. A copy is appended, so FreeDriveList and the
    // cleanup's FreeDriveRecord each free their own record.
    m_volume = quickscan::WholeFileVolume(path("volume.img"), false);
    m_volume->id = NextDriveId++;
    DRIVEINFO *copy = NewDriveRecord();
    *copy = *m_volume;
    AppendDriveRecord(copy);
    // A second record with a comma in its display name; roundTrip checks that this name comes back
    // whole from the file.
    DRIVEINFO *device = NewDriveRecord();
    CopyTextField(device->devicePath, "/dev/sdz");
    CopyTextField(device->displayName, "Device, with a comma");
    device->kind = DriveKindBlockStorage;
    device->id = NextDriveId++;
    device->bytesPerSector = 512;
    AppendDriveRecord(device);
}

void TestScanInfoFile::cleanup()
{
    ClearResultItemList();
    FreeDriveList();
    // Freed separately because the list only held the copy.
    FreeDriveRecord(m_volume);
    m_volume = nullptr;
    // runLoad sets OpenUsingScanInfo; clearing it here means the next test's scans start without
    // it.
    OpenUsingScanInfo = 0;
    QuickRecoveryMode = 0;
    DeletedFileRecoveryMode = 0;
}

TestScanInfoFile::Sections TestScanInfoFile::sections(const QByteArray &bytes) const
{
    // The header keeps its sector size at 1424, and the header area takes three sectors, so the
    // name block starts at 3 × sector size.
    const uint32_t sector = qFromLittleEndian<uint32_t>(bytes.constData() + 1424);
    Sections s;
    s.nameBlock = int(3 * sector);
    s.extents = s.nameBlock + 32;
    // The extents-file and catalog extent counts (at 956 and 960) together give the number of
    // 12-byte extent records that follow the 32-byte name block.
    const uint32_t extents = qFromLittleEndian<uint32_t>(bytes.constData() + 956)
                             + qFromLittleEndian<uint32_t>(bytes.constData() + 960);
    s.drives = s.extents + int(12 * extents);
    // Drive records are 630 bytes each, counted by the byte at 732. Example: 512-byte sectors, 2 +
    // 5 extents and 3 drives give nameBlock 1536, extents 1568, drives 1652, items 3542.
    s.items = s.drives + 630 * uint8_t(bytes.at(732));
    return s;
}

void TestScanInfoFile::headerLayout()
{
    // Every field gets a distinct byte pattern, so a field written at the wrong offset, with the
    // wrong width or in the wrong byte order does not match the golden bytes.
    SCANINFOHEADER h;
    h.diskNumber = 0x01020304;
    h.sectorsPerBlock = 0x0506;
    h.volumeStartSector = 0x0708090A;
    h.totalSectors = 0x0B0C0D0E;
    h.plainHfs = 1;
    h.folderItemCounter = 0x11121314;
    h.foundFolderCount = 0x15161718;
    h.foundFileCount = 0x191A1B1C;
    for (int i = 0; i < 512; ++i)
        h.volumeHeader[i] = uint8_t(i);
    for (int i = 0; i < 162; ++i)
        h.masterDirectoryBlock[i] = uint8_t(0xFF - i);
    h.foundBytes = 0x2122232425262728ull;
    h.driveCount = 7;
    h.extentsTree = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x4142, 0x4344, 0x4546};
    h.catalogTree = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x6162, 0x6364, 0x6566};
    h.extentsExtentCount = 0x71;
    h.catalogExtentCount = 0x72;
    h.mapEntryCount = 0x73;
    h.hfsBaseSector = 0x74;
    h.mode = ScanModeAdvance;
    std::strcpy(h.devicePath, "/dev/sdb");
    std::strcpy(h.volumeName, "NANO");
    std::strcpy(h.dateText, "Mon Dec 14 2026 , 13:53:23");
    h.sectorSize = 2048;

    const QByteArray bytes = ScanInfoHeaderToBytes(h);
    // The serialized header ends with the 4-byte sector size at 1424, so it is 1428 bytes long.
    QCOMPARE(bytes.size(), 1428);

    // The golden form, field by field at the offsets of the format.
    QByteArray golden(1428, '\0');
    // Writes v into golden as width little-endian bytes at offset at.
    auto le = [&](int at, uint64_t v, int width) {
        for (int i = 0; i < width; ++i)
            golden[at + i] = char(v >> (8 * i));
    };
    // Bytes 4–5 and 17–19 are never set, so the golden form requires them to be zero.
    le(0, 0x01020304, 4);
    le(6, 0x0506, 2);
    le(8, 0x0708090A, 4);
    le(12, 0x0B0C0D0E, 4);
    golden[16] = 1;
    le(20, 0x11121314, 4);
    le(24, 0x15161718, 4);
    le(28, 0x191A1B1C, 4);
    for (int i = 0; i < 512; ++i)
        golden[32 + i] = char(i);
    for (int i = 0; i < 162; ++i)
        golden[544 + i] = char(0xFF - i);
    le(708, 0x2122232425262728ull, 8);
    golden[732] = 7;
    // The signature and the maker text do not come from h: the serializer always writes them, each
    // with its zero terminator, so the golden form holds them as fixed bytes.
    golden.replace(733, 24, QByteArray("MZIPODRECOVERYSCANFILE1", 24));
    golden.replace(765, 37, QByteArray("Morvane Zandrel iPod Recovery - Scan", 37));
    // The first five 32-bit fields of each tree start at 896 and 920, and the sixth lies at 916
    // and 940. The three 16-bit fields of both trees follow after both trees, at 944 and 950.
    for (int i = 0; i < 5; ++i) {
        le(896 + 4 * i, 0x31 + i, 4);
        le(920 + 4 * i, 0x51 + i, 4);
    }
    le(916, 0x36, 4);
    le(940, 0x56, 4);
    for (const auto &[at, v] : {std::pair<int, int>{944, 0x4142}, {946, 0x4344}, {948, 0x4546}, {950, 0x6162},
                                {952, 0x6364}, {954, 0x6566}})
        le(at, uint64_t(v), 2);
    le(956, 0x71, 4);
    le(960, 0x72, 4);
    le(964, 0x73, 4);
    le(968, 0x74, 4);
    // The mode byte at 973 holds 2 for ScanModeAdvance. The device path field runs from 974 to
    // 1102, 128 bytes, before the volume name and then the date text.
    golden[973] = 2;
    golden.replace(974, 8, "/dev/sdb");
    golden.replace(1102, 4, "NANO");
    golden.replace(1359, 26, "Mon Dec 14 2026 , 13:53:23");
    le(1424, 2048, 4);
    // Comparing hex with spaces makes a failure show which byte differs.
    QCOMPARE(bytes.toHex(' '), golden.toHex(' '));

    SCANINFOHEADER back;
    // Parsing and serializing again must give the same bytes, and a buffer one byte short of 1428
    // must be refused.
    QVERIFY(ScanInfoHeaderFromBytes(bytes.constData(), size_t(bytes.size()), back));
    QCOMPARE(ScanInfoHeaderToBytes(back), bytes);
    QVERIFY(!ScanInfoHeaderFromBytes(bytes.constData(), 1427, back));
}

void TestScanInfoFile::itemRecords_data()
{
    // count is the name's first byte: UTF-16 units including the terminator. Example: 300 units
    // are cut to 254, plus the terminator, which gives 255.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("stored");
    QTest::newRow("Music") << QStringLiteral("Music") << 6 << QStringLiteral("Music");
    QTest::newRow("300 units") << QString(300, QLatin1Char('n')) << 255 << QString(254, QLatin1Char('n'));
    // A pair that would be cut in half loses both units.
    const QString pair = QString(253, QLatin1Char('p')) + QString::fromUcs4(U"\U0001F3B5") + QStringLiteral("x");
    // 253 units, then a surrogate pair, then x. Keeping 254 units would split the pair, so both
    // halves are dropped and 253 units plus the terminator give a count of 254.
    QTest::newRow("pair at the cut") << pair << 254 << QString(253, QLatin1Char('p'));
    // An empty name still stores its terminator, so count is 1.
    QTest::newRow("empty") << QString() << 1 << QString();
}

void TestScanInfoFile::itemRecords()
{
    QFETCH(QString, name);
    QFETCH(int, count);
    QFETCH(QString, stored);

    // Every field gets its own byte pattern, and sizeMeasured is set to prove below that it is not
    // stored.
    ITEMINFO info{};
    info.checkState = 2;
    info.kind = ItemKindFile;
    info.creationDate = 0xC1C2C3C4;
    info.modificationDate = 0xD1D2D3D4;
    info.dataSize = 0x0102030405060708ull;
    info.resourceSize = 0x1112131415161718ull;
    info.parentId = 0x21222324;
    info.itemId = 0x31323334;
    info.startSector = 0x41424344;
    info.previewOffset = 0x51525354;
    info.previewLength = 0x61626364;
    for (int i = 0; i < 8; ++i) {
        info.dataExtents[i] = {uint32_t(0x100 + i), uint32_t(0x200 + i)};
        info.resourceExtents[i] = {uint32_t(0x300 + i), uint32_t(0x400 + i)};
    }
    for (int i = 0; i < 32; ++i)
        info.finderInfo[i] = uint8_t(0xA0 + i);
    info.sizeMeasured = 1;
    TREEITEM item;
    InitTreeItem(&item, info, name);

    const QByteArray bytes = ScanItemToBytes(item);
    // Each item is the unit count, the 296-byte record, then count little-endian UTF-16 units.
    QCOMPARE(int(uint8_t(bytes.at(0))), count);
    QCOMPARE(bytes.size(), 1 + 296 + 2 * count);
    const QByteArray record = bytes.mid(1, 296);
    QByteArray golden(296, '\0');
    auto le = [&](int at, uint64_t v, int width) {
        for (int i = 0; i < width; ++i)
            golden[at + i] = char(v >> (8 * i));
    };
    // Record byte 0 is the check state and byte 1 the kind, which ItemKindFile writes as 32. Byte
    // 2 stays zero here because this serialization does not keep a size kind.
    golden[0] = 2;
    golden[1] = 32;
    le(8, 0xC1C2C3C4, 4);
    le(12, 0xD1D2D3D4, 4);
    le(16, 0x0102030405060708ull, 8);
    le(24, 0x1112131415161718ull, 8);
    le(32, 0x21222324, 4);
    le(36, 0x31323334, 4);
    le(40, 0x41424344, 4);
    le(44, 0x51525354, 4);
    le(52, 0x61626364, 4);
    // Each extent takes a 12-byte slot, start block then block count, with its last 4 bytes left
    // zero. Data extents start at 72 and resource extents at 168.
    for (int i = 0; i < 8; ++i) {
        le(72 + 12 * i, 0x100 + i, 4);
        le(76 + 12 * i, 0x200 + i, 4);
        le(168 + 12 * i, 0x300 + i, 4);
        le(172 + 12 * i, 0x400 + i, 4);
    }
    for (int i = 0; i < 32; ++i)
        golden[264 + i] = char(0xA0 + i);
    QCOMPARE(record.toHex(' '), golden.toHex(' '));

    // The units are read back in order; the last one must be the zero terminator after the stored
    // name.
    QString units;
    for (int i = 0; i < count; ++i)
        units.append(QChar(qFromLittleEndian<uint16_t>(bytes.constData() + 297 + 2 * i)));
    QCOMPARE(units, stored + QChar(0));

    ITEMINFO back{};
    QVERIFY(ScanItemRecordFromBytes(record.constData(), 296, back));
    // itemText leaves out sizeMeasured, so this compares every stored field, and the next check
    // covers the one field that is not stored.
    QCOMPARE(itemText(back, name), itemText([&] {
                 ITEMINFO expected = info;
                 return expected;
             }(), name));
    // The size-measured byte is not stored.
    QCOMPARE(back.sizeMeasured, uint8_t(0));
}

void TestScanInfoFile::sizeKinds_data()
{
    QTest::addColumn<bool>("keep");
    QTest::addColumn<int>("kind");
    // Bit 0x80 marks a kept kind, and the low bits hold its value, so kinds 0, 1 and 2 are stored
    // as 0x80, 0x81 and 0x82.
    QTest::addColumn<int>("stored");   // byte 2 of the record
    QTest::newRow("a catalog file: not kept") << false << int(RawSizeFromFinder) << 0;
    QTest::newRow("a default size") << true << int(RawSizeDefault) << 0x80;
    QTest::newRow("measured by its finder") << true << int(RawSizeFromFinder) << 0x81;
    QTest::newRow("cut by the source's end") << true << int(RawSizeCutAtSourceEnd) << 0x82;
}

void TestScanInfoFile::sizeKinds()
{
    // A raw find keeps how its size is known in the record's spare byte at
    // 2, marked as kept; every other byte is as without it, and a record of
    // an earlier writer (0 there) says nothing.
    QFETCH(bool, keep);
    QFETCH(int, kind);
    QFETCH(int, stored);
    ITEMINFO info{};
    info.kind = ItemKindFile;
    info.checkState = CheckStateUnchecked;
    info.dataSize = 612;
    info.startSector = 63;
    info.sizeMeasured = uint8_t(kind);
    const QByteArray record = ScanItemRecordToBytes(info, keep);
    QCOMPARE(int(uint8_t(record.at(2))), stored);
    // With byte 2 cleared, the record must equal the one written without keep, so keeping a kind
    // changes that byte and no other.
    QByteArray rest = record;
    rest[2] = 0;
    QCOMPARE(rest, ScanItemRecordToBytes(info));

    ITEMINFO back{};
    // kept starts as the opposite of the expected result, so the check passes only if the parser
    // writes it.
    bool kept = !keep;
    QVERIFY(ScanItemRecordFromBytes(record.constData(), size_t(record.size()), back, &kept));
    QCOMPARE(kept, keep);
    QCOMPARE(int(back.sizeMeasured), keep ? kind : 0);
}

void TestScanInfoFile::fileSize_data()
{
    QTest::addColumn<uint32_t>("sectorSize");
    QTest::newRow("512-byte sectors") << 512u;
    QTest::newRow("2048-byte sectors") << 2048u;
}

void TestScanInfoFile::fileSize()
{
    QFETCH(uint32_t, sectorSize);
    // 3 drive records, 2 extents-file extents, 5 catalog extents, 10 items.
    FreeDriveList();
    // 3 drive records, 2 + 5 extents and 10 items. With 512-byte sectors the file is 1536 + 32 +
    // 84 + 1890 + 2970 + 2 × 145 = 6802 bytes.
    for (int i = 0; i < 3; ++i) {
        DRIVEINFO *r = NewDriveRecord();
        r->id = NextDriveId++;
        AppendDriveRecord(r);
    }
    FreeExtentList(ExtentsFileExtentList);
    FreeExtentList(CatalogExtentList);
    ExtentsFileExtentList = NewExtentNode(1, 2);
    ExtentsFileExtentList->next = NewExtentNode(3, 4);
    CatalogExtentList = nullptr;
    // Nodes are pushed onto the head from 5 down to 1, so the list runs 10, 20, 30, 40, 50.
    for (int i = 5; i > 0; --i) {
        EXTENTNODE *n = NewExtentNode(uint32_t(10 * i), 1);
        n->next = CatalogExtentList;
        CatalogExtentList = n;
    }
    int nameUnits = 0;
    for (int i = 0; i < 10; ++i) {
        ITEMINFO info{};
        info.kind = i ? ItemKindFile : ItemKindFolder;
        info.itemId = uint32_t(100 + i);
        const QString name = QString(i * 3, QLatin1Char('a'));
        AppendResultItem(info, name);
        // Each name of 3i units costs 3i + 1 units with its terminator; over i = 0..9 that sums to
        // 145.
        nameUnits += name.size() + 1;
    }
    // Quick mode, which roundTrip shows is saved in the mode byte.
    QuickRecoveryMode = 1;
    VolumeStartSector = 0;
    ScanTotalSectors = 16384;
    SectorsPerBlock = 8;
    CurrentSectorSize = sectorSize;

    QMacFileSysThread engine;
    QString error;
    QList<QStringList> logs;
    int completions = 0;
    QVERIFY2(writeScan(engine, m_volume, path("size.scan"), &error, &logs, &completions), qPrintable(error));
    const QByteArray bytes = readFile(path("size.scan"));
    QCOMPARE(bytes.size(), int(3 * sectorSize + 32 + 84 + 1890 + 10 * 297 + 2 * nameUnits));
    // After the 1428 header bytes, the rest of the three-sector header area is zeros: 108 bytes
    // with 512-byte sectors and 4716 with 2048-byte sectors.
    QCOMPARE(bytes.mid(1428, int(3 * sectorSize) - 1428), QByteArray(int(3 * sectorSize) - 1428, '\0'));
    QCOMPARE(bytes.mid(int(3 * sectorSize), 11), QByteArray("TestVolume\0", 11));

    // The two log entries of a save, and its completion signal.
    QCOMPARE(logs.size(), 2);
    QCOMPARE(logs[0].mid(0, 2), (QStringList{"Saving Scan Information", path("size.scan")}));
    QVERIFY(logs[0][2].startsWith("Started on : "));
    QVERIFY(StampPattern.match(logs[0][2].mid(13)).hasMatch());
    QCOMPARE(logs[1].mid(0, 2), (QStringList{"", "Process Completed"}));
    QVERIFY(logs[1][2].startsWith("Completed on : "));
    QCOMPARE(completions, 1);

    // A checker whose sector size is 512 still finds the header.
    CurrentSectorSize = 512;
    QMacFileSysThread checker;
    QSignalSpy invalid(&checker, &QMacFileSysThread::NotValidFile);
    QVERIFY(checker.ReadScanInfoHeader(path("size.scan")));
    QCOMPARE(invalid.count(), 0);
    QCOMPARE(ScanInfoPath, path("size.scan"));
    QCOMPARE(ScanInfoDriveText, QStringLiteral("TestVolume"));
    QVERIFY(ScanInfoDateText.contains(QLatin1String(" , ")));
    QCOMPARE(ScanInfoHeaderField, sectorSize);
}

void TestScanInfoFile::roundTrip()
{
    Geometry live;
    QStringList liveItems;
    QString error;
    bool written = false;
    // The callback is handed the live engine after its scan. It takes the geometry and item list
    // the file must restore, then writes the file.
    const quickscan::Result scan = quickscan::RunQuickScan(m_volume, 30000, {}, [&](QMacFileSysThread &engine) {
        live = geometry();
        liveItems = listText(true);
        written = writeScan(engine, m_volume, path("round.scan"), &error);
    });
    QVERIFY(scan.finished);
    QVERIFY2(written, qPrintable(error));
    // Orphaned items are gathered under a root-level "Lost Folder(s)" folder, which the scan lists
    // with zero sizes and dates.
    QVERIFY(scan.hasItem("folder /Lost Folder(s) size=0 rsrc=0 cr=0 md=0"));
    QVERIFY(live.extents.size() >= 1 && live.catalog.size() >= 1);
    const QByteArray saved = readFile(path("round.scan"));
    QCOMPARE(int(uint8_t(saved.at(973))), int(ScanModeQuick));
    QCOMPARE(qFromLittleEndian<uint32_t>(saved.constData()), 3u);

    // Everything the loader replaces is changed first.
    DRIVEINFO *oldRecord = DriveListHead;
    const QByteArray oldPath = TextField(oldRecord->devicePath);
    // Each global below is changed to a value the file does not hold, so a load that skipped any
    // of them would fail a comparison below.
    ClearResultItemList();
    std::memset(VolumeHeaderCopy, 0xEE, VolumeHeaderSize);
    SectorsPerBlock = 0;
    VolumeStartSector = 77;
    FreeExtentList(CatalogExtentList);
    CatalogExtentList = nullptr;
    SelectedDevicePath = "/somewhere/else";
    CurrentSectorSize = 4096;

    QMacFileSysThread engine;
    const Load load = runLoad(engine, path("round.scan"));
    QVERIFY(load.finished);
    QVERIFY(load.refused.isEmpty());
    QCOMPARE(load.expanded, 1);
    // The loaded root is already named "Root", so this list is taken without rootAsRoot and still
    // equals the live list.
    QCOMPARE(listText(), liveItems);
    // The header alone is compared first in hex for a readable failure; the Geometry comparison
    // then covers the rest.
    QCOMPARE(geometry().header.toHex(), live.header.toHex());
    QVERIFY(geometry() == live);
    QCOMPARE(engine.LoadedMode(), uint8_t(ScanModeQuick));
    QCOMPARE(SelectedDevicePath, TextField(m_volume->devicePath));
    QCOMPARE(uint32_t(CurrentSectorSize), 512u);
    QCOMPARE(int(HfsListing), 1);
    QCOMPARE(int(RawListing), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(engine.NameBlock())), QByteArray("TestVolume"));

    // The drive list comes from the file; the old records are kept alive for
    // whoever still holds them.
    QCOMPARE(DriveRecordCount(), 2);
    QVERIFY(DriveListHead != oldRecord);
    QCOMPARE(TextField(oldRecord->devicePath), oldPath);
    QCOMPARE(TextField(DriveListHead->devicePath), TextField(m_volume->devicePath));
    QCOMPARE(TextField(DriveListHead->next->displayName), QByteArray("Device, with a comma"));

    // The load's entries: its start, and its end.
    QCOMPARE(load.logs.size(), 2);
    QCOMPARE(load.logs[0].mid(0, 2), (QStringList{"Open drive using Scan Information", "Process Started"}));
    QVERIFY(load.logs[0][2].startsWith("Started on : "));
    QCOMPARE(load.logs[1].mid(0, 2), (QStringList{"", "Process Completed"}));
    QVERIFY(load.logs[1][2].startsWith("Completed on : "));

    // The loaded scan saves every file byte for byte, the overflow extents
    // included, with no drive record handed to the saver.
    savingrun::CheckAllItems();
    QSavingFilesThread saver;
    const QString dest = path("saved-plus");
    QVERIFY(QDir().mkpath(dest));
    const savingrun::Result saving = savingrun::RunSaving(saver, nullptr, dest);
    QVERIFY(saving.finished);
    const QMap<QString, QByteArray> tree = savingrun::ReadTree(dest);
    for (const hfsgen::Entry &e : m_plan.entries) {
        if (e.kind != hfsgen::Entry::File)
            continue;
        // Saved paths start at the root folder named "Root"; orphans sit under their lost folder.
        QString where = QStringLiteral("Root") + e.path;
        if (e.orphanParentId)
            where = QStringLiteral("Root/Lost Folder(s)/Folder %1").arg(e.orphanParentId) + e.path;
        QVERIFY2(tree.contains(where), qPrintable(where));
        QCOMPARE(tree.value(where), e.data);
    }
}

void TestScanInfoFile::extentsPastVolumeEnd_data()
{
    QTest::addColumn<QString>("change");
    // Each row makes the catalog list reach past the volume end. Example for short: a last extent
    // at block 100 of 4 blocks with 8 sectors per block gives 824 sectors, or 103 blocks, and the
    // extent ends at 104.
    QTest::newRow("partition entry shorter than the volume") << "short";
    QTest::newRow("a wild extent in the header") << "wild";
    QTest::newRow("a fragment rounded past the end") << "rounded";
}

// Whatever the engine's extent lists hold, a scan it saves opens again and
// lists what the live scan listed, its names as they were scanned.
void TestScanInfoFile::extentsPastVolumeEnd()
{
    QFETCH(QString, change);
    QStringList liveItems;
    QString error;
    bool written = false;
    uint64_t blocks = 0;
    const quickscan::Result scan = quickscan::RunQuickScan(m_volume, 30000, {}, [&](QMacFileSysThread &engine) {
        EXTENTNODE *last = CatalogExtentList;
        while (last && last->next)
            last = last->next;
        QVERIFY(last && SectorsPerBlock);
        if (change == QLatin1String("short"))
            ScanTotalSectors = (uint64_t(last->startBlock) + last->blockCount - 1) * SectorsPerBlock;
        blocks = ScanTotalSectors / SectorsPerBlock;
        // An extent near 2^32 blocks lies far past the 2048 blocks of the volume.
        if (change == QLatin1String("wild"))
            last->next = NewExtentNode(0xFFFFFF00u, 4);
        else if (change == QLatin1String("rounded"))
            last->next = NewExtentNode(uint32_t(blocks - 1), 2);
        // Names the saving thread would make safe on disk.
        ITEMINFO info{};
        info.kind = ItemKindFile;
        info.parentId = RootFolderId;
        info.itemId = 900001;
        // "AC/DC" and ".." are kept in the file exactly as scanned; the checks below show the
        // loader does not change them.
        AppendResultItem(info, QStringLiteral("AC/DC"));
        info.itemId = 900002;
        AppendResultItem(info, QStringLiteral(".."));
        liveItems = listText(true);
        written = writeScan(engine, m_volume, path("past-end.scan"), &error);
    });
    QVERIFY(scan.finished);
    QVERIFY2(written, qPrintable(error));

    ClearResultItemList();
    QMacFileSysThread engine;
    const Load load = runLoad(engine, path("past-end.scan"));
    QVERIFY(load.finished);
    QVERIFY2(load.refused.isEmpty(), qPrintable(load.refused.join(QLatin1Char(' '))));
    QCOMPARE(listText(), liveItems);
    const QList<TREEITEM *> loaded = ResultItemSnapshot();
    QCOMPARE(TreeItemName(loaded.at(loaded.size() - 2)), QStringLiteral("AC/DC"));
    QCOMPARE(TreeItemName(loaded.last()), QStringLiteral(".."));
    // After the load, every extent in both lists, wherever it was cut, ends within the volume's
    // block count from the live scan.
    for (const EXTENTNODE *list : {static_cast<const EXTENTNODE *>(CatalogExtentList),
                                   static_cast<const EXTENTNODE *>(ExtentsFileExtentList)})
        for (const EXTENTNODE *e = list; e; e = e->next)
            QVERIFY(uint64_t(e->startBlock) + e->blockCount <= blocks);
}

void TestScanInfoFile::plainHfsRoundTrip()
{
    // A plain HFS volume 64 sectors into its file, as in a partition: the
    // saver reads it from its HFS base sector, which the file keeps only in
    // the drive record of the volume.
    hfsutilsvolume::Volume hfs(path("plain-raw.img"));
    // A 2 MiB plain HFS volume made through hfsutils, holding one file with a resource fork and a
    // folder with non-ASCII names.
    QVERIFY2(hfs.create(2 << 20, QStringLiteral("Plain")), qPrintable(hfs.error()));
    hfsutilsvolume::Item song;
    song.path = QStringLiteral("/Music/song.mp3");
    song.data = hfsgen::PatternBytes(30000, 11);
    song.resource = hfsgen::PatternBytes(700, 12);
    song.createDate = 3'400'000'000u;
    hfsutilsvolume::Item note;
    note.path = QStringLiteral("/note.txt");
    note.data = "plain text";
    note.createDate = 3'400'000'100u;
    // Stored in Mac OS Roman on the volume, as UTF-16 in the file.
    hfsutilsvolume::Item accented;
    accented.path = QStringLiteral("/Mus\u00e9e \u2122/\u00c9t\u00e9 \u03a9\u2211.txt");
    accented.data = hfsgen::PatternBytes(2000, 13);
    accented.createDate = 3'400'000'200u;
    QVERIFY2(hfs.add(QList<hfsutilsvolume::Item>{song, note, accented}), qPrintable(hfs.error()));
    // The hfsutils listing shows the name in its Mac OS Roman bytes, so the volume holds that
    // encoding and not UTF-8.
    QVERIFY(hfs.list({}, QStringLiteral("/Mus\u00e9e \u2122")).contains("\x83t\x8E \xBD\xB7.txt"));
    // 64 zero sectors put in front of the volume place it 64 sectors into the image.
    QVERIFY(writeFile(path("plain.img"), QByteArray(64 * 512, '\0') + readFile(path("plain-raw.img"))));

    // Sectors after the 64-sector prefix, which is the volume's own length.
    const uint64_t sectors = uint64_t(QFileInfo(path("plain.img")).size() / 512) - 64;
    DRIVEINFO *volume = quickscan::VolumeRecord(path("plain.img"), 64, sectors, true, 512, 64);
    volume->id = NextDriveId++;
    // The drive list then holds only a copy of this record, so volume is freed at the end of the
    // test and the copy with the list.
    FreeDriveList();
    DRIVEINFO *listed = NewDriveRecord();
    *listed = *volume;
    AppendDriveRecord(listed);

    QStringList liveItems;
    QString error;
    bool written = false;
    const quickscan::Result scan = quickscan::RunQuickScan(volume, 30000, {}, [&](QMacFileSysThread &engine) {
        liveItems = listText(true);
        written = writeScan(engine, volume, path("plain.scan"), &error);
    });
    QVERIFY(scan.finished);
    QVERIFY2(written, qPrintable(error));
    QVERIFY(scan.hasItem(QStringLiteral("file /Music/song.mp3 size=30000 rsrc=700 cr=%1 md=%1").arg(3'400'000'000u)));
    QVERIFY(scan.hasItem(QStringLiteral("file %1 size=2000 rsrc=0 cr=%2 md=%2").arg(accented.path).arg(3'400'000'200u)));
    const QString folderName = QStringLiteral("Mus\u00e9e \u2122");
    // The file holds the folder name as UTF-16 units in host byte order, converted from the
    // volume's Mac OS Roman name.
    QVERIFY(readFile(path("plain.scan")).contains(
        QByteArray(reinterpret_cast<const char *>(folderName.utf16()), 2 * folderName.size())));

    ClearResultItemList();
    QMacFileSysThread engine;
    const Load load = runLoad(engine, path("plain.scan"));
    QVERIFY(load.finished && load.refused.isEmpty());
    QCOMPARE(listText(), liveItems);
    QCOMPARE(int(PlainHfsVolume), 1);
    // The HFS base sector is restored from the drive record in the file.
    QCOMPARE(engine.HfsBaseSector(), 64u);

    savingrun::CheckAllItems();
    QSavingFilesThread saver;
    const QString dest = path("saved-plain");
    QVERIFY(QDir().mkpath(dest));
    QVERIFY(savingrun::RunSaving(saver, nullptr, dest).finished);
    const QMap<QString, QByteArray> tree = savingrun::ReadTree(dest);
    QCOMPARE(tree.value("Root/Music/song.mp3"), song.data);
    QCOMPARE(tree.value("Root/note.txt"), note.data);
    QCOMPARE(tree.value(QStringLiteral("Root") + accented.path), accented.data);
    FreeDriveRecord(volume);
}

void TestScanInfoFile::damage_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("refused");
    QTest::newRow("intact") << "" << false;
    QTest::newRow("truncated in the header") << "cut:1000" << true;
    QTest::newRow("truncated in the header area") << "cut:1500" << true;
    QTest::newRow("truncated in the name block") << "cut:name+10" << true;
    QTest::newRow("truncated in the extent records") << "cut:drives-5" << true;
    QTest::newRow("truncated in the drive records") << "cut:items-100" << true;
    QTest::newRow("truncated in an item record") << "cut:items+100" << true;
    QTest::newRow("truncated in a name") << "cut:items+300" << true;
    QTest::newRow("wrong signature") << "flip:733" << true;
    QTest::newRow("wrong maker text") << "flip:780" << true;
    QTest::newRow("extent count past the end") << "le32:956:4294967295" << true;
    QTest::newRow("catalog extent count past the end") << "le32:960:1000000" << true;
    QTest::newRow("drive count past the end") << "byte:732:255" << true;
    QTest::newRow("huge name length") << "byte:items:255" << true;
    QTest::newRow("name length 0") << "byte:items:0" << true;
    QTest::newRow("sector size 0") << "le32:1424:0" << true;
    QTest::newRow("sector size 3000") << "le32:1424:3000" << true;
    QTest::newRow("sector size 8192") << "le32:1424:8192" << true;
    QTest::newRow("kind 0") << "byte:items+2:0" << true;
    QTest::newRow("kind 48") << "byte:items+2:48" << true;
    QTest::newRow("check state 9") << "byte:items+1:9" << true;
    QTest::newRow("an unknown size kind") << "byte:items+3:131" << true;
    QTest::newRow("a size kind kept") << "byte:items+3:130" << false;
    QTest::newRow("a spare byte without the kept mark") << "byte:items+3:5" << false;
    QTest::newRow("mode 7") << "byte:973:7" << true;
    QTest::newRow("catalog extent outside the volume") << "le32:catalog:4294967040" << true;
}

void TestScanInfoFile::damage()
{
    QFETCH(QString, change);
    QFETCH(bool, refused);

    // Only the first row scans and writes the sample; later rows copy m_sample, so every row
    // damages the same sound file.
    if (m_sample.isEmpty()) {
        QString error;
        bool written = false;
        const quickscan::Result scan = quickscan::RunQuickScan(m_volume, 30000, {}, [&](QMacFileSysThread &engine) {
            written = writeScan(engine, m_volume, path("sample.scan"), &error);
        });
        QVERIFY(scan.finished);
        QVERIFY2(written, qPrintable(error));
        m_sample = readFile(path("sample.scan"));
    }
    QByteArray bytes = m_sample;
    const Sections at = sections(bytes);
    const QStringList part = change.split(QLatin1Char(':'));
    // A position is a section name with an optional signed number, or a plain number. Example:
    // "drives-5" is 5 bytes before the drive records, in the extent records; "catalog" is the
    // first catalog extent, after the extents-file extents.
    auto offset = [&](const QString &text) {
        QString t = text;
        int base = 0;
        for (const auto &[name, value] : {std::pair<QString, int>{"name", at.nameBlock},
                                          {"drives", at.drives},
                                          {"items", at.items},
                                          {"catalog", at.extents + 12 * int(qFromLittleEndian<uint32_t>(
                                                                                bytes.constData() + 956))}})
            if (t.startsWith(name)) {
                base = value;
                t = t.mid(name.size());
            }
        return base + (t.isEmpty() ? 0 : t.toInt());
    };
    // cut truncates, flip toggles the lowest bit, byte sets one byte, and le32 writes a 32-bit
    // little-endian value at the position.
    if (part[0] == "cut")
        bytes.truncate(offset(part[1]));
    else if (part[0] == "flip")
        bytes[offset(part[1])] = char(bytes.at(offset(part[1])) ^ 1);
    else if (part[0] == "byte")
        bytes[offset(part[1])] = char(part[2].toInt());
    else if (part[0] == "le32")
        qToLittleEndian<uint32_t>(part[2].toUInt(), bytes.data() + offset(part[1]));
    QVERIFY(writeFile(path("damaged.scan"), bytes));

    SCANINFOCONTENTS contents;
    QString error;
    // The parser refuses exactly the damaged rows and sets an error text only when it refuses.
    QCOMPARE(!ParseScanInfoFile(bytes, contents, &error), refused);
    QCOMPARE(error.isEmpty(), !refused);

    QMacFileSysThread checker;
    QSignalSpy invalid(&checker, &QMacFileSysThread::NotValidFile);
    // The resume check must agree with the parser and signal NotValidFile once for each refusal.
    QCOMPARE(checker.ReadScanInfoHeader(path("damaged.scan")), !refused);
    QCOMPARE(invalid.count(), refused ? 1 : 0);
    if (!refused)
        return;

    // The loader checks again and changes nothing.
    const TREEITEM *shown = AppendResultItem(ITEMINFO{}, QStringLiteral("shown"));
    const DRIVEINFO *head = DriveListHead;
    std::memset(VolumeHeaderCopy, 0x5A, VolumeHeaderSize);
    SelectedDevicePath = "/dev/unchanged";
    QMacFileSysThread engine;
    const Load load = runLoad(engine, path("damaged.scan"));
    QVERIFY(load.finished);
    QCOMPARE(load.refused.size(), 1);
    // The loader's reason is the same text the parser gave.
    QCOMPARE(load.refused.first(), error);
    QCOMPARE(ResultItemSnapshot(), QList<TREEITEM *>{const_cast<TREEITEM *>(shown)});
    QCOMPARE(DriveListHead, head);
    QCOMPARE(VolumeHeaderCopy[100], uint8_t(0x5A));
    QCOMPARE(SelectedDevicePath, QByteArray("/dev/unchanged"));
    QCOMPARE(load.expanded, 0);
    QCOMPARE(load.logs.size(), 2);
    // A refused load still logs two entries, and the second carries the failure reason and a
    // "Failed on" stamp.
    QCOMPARE(load.logs[1].mid(0, 2), (QStringList{"", "Process Failed: " + error}));
    QVERIFY(load.logs[1][2].startsWith("Failed on : "));
}

void TestScanInfoFile::refusedValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("volume start sector of 2^32") << "start";
    QTest::newRow("sector count of 2^32") << "count";
    QTest::newRow("raw find at sector 2^33") << "raw";
    QTest::newRow("device path of 200 bytes") << "path";
    QTest::newRow("256 drive records") << "drives";
    QTest::newRow("sector size 3000") << "sector";
}

void TestScanInfoFile::refusedValues()
{
    QFETCH(QString, value);
    // Valid settings to start with; each row changes one value the writer must refuse.
    QuickRecoveryMode = 1;
    VolumeStartSector = 0;
    ScanTotalSectors = 1000;
    SectorsPerBlock = 8;
    DRIVEINFO source = *m_volume;
    if (value == "start") {
        // The header's start and count fields are 4 bytes wide, so 2^32 fits neither.
        VolumeStartSector = 1ull << 32;
    } else if (value == "count") {
        ScanTotalSectors = 1ull << 32;
    } else if (value == "raw") {
        QuickRecoveryMode = 0;
        DeletedFileRecoveryMode = 1;
        ITEMINFO find{};
        find.kind = ItemKindFile;
        // A raw find's start sector is stored in 4 bytes, so 2^33 does not fit.
        find.startSector = 1ull << 33;
        AppendResultItem(find, QStringLiteral("Picture.jpg"));
    } else if (value == "path") {
        // The record's field cannot hold it; the writer is handed the path itself.
    } else if (value == "drives") {
        // The two records from init plus 254 more make 256, one more than the drive-count byte can
        // hold.
        for (int i = 0; i < 254; ++i) {
            DRIVEINFO *r = NewDriveRecord();
            r->id = NextDriveId++;
            AppendDriveRecord(r);
        }
    } else if (value == "sector") {
        CurrentSectorSize = 3000;
    }
    // A file already exists, so the test can show that a refused write leaves it as it was.
    QVERIFY(writeFile(path("old.scan"), "the old file"));

    QMacFileSysThread engine;
    QList<QStringList> logs;
    int completions = 0;
    QObject context;
    QObject::connect(&engine, &QMacFileSysThread::CreateMacFileSysLog, &context,
                     [&](const QString &a, const QString &b, const QString &c) { logs << QStringList{a, b, c}; });
    QObject::connect(&engine, &QMacFileSysThread::SaveScanProcessCompleteInfo, &context, [&] { ++completions; });
    // 200 bytes with the slash, more than the 128-byte device path field.
    const QString devicePath = value == "path" ? QLatin1Char('/') + QString(199, QLatin1Char('p'))
                                               : QString::fromUtf8(TextField(source.devicePath));
    uint8_t block[32] = {'V'};
    QString error;
    QVERIFY(!engine.WriteScanInfoFile(&source, path("old.scan"), 0, devicePath, block, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(readFile(path("old.scan")), QByteArray("the old file"));
    // No completion signal for a refused write, and two log entries: the start and the failure
    // with its reason.
    QCOMPARE(completions, 0);
    QCOMPARE(logs.size(), 2);
    QCOMPARE(logs[0][0], QStringLiteral("Saving Scan Information"));
    QCOMPARE(logs[1][1], QStringLiteral("Process Failed: ") + error);
}

void TestScanInfoFile::sizeAgainstCounts_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("refusal");   // empty: the file loads
    QTest::addColumn<qint64>("mostRead");
    const QString tooLarge = QStringLiteral("The file holds %1 bytes, more than the %2 its header's counts allow.");
    QTest::newRow("as written, every name as long as it can be") << "" << "" << qint64(64 * 1024);
    QTest::newRow("one byte more than its counts allow") << "grow:1" << tooLarge << qint64(64 * 1024);
    QTest::newRow("extended to 3 GiB") << "size:3221225472" << tooLarge << qint64(64 * 1024);
    // An earlier writer left the item counter to the scan: a raw scan's
    // stayed 0, and the totals count its items.
    QTest::newRow("item counter 0, the totals count the items") << "le32:20:0 le32:24:1 le32:28:1" << ""
                                                               << qint64(64 * 1024);
    QTest::newRow("item counter 0, no totals") << "le32:20:0" << tooLarge << qint64(64 * 1024);
    // Counts that allow a large file do not make a damaged one read whole.
    QTest::newRow("counts that allow 150 MB, the first item damaged")
        << "le32:20:200000 size:150000000 byte:items:0" << "Item 1 has no name." << qint64(1 << 20);
}

// A file is refused when it is larger than its header's counts allow, from
// its header alone; and it is read only as far as it is sound.
void TestScanInfoFile::sizeAgainstCounts()
{
    QFETCH(QString, change);
    QFETCH(QString, refusal);
    QFETCH(qint64, mostRead);

    // A raw scan's root and two finds, each name as long as a file keeps it:
    // the file is as large as its counts allow.
    DeletedFileRecoveryMode = 1;
    FoundFolderCount = 0;
    FoundFileCount = 0;
    ITEMINFO root{};
    root.kind = ItemKindFolder;
    root.itemId = RootFolderId;
    // A 254-unit name is stored whole; the 300-unit find names are cut to 254. Each item then
    // takes 1 + 296 + 510 = 807 bytes, as large as an item record can be.
    AppendResultItem(root, QString(254, QLatin1Char('r')));
    for (uint32_t i = 0; i < 2; ++i) {
        ITEMINFO find{};
        find.kind = ItemKindFile;
        find.parentId = RootFolderId;
        find.itemId = 600 + i;
        find.startSector = 64 + i;
        find.dataSize = 512;
        AppendResultItem(find, QString(300, QLatin1Char('f')));
    }
    QMacFileSysThread writer;
    QString error;
    const QString file = path("counted.scan");
    QVERIFY2(writeScan(writer, m_volume, file, &error), qPrintable(error));
    const QByteArray written = readFile(file);
    const int itemsAt = sections(written).items;
    QCOMPARE(written.size(), itemsAt + 3 * 807);
    // The header's item counter at 20 holds the three items written.
    QCOMPARE(qFromLittleEndian<uint32_t>(written.constData() + 20), 3u);

    QByteArray head = written;
    qint64 size = written.size();
    // le32 and byte steps change the contents in memory; grow and size only change the length set
    // on disk after writing.
    for (const QString &step : change.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList part = step.split(QLatin1Char(':'));
        if (part[0] == "grow")
            size += part[1].toLongLong();
        else if (part[0] == "size")
            size = part[1].toLongLong();
        else if (part[0] == "le32")
            qToLittleEndian<uint32_t>(part[2].toUInt(), head.data() + part[1].toInt());
        else if (part[0] == "byte")
            head[itemsAt] = char(part[2].toInt());
    }
    QVERIFY(writeFile(file, head));
    // The contents are written first, and then the length is set, so the file can be far larger
    // than the bytes written.
    QVERIFY(QFile::resize(file, size));
    // The allowed size is itemsAt plus 807 per counted item. With the counter at 0 and no totals,
    // the test expects one item's worth, itemsAt + 807.
    const QString expected = refusal.contains(QLatin1String("%2"))
                                 ? refusal.arg(size).arg(itemsAt + 807 * (change.contains("20:0") ? 1 : 3))
                                 : refusal;

    // Counting the bytes read shows that even a 3 GiB file is refused after at most 64 KiB, so the
    // size check comes before the items are read.
    CountingFile counted(file);
    QVERIFY(counted.open(QIODevice::ReadOnly));
    SCANINFOCONTENTS contents;
    error.clear();
    QCOMPARE(ReadScanInfoFile(counted, contents, &error), refusal.isEmpty());
    QCOMPARE(error, expected);
    // The 150 MB case is refused at its first item's zero name length, within 1 MiB of reading.
    QVERIFY2(counted.taken <= mostRead, qPrintable(QString::number(counted.taken)));
    if (refusal.isEmpty())
        QCOMPARE(int(contents.items.size()), 3);

    // The resume page's check and the loader give the same reason.
    QMacFileSysThread checker;
    QSignalSpy invalid(&checker, &QMacFileSysThread::NotValidFile);
    QCOMPARE(checker.ReadScanInfoHeader(file), refusal.isEmpty());
    // The resume check keeps the same text the loader gives, so the page shows the same reason.
    QCOMPARE(checker.LastScanInfoError(), expected);
    QCOMPARE(invalid.count(), refusal.isEmpty() ? 0 : 1);
    ClearResultItemList();
    QMacFileSysThread engine;
    const Load load = runLoad(engine, file);
    QVERIFY(load.finished);
    QCOMPARE(load.refused, refusal.isEmpty() ? QStringList() : QStringList{expected});
    QCOMPARE(int(ResultItemSnapshot().size()), refusal.isEmpty() ? 3 : 0);
}

void TestScanInfoFile::failedWriteKeepsOldFile()
{
    // A file system that fills up halfway through the new file.
    for (int i = 0; i < 2000; ++i) {
        ITEMINFO info{};
        info.kind = ItemKindFile;
        info.itemId = uint32_t(i + 100);
        AppendResultItem(info, QString(200, QLatin1Char('f')));
    }
    QuickRecoveryMode = 1;
    VolumeStartSector = 0;
    ScanTotalSectors = 1000;
    SectorsPerBlock = 8;
    QVERIFY(writeFile(path("full.scan"), "the old file"));

    struct rlimit old {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Under POSIX, going past RLIMIT_FSIZE sends SIGXFSZ, which would end the process. With it
    // ignored, the write fails with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QMacFileSysThread engine;
    QString error;
    const bool written = writeScan(engine, m_volume, path("full.scan"), &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!written);
    QVERIFY(!error.isEmpty());
    QCOMPARE(readFile(path("full.scan")), QByteArray("the old file"));
    // Only the old file may match full.scan*, so a failed write leaves no partial file beside it.
    const QStringList left = QDir(m_dir.path()).entryList({QStringLiteral("full.scan*")}, QDir::Files);
    QCOMPARE(left, QStringList{QStringLiteral("full.scan")});
}

// The test runs with a QCoreApplication, which provides the event loop that runLoad's
// processEvents and the signal spies need.
QTEST_GUILESS_MAIN(TestScanInfoFile)
#include "tst_scaninfofile.moc"
