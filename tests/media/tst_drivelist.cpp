/*
 * Tests drive enumeration and the volume refresh against device trees that FakeSystem builds, and
 * against a real loop device where the host allows one. Each test creates a PlatformPathsGuard and
 * a FakeSystem, adds devices and calls apply(). It then runs EnumerateDrives, which replaces the
 * global list starting at DriveListHead, and often GetVol().FindVolumes(), which adds stub and
 * volume records after the devices; FreeDriveList ends the test. Records are checked through
 * TextField and DRIVEINFO fields, ids against the rising NextDriveId, and nodes that fail to open
 * through DeviceAccessProblem. OpenWatch and the process's descriptor count check how often each
 * node is opened and that nothing stays open.
 */
#include "attachedloop.h"
#include "fakesystem.h"
#include "hfsgen.h"
#include "openwatch.h"
#include "partmapgen.h"
#include "quickscan.h"

#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/drivelist.h"
#include "media/getvol.h"
#include "media/mediaglobals.h"
#include "media/partitionmap.h"
#include "media/resultitems.h"

#include <QtTest>
#include <cerrno>

// Registered so that a QList of it can be a QTest data column in accessText.
Q_DECLARE_METATYPE(DeviceOpenFailure)

class TestDriveList : public QObject
{
    Q_OBJECT
private slots:
    void enumerate();
    void refreshKeepsIdsRising();
    void accessText_data();
    void accessText();
    void accessProblemOfUsableDevicesOnly();
    void attachedImages_data();
    void attachedImages();
    void attachedImageNames_data();
    void attachedImageNames();
    void refreshLooksIntoEachDeviceOnce_data();
    void refreshLooksIntoEachDeviceOnce();
    void refreshLeavesNothingOpen();
    void lookedIntoDevicesKeepTheirIds();
    void keptLooksGiveTheRecordsOfAScan();
    void benchListsAttachedImage();
    void realLoopDevice();

private:
    // One enumerated record reduced to what enumerate compares: the node's last path part, kind,
    // removable flag, sector size, display name and size text.
    struct Row {
        QByteArray name;
        uint32_t kind;
        int removable;
        uint32_t bps;
        QByteArray display;
        QByteArray sizeText;
    };
    QList<Row> rows() const;
};

// A spread of devices that exercises joining vendor and model, removability by bus, the
// sector-size fallback, and the devices left out of the list.
static void addSampleDevices(FakeSystem &sys)
{
    FakeSystem::Device internal;
    internal.name = QStringLiteral("sda");
    // 4,000,000,000 is already a whole number of 512-byte sectors (7,812,500), so the rounding
    // keeps it and the record shows 3.72 GB.
    internal.sizeBytes = 4000000000ULL / 512 * 512;
    // The padded vendor and model come out trimmed and joined by one blank, giving "ATA Internal
    // SSD".
    internal.vendor = QStringLiteral("ATA     ");
    internal.model = QStringLiteral("  Internal SSD ");
    sys.addDevice(internal);

    // A player on USB that does not call itself removable.
    FakeSystem::Device player;
    player.name = QStringLiteral("sdb");
    // 3,906,250 sectors of 512 bytes are 2,000,000,000 bytes, or 1.86 GB; the size text uses the
    // byte count, not the 2048-byte logical block size set below.
    player.sizeBytes = 3906250ULL * 512;
    player.bus = FakeSystem::Bus::Usb;
    player.vendor = QStringLiteral("Apple");
    player.model = QStringLiteral("iPod");
    player.logicalBlockSize = 2048;
    player.major = 8;
    player.minor = 16;
    sys.addDevice(player);

    // Listed as block storage and removable on its bus alone; removableFlag is not set.
    FakeSystem::Device card;
    card.name = QStringLiteral("mmcblk0");
    card.sizeBytes = 1 << 20;
    card.bus = FakeSystem::Bus::Mmc;
    card.model = QStringLiteral("SD32G");
    card.major = 179;
    sys.addDevice(card);

    FakeSystem::Device cd;
    cd.name = QStringLiteral("sr0");
    cd.sizeBytes = 700 << 20;
    cd.bus = FakeSystem::Bus::Cdrom;
    cd.removableFlag = true;
    cd.model = QStringLiteral("DVD-RW");
    cd.logicalBlockSize = 2048;
    cd.major = 11;
    sys.addDevice(cd);

    // A copy of sr0 with a DVD medium, which the enumeration leaves out of the list.
    FakeSystem::Device dvd = cd;
    dvd.name = QStringLiteral("sr1");
    dvd.minor = 1;
    dvd.dvdMedium = true;
    sys.addDevice(dvd);

    FakeSystem::Device loop;
    loop.name = QStringLiteral("loop0");
    loop.sizeBytes = 1 << 20;
    loop.bus = FakeSystem::Bus::Virtual;
    loop.major = 7;
    sys.addDevice(loop);

    FakeSystem::Device idle = loop;   // size 0: not listed
    idle.name = QStringLiteral("loop1");
    idle.sizeBytes = 0;
    idle.minor = 1;
    sys.addDevice(idle);

    FakeSystem::Device longName;
    longName.name = QStringLiteral("sdc");
    longName.sizeBytes = 1 << 20;
    // 35 + 34 characters and a joining blank make 70, more than the 63 a display name holds.
    longName.vendor = QString(35, QLatin1Char('V'));
    longName.model = QString(34, QLatin1Char('M'));
    longName.logicalBlockSize = 0;   // no sysfs value: the fallback
    longName.minor = 32;
    sys.addDevice(longName);
}

