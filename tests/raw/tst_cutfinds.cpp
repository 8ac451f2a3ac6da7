// Copies that stopped inside a file: every finder family on a sound file cut
// at several points, and on bytes that only carry a signature, each at the
// end of a source scanned with the built signature table. A file whose
// header and every unit before the end are sound is listed as cut, with the
// bytes the source holds of it and its usual name; one cut inside its header,
// or whose bytes before the end are not its format's, is not listed; a whole
// file that ends just before the source's end is listed whole.

#include "finderharness.h"
#include "mediafixtures.h"
#include "rawfixtures.h"
#include "rawpicturegen.h"

#include "media/byteview.h"
#include "media/mediaglobals.h"
#include "media/resultitems.h"
#include "media/sectorreader.h"
#include "raw/finders/dispatch.h"
#include "raw/rawglobals.h"

#include <QMap>
#include <QtTest>

using namespace finderharness;

namespace {

uint64_t badFrom = UINT64_MAX;   // one unreadable byte range [badFrom, badTo) of the image
uint64_t badTo = 0;
bool faultHook(const char *, uint64_t offset, uint64_t size, uint64_t *firstBad)
{
    if (offset < badTo && badFrom < offset + size) {
        *firstBad = std::max(offset, badFrom);
        return true;
    }
    return false;
}

enum class Outcome { Cut, Whole, None };

QByteArray le32(uint32_t v)
{
    return mediafix::Le32(v);
}

QByteArray be32(uint32_t v)
{
    return mediafix::Be32(v);
}

// A standard MIDI file whose header counts declaredTracks and whose tracks
// are each trackBytes long in all (header included), the first one named.
QByteArray midiFile(uint16_t declaredTracks, const QList<int> &trackBytes)
{
    QByteArray file = QByteArray("MThd") + be32(6) + mediafix::Be16(1) + mediafix::Be16(declaredTracks)
                      + mediafix::Be16(96);
    for (int i = 0; i < trackBytes.size(); ++i) {
        QByteArray events = i == 0 ? QByteArray("\x00\xFF\x03\x05Piano", 9) : QByteArray("\x00\x90\x3C\x40", 4);
        const int pad = trackBytes[i] - 8 - int(events.size()) - 4;
        events += rawpic::Filler(pad, uint32_t(40 + i)).replace('\xFF', '\x01');
        events += QByteArray("\x00\xFF\x2F\x00", 4);
        file += QByteArray("MTrk") + be32(uint32_t(events.size())) + events;
    }
    return file;
}

// RIFF AVI: the header list ending at hdrlEnd, then a movie list of
// movieBytes; the RIFF length as given (0: the file's own).
QByteArray aviFile(int hdrlEnd, int movieBytes, uint32_t riffLength = 0)
{
    QByteArray hdrl = QByteArray("hdrl") + rawpic::Filler(hdrlEnd - 12 - 8 - 4, 50);
    QByteArray file = QByteArray("RIFF") + le32(0) + "AVI " + "LIST" + le32(uint32_t(hdrl.size())) + hdrl;
    if (movieBytes)
        file += QByteArray("LIST") + le32(uint32_t(movieBytes - 8)) + "movi" + rawpic::Filler(movieBytes - 12, 51);
    const uint32_t length = riffLength ? riffLength : uint32_t(file.size() - 8);
    file.replace(4, 4, le32(length));
    return file;
}

uint64_t align(uint64_t bytes, uint64_t unit = 4096)
{
    return bytes / unit * unit;
}

// The pages of an Ogg stream but its last: a stream whose writer stopped
// before it wrote its end-of-stream page.
QByteArray withoutLastPage(const QByteArray &ogg)
{
    qsizetype pos = 0;
    qsizetype last = 0;
    while (pos + 27 <= ogg.size() && ogg.mid(pos, 4) == "OggS") {
        const int segments = uchar(ogg[pos + 26]);
        qsizetype body = 0;
        for (int i = 0; i < segments; ++i)
            body += uchar(ogg[pos + 27 + i]);
        last = pos;
        pos += 27 + segments + body;
    }
    return ogg.left(last);
}

// Bytes of no format's: after a stream they end it.
QByteArray otherBytes(qsizetype n)
{
    return QByteArray(n, 'Z');
}

// The find at sector 4 of a source that holds file there and then the
// first after bytes of what followed it on the disk, ending just there, at
// any byte (after < 0: the source holds only the file's first -after bytes
// less). Sectors: the whole sectors of the source.
struct CopyFind {
    bool listed = false;
    finderharness::ScannedFile find;
    QByteArray bytes;
};

CopyFind scanCopyEndingAt(const QByteArray &file, const QByteArray &following, uint64_t sourceBytesFromFile,
                          uint32_t ss, const QString &path, const QString &table)
{
    CopyFind copy;
    const uint64_t first = 4;
    const uint64_t sourceBytes = first * ss + sourceBytesFromFile;
    {
        QFile::remove(path);
        rawfix::SparseImage image(path, (sourceBytes + ss - 1) / ss, ss);
        if (!image.put(first, (file + following).left(qsizetype(sourceBytesFromFile))))
            return copy;
    }
    if (!QFile::resize(path, qint64(sourceBytes)))
        return copy;
    const QList<ScannedFile> found = ScanImage(path, ss, sourceBytes / ss, table);
    if (const ScannedFile *f = FoundAt(found, first)) {
        copy.listed = true;
        copy.find = *f;
        copy.bytes = FileBytes(path, first * ss, f->dataSize);
    }
    return copy;
}

// The IFDs of a TIFF's chain: where each starts and where its table and
// next-IFD offset end.
QList<QPair<uint32_t, uint32_t>> tiffIfds(const QByteArray &tiff)
{
    QList<QPair<uint32_t, uint32_t>> ifds;
    const bool big = tiff.startsWith("MM");
    const ByteView b(tiff);
    uint32_t at = 0;
    b.get32(4, big, at);
    while (at && ifds.size() < 16) {
        uint16_t count = 0;
        if (!b.get16(at, big, count))
            break;
        const uint32_t end = at + 2 + 12 * uint32_t(count) + 4;
        ifds.append({at, end});
        if (!b.get32(end - 4, big, at))
            break;
    }
    return ifds;
}

// The value field of the first entry with tag in the IFD at ifd (0: none).
uint32_t tiffEntryValue(const QByteArray &tiff, uint32_t ifd, uint16_t tag)
{
    const bool big = tiff.startsWith("MM");
    const ByteView b(tiff);
    uint16_t count = 0;
    b.get16(ifd, big, count);
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t t = 0;
        uint32_t value = 0;
        if (b.get16(ifd + 2 + 12 * i, big, t) && t == tag && b.get32(ifd + 2 + 12 * i + 8, big, value))
            return value;
    }
    return 0;
}

