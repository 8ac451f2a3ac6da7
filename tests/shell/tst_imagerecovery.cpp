// Recovery from disk images: the recovery-from-image page's buttons for each
// image kind, the volume selection page's tree, clicks and size texts, and
// the three modes run to their end over a volume inside an iPod image and
// over volume images (HFS+, and plain HFS imaged from its base sector), with
// the files saved byte for byte as the volume holds them.

#include "hfsgen.h"
#include "hfsutilsvolume.h"
#include "partmapgen.h"
#include "quickscan.h"
#include "resultwindow.h"
#include "savingrun.h"

#include "browser/qfileview.h"
#include "browser/qprogressinfo.h"
#include "browser/saving/qsavingfilesthread.h"
#include "gui/plaintext.h"
#include "gui/qlogreport.h"
#include "gui/scriptedprompts.h"
#include "gui/shellglobals.h"
#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/partitionmap.h"
#include "media/qcreateimagethread.h"
#include "raw/rawglobals.h"
#include "shell/mybutton.h"
#include "shell/qrecoveryfromimage.h"
#include "shell/qselectvolumedialog.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>
#include <cmath>
#include <cstring>

using resultwindow::RowNamed;
using resultwindow::WaitForScanEnd;

namespace {

// Length of the firmware partition in 512-byte sectors. IpodLayout is given the same count, so the
// volume offset below stays in step with the map it writes.
constexpr uint32_t FirmwareSectors = 256;
// The volume sits after the first 64 sectors and the firmware partition: 64 + 256 = 320 sectors,
// which is byte 163840 of the disk file.
constexpr uint64_t VolumeStart = 64 + FirmwareSectors;
// 6 MiB is 12288 sectors, so the iPod disk is 320 + 12288 = 12608 sectors long.
constexpr uint64_t VolumeBytes = 6ull << 20;

// Returns an empty array if the save fails, for example when no image plugin handles the format.
// The check on e.data in initTestCase then fails the whole run.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 80);
    return bytes;
}

// A seeded pattern gives each picture its own bytes, so the deleted-file check can tell them apart
// by content. For example, with seed 1, pixel (10, 2) is red 10, green 6 + 40 = 46, blue (10 ^ 2)
// + 1 = 9.
QImage picture(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * seed) & 0xFF, (y * 3 + seed * 40) & 0xFF, ((x ^ y) + seed) & 0xFF));
    return image;
}

// 16-bit mono PCM at 8000 Hz.
QByteArray wav(double seconds, double frequency)
{
    // 0.5 seconds gives 4000 frames and 8000 bytes of samples. A 16-bit mono frame is two bytes.
    const int frames = int(8000 * seconds);
    QByteArray samples(frames * 2, '\0');
    for (int i = 0; i < frames; ++i)
        qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * frequency * i / 8000)), samples.data() + 2 * i);
    // The 44-byte header is a RIFF chunk with one "fmt " chunk and one "data" chunk.
    QByteArray h(44, '\0');
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size counts everything after this field: 36 header bytes plus the samples. For 0.5
    // seconds that is 36 + 8000 = 8036.
    qToLittleEndian<quint32>(quint32(36 + samples.size()), h.data() + 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    // fmt chunk length 16, then format 1 (PCM), 1 channel and a rate of 8000. The byte rate is
    // 8000 × 2 = 16000 and the block align is 2, for 16 bits per sample.
    qToLittleEndian<quint32>(16, h.data() + 16);
    qToLittleEndian<quint16>(1, h.data() + 20);
    qToLittleEndian<quint16>(1, h.data() + 22);
    qToLittleEndian<quint32>(8000, h.data() + 24);
    qToLittleEndian<quint32>(16000, h.data() + 28);
    qToLittleEndian<quint16>(2, h.data() + 32);
    qToLittleEndian<quint16>(16, h.data() + 34);
    std::memcpy(h.data() + 36, "data", 4);
    // The data chunk's length is the sample bytes alone.
    qToLittleEndian<quint32>(quint32(samples.size()), h.data() + 40);
    return h + samples;
}

// Builds a file entry for the HFS+ plan. Its dates are derived from the path, so every file gets a
// creation date from 3,600,000,000 to 3,600,099,999 and a modify date one hour later.
hfsgen::Entry file(const QString &path, const QByteArray &data, bool deleted = false)
{
    hfsgen::Entry e;
    e.path = path;
    e.data = data;
    e.createDate = 3'600'000'000u + uint32_t(qHash(path) % 100000);
    e.modifyDate = e.createDate + 3600;
    e.deleted = deleted;
    return e;
}

// What a volume of a fixture holds: its files by path, and the contents of
// the deleted ones that a signature search must find again.
struct Contents {
    // Live files keyed by absolute path; these are compared with the scan's list and with the
    // saved tree.
    QMap<QString, QByteArray> files;
    // Folders the scan must list, without the root.
    QStringList folders;
    // Only contents are kept, because the deleted-file search is checked by matching bytes, not
    // names.
    QList<QByteArray> deleted;
};

// The drive list as the image's reader leaves it: the image's record only.
DRIVEINFO *openImage(const QString &path)
{
    FreeDriveList();
    const QByteArray encodedPath = QFile::encodeName(path);
    IMAGETRAILER trailer{};
    if (ReadImageTrailerFile(encodedPath.constData(), trailer) != ImageTrailerStatus::Ok)
        return nullptr;
    // A null record is not appended, so the list stays empty and the caller's QVERIFY fails.
    DRIVEINFO *record = NewImageRecord(encodedPath, trailer);
    if (record)
        AppendDriveRecord(record);
    return record;
}

// The rows under the image row of the volume page: name and file system.
QStringList volumeRows(const QSelectVolumeDialog &volumes)
{
    QStringList rows;
    const QTreeWidgetItem *imageRow = volumes.ImageRow();
    // The null check on imageRow lets tests compare against an empty list instead of crashing.
    for (int i = 0; imageRow && i < imageRow->childCount(); ++i)
        rows << imageRow->child(i)->text(0) + QLatin1Char('|') + imageRow->child(i)->text(3);
    return rows;
}

// Rendered at 130×130, the icon size buttonStates checks, so both sides of a picture comparison
// come out at the same size.
QImage iconImage(const QAbstractButton *button)
{
    return button->icon().pixmap(QSize(130, 130)).toImage();
}

// Loads a picture from the compiled resources registered in initTestCase, at the same size as
// iconImage.
QImage pictureImage(const char *path)
{
    return QIcon(QString::fromLatin1(path)).pixmap(QSize(130, 130)).toImage();
}

} // namespace

// Fixtures are built once in initTestCase. init and cleanup reset the shared globals around every
// test, because the pages under test read and write them.
class TestImageRecovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sizeTexts_data();
    void sizeTexts();
    void roundedRegion();
    void buttonStates_data();
    void buttonStates();
    void volumesNeverListedTwice();
    void hoverSwapsPictures();
    void escapeAndCloseBox();
    void volumeTree();
    void macRomanVolumeName();
    void volumeTreeFileSystems();
    void entriesThatAreNoVolumes();
    void volumeClicks_data();
    void volumeClicks();
    void navigation();
    void staleRecordStartsNothing();
    void modes_data();
    void modes();
    void noVolumeToScan_data();
    void noVolumeToScan();
    void volumePageSaysWhy();
    void driveSizeOfImages_data();
    void driveSizeOfImages();

private:
    // Every fixture and every saved tree lives in the temporary directory, which is removed with
    // the test object.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // An image made by the image thread from the volume of a device file.
    bool imageVolume(const QString &devicePath, uint64_t deviceSectors, const QString &imagePath);
    // An image made by the image thread of the sectors [0, end) of a device
    // file (removable: an iPod's makes an iPod image).
    bool imageOfDevice(const QString &devicePath, uint64_t end, bool removable, const QString &imagePath);

    // Checked in initTestCase; every path() call depends on it.
    QTemporaryDir m_dir;
    // Created in init and deleted in cleanup. Tests fill answers before a prompt and read shown
    // afterwards.
    ScopedScriptedPrompts *m_prompts = nullptr;
    // Also published through the global LogReportWindow, so the pages' log entries land here and
    // tests read them from LogText.
    QLogReport *m_log = nullptr;
    Contents m_ipod;      // the volume of the iPod image and of the HFS+ volume image
    Contents m_plain;     // the plain HFS volume
};