QList<TestDriveList::Row> TestDriveList::rows() const
{
    QList<Row> list;
    // The name is the path after its last '/'; a path without one stays whole, since lastIndexOf
    // gives -1.
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next)
        list.append({TextField(r->devicePath).mid(TextField(r->devicePath).lastIndexOf('/') + 1),
                     r->kind, r->removable, r->bytesPerSector, TextField(r->displayName),
                     TextField(r->sizeText)});
    return list;
}

void TestDriveList::enumerate()
{
    PlatformPathsGuard guard;
    FakeSystem sys;
    QVERIFY(sys.isValid());
    addSampleDevices(sys);
    sys.apply();

    EnumerateDrives();
    const QList<Row> list = rows();
    QStringList names;
    for (const Row &row : list)
        names << QString::fromUtf8(row.name);
    // Records come in name order, and sr1 and the empty loop1 are missing.
    QCOMPARE(names, QStringList({"loop0", "mmcblk0", "sda", "sdb", "sdc", "sr0"}));

    QCOMPARE(list[0].kind, uint32_t(DriveKindVolume));   // virtual: neither CD nor block storage
    QCOMPARE(list[1].kind, uint32_t(DriveKindBlockStorage));
    QCOMPARE(list[1].removable, 1);                       // MMC card
    QCOMPARE(list[1].display, QByteArray("SD32G"));
    QCOMPARE(list[2].removable, 0);
    QCOMPARE(list[2].display, QByteArray("ATA Internal SSD"));
    QCOMPARE(list[2].sizeText, QByteArray("3.72 GB"));
    QCOMPARE(list[3].removable, 1);                       // USB, removable attribute 0
    QCOMPARE(list[3].bps, 2048u);
    QCOMPARE(list[3].sizeText, QByteArray("1.86 GB"));
    QCOMPARE(list[3].display, QByteArray("Apple iPod"));
    QCOMPARE(list[4].display.size(), 63);                 // 70 characters cut to 63
    QCOMPARE(list[4].bps, 2048u);                         // nothing tells the sector size
    QCOMPARE(list[5].kind, uint32_t(DriveKindCD));
    QCOMPARE(list[5].removable, 1);

    // The fourth record in the list, sdb.
    const DRIVEINFO *sdb = DriveListHead->next->next->next;
    QCOMPARE(TextField(sdb->devicePath), QFile::encodeName(sys.devDir() + QStringLiteral("/sdb")));
    QCOMPARE(sdb->sizeBytes, 3906250ULL * 512);
    // Device records have no parent; only volume records found later carry one.
    QCOMPARE(sdb->parentId, 0u);
    // Every node exists here, so no access problem is reported.
    QVERIFY(DeviceAccessProblem().isEmpty());
    FreeDriveList();
}

void TestDriveList::refreshKeepsIdsRising()
{
    PlatformPathsGuard guard;
    FakeSystem sys;
    addSampleDevices(sys);
    sys.apply();

    EnumerateDrives();
    // Ids are handed out in list order, one apart.
    const uint32_t first = DriveListHead->id;
    QList<uint32_t> ids;
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next)
        ids << r->id;
    QCOMPARE(ids.size(), 6);
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(ids[i], first + uint32_t(i));

    // A second enumeration replaces the list rather than adding to it, and it does not reuse ids:
    // the six new records take first + 6 to first + 11, and NextDriveId then points past them.
    EnumerateDrives();
    QCOMPARE(DriveRecordCount(), 6);
    QCOMPARE(DriveListHead->id, first + 6);
    QCOMPARE(NextDriveId, first + 12);
    FreeDriveList();
}