// A Kodak DCS Pro file: IFD0, two SubIFDs, IFD0's and the preview's
// strips, then the last SubIFD and the raw strip it names, or (raw first)
// the raw strip and then the last SubIFD.
struct KodakParts {
    QByteArray file;
    uint32_t lastSubIfd = 0;
    uint32_t rawStrip = 0;
};

KodakParts kodakLastSubIfdAfter(bool rawFirst)
{
    using rawpic::TiffField;
    rawpic::TiffWriter w(true);
    const uint32_t ifd0 = w.addIfd({TiffField::longs(0x00FE, {1}), TiffField::shorts(0x0103, {1}),
                                    TiffField::ascii(0x010F, "EASTMAN KODAK COMPANY"),
                                    TiffField::ascii(0x0110, "DCS Pro 14N"), TiffField::longs(0x0111, {0}),
                                    TiffField::longs(0x0117, {2000}), TiffField::longs(0x014A, {0, 0, 0})});
    w.setFirstIfd(ifd0);
    auto subIfd = [&](uint32_t kind) {
        return w.addIfd({TiffField::longs(0x00FE, {kind}), TiffField::longs(0x0111, {0}), TiffField::longs(0x0117, {0})});
    };
    const uint32_t thumb = subIfd(1);
    const uint32_t preview = subIfd(1);
    w.setValues(ifd0, 4, {w.append(rawpic::Filler(2000, 60))});
    w.setValues(preview, 1, {w.append(rawpic::Filler(9000, 61))});
    w.setValues(preview, 2, {9000});
    KodakParts parts;
    const QByteArray raw = rawpic::Filler(30000, 62);
    if (rawFirst)
        parts.rawStrip = w.append(raw);
    parts.lastSubIfd = subIfd(0);
    if (!rawFirst)
        parts.rawStrip = w.append(raw);
    w.setValues(parts.lastSubIfd, 1, {parts.rawStrip});
    w.setValues(parts.lastSubIfd, 2, {uint64_t(raw.size())});
    w.setValues(ifd0, 6, {thumb, preview, parts.lastSubIfd});
    parts.file = w.bytes();
    return parts;
}

// TIFF-built RAW files (Intel order, IFD0 at 8 with a thumbnail strip)
// whose raw SubIFD and its strip or tile arrays follow the JPEG-compressed
// data, as a writer that places each directory after its image lays them
// out.
enum class TiffRaw { Dng, Erf, Arw };

struct SubIfdLast {
    QByteArray file;
    uint32_t data = 0;          // the first raw strip or tile
    uint32_t subIfd = 0;
    uint32_t offsetsArray = 0;
    uint32_t countsArray = 0;
};

SubIfdLast subIfdLast(TiffRaw kind)
{
    using rawpic::TiffField;
    rawpic::TiffWriter w(false);
    const QByteArray thumb = rawpic::Filler(1536, 70);
    QList<TiffField> fields = {TiffField::longs(0x00FE, {1}), TiffField::shorts(0x0100, {32})};
    uint16_t offsetsTag = 0x0111;
    uint16_t countsTag = 0x0117;
    uint16_t compression = 6;
    switch (kind) {
    case TiffRaw::Dng:
        fields << TiffField::shorts(0x0103, {1}) << TiffField::ascii(0x010F, "Test Maker")
               << TiffField::ascii(0x0110, "Test DNG Camera");
        offsetsTag = 0x0144;
        countsTag = 0x0145;
        compression = 7;
        break;
    case TiffRaw::Erf:
        fields << TiffField::ascii(0x010E, "EPSON DSC ") << TiffField::ascii(0x010F, "SEIKO EPSON CORP.")
               << TiffField::ascii(0x0110, "R-D1");
        break;
    case TiffRaw::Arw:
        fields << TiffField::ascii(0x010F, "SONY") << TiffField::ascii(0x0110, "DSLR-A700");
        compression = 32767;
        break;
    }
    const int stripEntry = int(fields.size());
    fields << TiffField::longs(0x0111, {0}) << TiffField::longs(0x0117, {uint64_t(thumb.size())})
           << TiffField::longs(0x014A, {0});
    if (kind == TiffRaw::Dng)
        fields << TiffField::undefined(0xC612, QByteArray("\x01\x04\0\0", 4));
    const uint32_t ifd0 = w.addIfd(fields);
    w.setFirstIfd(ifd0);
    SubIfdLast parts;
    w.setValues(ifd0, stripEntry, {w.append(thumb)});
    QList<uint64_t> offsets;
    QList<uint64_t> counts;
    for (int i = 0; i < 4; ++i) {
        const QByteArray tile = rawpic::CompressedStrip(6000 + 500 * i, 71 + uint32_t(i));
        offsets.append(w.append(tile));
        counts.append(uint64_t(tile.size()));
    }
    parts.data = uint32_t(offsets.first());
    parts.subIfd = w.addIfd({TiffField::longs(0x00FE, {0}), TiffField::shorts(0x0103, {compression}),
                             TiffField::longs(offsetsTag, offsets), TiffField::longs(countsTag, counts)});
    w.setValues(ifd0, stripEntry + 2, {parts.subIfd});
    parts.file = w.bytes();
    const ByteView b(parts.file);
    b.get32(parts.subIfd + 2 + 12 * 2 + 8, false, parts.offsetsArray);
    b.get32(parts.subIfd + 2 + 12 * 3 + 8, false, parts.countsArray);
    return parts;
}

} // namespace

