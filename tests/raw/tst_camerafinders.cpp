// The camera RAW finders of TIFF structures: PEF, SR2, ORF, CR2, Kodak K25,
// KDC and DCR, DNG, ERF, Sony DSLR ARW through the Minolta maker note and
// Kodak P880. Files from our own writers (no Debian package writes these
// formats), with previews made by ImageMagick, are measured at their exact
// size with their preview range, in the middle and at the very end of a
// source, at 512- and 4096-byte sectors; a scan with the built signature
// table files each under its own format, after the earlier rows refused
// it; the refused and the hostile cases end cleanly.

#include "finderharness.h"
#include "rawfixtures.h"
#include "rawpicturegen.h"

#include "media/mediaglobals.h"
#include "raw/finders/camera.h"
#include "raw/finders/tiff.h"
#include "raw/finders/tiffraw.h"

#include <QMap>
#include <QtTest>

using namespace finderharness;
using namespace rawpic;

namespace {

// One generated file and what its finder must report for it: the bytes, the key into finders(),
// the variant handed to the finder unchanged, the preview range expected, and the folder and
// extension a scan must file it under.
struct Fixture {
    QByteArray bytes;
    QString finder;
    // Rows of one finder are told apart by this value alone: the Kodak finder gets 1 for K25, 3
    // for KDC and 2 for DCR, and TiffRaw gets 0 for DNG and 2 for ERF.
    uint32_t variant = 0;
    uint32_t previewOffset = 0;
    uint32_t previewLength = 0;
    uint32_t row = 0;          // the table position that takes it in a scan
    QString folder;            // and the folder it is filed under
    QString extension;
};

// Maps the finder column strings of every data table to the finder functions. It is a
// function-local static, so it is built once on first use. A key missing from it gives QMap's
// default-constructed value rather than a failure.
const QMap<QString, SizeFinder> &finders()
{
    static const QMap<QString, SizeFinder> map = {
        {QStringLiteral("PEF"), FindPefSize}, {QStringLiteral("SR2"), FindSr2Size},
        {QStringLiteral("ORF"), FindOrfSize}, {QStringLiteral("CR2"), FindCr2Size},
        {QStringLiteral("Kodak"), FindKodakSize}, {QStringLiteral("TiffRaw"), FindTiffRawSize},
        {QStringLiteral("Minolta"), FindMinoltaTiffSize}, {QStringLiteral("KodakTiff"), FindKodakTiffSize},
        {QStringLiteral("TIFF"), FindTiffSize}, {QStringLiteral("NEF"), FindNefSize},
    };
    return map;
}

// 24 MiB, which is 25,165,824 bytes: 49,152 sectors of 512 bytes or 6,144 of 4096. That leaves
// room for a start 2 MiB in plus the 10,000,752-byte DNG case.
constexpr uint64_t ImageBytes = 24ull << 20;

} // namespace

class TestCameraFinders : public QObject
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
    void hostile_data();
    void hostile();
    void stripListsStayBounded();
    void scanFilesEachUnderItsFormat_data();
    void scanFilesEachUnderItsFormat();

private:
    // Registers one fixture under a name that doubles as the test row label.
    void add(const QString &name, const TiffParts &parts, const QString &finder, uint32_t variant, uint32_t row,
             const QString &extension, const QString &folder);

    QTemporaryDir m_dir;
    // Keyed by fixture name. QMap iterates in key order, so it cannot give the order the fixtures
    // were added in.
    QMap<QString, Fixture> m_fixtures;
    // Keeps the order of add() calls. Measure rows and the back-to-back scan follow it, so the
    // scan lays the files out in this order.
    QStringList m_order;
    // Small 160x120 JPEG that the generators embed as the preview.
    QByteArray m_preview;
    // Larger 480x320 JPEG, used where a generator takes a full-size picture (PEF, NEF, Kodak
    // P880).
    QByteArray m_jpeg;
};

void TestCameraFinders::add(const QString &name, const TiffParts &parts, const QString &finder, uint32_t variant,
                            uint32_t row, const QString &extension, const QString &folder)
{
    // A generator that produced nothing fails here, and the empty fixture is never added.
    QVERIFY2(!parts.file.isEmpty(), qPrintable(name));
    Fixture f;
    f.bytes = parts.file;
    f.finder = finder;
    f.variant = variant;
    f.previewOffset = parts.previewOffset;
    f.previewLength = parts.previewLength;
    f.row = row;
    f.extension = extension;
    f.folder = folder;
    // Names must be unique. A repeated name would replace the earlier fixture in the map while
    // m_order still listed it twice.
    m_fixtures.insert(name, f);
    m_order.append(name);
}

