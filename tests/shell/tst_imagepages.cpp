// The image creation page and the image progress page with its sector grid:
// what the page lists and picks, the image files it refuses, a player whose
// sectors carry their own numbers imaged through both pages, the end of the
// job (recover from the image, go back, a full disk, a stop), and the grid's
// cells, colours and tool tips.

#include "fakesystem.h"
#include "filesizelimit.h"
#include "hfsgen.h"
#include "partmapgen.h"
#include "resultwindow.h"
#include "savingrun.h"

#include "browser/qfileview.h"
#include "browser/saving/qsavingfilesthread.h"
#include "gui/qlogreport.h"
#include "gui/scriptedprompts.h"
#include "gui/shellglobals.h"
#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/imageglobals.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/partitionmap.h"
#include "media/qcreateimagethread.h"
#include "media/sectorreader.h"
#include "shell/drivesource.h"
#include "shell/mybutton.h"
#include "shell/qcreateimage.h"
#include "shell/qgridprogress.h"
#include "shell/qgridview.h"
#include "shell/qmorvanemainwindow.h"
#include "shell/qrecoveryfromimage.h"

#include <QLabel>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>
#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

using resultwindow::WaitForScanEnd;

namespace {

// 16000 sectors of 512 bytes; spread over a grid whose last cell is 1538, that is 16000 / 1538 =
// 10 sectors per cell, the value deviceImagedThroughThePages checks.
constexpr uint64_t PlayerSectors = 16000;
// 64 + 1024 = 1088, the sector where addDevices writes the HFS+ volume and where
// recoveryFromTheNewIpodImage expects the image's volume to start.
constexpr uint64_t PlayerVolumeStart = 64 + 1024;

// Sector s: its number, then bytes that depend on s and their place.
QByteArray stampedSector(uint64_t s)
{
    // The first 8 bytes hold s in little-endian order, so any sector copied into an image can be
    // identified.
    QByteArray b(512, '\0');
    qToLittleEndian<quint64>(s, b.data());
    // Bytes 8 to 511 follow (s × 131 + k × 7) mod 256; e.g. sector 1, byte 8 is (131 + 56) & 0xFF
    // = 187.
    for (int k = 8; k < 512; ++k)
        b[k] = char((s * 131 + uint64_t(k) * 7) & 0xFF);
    return b;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, which never equals non-empty expected
    // content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

hfsgen::Entry file(const QString &path, const QByteArray &data)
{
    hfsgen::Entry e;
    e.path = path;
    e.data = data;
    // Fixed creation time and a modification time 60 seconds later, so every generated file
    // carries the same dates.
    e.createDate = 3'610'000'000u;
    e.modifyDate = e.createDate + 60;
    return e;
}

// Records made by hand, for sources no device tree can give.
class RecordDrives : public DriveSource
{
public:
    // Templates; parentId 0 marks a device and any other value a volume belonging to the nearest
    // device listed before it.
    QList<DRIVEINFO> records;   // ids and links are set when listed
    // Rebuilds the global drive list from the templates: each copy gets the next NextDriveId, and
    // a volume's parentId becomes the id of the most recent device. Example: device, volume,
    // volume become ids n, n+1, n+2, both volumes with parentId n.
    void RefreshDriveList() override
    {
        // Frees the previous list first so repeated refreshes do not pile up records.
        FreeDriveList();
        uint32_t deviceId = 0;
        for (const DRIVEINFO &r : std::as_const(records)) {
            DRIVEINFO *copy = NewDriveRecord();
            *copy = r;
            // The copy's link is cleared so it carries nothing over from the template.
            copy->next = nullptr;
            copy->id = NextDriveId++;
            if (r.parentId == 0)
                deviceId = copy->id;
            else
                copy->parentId = deviceId;
            AppendDriveRecord(copy);
        }
    }
};

// A removable block-storage device of sectors × bps bytes; its size text is "8 MB" whatever the
// size is.
DRIVEINFO handDevice(const QString &path, uint64_t sectors, uint32_t bps)
{
    DRIVEINFO r{};
    SetPathField(r.devicePath, QFile::encodeName(path));
    CopyTextField(r.displayName, QByteArray("Hand Player"));
    r.kind = DriveKindBlockStorage;
    r.removable = 1;
    r.bytesPerSector = bps;
    r.sizeBytes = sectors * bps;
    CopyTextField(r.sizeText, QByteArray("8 MB"));
    return r;
}

// A removable 512-byte-sector volume of count sectors from first; plainHfs and base give the plain
// HFS case, whose selection starts at base (see selection_data).
DRIVEINFO handVolume(const QString &path, uint64_t first, uint64_t count, bool plainHfs, uint32_t base)
{
    DRIVEINFO r{};
    SetPathField(r.devicePath, QFile::encodeName(path));
    CopyTextField(r.displayName, QByteArray("Hand Volume"));
    CopyTextField(r.volumeName, QByteArray("Hand Volume"));
    r.removable = 1;
    r.parentId = 1;   // replaced by the device's id
    r.firstSector = first;
    r.sectorCount = count;
    r.plainHfs = plainHfs ? 1 : 0;
    r.hfsBaseSector = base;
    r.bytesPerSector = 512;
    return r;
}

// A null parent or no match gives nullptr, so a failed topRow lookup can be passed straight in.
QTreeWidgetItem *childNamed(QTreeWidgetItem *parent, const QString &name)
{
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == name)
            return parent->child(i);
    return nullptr;
}

QTreeWidgetItem *topRow(QTreeWidget *tree, const QString &name)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name)
            return tree->topLevelItem(i);
    return nullptr;
}

// Shows the image creation page with its sources listed; the row of the
// removable device "Hand Player" (null when it is not listed).
QTreeWidgetItem *showHandPlayer(QCreateImage &page)
{
    // Shown before listing, in the same order listedPage uses.
    page.show();
    page.RefreshImageSources();
    return childNamed(topRow(page.CreateImageTreeWidget, QStringLiteral("Removable Media")),
                      QStringLiteral("Hand Player"));
}

// Reads stop at the first one once armed, until the test lets them go on.
QSemaphore readReached;
// holdingHook, once armed, makes the worker release readReached and wait on readGate, letting the
// test act while a read is pending.
QSemaphore readGate;
std::atomic<bool> holdReads{false};
bool holdingHook(const char *, uint64_t, uint64_t, uint64_t *)
{
    // exchange(false) disarms as it checks, so only the first read after arming is held; later
    // reads pass straight through.
    if (holdReads.exchange(false)) {
        readReached.release();
        readGate.acquire();
    }
    // Returns false in every case; the hook only delays the read.
    return false;
}

// The read that crosses cutAtByte cuts the file cutPath to nothing, as a
// detached loop device then reads.
std::atomic<uint64_t> cutAtByte{UINT64_MAX};
// cutAtByte at UINT64_MAX means disarmed.
QByteArray cutPath;
bool cuttingHook(const char *path, uint64_t offset, uint64_t size, uint64_t *)
{
    const uint64_t at = cutAtByte.load();
    // Fires for the read whose range [offset, offset + size) holds cutAtByte; at − offset < size
    // avoids adding offset and size. Example: cutAtByte 512000, a read at offset 510976 of 4096
    // bytes gives 1024 < 4096, so that read cuts the file.
    if (cutPath == path && at >= offset && at - offset < size) {
        // Disarmed before truncating so the file is cut once only.
        cutAtByte = UINT64_MAX;
        if (::truncate(path, 0) != 0)
            qWarning("truncate failed");
    }
    return false;
}

