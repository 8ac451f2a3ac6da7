// The signature table: the loader, the matcher's rules for a row, and the
// table the build makes from resources/HeaderFile.table, checked against
// files made by Debian tools.

#include "media/mediaglobals.h"
#include "raw/finders/dispatch.h"
#include "raw/headerrecord.h"
#include "raw/rawfilesys.h"
#include "raw/rawglobals.h"
#include "rawfixtures.h"

#include <QProcess>
#include <QtTest>

using namespace rawfix;

// Qt test class for the header table, using the loader, MatchSignature and SignatureMatches.
// QtTest runs init before each slot and cleanup after it, so every slot starts with the sector
// size at 512, an empty global record list, restored size finders and HeaderFilePath aimed at a
// file in m_dir.
class TestHeaderFile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void loadsWholeRecords_data();
    void loadsWholeRecords();
    void convertsBigEndianFields();
    void missingOrEmptyTable();
    void eachScanLoadsAnew();
    void rowMatching_data();
    void rowMatching();
    void extensions_data();
    void extensions();
    void builtTableRows();
    void builtTableOnRealFiles_data();
    void builtTableOnRealFiles();

private:
    QString tablePath() const { return m_dir.filePath(QStringLiteral("HeaderFile.cfg")); }
    // One temporary folder serves the object's whole life, so files written by one slot stay there
    // for the next; slots rewrite the table or the image before they use it.
    QTemporaryDir m_dir;
};

// Every sector here is 512 bytes long, so 512 is the sector size. Clearing the list and restoring
// the finders first keeps rows or finder overrides left by another test from changing this one's
// results.
void TestHeaderFile::init()
{
    CurrentSectorSize = 512;
    HeaderFilePath = tablePath();
    ClearHeaderRecordList();
    RestoreSizeFinders();
}

// Undoes what a slot may have changed, including a HeaderFilePath that the built-table slots aim
// at the resources folder.
void TestHeaderFile::cleanup()
{
    RestoreSizeFinders();
    ClearHeaderRecordList();
    HeaderFilePath.clear();
}

// Each stored record is 321 bytes, and only whole records load. For example, 650 = 2 × 321 + 8
// gives two records and drops the 8 bytes; 320 bytes is one short of a record and gives none.
void TestHeaderFile::loadsWholeRecords_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("records");
    QTest::newRow("650 bytes: two records, 8 bytes ignored") << 650 << 2;
    QTest::newRow("exactly one") << 321 << 1;
    QTest::newRow("less than one") << 320 << 0;
    QTest::newRow("54 records") << 54 * 321 << 54;
    // With 300 records, formatId must run 0..299. It comes from the record's place in the file,
    // not from the one-byte stored id, which could not hold values past 255.
    QTest::newRow("300 records: positions past 255 stay distinct") << 300 * 321 << 300;
}