void TestCameraFinders::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Fixed -seed values make plasma:fractal draw the same picture each run, so every fixture's
    // bytes repeat from run to run.
    m_preview = Magick(m_dir.path(), QStringLiteral("preview.jpg"),
                       {QStringLiteral("-seed"), QStringLiteral("8"), QStringLiteral("-size"), QStringLiteral("160x120"),
                        QStringLiteral("plasma:fractal"), QStringLiteral("-quality"), QStringLiteral("80")});
    m_jpeg = Magick(m_dir.path(), QStringLiteral("full.jpg"),
                    {QStringLiteral("-seed"), QStringLiteral("9"), QStringLiteral("-size"), QStringLiteral("480x320"),
                     QStringLiteral("plasma:fractal"), QStringLiteral("-quality"), QStringLiteral("85")});
    // Every generator below depends on both pictures, so an ImageMagick failure stops here rather
    // than surfacing as odd finder results.
    QVERIFY(!m_preview.isEmpty() && !m_jpeg.isEmpty());

    const QString tiff = QStringLiteral("TIFF Images");
    // The two PEF fixtures differ only in the Model string written by the generator; both are
    // expected under Pentax with the same preview range.
    add(QStringLiteral("PEF"), MakePef(m_preview, m_jpeg), QStringLiteral("PEF"), 0, 11, QStringLiteral("PEF"),
        QStringLiteral("Pentax"));
    add(QStringLiteral("PEF, Model PENTAX Corporation"), MakePef(m_preview, m_jpeg, "PENTAX Corporation"),
        QStringLiteral("PEF"), 0, 11, QStringLiteral("PEF"), QStringLiteral("Pentax"));
    add(QStringLiteral("SR2"), MakeSr2(m_preview), QStringLiteral("SR2"), 0, 5, QStringLiteral("SR2"),
        QStringLiteral("Sony"));
    // The list gives each raw strip's length, so the finder must add up one strip or three (20000
    // + 20000 + 9000 = 49,000 bytes).
    add(QStringLiteral("ORF, one strip"), MakeOrf(m_preview, {40000}), QStringLiteral("ORF"), 0, 4,
        QStringLiteral("ORF"), QStringLiteral("Olympus"));
    add(QStringLiteral("ORF, three strips"), MakeOrf(m_preview, {20000, 20000, 9000}), QStringLiteral("ORF"), 0, 4,
        QStringLiteral("ORF"), QStringLiteral("Olympus"));
    // The 0x0104 argument changes which entry comes first in the maker note, so the finder must
    // not depend on a fixed first entry.
    add(QStringLiteral("ORF, another first maker-note entry"), MakeOrf(m_preview, {30000}, 0x0104),
        QStringLiteral("ORF"), 0, 4, QStringLiteral("ORF"), QStringLiteral("Olympus"));
    // The raw image is placed in IFD3 in one fixture and IFD5 in the other, so the finder has to
    // follow the IFD chain to its end rather than stop at a fixed depth.
    add(QStringLiteral("CR2, raw in IFD3"), MakeCr2(m_preview, 3), QStringLiteral("CR2"), 0, 3,
        QStringLiteral("CR2"), QStringLiteral("Cannon (CR2)"));
    add(QStringLiteral("CR2, raw in IFD5"), MakeCr2(m_preview, 5), QStringLiteral("CR2"), 0, 3,
        QStringLiteral("CR2"), QStringLiteral("Cannon (CR2)"));
    add(QStringLiteral("K25"), MakeKodak("KODAK DC25 ZOOM"), QStringLiteral("Kodak"), 1, 6, QStringLiteral("K25"),
        QStringLiteral("Kodak (K25)"));
    add(QStringLiteral("KDC, three SubIFDs"), MakeKodak("Kodak DC50 ZOOM"), QStringLiteral("Kodak"), 3, 7,
        QStringLiteral("KDC"), QStringLiteral("Kodak (KDC)"));
    add(QStringLiteral("KDC, one SubIFD"), MakeKodak("Kodak DC120", 1, 0), QStringLiteral("Kodak"), 3, 7,
        QStringLiteral("KDC"), QStringLiteral("Kodak (KDC)"));
    add(QStringLiteral("DCR"), MakeKodak("DCS Pro 14N", 2), QStringLiteral("Kodak"), 2, 8, QStringLiteral("DCR"),
        QStringLiteral("Kodak (DCR)"));
    add(QStringLiteral("DNG II, IFD0 last"), MakeDngIfdLast(false), QStringLiteral("TiffRaw"), 0, 47,
        QStringLiteral("DNG"), QStringLiteral("DNG"));
    add(QStringLiteral("DNG MM, IFD0 last"), MakeDngIfdLast(true), QStringLiteral("TiffRaw"), 0, 48,
        QStringLiteral("DNG"), QStringLiteral("DNG"));
    add(QStringLiteral("DNG II, tiles"), MakeDngTiles(false, m_preview), QStringLiteral("TiffRaw"), 0, 47,
        QStringLiteral("DNG"), QStringLiteral("DNG"));
    add(QStringLiteral("DNG MM, tiles"), MakeDngTiles(true, m_preview), QStringLiteral("TiffRaw"), 0, 48,
        QStringLiteral("DNG"), QStringLiteral("DNG"));
    add(QStringLiteral("ERF"), MakeErf(m_preview), QStringLiteral("TiffRaw"), 2, 49, QStringLiteral("ERF"),
        QStringLiteral("ERF"));
    // The JPEG tags come before the maker note in IFD0: the preview is theirs.
    add(QStringLiteral("ARW DSLR-A100"), MakeArwA100(m_preview, 60000), QStringLiteral("Minolta"), 0, 50,
        QStringLiteral("ARW"), QStringLiteral("ARW"));
    add(QStringLiteral("ARW DSLR-A700"), MakeArwA700(m_preview), QStringLiteral("Minolta"), 0, 50,
        QStringLiteral("ARW"), QStringLiteral("ARW"));
    add(QStringLiteral("ARW DSLR-A200"), MakeArwA700(m_preview, "DSLR-A200"), QStringLiteral("Minolta"), 0, 50,
        QStringLiteral("ARW"), QStringLiteral("ARW"));
    {
        // The generator returns a preview range, but this format is expected to report none.
        // Zeroing both fields makes the measure and the scan expect offset 0 and length 0, as the
        // hand-built P880 case also does.
        TiffParts p880 = MakeKodakP880(m_jpeg);
        p880.previewOffset = 0;
        p880.previewLength = 0;
        add(QStringLiteral("Kodak P880"), p880, QStringLiteral("KodakTiff"), 0, 51, QStringLiteral("DCR"),
            QStringLiteral("Kodak (DCR)"));
    }
    // Camera files whose IFD0 says nothing of the image it holds (no
    // NewSubfileType) look like TIFF pictures too; the TIFF rows, before
    // theirs in the table, leave them to their own rows.
    add(QStringLiteral("DNG II, tiles, no NewSubfileType in IFD0"),
        WithoutNewSubfileType(MakeDngTiles(false, m_preview)), QStringLiteral("TiffRaw"), 0, 47,
        QStringLiteral("DNG"), QStringLiteral("DNG"));
    // The same files with the NewSubfileType entry removed from IFD0. They must still be filed as
    // DNG or ERF rather than caught by the plain TIFF rows.
    add(QStringLiteral("DNG MM, IFD0 last, no NewSubfileType"), WithoutNewSubfileType(MakeDngIfdLast(true)),
        QStringLiteral("TiffRaw"), 0, 48, QStringLiteral("DNG"), QStringLiteral("DNG"));
    add(QStringLiteral("ERF, no NewSubfileType in IFD0"), WithoutNewSubfileType(MakeErf(m_preview)),
        QStringLiteral("TiffRaw"), 2, 49, QStringLiteral("ERF"), QStringLiteral("ERF"));
    // Nikon files take the rows before the TIFF ones.
    for (bool big : {true, false}) {
        NefOptions o;
        o.bigEndian = big;
        add(QStringLiteral("NEF %1").arg(big ? "MM" : "II"), MakeNef(m_jpeg, o), QStringLiteral("NEF"), 0,
            big ? 0 : 1, QStringLiteral("NEF"), QStringLiteral("Nikon"));
    }
    // The near-misses: plain TIFFs fall through the RAW rows to the TIFF ones.
    for (bool big : {false, true}) {
        PlainTiffOptions o;
        o.bigEndian = big;
        add(big ? QStringLiteral("plain TIFF MM") : QStringLiteral("plain TIFF II"), MakePlainTiff(o),
            QStringLiteral("TIFF"), 0, big ? 15 : 14, QStringLiteral("TIFF"), tiff);
    }
}

