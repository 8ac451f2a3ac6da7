// The sector scan: block geometry, signature hits through a test finder that
// follows the finder contract, filing under format folders, the overlap
// trim, the skip rule, stop, 4096-byte sectors and unreadable sectors.

#include "media/mediaglobals.h"
#include "media/resultitems.h"
#include "media/sectorreader.h"
#include "raw/finders/dispatch.h"
#include "raw/rawfilesys.h"
#include "raw/rawglobals.h"
#include "finderharness.h"
#include "mediafixtures.h"
#include "rawfixtures.h"

#include <QSignalSpy>
#include <QtTest>

using namespace rawfix;

namespace {

// The test finder's files: a sector that starts with a 4-byte signature, then
// at 8 the size (u64, little-endian), at 16 flags, at 24 and 28 a preview
// offset and length (with OwnPreview), at 32 a title.
enum Flags : uint32_t { AskSkip = 1, Refuse = 2, Stop = 4, MetTheEnd = 8, OwnPreview = 16 };

// Builds one sector for TestFinder in the layout the comment above describes. Every field is
// written in every call, but TestFinder only reads the preview pair when OwnPreview is set. A
// title longer than 64 bytes reaches past byte 96 and is cut there by the finder.
QByteArray fileSector(const QByteArray &signature, uint64_t size, uint32_t flags = 0,
                      const QByteArray &title = QByteArray(), uint32_t sectorSize = 512,
                      uint32_t previewOffset = 0, uint32_t previewLength = 0)
{
    // Starting from all zeros means any field left out reads as 0, and the title needs no
    // terminator of its own: the finder stops at the first zero byte.
    QByteArray s(int(sectorSize), '\0');
    s.replace(0, int(signature.size()), signature);
    // Writes little-endian: byte i holds bits 8i to 8i+7. For example, size 512 (0x200) gives s[8]
    // = 0 and s[9] = 2.
    for (int i = 0; i < 8; ++i)
        s[8 + i] = char(size >> (8 * i));
    for (int i = 0; i < 4; ++i) {
        s[16 + i] = char(flags >> (8 * i));
        s[24 + i] = char(previewOffset >> (8 * i));
        s[28 + i] = char(previewLength >> (8 * i));
    }
    // Copied raw, with no check against the sector size or the 64-byte title window.
    s.replace(32, int(title.size()), title);
    return s;
}

// Start sector of each TestFinder call, in call order. It is cleared in init() so that
// stopMidBlock can prove no sector after the stop was tried.
QList<quint64> finderCalls;

// Reads its header through the hit cache, as every finder does.
bool TestFinder(SizeFinderContext &ctx)
{
    // Recorded before any check, so refused and failing calls are listed too.
    finderCalls.append(ctx.startSector);
    // Only the first 96 bytes are asked of the cache. If either read of size or flags fails, the
    // finder refuses and the sector goes to the next row.
    const ByteView head = ctx.bytes.view(0, 96);
    uint64_t size = 0;
    uint32_t flags = 0;
    if (!head.le64(8, size) || !head.le32(16, flags))
        return false;
    QByteArray title;
    // The title runs from byte 32 to the first zero byte or byte 96, whichever comes first.
    for (int i = 32; i < 96 && head.u8(uint64_t(i)); ++i)
        title.append(char(head.u8(uint64_t(i))));
    // Set even when the finder goes on to refuse. filingAndNames shows that a refused finder's
    // title is not used: sector 400 is filed as "400.MP3", not "Lost title".
    ctx.title = QString::fromLatin1(title);
    // Set before the Refuse check, so a refusing finder can still ask to skip. The "skip asked,
    // then refused" row expects that request to be ignored.
    if (flags & AskSkip)
        ctx.skip = true;
    // Raises the global stop flag from inside a finder. stopMidBlock expects this sector not to be
    // filed and no later sector to be tried.
    if (flags & Stop)
        AbortRequested = 1;
    if (flags & Refuse)
        return false;
    ctx.dataSize = size;
    ctx.previewOffset = 0;
    // By default the preview covers the whole file. It is clamped to UINT32_MAX because the
    // preview length is 32 bits while the size is 64.
    ctx.previewLength = uint32_t(qMin<uint64_t>(size, UINT32_MAX));
    if (flags & OwnPreview) {
        ctx.previewOffset = head.le32(24);
        ctx.previewLength = head.le32(28);
    }
    // The result is the context's own cut. The "its finder met the end" row expects the listed
    // size to become what the source holds, marked as cut.
    if (flags & MetTheEnd)
        return ctx.cutAtSourceEnd();
    return true;
}

// Every read the engine sends through the fault hook, plus a half-open byte range [badFrom, badTo)
// to report as unreadable. The defaults give an empty range, so no read fails unless a test sets
// it.
struct ReadLog {
    QList<QPair<uint64_t, uint64_t>> reads;   // offset, size
    uint64_t badFrom = UINT64_MAX;
    uint64_t badTo = 0;
} readLog;

// Fault hook: it logs each read and reports failure when the read overlaps the bad range, putting
// the first bad byte in *firstBad. In badSectorBlanksOnlyItself the range is one byte, 700*512+17
// = 358417, so the first 4096-sector block read at offset 0 fails with firstBad = 358417.
bool logHook(const char *, uint64_t offset, uint64_t size, uint64_t *firstBad)
{
    readLog.reads.append({offset, size});
    // Overlap of [offset, offset+size) with [badFrom, badTo). With the default range, badFrom is
    // UINT64_MAX, so this is never true.
    if (offset < readLog.badTo && readLog.badFrom < offset + size) {
        *firstBad = qMax(offset, readLog.badFrom);
        return true;
    }
    return false;
}

// Flat copy of the result-item fields the tests compare, so a check needs no TREEITEM access.
struct Found {
    uint64_t sector;
    uint64_t size;
    QString name;
    uint32_t parentId;
    uint8_t measured;
    uint32_t previewOffset;
    uint32_t previewLength;
};

// Keeps only file items, in snapshot order, and leaves out folders. Index 0 is therefore the first
// file listed, which is not always the first item.
QList<Found> foundFiles()
{
    QList<Found> files;
    for (const TREEITEM *item : ResultItemSnapshot())
        if (item->info.kind == ItemKindFile)
            files.append({item->info.startSector, item->info.dataSize, TreeItemName(item), item->info.parentId,
                          item->info.sizeMeasured, item->info.previewOffset, item->info.previewLength});
    return files;
}

QList<quint64> foundSectors()
{
    QList<quint64> sectors;
    for (const Found &f : foundFiles())
        sectors.append(f.sector);
    return sectors;
}

} // namespace

