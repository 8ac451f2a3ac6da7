// The movie and container finders on files made by ffmpeg and on hand-made
// ones: QuickTime with and without a file-type box, MP4 (also fragmented),
// M4A, M4V and 3GP told apart by brand, WMV and WMA told apart by codec count, AVI; exact sizes and
// titles back to back and at the very end of an image, at 512- and 4096-byte
// sectors; hostile box and chunk lengths.

#include "media/mediaglobals.h"
#include "media/resultitems.h"
#include "raw/finders/dispatch.h"
#include "raw/rawglobals.h"
#include "finderharness.h"
#include "mediafixtures.h"
#include "raw/finders/mediafinders.h"

#include <QtTest>

using namespace mediafix;

namespace {

// 2005-03-04 13:23:45 in seconds since 1904.
constexpr uint32_t March2005 = 3192787425u;
// A file-type box whose major and only compatible brand are "qt  ": 8 header bytes and three
// 4-byte fields make 20 bytes, which is why the QuickTime sizes expected below start with 20.
const QByteArray QtFileType = Box("ftyp", QByteArray("qt  ") + Be32(0x200) + QByteArray("qt  "));

// A file-type box as writers make it: the major brand, the minor version, then
// the compatible brands, the major brand first (where the finder reads it).
QByteArray fileType(const QByteArray &brand, const QByteArray &second = QByteArray("isom"))
{
    // The box is 8 + 4 × 4 = 24 bytes, the 24 the MP4 sizes below start with; the second
    // compatible brand sits at bytes 20-23, where the row with "3gp6" puts its 3GP marker.
    return Box("ftyp", brand + Be32(0x200) + brand + second);
}

QByteArray movie(const QByteArray &children)
{
    // The movie header with the fixed creation time comes before any children; the expected sizes
    // count an empty movie box as 8 + 108 = 116 bytes.
    return Box("moov", MovieHeader(March2005) + children);
}

// ASF objects: GUID, 64-bit size, payload.
const QByteArray HeaderGuid = QByteArray::fromHex("3026B2758E66CF11A6D900AA0062CE6C");
const QByteArray FilePropertiesGuid = QByteArray::fromHex("A1DCAB8C47A9CF118EE400C00C205365");
const QByteArray CodecListGuid = QByteArray::fromHex("4052D1861D31D011A3A400A0C90348F6");
const QByteArray ContentDescriptionGuid = QByteArray::fromHex("3326B2758E66CF11A6D900AA0062CE6C");

QByteArray asfObject(const QByteArray &guid, const QByteArray &payload)
{
    // The size field counts the 16-byte GUID and itself, hence 24 plus the payload.
    return guid + Le64(uint64_t(24 + payload.size())) + payload;
}

QByteArray fileProperties(uint64_t fileSize)
{
    // The 64-bit file size follows 16 filler bytes, 40 bytes into the object; with the zero tail
    // the object is 24 + 16 + 8 + 56 = 104 bytes.
    return asfObject(FilePropertiesGuid, QByteArray(16, '\x11') + Le64(fileSize) + QByteArray(56, '\0'));
}

QByteArray codecList(uint32_t codecs)
{
    // The codec count follows 16 zero bytes; the object is 24 + 16 + 4 + 20 = 64 bytes, the 64
    // subtracted in the 4 KiB row. In the rows below a count of 1 gives WMA and 2 gives WMV.
    return asfObject(CodecListGuid, QByteArray(16, '\0') + Le32(codecs) + QByteArray(20, '\0'));
}

QByteArray utf16(const QString &text)
{
    // Little-endian UTF-16 with a terminating zero unit, so "Late" becomes 5 units, 10 bytes.
    QByteArray bytes;
    for (QChar c : text + QChar(0))
        bytes += Le16(c.unicode());
    return bytes;
}

QByteArray contentDescription(const QString &title, const QString &author)
{
    // An empty string gets length 0 and adds no bytes at all, not even a terminator, which is how
    // the rows leave out a title or an author.
    const QByteArray t = title.isEmpty() ? QByteArray() : utf16(title);
    const QByteArray a = author.isEmpty() ? QByteArray() : utf16(author);
    // Five 16-bit lengths, title and author first and the last three zero, then the strings in
    // that order; "Late" and "Someone" give 24 + 10 + 10 + 16 + 20 = 80 bytes.
    return asfObject(ContentDescriptionGuid, Le16(uint16_t(t.size())) + Le16(uint16_t(a.size())) + Le16(0) + Le16(0)
                                                 + Le16(0) + t + a);
}

QByteArray asfFile(const QList<QByteArray> &objects, int dataBytes)
{
    QByteArray body;
    for (const QByteArray &o : objects)
        body += o;
    // The header object is GUID, size, object count and two further bytes, 30 bytes before its
    // objects, and its size covers only those; the bytes appended after it lie outside the header.
    const QByteArray header = HeaderGuid + Le64(uint64_t(30 + body.size())) + Le32(uint32_t(objects.size()))
                              + QByteArray("\x01\x02", 2) + body;
    // The filler is not an ASF object: it only gives the file body bytes past the header, and the
    // rows let file properties claim a size larger than what is built here.
    return header + QByteArray(dataBytes, '\x42');
}

} // namespace