// Builds every shared fixture: the iPod disk and its images, the plain HFS volume and its image,
// and three hard-drive images. The expected Contents are filled at the same time, so no test
// rebuilds them.
void TestImageRecovery::initTestCase()
{
    // Registers the resources that pictureImage and the pages load their pictures from.
    Q_INIT_RESOURCE(images);
    QVERIFY(m_dir.isValid());
    // With the variable unset the path becomes "/HeaderFile.cfg", and the existence check below
    // stops the run.
    HeaderFilePath = qEnvironmentVariable("MZ_RESOURCES_DIR") + QStringLiteral("/HeaderFile.cfg");
    QVERIFY(QFileInfo::exists(HeaderFilePath));

    // The iPod-like disk: its map, a firmware partition, an HFS+ volume with
    // folders, pictures, songs and a note, and pictures and a song deleted
    // whose contents still lie on free blocks.
    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("Test iPod");
    plan.totalBytes = VolumeBytes;
    plan.entries << hfsgen::FolderEntry("/iPod_Control/iTunes") << hfsgen::FolderEntry("/Notes");
    plan.entries << file("/Notes/Welcome.txt", "A note on the test iPod.\n");
    plan.entries << file("/iPod_Control/Music/F00/Morning.wav", wav(0.5, 440));
    plan.entries << file("/iPod_Control/Music/F01/Evening.wav", wav(0.4, 330));
    plan.entries << file("/Photos/Beach.jpg", encoded(picture(160, 120, 1), "JPG"));
    plan.entries << file("/Photos/Family/Drawing.png", encoded(picture(90, 70, 2), "PNG"));
    plan.entries << file("/Photos/Boat.jpg", encoded(picture(150, 100, 3), "JPG"), true);
    plan.entries << file("/Photos/Map.png", encoded(picture(80, 60, 4), "PNG"), true);
    plan.entries << file("/iPod_Control/Music/F01/Lullaby.wav", wav(0.3, 262), true);
    // Splits the plan into what the normal scans must list (live files) and what the signature
    // search must find again (deleted contents). Folders are skipped here.
    for (const hfsgen::Entry &e : std::as_const(plan.entries)) {
        // An empty file would make the byte-for-byte checks pass vacuously, so every file must
        // carry data.
        QVERIFY(e.kind == hfsgen::Entry::Folder || !e.data.isEmpty());
        if (e.deleted)
            m_ipod.deleted << e.data;
        else if (e.kind == hfsgen::Entry::File)
            m_ipod.files.insert(e.path, e.data);
    }
    QString error;
    // Folders come from the manifest, not from plan.entries: the plan names only two folders, yet
    // its files lie in others such as /Photos and /Photos/Family.
    for (const hfsgen::ManifestRow &row : hfsgen::Manifest(plan, &error))
        if (row.kind == hfsgen::Entry::Folder)
            m_ipod.folders << row.path;

    // 320 + 6291456 / 512 = 12608 sectors.
    const uint64_t diskSectors = VolumeStart + VolumeBytes / 512;
    const QString disk = path("ipod.disk");
    // The map is written first; the volume then goes at byte 320 × 512 = 163840. The resize pads
    // the file to the full 6,455,296 bytes the map describes, because the volume writer need not
    // fill its last blocks.
    QVERIFY(partmapgen::WriteDisk(partmapgen::IpodLayout(diskSectors, FirmwareSectors, "Test iPod"), disk, &error));
    QVERIFY2(hfsgen::WriteVolume(plan, disk, VolumeStart * 512, nullptr, &error), qPrintable(error));
    QVERIFY(QFile::resize(disk, qint64(diskSectors * 512)));

    // The iPod image: the disk and the trailer of a whole iPod.
    QVERIFY(QFile::copy(disk, path("ipod.dmg")));
    // The trailer records the iPod kind and all 12608 sectors, so openImage sees a whole iPod.
    QVERIFY(partmapgen::AppendImageTrailer(path("ipod.dmg"), ImageKindIpod, uint32_t(diskSectors), 512));
    // A volume image of the same volume, made by the image thread.
    QVERIFY(imageVolume(disk, diskSectors, path("volume.dmg")));

    // A plain HFS volume made by hformat, in the partition of an Apple map,
    // with a picture deleted by hdel.
    const QString plainVolume = path("plain.hfs");
    // A 2 MiB plain HFS volume kept as a bare file, placed later into a mapped disk.
    hfsutilsvolume::Volume hfs(plainVolume);
    QVERIFY2(hfs.create(2ull << 20, QStringLiteral("Plain")), qPrintable(hfs.error()));
    QList<hfsutilsvolume::Item> items;
    auto item = [](const QString &p, const QByteArray &data) {
        hfsutilsvolume::Item i;
        i.path = p;
        i.data = data;
        // Every item gets the same creation date; only paths and contents matter to the checks.
        i.createDate = 3'500'000'000u;
        return i;
    };
    items << item("/Docs/Letter", "Dear reader,\nthis is a plain HFS volume.\n")
          << item("/Docs/Old/Photo.jpg", encoded(picture(120, 90, 5), "JPG"))
          << item("/Song.wav", wav(0.3, 500)) << item("/Gone.png", encoded(picture(70, 50, 6), "PNG"));
    QVERIFY2(hfs.add(items), qPrintable(hfs.error()));
    // The picture is removed after it was written, so its bytes are left on the volume for the
    // deleted-file search.
    QVERIFY2(hfs.remove({QStringLiteral("/Gone.png")}), qPrintable(hfs.error()));
    // Every added item except the removed one is a live file the normal scans must list.
    for (const hfsutilsvolume::Item &i : std::as_const(items)) {
        if (i.path == QLatin1String("/Gone.png"))
            m_plain.deleted << i.data;
        else
            m_plain.files.insert(i.path, i.data);
    }
    // Listed by hand: no manifest exists for this volume, and these are the folders implied by the
    // item paths.
    m_plain.folders << QStringLiteral("/Docs") << QStringLiteral("/Docs/Old");

    // 64 sectors before the partition plus 4096 sectors of volume: 4160 in all.
    const uint64_t plainSectors = 64 + (2ull << 20) / 512;
    const QString plainDisk = path("plain.disk");
    QVERIFY(partmapgen::WriteDisk(partmapgen::ApmLayout(plainSectors, 64, "plain"), plainDisk, &error));
    // The bare volume is copied into the partition at byte 64 × 512 = 32768.
    QVERIFY(partmapgen::PlaceFile(plainDisk, 64 * 512, plainVolume));
    QVERIFY(imageVolume(plainDisk, plainSectors, path("plain.dmg")));
    // Imaged from its partition start: the master directory block two
    // sectors in, the whole partition, then the trailer.
    const QByteArray plainImage = [this] {
        QFile f(path("plain.dmg"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // The HFS signature must sit at byte 1024 of the image, which shows the image starts at the
    // partition start and not at the disk start.
    QCOMPARE(plainImage.mid(1024, 2), QByteArray("BD"));
    // 2,097,152 partition bytes plus one 512-byte trailer sector: 2,097,664.
    QCOMPARE(qint64(plainImage.size()), qint64((2ull << 20) + 512));

    // Hard-drive images of a file holding a bare plain HFS volume and of
    // one holding an Apple map with an HFS+ volume: their volumes are found
    // as a device's are.
    QVERIFY(QFile::copy(plainVolume, path("hd-plain.dmg")));
    // The sector count is the bare volume's 4096 sectors; no map precedes it.
    QVERIFY(partmapgen::AppendImageTrailer(path("hd-plain.dmg"), ImageKindHardDrive, uint32_t((2ull << 20) / 512), 512));
    // Same disk as ipod.dmg, marked as a hard drive, so its map is read the way a device's is.
    QVERIFY(QFile::copy(disk, path("hd-apm.dmg")));
    QVERIFY(partmapgen::AppendImageTrailer(path("hd-apm.dmg"), ImageKindHardDrive, uint32_t(diskSectors), 512));
    // And of a file holding a bare HFS+ volume, which no header names.
    {
        QFile from(disk);
        QFile to(path("hd-plus.dmg"));
        // Copies only the 6 MiB volume, starting at byte 163840, so the image begins with the HFS+
        // volume itself.
        QVERIFY(from.open(QIODevice::ReadOnly) && from.seek(qint64(VolumeStart * 512)));
        QVERIFY(to.open(QIODevice::WriteOnly));
        QCOMPARE(to.write(from.read(qint64(VolumeBytes))), qint64(VolumeBytes));
    }
    // 12288 sectors, the volume alone.
    QVERIFY(partmapgen::AppendImageTrailer(path("hd-plus.dmg"), ImageKindHardDrive, uint32_t(VolumeBytes / 512), 512));
}

// Builds a removable block-device record over the file and scans its map. It keeps the last child
// record carrying a file-system tag, asks ImageSectorRange for that volume's sectors, and images
// them with the image thread. Returns false if no volume is found, no range is given, the thread
// runs past 60 seconds, or it ends without completing.
bool TestImageRecovery::imageVolume(const QString &devicePath, uint64_t deviceSectors, const QString &imagePath)
{
    FreeDriveList();
    DRIVEINFO *device = NewDriveRecord();
    SetPathField(device->devicePath, QFile::encodeName(devicePath));
    CopyTextField(device->displayName, QByteArray("Test player"));
    device->kind = DriveKindBlockStorage;
    device->removable = 1;
    device->bytesPerSector = 512;
    device->sizeBytes = deviceSectors * 512;
    // The shared counter gives the fake device an id no other record holds, and the volume search
    // below matches children on it.
    device->id = NextDriveId++;
    AppendDriveRecord(device);
    // Appends volume records for the map's entries, each with parentId set to the device's id.
    ScanPartitionMap(device);
    DRIVEINFO *volume = nullptr;
    // If several children qualify, the last one in the list wins.
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->parentId == device->id && r->fileSystemTag[0])
            volume = r;
    if (!volume)
        return false;
    uint64_t first = 0, end = 0;
    if (!ImageSectorRange(*volume, first, end))
        return false;
    QCreateImageThread thread;
    // The thread takes its range as text, as the range fields would hold it.
    thread.SetSectorRangeText(QString::number(first), QString::number(end));
    thread.SetSourceAndStart(volume, imagePath);
    const bool ok = thread.wait(60000) && thread.LastOutcome() == QCreateImageThread::Outcome::Completed;
    // The list is freed so that the next openImage starts from the image's record alone.
    FreeDriveList();
    return ok;
}

// Unlike imageVolume, the range here always starts at sector 0 and the device is sized from the
// file. The removable flag alone decides what kind of image the thread writes.
bool TestImageRecovery::imageOfDevice(const QString &devicePath, uint64_t end, bool removable,
                                      const QString &imagePath)
{
    FreeDriveList();
    DRIVEINFO *device = NewDriveRecord();
    SetPathField(device->devicePath, QFile::encodeName(devicePath));
    CopyTextField(device->displayName, QByteArray("Test player"));
    device->kind = DriveKindBlockStorage;
    device->removable = removable ? 1 : 0;
    device->bytesPerSector = 512;
    // The real file length is used, so a range shorter than the file copies only its first
    // sectors.
    device->sizeBytes = uint64_t(QFileInfo(devicePath).size());
    device->id = NextDriveId++;
    AppendDriveRecord(device);
    ScanPartitionMap(device);   // marks a removable device with an Apple_HFS entry
    QCreateImageThread thread;
    thread.SetSectorRangeText(QStringLiteral("0"), QString::number(end));
    thread.SetSourceAndStart(device, imagePath);
    const bool ok = thread.wait(60000) && thread.LastOutcome() == QCreateImageThread::Outcome::Completed;
    FreeDriveList();
    return ok;
}

// Each test starts with fresh prompts and log and an empty drive list. Every mode and source flag
// is cleared so one test's scan cannot steer the next page.
void TestImageRecovery::init()
{
    m_prompts = new ScopedScriptedPrompts;
    m_log = new QLogReport;
    LogReportWindow = m_log;
    FreeDriveList();
    // Cleared here because buttonStates checks that only an iPod image sets it.
    KeepDriveList = 0;
    ImageOfDevice = 0;
    ImageOfVolume = 0;
    SourceIsImage = 0;
    SourceIsIpod = 0;
    WorkerBusy = 0;
    AbortRequested = 0;
}

// The global is cleared before the log is deleted, so nothing can reach a freed window through
// LogReportWindow.
void TestImageRecovery::cleanup()
{
    LogReportWindow = nullptr;
    delete m_log;
    delete m_prompts;
    FreeDriveList();
    // Empties the scan results that modes reads under ResultListLock.
    ClearResultItemList();
}

// Expected size texts. They keep at most two decimals, cut off rather than rounded, with no
// trailing zeros, and KB is used below 1 MiB.
void TestImageRecovery::sizeTexts_data()
{
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<QString>("text");
    // 2,000,000,000 / 2^30 = 1.8626…, shown as 1.86.
    QTest::newRow("2,000,000,000 bytes") << 2000000000ull << "1.86 GB";
    // A whole number shows without decimals.
    QTest::newRow("2 GiB exactly") << (2ull << 30) << "2 GB";
    // Single precision rounds 2^30 - 1 up to 2^30.
    QTest::newRow("one below 1 GiB") << ((1ull << 30) - 1) << "1 GB";
    // 1,610,612,736 = 1.5 × 2^30.
    QTest::newRow("1.5 GiB") << 1610612736ull << "1.5 GB";
    QTest::newRow("6 MiB") << (6ull << 20) << "6 MB";
    // 1,048,575 / 1024 = 1023.999…, which would round to 1024; cutting gives 1023.99.
    QTest::newRow("one below 1 MiB") << 1048575ull << "1023.99 KB";
    // 512 / 1024 = 0.5.
    QTest::newRow("one sector") << 512ull << "0.5 KB";
    QTest::newRow("nothing") << 0ull << "0 KB";
    // 3 × 2^40 / 2^30 = 3072: gigabytes are the largest unit.
    QTest::newRow("3 TiB") << (3ull << 40) << "3072 GB";
}

// The same text is expected from the byte count, from an image record's sizeBytes, and from a
// volume record's sectors.
void TestImageRecovery::sizeTexts()
{
    QFETCH(qulonglong, bytes);
    QFETCH(QString, text);
    QCOMPARE(QSelectVolumeDialog::FormatVolumeSizeText(bytes), text);
    // An image record gives its size in bytes, a volume its 512-byte sectors.
    DRIVEINFO image{};
    image.sizeBytes = bytes;
    QCOMPARE(QSelectVolumeDialog::FormatVolumeSizeText(image), text);
    // Only whole sectors can be given as a sectorCount.
    if (bytes % 512 == 0) {
        DRIVEINFO volume{};
        // A nonzero parentId marks the record as a volume.
        volume.parentId = 7;
        // A sizeBytes of 1 ensures the text can only match if it is taken from sectorCount × 512.
        volume.sizeBytes = 1;
        volume.sectorCount = bytes / 512;
        QCOMPARE(QSelectVolumeDialog::FormatVolumeSizeText(volume), text);
    }
}

void TestImageRecovery::roundedRegion()
{
    // A 52×52 square with corners of radius 9.
    const QRegion region = QSelectVolumeDialog::RoundedRegion(QRect(0, 0, 52, 52), 9);
    // The three corner pixels checked lie outside the rounding and must be cut.
    QVERIFY(!region.contains(QPoint(0, 0)));
    QVERIFY(!region.contains(QPoint(51, 51)));
    QVERIFY(!region.contains(QPoint(51, 0)));
    // Points on the edges just past the rounding stay inside the region.
    QVERIFY(region.contains(QPoint(9, 0)));
    QVERIFY(region.contains(QPoint(0, 9)));
    QVERIFY(region.contains(QPoint(3, 3)));   // inside the 20-pixel corner ellipse
    QVERIFY(region.contains(QPoint(26, 26)));
    // The rounding trims only the corners, so the region still spans the full rectangle.
    QCOMPARE(region.boundingRect(), QRect(0, 0, 52, 52));
}

void TestImageRecovery::buttonStates_data()
{
    // For a "kind N" row the test writes a bare file with a trailer of kind N, as the row names
    // describe.
    QTest::addColumn<QString>("image");     // a fixture, or "kind N" for a bare trailer
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("tips");
    QTest::addColumn<int>("volumeCount");
    // volumeCount is compared with VolumeCount() exactly as given for each row.
    QTest::newRow("iPod image with a volume") << "ipod.dmg" << true << true << 2;
    QTest::newRow("iPod image without a volume") << "kind 9" << false << false << 1;
    QTest::newRow("volume image") << "volume.dmg" << true << true << 0;
    QTest::newRow("hard-drive image") << "kind 5" << true << false << 0;
    QTest::newRow("removable-media image") << "kind 8" << true << false << 0;
}

void TestImageRecovery::buttonStates()
{
    QFETCH(QString, image);
    QFETCH(bool, enabled);
    QFETCH(bool, tips);
    QFETCH(int, volumeCount);
    QString file = path(image);
    // The bare file is 2000 zero sectors (1,024,000 bytes) plus a trailer, named after the kind,
    // for example bare9.dmg for "kind 9".
    if (image.startsWith(QLatin1String("kind "))) {
        file = path(QStringLiteral("bare%1.dmg").arg(image.mid(5)));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(2000 * 512));
        f.close();
        QVERIFY(partmapgen::AppendImageTrailer(file, image.mid(5).toUInt(), 2000, 512));
    }
    DRIVEINFO *record = openImage(file);
    QVERIFY(record);

    // The scoped pointer deletes the page even when a later QVERIFY returns early.
    QRecoveryFromImage *page = QRecoveryFromImage::Create(nullptr, record);
    QScopedPointer<QRecoveryFromImage> owner(page);
    QCOMPARE(page->windowTitle(), QStringLiteral("Recovery from Image"));
    QCOMPARE(page->size(), QSize(624, 500));
    QCOMPARE(page->VolumeCount(), volumeCount);
    QCOMPARE(page->ImageRecord(), record);
    const QStringList expectedTips{"Click here for Quick Recovery from Image", "Click here for Advance Recovery from Image",
                                   "Click here for Deleted File Recovery from Image"};
    const QList<MyButton *> buttons{page->QuickButton(), page->AdvanceButton(), page->DeletedButton()};
    // All three buttons share one state: enabled or not, with a tooltip and a pointing-hand cursor
    // only where tips is true.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(buttons[i]->isEnabled(), enabled);
        QCOMPARE(buttons[i]->toolTip(), tips ? expectedTips[i] : QString());
        QCOMPARE(buttons[i]->cursor().shape(), tips ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    // Fixed layout values; the hover test depends on the 130×130 icon size.
    QCOMPARE(buttons[0]->geometry(), QRect(67, 95, 133, 130));
    QCOMPARE(buttons[2]->iconSize(), QSize(130, 130));
    // Only the iPod image keeps its list for the volume page.
    QCOMPARE(int(KeepDriveList), record->kind == ImageKindIpod ? 1 : 0);
    // The general description box is the one shown at first; the iPod box stays hidden.
    QVERIFY(page->textEdit1->isVisibleTo(page));
    QVERIFY(!page->textEditiPod->isVisibleTo(page));
}

void TestImageRecovery::volumesNeverListedTwice()
{
    // The test works on the list openImage leaves: the image record alone.
    DRIVEINFO *record = openImage(path("ipod.dmg"));
    QVERIFY(record);
    QScopedPointer<QRecoveryFromImage> first(QRecoveryFromImage::Create(nullptr, record));
    // Creating the first page added volume records beside the image record, hence more than two.
    const int records = DriveRecordCount();
    QVERIFY(records > 2);
    // A second page over the same list (the image shown again) adds nothing.
    QScopedPointer<QRecoveryFromImage> second(QRecoveryFromImage::Create(nullptr, record));
    QCOMPARE(DriveRecordCount(), records);
    QCOMPARE(second->VolumeCount(), first->VolumeCount());
    QVERIFY(second->QuickButton()->isEnabled());
}

// Pictures and descriptions react to hover even while the buttons are disabled.
void TestImageRecovery::hoverSwapsPictures()
{
    // The iPod image without a volume: the buttons are disabled, and the
    // pictures and descriptions still follow the pointer.
    const QString file = path("empty9.dmg");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 1000 zero sectors hold no map, so the page finds no volume and disables its modes.
        QVERIFY(f.resize(1000 * 512));
    }
    QVERIFY(partmapgen::AppendImageTrailer(file, ImageKindIpod, 1000, 512));
    QScopedPointer<QRecoveryFromImage> page(QRecoveryFromImage::Create(nullptr, openImage(file)));
    QVERIFY(!page->AdvanceButton()->isEnabled());
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.data()));

    // (60, 60) lies inside the 133×130 button.
    QTest::mouseMove(page->AdvanceButton(), QPoint(60, 60));
    // QTRY waits because the hover change arrives through the event loop.
    QTRY_VERIFY(page->textEdit4->isVisible());
    QVERIFY(!page->textEdit1->isVisible());
    QCOMPARE(iconImage(page->AdvanceButton()), pictureImage(":/images/img_AdvanceClone.png"));
    QCOMPARE(iconImage(page->QuickButton()), pictureImage(":/images/btn_Standard.png"));

    // Emitting the signal directly acts as a hover over Deleted without moving the pointer.
    // Advance must return to its normal picture, so only one button shows its hover picture at a
    // time.
    emit page->DeletedButton()->ChangePixmap();
    QVERIFY(page->textEdit3->isVisible());
    QCOMPARE(iconImage(page->DeletedButton()), pictureImage(":/images/img_CloneDeleted.png"));
    QCOMPARE(iconImage(page->AdvanceButton()), pictureImage(":/images/btn_AdvanceScan.png"));

    // A point in the group box outside every button restores the normal pictures and the first
    // description.
    QTest::mouseMove(page->groupBox, QPoint(5, 5));
    QTRY_VERIFY(page->textEdit1->isVisible());
    QCOMPARE(iconImage(page->DeletedButton()), pictureImage(":/images/btn_DeletedFile.png"));
    QVERIFY(!page->textEdit3->isVisible());
}