class TestRawScan : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void blockGeometry_data();
    void blockGeometry();
    void skipRule_data();
    void skipRule();
    void overlapTrim_data();
    void overlapTrim();
    void trimLeavesEarlierScans();
    void filingAndNames();
    void titlesAreSafeNames_data();
    void titlesAreSafeNames();
    void progressTicks_data();
    void progressTicks();
    void stopMidBlock();
    void sectorsOf4096Bytes();
    void badSectorBlanksOnlyItself();
    void summaryTexts_data();
    void summaryTexts();
    void oneCachePerHit();
    void cutAtTheSourceEnd_data();
    void cutAtTheSourceEnd();
    void copyStoppedInsideAnMp4_data();
    void copyStoppedInsideAnMp4();
    void findsOfNoBytesAreNotFiled_data();
    void findsOfNoBytesAreNotFiled();

private:
    // The test table: 13 MARK (finder, no skip flag), 22 SKIP (finder, skip
    // flag), 19 DFLT (3,000 KB default), 20 SMAL (1,000 KB default), 28 TITL
    // (finder, skip flag) and 29 TITL (default 1 KB).
    void writeTable();
    void scan(const SparseImage &image, uint64_t count = 0);
    // Holds every image and header table the tests write. It lives as long as the test object, so
    // a file name reused across functions is overwritten.
    QTemporaryDir m_dir;
};

// Runs before each test function, resetting every global the engine reads or fills so no result
// carries over from the test before.
void TestRawScan::init()
{
    CurrentSectorSize = 512;
    AbortRequested = 0;
    ClearResultItemList();
    ClearHeaderRecordList();
    finderCalls.clear();
    readLog = ReadLog();
    SetSectorFaultHook(nullptr);
    writeTable();
    // Must come before the overrides below, or it would wipe them. The third argument gives the
    // row's skip flag, matching the table comment.
    RestoreSizeFinders();
    OverrideSizeFinder(13, TestFinder, false);
    OverrideSizeFinder(22, TestFinder, true);
    OverrideSizeFinder(28, TestFinder, true);
    // Row 29 has no finder, so it falls back to its 1 KB default size. filingAndNames checks this
    // for the sector whose row-28 finder refuses.
    OverrideSizeFinder(29, nullptr);   // the default size behind a refusing finder
}

void TestRawScan::cleanup()
{
    SetSectorFaultHook(nullptr);
    RestoreSizeFinders();
    ClearResultItemList();
    AbortRequested = 0;
}

// Points the global HeaderFilePath at a table in the temporary directory. The last Row argument is
// the default size in KB, so DFLT gets 3000 KB and SMAL 1000 KB, as overlapTrim expects.
void TestRawScan::writeTable()
{
    HeaderFilePath = m_dir.filePath(QStringLiteral("HeaderFile.cfg"));
    QVERIFY(WriteHeaderTable(HeaderFilePath, TableWith({
                                                 {13, Row("JPEG, JPG", 0, "MARK", 1)},
                                                 {19, Row("DFLT", 0, "DFLT", 3000)},
                                                 {20, Row("SMAL", 0, "SMAL", 1000)},
                                                 {22, Row("MOV", 0, "SKIP", 1)},
                                                 {28, Row("MP3", 0, "TITL", 1)},
                                                 {29, Row("MP3", 0, "TITL", 1)},
                                             })));
}

// A count of 0 means the whole image. The sector size is taken from the image, so a test needs
// only to build the image.
void TestRawScan::scan(const SparseImage &image, uint64_t count)
{
    CurrentSectorSize = image.sectorSize();
    const DRIVEINFO source = image.record();
    RawFileSys engine;
    engine.ScanRawSectors(count ? count : image.sectorCount(), &source);
}

// The engine reads in blocks of at most 4096 sectors, and the count is clamped to the source.
// 10000 gives 4096 + 4096 + 1808, a count of 1,000,000 on 5000 sectors gives 4096 + 904, and 4097
// gives 4096 + 1.
void TestRawScan::blockGeometry_data()
{
    QTest::addColumn<quint64>("imageSectors");
    QTest::addColumn<quint64>("count");
    QTest::addColumn<QList<quint64>>("readSectors");   // sectors asked of each block read
    QTest::newRow("10,000 sectors") << quint64(10000) << quint64(10000) << QList<quint64>{4096, 4096, 1808};
    QTest::newRow("exactly two blocks") << quint64(8192) << quint64(8192) << QList<quint64>{4096, 4096};
    QTest::newRow("one sector") << quint64(1) << quint64(1) << QList<quint64>{1};
    QTest::newRow("count past the source's end") << quint64(5000) << quint64(1000000) << QList<quint64>{4096, 904};
    QTest::newRow("count below the source") << quint64(5000) << quint64(4097) << QList<quint64>{4096, 1};
}

void TestRawScan::blockGeometry()
{
    QFETCH(quint64, imageSectors);
    QFETCH(quint64, count);
    QFETCH(QList<quint64>, readSectors);
    SparseImage image(m_dir.filePath(QStringLiteral("geometry.img")), imageSectors);
    QVERIFY(image.isValid());
    // Used here only to log reads. The bad range stays empty, so every read succeeds.
    SetSectorFaultHook(logHook);

    CurrentSectorSize = 512;
    const DRIVEINFO source = image.record();
    RawFileSys engine;
    QSignalSpy range(&engine, &RawFileSys::MaxProgressRange);
    engine.ScanRawSectors(count, &source);

    QList<quint64> sizes;
    uint64_t expectedOffset = 0;
    // Each read must start where the previous one ended, so blocks have no gaps or overlaps.
    for (const auto &read : readLog.reads) {
        QCOMPARE(read.first, expectedOffset);
        expectedOffset += read.second;
        sizes.append(read.second / 512);
    }
    QCOMPARE(sizes, readSectors);
    QCOMPARE(range.count(), 1);
    // The progress range is emitted once, with the clamped count.
    QCOMPARE(range.at(0).at(0).toULongLong(), qMin(count, imageSectors));
}

