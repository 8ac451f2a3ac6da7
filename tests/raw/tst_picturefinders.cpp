// The size finders of pictures and of the JPEG-carrying camera RAW formats:
// NEF and TIFF, JPEG, CRW, RAF, X3F, MRW, BMP, GIF and PNG. Real pictures
// come from ImageMagick and exiftool, the camera formats from our own
// writers. Every file is measured at its exact size (the bytes a recovery
// writes equal the original) with its preview range, in the middle and at
// the very end of a source, with 512- and 4096-byte sectors; the cases the
// finders refuse, and hostile ones, end cleanly.

#include "finderharness.h"
#include "rawfixtures.h"
#include "rawpicturegen.h"

#include "media/mediaglobals.h"
#include "raw/finders/jpeg.h"
#include "raw/finders/picture.h"
#include "raw/finders/tiff.h"

#include <QMap>
#include <QProcess>
#include <QtTest>

using namespace finderharness;
using namespace rawpic;

namespace {

struct Fixture {
    QByteArray bytes;
    QString finder;
    uint32_t previewOffset = 0;
    uint32_t previewLength = 0;   // with previewOffset 0: the whole file
    bool wholeFilePreview = true;
};

// Maps each finder key used by the fixtures and data rows to its size finder. The static map is
// built on the first call and shared by every test after it.
const QMap<QString, SizeFinder> &finders()
{
    static const QMap<QString, SizeFinder> map = {
        {QStringLiteral("NEF"), FindNefSize}, {QStringLiteral("TIFF"), FindTiffSize},
        {QStringLiteral("JPEG"), FindJpegSize}, {QStringLiteral("CRW"), FindCrwSize},
        {QStringLiteral("RAF"), FindRafSize}, {QStringLiteral("X3F"), FindX3fSize},
        {QStringLiteral("MRW"), FindMrwSize}, {QStringLiteral("BMP"), FindBmpSize},
        {QStringLiteral("GIF"), FindGifSize}, {QStringLiteral("PNG"), FindPngSize},
    };
    return map;
}

// Table positions of the finders here (the rest of the table is the camera
// RAW finders' and the audio and video finders').
const QList<int> PictureRows = {0, 1, 2, 9, 10, 12, 13, 14, 15, 16, 17, 18};

// 24 MiB, or 25,165,824 bytes, is the default size of the sparse sources used here. measures()
// grows it for any fixture that would not leave 4 MiB free after it.
constexpr uint64_t ImageBytes = 24ull << 20;

} // namespace

// initTestCase() builds every fixture once, and the _data functions turn the fixtures into rows.
// QtTest runs these slots in the order they are declared, and hostileScanStaysInsideTheSource()
// depends on that: it reads the files that hostile() recorded before it. init() lowers the abort
// flag before each test.
class TestPictureFinders : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void measures_data();
    void measures();
    void cases_data();
    void cases();
    void refuses_data();
    void refuses();
    void bmpHeader_data();
    void bmpHeader();
    void scanOfSectorsStartingWithBm();
    void jpegEndMarker_data();
    void jpegEndMarker();
    void hostile_data();
    void hostile();
    // Needs hostile() to have run first, because m_hostile is empty until then and the test fails
    // on an empty map.
    void hostileScanStaysInsideTheSource();
    // Raises the abort flag for each finder, except BMP, and expects it to report nothing.
    void stopEndsEveryFinder();
    void scanBackToBack_data();
    void scanBackToBack();

private:
    // Every fixture enters through this method; addWithPreview() calls it too. So every name in
    // m_fixtures is also listed in m_exact.
    void add(const QString &name, const QByteArray &bytes, const QString &finder);
    void addWithPreview(const QString &name, const QByteArray &bytes, const QString &finder, uint32_t offset,
                        uint32_t length);
    QString imagePath(const QString &name) const { return m_dir.filePath(name); }

    // Holds every file the tests write: the generated pictures, the raw noise, the signature
    // tables and the sparse images. The directory is removed with the object.
    QTemporaryDir m_dir;
    QMap<QString, Fixture> m_fixtures;
    // The list keeps the order in which fixtures were added. That order is the order of the
    // measure rows, of the stop test and of the files laid back to back in the scan.
    QStringList m_exact;   // fixtures measured at their exact size
    // The baseline JFIF picture made from the plasma fractal. The Exif, NEF, CRW, X3F and MRW
    // fixtures are built on it, and so are several refusal and hostile rows.
    QByteArray m_plainJpeg;
    // An 8 x 8 red JPEG with its metadata stripped, below the thumbnail bound checked in
    // initTestCase(). It serves as the small Exif thumbnail, as the JFXX thumbnail, and as the
    // primary picture that holds the large thumbnail.
    QByteArray m_smallJpeg;
    QByteArray m_png;
    // m_bmp3 and m_bmp2 are captured inside the BMP loop of initTestCase(). bmpHeader_data() and
    // scanOfSectorsStartingWithBm() use them.
    QByteArray m_bmp3;   // a Windows 3 header, 24 bits
    QByteArray m_bmp2;   // the core header, 8 bits
    // hostile() fills this map, keyed by each row's data tag. QMap keeps the keys sorted, so the
    // hostile scan places the files in tag order.
    QMap<QString, QByteArray> m_hostile;   // name -> file, with the finder in m_hostileFinder
    QMap<QString, QString> m_hostileFinder;
};

// Registers a fixture whose preview is expected to span the whole file.
void TestPictureFinders::add(const QString &name, const QByteArray &bytes, const QString &finder)
{
    // An empty file would measure nothing, so it fails the set-up and names the fixture.
    QVERIFY2(!bytes.isEmpty(), qPrintable(name));
    Fixture f;
    f.bytes = bytes;
    f.finder = finder;
    m_fixtures.insert(name, f);
    m_exact.append(name);
}

// Registers the fixture like add() does, then stores the expected preview range. It clears
// wholeFilePreview so that measures() checks this range instead of the whole file.
void TestPictureFinders::addWithPreview(const QString &name, const QByteArray &bytes, const QString &finder,
                                        uint32_t offset, uint32_t length)
{
    add(name, bytes, finder);
    m_fixtures[name].previewOffset = offset;
    m_fixtures[name].previewLength = length;
    m_fixtures[name].wholeFilePreview = false;
}

