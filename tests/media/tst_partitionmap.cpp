/*
 * Tests partition map scanning on synthetic disks written with partmapgen. Each test calls
 * sourceRecord, which empties the global drive list and appends one source record.
 * ScanPartitionMap (a device) or ReadImagePartitions, ImageVolumes or SourceVolumes (an image or
 * file) then append a stub and a volume record for each Apple map volume, or a bare volume record
 * for each GUID volume, and note entries that are no volumes under the source's id. The static
 * helpers walk DriveListHead to turn records into text rows. OpenWatch counts opens per path, and
 * badSectorHook, set through SetSectorFaultHook, makes chosen bytes unreadable.
 */
#include "fakesystem.h"
#include "hfsutilsvolume.h"
#include "openwatch.h"
#include "partmapgen.h"

#include "media/byteview.h"
#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/drivelist.h"
#include "media/getvol.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/partitionmap.h"
#include "media/sectorreader.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <cstring>

using namespace partmapgen;

// What a scan found, one text per record so a failure shows the whole list:
// "stub" or first/count/base/plain/tag/volume name/display name.
static QStringList scanned(const DRIVEINFO *source)
{
    // The rows come out in drive-list order: stubs as "stub", volumes as
    // "1088/18912/0/0/HFS+/disk/disk".
    QStringList rows;
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next) {
        // Every record except the source is listed, including records of other sources if the list
        // held any.
        if (r == source)
            continue;
        if (r->parentId == 0) {
            rows << QStringLiteral("stub");
            continue;
        }
        rows << QStringLiteral("%1/%2/%3/%4/%5/%6/%7")
                    .arg(r->firstSector)
                    .arg(r->sectorCount)
                    .arg(r->hfsBaseSector)
                    .arg(r->plainHfs)
                    .arg(QString::fromLatin1(TextField(r->fileSystemTag)))
                    .arg(QString::fromUtf8(TextField(r->volumeName)))
                    .arg(QString::fromUtf8(TextField(r->displayName)));
    }
    return rows;
}

// Apple map volume records that do not lie inside the partition of the map
// entry their stub copies (its pmPyPartStart and pmPartBlkCnt), one text each.
static QStringList outsideTheirPartitions()
{
    QStringList outside;
    // A stub is remembered only when its path field begins "PM", so it holds a copy of an Apple
    // map entry. GUID volumes have no stub and are not checked.
    const DRIVEINFO *stub = nullptr;
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next) {
        if (r->parentId == 0) {
            stub = QByteArray(r->devicePath, 2) == "PM" ? r : nullptr;
            continue;
        }
        if (!r->fromPartitionMap || !stub)
            continue;
        // The stub's first 46 bytes are the entry. The big-endian words at offsets 8 and 12 give
        // its start and its length in sectors.
        const ByteView entry(stub->devicePath, 46);
        const uint64_t start = entry.be32(8);
        const uint64_t end = start + entry.be32(12);
        // end is exclusive. A volume of 1000 sectors at 64 fits an entry of 64 + 1000.
        if (r->firstSector < start || r->firstSector + r->sectorCount > end)
            outside << QStringLiteral("%1+%2 outside %3..%4")
                           .arg(r->firstSector).arg(r->sectorCount).arg(start).arg(end);
        // Cleared so that each stub checks only the volume right after it.
        stub = nullptr;
    }
    return outside;
}

// A fresh drive list holding one source record for the file.
static DRIVEINFO *sourceRecord(const QString &path, uint32_t kind, uint32_t bps, bool removable = false)
{
    // Frees every record first, so each call leaves a list of exactly this one source.
    FreeDriveList();
    DRIVEINFO *r = NewDriveRecord();
    SetPathField(r->devicePath, QFile::encodeName(path));
    r->kind = kind;
    r->bytesPerSector = bps;
    r->removable = removable ? 1 : 0;
    r->sizeBytes = uint64_t(QFileInfo(path).size());
    // The source takes the next free id, which its volumes then carry as parentId.
    r->id = NextDriveId++;
    AppendDriveRecord(r);
    return r;
}

// Only records with a parent are volumes. Sources and stubs both have parentId 0.
static QList<const DRIVEINFO *> volumeRecords()
{
    QList<const DRIVEINFO *> list;
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->parentId != 0)
            list << r;
    return list;
}

// A 4000-sector Apple map whose volume at sector 64 is an HFS wrapper with
// its allocation area at 64 + 6 and the embedded volume from block startBlock
// on. The embedded volume's header is the caller's to write.
static bool writeWrapper(const QString &path, const QByteArray &name, uint16_t signature, uint16_t startBlock = 10,
                         uint32_t blockSize = 4096)
{
    MasterDirectoryBlock mdb;
    mdb.allocationBlockSize = blockSize;
    mdb.allocationStart = 6;
    mdb.name = name;
    mdb.embedSignature = signature;
    mdb.embedStartBlock = startBlock;
    // The master directory block is written only if the disk was. Its allocation start of 6 is the
    // "64 + 6" above.
    return WriteDisk(ApmLayout(4000, 64, "untitled"), path) && WriteMasterDirectoryBlock(path, 64 * 512ull, mdb);
}

// Works on a copy of the layout, changing only the sector size WriteDisk writes it with.
static Disk withSectorSize(Disk disk, uint32_t sectorSize)
{
    disk.sectorSize = sectorSize;
    return disk;
}

// The bytes of badSectorFile that cannot be read: pairs of first byte and
// end.
static QByteArray badSectorFile;
// Each pair is half-open: its first byte is unreadable, and its end is not.
static QList<QPair<uint64_t, uint64_t>> badBytes;

// For the watched file, this finds the lowest unreadable byte in the request [offset, offset +
// size). With bad bytes [1024, 1536) and a request at 0 for 2048 bytes, it reports 1024. A request
// at 1536 sees none, because 1536 is not below the end.
static bool badSectorHook(const char *path, uint64_t offset, uint64_t size, uint64_t *firstBad)
{
    if (badSectorFile != path)
        return false;
    uint64_t first = UINT64_MAX;
    for (const auto &[begin, end] : std::as_const(badBytes)) {
        const uint64_t byte = qMax(begin, offset);
        if (byte < end && byte < offset + size)
            first = qMin(first, byte);
    }
    *firstBad = first;
    // True only when some bad byte falls inside the request. Requests for other files always read
    // normally.
    return first != UINT64_MAX;
}

class TestPartitionMap : public QObject
{
    Q_OBJECT
private slots:
    // Empties the drive list after each test, so no records carry from one row into the next.
    void cleanup() { FreeDriveList(); }
    void layouts_data();
    void layouts();
    void plainHfsEndsWithItsPartition_data();
    void plainHfsEndsWithItsPartition();
    void names_data();
    void names();
    void deviceRecords();
    void imageRecords();
    void beyond32Bits();
    void garbage_data();
    void garbage();
    void entriesThatAreNoVolumes_data();
    void entriesThatAreNoVolumes();
    void imageVolumesOnce();
    void sameVolumesAsImageFileAndDevice_data();
    void sameVolumesAsImageFileAndDevice();
    void unreadableSectors_data();
    void unreadableSectors();

private:
    QString file(const QString &name) { return m_dir.filePath(name); }
    // All images are written here. QTemporaryDir deletes the directory and its files when the test
    // object goes away.
    QTemporaryDir m_dir;
};