// Each row puts one file at "at" and plain MARK files at the markers, then lists the sectors that
// must hold finds. The first row's 1 MiB is 2048 sectors, covering 10 to 2057, so the scan resumes
// at 2058 and the marker at 2057 is passed over.
void TestRawScan::skipRule_data()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<quint64>("at");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<QList<quint64>>("markers");
    QTest::addColumn<QList<quint64>>("found");

    const uint skip = AskSkip;
    QTest::newRow("1 MiB at position 10: the sector after it")
        << QByteArray("SKIP") << quint64(10) << quint64(1 << 20) << skip << QList<quint64>{2057, 2058}
        << QList<quint64>{10, 2058};
    // 3000 + 2048 = 5048, which is sector 952 of the block starting at 4096. The markers at 4096
    // and 5047 lie inside the file.
    QTest::newRow("1 MiB at position 3000: position 952 of the next block")
        << QByteArray("SKIP") << quint64(3000) << quint64(1 << 20) << skip << QList<quint64>{4096, 5047, 5048}
        << QList<quint64>{3000, 5048};
    // 4085*512+1 bytes round up to 4086 sectors, covering 10 to 4095. The next sector, 4096,
    // starts a new block.
    QTest::newRow("ends at the block's last sector: next block from 0")
        << QByteArray("SKIP") << quint64(10) << quint64(4085 * 512 + 1) << skip << QList<quint64>{4095, 4096}
        << QList<quint64>{10, 4096};
    // 9000*512 bytes are 9000 sectors, covering 100 to 9099, across the block edges at 4096 and
    // 8192.
    QTest::newRow("across two block edges")
        << QByteArray("SKIP") << quint64(100) << quint64(9000 * 512) << skip << QList<quint64>{4096, 8192, 9099, 9100}
        << QList<quint64>{100, 9100};
    QTest::newRow("less than a sector still moves one sector")
        << QByteArray("SKIP") << quint64(100) << quint64(1) << skip << QList<quint64>{101}
        << QList<quint64>{100, 101};
    // The refusing finder's skip request is ignored, so the marker at 4096 right after it is
    // found.
    QTest::newRow("skip asked, then refused at 4095")
        << QByteArray("SKIP") << quint64(4095) << quint64(1 << 20) << uint(AskSkip | Refuse) << QList<quint64>{4096}
        << QList<quint64>{4096};
    // The file sets AskSkip, but row 13 was registered without the skip flag, so sector 11 is
    // still searched.
    QTest::newRow("a finder without the skip flag cannot skip")
        << QByteArray("MARK") << quint64(10) << quint64(1 << 20) << skip << QList<quint64>{11}
        << QList<quint64>{10, 11};
    // 100 MiB at 9000 runs past the 10,000-sector source. The find is cut, and the marker at 9500
    // is never reached.
    QTest::newRow("past the source's end: cut, and the scan ends")
        << QByteArray("SKIP") << quint64(9000) << quint64(100 << 20) << skip << QList<quint64>{9500}
        << QList<quint64>{9000};
}

void TestRawScan::skipRule()
{
    QFETCH(QByteArray, signature);
    QFETCH(quint64, at);
    QFETCH(quint64, size);
    QFETCH(uint, flags);
    QFETCH(QList<quint64>, markers);
    QFETCH(QList<quint64>, found);

    SparseImage image(m_dir.filePath(QStringLiteral("skip.img")), 10000);
    QVERIFY(image.put(at, fileSector(signature, size, flags)));
    for (quint64 m : markers)
        QVERIFY(image.put(m, fileSector("MARK", 512)));
    scan(image);
    QCOMPARE(foundSectors(), found);
    const QList<Found> files = foundFiles();
    // The cut of the last row, and every other find, must fit inside the 10,000-sector source.
    for (const Found &f : files)
        QVERIFY2(f.sector * 512 + f.size <= 10000ull * 512, "no find past the source's end");
}

// A find with the 3000 KB default (6000 sectors) is cut down to the gap when the next find starts
// at most 4096 sectors later. A gap of 1000 sectors gives 512000 bytes. A gap of 4097 sectors
// leaves it at 3,072,000 bytes.
void TestRawScan::overlapTrim_data()
{
    QTest::addColumn<uint>("sectorSize");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<quint64>("firstSize");   // for MARK: the measured size
    QTest::addColumn<quint64>("secondAt");
    QTest::addColumn<quint64>("expectedSize");

    QTest::newRow("default size, next find 1000 sectors on")
        << 512u << QByteArray("DFLT") << quint64(0) << quint64(2000) << quint64(1000 * 512);
    QTest::newRow("gap of exactly 4096 sectors")
        << 512u << QByteArray("DFLT") << quint64(0) << quint64(5096) << quint64(4096 * 512);
    QTest::newRow("gap of 4097 sectors: untouched")
        << 512u << QByteArray("DFLT") << quint64(0) << quint64(5097) << quint64(3000 * 1024);
    // SMAL's 1000 KB default is 2000 sectors, yet a find 500 sectors on leaves it unchanged: the
    // trim applies only to DFLT here.
    QTest::newRow("1,000 KB default: never trimmed")
        << 512u << QByteArray("SMAL") << quint64(0) << quint64(1500) << quint64(1000 * 1024);
    QTest::newRow("measured size: never trimmed")
        << 512u << QByteArray("MARK") << quint64(3 << 20) << quint64(2000) << quint64(3 << 20);
    // With 4096-byte sectors, a gap of 100 sectors is 409600 bytes, which is below 3,072,000, so
    // the file is trimmed.
    QTest::newRow("4096-byte sectors")
        << 4096u << QByteArray("DFLT") << quint64(0) << quint64(1100) << quint64(100 * 4096);
    // A gap of 1000 sectors is 4,096,000 bytes, more than the 3000 KB default. The default is kept
    // rather than raised.
    QTest::newRow("4096-byte sectors: a trim never lengthens")
        << 4096u << QByteArray("DFLT") << quint64(0) << quint64(2000) << quint64(3000 * 1024);
}