// Runs the finders on files that ffmpeg writes once per test case, and on byte strings built per
// row; each test writes its image to the same temporary path.
class TestVideoFinders : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void backToBack_data();
    void backToBack();
    void atTheEnd_data();
    void atTheEnd();
    void handMade_data();
    void handMade();
    void longMoviesByTheirHeaders_data();
    void longMoviesByTheirHeaders();

private:
    // Reads one of the files ffmpeg wrote into the temporary directory.
    QByteArray media(const QString &file) const { return ReadAll(m_dir.filePath(file)); }
    QString imagePath() const { return m_dir.filePath(QStringLiteral("image.bin")); }
    // Label, bytes, expected name and category per generated file, in the order backToBack lays
    // them out; "%1" in a name is left for the harness, as untitled files are named by position,
    // like "4.MP4" at sector 4 in the hand-made rows.
    QList<Placed> m_files;
    QTemporaryDir m_dir;
};

void TestVideoFinders::initTestCase()
{
    // Without ffmpeg the whole test case is skipped rather than failed.
    const QString missing = MissingTool({"ffmpeg"});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
    QVERIFY(m_dir.isValid());
    // +bitexact keeps ffmpeg's output free of run-dependent encoder tags, so the same commands
    // give the same bytes.
    const QStringList base = {"-loglevel", "error", "-y", "-fflags", "+bitexact"};
    // One second of a 64 × 64 test pattern at 5 frames a second keeps each file small.
    const QStringList video = base + QStringList{"-f", "lavfi", "-i", "testsrc=d=1:s=64x64:r=5"};
    const QStringList sine = base + QStringList{"-f", "lavfi", "-i", "sine=d=1"};
    const QStringList mpeg4 = {"-c:v", "mpeg4"};
    // Each command writes one file into the temporary directory; "-brand" sets the major brand
    // that tells MP4, M4V and 3GP apart, and a title with a slash checks that the slash becomes an
    // underscore in the name.
    const QList<QStringList> commands = {
        video + mpeg4 + QStringList{"-metadata", "title=Mov/Name", "-f", "mov", "title.mov"},
        video + mpeg4 + QStringList{"-metadata", "creation_time=2005-03-04T13:23:45Z", "-f", "mov", "dated.mov"},
        video + mpeg4 + QStringList{"-metadata", "creation_time=2010-12-31T00:05:09Z", "-movflags", "+faststart",
                                    "-f", "mov", "fast.mov"},
        video + mpeg4 + QStringList{"-metadata", "title=Raw/Cut", "-f", "mov", "cut.mov"},
        video + mpeg4 + QStringList{"-f", "mp4", "isom.mp4"},
        video + mpeg4 + QStringList{"-f", "mp4", "-brand", "mp42", "mp42.mp4"},
        video + mpeg4 + QStringList{"-f", "mp4", "-brand", "avc1", "avc1.mp4"},
        sine + QStringList{"-c:a", "aac", "-f", "ipod", "song.m4a"},
        video + mpeg4 + QStringList{"-f", "mp4", "-brand", "M4V ", "clip.m4v"},
        video + mpeg4 + QStringList{"-f", "3gp", "clip.3gp"},
        video + mpeg4 + QStringList{"-f", "mp4", "-brand", "3gp5", "clip5.3gp"},
        sine + QStringList{"-f", "lavfi", "-i", "testsrc=d=1:s=64x64:r=5", "-c:v", "wmv2", "-c:a", "wmav2",
                           "-metadata", "title=Film/One", "film.wmv"},
        sine + QStringList{"-vn", "-c:a", "wmav2", "-metadata", "title=Tune", "tune.wma"},
        sine + QStringList{"-vn", "-c:a", "wmav2", "plain.wma"},
        sine + QStringList{"-f", "lavfi", "-i", "testsrc=d=1:s=64x64:r=5", "-c:v", "wmv2", "-c:a", "wmav2",
                           "plain.wmv"},
        video + mpeg4 + QStringList{"clip.avi"},
        // Fragmented: a movie box that only announces the fragments, then
        // fragment and media data pairs, with or without segment indexes and
        // the random-access index at the end.
        video + mpeg4 + QStringList{"-g", "2", "-movflags", "frag_keyframe+empty_moov", "-f", "mp4", "frag.mp4"},
        video + mpeg4 + QStringList{"-g", "2", "-movflags", "frag_keyframe+empty_moov+global_sidx", "-f", "mp4",
                                    "sidx.mp4"},
        video + mpeg4 + QStringList{"-g", "2", "-movflags", "frag_keyframe+empty_moov+skip_trailer", "-f", "mp4",
                                    "notrailer.mp4"},
        sine + QStringList{"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov", "-f", "ipod", "frag.m4a"},
    };
    for (const QStringList &arguments : commands) {
        QString error;
        // The first command that fails stops the setup with ffmpeg's error text.
        QVERIFY2(Run(m_dir.path(), QStringLiteral("ffmpeg"), arguments, &error), qPrintable(error));
    }

    // The finders depend on this configuration file, so its absence stops the test case here
    // instead of failing every scan later.
    HeaderFilePath = qEnvironmentVariable("MZ_RESOURCES_DIR") + QStringLiteral("/HeaderFile.cfg");
    QVERIFY2(QFile::exists(HeaderFilePath), qPrintable(HeaderFilePath));

    // Without their first boxes: a movie that starts with its movie box, and
    // one that starts with its media data.
    QByteArray fast = media("fast.mov");
    // With faststart the movie box follows the 20-byte file-type box (its type at 24); dropping
    // those 20 bytes leaves a movie that begins with its movie box.
    QVERIFY(fast.mid(24, 4) == "moov");
    fast.remove(0, 20);
    QByteArray cut = media("cut.mov");
    // A 20-byte file-type box and an 8-byte wide box come before the media data (type at 32);
    // dropping 28 bytes leaves a movie that begins with its media data.
    QVERIFY(cut.mid(24, 4) == "wide" && cut.mid(32, 4) == "mdat");
    cut.remove(0, 28);

    const QString mov = QStringLiteral("Quick Time Movie");
    const QString mp4 = QStringLiteral("MP4 Files");
    // Names made from creation times use a 12-hour clock with no morning or afternoon mark, as the
    // expected names show.
    m_files = {
        {"MOV with a name", media("title.mov"), "Mov_Name.MOV", mov},
        {"MOV with a creation date", media("dated.mov"), "03-04-2005 01-23-45.MOV", mov},
        {"MOV starting with its movie box", fast, "12-31-2010 12-05-09.MOV", mov},
        {"MOV starting with its media data", cut, "Raw_Cut.MOV", mov},
        {"MP4 isom", media("isom.mp4"), "%1.MP4", mp4},
        {"MP4 mp42", media("mp42.mp4"), "%1.MP4", mp4},
        {"MP4 of brand avc1", media("avc1.mp4"), QString(), QString()},
        {"M4A", media("song.m4a"), "%1.M4A", "M4A & M4P Files"},
        {"M4V", media("clip.m4v"), "%1.M4V", "M4V"},
        {"3GP", media("clip.3gp"), "%1.3GP", "3GP"},
        {"3GP brand 3gp5", media("clip5.3gp"), "%1.3GP", "3GP"},
        {"WMV with a title", media("film.wmv"), "Film_One.WMV", "WMV & ASF Movies"},
        {"WMA with a title", media("tune.wma"), "Tune.WMA", "WMA Files"},
        {"WMA without a title", media("plain.wma"), "%1.WMA", "WMA Files"},
        // Right behind an untitled WMA, within its 512 sectors: each is
        // measured from its own header.
        {"WMV without a title", media("plain.wmv"), "%1.WMV", "WMV & ASF Movies"},
        {"AVI", media("clip.avi"), "%1.AVI", "Audio Video Interleave"},
        {"MP4 fragmented", media("frag.mp4"), "%1.MP4", mp4},
        {"MP4 fragmented with a segment index", media("sidx.mp4"), "%1.MP4", mp4},
        {"MP4 fragmented without the index at its end", media("notrailer.mp4"), "%1.MP4", mp4},
        {"M4A fragmented", media("frag.m4a"), "%1.M4A", "M4A & M4P Files"},
    };
    // Checks that this ffmpeg wrote the layouts the fragmented entries are meant to cover: a movie
    // box right after a 32-byte file-type box, fragments, a segment index and a random-access
    // index.
    QVERIFY(media("frag.mp4").mid(36, 4) == "moov" && media("frag.mp4").contains("moof")
            && media("sidx.mp4").contains("sidx") && media("frag.m4a").contains("mfra"));
    // An empty entry would mean ffmpeg wrote nothing under that name.
    for (const Placed &p : m_files)
        QVERIFY2(!p.bytes.isEmpty(), qPrintable(p.label));
}