void TestCameraFinders::init()
{
    // A global abort flag. A test that sets it must not make the finders in the next test stop
    // early, so it is cleared before every test function.
    AbortRequested = 0;
}

void TestCameraFinders::measures_data()
{
    // Builds rows over every fixture in add order with the fixture, sectorSize and atTheEnd
    // columns that measures() fetches.
    AddMeasureRows(m_order);
}

void TestCameraFinders::measures()
{
    QFETCH(QString, fixture);
    QFETCH(uint, sectorSize);
    QFETCH(bool, atTheEnd);
    const Fixture f = m_fixtures.value(fixture);
    // The finder, variant, bytes and expected preview range of the fixture are checked inside a 24
    // MiB image at the row's sector size, placed either inside the source or against its end.
    CheckMeasured({finders().value(f.finder), f.variant, f.bytes, f.previewOffset, f.previewLength},
                  m_dir.filePath(QStringLiteral("measure.img")), ImageBytes, sectorSize, atTheEnd, 4 << 20);
}

// Hand-built files whose expected size is a plain sum or offset, checked at an exact value instead
// of against a generated file's length.
void TestCameraFinders::cases_data()
{
    QTest::addColumn<QString>("finder");
    QTest::addColumn<uint>("variant");
    // Written at the start sector the finder is run from.
    QTest::addColumn<QByteArray>("head");      // at the start sector
    // Optional second block written farAt bytes past the start; an empty array writes nothing.
    QTest::addColumn<QByteArray>("far");       // at farAt bytes into the file
    QTest::addColumn<uint>("farAt");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<uint>("previewOffset");
    QTest::addColumn<uint>("previewLength");

    {
        // IFD0 of 20 entries at 10,000,000, in a block of its own.
        TiffWriter w(false);
        // The header only points at IFD0, 10,000,000 bytes in, so the finder must read a block far
        // from the header. The IFD's table is 2 + 20 * 12 + 4 = 246 bytes.
        w.setFirstIfd(10000000);
        const QByteArray head = w.bytes();
        // Two entries that mark the file as DNG, plus 18 filler SHORT entries, make 20 entries in
        // all.
        QList<TiffField> fields = {TiffField::longs(0x00FE, {1}), TiffField::undefined(0xC612, QByteArray("\x01\x04\0\0", 4))};
        for (int i = 0; i < 18; ++i)
            fields.append(TiffField::shorts(uint16_t(0xC700 + i), {uint64_t(i)}));
        const QByteArray twenty = w.ifdBytes(10000000, fields);
        QTest::newRow("DNG with IFD0 of 20 entries at 10,000,000")
            << "TiffRaw" << 0u << head << twenty << 10000000u << quint64(10000752) << 0u << 0u;
    }
    {
        // The raw data's base 2,000,000 and MLT0 + 48 holding 3,000,000.
        const TiffParts arw = MakeArwA100(m_preview, 1000);
        // Overwrites the 4 bytes at MLT0 + 48 with 3,000,000 in little-endian order. The expected
        // size 5,000,000 is that value plus the 2,000,000 written into the SubIFDs value.
        QByteArray file = arw.file;
        const int mlt = int(file.indexOf("MLT0"));
        for (int i = 0; i < 4; ++i)
            file[mlt + 48 + i] = char(3000000u >> (8 * i));
        // Value field of IFD0's third entry: the 2-byte count, two 12-byte entries, then 8 bytes
        // of tag, type and count. This assumes MakeArwA100 writes the SubIFDs entry at index 2.
        const int sub = int(arw.ifd0) + 2 + 12 * 2 + 8;   // the SubIFDs entry's value
        for (int i = 0; i < 4; ++i)
            file[sub + i] = char(2000000u >> (8 * i));
        QTest::newRow("ARW: MLT0 + 48 plus the SubIFDs value")
            << "Minolta" << 0u << file << QByteArray() << 0u << quint64(5000000) << arw.previewOffset
            << arw.previewLength;
    }
    {
        // Kodak P880 JPEG at 1,200,000, 800,000 long: 2,000,000 bytes.
        TiffWriter w(false);
        // The JPEG offset and length entries name bytes far past what is written. The expected
        // size is 1,200,000 + 800,000 = 2,000,000, and the preview range is 0, 0.
        const uint32_t ifd0 = w.addIfd({TiffField::ascii(0x0110, "KODAK P880 ZOOM DIGITAL CAMERA"),
                                        TiffField::longs(0x0201, {1200000}), TiffField::longs(0x0202, {800000})});
        w.setFirstIfd(ifd0);
        QTest::newRow("Kodak P880 JPEG at 1,200,000, 800,000 long")
            << "KodakTiff" << 0u << w.bytes() << QByteArray() << 0u << quint64(2000000) << 0u << 0u;
    }
}