void TestRawScan::overlapTrim()
{
    QFETCH(uint, sectorSize);
    QFETCH(QByteArray, first);
    QFETCH(quint64, firstSize);
    QFETCH(quint64, secondAt);
    QFETCH(quint64, expectedSize);

    SparseImage image(m_dir.filePath(QStringLiteral("trim.img")), 12000, sectorSize);
    QVERIFY(image.put(1000, fileSector(first, firstSize, 0, QByteArray(), sectorSize)));
    QVERIFY(image.put(secondAt, fileSector("MARK", 512, 0, QByteArray(), sectorSize)));
    scan(image);

    const QList<Found> files = foundFiles();
    QCOMPARE(files.size(), 2);
    QCOMPARE(files[0].sector, 1000ull);
    QCOMPARE(files[0].size, expectedSize);
    QCOMPARE(files[1].sector, secondAt);
    // The totals keep the size the file had when it was filed.
    const uint64_t filed = first == "MARK" ? firstSize : (first == "DFLT" ? 3000 : 1000) * 1024ull;
    QCOMPARE(FoundBytesTotal.load(), filed + 512);
}

void TestRawScan::trimLeavesEarlierScans()
{
    // An item left from an earlier scan at the same start sector.
    ITEMINFO old{};
    old.kind = ItemKindFile;
    old.startSector = 1000;
    old.dataSize = 3000 * 1024;
    AppendResultItem(old, QStringLiteral("old.DFLT"));

    SparseImage image(m_dir.filePath(QStringLiteral("trim2.img")), 12000);
    QVERIFY(image.put(1000, fileSector("DFLT", 0)));
    QVERIFY(image.put(2000, fileSector("MARK", 512)));
    scan(image);
    const QList<TREEITEM *> items = ResultItemSnapshot();
    // Index 0 is the item left from before. Its size must stay 3000 KB even though the new find at
    // the same start sector is trimmed.
    QCOMPARE(items.first()->info.dataSize, 3000ull * 1024);
    const QList<Found> files = foundFiles();
    // The old item, the new DFLT find trimmed to the 1000-sector gap, and the MARK at 2000.
    QCOMPARE(files.size(), 3);
    QCOMPARE(files[1].size, 1000ull * 512);
}

void TestRawScan::filingAndNames()
{
    SparseImage image(m_dir.filePath(QStringLiteral("filing.img")), 1000);
    QVERIFY(image.put(100, fileSector("MARK", 5000)));
    QVERIFY(image.put(200, fileSector("MARK", 700)));
    QVERIFY(image.put(300, fileSector("TITL", 2048, 0, "Song of songs")));
    QVERIFY(image.put(350, fileSector("TITL", 2048)));
    // Its finder reads a title and fails; the next row takes the sector.
    QVERIFY(image.put(400, fileSector("TITL", 2048, Refuse, "Lost title")));
    QVERIFY(image.put(500, fileSector("DFLT", 0)));

    CurrentSectorSize = 512;
    const DRIVEINFO source = image.record();
    // Folder ids are given out from this global counter, one per new format folder, in the order
    // each format is first found.
    const uint32_t firstFolderId = NextRawFolderId;
    RawFileSys engine;
    QList<QString> events;
    connect(&engine, &RawFileSys::CreateDirTreeRootItem, this, [&] { events.append(QStringLiteral("root")); });
    connect(&engine, &RawFileSys::AddDirToTree, this, [&](const ITEMINFO &folder, const QString &title) {
        events.append(QStringLiteral("%1 %2 %3 %4 %5").arg(title).arg(folder.itemId).arg(folder.parentId)
                          .arg(folder.kind).arg(folder.checkState));
    });
    QSignalSpy end(&engine, &RawFileSys::RawRecoveryWidgetVisibility);
    engine.ScanRawSectors(1000, &source);

    // The root comes first, then one folder per format in the order first found. MARK is filed
    // under the JPEG folder of row 13, and rows 28 and 29 share the single MP3 folder.
    QCOMPARE(events, (QList<QString>{
                         QStringLiteral("root"),
                         QStringLiteral("JPEG Images %1 2 16 3").arg(firstFolderId),
                         QStringLiteral("MP3 Audio File %1 2 16 3").arg(firstFolderId + 1),
                         QStringLiteral("DFLT %1 2 16 3").arg(firstFolderId + 2),
                     }));
    QCOMPARE(NextRawFolderId.load(), firstFolderId + 3);

    const QList<Found> files = foundFiles();
    QCOMPARE(files.size(), 6);
    // A file with no title is named after its start sector plus the first extension of its row,
    // "JPEG" from "JPEG, JPG".
    QCOMPARE(files[0].name, QStringLiteral("100.JPEG"));
    QCOMPARE(files[0].size, 5000ull);
    QCOMPARE(files[0].parentId, firstFolderId);
    QCOMPARE(int(files[0].measured), 1);
    QCOMPARE(files[1].name, QStringLiteral("200.JPEG"));
    QCOMPARE(files[1].parentId, firstFolderId);
    QCOMPARE(files[2].name, QStringLiteral("Song of songs.MP3"));
    QCOMPARE(files[3].name, QStringLiteral("350.MP3"));
    // The row-28 finder refused, so row 29 took the sector. It gets row 29's default size, marked
    // as not measured, and a sector-number name.
    QCOMPARE(files[4].name, QStringLiteral("400.MP3"));
    QCOMPARE(files[4].size, 1024ull);            // row 29's default size
    QCOMPARE(int(files[4].measured), 0);
    QCOMPARE(files[5].name, QStringLiteral("500.DFLT"));
    // The 3000 KB default at sector 500 of a 1000-sector source keeps only the 500 sectors left.
    QCOMPARE(files[5].size, 500ull * 512);       // cut at the source's end

    for (const TREEITEM *item : ResultItemSnapshot()) {
        QCOMPARE(item->info.kind, uint8_t(ItemKindFile));
        QCOMPARE(item->info.checkState, uint8_t(CheckStateUnchecked));
        // Each file's item id equals its start sector.
        QCOMPARE(uint64_t(item->info.itemId), item->info.startSector);
    }
    QCOMPARE(FoundFileCount.load(), 6u);
    QCOMPARE(FoundFolderCount.load(), 3u);
    // 6 files plus 3 folders.
    QCOMPARE(engine.itemsReported(), 9u);
    QCOMPARE(end.count(), 1);
    QCOMPARE(end.at(0).at(0).toString(), RawFileSys::FormatRawSummary(FoundBytesTotal, 6, 3));
}