// Builds every fixture once, before any test runs. The pictures come from ImageMagick and
// exiftool, written under m_dir, and from the project's own writers. In QtTest a failing check
// here stops the whole test case, so a tool that writes a file without the structure a row needs
// ends the run before any row uses it.
void TestPictureFinders::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString dir = m_dir.path();
    // Binds the temporary directory, so each call names only the output file and the ImageMagick
    // arguments.
    auto magick = [&](const QString &name, const QStringList &args) { return Magick(dir, name, args); };
    // The same seed and size on every run give the same fractal content.
    const QStringList plasma = {QStringLiteral("-seed"), QStringLiteral("3"), QStringLiteral("-size"),
                                QStringLiteral("160x120"), QStringLiteral("plasma:fractal")};

    // JPEG: baseline and progressive JFIF, Exif with a thumbnail in both
    // byte orders, Exif with a thumbnail too small to preview.
    m_plainJpeg = magick(QStringLiteral("plain.jpg"), plasma + QStringList{QStringLiteral("-quality"), QStringLiteral("85")});
    add(QStringLiteral("JPEG baseline"), m_plainJpeg, QStringLiteral("JPEG"));
    add(QStringLiteral("JPEG progressive"),
        magick(QStringLiteral("progressive.jpg"), plasma + QStringList{QStringLiteral("-interlace"), QStringLiteral("Plane")}),
        QStringLiteral("JPEG"));
    // A larger thumbnail at quality 95. It must exceed the bound checked below so that it yields a
    // preview.
    const QByteArray thumb = magick(QStringLiteral("thumb.jpg"),
                                    {QStringLiteral("-seed"), QStringLiteral("4"), QStringLiteral("-size"),
                                     QStringLiteral("80x60"), QStringLiteral("plasma:fractal"),
                                     QStringLiteral("-quality"), QStringLiteral("95")});
    m_smallJpeg = magick(QStringLiteral("tiny.jpg"), {QStringLiteral("-size"), QStringLiteral("8x8"),
                                                      QStringLiteral("xc:red"), QStringLiteral("-strip")});
    // The two thumbnails must fall on either side of one bound, 0x801 bytes. The larger one yields
    // a preview range; the smaller one gives the "too small to preview" rows, which are added with
    // a whole-file preview.
    QVERIFY(thumb.size() > 0x801 && m_smallJpeg.size() < 0x801);
    // big selects Motorola order ("MM") and its absence Intel order ("II"). Each order adds one
    // file with a previewable thumbnail and one with the tiny one.
    for (bool big : {true, false}) {
        const QString order = big ? QStringLiteral("MM") : QStringLiteral("II");
        const QByteArray exif = ExifJpeg(dir, QStringLiteral("exif%1.jpg").arg(order), m_plainJpeg, thumb, big);
        // Finds where the thumbnail's bytes sit inside the Exif file; that offset is where the
        // expected preview starts.
        const int at = int(exif.indexOf(thumb));
        QVERIFY2(at > 256 && at < 0x10000, "the thumbnail lies where the finder looks for it");
        // The preview runs from the thumbnail to the end of APP1, which
        // holds the thumbnail last (and may pad it to an even length).
        const int app1End = 4 + ((uint8_t(exif[4]) << 8) | uint8_t(exif[5]));
        // Allows at most one pad byte after the thumbnail, before APP1 ends.
        QVERIFY(app1End >= at + thumb.size() && app1End <= at + thumb.size() + 1);
        // The preview runs from the thumbnail's first byte to the end of APP1, so it includes a
        // pad byte if one is present.
        addWithPreview(QStringLiteral("JPEG Exif %1 with thumbnail").arg(order), exif, QStringLiteral("JPEG"),
                       uint32_t(at), uint32_t(app1End - at));
        add(QStringLiteral("JPEG Exif %1 small thumbnail").arg(order),
            ExifJpeg(dir, QStringLiteral("exifsmall%1.jpg").arg(order), m_plainJpeg, m_smallJpeg, big),
            QStringLiteral("JPEG"));
    }

    // JPEGs that open with other segments than JFIF or Exif, that hold
    // segments the walk must step over by their lengths (comments, JFXX
    // thumbnails, restart intervals, segments of 32 KiB or more), and whose
    // scans hold markers other than the end.
    {
        // Converting to CMYK makes ImageMagick write an Adobe segment; the check below requires it
        // to come first.
        const QByteArray cmyk = magick(QStringLiteral("cmyk.jpg"), plasma + QStringList{QStringLiteral("-colorspace"),
                                                                                        QStringLiteral("CMYK")});
        // Requires the Adobe marker right after the start marker, at offset 2, with its name at
        // offset 6. Otherwise the row would not test a first segment that is neither JFIF nor
        // Exif.
        QVERIFY(cmyk.mid(2, 2) == "\xFF\xEE" && cmyk.mid(6, 5) == "Adobe");
        add(QStringLiteral("JPEG CMYK, Adobe segment first"), cmyk, QStringLiteral("JPEG"));
        add(QStringLiteral("JPEG progressive, interlace JPEG"),
            magick(QStringLiteral("interlaced.jpg"), plasma + QStringList{QStringLiteral("-interlace"), QStringLiteral("JPEG")}),
            QStringLiteral("JPEG"));
        const QByteArray comment = magick(QStringLiteral("comment.jpg"),
                                          QStringList{QStringLiteral("-comment"), QStringLiteral("A comment of the fixture")} + plasma);
        // Requires the comment marker to follow the first segment. That makes the comment the
        // second segment, so the JFXX insert at the end of the second segment lands right after
        // the comment.
        QVERIFY(comment.mid(JpegSegmentsEnd(comment, 1), 2) == "\xFF\xFE");
        add(QStringLiteral("JPEG with a comment"), comment, QStringLiteral("JPEG"));
        // A JFXX extension (a JPEG thumbnail of its own) after the comment.
        QByteArray jfxx = comment;
        // An APP0 segment with the JFXX identifier and an extension byte, followed by a whole
        // JPEG. The walk must step over the embedded start and end markers by the segment's
        // length.
        jfxx.insert(JpegSegmentsEnd(comment, 2), JpegSegment(0xE0, QByteArray("JFXX\0\x10", 6) + m_smallJpeg));
        add(QStringLiteral("JPEG with a comment, then a JFXX thumbnail"), jfxx, QStringLiteral("JPEG"));
        // No application segment: the tables right after the start marker.
        QByteArray tables = m_plainJpeg;
        // Removes everything from offset 2 to the end of the first segment, which drops the JFIF
        // APP0 whole. The check that follows proves the tables' marker now comes right after the
        // start marker.
        tables.remove(2, JpegSegmentsEnd(m_plainJpeg, 1) - 2);
        QVERIFY(tables.mid(2, 2) == "\xFF\xDB");
        add(QStringLiteral("JPEG opening with its tables"), tables, QStringLiteral("JPEG"));
        QByteArray icc = tables;
        // An ICC profile segment inserted right after the start marker: a 14-byte header and 600
        // filler bytes. APP2 therefore opens the file.
        icc.insert(2, JpegSegment(0xE2, QByteArray("ICC_PROFILE\0\x01\x01", 14) + Filler(600, 31)));
        add(QStringLiteral("JPEG opening with an ICC profile"), icc, QStringLiteral("JPEG"));
        QByteArray other = m_plainJpeg;
        // Overwrites the four bytes at offset 6, where the APP0 identifier starts. The segment
        // keeps its length but loses its name.
        other.replace(6, 4, "ABCD");
        add(QStringLiteral("JPEG whose APP0 is neither JFIF nor Exif"), other, QStringLiteral("JPEG"));
        // exiftool adds an Exif block, with a Make tag and thumb.jpg as its thumbnail, to a JFIF
        // file. The result opens with JFIF and carries Exif after it. The row goes through add(),
        // so a whole-file preview is expected.
        add(QStringLiteral("JPEG with JFIF, then Exif with a thumbnail"),
            Exiftool(dir, QStringLiteral("jfifexif.jpg"), m_plainJpeg,
                     {QStringLiteral("-Make=Test Camera Maker"), QStringLiteral("-ThumbnailImage<=")
                                                                   + m_dir.filePath(QStringLiteral("thumb.jpg"))}),
            QStringLiteral("JPEG"));

        // A segment of 32 KiB or more in a file smaller than 64 KiB: an Intel-
        // order Exif block holding a large thumbnail, a Motorola-order one
        // holding a long user comment.
        const QByteArray large = magick(QStringLiteral("large.jpg"),
                                        {QStringLiteral("-seed"), QStringLiteral("6"), QStringLiteral("-size"),
                                         QStringLiteral("200x150"), QStringLiteral("plasma:fractal"),
                                         QStringLiteral("-quality"), QStringLiteral("97")});
        // Over 0x8000 bytes, so the APP1 holding it reaches 32 KiB. Under 0xE000 (57,344) bytes,
        // so the whole file can stay below 64 KiB; the check at 203 confirms both.
        QVERIFY2(large.size() > 0x8000 && large.size() < 0xE000, qPrintable(QString::number(large.size())));
        // Intel order, with the large picture as the thumbnail and the tiny JPEG as the primary
        // picture.
        const QByteArray bigThumb = ExifJpeg(dir, QStringLiteral("bigthumb.jpg"), m_smallJpeg, large, false);
        const int at = int(bigThumb.indexOf(large));
        const int app1End = 4 + ((uint8_t(bigThumb[4]) << 8) | uint8_t(bigThumb[5]));
        // Requires APP1's body to reach 0x8000 bytes, the file to stay under 0x10000 bytes, and
        // the thumbnail to lie past offset 256.
        QVERIFY(app1End - 4 >= 0x8000 && bigThumb.size() < 0x10000 && at > 256);
        addWithPreview(QStringLiteral("JPEG Exif II, APP1 over 32 KiB"), bigThumb, QStringLiteral("JPEG"),
                       uint32_t(at), uint32_t(app1End - at));
        // exiftool removes JFIF, sets Motorola order and writes a 40,000-character user comment,
        // which pushes APP1 past 0x8000 bytes.
        const QByteArray longComment = Exiftool(dir, QStringLiteral("usercomment.jpg"), m_plainJpeg,
                                                {QStringLiteral("-JFIF:all="), QStringLiteral("-ExifByteOrder=MM"),
                                                 QStringLiteral("-UserComment=") + QString(40000, QLatin1Char('u'))});
        // Requires Exif to be the first segment, with its identifier at offset 6, and its length
        // field to be at least 0x8000.
        QVERIFY(longComment.mid(6, 4) == "Exif" && ((uint8_t(longComment[4]) << 8) | uint8_t(longComment[5])) >= 0x8000);
        add(QStringLiteral("JPEG Exif MM, APP1 over 32 KiB"), longComment, QStringLiteral("JPEG"));

        // By hand: a restart interval, a comment that holds start and end
        // markers, fill bytes before markers, and a scan with stuffed bytes
        // and restart markers.
        QByteArray hand("\xFF\xD8", 2);
        // A 14-byte JFIF body, so the hand-made file opens like a usual JPEG.
        hand += JpegSegment(0xE0, QByteArray("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
        // A restart-interval segment with a two-byte value. The walk must step over it by its
        // length.
        hand += JpegSegment(0xDD, QByteArray("\x00\x02", 2));
        // The comment body is exactly 17 bytes: the 7 of "before ", 4 marker bytes, and the 6 of "
        // after". The start and end markers inside it must be skipped by the segment's length and
        // not read as markers.
        hand += JpegSegment(0xFE, QByteArray("before \xFF\xD8\xFF\xD9 after", 17));
        // A table segment: one leading byte and 64 filler bytes.
        hand += JpegSegment(0xDB, QByteArray(1, '\0') + Filler(64, 40));
        // Two fill bytes that come before the next marker. The walk has to skip runs of FF before
        // it reads a marker code.
        hand += QByteArray("\xFF\xFF", 2);
        hand += JpegSegment(0xC0, QByteArray("\x08\x00\x10\x00\x10\x01\x01\x11\x00", 9));
        // 18 bytes: a leading byte, a count of 1, 15 zero counts and one value byte.
        hand += JpegSegment(0xC4, QByteArray(1, '\0') + QByteArray("\x01", 1) + QByteArray(15, '\0') + QByteArray(1, '\0'));
        hand += JpegSegment(0xDA, QByteArray("\x01\x01\x00\x00\x3F\x00", 6));
        // Eight intervals, each with 300 and 100 filler bytes separated by a stuffed FF 00, which
        // is data and not a marker. Each interval ends with a restart marker, D0 through D7. In
        // the sixth interval (i == 5), fill bytes come before the restart marker.
        for (int i = 0; i < 8; ++i) {
            hand += Filler(300, uint32_t(50 + i));
            hand += QByteArray("\xFF\x00", 2);
            hand += Filler(100, uint32_t(60 + i));
            hand += i == 5 ? QByteArray("\xFF\xFF", 2) : QByteArray();
            hand += QByteArray(1, char(0xFF)) + char(0xD0 + i);
        }
        // The file ends at its end marker, so its exact size is the whole array.
        hand += Filler(200, 70) + QByteArray("\xFF\xD9", 2);
        add(QStringLiteral("JPEG with restart markers, fill and stuffed bytes"), hand, QStringLiteral("JPEG"));
    }

    // TIFF: ImageMagick's in both byte orders with several strips (exiftool
    // adds NewSubfileType 0), and our own: IFD0 and values after the strips,
    // inline SHORT counts, IFD0 late in a 4096-byte sector.
    add(QStringLiteral("TIFF ImageMagick II"), MagickTiff(dir, QStringLiteral("ii.tif"), false, 16), QStringLiteral("TIFF"));
    add(QStringLiteral("TIFF ImageMagick MM"), MagickTiff(dir, QStringLiteral("mm.tif"), true, 16), QStringLiteral("TIFF"));
    {
        PlainTiffOptions o;
        // Three strips totalling 40,000 + 40,000 + 12,000 = 92,000 bytes.
        o.strips = {40000, 40000, 12000};
        o.ifdAfterStrips = true;
        const TiffParts t = MakePlainTiff(o);
        // The strips plus the 8-byte header come to 92,008 bytes. A larger file proves that IFD0
        // and its values follow the strips.
        QVERIFY(t.file.size() > 92008);
        add(QStringLiteral("TIFF IFD after strips"), t.file, QStringLiteral("TIFF"));
        // The same layout again, in Motorola order.
        o.bigEndian = true;
        add(QStringLiteral("TIFF MM IFD after strips"), MakePlainTiff(o).file, QStringLiteral("TIFF"));
    }
    {
        PlainTiffOptions o;
        o.bigEndian = true;
        o.strips = {3600};
        // With SHORT counts, one strip of 3,600 bytes in Motorola order.
        o.shortCounts = true;
        add(QStringLiteral("TIFF MM one strip, SHORT count"), MakePlainTiff(o).file, QStringLiteral("TIFF"));
        o.bigEndian = false;
        // Two SHORT counts take 4 bytes, which fit the entry's value field, so they sit inside the
        // entry instead of at an offset.
        o.strips = {1800, 1800};
        add(QStringLiteral("TIFF II two SHORT counts in the entry"), MakePlainTiff(o).file, QStringLiteral("TIFF"));
        o.bigEndian = true;
        add(QStringLiteral("TIFF MM two SHORT counts in the entry"), MakePlainTiff(o).file, QStringLiteral("TIFF"));
        o.strips = {3000, 3000};
        o.shortCounts = false;
        // Places IFD0 at offset 4,000, 96 bytes before the end of a 4096-byte sector.
        o.ifdAt = 4000;
        add(QStringLiteral("TIFF IFD0 late in a sector"), MakePlainTiff(o).file, QStringLiteral("TIFF"));
    }

    // TIFFs as ImageMagick writes them, without NewSubfileType (a page of a
    // multi-page file has 2): compressed, deep, with alpha, tiled, several
    // pages, in both byte orders.
    {
        // Eight kinds of ImageMagick TIFF, each made from the fractal with its own options.
        const QList<QPair<QString, QStringList>> kinds = {
            {QStringLiteral("LZW"), {QStringLiteral("-compress"), QStringLiteral("LZW")}},
            {QStringLiteral("Zip"), {QStringLiteral("-compress"), QStringLiteral("Zip")}},
            {QStringLiteral("PackBits"), {QStringLiteral("-compress"), QStringLiteral("RLE")}},
            {QStringLiteral("JPEG"), {QStringLiteral("-compress"), QStringLiteral("JPEG")}},
            {QStringLiteral("16-bit"), {QStringLiteral("-depth"), QStringLiteral("16")}},
            {QStringLiteral("RGBA"), {QStringLiteral("-alpha"), QStringLiteral("set"), QStringLiteral("-channel"),
                                      QStringLiteral("A"), QStringLiteral("-evaluate"), QStringLiteral("set"),
                                      QStringLiteral("50%"), QStringLiteral("+channel")}},
            {QStringLiteral("tiled"), {QStringLiteral("-define"), QStringLiteral("tiff:tile-geometry=64x64")}},
            {QStringLiteral("three pages"), QStringList{QStringLiteral("-size"), QStringLiteral("48x32"),
                                                        QStringLiteral("gradient:red-blue"), QStringLiteral("-size"),
                                                        QStringLiteral("32x32"), QStringLiteral("xc:green")}},
        };
        // Each kind is written in both byte orders, giving 16 files.
        for (const QString &order : {QStringLiteral("LSB"), QStringLiteral("MSB")})
            for (const auto &kind : kinds) {
                const QString name = QStringLiteral("TIFF ImageMagick %1 %2").arg(kind.first, order);
                // Spaces in the name become underscores in the file name, so "TIFF ImageMagick LZW
                // LSB" is written as TIFF_ImageMagick_LZW_LSB.tif.
                const QByteArray tiff = magick(QStringLiteral("%1.tif").arg(name).replace(QLatin1Char(' '), QLatin1Char('_')),
                                               plasma + kind.second + QStringList{QStringLiteral("-endian"), order});
                QVERIFY2(tiff.size() > 1000, qPrintable(name));
                add(name, tiff, QStringLiteral("TIFF"));
            }
        PlainTiffOptions o;
        // -1 writes no NewSubfileType tag.
        o.subfileType = -1;
        add(QStringLiteral("TIFF without NewSubfileType"), MakePlainTiff(o).file, QStringLiteral("TIFF"));
        o.width = 254;   // its bytes FE 00 in an entry's value are not the tag
        o.bigEndian = false;
        add(QStringLiteral("TIFF without NewSubfileType, 254 pixels wide"), MakePlainTiff(o).file,
            QStringLiteral("TIFF"));
        // Type 2 is accepted, like 0 and a missing tag. refuses_data() checks that types 1, 3 and
        // 4 are refused.
        o.subfileType = 2;
        add(QStringLiteral("TIFF whose IFD0 is a page"), MakePlainTiff(o).file, QStringLiteral("TIFF"));
    }

    // NEF: two SubIFDs (preview, raw) in both byte orders; one SubIFD with
    // the strip at 65,536 and 5,242,880 bytes long.
    for (bool big : {true, false}) {
        // Two SubIFDs, a preview and a raw image. The generator reports where the preview lies,
        // and that range is the expected one.
        NefOptions o;
        o.bigEndian = big;
        const TiffParts nef = MakeNef(m_plainJpeg, o);
        addWithPreview(QStringLiteral("NEF %1 two SubIFDs").arg(big ? "MM" : "II"), nef.file, QStringLiteral("NEF"),
                       nef.previewOffset, nef.previewLength);
    }
    {
        NefOptions o;
        // No preview SubIFD: a single 5 MiB strip placed at offset 65,536.
        o.previewSubIfd = false;
        o.strips = {5242880};
        o.stripsAt = 65536;
        const TiffParts nef = MakeNef(QByteArray(), o);
        // 65,536 + 5,242,880 = 5,308,416, so the strip ends exactly at the end of the file.
        QCOMPARE(nef.file.size(), 5308416);
        // An offset and length of 0 with wholeFilePreview cleared: this NEF is expected to report
        // the range 0, 0.
        addWithPreview(QStringLiteral("NEF MM one SubIFD"), nef.file, QStringLiteral("NEF"), 0, 0);
    }

    // The other JPEG carriers.
    {
        const CrwParts crw = MakeCrw(m_plainJpeg, 50000);
        addWithPreview(QStringLiteral("CRW"), crw.file, QStringLiteral("CRW"), crw.jpegOffset, crw.jpegLength);
        // Uses the Motorola-order Exif fixture added by the loop above, so this line must stay
        // after that loop.
        const RafParts raf = MakeRaf(m_fixtures.value(QStringLiteral("JPEG Exif MM with thumbnail")).bytes, 80000);
        addWithPreview(QStringLiteral("RAF"), raf.file, QStringLiteral("RAF"), raf.jpegOffset, raf.jpegLength);
        const X3fParts x3f = MakeX3f(m_plainJpeg, 30000);
        addWithPreview(QStringLiteral("X3F"), x3f.file, QStringLiteral("X3F"), x3f.previewOffset, x3f.previewLength);
        const MrwParts mrw = MakeMrw(m_plainJpeg);
        addWithPreview(QStringLiteral("MRW"), mrw.file, QStringLiteral("MRW"), mrw.previewOffset, mrw.previewLength);
        // A depth field of 0 and an explicit 96 x 64 size. The row name says the finder reads the
        // depth as 12.
        MrwOptions o;
        o.bits = 0;
        o.height = 64;
        o.width = 96;
        const MrwParts mrw12 = MakeMrw(m_plainJpeg, o);
        addWithPreview(QStringLiteral("MRW bits 0 read as 12"), mrw12.file, QStringLiteral("MRW"),
                       mrw12.previewOffset, mrw12.previewLength);
    }

    // BMP, GIF, PNG. ImageMagick's BMPs in every bit depth, in its newest
    // form (a version 4 or 5 header), BMP3 (the Windows 3 header) and BMP2
    // (the old core header); 33 pixels wide, so rows are padded.
    add(QStringLiteral("BMP"), magick(QStringLiteral("a.bmp"), plasma), QStringLiteral("BMP"));
    {
        // 33 pixels wide, so rows need padding to a multiple of 4 bytes. At 24 bits a row holds 99
        // bytes and is padded to 100; at 1 bit it holds 5 bytes and is padded to 8.
        const QStringList small = {QStringLiteral("-seed"), QStringLiteral("5"), QStringLiteral("-size"),
                                   QStringLiteral("33x21"), QStringLiteral("plasma:fractal")};
        const QStringList mono = {QStringLiteral("-monochrome")};
        const QStringList colours16 = {QStringLiteral("-colors"), QStringLiteral("16"), QStringLiteral("-type"),
                                       QStringLiteral("palette")};
        const QStringList palette = {QStringLiteral("-type"), QStringLiteral("palette")};
        const QStringList rgb565 = {QStringLiteral("-define"), QStringLiteral("bmp:subtype=RGB565")};
        const QStringList truecolour = {QStringLiteral("-type"), QStringLiteral("truecolor")};
        const QStringList alpha = {QStringLiteral("-alpha"), QStringLiteral("on"), QStringLiteral("-define"),
                                   QStringLiteral("bmp3:alpha=true"), QStringLiteral("-type"),
                                   QStringLiteral("truecolormatte")};
        // A bit depth, the ImageMagick options that produce it, and the formats written at that
        // depth.
        struct Depth {
            int bits;
            QStringList options;
            QStringList formats;
        };
        // At 16 and 32 bits only BMP and BMP3 are written, not BMP2.
        const Depth depths[] = {
            {1, mono, {"BMP", "BMP3", "BMP2"}},   {4, colours16, {"BMP", "BMP3", "BMP2"}},
            {8, palette, {"BMP", "BMP3", "BMP2"}}, {16, rgb565, {"BMP", "BMP3"}},
            {24, truecolour, {"BMP", "BMP3", "BMP2"}}, {32, alpha, {"BMP", "BMP3"}},
        };
        for (const Depth &d : depths) {
            for (const QString &format : d.formats) {
                // For example "BMP3-24.bmp".
                const QString file = QStringLiteral("%1-%2.bmp").arg(format).arg(d.bits);
                const QByteArray bmp = MagickAs(dir, file, format, small + d.options);
                QVERIFY2(bmp.size() > 30, qPrintable(file));
                const bool core = format == QLatin1String("BMP2");
                // The depth field lies at byte 28 of the file after the Windows headers and at
                // byte 24 after the core header. The check proves ImageMagick kept the depth that
                // was asked for.
                QCOMPARE(int(uint8_t(bmp[core ? 24 : 28])), d.bits);
                add(QStringLiteral("%1 %2 bits").arg(format).arg(d.bits), bmp, QStringLiteral("BMP"));
                // Keeps the 24-bit Windows 3 file and the 8-bit core-header file for the header
                // rows and for the scan among BM sectors.
                if (format == QLatin1String("BMP3") && d.bits == 24)
                    m_bmp3 = bmp;
                if (core && d.bits == 8)
                    m_bmp2 = bmp;
            }
        }
    }
    add(QStringLiteral("GIF ImageMagick"), magick(QStringLiteral("a.gif"), plasma), QStringLiteral("GIF"));
    // Three frames with a 10-hundredth delay and endless looping.
    add(QStringLiteral("GIF animated"),
        magick(QStringLiteral("anim.gif"),
               {QStringLiteral("-delay"), QStringLiteral("10"), QStringLiteral("-loop"), QStringLiteral("0"),
                QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("xc:red"),
                QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("plasma:fractal"),
                QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("gradient:blue-yellow")}),
        QStringLiteral("GIF"));
    // A 700-character comment, too long for one 255-byte sub-block, so it spans several.
    add(QStringLiteral("GIF with a long comment"),
        magick(QStringLiteral("comment.gif"), plasma + QStringList{QStringLiteral("-comment"), QString(700, QLatin1Char('c'))}),
        QStringLiteral("GIF"));
    {
        // Structures the walk must step over whole: the smallest image, a
        // global table, a last data sub-block of 59 (the trailer's value) or
        // 1 byte, a comment of several sub-blocks, a loop count that is not
        // 0, an extension of an unknown label.
        GifWriter small;
        // One image whose data is a single 100-byte sub-block, then the trailer: 127 bytes in all.
        small.image({100});
        small.trailer();
        QCOMPARE(small.bytes().size(), 127);
        add(QStringLiteral("GIF 127 bytes"), small.bytes(), QStringLiteral("GIF"));
        // The same file with a global table is 133 bytes, so the table takes 6 bytes.
        GifWriter table(true, 1);
        table.image({100});
        table.trailer();
        QCOMPARE(table.bytes().size(), 133);
        add(QStringLiteral("GIF global table"), table.bytes(), QStringLiteral("GIF"));
        // A second image made of a full sub-block and a last one of a single byte.
        GifWriter odd(false, 2);
        odd.image({255, 255, 59}, 3);
        odd.image({255, 1});
        odd.trailer();
        add(QStringLiteral("GIF87a sub-blocks of 59 and 1"), odd.bytes(), QStringLiteral("GIF"));
        // An application extension with sub-blocks of 11 and 3 bytes, a multi-block comment, a
        // graphic control extension and one of label 0x77, all before the image.
        GifWriter ext(true, 1);
        ext.extension(0xFF, {11, 3});       // NETSCAPE2.0 with its loop sub-block
        ext.extension(0xFE, {255, 200, 7});
        ext.extension(0xF9, {4});
        ext.extension(0x77, {20, 30});
        ext.image({255, 120});
        ext.trailer();
        QByteArray bytes = ext.bytes();
        // The loop count sub-block: 03 01 05 00 (five loops).
        const int loop = 13 + 6 + 2 + 1 + 11;
        // The following writes overwrite the 3-byte sub-block's length byte and its three data
        // bytes.
        bytes[loop] = 3;
        bytes[loop + 1] = 1;
        bytes[loop + 2] = 5;
        bytes[loop + 3] = 0;
        add(QStringLiteral("GIF extensions"), bytes, QStringLiteral("GIF"));
    }
    m_png = magick(QStringLiteral("a.png"), plasma);
    add(QStringLiteral("PNG"), m_png, QStringLiteral("PNG"));

    // Pictures larger than the finders' windows, which end with their own
    // end however large they are: ImageMagick's JPEG of noise at quality 98
    // (past 20 MiB) and PNG of noise (15.6 MB, past 11 MiB), and a GIF of
    // 4000 x 3000 pixels past 10 MiB.
    {
        // Writes raw noise for ImageMagick to read as RGB. It returns the path, or an empty string
        // if the write failed.
        auto noise = [&](const QString &name, int bytes, uint32_t seed) {
            const QString path = m_dir.filePath(name);
            return WriteFileBytes(path, NoiseBytes(bytes, seed)) ? path : QString();
        };
        // 3500 × 3000 × 3 = 31,500,000 bytes of 8-bit RGB.
        const QString jpegNoise = noise(QStringLiteral("noise3500.rgb"), 3500 * 3000 * 3, 21);
        const QByteArray big = magick(QStringLiteral("big.jpg"),
                                      {QStringLiteral("-size"), QStringLiteral("3500x3000"), QStringLiteral("-depth"),
                                       QStringLiteral("8"), QStringLiteral("rgb:") + jpegNoise,
                                       QStringLiteral("-quality"), QStringLiteral("98")});
        // 0x1400000 + 2 MiB is 22 MiB (23,068,672 bytes), so the JPEG lies at least 2 MiB past the
        // 20 MiB mark.
        QVERIFY2(big.size() > 0x1400000 + (2 << 20), qPrintable(QString::number(big.size())));
        add(QStringLiteral("JPEG past 20 MiB"), big, QStringLiteral("JPEG"));
        // 2600 × 2000 × 3 = 15,600,000 bytes. Compression level 1 keeps the PNG of noise close to
        // that size.
        const QString pngNoise = noise(QStringLiteral("noise2600.rgb"), 2600 * 2000 * 3, 22);
        const QByteArray bigPng = magick(QStringLiteral("big.png"),
                                         {QStringLiteral("-size"), QStringLiteral("2600x2000"), QStringLiteral("-depth"),
                                          QStringLiteral("8"), QStringLiteral("rgb:") + pngNoise, QStringLiteral("-define"),
                                          QStringLiteral("png:compression-level=1")});
        QVERIFY2(bigPng.size() > 15000000, qPrintable(QString::number(bigPng.size())));
        add(QStringLiteral("PNG of 15.6 MB"), bigPng, QStringLiteral("PNG"));
        GifWriter bigGif(true, 8, 4000, 3000);
        bigGif.extension(0xFE, {255, 40});
        // 63,200 sub-blocks of 255 bytes hold 16,116,000 bytes, and a last one holds 17. With
        // their length bytes this passes the 16,000,000 checked below.
        bigGif.image(QList<int>(63200, 255) + QList<int>{17});
        bigGif.trailer();
        QVERIFY(bigGif.bytes().size() > 16000000);
        add(QStringLiteral("GIF of 16.2 MB"), bigGif.bytes(), QStringLiteral("GIF"));
    }

    // Multi-picture JPEGs as cameras write them: a second, larger picture
    // after the first one's end, named by the index in APP2. The file ends
    // with the last picture, right after the first one or on a sector
    // boundary further on (where the second is found as a file of its own).
    {
        // A 640 x 480 picture at quality 95, larger than the primary, as the row names require.
        const QByteArray second = magick(QStringLiteral("second.jpg"),
                                         {QStringLiteral("-seed"), QStringLiteral("8"), QStringLiteral("-size"),
                                          QStringLiteral("640x480"), QStringLiteral("plasma:fractal"),
                                          QStringLiteral("-quality"), QStringLiteral("95")});
        const QByteArray mpf = MpfJpeg(m_plainJpeg, second);
        // exiftool reads the index as ours: its second picture is ours.
        const QString mpfPath = m_dir.filePath(QStringLiteral("mpf.jpg"));
        QVERIFY(WriteFileBytes(mpfPath, mpf));
        QProcess exiftool;
        // Asks exiftool for the binary of the second MPF image, written to standard output.
        exiftool.start(QStringLiteral("exiftool"), {QStringLiteral("-b"), QStringLiteral("-MPImage2:PreviewImage"), mpfPath});
        QVERIFY(exiftool.waitForFinished(60000));
        // Byte equality proves that the index MpfJpeg wrote leads exiftool to the second picture.
        QVERIFY(exiftool.readAllStandardOutput() == second);
        add(QStringLiteral("JPEG with an MPF second picture"), mpf, QStringLiteral("JPEG"));
        // The bytes before the second picture.
        const int primary = mpf.size() - second.size();
        // Rounds the primary up to the next 4096-byte boundary: 5,000 bytes give 3,192, and 8,192
        // bytes give 0.
        const int gap = (4096 - primary % 4096) % 4096;
        // The gap places the second picture on a 4096-byte boundary.
        add(QStringLiteral("JPEG with an MPF second picture on a sector boundary"),
            MpfJpeg(m_plainJpeg, second, gap), QStringLiteral("JPEG"));
    }
}

void TestPictureFinders::init()
{
    // Cleared before every test so the abort raised in stopEndsEveryFinder() cannot end the
    // finders of a later test.
    AbortRequested = 0;
}

// One row per exactly measured fixture. The columns it adds, fixture, sectorSize and atTheEnd, are
// the ones measures() fetches.
void TestPictureFinders::measures_data()
{
    AddMeasureRows(m_exact);
}

// Measures one fixture in a sparse source, at the given sector size and either mid-source or at
// its very end.
void TestPictureFinders::measures()
{
    QFETCH(QString, fixture);
    QFETCH(uint, sectorSize);
    QFETCH(bool, atTheEnd);
    const Fixture f = m_fixtures.value(fixture);
    // The stored preview range is used only for fixtures added with addWithPreview().
    MeasuredFile measured{finders().value(f.finder), 0, f.bytes, f.previewOffset, f.previewLength};
    if (f.wholeFilePreview) {
        measured.previewOffset = 0;
        measured.previewLength = uint32_t(f.bytes.size());
    }
    // Never below 24 MiB, and at least 4 MiB past the file. The 16.2 MB GIF gets 24 MiB; a 22 MiB
    // JPEG gets 26 MiB.
    const uint64_t imageBytes = std::max<uint64_t>(ImageBytes, uint64_t(f.bytes.size()) + (4 << 20));
    CheckMeasured(measured, imagePath(QStringLiteral("measure.img")), imageBytes, sectorSize, atTheEnd, 1 << 20);
}

// Rows whose expected size or preview differs from the file's own length: files cut short, TIFF
// chains, and RAF and MRW variants.
void TestPictureFinders::cases_data()
{
    QTest::addColumn<QString>("finder");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("next");       // placed at the sector after the file
    QTest::addColumn<quint64>("size");
    QTest::addColumn<uint>("previewOffset");
    QTest::addColumn<uint>("previewLength");

    const QByteArray jpeg = m_plainJpeg;
    // Rounds up to whole sectors: a 10,000-byte JPEG takes 20 sectors, so the expected size is
    // 10,240.
    const quint64 jpegSectors = quint64(jpeg.size() + 511) / 512;
    // Without its last two bytes the JPEG has no end, so it is expected to end where the next
    // picture starts: at the sector boundary after it. The preview spans that same size.
    QTest::newRow("JPEG without its end marker, another JPEG after it")
        << "JPEG" << jpeg.left(jpeg.size() - 2) << jpeg << jpegSectors * 512 << 0u << uint(jpegSectors * 512);
    const quint64 pngSectors = quint64(m_png.size() + 511) / 512;
    QTest::newRow("PNG without its end chunk, another PNG after it")
        << "PNG" << m_png.left(m_png.size() - 12) << m_png << pngSectors * 512 << 0u << uint(pngSectors * 512);
    {
        // The first 1,000 bytes of the PNG followed by a 12-byte end chunk. The expected size of
        // 1,012 ends at that chunk.
        QByteArray png = m_png.left(1000);
        png.append(QByteArray("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
        QTest::newRow("PNG end chunk at 1,000") << "PNG" << png << QByteArray() << quint64(1012) << 0u << 1012u;
    }
    {
        // TIFF chains of our own: two pages, the second IFD pointing back at
        // the first; a second IFD whose strip lies past the source; tiles
        // stored last to first.
        auto page = [](uint32_t strip, uint32_t bytes) {
            return QList<TiffField>{TiffField::shorts(0x0100, {10}), TiffField::shorts(0x0101, {10}),
                                    TiffField::shorts(0x0103, {1}), TiffField::longs(0x0111, {strip}),
                                    TiffField::longs(0x0117, {bytes})};
        };
        TiffWriter pages(true);
        // The strip offset starts at 0 and is then set to where the 3,000 filler bytes were
        // appended.
        const uint32_t first = pages.addIfd(page(0, 3000));
        pages.setValues(first, 3, {pages.append(Filler(3000, 81))});
        const uint32_t data = pages.append(Filler(2000, 82));
        // The second IFD takes first as its next, and setNext() links first to second. The chain
        // first → second → first closes on itself, and the whole file is still expected.
        const uint32_t second = pages.addIfd(page(data, 2000), first);
        pages.setNext(first, second);
        pages.setFirstIfd(first);
        QTest::newRow("TIFF pages, the last IFD pointing back at the first")
            << "TIFF" << pages.bytes() << QByteArray() << quint64(pages.size()) << 0u << pages.size();

        TiffWriter lost(false);
        const uint32_t one = lost.addIfd(page(0, 3000));
        lost.setValues(one, 3, {lost.append(Filler(3000, 83))});
        // Taken before the second IFD is written, so it is the end of what the first page covers.
        // That is the size expected.
        const uint32_t firstEnd = lost.size();
        // The strip offset 0xFFFF0000 lies far past the 24 MiB source.
        lost.setNext(one, lost.addIfd(page(0xFFFF0000u, 2000)));
        lost.setFirstIfd(one);
        QTest::newRow("TIFF whose second IFD's strip lies past the source")
            << "TIFF" << lost.bytes() << QByteArray() << quint64(firstEnd) << 0u << firstEnd;

        // A second IFD inside the file, after its own strip, one of whose
        // values lies past the source: it is damaged, and neither it nor
        // its strip is the file's.
        TiffWriter damaged(true);
        const uint32_t page1 = damaged.addIfd(page(0, 3000));
        damaged.setValues(page1, 3, {damaged.append(Filler(3000, 84))});
        // The end of page 1, before strip2. The damaged second IFD and its strip lie beyond it.
        const uint32_t page1End = damaged.size();
        const uint32_t strip2 = damaged.append(Filler(2000, 85));
        damaged.setNext(page1, damaged.addIfd(page(strip2, 2000)
                                              + QList<TiffField>{TiffField::lying(0x010E, Ascii, 64, 0xFFFFFF00)}));
        damaged.setFirstIfd(page1);
        QTest::newRow("TIFF whose second IFD's value lies past the source")
            << "TIFF" << damaged.bytes() << QByteArray() << quint64(page1End) << 0u << page1End;

        TiffWriter tiles(false);
        // A 32 x 32 image in 16 x 16 tiles makes four tiles. Their byte counts are 768, 700, 768
        // and 600, and their offsets are field 5.
        const uint32_t ifd = tiles.addIfd({TiffField::shorts(0x0100, {32}), TiffField::shorts(0x0101, {32}),
                                           TiffField::shorts(0x0103, {1}), TiffField::shorts(0x0142, {16}),
                                           TiffField::shorts(0x0143, {16}), TiffField::longs(0x0144, {0, 0, 0, 0}),
                                           TiffField::longs(0x0145, {768, 700, 768, 600})});
        QList<uint64_t> at = {0, 0, 0, 0};
        // Appends tile 3 first and tile 0 last, with each tile's length matching its byte count
        // above. It records every offset so field 5 points to tiles stored last to first.
        for (int t = 3; t >= 0; --t)
            at[t] = tiles.append(Filler(t == 1 ? 700 : t == 3 ? 600 : 768, uint32_t(90 + t)));
        tiles.setValues(ifd, 5, at);
        tiles.setFirstIfd(ifd);
        QTest::newRow("TIFF tiles stored last to first")
            << "TIFF" << tiles.bytes() << QByteArray() << quint64(tiles.size()) << 0u << tiles.size();
    }
    {
        // A RAF whose Exif block is in Intel order has the fixed size.
        const RafParts raf = MakeRaf(m_fixtures.value(QStringLiteral("JPEG Exif II with thumbnail")).bytes, 4000);
        QTest::newRow("RAF with an Intel-order Exif block") << "RAF" << raf.file << QByteArray()
                                                           << quint64(0xF00000) << 0u << 0u;
    }
    {
        MrwOptions o;
        // The MRW rows expect the file's own length. The first two expect no preview; the empty
        // PAD block keeps the generator's preview range.
        o.tiffBlock = false;
        const MrwParts mrw = MakeMrw(jpeg, o);
        QTest::newRow("MRW without its TIFF block") << "MRW" << mrw.file << QByteArray()
                                                   << quint64(mrw.file.size()) << 0u << 0u;
        o.tiffBlock = true;
        o.exifPointsBack = true;
        const MrwParts back = MakeMrw(jpeg, o);
        QTest::newRow("MRW whose Exif pointer leads back") << "MRW" << back.file << QByteArray()
                                                          << quint64(back.file.size()) << 0u << 0u;
        o.exifPointsBack = false;
        o.padLength = 0;
        const MrwParts empty = MakeMrw(jpeg, o);
        QTest::newRow("MRW with an empty PAD block") << "MRW" << empty.file << QByteArray()
                                                    << quint64(empty.file.size()) << empty.previewOffset
                                                    << empty.previewLength;
    }
}

// Places a case row's file at sector 300 and, if a next file is given, places it at the first
// sector after the file. For example, a 10,000-byte file puts the next one at sector 320. It then
// runs the named finder there with 512-byte sectors.
void TestPictureFinders::cases()
{
    QFETCH(QString, finder);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, next);
    QFETCH(quint64, size);
    QFETCH(uint, previewOffset);
    QFETCH(uint, previewLength);

    // 24 MiB / 512 gives a source of 49,152 sectors.
    rawfix::SparseImage image(imagePath(QStringLiteral("case.img")), ImageBytes / 512);
    const uint64_t sector = 300;
    QVERIFY(image.put(sector, file));
    if (!next.isEmpty())
        QVERIFY(image.put(sector + (uint64_t(file.size()) + 511) / 512, next));
    const FinderRun run = RunFinder(finders().value(finder), image.path(), 512, sector);
    QVERIFY(run.found);
    QCOMPARE(run.dataSize, size);
    QCOMPARE(run.previewOffset, previewOffset);
    QCOMPARE(run.previewLength, previewLength);
}

void TestPictureFinders::refuses_data()
{
    QTest::addColumn<QString>("finder");
    QTest::addColumn<QByteArray>("file");

    const QByteArray jpeg = m_plainJpeg;
    QTest::newRow("JPEG without any end marker") << "JPEG" << jpeg.left(jpeg.size() - 2);
    // A start marker followed directly by a scan marker, with the data after the first segment
    // appended.
    QTest::newRow("JPEG whose first marker opens no JPEG")
        << "JPEG" << QByteArray("\xFF\xD8\xFF\xDA", 4) + jpeg.mid(JpegSegmentsEnd(jpeg, 1) + 2);
    // An APP0 length of 1 is smaller than the two bytes of the length field itself.
    QTest::newRow("JPEG whose first segment's length cannot hold itself")
        << "JPEG" << QByteArray("\xFF\xD8\xFF\xE0\x00\x01", 6) + jpeg.mid(6);
    // FF 00 after the start marker is a stuffed byte, not a marker.
    QTest::newRow("JPEG whose start marker stands before no marker")
        << "JPEG" << QByteArray("\xFF\xD8\xFF\x00", 4) + jpeg.mid(4);
    QTest::newRow("PNG without its end chunk") << "PNG" << m_png.left(m_png.size() - 12);
    {
        // The bytes 01 00 40 06, read little-endian, give 0x06400001. That is one byte more than
        // 100 MiB (0x6400000 = 104,857,600).
        QByteArray bmp("BM");
        bmp.append(char(0x01));
        bmp.append(char(0x00));
        bmp.append(char(0x40));
        bmp.append(char(0x06));
        bmp.append(QByteArray(58, '\0'));
        QTest::newRow("BMP size field 0x6400001") << "BMP" << bmp;
    }
    {
        GifWriter g;
        g.image({255, 255, 100});
        QTest::newRow("GIF without its trailer") << "GIF" << g.bytes();
        // The same GIF with its version changed to 88a.
        QTest::newRow("GIF, a wrong version") << "GIF" << QByteArray("GIF88a").append(g.bytes().mid(6));
    }
    {
        PlainTiffOptions o;
        // NewSubfileType values 1, 4 and 3 are refused, while 0, 2 and no tag are accepted above.
        o.subfileType = 1;
        QTest::newRow("TIFF whose IFD0 is a reduced image") << "TIFF" << MakePlainTiff(o).file;
        o.subfileType = 4;
        QTest::newRow("TIFF whose IFD0 is a transparency mask") << "TIFF" << MakePlainTiff(o).file;
        o.subfileType = 3;
        QTest::newRow("TIFF whose IFD0 is a reduced page") << "TIFF" << MakePlainTiff(o).file;
    }
    {
        NefOptions o;
        o.make = "Canon";
        QTest::newRow("NEF of another maker") << "NEF" << MakeNef(m_plainJpeg, o).file;
        o.make = "NIKON CORPORATION";
        o.subfileType = 0;
        QTest::newRow("NEF whose IFD0 is the full image") << "NEF" << MakeNef(m_plainJpeg, o).file;
        // A plain TIFF, which is not a NEF, handed to the NEF finder.
        QTest::newRow("NEF finder, a plain TIFF") << "NEF" << MakePlainTiff().file;
    }
    QTest::newRow("CRW whose JPEG record is missing") << "CRW" << MakeCrw(jpeg, 5000, true).file;
    {
        QByteArray crw = MakeCrw(jpeg, 5000).file;
        // The first two bytes set to MM.
        crw.replace(0, 2, "MM");
        QTest::newRow("CRW in Motorola order") << "CRW" << crw;
    }
    {
        QByteArray x3f = MakeX3f(jpeg, 3000).file;
        // Renames the last CAMF in the file.
        x3f.replace(x3f.lastIndexOf("CAMF"), 4, "CAMX");
        QTest::newRow("X3F without a CAMF entry") << "X3F" << x3f;
        QByteArray noDirectory = MakeX3f(jpeg, 3000).file;
        noDirectory.replace(noDirectory.lastIndexOf("SECd"), 4, "SECx");
        QTest::newRow("X3F without a section directory") << "X3F" << noDirectory;
    }
    {
        QByteArray raf = MakeRaf(m_plainJpeg, 3000).file;   // JFIF: no TIFF header in the first sector
        QTest::newRow("RAF without an Exif block") << "RAF" << raf;
    }
    {
        QByteArray mrw = MakeMrw(jpeg).file;
        // Overwrites the four bytes at offset 8 with a block name the row says is not PRD.
        mrw.replace(8, 4, QByteArray("\0PRX", 4));
        QTest::newRow("MRW without its PRD block") << "MRW" << mrw;
    }
}

// Places each row's file at sector 7 of a 24 MiB source; CheckRefused then checks the finder's
// refusal.
void TestPictureFinders::refuses()
{
    QFETCH(QString, finder);
    QFETCH(QByteArray, file);
    QVERIFY(!file.isEmpty());
    CheckRefused(finders().value(finder), 0, file, imagePath(QStringLiteral("refuse.img")), ImageBytes, 7);
}

namespace {

// Takes the array by value, so each call returns a changed copy and the fixture stays intact. It
// writes width bytes low byte first: 0x100 with width 2 gives 00 01.
QByteArray withLe(QByteArray bytes, int offset, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
    return bytes;
}

// A sector that begins with "BM" and a size field of at most 100 MiB, the
// rest random: what old data holds about once in 65,536 sectors.
QByteArray randomBmSector(QRandomGenerator &random)
{
    // All 512 bytes are random at first; then BM and a size field from 0 to 0x6400000 inclusive,
    // since bounded() excludes its upper limit.
    QByteArray sector(512, '\0');
    for (char &c : sector)
        c = char(random.bounded(256));
    sector[0] = 'B';
    sector[1] = 'M';
    return withLe(sector, 2, random.bounded(0x6400001u), 4);
}

} // namespace

// Changes one field of a real header per row and records whether the BMP finder is expected to
// accept the result.
void TestPictureFinders::bmpHeader_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("found");

    // One field of a real header at a time. The Windows 3 header: pixels at
    // 54, right after the 14 + 40 header bytes.
    const QByteArray bmp = m_bmp3;
    // The file's length, used for the rows that place pixels at, before or past its end.
    const uint32_t size = uint32_t(bmp.size());
    // The pixel data starts at 54, right after the 14-byte file header and the 40-byte Windows 3
    // header.
    QCOMPARE(int(uint8_t(bmp[10])), 54);
    QTest::newRow("as written") << bmp << true;
    QTest::newRow("first reserved field not 0") << withLe(bmp, 6, 1, 2) << false;
    QTest::newRow("second reserved field not 0") << withLe(bmp, 8, 0x100, 2) << false;
    // Rejected header sizes. The pixel offset moves to 14 + size so that only the size is wrong.
    // The clamp at 200 makes 0xFFFFFFFF give 214 rather than a wrapped offset.
    for (uint32_t info : {0u, 16u, 39u, 41u, 100u, 128u, 0xFFFFFFFFu})
        QTest::addRow("header size %u", info) << withLe(withLe(bmp, 14, info, 4), 10, 14 + qMin(info, 200u), 4)
                                              << false;
    // Accepted header sizes, with the pixels right after: 52 gives 66 and 124 gives 138.
    for (uint32_t info : {52u, 56u, 64u, 108u, 124u})
        QTest::addRow("header size %u, pixels after it", info)
            << withLe(withLe(bmp, 14, info, 4), 10, 14 + info, 4) << true;
    // Planes at 26 and bits per pixel at 28, which follow the 4-byte width and height in the
    // 40-byte header.
    for (uint32_t planes : {0u, 2u, 0xFFFFu})
        QTest::addRow("%u planes", planes) << withLe(bmp, 26, planes, 2) << false;
    for (uint32_t bits : {0u, 2u, 3u, 5u, 12u, 48u, 64u})
        QTest::addRow("%u bits per pixel", bits) << withLe(bmp, 28, bits, 2) << false;
    // Depths accepted in the header alone, although the pixels were written at 24 bits.
    for (uint32_t bits : {1u, 4u, 8u, 16u, 32u})
        QTest::addRow("%u bits per pixel in the header", bits) << withLe(bmp, 28, bits, 2) << true;
    // Pixel offsets 0 and 53 lie inside the 54 header bytes, and offsets at or past the file's
    // length lie outside it. Only size - 1, the last byte, is accepted.
    QTest::newRow("pixels at 0") << withLe(bmp, 10, 0, 4) << false;
    QTest::newRow("pixels inside the headers") << withLe(bmp, 10, 53, 4) << false;
    QTest::newRow("pixels at the file's end") << withLe(bmp, 10, size, 4) << false;
    QTest::newRow("pixels past the file's end") << withLe(bmp, 10, 0xFFFFFFF0u, 4) << false;
    QTest::newRow("pixels at the last byte") << withLe(bmp, 10, size - 1, 4) << true;
    // A size field of 0, or one below the pixel offset of 54, is refused.
    QTest::newRow("size field 0") << withLe(bmp, 2, 0, 4) << false;
    QTest::newRow("size field below the pixel offset") << withLe(bmp, 2, 40, 4) << false;
    {
        // BM followed by 62 zero bytes: 64 bytes in all.
        QByteArray zeros("BM");
        zeros.append(QByteArray(62, '\0'));
        QTest::newRow("nothing but BM") << zeros << false;
    }

    // The core header holds planes and depth at 22 and 24.
    const QByteArray core = m_bmp2;
    QTest::newRow("core header as written") << core << true;
    QTest::newRow("core header, 0 planes") << withLe(core, 22, 0, 2) << false;
    QTest::newRow("core header, 7 bits per pixel") << withLe(core, 24, 7, 2) << false;
    // 25 lies inside the 14 + 12 = 26 bytes of the file header and the core header.
    QTest::newRow("core header, pixels inside it") << withLe(core, 10, 25, 4) << false;

    // A fixed seed gives the same 24 random sectors on every run. All of them are expected to be
    // refused.
    QRandomGenerator random(20260522);
    for (int i = 0; i < 24; ++i)
        QTest::addRow("random sector %d starting with BM", i) << randomBmSector(random) << false;
}

// Refused rows go to CheckRefused at sector 7. Accepted rows are placed at sector 7 and must be
// found at their exact length, with a preview spanning the whole file.
void TestPictureFinders::bmpHeader()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, found);
    if (!found) {
        CheckRefused(FindBmpSize, 0, file, imagePath(QStringLiteral("bmp.img")), ImageBytes, 7);
        return;
    }
    rawfix::SparseImage image(imagePath(QStringLiteral("bmp.img")), ImageBytes / 512);
    QVERIFY(image.put(7, file));
    const FinderRun run = RunFinder(FindBmpSize, image.path(), 512, 7);
    QVERIFY(run.found);
    QCOMPARE(run.dataSize, quint64(file.size()));
    QCOMPARE(run.previewOffset, 0u);
    QCOMPARE(run.previewLength, uint32_t(file.size()));
}