// Each row writes one disk and gives its bytes per sector and the rows scanned() must produce.
void TestPartitionMap::layouts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<uint>("bps");
    QTest::addColumn<QStringList>("expected");

    {
        const QString p = file(QStringLiteral("ipod.img"));
        QVERIFY(WriteDisk(IpodLayout(20000, 1024, "disk"), p));
        QVERIFY(WriteHfsPlusHeader(p, 1088 * 512ull, {false, 4096, 2364}));
        // The iPod volume runs from its header at 1088 to the disk's end at 20000, which is 18912
        // sectors. It has no HFS base and is not plain HFS.
        QTest::newRow("iPod: one stub, one HFS+ volume") << p << 512u
            << QStringList{"stub", "1088/18912/0/0/HFS+/disk/disk"};
    }
    {
        const QString p = file(QStringLiteral("hfsx.img"));
        QVERIFY(WriteDisk(ApmLayout(4000, 64, "Case"), p));
        QVERIFY(WriteHfsPlusHeader(p, 64 * 512ull, {true, 4096, 100}));
        // The true flag writes an HFSX header, so the tag reads HFSX. The volume runs from 64 to
        // 4000.
        QTest::newRow("HFSX") << p << 512u << QStringList{"stub", "64/3936/0/0/HFSX/Case/Case"};
    }
    {
        // 4096 x 10 / 512 + 64 + 6 = 150, where the embedded header is.
        const QString p = file(QStringLiteral("wrapper.img"));
        QVERIFY(writeWrapper(p, "Wrapped", 0x482B));
        QVERIFY(WriteHfsPlusHeader(p, 150 * 512ull, {false, 4096, 100}));
        // The embedded header's 100 blocks of 4096 bytes are 800 sectors. The record starts 86
        // sectors into the partition, and its HFS base is the wrapper's start, 64.
        QTest::newRow("HFS wrapper lands at start + 86") << p << 512u
            << QStringList{"stub", "150/800/64/0/HFS+/Wrapped/Wrapped"};
    }
    {
        const QString p = file(QStringLiteral("wrapper-swapped.img"));
        QVERIFY(writeWrapper(p, "Swapped", 0x2B48));
        QVERIFY(WriteHfsPlusHeader(p, 150 * 512ull, {false, 4096, 100}));
        // The byte-swapped embed signature is accepted as well.
        QTest::newRow("wrapper signature 0x2B48") << p << 512u
            << QStringList{"stub", "150/800/64/0/HFS+/Swapped/Swapped"};
    }
    {
        // 2048-byte sectors and 1024-byte embedded blocks: 1024 / 2048 in
        // integer arithmetic would make the volume 0 sectors long. The
        // headers lie 1024 bytes into their volumes, and drAlBlSt counts
        // 512-byte units: 2048 x 4 / 2048 + 16 + 4 x 512 / 2048 = 21.
        const QString p = file(QStringLiteral("wrapper2048.img"));
        QVERIFY(WriteDisk(withSectorSize(ApmLayout(2000, 16, "untitled"), 2048), p));
        MasterDirectoryBlock mdb;
        mdb.allocationBlockSize = 2048;
        mdb.allocationStart = 4;
        mdb.name = "Big sectors";
        mdb.embedSignature = 0x482B;
        mdb.embedStartBlock = 4;
        QVERIFY(WriteMasterDirectoryBlock(p, 16 * 2048ull, mdb));
        // 1000 blocks of 1024 bytes are 1,024,000 bytes, or 500 sectors of 2048.
        QVERIFY(WriteHfsPlusHeader(p, 21 * 2048ull, {false, 1024, 1000}));
        QTest::newRow("wrapper, blocks smaller than sectors") << p << 2048u
            << QStringList{"stub", "21/500/16/0/HFS+/Big sectors/Big sectors"};
    }
    {
        const QString p = file(QStringLiteral("hfsplus2048.img"));
        QVERIFY(WriteDisk(withSectorSize(ApmLayout(2000, 16, "disk"), 2048), p));
        QVERIFY(WriteHfsPlusHeader(p, 16 * 2048ull, {false, 4096, 100}));
        // The header sits 1024 bytes into sector 16, inside that one sector, so the volume starts
        // at 16 and runs 2000 - 16 = 1984 sectors.
        QTest::newRow("HFS+ on 2048-byte sectors: header 1024 bytes in") << p << 2048u
            << QStringList{"stub", "16/1984/0/0/HFS+/disk/disk"};
    }
    {
        const QString p = file(QStringLiteral("plain2048.img"));
        QVERIFY(WriteDisk(withSectorSize(ApmLayout(2000, 16, "Plain"), 2048), p));
        MasterDirectoryBlock mdb;
        mdb.allocationStart = 8;
        QVERIFY(WriteMasterDirectoryBlock(p, 16 * 2048ull, mdb));
        // drAlBlSt 8 counts 512-byte units: 8 × 512 / 2048 = 2 sectors. The record therefore
        // starts at 18, runs 2000 - 18 = 1982 sectors, and keeps base 16.
        QTest::newRow("plain HFS on 2048-byte sectors") << p << 2048u
            << QStringList{"stub", "18/1982/16/1/HFS/Plain/Plain"};
    }
    {
        const QString p = file(QStringLiteral("wrapper-damaged.img"));
        QVERIFY(writeWrapper(p, "Damaged", 0x482B));
        // With no header at 150, the record still starts there and runs to the partition's end:
        // 4000 - 150 = 3850 sectors.
        QTest::newRow("wrapper without embedded header: rest of the partition") << p << 512u
            << QStringList{"stub", "150/3850/64/0/HFS+/Damaged/Damaged"};
    }
    {
        const QString p = file(QStringLiteral("plain.img"));
        QVERIFY(WriteDisk(ApmLayout(4000, 64, "Plain"), p));
        MasterDirectoryBlock mdb;
        mdb.allocationStart = 3;
        mdb.name = "MDB name";
        QVERIFY(WriteMasterDirectoryBlock(p, 64 * 512ull, mdb));
        // 64 + 3 = 67, and 4000 - 67 = 3933. Both names come from the map entry, not from the
        // master directory block's "MDB name".
        QTest::newRow("plain HFS at 64 + 3, base 64") << p << 512u
            << QStringList{"stub", "67/3933/64/1/HFS/Plain/Plain"};
    }
    {
        const QString p = file(QStringLiteral("unknown.img"));
        Disk disk = ApmLayout(4000, 64, "Mystery");
        disk.apm[0].type = "Apple_HFSX";
        QVERIFY(WriteDisk(disk, p));
        QTest::newRow("Apple_HFSX entry, nothing recognised") << p << 512u
            << QStringList{"stub", "64/3936/64/0//Mystery/"};
    }
    {
        const QString p = file(QStringLiteral("noapplehfs.img"));
        Disk disk = ApmLayout(4000, 64, "Free");
        disk.apm[0].type = "Apple_Free";
        QVERIFY(WriteDisk(disk, p));
        // With the only entry marked Apple_Free and no GUID table, nothing at all is listed, not
        // even a stub.
        QTest::newRow("no Apple_HFS entry, no GUID table") << p << 512u << QStringList{};
    }
    {
        const QString p = file(QStringLiteral("gpt.img"));
        QVERIFY(WriteDisk(GptLayout(4096, {EspEntry(2000, 2099), HfsPlusEntry(40, 1063, "Apple_HFS_Untitled_1"),
                                           BasicDataEntry(1064, 1999, "Basic data")}),
                          p));
        QTest::newRow("GUID table: two volumes after the ESP") << p << 512u
            << QStringList{"40/1024/40/0/HFS+/Apple_HFS_Untitled_1/Apple_HFS_Untitled_1",
                           "1064/936/1064/0/HFSX/Basic data/Basic data"};
    }
    {
        const QString p = file(QStringLiteral("gpt-inverted.img"));
        QVERIFY(WriteDisk(GptLayout(4096, {EspEntry(40, 99), HfsPlusEntry(500, 100, "Inverted"),
                                           HfsPlusEntry(100, 100, "One sector")}),
                          p));
        // The entry whose last sector (100) is below its first (500) is dropped. An entry from 100
        // to 100 is one sector.
        QTest::newRow("GUID entry with last below first is skipped") << p << 512u
            << QStringList{"100/1/100/0/HFSX/One sector/One sector"};
    }
    {
        const QString p = file(QStringLiteral("gpt-noesp.img"));
        QVERIFY(WriteDisk(GptLayout(4096, {HfsPlusEntry(40, 1063, "Apple_HFS_Untitled_1"),
                                           BasicDataEntry(1064, 1999, "Basic data")}),
                          p));
        // Without an ESP entry, no GUID volume is listed.
        QTest::newRow("GUID table without ESP: nothing") << p << 512u << QStringList{};
    }
    {
        const QString p = file(QStringLiteral("gpt4096.img"));
        const Disk disk = GptLayout(1024, {EspEntry(6, 10), HfsPlusEntry(11, 500, "Apple_HFS_4K")});
        QVERIFY(WriteDisk(withSectorSize(disk, 4096), p));
        // With 4096-byte sectors, sectors 11 to 500 are 490 sectors.
        QTest::newRow("GUID table, 4096-byte sectors") << p << 4096u
            << QStringList{"11/490/11/0/HFS+/Apple_HFS_4K/Apple_HFS_4K"};
    }
    {
        const QString p = file(QStringLiteral("hybrid.img"));
        ApmEntry hfs;
        hfs.name = "Mac side";
        hfs.start = 3000;
        hfs.count = 1000;
        QVERIFY(WriteDisk(HybridLayout(8192, {EspEntry(40, 1063), HfsPlusEntry(1064, 2999, "Apple_HFS_GPT")}, {hfs}),
                          p));
        QVERIFY(WriteHfsPlusHeader(p, 3000 * 512ull, {false, 4096, 125}));
        // The HFS+ header's 125 blocks of 4096 bytes are exactly the map entry's 1000 sectors. The
        // GUID table's entries are not listed.
        QTest::newRow("Apple map and GUID table: the map's volumes only") << p << 512u
            << QStringList{"stub", "3000/1000/0/0/HFS+/Mac side/Mac side"};
    }
}

