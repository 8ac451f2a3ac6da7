/*
 * Drives the recovery program's main window over a fake device tree, scripted message boxes and a
 * replaceable URL opener. It checks the layout, the global flag table, mode clicks, tab
 * hand-overs, hover pictures, closing and quitting, help and support links, the log report and the
 * device warning. Each test gets a fresh path guard, FakeSystem and prompt script from init, and
 * cleanup removes them and frees the global drive list. TestWindow replaces the page hand-overs,
 * so a test sees which page would open without opening it. FakeTreeDrives adds volume records
 * without writing partition maps. Many checks read program-wide globals, so the order of set-up,
 * construction and action inside each test matters.
 */
#include "fakesystem.h"
#include "partmapgen.h"

#include "browser/qfileview.h"
#include "gui/helppages.h"
#include "gui/qlogreport.h"
#include "gui/scriptedprompts.h"
#include "gui/shellglobals.h"
#include "media/driveinfo.h"
#include "media/drivelist.h"
#include "media/mediaglobals.h"
#include "shell/drivesource.h"
#include "shell/mybutton.h"
#include "shell/qcreateimage.h"
#include "shell/qmorvanemainwindow.h"
#include "shell/qrecoveryfromimage.h"
#include "shell/qsavedscanrecovery.h"
#include "shell/qselectvolumedialog.h"

#include <QCloseEvent>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <cstring>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The real device enumeration over a fake tree, with one volume record on
// each device (its device's removable byte) while volumes is set: a player
// can be plugged in and out between refreshes without writing maps.
class FakeTreeDrives : public DriveSource
{
public:
    // When false, RefreshDriveList stops after the real enumeration, so only device records exist
    // and no volume can be found.
    bool volumes = true;
    // Counts RefreshDriveList calls; tests compare it before and after an action to see that the
    // action refreshed exactly once.
    int refreshes = 0;

    void RefreshDriveList() override
    {
        ++refreshes;
        // Rebuilds the device records from the fake tree; the volume records below are added on
        // top of what this produced.
        EnumerateDrives();
        if (!volumes)
            return;
        // Device records are gathered first so the walk over DriveListHead is finished before
        // AppendDriveRecord changes the list; only records from the enumeration get a volume.
        QList<DRIVEINFO *> devices;
        for (DRIVEINFO *r = DriveListHead; r; r = r->next)
            devices << r;
        for (DRIVEINFO *device : devices) {
            DRIVEINFO *volume = NewDriveRecord();
            std::memcpy(volume->devicePath, device->devicePath, sizeof volume->devicePath);
            // The volume starts 64 sectors in and covers the rest of the device in 512-byte units:
            // a 32 MiB player (33554432 bytes) gives 65536 - 64 = 65472 sectors.
            volume->firstSector = 64;
            volume->sectorCount = device->sizeBytes / 512 - 64;
            // Copied from the device, so the volume is removable exactly when enumeration judged
            // its device removable.
            volume->removable = device->removable;
            volume->bytesPerSector = device->bytesPerSector;
            CopyTextField(volume->volumeName, "Untitled");
            std::memcpy(volume->fileSystemTag, "HFS+", 5);
            // parentId links the volume to its device; the mode-click test counts records with a
            // nonzero parentId and sectors as volumes.
            volume->parentId = device->id;
            // Takes the shared id counter's current value for this record and advances it for the
            // next one.
            volume->id = NextDriveId++;
            AppendDriveRecord(volume);
        }
    }
};

// Records where the window would hand over to the next page.
class TestWindow : public QMorvaneMainWindow
{
public:
    using QMorvaneMainWindow::QMorvaneMainWindow;

    // Each mode a recovery step was opened with, in order; empty means no click got past the
    // volume check.
    QList<RecoveryMode> steps;
    // Device path of the first removable volume at hand-over time, kept as bytes so tests can
    // check how it ends.
    QByteArray stepPath;
    int resumePages = 0;
    int imagePages = 0;
    // Whether the window was already hidden at the last hand-over; the tests expect the main
    // window to hide before the next page opens.
    bool hiddenWhenLeaving = false;

protected:
    // Stands in for opening the recovery page: records the mode, the window's visibility and which
    // volume would be handed on, and opens nothing.
    void OpenRecoveryStep(RecoveryMode mode) override
    {
        steps << mode;
        hiddenWhenLeaving = isHidden();
        // With no removable volume, stepPath keeps its previous value.
        if (DRIVEINFO *volume = FirstRemovableVolume())
            stepPath = TextField(volume->devicePath);
    }
    // Counts resume-page openings instead of opening a page.
    void OpenResumePage() override
    {
        ++resumePages;
        hiddenWhenLeaving = isHidden();
    }
    // Counts image-page openings instead of opening a page.
    void OpenCreateImagePage() override
    {
        ++imagePages;
        hiddenWhenLeaving = isHidden();
    }
};

// The nine bytes of the flag table, in this order.
QString flagBytes()
{
    // Each flag is appended as its decimal value, so with every flag 0 or 1 the string has nine
    // characters; all set gives "111111111".
    QString s;
    for (int v : {int(QuickRecoveryMode), int(AdvanceRecoveryMode), int(DeletedFileRecoveryMode), int(SourceIsIpod),
                  int(KeepDriveList), int(ImageOfDevice), int(ImageOfVolume), int(ResultsFromScanInfo),
                  int(SourceIsImage)})
        s += QString::number(v);
    return s;
}