void TestPictureFinders::scanOfSectorsStartingWithBm()
{
    // A source of old data where every sector begins with "BM" and a size
    // field the old rule took, and two real pictures among them: only the
    // two are filed.
    const QString table = imagePath(QStringLiteral("bmp.cfg"));
    // The signature table holds only row 16.
    QVERIFY(WriteBuiltTable(table, {16}));
    const uint64_t sectors = 4096;
    rawfix::SparseImage image(imagePath(QStringLiteral("junk.img")), sectors);
    QRandomGenerator random(7);
    QByteArray junk;
    // 4,096 random BM sectors, 2 MiB, fill the whole source.
    for (uint64_t s = 0; s < sectors; ++s)
        junk += randomBmSector(random);
    QVERIFY(image.put(0, junk));
    // The real pictures overwrite the random sectors from 1000 and 3000.
    QVERIFY(image.put(1000, m_bmp3));
    QVERIFY(image.put(3000, m_bmp2));
    const QList<ScannedFile> found = ScanImage(image.path(), 512, sectors, table);
    QStringList names;
    for (const ScannedFile &f : found)
        names << QStringLiteral("%1 %2").arg(f.name).arg(f.dataSize);
    // Exactly these two files, named by their first sector, and no file from the random sectors.
    QCOMPARE(names, (QStringList{QStringLiteral("1000.BMP %1").arg(m_bmp3.size()),
                                 QStringLiteral("3000.BMP %1").arg(m_bmp2.size())}));
}