void TestCameraFinders::cases()
{
    QFETCH(QString, finder);
    QFETCH(uint, variant);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, far);
    QFETCH(uint, farAt);
    QFETCH(quint64, size);
    QFETCH(uint, previewOffset);
    QFETCH(uint, previewLength);
    // Each case runs at both sector sizes on a freshly built sparse image of ImageBytes / ss
    // sectors.
    for (uint ss : {512u, 4096u}) {
        rawfix::SparseImage image(m_dir.filePath(QStringLiteral("case.img")), ImageBytes / ss, ss);
        // Keeps the start at the same byte offset for both sizes. With 512-byte sectors it is
        // sector 4096, and with 4096-byte sectors it is sector 512; both are 2,097,152 bytes in.
        const uint64_t sector = 4096 / (ss / 512);
        QVERIFY(image.put(sector, head));
        // Splits farAt into a sector and an offset within it. For 10,000,000 that is sector +19531
        // at byte 128 with 512-byte sectors, and +2441 at byte 1664 with 4096-byte sectors.
        if (!far.isEmpty())
            QVERIFY(image.put(sector + farAt / ss, far, farAt % ss));
        // The finder runs from the start sector with the row's variant; size and preview are
        // compared exactly.
        const FinderRun run = RunFinder(finders().value(finder), image.path(), ss, sector, variant);
        QVERIFY(run.found);
        QCOMPARE(run.dataSize, size);
        QCOMPARE(run.previewOffset, previewOffset);
        QCOMPARE(run.previewLength, previewLength);
    }
}