void TestDriveList::accessText_data()
{
    QTest::addColumn<QList<DeviceOpenFailure>>("failures");
    QTest::addColumn<QString>("text");

    // Appended only when a failure is EACCES: the EPERM, ENOENT and EBUSY rows get the reason
    // alone, and in the two-device row one denied node is enough.
    const QString advice = QStringLiteral("\n\nReading devices needs root, or membership of the disk group (for "
                                          "example \"sudo usermod -aG disk $USER\", then log in again).");
    // With no failures the text is empty.
    QTest::newRow("none") << QList<DeviceOpenFailure>{} << QString();
    QTest::newRow("not permitted, as in a container: the reason, no advice")
        << QList<DeviceOpenFailure>{{"/dev/vda", EPERM}}
        << QStringLiteral("The device /dev/vda cannot be read: Operation not permitted.");
    QTest::newRow("permission denied: the advice")
        << QList<DeviceOpenFailure>{{"/dev/sdb", EACCES}}
        << QStringLiteral("The device /dev/sdb cannot be read: Permission denied.") + advice;
    QTest::newRow("gone meanwhile") << QList<DeviceOpenFailure>{{"/dev/sdc", ENOENT}}
                                    << QStringLiteral("The device /dev/sdc cannot be read: No such file or directory.");
    // More than one failure switches to a heading and one "path: reason" line per device.
    QTest::newRow("two, one of them denied")
        << QList<DeviceOpenFailure>{{"/dev/sdb", EBUSY}, {"/dev/sdc", EACCES}}
        << QStringLiteral("These devices cannot be read:\n/dev/sdb: Device or resource busy\n/dev/sdc: Permission "
                          "denied") + advice;
}

void TestDriveList::accessText()
{
    QFETCH(QList<DeviceOpenFailure>, failures);
    QFETCH(QString, text);
    QCOMPARE(DeviceAccessText(failures), text);
}

void TestDriveList::accessProblemOfUsableDevicesOnly()
{
    // Nodes that cannot be opened (here: missing). Only the player is a
    // source any mode or the image page can use; the internal disk, the CD
    // drive and the loop device are nobody's concern.
    PlatformPathsGuard guard;
    FakeSystem sys;
    FakeSystem::Device internal;
    internal.name = QStringLiteral("sda");
    internal.sizeBytes = 1 << 20;
    // With makeNode false no node is created, so opening it fails with ENOENT.
    internal.makeNode = false;
    sys.addDevice(internal);
    FakeSystem::Device player;
    player.name = QStringLiteral("sdb");
    player.sizeBytes = 1 << 20;
    player.bus = FakeSystem::Bus::Usb;
    player.minor = 16;
    player.makeNode = false;
    sys.addDevice(player);
    FakeSystem::Device cd;
    cd.name = QStringLiteral("sr0");
    cd.sizeBytes = 700 << 20;
    cd.bus = FakeSystem::Bus::Cdrom;
    cd.removableFlag = true;
    cd.major = 11;
    cd.makeNode = false;
    sys.addDevice(cd);
    FakeSystem::Device loop;
    loop.name = QStringLiteral("loop0");
    loop.sizeBytes = 1 << 20;
    loop.bus = FakeSystem::Bus::Virtual;
    loop.major = 7;
    loop.makeNode = false;
    sys.addDevice(loop);
    sys.apply();

    EnumerateDrives();
    QCOMPARE(DriveRecordCount(), 4);   // all listed all the same
    // Only sdb is named, with its full node path under the fake device directory.
    QCOMPARE(DeviceAccessProblem(), QStringLiteral("The device %1/sdb cannot be read: No such file or directory.")
                                        .arg(sys.devDir()));

    // Without the player, nothing to say.
    FakeSystem other;
    // internal and cd still have makeNode false, so it is the player's absence alone that empties
    // the text.
    other.addDevice(internal);
    other.addDevice(cd);
    other.apply();
    EnumerateDrives();
    QCOMPARE(DeviceAccessProblem(), QString());
    FreeDriveList();
}

// What the loop device's node (the file standing in for it) holds.
static bool writeLoopContent(const QString &content, const QString &node, const QString &workDir)
{
    using namespace partmapgen;
    // A map for 4096 sectors, matching the 2 MiB these tests give the devices, with the volume
    // header at sector 128, the same start realLoopDevice computes as 64 + 64 for this layout.
    if (content == QLatin1String("player")) {
        // A dd copy of a player: its Apple map, firmware and HFS+ volume.
        return WriteDisk(IpodLayout(4096, 64, "iPod"), node) && WriteHfsPlusHeader(node, 128 * 512ull, {false, 4096, 248});
    }
    if (content == QLatin1String("bare volume"))
        return WriteHfsPlusHeader(node, 0, {false, 4096, 512});
    // The map is written for 20000 sectors and the node is then cut back to 4096, so the volume
    // the map names lies past the end: a map with no readable volume.
    if (content == QLatin1String("cut copy")) {
        // The copy stopped before the volume its map names.
        return WriteDisk(IpodLayout(20000, 5000, "iPod"), node) && QFile::resize(node, 4096 * 512);
    }
    if (content == QLatin1String("one volume twice")) {
        // A map naming its first volume twice: one record of it, and an
        // id spent on the second.
        Disk disk;
        disk.sectorCount = 4096;
        // A at sector 64 twice and B right after it at 1064 = 64 + 1000; each distinct start gets
        // a header, so both volumes can be read.
        disk.apm = {HfsEntry("A", 64, 1000), HfsEntry("A", 64, 1000), HfsEntry("B", 1064, 3000)};
        return WriteDisk(disk, node) && WriteHfsPlusHeader(node, 64 * 512ull, {false, 4096, 100})
               && WriteHfsPlusHeader(node, 1064 * 512ull, {false, 4096, 300});
    }
    if (content == QLatin1String("squashfs")) {
        const QString tree = workDir + QStringLiteral("/squash-tree");
        const QString squash = workDir + QStringLiteral("/package.squashfs");
        QDir().mkpath(tree + QStringLiteral("/usr/bin"));
        QFile file(tree + QStringLiteral("/usr/bin/tool"));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(5000, 'x')) != 5000)
            return false;
        file.close();
        // The old image is removed because mksquashfs adds to an existing file; removing it makes
        // the tool write a new one.
        QFile::remove(squash);
        // The image is copied to the start of the node, and the node is resized back to 4096
        // sectors.
        return RunTool(FindSystemTool(QStringLiteral("mksquashfs")), {tree, squash, QStringLiteral("-quiet"),
                                                                 QStringLiteral("-no-progress")})
               && PlaceFile(node, 0, squash) && QFile::resize(node, 4096 * 512);
    }
    // Any other content, "zeros" included, leaves the node as addDevice made it.
    return true;   // zeros
}

