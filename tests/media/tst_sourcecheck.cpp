// The check a listing's source passes before it is used again: sizes at and
// around what the listing reads, images with and without their trailer, paths
// that are not a source at all; a source compared with what it was when it
// was scanned (cut, grown, replaced, or already shorter than its volume
// then), and whether it still holds the volume and the image that were
// scanned (by their header, the alternate one, and the trailer's creation
// text); and what a scan file says its scan reads and its source held.

#include "hfs/hfsondisk.h"
#include "hfs/scaninfofile.h"
#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/resultitems.h"
#include "media/sourcecheck.h"

#include <QtTest>

#include <cerrno>
#include <cstdio>

Q_DECLARE_METATYPE(SOURCESTATE)

namespace {

// A header of this test: two bytes of kind, six that name the volume, the
// rest what use changes.
VolumeMatch compareToy(const QByteArray &then, const QByteArray &now, QString *what)
{
    VolumeMatch match = VolumeMatch::Same;
    QString differs;
    if (now.left(2) != then.left(2)) {
        match = VolumeMatch::NoHeader;
        differs = QStringLiteral("kind");
    } else if (now.mid(2, 6) != then.mid(2, 6)) {
        match = VolumeMatch::Other;
        differs = QStringLiteral("name");
    } else if (now != then) {
        match = VolumeMatch::Changed;
        differs = QStringLiteral("use");
    }
    *what = differs;
    return match;
}

QByteArray toyHeader(const char *name, char use = '0')
{
    return QByteArray("TY") + QByteArray(name).leftJustified(6, ' ', true) + QByteArray(8, use);
}

} // namespace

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
    void sameVolume_data();
    void sameVolume();
    void notedVolume();
    void lostAfterFailedRead_data();
    void lostAfterFailedRead();

private:
    QString writeFile(const QString &name, qint64 bytes, qint64 trailerSectors = -1);
    // 64 sectors holding header at byte 1024 (and alternate 1024 bytes
    // before their end), with a trailer made at creation when it is given;
    // written in place when the file is there.
    QString writeVolume(const QString &name, const QByteArray &header, const QByteArray &alternate = QByteArray(),
                        const QByteArray &creation = QByteArray());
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

QString TestSourceCheck::writeVolume(const QString &name, const QByteArray &header, const QByteArray &alternate,
                                     const QByteArray &creation)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    // Not truncated: a file written over in place stays the same file.
    if (!f.open(QIODevice::ReadWrite))
        return QString();
    QByteArray bytes(64 * 512, '\0');
    bytes.replace(1024, header.size(), header);
    if (!alternate.isEmpty())
        bytes.replace(64 * 512 - 1024, alternate.size(), alternate);
    if (!creation.isEmpty()) {
        IMAGETRAILER trailer = NewImageTrailer();
        trailer.sectorCount = 64;
        trailer.kind = ImageKindIpod;
        trailer.bytesPerSector = 512;
        CopyTextField(trailer.creationText, creation);
        bytes += ImageTrailerToBytes(trailer);
    }
    if (!f.resize(bytes.size()) || f.write(bytes) != bytes.size())
        return QString();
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
    // A scan file's check is one of the same volume and image: the header
    // the file keeps (none here) and the image's creation text (none yet).
    QVERIFY(source.sameVolume);
    QVERIFY(source.scanned.volumeHeader.isEmpty());
    QVERIFY(source.scanned.imageCreation.isEmpty());

    // The image by its record's creation text; the HFS+ header as it lies
    // on disk, 1024 bytes into the volume, or its alternate 1024 bytes
    // before the volume's end.
    CopyTextField(c.drives.back().creationText, "Mon Dec 14 2026 , 13:53:23");
    QByteArray header(512, '\0');
    header.replace(0, 6, QByteArray("H+\0\x04\0\0", 6));
    header[19] = 7;   // a creation date
    QByteArray copy = header;
    SwapVolumeHeader(reinterpret_cast<uint8_t *>(copy.data()));
    std::memcpy(c.header.volumeHeader, copy.constData(), 512);
    QVERIFY(ScanInfoListingSource(c, &source));
    QCOMPARE(source.scanned.imageCreation, QByteArray("Mon Dec 14 2026 , 13:53:23"));
    QCOMPARE(source.scanned.volumeHeader, header);
    QCOMPARE(source.scanned.headerByte, uint64_t(64 * 2048 + 1024));
    QCOMPARE(source.scanned.alternateHeaderByte, uint64_t(1064 * 2048 - 1024));
    QVERIFY(source.scanned.compareHeaders);
    // A raw scan reads no volume.
    c.header.mode = ScanModeDeletedFile;
    QVERIFY(ScanInfoListingSource(c, &source));
    QVERIFY(source.scanned.volumeHeader.isEmpty());
    QCOMPARE(source.scanned.imageCreation, QByteArray("Mon Dec 14 2026 , 13:53:23"));

    // An HFS volume by its master directory block, at the base sector its
    // record gives, which has no alternate.
    c.header.mode = ScanModeQuick;
    c.header.plainHfs = 1;
    c.drives.front().plainHfs = 1;
    c.drives.front().firstSector = 64;
    c.drives.front().hfsBaseSector = 62;
    QByteArray mdb(MasterDirectoryBlockSize, '\0');
    mdb[0] = 'B';
    mdb[1] = 'D';
    mdb[5] = 9;
    copy = mdb;
    SwapMasterDirectoryBlock(reinterpret_cast<uint8_t *>(copy.data()));
    std::memcpy(c.header.masterDirectoryBlock, copy.constData(), MasterDirectoryBlockSize);
    QVERIFY(ScanInfoListingSource(c, &source));
    QCOMPARE(source.scanned.volumeHeader, mdb);
    QCOMPARE(source.scanned.headerByte, uint64_t(62 * 2048 + 1024));
    QCOMPARE(source.scanned.alternateHeaderByte, UINT64_MAX);
}