// The text of each message the scripted prompts showed, in order.
QStringList shownTexts(const ScriptedPrompts &prompts)
{
    QStringList out;
    for (const ScriptedPrompts::Shown &s : prompts.shown)
        out << s.text;
    return out;
}

} // namespace

// init and cleanup run around every slot, so each starts with a fresh fake system, scripted
// prompts, log window, empty drive list and reset image flags.
class TestImagePages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listsRemovableMedia();
    void noRemovableMedia();
    void selection_data();
    void selection();
    void refusedSources_data();
    void refusedSources();
    void refusedDestinations_data();
    void refusedDestinations();
    void suffixAdded();
    void deviceImagedThroughThePages();
    void attachedCopyImagedThroughThePages();
    void sourceEndingInsideASector();
    void recoveryFromTheNewIpodImage();
    void volumeImageRecoveredThroughThePages();
    void diskFullOffersNoRecovery();
    void sourceGoneOffersNoRecovery();
    void stopDuringAndAfterTheJob();
    void closing();
    void escapeAndCloseBox();
    void mainWindowOpensThePage();
    void loadImageTrailer_data();
    void loadImageTrailer();

    void cellAt_data();
    void cellAt();
    void tooltips_data();
    void tooltips();
    void colours_data();
    void colours();
    void marks();
    void nothingPaintedWhileStopping();

private:
    // Every path lies in m_dir, which lasts for the whole run, so files one slot writes are still
    // there for later slots.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The fake tree: an internal disk (with a volume) and, unless told not
    // to, the USB player: stamped sectors, an iPod map and an HFS+ volume.
    // attachedCopy: the player's dd copy attached as a loop device instead.
    void addDevices(bool player = true, bool attachedCopy = false);
    QCreateImage *listedPage();
    QGridProgress *imageThroughThePages(QCreateImage *page, const QString &rowName, bool volume,
                                        const QString &imagePath);
    // Whether imagePath holds every sector of the player, then the trailer
    // of an iPod image of them.
    bool isPlayerImage(const QString &imagePath) const;

    // Created once with the test object; initTestCase fails the run when it could not be made.
    QTemporaryDir m_dir;
    PlatformPathsGuard *m_paths = nullptr;
    FakeSystem *m_system = nullptr;
    ScopedScriptedPrompts *m_prompts = nullptr;
    QLogReport *m_log = nullptr;
    // Path of the player's backing node as addDevice returned it; isPlayerImage and the volume
    // checks read it.
    QString m_playerNode;
    // Path and content of each file written into the player's volume, compared with the files
    // saved after a recovery.
    QMap<QString, QByteArray> m_playerFiles;
    // Pages made with new and no parent; cleanup deletes them.
    QList<QObject *> m_owned;
};

void TestImagePages::initTestCase()
{
    Q_INIT_RESOURCE(images);
    QVERIFY(m_dir.isValid());
    // Redirects QStandardPaths locations to test folders for the whole run.
    QStandardPaths::setTestModeEnabled(true);
}

void TestImagePages::init()
{
    // Each helper is created per slot and deleted in cleanup in reverse order.
    m_paths = new PlatformPathsGuard;
    m_system = new FakeSystem;
    QVERIFY(m_system->isValid());
    m_system->apply();
    m_prompts = new ScopedScriptedPrompts;
    m_log = new QLogReport;
    LogReportWindow = m_log;
    FreeDriveList();
    // The drive list and image flags are globals the pages share, so each slot starts from zero.
    KeepDriveList = ImageOfDevice = ImageOfVolume = SourceIsImage = SourceIsIpod = 0;
    WorkerBusy = 0;
    AbortRequested = 0;
    CreateImageMode = 0;
    SetSectorFaultHook(nullptr);
    // A copy buffer of 2048 bytes, four 512-byte sectors, so an image is copied in many steps.
    QCreateImageThread::SetCopyBufferBytesForTests(2048);
    // Removed so a slot finds the recent-file record only if its own job wrote one.
    QFile::remove(QGridProgress::RecentFilePath());
}

void TestImagePages::cleanup()
{
    // Pages go first, while the log, prompts and fake system they used still exist.
    qDeleteAll(m_owned);
    m_owned.clear();
    SetSectorFaultHook(nullptr);
    cutAtByte = UINT64_MAX;
    cutPath.clear();
    // 0 in place of the 2048 set in init.
    QCreateImageThread::SetCopyBufferBytesForTests(0);
    // Cleared before the log window is deleted so the global never points at a destroyed window.
    LogReportWindow = nullptr;
    delete m_log;
    delete m_prompts;
    delete m_system;
    delete m_paths;
    FreeDriveList();
    ClearResultItemList();
}

// Adds the internal disk, then, unless told not to, the player: every sector stamped, the iPod
// partition map written over its start and the HFS+ volume at sector 1088, so sectors outside
// those structures keep their stamps.
void TestImagePages::addDevices(bool player, bool attachedCopy)
{
    QVERIFY(AddInternalHfsDisk(*m_system));
    if (!player)
        return;

    FakeSystem::Device device;
    device.name = QStringLiteral("sdb");
    device.sizeBytes = PlayerSectors * 512;
    device.bus = FakeSystem::Bus::Usb;
    device.vendor = QStringLiteral("Apple");
    device.model = QStringLiteral("iPod");
    device.minor = 16;
    // For the attached copy the USB device is replaced by a loop device backed by the named file;
    // the same data is then written to its node.
    if (attachedCopy)
        device = FakeSystem::LoopDevice(QStringLiteral("loop0"), PlayerSectors * 512,
                                        QStringLiteral("/home/user/copies/ipod-copy.img"), 0);
    m_playerNode = m_system->addDevice(device);
    {
        QFile f(m_playerNode);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 16000 stamped sectors, written one at a time.
        for (uint64_t s = 0; s < PlayerSectors; ++s)
            f.write(stampedSector(s));
    }
    QVERIFY(partmapgen::WriteDisk(partmapgen::IpodLayout(PlayerSectors, 1024, "Player"), m_playerNode));
    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("Player");
    // 4 << 20 = 4194304 bytes, 8192 sectors, which fits in the 16000 − 1088 = 14912 sectors from
    // the volume start.
    plan.totalBytes = 4ull << 20;
    plan.entries << file("/iPod_Control/Music/F00/song.mp3", hfsgen::PatternBytes(70000, 3))
                 << file("/Notes/notes.txt", QByteArray("Notes on the player.\n"))
                 << file("/Photos/big.bin", hfsgen::PatternBytes(300000, 9));
    m_playerFiles.clear();
    for (const hfsgen::Entry &e : std::as_const(plan.entries))
        m_playerFiles.insert(e.path, e.data);
    QString error;
    // The offset is in bytes: 1088 × 512 = 557056.
    QVERIFY2(hfsgen::WriteVolume(plan, m_playerNode, PlayerVolumeStart * 512, nullptr, &error), qPrintable(error));
}

// An image of the player is its 16000 × 512 = 8192000 bytes followed by a 512-byte trailer,
// 8192512 bytes in all; the leading bytes must equal the node exactly and the trailer must decode
// as an iPod image counting all 16000 sectors.
bool TestImagePages::isPlayerImage(const QString &imagePath) const
{
    const QByteArray image = readAll(imagePath);
    const QByteArray node = readAll(m_playerNode);
    IMAGETRAILER trailer{};
    return image.size() == qint64(PlayerSectors) * 512 + 512 && image.left(node.size()) == node
           && ImageTrailerFromBytes(image.constData() + PlayerSectors * 512, 512, trailer)
           && trailer.kind == uint32_t(ImageKindIpod) && trailer.sectorCount == uint32_t(PlayerSectors);
}

