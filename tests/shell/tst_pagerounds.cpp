// Round trips through the pages, as a user goes on making them: every path
// from the main window and back to it, and each page's own Continue or mode
// click again after Back, several rounds over. The pages and result windows
// a round leaves behind go, with their threads, when the next round replaces
// them: after the last round the same windows exist (shown or hidden) as
// after the first, and no program-wide pointer names a window that is gone.
// Over a fake USB player whose volume holds an iTunesDB (so the song-title
// copy runs in every scan of it), a saved scan file, a volume image and an
// iPod image.

#include "fakesystem.h"
#include "hfsgen.h"
#include "itunesdbgen.h"
#include "partmapgen.h"
#include "quickscan.h"
#include "resultwindow.h"

#include "browser/browserglobals.h"
#include "browser/finddialog.h"
#include "browser/preview/previewtextedit.h"
#include "browser/qfileview.h"
#include "gui/qlogreport.h"
#include "gui/recentfile.h"
#include "gui/scriptedprompts.h"
#include "gui/shellglobals.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/imageglobals.h"
#include "media/mediaglobals.h"
#include "raw/rawglobals.h"
#include "shell/mybutton.h"
#include "shell/qcreateimage.h"
#include "shell/qgridprogress.h"
#include "shell/qmorvanemainwindow.h"
#include "shell/qrecoveryfromimage.h"
#include "shell/qsavedscanrecovery.h"
#include "shell/qselectvolumedialog.h"

#include <QBuffer>
#include <QImage>
#include <QStandardPaths>
#include <QtTest>

using eventwait::ProcessEventsUntil;

namespace {

constexpr uint64_t PlayerSectors = 16000;
constexpr uint64_t PlayerVolumeStart = 64 + 1024;
constexpr int Rounds = 3;

enum class Path {
    QuickHome,               // Quick Recovery, Find and a preview, Home
    DeletedBack,             // Deleted File Recovery, Back
    ResumeScanHome,          // Resume Recovery tab, a scan file, Continue, Home
    ResumeImageHome,         // ... a volume image, Continue, Quick Recovery, Home
    VolumePageBack,          // ... an iPod image, Continue, Quick Recovery, the volume page's Back
    VolumePageResultHome,    // ... the volume page's Continue, Home
    CreateImageBack,         // Create Image tab, Back
    CreateImageNoHome,       // ... an image made, No to recovering from it, Home
    CreateImageYesVolumeHome,// ... Yes, Quick Recovery, the volume page's Home
    // Rounds on one page, opened once from the main window:
    ResumeContinueBack,      // the resume page's Continue, the result window's Back
    ImageModeBack,           // the image page's Quick Recovery, Back
    VolumeContinueBack,      // the volume page's Continue, Back
    CreateContinueNo,        // the image creation page's Continue, No
};

// What exists after a round: every window (shown or hidden) and the result
// windows among them.
struct Census {
    int windows = 0;
    int resultWindows = 0;
    int pages = 0;   // the main window's pages and everything below them
};

QList<const QWidget *> resultWindows()
{
    QList<const QWidget *> views;
    for (QWidget *w : QApplication::allWidgets())
        if (qobject_cast<QFileView *>(w))
            views << w;
    return views;
}

// The one visible window of that class.
template <class T> T *shown()
{
    T *found = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible()) {
            if (found)
                return nullptr;
            found = t;
        }
    return found;
}

// A picture the signature search finds.
QByteArray picture()
{
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, (x ^ y) * 3));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A volume with a song listed in an iTunesDB, a note, a picture and a larger
// file.
hfsgen::VolumePlan playerPlan()
{
    itunesdbgen::Database db;
    itunesdbgen::Section tracks;
    tracks.tracks << itunesdbgen::Song(QStringLiteral("Morning Song"), QStringLiteral(":iPod_Control:Music:F00:ABCD.mp3"));
    db.sections = {tracks};
    const QList<QPair<QString, QByteArray>> files{
        {QStringLiteral("/iPod_Control/Music/F00/ABCD.mp3"), hfsgen::PatternBytes(40000, 3)},
        {QStringLiteral("/iPod_Control/iTunes/iTunesDB"), itunesdbgen::Write(db)},
        {QStringLiteral("/notes.txt"), QByteArray("Notes on the player.\n")},
        {QStringLiteral("/Photos/big.bin"), hfsgen::PatternBytes(200000, 9)},
        {QStringLiteral("/Photos/picture.png"), picture()},
    };
    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("Player");
    plan.totalBytes = 4ull << 20;
    for (const auto &[path, data] : files) {
        hfsgen::Entry e;
        e.path = path;
        e.data = data;
        plan.entries << e;
    }
    return plan;
}

} // namespace