void TestPartitionMap::layouts()
{
    QFETCH(QString, path);
    QFETCH(uint, bps);
    QFETCH(QStringList, expected);

    // Each scan opens its source once, whatever it reads there.
    OpenWatch watch({path});
    QVERIFY(watch.isValid());
    DRIVEINFO *device = sourceRecord(path, DriveKindBlockStorage, bps);
    ScanPartitionMap(device);
    QCOMPARE(scanned(device), expected);
    // A scan leaves the source's sector size in CurrentSectorSize.
    QCOMPARE(CurrentSectorSize.load(), uint32_t(bps));
    QCOMPARE(outsideTheirPartitions(), QStringList());
    // Every read of the scan goes through the single open the watch counts.
    QCOMPARE(watch.opens(path), 1);

    // A disk image of the same bytes gives the same volumes.
    watch.reset();
    DRIVEINFO *image = sourceRecord(path, ImageKindIpod, bps);
    const uint32_t returned = ReadImagePartitions(image);
    // The return value counts the source plus its volume records, which is 2 for the iPod row.
    QCOMPARE(returned, uint32_t(1 + volumeRecords().size()));
    QCOMPARE(scanned(image), expected);
    QCOMPARE(watch.opens(path), 1);
}

void TestPartitionMap::plainHfsEndsWithItsPartition_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<quint64>("partitionStart");
    // When the column is true, the disk holds a second master directory block 1024 bytes before
    // its end.
    QTest::addColumn<quint64>("partitionEnd");   // the disk's end too
    QTest::addColumn<bool>("alternateAtTheEnd"); // a second master directory block 1024 bytes before it

    {
        // The sample layout of the command-line writer.
        const QString p = file(QStringLiteral("apm-hfs.img"));
        QProcess tool;
        // The writer is an external program found through MZ_TOOLS_DIR. Its exit status must be 0
        // within 30 seconds for the row to exist.
        tool.start(qEnvironmentVariable("MZ_TOOLS_DIR") + QStringLiteral("/partmapgen"),
                   {QStringLiteral("apm-hfs"), p, QStringLiteral("--sectors"), QStringLiteral("8192")});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);
        QTest::newRow("partmapgen apm-hfs") << p << quint64(64) << quint64(8192) << false;
    }
    // The hfsutils row exists only where hformat is installed.
    if (!QStandardPaths::findExecutable(QStringLiteral("hformat")).isEmpty()) {
        // A volume of hformat's as the last partition of the disk.
        const QString volumeFile = file(QStringLiteral("hformat.hfs"));
        hfsutilsvolume::Volume volume(volumeFile);
        QVERIFY2(volume.create(4096 * 512, QStringLiteral("Old Mac")), qPrintable(volume.error()));
        const QString p = file(QStringLiteral("hformat-apm.img"));
        // A disk of 64 + 4096 sectors whose map puts the one volume at sector 64. The hformat
        // volume is then placed there whole, so it ends with the disk.
        QVERIFY(WriteDisk(ApmLayout(64 + 4096, 64, "Old Mac"), p));
        QVERIFY(PlaceFile(p, 64 * 512ull, volumeFile));
        QTest::newRow("hfsutils volume in an Apple map") << p << quint64(64) << quint64(64 + 4096) << true;
    }
}

void TestPartitionMap::plainHfsEndsWithItsPartition()
{
    // The record starts where drAlBlSt puts the allocation area and ends
    // where the partition ends, so every sector of it can be read.
    QFETCH(QString, path);
    QFETCH(quint64, partitionStart);
    QFETCH(quint64, partitionEnd);
    QFETCH(bool, alternateAtTheEnd);
    // The file's size is checked to equal the partition's end, so the partition's end is the
    // disk's end.
    QCOMPARE(uint64_t(QFileInfo(path).size()), partitionEnd * 512);
    QFile disk(path);
    // The master directory block lies two sectors (1024 bytes) into the partition.
    QVERIFY(disk.open(QIODevice::ReadOnly) && disk.seek(qint64(partitionStart + 2) * 512));
    const QByteArray mdb = disk.read(512);
    QVERIFY(ByteView(mdb).matches(0, "BD"));
    // drAlBlSt is the big-endian word at offset 28 of the master directory block.
    const uint64_t allocationStart = ByteView(mdb).be16(28);
    QVERIFY(allocationStart > 0);

    // Devices and images must both give one plain HFS volume with the same bounds.
    for (const uint32_t kind : {uint32_t(DriveKindBlockStorage), uint32_t(ImageKindIpod)}) {
        DRIVEINFO *source = sourceRecord(path, kind, 512);
        if (kind == DriveKindBlockStorage)
            ScanPartitionMap(source);
        else
            ReadImagePartitions(source);
        const QList<const DRIVEINFO *> volumes = volumeRecords();
        QCOMPARE(volumes.size(), 1);
        const DRIVEINFO *v = volumes[0];
        QCOMPARE(v->plainHfs, uint8_t(1));
        QCOMPARE(v->hfsBaseSector, uint32_t(partitionStart));
        QCOMPARE(v->firstSector, partitionStart + allocationStart);
        QCOMPARE(v->firstSector + v->sectorCount, partitionEnd);
        QCOMPARE(outsideTheirPartitions(), QStringList());
        char sector[512];
        // The volume's last sector must be readable, which only holds if the record ends at the
        // partition's end, not past it.
        QVERIFY(ReadDeviceSectors(TextField(v->devicePath).constData(), v->firstSector + v->sectorCount - 1, sector,
                                  512));
        if (alternateAtTheEnd) {
            QVERIFY(ReadDeviceSectors(TextField(v->devicePath).constData(), v->firstSector + v->sectorCount - 2,
                                      sector, 512));
            // The sector before the last is where the second master directory block lies, so the
            // record ends exactly at the end of hformat's volume.
            QVERIFY(ByteView(sector, 512).matches(0, "BD"));
        }
        // The size text is the partition's, as the map gives it.
        QCOMPARE(QString::fromLatin1(TextField(v->sizeText)), FormatSizeText((partitionEnd - partitionStart) * 512));
    }
}