// The page is kept in m_owned so cleanup deletes it even when a check fails.
QCreateImage *TestImagePages::listedPage()
{
    auto *page = new QCreateImage;
    m_owned << page;
    page->show();
    page->RefreshImageSources();
    return page;
}

// Finds rowName under "Volume" or "Removable Media", selects it, queues imagePath for the save
// dialog and clicks Continue; returns the progress page, or nullptr when the row is missing or
// Continue stays disabled. Answers to later questions have to be queued by the caller beforehand.
QGridProgress *TestImagePages::imageThroughThePages(QCreateImage *page, const QString &rowName, bool volume,
                                                    const QString &imagePath)
{
    QTreeWidget *tree = page->CreateImageTreeWidget;
    QTreeWidgetItem *row = childNamed(topRow(tree, volume ? QStringLiteral("Volume") : QStringLiteral("Removable Media")),
                                      rowName);
    if (!row)
        return nullptr;
    page->OnItemSelected(row, 0);
    if (!page->ContinueButton->isEnabled())
        return nullptr;
    // Queued before the click, since the scripted prompts answer the save dialog from paths in
    // order.
    m_prompts->paths << imagePath;
    page->ContinueButton->click();
    return page->ProgressPage();
}

void TestImagePages::listsRemovableMedia()
{
    addDevices();
    QCreateImage *page = listedPage();
    QTreeWidget *tree = page->CreateImageTreeWidget;
    QCOMPARE(page->windowTitle(), QStringLiteral("Create Image"));
    QCOMPARE(page->size(), QSize(624, 500));
    QVERIFY(tree->isVisible());
    QVERIFY(!page->StatusLabel()->isVisible());
    // Column 1 holds the record id and is hidden; column 2 holds the size text after 25 spaces.
    QVERIFY(tree->isColumnHidden(1));
    QCOMPARE(tree->columnWidth(0), 300);
    QCOMPARE(tree->topLevelItemCount(), 2);
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Volume"));
    QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("Removable Media"));

    DRIVEINFO *player = nullptr;
    DRIVEINFO *volume = nullptr;
    // Finds the player and its volume in the global list to compare their stored fields with the
    // rows.
    for (DRIVEINFO *r = DriveListHead; r; r = r->next) {
        if (r->removable == 1 && r->parentId == 0 && r->kind == DriveKindBlockStorage)
            player = r;
        if (r->removable == 1 && r->parentId != 0)
            volume = r;
    }
    QVERIFY(player && volume);
    QTreeWidgetItem *media = tree->topLevelItem(1);
    QCOMPARE(media->childCount(), 1);
    QTreeWidgetItem *playerRow = media->child(0);
    QCOMPARE(playerRow->text(0), QString::fromUtf8(TextField(player->displayName)));
    QCOMPARE(playerRow->text(1), QString::number(player->id));
    QCOMPARE(playerRow->text(2), QString(25, ' ') + QString::fromUtf8(TextField(player->sizeText)));
    QCOMPARE(tree->topLevelItem(0)->childCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("Player"));
    QVERIFY(!page->ContinueButton->isEnabled());

    // A top-level row chooses nothing.
    page->OnItemSelected(playerRow, 0);
    QVERIFY(page->ContinueButton->isEnabled());
    // Selecting the group row after a device clears the choice: Continue is disabled and Source()
    // is null.
    page->OnItemSelected(media, 0);
    QVERIFY(!page->ContinueButton->isEnabled());
    QVERIFY(!page->Source());
}

void TestImagePages::noRemovableMedia()
{
    addDevices(false);
    QCreateImage page;
    // Before the first refresh the label shows the gathering text.
    QCOMPARE(page.StatusLabel()->text(), QStringLiteral("Gathering Device Information..."));
    page.show();
    page.RefreshImageSources();
    QVERIFY(page.StatusLabel()->isVisible());
    QCOMPARE(page.StatusLabel()->text(), QStringLiteral("    iPod not found !     \n   Please connect the iPod media."));
    // The status label takes the tree's place at the same geometry, and the tree stays empty, with
    // no "Volume" group either.
    QCOMPARE(page.StatusLabel()->geometry(), page.CreateImageTreeWidget->geometry());
    QCOMPARE(page.CreateImageTreeWidget->topLevelItemCount(), 0);
    QVERIFY(!page.ContinueButton->isEnabled());
}

void TestImagePages::selection_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<qulonglong>("first");
    QTest::addColumn<qulonglong>("end");
    QTest::addColumn<QString>("flags");   // ImageOfDevice, ImageOfVolume
    QTest::addColumn<QString>("name");    // the name proposed for the image
    // The device covers sectors 0 to 8000 and sets the flags 1 and 0.
    QTest::newRow("the device") << "Hand Player" << 0ull << 8000ull << "10" << "Hand Player.dmg";
    // An HFS+ volume runs from its first sector 100 to 100 + 1000 = 1100. The plain HFS row below
    // starts at its base 64 instead, with the same end.
    QTest::newRow("an HFS+ volume") << "Hand Volume" << 100ull << 1100ull << "01" << "iPod VolumeImage.dmg";
    // From its partition start, so the image holds the master directory
    // block, to the end of its allocation area, which is the partition's.
    QTest::newRow("a plain HFS volume") << "Plain Volume" << 64ull << 1100ull << "01" << "iPod VolumeImage.dmg";
}

void TestImagePages::selection()
{
    QFETCH(QString, row);
    QFETCH(qulonglong, first);
    QFETCH(qulonglong, end);
    QFETCH(QString, flags);
    QFETCH(QString, name);
    RecordDrives drives;
    // A device of 8000 sectors with two volumes of 1000 sectors at sector 100; the second, renamed
    // "Plain Volume", is plain HFS with base 64.
    drives.records << handDevice(path("hand.node"), 8000, 512) << handVolume(path("hand.node"), 100, 1000, false, 0);
    DRIVEINFO plain = handVolume(path("hand.node"), 100, 1000, true, 64);
    CopyTextField(plain.displayName, QByteArray("Plain Volume"));
    drives.records << plain;
    QCreateImage page(nullptr, &drives);
    page.show();
    page.RefreshImageSources();
    QTreeWidget *tree = page.CreateImageTreeWidget;
    QTreeWidgetItem *item = childNamed(topRow(tree, QStringLiteral("Volume")), row);
    if (!item)
        item = childNamed(topRow(tree, QStringLiteral("Removable Media")), row);
    QVERIFY(item);
    // Set to 4096 before selecting, so the comparison below proves selection writes the source's
    // 512-byte sector size.
    CurrentSectorSize = 4096;
    // Selected through column 2; the choice still goes through.
    page.OnItemSelected(item, 2);
    QVERIFY(page.ContinueButton->isEnabled());
    QCOMPARE(qulonglong(ImageStartSector), first);
    QCOMPARE(qulonglong(ImageEndSector), end);
    QCOMPARE(QString::number(ImageOfDevice) + QString::number(ImageOfVolume), flags);
    QCOMPARE(uint32_t(CurrentSectorSize), 512u);
    QCOMPARE(SelectedDevicePath, QFile::encodeName(path("hand.node")));

    // Cancelling the file dialog starts nothing.
    page.ContinueButton->click();
    // Continue opens one save dialog, whose proposed file name is the row's image name, e.g. "Hand
    // Player.dmg" for the device.
    QCOMPARE(m_prompts->dialogs.size(), 1);
    QCOMPARE(m_prompts->dialogs[0].kind, QStringLiteral("save"));
    QCOMPARE(m_prompts->dialogs[0].caption, QStringLiteral("Creating Media Image to Save"));
    QCOMPARE(QFileInfo(m_prompts->dialogs[0].start).fileName(), name);
    // Continue sets CreateImageMode to 1 even when the save dialog is cancelled.
    QCOMPARE(int(CreateImageMode), 1);
    QVERIFY(!page.ProgressPage());
    QVERIFY(page.isVisible());
}