// On both windows Escape must not close anything, and closing through the window sends exactly one
// signal to leave.
void TestImageRecovery::escapeAndCloseBox()
{
    DRIVEINFO *record = openImage(path("volume.dmg"));
    QScopedPointer<QRecoveryFromImage> page(QRecoveryFromImage::Create(nullptr, record));
    QSignalSpy home(page.data(), &QRecoveryFromImage::OnHome);
    page->show();
    QTest::keyClick(page.data(), Qt::Key_Escape);
    QVERIFY(page->isVisible());
    QCOMPARE(home.count(), 0);
    page->close();
    QVERIFY(page->isHidden());
    // Closing the recovery page counts as going home.
    QCOMPARE(home.count(), 1);

    // The volume dialog is built on its own, so only its close signal is counted here.
    QSelectVolumeDialog volumes;
    QSignalSpy main(&volumes, &QSelectVolumeDialog::SetOnMain);
    volumes.show();
    QTest::keyClick(&volumes, Qt::Key_Escape);
    QVERIFY(volumes.isVisible());
    volumes.close();
    QVERIFY(volumes.isHidden());
    QCOMPARE(main.count(), 1);
}

// The dialog shows its gathering label until RefreshVolumeTree builds the tree from the current
// drive list.
void TestImageRecovery::volumeTree()
{
    DRIVEINFO *record = openImage(path("ipod.dmg"));
    QScopedPointer<QRecoveryFromImage> page(QRecoveryFromImage::Create(nullptr, record));
    QSelectVolumeDialog volumes;
    QVERIFY(volumes.GatheringLabel()->isVisibleTo(&volumes));
    QCOMPARE(volumes.GatheringLabel()->text(), QStringLiteral("Gathering Device Information..."));
    volumes.RefreshVolumeTree();
    QVERIFY(!volumes.GatheringLabel()->isVisibleTo(&volumes));
    QTreeWidget *tree = volumes.volumeTreeWidget;
    // Column 1 holds the record id and stays hidden; the image row's id is checked below.
    QVERIFY(tree->isColumnHidden(1));
    QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Volume Name"));
    QCOMPARE(tree->headerItem()->text(3), QStringLiteral("File System"));
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem *root = tree->topLevelItem(0);
    // One root per image kind, named for an iPod image, with the file's row under it.
    QCOMPARE(root->text(0), QStringLiteral("iPod Image"));
    QCOMPARE(root->childCount(), 1);
    QTreeWidgetItem *imageRow = root->child(0);
    QCOMPARE(volumes.ImageRow(), imageRow);
    QCOMPARE(imageRow->text(0), QStringLiteral("ipod.dmg"));
    QCOMPARE(imageRow->text(1), QString::number(record->id));
    // Size texts are right-aligned by 23 leading spaces, and file-system texts by ten. The image
    // row has "--" in place of a file system.
    QCOMPARE(imageRow->text(2), QString(23, ' ') + QSelectVolumeDialog::FormatVolumeSizeText(record->sizeBytes));
    QCOMPARE(imageRow->text(3), QStringLiteral("          --"));
    QVERIFY(imageRow->toolTip(0).contains(QStringLiteral("ipod.dmg")));
    QCOMPARE(imageRow->childCount(), 1);
    QTreeWidgetItem *volumeRow = imageRow->child(0);
    QCOMPARE(volumeRow->text(0), QStringLiteral("Test iPod"));
    QVERIFY(volumeRow->text(2).startsWith(QString(23, ' ')));
    QVERIFY(volumeRow->text(2).endsWith(QStringLiteral(" MB")));
    QCOMPARE(volumeRow->text(3), QStringLiteral("          HFS+"));
    // The image row is expanded so its volumes are visible at once.
    QVERIFY(imageRow->isExpanded());
}