void TestSourceCheck::sameVolume_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<SOURCESTATE>("scanned");
    QTest::addColumn<bool>("asked");        // the check is one of the same volume
    QTest::addColumn<QString>("reason");    // how the refusal begins; empty: accepted
    QTest::addColumn<QString>("note");      // how the note of an accepted one begins

    // Each source is looked at as a scan would, its header noted, then changed.
    auto scanned = [&](const QString &name, const QByteArray &header, uint64_t alternateByte = UINT64_MAX,
                       const QByteArray &creation = QByteArray()) {
        SOURCESTATE state = ReadSourceState(QFile::encodeName(writeVolume(name, header, header, creation)));
        state.volumeHeader = header;
        state.headerByte = 1024;
        state.alternateHeaderByte = alternateByte;
        state.compareHeaders = compareToy;
        return state;
    };
    const QByteArray ipod = toyHeader("IPOD");
    const QString differs = QStringLiteral("The source %1 does not hold the volume that was scanned (these differ: ");

    QTest::newRow("the same volume") << m_dir.filePath("same.vol") << scanned("same.vol", ipod) << true << "" << "";
    const SOURCESTATE mounted = scanned("mounted.vol", ipod);
    writeVolume(QStringLiteral("mounted.vol"), toyHeader("IPOD", '1'));
    QTest::newRow("mounted and written since") << m_dir.filePath("mounted.vol") << mounted << true << ""
                                               << "The volume on %1 has changed since it was scanned (these differ: "
                                                  "use): it has been mounted or written since.";
    // Written over in place: the same file, of the same size.
    const SOURCESTATE other = scanned("other.vol", ipod);
    writeVolume(QStringLiteral("other.vol"), toyHeader("PLAYER"), toyHeader("PLAYER"));
    QTest::newRow("another volume of the same size, the same file")
        << m_dir.filePath("other.vol") << other << true
        << differs + QStringLiteral("name): another disk or image of the same size has taken its place.") << "";
    QTest::newRow("not asked: a glance reads no header") << m_dir.filePath("other.vol") << other << false << ""
                                                         << "";
    const SOURCESTATE damaged = scanned("damaged.vol", ipod, 64 * 512 - 1024);
    writeVolume(QStringLiteral("damaged.vol"), QByteArray(16, 'x'), ipod);
    QTest::newRow("no header where it lay, the alternate one the same")
        << m_dir.filePath("damaged.vol") << damaged << true << "" << "";
    const SOURCESTATE lost = scanned("lost.vol", ipod, 64 * 512 - 1024);
    writeVolume(QStringLiteral("lost.vol"), QByteArray(16, 'x'), QByteArray(16, 'y'));
    QTest::newRow("no header where it lay, nor an alternate one")
        << m_dir.filePath("lost.vol") << lost << true << differs + QStringLiteral("kind)") << "";
    const SOURCESTATE first = scanned("first.vol", ipod, 64 * 512 - 1024);
    writeVolume(QStringLiteral("first.vol"), toyHeader("PLAYER"), ipod);
    QTest::newRow("another volume where it lay, the old alternate one behind")
        << m_dir.filePath("first.vol") << first << true << differs + QStringLiteral("name)") << "";
    SOURCESTATE beyond = scanned("beyond.vol", ipod);
    beyond.headerByte = 64 * 512 - 8;
    QTest::newRow("its header past the source's end")
        << m_dir.filePath("beyond.vol") << beyond << true << "The volume header on %1 cannot be read" << "";

    // Our images: the one that was scanned, not one made again of the same
    // volume at another time.
    const QByteArray made = "Mon Dec 14 2026 , 13:53:23";
    const SOURCESTATE image = scanned("image.dmg", ipod, UINT64_MAX, made);
    QCOMPARE(image.imageCreation, made);
    QTest::newRow("the same image") << m_dir.filePath("image.dmg") << image << true << "" << "";
    const SOURCESTATE again = scanned("again.dmg", ipod, UINT64_MAX, made);
    writeVolume(QStringLiteral("again.dmg"), ipod, ipod, "Tue Dec 15 2026 , 09:00:00");
    QTest::newRow("an image of the same volume made again")
        << m_dir.filePath("again.dmg") << again << true
        << "The image %1 was created on Tue Dec 15 2026 , 09:00:00, but the image that was scanned was created on "
           "Mon Dec 14 2026 , 13:53:23: it is not the image that was scanned."
        << "";
    SOURCESTATE plain = scanned("plain.dmg", ipod);
    plain.imageCreation = made;
    plain.path.clear();   // as a scan file without the image's size knows it
    QTest::newRow("a plain file where an image was") << m_dir.filePath("plain.dmg") << plain << true
                                                     << "The image %1 no longer ends in its image trailer" << "";
}