void TestDriveList::attachedImages_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("backed");       // a backing file in sysfs
    QTest::addColumn<bool>("readable");     // the node opens
    QTest::addColumn<bool>("mounted");      // the system has it mounted
    QTest::addColumn<uint32_t>("sectorSize");
    QTest::addColumn<uint32_t>("kind");
    QTest::addColumn<int>("removable");
    QTest::addColumn<int>("volumes");       // removable volume records after the volume refresh
    QTest::addColumn<uint32_t>("imageKind"); // what Create Image makes of it
    QTest::addColumn<bool>("told");         // the access problem names it

    // Kind 1 with removable 1 marks the images listed as block storage; the rows with 0 and 0 get
    // no volume records either.
    QTest::newRow("copy of a player") << "player" << true << true << false << 512u << 1u << 1 << 1
                                      << uint32_t(ImageKindIpod) << false;
    QTest::newRow("bare volume, 4096-byte sectors") << "bare volume" << true << true << false << 4096u << 1u << 1 << 1
                                                    << uint32_t(ImageKindRemovable) << false;
    QTest::newRow("copy cut before the volume its map names")
        << "cut copy" << true << true << false << 512u << 1u << 1 << 0 << uint32_t(ImageKindIpod) << false;
    QTest::newRow("package system's squashfs") << "squashfs" << true << true << false << 512u << 0u << 0 << 0 << 0u
                                               << false;
    QTest::newRow("zeros") << "zeros" << true << true << false << 512u << 0u << 0 << 0 << 0u << false;
    // Without a backing file, even a player's copy is not taken as storage.
    QTest::newRow("no backing file, a player's copy all the same")
        << "player" << false << true << false << 512u << 0u << 0 << 0 << 0u << false;
    // An unopenable node is reported, unless the system has that device mounted.
    QTest::newRow("cannot be read") << "zeros" << true << false << false << 512u << 0u << 0 << 0 << 0u << true;
    QTest::newRow("cannot be read, mounted by the system")
        << "zeros" << true << false << true << 512u << 0u << 0 << 0 << 0u << false;
}

void TestDriveList::attachedImages()
{
    QFETCH(QString, content);
    QFETCH(bool, backed);
    QFETCH(bool, readable);
    QFETCH(bool, mounted);
    QFETCH(uint32_t, sectorSize);
    QFETCH(uint32_t, kind);
    QFETCH(int, removable);
    QFETCH(int, volumes);
    QFETCH(uint32_t, imageKind);
    QFETCH(bool, told);
    if (content == QLatin1String("squashfs") && FindSystemTool(QStringLiteral("mksquashfs")).isEmpty())
        QSKIP("mksquashfs (squashfs-tools) is not installed");

    PlatformPathsGuard guard;
    FakeSystem sys;
    QVERIFY(sys.isValid());
    // Minor 3 makes the node loop3; the file name of the backing path becomes the display name.
    FakeSystem::Device loop = FakeSystem::LoopDevice(
        QStringLiteral("loop3"), 4096 * 512,
        backed ? QStringLiteral("/home/user/Player copies/ipod-copy.img") : QString(), 3);
    loop.logicalBlockSize = sectorSize;
    loop.makeNode = readable;
    const QString node = sys.addDevice(loop);
    // Content can be written only when the node exists.
    if (readable)
        QVERIFY(writeLoopContent(content, node, sys.root()));
    // A mountinfo line naming device 7:3, which is loop3, as mounted.
    if (mounted)
        sys.setMountInfo("40 1 7:3 / /snap/tool/12 ro,nodev,relatime shared:9 - squashfs /dev/loop3 ro\n");
    sys.apply();

    // Set to a value no row uses, to show that the enumeration leaves the global sector size alone
    // even when it reads a device's own size.
    CurrentSectorSize = 2048;
    EnumerateDrives();
    QCOMPARE(DriveRecordCount(), 1);   // the device alone: looking inside it lists nothing yet
    QCOMPARE(CurrentSectorSize.load(), 2048u);
    DRIVEINFO *record = DriveListHead;
    QCOMPARE(TextField(record->devicePath), QFile::encodeName(node));
    QCOMPARE(record->kind, kind);
    QCOMPARE(int(record->removable), removable);
    QCOMPARE(record->sizeBytes, 4096 * 512ull);
    // 4096 × 512 = 2,097,152 bytes, exactly 2 MiB, shown as 2 MB.
    QCOMPARE(TextField(record->sizeText), QByteArray("2 MB"));
    QCOMPARE(record->bytesPerSector, sectorSize);
    // The base name of the backing path, or the node name when there is none.
    QCOMPARE(TextField(record->displayName), backed ? QByteArray("ipod-copy.img") : QByteArray("loop3"));
    QCOMPARE(DeviceAccessProblem().contains(node), told);

    GetVol().FindVolumes();
    int found = 0;
    // Counts the removable records whose parent is this device.
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->parentId == record->id && r->removable == 1)
            ++found;
    QCOMPARE(found, volumes);
    // The image kind is checked only for rows listed as block storage.
    if (kind == DriveKindBlockStorage)
        QCOMPARE(ImageKindForSource(*record), imageKind);
    FreeDriveList();
}