void TestImagePages::refusedSources_data()
{
    QTest::addColumn<uint>("bps");
    QTest::addColumn<qulonglong>("sectors");
    QTest::addColumn<QString>("message");
    QTest::newRow("no sector size") << 0u << 8000ull << "sector size of 0 bytes";
    QTest::newRow("an odd sector size") << 520u << 8000ull << "sector size of 520 bytes";
    // 1 << 32 = 4294967296 sectors, one more than a 32-bit sector count holds.
    QTest::newRow("more sectors than a trailer counts") << 512u << (1ull << 32) << "more sectors";
    QTest::newRow("no sectors") << 512u << 0ull << "no sectors";
}

// The record's sector size is bps while sizeBytes always counts 512-byte sectors. OnContinue has
// to refuse before any save dialog, with one message naming the problem, and create no file.
void TestImagePages::refusedSources()
{
    QFETCH(uint, bps);
    QFETCH(qulonglong, sectors);
    QFETCH(QString, message);
    RecordDrives drives;
    DRIVEINFO device = handDevice(path("hand.node"), 0, 512);
    device.bytesPerSector = bps;
    // Example: the "no sectors" row gives sizeBytes 0.
    device.sizeBytes = sectors * 512;
    drives.records << device;
    QCreateImage page(nullptr, &drives);
    QTreeWidgetItem *item = showHandPlayer(page);
    QVERIFY(item);
    page.OnItemSelected(item, 0);
    m_prompts->paths << path("never.dmg");
    page.OnContinue();
    // No save dialog at all: the source is refused first.
    QCOMPARE(m_prompts->dialogs.size(), 0);
    QCOMPARE(m_prompts->shown.size(), 1);
    QVERIFY2(m_prompts->shown[0].text.contains(message), qPrintable(m_prompts->shown[0].text));
    QVERIFY(!page.ProgressPage());
    QVERIFY(!QFileInfo::exists(path("never.dmg")));
}

void TestImagePages::refusedDestinations_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("message");
    QTest::newRow("the source itself") << "@source" << "on the media being imaged";
    QTest::newRow("a folder") << "@folder" << "A folder of that name exists";
    QTest::newRow("a symbolic link") << "@link" << "symbolic link";
    QTest::newRow("a pipe") << "@pipe" << "regular file";
    QTest::newRow("a missing folder") << "@missing" << "cannot be saved there";
    // 130 letters plus ".dmg" plus the temporary folder's path exceed 127 bytes.
    QTest::newRow("a path longer than 127 bytes") << "@long" << "too long";
}

void TestImagePages::refusedDestinations()
{
    QFETCH(QString, destination);
    QFETCH(QString, message);
    // An 8000-sector source file that also serves as the "@source" destination.
    const QString source = path("refused-source.dmg");
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(8000 * 512));
    }
    QString target;
    if (destination == QLatin1String("@source")) {
        target = source;
    } else if (destination == QLatin1String("@folder")) {
        target = path("afolder.dmg");
        QVERIFY(QDir().mkpath(target));
    } else if (destination == QLatin1String("@link")) {
        target = path("alink.dmg");
        QFile::remove(target);
        // The link points at a file that never exists, so a write through it would create
        // elsewhere.dmg, which the last check rules out.
        QVERIFY(QFile::link(path("elsewhere.dmg"), target));
    } else if (destination == QLatin1String("@pipe")) {
        target = path("apipe.dmg");
        QFile::remove(target);
        // A named pipe, refused as not a regular file.
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    } else if (destination == QLatin1String("@missing")) {
        target = path("no/such/folder/x.dmg");
    } else {
        target = path(QString(130, 'n') + QStringLiteral(".dmg"));
    }
    RecordDrives drives;
    drives.records << handDevice(source, 8000, 512);
    QCreateImage page(nullptr, &drives);
    page.OnItemSelected(showHandPlayer(page), 0);
    m_prompts->paths << target;
    page.OnContinue();
    QCOMPARE(m_prompts->shown.size(), 1);
    QVERIFY2(m_prompts->shown[0].text.contains(message), qPrintable(m_prompts->shown[0].text));
    QVERIFY(!page.ProgressPage());
    QVERIFY(page.isVisible());
    // Nothing was written anywhere.
    QCOMPARE(QFileInfo(source).size(), qint64(8000 * 512));
    // Together with the size check above, nothing was written through the link or over the source.
    QVERIFY(!QFileInfo::exists(path("elsewhere.dmg")));
}