void TestSourceCheck::sameVolume()
{
    QFETCH(QString, path);
    QFETCH(SOURCESTATE, scanned);
    QFETCH(bool, asked);
    QFETCH(QString, reason);
    QFETCH(QString, note);
    LISTINGSOURCE source;
    source.path = QFile::encodeName(path);
    source.scanned = scanned;
    source.sameVolume = asked;
    QString why;
    QString changed = QStringLiteral("untouched");
    const bool accepted = CheckListingSource(source, &why, &changed);
    QCOMPARE(accepted, reason.isEmpty());
    if (!accepted)
        QVERIFY2(why.startsWith(reason.arg(path)), qPrintable(why));
    else if (note.isEmpty())
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
    else
        QVERIFY2(changed.startsWith(note.arg(path)), qPrintable(changed));
}

void TestSourceCheck::notedVolume()
{
    const QByteArray ipod = toyHeader("IPOD");
    const QByteArray path = QFile::encodeName(writeVolume(QStringLiteral("noted.vol"), ipod, QByteArray(), "made"));
    // A scan notes the volume once it is mounted, for the path it noted.
    NoteScannedSource(path);
    QCOMPARE(ScannedSourceOf(path).imageCreation, QByteArray("made"));
    NoteScannedVolume("/another/path", ipod, 1024, compareToy);
    QVERIFY(ScannedSourceOf(path).volumeHeader.isEmpty());
    NoteScannedVolume(path, ipod, 1024, compareToy);
    SOURCESTATE noted = ScannedSourceOf(path);
    QCOMPARE(noted.volumeHeader, ipod);
    QCOMPARE(noted.headerByte, uint64_t(1024));
    QVERIFY(noted.compareHeaders == compareToy);

    // A loaded scan file notes the source as it is now, but the volume and
    // the image as they were scanned: a later check goes by those.
    writeVolume(QStringLiteral("noted.vol"), toyHeader("PLAYER"), QByteArray(), "made again");
    SOURCESTATE reference;
    reference.path = path;
    reference.bytes = 64 * 512;
    reference.imageCreation = "made";
    reference.volumeHeader = ipod;
    reference.headerByte = 1024;
    reference.compareHeaders = compareToy;
    noted = NoteScannedSource(path, &reference);
    QVERIFY(noted.identityKnown);
    QCOMPARE(noted.imageCreation, QByteArray("made"));
    QCOMPARE(noted.volumeHeader, ipod);
    LISTINGSOURCE source;
    source.path = path;
    source.scanned = ScannedSourceOf(path);
    source.sameVolume = true;
    QString why;
    QVERIFY(!CheckListingSource(source, &why));
    QVERIFY2(why.contains(QLatin1String("was created on made again")), qPrintable(why));
}