void TestDriveList::attachedImageNames_data()
{
    QTest::addColumn<QString>("backingFile");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("plain") << "/srv/copies/ipod.img" << QByteArray("ipod.img");
    QTest::newRow("blanks kept") << "/srv/ two  blanks .img" << QByteArray(" two  blanks .img");
    // The newline, the tab and the escape byte each become '?', while the printable text around
    // them stays.
    QTest::newRow("a newline and a tab in the name")
        << "/srv/ipod\ncopy\t2.img" << QByteArray("ipod?copy?2.img");
    QTest::newRow("escape sequence") << "/srv/\x1b[31mred.img" << QByteArray("?[31mred.img");
    // A " (deleted)" suffix stays part of the name.
    QTest::newRow("file removed since") << "/tmp/ipod.img (deleted)" << QByteArray("ipod.img (deleted)");
    // Each é is two UTF-8 bytes, so 40 of them plus ".img" make 84 bytes. The 64-byte field holds
    // 63, and a 32nd é would need bytes 63 and 64, so the cut keeps 31 é (62 bytes), falls between
    // characters and loses the extension.
    QTest::newRow("long name cut between characters")
        << "/srv/" + QString(40, QChar(0xe9)) + ".img" << QString(31, QChar(0xe9)).toUtf8();
}

void TestDriveList::attachedImageNames()
{
    // The backing file's name is whatever the file was called: it is shown,
    // never opened.
    QFETCH(QString, backingFile);
    QFETCH(QByteArray, name);
    PlatformPathsGuard guard;
    FakeSystem sys;
    const QString node = sys.addDevice(FakeSystem::LoopDevice(QStringLiteral("loop0"), 4096 * 512, backingFile, 0));
    QVERIFY(writeLoopContent(QStringLiteral("bare volume"), node, sys.root()));
    sys.apply();

    EnumerateDrives();
    QCOMPARE(DriveListHead->kind, uint32_t(DriveKindBlockStorage));
    // registryName and displayName both get the cleaned name.
    QCOMPARE(TextField(DriveListHead->registryName), name);
    QCOMPARE(TextField(DriveListHead->displayName), name);
    FreeDriveList();
}

void TestDriveList::benchListsAttachedImage()
{
    // The tool's directory comes from MZ_BENCH_DIR; a missing tool fails the test rather than
    // skipping it.
    const QString mzbench = qEnvironmentVariable("MZ_BENCH_DIR") + QStringLiteral("/mzbench");
    QVERIFY2(QFileInfo(mzbench).isExecutable(), qPrintable(mzbench));
    FakeSystem sys;
    const QString node =
        sys.addDevice(FakeSystem::LoopDevice(QStringLiteral("loop0"), 4096 * 512, "/srv/ipod\tcopy.img", 0));
    QVERIFY(writeLoopContent(QStringLiteral("player"), node, sys.root()));
    sys.addDevice(FakeSystem::LoopDevice(QStringLiteral("loop1"), 4096 * 512, QString(), 1));

    QByteArray output;
    // No guard here: the fake tree reaches the tool through --sys and --dev, with the device
    // directory given with a trailing '/'.
    QVERIFY(RunTool(mzbench, {QStringLiteral("devices"), QStringLiteral("--sys"), sys.sysRoot(),
                              QStringLiteral("--dev"), sys.devDir() + QLatin1Char('/')},
                    &output));
    const QList<QByteArray> lines = output.split('\n');
    // Tab-separated fields: path, size in bytes, two flags matching the kind and removable values
    // attachedImages expects for such devices (1 and 1 for the backed player copy, 0 and 0 for the
    // unbacked loop1), sector size, size text and name. The tab in the backing name comes out as
    // '?', so it cannot split a field.
    QVERIFY2(lines.contains("device\t" + QFile::encodeName(node) + "\t2097152\t1\t1\t512\t2 MB\tipod?copy.img"),
             output.constData());
    QVERIFY2(lines.contains("device\t" + QFile::encodeName(sys.devDir()) + "/loop1\t2097152\t0\t0\t512\t2 MB\tloop1"),
             output.constData());
}

