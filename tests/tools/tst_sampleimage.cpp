// The sample image for newcomers: an iPod image the program opens, whose
// volume fsck.hfsplus finds clean and whose pictures and songs The Sleuth
// Kit lists, whose songs a Quick Recovery lists under their titles, written
// the same way every time.

#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/partitionmap.h"

#include <QProcess>
#include <QtTest>

namespace {

// Starts the program with stdout and stderr merged, waits up to 60 seconds and returns everything
// it printed; when code is given it gets the exit code, or -1 if the process did not exit
// normally.
QByteArray run(const QString &program, const QStringList &args, int *code = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(60000);
    if (code)
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAll();
}

} // namespace

// QtTest runs initTestCase first and then the slots in declared order, so opensAsIpodImage fills
// m_volume before the two volume checks use it.
class TestSampleImage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void opensAsIpodImage();
    void volumeIsClean();
    void songsUnderTheirTitles();
    void sameBytesEveryTime();

private:
    // Holds the sample image and the extracted volume for the whole run; both are deleted when the
    // test object goes away.
    QTemporaryDir m_dir;
    QString m_image;
    QString m_volume;
};

void TestSampleImage::initTestCase()
{
    m_image = m_dir.filePath(QStringLiteral("sample/iPod-sample.dmg"));
    int code = -1;
    // The generator's path comes from MZ_TOOLS_DIR, and its output becomes the failure message.
    const QByteArray out = run(qEnvironmentVariable("MZ_TOOLS_DIR") + QStringLiteral("/sampleimage"), {m_image}, &code);
    QVERIFY2(code == 0, out.constData());
}

void TestSampleImage::opensAsIpodImage()
{
    IMAGETRAILER trailer;
    uint64_t size = 0;
    const QByteArray path = QFile::encodeName(m_image);
    QCOMPARE(ReadImageTrailerFile(path.constData(), trailer, &size), ImageTrailerStatus::Ok);
    QCOMPARE(trailer.kind, uint32_t(ImageKindIpod));
    // The file is one 512-byte sector longer than the trailer's sector count; for example, 1000
    // sectors gives 512512 bytes.
    QCOMPARE(size, uint64_t(trailer.sectorCount) * 512 + 512);
    QVERIFY(!QByteArray(trailer.creationText).isEmpty());

    // Clearing the global drive list here and again at the end means only this image's records are
    // walked.
    FreeDriveList();
    DRIVEINFO *image = NewImageRecord(path, trailer);
    QVERIFY(image);
    AppendDriveRecord(image);
    // Two partition records follow the image record, and the volume is the second of them: image,
    // then first partition, then volume.
    QCOMPARE(ReadImagePartitions(image), 2u);
    const DRIVEINFO *volume = image->next ? image->next->next : nullptr;
    QVERIFY(volume);
    QCOMPARE(TextField(volume->displayName), QByteArray("Sample iPod"));
    QCOMPARE(TextField(volume->fileSystemTag), QByteArray("HFS+"));
    QCOMPARE(volume->imageVolumeMarker, 2u);

    m_volume = m_dir.filePath(QStringLiteral("volume.img"));
    QFile in(m_image), out(m_volume);
    QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
    // The offset and length are sector numbers times 512; for example, sector 40 starts at byte
    // 20480. Copying only that range gives fsck and fls a bare HFS+ volume.
    QVERIFY(in.seek(qint64(volume->firstSector * 512)));
    out.write(in.read(qint64(volume->sectorCount * 512)));
    FreeDriveList();
}

void TestSampleImage::volumeIsClean()
{
    // An empty path means the extraction step failed, so there is nothing to check.
    QVERIFY(!m_volume.isEmpty());
    // fsck.hfsplus is looked for only in the two system directories, while fls is searched on
    // PATH.
    const QString fsck = QStandardPaths::findExecutable(QStringLiteral("fsck.hfsplus"), {"/usr/sbin", "/sbin"});
    const QString fls = QStandardPaths::findExecutable(QStringLiteral("fls"));
    if (fsck.isEmpty() || fls.isEmpty())
        QSKIP("fsck.hfsplus or The Sleuth Kit is not installed");
    int code = -1;
    // -n keeps fsck from changing the volume it checks.
    const QByteArray report = run(fsck, {"-n", m_volume}, &code);
    QVERIFY2(code == 0 && report.contains("appears to be OK"), report.constData());

    QStringList files;
    // fls -r -p prints each entry's full path after a tab; "r/r" lines are regular files, and
    // names with '$' are the file system's own metadata files, which are left out.
    for (const QByteArray &line : run(fls, {"-r", "-p", m_volume}).split('\n'))
        if (line.startsWith("r/r") && !line.contains('$'))
            files << QString::fromUtf8(line.mid(line.indexOf('\t') + 1));
    files.sort();
    QCOMPARE(files, QStringList({"Notes/Welcome.txt", "Photos/Family/Drawing.png", "Photos/Family/Garden.jpg",
                                 "Photos/Holiday/Beach.jpg", "Photos/Holiday/Harbour.jpg", "Photos/Holiday/Sunset.jpg",
                                 "iPod_Control/Device/SysInfo", "iPod_Control/Music/F00/KXRT.wav", "iPod_Control/Music/F00/QBLN.wav",
                                 "iPod_Control/Music/F01/ZDWA.wav", "iPod_Control/iTunes/iTunesDB"}));
}

void TestSampleImage::songsUnderTheirTitles()
{
    QVERIFY(!m_volume.isEmpty());
    int code = -1;
    // mzbench quick prints recovered files as tab-separated lines whose second field is the path,
    // so a song listed under its title shows a different name from the stored four-letter one.
    const QByteArray listing =
        run(qEnvironmentVariable("MZ_BENCH_DIR") + QStringLiteral("/mzbench"), {"quick", m_volume}, &code);
    QVERIFY2(code == 0, listing.constData());
    QStringList songs;
    for (const QByteArray &line : listing.split('\n'))
        if (line.startsWith("file\tiPod_Control/Music/"))
            songs << QString::fromUtf8(line.split('\t').at(1));
    songs.sort();
    QCOMPARE(songs, QStringList({"iPod_Control/Music/F00/Evening.wav", "iPod_Control/Music/F00/Morning.wav",
                                 "iPod_Control/Music/F01/Dance.wav"}));
}

void TestSampleImage::sameBytesEveryTime()
{
    const QString again = m_dir.filePath(QStringLiteral("again.dmg"));
    int code = -1;
    // A second build of the sample into a new file must match the first byte for byte.
    run(qEnvironmentVariable("MZ_TOOLS_DIR") + QStringLiteral("/sampleimage"), {again}, &code);
    QCOMPARE(code, 0);
    QFile a(m_image), b(again);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QVERIFY(a.readAll() == b.readAll());
}

QTEST_GUILESS_MAIN(TestSampleImage)
#include "tst_sampleimage.moc"