void TestPartitionMap::names_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray full32(32, 'N');
    {
        const QString p = file(QStringLiteral("name32.img"));
        // A 32-byte partition name with no zero byte is still read in full.
        QVERIFY(WriteDisk(ApmLayout(2000, 64, full32), p));
        QTest::newRow("pmPartName of 32 bytes, no zero byte") << p << full32;
    }
    // chars are written as the name's bytes, and lengthByte as its length byte. The two may
    // disagree.
    struct Mdb { const char *row; QByteArray chars; int lengthByte; QByteArray expected; };
    const Mdb mdbs[] = {
        {"drVN of 27 characters", QByteArray(27, 'V'), 27, QByteArray(27, 'V')},
        {"drVN length byte 255 is cut to 27", QByteArray(27, 'W'), 255, QByteArray(27, 'W')},
        {"drVN length byte shorter than the text", "Wrapped", 4, "Wrap"},
        {"drVN with a zero byte inside", QByteArray("Ab\0cd", 5), 5, "Ab"},
        // Mac OS Roman on the disk, UTF-8 in the record.
        {"drVN in Mac OS Roman", "Caf\x8E \xAA\xB7\xBD", 8, QStringLiteral("Caf\u00e9 \u2122\u2211\u03a9").toUtf8()},
        {"drVN of 27 three-byte characters fits whole", QByteArray(27, '\xAA'), 27, QString(27, QChar(0x2122)).toUtf8()},
        {"drVN Apple logo", "\xF0", 1, QStringLiteral("\uf8ff").toUtf8()},
    };
    int n = 0;
    for (const Mdb &m : mdbs) {
        const QString p = file(QStringLiteral("drvn%1.img").arg(n++));
        QVERIFY(WriteDisk(ApmLayout(2000, 64, "map name"), p));
        MasterDirectoryBlock mdb;
        mdb.name = m.chars;
        mdb.nameLengthByte = m.lengthByte;
        mdb.allocationBlockSize = 512;
        mdb.embedSignature = 0x482B;
        mdb.embedStartBlock = 20;
        // The block is a wrapper with no embedded header written. The rows expect the name to come
        // from drVN, decoded from Mac OS Roman into UTF-8 and cut to the length byte, 27 bytes or
        // the first zero byte, whichever comes first.
        QVERIFY(WriteMasterDirectoryBlock(p, 64 * 512ull, mdb));
        QTest::newRow(m.row) << p << m.expected;
    }

    struct Gpt { const char *row; QString name; QByteArray expected; };
    const QString e2 = QString(32, QChar(0x00E9));                  // é: 2 bytes
    const QString e3 = QString(32, QChar(0x20AC));                  // €: 3 bytes
    QString e4;
    for (int i = 0; i < 16; ++i)
        e4 += QString::fromUcs4(U"\U0001F3B5");                     // two units, 4 bytes
    // The rows expect GUID names cut to at most 32 UTF-16 units and 63 UTF-8 bytes, never inside a
    // character. For example, 32 three-byte characters keep 21 (63 bytes), and 16 surrogate pairs
    // keep 15 (60 bytes).
    const Gpt gpts[] = {
        {"GUID name of 36 units keeps 32", QString(36, QLatin1Char('G')), QByteArray(32, 'G')},
        {"GUID name of 2-byte characters cut to 62 bytes", e2, e2.left(31).toUtf8()},
        {"GUID name of 3-byte characters cut to 63 bytes", e3, e3.left(21).toUtf8()},
        {"GUID name of surrogate pairs cut to 60 bytes", e4, e4.left(30).toUtf8()},
    };
    for (const Gpt &g : gpts) {
        const QString p = file(QStringLiteral("gptname%1.img").arg(n++));
        QVERIFY(WriteDisk(GptLayout(4096, {EspEntry(40, 99), HfsPlusEntry(100, 999, g.name)}), p));
        QTest::newRow(g.row) << p << g.expected;
    }
}

void TestPartitionMap::names()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, expected);

    DRIVEINFO *device = sourceRecord(path, DriveKindBlockStorage, 512);
    ScanPartitionMap(device);
    const QList<const DRIVEINFO *> volumes = volumeRecords();
    QCOMPARE(volumes.size(), 1);
    QCOMPARE(TextField(volumes[0]->volumeName), expected);
    // Both names must end with a zero byte within their 128-byte fields.
    QVERIFY(qstrnlen(volumes[0]->volumeName, 128) < 128);
    QVERIFY(qstrnlen(volumes[0]->displayName, 128) < 128);
}

void TestPartitionMap::deviceRecords()
{
    const QString p = file(QStringLiteral("fields.img"));
    QVERIFY(WriteDisk(IpodLayout(20000, 1024, "disk"), p));
    QVERIFY(WriteHfsPlusHeader(p, 1088 * 512ull, {false, 4096, 2364}));
    QByteArray entry(46, '\0');
    {
        QFile f(p);
        QVERIFY(f.open(QIODevice::ReadOnly));
        f.seek(3 * 512);   // the Apple_HFS entry
        // The 46 bytes read from sector 3 are the entry the stub must copy.
        entry = f.read(46);
    }

    for (const bool removable : {true, false}) {
        DRIVEINFO *device = sourceRecord(p, DriveKindBlockStorage, 512, removable);
        // Taken before the scan, so it is the id the volume is expected to receive.
        const uint32_t firstId = NextDriveId;
        ScanPartitionMap(device);
        QCOMPARE(device->removableHfsDevice, uint8_t(removable ? 1 : 0));
        // Source, stub and volume make three records.
        QCOMPARE(DriveRecordCount(), 3);

        const DRIVEINFO *stub = device->next;
        // The stub's path field holds the entry's 46 raw bytes, followed only by zeros.
        QCOMPARE(QByteArray(stub->devicePath, 46), entry);
        QCOMPARE(QByteArray(stub->devicePath + 46, 128 - 46), QByteArray(128 - 46, '\0'));
        // The stub takes no id, and only the volume draws one from NextDriveId.
        QCOMPARE(stub->id, 0u);
        QCOMPARE(stub->parentId, 0u);
        QCOMPARE(stub->kind, 0u);

        const DRIVEINFO *v = stub->next;
        QCOMPARE(TextField(v->devicePath), QFile::encodeName(p));
        QCOMPARE(v->id, firstId);
        QCOMPARE(NextDriveId, firstId + 1);
        QCOMPARE(v->parentId, device->id);
        QCOMPARE(v->kind, 0u);
        QCOMPARE(v->ordinal, 1u);
        QCOMPARE(v->removable, uint8_t(removable ? 1 : 0));
        QCOMPARE(v->fromPartitionMap, uint8_t(1));
        QCOMPARE(v->mapEntryCount, 3u);
        QCOMPARE(v->sizeBytes, 0ull);
        QCOMPARE(v->bytesPerSector, 512u);
        QCOMPARE(v->imageVolumeMarker, 0u);
        // 18912 × 512 = 9,682,944 bytes, and 9,682,944 / 1,048,576 = 9.234, which is shown as 9.23
        // MB.
        QCOMPARE(TextField(v->sizeText), QByteArray("9.23 MB"));   // 18912 sectors
    }

    // GUID volumes carry the removable byte of their device too, so a
    // GUID-formatted player counts as a removable volume.
    const QString g = file(QStringLiteral("fields-gpt.img"));
    QVERIFY(WriteDisk(GptLayout(4096, {EspEntry(40, 99), HfsPlusEntry(100, 999, "Apple_HFS_Player")}), g));
    DRIVEINFO *device = sourceRecord(g, DriveKindBlockStorage, 512, true);
    ScanPartitionMap(device);
    const QList<const DRIVEINFO *> volumes = volumeRecords();
    QCOMPARE(volumes.size(), 1);
    QCOMPARE(volumes[0]->removable, uint8_t(1));
    QCOMPARE(volumes[0]->fromPartitionMap, uint8_t(0));
    QCOMPARE(volumes[0]->mapEntryCount, 0u);
    // The removable HFS flag stays unset on the device when its volumes come from a GUID table.
    QCOMPARE(device->removableHfsDevice, uint8_t(0));
    QCOMPARE(device->next, volumes[0]);   // no stub before a GUID volume
}

void TestPartitionMap::imageRecords()
{
    // Two Apple_HFS entries, one recognised and one not, then a GUID image.
    const QString p = file(QStringLiteral("image.img"));
    Disk disk = IpodLayout(8000, 1024, "disk");
    ApmEntry second;
    second.name = "second";
    second.start = 6000;
    second.count = 2000;
    // The first volume's entry is shrunk to 6000 - 1088 = 4912 sectors, so it ends where the
    // second entry begins.
    disk.apm[1].count = 6000 - 1088;
    disk.apm << second;
    QVERIFY(WriteDisk(disk, p));
    QVERIFY(WriteHfsPlusHeader(p, 1088 * 512ull, {false, 4096, 100}));

    DRIVEINFO *image = sourceRecord(p, ImageKindIpod, 512, true);
    // The volumes copy this size, as the loop below checks.
    image->sizeBytes = 4096000;
    // Source plus two volumes make 3.
    QCOMPARE(ReadImagePartitions(image), 3u);
    const QList<const DRIVEINFO *> volumes = volumeRecords();
    QCOMPARE(volumes.size(), 2);
    QCOMPARE(volumes[0]->ordinal, 1u);
    QCOMPARE(volumes[1]->ordinal, 2u);
    QCOMPARE(volumes[0]->imageVolumeMarker, 2u);
    // Only the first entry has a header written. The second still gives a record, with marker 0.
    QCOMPARE(volumes[1]->imageVolumeMarker, 0u);   // file system not recognised
    for (const DRIVEINFO *v : volumes) {
        QCOMPARE(v->sizeBytes, 4096000ull);
        // Image volumes are not removable, even though the image record is.
        QCOMPARE(v->removable, uint8_t(0));
        QCOMPARE(v->parentId, image->id);
    }
    QCOMPARE(image->removableHfsDevice, uint8_t(0));

    const QString g = file(QStringLiteral("image-gpt.img"));
    QVERIFY(WriteDisk(GptLayout(4096, {EspEntry(40, 99), HfsPlusEntry(100, 999, "Apple_HFS_A"),
                                       BasicDataEntry(1000, 1999, "B")}),
                      g));
    image = sourceRecord(g, ImageKindIpod, 512);
    QCOMPARE(ReadImagePartitions(image), 3u);
    for (const DRIVEINFO *v : volumeRecords())
        QCOMPARE(v->imageVolumeMarker, 2u);

    // Nothing found: 1.
    const QString empty = file(QStringLiteral("image-empty.img"));
    // 40 zeroed sectors hold neither map nor table, so the count is 1 and only the source is in
    // the list.
    QVERIFY(WriteAt(empty, 0, QByteArray(512 * 40, '\0')));
    image = sourceRecord(empty, ImageKindIpod, 512);
    QCOMPARE(ReadImagePartitions(image), 1u);
    QCOMPARE(DriveRecordCount(), 1);
}