void TestImageRecovery::macRomanVolumeName()
{
    // An iPod image whose volume is an HFS wrapper: the listed name is the
    // wrapper's drVN, stored in Mac OS Roman.
    const QString image = path("wrapper.dmg");
    // Only a master directory block is written: the name needs no volume behind it.
    partmapgen::MasterDirectoryBlock mdb;
    mdb.allocationBlockSize = 512;
    // The name is raw single-byte codes. The row is looked up by the Unicode string below, so it
    // is found only if the dialog converts the name through the Mac OS Roman table.
    mdb.name = "Caf\x8E \xAA\xB7\xBD";
    mdb.embedSignature = 0x482B;
    mdb.embedStartBlock = 20;
    // A 4000-sector map with the partition at sector 64, where the block is written.
    QVERIFY(partmapgen::WriteDisk(partmapgen::ApmLayout(4000, 64, "map name"), image));
    QVERIFY(partmapgen::WriteMasterDirectoryBlock(image, 64 * 512ull, mdb));
    QVERIFY(QFile::resize(image, 4000 * 512));
    QVERIFY(partmapgen::AppendImageTrailer(image, ImageKindIpod, 4000, 512));

    DRIVEINFO *record = openImage(image);
    QVERIFY(record);
    QScopedPointer<QRecoveryFromImage> page(QRecoveryFromImage::Create(nullptr, record));
    QSelectVolumeDialog volumes;
    volumes.RefreshVolumeTree();
    const QString name = QStringLiteral("Caf\u00e9 \u2122\u2211\u03a9");
    QTreeWidgetItem *row = RowNamed(volumes.volumeTreeWidget, name);
    QVERIFY(row);
    // The row must be a volume row under the image, not a root or image row.
    QCOMPARE(row->parent(), volumes.ImageRow());
    QVERIFY(row->toolTip(0).contains(name));
}