class TestPageRounds : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rounds_data();
    void rounds();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    void addPlayer();

    // The steps of the rounds; each leaves the next window shown, or fails.
    void openTab(int index);
    void clickMode(const char *button);
    void continueOnResumePage();
    void quickOnImagePage();
    void continueOnVolumePage();
    void leaveResults(bool home, bool findAndPreview = false);
    void makeImage(QMessageBox::StandardButton recover);
    void round(Path path, int n);
    Census census() const;

    QTemporaryDir m_dir;
    QString m_scan;
    PlatformPathsGuard *m_paths = nullptr;
    FakeSystem *m_system = nullptr;
    ScopedScriptedPrompts *m_prompts = nullptr;
    QMorvaneMainWindow *m_window = nullptr;
    int m_images = 0;
};

void TestPageRounds::initTestCase()
{
    Q_INIT_RESOURCE(images);
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    HeaderFilePath = qEnvironmentVariable("MZ_RESOURCES_DIR") + QStringLiteral("/HeaderFile.cfg");
    QVERIFY(QFileInfo::exists(HeaderFilePath));
    QString error;

    // A bare volume, a scan file of it, and a volume image of it.
    const QString volume = path("volume.img");
    QVERIFY2(hfsgen::WriteVolume(playerPlan(), volume, 0, nullptr, &error), qPrintable(error));
    DRIVEINFO *record = quickscan::WholeFileVolume(volume, false);
    m_scan = path("saved.scan");
    bool written = false;
    const quickscan::Result scan = quickscan::RunQuickScan(record, 30000, {}, [&](QMacFileSysThread &engine) {
        uint8_t block[32] = "Player";
        written = engine.WriteScanInfoFile(record, m_scan, 0, QString::fromUtf8(TextField(record->devicePath)),
                                           block, &error);
    });
    FreeDriveRecord(record);
    ClearResultItemList();
    QVERIFY(scan.finished);
    QVERIFY2(written, qPrintable(error));
    QVERIFY(QFile::copy(volume, path("volume.dmg")));
    QVERIFY(partmapgen::AppendImageTrailer(path("volume.dmg"), ImageKindVolume, uint32_t((4ull << 20) / 512), 512));

    // An image of a whole iPod: its map and the same volume.
    const QString ipod = path("ipod.dmg");
    QVERIFY(partmapgen::WriteDisk(partmapgen::IpodLayout(PlayerSectors, 1024, "Player"), ipod, &error));
    QVERIFY2(hfsgen::WriteVolume(playerPlan(), ipod, PlayerVolumeStart * 512, nullptr, &error), qPrintable(error));
    QVERIFY(partmapgen::AppendImageTrailer(ipod, ImageKindIpod, uint32_t(PlayerSectors), 512));
}

void TestPageRounds::init()
{
    m_paths = new PlatformPathsGuard;
    m_system = new FakeSystem;
    QVERIFY(m_system->isValid());
    m_system->apply();
    m_prompts = new ScopedScriptedPrompts;
    FreeDriveList();
    ClearResultItemList();
    resultwindow::ResetScanFlags();
    SourceIsIpod = 0;
    ImageOfDevice = ImageOfVolume = 0;
    CreateImageMode = 0;
    QFile::remove(RecentFilePath());
    addPlayer();
}

void TestPageRounds::cleanup()
{
    delete m_window;
    m_window = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete m_prompts;
    delete m_system;
    delete m_paths;
    FreeDriveList();
    ClearResultItemList();
    WorkerBusy = 0;
    AbortRequested = 0;
}

void TestPageRounds::addPlayer()
{
    QVERIFY(AddInternalHfsDisk(*m_system));
    FakeSystem::Device player;
    player.name = QStringLiteral("sdb");
    player.sizeBytes = PlayerSectors * 512;
    player.bus = FakeSystem::Bus::Usb;
    player.vendor = QStringLiteral("Apple");
    player.model = QStringLiteral("iPod");
    player.minor = 16;
    const QString node = m_system->addDevice(player);
    QString error;
    QVERIFY(partmapgen::WriteDisk(partmapgen::IpodLayout(PlayerSectors, 1024, "Player"), node, &error));
    QVERIFY2(hfsgen::WriteVolume(playerPlan(), node, PlayerVolumeStart * 512, nullptr, &error), qPrintable(error));
}

Census TestPageRounds::census() const
{
    Census c;
    c.windows = int(QApplication::topLevelWidgets().size());
    c.resultWindows = int(resultWindows().size());
    c.pages = int(m_window->findChildren<QDialog *>().size());
    return c;
}

void TestPageRounds::openTab(int index)
{
    QVERIFY(m_window->isVisible());
    m_window->tabWidget->setCurrentIndex(index);
    QVERIFY(m_window->isHidden());
}