class TestCutFinds : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cutCopies_data();
    void cutCopies();
    void copyEndingAtAnyByte_data();
    void copyEndingAtAnyByte();
    void copyEndingInsideTiff_data();
    void copyEndingInsideTiff();
    void unreadableSubIfdAddsNothing();

private:
    QByteArray tool(const QString &name, const QString &program, const QStringList &arguments);
    QTemporaryDir m_dir;
    QString m_table;
    QMap<QString, QByteArray> m_files;
    KodakParts m_kodak;
    KodakParts m_kodakRawFirst;
    QMap<TiffRaw, SubIfdLast> m_subIfdLast;
};

QByteArray TestCutFinds::tool(const QString &name, const QString &program, const QStringList &arguments)
{
    QString error;
    if (!mediafix::Run(m_dir.path(), program, arguments + QStringList{name}, &error)) {
        qWarning("%s", qPrintable(error));
        return QByteArray();
    }
    return mediafix::ReadAll(m_dir.filePath(name));
}

void TestCutFinds::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString missing = mediafix::MissingTool({"ffmpeg", "sox", "lame", "oggenc", "exiftool"});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
    m_table = m_dir.filePath(QStringLiteral("HeaderFile.cfg"));
    QVERIFY(WriteBuiltTable(m_table));
    const QString dir = m_dir.path();

    // One picture drawn, the others written from it.
    m_files["jpeg"] = rawpic::Magick(dir, "a.jpg", {"-seed", "3", "-size", "320x240", "plasma:fractal", "-quality", "85"});
    const QStringList picture = {m_dir.filePath("a.jpg")};
    m_files["progressive"] = rawpic::Magick(dir, "p.jpg", picture + QStringList{"-interlace", "Plane"});
    // Exif in Motorola order with a 40 KB user comment: a first segment
    // that takes ten 4096-byte sectors.
    m_files["exif"] = rawpic::Exiftool(dir, "exif.jpg", m_files["jpeg"],
                                       {"-JFIF:all=", "-ExifByteOrder=MM", "-UserComment=" + QString(40000, 'u')});
    {
        QByteArray junk("\xFF\xD8", 2);
        junk += rawpic::JpegSegment(0xE0, QByteArray("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
        m_files["jpeg header, then zeros"] = junk + QByteArray(65536, '\0');
        // A marker no JPEG holds (05), then bytes without markers.
        m_files["jpeg header, then a marker of no JPEG"] =
            junk + rawpic::JpegSegment(0x05, rawpic::Filler(14, 7)) + rawpic::Filler(65536, 8);
        // A picture of 8 x 8 pixels whose scan lost its end: its scan data
        // cannot run on for 60 KB.
        QByteArray tiny = rawpic::Magick(dir, "tiny.jpg", {"-size", "8x8", "xc:red"});
        QVERIFY(tiny.endsWith("\xFF\xD9"));
        tiny.chop(2);
        m_files["jpeg of 8 x 8 pixels, zeros after its scan"] = tiny + QByteArray(65536, '\0');
    }

    m_files["png"] = rawpic::Magick(dir, "a.png", picture);
    {
        const QByteArray png = m_files["png"];
        m_files["png header, then zeros"] = png.left(33) + QByteArray(65536, '\0');
    }

    m_files["gif"] = rawpic::Magick(dir, "a.gif", picture);
    {
        rawpic::GifWriter undefined(true, 1);
        undefined.extension(0x77, {20});
        undefined.image(QList<int>(80, 255));
        undefined.trailer();
        m_files["gif with an extension of no GIF's label"] = undefined.bytes();
        m_files["gif header, then zeros"] = QByteArray("GIF89a\x10\x00\x08\x00\x00\x00\x00", 13) + QByteArray(65536, '\0');
    }

    {
        rawpic::PlainTiffOptions o;
        o.strips = {40000, 40000, 12000};
        m_files["tiff"] = rawpic::MakePlainTiff(o).file;
        o.ifdAfterStrips = true;
        m_files["tiff, IFD after the strips"] = rawpic::MakePlainTiff(o).file;
        // IFD0 past the copy's first whole sectors, before its strips.
        o.ifdAfterStrips = false;
        o.ifdAt = 9000;
        m_files["tiff, IFD at 9000 before the strips"] = rawpic::MakePlainTiff(o).file;
    }
    m_files["bmp"] = rawpic::Magick(dir, "a.bmp", picture);
    // A camera RAW file of TIFF structure: its directories and preview
    // first, the raw strips last.
    m_files["nef"] = rawpic::MakeNef(m_files["jpeg"]).file;

    QVERIFY(mediafix::Run(dir, "sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", "tone.wav", "synth", "2", "sine", "440"}));
    m_files["wav"] = mediafix::ReadAll(m_dir.filePath("tone.wav"));
    QVERIFY(mediafix::Run(dir, "sox", {"tone.wav", "a.aiff"}));
    m_files["aiff"] = mediafix::ReadAll(m_dir.filePath("a.aiff"));
    QVERIFY(mediafix::Run(dir, "sox", {"tone.wav", "a.au"}));
    m_files["au"] = mediafix::ReadAll(m_dir.filePath("a.au"));

    // Songs of more than 512 KiB: a constant bit rate without a tag, and a
    // variable one (kept at 320 kbit/s) whose Xing header counts its bytes.
    QVERIFY(mediafix::Run(dir, "sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", "song.wav", "synth", "17",
                                       "pinknoise"}));
    m_files["mp3"] = tool("cbr.mp3", "lame", {"--quiet", "--cbr", "-b", "320", "-t", "song.wav"});
    m_files["mp3 with a Xing header"] = tool("vbr.mp3", "lame", {"--quiet", "-V", "0", "-b", "320", "song.wav"});
    QVERIFY(m_files["mp3 with a Xing header"].mid(0, 64).contains("Xing"));
    QVERIFY(m_files["mp3"].size() > (620 << 10) && m_files["mp3 with a Xing header"].size() > (600 << 10));
    m_files["ogg"] = tool("a.ogg", "oggenc", {"-Q", "-t", "Cut Song", "tone.wav", "-o"});

    m_files["ogg without its end-of-stream page"] = withoutLastPage(m_files["ogg"]);
    QVERIFY(!m_files["ogg without its end-of-stream page"].isEmpty());

    m_files["midi"] = midiFile(3, {5000, 5000, 5000});
    m_files["midi of two of its three tracks"] = midiFile(3, {5000, 5000});
    // A first track that ends 8192 bytes into the file, after the 14 of the header.
    m_files["midi, the source ends between its tracks"] = midiFile(2, {8192 - 14, 2000});
    m_files["midi of one track, ending with the source"] = midiFile(1, {8192 - 14});

    const QStringList video = {"-v", "error", "-f", "lavfi", "-i", "testsrc=d=1:s=160x120:r=15"};
    m_files["wmv"] = tool("a.wmv", "ffmpeg", video + QStringList{"-c:v", "wmv2", "-b:v", "400k"});
    m_files["avi"] = tool("a.avi", "ffmpeg", video + QStringList{"-c:v", "mjpeg", "-q:v", "5"});
    m_files["avi, the source ends between its chunks"] = aviFile(8192, 0, 8192 - 8 + 20000);
    m_files["avi, ending with the source"] = aviFile(8192, 0);
    // Media data first and the movie box last, as ffmpeg writes them, and
    // the movie box first.
    m_files["mp4"] = tool("a.mp4", "ffmpeg", video + QStringList{"-c:v", "mpeg4", "-q:v", "3"});
    m_files["mp4, movie box first"] =
        tool("f.mp4", "ffmpeg", video + QStringList{"-c:v", "mpeg4", "-q:v", "3", "-movflags", "+faststart"});
    m_files["mov"] = tool("a.mov", "ffmpeg", video + QStringList{"-c:v", "mjpeg", "-metadata", "title=Cut Title"});
    m_files["mov, movie box first"] =
        tool("f.mov", "ffmpeg", video + QStringList{"-c:v", "mjpeg", "-metadata", "title=Cut Title",
                                                    "-movflags", "+faststart"});
    {
        const QByteArray mov = m_files["mov"];
        const int mdat = int(mov.indexOf("mdat")) - 4;
        QVERIFY(mdat > 0);
        m_files["mov from its media data, no file type"] = mov.mid(mdat);
        const int movie = int(mov.indexOf("moov")) - 4;
        QVERIFY(movie > mdat);
        m_files["mov without its movie box"] = mov.left(movie);
        const QByteArray mp4 = m_files["mp4"];
        const int mp4Movie = int(mp4.indexOf("moov")) - 4;
        QVERIFY(mp4Movie > int(mp4.indexOf("mdat")));
        m_files["mp4 without its movie box"] = mp4.left(mp4Movie);
        m_files["mp4 file type, then a box of no movie"] =
            mediafix::Box("ftyp", QByteArray("isom") + be32(0x200) + "isomiso2") + mediafix::BoxSized(70000, "zzzz", rawpic::Filler(10000, 9));
    }
    // TIFFs as ImageMagick writes them: the strips, then each IFD with its
    // values after it; one page and two.
    m_files["tiff by ImageMagick"] =
        rawpic::Magick(dir, "im.tif", {"-size", "60x60", "xc:red", "-compress", "none"});
    m_files["tiff of two pages by ImageMagick"] =
        rawpic::Magick(dir, "im2.tif", {"-size", "60x60", "xc:red", "xc:blue", "-compress", "none"});
    // Eight-row strips: the IFD's strip offsets and byte counts are arrays
    // after it.
    m_files["tiff of eight-row strips by ImageMagick"] = rawpic::Magick(
        dir, "im8.tif", {"-size", "60x60", "xc:red", "-compress", "none", "-define", "tiff:rows-per-strip=8"});
    QCOMPARE(tiffIfds(m_files["tiff by ImageMagick"]).size(), 1);
    QCOMPARE(tiffIfds(m_files["tiff of two pages by ImageMagick"]).size(), 2);
    QCOMPARE(tiffIfds(m_files["tiff of eight-row strips by ImageMagick"]).size(), 1);
    // Camera files whose last strip or tile runs on past its byte count to
    // the end-of-image marker that ends the file.
    m_files["dng II of tiles"] = rawpic::MakeDngTiles(false, m_files["jpeg"]).file;
    m_files["dng MM of tiles"] = rawpic::MakeDngTiles(true, m_files["jpeg"]).file;
    m_files["erf"] = rawpic::MakeErf(m_files["jpeg"]).file;
    m_files["arw DSLR-A700"] = rawpic::MakeArwA700(m_files["jpeg"]).file;
    m_kodak = kodakLastSubIfdAfter(false);
    m_files["kodak, its last SubIFD after the preview"] = m_kodak.file;
    m_kodakRawFirst = kodakLastSubIfdAfter(true);
    m_files["kodak, its last SubIFD after the raw strip"] = m_kodakRawFirst.file;
    const QMap<TiffRaw, const char *> subIfdLastFiles = {{TiffRaw::Dng, "dng, its raw SubIFD last"},
                                                         {TiffRaw::Erf, "erf, its raw SubIFD last"},
                                                         {TiffRaw::Arw, "arw, its raw SubIFD last"}};
    for (auto it = subIfdLastFiles.cbegin(); it != subIfdLastFiles.cend(); ++it) {
        const SubIfdLast parts = subIfdLast(it.key());
        QVERIFY(parts.offsetsArray > parts.subIfd && parts.countsArray > parts.offsetsArray);
        m_subIfdLast[it.key()] = parts;
        m_files[it.value()] = parts.file;
    }
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        QVERIFY2(it.value().size() >= 8192, qPrintable(it.key()));
}

