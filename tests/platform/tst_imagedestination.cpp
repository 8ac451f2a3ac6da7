// Where a disk image may be written: regular files only, never on the device
// being imaged, told through a fake sysfs tree.

#include "attachedloop.h"
#include "fakesystem.h"

#include "platform/imagedestination.h"

#include <QtTest>
#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

Q_DECLARE_METATYPE(DestinationProblem)

class TestImageDestination : public QObject
{
    Q_OBJECT
private slots:
    void deviceStack_data();
    void deviceStack();
    void openFile();
    void refusedKinds();
    void folderOnSourceDevice();
    void attachedImageFile();
};

void TestImageDestination::deviceStack_data()
{
    QTest::addColumn<int>("fsMajor");
    QTest::addColumn<int>("fsMinor");
    QTest::addColumn<int>("deviceMajor");
    QTest::addColumn<int>("deviceMinor");
    QTest::addColumn<bool>("uses");
    // sda (8:0) with partitions sda1 (8:1) and sda2 (8:2); sdb (8:16) with
    // sdb1 (8:17); dm-0 (254:0) built on sda2; md0 (9:0) on sdb1.
    QTest::newRow("the device itself") << 8 << 16 << 8 << 16 << true;
    QTest::newRow("a partition of the device") << 8 << 1 << 8 << 0 << true;
    QTest::newRow("a partition of another device") << 8 << 17 << 8 << 0 << false;
    QTest::newRow("a mapped device on a partition") << 254 << 0 << 8 << 0 << true;
    QTest::newRow("a mapped device elsewhere") << 254 << 0 << 8 << 16 << false;
    QTest::newRow("a RAID on the device") << 9 << 0 << 8 << 16 << true;
    QTest::newRow("a device sysfs does not know") << 0 << 50 << 8 << 0 << false;
    // The partition being imaged is not harmed by its sibling.
    QTest::newRow("a sibling partition") << 8 << 2 << 8 << 1 << false;
    // btrfs: the mount table says 0:45 lives on sdb1, 0:46 on sda1.
    QTest::newRow("an anonymous device on the device") << 0 << 45 << 8 << 16 << true;
    QTest::newRow("an anonymous device elsewhere") << 0 << 46 << 8 << 16 << false;
}

void TestImageDestination::deviceStack()
{
    QFETCH(int, fsMajor);
    QFETCH(int, fsMinor);
    QFETCH(int, deviceMajor);
    QFETCH(int, deviceMinor);
    QFETCH(bool, uses);

    PlatformPathsGuard guard;
    FakeSystem fake;
    QVERIFY(fake.isValid());
    FakeSystem::Device sda;
    sda.name = QStringLiteral("sda");
    sda.sizeBytes = 1 << 20;
    sda.makeNode = false;
    fake.addDevice(sda);
    fake.addPartition(QStringLiteral("sda"), 1, 2048, 100, 8, 1);
    fake.addPartition(QStringLiteral("sda"), 2, 4096, 100, 8, 2);
    FakeSystem::Device sdb = sda;
    sdb.name = QStringLiteral("sdb");
    sdb.bus = FakeSystem::Bus::Usb;
    sdb.minor = 16;
    fake.addDevice(sdb);
    fake.addPartition(QStringLiteral("sdb"), 1, 2048, 100, 8, 17);
    for (const auto &[name, majMin, slave] : {std::tuple{"dm-0", "254:0", "8:2"}, std::tuple{"md0", "9:0", "8:17"}}) {
        FakeSystem::Device virt = sda;
        virt.name = QString::fromLatin1(name);
        virt.bus = FakeSystem::Bus::Virtual;
        virt.major = QByteArray(majMin).split(':').at(0).toInt();
        virt.minor = QByteArray(majMin).split(':').at(1).toInt();
        fake.addDevice(virt);
        const QString folder = QFileInfo(fake.sysRoot() + QStringLiteral("/dev/block/") + majMin).canonicalFilePath();
        const QString target = QFileInfo(fake.sysRoot() + QStringLiteral("/dev/block/") + slave).canonicalFilePath();
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/slaves")));
        QVERIFY(QFile::link(target, folder + QStringLiteral("/slaves/") + QFileInfo(target).fileName()));
    }
    fake.setMountInfo("30 1 8:2 / / rw - ext4 /dev/mapper/root rw\n"
                      "31 30 0:45 / /media/player rw shared:5 - btrfs " + QFile::encodeName(fake.devDir()) + "/sdb1 rw\n"
                      "32 30 0:46 / /home rw - btrfs " + QFile::encodeName(fake.devDir()) + "/sda1 rw\n");
    fake.apply();

    QCOMPARE(FileSystemUsesDevice(makedev(fsMajor, fsMinor), makedev(deviceMajor, deviceMinor)), uses);
}

