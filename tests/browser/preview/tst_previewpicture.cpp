// Pictures whose headers declare sizes: the canvas each declares, whether the
// preview takes it, and what it decodes. Hostile headers are written here
// byte by byte (a huge screen, frame or picture on a few bytes); ordinary
// pictures come from ImageMagick. A picture is either refused before any
// reader sees it or decoded to a bounded canvas; bytes of no format of the
// five are given to no reader, also those Qt's other readers would take.

#include "rawpicturegen.h"

#include "browser/preview/picturecanvas.h"
#include "browser/preview/previewpicture.h"

#include <QtTest>

namespace {

// value in width bytes, little- or big-endian.
QByteArray number(uint32_t value, int width, bool big)
{
    QByteArray b(width, '\0');
    for (int i = 0; i < width; ++i)
        b[big ? width - 1 - i : i] = char(value >> (8 * i));
    return b;
}
QByteArray le16(uint32_t v) { return number(v, 2, false); }
QByteArray le32(uint32_t v) { return number(v, 4, false); }
QByteArray be16(uint32_t v) { return number(v, 2, true); }
QByteArray be32(uint32_t v) { return number(v, 4, true); }

// A GIF without colour tables: its logical screen and one-pixel-coded frames
// (left, top, width, height), each drawing pixel 0 and stopping there.
QByteArray gif(uint32_t width, uint32_t height, const QList<QRect> &frames)
{
    QByteArray b = QByteArray("GIF89a") + le16(width) + le16(height) + QByteArray(3, '\0');
    for (const QRect &f : frames) {
        b += '\x2C' + le16(uint32_t(f.x())) + le16(uint32_t(f.y())) + le16(uint32_t(f.width()))
             + le16(uint32_t(f.height())) + '\0';
        b += QByteArray("\x02\x02\x44\x01\x00", 5);   // clear, pixel 0, end
    }
    return b + ';';
}

// A JPEG header of the given frame marker, one or three components, a first
// scan of scanComponents of them, and Huffman tables whose one-bit codes make
// zero bits a valid scan of flat blocks; then padding zero bits and the end.
QByteArray jpeg(uint8_t frameMarker, uint32_t width, uint32_t height, int components, int scanComponents,
                int padding)
{
    const auto segment = rawpic::JpegSegment;
    QByteArray frame = QByteArray(1, 8) + be16(height) + be16(width) + char(components);
    for (int c = 1; c <= components; ++c)
        frame += QByteArray(1, char(c)) + '\x11' + '\0';
    QByteArray scan(1, char(scanComponents));
    for (int c = 1; c <= scanComponents; ++c)
        scan += QByteArray(1, char(c)) + '\0';
    scan += QByteArray("\x00\x3F\x00", 3);
    const QByteArray oneCode = QByteArray(1, 1) + QByteArray(15, '\0') + '\0';
    return QByteArray("\xFF\xD8", 2) + segment(0xDB, QByteArray(1, '\0') + QByteArray(64, 1))
           + segment(frameMarker, frame) + segment(0xC4, '\0' + oneCode + '\x10' + oneCode) + segment(0xDA, scan)
           + QByteArray(padding, '\0') + QByteArray("\xFF\xD9", 2);
}

// An RGBA PNG; whole rows of zeros when filled, else an image-data chunk of
// a few bytes.
QByteArray png(uint32_t width, uint32_t height, bool filled)
{
    QByteArray data;
    if (filled)
        data = qCompress(QByteArray(qsizetype(height) * (1 + width * 4), '\0'), 9).mid(4);
    else
        data = qCompress(QByteArray(8, '\0')).mid(4);
    return QByteArray("\x89PNG\r\n\x1A\n", 8)
           + rawpic::PngChunk("IHDR", be32(width) + be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5), 13)
           + rawpic::PngChunk("IDAT", data, uint32_t(data.size())) + rawpic::PngChunk("IEND", QByteArray(), 0);
}