void TestImagePages::suffixAdded()
{
    const QString source = path("suffix-source.img");
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(3000 * 512));
    }
    RecordDrives drives;
    drives.records << handDevice(source, 3000, 512);
    QCreateImage page(nullptr, &drives);
    QTreeWidgetItem *row = showHandPlayer(page);
    page.OnItemSelected(row, 0);

    // An existing file of the suffixed name is replaced only when the user says so.
    {
        QFile f(path("copy.dmg"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    m_prompts->paths << path("copy");
    m_prompts->answers << QMessageBox::No;
    page.OnContinue();
    QVERIFY(!page.ProgressPage());
    QCOMPARE(m_prompts->shown.size(), 1);
    QVERIFY(m_prompts->shown[0].text.startsWith(QStringLiteral("copy.dmg already exists.")));
    QCOMPARE(readAll(path("copy.dmg")), QByteArray("keep"));

    m_prompts->paths << path("copy");
    // Yes replaces copy.dmg; No declines the recovery question at the job's end.
    m_prompts->answers << QMessageBox::Yes << QMessageBox::No;
    page.OnContinue();
    QGridProgress *progress = page.ProgressPage();
    QVERIFY(progress);
    QSignalSpy back(progress, &QGridProgress::OnBackPage);
    QVERIFY(back.wait(30000));
    QCOMPARE(LastImagePath, path("copy.dmg"));
    // 3000 sectors plus the 512-byte trailer: 1536000 + 512 = 1536512 bytes.
    QCOMPARE(QFileInfo(path("copy.dmg")).size(), qint64(3000 * 512 + 512));
    // The name typed without the suffix is never created.
    QVERIFY(!QFileInfo::exists(path("copy")));
}

void TestImagePages::deviceImagedThroughThePages()
{
    addDevices();
    QCreateImage *page = listedPage();
    // Must stay at 0: declining recovery shows the page again without this signal.
    QSignalSpy shownAgain(page, &QCreateImage::OnBackPage);
    DRIVEINFO *player = nullptr;
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->parentId == 0 && r->removable == 1)
            player = r;
    QVERIFY(player);
    const QString name = QString::fromUtf8(TextField(player->displayName));
    // No answers the recovery question asked at the job's end.
    m_prompts->answers << QMessageBox::No;
    QGridProgress *progress = imageThroughThePages(page, name, false, path("player.dmg"));
    QVERIFY(progress);
    QCOMPARE(QFileInfo(m_prompts->dialogs.last().start).fileName(), name + QStringLiteral(".dmg"));
    QVERIFY(progress->isVisible());
    QVERIFY(page->isHidden());
    QCOMPARE(progress->windowTitle(), QStringLiteral("Create Image"));
    QCOMPARE(progress->size(), QSize(625, 500));
    QSignalSpy back(progress, &QGridProgress::OnBackPage);
    QVERIFY(back.wait(30000));

    // Every sector as the player holds it, then the trailer of an iPod.
    QVERIFY(isPlayerImage(path("player.dmg")));
    QCOMPARE(progress->ImageThread().LastOutcome(), QCreateImageThread::Outcome::Completed);

    // The grid at the end, its title and sector text, the log, the record.
    QGridView *grid = progress->Grid();
    QVERIFY(grid);
    // The last cell is current, in the darker colour; cell 0 shows the lighter colour of cells
    // already passed.
    QCOMPARE(grid->Current(), 1538);
    QCOMPARE(grid->CellColour(1538), QColor(89, 104, 131));
    QCOMPARE(grid->CellColour(0), QColor(163, 194, 221));
    QCOMPARE(grid->TitleLabel()->text(), QStringLiteral("   Apple iPod : ") + name);
    QCOMPARE(grid->TitleLabel()->textFormat(), Qt::PlainText);
    // The last sector read, not the start of the last chunk.
    QCOMPARE(grid->SectorLabel()->text(),
             QStringLiteral("Reading Sector  %1 of  %2").arg(PlayerSectors - 1).arg(PlayerSectors));
    QVERIFY(!grid->LegendLabel()->pixmap().isNull());
    // Integer division: 16000 / 1538 = 10 sectors per cell.
    QCOMPARE(grid->SectorsPerCell(), PlayerSectors / 1538);
    const QString log = m_log->LogText->toPlainText();
    QVERIFY(log.contains(QStringLiteral("Creating Image")));
    QVERIFY(log.contains(QStringLiteral("Process Completed")));
    QVERIFY(!progress->StopScanBtn->isEnabled());
    // The recent-file record holds the image path followed by CR LF.
    QCOMPARE(readAll(QGridProgress::RecentFilePath()), QFile::encodeName(path("player.dmg")) + "\r\n");

    // No: the image creation page again, its sources listed afresh.
    QCOMPARE(shownTexts(*m_prompts).last(), QStringLiteral("Do you want to Recovery from the latest created Image?"));
    QVERIFY(progress->isHidden());
    QVERIFY(page->isVisible());
    QVERIFY(!page->ContinueButton->isEnabled());
    QVERIFY(childNamed(topRow(page->CreateImageTreeWidget, QStringLiteral("Removable Media")), name));
    QCOMPARE(shownAgain.count(), 0);
    QCOMPARE(int(AbortRequested), 0);
    QCOMPARE(int(WorkerBusy), 0);
}

void TestImagePages::attachedCopyImagedThroughThePages()
{
    // A dd copy of the player attached as a loop device is listed, named
    // after its file, and imaged as the player is.
    addDevices(true, true);
    QCreateImage *page = listedPage();
    QVERIFY(!page->StatusLabel()->isVisible());
    QTreeWidget *tree = page->CreateImageTreeWidget;
    QVERIFY(childNamed(topRow(tree, QStringLiteral("Removable Media")), QStringLiteral("ipod-copy.img")));
    QVERIFY(childNamed(topRow(tree, QStringLiteral("Volume")), QStringLiteral("Player")));

    m_prompts->answers << QMessageBox::No;
    QGridProgress *progress = imageThroughThePages(page, QStringLiteral("ipod-copy.img"), false, path("copy.dmg"));
    QVERIFY(progress);
    // The proposed name is the copy's file name with ".dmg" added: "ipod-copy.img.dmg".
    QCOMPARE(QFileInfo(m_prompts->dialogs.last().start).fileName(), QStringLiteral("ipod-copy.img.dmg"));
    QSignalSpy back(progress, &QGridProgress::OnBackPage);
    QVERIFY(back.wait(30000));
    QVERIFY(isPlayerImage(path("copy.dmg")));
    QCOMPARE(progress->ImageThread().LastOutcome(), QCreateImageThread::Outcome::Completed);
}

void TestImagePages::sourceEndingInsideASector()
{
    // A source 260 bytes longer than its whole sectors.
    const QString source = path("tail-source.img");
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 3000 × 512 + 260 = 1536260 bytes.
        QVERIFY(f.resize(3000 * 512 + 260));
    }
    RecordDrives drives;
    DRIVEINFO device = handDevice(source, 3000, 512);
    // The record's size counts the 260 bytes too, so the page sees a partial last sector.
    device.sizeBytes += 260;
    drives.records << device;
    QCreateImage page(nullptr, &drives);
    page.OnItemSelected(showHandPlayer(page), 0);
    m_prompts->paths << path("tail.dmg");
    // Yes to the recovery question, so the recovery page opens.
    m_prompts->answers << QMessageBox::Yes;
    page.OnContinue();
    QGridProgress *progress = page.ProgressPage();
    QVERIFY(progress);
    QTRY_VERIFY_WITH_TIMEOUT(progress->RecoveryPage(), 30000);
    // Only the 3000 whole sectors plus the trailer: 1536512 bytes.
    QCOMPARE(QFileInfo(path("tail.dmg")).size(), qint64(3000 * 512 + 512));

    // The log, the question at the end of the job and the image's page all
    // say that the last 260 bytes are not in the image.
    const QString note = QStringLiteral("The image was created without the source's last 260 bytes: the source "
                                        "ends 260 bytes into a sector, and an image holds whole sectors only.");
    const QString log = m_log->LogText->toPlainText();
    QVERIFY(log.contains(QStringLiteral("Process Completed without the source's last 260 bytes\nCompleted on : ")));
    QVERIFY(log.contains(note));
    QCOMPARE(shownTexts(*m_prompts).last(),
             note + QStringLiteral("\n\nDo you want to Recovery from the latest created Image?"));
    QRecoveryFromImage *recovery = progress->RecoveryPage();
    QVERIFY(recovery->isVisible());
    QCOMPARE(recovery->ImageNote(), note);
    QVERIFY(recovery->textEdit1->isVisible());
    QVERIFY(recovery->textEdit1->toPlainText().endsWith(QStringLiteral("3.Deleted File Recovery\n") + note));
    QVERIFY(recovery->QuickButton()->isEnabled());
}

void TestImagePages::recoveryFromTheNewIpodImage()
{
    addDevices();
    QCreateImage *page = listedPage();
    QString name;
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->parentId == 0 && r->removable == 1)
            name = QString::fromUtf8(TextField(r->displayName));
    // Yes to the recovery question, so the image becomes the source.
    m_prompts->answers << QMessageBox::Yes;
    QGridProgress *progress = imageThroughThePages(page, name, false, path("ipod-new.dmg"));
    QVERIFY(progress);
    QTRY_VERIFY_WITH_TIMEOUT(progress->RecoveryPage(), 30000);
    QRecoveryFromImage *recovery = progress->RecoveryPage();
    QVERIFY(recovery->isVisible());
    QVERIFY(progress->isHidden());
    QCOMPARE(int(ImageOfDevice), 1);
    // Both flags are set once the image's records replace the drive list.
    QCOMPARE(int(KeepDriveList), 1);
    QCOMPARE(SelectedDevicePath, QFile::encodeName(path("ipod-new.dmg")));
    DRIVEINFO *image = progress->ImageRecord();
    QVERIFY(image);
    // The image record heads the list; its volume follows with the image as parent.
    QCOMPARE(image, DriveListHead);
    QCOMPARE(image->kind, uint32_t(ImageKindIpod));
    QCOMPARE(recovery->ImageRecord(), image);
    QVERIFY(recovery->ImageNote().isEmpty());
    // The image's own volume, read from the image.
    QCOMPARE(recovery->VolumeCount(), 2);
    QVERIFY(recovery->QuickButton()->isEnabled());
    int volumes = 0;
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->parentId == image->id) {
            ++volumes;
            QCOMPARE(TextField(r->devicePath), QFile::encodeName(path("ipod-new.dmg")));
            // The volume lies at the same sector 1088 in the image as on the player, since the
            // image starts at sector 0.
            QCOMPARE(r->firstSector, PlayerVolumeStart);
        }
    QCOMPARE(volumes, 1);

    // Back from the recovery page shows the image creation page again.
    recovery->BackButton->click();
    QVERIFY(page->isVisible());
}