void TestCutFinds::init()
{
    SetSectorFaultHook(nullptr);
    AbortRequested = 0;
    RestoreSizeFinders();
}

void TestCutFinds::cutCopies_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<quint64>("held");      // bytes of the file the copy holds
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("name");      // "%1": the start sector
    QTest::addColumn<QString>("folder");

    auto row = [&](const char *label, const QString &file, uint64_t held, Outcome outcome, const QString &name,
                   const QString &folder) {
        QTest::newRow(label) << file << quint64(held) << int(outcome) << name << folder;
    };
    const qsizetype jpegSize = m_files["jpeg"].size();
    const QString jpegs = QStringLiteral("JPEG Images");
    row("JPEG cut in its scan", "jpeg", 8192, Outcome::Cut, "%1.JPEG", jpegs);
    row("JPEG cut near its end", "jpeg", align(uint64_t(jpegSize) - 10), Outcome::Cut, "%1.JPEG", jpegs);
    row("progressive JPEG cut between its scans", "progressive", align(uint64_t(m_files["progressive"].size()) / 2),
        Outcome::Cut, "%1.JPEG", jpegs);
    row("JPEG cut in its Exif segment", "exif", 8192, Outcome::None, QString(), QString());
    row("JPEG cut after its Exif segment", "exif", 45056, Outcome::Cut, "%1.JPEG", jpegs);
    row("JPEG header, then zeros", "jpeg header, then zeros", 8192, Outcome::None, QString(), QString());
    row("JPEG header, then a marker of no JPEG", "jpeg header, then a marker of no JPEG", 8192, Outcome::None,
        QString(), QString());
    row("JPEG of 8 x 8 pixels, zeros after its scan", "jpeg of 8 x 8 pixels, zeros after its scan", 65536,
        Outcome::None, QString(), QString());

    const QString pngs = QStringLiteral("PNG Images");
    row("PNG cut in its image data", "png", 8192, Outcome::Cut, "%1.PNG", pngs);
    row("PNG cut near its end", "png", align(uint64_t(m_files["png"].size()) - 4), Outcome::Cut, "%1.PNG", pngs);
    row("PNG cut in its header chunk", "png", 20, Outcome::None, QString(), QString());
    row("PNG header, then zeros", "png header, then zeros", 8192, Outcome::None, QString(), QString());

    const QString gifs = QStringLiteral("GIF Images");
    row("GIF cut in its image data", "gif", 8192, Outcome::Cut, "%1.GIF", gifs);
    row("GIF cut in the last of its blocks", "gif", align(uint64_t(m_files["gif"].size()) - 2), Outcome::Cut,
        "%1.GIF", gifs);
    row("GIF with an extension of no GIF's label", "gif with an extension of no GIF's label", 8192, Outcome::None,
        QString(), QString());
    row("GIF header, then zeros", "gif header, then zeros", 8192, Outcome::None, QString(), QString());

    row("TIFF cut in its strips", "tiff", 45056, Outcome::Cut, "%1.TIFF", "TIFF Images");
    row("TIFF whose IFD lies past the end", "tiff, IFD after the strips", 45056, Outcome::None, QString(), QString());
    row("NEF cut in its raw strips", "nef", align(uint64_t(m_files["nef"].size()) - 8000), Outcome::Cut, "%1.NEF",
        "Nikon");
    row("BMP cut in its pixels", "bmp", 16384, Outcome::Cut, "%1.BMP", "BMP Images");

    row("WAV cut in its data", "wav", 65536, Outcome::Cut, "%1.WAV", "WAV Files");
    row("AIFF cut in its data", "aiff", 65536, Outcome::Cut, "%1.AIFF", "AIFF Files");
    row("AU cut in its data", "au", 65536, Outcome::Cut, "%1.AU", "AU Files");
    // Inside a frame: at 320 kbit/s every 102,400 bytes a frame ends (600
    // KiB is such a place), where nothing says the stream goes on.
    row("MP3 cut after 512 KiB of frames", "mp3", 604 * 1024, Outcome::Cut, "%1.MP3", "MP3 Audio File");
    row("MP3 cut before 512 KiB of frames", "mp3", 256 * 1024, Outcome::None, QString(), QString());
    row("MP3 whose Xing count passes 512 KiB, cut before", "mp3 with a Xing header", 256 * 1024, Outcome::Cut,
        "%1.MP3", "MP3 Audio File");
    row("Ogg cut in its pages", "ogg", align(uint64_t(m_files["ogg"].size()) / 2), Outcome::Cut, "Cut Song.OGG",
        "OGG Files");
    row("Ogg whole, its last page ending the stream", "ogg", uint64_t(m_files["ogg"].size()), Outcome::Whole,
        "Cut Song.OGG", "OGG Files");
    row("MIDI cut in its second track", "midi", 8192, Outcome::Cut, "Piano.MIDI", "MIDI Sound");
    row("MIDI whose second track lies past the end", "midi, the source ends between its tracks", 8192,
        Outcome::Cut, "Piano.MIDI", "MIDI Sound");
    row("MIDI of one track that ends with the source", "midi of one track, ending with the source", 8192,
        Outcome::Whole, "Piano.MIDI", "MIDI Sound");

    row("WMV cut in its data", "wmv", align(uint64_t(m_files["wmv"].size()) / 2), Outcome::Cut, "%1.WMA", "WMA Files");
    row("AVI cut in its movie list", "avi", align(uint64_t(m_files["avi"].size()) / 2), Outcome::Cut, "%1.AVI", "Audio Video Interleave");
    row("AVI whose RIFF length passes the end, which ends its chunks", "avi, the source ends between its chunks",
        8192, Outcome::Cut, "%1.AVI", "Audio Video Interleave");
    row("AVI whose RIFF length ends with the source", "avi, ending with the source", 8192, Outcome::Whole,
        "%1.AVI", "Audio Video Interleave");
    row("MP4 cut in its media data, the movie box past the end", "mp4", align(uint64_t(m_files["mp4"].size()) / 2), Outcome::Cut, "%1.MP4", "MP4 Files");
    row("MP4 cut in its media data, the movie box first", "mp4, movie box first", align(uint64_t(m_files["mp4, movie box first"].size()) / 2), Outcome::Cut, "%1.MP4",
        "MP4 Files");
    row("MP4 whole", "mp4", uint64_t(m_files["mp4"].size()), Outcome::Whole, "%1.MP4", "MP4 Files");
    row("MP4 file type, then a box of no movie", "mp4 file type, then a box of no movie", 8192, Outcome::None,
        QString(), QString());
    row("QuickTime cut in its media data: no title yet", "mov", align(uint64_t(m_files["mov"].size()) / 2), Outcome::Cut, "%1.MOV", "Quick Time Movie");
    row("QuickTime cut in its media data, titled by its movie box", "mov, movie box first", align(uint64_t(m_files["mov, movie box first"].size()) / 2), Outcome::Cut,
        "Cut Title.MOV", "Quick Time Movie");
    row("QuickTime media data alone, cut", "mov from its media data, no file type", 8192, Outcome::None, QString(),
        QString());
}

