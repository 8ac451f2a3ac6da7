/*
 * Checks how a file name picks its picture. IconPathForFileName maps a name to a resource path
 * under :/images/, and IconPathForFoundFileName applies the same rules for the Find dialog's rows,
 * except that ".c" has no exceptions there. IconForFileName and FoundFileIcon turn those paths
 * into icons that are shared by every name mapping to the same picture, at 48 and 64 pixels. Each
 * table row is made by row(), which uses the name both as the row's tag and as the input.
 * initTestCase has to register the images resource before any picture is loaded.
 */
#include "browser/fileicons.h"

#include <QtTest>

namespace {

// The columns of a table of names and the pictures they get; a row names a
// picture by its file name.
void pictureColumns()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("picture");
}

// The name doubles as the row tag, so the names within a table must be distinct; the expected
// value is ":/images/" followed by the picture.
void row(const char *name, const char *picture)
{
    QTest::newRow(name) << QString::fromUtf8(name) << QStringLiteral(":/images/") + QLatin1String(picture);
}

} // namespace

class TestFileIcons : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void table_data();
    void table();
    void foundTable_data();
    void foundTable();
    void iconsAreCachedAndLoad();
};

void TestFileIcons::initTestCase()
{
    // Without this registration the ":/images/" paths would not load in iconsAreCachedAndLoad.
    Q_INIT_RESOURCE(images);
}

void TestFileIcons::table_data()
{
    pictureColumns();
    row("photo.jpg", "Jpg.png");
    row("PHOTO.JPEG", "Jpg.png");
    row("img_0001.cr2", "Canon_logo.png");
    row("old.crw", "Canon_logo.png");
    row("scan.tif", "Tif.png");
    row("scan.tiff", "Tif.png");
    row("notes.c", "img_c.png");
    row("table.csv", "img_c.png");
    // report.cwk falls back to the plain file picture here, while notes.c and table.csv get img_c;
    // the Find table below gives report.cwk img_c.
    row("report.cwk", "img_File.png");
    row("report.cwk.zip", "img_zip.png");   // later rules are still looked at
    row("archive.sitx", "img_sitx.png");
    row("archive.sit", "img_sit.png");
    row("song.aiff", "AIFF.png");
    row("logo.ai", "img_ai.png");
    row("clip.flac", "img_fla.png");
    // The last extension is not the only one that decides: movie.mov.txt gets the MOV picture, and
    // x.png.nef gets Png_Logo where DSC_0001.NEF gets the nikon one.
    row("movie.mov.txt", "MOV.png");
    // An extension need not equal a rule exactly: My.Documents gets the doc picture.
    row("My.Documents", "img_doc.png");
    row("readme", "img_File.png");
    row("song.m4p", "img_File.png");
    row("x.mid", "img_File.png");
    row("x.png.nef", "Png_Logo.png");
    row("DSC_0001.NEF", "nikon_logo.png");
    row("P1.ORF", "Olympus_logo.png");
    row("a.sr2", "sony_logo.png");
    row("a.k25", "Kodak-Logo.png");
    row("a.kdc", "Kodak-Logo.png");
    row("a.dcr", "Kodak-Logo.png");
    row("a.raf", "fuji_logo.png");
    row("a.mrw", "Minolta_Logo.png");
    row("a.pef", "pentax_logo.png");
    row("a.x3f", "Sigma.png");
    row("a.bmp", "Bmp.png");
    row("a.gif", "Gif.png");
    row("a.wav", "WAV.png");
    row("a.mp3", "MP3.png");
    row("a.rps", "RPS.png");
    row("a.midi", "MIDI.png");
    row("a.m4a", "M4A.png");
    row("a.au", "AU.png");
    row("a.ogg", "OGG.png");
    row("a.wma", "WMA.png");
    row("a.avi", "AVI.png");
    row("a.wmv", "WMV.png");
    row("a.mp4", "MP4.png");
    row("a.ppt", "img_ppt.png");
    row("a.xls", "img_xls.png");
    row("a.tar.bz2", "img_bz2.png");
    row("a.flv", "img_flv.png");
    row("a.hqx", "img_hqx.png");
    row("index.html", "img_html.png");
    row("a.ics", "img_ics.png");
    row("Library.iphoto", "img_iphoto.png");
    row("a.nbp", "img_nbp.png");
    row("a.pdf", "img_pdf.png");
    row("a.psd", "img_psd.png");
    row("a.qbb", "img_qbb.png");
    row("a.rar", "img_rar.png");
    row("a.rtf", "img_rtf.png");
    row("a.scpt", "img_scpt.png");
    row("a.swf", "img_swf.png");
    row("a.tax", "img_tax.png");
    row("a.eps", "img_eps.png");
    row("a.qxp", "img_qxp.png");
    row("straße.gif", "Gif.png");
    // Ten dots: the rule is still found after many extensions, while the .cwk exception also holds
    // at that length.
    row("1.2.3.4.5.6.7.8.9.10.gif", "Gif.png");
    row("1.2.3.4.5.6.7.8.9.10.cwk", "img_File.png");
    // An empty name gets the plain file picture.
    row("", "img_File.png");
}