// Builds records named R0, R1, … until the byte count is reached, then writes them. It checks that
// the engine's list and the global HeaderRecordList both hold the expected count, and that each
// formatId equals its position.
void TestHeaderFile::loadsWholeRecords()
{
    QFETCH(int, fileSize);
    QFETCH(int, records);

    QByteArray bytes;
    // Whole records are appended until the size is reached, so for 650 bytes three records (963
    // bytes) are built before the truncation.
    for (int p = 0; bytes.size() < fileSize; ++p) {
        HeaderRow row = Row("R" + QByteArray::number(p), 0, "SIG", 1);
        row.storedId = uint8_t(200 - p);   // the stored id byte is never used
        bytes += HeaderRecordBytes(row);
    }
    // Cutting here leaves a partial last record, which the loader has to ignore.
    bytes.truncate(fileSize);
    QFile file(tablePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    // Making the engine loads the table from HeaderFilePath; the later slots depend on this too.
    RawFileSys engine;
    const std::vector<HEADERRECORD> &list = engine.headerRecords();
    QCOMPARE(int(list.size()), records);
    for (int p = 0; p < records; ++p) {
        QCOMPARE(list[size_t(p)].formatId, uint32_t(p));
        QCOMPARE(list[size_t(p)].name(), QStringLiteral("R%1").arg(p));
    }
    // HeaderRecordList is global and guarded by HeaderRecordLock, so it is only read while the
    // lock is held.
    QMutexLocker lock(&HeaderRecordLock);
    QCOMPARE(int(HeaderRecordList.size()), records);
}

// The loader has to turn big-endian numeric fields into host numbers and cut a name that has no
// NUL in its 16 bytes. SwapHeaderRecord is also checked by itself on a record read raw.
void TestHeaderFile::convertsBigEndianFields()
{
    // The signature FF D8 FF sits at offset 8, is 3 bytes long and has a default size of 3000.
    HeaderRow row = Row("JPEG, JPG", 8, QByteArray::fromHex("FFD8FF"), 3000);
    QByteArray bytes = HeaderRecordBytes(row);
    // The name field without a NUL in its 16 bytes is cut at 15 characters.
    bytes.replace(272, 16, "ABCDEFGHIJKLMNOP");
    QFile file(tablePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    RawFileSys engine;
    QCOMPARE(int(engine.headerRecords().size()), 1);
    const HEADERRECORD &r = engine.headerRecords().front();
    QCOMPARE(r.signatureOffset, 8u);         // stored 00 00 00 08
    QCOMPARE(r.defaultSizeKb, 3000u);
    QCOMPARE(int(r.signatureLength), 3);
    QCOMPARE(r.name(), QStringLiteral("ABCDEFGHIJKLMNO"));

    // SwapHeaderRecord alone: stored bytes as a host number, then converted.
    HEADERRECORD stored;
    // Per the comment above, this copies the 321 stored bytes as host numbers without conversion,
    // so only the swap that follows produces 8 and 3000.
    ReadStoredHeaderRecord(reinterpret_cast<const uint8_t *>(bytes.constData()), 321, stored);
    RawFileSys::SwapHeaderRecord(stored);
    QCOMPARE(stored.signatureOffset, 8u);
    QCOMPARE(stored.defaultSizeKb, 3000u);
}

// A missing file and an empty file both give no rows. With no rows, MatchSignature returns false
// even for a zero sector, a null source and sector 0.
void TestHeaderFile::missingOrEmptyTable()
{
    HeaderFilePath = m_dir.filePath(QStringLiteral("none.cfg"));
    {
        // The engine is kept in a block so it is destroyed, releasing the table, before the next
        // engine loads from the other path.
        RawFileSys engine;
        QVERIFY(engine.headerRecords().empty());
    }
    QFile file(tablePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    HeaderFilePath = tablePath();
    RawFileSys engine;
    QVERIFY(engine.headerRecords().empty());
    QByteArray zeros(512, '\0');
    ITEMINFO record{};
    bool skip = false;
    QVERIFY(!engine.MatchSignature(reinterpret_cast<const uint8_t *>(zeros.constData()), record, nullptr, 0, skip));
}

// While an engine lives it holds the table; destroying it empties the global list, so the next
// engine reads the file again and sees the new rows.
void TestHeaderFile::eachScanLoadsAnew()
{
    QVERIFY(WriteHeaderTable(tablePath(), {Row("A", 0, "AAAA")}));
    {
        RawFileSys engine;
        QCOMPARE(engine.headerRecords().front().name(), QStringLiteral("A"));
    }
    // The engine released the table: a changed file counts at the next scan.
    {
        QMutexLocker lock(&HeaderRecordLock);
        QVERIFY(HeaderRecordList.empty());
    }
    QVERIFY(WriteHeaderTable(tablePath(), {Row("B", 0, "BBBB"), Row("C", 0, "CCCC")}));
    RawFileSys engine;
    QCOMPARE(int(engine.headerRecords().size()), 2);
    QCOMPARE(engine.headerRecords().front().name(), QStringLiteral("B"));
}

// Each row writes one table row at the given position with the given offset and length, places the
// signature bytes at placedAt in an otherwise zero sector, and states whether MatchSignature
// should accept it.
void TestHeaderFile::rowMatching_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<int>("placedAt");     // where the signature bytes stand in the sector; -1 none
    QTest::addColumn<bool>("matches");

    QTest::newRow("plain match") << 13 << 0 << 3 << QByteArray("\xFF\xD8\xFF", 3) << 0 << true;
    QTest::newRow("at an offset") << 21 << 8 << 4 << QByteArray("WAVE") << 8 << true;
    QTest::newRow("bytes elsewhere") << 21 << 8 << 4 << QByteArray("WAVE") << 12 << false;
    // A zero length compares no bytes, so an all-zero sector matches.
    QTest::newRow("length 0 matches every sector") << 19 << 0 << 0 << QByteArray() << -1 << true;
    QTest::newRow("length -1 never") << 19 << 0 << -1 << QByteArray("ABCD") << 0 << false;
    // The largest length compared is 17; at 18 the row is turned down even though 17 matching
    // bytes are there.
    QTest::newRow("length 18 never") << 19 << 0 << 18 << QByteArray(17, 'Q') << 0 << false;
    QTest::newRow("length 17 compared") << 19 << 0 << 17 << QByteArray(17, 'Q') << 0 << true;
    // 510 + 4 = 514 runs past the 512-byte sector, so the row fails; 508 + 4 = 512 in the next row
    // fits exactly.
    QTest::newRow("past the sector never") << 19 << 510 << 4 << QByteArray("ABCD") << -1 << false;
    QTest::newRow("last bytes of the sector") << 19 << 508 << 4 << QByteArray("ABCD") << 508 << true;
    // 0x7FFFFFF0 + 4 stays far beyond the sector, so the row never matches.
    QTest::newRow("huge offset never") << 19 << int(0x7FFFFFF0) << 4 << QByteArray("ABCD") << -1 << false;
    // At position 2 the bytes are compared at offset 6 while the stored offset is 0, so bytes
    // placed at 6 match and bytes placed at 0 do not.
    QTest::newRow("position 2 at offset 6 whatever is stored")
        << 2 << 0 << 8 << QByteArray("HEAPCCDR") << 6 << true;
    QTest::newRow("position 2 never at its stored offset")
        << 2 << 0 << 8 << QByteArray("HEAPCCDR") << 0 << false;
    // The table is written with position + 1 rows, so the row at 54 or at 255 exists in the file
    // yet still never matches.
    QTest::newRow("position 54 never matches") << 54 << 0 << 4 << QByteArray("ABCD") << 0 << false;
    QTest::newRow("position 255 never matches") << 255 << 0 << 4 << QByteArray("ABCD") << 0 << false;
}

// Writes a table containing the row, overrides that position's finder with nullptr, and writes the
// sector as sector 5 of a 64-sector image. It then calls MatchSignature with the image's record;
// on a match, the extension comes from the row name, and the size comes from defaultSizeKb 1 ×
// 1024 with no measurement.
void TestHeaderFile::rowMatching()
{
    QFETCH(int, position);
    QFETCH(int, offset);
    QFETCH(int, length);
    QFETCH(QByteArray, signature);
    QFETCH(int, placedAt);
    QFETCH(bool, matches);

    HeaderRow row = Row("TST", uint32_t(offset), signature, 1);
    row.length = length;
    // qMax(54, position + 1) makes the table long enough to reach the position; for example,
    // position 255 gives 256 rows.
    QVERIFY(WriteHeaderTable(tablePath(), TableWith({{position, row}}, qMax(54, position + 1))));
    // The row's default size, whatever finder the position has.
    OverrideSizeFinder(uint32_t(position), nullptr);

    SparseImage image(m_dir.filePath(QStringLiteral("match.img")), 64);
    QVERIFY(image.isValid());
    QByteArray sector(512, '\0');
    // placedAt -1 leaves the sector all zeros.
    if (placedAt >= 0)
        sector.replace(placedAt, int(signature.size()), signature);
    QVERIFY(image.put(5, sector));
    const DRIVEINFO source = image.record();

    // The row's own matching and default size, whatever finder the position has.
    OverrideSizeFinder(uint32_t(position), nullptr);
    RawFileSys engine;
    ITEMINFO record{};
    bool skip = false;
    QCOMPARE(engine.MatchSignature(reinterpret_cast<const uint8_t *>(sector.constData()), record, &source, 5, skip),
             matches);
    if (matches) {
        QCOMPARE(RawFileExtension, QStringLiteral("TST"));
        QCOMPARE(record.dataSize, 1024ull);          // the default size: no finder at these positions
        QCOMPARE(record.previewLength, 1024u);
        QCOMPARE(int(RawSizeMeasured), 0);
    }
}

// The extension is the name up to its first comma, so "TIFF, TIF" gives TIFF. FolderTitle gives a
// titled folder for names it knows and returns the extension itself otherwise. The lookup is
// case-sensitive, so "jpeg" gets no title.
void TestHeaderFile::extensions_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("folder");
    QTest::newRow("TIFF, TIF") << QByteArray("TIFF, TIF") << QStringLiteral("TIFF") << QStringLiteral("TIFF Images");
    QTest::newRow("JPEG, JPG") << QByteArray("JPEG, JPG") << QStringLiteral("JPEG") << QStringLiteral("JPEG Images");
    QTest::newRow("TIF alone") << QByteArray("TIF") << QStringLiteral("TIF") << QStringLiteral("TIF Images");
    QTest::newRow("CR2") << QByteArray("CR2") << QStringLiteral("CR2") << QStringLiteral("Cannon (CR2)");
    QTest::newRow("no title of its own") << QByteArray("DNG") << QStringLiteral("DNG") << QStringLiteral("DNG");
    QTest::newRow("case counts") << QByteArray("jpeg") << QStringLiteral("jpeg") << QStringLiteral("jpeg");
}

// Puts the row at position 15 with its finder cleared, matches the 4-byte signature at sector 100,
// then checks the extension, its folder title and the file name built from the sector number.
void TestHeaderFile::extensions()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, extension);
    QFETCH(QString, folder);
    QVERIFY(WriteHeaderTable(tablePath(), TableWith({{15, Row(name, 0, "MM\0*")}})));
    OverrideSizeFinder(15, nullptr);
    SparseImage image(m_dir.filePath(QStringLiteral("ext.img")), 8);
    QByteArray sector(512, '\0');
    sector.replace(0, 4, QByteArray("MM\0*", 4));
    const DRIVEINFO source = image.record();
    RawFileSys engine;
    ITEMINFO record{};
    bool skip = false;
    QVERIFY(engine.MatchSignature(reinterpret_cast<const uint8_t *>(sector.constData()), record, &source, 100, skip));
    QCOMPARE(RawFileExtension, extension);
    QCOMPARE(RawFileSys::FolderTitle(extension), folder);
    // With an empty first argument, the name is the sector number, a dot and the extension.
    QCOMPARE(RawFileSys::RawFileName(QString(), 100, extension), QStringLiteral("100.") + extension);
}