void TestPageRounds::clickMode(const char *button)
{
    QVERIFY(m_window->isVisible());
    auto *mode = m_window->findChild<MyButton *>(QString::fromLatin1(button));
    QVERIFY(mode);
    QTest::mouseClick(mode, Qt::LeftButton);
    QVERIFY(m_window->isHidden());
    QVERIFY(shown<QFileView>());
}

void TestPageRounds::continueOnResumePage()
{
    QSavedScanRecovery *page = shown<QSavedScanRecovery>();
    QVERIFY(page);
    QVERIFY(page->StartButton->isEnabled());
    page->StartButton->click();
    QVERIFY(page->isHidden());
}

void TestPageRounds::quickOnImagePage()
{
    QRecoveryFromImage *page = shown<QRecoveryFromImage>();
    QVERIFY(page);
    QVERIFY(page->QuickButton()->isEnabled());
    page->QuickButton()->click();
    QVERIFY(page->isHidden());
}

void TestPageRounds::continueOnVolumePage()
{
    QSelectVolumeDialog *page = shown<QSelectVolumeDialog>();
    QVERIFY(page);
    QTreeWidgetItem *volume = page->ImageRow() ? page->ImageRow()->child(0) : nullptr;
    QVERIFY(volume);
    page->GetSelectedDrive(volume, 0);
    QVERIFY(page->ContinueButton->isEnabled());
    page->ContinueButton->click();
    QVERIFY(page->isHidden());
}

void TestPageRounds::leaveResults(bool home, bool findAndPreview)
{
    QFileView *view = shown<QFileView>();
    QVERIFY(view);
    QVERIFY(ProcessEventsUntil([view] {
        return (view->MacFileSysThread().isFinished() || view->RawRecoveryThread().isFinished())
               && view->HomeButton->isEnabled();
    }));
    QCoreApplication::processEvents();
    QVERIFY2(view->isVisible(), "the scan found nothing");
    if (findAndPreview) {
        // The Find dialog, a hit, and the preview of the file it selects.
        view->FindButton->click();
        auto *find = view->findChild<FindDlg *>();
        QVERIFY(find && find->isVisible());
        find->m_pFindLineEdit->setText(QStringLiteral("notes"));
        find->FindName();
        QTreeWidgetItem *hit = view->FileFolderTree->currentItem();
        QVERIFY(hit);
        QCOMPARE(hit->text(0), QStringLiteral("notes.txt"));
        // Read off the GUI thread, then shown.
        QVERIFY(ProcessEventsUntil([view] { return view->PreviewTextView->isVisible(); }));
    }
    // Not saving the scan information (a loaded scan does not ask).
    if (ScanInfoSaved == 0)
        m_prompts->answers = {QMessageBox::No};
    (home ? view->HomeButton : view->BackButton)->click();
    QVERIFY(view->isHidden());
    QVERIFY(m_prompts->answers.isEmpty());
}

void TestPageRounds::makeImage(QMessageBox::StandardButton recover)
{
    QCreateImage *page = shown<QCreateImage>();
    QVERIFY(page);
    QTreeWidgetItem *media = nullptr;
    for (int i = 0; i < page->CreateImageTreeWidget->topLevelItemCount(); ++i)
        if (page->CreateImageTreeWidget->topLevelItem(i)->text(0) == QLatin1String("Removable Media"))
            media = page->CreateImageTreeWidget->topLevelItem(i);
    QVERIFY(media && media->childCount() == 1);
    page->OnItemSelected(media->child(0), 0);
    QVERIFY(page->ContinueButton->isEnabled());
    m_prompts->paths = {path(QStringLiteral("made%1.dmg").arg(++m_images))};
    m_prompts->answers = {recover};
    page->ContinueButton->click();
    QGridProgress *progress = shown<QGridProgress>();
    QVERIFY(progress);
    QVERIFY(ProcessEventsUntil([progress] { return progress->isHidden(); }));
    if (recover == QMessageBox::No)
        QVERIFY(page->isVisible());
    else
        QVERIFY(shown<QRecoveryFromImage>());
}

