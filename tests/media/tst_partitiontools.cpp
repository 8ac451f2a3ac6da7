// Our partition-map writer and the scans against tools we did not write:
// parted, sgdisk and The Sleuth Kit's mmls read what partmapgen writes the
// same way, and the scans read what parted and sgdisk write, with volumes
// made by mkfs.hfsplus and hformat placed in the partitions.
#include "partmapgen.h"

#include "media/byteview.h"
#include "media/driveinfo.h"
#include "media/macroman.h"
#include "media/mediaglobals.h"
#include "media/partitionmap.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

using namespace partmapgen;

// Searches PATH first and only then the usual system binary folders, where sbin tools such as
// parted and sgdisk can sit outside a user's PATH; an empty result means the tool was not found.
static QString tool(const QString &name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    return path;
}

// Declares a const QString named var and skips the calling test when the tool is missing. QSKIP
// returns from the enclosing test function, so this only works directly in a test slot, and name
// must be a string literal because it is pasted into the skip message.
#define REQUIRE_TOOL(var, name)                                       \
    const QString var = tool(QStringLiteral(name));                   \
    if (var.isEmpty())                                                \
        QSKIP(name " is not installed");

// Waits at most 30 seconds and returns only standard output, because standard error is read on its
// own channel and never collected. When exitCode is given it is set to -1 if the process did not
// exit normally, for example on a crash.
static QByteArray run(const QString &program, const QStringList &args, int *exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    p.waitForFinished(30000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

// "start-end name" per partition of `parted -m ... unit s print`, plus the
// file system parted recognised.
static QStringList partedRows(const QString &parted, const QString &image)
{
    QStringList rows;
    // With -m each partition line is "number:start:end:size:fs:name:flags;" and sizes carry an "s"
    // suffix that chopped(1) strips. Header lines have no positive number in the first field and
    // are skipped. For example "1:1s:63s:63s::Apple:;" becomes "1-63 Apple []".
    const QList<QByteArray> lines = run(parted, {"-s", "-m", image, "unit", "s", "print"}).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.split(':');
        if (f.size() < 7 || f[0].toInt() <= 0)
            continue;
        rows << QStringLiteral("%1-%2 %3 [%4]")
                    .arg(QString::fromLatin1(f[1]).chopped(1), QString::fromLatin1(f[2]).chopped(1),
                         QString::fromUtf8(f[5]), QString::fromLatin1(f[4]));
    }
    return rows;
}

// "start+length description" per partition mmls lists (no meta rows).
static QStringList mmlsRows(const QString &mmls, const QString &image)
{
    // Captures start, length and description, skipping the end column. Rows whose slot column is
    // not a number, such as meta and unallocated rows, do not match. The zero-padded numbers go
    // through toULongLong, so "0000000064 ... 0000001024 Apple_MDFW" becomes "64+1024 Apple_MDFW".
    static const QRegularExpression row(QStringLiteral("^\\d+:\\s+(\\d+)\\s+(\\d+)\\s+\\d+\\s+(\\d+)\\s+(.*)$"));
    QStringList rows;
    const QString out = QString::fromUtf8(run(mmls, {image}));
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = row.match(line.trimmed());
        if (m.hasMatch())
            rows << QStringLiteral("%1+%2 %3").arg(m.captured(2).toULongLong()).arg(m.captured(3).toULongLong())
                        .arg(m.captured(4).trimmed());
    }
    return rows;
}

// Volume records of a scan of the file as a block-storage device.
static QStringList scan(const QString &path)
{
    // The drive list is global, so it is emptied before and after the scan and each call starts
    // from nothing. Every record with a nonzero parentId is collected as
    // firstSector/sectorCount/hfsBaseSector/plainHfs/tag/name.
    FreeDriveList();
    DRIVEINFO *device = NewDriveRecord();
    SetPathField(device->devicePath, QFile::encodeName(path));
    device->kind = DriveKindBlockStorage;
    device->bytesPerSector = 512;
    device->id = NextDriveId++;
    AppendDriveRecord(device);
    ScanPartitionMap(device);
    QStringList rows;
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->parentId != 0)
            rows << QStringLiteral("%1/%2/%3/%4/%5/%6")
                        .arg(r->firstSector)
                        .arg(r->sectorCount)
                        .arg(r->hfsBaseSector)
                        .arg(r->plainHfs)
                        .arg(QString::fromLatin1(TextField(r->fileSystemTag)), QString::fromUtf8(TextField(r->volumeName)));
    FreeDriveList();
    return rows;
}