void TestPartitionMap::beyond32Bits()
{
    // A wrapper whose embedded volume starts past sector 2^32 and is more than
    // 2^32 sectors long, and a GUID entry past 2^32: no field may wrap. The
    // file is sparse.
    const QString p = file(QStringLiteral("big.img"));
    QVERIFY(writeWrapper(p, "Huge", 0x482B, 40000, 131072));
    // 131072 × 40000 / 512 = 10,240,000, and adding 64 + 6 gives 10,240,070.
    const uint64_t start = 131072ull * 40000 / 512 + 64 + 6;   // 10,240,070
    // 0x80000000 blocks of 4096 bytes are 2^34 sectors, more than 32 bits can hold.
    QVERIFY(WriteHfsPlusHeader(p, start * 512, {false, 4096, 0x80000000u}));
    DRIVEINFO *device = sourceRecord(p, DriveKindBlockStorage, 512);
    ScanPartitionMap(device);
    QCOMPARE(scanned(device), QStringList({"stub", QStringLiteral("%1/%2/64/0/HFS+/Huge/Huge")
                                                       .arg(start)
                                                       .arg(4096ull * 0x80000000u / 512)}));

    const QString g = file(QStringLiteral("big-gpt.img"));
    const uint64_t first = 5000000000ull;
    // First and last are inclusive, so the entry spans 10,000,000,000 sectors.
    QVERIFY(WriteDisk(GptLayout(4096, {EspEntry(40, 99), HfsPlusEntry(first, first + 9999999999ull, "Apple_HFS_Far")}),
                      g));
    // The disk reaches the entry's first sector (an entry past its end is no
    // volume); the file stays sparse.
    QVERIFY(WriteAt(g, (first + 1) * 512 - 1, QByteArray(1, '\0')));
    device = sourceRecord(g, DriveKindBlockStorage, 512);
    ScanPartitionMap(device);
    const QList<const DRIVEINFO *> volumes = volumeRecords();
    QCOMPARE(volumes.size(), 1);
    QCOMPARE(volumes[0]->firstSector, first);
    QCOMPARE(volumes[0]->sectorCount, 10000000000ull);
    // Only hfsBaseSector is 32 bits wide: 5,000,000,000 - 2^32 = 705,032,704.
    QCOMPARE(volumes[0]->hfsBaseSector, uint32_t(first));   // the stored field holds 32 bits
    // 10^10 sectors × 512 bytes / 2^30 = 4768.37 GB.
    QCOMPARE(TextField(volumes[0]->sizeText), QByteArray("4768.37 GB"));
}

void TestPartitionMap::garbage_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<uint>("bps");
    QTest::addColumn<int>("volumes");   // -1: any number

    // A fixed seed makes the noise the same on every run, so a failing row can be repeated.
    QRandomGenerator random(20261215);
    auto noise = [&](int bytes) {
        QByteArray b(bytes, '\0');
        for (char &c : b)
            c = char(random.bounded(256));
        return b;
    };

    const QString noisy = file(QStringLiteral("noise.img"));
    QVERIFY(WriteAt(noisy, 0, noise(1000 * 512)));
    QTest::newRow("random bytes") << noisy << 512u << 0;

    // Every sector claims to be an Apple_HFS entry with random numbers; the
    // sectors they point at say "BD" with a random wrapper, or "H+".
    const QString entries = file(QStringLiteral("entries.img"));
    QByteArray bytes = noise(1200 * 512);
    for (int s = 0; s < 1200; ++s) {
        char *sector = bytes.data() + s * 512;
        // Every third sector is a "PM" entry of type Apple_HFS with a random start below 1100. The
        // other sectors begin with "BD" or "H+", and every seventh of them carries 0x482B at
        // offset 124.
        if (s % 3 == 0) {
            std::memcpy(sector, "PM", 2);
            std::memcpy(sector + 48, "Apple_HFS", 9);
            qToBigEndian<uint32_t>(uint32_t(random.bounded(1100)), sector + 8);
        } else {
            std::memcpy(sector, s % 3 == 1 ? "BD" : "H+", 2);
            if (s % 7 == 0)
                qToBigEndian<uint16_t>(0x482B, sector + 124);
        }
    }
    QVERIFY(WriteAt(entries, 0, bytes));
    // -1 means any number of volumes. Only the field checks in garbage() apply.
    QTest::newRow("random Apple map entries") << entries << 512u << -1;

    // A valid-looking GUID header with 2^32 - 1 entries of random bytes.
    const QString gpt = file(QStringLiteral("gpt-noise.img"));
    QVERIFY(WriteDisk(GptLayout(4096, {EspEntry(40, 99)}), gpt));
    QByteArray header(512, '\0');
    std::memcpy(header.data(), "EFI PART", 8);
    // The big-endian word at offset 80 of the GUID header is set to 0xFFFFFFFF as the entry count.
    qToLittleEndian<uint32_t>(0xFFFFFFFFu, header.data() + 80);
    QByteArray array = noise(998 * 512);
    // The first entry gets the ESP type, and the remaining entries stay random.
    std::memcpy(array.data(), GuidBytes(EspTypeGuid).constData(), 16);
    // The header goes to sector 1, followed by 998 sectors of entries.
    QVERIFY(WriteAt(gpt, 512, header + array));
    QTest::newRow("GUID table of random entries") << gpt << 512u << -1;

    const QString ipod = file(QStringLiteral("bps.img"));
    QVERIFY(WriteDisk(IpodLayout(4000, 64, "disk"), ipod));
    QTest::newRow("0 bytes per sector") << ipod << 0u << 0;
    QTest::newRow("3 bytes per sector") << ipod << 3u << 0;
    // None of these sector sizes may yield a volume from an otherwise good iPod map.
    QTest::newRow("2^31 bytes per sector") << ipod << 0x80000000u << 0;

    const QString tiny = file(QStringLiteral("tiny.img"));
    QVERIFY(WriteAt(tiny, 0, "PM"));
    QTest::newRow("a two-byte file") << tiny << 512u << 0;
    // The file is never written, so the read must fail without any record being made.
    QTest::newRow("a missing file") << file(QStringLiteral("missing.img")) << 512u << 0;
}

void TestPartitionMap::garbage()
{
    QFETCH(QString, path);
    QFETCH(uint, bps);
    QFETCH(int, volumes);

    for (const uint32_t kind : {uint32_t(DriveKindBlockStorage), uint32_t(ImageKindIpod)}) {
        DRIVEINFO *source = sourceRecord(path, kind, bps);
        if (kind == DriveKindBlockStorage)
            ScanPartitionMap(source);
        else
            ReadImagePartitions(source);
        const QList<const DRIVEINFO *> found = volumeRecords();
        if (volumes >= 0)
            QCOMPARE(found.size(), volumes);
        for (const DRIVEINFO *v : found) {
            QVERIFY(qstrnlen(v->volumeName, 128) < 128);
            QVERIFY(qstrnlen(v->displayName, 128) < 128);
            // The tag must end with a zero byte within its 5 bytes.
            QVERIFY(qstrnlen(v->fileSystemTag, 5) < 5);
            // Every volume takes the source's bytes per sector, even when that value is unusable.
            QVERIFY(v->bytesPerSector == bps);
        }
    }
}