void TestFileIcons::table()
{
    QFETCH(QString, name);
    QFETCH(QString, picture);
    // Only the path is compared here; iconsAreCachedAndLoad checks that a path really loads.
    QCOMPARE(IconPathForFileName(name), picture);
}

// The Find dialog's rows: the same rules, but ".C" has no exceptions.
void TestFileIcons::foundTable_data()
{
    pictureColumns();
    row("report.cwk", "img_c.png");
    row("1.2.3.4.5.6.7.8.9.10.cwk", "img_c.png");
    row("notes.c", "img_c.png");
    row("img_0001.cr2", "Canon_logo.png");
    row("photo.jpg", "Jpg.png");
    row("song.aiff", "AIFF.png");
    row("readme", "img_File.png");
}

void TestFileIcons::foundTable()
{
    QFETCH(QString, name);
    QFETCH(QString, picture);
    QCOMPARE(IconPathForFoundFileName(name), picture);
}

void TestFileIcons::iconsAreCachedAndLoad()
{
    const QIcon a = IconForFileName(QStringLiteral("a.jpg"));
    const QIcon b = IconForFileName(QStringLiteral("B.JPEG"));
    // Equal cache keys show that one icon is shared per picture, and that extension case and jpg
    // against jpeg make no difference.
    QCOMPARE(a.cacheKey(), b.cacheKey());
    QVERIFY(a.cacheKey() != IconForFileName(QStringLiteral("a.gif")).cacheKey());
    // A single 48 by 48 size; its pixels must equal the resource picture once both are in the same
    // image format.
    QCOMPARE(a.availableSizes(), QList<QSize>{QSize(48, 48)});
    QCOMPARE(a.pixmap(QSize(48, 48)).toImage(), QImage(QStringLiteral(":/images/Jpg.png")).convertToFormat(
                                                     a.pixmap(QSize(48, 48)).toImage().format()));
    // The fallback picture for a name without an extension loads, too.
    QVERIFY(!IconForFileName(QStringLiteral("readme")).pixmap(QSize(48, 48)).isNull());

    const QIcon found = FoundFileIcon(QStringLiteral("a.jpg"));
    QCOMPARE(found.cacheKey(), FoundFileIcon(QStringLiteral("b.jpg")).cacheKey());
    // Found icons are separate objects from the list icons, even for the same picture, and come in
    // 64 by 64 only.
    QVERIFY(found.cacheKey() != a.cacheKey());
    QCOMPARE(found.availableSizes(), QList<QSize>{QSize(64, 64)});
}

QTEST_MAIN(TestFileIcons)
#include "tst_fileicons.moc"