// Four partitions at sectors 64, 1064, 2064 and 3064, of 1000 sectors each.
void TestImageRecovery::volumeTreeFileSystems()
{
    // An iPod image whose map holds an HFS+, an HFSX, a plain HFS and an
    // unrecognised volume: each row names the file system the scan found.
    using namespace partmapgen;
    const QString file = path("mixed.dmg");
    Disk disk = ApmLayout(8000, 64, "Plus");
    // Shrinks the first partition from the layout's size so the three added ones fit after it.
    disk.apm[0].count = 1000;
    const QList<QPair<QByteArray, uint32_t>> more = {{"Cased", 1064}, {"Plain", 2064}, {"Unknown", 3064}};
    for (const auto &[name, start] : more) {
        ApmEntry entry;
        entry.name = name;
        entry.start = start;
        entry.count = 1000;
        disk.apm << entry;
    }
    QVERIFY(WriteDisk(disk, file));
    QVERIFY(WriteHfsPlusHeader(file, 64 * 512ull, {false, 4096, 100}));
    // The two HFS+ headers differ only in their first field, which here makes the Cased entry's
    // volume list as HFSX.
    QVERIFY(WriteHfsPlusHeader(file, 1064 * 512ull, {true, 4096, 100}));
    MasterDirectoryBlock mdb;
    // The plain HFS block is built from defaults except allocationStart.
    mdb.allocationStart = 3;
    QVERIFY(WriteMasterDirectoryBlock(file, 2064 * 512ull, mdb));
    QVERIFY(AppendImageTrailer(file, ImageKindIpod, 8000, 512));

    DRIVEINFO *record = openImage(file);
    QVERIFY(record);
    QScopedPointer<QRecoveryFromImage> page(QRecoveryFromImage::Create(nullptr, record));
    QSelectVolumeDialog volumes;
    volumes.RefreshVolumeTree();
    QVERIFY(volumes.ImageRow());
    // Nothing is written at 3064, so the Unknown row has an empty file-system column.
    QCOMPARE(volumeRows(volumes),
             (QStringList{"Plus|          HFS+", "Cased|          HFSX", "Plain|          HFS", "Unknown|"}));
}

void TestImageRecovery::entriesThatAreNoVolumes()
{
    // An iPod image whose map lists its volume three times, a volume of
    // 0xFFFFFFFF sectors, and two entries that start at or past its end: the
    // volume page lists each volume once, and the entries that are none with
    // why, which cannot be chosen; the log says why too.
    using namespace partmapgen;
    const QString file = path("entries.dmg");
    // Messages number entries so that disk.apm[k] is map entry k + 2. AtEnd, disk.apm[4], is map
    // entry 6, and Far is map entry 7.
    Disk disk = ApmLayout(8000, 64, "Plus");
    disk.apm[0].count = 1000;
    // The first entry three times over: the tree must show "Plus" once.
    disk.apm << disk.apm[0] << disk.apm[0];
    const auto entry = HfsEntry;
    // Long claims 0xFFFFFFFF sectors from sector 2064, far past the 8000-sector image, yet has a
    // real header and is listed as HFS+. AtEnd starts exactly at the image end and Far at
    // 4,294,967,280, so both are rejected.
    disk.apm << entry("Long", 2064, 0xFFFFFFFFu) << entry("AtEnd", 8000, 10) << entry("Far", 0xFFFFFFF0u, 16);
    QVERIFY(WriteDisk(disk, file));
    QVERIFY(WriteHfsPlusHeader(file, 64 * 512ull, {false, 4096, 100}));
    QVERIFY(WriteHfsPlusHeader(file, 2064 * 512ull, {false, 4096, 100}));
    QVERIFY(AppendImageTrailer(file, ImageKindIpod, 8000, 512));

    DRIVEINFO *record = openImage(file);
    QVERIFY(record);
    QScopedPointer<QRecoveryFromImage> page(QRecoveryFromImage::Create(nullptr, record));
    // The expected count is given as the page reports it.
    QCOMPARE(page->VolumeCount(), 3);
    const QString why6 = QStringLiteral("Map entry 6 starts at sector 8000, past the end of the image (8000 sectors): it "
                                        "is not a volume.");
    const QString why7 = QStringLiteral("Map entry 7 starts at sector 4294967280, past the end of the image (8000 "
                                        "sectors): it is not a volume.");
    const QString log = m_log->LogText->toPlainText();
    // Both reasons follow the map's heading line, in entry order.
    QVERIFY2(log.contains(QStringLiteral("Partition Map of entries.dmg\n") + why6 + QLatin1Char('\n') + why7),
             qPrintable(log));

    QSelectVolumeDialog volumes;
    volumes.RefreshVolumeTree();
    QVERIFY(volumes.ImageRow());
    QCOMPARE(volumeRows(volumes), (QStringList{"Plus|          HFS+", "Long|          HFS+",
                                               "Map entry 6: starts past the end|", "Map entry 7: starts past the end|"}));
    // Rows 0 and 1 are Plus and Long; row 2 is map entry 6.
    QTreeWidgetItem *leftOut = volumes.ImageRow()->child(2);
    QCOMPARE(leftOut->toolTip(0), PlainToolTip(why6));
    // A rejected row cannot be selected, and a forced click on it must neither enable Continue nor
    // choose a record.
    QVERIFY(!(leftOut->flags() & Qt::ItemIsSelectable));
    volumes.GetSelectedDrive(leftOut, 0);
    QVERIFY(!volumes.ContinueButton->isEnabled());
    QVERIFY(!volumes.SelectedRecord());

    // A hard-drive image of one volume and an entry past its end: its volume
    // is scanned at once, and the log says why the entry is none.
    const QString hd = path("hd-entries.dmg");
    Disk hdDisk = ApmLayout(4000, 64, "Only");
    // The entry starts at 9000, past the 4000-sector image; it is disk.apm[1], so map entry 3.
    hdDisk.apm << entry("Past", 9000, 10);
    QVERIFY(WriteDisk(hdDisk, hd));
    QVERIFY(WriteHfsPlusHeader(hd, 64 * 512ull, {false, 4096, 100}));
    QVERIFY(AppendImageTrailer(hd, ImageKindHardDrive, 4000, 512));
    record = openImage(hd);
    QVERIFY(record);
    // Clears the entries of the earlier page so the check below sees only this image's.
    m_log->ClearLogTree();
    QScopedPointer<QRecoveryFromImage> hdPage(QRecoveryFromImage::Create(nullptr, record));
    hdPage->show();
    hdPage->QuickButton()->click();
    // A hard-drive image with one volume goes straight to scanning, with no volume page.
    QVERIFY(!hdPage->VolumePage());
    QFileView *view = hdPage->ResultWindow();
    QVERIFY(view);
    QVERIFY(WaitForScanEnd(view, 30000));
    QVERIFY2(m_log->LogText->toPlainText().contains(
                 QStringLiteral("Partition Map of hd-entries.dmg\nMap entry 3 starts at sector 9000, past the end of "
                                "the image (4000 sectors): it is not a volume.")),
             qPrintable(m_log->LogText->toPlainText()));
}

// Only a named volume row may start a scan; the root, the image row and an unnamed volume may not.
void TestImageRecovery::volumeClicks_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("the root") << "iPod Image" << false;
    QTest::newRow("the image") << "ipod.dmg" << false;
    QTest::newRow("the volume") << "Test iPod" << true;
    QTest::newRow("a volume without a name") << "" << false;
}