void TestVideoFinders::init()
{
    // Each test starts with no abort pending and the size finders restored, with read watching
    // that cleanup ends.
    AbortRequested = 0;
    RestoreSizeFinders();
    WatchReads();
}

void TestVideoFinders::cleanup()
{
    UnwatchReads();
    // Results of one scan would otherwise carry over into the next test's checks.
    ClearResultItemList();
}

void TestVideoFinders::backToBack_data()
{
    QTest::addColumn<uint32_t>("sectorSize");
    QTest::newRow("512-byte sectors") << 512u;
    QTest::newRow("4096-byte sectors") << 4096u;
}

void TestVideoFinders::backToBack()
{
    QFETCH(uint32_t, sectorSize);
    QList<Placed> files = m_files;
    // Five spare sectors follow the last file, so no file here ends with the image.
    const uint64_t sectors = LayOut(files, 3, sectorSize) + 5;
    CheckScan(imagePath(), sectors, sectorSize, files);
}

void TestVideoFinders::atTheEnd_data()
{
    // Each row gives a sectorSize and an index into m_files, which atTheEnd fetches.
    AddAtTheEndRows(m_files);
}

void TestVideoFinders::atTheEnd()
{
    QFETCH(uint32_t, sectorSize);
    QFETCH(int, file);
    QList<Placed> files = {m_files[file]};
    // No spare sectors: the file's last bytes are the image's last bytes, so a finder must stop at
    // the source's end.
    const uint64_t sectors = LayOut(files, 2, sectorSize);
    CheckScan(imagePath(), sectors, sectorSize, files);
}