// Slashes and control characters each become '_'. A title that is empty or all blanks falls back
// to the sector number, 77. Other punctuation and non-ASCII letters are kept.
void TestRawScan::titlesAreSafeNames_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::newRow("slashes") << QStringLiteral("../../etc/passwd") << QStringLiteral(".._.._etc_passwd.MP3");
    // The literal is split so that the hex escape \x01 does not take in the following 'b'. \x01,
    // \n and \x7f each turn into '_'.
    QTest::newRow("control characters") << QStringLiteral("a\x01" "b\nc\x7f") << QStringLiteral("a_b_c_.MP3");
    QTest::newRow("only blanks") << QStringLiteral("   ") << QStringLiteral("77.MP3");
    QTest::newRow("empty") << QString() << QStringLiteral("77.MP3");
    QTest::newRow("AC/DC") << QStringLiteral("AC/DC") << QStringLiteral("AC_DC.MP3");
    QTest::newRow("kept as it is") << QStringLiteral("Caf\u00e9: Live?") << QStringLiteral("Caf\u00e9: Live?.MP3");
}

void TestRawScan::titlesAreSafeNames()
{
    QFETCH(QString, title);
    QFETCH(QString, name);
    QCOMPARE(RawFileSys::RawFileName(title, 77, QStringLiteral("MP3")), name);
}

// Labels come at sector 0 and then every 1024 sectors, so 3000 sectors give 0, 1024 and 2048.
// After the skip of the 10-sector file at 900, a label comes at 910, and the ticks go on 1024
// apart from there: 1934 and 2958.
void TestRawScan::progressTicks_data()
{
    QTest::addColumn<quint64>("skipAt");       // 0: no skipped file
    QTest::addColumn<QList<quint64>>("labels");
    QTest::newRow("every 1024 sectors") << quint64(0) << QList<quint64>{0, 1024, 2048};
    QTest::newRow("a skip counts 301") << quint64(900) << QList<quint64>{0, 910, 1934, 2958};
}

void TestRawScan::progressTicks()
{
    QFETCH(quint64, skipAt);
    QFETCH(QList<quint64>, labels);
    SparseImage image(m_dir.filePath(QStringLiteral("ticks.img")), 3000);
    if (skipAt)
        QVERIFY(image.put(skipAt, fileSector("SKIP", 10 * 512, AskSkip)));
    CurrentSectorSize = 512;
    const DRIVEINFO source = image.record();
    RawFileSys engine;
    QSignalSpy label(&engine, &RawFileSys::SectorReadLabel);
    engine.ScanRawSectors(3000, &source);
    QList<quint64> sectors;
    for (const QList<QVariant> &args : label)
        sectors.append(args.at(2).toULongLong());
    QCOMPARE(sectors, labels);
    QCOMPARE(label.at(0).at(0).toString(), QStringLiteral("  Reading Sector  0 of  3000"));
    if (skipAt)
        QCOMPARE(label.at(1).at(1).toString(), RawFileSys::FormatRawSummary(5120, 1, 1));
}

// The finder at 1500 raises the stop. Only the find at 1000 is kept, sector 2000 is never tried,
// and no block after the first is read.
void TestRawScan::stopMidBlock()
{
    SparseImage image(m_dir.filePath(QStringLiteral("stop.img")), 10000);
    QVERIFY(image.put(1000, fileSector("MARK", 512)));
    QVERIFY(image.put(1500, fileSector("MARK", 512, Stop)));
    QVERIFY(image.put(2000, fileSector("MARK", 512)));
    SetSectorFaultHook(logHook);
    CurrentSectorSize = 512;
    const DRIVEINFO source = image.record();
    RawFileSys engine;
    QSignalSpy label(&engine, &RawFileSys::SectorReadLabel);
    QSignalSpy reset(&engine, &RawFileSys::RawRecoveryProgressReset);
    QSignalSpy end(&engine, &RawFileSys::RawRecoveryWidgetVisibility);
    engine.ScanRawSectors(10000, &source);

    QCOMPARE(foundSectors(), QList<quint64>{1000});
    QCOMPARE(int(RawScanAborted), 1);
    QCOMPARE(finderCalls, (QList<quint64>{1000, 1500}));
    QCOMPARE(reset.count(), 1);
    QCOMPARE(end.count(), 1);
    QCOMPARE(end.at(0).at(0).toString(), RawFileSys::FormatRawSummary(512, 1, 1));
    // The last label is the 1024 tick, the only one between 0 and the stop at 1500.
    QCOMPARE(label.last().at(2).toULongLong(), 1024ull);
    QCOMPARE(readLog.reads.size(), 1);   // no block after the stop
    // Cleared here because cleanup() resets AbortRequested but not RawScanAborted.
    AbortRequested = 0;
    RawScanAborted = 0;
}

// Finds at both sides of the block edge at 4096, one near the end, and a DFLT in the last sector,
// all with 4096-byte sectors. 9998 asks for 3 sectors and keeps 2. 9999 has one sector, 4096
// bytes. The MARK row has no skip flag, so 9999 is still searched inside 9998's file.
void TestRawScan::sectorsOf4096Bytes()
{
    SparseImage image(m_dir.filePath(QStringLiteral("big.img")), 10000, 4096);
    for (uint64_t s : {0, 4095, 4096, 9998})
        QVERIFY(image.put(s, fileSector("MARK", 3 * 4096, 0, QByteArray(), 4096)));
    QVERIFY(image.put(9999, fileSector("DFLT", 0, 0, QByteArray(), 4096)));
    // Only within their sector: these bytes lie at 512 of a 4096-byte sector.
    QVERIFY(image.put(5000, "MARK", 512));
    SetSectorFaultHook(logHook);
    scan(image);

    QCOMPARE(foundSectors(), (QList<quint64>{0, 4095, 4096, 9998, 9999}));
    const QList<Found> files = foundFiles();
    QCOMPARE(files[0].name, QStringLiteral("0.JPEG"));
    QCOMPARE(files[3].size, 2ull * 4096);   // cut at the end of the source
    QCOMPARE(files[4].size, 4096ull);
    QList<quint64> blockReads;
    // Reads shorter than the last block's 1808 sectors are left out. Only the block reads are
    // checked.
    for (const auto &read : readLog.reads)
        if (read.second >= 1808 * 4096)
            blockReads.append(read.second / 4096);
    QCOMPARE(blockReads, (QList<quint64>{4096, 4096, 1808}));
}