// Returns an empty array if the file cannot be opened or seeked, and fewer than length bytes near
// the end of the file.
static QByteArray readAt(const QString &path, qint64 offset, int length)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return QByteArray();
    return f.read(length);
}

class TestPartitionTools : public QObject
{
    Q_OBJECT
private slots:
    void apmReadByTools();
    void gptReadByTools();
    void partedMapScanned_data();
    void partedMapScanned();
    void sgdiskTableScanned();

private:
    QString file(const QString &name) { return m_dir.filePath(name); }
    // One temporary folder per test object holds every image the tests make, and is removed with
    // the object.
    QTemporaryDir m_dir;
};

void TestPartitionTools::apmReadByTools()
{
    REQUIRE_TOOL(parted, "parted");
    REQUIRE_TOOL(mmls, "mmls");
    REQUIRE_TOOL(mkfs, "mkfs.hfsplus");

    const QString image = file(QStringLiteral("ipod.img"));
    // A 32768-sector disk: the map in sectors 1-63, 1024 firmware sectors at 64-1087, and the HFS
    // partition from 1088 to the end.
    QVERIFY(WriteDisk(IpodLayout(32768, 1024, "iPod"), image));
    // A real HFS+ volume in the Apple_HFS partition, so parted names its file system.
    const QString volume = file(QStringLiteral("ipod-volume.img"));
    QVERIFY(WriteAt(volume, 0, QByteArray()));
    // 32768 - 1088 = 31680 sectors, exactly the Apple_HFS partition, which starts at byte 1088 *
    // 512.
    QVERIFY(QFile::resize(volume, (32768 - 1088) * 512ll));
    int code = -1;
    run(mkfs, {"-v", "iPod", volume}, &code);
    QCOMPARE(code, 0);
    QVERIFY(PlaceFile(image, 1088 * 512ull, volume));

    QCOMPARE(partedRows(parted, image),
             QStringList({"1-63 Apple []", "64-1087 firmware []", "1088-32767 iPod [hfs+]"}));
    QCOMPARE(mmlsRows(mmls, image),
             QStringList({"1+63 Apple_partition_map", "64+1024 Apple_MDFW", "1088+31680 Apple_HFS"}));
    QCOMPARE(scan(image), QStringList({"1088/31680/0/0/HFS+/iPod"}));
}

void TestPartitionTools::gptReadByTools()
{
    REQUIRE_TOOL(parted, "parted");
    REQUIRE_TOOL(mmls, "mmls");
    REQUIRE_TOOL(sgdisk, "sgdisk");

    const QString image = file(QStringLiteral("gpt.img"));
    // Ends are inclusive, so the lengths are 1024, 3032 and 3905 sectors. No volume is placed in
    // any partition, and the scan reports the HFS+ and basic-data entries but not the ESP, each
    // with hfsBaseSector equal to its first sector.
    QVERIFY(WriteDisk(GptLayout(8192, {EspEntry(40, 1063), HfsPlusEntry(1064, 4095, "Apple_HFS_Untitled_1"),
                                       BasicDataEntry(4096, 8000, "Data")}),
                      image));

    int code = -1;
    const QByteArray verify = run(sgdisk, {"-v", image}, &code);
    QCOMPARE(code, 0);
    QVERIFY2(verify.contains("No problems found"), verify.constData());

    // Matches number, start, end, a two-token size such as "512.0 KiB", a four-digit hex type code
    // and the name. Header and summary lines do not start with three numbers and so do not match.
    static const QRegularExpression row(
        QStringLiteral("^\\s*(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+\\S+\\s+\\S+\\s+([0-9A-F]{4})\\s*(.*)$"));
    QStringList sgdiskRows;
    for (const QString &line : QString::fromUtf8(run(sgdisk, {"-p", image})).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = row.match(line);
        if (m.hasMatch())
            sgdiskRows << QStringLiteral("%1 %2-%3 %4 %5").arg(m.captured(1), m.captured(2), m.captured(3),
                                                              m.captured(4), m.captured(5).trimmed());
    }
    QCOMPARE(sgdiskRows, QStringList({"1 40-1063 EF00 EFI System Partition", "2 1064-4095 AF00 Apple_HFS_Untitled_1",
                                      "3 4096-8000 0700 Data"}));
    QCOMPARE(partedRows(parted, image),
             QStringList({"40-1063 EFI System Partition []", "1064-4095 Apple_HFS_Untitled_1 []", "4096-8000 Data []"}));
    QCOMPARE(mmlsRows(mmls, image),
             QStringList({"40+1024 EFI System Partition", "1064+3032 Apple_HFS_Untitled_1", "4096+3905 Data"}));
    QCOMPARE(scan(image), QStringList({"1064/3032/1064/0/HFS+/Apple_HFS_Untitled_1", "4096/3905/4096/0/HFSX/Data"}));
}

