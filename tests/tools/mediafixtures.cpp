/*
 * Builds the test inputs for the media finders and checks what the scanner and the signature
 * matcher make of them. The byte helpers (Be*, Le*) feed the small format writers, each of which
 * returns a whole file as a byte array. LayOut gives each Placed file its sector, WriteImage puts
 * the files into a sparse image, ScanImage runs the scan through finderharness, and Describe and
 * Expected turn finds and placements into lines that can be compared. FurthestRead and ReadStopAt
 * are globals shared with the sector fault hook that WatchReads installs, so the read-extent
 * checks in CheckScan and CheckMatchAt only see reads made between WatchReads and UnwatchReads.
 */
#include "mediafixtures.h"
#include "finderharness.h"

#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "raw/rawfilesys.h"
#include "raw/rawglobals.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace mediafix {

bool Run(const QString &dir, const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(program, arguments);
    // The wait is bounded at 60 seconds. A process still running then is killed and waited for, so
    // no child outlives the call, and error names the program rather than its output.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        if (error)
            *error = program + QStringLiteral(" did not finish");
        return false;
    }
    // A crash counts as failure even when its exit code reads 0, which is why the exit status is
    // checked as well as the code.
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok && error)
        *error = program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAllStandardError());
    return ok;
}

bool MakeTestMovie(const QString &dir, const QString &name, int seconds, QString *error)
{
    // Both lavfi sources are endless, so the length is capped by -t and by -shortest. The name is
    // resolved against dir, because Run makes dir the working directory.
    return Run(dir, QStringLiteral("ffmpeg"),
               {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                "sine=frequency=660:sample_rate=22050", "-t", QString::number(seconds), "-c:v", "libx264",
                "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-movflags",
                "+faststart", name},
               error);
}

QString MissingTool(const QStringList &programs)
{
    // Programs are tried in the given order, so the first absent one is reported. An empty list
    // gives an empty text.
    for (const QString &program : programs)
        if (QStandardPaths::findExecutable(program).isEmpty())
            return program;
    return QString();
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Be16(uint16_t value)
{
    QByteArray b(2, '\0');
    b[0] = char(value >> 8);
    b[1] = char(value);
    return b;
}

QByteArray Be32(uint32_t value)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(value >> (24 - 8 * i));
    return b;
}

QByteArray Le16(uint16_t value)
{
    QByteArray b(2, '\0');
    b[0] = char(value);
    b[1] = char(value >> 8);
    return b;
}

QByteArray Le32(uint32_t value)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(value >> (8 * i));
    return b;
}

QByteArray Le64(uint64_t value)
{
    QByteArray b(8, '\0');
    for (int i = 0; i < 8; ++i)
        b[i] = char(value >> (8 * i));
    return b;
}

QByteArray Box(const QByteArray &type, const QByteArray &payload)
{
    // The size counts the 8-byte size-and-type header plus the payload, so an empty payload gives
    // a size of 8.
    return BoxSized(uint32_t(8 + payload.size()), type, payload);
}

QByteArray BoxSized(uint32_t size, const QByteArray &type, const QByteArray &payload)
{
    // The size is written as given, so a test can claim a length that differs from the bytes that
    // follow. The type is cut to four bytes.
    return Be32(size) + type.left(4) + payload;
}

QByteArray MovieHeader(uint32_t created)
{
    // Version and flags, creation and modification times, time scale,
    // duration, then the rest of a version-0 header left zero.
    QByteArray payload = Be32(0) + Be32(created) + Be32(created) + Be32(600) + Be32(600);
    // Twenty bytes of fields are written and 80 zeros follow, so the payload is 100 bytes and the
    // whole box is 108.
    payload += QByteArray(100 - payload.size(), '\0');
    return Box("mvhd", payload);
}

QByteArray UserDataText(const QByteArray &type, const QByteArray &text)
{
    // The length field is the byte count of text in 16 bits, so it counts bytes, not characters.
    return Box(type, Be16(uint16_t(text.size())) + Be16(0x55C4) + text);
}