void TestCutFinds::cutCopies()
{
    QFETCH(QString, file);
    QFETCH(quint64, held);
    QFETCH(int, outcome);
    QFETCH(QString, name);
    QFETCH(QString, folder);
    const QByteArray bytes = m_files.value(file);
    QVERIFY(!bytes.isEmpty());
    QVERIFY(held <= uint64_t(bytes.size()));

    for (uint32_t ss : {512u, 4096u}) {
        const QString where = QStringLiteral("%1-byte sectors").arg(ss);
        const CutCopy copy = ScanCutCopy(bytes, held, ss, m_dir.filePath(QStringLiteral("cut.img")), m_table);
        if (Outcome(outcome) == Outcome::None) {
            QVERIFY2(!copy.listed, qPrintable(where + QStringLiteral(": listed as ") + copy.find.name));
            continue;
        }
        QVERIFY2(copy.listed, qPrintable(where));
        QCOMPARE(copy.find.name, name.contains(QLatin1String("%1")) ? name.arg(4) : name);
        QCOMPARE(copy.find.folder, folder);
        if (Outcome(outcome) == Outcome::Whole) {
            QVERIFY2(!copy.find.cut, qPrintable(where));
            QCOMPARE(copy.find.dataSize, uint64_t(bytes.size()));
            QVERIFY(copy.bytes == bytes);
            continue;
        }
        // What the source holds of it from its start sector: the bytes held,
        // and the zeros after them in the last sector.
        QVERIFY2(copy.find.cut, qPrintable(where));
        QCOMPARE(copy.find.dataSize, copy.sourceHolds);
        QVERIFY(copy.bytes.left(qsizetype(held)) == bytes.left(qsizetype(held)));
        QVERIFY(uint64_t(copy.find.previewOffset) + copy.find.previewLength <= copy.find.dataSize);
    }
}