// Left-out entries of the last read of source's map: "entry/first/count/source
// sectors", then " volume at S" for a wrapper whose embedded volume starts
// past the end, " no sectors" for a volume of 0 sectors.
static QStringList leftOutRows(const DRIVEINFO *source)
{
    QStringList rows;
    // Only the notes filed under this source's id are listed.
    for (const LEFTOUTMAPENTRY &e : LeftOutMapEntries(source->id)) {
        QString row =
            QStringLiteral("%1/%2/%3/%4").arg(e.entry).arg(e.firstSector).arg(e.sectorCount).arg(e.sourceSectors);
        if (e.reason == LEFTOUTMAPENTRY::VolumePastEnd)
            row += QStringLiteral(" volume at %1").arg(e.volumeSector);
        else if (e.reason == LEFTOUTMAPENTRY::NoSectors)
            row += QStringLiteral(" no sectors");
        rows << row;
    }
    return rows;
}

void TestPartitionMap::entriesThatAreNoVolumes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("image");           // one of our images (with its trailer), not a device
    QTest::addColumn<QStringList>("volumes");
    QTest::addColumn<QStringList>("leftOut");

    // A 4000-sector disk with an HFS+ header at sectors 64, 1064 and 2064
    // and the map's entries (its own entry is entry 1).
    // tailBytes: bytes of a 4001st sector the disk holds (a copy that ends
    // inside a sector).
    auto disk = [&](const QString &name, const QList<ApmEntry> &entries, bool trailer = false,
                    uint32_t mapSectors = 63, uint32_t tailBytes = 0) {
        const QString p = file(name);
        Disk d;
        d.sectorCount = 4000;
        d.apm = entries;
        d.apmMapSectors = mapSectors;
        bool ok = WriteDisk(d, p);
        for (uint64_t at : {64, 1064, 2064})
            ok = ok && WriteHfsPlusHeader(p, at * 512, {false, 4096, 100});
        // This cuts or extends the file to exactly 4000 sectors plus the tail bytes, before any
        // trailer is added.
        ok = ok && QFile::resize(p, 4000 * 512 + tailBytes);
        if (trailer)
            ok = ok && AppendImageTrailer(p, ImageKindHardDrive, 4000, 512);
        // A row that cannot be written aborts the run, since its expectations would test nothing.
        if (!ok)
            qFatal("%s not written", qPrintable(name));
        return p;
    };
    auto entry = [](uint32_t start, uint32_t count, const QByteArray &name = "A") {
        ApmEntry e;
        e.name = name;
        e.start = start;
        e.count = count;
        return e;
    };
    const QString a = QStringLiteral("64/1000/0/0/HFS+/A/A");

    QTest::newRow("an entry that starts past the end")
        << disk("past.img", {entry(64, 1000), entry(5000, 100)}) << false << QStringList{"stub", a}
        << QStringList{"3/5000/100/4000"};
    // An entry starting exactly at sector 4000 is already past the end.
    QTest::newRow("an entry that starts at the end")
        << disk("at.img", {entry(64, 1000), entry(4000, 1)}) << false << QStringList{"stub", a}
        << QStringList{"3/4000/1/4000"};
    // The copy holds a part of the entry's first sector: the entry names a
    // volume that is cut short before its header.
    for (const uint32_t tail : {1u, 300u, 511u})
        QTest::newRow(qPrintable(QStringLiteral("an entry whose first sector the copy holds %1 bytes of").arg(tail)))
            << disk(QStringLiteral("part-%1.img").arg(tail), {entry(64, 1000), entry(4000, 10, "B")}, false, 63, tail)
            << false << QStringList{"stub", a, "stub", "4000/10/4000/0//B/"} << QStringList{};
    QTest::newRow("an entry that starts at 0xFFFFFFF0")
        << disk("far.img", {entry(0xFFFFFFF0u, 16), entry(64, 1000)}) << false << QStringList{"stub", a}
        << QStringList{"2/4294967280/16/4000"};
    // Read up to the end, as a source cut short inside its volume is.
    QTest::newRow("an entry of 0xFFFFFFFF sectors: kept")
        << disk("long.img", {entry(64, 0xFFFFFFFFu)}) << false
        << QStringList{"stub", "64/4294967295/0/0/HFS+/A/A"} << QStringList{};
    // Our image's sectors end where its trailer begins.
    QTest::newRow("an entry that starts in the image's trailer")
        << disk("trailer.dmg", {entry(64, 1000), entry(4000, 1)}, true) << true << QStringList{"stub", a}
        << QStringList{"3/4000/1/4000"};

    QList<ApmEntry> same;
    for (int i = 0; i < 997; ++i)
        same << entry(1064, 1000);
    QTest::newRow("997 identical entries: one volume")
        << disk("same.img", same, false, 998) << false << QStringList{"stub", "1064/1000/0/0/HFS+/A/A"}
        << QStringList{};
    QList<ApmEntry> samePast;
    for (int i = 0; i < 997; ++i)
        samePast << entry(9000, 100);
    QTest::newRow("997 identical entries past the end: said once")
        << disk("same-past.img", samePast, false, 998) << false << QStringList{} << QStringList{"2/9000/100/4000"};
    QTest::newRow("overlapping entries of one start: one volume")
        << disk("overlap-one.img", {entry(64, 1000), entry(64, 3936, "B")}) << false << QStringList{"stub", a}
        << QStringList{};
    QTest::newRow("overlapping entries of two starts: two volumes")
        << disk("overlap-two.img", {entry(64, 2000), entry(1064, 2936, "B")}) << false
        << QStringList{"stub", "64/2000/0/0/HFS+/A/A", "stub", "1064/2936/0/0/HFS+/B/B"} << QStringList{};

    const QString gpt = file(QStringLiteral("gpt-past.img"));
    QVERIFY(WriteDisk(GptLayout(4096, {EspEntry(40, 99), HfsPlusEntry(100, 999, "Apple_HFS_A"),
                                       HfsPlusEntry(5000, 5100, "Apple_HFS_Past"), HfsPlusEntry(100, 999, "Apple_HFS_A")}),
                      gpt));
    QTest::newRow("GUID entries: past the end, and twice")
        << gpt << false << QStringList{"100/900/100/0/HFS+/Apple_HFS_A/Apple_HFS_A"} << QStringList{"3/5000/101/4096"};
}

void TestPartitionMap::entriesThatAreNoVolumes()
{
    QFETCH(QString, path);
    QFETCH(bool, image);
    QFETCH(QStringList, volumes);
    QFETCH(QStringList, leftOut);

    DRIVEINFO *source = sourceRecord(path, image ? ImageKindHardDrive : DriveKindBlockStorage, 512);
    if (image) {
        // The image's size is the 4000 sectors before its trailer.
        source->sizeBytes = 4000 * 512;
        ReadImagePartitions(source);
    } else {
        ScanPartitionMap(source);
    }
    QCOMPARE(scanned(source), volumes);
    QCOMPARE(leftOutRows(source), leftOut);
    // Ordinals count the volumes listed.
    uint32_t ordinal = 0;
    for (const DRIVEINFO *v : volumeRecords())
        QCOMPARE(v->ordinal, ++ordinal);
    if (!leftOut.isEmpty()) {
        // Only the first note's text is checked, and its wording depends on whether the source is
        // a device or an image.
        const QList<LEFTOUTMAPENTRY> entries = LeftOutMapEntries(source->id);
        QCOMPARE(LeftOutMapEntryText(entries.first()),
                 QStringLiteral("Map entry %1 starts at sector %2, past the end of the %3 (%4 sectors): it is not a "
                                "volume.")
                     .arg(entries.first().entry)
                     .arg(entries.first().firstSector)
                     .arg(image ? "image" : "device")
                     .arg(entries.first().sourceSectors));
    }
    // Read again, the map's entries are noted anew, not twice.
    if (image)
        ReadImagePartitions(source);
    else
        ScanPartitionMap(source);
    QCOMPARE(leftOutRows(source), leftOut);
}