// A BMP of the given bits a pixel and compression, a grey palette when it
// has one, then data.
QByteArray bmp(int32_t width, int32_t height, int bits, uint32_t compression, const QByteArray &data)
{
    QByteArray palette;
    if (bits <= 8)
        for (int i = 0; i < (1 << bits); ++i)
            palette += QByteArray(3, char(i)) + '\0';
    const uint32_t offset = uint32_t(14 + 40 + palette.size());
    return QByteArray("BM") + le32(offset + uint32_t(data.size())) + le32(0) + le32(offset) + le32(40)
           + le32(uint32_t(width)) + le32(uint32_t(height)) + le16(1) + le16(uint32_t(bits)) + le32(compression)
           + le32(uint32_t(data.size())) + le32(2835) + le32(2835) + le32(0) + le32(0) + palette + data;
}

// A little-endian grey TIFF or BigTIFF of one PackBits strip of two bytes
// (at stripAt when given), samples a pixel as given.
QByteArray tiff(uint32_t width, uint32_t height, bool bigTiff, uint32_t samples = 1, uint32_t stripAt = 0)
{
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const QList<Entry> entries = {{256, 4, width}, {257, 4, height}, {258, 3, 8},       {259, 3, 32773},
                                  {262, 3, 1},     {273, 4, 0},      {277, 3, samples}, {278, 4, height},
                                  {279, 4, 2}};
    const uint32_t ifd = bigTiff ? 16 : 8;
    const uint32_t strip = ifd + (bigTiff ? 8 + 20 * 9 + 8 : 2 + 12 * 9 + 4);
    QByteArray b = bigTiff ? QByteArray("II+\0", 4) + le16(8) + le16(0) + le32(ifd) + le32(0)
                           : QByteArray("II*\0", 4) + le32(ifd);
    b += bigTiff ? le32(9) + le32(0) : le16(9);
    for (const Entry &e : entries) {
        const uint32_t value = e.tag == 273 ? (stripAt ? stripAt : strip) : e.value;
        b += le16(e.tag) + le16(e.type) + (bigTiff ? le32(1) + le32(0) : le32(1));
        b += (e.type == 3 ? le16(value) + le16(0) : le32(value)) + (bigTiff ? le32(0) : QByteArray());
    }
    b += bigTiff ? QByteArray(8, '\0') : QByteArray(4, '\0');
    return b + QByteArray("\x00\x00", 2);
}

QString sizeText(uint64_t width, uint64_t height)
{
    return QStringLiteral("%1x%2").arg(width).arg(height);
}

// "none", or the picture shown and its own size, "WxH (full WxH)".
QString shown(const PreviewPicture &picture)
{
    if (picture.outcome != PreviewPicture::Decoded)
        return QStringLiteral("none");
    return QStringLiteral("%1 (%2)").arg(
        sizeText(uint64_t(picture.image.width()), uint64_t(picture.image.height())),
        sizeText(uint64_t(picture.fullSize.width()), uint64_t(picture.fullSize.height())));
}

} // namespace

class TestPreviewPicture : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void declaredSizes_data();
    void declaredSizes();
    void readerOfTheSignature_data();
    void readerOfTheSignature();
    void decodedSizes_data();
    void decodedSizes();

private:
    QByteArray magick(const QString &name, const QStringList &arguments)
    {
        return rawpic::Magick(m_dir.path(), name, arguments);
    }
    QTemporaryDir m_dir;
};