// Each row pairs a finder with a file that it must not claim: another camera's file, a plain TIFF,
// or a file with one detail changed.
void TestCameraFinders::refuses_data()
{
    QTest::addColumn<QString>("finder");
    QTest::addColumn<uint>("variant");
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("PEF, Model ASAHI") << "PEF" << 0u << MakePef(m_preview, m_jpeg, "ASAHI").file;
    {
        QByteArray pef = MakePef(m_preview, m_jpeg).file;
        // Only the byte-order mark becomes Intel; the rest of the file stays in Motorola order.
        pef.replace(0, 4, QByteArray("II*\0", 4));
        QTest::newRow("PEF in Intel order") << "PEF" << 0u << pef;
    }
    QTest::newRow("SR2, Model DSLR-A100") << "SR2" << 0u << MakeSr2(m_preview, "DSLR-A100").file;
    QTest::newRow("SR2 finder, a plain TIFF") << "SR2" << 0u << MakePlainTiff().file;
    // Six IFDs with no end of the chain, and then a chain that points back to an earlier IFD. Both
    // must be refused rather than looped over.
    QTest::newRow("CR2, six IFDs without an end") << "CR2" << 0u << MakeCr2(m_preview, 6).file;
    QTest::newRow("CR2, a chain leading back") << "CR2" << 0u << MakeCr2(m_preview, 3, true).file;
    {
        QByteArray cr2 = MakeCr2(m_preview, 3).file;
        // Changes byte 10 of the header, the byte this row's name calls the version.
        cr2[10] = 3;
        QTest::newRow("CR2, version 3") << "CR2" << 0u << cr2;
    }
    QTest::newRow("ORF finder, a plain TIFF") << "ORF" << 0u << MakePlainTiff().file;
    // One Kodak generator, read with the variant of another Kodak kind, must be refused.
    QTest::newRow("K25 finder, a DCS Pro") << "Kodak" << 1u << MakeKodak("DCS Pro 14N", 2).file;
    QTest::newRow("KDC finder, a DC25") << "Kodak" << 3u << MakeKodak("KODAK DC25 ZOOM").file;
    QTest::newRow("Kodak finder, a PEF") << "Kodak" << 2u << MakePef(m_preview, m_jpeg).file;
    {
        PlainTiffOptions o;
        // The TiffRaw rows must tell DNG and ERF apart, and must refuse an ARW and a TIFF without
        // the DNG marker.
        QTest::newRow("DNG row, a TIFF without DNGVersion") << "TiffRaw" << 0u << MakePlainTiff(o).file;
        QTest::newRow("DNG row, an ERF") << "TiffRaw" << 0u << MakeErf(m_preview).file;
        // The false argument puts SubIFDs ahead of the EPSON text, and the ERF row refuses that
        // order.
        QTest::newRow("ERF row, SubIFDs before the EPSON text") << "TiffRaw" << 2u << MakeErf(m_preview, false).file;
        QTest::newRow("ERF row, a DNG without EPSON") << "TiffRaw" << 2u << MakeDngTiles(false, m_preview).file;
        QTest::newRow("ERF row, a DSLR-A700") << "TiffRaw" << 2u << MakeArwA700(m_preview).file;
    }
    QTest::newRow("Minolta row, a Kodak P880") << "Minolta" << 0u << MakeKodakP880(m_jpeg).file;
    // A big-endian Kodak file must be refused by the Minolta row.
    QTest::newRow("Minolta row, a big-endian file") << "Minolta" << 0u << MakeKodak("Kodak DC50").file;
    QTest::newRow("Kodak P880 row, a DSLR-A100") << "KodakTiff" << 0u << MakeArwA100(m_preview, 1000).file;
    QTest::newRow("Kodak P880 row, another Kodak")
        << "KodakTiff" << 0u << MakeKodakP880(m_jpeg, "KODAK P850 ZOOM DIGITAL CAMERA").file;
    // The TIFF row must leave DNG and ERF files to their own rows, even without NewSubfileType.
    QTest::newRow("TIFF row, a DNG") << "TIFF" << 0u << MakeDngTiles(false, m_preview).file;
    QTest::newRow("TIFF row, a DNG without NewSubfileType")
        << "TIFF" << 0u << WithoutNewSubfileType(MakeDngTiles(false, m_preview)).file;
    QTest::newRow("TIFF row, an ERF without NewSubfileType")
        << "TIFF" << 0u << WithoutNewSubfileType(MakeErf(m_preview)).file;
    QTest::newRow("NEF row, an ERF") << "NEF" << 0u << MakeErf(m_preview).file;
}

