/*
 * Tests how the mount table becomes volumes. It covers decoding the escaped fields of mountinfo
 * and of labels, matching mount lines to partitions by major:minor in ListMountedVolumes, and the
 * volume and display names that EnumerateDrives followed by GetVol().FindVolumes give to the drive
 * records. Each test builds a FakeSystem of devices, partitions, a mountinfo text and labels,
 * calls apply() only after all of that is set, and then reads the results. cleanup empties both
 * global lists so that no records carry from one run into the next.
 */
#include "fakesystem.h"
#include "partmapgen.h"

#include "media/driveinfo.h"
#include "media/drivelist.h"
#include "media/getvol.h"
#include "media/mediaglobals.h"
#include "media/mountedvolumes.h"
#include "platform/mounttable.h"
#include "platform/platformpaths.h"

#include <QtTest>

using namespace partmapgen;

// One mount-table line: mount id, parent, MAJ:MIN, root, mount point, options,
// an optional field, the separator, type, source and super options.
static QByteArray mountLine(int id, const char *majMin, const char *mountPoint, const char *type = "hfsplus",
                            const char *source = "/dev/sdx", const char *root = "/")
{
    // mountLine(30, "8:19", "/m") gives "30 1 8:19 / /m rw,nosuid,nodev,relatime shared:30 -
    // hfsplus /dev/sdx rw\n". The parent field is always 1, and the shared tag repeats the mount
    // id.
    return QByteArray::number(id) + " 1 " + majMin + ' ' + root + ' ' + mountPoint
           + " rw,nosuid,nodev,relatime shared:" + QByteArray::number(id) + " - " + type + ' ' + source
           + " rw\n";
}

class TestMountedVolumes : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each test, so the records one row builds never reach the next row.
    void cleanup()
    {
        FreeDriveList();
        FreeMountedVolumeList();
    }
    void decode_data();
    void decode();
    void mountTable_data();
    void mountTable();
    void names_data();
    void names();
};

// The label column selects which decoder a row goes through: DecodeLabelEscapes for \xHH escapes,
// or DecodeMountInfoField for three-digit octal escapes.
void TestMountedVolumes::decode_data()
{
    QTest::addColumn<bool>("label");
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    // Octal 040 is 32, a blank.
    QTest::newRow("mount: blank") << false << QByteArray("MY\\040IPOD") << QByteArray("MY IPOD");
    QTest::newRow("mount: tab, newline, backslash") << false << QByteArray("a\\011b\\012c\\134d")
                                                    << QByteArray("a\tb\nc\\d");
    // An escape cut to two digits at the end of the field is left as it was.
    QTest::newRow("mount: cut escape kept") << false << QByteArray("end\\04") << QByteArray("end\\04");
    // 8 and 9 are not octal digits, so the whole escape stays as written.
    QTest::newRow("mount: not octal kept") << false << QByteArray("a\\089") << QByteArray("a\\089");
    QTest::newRow("label: blank and slash") << true << QByteArray("MY\\x20IPOD\\x2fX") << QByteArray("MY IPOD/X");
    // Hex escapes decode to bytes, not characters: \xc3\xa9 gives the two UTF-8 bytes of é.
    QTest::newRow("label: UTF-8 bytes") << true << QByteArray("Caf\\xc3\\xa9") << QByteArray("Caf\xc3\xa9");
    // A non-hex escape and a final escape with one digit are both kept verbatim.
    QTest::newRow("label: bad hex kept") << true << QByteArray("a\\xZZ\\x2") << QByteArray("a\\xZZ\\x2");
}

void TestMountedVolumes::decode()
{
    QFETCH(bool, label);
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QCOMPARE(label ? DecodeLabelEscapes(in) : DecodeMountInfoField(in), out);
}