// A stream the source holds whole is measured as on the whole source, also
// where the copy ends a few bytes after it, inside a sector; one that the
// end really cuts is listed with every byte the source holds of it; one the
// whole source does not list is not listed from a copy whose last bytes say
// it ended.
void TestCutFinds::copyEndingAtAnyByte_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("after");     // bytes of the source after the stream; < 0: inside it
    QTest::addColumn<int>("outcome");

    struct Stream {
        const char *file;
        bool cutWhenEndingWithIt;          // nothing in it says it ended there
        qint64 inside;                     // bytes short of its end for a copy that cuts it
    };
    const QList<Stream> streams = {
        {"ogg without its end-of-stream page", true, 1001},
        {"ogg", false, 1001},
        {"midi of two of its three tracks", true, 1001},
        {"mp3", false, 10001},
        {"mp3 with a Xing header", false, 10001},
        {"wav", false, 1001},
        {"aiff", false, 1001},
        {"au", false, 1001},
        {"avi", false, 1001},
        {"mp4", false, 1001},
        {"mov", false, 1001},
        {"wmv", false, 1001},
    };
    const int cut = int(Outcome::Cut);
    const int whole = int(Outcome::Whole);
    for (const Stream &s : streams) {
        QTest::addRow("%s, the whole source", s.file) << s.file << qint64(70000) << whole;
        QTest::addRow("%s, the copy ending 103 bytes after it", s.file) << s.file << qint64(103) << whole;
        QTest::addRow("%s, the copy ending 2 bytes after it", s.file) << s.file << qint64(2) << whole;
        QTest::addRow("%s, the copy ending with it", s.file) << s.file << qint64(0)
                                                             << (s.cutWhenEndingWithIt ? cut : whole);
        QTest::addRow("%s, the copy ending inside it", s.file) << s.file << -s.inside << cut;
    }
    // The file type says a movie, but its movie box never came: the whole
    // source does not list it, nor does a copy that holds part of the type
    // of the box after it. Where the copy ends with it, nothing says it ended.
    for (const char *file : {"mp4 without its movie box", "mov without its movie box"}) {
        QTest::addRow("%s, the whole source", file) << file << qint64(70000) << int(Outcome::None);
        QTest::addRow("%s, the copy ending 103 bytes after it", file) << file << qint64(103) << int(Outcome::None);
        QTest::addRow("%s, the copy ending 6 bytes after it", file) << file << qint64(6) << int(Outcome::None);
        QTest::addRow("%s, the copy ending with it", file) << file << qint64(0) << cut;
    }
}

void TestCutFinds::copyEndingAtAnyByte()
{
    QFETCH(QString, file);
    QFETCH(qint64, after);
    QFETCH(int, outcome);
    const QByteArray stream = m_files.value(file);
    QVERIFY(!stream.isEmpty());
    const uint64_t sourceHolds = uint64_t(stream.size() + after);

    for (uint32_t ss : {512u, 4096u}) {
        const QString where = QStringLiteral("%1-byte sectors").arg(ss);
        if (after < 1000)
            QVERIFY2(sourceHolds % ss, qPrintable(where + QStringLiteral(": the copy ends with a sector")));
        const CopyFind copy = scanCopyEndingAt(stream, otherBytes(70000), sourceHolds, ss,
                                               m_dir.filePath(QStringLiteral("copy.img")), m_table);
        if (Outcome(outcome) == Outcome::None) {
            QVERIFY2(!copy.listed, qPrintable(where + QStringLiteral(": listed as ") + copy.find.name));
            continue;
        }
        QVERIFY2(copy.listed, qPrintable(where));
        QVERIFY2(copy.find.cut == (Outcome(outcome) == Outcome::Cut), qPrintable(where));
        // Never longer than the stream, and all the source holds of it.
        const uint64_t size = after < 0 ? sourceHolds : uint64_t(stream.size());
        QVERIFY2(copy.find.dataSize == size, qPrintable(QStringLiteral("%1: %2 bytes, not %3")
                                                            .arg(where).arg(copy.find.dataSize).arg(size)));
        QVERIFY(copy.bytes == stream.left(qsizetype(size)));
    }
}