void TestImageRecovery::volumeClicks()
{
    QFETCH(QString, row);
    QFETCH(bool, enabled);
    DRIVEINFO *record = openImage(path("ipod.dmg"));
    QScopedPointer<QRecoveryFromImage> page(QRecoveryFromImage::Create(nullptr, record));
    QSelectVolumeDialog volumes;
    volumes.RefreshVolumeTree();
    // The unnamed case takes the volume row and blanks its name, so only the missing name differs
    // from the enabled case.
    QTreeWidgetItem *item = RowNamed(volumes.volumeTreeWidget, row.isEmpty() ? QStringLiteral("Test iPod") : row);
    QVERIFY(item);
    if (row.isEmpty())
        item->setText(0, QString());
    // The flags, the path and the label are set first so the checks show that a click resets them.
    SourceIsImage = 1;
    SourceIsIpod = 1;
    SelectedDevicePath = "before";
    volumes.AddImageInfoLabel->setText(QStringLiteral("info"));
    volumes.GetSelectedDrive(item, 0);
    QCOMPARE(volumes.ContinueButton->isEnabled(), enabled);
    // Every click, enabled or not, clears SourceIsImage and the info label.
    QCOMPARE(int(SourceIsImage), 0);
    QCOMPARE(volumes.AddImageInfoLabel->text(), QString());
    if (!enabled) {
        QVERIFY(!volumes.SelectedRecord());
        return;
    }
    DRIVEINFO *volume = volumes.SelectedRecord();
    QVERIFY(volume);
    // The chosen record is the image's volume child, found through the id in the hidden column.
    QCOMPARE(volume->parentId, record->id);
    QCOMPARE(int(SourceIsIpod), 0);
    // The selected device path becomes the image file's own path, because the volume is read from
    // within the image.
    QCOMPARE(SelectedDevicePath, QFile::encodeName(path("ipod.dmg")));
    // A volume chosen this way reports its size in bytes as its sectors × 512.
    QCOMPARE(volume->sizeBytes, volume->sectorCount * 512);
}

void TestImageRecovery::navigation()
{
    // Home and Back of every window reach the creator's four signals.
    DRIVEINFO *record = openImage(path("ipod.dmg"));
    QScopedPointer<QRecoveryFromImage> page(QRecoveryFromImage::Create(nullptr, record));
    QSignalSpy back(page.data(), &QRecoveryFromImage::OnBack);
    QSignalSpy home(page.data(), &QRecoveryFromImage::OnHome);
    QSignalSpy pointHome(page.data(), &QRecoveryFromImage::OnPointHome);
    page->show();
    // Back hides the page and is reported once.
    page->BackButton->click();
    QCOMPARE(back.count(), 1);
    QVERIFY(page->isHidden());
    page->show();
    page->HomeButton->click();
    QCOMPARE(home.count(), 1);

    // A mode on the iPod image leads to the volume page, whose Back and Home
    // lead home.
    page->show();
    // On an iPod image a mode sets its global mode flag and opens the volume page instead of a
    // result window.
    page->QuickButton()->click();
    QVERIFY(page->isHidden());
    QSelectVolumeDialog *volumes = page->VolumePage();
    QVERIFY(volumes);
    QVERIFY(volumes->isVisible());
    QCOMPARE(int(QuickRecoveryMode), 1);
    QCOMPARE(int(AdvanceRecoveryMode), 0);
    QVERIFY(!page->ResultWindow());
    QVERIFY(volumes->volumeTreeWidget->isVisible());
    // The volume page's Back and Home both reach the page's OnPointHome.
    volumes->BackButton->click();
    QCOMPARE(pointHome.count(), 1);
    QVERIFY(volumes->isHidden());
    volumes->show();
    volumes->HomeButton->click();
    QCOMPARE(pointHome.count(), 2);

    // A volume image opens the result window; its Back shows the page again
    // and its Home goes home.
    DRIVEINFO *volumeImage = openImage(path("volume.dmg"));
    QScopedPointer<QRecoveryFromImage> second(QRecoveryFromImage::Create(nullptr, volumeImage));
    QSignalSpy goHome(second.data(), &QRecoveryFromImage::GoOnHomePage);
    second->show();
    // A volume image has no volume page: the mode scans the image and sets SourceIsImage.
    second->AdvanceButton()->click();
    // A QPointer reveals whether the window is deleted when a new scan replaces it.
    QPointer<QFileView> view = second->ResultWindow();
    QVERIFY(view);
    QVERIFY(WaitForScanEnd(view, 60000));
    QCOMPARE(view->windowTitle(), QStringLiteral("Advance Recovery"));
    QCOMPARE(int(SourceIsImage), 1);
    QVERIFY(second->isHidden());
    // Leaving without saving the scan information.
    m_prompts->answers = {QMessageBox::No};
    // Back from the result window shows the page again and hides the view.
    view->BackButton->click();
    QVERIFY(second->isVisible());
    QVERIFY(view->isHidden());
    // A second scan from the same page replaces the first window, which is deleted, so the
    // QPointer becomes null.
    second->QuickButton()->click();
    QFileView *again = second->ResultWindow();
    QVERIFY(again);
    QVERIFY(!view);
    QVERIFY(WaitForScanEnd(again, 60000));
    // The leave-without-saving prompt comes again for the new window.
    m_prompts->answers = {QMessageBox::No};
    // Home from a result window sends the page's GoOnHomePage.
    again->HomeButton->click();
    QCOMPARE(goHome.count(), 1);
}

void TestImageRecovery::staleRecordStartsNothing()
{
    // The page is built over a record that the next openImage frees.
    DRIVEINFO *record = openImage(path("volume.dmg"));
    QScopedPointer<QRecoveryFromImage> page(QRecoveryFromImage::Create(nullptr, record));
    page->show();
    // The list is rebuilt meanwhile (the image was opened again elsewhere).
    openImage(path("volume.dmg"));
    QVERIFY(!page->ImageRecord());
    page->QuickButton()->click();
    QVERIFY(!page->ResultWindow());
    QVERIFY(page->isVisible());
    // The click shows exactly one prompt and opens nothing.
    QCOMPARE(m_prompts->shown.size(), 1);
}

void TestImageRecovery::modes_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("driveSize");   // the log's size line
    // Six images times three modes: 18 rows.
    for (const char *image : {"ipod.dmg", "volume.dmg", "plain.dmg", "hd-plain.dmg", "hd-plus.dmg", "hd-apm.dmg"}) {
        for (const char *mode : {"Quick", "Advance", "Deleted"}) {
            // The volume's size; the whole image's when the search reads it
            // (the map and the firmware partition before the volume).
            const QString name = QLatin1String(image);
            // Sizes in the log: plain volumes are 4096 sectors (2 MB), the rest 12288 (6 MB).
            QString size = name.contains(QLatin1String("plain")) ? QStringLiteral("2 MB") : QStringLiteral("6 MB");
            // The deleted-file search over hd-apm.dmg reads the whole disk: 12608 × 512 =
            // 6,455,296 bytes = 6.156 MiB, shown as 6.15 MB.
            if (name == QLatin1String("hd-apm.dmg") && QLatin1String(mode) == QLatin1String("Deleted"))
                size = QStringLiteral("6.15 MB");
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(image, mode)))
                << image << mode << QStringLiteral("Drive Size : ") + size;
        }
    }
}