// Sets all nine flags to 1, so a test can see which ones a step clears.
void setAllFlags()
{
    QuickRecoveryMode = AdvanceRecoveryMode = DeletedFileRecoveryMode = 1;
    SourceIsIpod = KeepDriveList = ImageOfDevice = ImageOfVolume = 1;
    ResultsFromScanInfo = SourceIsImage = 1;
}

// Renders a button's current icon at the buttons' 150x150 icon size so it can be compared pixel
// for pixel with pictureImage's result.
QImage iconImage(const QAbstractButton *button)
{
    return button->icon().pixmap(QSize(150, 150)).toImage();
}

// Renders a picture from a path, such as a resource path, at the same 150x150 size as iconImage.
QImage pictureImage(const char *path)
{
    return QIcon(QString::fromLatin1(path)).pixmap(QSize(150, 150)).toImage();
}

// Runs the event loop until the application quits; false when a safety
// timer had to end it instead.
bool execUntilQuit()
{
    // The single-shot timer quits the loop after 10 seconds, so a test whose window never closes
    // fails instead of hanging.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, qApp, &QCoreApplication::quit);
    safety.start(10000);
    QCoreApplication::exec();
    // Still active only if something else quit the loop first; once the timer has fired it is
    // inactive, and this returns false.
    return safety.isActive();
}

} // namespace

// Qt Test runs each private slot as a test function, with init before and cleanup after each one;
// a slot ending in _data supplies the rows for the slot of the same name.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layout();
    void flagTable_data();
    void flagTable();
    void constructionKeepsAKeptList();
    void modeClickWithoutRemovableVolume();
    void modeClickWithRemovableVolume_data();
    void modeClickWithRemovableVolume();
    void modeClickFindsWhatIsAttachedAtTheClick();
    void modeClickWhenThePlayerHasGone();
    void tabChanges();
    void hover_data();
    void hover();
    void closeQuestion();
    void quit_data();
    void quit();
    void helpPages();
    void helpPageWithoutBrowser_data();
    void helpPageWithoutBrowser();
    void supportLinks();
    void logReportWhileBusy();
    void deviceAccessWarning();

private:
    void addDevices(bool withInternal);
    void addPartitionedDevices(bool attachedCopy = false);

    // Each of these lives for one test function: created in init and deleted in cleanup.
    FakeSystem *m_system = nullptr;
    PlatformPathsGuard *m_paths = nullptr;
    ScopedScriptedPrompts *m_prompts = nullptr;
};

void TestMainWindow::initTestCase()
{
    // Registers the images resource so the :/images/ paths used in hover resolve.
    Q_INIT_RESOURCE(images);
}

void TestMainWindow::init()
{
    // Created before the FakeSystem and deleted after it; cleanup deletes in the reverse order of
    // creation.
    m_paths = new PlatformPathsGuard;
    m_system = new FakeSystem;
    QVERIFY(m_system->isValid());
    // If isValid fails, QVERIFY ends init here and the tree is never applied.
    m_system->apply();
    m_prompts = new ScopedScriptedPrompts;
    // KeepDriveList and WorkerBusy are globals that tests set; clearing them stops one test's
    // value reaching the next window's construction.
    KeepDriveList = 0;
    WorkerBusy = 0;
}

void TestMainWindow::cleanup()
{
    delete m_prompts;
    delete m_system;
    delete m_paths;
    // The drive records are global and outlive the windows, so they are freed after every test.
    FreeDriveList();
    // An empty opener undoes whatever SetUrlOpener a test installed.
    SetUrlOpener({});
}

void TestMainWindow::addDevices(bool withInternal)
{
    if (withInternal) {
        FakeSystem::Device internal;
        internal.name = QStringLiteral("sda");
        internal.sizeBytes = 64ULL << 20;
        internal.model = QStringLiteral("Internal Disk");
        m_system->addDevice(internal);
    }
    // A player on USB whose removable attribute is 0, as many are.
    FakeSystem::Device player;
    player.name = QStringLiteral("sdb");
    // 32ULL << 20 is 32 MiB; nothing is written to either device, so no partition map exists on
    // them.
    player.sizeBytes = 32ULL << 20;
    player.bus = FakeSystem::Bus::Usb;
    player.removableFlag = false;
    player.vendor = QStringLiteral("Apple");
    player.model = QStringLiteral("iPod");
    player.minor = 16;
    m_system->addDevice(player);
}

void TestMainWindow::addPartitionedDevices(bool attachedCopy)
{
    using namespace partmapgen;
    // An internal disk with an HFS+ volume, listed first.
    QVERIFY(AddInternalHfsDisk(*m_system));

    // A player on USB whose removable attribute is 0: map, firmware, HFS+.
    // Or a dd copy of it, attached as a loop device.
    FakeSystem::Device player;
    player.name = QStringLiteral("sdb");
    // 8000 sectors of 512 bytes, 4096000 bytes, matching the 8000 sectors given to IpodLayout
    // below.
    player.sizeBytes = 8000 * 512;
    player.bus = FakeSystem::Bus::Usb;
    player.removableFlag = false;
    player.vendor = QStringLiteral("Apple");
    player.model = QStringLiteral("iPod");
    player.minor = 16;
    // The loop device replaces every setting above but keeps the 8000-sector size, so the same
    // layout fits; its name loop0 is what the mode-click test expects at the end of the handed-on
    // path.
    if (attachedCopy)
        player = FakeSystem::LoopDevice(QStringLiteral("loop0"), 8000 * 512, QStringLiteral("/home/user/ipod.img"), 0);
    const QString node = m_system->addDevice(player);
    // The layout goes to whichever node addDevice returned, so the loop device gets the same
    // contents as the player.
    QVERIFY(WriteDisk(IpodLayout(8000, 1024, "disk"), node));
    // The HFS+ header is written at byte offset 1088 * 512 = 557056.
    QVERIFY(WriteHfsPlusHeader(node, 1088 * 512ull, {false, 4096, 100}));
}