void TestCameraFinders::refuses()
{
    QFETCH(QString, finder);
    QFETCH(uint, variant);
    QFETCH(QByteArray, file);
    // Checks that the finder does not claim the file, in an image of ImageBytes.
    CheckRefused(finders().value(finder), variant, file, m_dir.filePath(QStringLiteral("refuse.img")), ImageBytes, 9);
}

void TestCameraFinders::hostile_data()
{
    QTest::addColumn<QString>("finder");
    QTest::addColumn<uint>("variant");
    QTest::addColumn<QByteArray>("file");

    // Builds a TIFF whose single IFD holds the given fields and is the first IFD; magic optionally
    // replaces the usual header bytes.
    auto tiff = [](bool big, const QList<TiffField> &fields, const QByteArray &magic = QByteArray()) {
        TiffWriter w(big, magic);
        const uint32_t at = w.addIfd(fields);
        w.setFirstIfd(at);
        return w.bytes();
    };
    {
        // IFD1 leads back to IFD0.
        TiffParts pef = MakePef(m_preview, m_jpeg);
        QByteArray bytes = pef.file;
        const uint32_t ifd0 = pef.ifd0;
        // The PEF is big-endian, so the entry count and next-IFD offset are read high byte first.
        // The next offset sits after the 2-byte count and count 12-byte entries.
        const int count = (uint8_t(bytes[int(ifd0)]) << 8) | uint8_t(bytes[int(ifd0) + 1]);
        const int nextAt = int(ifd0) + 2 + 12 * count;
        const uint32_t ifd1 = (uint8_t(bytes[nextAt]) << 24) | (uint8_t(bytes[nextAt + 1]) << 16)
                              | (uint8_t(bytes[nextAt + 2]) << 8) | uint8_t(bytes[nextAt + 3]);
        const int count1 = (uint8_t(bytes[int(ifd1)]) << 8) | uint8_t(bytes[int(ifd1) + 1]);
        const int next1 = int(ifd1) + 2 + 12 * count1;
        // Writes IFD0's offset, big-endian, into IFD1's next-IFD slot, making the chain IFD0 →
        // IFD1 → IFD0 → ….
        for (int i = 0; i < 4; ++i)
            bytes[next1 + i] = char(ifd0 >> (8 * (3 - i)));
        QTest::newRow("PEF, IFD1 leads back to IFD0") << "PEF" << 0u << bytes;
    }
    // IFD2 names a JPEG at 0x7FFFFFF0 with length 0x7FFFFFF0, whose end 0xFFFFFFE0 passes 2 GiB.
    // hostile() checks that the reported size stays at most 0x7FFFFFFF.
    QTest::newRow("PEF, JPEG sum past 2 GiB") << "PEF" << 0u
        << [&] {
               TiffWriter w(true);
               const uint32_t ifd0 = w.addIfd({TiffField::ascii(0x0110, "PENTAX K10D")});
               const uint32_t ifd1 = w.addIfd({TiffField::shorts(0x0103, {6}), TiffField::longs(0x0201, {100}),
                                               TiffField::longs(0x0202, {100})});
               const uint32_t ifd2 = w.addIfd({TiffField::shorts(0x0103, {6}), TiffField::longs(0x0201, {0x7FFFFFF0}),
                                               TiffField::longs(0x0202, {0x7FFFFFF0})});
               w.setFirstIfd(ifd0);
               w.setNext(ifd0, ifd1);
               w.setNext(ifd1, ifd2);
               return w.bytes();
           }();
    // Offset 0x100 plus count 0xFFFFFFF8 passes 2^32, so a 32-bit sum would wrap to a small
    // number.
    QTest::newRow("ORF, strip counts 0xFFFFFFF8") << "ORF" << 0u
        << tiff(false, {TiffField::longs(0x0111, {0x100}), TiffField::longs(0x0117, {0xFFFFFFF8}),
                        TiffField::longs(0x8769, {8})}, QByteArray("IIRS", 4));
    // These entries claim 2^30 values stored at 0xFFFFFF00, far outside the 24 MiB image.
    QTest::newRow("ORF, 2^30 strips past the media") << "ORF" << 0u
        << tiff(false, {TiffField::lying(0x0111, Long, 1u << 30, 0xFFFFFF00), TiffField::lying(0x0117, Long, 1u << 30, 0x40),
                        TiffField::longs(0x8769, {8})}, QByteArray("IIRO", 4));
    {
        QByteArray cr2 = MakeCr2(m_preview, 3).file;
        // IFD0's next offset past the media.
        const int count = uint8_t(cr2[16]) | (uint8_t(cr2[17]) << 8);
        const int next = 16 + 2 + 12 * count;
        // Writes F0 F1 F2 F3, which read little-endian as 0xF3F2F1F0, about 3.8 GiB, past the end
        // of the image.
        for (int i = 0; i < 4; ++i)
            cr2[next + i] = char(0xF0 | i);
        QTest::newRow("CR2, IFD1 past the media") << "CR2" << 0u << cr2;
    }
    // SubIFDs claims 2^30 offsets at an array past the media.
    QTest::newRow("Kodak, 2^30 SubIFDs past the media") << "Kodak" << 3u
        << tiff(true, {TiffField::longs(0x00FE, {0}), TiffField::ascii(0x0110, "Kodak DC50"),
                       TiffField::lying(0x014A, Long, 1u << 30, 0xFFFFFF00)});
    {
        // 2^30 SubIFDs, every one pointing at IFD0, which has no strips.
        TiffWriter w(false);
        // The entry claims 2^30 SubIFD offsets at 0x200. Padding to 0x200 and appending 4000
        // little-endian 8s makes the part of the array that exists point every SubIFD back to
        // offset 8.
        const uint32_t ifd0 = w.addIfd({TiffField::undefined(0xC612, QByteArray("\x01\x04\0\0", 4)),
                                        TiffField::lying(0x014A, Long, 1u << 30, 0x200)});
        w.setFirstIfd(ifd0);
        w.pad(0x200);
        QByteArray bytes = w.bytes();
        for (int i = 0; i < 4000; ++i)
            bytes.append(QByteArray("\x08\x00\x00\x00", 4));
        QTest::newRow("DNG, 2^30 SubIFDs") << "TiffRaw" << 0u << bytes;
    }
    {
        // A SubIFD with 2^30 tile offsets and counts.
        TiffWriter w(true);
        // A single SubIFD with 2^30 tile offsets and counts claimed at 0x400, where 8192 filler
        // bytes follow; IFD0 is written after it.
        const uint32_t sub = w.addIfd({TiffField::lying(0x0144, Long, 1u << 30, 0x400),
                                       TiffField::lying(0x0145, Long, 1u << 30, 0x400)});
        const uint32_t ifd0 = w.addIfd({TiffField::longs(0x014A, {sub}),
                                        TiffField::undefined(0xC612, QByteArray("\x01\x04\0\0", 4))});
        w.setFirstIfd(ifd0);
        w.pad(0x400);
        QByteArray bytes = w.bytes();
        bytes.append(Filler(8192, 200));
        QTest::newRow("DNG, 2^30 tiles") << "TiffRaw" << 0u << bytes;
    }
    QTest::newRow("DNG, IFD0 past the media") << "TiffRaw" << 0u
        << [] {
               // An 8-byte header whose IFD0 offset, little-endian 0xFFFFFFF0, lies far past the
               // media.
               QByteArray b("II*\0\xF0\xFF\xFF\xFF", 8);
               return b;
           }();
    // The true argument makes MakeArwA100 point the Exif entry at IFD0 itself.
    QTest::newRow("ARW, Exif pointer at IFD0") << "Minolta" << 0u << MakeArwA100(m_preview, 1000, true).file;
    QTest::newRow("Kodak P880, JPEG past 4 GiB") << "KodakTiff" << 0u
        << tiff(false, {TiffField::ascii(0x0110, "KODAK P880 ZOOM DIGITAL CAMERA"),
                        TiffField::longs(0x0201, {0xFFFFFFF8}), TiffField::longs(0x0202, {0xFFFFFFF8})});
}