// One bad byte at offset 17 of sector 700: only that sector's find is lost, 699 and 701 are kept,
// and one unreadable sector is counted.
void TestRawScan::badSectorBlanksOnlyItself()
{
    SparseImage image(m_dir.filePath(QStringLiteral("bad.img")), 5000);
    for (uint64_t s : {699, 700, 701, 4000})
        QVERIFY(image.put(s, fileSector("MARK", 512)));
    SetSectorFaultHook(logHook);
    readLog.badFrom = 700 * 512 + 17;
    readLog.badTo = readLog.badFrom + 1;
    CurrentSectorSize = 512;
    const DRIVEINFO source = image.record();
    RawFileSys engine;
    engine.ScanRawSectors(5000, &source);
    QCOMPARE(foundSectors(), (QList<quint64>{699, 701, 4000}));
    QCOMPARE(engine.unreadableSectors(), 1ull);
}

// The two hosts format differently. The little-endian text uses KB with up to four decimals below
// 1 KB (500/1024 gives 0.4883) and drops trailing zeros. The big-endian text uses bytes below 1 KB
// and always three decimals. Both stop at GB, so 6 TiB is 6144 GB.
void TestRawScan::summaryTexts_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<uint>("files");
    QTest::addColumn<uint>("folders");
    QTest::addColumn<QString>("little");
    QTest::addColumn<QString>("big");
    QTest::newRow("500 bytes") << quint64(500) << 1u << 1u << QStringLiteral("Total 0.4883 KB in 1 File(s) in 1 Folder(s)")
                               << QStringLiteral("Total 500 Bytes in 1 File(s) in 1 Folder(s)");
    QTest::newRow("3 MiB") << quint64(3 << 20) << 2u << 1u << QStringLiteral("Total 3 MB in 2 File(s) in 1 Folder(s)")
                           << QStringLiteral("Total 3.000 MB in 2 File(s) in 1 Folder(s)");
    QTest::newRow("1.5 GiB") << quint64(3ull << 29) << 40u << 3u << QStringLiteral("Total 1.5 GB in 40 File(s) in 3 Folder(s)")
                             << QStringLiteral("Total 1.500 GB in 40 File(s) in 3 Folder(s)");
    QTest::newRow("6 TiB") << quint64(6ull << 40) << 9u << 2u << QStringLiteral("Total 6144 GB in 9 File(s) in 2 Folder(s)")
                           << QStringLiteral("Total 6144.000 GB in 9 File(s) in 2 Folder(s)");
    QTest::newRow("nothing") << quint64(0) << 0u << 0u << QStringLiteral("Total 0 KB in 0 File(s) in 0 Folder(s)")
                             << QStringLiteral("Total 0 Bytes in 0 File(s) in 0 Folder(s)");
}

void TestRawScan::summaryTexts()
{
    QFETCH(quint64, bytes);
    QFETCH(uint, files);
    QFETCH(uint, folders);
    QFETCH(QString, little);
    QFETCH(QString, big);
    QCOMPARE(RawFileSys::FormatRawSummary(bytes, files, folders), little);
    QCOMPARE(RawFileSys::FormatRawSummaryOnBigEndianHost(bytes, files, folders), big);
}

namespace {
// What ReadingFinder saw at each call: the context fields, the cache's device-read count before
// and after its own reads, and the last 4 bytes of the rest of the source.
struct Seen {
    uint64_t startSector, sourceSectors, readsBefore, readsAfter;
    uint32_t sectorSize, formatId, variant, defaultKb;
    bool skipPassed;
    QByteArray tail;
};
QList<Seen> seen;
// Reads 1 MiB of the file and the rest of the source up to 4 MiB, then lets
// the next row have the sector.
bool ReadingFinder(SizeFinderContext &ctx)
{
    Seen s{ctx.startSector, ctx.sourceSectorCount, ctx.bytes.stats().deviceReads, 0, ctx.sectorSize,
           ctx.formatId, ctx.variant, ctx.defaultSizeKb, ctx.skipFlagPassed, QByteArray()};
    const ByteView whole = ctx.bytes.view(0, 1 << 20);
    // Clipped at the source's end. At sector 4000 of 8000 the rest is 4000*512 = 2,048,000 bytes,
    // below 4 MiB, and must equal remainingBytes().
    const ByteView rest = ctx.bytes.viewUpTo(0, 4 << 20);
    if (whole.isEmpty() || rest.size() != ctx.remainingBytes())
        return false;
    // The last 4 bytes of the source, where the test writes "TAIL".
    s.tail = QByteArray(reinterpret_cast<const char *>(rest.data() + rest.size() - 4), 4);
    s.readsAfter = ctx.bytes.stats().deviceReads;
    seen.append(s);
    // Row 13 always refuses after it records, so row 16 is tried at the same sector through the
    // same cache.
    if (ctx.formatId == 13)
        return false;
    // The file is everything from the hit to the source's end, 4000*512 bytes.
    ctx.dataSize = rest.size();
    return true;
}
} // namespace

