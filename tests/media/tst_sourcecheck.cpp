// The check a listing's source passes before it is used again: sizes at and
// around what the listing reads, images with and without their trailer, paths
// that are not a source at all; a source compared with what it was when it
// was scanned (cut, grown, replaced, or already shorter than its volume
// then); and what a scan file says its scan reads and its source held.

#include "hfs/scaninfofile.h"
#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/resultitems.h"
#include "media/sourcecheck.h"

#include <QtTest>

Q_DECLARE_METATYPE(SOURCESTATE)

class TestSourceCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void check_data();
    void check();
    void noted();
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
    QTest::addColumn<SOURCESTATE>("scanned");   // what it was when scanned; none: it must hold endByte
    QTest::addColumn<quint64>("endByte");
    QTest::addColumn<bool>("image");
    QTest::addColumn<QString>("reason");   // how the refusal begins; empty: accepted

    const QString plain = writeFile(QStringLiteral("plain.img"), 100 * 512);
    QTest::newRow("a file that holds the volume") << plain << SOURCESTATE() << quint64(100 * 512) << false << "";
    QTest::newRow("one byte short") << plain << SOURCESTATE() << quint64(100 * 512 + 1) << false
                                    << "The source %1 holds 51200 bytes";
    QTest::newRow("nothing to read") << plain << SOURCESTATE() << quint64(0) << false << "";
    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("gone.img")) << SOURCESTATE() << quint64(0) << false
                             << "The source %1 is no longer there";
    QTest::newRow("a folder") << m_dir.path() << SOURCESTATE() << quint64(0) << false << "The source %1 is neither";
    QTest::newRow("a character device") << QStringLiteral("/dev/null") << SOURCESTATE() << quint64(0) << false
                                        << "The source %1 is neither";
    QTest::newRow("no path") << QString() << SOURCESTATE() << quint64(0) << false << "No source is known";

    const QString image = writeFile(QStringLiteral("image.dmg"), 100 * 512, 100);
    QTest::newRow("an image that holds the volume") << image << SOURCESTATE() << quint64(100 * 512) << true << "";
    // The trailer is no sector of the volume.
    QTest::newRow("a volume running into the trailer") << image << SOURCESTATE() << quint64(100 * 512 + 1) << true
                                                       << "The image %1 holds 51200 bytes of sectors";
    QTest::newRow("an image not known as one") << image << SOURCESTATE() << quint64(100 * 512 + 1) << false
                                               << "The image %1 holds 51200 bytes of sectors";
    QTest::newRow("an image without its trailer") << plain << SOURCESTATE() << quint64(100 * 512) << true
                                                  << "The image %1 no longer ends in its image trailer";
    const QString shortImage = writeFile(QStringLiteral("short.dmg"), 50 * 512, 100);
    QTest::newRow("an image shorter than its trailer counts")
        << shortImage << SOURCESTATE() << quint64(50 * 512) << true
        << "The image %1 has been cut short: it holds 26112 bytes";

    // Against what the source was when it was scanned: each file is made,
    // looked at as a scan would, then changed.
    auto scanned = [&](const QString &name, qint64 bytes, qint64 trailerSectors = -1) {
        return ReadSourceState(QFile::encodeName(writeFile(name, bytes, trailerSectors)));
    };
    const quint64 volume = 200 * 512;   // a volume whose map entry runs past every source here
    SOURCESTATE same = scanned(QStringLiteral("same.img"), 100 * 512);
    QTest::newRow("already shorter than its volume when scanned")
        << m_dir.filePath("same.img") << same << volume << false << "";

    SOURCESTATE cut = scanned(QStringLiteral("cut.img"), 100 * 512);
    QVERIFY(QFile::resize(m_dir.filePath("cut.img"), 50 * 512));
    QTest::newRow("cut after the scan") << m_dir.filePath("cut.img") << cut << volume << false
                                        << "The source %1 holds 25600 bytes, but it held 51200 when it was scanned: "
                                           "it has been cut short or replaced.";
    SOURCESTATE grown = scanned(QStringLiteral("grown.img"), 100 * 512);
    QVERIFY(QFile::resize(m_dir.filePath("grown.img"), 101 * 512));
    QTest::newRow("grown after the scan") << m_dir.filePath("grown.img") << grown << volume << false
                                          << "The source %1 holds 51712 bytes, but it held 51200";
    SOURCESTATE replaced = scanned(QStringLiteral("replaced.img"), 100 * 512);
    writeFile(QStringLiteral("other.img"), 100 * 512);
    QVERIFY(QFile::remove(m_dir.filePath("replaced.img")));
    QVERIFY(QFile::rename(m_dir.filePath("other.img"), m_dir.filePath("replaced.img")));
    QTest::newRow("another file of the same size in its place")
        << m_dir.filePath("replaced.img") << replaced << volume << false
        << "The source %1 is not the one that was scanned: another file or device has taken its place.";

    // Our images: their sectors end where the trailer begins.
    SOURCESTATE entry = scanned(QStringLiteral("entry.dmg"), 100 * 512, 100);
    QCOMPARE(entry.bytes, uint64_t(100 * 512));
    QTest::newRow("an image whose map entry runs past its sectors")
        << m_dir.filePath("entry.dmg") << entry << volume << true << "";
    SOURCESTATE remade = scanned(QStringLiteral("remade.dmg"), 100 * 512, 100);
    writeFile(QStringLiteral("remade.dmg"), 80 * 512, 80);
    QTest::newRow("an image made again with fewer sectors")
        << m_dir.filePath("remade.dmg") << remade << volume << true
        << "The image %1 holds 40960 bytes of sectors, but it held 51200 when it was scanned: it is not the image "
           "that was scanned.";
    SOURCESTATE lost = scanned(QStringLiteral("lost.dmg"), 100 * 512, 100);
    QVERIFY(QFile::resize(m_dir.filePath("lost.dmg"), 100 * 512));
    QTest::newRow("an image that lost its trailer") << m_dir.filePath("lost.dmg") << lost << volume << true
                                                    << "The image %1 no longer ends in its image trailer";

    // What a scan file's drive record says: the size, no identity.
    const QString recorded = writeFile(QStringLiteral("recorded.img"), 100 * 512);
    SOURCESTATE record;
    record.path = QFile::encodeName(recorded);
    record.bytes = 100 * 512;
    QTest::newRow("the size a scan file's record says") << recorded << record << volume << false << "";
    record.bytes = 40000;
    QTest::newRow("another size than a scan file's record says")
        << recorded << record << volume << false << "The source %1 holds 51200 bytes, but it held 40000";
    // Noted of another path: the source must hold what the listing reads.
    record.path = "/elsewhere.img";
    QTest::newRow("noted of another path") << recorded << record << volume << false
                                           << "The source %1 holds 51200 bytes, but the scanned volume needs 102400";
}