void TestDriveList::realLoopDevice()
{
    // A copy of a player attached as the README says, read through the
    // system's own devices.
    const QString unavailable = AttachedLoop::Unavailable();
    // Skips, giving the reason, where loop devices cannot be attached.
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString image = dir.filePath(QStringLiteral("ipod-copy.img"));
    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("iPod");
    plan.totalBytes = 4ull << 20;
    hfsgen::Entry song;
    song.path = QStringLiteral("/iPod_Control/Music/F01/KXRT.mp3");
    song.data = QByteArray(9000, 's');
    hfsgen::Entry note;
    note.path = QStringLiteral("/Notes/Read me.txt");
    note.data = "a note";
    plan.entries = {song, note};
    // Sector 128 is the layout's 64 plus 64, the same start writeLoopContent uses for "player".
    const uint64_t volumeStart = 64 + 64;
    // The disk is 128 + 8192 (4 MiB / 512) = 8320 sectors, enough for the map area and the whole
    // volume.
    QVERIFY(partmapgen::WriteDisk(partmapgen::IpodLayout(volumeStart + plan.totalBytes / 512, 64, "iPod"), image));
    QString error;
    QVERIFY2(hfsgen::WriteVolume(plan, image, volumeStart * 512, nullptr, &error), qPrintable(error));

    const AttachedLoop loop(image);
    // An empty device name means attaching failed, so the test skips.
    if (loop.device().isEmpty())
        QSKIP("losetup could not attach the image here");

    PlatformPathsGuard guard;   // the real system
    EnumerateDrives();
    DRIVEINFO *device = nullptr;
    // Matched by the node path that losetup gave, since the host's other devices are in the list
    // too.
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (TextField(r->devicePath) == QFile::encodeName(loop.device()))
            device = r;
    QVERIFY2(device, qPrintable(loop.device()));
    QCOMPARE(device->kind, uint32_t(DriveKindBlockStorage));
    QCOMPARE(int(device->removable), 1);
    QCOMPARE(TextField(device->displayName), QByteArray("ipod-copy.img"));
    QCOMPARE(device->sizeBytes, uint64_t(QFileInfo(image).size()));
    QCOMPARE(device->bytesPerSector, 512u);

    GetVol().FindVolumes();
    DRIVEINFO *volume = nullptr;
    // The first record with this parent and a non-zero sector count.
    for (DRIVEINFO *r = DriveListHead; r && !volume; r = r->next)
        if (r->parentId == device->id && r->sectorCount)
            volume = r;
    QVERIFY(volume);
    QCOMPARE(int(volume->removable), 1);
    QCOMPARE(volume->firstSector, volumeStart);
    QCOMPARE(ImageKindForSource(*device), uint32_t(ImageKindIpod));

    // Reads the real volume through its record and must find both files hfsgen wrote.
    const quickscan::Result scan = quickscan::RunQuickScan(volume);
    QVERIFY(scan.finished);
    QStringList paths;
    for (const quickscan::Item &item : scan.items)
        paths << item.path;
    QVERIFY2(paths.contains(song.path) && paths.contains(note.path), qPrintable(paths.join(QLatin1Char('\n'))));
    // Clears the global result items the scan left.
    ClearResultItemList();

    const QString mzbench = qEnvironmentVariable("MZ_BENCH_DIR") + QStringLiteral("/mzbench");
    QByteArray output;
    // Without --sys and --dev the tool reads the real system; the line is matched only up to the
    // sector size.
    QVERIFY(RunTool(mzbench, {QStringLiteral("devices")}, &output));
    QVERIFY2(output.contains("device\t" + QFile::encodeName(loop.device()) + '\t'
                             + QByteArray::number(QFileInfo(image).size()) + "\t1\t1\t512\t"),
             output.constData());
    FreeDriveList();
}

void TestDriveList::refreshLooksIntoEachDeviceOnce_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("attached");     // a loop device with a backing file, else a player on USB
    QTest::addColumn<uint32_t>("sectorSize");

    QTest::newRow("copy of a player, attached") << "player" << true << 512u;
    QTest::newRow("bare volume, 4096-byte sectors, attached") << "bare volume" << true << 4096u;
    QTest::newRow("copy cut before its volume, attached") << "cut copy" << true << 512u;
    QTest::newRow("zeros, attached") << "zeros" << true << 512u;
    QTest::newRow("player") << "player" << false << 512u;
    QTest::newRow("player, 2048-byte sectors") << "player" << false << 2048u;
    QTest::newRow("zeros") << "zeros" << false << 512u;
}