void TestPictureFinders::jpegEndMarker_data()
{
    QTest::addColumn<QList<uint>>("offsets");
    QTest::addColumn<QList<uint>>("lengths");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<int>("markerAt");   // FF D9 at this offset of the file; -1 none
    QTest::addColumn<quint64>("size");

    // The strips end at 5000 + 3000 = 8000 and at 1000 + 4000 = 5000. The later end counts
    // whatever the order, and the marker at 8010 gives 8012.
    QTest::newRow("strips out of order, marker 10 bytes after their end")
        << QList<uint>{5000, 1000} << QList<uint>{3000, 4000} << 0u << 8010 << quint64(8012);
    QTest::newRow("marker right at the end of the strips")
        << QList<uint>{1000} << QList<uint>{7000} << 0u << 8000 << quint64(8002);
    // 11,000 lies 3,000 bytes past the strips' end of 8,000, which is beyond 5 × 512 = 2,560
    // bytes. The strips' end is the size.
    QTest::newRow("no marker within 5 sectors: the strips' end")
        << QList<uint>{1000} << QList<uint>{7000} << 0u << 11000 << quint64(8000);
    // Mode 2 reaches 500 × 512 = 256,000 bytes, so the marker at 11,000 is found, giving 11,002.
    QTest::newRow("mode 2 looks 500 sectors far")
        << QList<uint>{1000} << QList<uint>{7000} << 2u << 11000 << quint64(11002);
    // The strips end at 0x6000000 + 0x400000 = 0x6400000. With no marker, the size is 0x1400000
    // (20 MiB).
    QTest::newRow("above 100 MiB: 20 MiB")
        << QList<uint>{0x6000000} << QList<uint>{0x400000} << 0u << -1 << quint64(0x1400000);
    QTest::newRow("nothing collected") << QList<uint>{} << QList<uint>{} << 0u << -1 << quint64(0);
}