void TestVideoFinders::handMade_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");   // -1: what remains of the source after sector 4
    QTest::addColumn<bool>("skip");

    const QByteArray named = Box("udta", UserDataText("\xA9nam", "Named") + Be32(0));
    // The filler makes the movie box exactly 5000 bytes: 8 for its header, 108 for the movie
    // header, 8 for the track header, then the named user data. The whole is 20 + 8 + 1000000 +
    // 5000 = 1005028.
    const QByteArray trak = Box("trak", QByteArray(5000 - 8 - 108 - named.size() - 8, '\0'));
    QTest::newRow("ftyp, wide, 1 MB mdat, moov of mvhd, trak and a named udta")
        << QtFileType + Box("wide") + Box("mdat", QByteArray(1000000 - 8, '\0')) + movie(trak + named) << true
        << "Named.MOV" << qint64(1005028) << true;
    // 20 for the file type, 108 for the media data, 116 for the movie header in its box, 48 for
    // the track.
    QTest::newRow("without a name: the creation date on a 12-hour clock")
        << QtFileType + Box("mdat", QByteArray(100, '\0')) + movie(Box("trak", QByteArray(40, '\0'))) << true
        << "03-04-2005 01-23-45.MOV" << qint64(20 + 108 + 8 + 108 + 48) << true;
    // The movie box claims far more than the source holds, so the expected size is whatever is
    // left.
    QTest::newRow("moov claiming 4 GiB: cut at the source's end")
        << QtFileType + Box("mdat", QByteArray(8, '\0')) + BoxSized(0xFFFFFFF0, "moov", MovieHeader(March2005))
        << true << "03-04-2005 01-23-45.MOV" << qint64(-1) << true;
    // The expected 136 covers only the file type and the movie box; nothing of the size-0 media
    // data is added.
    QTest::newRow("mdat of size 0 ends the walk, counted")
        << QtFileType + movie(QByteArray()) + BoxSized(0, "mdat", QByteArray(64, '\1')) << true
        << "03-04-2005 01-23-45.MOV" << qint64(20 + 116) << true;
    // The 64-bit size 100 includes the 16-byte header (8 + 8 + 84), and the free box after it is
    // still walked: 20 + 116 + 100 + 8 = 244.
    QTest::newRow("mdat of size 1: its 64-bit size follows the type")
        << QtFileType + movie(QByteArray()) + BoxSized(1, "mdat", Be32(0) + Be32(100) + QByteArray(84, '\0'))
               + Box("free") << true
        << "03-04-2005 01-23-45.MOV" << qint64(20 + 116 + 100 + 8) << true;
    // The high word 1 and low word 0x40000000 make 5 GiB, more than the image holds.
    QTest::newRow("mdat of 64-bit size 5 GiB: cut at the source's end")
        << QtFileType + movie(QByteArray()) + BoxSized(1, "mdat", Be32(1) + Be32(0x40000000)) << true
        << "03-04-2005 01-23-45.MOV" << qint64(-1) << true;
    // A 64-bit size below the 16 bytes of its own header rejects the file.
    QTest::newRow("mdat of 64-bit size 12: too short for its header")
        << QtFileType + movie(QByteArray()) + BoxSized(1, "mdat", Be32(0) + Be32(12)) << false << QString()
        << qint64(0) << false;
    // A zero creation time gives no name, so the file is named by its start sector: 20 + 108 + 116
    // = 244 bytes.
    QTest::newRow("a creation date of 0 is no title: named by its sector")
        << QtFileType + Box("mdat", QByteArray(100, '\0')) + Box("moov", MovieHeader(0)) << true << "4.MOV"
        << qint64(20 + 108 + 116) << true;
    // A box shorter than its 8-byte header is not counted: 20 + 16 + 116 = 152.
    QTest::newRow("box of 7 bytes ends the walk")
        << QtFileType + Box("mdat", QByteArray(8, '\0')) + movie(QByteArray()) + BoxSized(7, "free") << true
        << "03-04-2005 01-23-45.MOV" << qint64(20 + 16 + 116) << true;
    // The size makes the box end at exactly 2^32; a 32-bit sum would wrap to 0, back to the file's
    // start, and the walk would not end at the source's end.
    QTest::newRow("a box reaching 4 GiB: no 32-bit wrap back to the start")
        << QtFileType + Box("mdat", QByteArray(8, '\0')) + movie(QByteArray())
               + BoxSized(uint32_t(0x100000000ull - (20 + 16 + 116)), "free")
        << true << "03-04-2005 01-23-45.MOV" << qint64(-1) << true;
    // A user data box with no children leaves the name from the date; size 20 + 8 + 124.
    QTest::newRow("udta of 8 bytes: no walk, the date stays")
        << QtFileType + Box("mdat") + movie(Box("udta")) << true << "03-04-2005 01-23-45.MOV"
        << qint64(20 + 8 + 124) << true;
    // A 10-byte entry is too short to carry text; it still counts in the size: 166 bytes.
    QTest::newRow("name entry of 10 bytes: no title from it")
        << QtFileType + Box("mdat") + movie(Box("udta", BoxSized(10, "\xA9nam", "ab") + Be32(0))) << true
        << "03-04-2005 01-23-45.MOV" << qint64(20 + 8 + 116 + 8 + 10 + 4) << true;
    // The slash and the control character each become an underscore; the entry with five
    // characters is 17 bytes.
    QTest::newRow("a name with a slash and a control character")
        << QtFileType + Box("mdat") + movie(Box("udta", UserDataText("\xA9nam", "a/b\x02" "c") + Be32(0))) << true
        << "a_b_c.MOV" << qint64(20 + 8 + 116 + 8 + 17 + 4) << true;
    // The unknown child stops the children walk before the named user data, yet the movie box is
    // counted whole: 8 for "zzzz" and 28 for the user data.
    QTest::newRow("unknown movie child ends the children walk")
        << QtFileType + Box("mdat") + movie(Box("zzzz") + Box("udta", UserDataText("\xA9nam", "Late") + Be32(0)))
        << true << "03-04-2005 01-23-45.MOV" << qint64(20 + 8 + 116 + 8 + 28) << true;

    // The MP4 finder takes this brand and the QuickTime one does not: 24 + 24 + 116 = 164.
    QTest::newRow("brand mp42 is an MP4, not a QuickTime movie")
        << fileType("mp42") + Box("mdat", QByteArray(16, '\0')) + movie(QByteArray()) << true << "4.MP4"
        << qint64(24 + 24 + 116) << false;
    // MP4 needs both a movie box and media data; either alone is rejected.
    QTest::newRow("MP4 movie box without media data")
        << fileType("isom") + movie(QByteArray()) << false << QString() << qint64(0) << false;
    QTest::newRow("MP4 media data without movie box")
        << fileType("isom") + Box("mdat", QByteArray(16, '\0')) << false << QString() << qint64(0) << false;
    QTest::newRow("brand avc1: no variant takes it")
        << fileType("avc1") + Box("mdat") + movie(QByteArray()) << false << QString() << qint64(0) << false;
    // The major brand is unknown, but "3gp" at bytes 20-22 makes it a 3GP: 24 + 8 + 116 = 148.
    QTest::newRow("another brand with 3gp in bytes 20-22: 3GP")
        << fileType("abcd", "3gp6") + Box("mdat") + movie(QByteArray()) << true << "4.3GP" << qint64(24 + 8 + 116)
        << false;
    {
        // A fragment is a movie fragment box followed by its media data.
        const QByteArray fragment = Box("moof", Box("mfhd", Be32(0) + Be32(1))) + Box("mdat", QByteArray(300, '\3'));
        // Segment type, segment index, skip, uuid and free boxes between fragments must not end
        // the walk; the random-access box closes the file.
        const QByteArray fragmented = fileType("isom") + movie(Box("mvex", Box("trex", QByteArray(24, '\0'))))
                                      + Box("styp", QByteArray("msdh") + Be32(0) + "msdh") + Box("sidx", QByteArray(24, '\0'))
                                      + fragment + Box("skip", QByteArray(10, '\0')) + Box("uuid", QByteArray(20, '\5'))
                                      + Box("free") + fragment + Box("mfra", Box("mfro", Be32(0) + Be32(16)));
        QTest::newRow("MP4 fragments with styp, sidx, skip, uuid and free boxes, then mfra")
            << fragmented + Box("zzzz", QByteArray(40, '\0')) << true << "4.MP4" << qint64(fragmented.size()) << false;
        QTest::newRow("MP4 fragments: a box of 7 bytes ends the walk")
            << fragmented + BoxSized(7, "moof") << true << "4.MP4" << qint64(fragmented.size()) << false;
    }
    // An MP4 box claiming nearly 4 GiB is cut at the source's end, like the QuickTime cases.
    QTest::newRow("MP4 free box of 0xFFFFFFF8 bytes: cut at the source's end")
        << fileType("isom") + Box("mdat") + movie(QByteArray()) + BoxSized(0xFFFFFFF8, "free") << true << "4.MP4"
        << qint64(-1) << false;

    QTest::newRow("ASF with one codec, described after the codec list: WMA")
        << asfFile({fileProperties(3000), codecList(1), contentDescription("Late", "Someone")}, 2000) << true
        << "Late.WMA" << qint64(3000) << false;
    QTest::newRow("ASF with two codecs, described before the codec list: WMV")
        << asfFile({fileProperties(3000), contentDescription("Early", QString()), codecList(2)}, 2000) << true
        << "Early.WMV" << qint64(3000) << false;
    QTest::newRow("ASF without a title: the author")
        << asfFile({fileProperties(3000), contentDescription(QString(), "Author"), codecList(1)}, 2000) << true
        << "Author.WMA" << qint64(3000) << false;
    QTest::newRow("ASF claiming a terabyte: cut at the source's end")
        << asfFile({fileProperties(1ull << 40), codecList(2)}, 2000) << true << "4.WMV" << qint64(-1) << false;
    {
        // Untitled files back to back: the first one's own header decides.
        auto sized = [](uint32_t codecs, int dataBytes) {
            // A first build with size 0 measures the file; the size field has a fixed width, so
            // the second build with the real length has that same length.
            const int length = asfFile({fileProperties(0), codecList(codecs)}, dataBytes).size();
            return asfFile({fileProperties(uint64_t(length)), codecList(codecs)}, dataBytes);
        };
        const QByteArray wma = sized(1, 2000);
        const QByteArray wmv = sized(2, 5000);
        QTest::newRow("WMA then WMV, no titles: the WMA's own size")
            << wma + wmv << true << "4.WMA" << qint64(wma.size()) << false;
        QTest::newRow("WMV then WMA, no titles: the WMV's own size")
            << wmv + wma << true << "4.WMV" << qint64(wmv.size()) << false;
        // A header that ends after its file properties: the codec list that
        // follows is not one of its objects, and the file properties alone
        // accept it as a movie.
        QByteArray shortHeader = asfFile({fileProperties(3000)}, 0) + codecList(1) + QByteArray(2000, '\x42');
        QTest::newRow("a codec list past the header's end is not read")
            << shortHeader << true << "4.WMV" << qint64(3000) << false;
    }
    QTest::newRow("ASF with neither file properties nor codec list")
        << asfFile({contentDescription("Lost", QString())}, 2000) << false << QString() << qint64(0) << false;
    // No file properties: no size, so no file to recover, whatever the
    // codec list says.
    QTest::newRow("ASF header of 4 KiB with a codec list of two codecs alone")
        << asfFile({codecList(2)}, 4096 - 30 - 64) << false << QString() << qint64(0) << false;
    QTest::newRow("ASF with a codec list of one codec alone")
        << asfFile({contentDescription("Alone", QString()), codecList(1)}, 2000) << false << QString() << qint64(0)
        << false;
    QTest::newRow("ASF whose file properties give a size of 0")
        << asfFile({fileProperties(0), codecList(2)}, 2000) << false << QString() << qint64(0) << false;

    QTest::newRow("AVI: LIST and idx1 after the form type, the RIFF length unused")
        << QByteArray("RIFF") + Le32(1000) + "AVI LIST" + Le32(500) + QByteArray(500, '\0') + "idx1" + Le32(100)
               + QByteArray(100, '\0') + "other bytes"
        << true << "4.AVI" << qint64(628) << false;
    QTest::newRow("AVI chunk of 0xFFFFFFF8 bytes: cut at the source's end")
        << QByteArray("RIFF") + Le32(1000) + "AVI LIST" + Le32(0xFFFFFFF8) << true << "4.AVI" << qint64(-1) << false;
    QTest::newRow("AVI of more than 1 GiB: its RIFF AVIX forms are its own")
        << QByteArray("RIFF") + Le32(520 - 8) + "AVI LIST" + Le32(500) + QByteArray(500, '\0') + "RIFF" + Le32(112)
               + "AVIXLIST" + Le32(100) + QByteArray(100, '\0') + "RIFF" + Le32(12) + "WAVEfmt " + Le32(0)
        << true << "4.AVI" << qint64(640) << false;
    QTest::newRow("AVI ends at the first chunk of another kind")
        << QByteArray("RIFF") + Le32(1000) + "AVI LIST" + Le32(4) + "hdrl" + "zzzz" + Le32(10) << true << "4.AVI"
        << qint64(24) << false;
}