// The table the build wrote: one row per position, unknown positions never
// match, no row matches an empty sector, every signature inside 512 bytes.
void TestHeaderFile::builtTableRows()
{
    // qEnvironmentVariable returns an empty string when the variable is unset; the path then
    // becomes "/HeaderFile.cfg", and the next check fails and prints that path.
    HeaderFilePath = qEnvironmentVariable("MZ_RESOURCES_DIR") + QStringLiteral("/HeaderFile.cfg");
    QVERIFY2(QFile::exists(HeaderFilePath), qPrintable(HeaderFilePath));
    // 54 × 321 = 17334 bytes: exactly 54 whole records and no trailing bytes.
    QCOMPARE(QFileInfo(HeaderFilePath).size(), qint64(54 * 321));
    RawFileSys engine;
    const std::vector<HEADERRECORD> &rows = engine.headerRecords();
    QCOMPARE(int(rows.size()), int(DispatchPositions));

    // These positions store a negative length and must not be comparable; every other row must
    // have a length of 1..17 that ends within 512 bytes.
    const QList<int> never = {19, 20, 32, 33, 39, 40, 41, 42, 43, 44, 45, 46};
    const QByteArray zeros(512, '\0');
    const QByteArray ones(512, '\xFF');
    for (const HEADERRECORD &r : rows) {
        const QString where = QStringLiteral("position %1").arg(r.formatId);
        if (never.contains(int(r.formatId))) {
            QVERIFY2(r.signatureLength < 0, qPrintable(where));
            QVERIFY2(!r.comparable(), qPrintable(where));
            continue;
        }
        QVERIFY2(r.signatureLength > 0 && r.signatureLength <= 17, qPrintable(where));
        QVERIFY2(r.signatureOffset + uint32_t(r.signatureLength) <= 512, qPrintable(where));
        QVERIFY2(!r.name().isEmpty(), qPrintable(where));
        QVERIFY2(!RawFileSys::SignatureMatches(r, reinterpret_cast<const uint8_t *>(zeros.constData()), 512),
                 qPrintable(where));
        // The MP3 row's one frame-sync byte stands in erased sectors too; its
        // finder turns them down.
        if (r.formatId != 29)
            QVERIFY2(!RawFileSys::SignatureMatches(r, reinterpret_cast<const uint8_t *>(ones.constData()), 512),
                     qPrintable(where));
    }
    // The index equals formatId, because rows load in file order with formatId set from the
    // position.
    QCOMPARE(rows[13].name(), QStringLiteral("JPEG, JPG"));
    QCOMPARE(rows[14].name(), QStringLiteral("TIFF, TIF"));
    QCOMPARE(rows[2].name(), QStringLiteral("CRW"));
    QCOMPARE(rows[28].name(), QStringLiteral("MP3"));
}