void TestCameraFinders::hostile()
{
    QFETCH(QString, finder);
    QFETCH(uint, variant);
    QFETCH(QByteArray, file);
    QList<FinderRun> runs;
    // Places the file both inside the source and against its end, and keeps the run from each
    // placement.
    QVERIFY(RunNearBothEnds(finders().value(finder), variant, file, m_dir.filePath(QStringLiteral("hostile.img")),
                            &runs));
    // What is found never says more than 2 GiB where the format's sums
    // cannot; the scan cuts anything else to the source.
    for (const FinderRun &run : runs)
        if (run.found && finder != QLatin1String("KodakTiff") && finder != QLatin1String("TiffRaw"))
            QVERIFY(run.dataSize <= 0x7FFFFFFF);
}

void TestCameraFinders::stripListsStayBounded()
{
    // More strips than the lists hold: 512 of each are collected, no more.
    TiffWriter w(false);
    QList<uint64_t> offsets;
    QList<uint64_t> counts;
    for (int i = 0; i < 600; ++i) {
        // Strip i starts at 0x10000 + 16 * i and is 16 bytes long, so index 511 is at 0x11FF0.
        offsets.append(0x10000 + 16 * uint64_t(i));
        counts.append(16);
    }
    w.addIfd({TiffField::longs(0x0111, offsets), TiffField::longs(0x0117, counts)});
    // A 1024-sector image; the TIFF goes at sector 2, where RunFinder starts with 512-byte
    // sectors.
    rawfix::SparseImage image(m_dir.filePath(QStringLiteral("lists.img")), 1024);
    QVERIFY(image.put(2, w.bytes()));
    SizeFinderScratch scratch;
    // The lambda reads offsets and counts from offset 8 in Intel order into scratch, and returns
    // true. The writer is little-endian and no first-IFD offset is set here.
    RunFinder(
        [](SizeFinderContext &ctx) {
            ReadTiffStripOffsets(ctx, 8, false);
            ReadTiffStripCounts(ctx, 8, false);
            return true;
        },
        image.path(), 512, 2, 0, &scratch);
    // Of 600 entries, exactly 512 of each are kept, and the last kept pair is strip 511's.
    QCOMPARE(scratch.stripOffsetCount, 512u);
    QCOMPARE(scratch.stripLengthCount, 512u);
    QCOMPARE(scratch.stripOffsets[511], uint32_t(0x10000 + 16 * 511));
    QCOMPARE(scratch.stripLengths[511], 16u);
}