// Checks the fixed 624x500 size, the three tab texts with their leading and trailing spaces, and
// that the first tab is selected at start.
void TestMainWindow::layout()
{
    FakeTreeDrives drives;
    TestWindow window(nullptr, &drives);
    QCOMPARE(window.windowTitle(), QStringLiteral("Recovery Options"));
    QCOMPARE(window.minimumSize(), QSize(624, 500));
    QCOMPARE(window.maximumSize(), QSize(624, 500));
    QCOMPARE(window.tabWidget->count(), 3);
    QCOMPARE(window.tabWidget->tabText(0), QStringLiteral(" Data Recovery   "));
    QCOMPARE(window.tabWidget->tabText(1), QStringLiteral("  Resume Recovery "));
    QCOMPARE(window.tabWidget->tabText(2), QStringLiteral(" Create Image   "));
    QCOMPARE(window.tabWidget->currentIndex(), 0);

    // Each mode button's expected object name, geometry within the Data Recovery tab, and tooltip.
    struct Expected { const char *name; QRect geometry; const char *tip; };
    const Expected buttons[] = {
        {"QuickButton", QRect(41, 50, 153, 150), "Click here for Quick Recovery"},
        {"AdvanceButton", QRect(226, 50, 153, 150), "Click here for Advance Recovery"},
        {"DeletedFileButton", QRect(405, 50, 153, 150), "Click here for Deleted File Recovery"},
    };
    for (const Expected &e : buttons) {
        // Found by object name under the tab, so a missing or renamed button fails QVERIFY2 with
        // the name it looked for.
        auto *button = window.DataRecoveryTab->findChild<MyButton *>(QLatin1String(e.name));
        QVERIFY2(button, e.name);
        QCOMPARE(button->geometry(), e.geometry);
        QCOMPARE(button->toolTip(), QLatin1String(e.tip));
        QCOMPARE(button->iconSize(), QSize(150, 150));
        QVERIFY(button->isFlat());
        QVERIFY(!button->isCheckable());
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    }

    QStringList titles;
    for (QAction *a : window.menuBar()->actions())
        titles << a->text();
    QCOMPARE(titles, (QStringList{"&MorvaneZandrelIpodRecovery", "&Tools", "&Help"}));
    // Constructing the window creates the global log report window as its child, so it is deleted
    // with the window.
    QVERIFY(LogReportWindow);
    QCOMPARE(LogReportWindow->parent(), &window);
    QVERIFY(window.label_Warning->isHidden());
    QVERIFY(window.label_Message->isHidden());
}

void TestMainWindow::flagTable_data()
{
    // Quick, Advance, Deleted, SourceIsIpod, KeepDriveList, ImageOfDevice,
    // ImageOfVolume, ResultsFromScanInfo, SourceIsImage; all 1 beforehand.
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("expected");
    // Each row names a step and the nine flag digits expected after it, in flagBytes order; for
    // example, a Quick click starting from 111111111 leaves only QuickRecoveryMode and
    // SourceIsImage set, 100000001.
    QTest::newRow("construction") << "construction" << "000000011";
    QTest::newRow("quick click") << "quick" << "100000001";
    QTest::newRow("advance click") << "advance" << "010000001";
    QTest::newRow("deleted click") << "deleted" << "001000001";
    QTest::newRow("tab 1") << "tab1" << "111000001";
    QTest::newRow("tab 2") << "tab2" << "111000001";
    // OnCreateImageScan(0) leaves every flag as it was.
    QTest::newRow("tab 0") << "tab0" << "111111111";
    // Returning to the main page clears all but the three mode flags.
    QTest::newRow("main page shown") << "home" << "111000000";
}

void TestMainWindow::flagTable()
{
    QFETCH(QString, step);
    QFETCH(QString, expected);
    // The internal disk and the player, with no volume records, so the mode clicks find nothing to
    // hand on and only their flag changes are seen.
    addDevices(true);
    FakeTreeDrives drives;
    drives.volumes = false;

    if (step == QLatin1String("construction")) {
        // Flags are set before construction here, since this row checks what the constructor
        // itself clears.
        setAllFlags();
        TestWindow window(nullptr, &drives);
        QCOMPARE(flagBytes(), expected);
        return;
    }

    // For every other row the flags are set after construction and showing, so only the step's own
    // changes appear in the result.
    TestWindow window(nullptr, &drives);
    window.show();
    setAllFlags();
    if (step == QLatin1String("quick"))
        window.OnQuickRecoveryClick();
    else if (step == QLatin1String("advance"))
        window.OnAdvanceRecoveryClick();
    else if (step == QLatin1String("deleted"))
        window.OnDeletedRecoveryClick();
    else if (step == QLatin1String("tab1"))
        window.tabWidget->setCurrentIndex(1);
    else if (step == QLatin1String("tab2"))
        window.tabWidget->setCurrentIndex(2);
    else if (step == QLatin1String("tab0"))
        window.OnCreateImageScan(0);
    else if (step == QLatin1String("home"))
        window.OnMainPageShow();
    QCOMPARE(flagBytes(), expected);
}