void TestDriveList::refreshLooksIntoEachDeviceOnce()
{
    // A refresh as the windows make it: opening the device for every sector
    // it looks at made it cost tens of milliseconds per device.
    QFETCH(QString, content);
    QFETCH(bool, attached);
    QFETCH(uint32_t, sectorSize);
    PlatformPathsGuard guard;
    FakeSystem sys;
    // Either a backed loop device or a USB player, both 4096 sectors long, so the content helper
    // can write to either.
    FakeSystem::Device device = attached
                                    ? FakeSystem::LoopDevice(QStringLiteral("loop0"), 4096 * 512, "/srv/copy.img", 0)
                                    : FakeSystem::UsbPlayer(QStringLiteral("sdb"), 4096 * 512);
    device.logicalBlockSize = sectorSize;
    const QString node = sys.addDevice(device);
    QVERIFY(writeLoopContent(content, node, sys.root()));
    sys.apply();

    OpenWatch watch({node});
    QVERIFY(watch.isValid());
    // Two refreshes: the second runs over the list the first built and must also open the node
    // only once.
    for (int refresh = 0; refresh < 2; ++refresh) {
        watch.reset();
        EnumerateDrives();
        GetVol().FindVolumes();
        // The sector-size query and the look at what it holds, through one
        // open.
        QCOMPARE(watch.opens(node), 1);
    }
    FreeDriveList();
}

// The descriptors this process holds.
static int openDescriptors()
{
    // Listing /proc/self/fd opens a descriptor for the listing itself, counted alike on each call,
    // so two counts differ only by descriptors left open in between.
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

void TestDriveList::refreshLeavesNothingOpen()
{
    // Every kind of medium, also those the enumeration passes over after
    // opening them (a DVD, a path too long to store): each opened once, and
    // nothing left open by the enumeration alone or by the whole refresh.
    PlatformPathsGuard guard;
    FakeSystem sys;
    // Adds sda, whose node is the first one watched.
    QVERIFY(AddInternalHfsDisk(sys));
    QStringList nodes{sys.devDir() + QStringLiteral("/sda")};
    const QString player = sys.addDevice(FakeSystem::UsbPlayer(QStringLiteral("sdb"), 4096 * 512));
    QVERIFY(writeLoopContent(QStringLiteral("player"), player, sys.root()));
    nodes << player;
    const QString image = sys.addDevice(FakeSystem::LoopDevice(QStringLiteral("loop0"), 4096 * 512, "/srv/a.img", 0));
    QVERIFY(writeLoopContent(QStringLiteral("player"), image, sys.root()));
    nodes << image;
    // A backed loop device left as zeros.
    nodes << sys.addDevice(FakeSystem::LoopDevice(QStringLiteral("loop1"), 4096 * 512, "/srv/zeros.img", 1));
    FakeSystem::Device cd;
    cd.name = QStringLiteral("sr0");
    cd.sizeBytes = 1 << 20;
    cd.bus = FakeSystem::Bus::Cdrom;
    cd.major = 11;
    nodes << sys.addDevice(cd);
    FakeSystem::Device dvd = cd;
    dvd.name = QStringLiteral("sr1");
    dvd.minor = 1;
    dvd.dvdMedium = true;
    nodes << sys.addDevice(dvd);
    // "sd" plus 140 characters: with the device directory in front, the path exceeds the 127 bytes
    // a stored path holds, so the device is opened but not listed.
    const QString longName = QStringLiteral("sd") + QString(140, QLatin1Char('x'));
    nodes << sys.addDevice(FakeSystem::UsbPlayer(longName, 1 << 20, 32));
    FakeSystem::Device gone = FakeSystem::UsbPlayer(QStringLiteral("sdc"), 1 << 20, 48);
    gone.makeNode = false;
    // Left out of nodes because it has no node to open; it is the one failure reported.
    sys.addDevice(gone);
    sys.apply();

    OpenWatch watch(nodes);
    QVERIFY(watch.isValid());
    const int before = openDescriptors();
    EnumerateDrives();
    // Checked after the enumeration alone and again after the volume refresh.
    QCOMPARE(openDescriptors(), before);
    GetVol().FindVolumes();
    QCOMPARE(openDescriptors(), before);
    for (const QString &node : std::as_const(nodes))
        QVERIFY2(watch.opens(node) == 1, qPrintable(node));
    // Six media (the DVD and the long path left out), three volumes behind
    // their stubs.
    QCOMPARE(DriveRecordCount(), 12);
    QCOMPARE(DeviceAccessProblem(), QStringLiteral("The device %1/sdc cannot be read: No such file or directory.")
                                        .arg(sys.devDir()));
    FreeDriveList();
}

void TestDriveList::lookedIntoDevicesKeepTheirIds()
{
    // The devices take their ids in a row, and the volumes found on them the
    // ids after them, as when the volume refresh read each device itself.
    PlatformPathsGuard guard;
    FakeSystem sys;
    // Two USB players, each holding a player copy with one volume.
    const struct { const char *name; int minor; } players[] = {{"sdb", 16}, {"sdc", 32}};
    for (const auto &p : players) {
        const QString node = sys.addDevice(FakeSystem::UsbPlayer(QString::fromLatin1(p.name), 4096 * 512, p.minor));
        QVERIFY(writeLoopContent(QStringLiteral("player"), node, sys.root()));
    }
    sys.apply();

    EnumerateDrives();
    const uint32_t first = DriveListHead->id;
    QCOMPARE(DriveRecordCount(), 2);
    QCOMPARE(DriveListHead->next->id, first + 1);
    // NextDriveId is the next id to hand out, here two past the first.
    QCOMPARE(NextDriveId, first + 2);
    GetVol().FindVolumes();
    QStringList ids;
    auto relative = [first](uint32_t id) { return id ? QString::number(id - first) : QStringLiteral("-"); };
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next)
        ids << relative(r->id) + QLatin1Char('/') + relative(r->parentId);
    // The stubs before the volumes take no id.
    QCOMPARE(ids, QStringList({"0/-", "1/-", "-/-", "2/0", "-/-", "3/1"}));
    // The two volumes took first + 2 and first + 3.
    QCOMPARE(NextDriveId, first + 4);
    FreeDriveList();
}