void TestCameraFinders::scanFilesEachUnderItsFormat_data()
{
    QTest::addColumn<uint>("sectorSize");
    QTest::newRow("512-byte sectors") << 512u;
    QTest::newRow("4096-byte sectors") << 4096u;
}

void TestCameraFinders::scanFilesEachUnderItsFormat()
{
    // Every fixture back to back, the last at the very end of the source,
    // scanned with the signature table as built: each file passes the rows
    // before its own and is filed under its format at its exact size.
    QFETCH(uint, sectorSize);
    // Writes the signature table as built into the temporary folder, so the scan uses the same
    // rows as the program.
    const QString table = m_dir.filePath(QStringLiteral("built.cfg"));
    QVERIFY(WriteBuiltTable(table));

    QList<FiledFile> files;
    // Follows m_order so that the files are laid out in add order and the last added one lands at
    // the end of the source.
    for (const QString &name : qAsConst(m_order)) {
        const Fixture f = m_fixtures.value(name);
        // Each fixture is expected under its folder and extension with its exact size and preview
        // range; the true value is passed through to the check as is.
        files.append({name, f.bytes, f.folder, f.extension, true, f.previewOffset, f.previewLength});
    }
    CheckBackToBackScan(files, m_dir.filePath(QStringLiteral("scan.img")), sectorSize, table);
}

// Runs the test object with a QCoreApplication; nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestCameraFinders)
#include "tst_camerafinders.moc"