void TestPartitionMap::imageVolumesOnce()
{
    // One of our hard-drive images whose map lists its volume twice and an
    // entry past its end: one volume, and the entry noted, read once.
    const QString p = file(QStringLiteral("twice.dmg"));
    Disk d = ApmLayout(4000, 64, "A");
    d.apm[0].count = 1000;
    ApmEntry past;
    past.name = "Past";
    past.start = 4500;
    past.count = 10;
    // The map lists its own entry, volume A, a copy of A as entry 3, and the past-the-end entry as
    // entry 4.
    d.apm << d.apm[0] << past;
    QVERIFY(WriteDisk(d, p));
    QVERIFY(WriteHfsPlusHeader(p, 64 * 512, {false, 4096, 100}));
    QVERIFY(AppendImageTrailer(p, ImageKindHardDrive, 4000, 512));
    DRIVEINFO *image = sourceRecord(p, ImageKindHardDrive, 512);
    image->sizeBytes = 4000 * 512;
    bool mapRead = false;
    const QList<DRIVEINFO *> volumes = ImageVolumes(image, &mapRead);
    QVERIFY(mapRead);
    QCOMPARE(volumes.size(), 1);
    QCOMPARE(volumes.first()->firstSector, 64u);
    QCOMPARE(leftOutRows(image), QStringList{"4/4500/10/4000"});
    // A second call returns the same records and reports that the map was not read again.
    QCOMPARE(ImageVolumes(image, &mapRead), volumes);
    QVERIFY(!mapRead);
}

// The volumes found (first/count/base/plain/tag; names differ by source) in
// order, then "left out " and the left-out rows.
static QStringList volumesAndLeftOut(const DRIVEINFO *source, const QList<DRIVEINFO *> &volumes)
{
    QStringList rows;
    for (const DRIVEINFO *r : volumes)
        rows << QStringLiteral("%1/%2/%3/%4/%5")
                    .arg(r->firstSector)
                    .arg(r->sectorCount)
                    .arg(r->hfsBaseSector)
                    .arg(r->plainHfs)
                    .arg(QString::fromLatin1(TextField(r->fileSystemTag)));
    for (const QString &row : leftOutRows(source))
        rows << QStringLiteral("left out ") + row;
    return rows;
}

void TestPartitionMap::sameVolumesAsImageFileAndDevice_data()
{
    QTest::addColumn<QString>("disk");          // the sectors, without a trailer
    QTest::addColumn<QStringList>("expected");  // as volumesAndLeftOut gives them
    QTest::addColumn<QString>("because");       // why the first left-out entry is none, for an image

    // Every Apple map entry in these rows is an HFS entry.
    const auto entry = HfsEntry;
    auto wrapperAt = [](const QString &p, uint64_t sector, uint16_t startBlock) {
        return WriteMasterDirectoryBlock(p, sector * 512, WrapperBlock(startBlock, 100));
    };
    auto apm = [](uint64_t sectors, const QList<ApmEntry> &entries) {
        Disk d;
        d.sectorCount = sectors;
        d.apm = entries;
        return d;
    };
    // Truncates or extends the file to the given number of sectors.
    auto cut = [](const QString &p, uint64_t sectors) { return QFile::resize(p, qint64(sectors * 512)); };

    // Its embedded volume at 1064 + 6 + 1000 blocks of 8 sectors = 9070.
    QString p = file(QStringLiteral("beside.disk"));
    QVERIFY(WriteDisk(apm(4000, {entry("A", 64, 1000), entry("W", 1064, 2936)}), p)
            && WriteHfsPlusHeader(p, 64 * 512, {false, 4096, 100}) && wrapperAt(p, 1064, 1000) && cut(p, 4000));
    // The wrapper's embedded volume lies at sector 9070, past the end of the 4000 sectors, so only
    // entry 2 is a volume.
    QTest::newRow("a volume, and a wrapper whose embedded volume starts past the end")
        << p << QStringList{"64/1000/0/0/HFS+", "left out 3/1064/2936/4000 volume at 9070"}
        << "Map entry 3 is an HFS wrapper whose embedded volume starts at sector 9070, past the end of the image "
           "(4000 sectors): it is not a volume.";

    // A copy that stopped after the wrapper's master directory block, before
    // its embedded volume at 64 + 6 + 80 = 150; the partition reaches past the end.
    p = file(QStringLiteral("cut-wrapper.disk"));
    // 64 + 6 + 10 × 8 = 150. Cutting the file to 100 sectors drops the header written at 150.
    QVERIFY(WriteDisk(apm(4000, {entry("W", 64, 3936)}), p) && wrapperAt(p, 64, 10)
            && WriteHfsPlusHeader(p, 150 * 512, {false, 4096, 400}) && cut(p, 100));
    QTest::newRow("a wrapper cut before its embedded volume")
        << p << QStringList{"left out 2/64/3936/100 volume at 150"}
        << "Map entry 2 is an HFS wrapper whose embedded volume starts at sector 150, past the end of the image (100 "
           "sectors): it is not a volume.";

    // Embedded at 64 + 6 + 1600 = 1670, inside the source but past the
    // partition's end, and no header there.
    p = file(QStringLiteral("wrapper-outside.disk"));
    // 64 + 6 + 200 × 8 = 1670, which is beyond the partition's last sector, 1063.
    QVERIFY(WriteDisk(apm(4000, {entry("W", 64, 1000)}), p) && wrapperAt(p, 64, 200) && cut(p, 4000));
    QTest::newRow("a wrapper whose embedded volume starts past its partition")
        << p << QStringList{"left out 2/64/1000/4000 no sectors"}
        << "Map entry 2 gives its volume 0 sectors of the image: it is not a volume.";

    p = file(QStringLiteral("empty-entry.disk"));
    // Headers sit at 64 and 1064. Entry 2 covers no sectors, so only entry 3 is a volume.
    QVERIFY(WriteDisk(apm(4000, {entry("Z", 64, 0), entry("A", 1064, 1000)}), p)
            && WriteHfsPlusHeader(p, 64 * 512, {false, 4096, 100}) && WriteHfsPlusHeader(p, 1064 * 512, {false, 4096, 100})
            && cut(p, 4000));
    QTest::newRow("an entry of 0 sectors")
        << p << QStringList{"1064/1000/0/0/HFS+", "left out 2/64/0/4000 no sectors"}
        << "Map entry 2 gives its volume 0 sectors of the image: it is not a volume.";

    // The map and the start of the firmware partition; the volume from 1088 on.
    p = file(QStringLiteral("ipod.disk"));
    // The header's 8056 blocks of 4096 bytes are exactly 65536 - 1088 = 64448 sectors.
    QVERIFY(WriteDisk(IpodLayout(65536, 1024, "iPod"), p) && WriteHfsPlusHeader(p, 1088 * 512, {false, 4096, 8056})
            && cut(p, 65536));
    QTest::newRow("an iPod") << p << QStringList{"1088/64448/0/0/HFS+"} << QString();
    const QString first40 = file(QStringLiteral("ipod-40k.disk"));
    // 80 sectors are 40 KiB, enough for the map but not for the volume at 1088.
    QVERIFY(QFile::copy(p, first40) && cut(first40, 80));
    QTest::newRow("the first 40 KiB of an iPod")
        << first40 << QStringList{"left out 3/1088/64448/80"}
        << "Map entry 3 starts at sector 1088, past the end of the image (80 sectors): it is not a volume.";

    p = file(QStringLiteral("bare.disk"));
    QVERIFY(WriteHfsPlusHeader(p, 0, {false, 4096, 500}) && cut(p, 4000));
    // With no map, a header at sector 0 makes the whole source one volume.
    QTest::newRow("a bare HFS+ volume") << p << QStringList{"0/4000/0/0/HFS+"} << QString();

    // At 6 + 1000 blocks of 8 sectors = 8006.
    p = file(QStringLiteral("bare-wrapper.disk"));
    QVERIFY(wrapperAt(p, 0, 1000) && cut(p, 4000));
    // A bare wrapper is noted as entry 0, which stands for the whole source.
    QTest::newRow("a bare wrapper whose embedded volume starts past the end")
        << p << QStringList{"left out 0/8006/800/4000 volume at 8006"}
        << "The HFS wrapper that fills the image puts its embedded volume at sector 8006, past the end of the image "
           "(4000 sectors): it is not a volume.";
}

