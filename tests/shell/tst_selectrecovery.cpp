// The mode selection step: the volume it picks, what it writes into the
// record and the flags, the result window it opens and starts, and Home and
// Back back to the main window; over a fake USB player holding a generated
// HFS+ volume behind its partition map.

#include "fakesystem.h"
#include "hfsgen.h"
#include "partmapgen.h"
#include "resultwindow.h"

#include "browser/qfileview.h"
#include "browser/windowplacement.h"
#include "gui/qlogreport.h"
#include "gui/scriptedprompts.h"
#include "gui/shellglobals.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "shell/drivesource.h"
#include "shell/mybutton.h"
#include "shell/qmorvanemainwindow.h"
#include "shell/qselectrecovery.h"

#include <QSignalSpy>
#include <QScreen>
#include <QtTest>
#include <cstring>

using resultwindow::WaitForScanEnd;

namespace {

DRIVEINFO *addRecord(uint32_t parentId, uint8_t removable, const char *path, uint64_t sectors,
                     uint32_t bytesPerSector = 512)
{
    DRIVEINFO *r = NewDriveRecord();
    SetPathField(r->devicePath, path);
    r->id = NextDriveId++;
    r->parentId = parentId;
    r->removable = removable;
    r->sectorCount = sectors;
    r->bytesPerSector = bytesPerSector;
    r->sizeBytes = sectors * bytesPerSector;
    AppendDriveRecord(r);
    return r;
}

QStringList listNames(QFileView *view)
{
    QStringList names;
    for (int i = 0; i < view->FileFolderTree->topLevelItemCount(); ++i)
        names << view->FileFolderTree->topLevelItem(i)->text(0);
    return names;
}

} // namespace

class TestSelectRecovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void choosesTheFirstRemovableVolume();
    void modes_data();
    void modes();
    void noRemovableVolume();
    void entriesThatAreNoVolumesPassedOver_data();
    void entriesThatAreNoVolumesPassedOver();
    void homeAndBackReachTheMainWindow_data();
    void homeAndBackReachTheMainWindow();
    void mainWindowOpensTheResultWindow();
    void mediumSwappedAtTheNodeIsScannedAsTheNewOne();
    void resultWindowOnTheMainWindowsScreen();

private:
    void addDevices();
    // The player's volume with files at sector 1088 of its node; the drive
    // list refreshed.
    void writePlayerVolume(const QString &node);

    PlatformPathsGuard *m_paths = nullptr;
    FakeSystem *m_system = nullptr;
    ScopedScriptedPrompts *m_prompts = nullptr;
    QLogReport *m_log = nullptr;
};

void TestSelectRecovery::initTestCase()
{
    Q_INIT_RESOURCE(images);
}

void TestSelectRecovery::init()
{
    m_paths = new PlatformPathsGuard;
    m_system = new FakeSystem;
    QVERIFY(m_system->isValid());
    m_system->apply();
    m_prompts = new ScopedScriptedPrompts;
    m_log = new QLogReport;
    LogReportWindow = m_log;
    KeepDriveList = 0;
    SourceIsImage = 0;
    SourceIsIpod = 0;
    WorkerBusy = 0;
    AbortRequested = 0;
    FreeDriveList();
}

void TestSelectRecovery::cleanup()
{
    LogReportWindow = nullptr;
    delete m_log;
    delete m_prompts;
    delete m_system;
    delete m_paths;
    FreeDriveList();
    ClearResultItemList();
}

void TestSelectRecovery::addDevices()
{
    using namespace partmapgen;
    // An internal disk with a volume, listed first.
    QVERIFY(AddInternalHfsDisk(*m_system));

    // A player on USB: its map, its firmware, then a volume with files.
    const QString node = m_system->addDevice(FakeSystem::UsbPlayer(QStringLiteral("sdb"), 16000 * 512));
    QVERIFY(WriteDisk(IpodLayout(16000, 1024, "disk"), node));
    writePlayerVolume(node);
}

void TestSelectRecovery::writePlayerVolume(const QString &node)
{
    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("PLAYER");
    plan.totalBytes = 4ull << 20;
    hfsgen::Entry song;
    song.path = QStringLiteral("/iPod_Control/Music/F00/song.mp3");
    song.data = QByteArray(3000, 's');
    hfsgen::Entry note;
    note.path = QStringLiteral("/notes.txt");
    note.data = QByteArray(900, 'n');
    plan.entries = {song, note};
    QString error;
    QVERIFY2(hfsgen::WriteVolume(plan, node, 1088 * 512ull, nullptr, &error), qPrintable(error));
    SystemDriveSource().RefreshDriveList();
}