// Every row tried at a sector reads through the same cache: the second
// finder gets the first one's bytes without a read of its own.
void TestRawScan::oneCachePerHit()
{
    // Two rows share the signature "HIT!", so both are tried at sector 4000.
    HeaderFilePath = m_dir.filePath(QStringLiteral("two.cfg"));
    QVERIFY(WriteHeaderTable(HeaderFilePath, TableWith({{13, Row("JPEG, JPG", 0, "HIT!", 7)},
                                                        {16, Row("BMP", 0, "HIT!", 9)}})));
    OverrideSizeFinder(13, ReadingFinder, false);
    // The fifth argument reaches the finder as ctx.variant, checked as 5 below.
    OverrideSizeFinder(16, ReadingFinder, true, 5);
    seen.clear();
    SparseImage image(m_dir.filePath(QStringLiteral("hit.img")), 8000);
    QVERIFY(image.put(4000, "HIT!"));
    // Offset 508 of the last sector puts "TAIL" in the source's last 4 bytes.
    QVERIFY(image.put(7999, "TAIL", 508));
    scan(image);

    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].startSector, 4000ull);
    QCOMPARE(seen[0].sourceSectors, 8000ull);
    QCOMPARE(seen[0].sectorSize, 512u);
    QCOMPARE(seen[0].formatId, 13u);
    QCOMPARE(seen[0].defaultKb, 7u);
    QCOMPARE(seen[0].skipPassed, false);
    QCOMPARE(seen[0].tail, QByteArray("TAIL"));
    // The first finder's reads go to the device. The second makes none, and its starting count
    // equals the first one's final count, which shows a single cache.
    QVERIFY(seen[0].readsAfter > seen[0].readsBefore);
    QCOMPARE(seen[1].formatId, 16u);
    QCOMPARE(seen[1].variant, 5u);
    QCOMPARE(seen[1].defaultKb, 9u);
    QCOMPARE(seen[1].skipPassed, true);
    QCOMPARE(seen[1].readsAfter, seen[1].readsBefore);
    QCOMPARE(seen[1].readsBefore, seen[0].readsAfter);

    const QList<Found> files = foundFiles();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0].name, QStringLiteral("4000.BMP"));
    QCOMPARE(files[0].size, 4000ull * 512);
}

// Every row has a find at sector 9000 of 10,000. The expected columns are the listed size, the
// size kind, and the preview after the engine's checks.
void TestRawScan::cutAtTheSourceEnd_data()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<uint>("previewOffset");
    QTest::addColumn<uint>("previewLength");
    QTest::addColumn<quint64>("nextAt");          // a find close behind it; 0: none
    QTest::addColumn<quint64>("listedSize");
    QTest::addColumn<int>("kind");                // RawSize*
    QTest::addColumn<uint>("listedPreviewOffset");
    QTest::addColumn<uint>("listedPreviewLength");

    // The find at sector 9000 of 10,000: the source holds 1000 sectors of it.
    const quint64 held = 1000 * 512;
    const uint own = OwnPreview;
    // The default preview, the whole 100 MiB, is cut to the held 512000 bytes along with the size.
    QTest::newRow("measured past the end: cut, what the source holds")
        << QByteArray("MARK") << quint64(100 << 20) << 0u << 0u << 0u << quint64(0) << held
        << int(RawSizeCutAtSourceEnd) << 0u << uint(held);
    QTest::newRow("measured up to the end: whole")
        << QByteArray("MARK") << held << 0u << 0u << 0u << quint64(0) << held << int(RawSizeFromFinder) << 0u
        << uint(held);
    // The finder measured 512 bytes but called the cut, so the size becomes what is held, while
    // the 512-byte preview already fits and is kept.
    QTest::newRow("its finder met the end: cut, what the source holds")
        << QByteArray("MARK") << quint64(512) << uint(MetTheEnd) << 0u << 0u << quint64(0) << held
        << int(RawSizeCutAtSourceEnd) << 0u << 512u;
    // A preview that starts exactly where the held bytes end is dropped to offset 0, length 0.
    QTest::newRow("cut, its preview past what the source holds: none")
        << QByteArray("MARK") << quint64(100 << 20) << own << uint(held) << 1000u << quint64(0) << held
        << int(RawSizeCutAtSourceEnd) << 0u << 0u;
    // 1000 + 10 MiB runs past 512000, so the length is shortened to 512000 - 1000.
    QTest::newRow("cut, its preview running past what the source holds: shortened")
        << QByteArray("MARK") << quint64(100 << 20) << own << 1000u << uint(10 << 20) << quint64(0) << held
        << int(RawSizeCutAtSourceEnd) << 1000u << uint(held - 1000);
    // A whole find's preview is not checked against its size, even one of 10 MiB on a 4096-byte
    // file.
    QTest::newRow("whole, its preview as the finder gave it")
        << QByteArray("MARK") << quint64(4096) << own << 1000u << uint(10 << 20) << quint64(0) << quint64(4096)
        << int(RawSizeFromFinder) << 1000u << uint(10 << 20);
    QTest::newRow("default size past the end: cut")
        << QByteArray("DFLT") << quint64(0) << 0u << 0u << 0u << quint64(0) << held << int(RawSizeCutAtSourceEnd)
        << 0u << uint(held);
    // The find at 9500 trims the default to 500 sectors, and the kind goes back to RawSizeDefault.
    // The preview length stays at the held 512000 bytes.
    QTest::newRow("default size past the end, a find close behind: trimmed, no longer cut")
        << QByteArray("DFLT") << quint64(0) << 0u << 0u << 0u << quint64(9500) << quint64(500 * 512)
        << int(RawSizeDefault) << 0u << uint(held);
}

void TestRawScan::cutAtTheSourceEnd()
{
    QFETCH(QByteArray, signature);
    QFETCH(quint64, size);
    QFETCH(uint, flags);
    QFETCH(uint, previewOffset);
    QFETCH(uint, previewLength);
    QFETCH(quint64, nextAt);
    QFETCH(quint64, listedSize);
    QFETCH(int, kind);
    QFETCH(uint, listedPreviewOffset);
    QFETCH(uint, listedPreviewLength);

    SparseImage image(m_dir.filePath(QStringLiteral("cut.img")), 10000);
    QVERIFY(image.put(9000, fileSector(signature, size, flags, QByteArray(), 512, previewOffset, previewLength)));
    if (nextAt)
        QVERIFY(image.put(nextAt, fileSector("MARK", 512)));
    scan(image);
    const QList<Found> files = foundFiles();
    QCOMPARE(files.size(), nextAt ? 2 : 1);
    QCOMPARE(files[0].sector, 9000ull);
    QCOMPARE(files[0].size, listedSize);
    QCOMPARE(int(files[0].measured), kind);
    QCOMPARE(files[0].previewOffset, listedPreviewOffset);
    QCOMPARE(files[0].previewLength, listedPreviewLength);
}

void TestRawScan::copyStoppedInsideAnMp4_data()
{
    QTest::addColumn<uint>("sectorSize");
    QTest::newRow("512-byte sectors") << 512u;
    QTest::newRow("4096-byte sectors") << 4096u;
}