void TestMainWindow::constructionKeepsAKeptList()
{
    // A list taken from an image stays while KeepDriveList is set; the flag
    // is cleared afterwards, so the next return home enumerates again.
    addDevices(false);
    FakeTreeDrives drives;
    KeepDriveList = 1;
    TestWindow window(nullptr, &drives);
    QCOMPARE(drives.refreshes, 0);
    QCOMPARE(int(KeepDriveList), 0);
    // The next return home refreshes once, and the volume FakeTreeDrives adds for the player makes
    // IpodVolumePresent 1.
    window.OnMainPageShow();
    QCOMPARE(drives.refreshes, 1);
    QCOMPARE(IpodVolumePresent, 1);
}

void TestMainWindow::modeClickWithoutRemovableVolume()
{
    // The real drive source over a fake tree: the USB player's image holds
    // no partition map, so no volume record is found.
    addDevices(true);
    // The system source reads the fake tree as the program does, without the volume records
    // FakeTreeDrives invents.
    SystemDriveSource drives;
    TestWindow window(nullptr, &drives);
    window.show();
    // The two device records exist, yet no volume is present.
    QVERIFY(DriveRecordCount() >= 2);
    QCOMPARE(IpodVolumePresent, 0);

    // Each pass runs one of the three click handlers through a member pointer on the same window.
    for (auto click : {&QMorvaneMainWindow::OnQuickRecoveryClick, &QMorvaneMainWindow::OnAdvanceRecoveryClick,
                       &QMorvaneMainWindow::OnDeletedRecoveryClick}) {
        // Returning home first hides the warning left by the previous pass, so each click is seen
        // raising it again.
        window.OnMainPageShow();
        QVERIFY(window.label_Warning->isHidden());
        (window.*click)();
        QVERIFY(window.steps.isEmpty());
        QVERIFY(window.isVisible());
        QVERIFY(!window.label_Warning->isHidden());
        QVERIFY(!window.label_Message->isHidden());
    }
    QVERIFY(window.label_Message->text().contains(QStringLiteral("iPod not found!")));
    QVERIFY(window.label_Message->text().contains(QStringLiteral("Please connect iPod media.")));
}

void TestMainWindow::modeClickWithRemovableVolume_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("attachedCopy");   // the player's dd copy attached as a loop device instead
    QTest::newRow("quick") << 0 << int(QMorvaneMainWindow::RecoveryMode::Quick) << false;
    QTest::newRow("advance") << 1 << int(QMorvaneMainWindow::RecoveryMode::Advance) << false;
    QTest::newRow("deleted") << 2 << int(QMorvaneMainWindow::RecoveryMode::DeletedFile) << false;
    QTest::newRow("quick, attached copy") << 0 << int(QMorvaneMainWindow::RecoveryMode::Quick) << true;
    QTest::newRow("advance, attached copy") << 1 << int(QMorvaneMainWindow::RecoveryMode::Advance) << true;
    QTest::newRow("deleted, attached copy") << 2 << int(QMorvaneMainWindow::RecoveryMode::DeletedFile) << true;
}

void TestMainWindow::modeClickWithRemovableVolume()
{
    QFETCH(int, button);
    QFETCH(int, mode);
    QFETCH(bool, attachedCopy);
    // The real drive refresh over a fake tree: the internal disk's volume
    // comes first in the list; the USB player's volume is the one handed on.
    addPartitionedDevices(attachedCopy);
    SystemDriveSource drives;
    TestWindow window(nullptr, &drives);
    window.show();
    // Volume records are those linked to a device and holding sectors; the internal disk's HFS+
    // volume and the player's make at least two.
    int volumes = 0;
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        volumes += r->parentId != 0 && r->sectorCount > 0;
    QVERIFY(volumes >= 2);
    QCOMPARE(IpodVolumePresent, 1);

    // Indexed by the row's button column: 0 Quick, 1 Advance, 2 Deleted File.
    static const char *const names[] = {"QuickButton", "AdvanceButton", "DeletedFileButton"};
    auto *modeButton = window.findChild<MyButton *>(QLatin1String(names[button]));
    QVERIFY(modeButton);
    // A real mouse click, so the button's click must reach the handler for a step to be recorded.
    QTest::mouseClick(modeButton, Qt::LeftButton);

    QCOMPARE(window.steps.size(), 1);
    QCOMPARE(int(window.steps.first()), mode);
    QVERIFY(window.hiddenWhenLeaving);
    // Although the internal disk's volume is listed first, the handed-on path is the player's
    // node, or loop0 for the attached copy.
    QVERIFY(window.stepPath.endsWith(attachedCopy ? "/loop0" : "/sdb"));
    // Exactly one mode flag is set after the click, and it matches the button; these checks take
    // Quick, Advance and DeletedFile as 0, 1 and 2.
    QCOMPARE(int(QuickRecoveryMode), mode == 0 ? 1 : 0);
    QCOMPARE(int(AdvanceRecoveryMode), mode == 1 ? 1 : 0);
    QCOMPARE(int(DeletedFileRecoveryMode), mode == 2 ? 1 : 0);
    QVERIFY(window.label_Warning->isHidden());
}