void TestSelectRecovery::choosesTheFirstRemovableVolume()
{
    // An internal disk and its volume first, then a player with two volumes
    // on 2048-byte sectors.
    DRIVEINFO *disk = addRecord(0, 0, "/dev/sda", 100000);
    addRecord(disk->id, 0, "/dev/sda", 90000);
    DRIVEINFO *player = addRecord(0, 1, "/tmp/no-such-player", 4000, 2048);
    DRIVEINFO *first = addRecord(player->id, 1, "/tmp/no-such-player", 1500, 2048);
    addRecord(player->id, 1, "/tmp/no-such-player", 2000, 2048);

    QSelectRecovery step;
    QVERIFY(step.OpenAdvanceRecovery());
    QCOMPARE(step.SourceRecord(), first);
    QCOMPARE(step.ResultWindow()->DriveInfo(), first);
    QCOMPARE(first->sizeBytes, quint64(1500) * 512);
    QCOMPARE(SelectedDevicePath, QByteArray("/tmp/no-such-player"));
    QCOMPARE(int(SourceIsIpod), 1);
    QVERIFY(!step.isVisible());
    // Nothing can be read there: the result window reports it and goes.
    QSignalSpy mainPage(&step, &QSelectRecovery::SetMainPage);
    QVERIFY(WaitForScanEnd(step.ResultWindow()));
    QCOMPARE(mainPage.count(), 1);
    QVERIFY(step.ResultWindow()->isHidden());
}

void TestSelectRecovery::modes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("rootList");
    QTest::newRow("quick") << 0 << "100" << "Quick Recovery" << QStringList{"iPod_Control", "notes.txt"};
    QTest::newRow("deleted") << 2 << "001" << "Deleted File Recovery" << QStringList{};
}

void TestSelectRecovery::modes()
{
    QFETCH(int, mode);
    QFETCH(QString, bytes);
    QFETCH(QString, title);
    QFETCH(QStringList, rootList);
    addDevices();
    DRIVEINFO *expected = FirstRemovableVolume();
    QVERIFY(expected);
    QVERIFY(TextField(expected->devicePath).endsWith("/sdb"));

    QSelectRecovery step;
    const bool opened = mode == 0 ? step.OpenQuickRecovery() : step.OpenDeletedFileRecovery();
    QVERIFY(opened);
    QFileView *view = step.ResultWindow();
    QVERIFY(view && view->isVisible());
    QCOMPARE(view->parent(), &step);
    QCOMPARE(QString::number(QuickRecoveryMode) + QString::number(AdvanceRecoveryMode)
                 + QString::number(DeletedFileRecoveryMode),
             bytes);
    QVERIFY(WaitForScanEnd(view));
    QCOMPARE(view->windowTitle(), title);
    if (mode == 0) {
        // The volume's files, under a root named after the volume.
        QCOMPARE(view->FolderTree->topLevelItem(0)->text(0), QString::fromUtf8(TextField(expected->volumeName)));
        QCOMPARE(listNames(view), rootList);
        QVERIFY(view->isVisible());
    }
}

void TestSelectRecovery::noRemovableVolume()
{
    DRIVEINFO *disk = addRecord(0, 0, "/dev/sda", 100000);
    addRecord(disk->id, 0, "/dev/sda", 90000);
    QSelectRecovery step;
    QSignalSpy mainPage(&step, &QSelectRecovery::SetMainPage);
    QVERIFY(!step.OpenQuickRecovery());
    QVERIFY(!step.OpenDeletedFileRecovery());
    QCOMPARE(step.ResultWindow(), nullptr);
    QCOMPARE(step.SourceRecord(), nullptr);
    QCOMPARE(mainPage.count(), 0);
}

void TestSelectRecovery::entriesThatAreNoVolumesPassedOver_data()
{
    QTest::addColumn<bool>("wrapper");   // else an entry of 0 sectors
    QTest::newRow("an HFS wrapper whose embedded volume starts past the end") << true;
    QTest::newRow("an entry of 0 sectors") << false;
}

void TestSelectRecovery::entriesThatAreNoVolumesPassedOver()
{
    // A player whose map lists an entry that is no volume before its volume:
    // the mode scans the volume, as an image of the player would.
    QFETCH(bool, wrapper);
    using namespace partmapgen;
    const QString node = m_system->addDevice(FakeSystem::UsbPlayer(QStringLiteral("sdb"), 16000 * 512));
    Disk disk;
    disk.sectorCount = 16000;
    disk.apm = {HfsEntry("None", 64, wrapper ? 1000 : 0), HfsEntry("disk", 1088, 16000 - 1088)};
    QVERIFY(WriteDisk(disk, node));
    if (wrapper) {
        // Its embedded volume at 64 + 6 + 40000 sectors: past the end.
        QVERIFY(WriteMasterDirectoryBlock(node, 64 * 512ull, WrapperBlock(5000, 100)));
    } else {
        QVERIFY(WriteHfsPlusHeader(node, 64 * 512ull, {false, 4096, 100}));
    }
    writePlayerVolume(node);

    DRIVEINFO *expected = FirstRemovableVolume();
    QVERIFY(expected);
    QCOMPARE(expected->firstSector, 1088u);
    QSelectRecovery step;
    QVERIFY(step.OpenQuickRecovery());
    QCOMPARE(step.SourceRecord(), expected);
    QVERIFY(WaitForScanEnd(step.ResultWindow()));
    QCOMPARE(listNames(step.ResultWindow()), (QStringList{"iPod_Control", "notes.txt"}));
}