QByteArray OggPage(uint8_t headerType, uint32_t sequence, const QList<QByteArray> &packets)
{
    QByteArray lacing;
    QByteArray body;
    for (const QByteArray &packet : packets) {
        int left = int(packet.size());
        // Lacing values for a 600-byte packet are 255, 255, 90. A packet of exactly 255 bytes
        // gives 255 then 0, because the closing value below 255 is what ends a packet.
        while (left >= 255) {
            lacing.append(char(255));
            left -= 255;
        }
        lacing.append(char(left));
        body += packet;
    }
    // The granule position and the serial number are the same on every page, so all pages from one
    // VorbisFile call belong to one stream.
    QByteArray page("OggS");
    page.append('\0');                  // version
    page.append(char(headerType));
    page += Le64(0);                    // granule position
    page += Le32(0x4D5A);               // stream serial number
    page += Le32(sequence);
    page += Le32(0);                    // CRC
    // The segment count is a single byte: the number of lacing values just built.
    page.append(char(lacing.size()));
    return page + lacing + body;
}

QByteArray VorbisFile(const QByteArray &vendor, const QList<QByteArray> &comments)
{
    QByteArray identification("\x01vorbis", 7);
    identification += Le32(0);                      // version
    identification.append(char(2));                 // channels
    identification += Le32(44100);
    identification += Le32(0) + Le32(128000) + Le32(0);
    identification.append(char(0xB8));              // block sizes
    identification.append(char(1));                 // framing

    QByteArray comment("\x03vorbis", 7);
    comment += Le32(uint32_t(vendor.size())) + vendor;
    comment += Le32(uint32_t(comments.size()));
    for (const QByteArray &c : comments)
        comment += Le32(uint32_t(c.size())) + c;
    // The final 1 is the framing bit that closes a Vorbis comment header.
    comment.append(char(1));

    QByteArray setup("\x05vorbis", 7);
    setup += QByteArray(300, '\x5A');

    // Header type 2 marks the first page of an Ogg stream and 4 the last. The comment and setup
    // headers share the second page, and the last page carries one 1000-byte audio packet.
    return OggPage(2, 0, {identification}) + OggPage(0, 1, {comment, setup})
           + OggPage(4, 2, {QByteArray(1000, '\x33')});
}

QByteArray RpsFile(const QList<QPair<QByteArray, QByteArray>> &chunks)
{
    // The HEAD chunk has a 4-byte payload, so with its id and length it is 12 bytes. Each given
    // chunk follows with its id cut to four bytes and a big-endian payload length.
    QByteArray body = QByteArray("RPS2") + QByteArray("HEAD") + Be32(4) + QByteArray("\0\0\0\1", 4);
    for (const auto &chunk : chunks)
        body += chunk.first.left(4) + Be32(uint32_t(chunk.second.size())) + chunk.second;
    // The FORM length counts everything after it ("RPS2", the header chunk and the chunks), but
    // not "FORM" and the length field themselves.
    return QByteArray("FORM") + Be32(uint32_t(body.size())) + body;
}

QByteArray MidiFile(const QList<QByteArray> &trackNames)
{
    // Format 1, one track per name, 96 ticks per quarter note. The header length is always 6.
    QByteArray file = QByteArray("MThd") + Be32(6) + Be16(1) + Be16(uint16_t(trackNames.size())) + Be16(96);
    for (const QByteArray &name : trackNames) {
        QByteArray events;
        if (!name.isEmpty())
            events += QByteArray("\x00\xFF\x03", 3) + char(name.size()) + name;
        events += QByteArray("\x00\x90\x3C\x50\x60\x80\x3C\x00", 8);   // one note
        events += QByteArray("\x00\xFF\x2F\x00", 4);                    // end of track
        file += QByteArray("MTrk") + Be32(uint32_t(events.size())) + events;
    }
    return file;
}