void TestSourceCheck::check()
{
    QFETCH(QString, path);
    QFETCH(SOURCESTATE, scanned);
    QFETCH(quint64, endByte);
    QFETCH(bool, image);
    QFETCH(QString, reason);
    LISTINGSOURCE source;
    source.path = QFile::encodeName(path);
    source.endByte = endByte;
    source.image = image;
    source.scanned = scanned;
    QString why;
    const bool accepted = CheckListingSource(source, &why);
    QCOMPARE(accepted, reason.isEmpty());
    if (!accepted)
        QVERIFY2(why.startsWith(reason.arg(path)), qPrintable(why));
}

void TestSourceCheck::noted()
{
    const QByteArray path = QFile::encodeName(writeFile(QStringLiteral("noted.dmg"), 64 * 512, 64));
    // A scan notes the source as it is: the image's sectors, and who it is.
    const SOURCESTATE now = NoteScannedSource(path);
    QCOMPARE(now.path, path);
    QCOMPARE(now.bytes, uint64_t(64 * 512));
    QVERIFY(now.identityKnown);
    QCOMPARE(now.fileBytes, uint64_t(64 * 512 + 512));
    QCOMPARE(ScannedSourceOf(path).bytes, now.bytes);
    QVERIFY(ScannedSourceOf("/another/path").path.isEmpty());

    // A loaded scan file's record that agrees: the source is noted as it is.
    SOURCESTATE record;
    record.path = path;
    record.bytes = 64 * 512;
    QVERIFY(NoteScannedSource(path, &record).identityKnown);
    // One that does not: the record is noted, so every later check refuses.
    record.bytes = 32 * 512;
    const SOURCESTATE kept = NoteScannedSource(path, &record);
    QVERIFY(!kept.identityKnown);
    QCOMPARE(ScannedSourceOf(path).bytes, uint64_t(32 * 512));
    LISTINGSOURCE source;
    source.path = path;
    source.scanned = ScannedSourceOf(path);
    QVERIFY(!CheckListingSource(source, nullptr));
    // Nothing there: nothing known.
    QVERIFY(NoteScannedSource(QFile::encodeName(m_dir.filePath("gone.img"))).path.isEmpty());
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
    volume.sizeBytes = 1000 * 2048;
    c.drives = {volume};
    c.header.mode = ScanModeAdvance;
    QVERIFY(ScanInfoListingSource(c, &source));
    QVERIFY(!source.image);
    // Without a record of the device or image itself, nothing is known of
    // what it held (a volume's record is not the source's).
    QVERIFY(source.scanned.path.isEmpty());
    DRIVEINFO image = volume;
    image.parentId = 0;
    image.kind = ImageKindIpod;
    image.sizeBytes = 900 * 2048;   // an image's record counts its sectors
    c.drives.push_back(image);
    QVERIFY(ScanInfoListingSource(c, &source));
    QVERIFY(source.image);
    QCOMPARE(source.scanned.path, QByteArray("/images/card.dmg"));
    QCOMPARE(source.scanned.bytes, uint64_t(900 * 2048));
    QVERIFY(!source.scanned.identityKnown);
}

QTEST_GUILESS_MAIN(TestSourceCheck)
#include "tst_sourcecheck.moc"