void TestPreviewPicture::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestPreviewPicture::declaredSizes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("canvas");    // the canvas declared, "WxH" (a GIF's cut to its frames)
    QTest::addColumn<bool>("sizesHold");
    QTest::addColumn<QString>("expected");  // "none", or the picture "WxH (full WxH)"

    // --- GIF: the canvas is the screen cut to what the frames draw ---
    {
        // 27 bytes: a screen of 65288 x 448 around a 1 x 1 frame, as found.
        const QByteArray found = QByteArray("GIF89a") + le16(65288) + le16(448) + QByteArray(3, '\0') + '\x2C'
                                 + le16(0) + le16(0) + le16(1) + le16(1) + '\0' + QByteArray("\x02\x01\x44\x00", 4);
        QCOMPARE(found.size(), 27);
        QTest::newRow("GIF screen of 65288 x 448 around a 1 x 1 frame") << found << "1x1" << true << "1x1 (1x1)";
    }
    QTest::newRow("GIF whose second frame reaches further")
        << gif(100, 100, {QRect(0, 0, 10, 10), QRect(50, 40, 10, 10)}) << "60x50" << true << "60x50 (60x50)";
    QTest::newRow("GIF screen of 0 x 0 around a frame at 1,1")
        << gif(0, 0, {QRect(1, 1, 3, 2)}) << "4x3" << true << "4x3 (4x3)";
    // Where the walk finds no frame the reader may still find one (below),
    // and then makes the whole screen.
    QTest::newRow("GIF screen of 65288 x 448 without a frame") << gif(65288, 448, {}) << "65288x448" << false
                                                               << "none";
    QTest::newRow("GIF 1 x 1 frame at the far corner of 65288 x 448")
        << gif(65288, 448, {QRect(65287, 447, 1, 1)}) << "65288x448" << false << "none";
    QTest::newRow("GIF frame of 2000 x 2000 drawn by two bytes")
        << gif(2000, 2000, {QRect(0, 0, 2000, 2000)}) << "2000x2000" << false << "none";
    // The reader disbelieves a screen more than 2000 wide and ten times its
    // frame's width: the size it declares is the frame's right edge, while
    // it decodes the screen. A size it declares beyond the limit is refused;
    // below it, what was decoded is what is scaled and reported.
    QTest::newRow("GIF screen of 2010 x 300 whose reader declares 60001 x 300")
        << gif(2010, 300, {QRect(60000, 0, 1, 300)}) << "2010x300" << true << "none";
    QTest::newRow("GIF screen of 2010 x 300 whose reader declares 3001 x 300")
        << gif(2010, 300, {QRect(3000, 0, 1, 300)}) << "2010x300" << true << "495x73 (2010x300)";
    QTest::newRow("GIF of ImageMagick")
        << magick("gradient.gif", {"-size", "640x480", "gradient:red-blue"}) << "640x480" << true << "313x235 (640x480)";

    // A graphic-control extension whose first block is empty: the walk takes
    // it as ended, the reader reads the next block size too, so the walk
    // stops where the reader goes on to the frame.
    const QByteArray emptyExtension("\x21\xF9\x00", 3);
    const QByteArray twoColours("\xF0\x00\x00\x00\x00\x00\xFF\x00\x00", 9);
    const auto frame = [](uint32_t width, uint32_t height) {
        return '\x2C' + le16(0) + le16(0) + le16(width) + le16(height) + '\0';
    };
    {
        // 36 bytes, as found: the reader made a canvas of the whole screen.
        const QByteArray found =
            QByteArray::fromHex("474946383961401fa00ff000000000ff00000021f900002c000000000c004a0000028c84");
        QCOMPARE(found.size(), 36);
        QTest::newRow("GIF screen of 8000 x 4000 whose walk stops at an empty extension")
            << found << "8000x4000" << false << "none";
    }
    {
        // 42 bytes: a screen of 0 rows, which the reader takes from the
        // frame the walk did not reach.
        const QByteArray rows = QByteArray("GIF89a") + le16(20) + le16(0) + twoColours + emptyExtension + '\0'
                                + frame(20, 2314) + QByteArray("\x02\x06\x8C\x2D\x99\x87\x2A\x1C\x00", 9);
        QCOMPARE(rows.size(), 42);
        QTest::newRow("GIF screen of 20 x 0 whose walk stops before its frame of 20 x 2314")
            << rows << "20x0" << false << "none";
    }
    {
        // The byte after the empty block is 0x2C: a frame of nothing to the
        // walk, a block of 44 bytes to the reader, which finds its frame
        // after them and makes its edges the sides of 0 the cut gave it.
        QByteArray nothing = QByteArray("GIF89a") + le16(20) + le16(10) + QByteArray(3, '\0') + emptyExtension
                             + frame(0, 0) + QByteArray("\x02\x00", 2);
        nothing += QByteArray(17 + 44 - int(nothing.size()), '\0');
        nothing += '\0' + frame(20, 2314) + QByteArray("\x02\x02\x44\x01\x00;", 6);
        QTest::newRow("GIF screen of 20 x 10 cut to a frame of nothing before one of 20 x 2314")
            << nothing << "0x0" << false << "none";
    }
    // Held to its screen, the same GIF is drawn.
    QTest::newRow("GIF screen of 20 x 10 whose walk stops before its frame of 20 x 2314")
        << QByteArray("GIF89a") + le16(20) + le16(10) + twoColours + emptyExtension + '\0' + frame(20, 2314)
               + QByteArray("\x02\x02\x44\x01\x00;", 6)
        << "20x10" << true << "20x10 (20x10)";

    // --- JPEG: read in one pass it decodes scaled; else it is held whole ---
    QTest::newRow("JPEG of 40000 x 40000 on a few bytes")
        << jpeg(0xC0, 40000, 40000, 1, 1, 4) << "40000x40000" << false << "none";
    QTest::newRow("JPEG of 2000 x 2000 on a few bytes")
        << jpeg(0xC0, 2000, 2000, 1, 1, 4) << "2000x2000" << false << "none";
    // Two zero bits code a flat block; a byte for every 512 pixels is the
    // least a picture can take.
    QTest::newRow("JPEG of 4097 x 4096 in one pass")
        << jpeg(0xC0, 4097, 4096, 1, 1, 513 * 512 / 4) << "4097x4096" << true << "235x235 (4097x4096)";
    QTest::newRow("JPEG of 16385 x 16384 in one pass")
        << jpeg(0xC0, 16385, 16384, 1, 1, 16385 * 16384 / 512) << "16385x16384" << false << "none";
    QTest::newRow("progressive JPEG of 4097 x 4096")
        << jpeg(0xC2, 4097, 4096, 1, 1, 4097 * 4096 / 512) << "4097x4096" << false << "none";
    QTest::newRow("JPEG of 4097 x 4096 in a scan a component")
        << jpeg(0xC0, 4097, 4096, 3, 1, 4097 * 4096 / 512) << "4097x4096" << false << "none";
    QTest::newRow("JPEG photo of 4000 x 3000")
        << magick("photo.jpg", {"-size", "4000x3000", "gradient:red-blue", "-quality", "85"}) << "4000x3000" << true
        << "313x235 (4000x3000)";
    QTest::newRow("progressive JPEG photo of 4000 x 3000")
        << magick("progressive.jpg", {"-size", "4000x3000", "gradient:red-blue", "-interlace", "Plane"})
        << "4000x3000" << true << "313x235 (4000x3000)";

    // --- PNG: read row by row, every row passes through ---
    QTest::newRow("PNG of 20000 x 20000 on a few bytes") << png(20000, 20000, false) << "20000x20000" << false << "none";
    QTest::newRow("PNG of 4097 x 4096") << png(4097, 4096, true) << "4097x4096" << false << "none";
    QTest::newRow("PNG of 4096 x 4096, read scaled") << png(4096, 4096, true) << "4096x4096" << true
                                                     << "235x235 (4096x4096)";

    // --- BMP: a run-length picture is made whole, runs or not ---
    const QByteArray endOfBitmap("\x00\x01", 2);
    QTest::newRow("RLE8 BMP of 8000 x 4000 that ends at once")
        << bmp(8000, 4000, 8, 1, endOfBitmap) << "8000x4000" << false << "none";
    QTest::newRow("RLE8 BMP of 2000 x 2000 that ends at once")
        << bmp(2000, 2000, 8, 1, endOfBitmap) << "2000x2000" << false << "none";
    QTest::newRow("RLE8 BMP of 1000 x 1000 that ends at once")
        << bmp(1000, 1000, 8, 1, endOfBitmap) << "1000x1000" << true << "235x235 (1000x1000)";
    QTest::newRow("top-down BMP of 4096 x 4097")
        << bmp(4096, -4097, 24, 0, QByteArray(4096 * 3, '\0')) << "4096x4097" << false << "none";
    QTest::newRow("RLE8 BMP of ImageMagick")
        << rawpic::MagickAs(m_dir.path(), QStringLiteral("rle.bmp"), QStringLiteral("BMP3"),
                            {"-size", "640x480", "gradient:red-blue", "-type", "palette", "-compress", "RLE"})
        << "640x480" << true << "313x235 (640x480)";

    // --- TIFF and BigTIFF: held whole ---
    QTest::newRow("TIFF of 8000 x 4000 in a strip of two bytes") << tiff(8000, 4000, false) << "8000x4000" << false
                                                                 << "none";
    QTest::newRow("BigTIFF of 8000 x 4000 in a strip of two bytes") << tiff(8000, 4000, true) << "8000x4000" << false
                                                                    << "none";
    // The same directory walk for both: a BigTIFF's numbers are held to
    // what a TIFF's are.
    QTest::newRow("TIFF of 769 samples a pixel") << tiff(16, 16, false, 769) << "16x16" << false << "none";
    QTest::newRow("BigTIFF of 769 samples a pixel") << tiff(16, 16, true, 769) << "16x16" << false << "none";
    QTest::newRow("TIFF whose strip lies past its end")
        << tiff(16, 16, false, 1, 0x7FFFFFF0) << "16x16" << false << "none";
    QTest::newRow("BigTIFF whose strip lies past its end")
        << tiff(16, 16, true, 1, 0x7FFFFFF0) << "16x16" << false << "none";
    {
        QByteArray outside = tiff(16, 16, true);
        outside.replace(8, 4, le32(0x10000));   // the first directory
        QTest::newRow("BigTIFF whose directory lies past its end") << outside << "0x0" << false << "none";
    }
    QTest::newRow("BigTIFF of ImageMagick")
        << rawpic::MagickAs(m_dir.path(), QStringLiteral("big.tif"), QStringLiteral("TIFF64"),
                            {"-size", "64x48", "xc:red"})
        << "64x48" << true << "64x48 (64x48)";
    QTest::newRow("TIFF of 4000 x 3000")
        << magick("scan.tif", {"-size", "4000x3000", "gradient:red-blue", "-depth", "8", "-compress", "LZW"})
        << "4000x3000" << true << "313x235 (4000x3000)";
}