// Devices sdb (8:16) with partitions 1-3, nvme0n1 (259:0) with p1-p3,
// mmcblk0 (179:0) with p1, and sdc (8:32) without partitions.
static void addDisks(FakeSystem &sys)
{
    // The same Device is reused for all four disks, and fields that are not reassigned carry over.
    // All four disks are 1 << 20 bytes, and mmcblk0 keeps minor 0 from nvme0n1.
    FakeSystem::Device d;
    d.sizeBytes = 1 << 20;
    d.bus = FakeSystem::Bus::Usb;
    d.name = QStringLiteral("sdb");
    d.major = 8;
    d.minor = 16;
    sys.addDevice(d);
    for (int p = 1; p <= 3; ++p)
        sys.addPartition(d.name, p, 64 * p, 64, 8, 16 + p);
    d.name = QStringLiteral("nvme0n1");
    d.bus = FakeSystem::Bus::Sata;
    d.major = 259;
    d.minor = 0;
    sys.addDevice(d);
    for (int p = 1; p <= 3; ++p)
        sys.addPartition(d.name, p, 64 * p, 64, 259, p);
    d.name = QStringLiteral("mmcblk0");
    d.bus = FakeSystem::Bus::Mmc;
    d.major = 179;
    sys.addDevice(d);
    sys.addPartition(d.name, 1, 64, 64, 179, 1);
    d.name = QStringLiteral("sdc");
    d.bus = FakeSystem::Bus::Sata;
    d.major = 8;
    d.minor = 32;
    sys.addDevice(d);
}

void TestMountedVolumes::mountTable_data()
{
    QTest::addColumn<QByteArray>("mountinfo");
    // The text before the first '=' is the label as the label directory escapes it. The text after
    // it names the partition the label belongs to.
    QTest::addColumn<QStringList>("labels");     // "escaped label=partition"
    QTest::addColumn<QStringList>("expected");   // "whole|partition name|number|name"

    // 8:19 is sdb3. Its label, once decoded, gives the name in preference to the mount point.
    QTest::newRow("sdb3 under a label with a blank")
        << mountLine(30, "8:19", "/media/user/MY\\040IPOD") << QStringList{"MY\\x20IPOD=sdb3"}
        << QStringList{"sdb|sdb3|3|MY IPOD"};
    // With no label, the name is the mount point's last component, decoded, with the trailing
    // slash ignored.
    QTest::newRow("nvme0n1p3 named by its mount point")
        << mountLine(31, "259:3", "/mnt/Backup\\040Disk/") << QStringList{}
        << QStringList{"nvme0n1|nvme0n1p3|3|Backup Disk"};
    // A label registered for sdb1 must not name a different partition.
    QTest::newRow("mmcblk0p1, label of another partition ignored")
        << mountLine(32, "179:1", "/media/card") << QStringList{"OTHER=sdb1"}
        << QStringList{"mmcblk0|mmcblk0p1|1|card"};
    // 8:32 is sdc itself. The whole disk stands as its own partition name, with partition number
    // 0.
    QTest::newRow("unpartitioned disk") << mountLine(33, "8:32", "/mnt/whole") << QStringList{}
                                        << QStringList{"sdc|sdc|0|whole"};
    // An ext4 root mount is still listed, and "/" itself becomes its name.
    QTest::newRow("root file system") << mountLine(34, "8:17", "/", "ext4") << QStringList{}
                                      << QStringList{"sdb|sdb1|1|/"};
    // 8:19 appears in three lines. Only the first is kept and takes its mount point's name; the
    // bind mount rooted at /Music and the repeat add nothing. Rows keep mount table order, so sdb3
    // comes before sdb2.
    QTest::newRow("bind and repeated mounts counted once")
        << mountLine(35, "8:19", "/media/first") + mountLine(36, "8:18", "/media/two")
               + mountLine(37, "8:19", "/srv/bound", "hfsplus", "/dev/sdb3", "/Music")
               + mountLine(38, "8:19", "/media/again")
        << QStringList{} << QStringList{"sdb|sdb3|3|first", "sdb|sdb2|2|two"};
    // None of these gives a row: majors of 0, a loop device the fake system does not know, a line
    // that does not parse, a blank line, and a MAJ:MIN that is not numeric.
    QTest::newRow("memory, network and unknown devices left out")
        << mountLine(40, "0:22", "/run", "tmpfs", "tmpfs") + mountLine(41, "0:51", "/net/share", "nfs4", "srv:/x")
               + mountLine(42, "7:0", "/mnt/loop", "ext4", "/dev/loop0") + QByteArray("garbage line\n\n")
               + mountLine(43, "x:y", "/mnt/bad")
        << QStringList{} << QStringList{};
}