void TestMainWindow::modeClickFindsWhatIsAttachedAtTheClick()
{
    // A player plugged in while the window is up is found by the next click
    // (the Create Image tab would list it at that moment too).
    FakeSystem::Device internal;
    internal.name = QStringLiteral("sda");
    internal.sizeBytes = 64ULL << 20;
    // At first only sda exists, and the first click below finds no volume to hand on.
    m_system->addDevice(internal);
    FakeTreeDrives drives;
    TestWindow window(nullptr, &drives);
    window.show();
    QCOMPARE(IpodVolumePresent, 0);
    window.OnQuickRecoveryClick();
    QVERIFY(window.steps.isEmpty());
    QVERIFY(!window.label_Warning->isHidden());

    // Added after the window is shown with no refresh in between, so only a refresh done by the
    // click itself can find it.
    m_system->addDevice(FakeSystem::UsbPlayer(QStringLiteral("sdb"), 32ULL << 20));
    const int refreshes = drives.refreshes;
    window.OnDeletedRecoveryClick();
    // The Deleted File click refreshed the list exactly once before looking for the volume.
    QCOMPARE(drives.refreshes, refreshes + 1);
    QCOMPARE(window.steps, QList<QMorvaneMainWindow::RecoveryMode>{QMorvaneMainWindow::RecoveryMode::DeletedFile});
    QVERIFY(window.stepPath.endsWith("/sdb"));
    QVERIFY(window.hiddenWhenLeaving);
}

void TestMainWindow::modeClickWhenThePlayerHasGone()
{
    // Unplugged after the window was shown: not found, and the main window
    // stays; the next step is never handed the record of a device that has
    // gone.
    addDevices(false);
    FakeTreeDrives drives;
    TestWindow window(nullptr, &drives);
    window.show();
    QCOMPARE(IpodVolumePresent, 1);
    // Removed from the tree without a refresh, so the list still holds the player until the click
    // refreshes.
    m_system->removeDevice(QStringLiteral("sdb"));
    window.OnAdvanceRecoveryClick();
    QVERIFY(window.steps.isEmpty());
    QVERIFY(window.isVisible());
    QVERIFY(!window.label_Warning->isHidden());
    QVERIFY(!window.label_Message->isHidden());
    // The click's refresh also brought IpodVolumePresent from 1 to 0.
    QCOMPARE(IpodVolumePresent, 0);
}

void TestMainWindow::tabChanges()
{
    addDevices(false);
    FakeTreeDrives drives;
    TestWindow window(nullptr, &drives);
    window.show();
    // Baseline taken after showing, so the comparison below counts only the return home.
    const int refreshes = drives.refreshes;

    // Selecting tab 1 hands over to the resume page, with the main window already hidden.
    window.tabWidget->setCurrentIndex(1);
    QCOMPARE(window.resumePages, 1);
    QVERIFY(window.hiddenWhenLeaving);
    QCOMPARE(window.tabWidget->currentIndex(), 1);

    // Returning home selects tab 0 again, keeps the window shown and refreshes the drive list
    // once.
    window.OnMainPageShow();
    QCOMPARE(window.tabWidget->currentIndex(), 0);
    QVERIFY(window.isVisible());
    QCOMPARE(drives.refreshes, refreshes + 1);

    window.tabWidget->setCurrentIndex(1);   // the same tab again opens a new page
    QCOMPARE(window.resumePages, 2);
    window.OnMainPageShow();

    // Tab 2 opens the image page and leaves the resume count unchanged.
    window.tabWidget->setCurrentIndex(2);
    QCOMPARE(window.imagePages, 1);
    QCOMPARE(window.resumePages, 2);
    window.OnMainPageShow();

    // OnCreateImageScan with 0 or 3 opens neither page and leaves the main window shown.
    window.OnCreateImageScan(0);
    window.OnCreateImageScan(3);
    QCOMPARE(window.resumePages, 2);
    QCOMPARE(window.imagePages, 1);
    QVERIFY(window.isVisible());
}

void TestMainWindow::hover_data()
{
    // Each row names the hovered button, the picture each of the three buttons should show while
    // it is hovered, and the one description box that should be visible; only the hovered button
    // changes to its img_ picture.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("quickPicture");
    QTest::addColumn<QString>("advancePicture");
    QTest::addColumn<QString>("deletedPicture");
    QTest::addColumn<QString>("description");
    QTest::newRow("quick") << "QuickButton" << ":/images/img_CloneQuick.png" << ":/images/btn_AdvanceScan.png"
                           << ":/images/btn_DeletedFile.png" << "textEditiPodQuick";
    QTest::newRow("advance") << "AdvanceButton" << ":/images/btn_Standard.png" << ":/images/img_AdvanceClone.png"
                             << ":/images/btn_DeletedFile.png" << "textEditiPodAdvance";
    QTest::newRow("deleted") << "DeletedFileButton" << ":/images/btn_Standard.png"
                             << ":/images/btn_AdvanceScan.png" << ":/images/img_CloneDeleted.png"
                             << "textEditiPodDeleted";
}