void TestPreviewPicture::declaredSizes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, canvas);
    QFETCH(bool, sizesHold);
    QFETCH(QString, expected);
    QVERIFY(!bytes.isEmpty());
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const PictureCanvas declared = DeclaredCanvas(data, uint64_t(bytes.size()));
    QVERIFY(declared.format != PictureCanvas::Unknown);
    QCOMPARE(sizeText(declared.width, declared.height), canvas);
    QCOMPARE(PreviewSizesHold(bytes.constData(), uint64_t(bytes.size())), sizesHold);

    const PreviewPicture picture =
        DecodePreviewPicture(bytes.constData(), uint64_t(bytes.size()), QSize(505, 244), QSize(495, 235));
    QCOMPARE(shown(picture), expected);
    if (picture.outcome == PreviewPicture::Decoded) {
        // What was decoded is the canvas declared, within the limits.
        QCOMPARE(uint64_t(picture.fullSize.width()) * uint64_t(picture.fullSize.height()), declared.pixels());
        QVERIFY(declared.pixels() <= (declared.heldWhole ? MaxPreviewPixels : MaxScaledJpegPixels));
        QVERIFY(picture.image.width() <= 505 && picture.image.height() <= 244);
    }
}

void TestPreviewPicture::readerOfTheSignature_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("qtReads");   // Qt's readers, left to find the format, decode them
    // Bytes the GIF reader would take (it goes by the blocks, not by the
    // first six bytes) though they carry no signature of any format: no
    // reader is given them.
    const QByteArray screen = le16(65288) + le16(448) + QByteArray(3, '\0') + '\x2C' + le16(0) + le16(0) + le16(1)
                              + le16(1) + '\0' + QByteArray("\x02\x01\x44\x00", 4);
    QTest::newRow("27 bytes of a GIF screen of 65288 x 448 after GIF90a") << QByteArray("GIF90a") + screen << false;
    QTest::newRow("the same after gif89a") << QByteArray("gif89a") + screen << false;
    QTest::newRow("the same after six zeros") << QByteArray(6, '\0') + screen << false;
    QTest::newRow("a GIF of 200 x 150 without its signature")
        << QByteArray("XIF89a") + magick("signed.gif", {"-size", "200x150", "gradient:red-blue"}).mid(6) << false;

    // Pictures of formats that Qt's own readers know by their content: none
    // is one of the five, so none decodes, whatever its name.
    const QStringList picture = {"-size", "40x30", "gradient:red-blue"};
    QTest::newRow("PBM") << magick("bitmap.pbm", picture) << true;
    QTest::newRow("PBM as text") << QByteArray("P1\n2 2\n0 1\n1 0\n") << true;
    QTest::newRow("PGM") << magick("grey.pgm", picture) << true;
    QTest::newRow("PPM") << magick("colour.ppm", picture) << true;
    QTest::newRow("XBM") << QByteArray("#define dot_width 8\n#define dot_height 2\n"
                                       "static unsigned char dot_bits[] = { 0x01, 0x80 };\n") << true;
    QTest::newRow("XPM") << magick("pixmap.xpm", picture) << true;
    QTest::newRow("ICO") << magick("icon.ico", {"-size", "32x32", "gradient:red-blue"}) << true;
    QTest::newRow("WebP") << magick("photo.webp", picture) << true;
}