void TestImagePages::volumeImageRecoveredThroughThePages()
{
    addDevices();
    QCreateImage *page = listedPage();
    QSignalSpy home(page, &QCreateImage::OnMainWin);
    m_prompts->answers << QMessageBox::Yes;
    QGridProgress *progress = imageThroughThePages(page, QStringLiteral("Player"), true, path("player-volume.dmg"));
    QVERIFY(progress);
    // A volume image gets the fixed proposed name "iPod VolumeImage.dmg", not the row's name.
    QCOMPARE(QFileInfo(m_prompts->dialogs.last().start).fileName(), QStringLiteral("iPod VolumeImage.dmg"));
    QTRY_VERIFY_WITH_TIMEOUT(progress->RecoveryPage(), 30000);
    QCOMPARE(progress->Grid()->TitleLabel()->text(), QStringLiteral("   Volume : Player"));

    // The volume's own sectors.
    DRIVEINFO *image = progress->ImageRecord();
    QVERIFY(image);
    QCOMPARE(image->kind, uint32_t(ImageKindVolume));
    // The list then holds the image record alone.
    QCOMPARE(DriveRecordCount(), 1);
    QCOMPARE(int(ImageOfVolume), 1);
    // 16000 − 1088 = 14912 sectors, from the volume start to the end of the player.
    const uint64_t volumeSectors = PlayerSectors - PlayerVolumeStart;
    const QByteArray bytes = readAll(path("player-volume.dmg"));
    // 14912 × 512 = 7634944 bytes, plus the 512-byte trailer.
    QCOMPARE(qint64(bytes.size()), qint64(volumeSectors * 512 + 512));
    // From byte 1088 × 512 = 557056 of the node to its end.
    QVERIFY(bytes.left(int(volumeSectors * 512)) == readAll(m_playerNode).mid(int(PlayerVolumeStart * 512)));

    // Quick Recovery over the image, and its files saved as the player holds them.
    QRecoveryFromImage *recovery = progress->RecoveryPage();
    QVERIFY(recovery->QuickButton()->isEnabled());
    recovery->QuickButton()->click();
    QFileView *view = recovery->ResultWindow();
    QVERIFY(view);
    QVERIFY(WaitForScanEnd(view));
    QCOMPARE(view->windowTitle(), QStringLiteral("Quick Recovery"));
    savingrun::CheckAllItems();
    QSavingFilesThread saver;
    const QString destination = path("saved-volume");
    QVERIFY(QDir().mkpath(destination));
    QVERIFY(savingrun::RunSaving(saver, image, destination).finished);
    const QMap<QString, QByteArray> tree = savingrun::ReadTree(destination);
    // Saved paths are the volume's paths under "Root", e.g. "Root/Notes/notes.txt".
    for (auto it = m_playerFiles.cbegin(); it != m_playerFiles.cend(); ++it)
        QVERIFY2(tree.value(QStringLiteral("Root") + it.key()) == it.value(), qPrintable(it.key()));

    // Home from the result window reaches the main window through every page
    // (the scan information not saved).
    m_prompts->answers = {QMessageBox::No};
    // Answers are assigned, not appended, so leftovers from earlier prompts are not used.
    view->HomeButton->click();
    QCOMPARE(home.count(), 1);
}

void TestImagePages::diskFullOffersNoRecovery()
{
    addDevices();
    QCreateImage *page = listedPage();
    QString name;
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->parentId == 0 && r->removable == 1)
            name = QString::fromUtf8(TextField(r->displayName));
    QGridProgress *progress = nullptr;
    {
        // Room for a megabyte of image only.
        FileSizeLimit limit(1 << 20);
        // The limit allows 1 << 20 = 1048576 bytes, far below the 8192512-byte image, and lasts
        // until this block ends, after the job has gone back.
        QVERIFY(limit.set);
        progress = imageThroughThePages(page, name, false, path("full.dmg"));
        QVERIFY(progress);
        QSignalSpy back(progress, &QGridProgress::OnBackPage);
        QVERIFY(back.wait(30000));
    }
    QCOMPARE(progress->ImageThread().LastOutcome(), QCreateImageThread::Outcome::Failed);
    const QStringList texts = shownTexts(*m_prompts);
    // The disk-full message is the only one: no recovery question follows.
    QCOMPARE(texts, QStringList{QStringLiteral("There is no space available in the disk, partial image created!")});
    QVERIFY(!progress->RecoveryPage());
    QVERIFY(page->isVisible());
    // A failed job writes no recent-file record.
    QVERIFY(!QFileInfo::exists(QGridProgress::RecentFilePath()));
    QVERIFY(m_log->LogText->toPlainText().contains(QStringLiteral("Process Failed")));
}

void TestImagePages::sourceGoneOffersNoRecovery()
{
    // Steps of two sectors; the source is cut to nothing when sector 1000
    // is read.
    const QString source = path("gone-source.img");
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(f.write(QByteArray(3000 * 512, 'g')) == 3000 * 512);
    }
    RecordDrives drives;
    drives.records << handDevice(source, 3000, 512);
    QCreateImage page(nullptr, &drives);
    page.OnItemSelected(showHandPlayer(page), 0);
    // 8 × 512 = 4096 bytes per copy step.
    QCreateImageThread::SetCopyBufferBytesForTests(8 * 512);
    cutPath = QFile::encodeName(source);
    // 1000 × 512 = 512000, the first byte of sector 1000.
    cutAtByte = 1000 * 512;
    SetSectorFaultHook(cuttingHook);
    // "gone" gets ".dmg" added, as suffixAdded shows.
    m_prompts->paths << path("gone");
    page.OnContinue();
    QGridProgress *progress = page.ProgressPage();
    QVERIFY(progress);
    QSignalSpy back(progress, &QGridProgress::OnBackPage);
    QVERIFY(back.wait(30000));

    QCOMPARE(progress->ImageThread().LastOutcome(), QCreateImageThread::Outcome::Failed);
    // 1536000 is the source's size when the copy began, 3000 × 512; after the cut it holds 0
    // bytes, and sectors 0 to 999 were read before.
    QCOMPARE(shownTexts(*m_prompts),
             QStringList{QStringLiteral("The image was not completed.\nThe source %1 holds 0 bytes, but it held "
                                        "1536000 when the copy began: it has been cut short or replaced. The copy "
                                        "stopped there: the image holds only the 1000 sectors from sector 0 that "
                                        "were read before it went (the range ends at sector 3000).")
                             .arg(source)});
    // The grid stops on sector 999, the last one copied.
    QCOMPARE(progress->Grid()->SectorLabel()->text(), QStringLiteral("Reading Sector  999 of  3000"));
    // 1000 sectors plus the trailer: 512000 + 512 = 512512 bytes.
    QCOMPARE(QFileInfo(path("gone.dmg")).size(), qint64(1000 * 512 + 512));
    QVERIFY(!progress->RecoveryPage());
    QVERIFY(page.isVisible());
    QVERIFY(!QFileInfo::exists(QGridProgress::RecentFilePath()));
    const QString log = m_log->LogText->toPlainText();
    QVERIFY(log.contains(QStringLiteral("Process Failed")));
    QVERIFY(!log.contains(QStringLiteral("Process Completed")));
}