QByteArray Id3v2Tag(uint32_t size)
{
    QByteArray tag("ID3\x03\x00\x00", 6);
    // The size is synchsafe: 7 bits per byte, most significant first. A size of 1000 gives 00 00
    // 07 68.
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.append(char((size >> shift) & 0x7F));
    return tag + QByteArray(int(size), '\0');
}

uint64_t LayOut(QList<Placed> &files, uint64_t firstSector, uint32_t sectorSize)
{
    uint64_t sector = firstSector;
    for (Placed &file : files) {
        file.sector = sector;
        // Each file takes whole sectors, rounded up. At 512-byte sectors, a 1000-byte file at
        // sector 10 takes sectors 10 and 11, and the next file starts at 12. An empty file takes
        // no sector, so the next file starts at the same one.
        sector += (uint64_t(file.bytes.size()) + sectorSize - 1) / sectorSize;
    }
    return sector;
}

QList<Find> ScanImage(const QString &path, uint32_t sectorSize, uint64_t sectorCount)
{
    QList<Find> finds;
    // The harness results are converted to Find in their own order, and Describe keeps that order.
    for (const finderharness::ScannedFile &f : finderharness::ScanImage(path, sectorSize, sectorCount, HeaderFilePath))
        finds.append({f.sector, f.dataSize, f.name, f.folder});
    return finds;
}

QStringList Describe(const QList<Find> &finds)
{
    QStringList lines;
    for (const Find &f : finds)
        lines.append(QStringLiteral("%1 %2 %3 [%4]").arg(f.sector).arg(f.size).arg(f.name, f.folder));
    return lines;
}

QStringList Expected(const QList<Placed> &files)
{
    QStringList lines;
    // Only files with a folder are expected. A missing find or an extra one makes the joined lines
    // differ from Describe's.
    for (const Placed &p : files)
        if (!p.folder.isEmpty())
            lines.append(QStringLiteral("%1 %2 %3 [%4]")
                             .arg(p.sector)
                             .arg(p.bytes.size())
                             .arg(QString(p.name).replace(QLatin1String("%1"), QString::number(p.sector)), p.folder));
    return lines;
}

bool WriteImage(const QString &path, uint64_t sectors, uint32_t sectorSize, const QList<Placed> &files)
{
    QFile image(path);
    // Resizing makes the image its full size filled with zeros, so sectors that no file covers
    // stay zero.
    if (!image.open(QIODevice::WriteOnly | QIODevice::Truncate) || !image.resize(qint64(sectors * sectorSize)))
        return false;
    for (const Placed &p : files)
        if (!image.seek(qint64(p.sector * sectorSize)) || image.write(p.bytes) != p.bytes.size())
            return false;
    return true;
}

uint64_t FurthestRead = 0;
uint64_t ReadStopAt = UINT64_MAX;

namespace {
bool watchingHook(const char *, uint64_t offset, uint64_t size, uint64_t *)
{
    // offset + size is one past the last byte asked for, so it compares directly with an image
    // size in bytes.
    FurthestRead = qMax(FurthestRead, offset + size);
    if (offset + size > ReadStopAt)
        AbortRequested = 1;
    // Always returns false and leaves the last argument untouched. The hook only records the
    // extent and may set AbortRequested.
    return false;
}
} // namespace

void WatchReads()
{
    // Both values are reset here so readings from an earlier test do not carry over.
    FurthestRead = 0;
    ReadStopAt = UINT64_MAX;
    SetSectorFaultHook(watchingHook);
}

void UnwatchReads()
{
    SetSectorFaultHook(nullptr);
}