// A TIFF or TIFF-built camera RAW file whose directories, what they name,
// a page or raw image before its directory, or the data a last strip runs on
// to past its count, the copy's end cuts is listed as cut, with every byte the copy
// holds, at whatever byte the copy ends; one the copy holds whole is whole.
void TestCutFinds::copyEndingInsideTiff_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("held");       // bytes of the file the copy holds, ending there
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");

    const QString tiffs = QStringLiteral("TIFF Images");
    {
        const char *file = "tiff by ImageMagick";
        const qint64 size = m_files[file].size();
        const uint32_t end = tiffIfds(m_files[file]).last().second;
        QVERIFY(end + 20 < size);   // values follow the IFD
        QTest::newRow("TIFF cut in the values after its IFD") << file << qint64(end + 10) << true << "%1.TIFF" << tiffs;
        QTest::newRow("TIFF cut where its IFD ends") << file << qint64(end) << true << "%1.TIFF" << tiffs;
        QTest::newRow("TIFF cut in its last byte") << file << size - 1 << true << "%1.TIFF" << tiffs;
        QTest::newRow("TIFF cut in its IFD's next-IFD offset") << file << qint64(end - 2) << true << "%1.TIFF"
                                                                << tiffs;
        QTest::newRow("TIFF whole, the copy ending with it") << file << size << false << "%1.TIFF" << tiffs;
        QTest::newRow("TIFF whole, the copy ending 103 bytes after it") << file << size + 103 << false << "%1.TIFF"
                                                                         << tiffs;
    }
    {
        const char *file = "tiff of two pages by ImageMagick";
        const qint64 size = m_files[file].size();
        const auto ifds = tiffIfds(m_files[file]);
        QTest::newRow("TIFF of two pages cut inside its second IFD") << file << qint64(ifds[1].first + 20) << true
                                                                     << "%1.TIFF" << tiffs;
        QTest::newRow("TIFF of two pages cut where its second IFD's entry count begins")
            << file << qint64(ifds[1].first) << true << "%1.TIFF" << tiffs;
        QTest::newRow("TIFF of two pages cut in the values after its second IFD")
            << file << qint64(ifds[1].second + 10) << true << "%1.TIFF" << tiffs;
        QTest::newRow("TIFF of two pages whole") << file << size << false << "%1.TIFF" << tiffs;
        // The second page's strips come before its IFD: a copy that ends in
        // them holds the first page and a part of the second.
        QTest::newRow("TIFF of two pages cut inside its second page's strips")
            << file << qint64(ifds[0].second + ifds[1].first) / 2 << true << "%1.TIFF" << tiffs;
        QTest::newRow("TIFF of two pages cut in its second page's last strip byte")
            << file << qint64(ifds[1].first - 1) << true << "%1.TIFF" << tiffs;
        QTest::newRow("TIFF of two pages cut where its second IFD's next-IFD offset begins")
            << file << qint64(ifds[1].second - 4) << true << "%1.TIFF" << tiffs;
        QTest::newRow("TIFF of two pages cut inside its second IFD's next-IFD offset")
            << file << qint64(ifds[1].second - 2) << true << "%1.TIFF" << tiffs;
        QTest::newRow("TIFF of two pages cut inside its first IFD's next-IFD offset")
            << file << qint64(ifds[0].second - 2) << true << "%1.TIFF" << tiffs;
    }
    {
        // IFD0, its strip arrays after it, then the strips.
        const char *file = "tiff, IFD at 9000 before the strips";
        const uint32_t end = tiffIfds(m_files[file]).first().second;
        QTest::newRow("TIFF whose strips follow its IFD, cut inside its next-IFD offset")
            << file << qint64(end - 2) << true << "%1.TIFF" << tiffs;
        QTest::newRow("TIFF whose strips follow its IFD, cut where its next-IFD offset begins")
            << file << qint64(end - 4) << true << "%1.TIFF" << tiffs;
    }
    {
        // The strips, then the IFD, then its values: the arrays of strip
        // byte counts and offsets among them.
        const char *file = "tiff of eight-row strips by ImageMagick";
        const uint32_t ifd = tiffIfds(m_files[file]).first().first;
        const uint32_t counts = tiffEntryValue(m_files[file], ifd, 0x0117);
        const uint32_t offsets = tiffEntryValue(m_files[file], ifd, 0x0111);
        QVERIFY(counts > ifd && offsets > ifd);
        QTest::newRow("TIFF whose IFD follows its strips, cut inside its strip byte counts")
            << file << qint64(counts + 3) << true << "%1.TIFF" << tiffs;
        QTest::newRow("TIFF whose IFD follows its strips, cut inside its strip offsets")
            << file << qint64(offsets + 6) << true << "%1.TIFF" << tiffs;
        QTest::newRow("TIFF of eight-row strips whole")
            << file << qint64(m_files[file].size()) << false << "%1.TIFF" << tiffs;
    }
    {
        // The copy ends after the last strip's or tile's byte count, before
        // the end-of-image marker that the data runs on to (6, 10 and 100
        // bytes after the count).
        struct Raw {
            const char *file;
            qint64 beyondCount;
            const char *name;
            const char *folder;
        };
        const QList<Raw> raws = {{"dng II of tiles", 6, "%1.DNG", "DNG"},
                                 {"dng MM of tiles", 6, "%1.DNG", "DNG"},
                                 {"erf", 10, "%1.ERF", "ERF"},
                                 {"arw DSLR-A700", 100, "%1.ARW", "ARW"}};
        for (const Raw &r : raws) {
            const qint64 size = m_files[r.file].size();
            QTest::addRow("%s cut between its last count and its end marker", r.file)
                << r.file << size - r.beyondCount / 2 << true << r.name << r.folder;
            QTest::addRow("%s cut inside its end marker", r.file)
                << r.file << size - 1 << true << r.name << r.folder;
            QTest::addRow("%s whole, the copy ending with it", r.file) << r.file << size << false << r.name
                                                                       << r.folder;
        }
    }
    {
        const char *file = "kodak, its last SubIFD after the preview";
        const qint64 size = m_files[file].size();
        const QString dcr = QStringLiteral("Kodak (DCR)");
        QTest::newRow("Kodak cut inside its last SubIFD") << file << qint64(m_kodak.lastSubIfd + 10) << true
                                                          << "%1.DCR" << dcr;
        QTest::newRow("Kodak cut in its raw strip") << file << size - 1000 << true << "%1.DCR" << dcr;
        QTest::newRow("Kodak whole") << file << size + 103 << false << "%1.DCR" << dcr;
    }
    {
        const char *file = "kodak, its last SubIFD after the raw strip";
        const QString dcr = QStringLiteral("Kodak (DCR)");
        const KodakParts &k = m_kodakRawFirst;
        QTest::newRow("Kodak cut in its raw strip, its last SubIFD past the end")
            << file << qint64(k.rawStrip + k.lastSubIfd) / 2 << true << "%1.DCR" << dcr;
        QTest::newRow("Kodak cut in its raw strip's last byte") << file << qint64(k.lastSubIfd - 1) << true
                                                                << "%1.DCR" << dcr;
    }
    {
        const char *file = "dng, its raw SubIFD last";
        const SubIfdLast &dng = m_subIfdLast[TiffRaw::Dng];
        QTest::newRow("DNG cut inside its raw SubIFD") << file << qint64(dng.subIfd + 20) << true << "%1.DNG"
                                                       << "DNG";
        QTest::newRow("DNG cut in its tile offsets") << file << qint64(dng.offsetsArray + 6) << true << "%1.DNG"
                                                     << "DNG";
        QTest::newRow("DNG cut in its tile byte counts") << file << qint64(dng.countsArray + 6) << true
                                                         << "%1.DNG" << "DNG";
    }
    {
        // The copy ends in the raw data, before the raw SubIFD that IFD0
        // names: what it holds is the thumbnail and a part of the raw data.
        struct Raw {
            TiffRaw kind;
            const char *file;
            const char *name;
            const char *folder;
        };
        const QList<Raw> raws = {{TiffRaw::Dng, "dng, its raw SubIFD last", "%1.DNG", "DNG"},
                                 {TiffRaw::Erf, "erf, its raw SubIFD last", "%1.ERF", "ERF"},
                                 {TiffRaw::Arw, "arw, its raw SubIFD last", "%1.ARW", "ARW"}};
        for (const Raw &r : raws) {
            const SubIfdLast &p = m_subIfdLast[r.kind];
            QTest::addRow("%s, cut in its raw data", r.file)
                << r.file << qint64(p.data + p.subIfd) / 2 << true << r.name << r.folder;
            QTest::addRow("%s, cut in its raw data's last byte", r.file)
                << r.file << qint64(p.subIfd - 1) << true << r.name << r.folder;
        }
    }
}