void TestMountedVolumes::mountTable()
{
    QFETCH(QByteArray, mountinfo);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, expected);

    PlatformPathsGuard guard;
    FakeSystem sys;
    QVERIFY(sys.isValid());
    addDisks(sys);
    sys.setMountInfo(mountinfo);
    // section(... 0, 0) takes the text before the first '=', and section(... 1) takes everything
    // after it.
    for (const QString &label : labels)
        sys.addLabel(label.section(QLatin1Char('='), 0, 0), label.section(QLatin1Char('='), 1));
    // apply comes after every device, mount line and label is registered, so the code under test
    // sees the finished setup.
    sys.apply();

    // The whole-disk path is checked to begin with the platform's device prefix, and the prefix is
    // then stripped, so the expected rows hold bare disk names whatever the prefix is.
    const QByteArray prefix = CurrentPlatformPaths().devPrefix;
    QStringList rows;
    for (const PlatformMountedVolume &v : ListMountedVolumes()) {
        QVERIFY(v.wholeDiskPath.startsWith(prefix));
        rows << QStringLiteral("%1|%2|%3|%4")
                    .arg(QString::fromUtf8(v.wholeDiskPath.mid(prefix.size())), QString::fromUtf8(v.partitionName))
                    .arg(v.partition)
                    .arg(QString::fromUtf8(v.name));
    }
    QCOMPARE(rows, expected);
}