void CheckScan(const QString &path, uint64_t sectors, uint32_t sectorSize, const QList<Placed> &files,
               const std::function<QStringList(QList<Find> &)> &drop)
{
    // On failure, QVERIFY and QCOMPARE return only from this function, so a caller that goes on
    // afterwards should check QTest::currentTestFailed.
    QVERIFY(WriteImage(path, sectors, sectorSize, files));
    QList<Find> finds = ScanImage(path, sectorSize, sectors);
    // drop runs before the main comparison and may remove finds from the list. What it returns is
    // joined and compared with an empty text, so any unwanted find it names shows in the failure.
    if (drop)
        QCOMPARE(drop(finds).join(QLatin1Char('\n')), QString());
    QCOMPARE(Describe(finds).join(QLatin1Char('\n')), Expected(files).join(QLatin1Char('\n')));
    // This bound only reflects reads made while WatchReads is in effect; otherwise FurthestRead
    // keeps whatever value it was left with.
    QVERIFY(FurthestRead <= sectors * sectorSize);
}

void AddAtTheEndRows(const QList<Placed> &files)
{
    QTest::addColumn<uint32_t>("sectorSize");
    QTest::addColumn<int>("file");
    // Each file that must be found gets one row per sector size, named by its label and the size.
    for (uint32_t ss : {512u, 4096u})
        for (int i = 0; i < files.size(); ++i)
            if (!files[i].folder.isEmpty())
                QTest::addRow("%s, %u", qPrintable(files[i].label), ss) << ss << i;
}

Match MatchAt(const QString &path, const QByteArray &bytes, uint64_t imageSectors, uint32_t sectorSize,
              uint64_t sector)
{
    Match match;
    QFile file(path);
    // Any failure while making the image returns the default Match, which reads as not found.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(qint64(imageSectors * sectorSize))
        || !file.seek(qint64(sector * sectorSize)) || file.write(bytes) != bytes.size())
        return match;
    file.close();

    // The global sector size is set to the same value as source before the match runs.
    CurrentSectorSize = sectorSize;
    DRIVEINFO source{};
    SetPathField(source.devicePath, QFile::encodeName(path));
    source.sizeBytes = imageSectors * sectorSize;
    source.bytesPerSector = sectorSize;
    source.kind = ImageKindHardDrive;
    // The matcher is given exactly one sector: longer bytes are cut and shorter ones padded with
    // zeros.
    QByteArray sectorBytes = bytes.left(int(sectorSize));
    sectorBytes.append(QByteArray(int(sectorSize) - int(sectorBytes.size()), '\0'));

    RawFileSys engine;
    ITEMINFO record{};
    bool skip = false;
    match.found = engine.MatchSignature(reinterpret_cast<const uint8_t *>(sectorBytes.constData()), record, &source,
                                        sector, skip);
    if (match.found) {
        match.extension = RawFileExtension;
        match.size = record.dataSize;
        // The name is built from the title, the sector and the extension, the same way RawFileName
        // names a file found by a scan.
        match.name = RawFileSys::RawFileName(RawFileTitle, sector, RawFileExtension);
        match.skip = skip;
    }
    return match;
}

void CheckMatchAt(const QString &path, const QByteArray &bytes, const std::function<uint64_t(uint32_t)> &sectorsFor,
                  const ExpectedMatch &expected)
{
    for (uint32_t ss : {512u, 4096u}) {
        const uint64_t sectors = sectorsFor(ss);
        // FurthestRead is reset for each sector size, so the bound check covers only this size's
        // match.
        FurthestRead = 0;
        const Match match = MatchAt(path, bytes, sectors, ss, 4);
        const QString where = QStringLiteral("%1-byte sectors").arg(ss);
        QVERIFY2(match.found == expected.found, qPrintable(where));
        QVERIFY2(FurthestRead <= sectors * ss, qPrintable(where));
        if (!expected.found)
            continue;
        QCOMPARE(match.name, expected.name);
        // A size of -1 means the rest of the image after sector 4. With 100 sectors of 512 bytes
        // that is 96 × 512 = 49152 bytes.
        QCOMPARE(match.size, expected.size < 0 ? (sectors - 4) * ss : uint64_t(expected.size));
        QCOMPARE(match.skip, expected.skip);
    }
}

} // namespace mediafix