void TestSelectRecovery::homeAndBackReachTheMainWindow_data()
{
    QTest::addColumn<bool>("home");
    QTest::newRow("home") << true;
    QTest::newRow("back") << false;
}

void TestSelectRecovery::homeAndBackReachTheMainWindow()
{
    QFETCH(bool, home);
    addDevices();
    QSelectRecovery step;
    QSignalSpy mainPage(&step, &QSelectRecovery::SetMainPage);
    QVERIFY(step.OpenQuickRecovery());
    QVERIFY(WaitForScanEnd(step.ResultWindow()));
    QCOMPARE(mainPage.count(), 0);
    // Not saving the scan information.
    m_prompts->answers = {QMessageBox::No};
    (home ? step.ResultWindow()->HomeButton : step.ResultWindow()->BackButton)->click();
    QCOMPARE(mainPage.count(), 1);
    QVERIFY(step.ResultWindow()->isHidden());
    QVERIFY(step.isHidden());
}

void TestSelectRecovery::resultWindowOnTheMainWindowsScreen()
{
    // Centred on the main window, not on the hidden step between them, and
    // held on the screen where it is the taller.
    addDevices();
    SystemDriveSource drives;
    QMorvaneMainWindow window(nullptr, &drives);
    window.move(86, 50);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect main = window.frameGeometry();
    window.OnQuickRecoveryClick();
    const QList<QSelectRecovery *> steps = window.findChildren<QSelectRecovery *>();
    QCOMPARE(steps.size(), 1);
    QFileView *view = steps.first()->ResultWindow();
    QVERIFY(view && view->isVisible());
    const QRect frame = view->frameGeometry();
    const QRect area = window.screen()->availableGeometry();
    QVERIFY(area.contains(frame));
    QCOMPARE(frame, placement::CentredFrame(frame.size(), main, area));
    QVERIFY(WaitForScanEnd(view));
}

void TestSelectRecovery::mainWindowOpensTheResultWindow()
{
    addDevices();
    SystemDriveSource drives;
    QMorvaneMainWindow window(nullptr, &drives);
    window.show();
    QCOMPARE(IpodVolumePresent, 1);
    auto *quick = window.findChild<MyButton *>(QStringLiteral("QuickButton"));
    QVERIFY(quick);
    QTest::mouseClick(quick, Qt::LeftButton);
    QVERIFY(window.isHidden());
    const QList<QSelectRecovery *> steps = window.findChildren<QSelectRecovery *>();
    QCOMPARE(steps.size(), 1);
    QFileView *view = steps.first()->ResultWindow();
    QVERIFY(view && view->isVisible());
    QVERIFY(WaitForScanEnd(view));
    QCOMPARE(listNames(view), (QStringList{"iPod_Control", "notes.txt"}));

    m_prompts->answers = {QMessageBox::No};
    view->HomeButton->click();
    QVERIFY(window.isVisible());
    QVERIFY(view->isHidden());
    QVERIFY(window.label_Warning->isHidden());

    // The player is unplugged before the click: not found, and the main
    // window stays.
    m_system->removeDevice(QStringLiteral("sdb"));
    window.OnQuickRecoveryClick();
    QVERIFY(window.isVisible());
    QVERIFY(!window.label_Warning->isHidden());
    QCOMPARE(window.findChildren<QSelectRecovery *>().size(), 1);
}

void TestSelectRecovery::mediumSwappedAtTheNodeIsScannedAsTheNewOne()
{
    // The player is pulled while the main window is up and another, whose
    // volume lies elsewhere, takes its device node: the click scans the
    // volume the node holds now, not the one the last refresh found there.
    addDevices();
    SystemDriveSource drives;
    QMorvaneMainWindow window(nullptr, &drives);
    window.show();
    QCOMPARE(IpodVolumePresent, 1);

    const QString node = m_system->devDir() + QStringLiteral("/sdb");
    QVERIFY(QFile::remove(node));
    QVERIFY(partmapgen::WriteDisk(partmapgen::IpodLayout(16000, 3000, "disk"), node));
    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("OTHER");
    plan.totalBytes = 4ull << 20;
    for (int i = 0; i < 200; ++i) {
        hfsgen::Entry song;
        song.path = QStringLiteral("/Music/song%1.mp3").arg(i, 3, 10, QLatin1Char('0'));
        song.data = QByteArray(100, 'm');
        plan.entries << song;
    }
    QString error;
    QVERIFY2(hfsgen::WriteVolume(plan, node, (64 + 3000) * 512ull, nullptr, &error), qPrintable(error));

    window.OnQuickRecoveryClick();
    const QList<QSelectRecovery *> steps = window.findChildren<QSelectRecovery *>();
    QCOMPARE(steps.size(), 1);
    QCOMPARE(steps.first()->SourceRecord()->firstSector, 64u + 3000);
    QFileView *view = steps.first()->ResultWindow();
    QVERIFY(view && WaitForScanEnd(view));
    QCOMPARE(listNames(view), QStringList{"Music"});
    QCOMPARE(FoundFileCount.load(), 200u);
}

QTEST_MAIN(TestSelectRecovery)
#include "tst_selectrecovery.moc"