// The drive list in order, one text per record: its 630 stored bytes with
// the id and parent id fields given relative to the first record's id (ids
// rise across refreshes), then CurrentSectorSize and what each source's
// map left out.
static QStringList listSnapshot()
{
    QStringList rows;
    // With an empty list, first is 0 and no rows are written.
    const uint32_t first = DriveListHead ? DriveListHead->id : 0;
    auto relative = [first](uint32_t id) { return id ? QString::number(id - first) : QStringLiteral("-"); };
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next) {
        // id and parentId are zeroed in the copy so the hex holds no absolute ids; they appear in
        // front as relative values instead.
        DRIVEINFO copy = *r;
        copy.id = 0;
        copy.parentId = 0;
        rows << QStringLiteral("%1 %2 %3")
                    .arg(relative(r->id), relative(r->parentId),
                         QString::fromLatin1(DriveInfoToBytes(copy).toHex()));
        // Left-out map entries are looked up by the record's absolute id.
        for (const LEFTOUTMAPENTRY &e : LeftOutMapEntries(r->id))
            rows << QStringLiteral("  left out %1: %2").arg(e.entry).arg(LeftOutMapEntryText(e));
    }
    rows << QStringLiteral("sector size %1").arg(CurrentSectorSize.load());
    return rows;
}

void TestDriveList::keptLooksGiveTheRecordsOfAScan()
{
    // The volume refresh lists what the enumeration's look inside each
    // attached image found: the records, ids and left-out entries a second
    // read of every image gives.
    PlatformPathsGuard guard;
    FakeSystem sys;
    QVERIFY(AddInternalHfsDisk(sys));
    // Sector sizes of 512, 4096 and 2048, with contents holding a volume, a cut map, nothing, and
    // a doubled map entry.
    const struct { const char *content; uint32_t sectorSize; } loops[] = {
        {"player", 512}, {"cut copy", 512}, {"zeros", 512}, {"bare volume", 4096}, {"one volume twice", 512},
        {"bare volume", 2048},
    };
    int minor = 0;
    for (const auto &loop : loops) {
        FakeSystem::Device device = FakeSystem::LoopDevice(QStringLiteral("loop%1").arg(minor), 4096 * 512,
                                                           QStringLiteral("/srv/copy%1.img").arg(minor), minor);
        device.logicalBlockSize = loop.sectorSize;
        QVERIFY(writeLoopContent(QString::fromLatin1(loop.content), sys.addDevice(device), sys.root()));
        ++minor;
    }
    // A USB player with the doubled map, alongside the loop images.
    const QString player = sys.addDevice(FakeSystem::UsbPlayer(QStringLiteral("sdb"), 4096 * 512));
    QVERIFY(writeLoopContent(QStringLiteral("one volume twice"), player, sys.root()));
    sys.apply();

    EnumerateDrives();
    GetVol().FindVolumes();
    const QStringList kept = listSnapshot();
    int volumes = 0;
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next)
        volumes += r->parentId != 0 ? 1 : 0;
    QCOMPARE(volumes, 8);   // sda 1, loop0 1, loop3 1, loop4 2, loop5 1, sdb 2

    // The second pass starts from a fresh enumeration; ForgetKeptVolumes makes the refresh read
    // each image again instead of using what the enumeration kept.
    EnumerateDrives();
    ForgetKeptVolumes();   // every image read again
    GetVol().FindVolumes();
    // Matching records, relative ids, left-out entries and sector size show that kept looks and a
    // fresh read agree, even though the absolute ids have risen.
    QCOMPARE(kept, listSnapshot());
    FreeDriveList();
}

QTEST_GUILESS_MAIN(TestDriveList)
#include "tst_drivelist.moc"