void TestCutFinds::copyEndingInsideTiff()
{
    QFETCH(QString, file);
    QFETCH(qint64, held);
    QFETCH(bool, cut);
    QFETCH(QString, name);
    QFETCH(QString, folder);
    const QByteArray bytes = m_files.value(file);
    QVERIFY(!bytes.isEmpty());

    for (uint32_t ss : {512u, 4096u}) {
        const QString where = QStringLiteral("%1-byte sectors").arg(ss);
        const CopyFind copy = scanCopyEndingAt(bytes, otherBytes(70000), uint64_t(held), ss,
                                               m_dir.filePath(QStringLiteral("tiffcopy.img")), m_table);
        QVERIFY2(copy.listed, qPrintable(where));
        QCOMPARE(copy.find.name, name.arg(4));
        QCOMPARE(copy.find.folder, folder);
        QVERIFY2(copy.find.cut == cut, qPrintable(QStringLiteral("%1: %2 bytes, cut %3")
                                                      .arg(where).arg(copy.find.dataSize).arg(copy.find.cut)));
        // Every byte the copy holds of it, or the whole file.
        const uint64_t size = cut ? uint64_t(held) : uint64_t(bytes.size());
        QCOMPARE(copy.find.dataSize, size);
        QVERIFY(copy.bytes == bytes.left(qsizetype(size)));
    }
}

// A raw SubIFD inside the source whose sector cannot be read is no sign of
// a cut: the file is measured from what else it names, and stays whole.
void TestCutFinds::unreadableSubIfdAddsNothing()
{
    const char *file = "dng, its raw SubIFD last";
    const QByteArray bytes = m_files.value(file);
    const uint32_t subIfd = m_subIfdLast[TiffRaw::Dng].subIfd;
    SetSectorFaultHook(faultHook);
    for (uint32_t ss : {512u, 4096u}) {
        const QString where = QStringLiteral("%1-byte sectors").arg(ss);
        badFrom = 4 * uint64_t(ss) + subIfd;
        badTo = badFrom + 1;
        const CopyFind copy = scanCopyEndingAt(bytes, otherBytes(70000), uint64_t(bytes.size()) + 70000, ss,
                                               m_dir.filePath(QStringLiteral("badsubifd.img")), m_table);
        QVERIFY2(copy.listed, qPrintable(where));
        QCOMPARE(copy.find.folder, QStringLiteral("DNG"));
        QVERIFY2(!copy.find.cut && copy.find.dataSize < subIfd,
                 qPrintable(QStringLiteral("%1: %2 bytes, cut %3")
                                .arg(where).arg(copy.find.dataSize).arg(copy.find.cut)));
    }
}

QTEST_GUILESS_MAIN(TestCutFinds)
#include "tst_cutfinds.moc"