void TestImagePages::stopDuringAndAfterTheJob()
{
    addDevices();
    QCreateImage *page = listedPage();
    QString name;
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->parentId == 0 && r->removable == 1)
            name = QString::fromUtf8(TextField(r->displayName));
    SetSectorFaultHook(holdingHook);
    // Armed before the job starts, so the worker parks on its first read.
    holdReads = true;
    QGridProgress *progress = imageThroughThePages(page, name, false, path("stopped.dmg"));
    QVERIFY(progress);
    // Waits up to 30 seconds for the worker to reach that read; the copy is then running and
    // blocked.
    QVERIFY(readReached.tryAcquire(1, 30000));

    // While the copy runs the page stays, and Stop asks first.
    progress->close();
    // Closing while the copy runs is refused with a message.
    QVERIFY(progress->isVisible());
    QCOMPARE(m_prompts->shown.last().text, QStringLiteral("Application Running !!\nPlease halt the current process to Exit."));
    // Yes confirms the abort question Stop asks.
    m_prompts->answers << QMessageBox::Yes;
    progress->StopScanBtn->click();
    QCOMPARE(m_prompts->shown.last().text,
             QStringLiteral("Process cannot be resumed from the current stage.\nDo you want to abort the current process?"));
    QCOMPARE(int(AbortRequested), 1);
    m_prompts->answers << QMessageBox::No;    // the recovery question
    QSignalSpy back(progress, &QGridProgress::OnBackPage);
    // Opening the gate lets the worker go on and meet the abort request.
    readGate.release();
    QVERIFY(back.wait(30000));
    QCOMPARE(progress->ImageThread().LastOutcome(), QCreateImageThread::Outcome::Aborted);
    QVERIFY(m_log->LogText->toPlainText().contains(QStringLiteral("Process Aborted by User")));
    // The ended job leaves the abort flag cleared.
    QCOMPARE(int(AbortRequested), 0);

    // A Stop confirmed once the job has ended leaves no stop behind.
    m_prompts->answers << QMessageBox::Yes;
    // Called directly because the button is disabled once the job ends.
    progress->OnStopScan();
    QCOMPARE(int(AbortRequested), 0);
    QVERIFY(!progress->StopScanBtn->isEnabled());
}

void TestImagePages::closing()
{
    QWidget owner;
    // The owner widget deletes the page when the slot ends.
    auto *progress = new QGridProgress(&owner);
    progress->show();
    // No keeps the page open; the Yes queued after lets the second close hide it.
    m_prompts->answers << QMessageBox::No;
    progress->close();
    QVERIFY(progress->isVisible());
    QCOMPARE(m_prompts->shown.last().text, QStringLiteral("Do you want to close the Morvane Zandrel \nMacintosh? "));
    m_prompts->answers << QMessageBox::Yes;
    progress->close();
    QVERIFY(progress->isHidden());
}

void TestImagePages::escapeAndCloseBox()
{
    RecordDrives drives;
    QCreateImage page(nullptr, &drives);
    QSignalSpy back(&page, &QCreateImage::OnBackPage);
    page.show();
    // Escape does not close the creation page.
    QTest::keyClick(&page, Qt::Key_Escape);
    QVERIFY(page.isVisible());
    // The close box leads home like Home.
    page.close();
    // The close box hides the page and emits OnBackPage once.
    QVERIFY(page.isHidden());
    QCOMPARE(back.count(), 1);

    QGridProgress progress;
    progress.show();
    QTest::keyClick(&progress, Qt::Key_Escape);
    QVERIFY(progress.isVisible());
    // Escape neither closes the progress page nor asks anything.
    QCOMPARE(m_prompts->shown.size(), 0);
}

void TestImagePages::mainWindowOpensThePage()
{
    addDevices();
    QMorvaneMainWindow window;
    window.show();
    // Switching to tab 2 hides the main window and opens the creation page as its child.
    window.tabWidget->setCurrentIndex(2);
    QVERIFY(window.isHidden());
    QCreateImage *page = window.CreateImagePage();
    QVERIFY(page);
    QVERIFY(page->isVisible());
    QCOMPARE(page->parent(), &window);
    QVERIFY(topRow(page->CreateImageTreeWidget, QStringLiteral("Removable Media")));
    page->HomeButton->click();
    QVERIFY(page->isHidden());
    QVERIFY(window.isVisible());
    // Home shows the main window again with tab 0 selected.
    QCOMPARE(window.tabWidget->currentIndex(), 0);
}

void TestImagePages::loadImageTrailer_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("flag");         // byte-order flag; -1 no trailer at all
    QTest::addColumn<uint>("kind");
    QTest::addColumn<QString>("message");  // empty: accepted
    QTest::newRow("an iPod image") << "a.dmg" << 1 << 9u << "";
    QTest::newRow("written big-endian") << "b.dmg" << 0 << 9u << "";
    QTest::newRow("a volume image") << "c.dmg" << 1 << 7u << "";
    // The name has to end in ".dmg"; "d.dmg.txt" is refused.
    QTest::newRow("not named .dmg") << "d.dmg.txt" << 1 << 9u << "Undefined Image Format";
    // The last 512 bytes are plain "y" bytes, not a trailer.
    QTest::newRow("no trailer") << "e.dmg" << -1 << 9u << "Image is not created by Morvane Zandrel \niPod Recovery";
    QTest::newRow("an unknown kind") << "f.dmg" << 1 << 3u << "Undefined Image Format";
    // The file is never written.
    QTest::newRow("missing") << "nowhere/g.dmg" << 1 << 9u << "Undefined Image Format";
}