void TestPreviewPicture::readerOfTheSignature()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, qtReads);
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(!QImage::fromData(bytes).isNull(), qtReads);
    QCOMPARE(int(DeclaredCanvas(reinterpret_cast<const unsigned char *>(bytes.constData()), uint64_t(bytes.size()))
                     .format),
             int(PictureCanvas::Unknown));
    const PreviewPicture picture =
        DecodePreviewPicture(bytes.constData(), uint64_t(bytes.size()), QSize(505, 244), QSize(495, 235));
    QCOMPARE(int(picture.outcome), int(PreviewPicture::NotPicture));
    QVERIFY(picture.image.isNull());
}

void TestPreviewPicture::decodedSizes_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QSize>("canvas");    // as the header walk declared it
    QTest::addColumn<QSize>("decoded");   // as the reader decoded it, whole
    QTest::addColumn<QString>("expected");
    // A reader that decodes more than the header walk declared (none of
    // Qt's is known to, from a header the walk lets through) is held to the
    // limits all the same.
    QTest::newRow("TIFF decoded at 4097 x 4096")
        << int(PictureCanvas::Tiff) << QSize(16, 16) << QSize(4097, 4096) << "none";
    QTest::newRow("TIFF decoded at 4096 x 4096")
        << int(PictureCanvas::Tiff) << QSize(16, 16) << QSize(4096, 4096) << "235x235 (4096x4096)";
    QTest::newRow("GIF decoded a row below its canvas of 20 x 10")
        << int(PictureCanvas::Gif) << QSize(20, 10) << QSize(20, 11) << "none";
    QTest::newRow("GIF decoded a column right of its canvas of 20 x 10")
        << int(PictureCanvas::Gif) << QSize(20, 10) << QSize(21, 10) << "none";
    QTest::newRow("GIF decoded at its canvas of 20 x 10")
        << int(PictureCanvas::Gif) << QSize(20, 10) << QSize(20, 10) << "20x10 (20x10)";
}

void TestPreviewPicture::decodedSizes()
{
    QFETCH(int, format);
    QFETCH(QSize, canvas);
    QFETCH(QSize, decoded);
    QFETCH(QString, expected);
    PictureCanvas declared;
    declared.format = PictureCanvas::Format(format);
    declared.width = uint64_t(canvas.width());
    declared.height = uint64_t(canvas.height());
    QImage image(decoded, QImage::Format_Grayscale8);
    QVERIFY(!image.isNull());
    image.fill(0x80);

    const PreviewPicture picture = ShownPreviewPicture(declared, image, QSize(), QSize(505, 244), QSize(495, 235));
    QCOMPARE(shown(picture), expected);
}

QTEST_MAIN(TestPreviewPicture)
#include "tst_previewpicture.moc"