void TestMountedVolumes::names_data()
{
    QTest::addColumn<QByteArray>("mountinfo");
    QTest::addColumn<QStringList>("labels");
    // Unmounted volumes keep the names from their maps, as written in names(). In the rows for
    // mounted volumes, the display name ends in a blank.
    QTest::addColumn<QStringList>("expected");   // "disk:ordinal:volume name|display name"

    const QString ipod = QStringLiteral("sdb:1:disk|disk");
    const QString first = QStringLiteral("sdc:1:First|First");
    const QString second = QStringLiteral("sdc:2:Second|Second");
    const QString gpt = QStringLiteral("nvme0n1:1:Apple_HFS_Untitled_1|Apple_HFS_Untitled_1");

    QTest::newRow("nothing mounted") << QByteArray() << QStringList{} << QStringList{ipod, first, second, gpt};
    // The sdb volume is the iPod's HFS+ partition 3, mounted under a label that must win over its
    // map name.
    QTest::newRow("iPod on sdb3 as MY IPOD")
        << mountLine(30, "8:19", "/media/user/MY\\040IPOD") << QStringList{"MY\\x20IPOD=sdb3"}
        << QStringList{"sdb:1:MY IPOD|MY IPOD ", first, second, gpt};
    // 8:37 is sdc5 and 8:35 is sdc3. The table lists sdc5 first, but ordinals follow the
    // partitions, so ordinal 1 takes "Three".
    QTest::newRow("sdc3 and sdc5 mounted, 5 listed first")
        << mountLine(31, "8:37", "/media/user/Five") + mountLine(32, "8:35", "/media/user/Three")
        << QStringList{} << QStringList{ipod, "sdc:1:Three|Three ", "sdc:2:Five|Five ", gpt};
    // With only sdc5 mounted, the expected rows keep both of sdc's map names.
    QTest::newRow("one of two mounted renames nothing")
        << mountLine(31, "8:37", "/media/user/Five") << QStringList{} << QStringList{ipod, first, second, gpt};
    // The second line mounts 8:19 again under another root and must not change the first line's
    // name.
    QTest::newRow("a bind mount counts once")
        << mountLine(30, "8:19", "/media/user/IPOD") + mountLine(33, "8:19", "/srv/ipod", "hfsplus", "/dev/sdb3", "/Music")
        << QStringList{} << QStringList{"sdb:1:IPOD|IPOD ", first, second, gpt};
    // 259:2 is the GUID disk's HFS+ partition. The label replaces its GUID entry name.
    QTest::newRow("GUID volume nvme0n1p2 under its label")
        << mountLine(34, "259:2", "/run/media/x") << QStringList{"Time\\x20Machine=nvme0n1p2"}
        << QStringList{ipod, first, second, "nvme0n1:1:Time Machine|Time Machine "};
    // Ordinals restart at 1 on each disk, so sdc's two volumes are 1 and 2 while sdb and nvme0n1
    // each have a 1.
    QTest::newRow("each disk numbers its own volumes")
        << mountLine(30, "8:19", "/media/A") + mountLine(31, "8:37", "/media/C") + mountLine(32, "8:35", "/media/B")
               + mountLine(34, "259:2", "/media/D")
        << QStringList{} << QStringList{"sdb:1:A|A ", "sdc:1:B|B ", "sdc:2:C|C ", "nvme0n1:1:D|D "};
    // 200 bytes of label: the volume name keeps 127 bytes, and the display name keeps 126 plus its
    // blank. Both fit with a terminator in a 128-byte field.
    const QByteArray longLabel(200, 'L');
    QTest::newRow("label of 200 bytes")
        << mountLine(30, "8:19", "/media/long") << QStringList{QString::fromLatin1(longLabel) + "=sdb3"}
        << QStringList{"sdb:1:" + QString(127, QLatin1Char('L')) + "|" + QString(126, QLatin1Char('L')) + " ",
                       first, second, gpt};
    // 100 two-byte characters: the cuts fall between characters.
    const QString wide(100, QChar(0x00E9));
    // 63 characters are 126 bytes, because a 127th byte would split a character. The display name
    // is 126 bytes plus its blank.
    QTest::newRow("label of 100 two-byte characters")
        << mountLine(30, "8:19", "/media/wide") << QStringList{wide + "=sdb3"}
        << QStringList{"sdb:1:" + wide.left(63) + "|" + wide.left(63) + " ", first, second, gpt};
}