void TestImagePages::loadImageTrailer()
{
    QFETCH(QString, name);
    QFETCH(int, flag);
    QFETCH(uint, kind);
    QFETCH(QString, message);
    const QString file = path(QStringLiteral("load-") + name);
    if (!name.startsWith(QLatin1String("nowhere"))) {
        // 100 sectors of "x", then either a real trailer or 512 bytes of "y".
        QByteArray bytes(100 * 512, 'x');
        if (flag >= 0) {
            IMAGETRAILER trailer = NewImageTrailer();
            trailer.sectorCount = 100;
            trailer.kind = kind;
            trailer.bytesPerSector = 512;
            trailer.byteOrderFlag = uint8_t(flag);
            bytes += ImageTrailerToBytes(trailer);
        } else {
            bytes += QByteArray(512, 'y');
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The list before is replaced whatever the outcome.
    RecordDrives drives;
    drives.records << handDevice(path("x"), 10, 512);
    // One record listed first, so the counts below prove the load replaced it.
    drives.RefreshDriveList();
    QGridProgress progress;
    DRIVEINFO *record = progress.LoadImageTrailer(file);
    if (!message.isEmpty()) {
        QVERIFY(!record);
        // A refused file leaves the list empty and shows exactly the row's message.
        QCOMPARE(DriveRecordCount(), 0);
        QCOMPARE(shownTexts(*m_prompts), QStringList{message});
        return;
    }
    QVERIFY(record);
    QCOMPARE(DriveRecordCount(), 1);
    QCOMPARE(record->kind, uint32_t(kind));
    // Only the 100 data sectors count, not the trailer: 51200 bytes.
    QCOMPARE(record->sizeBytes, uint64_t(100 * 512));
    QCOMPARE(record->bytesPerSector, 512u);
    // The record's display name is the file path itself.
    QCOMPARE(TextField(record->displayName), QFile::encodeName(file));
    // The volume-kind row gets base sector 2; the others get 0.
    QCOMPARE(record->hfsBaseSector, kind == ImageKindVolume ? 2u : 0u);
    QVERIFY(m_prompts->shown.isEmpty());
}

void TestImagePages::cellAt_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("cell");
    // The grid starts at (20, 59); each cell, gap included, is 10 pixels square and a row holds 57
    // cells, so rows span x 20 to 589. Example: (30, 59) gives (30 − 20) / 10 = column 1, cell 1.
    QTest::newRow("first cell's corner") << QPoint(20, 59) << 0;
    // (29, 68) is still in cell 0: its gap belongs to the cell.
    QTest::newRow("first cell's gap") << QPoint(29, 68) << 0;
    QTest::newRow("second cell") << QPoint(30, 59) << 1;
    QTest::newRow("left of the grid") << QPoint(19, 60) << -1;
    QTest::newRow("above the grid") << QPoint(25, 58) << -1;
    QTest::newRow("last of the first row") << QPoint(589, 60) << 56;
    QTest::newRow("right of the grid") << QPoint(590, 60) << -1;
    QTest::newRow("second row") << QPoint(20, 69) << 57;
    // Column (585 − 20) / 10 = 56, row (325 − 59) / 10 = 26, cell 26 × 57 + 56 = 1538.
    QTest::newRow("the last cell") << QPoint(585, 325) << 1538;
    // Row 27 would start at cell 1539, past the maximum, so no cell.
    QTest::newRow("below the grid") << QPoint(20, 330) << -1;
}

void TestImagePages::cellAt()
{
    QFETCH(QPoint, point);
    QFETCH(int, cell);
    QGridView grid;
    grid.SetMaximum(1538);
    QCOMPARE(grid.CellAt(point), cell);
}

void TestImagePages::tooltips_data()
{
    QTest::addColumn<int>("cell");
    QTest::addColumn<QString>("tip");
    QTest::newRow("cell 0") << 0 << "0 to 1000";
    QTest::newRow("cell 5") << 5 << "5000 to 6000";
    QTest::newRow("cell 1537") << 1537 << "1537000 to 1538000";
    QTest::newRow("the last cell ends with the range") << 1538 << "1538000 to 1538537";
    QTest::newRow("no cell") << -1 << "";
    QTest::newRow("past the grid") << 1539 << "";
}

void TestImagePages::tooltips()
{
    QFETCH(int, cell);
    QFETCH(QString, tip);
    QGridView grid;
    // 0 to 1538537 gives 1000 sectors per cell.
    grid.SetRange(0, 1538537);
    // Cell n covers n × 1000 to (n + 1) × 1000 from the range start; the last cell stops at the
    // range end, 1538537.
    QCOMPARE(grid.SectorsPerCell(), uint64_t(1000));
    QCOMPARE(QGridView::TooltipFor(cell, 0, 1538537, grid.SectorsPerCell()), tip);
    // A range that does not start at sector 0 counts from its start.
    if (cell == 5)
        QCOMPARE(QGridView::TooltipFor(cell, 64, 64 + 1538000, 1000), QStringLiteral("5064 to 6064"));
}

void TestImagePages::colours_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("cells");   // colours of cells 0, 1, 699, 700, 701, 1538: b(lue), d(ark), w(hite)
    QTest::newRow("before the first value") << -1 << "bbbbbb";
    QTest::newRow("at the start") << 0 << "dwwwww";
    QTest::newRow("midway") << 700 << "bbbdww";
    QTest::newRow("at the end") << 1538 << "bbbbbd";
}

void TestImagePages::colours()
{
    QFETCH(int, current);
    QFETCH(QString, cells);
    QWidget box;
    // 611 by 411 pixels leaves room for all 27 rows, which end at y 328.
    box.resize(611, 411);
    QGridView grid(&box);
    grid.SetMaximum(1538);
    grid.resize(611, 411);
    if (current >= 0)
        grid.SetCurrent(current);
    // "b" for cells passed, "d" for the current one, "w" for cells not reached.
    const QMap<QChar, QColor> colours{{'b', QColor(163, 194, 221)}, {'d', QColor(89, 104, 131)}, {'w', Qt::white}};
    const QImage shot = grid.grab().toImage();
    const QList<int> sample{0, 1, 699, 700, 701, 1538};
    for (int i = 0; i < sample.size(); ++i) {
        const int cell = sample[i];
        const QColor expected = colours.value(cells[i]);
        QCOMPARE(grid.CellColour(cell), expected);
        // The painted cell, at its centre.
        const QPoint centre(20 + (cell % 57) * 10 + 4, 59 + (cell / 57) * 10 + 4);
        // Each centre is 4 pixels into its cell; e.g. cell 700 is column 700 % 57 = 16 and row 700
        // / 57 = 12, centre (184, 183).
        QCOMPARE(grid.CellAt(centre), cell);
        QCOMPARE(QColor(shot.pixel(centre)), expected);
    }
    // The outline of every cell.
    QCOMPARE(QColor(shot.pixel(20, 59)), QColor(43, 53, 78));
}

void TestImagePages::marks()
{
    QGridView grid;
    grid.SetMaximum(1538);
    // A bad mark also moves Current to its cell.
    grid.AddBadMark(5);
    QCOMPARE(grid.Current(), 5);
    QCOMPARE(grid.CellColour(5), QColor(171, 39, 9));
    grid.AddFoundMark(9);
    QCOMPARE(grid.CellColour(9), QColor(38, 112, 34));
    QCOMPARE(grid.CellColour(5), QColor(171, 39, 9));
    // A found mark shows over a bad one.
    grid.AddFoundMark(5);
    QCOMPARE(grid.CellColour(5), QColor(38, 112, 34));
    // Marks past the grid, or more marks than cells, write nowhere.
    for (int cell = -3; cell < 5000; ++cell)
        grid.AddBadMark(cell);
    // Marks from −3 to 4999 land only on cells 0 to 1538, so both ends of the grid show the bad
    // colour.
    QCOMPARE(grid.CellColour(1538), QColor(171, 39, 9));
    QCOMPARE(grid.CellColour(0), QColor(171, 39, 9));
}

void TestImagePages::nothingPaintedWhileStopping()
{
    QGridView grid;
    grid.SetMaximum(1538);
    grid.resize(611, 411);
    grid.SetCurrent(100);
    // While the flag is set, SetCurrent and AddBadMark change nothing: Current stays 100 and cell
    // 300 stays white.
    AbortRequested = 1;
    grid.SetCurrent(200);
    grid.AddBadMark(300);
    QCOMPARE(grid.Current(), 100);
    QCOMPARE(grid.CellColour(300), QColor(Qt::white));
    const QImage shot = grid.grab().toImage();
    // Cleared before the checks, since a failing one returns at once.
    AbortRequested = 0;
    // (24, 63) is the centre of cell 0, and (20, 59) the outline's corner; neither is painted
    // while stopping.
    QVERIFY(QColor(shot.pixel(24, 63)) != QColor(163, 194, 221));
    QVERIFY(QColor(shot.pixel(20, 59)) != QColor(43, 53, 78));
}

QTEST_MAIN(TestImagePages)
#include "tst_imagepages.moc"