void TestImageRecovery::modes()
{
    QFETCH(QString, image);
    QFETCH(QString, mode);
    const bool hardDrive = image.startsWith(QLatin1String("hd-"));
    // plain.dmg and hd-plain.dmg hold the plain HFS volume; every other image holds the iPod
    // volume.
    const Contents &contents = image.contains(QLatin1String("plain")) ? m_plain : m_ipod;
    DRIVEINFO *record = openImage(path(image));
    QVERIFY(record);
    QCOMPARE(record->kind, image == QLatin1String("ipod.dmg") ? uint32_t(ImageKindIpod)
                           : hardDrive                      ? uint32_t(ImageKindHardDrive)
                                                            : uint32_t(ImageKindVolume));
    // Only the image cut from the plain partition is flagged plainHfs. hd-plain.dmg holds the same
    // volume, but as a hard-drive image.
    QCOMPARE(record->plainHfs, uint8_t(image == QLatin1String("plain.dmg")));

    QScopedPointer<QRecoveryFromImage> page(QRecoveryFromImage::Create(nullptr, record));
    page->show();
    MyButton *button = mode == QLatin1String("Quick")     ? page->QuickButton()
                       : mode == QLatin1String("Advance") ? page->AdvanceButton()
                                                          : page->DeletedButton();
    QVERIFY(button->isEnabled());
    button->click();

    QFileView *view = page->ResultWindow();
    // The record the saving reads from: the image itself, unless a volume inside it is chosen
    // below.
    DRIVEINFO *source = record;
    if (record->kind == ImageKindIpod) {
        // Through the volume page: the one volume inside the image.
        QSelectVolumeDialog *volumes = page->VolumePage();
        QVERIFY(volumes);
        QTreeWidgetItem *row = RowNamed(volumes->volumeTreeWidget, QStringLiteral("Test iPod"));
        QVERIFY(row);
        // Selects the volume row as a click would, then continues to the scan.
        volumes->GetSelectedDrive(row, 0);
        QVERIFY(volumes->ContinueButton->isEnabled());
        volumes->ContinueButton->click();
        QVERIFY(volumes->isHidden());
        view = volumes->ResultWindow();
        source = volumes->SelectedRecord();
        // The scan runs over the volume record, not over the image.
        QCOMPARE(int(SourceIsImage), 0);
    } else if (hardDrive && mode != QLatin1String("Deleted")) {
        // The one volume the image holds, scanned over its own sectors, and
        // named: by its map entry, by its plain HFS header, or as the image.
        const QList<DRIVEINFO *> volumes = ImageVolumes(record);
        QCOMPARE(volumes.size(), 1);
        source = volumes.first();
        QVERIFY(source->parentId == record->id);
        QCOMPARE(int(SourceIsImage), 0);
        const QString name = QString::fromUtf8(TextField(source->volumeName));
        // The map entry names hd-apm's volume, the HFS header names hd-plain's, and hd-plus's
        // volume takes the image's file name.
        if (image == QLatin1String("hd-apm.dmg"))
            QVERIFY(!name.isEmpty());
        else
            QCOMPARE(name, image == QLatin1String("hd-plain.dmg") ? QStringLiteral("Plain") : image);
    } else {
        // Volume images, and the deleted-file search on hard-drive images, read the image itself.
        QCOMPARE(int(SourceIsImage), 1);
    }
    QVERIFY(view);
    QVERIFY(view->isVisible());
    QVERIFY(WaitForScanEnd(view, 60000));
    // The progress window's title bar named the mode, as the result window's does.
    const QString expectedTitle = mode == QLatin1String("Deleted") ? QStringLiteral("Deleted File Recovery")
                                                                   : mode + QStringLiteral(" Recovery");
    QVERIFY(view->ProgressWindow());
    QCOMPARE(view->ProgressWindow()->windowTitle(), expectedTitle);

    // The log's source entry gives the size of what was scanned.
    const QStringList logLines = m_log->LogText->toPlainText().split(QLatin1Char('\n'));
    // Exactly one size line: the log names one source per scan.
    const QStringList sizeLines = logLines.filter(QStringLiteral("Drive Size : "));
    QCOMPARE(sizeLines.size(), 1);
    QTEST(sizeLines.first(), "driveSize");

    if (mode != QLatin1String("Deleted")) {
        // The tree's root row shows the volume's name.
        QMutexLocker lock(&ResultListLock);
        QVERIFY(!ResultItemList.isEmpty());
        QVERIFY(!TreeItemName(ResultItemList.first()).isEmpty());
        QCOMPARE(view->FolderTree->topLevelItem(0)->text(0), TreeItemName(ResultItemList.first()));
    }

    QCOMPARE(view->windowTitle(), expectedTitle);

    // What the scan listed.
    QStringList files;
    QStringList folders;
    // The root "/" is not a folder of Contents, so it is skipped.
    for (const quickscan::Item &item : quickscan::CurrentItems()) {
        if (item.kind == ItemKindFile)
            files << item.path;
        else if (item.path != QLatin1String("/"))
            folders << item.path;
    }
    if (mode != QLatin1String("Deleted")) {
        // Both sides are sorted, so only the sets of paths are compared.
        QStringList expectedFiles = contents.files.keys();
        QStringList expectedFolders = contents.folders;
        files.sort();
        folders.sort();
        expectedFiles.sort();
        expectedFolders.sort();
        QCOMPARE(files, expectedFiles);
        QCOMPARE(folders, expectedFolders);
    } else {
        // The signature search names what it finds itself, so only a non-empty list is required.
        QVERIFY(!files.isEmpty());
    }

    // Everything listed, saved: byte for byte what the volume holds.
    savingrun::CheckAllItems();
    QSavingFilesThread saver;
    const QString destination = path(QStringLiteral("saved-%1-%2").arg(image, mode));
    QVERIFY(QDir().mkpath(destination));
    // Saves from the same record the scan used; for an iPod image that is the chosen volume.
    const savingrun::Result saved = savingrun::RunSaving(saver, source, destination);
    QVERIFY(saved.finished);
    const QMap<QString, QByteArray> tree = savingrun::ReadTree(destination);
    if (mode != QLatin1String("Deleted")) {
        for (auto it = contents.files.cbegin(); it != contents.files.cend(); ++it) {
            // Saved paths start with "Root": /Notes/Welcome.txt becomes Root/Notes/Welcome.txt.
            const QString saved = QStringLiteral("Root") + it.key();
            QVERIFY2(tree.contains(saved), qPrintable(saved));
            QVERIFY2(tree.value(saved) == it.value(), qPrintable(saved));
        }
    } else {
        // The deleted files are found again, whole.
        const QList<QByteArray> found = tree.values();
        for (const QByteArray &deleted : contents.deleted)
            QVERIFY(found.contains(deleted));
    }
}

void TestImageRecovery::noVolumeToScan_data()
{
    using namespace partmapgen;
    QTest::addColumn<QString>("image");
    QTest::addColumn<uint>("kind");
    QTest::addColumn<QStringList>("reasons");
    QTest::addColumn<bool>("logged");   // the log's "Partition Map of" entry says it too

    // An iPod of 65536 sectors: the map, its firmware from 64, its volume
    // from 1088. Its first 40 KiB hold the map and none of the volume.
    const QString ipod = path(QStringLiteral("big-ipod.disk"));
    QVERIFY(WriteDisk(IpodLayout(65536, 1024, "iPod"), ipod));
    QVERIFY(WriteHfsPlusHeader(ipod, 1088 * 512ull, {false, 4096, 8056}));
    // Pads the disk to its full length so the image thread can read any range of it.
    QVERIFY(QFile::resize(ipod, 65536 * 512));
    // The volume is map entry 3 (map, firmware, volume), and 1088 lies past 80.
    const QStringList past{QStringLiteral("Map entry 3 starts at sector 1088, past the end of the image (80 sectors): "
                                          "it is not a volume.")};
    // Only the removable flag differs between the two images of the same 80 sectors: iPod kind,
    // then hard-drive kind.
    QVERIFY(imageOfDevice(ipod, 80, true, path(QStringLiteral("first40k-ipod.dmg"))));
    QTest::newRow("the first 40 KiB of an iPod, imaged as an iPod")
        << "first40k-ipod.dmg" << uint(ImageKindIpod) << past << true;
    QVERIFY(imageOfDevice(ipod, 80, false, path(QStringLiteral("first40k-disk.dmg"))));
    QTest::newRow("the first 40 KiB of an iPod, imaged as a hard drive")
        << "first40k-disk.dmg" << uint(ImageKindHardDrive) << past << true;
    const QString removable = path(QStringLiteral("first40k-card.dmg"));
    // Copied and cut to 80 sectors before the trailer is added by hand, giving the removable-media
    // kind.
    QVERIFY(QFile::copy(ipod, removable) && QFile::resize(removable, 80 * 512));
    QVERIFY(AppendImageTrailer(removable, ImageKindRemovable, 80, 512));
    QTest::newRow("the first 40 KiB of an iPod, a removable-media image")
        << "first40k-card.dmg" << uint(ImageKindRemovable) << past << true;

    // A copy that stopped after an HFS wrapper's master directory block,
    // before its embedded volume at 64 + 6 + 80 = 150.
    const QString wrapper = path(QStringLiteral("cut-wrapper.dmg"));
    QVERIFY(WriteDisk(ApmLayout(4000, 64, "W"), wrapper));
    QVERIFY(WriteMasterDirectoryBlock(wrapper, 64 * 512ull, WrapperBlock(10, 400)));
    // Cut to 100 sectors, so the embedded volume's start at 150 lies past the end.
    QVERIFY(QFile::resize(wrapper, 100 * 512));
    QVERIFY(AppendImageTrailer(wrapper, ImageKindHardDrive, 100, 512));
    QTest::newRow("a wrapper cut before its embedded volume")
        << "cut-wrapper.dmg" << uint(ImageKindHardDrive)
        << QStringList{QStringLiteral("Map entry 2 is an HFS wrapper whose embedded volume starts at sector 150, past "
                                      "the end of the image (100 sectors): it is not a volume.")}
        << true;

    const QString empty = path(QStringLiteral("nomap-ipod.dmg"));
    // 2000 zero sectors: no map at all.
    QVERIFY(QFile(empty).open(QIODevice::WriteOnly) && QFile::resize(empty, 2000 * 512));
    QVERIFY(AppendImageTrailer(empty, ImageKindIpod, 2000, 512));
    QTest::newRow("an iPod image whose map lists no volume")
        << "nomap-ipod.dmg" << uint(ImageKindIpod)
        << QStringList{QStringLiteral("No HFS, HFS+ or HFSX volume was found in the image's partition map.")} << false;
}

