// The resume page: the information lines and Continue's state for every
// kind of recent file, the recent-file record in UTF-8, Browse, Continue on
// a scan file (a result window that loads it, Back and Home) and on images
// (the record handed on, the flags), Continue checking its file again, long
// image paths, keys and the close box, and the main window's Resume tab.

#include "eventwait.h"
#include "hfsgen.h"
#include "quickscan.h"

#include "browser/browserglobals.h"
#include "browser/qfileview.h"
#include "gui/qlogreport.h"
#include "gui/recentfile.h"
#include "gui/scriptedprompts.h"
#include "gui/shellglobals.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "shell/drivesource.h"
#include "shell/qmorvanemainwindow.h"
#include "shell/qrecoveryfromimage.h"
#include "shell/qsavedscanrecovery.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
#include <sys/stat.h>

#include <cstring>

using eventwait::WaitForWorker;

namespace {

// Tests the shell's resume page with QtTest. Each test writes a recent-file record or scripts a
// Browse answer, builds a QSavedScanRecovery on the FakeDrives source, and checks the labels,
// warnings, message boxes, drive records and global flags that follow. initTestCase builds every
// fixture once in a temporary folder: two generated volumes, a scan file of the first, sparse
// images of each kind and a damaged scan. init and cleanup reset the global state, the scripted
// prompts and the log window around each test. FakeDrives counts its refreshes and appends one
// block-storage record for a fixed device path on each refresh.
class FakeDrives : public DriveSource
{
public:
    int refreshes = 0;
    // Each call appends one more record with the next global id; resumeTab reads the counter to
    // see that opening the page triggers exactly one refresh.
    void RefreshDriveList() override
    {
        ++refreshes;
        DRIVEINFO *device = NewDriveRecord();
        CopyTextField(device->devicePath, "/dev/sdx");
        device->kind = DriveKindBlockStorage;
        device->id = NextDriveId++;
        AppendDriveRecord(device);
    }
};

// A page whose image branch stops where the image page would open.
class ImagePageSpy : public QSavedScanRecovery
{
public:
    using QSavedScanRecovery::QSavedScanRecovery;
    // The record last passed to OpenImagePage, kept so tests can compare it with ImageRecord();
    // null until Continue reaches the image branch.
    DRIVEINFO *handed = nullptr;
    // How often the image branch was reached; 0 means Continue refused the file before the image
    // page would open.
    int opened = 0;

protected:
    // Overriding this keeps the image page from being built, so the test sees only what the page
    // prepared before handing over.
    void OpenImagePage(DRIVEINFO *record) override
    {
        handed = record;
        ++opened;
    }
};

// Exact refusal texts compared verbatim, so their embedded line breaks and spacing must match the
// page's own strings.
const QString ScanRefusal = QStringLiteral(
    "It is not a valid scan file. Please select a valid scan file or Image that is created \nby Morvane Zandrel iPod "
    "Recovery.");
const QString ImageRefusal = QStringLiteral(
    "This Image is not created by Morvane Zandrel iPod Recovery.\nPlease select the Image that is created by Morvane "
    "Zandrel iPod \nRecovery or a valid scan file.");

// Returns an empty array when the file cannot be opened, so a missing file and an empty file look
// alike to callers.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A sparse image of `bytes` bytes of sectors and its trailer.
bool writeImage(const QString &path, uint64_t bytes, uint32_t kind, uint8_t byteOrder, bool signature = true)
{
    // The sector count is the byte count divided by 512: 3221225472 bytes give 6291456 sectors and
    // 1 << 20 gives 2048. The fixed creation text is what informationLines expects on the date
    // line.
    IMAGETRAILER t = NewImageTrailer();
    t.sectorCount = uint32_t(bytes / 512);
    t.kind = kind;
    t.bytesPerSector = 512;
    t.byteOrderFlag = byteOrder;
    std::strcpy(t.creationText, "Mon Dec 14 2026 , 13:53:23");
    // Zeroing the signature leaves an otherwise valid trailer that the page must refuse as made by
    // another program.
    if (!signature)
        std::memset(t.signature, 0, sizeof t.signature);
    QFile f(path);
    // Resizing to the full length makes a sparse file without writing any sector data, and seeking
    // to that length puts the trailer right after the last sector.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.resize(qint64(bytes)) || !f.seek(qint64(bytes)))
        return false;
    const QByteArray trailer = ImageTrailerToBytes(t);
    // A short write reports failure, so the callers' QVERIFY catches a partly written trailer.
    return f.write(trailer) == trailer.size();
}

// Collects the eight texts in the page's order: caption and value for name, type, size and date.
// Scan files reuse the type and size rows for their own captions and values.
QStringList lines(const QSavedScanRecovery &page)
{
    return {page.LabelImageName->text(), page.ImageNameLabel->text(), page.LabelImageType->text(),
            page.ImageTypeLabel->text(), page.LabelImageSize->text(), page.DriveSizeLabel->text(),
            page.LabelImageDate->text(), page.DateLabel->text()};
}

} // namespace

// Each private slot is one QtTest case; each _data slot fills rows that QFETCH reads in the slot
// of the same name.
class TestSavedScanRecovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sizeTexts_data();
    void sizeTexts();
    void recentFile();
    void informationLines_data();
    void informationLines();
    void browse();
    void browseRefusesImage_data();
    void browseRefusesImage();
    void pipesNeverBlock();
    void browseRemembersTheFile();
    void continueWithScanFile();
    void continueChecksAgain();
    void continueChecksTheImageAgain();
    void continueChecksTheSource_data();
    void continueChecksTheSource();
    void continueWithImage_data();
    void continueWithImage();
    void imagePageAndBack();
    void longImagePath();
    void keysAndCloseBox();
    void resumeTab();