// Fills the finder's strip lists as a TIFF walk would, then calls FindJpegEndMarker from sector 20
// in the given mode.
void TestPictureFinders::jpegEndMarker()
{
    QFETCH(QList<uint>, offsets);
    QFETCH(QList<uint>, lengths);
    QFETCH(uint, mode);
    QFETCH(int, markerAt);
    QFETCH(quint64, size);

    // 8,192 sectors make a 4 MiB source.
    rawfix::SparseImage image(imagePath(QStringLiteral("end.img")), 8192);
    // Writes the marker at markerAt bytes from sector 20, where the finder starts, so offsets
    // count from the file's first byte.
    if (markerAt >= 0)
        QVERIFY(image.put(20, QByteArray("\xFF\xD9", 2), uint32_t(markerAt)));

    SizeFinderScratch scratch;
    for (int i = 0; i < offsets.size(); ++i)
        scratch.stripOffsets[size_t(i)] = offsets[i];
    for (int i = 0; i < lengths.size(); ++i)
        scratch.stripLengths[size_t(i)] = lengths[i];
    scratch.stripOffsetCount = uint32_t(offsets.size());
    scratch.stripLengthCount = uint32_t(lengths.size());

    // The harness hands the size back through dataSize.
    const FinderRun run = RunFinder(
        [](SizeFinderContext &ctx) {
            ctx.dataSize = FindJpegEndMarker(ctx, ctx.variant);
            return true;
        },
        image.path(), 512, 20, mode, &scratch);
    QCOMPARE(run.dataSize, size);
    // The lists are left empty for the next file.
    QCOMPARE(scratch.stripOffsetCount, 0u);
    QCOMPARE(scratch.stripLengthCount, 0u);
    QVERIFY(std::all_of(scratch.stripOffsets.begin(), scratch.stripOffsets.end(), [](uint32_t v) { return v == 0; }));
    QVERIFY(std::all_of(scratch.stripLengths.begin(), scratch.stripLengths.end(), [](uint32_t v) { return v == 0; }));
}