void TestPartitionMap::sameVolumesAsImageFileAndDevice()
{
    QFETCH(QString, disk);
    QFETCH(QStringList, expected);
    QFETCH(QString, because);
    // The sector count comes from the file's size, since these files have no trailer.
    const uint64_t sectors = uint64_t(QFileInfo(disk).size()) / 512;

    // One of our images of those sectors: its trailer is none of them.
    const QString dmg = disk + QStringLiteral(".dmg");
    // QFile::copy fails when its target exists, so a copy left over from a previous run is removed
    // first.
    QFile::remove(dmg);
    QVERIFY(QFile::copy(disk, dmg));
    // The trailer follows the sectors, and its own bytes must not count as sectors.
    QVERIFY(AppendImageTrailer(dmg, ImageKindHardDrive, uint32_t(sectors), 512));
    FreeDriveList();
    IMAGETRAILER trailer{};
    QVERIFY(ReadImageTrailerFile(QFile::encodeName(dmg).constData(), trailer) == ImageTrailerStatus::Ok);
    DRIVEINFO *image = NewImageRecord(QFile::encodeName(dmg), trailer);
    AppendDriveRecord(image);
    // The map, the volume that may fill the source and where it ends are
    // looked at through one open.
    OpenWatch watch({dmg, disk});
    QVERIFY(watch.isValid());
    // The volumes are given as ImageVolumes returns them, with no need to walk the list.
    QCOMPARE(volumesAndLeftOut(image, ImageVolumes(image)), expected);
    QCOMPARE(watch.opens(dmg), 1);
    const QList<LEFTOUTMAPENTRY> imageLeftOut = LeftOutMapEntries(image->id);
    if (!because.isEmpty())
        QCOMPARE(LeftOutMapEntryText(imageLeftOut.first()), because);
    // No record of 0 sectors is made at all.
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next)
        QVERIFY(r->parentId == 0 || r->sectorCount != 0);

    // The plain file, read as a device is (mzbench reads it so).
    DRIVEINFO *plain = sourceRecord(disk, DriveKindBlockStorage, 512);
    QCOMPARE(volumesAndLeftOut(plain, SourceVolumes(plain)), expected);
    QCOMPARE(watch.opens(disk), 1);

    // The same sectors on a player found by the drive refresh.
    PlatformPathsGuard guard;
    FakeSystem system;
    // A USB player whose node is exactly as large as the disk's sectors.
    const QString node = system.addDevice(FakeSystem::UsbPlayer(QStringLiteral("sdb"), sectors * 512));
    QVERIFY(PlaceFile(node, 0, disk));
    system.apply();
    OpenWatch nodeWatch({node});
    QVERIFY(nodeWatch.isValid());
    EnumerateDrives();
    GetVol().FindVolumes();
    // The enumeration's sector-size query and the look at what it holds,
    // through one open.
    QCOMPARE(nodeWatch.opens(node), 1);
    DRIVEINFO *device = nullptr;
    // The last device record of block-storage kind is taken as the player.
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->parentId == 0 && r->kind == DriveKindBlockStorage)
            device = r;
    QVERIFY(device);
    QList<DRIVEINFO *> found;
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->parentId == device->id) {
            found << r;
            // Volumes found on the player are marked removable.
            QCOMPARE(r->removable, uint8_t(1));
        }
    QCOMPARE(volumesAndLeftOut(device, found), expected);
    if (!because.isEmpty())
        QCOMPARE(LeftOutMapEntryText(LeftOutMapEntries(device->id).first()),
                 QString(because).replace(QLatin1String("image"), QLatin1String("device")));
}

void TestPartitionMap::unreadableSectors_data()
{
    QTest::addColumn<QString>("path");
    // The first byte of each stretch that cannot be read, which ends with
    // its sector.
    QTest::addColumn<QList<uint64_t>>("bad");
    // Turns sector numbers into the first byte of each sector. unreadableSectors makes each one
    // unreadable up to its sector's end.
    auto sectors = [](std::initializer_list<uint64_t> numbers) {
        QList<uint64_t> bytes;
        for (const uint64_t n : numbers)
            bytes << n * 512;
        return bytes;
    };
    QTest::addColumn<QStringList>("expected");

    // The map's own entry at sector 1, A at sector 2 and B at sector 3.
    const QString apm = file(QStringLiteral("two-volumes.img"));
    Disk d;
    d.sectorCount = 4000;
    d.apm = {HfsEntry("A", 64, 1000), HfsEntry("B", 1064, 1000)};
    QVERIFY(WriteDisk(d, apm));
    QVERIFY(WriteHfsPlusHeader(apm, 64 * 512, {false, 4096, 100}));
    QVERIFY(WriteHfsPlusHeader(apm, 1064 * 512, {false, 4096, 100}));
    const QString a = QStringLiteral("64/1000/0/0/HFS+/A/A");
    const QString b = QStringLiteral("1064/1000/0/0/HFS+/B/B");

    // Each map sector stands alone, as when every sector is read by itself.
    QTest::newRow("an entry that cannot be read hides only itself")
        << apm << sectors({2}) << QStringList{"stub", b};
    // An unreadable sector 0 hides nothing.
    QTest::newRow("the block before the map") << apm << sectors({0}) << QStringList{"stub", a, "stub", b};
    QTest::newRow("two sectors apart") << apm << sectors({0, 2}) << QStringList{"stub", b};
    // A bad sector past everything the scan reads changes nothing.
    QTest::newRow("the last sector looked at") << apm << sectors({999}) << QStringList{"stub", a, "stub", b};
    // The HFS+ header lies 1024 bytes into the volume, in sector 66. Volume A is still listed, but
    // with base 64 and no tag.
    QTest::newRow("a volume header that cannot be read")
        << apm << sectors({66}) << QStringList{"stub", "64/1000/64/0//A/", "stub", b};

    // The GUID table is read as one request: it ends at a sector that
    // stops it.
    const QString gpt = file(QStringLiteral("gpt-bad.img"));
    QVERIFY(WriteDisk(GptLayout(4096, {EspEntry(2000, 2099), HfsPlusEntry(40, 1063, "Apple_HFS_Untitled_1"),
                                       BasicDataEntry(1064, 1999, "Basic data")}),
                      gpt));
    const QStringList both{"40/1024/40/0/HFS+/Apple_HFS_Untitled_1/Apple_HFS_Untitled_1",
                           "1064/936/1064/0/HFSX/Basic data/Basic data"};
    // The three 128-byte entries fit in sector 2, so a bad sector 3 cuts off nothing that is used.
    QTest::newRow("GUID table, a sector after its entries") << gpt << sectors({3}) << both;
    QTest::newRow("GUID table, a sector far behind it") << gpt << sectors({700}) << both;
    QTest::newRow("GUID table, its entries") << gpt << sectors({2}) << QStringList{};
    // Once the header at sector 1 cannot be read, the later bad sector does not matter: no volume
    // is found.
    QTest::newRow("GUID table, its header") << gpt << sectors({1, 500}) << QStringList{};

    // Stopped inside its fourth entry, behind that entry's first word: that
    // entry is taken with what came, the fifth is not read.
    const QString cut = file(QStringLiteral("gpt-cut.img"));
    QVERIFY(WriteDisk(GptLayout(4096, {EspEntry(2000, 2099), HfsPlusEntry(40, 1063, "Apple_HFS_Untitled_1"),
                                       BasicDataEntry(1064, 1999, "Basic data"), HfsPlusEntry(2100, 2199, "C"),
                                       HfsPlusEntry(2200, 2299, "D")}),
                      cut));
    QTest::newRow("GUID table, cut inside an entry")
        << cut << QList<uint64_t>{2 * 512 + 3 * 128 + 2} << QStringList(both) + QStringList{"0/1/0/0/HFSX//"};
}

void TestPartitionMap::unreadableSectors()
{
    QFETCH(QString, path);
    QFETCH(QList<uint64_t>, bad);
    QFETCH(QStringList, expected);

    badSectorFile = QFile::encodeName(path);
    badBytes.clear();
    for (const uint64_t from : bad)
        badBytes.append({from, (from / 512 + 1) * 512});
    // The hook is active only for this scan and is removed right after, so later reads of any file
    // go through normally.
    SetSectorFaultHook(badSectorHook);
    DRIVEINFO *device = sourceRecord(path, DriveKindBlockStorage, 512);
    ScanPartitionMap(device);
    SetSectorFaultHook(nullptr);
    QCOMPARE(scanned(device), expected);
}

QTEST_GUILESS_MAIN(TestPartitionMap)
#include "tst_partitionmap.moc"