void TestVideoFinders::handMade()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, found);
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(bool, skip);

    CheckMatchAt(
        imagePath(), bytes, [&](uint32_t ss) { return 4 + (uint64_t(bytes.size()) + ss - 1) / ss + 16; },
        {found, name, size, skip});
}

using Pieces = QList<QPair<quint64, QByteArray>>;   // bytes at offsets of a sparse file
// QFETCH on a column of this type needs the metatype declaration.
Q_DECLARE_METATYPE(Pieces)

void TestVideoFinders::longMoviesByTheirHeaders_data()
{
    QTest::addColumn<int>("finder");       // 0 MOV, 1 MP4, 2 AVI
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<quint64>("size");

    {
        // A fragmented MP4 of 15 fragments of 10 MiB: 150 MiB.
        const quint64 mdat = 10ull << 20;
        // Only box headers are written; the media data between them stays a hole of the sparse
        // image file.
        Pieces pieces;
        QByteArray head = fileType("isom") + movie(Box("mvex", Box("trex", QByteArray(24, '\0'))));
        pieces.append({0, head});
        quint64 at = quint64(head.size());
        for (int i = 0; i < 15; ++i) {
            const QByteArray moof = Box("moof", Box("mfhd", Be32(0) + Be32(uint32_t(i + 1))));
            pieces.append({at, moof + BoxSized(uint32_t(mdat), "mdat")});
            // A fragment box is 24 bytes, and each media data size already counts its own 8-byte
            // header.
            at += quint64(moof.size()) + mdat;
        }
        const QByteArray mfra = Box("mfra", Box("mfro", Be32(0) + Be32(16)));
        pieces.append({at, mfra});
        QTest::newRow("fragmented MP4 of 150 MiB") << 1 << pieces << at + quint64(mfra.size());
    }
    {
        // A QuickTime movie whose media data of 1 GiB comes before its movie box.
        const quint64 mdat = 1ull << 30;
        const QByteArray moov = movie(Box("udta", UserDataText("\xA9nam", "Long") + Be32(0)));
        // 20 for the file type, 8 for the wide box, then the media data, whose size includes its
        // header.
        const quint64 at = 20 + 8 + mdat;
        QTest::newRow("MOV with 1 GiB of media data, then its movie box")
            << 0 << Pieces{{0, QtFileType + Box("wide") + BoxSized(uint32_t(mdat), "mdat")}, {at, moov}}
            << at + quint64(moov.size());
        // The same with a 64-bit size: 5 GiB of media data.
        const quint64 large = 5ull << 30;
        // The 64-bit header's 16 bytes are inside the 5 GiB, so the movie box starts 20 + large
        // in.
        const quint64 after = 20 + large;
        QTest::newRow("MOV with 5 GiB of media data in a 64-bit box")
            << 0 << Pieces{{0, QtFileType + BoxSized(1, "mdat", Be32(uint32_t(large >> 32)) + Be32(uint32_t(large)))},
                           {after, moov}}
            << after + quint64(moov.size());
    }
    {
        // An AVI of 1.5 GiB: the RIFF AVI form, then a RIFF AVIX form.
        const quint64 movi = 1ull << 30;
        // The RIFF length counts the form type, the LIST header, "movi" and the data: 4 + 12 +
        // movi.
        const QByteArray first = QByteArray("RIFF") + Le32(uint32_t(4 + 12 + movi)) + "AVI " + "LIST"
                                 + Le32(uint32_t(movi + 4)) + "movi";
        // The first form ends after its 12 RIFF bytes, 8 LIST bytes, "movi" and the data.
        const quint64 at = 12 + 8 + 4 + movi;
        const quint64 extra = 512ull << 20;
        const QByteArray second = QByteArray("RIFF") + Le32(uint32_t(4 + 12 + extra)) + "AVIX" + "LIST"
                                  + Le32(uint32_t(extra + 4)) + "movi";
        QTest::newRow("AVI of 1.5 GiB in two RIFF forms")
            << 2 << Pieces{{0, first}, {at, second}} << at + 12 + 12 + extra;
    }
}