void TestPartitionTools::partedMapScanned_data()
{
    QTest::addColumn<QString>("maker");        // "mkfs.hfsplus" or "hformat"
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("kind");         // "H+", "HX", "wrapper", "HFS"
    // kind names the signature expected in the volume's header sector, or "wrapper" for an HFS
    // volume that embeds an HFS+ one.
    QTest::newRow("mkfs.hfsplus: HFS+") << "mkfs.hfsplus" << QStringList{"-v", "Songs"} << "H+";
    QTest::newRow("mkfs.hfsplus -s: HFSX") << "mkfs.hfsplus" << QStringList{"-s", "-v", "Cased"} << "HX";
    QTest::newRow("mkfs.hfsplus -w: HFS wrapper") << "mkfs.hfsplus" << QStringList{"-w", "-v", "Old Mac"} << "wrapper";
    QTest::newRow("mkfs.hfsplus -h: plain HFS") << "mkfs.hfsplus" << QStringList{"-h", "-v", "Plain"} << "HFS";
    QTest::newRow("hformat: plain HFS") << "hformat" << QStringList{"-l", "HF Vol"} << "HFS";
}

void TestPartitionTools::partedMapScanned()
{
    QFETCH(QString, maker);
    QFETCH(QStringList, options);
    QFETCH(QString, kind);
    REQUIRE_TOOL(parted, "parted");
    const QString makerPath = tool(maker);
    if (makerPath.isEmpty())
        QSKIP("the volume maker is not installed");

    // Each data row gets its own image file, named from its tag with spaces replaced.
    const QString image = file(QStringLiteral("parted-%1.img").arg(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY(WriteAt(image, 0, QByteArray()));
    QVERIFY(QFile::resize(image, 16384 * 512ll));
    int code = -1;
    // parted puts the map first and one partition from sector 64 to the last sector, which is
    // 16384 - 64 = 16320 sectors, the size the volume file is given.
    run(parted, {"-s", image, "mklabel", "mac", "mkpart", "primary", "hfs+", "64s", "100%"}, &code);
    QCOMPARE(code, 0);

    const QString volume = image + QStringLiteral(".volume");
    QVERIFY(WriteAt(volume, 0, QByteArray()));
    QVERIFY(QFile::resize(volume, 16320 * 512ll));
    run(makerPath, options + QStringList{volume}, &code);
    QCOMPARE(code, 0);
    QVERIFY(PlaceFile(image, 64 * 512ull, volume));

    // The HFS and HFS+ headers sit 1024 bytes into the volume, which is sector 64 + 2.
    const QByteArray header = readAt(image, 66 * 512, 512);
    const ByteView mdb(header);
    QString expected;
    if (kind == QLatin1String("H+") || kind == QLatin1String("HX")) {
        QVERIFY(mdb.matches(0, kind.toLatin1().constData()));
        expected = QStringLiteral("64/16320/0/0/%1/primary").arg(kind == QLatin1String("HX") ? "HFSX" : "HFS+");
    } else if (kind == QLatin1String("wrapper")) {
        QVERIFY(mdb.matches(0, "BD"));
        QCOMPARE(mdb.be16(124), uint16_t(0x482B));
        // In the HFS master directory block, offset 20 is the allocation block size, 126 the
        // embedded volume's first allocation block, and 28 the sector where allocation blocks
        // begin. With 1024-byte blocks, first block 2 and blocks starting at sector 5, this gives
        // 1024 * 2 / 512 + 64 + 5 = 73.
        const uint64_t start = uint64_t(mdb.be32(20)) * mdb.be16(126) / 512 + 64 + mdb.be16(28);
        // The embedded volume header really lies two sectors into where the scan puts it.
        const QByteArray embedded = readAt(image, qint64(start + 2) * 512, 512);
        QVERIFY(ByteView(embedded).matches(0, "H+"));
        // The HFS+ header's block size at 40 times its total block count at 44, in 512-byte
        // sectors.
        const uint64_t count = uint64_t(ByteView(embedded).be32(40)) * ByteView(embedded).be32(44) / 512;
        // The wrapper's volume name is a Mac Roman Pascal string whose length byte is at offset
        // 36, capped at 27 characters.
        const QString name = MacRomanToString(reinterpret_cast<const uint8_t *>(header.constData()) + 37,
                                              qMin(27, int(uint8_t(header.at(36)))));
        expected = QStringLiteral("%1/%2/64/0/HFS+/%3").arg(start).arg(count).arg(name);
    } else {
        QVERIFY(mdb.matches(0, "BD"));
        QCOMPARE(mdb.be16(124), uint16_t(0));
        // The allocation area ends with the partition.
        expected = QStringLiteral("%1/%2/64/1/HFS/primary").arg(64 + mdb.be16(28)).arg(16320 - mdb.be16(28));
    }
    QCOMPARE(scan(image), QStringList{expected});
    // parted finds the same kind of file system there (a wrapper counts as
    // the HFS+ volume it carries).
    const QString fs = partedRows(parted, image).value(1).section(QLatin1Char('['), 1).chopped(1);
    QCOMPARE(fs, kind == QLatin1String("HX") ? QStringLiteral("hfsx")
                 : kind == QLatin1String("HFS") ? QStringLiteral("hfs")
                                                : QStringLiteral("hfs+"));
}

void TestPartitionTools::sgdiskTableScanned()
{
    REQUIRE_TOOL(sgdisk, "sgdisk");

    const QString image = file(QStringLiteral("sgdisk.img"));
    QVERIFY(WriteAt(image, 0, QByteArray()));
    QVERIFY(QFile::resize(image, 4096 * 512ll));
    int code = -1;
    // With 8-sector alignment the starts 40, 80 and 1104 are kept as given, so the HFS entry holds
    // 1024 sectors and the basic-data entry 897.
    run(sgdisk, {"-a", "8", "-n1:40:79", "-t1:EF00", "-n2:80:1103", "-t2:AF00", "-c2:Apple_HFS_Untitled_1",
                 "-n3:1104:2000", "-t3:0700", "-c3:Windows", image},
        &code);
    QCOMPARE(code, 0);
    QCOMPARE(scan(image), QStringList({"80/1024/80/0/HFS+/Apple_HFS_Untitled_1", "1104/897/1104/0/HFSX/Windows"}));

    // The same table without an EFI system partition first gives nothing.
    const QString noEsp = file(QStringLiteral("sgdisk-noesp.img"));
    QVERIFY(WriteAt(noEsp, 0, QByteArray()));
    QVERIFY(QFile::resize(noEsp, 4096 * 512ll));
    run(sgdisk, {"-a", "8", "-n1:80:1103", "-t1:AF00", "-c1:Apple_HFS_Untitled_1", "-n2:1104:2000", "-t2:EF00",
                 noEsp},
        &code);
    QCOMPARE(code, 0);
    QCOMPARE(scan(noEsp), QStringList{});
}

QTEST_GUILESS_MAIN(TestPartitionTools)
#include "tst_partitiontools.moc"