void TestImageDestination::openFile()
{
    QTemporaryDir dir;
    const QByteArray source = QFile::encodeName(dir.filePath(QStringLiteral("source")));
    {
        QFile f(QFile::decodeName(source));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("source bytes");
    }
    // A new file is created; an existing one is emptied, and writable.
    const QByteArray fresh = QFile::encodeName(dir.filePath(QStringLiteral("new.dmg")));
    DestinationProblem problem = DestinationProblem::CannotOpen;
    int fd = OpenImageDestination(fresh, source, &problem, nullptr);
    QVERIFY(fd >= 0);
    QCOMPARE(problem, DestinationProblem::None);
    QCOMPARE(::write(fd, "abc", 3), ssize_t(3));
    ::close(fd);
    fd = OpenImageDestination(fresh, source, &problem, nullptr);
    QVERIFY(fd >= 0);
    struct stat st {};
    QCOMPARE(::fstat(fd, &st), 0);
    QCOMPARE(st.st_size, off_t(0));
    // Writes do not block or fail for want of O_NONBLOCK.
    QCOMPARE(::write(fd, "defg", 4), ssize_t(4));
    ::close(fd);
}

void TestImageDestination::refusedKinds()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    QFile f(source);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("source bytes");
    f.close();
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dangling = dir.filePath(QStringLiteral("dangling"));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere.dmg")), dangling));

    const QList<QPair<QString, DestinationProblem>> cases{
        {fifo, DestinationProblem::NotRegularFile},
        {dangling, DestinationProblem::SymbolicLink},
        {dir.path(), DestinationProblem::Folder},
        {source, DestinationProblem::SourceItself},
        {QString(), DestinationProblem::CannotOpen},
    };
    for (const auto &[path, expected] : cases) {
        // The check alone says the same as the open.
        QCOMPARE(CheckImageDestination(QFile::encodeName(path), QFile::encodeName(source), nullptr), expected);
        DestinationProblem problem = DestinationProblem::None;
        const int fd = OpenImageDestination(QFile::encodeName(path), QFile::encodeName(source), &problem, nullptr);
        QCOMPARE(fd, -1);
        QCOMPARE(problem, expected);
    }
    // A new file is accepted but not made by the check; a folder that does
    // not exist is refused with its error.
    const QString fresh = dir.filePath(QStringLiteral("fresh.dmg"));
    QCOMPARE(CheckImageDestination(QFile::encodeName(fresh), QFile::encodeName(source), nullptr),
             DestinationProblem::None);
    QVERIFY(!QFileInfo::exists(fresh));
    int error = 0;
    QCOMPARE(CheckImageDestination(QFile::encodeName(dir.filePath(QStringLiteral("none/x.dmg"))),
                                   QFile::encodeName(source), &error),
             DestinationProblem::CannotOpen);
    QCOMPARE(error, ENOENT);
    // A link to nowhere was not followed to create its target.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("nowhere.dmg"))));
    QCOMPARE(QFileInfo(source).size(), 12);
}

void TestImageDestination::folderOnSourceDevice()
{
    QTemporaryDir dir;
    struct stat folder {};
    QCOMPARE(::stat(QFile::encodeName(dir.path()).constData(), &folder), 0);
    // A node for the very device the folder's file system is on, and one for
    // a device it is not on.
    const QByteArray same = QFile::encodeName(dir.filePath(QStringLiteral("same")));
    const QByteArray other = QFile::encodeName(dir.filePath(QStringLiteral("other")));
    if (::mknod(same.constData(), S_IFBLK | 0600, folder.st_dev) != 0
        || ::mknod(other.constData(), S_IFBLK | 0600, makedev(7, 250)) != 0)
        QSKIP("block device nodes cannot be made here");
    const QByteArray path = QFile::encodeName(dir.path());
    QVERIFY(FolderOnSourceDevice(path, same));
    QVERIFY(!FolderOnSourceDevice(path, other));
    // A source that is a file lies on no device of its own.
    const QByteArray image = QFile::encodeName(dir.filePath(QStringLiteral("image.dmg")));
    QFile f(QFile::decodeName(image));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(!FolderOnSourceDevice(path, image));
    QVERIFY(!FolderOnSourceDevice(path, QByteArray()));
    QVERIFY(!FolderOnSourceDevice(QFile::encodeName(dir.filePath(QStringLiteral("missing"))), same));
}

void TestImageDestination::attachedImageFile()
{
    // Imaging an attached image into the file it reads would empty the very
    // file being rescued.
    const QString unavailable = AttachedLoop::Unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("ipod-copy.img"));
    QFile f(image);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(64 * 1024, 'p'));
    f.close();
    const QString hardLink = dir.filePath(QStringLiteral("same-copy.img"));
    QCOMPARE(::link(QFile::encodeName(image).constData(), QFile::encodeName(hardLink).constData()), 0);
    const AttachedLoop loop(image);
    QVERIFY2(!loop.device().isEmpty(), "losetup could not attach the image");
    const QByteArray device = QFile::encodeName(loop.device());

    for (const QString &path : {image, hardLink}) {
        QCOMPARE(CheckImageDestination(QFile::encodeName(path), device, nullptr), DestinationProblem::SourceItself);
        DestinationProblem problem = DestinationProblem::None;
        QCOMPARE(OpenImageDestination(QFile::encodeName(path), device, &problem, nullptr), -1);
        QCOMPARE(problem, DestinationProblem::SourceItself);
    }
    QCOMPARE(QFileInfo(image).size(), 64 * 1024);
    // Beside it is another file.
    QCOMPARE(CheckImageDestination(QFile::encodeName(dir.filePath(QStringLiteral("ipod.dmg"))), device, nullptr),
             DestinationProblem::None);
}

QTEST_GUILESS_MAIN(TestImageDestination)
#include "tst_imagedestination.moc"