// Movies far larger than any read window are measured whole, by reading the
// headers of their boxes and chunks, not the media data between them.
void TestVideoFinders::longMoviesByTheirHeaders()
{
    QFETCH(int, finder);
    QFETCH(Pieces, pieces);
    QFETCH(quint64, size);
    // Picked by the finder column: 0 MOV, 1 MP4, 2 AVI.
    const SizeFinder finders[] = {FindMovSize, FindMp4Size, FindAviSize};
    const QString path = imagePath();
    const uint32_t ss = 512;
    // The movie starts at sector 7, the sector RunFinder is given.
    const quint64 start = 7 * ss;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const auto &piece : pieces) {
            QVERIFY(file.seek(qint64(start + piece.first)));
            QCOMPARE(file.write(piece.second), qint64(piece.second.size()));
        }
        // The image extends 64 sectors past the movie; the unwritten ranges read back as zeros.
        QVERIFY(file.resize(qint64(start + size + 64 * ss)));
    }
    const finderharness::FinderRun run = finderharness::RunFinder(finders[finder], path, ss, 7);
    QVERIFY(run.found);
    QCOMPARE(run.dataSize, size);
    // Under 4 MiB read from the device shows the finder skipped the media data between headers,
    // which runs to 150 MiB or more.
    QVERIFY2(run.stats.deviceBytes < (4ull << 20), qPrintable(QString::number(run.stats.deviceBytes)));
    // The sparse image can claim several GiB, so it is removed once checked.
    QFile::remove(path);
}

// The tests need no GUI, so a GUI-less application runs them.
QTEST_GUILESS_MAIN(TestVideoFinders)
#include "tst_videofinders.moc"