void TestMainWindow::hover()
{
    QFETCH(QString, button);
    QFETCH(QString, quickPicture);
    QFETCH(QString, advancePicture);
    QFETCH(QString, deletedPicture);
    QFETCH(QString, description);

    FakeTreeDrives drives;
    TestWindow window(nullptr, &drives);
    window.show();
    // Hover events need an exposed window, so the test waits for it.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *quick = window.findChild<MyButton *>(QStringLiteral("QuickButton"));
    auto *advance = window.findChild<MyButton *>(QStringLiteral("AdvanceButton"));
    auto *deleted = window.findChild<MyButton *>(QStringLiteral("DeletedFileButton"));
    auto *target = window.findChild<MyButton *>(button);
    QVERIFY(quick && advance && deleted && target);

    // Returns the object names of the description boxes now visible, in a fixed order.
    auto visibleBoxes = [&window] {
        QStringList names;
        for (QTextEdit *box : {window.textEditiPod, window.textEditiPodQuick, window.textEditiPodAdvance,
                               window.textEditiPodDeleted})
            if (box->isVisible())
                names << box->objectName();
        return names;
    };
    // Before any hover only the general description is shown.
    QCOMPARE(visibleBoxes(), QStringList{"textEditiPod"});

    // ChangePixmap is counted as the enter signal and OnUpdatePixmap as the leave signal.
    QSignalSpy entered(target, &MyButton::ChangePixmap);
    QSignalSpy left(target, &MyButton::OnUpdatePixmap);
    // Moving to a point on the tab first puts the pointer outside the target, so the next move is
    // a real enter.
    QTest::mouseMove(window.DataRecoveryTab, QPoint(5, 5));
    QTest::mouseMove(target, target->rect().center());
    // QTRY_COMPARE keeps processing events until the enter signal arrives or its timeout passes.
    QTRY_COMPARE(entered.count(), 1);
    QCOMPARE(visibleBoxes(), QStringList{description});
    QCOMPARE(iconImage(quick), pictureImage(qPrintable(quickPicture)));
    QCOMPARE(iconImage(advance), pictureImage(qPrintable(advancePicture)));
    QCOMPARE(iconImage(deleted), pictureImage(qPrintable(deletedPicture)));

    // Moving back to the same spot on the tab is the leave; the normal pictures and the general
    // description return.
    QTest::mouseMove(window.DataRecoveryTab, QPoint(5, 5));
    QTRY_COMPARE(left.count(), 1);
    QCOMPARE(visibleBoxes(), QStringList{"textEditiPod"});
    QCOMPARE(iconImage(quick), pictureImage(":/images/btn_Standard.png"));
    QCOMPARE(iconImage(advance), pictureImage(":/images/btn_AdvanceScan.png"));
    QCOMPARE(iconImage(deleted), pictureImage(":/images/btn_DeletedFile.png"));
}

void TestMainWindow::closeQuestion()
{
    FakeTreeDrives drives;
    TestWindow window(nullptr, &drives);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);

    // The scripted answer is No, so close() returns false and the window stays.
    m_prompts->answers = {QMessageBox::No};
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown[0].icon, QMessageBox::Warning);
    QCOMPARE(m_prompts->shown[0].title, QStringLiteral("Morvane Zandrel iPod Recovery"));
    QCOMPARE(m_prompts->shown[0].text, QStringLiteral("Do you want to close the Morvane Zandrel \niPod Recovery? "));
    QCOMPARE(m_prompts->shown[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(lastClosed.count(), 0);

    // Yes, answered while the program runs: the main window is the last
    // visible window, so the event loop ends.
    m_prompts->answers = {QMessageBox::Yes};
    bool closed = false;
    // close runs from a zero-delay timer inside exec, so the quit that follows lastWindowClosed
    // has a running loop to end.
    QTimer::singleShot(0, &window, [&window, &closed] { closed = window.close(); });
    // True only if the loop ended before the 10-second safety timer.
    QVERIFY(execUntilQuit());
    QVERIFY(closed);
    QVERIFY(!window.isVisible());
    QCOMPARE(m_prompts->shown.size(), 2);
    QCOMPARE(lastClosed.count(), 1);
}

void TestMainWindow::quit_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<bool>("otherWindowRefuses");
    QTest::newRow("menu entry") << false << false;
    QTest::newRow("Ctrl+Q") << true << false;
    QTest::newRow("another window refuses to close") << false << true;
}

void TestMainWindow::quit()
{
    QFETCH(bool, byKey);
    QFETCH(bool, otherWindowRefuses);
    FakeTreeDrives drives;
    TestWindow window(nullptr, &drives);

    // The menu that holds About holds Quit, after a separator.
    QMenu *menu = window.menuBar()->actions().at(0)->menu();
    QVERIFY(menu);
    const QList<QAction *> entries = menu->actions();
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0]->text(), QStringLiteral("&About Morvane Zandrel iPod Recovery"));
    QVERIFY(entries[1]->isSeparator());
    QAction *quitAction = entries[2];
    QCOMPARE(quitAction->text(), QStringLiteral("&Quit"));
    QCOMPARE(quitAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    // Another window of the program, which asks its own question on close.
    class Asking : public QDialog
    {
    public:
        // When set, the dialog ignores its close event and stays open.
        bool refuse = false;
        // Number of close events received.
        int asked = 0;

    protected:
        void closeEvent(QCloseEvent *event) override
        {
            ++asked;
            if (refuse)
                event->ignore();
            else
                event->accept();
        }
    } other;
    other.refuse = otherWindowRefuses;
    // Shown before the main window, which is then activated, so the shortcut reaches the main
    // window.
    other.show();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // No to the main window's question: it stays, the program runs on.
    m_prompts->answers = {QMessageBox::No};
    // Either the shortcut or the menu action, with No scripted for the main window's question.
    if (byKey)
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    else
        quitAction->trigger();
    // The quit path asks the other window to close, exactly once.
    QCOMPARE(other.asked, 1);
    if (otherWindowRefuses) {
        // The window that refused keeps the program, and nothing is asked.
        QVERIFY(other.isVisible());
        QVERIFY(window.isVisible());
        // When the other window refuses, the main window's question is never shown.
        QVERIFY(m_prompts->shown.isEmpty());
        return;
    }
    // The other window accepted and is hidden, while No kept the main window open.
    QVERIFY(other.isHidden());
    QVERIFY(window.isVisible());
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown[0].text, QStringLiteral("Do you want to close the Morvane Zandrel \niPod Recovery? "));

    // Yes: the main window closes, and with it the event loop.
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    m_prompts->answers = {QMessageBox::Yes};
    // The second trigger is queued to run inside exec; with the other window hidden, the main
    // window is the last one, so its closing ends the loop.
    QTimer::singleShot(0, quitAction, &QAction::trigger);
    QVERIFY(execUntilQuit());
    QVERIFY(window.isHidden());
    QCOMPARE(m_prompts->shown.size(), 2);
    QCOMPARE(lastClosed.count(), 1);
}

