#include "fakesystem.h"

#include "media/driveinfo.h"
#include "media/drivelist.h"
#include "media/mediaglobals.h"

#include <QtTest>
#include <cerrno>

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

private:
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

static void addSampleDevices(FakeSystem &sys)
{
    FakeSystem::Device internal;
    internal.name = QStringLiteral("sda");
    internal.sizeBytes = 4000000000ULL / 512 * 512;
    internal.vendor = QStringLiteral("ATA     ");
    internal.model = QStringLiteral("  Internal SSD ");
    sys.addDevice(internal);

    // A player on USB that does not call itself removable.
    FakeSystem::Device player;
    player.name = QStringLiteral("sdb");
    player.sizeBytes = 3906250ULL * 512;
    player.bus = FakeSystem::Bus::Usb;
    player.vendor = QStringLiteral("Apple");
    player.model = QStringLiteral("iPod");
    player.logicalBlockSize = 2048;
    player.major = 8;
    player.minor = 16;
    sys.addDevice(player);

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
    longName.vendor = QString(35, QLatin1Char('V'));
    longName.model = QString(34, QLatin1Char('M'));
    longName.logicalBlockSize = 0;   // no sysfs value: the fallback
    longName.minor = 32;
    sys.addDevice(longName);
}

QList<TestDriveList::Row> TestDriveList::rows() const
{
    QList<Row> list;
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

    const DRIVEINFO *sdb = DriveListHead->next->next->next;
    QCOMPARE(TextField(sdb->devicePath), QFile::encodeName(sys.devDir() + QStringLiteral("/sdb")));
    QCOMPARE(sdb->sizeBytes, 3906250ULL * 512);
    QCOMPARE(sdb->parentId, 0u);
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
    const uint32_t first = DriveListHead->id;
    QList<uint32_t> ids;
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next)
        ids << r->id;
    QCOMPARE(ids.size(), 6);
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(ids[i], first + uint32_t(i));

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

    const QString advice = QStringLiteral("\n\nReading devices needs root, or membership of the disk group (for "
                                          "example \"sudo usermod -aG disk $USER\", then log in again).");
    QTest::newRow("none") << QList<DeviceOpenFailure>{} << QString();
    QTest::newRow("not permitted, as in a container: the reason, no advice")
        << QList<DeviceOpenFailure>{{"/dev/vda", EPERM}}
        << QStringLiteral("The device /dev/vda cannot be read: Operation not permitted.");
    QTest::newRow("permission denied: the advice")
        << QList<DeviceOpenFailure>{{"/dev/sdb", EACCES}}
        << QStringLiteral("The device /dev/sdb cannot be read: Permission denied.") + advice;
    QTest::newRow("gone meanwhile") << QList<DeviceOpenFailure>{{"/dev/sdc", ENOENT}}
                                    << QStringLiteral("The device /dev/sdc cannot be read: No such file or directory.");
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
    QCOMPARE(DeviceAccessProblem(), QStringLiteral("The device %1/sdb cannot be read: No such file or directory.")
                                        .arg(sys.devDir()));

    // Without the player, nothing to say.
    FakeSystem other;
    other.addDevice(internal);
    other.addDevice(cd);
    other.apply();
    EnumerateDrives();
    QCOMPARE(DeviceAccessProblem(), QString());
    FreeDriveList();
}

QTEST_GUILESS_MAIN(TestDriveList)
#include "tst_drivelist.moc"