// Makes real files with external tools and lists, in ascending order, every position whose
// signature is expected in the file's first sector. The order matters because QCOMPARE checks the
// matched list exactly, and that list is built in table order.
void TestHeaderFile::builtTableOnRealFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("commands");   // run in order in the work folder; "%1" stands for the file
    QTest::addColumn<QList<int>>("positions");   // rows whose signature must stand in the first sector

    const QString convert = QStringLiteral("/usr/bin/convert -size 40x30 gradient:red-blue ");
    QTest::newRow("JPEG") << "a.jpg" << QStringList{convert + "%1"} << QList<int>{13, 29};
    QTest::newRow("PNG") << "a.png" << QStringList{convert + "%1"} << QList<int>{18};
    QTest::newRow("GIF") << "a.gif" << QStringList{convert + "%1"} << QList<int>{17};
    QTest::newRow("BMP") << "a.bmp" << QStringList{convert + "%1"} << QList<int>{16};
    // The tiff:endian define picks the byte order, and the two TIFF files match different sets of
    // rows.
    QTest::newRow("TIFF Intel") << "a.tif" << QStringList{convert + "-define tiff:endian=lsb %1"} << QList<int>{1, 5, 14, 47, 49, 50, 51};
    QTest::newRow("TIFF Motorola") << "b.tif" << QStringList{convert + "-define tiff:endian=msb %1"} << QList<int>{0, 6, 7, 8, 11, 15, 48};
    QTest::newRow("WAV") << "a.wav" << QStringList{"sox -n -r 8000 -c 1 %1 synth 0.2 sine 440"} << QList<int>{21};
    QTest::newRow("AIFF") << "a.aiff" << QStringList{"sox -n -r 8000 -c 1 %1 synth 0.2 sine 440"} << QList<int>{30};
    QTest::newRow("AU") << "a.au" << QStringList{"sox -n -r 8000 -c 1 %1 synth 0.2 sine 440"} << QList<int>{36};
    QTest::newRow("MP3 with ID3v2")
        << "a.mp3" << QStringList{"sox -n -r 44100 -c 1 t.wav synth 0.5 sine 440", "lame --quiet --id3v2-only --tt Song t.wav %1"}
        << QList<int>{28};
    QTest::newRow("MP3 bare")
        << "b.mp3" << QStringList{"sox -n -r 44100 -c 1 t.wav synth 0.5 sine 440", "lame --quiet -b 128 t.wav %1"}
        << QList<int>{29};
    QTest::newRow("MP3 MPEG-2 bare")
        << "c.mp3" << QStringList{"sox -n -r 44100 -c 1 t.wav synth 0.5 sine 440", "lame --quiet --resample 22.05 t.wav %1"}
        << QList<int>{29};
    QTest::newRow("Ogg") << "a.ogg" << QStringList{"sox -n -r 8000 -b 16 -c 1 t.wav synth 0.5 sine 440", "oggenc -Q -o %1 t.wav"}
                         << QList<int>{37};
    // The sh -c argument is one quoted string, so splitCommand passes it whole. printf writes the
    // CSV that csvmidi turns into the MIDI file.
    QTest::newRow("MIDI") << "a.mid"
                          << QStringList{"sh -c \"printf '0, 0, Header, 0, 1, 96\\n1, 0, Start_track\\n1, 0, End_track\\n0, 0, End_of_file\\n' > t.csv\"",
                                         "csvmidi t.csv %1"}
                          << QList<int>{34};
    // Every video row shares a 0.2-second 32×32 test pattern at 5 frames per second; -y lets
    // ffmpeg overwrite, and each row appends its codec and file.
    const QString video = QStringLiteral("ffmpeg -loglevel error -y -f lavfi -i testsrc=d=0.2:s=32x32:r=5 ");
    QTest::newRow("AVI") << "a.avi" << QStringList{video + "-c:v mjpeg %1"} << QList<int>{25};
    QTest::newRow("MOV") << "a.mov" << QStringList{video + "-c:v mjpeg %1"} << QList<int>{22, 27, 53};
    QTest::newRow("MP4") << "a.mp4" << QStringList{video + "-c:v mpeg4 %1"} << QList<int>{27, 53};
    QTest::newRow("3GP") << "a.3gp" << QStringList{video + "-c:v mpeg4 %1"} << QList<int>{27, 53};
    QTest::newRow("M4A") << "a.m4a"
                         << QStringList{"ffmpeg -loglevel error -y -f lavfi -i sine=d=0.2 -c:a aac -f ipod %1"}
                         << QList<int>{27, 35, 53};
    QTest::newRow("WMV") << "a.wmv" << QStringList{video + "-c:v wmv2 %1"} << QList<int>{26, 38};
}