private:
    // Every fixture lives in m_dir, which is removed together with the test object.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    // Path of the scan file written in initTestCase; m_scanDate holds the date text read back from
    // it, so comparisons do not depend on when the scan ran.
    QString m_scan;
    QString m_scanDate;
    FakeDrives m_drives;
    // Recreated in init and deleted in cleanup, so each test starts with no scripted paths and no
    // recorded boxes or dialogs.
    ScopedScriptedPrompts *m_prompts = nullptr;
    QLogReport *m_log = nullptr;
};

void TestSavedScanRecovery::initTestCase()
{
    Q_INIT_RESOURCE(images);
    // Test mode moves AppDataLocation to a test folder, so the recent-file record written by these
    // tests stays apart from a user's own.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());

    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("Generated");
    // A 2 MiB volume holding one 3000-byte file; continueChecksTheSource later cuts a copy of it
    // to 1 MiB, below this size.
    plan.totalBytes = 2ull << 20;
    hfsgen::Entry song;
    song.path = QStringLiteral("/Music/song.mp3");
    song.data = hfsgen::PatternBytes(3000, 2);
    plan.entries = {song};
    QString error;
    QVERIFY2(hfsgen::WriteVolume(plan, path("volume.img"), 0, nullptr, &error), qPrintable(error));
    // Another volume of the same size: made at another moment.
    plan.createDate += 3600;
    // Differs from volume.img only in its creation date, the one difference the "other" row of
    // continueChecksTheSource expects to be named.
    QVERIFY2(hfsgen::WriteVolume(plan, path("other-volume.img"), 0, nullptr, &error), qPrintable(error));
    DRIVEINFO *volume = quickscan::WholeFileVolume(path("volume.img"), false);
    m_scan = path("saved.scan");
    bool written = false;
    // The callback runs on the scan engine once the quick scan is done and writes the scan file;
    // the block's text is what the page later shows in its type line for this scan.
    const quickscan::Result scan = quickscan::RunQuickScan(volume, 30000, {}, [&](QMacFileSysThread &engine) {
        uint8_t block[32] = "iPod of Test";
        written = engine.WriteScanInfoFile(volume, m_scan, 0, QString::fromUtf8(TextField(volume->devicePath)),
                                           block, &error);
    });
    QVERIFY(scan.finished);
    QVERIFY2(written, qPrintable(error));
    // Reads the stored scan date from its fixed place in the file; fromLatin1 on constData stops
    // at the first NUL, and the " , " check guards against reading the wrong bytes.
    m_scanDate = QString::fromLatin1(readFile(m_scan).mid(1359, 65).constData());
    QVERIFY(m_scanDate.contains(QLatin1String(" , ")));
    // The scan left a volume record and result items behind; both are released so every test
    // starts from empty lists.
    FreeDriveRecord(volume);
    ClearResultItemList();

    // 3221225472 bytes is exactly 3 GiB and 1610612736 is 1.5 GiB, the sizes informationLines
    // expects as "3 GB" and "1.5 GB"; the hard-drive image uses the other byte-order flag.
    QVERIFY(writeImage(path("ipod.dmg"), 3221225472ull, ImageKindIpod, 1));
    QVERIFY(writeImage(path("disk.dmg"), 1610612736ull, ImageKindHardDrive, 0));
    QVERIFY(writeImage(path("volume.dmg"), 1 << 20, ImageKindVolume, 1));
    QVERIFY(writeImage(path("stick.dmg"), 1 << 20, ImageKindRemovable, 1));
    QVERIFY(writeImage(path("cd.dmg"), 1 << 20, ImageKindCD, 1));
    // foreign.dmg lacks the signature, and backup.dmg.txt is a sound image whose name does not end
    // in .dmg.
    QVERIFY(writeImage(path("foreign.dmg"), 1 << 20, ImageKindIpod, 1, false));
    QVERIFY(writeImage(path("backup.dmg.txt"), 1 << 20, ImageKindIpod, 1));
    QFile damaged(path("damaged.scan"));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // Keeps only the first 1600 bytes of the scan file, so a reader runs out of data inside it;
    // the page's tooltip is expected to say that it ends inside.
    damaged.write(readFile(m_scan).left(1600));
}

void TestSavedScanRecovery::init()
{
    // Removing the record makes each page start with no recent file unless the test writes one.
    QFile::remove(RecentFilePath());
    FreeDriveList();
    ClearResultItemList();
    // Clears the global flags that Continue sets for images and scans, so continueWithImage can
    // see which ones each kind turns on.
    ImageOfDevice = 0;
    ImageOfVolume = 0;
    KeepDriveList = 0;
    SourceIsIpod = 0;
    ResultsFromScanInfo = 0;
    QuickRecoveryMode = 0;
    AdvanceRecoveryMode = 0;
    DeletedFileRecoveryMode = 0;
    m_prompts = new ScopedScriptedPrompts;
    m_log = new QLogReport;
    // The page writes to the log through this global, and continueChecksTheSource reads the log
    // text back.
    LogReportWindow = m_log;
}

void TestSavedScanRecovery::cleanup()
{
    delete m_prompts;
    // The global is cleared before the window is deleted, so it never points at a freed log.
    LogReportWindow = nullptr;
    delete m_log;
    FreeDriveList();
    ClearResultItemList();
}