// A copy that stopped 100 bytes before the end of an MP4 of 55,183 bytes
// whose movie box, 300 bytes long, comes last: the end cuts the movie box,
// and the find holds every byte of the copy from its start on, the part of
// the last sector too.
void TestRawScan::copyStoppedInsideAnMp4()
{
    QFETCH(uint, sectorSize);
    using mediafix::Be32;
    using mediafix::Box;
    const QByteArray fileType = Box("ftyp", QByteArray("isom") + Be32(0x200) + "isomiso2avc1mp41");
    // The trak padding is sized so the movie box totals 300 bytes, which the next line checks.
    const QByteArray movie = Box("moov", mediafix::MovieHeader(3192787425u) + Box("trak", QByteArray(300 - 116 - 8, '\0')));
    QCOMPARE(movie.size(), 300);
    QByteArray mp4 = fileType + Box("free");
    // The mdat fills the file out to 55,183 bytes, with the movie box last.
    mp4 += Box("mdat", QByteArray(55183 - mp4.size() - 300 - 8, '\x5A')) + movie;
    QCOMPARE(mp4.size(), 55183);

    const QString table = m_dir.filePath(QStringLiteral("built.cfg"));
    QVERIFY(finderharness::WriteBuiltTable(table));
    const uint64_t at = 4;
    // The source ends 100 bytes before the MP4 does. With 512-byte sectors that is 2048 + 55083 =
    // 57131 bytes: 111 whole sectors and 299 bytes over.
    const uint64_t sourceBytes = at * sectorSize + uint64_t(mp4.size()) - 100;
    SparseImage image(m_dir.filePath(QStringLiteral("mp4.img")), (sourceBytes + sectorSize - 1) / sectorSize, sectorSize);
    QVERIFY(image.put(at, mp4));
    // The image is made with whole sectors and then truncated to the exact byte length, leaving a
    // partial last sector.
    QVERIFY(QFile::resize(image.path(), qint64(sourceBytes)));
    const uint64_t sectors = sourceBytes / sectorSize;
    const uint64_t held = uint64_t(mp4.size()) - 100;
    QVERIFY(sourceBytes % sectorSize);

    RestoreSizeFinders();
    // Asks for one sector more than the whole ones, so the partial last sector is part of the
    // scan.
    const QList<finderharness::ScannedFile> found = finderharness::ScanImage(image.path(), sectorSize, sectors + 1, table);
    const finderharness::ScannedFile *f = finderharness::FoundAt(found, at);
    QVERIFY(f);
    QCOMPARE(f->name, QStringLiteral("4.MP4"));
    QCOMPARE(f->folder, QStringLiteral("MP4 Files"));
    QVERIFY(f->cut);
    QCOMPARE(f->dataSize, held);
    // The find's bytes must equal the first 55,083 bytes of the MP4, partial sector included.
    QVERIFY(finderharness::FileBytes(image.path(), at * sectorSize, f->dataSize) == mp4.left(qsizetype(held)));
}

void TestRawScan::findsOfNoBytesAreNotFiled_data()
{
    QTest::addColumn<QByteArray>("sector");   // at sector 100
    QTest::addColumn<bool>("builtTable");

    QTest::newRow("a finder that takes the file and gives it 0 bytes")
        << fileSector("MARK", 0) << false;
    QTest::newRow("... and asks to jump past it") << fileSector("SKIP", 0, AskSkip) << false;
    // A 4 KiB ASF header whose only object is a codec list of two codecs:
    // no file properties, so no size.
    const QByteArray codecList = QByteArray::fromHex("4052D1861D31D011A3A400A0C90348F6")
                                 + mediafix::Le64(64) + QByteArray(16, '\0') + mediafix::Le32(2)
                                 + QByteArray(20, '\0');
    // The header object is a 16-byte id, a 64-bit size of 4096, a 32-bit object count of 1 and two
    // more bytes: 30 bytes before the codec list.
    QByteArray asf = QByteArray::fromHex("3026B2758E66CF11A6D900AA0062CE6C") + mediafix::Le64(4096)
                     + mediafix::Le32(1) + QByteArray("\x01\x02", 2) + codecList;
    // Padded to exactly the 4096 bytes its size field gives.
    asf += QByteArray(4096 - asf.size(), '\0');
    QTest::newRow("an ASF header with a codec list and no file properties") << asf << true;
    QByteArray oneCodec = asf;
    // 30 bytes of header plus the codec list's 16-byte id, 8-byte size and 16 zero bytes put its
    // 32-bit codec count at 70. This sets its low byte to 1.
    oneCodec[30 + 40] = 1;
    QTest::newRow("... of one codec") << oneCodec << true;
}

// A find of no bytes is not a file: not listed, not counted, no folder; the
// sectors after it are searched as usual.
void TestRawScan::findsOfNoBytesAreNotFiled()
{
    QFETCH(QByteArray, sector);
    QFETCH(bool, builtTable);
    if (builtTable) {
        RestoreSizeFinders();
        // Drops the test finders and overwrites the test table with the built one, so the real ASF
        // finder handles the sector.
        QVERIFY(finderharness::WriteBuiltTable(HeaderFilePath));
    }
    SparseImage image(m_dir.filePath(QStringLiteral("empty.img")), 1000);
    QVERIFY(image.put(100, sector));
    // With the test table, a file right behind it.
    const QList<quint64> behind = builtTable ? QList<quint64>() : QList<quint64>{101};
    if (!builtTable)
        QVERIFY(image.put(101, fileSector("MARK", 512)));
    CurrentSectorSize = 512;
    const DRIVEINFO source = image.record();
    RawFileSys engine;
    QSignalSpy folders(&engine, &RawFileSys::AddDirToTree);
    engine.ScanRawSectors(image.sectorCount(), &source);

    QCOMPARE(foundSectors(), behind);
    // With the file at 101 that is one file, one folder and 512 bytes. With the built table it is
    // none of each.
    QCOMPARE(FoundFileCount.load(), uint32_t(behind.size()));
    QCOMPARE(FoundFolderCount.load(), uint32_t(behind.size()));
    QCOMPARE(folders.count(), int(behind.size()));
    QCOMPARE(uint64_t(FoundBytesTotal.load()), uint64_t(behind.size()) * 512);
}

// Runs the tests without a GUI application. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestRawScan)
#include "tst_rawscan.moc"