void TestImageRecovery::noVolumeToScan()
{
    // The page says why before any scan: the modes are disabled, its box
    // gives the entries left out and why, and no mode opens a window.
    QFETCH(QString, image);
    QFETCH(uint, kind);
    QFETCH(QStringList, reasons);
    QFETCH(bool, logged);
    DRIVEINFO *record = openImage(path(image));
    QVERIFY(record);
    QCOMPARE(record->kind, kind);

    QScopedPointer<QRecoveryFromImage> page(QRecoveryFromImage::Create(nullptr, record));
    page->show();
    // The reasons reach the page at creation, before any button is pressed.
    QCOMPARE(page->NoVolumeReasons(), reasons);
    QVERIFY(page->textEdit1->isVisible());
    // The box gives the heading and the reasons on separate lines; the prompt below leaves one
    // blank line after the heading.
    QCOMPARE(page->textEdit1->toPlainText(), QStringLiteral("No volume to scan\n") + reasons.join(QLatin1Char('\n')));
    const QString log = m_log->LogText->toPlainText();
    if (logged)
        QVERIFY2(log.contains(QStringLiteral("Partition Map of %1\n").arg(image) + reasons.join(QLatin1Char('\n'))),
                 qPrintable(log));

    const QList<MyButton *> buttons{page->QuickButton(), page->AdvanceButton(), page->DeletedButton()};
    const QList<void (QRecoveryFromImage::*)()> modes{&QRecoveryFromImage::OnQuickScanProcess,
                                                     &QRecoveryFromImage::OnAdvanceScanProcess,
                                                     &QRecoveryFromImage::OnDeletedScanProcess};
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!buttons[i]->isEnabled());
        // Clicking a disabled button has no effect; the member pointers then call each mode's slot
        // directly.
        buttons[i]->click();
        // Reached all the same, a mode still starts nothing and says why.
        m_prompts->shown.clear();
        (page.data()->*modes[i])();
        QCOMPARE(m_prompts->shown.size(), 1);
        QCOMPARE(m_prompts->shown.first().text,
                 QStringLiteral("No volume to scan\n\n") + reasons.join(QLatin1Char('\n')));
        // A slot called directly must still open no window and no volume page, and must leave the
        // page shown.
        QVERIFY(!page->ResultWindow());
        QVERIFY(!page->VolumePage());
        QVERIFY(page->isVisible());
    }
    // No scan began, so no source size was ever logged.
    QVERIFY(!m_log->LogText->toPlainText().contains(QStringLiteral("Drive Size")));
}

void TestImageRecovery::volumePageSaysWhy()
{
    // An iPod image with a volume, a wrapper whose embedded volume lies past
    // its end and an entry of 0 sectors: the volume page lists the volume,
    // and a row for each entry that is none, with why.
    using namespace partmapgen;
    const QString file = path("why.dmg");
    Disk disk = ApmLayout(4000, 64, "Plus");
    disk.apm[0].count = 1000;
    // Wrapped holds only a wrapper; Empty has 0 sectors but a valid header.
    disk.apm << HfsEntry("Wrapped", 1064, 1000) << HfsEntry("Empty", 2064, 0);
    QVERIFY(WriteDisk(disk, file));
    QVERIFY(WriteHfsPlusHeader(file, 64 * 512ull, {false, 4096, 100}));
    // Its embedded volume at 1064 + 6 + 8000 = 9070.
    QVERIFY(WriteMasterDirectoryBlock(file, 1064 * 512ull, WrapperBlock(1000, 100)));
    QVERIFY(WriteHfsPlusHeader(file, 2064 * 512ull, {false, 4096, 100}));
    // 4000 sectors, shorter than the wrapper's embedded volume start of 9070.
    QVERIFY(QFile::resize(file, 4000 * 512));
    QVERIFY(AppendImageTrailer(file, ImageKindIpod, 4000, 512));

    DRIVEINFO *record = openImage(file);
    QVERIFY(record);
    QScopedPointer<QRecoveryFromImage> page(QRecoveryFromImage::Create(nullptr, record));
    // The report lists reasons only when no volume at all is left, so this image has none.
    QCOMPARE(page->VolumeCount(), 2);
    QVERIFY(page->NoVolumeReasons().isEmpty());
    QVERIFY(page->QuickButton()->isEnabled());
    const QString why3 = QStringLiteral("Map entry 3 is an HFS wrapper whose embedded volume starts at sector 9070, past "
                                        "the end of the image (4000 sectors): it is not a volume.");
    const QString why4 = QStringLiteral("Map entry 4 gives its volume 0 sectors of the image: it is not a volume.");
    QVERIFY(m_log->LogText->toPlainText().contains(QStringLiteral("Partition Map of why.dmg\n") + why3 +
                                                   QLatin1Char('\n') + why4));

    page->show();
    page->QuickButton()->click();
    QSelectVolumeDialog *volumes = page->VolumePage();
    QVERIFY(volumes);
    // Rejected rows keep their map order after the volume, with a short reason in the name column.
    QCOMPARE(volumeRows(*volumes), (QStringList{"Plus|          HFS+", "Map entry 3: its volume starts past the end|",
                                                  "Map entry 4: a volume of 0 sectors|"}));
    QCOMPARE(volumes->ImageRow()->child(1)->toolTip(0), PlainToolTip(why3));
    QCOMPARE(volumes->ImageRow()->child(2)->toolTip(0), PlainToolTip(why4));
    for (int i = 1; i <= 2; ++i) {
        QTreeWidgetItem *row = volumes->ImageRow()->child(i);
        QVERIFY(!(row->flags() & Qt::ItemIsSelectable));
        // A rejected row spans its first column, so the short reason is not cut by the size and
        // file-system columns.
        QVERIFY(row->isFirstColumnSpanned());
        volumes->GetSelectedDrive(row, 0);
        QVERIFY(!volumes->ContinueButton->isEnabled());
    }
}

void TestImageRecovery::driveSizeOfImages_data()
{
    // Images of zero sectors with no map, so every mode scans the image and logs its size without
    // the trailer.
    QTest::addColumn<uint>("sectors");
    QTest::addColumn<uint>("kind");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("driveSize");
    // Images of sectors that hold no map and no volume: the scan runs over
    // the image itself, whose size is its sectors without the trailer.
    QTest::newRow("40 KiB hard-drive image, Quick") << 80u << uint(ImageKindHardDrive) << "Quick" << "40 KB";
    QTest::newRow("40 KiB removable-media image, Advance") << 80u << uint(ImageKindRemovable) << "Advance" << "40 KB";
    QTest::newRow("40 KiB hard-drive image, Deleted File") << 80u << uint(ImageKindHardDrive) << "Deleted" << "40 KB";
    // 2047 × 512 = 1,048,064 bytes = 1023.5 KB, still below 1 MiB.
    QTest::newRow("one sector short of 1 MiB, Quick") << 2047u << uint(ImageKindHardDrive) << "Quick" << "1023.5 KB";
    // 3,145,728 × 512 = 1,610,612,736 bytes = 1.5 GiB.
    QTest::newRow("1.5 GiB, Quick") << 3145728u << uint(ImageKindRemovable) << "Quick" << "1.5 GB";
    // 6,291,456 × 512 = 3,221,225,472 bytes = 3 GiB.
    QTest::newRow("3 GiB, Quick") << 6291456u << uint(ImageKindHardDrive) << "Quick" << "3 GB";
}

void TestImageRecovery::driveSizeOfImages()
{
    QFETCH(uint, sectors);
    QFETCH(uint, kind);
    QFETCH(QString, mode);
    // Named by sector count and kind, so a rerun of the same pair reuses the file.
    const QString file = path(QStringLiteral("size-%1-%2.dmg").arg(sectors).arg(kind));
    if (!QFileInfo::exists(file)) {
        // Resizing an empty file needs no writes even for 3 GiB; the sectors read as zeros.
        QVERIFY(QFile(file).open(QIODevice::WriteOnly) && QFile::resize(file, qint64(sectors) * 512));   // sparse
        QVERIFY(partmapgen::AppendImageTrailer(file, kind, sectors, 512));
    }
    DRIVEINFO *record = openImage(file);
    QVERIFY(record);
    QScopedPointer<QRecoveryFromImage> page(QRecoveryFromImage::Create(nullptr, record));
    // No reasons are given, because a map-less image is scanned as a whole rather than refused.
    QVERIFY(page->NoVolumeReasons().isEmpty());
    page->show();
    MyButton *button = mode == QLatin1String("Quick")     ? page->QuickButton()
                       : mode == QLatin1String("Advance") ? page->AdvanceButton()
                                                          : page->DeletedButton();
    button->click();
    QFileView *view = page->ResultWindow();
    QVERIFY(view);
    // No volume was found, so the scan runs over the image itself.
    QCOMPARE(int(SourceIsImage), 1);
    QVERIFY(WaitForScanEnd(view, 60000));
    const QStringList sizeLines =
        m_log->LogText->toPlainText().split(QLatin1Char('\n')).filter(QStringLiteral("Drive Size : "));
    QCOMPARE(sizeLines.size(), 1);
    QFETCH(QString, driveSize);
    QCOMPARE(sizeLines.first(), QStringLiteral("Drive Size : ") + driveSize);
}

// Builds the test application and runs every private slot in declaration order. Each test slot
// gets init and cleanup around it; initTestCase runs once first.
QTEST_MAIN(TestImageRecovery)
#include "tst_imagerecovery.moc"