void TestSavedScanRecovery::sizeTexts_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    // 3221225472 / 2^30 is exactly 3, so no decimals are shown.
    QTest::newRow("3 GB") << quint64(3221225472ull) << "3 GB";
    QTest::newRow("1.5 GB") << quint64(1610612736ull) << "1.5 GB";
    // 1500000000 / 2^30 is about 1.397; two decimals are kept by cutting, which gives 1.39 rather
    // than 1.40.
    QTest::newRow("cut, not rounded") << quint64(1500000000ull) << "1.39 GB";
    QTest::newRow("MB") << quint64(3 << 20) << "3 MB";
    // Zero bytes fall to the smallest unit, KB.
    QTest::newRow("0") << quint64(0) << "0 KB";
}

void TestSavedScanRecovery::sizeTexts()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(QSavedScanRecovery::FormatImageSizeText(bytes), text);
}

void TestSavedScanRecovery::recentFile()
{
    QCOMPARE(ReadRecentFile(), QString());
    // Accented, CJK and space characters check that the record is written and read as UTF-8.
    const QString name = QStringLiteral("/media/usb/Sauvegarde é/日本/scan information");
    QVERIFY(WriteRecentFile(name));
    // The record holds nothing but the path in UTF-8 followed by CR LF.
    QCOMPARE(readFile(RecentFilePath()), name.toUtf8() + "\r\n");
    QCOMPARE(ReadRecentFile(), name);
    QVERIFY(RecentFilePath().startsWith(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
    // The later writer wins.
    QVERIFY(WriteRecentFile(QStringLiteral("/an/image.dmg")));
    QCOMPARE(ReadRecentFile(), QStringLiteral("/an/image.dmg"));
}

void TestSavedScanRecovery::informationLines_data()
{
    QTest::addColumn<QString>("recent");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("start");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("box");

    // The creation text that writeImage puts into every trailer.
    const QString date = QStringLiteral("Mon Dec 14 2026 , 13:53:23");
    // A scan file shows no name line, the scan's stored text in the type row and the scan date in
    // the size row.
    QTest::newRow("scan file") << m_scan
                               << QStringList{"", "", "Scan information of: ", "iPod of Test", "Scan Date: ",
                                              m_scanDate, "", ""}
                               << true << "" << "";
    QTest::newRow("iPod image of 3 GB")
        << path("ipod.dmg")
        << QStringList{"Image Name: ", "ipod.dmg", "Image Type: ", "iPod Image ", "Image Size: ", "3 GB",
                       "Image Created On: ", date}
        << true << "" << "";
    QTest::newRow("hard drive image of 1.5 GB, big-endian")
        << path("disk.dmg")
        << QStringList{"Image Name: ", "disk.dmg", "Image Type: ", "Hard Drive Image ", "Image Size: ", "1.5 GB",
                       "Image Created On: ", date}
        << true << "" << "";
    // A volume image is shown with the same type text as the ImageKindIpod kind.
    QTest::newRow("volume image") << path("volume.dmg")
                                  << QStringList{"Image Name: ", "volume.dmg", "Image Type: ", "iPod Image ",
                                                 "Image Size: ", "1 MB", "Image Created On: ", date}
                                  << true << "" << "";
    QTest::newRow("removable media image") << path("stick.dmg")
                                           << QStringList{"Image Name: ", "stick.dmg", "Image Type: ",
                                                          "Removable Media Image ", "Image Size: ", "1 MB",
                                                          "Image Created On: ", date}
                                           << true << "" << "";
    QTest::newRow("CD image") << path("cd.dmg")
                              << QStringList{"Image Name: ", "cd.dmg", "Image Type: ", "CD Image ", "Image Size: ",
                                             "1 MB", "Image Created On: ", date}
                              << true << "" << "";
    // An empty list marks the row whose lines are hidden rather than blanked.
    QTest::newRow("image of another program") << path("foreign.dmg") << QStringList() << false << ImageRefusal
                                              << "";
    QTest::newRow("damaged scan file") << path("damaged.scan") << QStringList(8, QString()) << false
                                       << ScanRefusal << "";
    // This name is refused through a message box instead of the page's warning lines.
    QTest::newRow("backup.dmg.txt") << path("backup.dmg.txt") << QStringList(8, QString()) << false << ""
                                    << "Undefined Image Format";
    // With no record, or one naming a missing file, the page stays blank with no warning and no
    // box.
    QTest::newRow("no record") << "" << QStringList(8, QString()) << false << "" << "";
    QTest::newRow("a record naming a missing file") << path("missing.scan") << QStringList(8, QString()) << false
                                                    << "" << "";
}

void TestSavedScanRecovery::informationLines()
{
    QFETCH(QString, recent);
    QFETCH(QStringList, shown);
    QFETCH(bool, start);
    QFETCH(QString, warning);
    QFETCH(QString, box);
    // An empty row value writes no record, so the file removed in init stays absent.
    if (!recent.isEmpty())
        QVERIFY(WriteRecentFile(recent));

    QSavedScanRecovery page(nullptr, &m_drives);
    page.show();
    page.LoadRecentFile();
    QCOMPARE(page.StartButton->isEnabled(), start);
    if (shown.isEmpty()) {
        // The image refusal hides the lines until a file is accepted.
        QVERIFY(page.ImageNameLabel->isHidden() && page.DateLabel->isHidden());
    } else {
        QCOMPARE(lines(page), shown);
        QVERIFY(page.ImageTypeLabel->isVisible());
    }
    QCOMPARE(page.label_Warning->isVisible(), !warning.isEmpty());
    QCOMPARE(page.label_WarningImage->isVisible(), !warning.isEmpty());
    if (!warning.isEmpty())
        QCOMPARE(page.label_Warning->text(), warning);
    QCOMPARE(m_prompts->shown.isEmpty(), box.isEmpty());
    if (!box.isEmpty())
        QCOMPARE(m_prompts->shown.first().text, box);
    // QFile::exists is false for an empty string, so the no-record row and the missing-file row
    // both expect an empty path box.
    const bool opened = QFile::exists(recent);
    QCOMPARE(page.PathLineEdit->text(), opened ? recent : QString());
    QCOMPARE(page.RecentPath(), opened ? recent : QString());
    // Untrusted text is never read as markup.
    QCOMPARE(page.ImageTypeLabel->textFormat(), Qt::PlainText);
    QCOMPARE(page.label_Warning->textFormat(), Qt::PlainText);
    // An accepted image leaves exactly one drive record, and its device path is the image's own
    // path.
    if (start && recent.endsWith(QLatin1String(".dmg"))) {
        QCOMPARE(DriveRecordCount(), 1);
        QCOMPARE(TextField(DriveListHead->devicePath), QFile::encodeName(recent));
    }
}

void TestSavedScanRecovery::browse()
{
    QVERIFY(WriteRecentFile(path("ipod.dmg")));
    QSavedScanRecovery page(nullptr, &m_drives);
    page.show();
    page.LoadRecentFile();
    QVERIFY(page.StartButton->isEnabled());

    // A refused image leaves the choice empty: the recent image does not
    // come back in its place.
    m_prompts->paths = {path("foreign.dmg")};
    page.BrowseButton->click();
    // The file dialog's caption and start folder are recorded; it starts in m_dir, where the
    // recent image lies.
    QCOMPARE(m_prompts->dialogs.last().caption, QStringLiteral("Open Scan File"));
    QCOMPARE(m_prompts->dialogs.last().start, m_dir.path());
    QCOMPARE(page.PathLineEdit->text(), QString());
    QCOMPARE(lines(page), QStringList(8, QString()));
    QVERIFY(!page.StartButton->isEnabled());
    QVERIFY(page.label_Warning->text().startsWith(QLatin1String("The chosen file foreign.dmg was refused.")));
    // Exactly one box has been shown so far: the refusal's.
    QCOMPARE(m_prompts->shown.size(), 1);

    // A valid scan file.
    m_prompts->paths = {m_scan};
    page.BrowseButton->click();
    QCOMPARE(page.PathLineEdit->text(), m_scan);
    QCOMPARE(page.ImageTypeLabel->text(), QStringLiteral("iPod of Test"));
    QVERIFY(page.StartButton->isEnabled());
    QVERIFY(page.label_Warning->isHidden());

    // One that cannot be opened changes nothing.
    m_prompts->paths = {path("missing.scan")};
    page.BrowseButton->click();
    // A file that cannot be opened brings a box but keeps the earlier choice, Continue included.
    QCOMPARE(m_prompts->shown.last().text, QStringLiteral("Unable to open file containing scan information"));
    QCOMPARE(m_prompts->shown.last().title, QStringLiteral("MorvaneZandrel"));
    QCOMPARE(page.PathLineEdit->text(), m_scan);
    QVERIFY(page.StartButton->isEnabled());

    // A damaged one is refused.
    m_prompts->paths = {path("damaged.scan")};
    page.BrowseButton->click();
    // Unlike a refused image, a damaged scan file stays named in the path box.
    QCOMPARE(page.PathLineEdit->text(), path("damaged.scan"));
    QCOMPARE(page.label_Warning->text(), ScanRefusal);
    QVERIFY(page.label_Warning->toolTip().contains(QLatin1String("ends inside")));
    // Both warning widgets carry the same tooltip, which holds the detailed reason.
    QCOMPARE(page.label_WarningImage->toolTip(), page.label_Warning->toolTip());
    QVERIFY(!page.StartButton->isEnabled());
    QCOMPARE(lines(page), QStringList(8, QString()));

    // A good image again.
    m_prompts->paths = {path("disk.dmg")};
    page.BrowseButton->click();
    QCOMPARE(page.ImageTypeLabel->text(), QStringLiteral("Hard Drive Image "));
    QVERIFY(page.StartButton->isEnabled());
    QVERIFY(page.label_Warning->isHidden());
}

void TestSavedScanRecovery::browseRefusesImage_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");   // a part of the words that say why

    // Sixty copies make the text longer than 512 bytes, so there is room for a trailer, and it is
    // refused only because none was made by the program.
    const QByteArray text = QByteArray("Shopping list\nmilk\nbread\n").repeated(60);
    QVERIFY(text.size() > 512);
    QFile renamed(path("notes.dmg"));
    QVERIFY(renamed.open(QIODevice::WriteOnly) && renamed.write(text) == text.size());
    renamed.close();
    QTest::newRow("a text file renamed .dmg") << path("notes.dmg") << "is not created by Morvane Zandrel";

    QFile shortText(path("short.dmg"));
    QVERIFY(shortText.open(QIODevice::WriteOnly) && shortText.write(text.left(100)) == 100);
    shortText.close();
    // 100 bytes cannot hold a 512-byte trailer, and the reason states that count.
    QTest::newRow("a short text file renamed .dmg") << path("short.dmg") << "holds 100 bytes, fewer than the 512";

    // An image of the program's that lost its end (its trailer).
    QVERIFY(writeImage(path("cut.dmg"), 1 << 20, ImageKindIpod, 1));
    // Cutting 4096 bytes below 1 MiB drops the trailer and the last eight sectors.
    QVERIFY(QFile::resize(path("cut.dmg"), (1 << 20) - 4096));
    QTest::newRow("a truncated image") << path("cut.dmg") << "an image that was cut short";

    // A trailer counting more sectors than the file holds.
    QVERIFY(writeImage(path("counted.dmg"), 1 << 20, ImageKindIpod, 1));
    {
        QFile f(path("counted.dmg"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        // The test takes the trailer to be the file's last 512 bytes and puts it after 4096 bytes
        // of data, so it counts 1 << 20 / 512 = 2048 sectors that the file no longer holds.
        const QByteArray trailer = readFile(path("counted.dmg")).right(512);
        QVERIFY(f.resize(4096) && f.seek(4096) && f.write(trailer) == 512);
    }
    QTest::newRow("sectors missing before the trailer") << path("counted.dmg") << "counts 2048 sectors of 512 bytes";

    QTest::newRow("an image of another program") << path("foreign.dmg") << "is not created by Morvane Zandrel";
    QTest::newRow("a name that only contains .dmg") << path("backup.dmg.txt") << "does not end in \".dmg\"";

    // Opening a pipe for reading would wait for a writer for ever.
    QFile::remove(path("pipe.dmg"));
    QCOMPARE(::mkfifo(QFile::encodeName(path("pipe.dmg")).constData(), 0600), 0);
    QTest::newRow("a named pipe") << path("pipe.dmg") << "neither a regular file nor a block device";
}

void TestSavedScanRecovery::pipesNeverBlock()
{
    // Both a .dmg and a .scan fifo are made, because images and scan files are checked along
    // different paths.
    for (const char *name : {"fifo.dmg", "fifo.scan"}) {
        QFile::remove(path(name));
        QCOMPARE(::mkfifo(QFile::encodeName(path(name)).constData(), 0600), 0);
    }
    // A recent-file record that names a pipe is passed over.
    for (const char *name : {"fifo.dmg", "fifo.scan"}) {
        QVERIFY(WriteRecentFile(path(name)));
        QSavedScanRecovery page(nullptr, &m_drives);
        page.show();
        page.LoadRecentFile();
        QVERIFY(!page.StartButton->isEnabled());
        QCOMPARE(page.PathLineEdit->text(), QString());
    }

    // Chosen with Browse: refused with the usual words.
    QSavedScanRecovery page(nullptr, &m_drives);
    page.show();
    m_prompts->paths = {path("fifo.scan")};
    page.BrowseButton->click();
    // Browse on a pipe gives the same words as a file that cannot be opened; the test reaching
    // this line shows that nothing blocked.
    QCOMPARE(m_prompts->shown.last().text, QStringLiteral("Unable to open file containing scan information"));
    QVERIFY(!page.StartButton->isEnabled());

    // The engine's own check of a scan file, and the image trailer reader.
    QMacFileSysThread checker;
    // The engine's header read must also return false rather than wait on the pipe.
    QVERIFY(!checker.ReadScanInfoHeader(path("fifo.scan")));
    IMAGETRAILER trailer{};
    QCOMPARE(ReadImageTrailerFile(QFile::encodeName(path("fifo.dmg")).constData(), trailer),
             ImageTrailerStatus::Unreadable);
}

void TestSavedScanRecovery::browseRemembersTheFile()
{
    // The last image or scan file used comes back the next time.
    QSavedScanRecovery page(nullptr, &m_drives);
    page.show();
    m_prompts->paths = {path("disk.dmg")};
    page.BrowseButton->click();
    QVERIFY(page.StartButton->isEnabled());
    // A file accepted through Browse goes to the recent-file record at once, and each accepted
    // choice replaces the last.
    QCOMPARE(ReadRecentFile(), path("disk.dmg"));
    m_prompts->paths = {m_scan};
    page.BrowseButton->click();
    QVERIFY(page.StartButton->isEnabled());
    QCOMPARE(ReadRecentFile(), m_scan);

    QSavedScanRecovery next(nullptr, &m_drives);
    next.show();
    next.LoadRecentFile();
    // A new page loads the last accepted file.
    QCOMPARE(next.PathLineEdit->text(), m_scan);
}

void TestSavedScanRecovery::browseRefusesImage()
{
    // The page opened with the last saved scan. A chosen image that is not
    // fit for use is refused with its reason, and nothing takes its place:
    // neither the saved scan nor any other file, and Continue stays off.
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QVERIFY(WriteRecentFile(m_scan));
    QSavedScanRecovery page(nullptr, &m_drives);
    page.show();
    page.LoadRecentFile();
    QVERIFY(page.StartButton->isEnabled());

    m_prompts->paths = {file};
    page.BrowseButton->click();
    // One Warning box whose text starts with the refused path and goes on to give the reason.
    QCOMPARE(m_prompts->shown.size(), 1);
    const ScriptedPrompts::Shown box = m_prompts->shown[0];
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY2(box.text.startsWith(QStringLiteral("The chosen file was refused:\n%1\n\n").arg(file)),
             qPrintable(box.text));
    QVERIFY2(box.text.contains(reason), qPrintable(box.text));
    QCOMPARE(page.PathLineEdit->text(), QString());
    QVERIFY(!page.StartButton->isEnabled());
    QCOMPARE(lines(page), QStringList(8, QString()));
    QVERIFY(page.label_Warning->isVisible() && page.label_WarningImage->isVisible());
    QVERIFY(page.label_Warning->text().contains(reason));
    // No drive record is left behind for the refused image.
    QCOMPARE(DriveRecordCount(), 0);
    QCOMPARE(page.RecentPath(), m_scan);   // Browse does not change it

    // Continue has nothing to go on with.
    page.StartButton->click();
    QVERIFY(page.isVisible());
    QCOMPARE(page.ResultWindow(), nullptr);
    QCOMPARE(page.ImageRecord(), nullptr);
}

void TestSavedScanRecovery::continueWithScanFile()
{
    QVERIFY(WriteRecentFile(m_scan));
    QSavedScanRecovery page(nullptr, &m_drives);
    // GoOnHome is counted once Home is pressed in the second result window.
    QSignalSpy home(&page, &QSavedScanRecovery::GoOnHome);
    page.show();
    page.LoadRecentFile();
    page.StartButton->click();
    QVERIFY(page.isHidden());
    // QPointer turns null when the first result window is deleted, which the second Continue is
    // expected to do.
    QPointer<QFileView> view = page.ResultWindow();
    QVERIFY(view);
    QVERIFY(view->isVisible());
    // Continue publishes the scan path in the global ScanInfoPath for the result window to load.
    QCOMPARE(ScanInfoPath, m_scan);
    // The listing is filled by the window's worker thread, so the tree and result items are read
    // only after it finishes.
    QVERIFY(WaitForWorker(view->MacFileSysThread()));
    QCOMPARE(view->windowTitle(), QStringLiteral("Resume Recovery"));
    QCOMPARE(view->FolderTree->topLevelItem(0)->text(0), QStringLiteral("Root"));
    QVERIFY(!ResultItemSnapshot().isEmpty());

    // Back: the page again, with its choice; no question for a loaded scan.
    view->BackButton->click();
    QVERIFY(view->isHidden());
    QVERIFY(page.isVisible());
    QCOMPARE(page.PathLineEdit->text(), m_scan);
    QVERIFY(m_prompts->shown.isEmpty());

    // Continue again, then Home: a window of its own, the first one gone.
    page.StartButton->click();
    QFileView *second = page.ResultWindow();
    QVERIFY(second);
    QVERIFY(!view);
    QVERIFY(WaitForWorker(second->MacFileSysThread()));
    // Home is pressed in the result window, yet GoOnHome comes from the page, which stays hidden.
    second->HomeButton->click();
    QCOMPARE(home.count(), 1);
    QVERIFY(page.isHidden());
}

void TestSavedScanRecovery::continueChecksAgain()
{
    const QString copy = path("changing.scan");
    QFile::remove(copy);
    QVERIFY(QFile::copy(m_scan, copy));
    QVERIFY(WriteRecentFile(copy));
    QSavedScanRecovery page(nullptr, &m_drives);
    page.show();
    page.LoadRecentFile();
    QVERIFY(page.StartButton->isEnabled());
    // The file is damaged after it was chosen.
    QVERIFY(QFile::resize(copy, 1700));
    page.StartButton->click();
    QVERIFY(page.isVisible());
    QCOMPARE(page.ResultWindow(), nullptr);
    QCOMPARE(page.label_Warning->text(), ScanRefusal);
    QVERIFY(!page.StartButton->isEnabled());
}

void TestSavedScanRecovery::continueChecksTheImageAgain()
{
    // A remembered image cut short after the page opened: Continue refuses
    // it, and it stays named in the box (only Browse empties the choice).
    const QString copy = path("changing.dmg");
    QFile::remove(copy);
    QVERIFY(QFile::copy(path("ipod.dmg"), copy));
    QVERIFY(WriteRecentFile(copy));
    ImagePageSpy page(nullptr, &m_drives);
    page.show();
    page.LoadRecentFile();
    QVERIFY(page.StartButton->isEnabled());
    // Drops the trailer and 4096 bytes of sectors from the copy after it was accepted.
    QVERIFY(QFile::resize(copy, QFileInfo(copy).size() - 4096));
    page.StartButton->click();
    // The image branch was never reached.
    QCOMPARE(page.opened, 0);
    QVERIFY(page.isVisible());
    QCOMPARE(page.PathLineEdit->text(), copy);
    QVERIFY(!page.StartButton->isEnabled());
    QVERIFY(page.label_Warning->isVisible());
    // Its end, the trailer with it, is gone: the warning's tooltip says that
    // it may have been cut short.
    QVERIFY2(page.label_Warning->toolTip().contains(QStringLiteral("an image that was cut short")),
             qPrintable(page.label_Warning->toolTip()));
    QCOMPARE(DriveRecordCount(), 0);
    // Coming back to the page checks it again, with the same outcome.
    page.OnThisPage();
    QCOMPARE(page.PathLineEdit->text(), copy);
    QVERIFY(!page.StartButton->isEnabled());

    // Cut before its trailer, which counts more than the file holds: one of
    // ours cut short, said so, not that another program made it.
    QVERIFY(writeImage(copy, 1 << 20, ImageKindIpod, 1));
    const QByteArray whole = readFile(copy);
    QFile cut(copy);
    QVERIFY(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(cut.write(whole.mid(4096)) == whole.size() - 4096);
    cut.close();
    page.OnThisPage();
    QCOMPARE(page.PathLineEdit->text(), copy);
    QVERIFY(!page.StartButton->isEnabled());
    QVERIFY2(page.label_Warning->text().startsWith(QStringLiteral("The image has been cut short")),
             qPrintable(page.label_Warning->text()));
    QVERIFY(page.label_Warning->isVisible());
}

void TestSavedScanRecovery::continueChecksTheSource_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");   // how the refusal begins; empty: Continue goes on
    QTest::newRow("source in place") << "" << "";
    QTest::newRow("source renamed") << "rename" << "The source %1 is no longer there: it has been moved";
    QTest::newRow("source cut short") << "cut" << "The source %1 holds 1048576 bytes, but the scanned volume needs";
    QTest::newRow("another volume of the same size in its place")
        << "other"
        << "The source %1 does not hold the volume that was scanned (these differ: creation date): another disk or "
           "image of the same size has taken its place.";
    QTest::newRow("the volume mounted and written since") << "use" << "";
}

void TestSavedScanRecovery::continueChecksTheSource()
{
    // The saved scan names a copy of the volume, which then changes.
    QFETCH(QString, change);
    QFETCH(QString, reason);
    const QString source = path("scanned-copy.img");
    QFile::remove(source);
    QVERIFY(QFile::copy(path("volume.img"), source));
    QByteArray scan = readFile(m_scan);
    const QByteArray native = QFile::encodeName(source);
    // The 128 bytes at that place are overwritten with the copy's path padded with NULs, so the
    // scan file keeps its length and names the copy instead of volume.img.
    scan.replace(974, 128, native + QByteArray(128 - native.size(), '\0'));
    const QString scanPath = path("scanned-copy.scan");
    {
        QFile f(scanPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(scan);
    }
    // Each row alters the source after the scan file was written and before the page loads it.
    if (change == QLatin1String("rename"))
        QVERIFY(QFile::rename(source, source + QStringLiteral(".old")));
    else if (change == QLatin1String("cut"))
        QVERIFY(QFile::resize(source, 1 << 20));
    else if (change == QLatin1String("other"))
        QVERIFY(QFile::remove(source) && QFile::copy(path("other-volume.img"), source));
    else if (change == QLatin1String("use"))
        QVERIFY(hfsgen::PokeBigEndian(source, 1024 + 20, 3'700'000'000u, 4)
                && hfsgen::PokeBigEndian(source, 1024 + 68, 12, 4));

    QVERIFY(WriteRecentFile(scanPath));
    QSavedScanRecovery page(nullptr, &m_drives);
    page.show();
    page.LoadRecentFile();
    QVERIFY(page.StartButton->isEnabled());
    page.StartButton->click();
    // Removes the renamed source left by the rename row; for the other rows no such file exists.
    QFile::remove(source + QStringLiteral(".old"));
    if (reason.isEmpty()) {
        QVERIFY(page.isHidden());
        QVERIFY(page.ResultWindow());
        QVERIFY(WaitForWorker(page.ResultWindow()->MacFileSysThread()));
        QVERIFY(m_prompts->shown.isEmpty());
        // The log says when the volume is not as it was scanned.
        const QString note = QStringLiteral("The volume on %1 has changed since it was scanned").arg(source);
        // QTRY_VERIFY keeps processing events until the note appears or its timeout passes.
        if (change == QLatin1String("use"))
            QTRY_VERIFY(m_log->LogText->toPlainText().contains(note));
        else
            QVERIFY(!m_log->LogText->toPlainText().contains(note));
        return;
    }
    // Said before anything is listed; the page stays, ready for another try.
    QVERIFY(page.isVisible());
    QCOMPARE(page.ResultWindow(), nullptr);
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown[0].icon, QMessageBox::Warning);
    const QStringList lines = m_prompts->shown[0].text.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("The files of this scan cannot be read."));
    // The second line starts with the row's reason, with %1 filled in by the source path.
    QVERIFY2(lines.value(1).startsWith(reason.arg(source)), qPrintable(lines.value(1)));
    QVERIFY(page.label_Warning->isVisibleTo(&page));
    QVERIFY(page.label_Warning->text().startsWith(QLatin1String("Please make sure to connect the media")));
    // Continue stays enabled so the user can connect the media and try again.
    QVERIFY(page.StartButton->isEnabled());
    QVERIFY(ResultItemSnapshot().isEmpty());
}

void TestSavedScanRecovery::continueWithImage_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<uint32_t>("kind");
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("volume");
    // ImageKindIpod images set ImageOfDevice, volume images set ImageOfVolume, and hard-drive
    // images set neither.
    QTest::newRow("iPod image") << "ipod.dmg" << uint32_t(ImageKindIpod) << 1 << 0;
    QTest::newRow("volume image") << "volume.dmg" << uint32_t(ImageKindVolume) << 0 << 1;
    QTest::newRow("hard drive image") << "disk.dmg" << uint32_t(ImageKindHardDrive) << 0 << 0;
}

void TestSavedScanRecovery::continueWithImage()
{
    QFETCH(QString, image);
    QFETCH(uint32_t, kind);
    QFETCH(int, device);
    QFETCH(int, volume);
    QVERIFY(WriteRecentFile(path(image)));
    ImagePageSpy page(nullptr, &m_drives);
    page.show();
    page.LoadRecentFile();
    page.StartButton->click();
    QCOMPARE(page.opened, 1);
    QVERIFY(page.handed);
    QCOMPARE(page.handed->kind, kind);
    // The record handed on is the same one the page keeps.
    QCOMPARE(page.handed, page.ImageRecord());
    QCOMPARE(page.handed->parentId, 0u);
    QCOMPARE(TextField(page.handed->devicePath), QFile::encodeName(path(image)));
    QCOMPARE(SelectedDevicePath, QFile::encodeName(path(image)));
    QCOMPARE(int(ImageOfDevice), device);
    // KeepDriveList is expected to follow ImageOfDevice in every row.
    QCOMPARE(int(KeepDriveList), device);
    QCOMPARE(int(ImageOfVolume), volume);
    QVERIFY(page.isHidden());
    // The image page's Back rebuilds the record.
    page.OnThisPage();
    QVERIFY(page.isVisible());
    // After OnThisPage the list holds one record again, of the same kind.
    QCOMPARE(DriveRecordCount(), 1);
    QCOMPARE(DriveListHead->kind, kind);
}

void TestSavedScanRecovery::imagePageAndBack()
{
    QVERIFY(WriteRecentFile(path("volume.dmg")));
    QSavedScanRecovery page(nullptr, &m_drives);
    QSignalSpy home(&page, &QSavedScanRecovery::GoOnHome);
    QSignalSpy mainPage(&page, &QSavedScanRecovery::SetMainPage);
    page.show();
    page.LoadRecentFile();
    page.StartButton->click();
    // The real page is used here, so Continue builds a QRecoveryFromImage and gives it the same
    // record.
    QRecoveryFromImage *imagePage = page.ImagePage();
    QVERIFY(imagePage);
    QVERIFY(imagePage->isVisible());
    QVERIFY(page.isHidden());
    QCOMPARE(imagePage->ImageRecord(), page.ImageRecord());
    QCOMPARE(int(ImageOfVolume), 1);
    // Back from the image page: this page again, its image read anew.
    emit imagePage->OnBack();
    QVERIFY(page.isVisible());
    QCOMPARE(DriveListHead->kind, uint32_t(ImageKindVolume));
    emit imagePage->OnHome();
    QCOMPARE(mainPage.count(), 1);
    emit imagePage->GoOnHomePage();
    QCOMPARE(home.count(), 1);
    // The test deletes the image page itself when it is done.
    delete imagePage;
}

void TestSavedScanRecovery::longImagePath()
{
    // A folder name of 100 characters plus the temporary suffix pushes the image path past 127
    // bytes.
    QTemporaryDir deep(m_dir.filePath(QString(100, QLatin1Char('d')) + QStringLiteral("-XXXXXX")));
    QVERIFY(deep.isValid());
    const QString image = deep.filePath(QStringLiteral("long.dmg"));
    QVERIFY(QFile::encodeName(image).size() > 127);
    QVERIFY(writeImage(image, 1 << 20, ImageKindIpod, 1));
    QSavedScanRecovery page(nullptr, &m_drives);
    page.show();
    m_prompts->paths = {image};
    page.BrowseButton->click();
    // The long path is refused with a single box before any drive record is made.
    QCOMPARE(m_prompts->shown.size(), 1);
    QVERIFY(m_prompts->shown[0].text.contains(QLatin1String("The path of the image is longer than the 127 bytes")));
    QVERIFY(!page.StartButton->isEnabled());
    QCOMPARE(DriveRecordCount(), 0);
}

void TestSavedScanRecovery::keysAndCloseBox()
{
    QSavedScanRecovery page(nullptr, &m_drives);
    QSignalSpy mainPage(&page, &QSavedScanRecovery::SetMainPage);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Neither Escape nor Return leaves the page or emits SetMainPage.
    QTest::keyClick(&page, Qt::Key_Escape);
    QTest::keyClick(&page, Qt::Key_Return);
    QVERIFY(page.isVisible());
    QCOMPARE(mainPage.count(), 0);
    // The close box leads home.
    QVERIFY(!page.close());
    QVERIFY(page.isHidden());
    QCOMPARE(mainPage.count(), 1);
    page.show();
    page.HomeButton->click();
    QCOMPARE(mainPage.count(), 2);
    page.show();
    // Back on this page also leads to the main page, and each press is counted once.
    page.BackButton->click();
    QCOMPARE(mainPage.count(), 3);
}

void TestSavedScanRecovery::resumeTab()
{
    QVERIFY(WriteRecentFile(m_scan));
    QMorvaneMainWindow window(nullptr, &m_drives);
    window.show();
    // Read after show, so only refreshes caused by switching tabs are counted.
    const int refreshes = m_drives.refreshes;
    // Index 1 is the Resume tab; choosing it hides the main window and shows its resume page with
    // the recent file loaded.
    window.tabWidget->setCurrentIndex(1);
    QVERIFY(window.isHidden());
    QSavedScanRecovery *page = window.ResumePage();
    QVERIFY(page);
    QVERIFY(page->isVisible());
    QCOMPARE(page->PathLineEdit->text(), m_scan);
    // The page rebuilt the drive list as it opened the recent file.
    QCOMPARE(m_drives.refreshes, refreshes + 1);
    page->HomeButton->click();
    QVERIFY(window.isVisible());
    QVERIFY(page->isHidden());
    // Home brings the main window back with the first tab selected, so the Resume tab can be
    // chosen again.
    QCOMPARE(window.tabWidget->currentIndex(), 0);
}

// Creates the application object that QtTest needs for widgets and runs every private slot in
// order.
QTEST_MAIN(TestSavedScanRecovery)
#include "tst_savedscanrecovery.moc"