void TestSourceCheck::lostAfterFailedRead_data()
{
    QTest::addColumn<QString>("change");   // what happened to the source after it was noted
    QTest::addColumn<int>("error");        // of the failed read
    QTest::addColumn<bool>("copying");
    QTest::addColumn<QString>("reason");   // empty: not lost; %1 the path
    QTest::newRow("unreadable sector, still there") << "none" << EIO << false << QString();
    QTest::newRow("short read, still there") << "none" << 0 << false << QString();
    QTest::newRow("no such device or address")
        << "none" << ENXIO << false
        << "The source %1 is no longer there: reading it fails with \"No such device or address\".";
    QTest::newRow("no such device") << "none" << ENODEV << false
                                    << "The source %1 is no longer there: reading it fails with \"No such device\".";
    QTest::newRow("removed") << "remove" << ENOENT << false
                             << "The source %1 is no longer there: it has been moved, renamed or deleted, or the "
                                "device is no longer attached.";
    QTest::newRow("cut to nothing") << "cut" << 0 << false
                                    << "The source %1 holds 0 bytes, but it held 65536 when it was scanned: it has "
                                       "been cut short or replaced.";
    QTest::newRow("cut to nothing, while copied")
        << "cut" << 0 << true
        << "The source %1 holds 0 bytes, but it held 65536 when the copy began: it has been cut short or replaced.";
    QTest::newRow("another file in its place")
        << "replace" << 0 << false
        << "The source %1 is not the one that was scanned: another file or device has taken its place.";
    QTest::newRow("another file in its place, while copied")
        << "replace" << EIO << true
        << "The source %1 is not the one being copied: another file or device has taken its place.";
}

void TestSourceCheck::lostAfterFailedRead()
{
    QFETCH(QString, change);
    QFETCH(int, error);
    QFETCH(bool, copying);
    QFETCH(QString, reason);
    const QString path = writeFile(QStringLiteral("lost.img"), 65536);
    QVERIFY(!path.isEmpty());
    LISTINGSOURCE source;
    source.path = QFile::encodeName(path);
    source.endByte = 65536;
    source.scanned = ReadSourceState(source.path);
    source.copying = copying;
    if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    } else if (change == QLatin1String("cut")) {
        QVERIFY(QFile::resize(path, 0));
    } else if (change == QLatin1String("replace")) {
        // Made while the first is still there, so it cannot take its inode.
        const QString other = writeFile(QStringLiteral("lost.new"), 65536);
        QVERIFY(!other.isEmpty());
        QVERIFY(::rename(QFile::encodeName(other).constData(), source.path.constData()) == 0);
    }
    QString why;
    QCOMPARE(SourceLostAfterFailedRead(source, error, &why), !reason.isEmpty());
    QCOMPARE(why, reason.isEmpty() ? QString() : reason.arg(path));
    QFile::remove(path);
}

QTEST_GUILESS_MAIN(TestSourceCheck)
#include "tst_sourcecheck.moc"