void TestMountedVolumes::names()
{
    QFETCH(QByteArray, mountinfo);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, expected);

    PlatformPathsGuard guard;
    FakeSystem sys;
    QVERIFY(sys.isValid());

    // An iPod: map, firmware, one HFS+ volume on partition 3.
    FakeSystem::Device d;
    d.name = QStringLiteral("sdb");
    // 8000 sectors of 512 bytes, the size the layouts written below span.
    d.sizeBytes = 8000 * 512;
    d.bus = FakeSystem::Bus::Usb;
    d.vendor = QStringLiteral("Apple");
    d.model = QStringLiteral("iPod");
    d.major = 8;
    d.minor = 16;
    QString node = sys.addDevice(d);
    // The node gets a real Apple map with an HFS+ header at sector 1088, so the volume is found by
    // reading the disk and named "disk" from its map.
    QVERIFY(WriteDisk(IpodLayout(8000, 1024, "disk"), node));
    QVERIFY(WriteHfsPlusHeader(node, 1088 * 512ull, {false, 4096, 100}));
    // The partitions are registered only to give sdb1 to sdb3 the minors 17 to 19 for the mount
    // lines.
    for (int p = 1; p <= 3; ++p)
        sys.addPartition(d.name, p, 0, 0, 8, 16 + p);

    // Two HFS+ volumes on partitions 3 and 5, free space on 4 between them.
    d.name = QStringLiteral("sdc");
    d.bus = FakeSystem::Bus::Sata;
    // Vendor, model, size and major 8 carry over from sdb. Only the name, bus and minor change.
    d.minor = 32;
    node = sys.addDevice(d);
    Disk disk = IpodLayout(8000, 64, "First");
    // This shrinks the first volume's entry to 1000 sectors, so it ends at 1128. The free entry
    // then covers 1128 to 2000, and Second covers 2000 to 8000, the disk's end.
    disk.apm[1].count = 1000;
    ApmEntry freeSpace;
    freeSpace.name = "Extra";
    freeSpace.type = "Apple_Free";
    freeSpace.start = 1128;
    freeSpace.count = 872;
    ApmEntry other;
    other.name = "Second";
    other.start = 2000;
    other.count = 6000;
    disk.apm << freeSpace << other;
    QVERIFY(WriteDisk(disk, node));
    QVERIFY(WriteHfsPlusHeader(node, 128 * 512ull, {false, 4096, 100}));
    // The headers at sectors 128 and 2000 are what make partitions 3 and 5 HFS+ volumes.
    QVERIFY(WriteHfsPlusHeader(node, 2000 * 512ull, {false, 4096, 100}));
    // Five partitions with minors 33 to 37, so sdc3 is 8:35 and sdc5 is 8:37.
    for (int p = 1; p <= 5; ++p)
        sys.addPartition(d.name, p, 0, 0, 8, 32 + p);

    // A GUID disk: the ESP on p1, an HFS+ volume on p2.
    d.name = QStringLiteral("nvme0n1");
    d.major = 259;
    d.minor = 0;
    node = sys.addDevice(d);
    // The ESP covers sectors 40 to 1063 and the HFS+ entry 1064 to 7000.
    QVERIFY(WriteDisk(GptLayout(8000, {EspEntry(40, 1063), HfsPlusEntry(1064, 7000, "Apple_HFS_Untitled_1")}), node));
    for (int p = 1; p <= 2; ++p)
        sys.addPartition(d.name, p, 0, 0, 259, p);

    // A tmpfs line comes first in every row, so each table holds a line that must be ignored.
    sys.setMountInfo(mountLine(20, "0:22", "/run", "tmpfs", "tmpfs") + mountinfo);
    for (const QString &label : labels)
        sys.addLabel(label.section(QLatin1Char('='), 0, 0), label.section(QLatin1Char('='), 1));
    sys.apply();

    // Drives are enumerated before volumes are looked for, since FindVolumes works on the drive
    // list this fills.
    EnumerateDrives();
    GetVol().FindVolumes();

    QStringList rows;
    // The sort key is disk rank × 100 + ordinal, so sdc's second volume sorts at 102, after the
    // iPod at 1 and before the GUID disk at 201.
    QMap<QByteArray, int> order{{"sdb", 0}, {"sdc", 1}, {"nvme0n1", 2}};
    QList<QPair<int, QString>> sorted;
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next) {
        // Records with no parent are sources or stubs, not volumes.
        if (r->parentId == 0)
            continue;
        const QByteArray path = TextField(r->devicePath);
        const QByteArray diskName = path.mid(path.lastIndexOf('/') + 1);
        sorted << qMakePair(order.value(diskName) * 100 + int(r->ordinal),
                            QStringLiteral("%1:%2:%3|%4")
                                .arg(QString::fromUtf8(diskName))
                                .arg(r->ordinal)
                                .arg(QString::fromUtf8(TextField(r->volumeName)),
                                     QString::fromUtf8(TextField(r->displayName))));
        // The display name must end with a zero byte within its 128 bytes.
        QVERIFY(qstrnlen(r->displayName, 128) < 128);
    }
    // The drive list's order is not under test, so rows are compared in disk and ordinal order.
    std::sort(sorted.begin(), sorted.end());
    for (const auto &row : sorted)
        rows << row.second;
    QCOMPARE(rows, expected);
}

QTEST_GUILESS_MAIN(TestMountedVolumes)
#include "tst_mountedvolumes.moc"