void TestMainWindow::helpPages()
{
    QStringList opened;
    // Records each URL in encoded form and reports success, so no warning box is expected.
    SetUrlOpener([&opened](const QUrl &url) {
        opened << QString::fromUtf8(url.toEncoded());
        return true;
    });
    const QString saved = ResourcesPath;
    // A path with spaces and a '#' checks the file URL's percent-encoding: "My Apps #1" becomes
    // "My%20Apps%20%231".
    ResourcesPath = QStringLiteral("/opt/My Apps #1/Resources");

    FakeTreeDrives drives;
    TestWindow window(nullptr, &drives);
    // The Help button opens Recovering_Data.htm and then the Help Topics action opens the general
    // page, in that order.
    QTest::mouseClick(window.HelpButton, Qt::LeftButton);
    window.findChild<QAction *>(QStringLiteral("HelpTopicsAction"))->trigger();
    // Restored before any comparison, so a failing check does not leave the changed path to later
    // tests.
    ResourcesPath = saved;

    QCOMPARE(opened, (QStringList{"file:///opt/My%20Apps%20%231/Resources/help/Recovering_Data.htm",
                                  "file:///opt/My%20Apps%20%231/Resources/help/Morvane_Zandrel_iPod_Recovery.htm"}));
    QVERIFY(m_prompts->shown.isEmpty());   // opened: nothing to say

    // The pages every window opens are laid out beside the program.
    const QString resources = qEnvironmentVariable("MZ_RESOURCES_DIR");
    for (const char *page : {"Morvane_Zandrel_iPod_Recovery.htm", "Recovering_Data.htm", "Using_Image_File.htm",
                             "Resume_Recovery.htm", "Create_Image.htm", "Select_Volume.htm", "Saving_Files.htm",
                             "Finding_Files_using_Find.htm", "Applying_Filters.htm"})
        QVERIFY2(QFile::exists(resources + QStringLiteral("/help/") + QLatin1String(page)), page);
}

void TestMainWindow::helpPageWithoutBrowser_data()
{
    // Each row names a window with a Help button or action and the page file it should ask for.
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("page");
    QTest::newRow("main window, Help button") << "main" << "Recovering_Data.htm";
    QTest::newRow("main window, Help Topics") << "topics" << "Morvane_Zandrel_iPod_Recovery.htm";
    QTest::newRow("recovery from an image") << "image" << "Using_Image_File.htm";
    QTest::newRow("resume page") << "resume" << "Resume_Recovery.htm";
    QTest::newRow("image creation") << "create" << "Create_Image.htm";
    QTest::newRow("volume selection") << "volume" << "Select_Volume.htm";
    QTest::newRow("result window") << "result" << "Saving_Files.htm";
}

void TestMainWindow::helpPageWithoutBrowser()
{
    // The desktop has nothing to show a page with: every Help says so and
    // gives the page's path.
    QFETCH(QString, window);
    QFETCH(QString, page);
    QStringList asked;
    // The opener reports failure and records the local file path, which decodes the URL back to
    // the plain path with its spaces and '#'.
    SetUrlOpener([&asked](const QUrl &url) {
        asked << url.toLocalFile();
        return false;
    });
    const QString saved = ResourcesPath;
    ResourcesPath = QStringLiteral("/opt/My Apps #1/Resources");
    // Built from the same resources path, so the decoded URL must match it character for
    // character.
    const QString path = QStringLiteral("/opt/My Apps #1/Resources/help/") + page;

    FakeTreeDrives drives;
    // Each window lives only within its branch, so it is destroyed before ResourcesPath is
    // restored.
    if (window == QLatin1String("main") || window == QLatin1String("topics")) {
        TestWindow main(nullptr, &drives);
        if (window == QLatin1String("main"))
            QTest::mouseClick(main.HelpButton, Qt::LeftButton);
        else
            main.findChild<QAction *>(QStringLiteral("HelpTopicsAction"))->trigger();
    } else if (window == QLatin1String("image")) {
        QRecoveryFromImage dialog;
        QTest::mouseClick(dialog.HelpButton, Qt::LeftButton);
    } else if (window == QLatin1String("resume")) {
        QSavedScanRecovery dialog(nullptr, &drives);
        QTest::mouseClick(dialog.HelpButton, Qt::LeftButton);
    } else if (window == QLatin1String("create")) {
        QCreateImage dialog(nullptr, &drives);
        QTest::mouseClick(dialog.HelpButton, Qt::LeftButton);
    } else if (window == QLatin1String("volume")) {
        QSelectVolumeDialog dialog;
        QTest::mouseClick(dialog.HelpButton, Qt::LeftButton);
    } else {
        QFileView view;
        QTest::mouseClick(view.HelpButton, Qt::LeftButton);
    }
    ResourcesPath = saved;

    // Exactly one page was asked for and exactly one warning shown, ending with the page's plain
    // path.
    QCOMPARE(asked, QStringList{path});
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown[0].icon, QMessageBox::Warning);
    QCOMPARE(m_prompts->shown[0].text, QStringLiteral("The help page could not be opened: this desktop has no web "
                                                      "browser set up to show it.\n\nThe page is:\n")
                                           + path);
}