void TestPictureFinders::hostile_data()
{
    QTest::addColumn<QString>("finder");
    QTest::addColumn<QByteArray>("file");

    // Writes one IFD of the given fields and returns the file's bytes.
    auto tiff = [](bool big, const QList<TiffField> &fields, uint32_t ifd0 = 0) {
        TiffWriter w(big);
        const uint32_t at = w.addIfd(fields);
        w.setFirstIfd(ifd0 ? ifd0 : at);
        return w.bytes();
    };
    // NewSubfileType 0, which the finder accepts, so the rows reach the fields after it.
    const TiffField subfile0 = TiffField::longs(0x00FE, {0});
    QTest::newRow("TIFF IFD0 past the media") << "TIFF" << tiff(false, {subfile0}, 0xFFFFFFF0);
    QTest::newRow("TIFF IFD0 offset 0") << "TIFF" << tiff(true, {subfile0}, 0);
    // The strips claim 2^30 entries, whose values lie at 0x100 and 0x200. At 4 bytes each, that is
    // 4 GiB of values.
    QTest::newRow("TIFF 2^30 strips") << "TIFF"
        << tiff(false, {subfile0, TiffField::lying(0x0111, Long, 1u << 30, 0x100),
                        TiffField::lying(0x0117, Long, 1u << 30, 0x200)});
    // The strip's end, 0x40 + 0xFFFFFFF8 = 0x100000038, does not fit in 32 bits.
    QTest::newRow("TIFF strip lengths 0xFFFFFFF8") << "TIFF"
        << tiff(true, {subfile0, TiffField::longs(0x0111, {0x40}), TiffField::longs(0x0117, {0xFFFFFFF8})});
    QTest::newRow("TIFF strip lengths 0") << "TIFF"
        << tiff(false, {subfile0, TiffField::longs(0x0111, {0x40}), TiffField::longs(0x0117, {0})});
    // An ASCII value of 0xFFFFFFF8 bytes claimed at offset 0xFFFFFF00.
    QTest::newRow("TIFF values past the media") << "TIFF"
        << tiff(false, {subfile0, TiffField::longs(0x0111, {0x40}), TiffField::longs(0x0117, {10}),
                        TiffField::lying(0x0110, Ascii, 0xFFFFFFF8, 0xFFFFFF00)});
    {
        // 65,535 entries claimed, a few present.
        QByteArray b = tiff(false, {subfile0});
        // Overwrites the two bytes at offset 8, the count the row claims, with FF FF.
        b[8] = char(0xFF);
        b[9] = char(0xFF);
        QTest::newRow("TIFF 65535 entries") << "TIFF" << b;
    }
    // A Make value claimed at 0x80, and 2^30 SubIFD offsets claimed at 0xFFFFFF00.
    QTest::newRow("NEF SubIFDs 2^30 past the media") << "NEF"
        << tiff(true, {TiffField::longs(0x00FE, {1}), TiffField::lying(0x010F, Ascii, 6, 0x80),
                       TiffField::lying(0x014A, Long, 1u << 30, 0xFFFFFF00)});
    {
        // The only SubIFD is IFD0 itself: a cycle.
        TiffWriter w(true);
        // The SubIFD field points at offset 8, and IFD0's next IFD is itself.
        const uint32_t ifd0 = w.addIfd({TiffField::longs(0x00FE, {1}), TiffField::ascii(0x010F, "NIKON"),
                                        TiffField::longs(0x014A, {8})});
        w.setFirstIfd(ifd0);
        w.setNext(ifd0, ifd0);
        QTest::newRow("NEF SubIFD is IFD0") << "NEF" << w.bytes();
    }
    {
        // The 20-byte JFIF opening, followed by 2,000 segments of 4 bytes each whose length is 0.
        // A length of 0 is below the two bytes of the field itself, so stepping by it would not
        // move forward.
        QByteArray j("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
        for (int i = 0; i < 2000; ++i)
            j.append(QByteArray("\xFF\xDB\x00\x00", 4));
        QTest::newRow("JPEG segments of length 0") << "JPEG" << j;
        // The APP0 length 0xFFFF claims 65,535 bytes in a file of 10 bytes.
        QByteArray k("\xFF\xD8\xFF\xE0\xFF\xFFJFIF", 10);
        QTest::newRow("JPEG APP0 length 0xFFFF, nothing after") << "JPEG" << k;
        // An Exif APP1 whose length is 0, followed by the start of a TIFF header.
        QByteArray e("\xFF\xD8\xFF\xE1\x00\x00Exif\0\0MM\0*", 16);
        QTest::newRow("JPEG Exif length 0") << "JPEG" << e;
    }
    {
        MrwOptions o;
        o.padLength = 0xFFFFFFF8;
        o.padLies = true;
        QTest::newRow("MRW block length 0xFFFFFFF8") << "MRW" << MakeMrw(m_plainJpeg, o).file;
        QByteArray mrw = MakeMrw(m_plainJpeg).file;
        // The four bytes at offset 4, which the row names the data offset, set to FF FF FF F0.
        mrw[4] = char(0xFF);
        mrw[5] = char(0xFF);
        mrw[6] = char(0xFF);
        mrw[7] = char(0xF0);
        QTest::newRow("MRW data offset past the media") << "MRW" << mrw;
        QByteArray prd = MakeMrw(m_plainJpeg).file;
        // The four bytes at offset 12, the PRD length according to the row, set to FF FF FF F8.
        prd[12] = char(0xFF);
        prd[13] = char(0xFF);
        prd[14] = char(0xFF);
        prd[15] = char(0xF8);
        QTest::newRow("MRW PRD length 0xFFFFFFF8") << "MRW" << prd;
    }
    {
        QByteArray x3f = MakeX3f(m_plainJpeg, 1000).file;
        const int dir = int(x3f.lastIndexOf("SECd"));
        // The bytes F8 FF FF FF, 8 bytes past the last SECd, give a directory entry count of
        // 0xFFFFFFF8 when read little-endian.
        for (int i = 0; i < 4; ++i)
            x3f[dir + 8 + i] = char(i == 0 ? 0xF8 : 0xFF);
        QTest::newRow("X3F 0xFFFFFFF8 directory entries") << "X3F" << x3f;
    }
    {
        QByteArray raf = MakeRaf(m_fixtures.value(QStringLiteral("JPEG Exif MM with thumbnail")).bytes, 1000).file;
        // Sets the 8 bytes from offset 100 to FF, which the row names as the raw data's place.
        for (int i = 100; i < 108; ++i)
            raf[i] = char(0xFF);
        QTest::newRow("RAF raw data past the media") << "RAF" << raf;
    }
    {
        // A 13-byte GIF89a header, then 5,000 empty graphic control extensions of 3 bytes each
        // (15,000 bytes), with no trailer.
        QByteArray gif("GIF89a\x10\x00\x08\x00\x00\x00\x00", 13);
        for (int i = 0; i < 5000; ++i)
            gif.append(QByteArray("\x21\xF9\x00", 3));
        QTest::newRow("GIF of empty extensions, no trailer") << "GIF" << gif;
    }
    {
        QByteArray crw = MakeCrw(m_plainJpeg, 100).file;
        // Finds the last occurrence of the four-byte entry pattern and overwrites the 8 bytes that
        // start 16 bytes after it.
        const int dir = int(crw.lastIndexOf(QByteArray("\x03\x00\x05\x20", 4)));
        for (int i = 0; i < 8; ++i)
            crw[dir + 16 + i] = char(0xFF);
        QTest::newRow("CRW JPEG record past the media") << "CRW" << crw;
    }
}

// Only requires the finder to end on each hostile row near both ends of a source. It then records
// the row for the scan that follows.
void TestPictureFinders::hostile()
{
    QFETCH(QString, finder);
    QFETCH(QByteArray, file);
    // Ends, whatever it finds; the scan cuts what it files (below).
    QList<FinderRun> runs;
    QVERIFY(RunNearBothEnds(finders().value(finder), 0, file, imagePath(QStringLiteral("hostile.img")), &runs));
    // The data tag is the key, so each row is kept once.
    m_hostile.insert(QString::fromLatin1(QTest::currentDataTag()), file);
    m_hostileFinder.insert(QString::fromLatin1(QTest::currentDataTag()), finder);
}

void TestPictureFinders::hostileScanStaysInsideTheSource()
{
    // Every hostile file in one image, the last at its very end: whatever is
    // filed lies within the source.
    QVERIFY(!m_hostile.isEmpty());
    const QString table = imagePath(QStringLiteral("pictures.cfg"));
    QVERIFY(WriteBuiltTable(table, PictureRows));
    // 16 MiB makes 32,768 sectors.
    const uint64_t sectors = (16ull << 20) / 512;
    rawfix::SparseImage image(imagePath(QStringLiteral("hostilescan.img")), sectors);
    uint64_t sector = 0;
    // QMap gives the files in sorted tag order.
    const QList<QByteArray> files = m_hostile.values();
    for (int i = 0; i < files.size(); ++i) {
        const QByteArray &file = files[i];
        // Each file goes at the running sector, except the last, which is aligned so it ends at
        // the source's final sector.
        const uint64_t at = i + 1 == files.size() ? sectors - (uint64_t(file.size()) + 511) / 512 : sector;
        QVERIFY(image.put(at, file));
        // Moves past the file's whole sectors and leaves an 8-sector gap before the next file.
        sector += (uint64_t(file.size()) + 511) / 512 + 8;
    }
    const QList<ScannedFile> found = ScanImage(image.path(), 512, sectors, table);
    // Whatever is filed must end within the source, even if a finder reports a wrong size.
    for (const ScannedFile &f : found)
        QVERIFY2(f.sector * 512 + f.dataSize <= sectors * 512, qPrintable(f.name));
}

void TestPictureFinders::stopEndsEveryFinder()
{
    // Each exact fixture, in turn, at sector 10 of an 8 MiB source with the abort flag raised.
    for (const QString &name : qAsConst(m_exact)) {
        const Fixture f = m_fixtures.value(name);
        if (f.finder == QLatin1String("BMP"))
            continue;   // measured from one field, nothing to stop
        rawfix::SparseImage image(imagePath(QStringLiteral("stop.img")), 16384);
        QVERIFY(image.put(10, f.bytes));
        // Raised just before the run and lowered right after it, so only this finder sees it.
        AbortRequested = 1;
        const FinderRun run = RunFinder(finders().value(f.finder), image.path(), 512, 10);
        AbortRequested = 0;
        QVERIFY2(!run.found, qPrintable(name));
    }
}

void TestPictureFinders::scanBackToBack_data()
{
    QTest::addColumn<uint>("sectorSize");
    QTest::newRow("512-byte sectors") << 512u;
    QTest::newRow("4096-byte sectors") << 4096u;
}

void TestPictureFinders::scanBackToBack()
{
    // Every picture laid back to back from sector 1, the last one at the
    // very end of the source, and scanned with the signature table's rows
    // of these formats: each is filed under its format at its exact size.
    QFETCH(uint, sectorSize);
    const QString table = imagePath(QStringLiteral("pictures.cfg"));
    QVERIFY(WriteBuiltTable(table, PictureRows));

    // The folder each format's files are filed under in the scan.
    const QMap<QString, QString> folderOf = {
        {QStringLiteral("JPEG"), QStringLiteral("JPEG Images")}, {QStringLiteral("TIFF"), QStringLiteral("TIFF Images")},
        {QStringLiteral("NEF"), QStringLiteral("Nikon")}, {QStringLiteral("CRW"), QStringLiteral("Cannon (CRW)")},
        {QStringLiteral("RAF"), QStringLiteral("Fuji")}, {QStringLiteral("X3F"), QStringLiteral("Sigma")},
        {QStringLiteral("MRW"), QStringLiteral("Minolta")}, {QStringLiteral("BMP"), QStringLiteral("BMP Images")},
        {QStringLiteral("GIF"), QStringLiteral("GIF Images")}, {QStringLiteral("PNG"), QStringLiteral("PNG Images")},
    };
    QList<FiledFile> files;
    for (const QString &name : qAsConst(m_exact)) {
        const Fixture f = m_fixtures.value(name);
        // Fixtures with a stored range are filed with that preview; the others are filed with a
        // whole-file preview.
        files.append({name, f.bytes, folderOf.value(f.finder), f.finder, !f.wholeFilePreview, f.previewOffset,
                      f.previewLength});
    }
    // Lays the files back to back from sector 1, the last at the very end of the source, and scans
    // with the picture rows of the table.
    CheckBackToBackScan(files, imagePath(QStringLiteral("scan.img")), sectorSize, table);
}

// A main function without a GUI application, which runs this test class.
QTEST_GUILESS_MAIN(TestPictureFinders)
#include "tst_picturefinders.moc"