void TestPageRounds::round(Path path, int n)
{
    switch (path) {
    case Path::QuickHome:
        clickMode("QuickButton");
        leaveResults(true, true);
        break;
    case Path::DeletedBack:
        clickMode("DeletedFileButton");
        leaveResults(false);
        break;
    case Path::ResumeScanHome:
        QVERIFY(WriteRecentFile(m_scan));
        openTab(1);
        continueOnResumePage();
        leaveResults(true);
        break;
    case Path::ResumeImageHome:
        QVERIFY(WriteRecentFile(this->path("volume.dmg")));
        openTab(1);
        continueOnResumePage();
        quickOnImagePage();
        leaveResults(true);
        break;
    case Path::VolumePageBack:
    case Path::VolumePageResultHome:
        QVERIFY(WriteRecentFile(this->path("ipod.dmg")));
        openTab(1);
        continueOnResumePage();
        quickOnImagePage();
        if (path == Path::VolumePageBack) {
            QSelectVolumeDialog *volumes = shown<QSelectVolumeDialog>();
            QVERIFY(volumes);
            volumes->BackButton->click();
        } else {
            continueOnVolumePage();
            leaveResults(true);
        }
        break;
    case Path::CreateImageBack:
        openTab(2);
        QVERIFY(shown<QCreateImage>());
        shown<QCreateImage>()->BackButton->click();
        break;
    case Path::CreateImageNoHome:
        openTab(2);
        makeImage(QMessageBox::No);
        shown<QCreateImage>()->HomeButton->click();
        break;
    case Path::CreateImageYesVolumeHome: {
        openTab(2);
        makeImage(QMessageBox::Yes);
        quickOnImagePage();
        QSelectVolumeDialog *volumes = shown<QSelectVolumeDialog>();
        QVERIFY(volumes);
        volumes->HomeButton->click();
        break;
    }
    case Path::ResumeContinueBack:
        if (n == 1) {
            QVERIFY(WriteRecentFile(m_scan));
            openTab(1);
        }
        continueOnResumePage();
        leaveResults(false);
        QVERIFY(shown<QSavedScanRecovery>());
        return;
    case Path::ImageModeBack:
        if (n == 1) {
            QVERIFY(WriteRecentFile(this->path("volume.dmg")));
            openTab(1);
            continueOnResumePage();
        }
        quickOnImagePage();
        leaveResults(false);
        QVERIFY(shown<QRecoveryFromImage>());
        return;
    case Path::VolumeContinueBack:
        if (n == 1) {
            QVERIFY(WriteRecentFile(this->path("ipod.dmg")));
            openTab(1);
            continueOnResumePage();
            quickOnImagePage();
        }
        continueOnVolumePage();
        leaveResults(false);
        QVERIFY(shown<QSelectVolumeDialog>());
        return;
    case Path::CreateContinueNo:
        if (n == 1)
            openTab(2);
        makeImage(QMessageBox::No);
        return;
    }
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_window->tabWidget->currentIndex(), 0);
}

void TestPageRounds::rounds_data()
{
    QTest::addColumn<int>("path");
    QTest::newRow("Quick Recovery, Find, preview, Home") << int(Path::QuickHome);
    QTest::newRow("Deleted File Recovery, Back") << int(Path::DeletedBack);
    QTest::newRow("resume: scan file, Home") << int(Path::ResumeScanHome);
    QTest::newRow("resume: volume image, Quick Recovery, Home") << int(Path::ResumeImageHome);
    QTest::newRow("resume: iPod image, volume page, Back") << int(Path::VolumePageBack);
    QTest::newRow("resume: iPod image, volume page, result, Home") << int(Path::VolumePageResultHome);
    QTest::newRow("create image: Back") << int(Path::CreateImageBack);
    QTest::newRow("create image: image, No, Home") << int(Path::CreateImageNoHome);
    QTest::newRow("create image: image, Yes, volume page, Home") << int(Path::CreateImageYesVolumeHome);
    QTest::newRow("resume page: Continue, Back") << int(Path::ResumeContinueBack);
    QTest::newRow("image page: Quick Recovery, Back") << int(Path::ImageModeBack);
    QTest::newRow("volume page: Continue, Back") << int(Path::VolumeContinueBack);
    QTest::newRow("image creation page: Continue, No") << int(Path::CreateContinueNo);
}

void TestPageRounds::rounds()
{
    QFETCH(int, path);
    m_window = new QMorvaneMainWindow;
    m_window->show();
    QCOMPARE(IpodVolumePresent, 1);

    Census first;
    for (int n = 1; n <= Rounds; ++n) {
        round(Path(path), n);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(int(WorkerBusy), 0);
        QCOMPARE(int(AbortRequested), 0);
        // The last result window made, or none: never one that is gone.
        QVERIFY(!ActiveFileView || resultWindows().contains(static_cast<const QWidget *>(ActiveFileView)));
        const Census now = census();
        if (n == 1) {
            first = now;
            continue;
        }
        QCOMPARE(now.resultWindows, first.resultWindows);
        QCOMPARE(now.pages, first.pages);
        QCOMPARE(now.windows, first.windows);
    }
    QVERIFY(first.resultWindows <= 1);
}

QTEST_MAIN(TestPageRounds)
#include "tst_pagerounds.moc"