void TestMainWindow::supportLinks()
{
    // Object names of the four support actions, in the order their links are set below.
    const char *const names[] = {"MailSupportAction", "SupportSectionAction", "KnowledgeBaseAction", "TicketAction"};
    // The global links are saved here and restored before the final comparison, so other tests
    // keep their values.
    const SupportLinks saved = CurrentSupportLinks();
    FakeTreeDrives drives;
    {
        // With empty links every support action is built hidden.
        CurrentSupportLinks() = SupportLinks{};
        TestWindow window(nullptr, &drives);
        for (const char *name : names)
            QVERIFY2(!window.findChild<QAction *>(QLatin1String(name))->isVisible(), name);
    }

    // Four links and two empty strings; the mail address opens as a mailto: URL and the web links
    // open unchanged.
    CurrentSupportLinks() = {QStringLiteral("help@example.org"), QStringLiteral("https://example.org/support"),
                             QStringLiteral("https://example.org/kb"), QStringLiteral("https://example.org/ticket"),
                             QString(), QString()};
    QStringList opened;
    SetUrlOpener([&opened](const QUrl &url) {
        opened << url.toString();
        return true;
    });
    // A second window is built after the links change; the first one was built with empty links.
    TestWindow window(nullptr, &drives);
    for (const char *name : names) {
        QAction *action = window.findChild<QAction *>(QLatin1String(name));
        QVERIFY(action->isVisible());
        action->trigger();
    }
    CurrentSupportLinks() = saved;
    QCOMPARE(opened, (QStringList{"mailto:help@example.org", "https://example.org/support",
                                  "https://example.org/kb", "https://example.org/ticket"}));
}

void TestMainWindow::logReportWhileBusy()
{
    FakeTreeDrives drives;
    TestWindow window(nullptr, &drives);
    window.show();
    // One log entry, so an idle window enables Save.
    LogReportWindow->AppendLogEntry(QStringLiteral("t"), QStringLiteral("s"), QStringLiteral("x"));
    QVERIFY(LogReportWindow->SaveLog->isEnabled());

    // WorkerBusy is set only around the trigger, so what is checked afterwards is the state the
    // busy opening left.
    WorkerBusy = 1;
    window.findChild<QAction *>(QStringLiteral("LogReportAction"))->trigger();
    WorkerBusy = 0;
    // Opened while busy, the log window is modal and both Save and Clear are disabled.
    QVERIFY(LogReportWindow->isVisible());
    QVERIFY(LogReportWindow->isModal());
    QVERIFY(!LogReportWindow->SaveLog->isEnabled());
    QVERIFY(!LogReportWindow->ClearLog->isEnabled());
    LogReportWindow->hide();

    // Opened while idle, the buttons follow: nothing runs.
    window.OnLogReport();
    QVERIFY(LogReportWindow->SaveLog->isEnabled());
    QVERIFY(LogReportWindow->ClearLog->isEnabled());
    LogReportWindow->hide();
}

void TestMainWindow::deviceAccessWarning()
{
    // Two devices whose nodes cannot be opened (missing here): the box names
    // the player and the system's reason, and says nothing of the internal
    // disk, which no mode reads, nor of root or the disk group.
    FakeSystem::Device internal;
    internal.name = QStringLiteral("sda");
    internal.sizeBytes = 64ULL << 20;
    // makeNode false leaves the device without a node, so opening it fails with the system's "No
    // such file or directory".
    internal.makeNode = false;
    m_system->addDevice(internal);
    FakeSystem::Device player;
    player.name = QStringLiteral("sdb");
    player.sizeBytes = 32ULL << 20;
    player.bus = FakeSystem::Bus::Usb;
    player.minor = 16;
    player.makeNode = false;
    m_system->addDevice(player);

    FakeTreeDrives drives;
    TestWindow window(nullptr, &drives);
    window.show();
    // The warning may come after show returns, so events are processed until it appears.
    QTRY_COMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown[0].icon, QMessageBox::Warning);
    // The message holds the fake tree's device directory, the player's name and the error text,
    // and says nothing of sda.
    QCOMPARE(m_prompts->shown[0].text, QStringLiteral("The device %1/sdb cannot be read: No such file or directory.")
                                           .arg(m_system->devDir()));
    // Once per program run, not at every refresh.
    window.RefreshVolumeList();
    // Processing events gives any warning posted by the refresh a chance to appear before the
    // count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(m_prompts->shown.size(), 1);
}

// Creates the application object the widget tests need and runs every test slot.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