// Runs the commands in a temporary folder, reads the first 512 bytes of the file they made, and
// collects each row that SignatureMatches accepts.
void TestHeaderFile::builtTableOnRealFiles()
{
    QFETCH(QString, file);
    QFETCH(QStringList, commands);
    QFETCH(QList<int>, positions);

    QTemporaryDir work;
    for (const QString &command : commands) {
        // %1 is replaced on a copy because the loop variable is const. splitCommand handles the
        // quoted parts.
        QStringList parts = QProcess::splitCommand(QString(command).replace(QLatin1String("%1"), file));
        // findExecutable covers tools found on PATH and QFile::exists covers absolute paths such
        // as /usr/bin/convert; a missing tool skips this case rather than failing it.
        if (QStandardPaths::findExecutable(parts.first()).isEmpty() && !QFile::exists(parts.first()))
            QSKIP(qPrintable(parts.first() + QStringLiteral(" is not installed")));
        QProcess process;
        process.setWorkingDirectory(work.path());
        process.start(parts.takeFirst(), parts);
        // Each command gets 30 seconds; a nonzero exit fails the case and shows what the tool
        // wrote to stderr.
        QVERIFY(process.waitForFinished(30000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    }
    QFile made(work.filePath(file));
    QVERIFY(made.open(QIODevice::ReadOnly));
    // read(512) takes at most one sector. leftJustified pads a shorter file with zeros so that
    // every offset up to 512 can be read.
    const QByteArray sector = made.read(512).leftJustified(512, '\0');

    HeaderFilePath = qEnvironmentVariable("MZ_RESOURCES_DIR") + QStringLiteral("/HeaderFile.cfg");
    RawFileSys engine;
    QList<int> matched;
    for (const HEADERRECORD &r : engine.headerRecords()) {
        HEADERRECORD row = r;
        // SignatureMatches uses the row as given, so the copy for position 2 gets offset 6, where
        // rowMatching shows MatchSignature compares it.
        if (row.formatId == 2)
            row.signatureOffset = 6;
        if (RawFileSys::SignatureMatches(row, reinterpret_cast<const uint8_t *>(sector.constData()), 512))
            matched.append(int(row.formatId));
    }
    QCOMPARE(matched, positions);
}

// Runs the tests with a QCoreApplication and no GUI. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestHeaderFile)
#include "tst_headerfile.moc"
