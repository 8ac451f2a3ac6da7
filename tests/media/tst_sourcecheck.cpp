// The check a listing's source passes before it is used again: sizes at and
// around what the listing reads, images with and without their trailer, paths
// that are not a source at all; and what a scan file says its scan reads.

#include "hfs/scaninfofile.h"
#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/resultitems.h"
#include "media/sourcecheck.h"

#include <QtTest>

class TestSourceCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void check_data();
    void check();
    void ends();
    void scanFileSource();

private:
    QString writeFile(const QString &name, qint64 bytes, qint64 trailerSectors = -1);
    QTemporaryDir m_dir;
};

void TestSourceCheck::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// A file of bytes zeros; with trailerSectors >= 0 a trailer counting that many
// 512-byte sectors is written after them.
QString TestSourceCheck::writeFile(const QString &name, qint64 bytes, qint64 trailerSectors)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.resize(bytes))
        return QString();
    if (trailerSectors >= 0) {
        IMAGETRAILER trailer = NewImageTrailer();
        trailer.sectorCount = uint32_t(trailerSectors);
        trailer.kind = ImageKindVolume;
        trailer.bytesPerSector = 512;
        f.seek(bytes);
        f.write(ImageTrailerToBytes(trailer));
    }
    return path;
}

void TestSourceCheck::check_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<quint64>("endByte");
    QTest::addColumn<bool>("image");
    QTest::addColumn<QString>("reason");   // how the refusal begins; empty: accepted

    const QString plain = writeFile(QStringLiteral("plain.img"), 100 * 512);
    QTest::newRow("a file that holds the volume") << plain << quint64(100 * 512) << false << "";
    QTest::newRow("one byte short") << plain << quint64(100 * 512 + 1) << false << "The source %1 holds 51200 bytes";
    QTest::newRow("nothing to read") << plain << quint64(0) << false << "";
    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("gone.img")) << quint64(0) << false
                             << "The source %1 is no longer there";
    QTest::newRow("a folder") << m_dir.path() << quint64(0) << false << "The source %1 is neither";
    QTest::newRow("a character device") << QStringLiteral("/dev/null") << quint64(0) << false
                                        << "The source %1 is neither";
    QTest::newRow("no path") << QString() << quint64(0) << false << "No source is known";

    const QString image = writeFile(QStringLiteral("image.dmg"), 100 * 512, 100);
    QTest::newRow("an image that holds the volume") << image << quint64(100 * 512) << true << "";
    // The trailer is no sector of the volume.
    QTest::newRow("a volume running into the trailer") << image << quint64(100 * 512 + 1) << true
                                                       << "The image %1 holds 51200 bytes of sectors";
    QTest::newRow("an image not known as one") << image << quint64(100 * 512 + 1) << false
                                               << "The image %1 holds 51200 bytes of sectors";
    QTest::newRow("an image without its trailer") << plain << quint64(100 * 512) << true
                                                  << "The image %1 no longer ends in its image trailer";
    const QString shortImage = writeFile(QStringLiteral("short.dmg"), 50 * 512, 100);
    QTest::newRow("an image shorter than its trailer counts")
        << shortImage << quint64(50 * 512) << true << "The image %1 has been cut short: it holds 26112 bytes";
}

void TestSourceCheck::check()
{
    QFETCH(QString, path);
    QFETCH(quint64, endByte);
    QFETCH(bool, image);
    QFETCH(QString, reason);
    LISTINGSOURCE source;
    source.path = QFile::encodeName(path);
    source.endByte = endByte;
    source.image = image;
    QString why;
    const bool accepted = CheckListingSource(source, &why);
    QCOMPARE(accepted, reason.isEmpty());
    if (!accepted)
        QVERIFY2(why.startsWith(reason.arg(path)), qPrintable(why));
}

void TestSourceCheck::ends()
{
    QCOMPARE(VolumeEndByte(10, 90, 512), uint64_t(100 * 512));
    QCOMPARE(VolumeEndByte(UINT64_MAX - 1, 2, 512), UINT64_MAX);
    QCOMPARE(VolumeEndByte(uint64_t(1) << 60, 0, 512), UINT64_MAX);
    ITEMINFO find{};
    find.startSector = 8;
    find.dataSize = 1000;
    QCOMPARE(RawFindEndByte(find, 512), uint64_t(8 * 512 + 1000));
    find.dataSize = UINT64_MAX - 100;
    QCOMPARE(RawFindEndByte(find, 512), UINT64_MAX);
}

void TestSourceCheck::scanFileSource()
{
    SCANINFOCONTENTS c;
    std::strcpy(c.header.devicePath, "/images/card.dmg");
    c.header.sectorSize = 2048;
    c.header.volumeStartSector = 64;
    c.header.totalSectors = 1000;
    auto find = [](uint8_t kind, uint32_t sector, uint64_t size) {
        SCANINFOITEM item;
        item.info = ITEMINFO{};
        item.info.kind = kind;
        item.info.startSector = sector;
        item.info.dataSize = size;
        return item;
    };
    c.items = {find(ItemKindFolder, 900000, 0), find(ItemKindFile, 500, 7000), find(ItemKindFile, 20, 100)};
    LISTINGSOURCE source;

    // A catalog scan reads its volume; a raw scan its finds (folders read
    // nothing); a scan of no mode reads nothing.
    c.header.mode = ScanModeQuick;
    QVERIFY(ScanInfoListingSource(c, &source));
    QCOMPARE(source.path, QByteArray("/images/card.dmg"));
    QCOMPARE(source.endByte, uint64_t(1064 * 2048));
    QVERIFY(!source.image);
    c.header.mode = ScanModeDeletedFile;
    QVERIFY(ScanInfoListingSource(c, &source));
    QCOMPARE(source.endByte, uint64_t(500 * 2048 + 7000));
    c.header.mode = ScanModeNone;
    QVERIFY(!ScanInfoListingSource(c, &source));

    // The stored drive list says whether the path was an image.
    DRIVEINFO volume{};
    CopyTextField(volume.devicePath, "/images/card.dmg");
    volume.parentId = 1;
    c.drives = {volume};
    c.header.mode = ScanModeAdvance;
    QVERIFY(ScanInfoListingSource(c, &source));
    QVERIFY(!source.image);
    DRIVEINFO image = volume;
    image.parentId = 0;
    image.kind = ImageKindIpod;
    c.drives.push_back(image);
    QVERIFY(ScanInfoListingSource(c, &source));
    QVERIFY(source.image);
}

QTEST_GUILESS_MAIN(TestSourceCheck)
#include "tst_sourcecheck.moc"
