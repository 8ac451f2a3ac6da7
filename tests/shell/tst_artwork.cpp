// Every picture the windows name is compiled in, loads, and has the size the
// layouts count on.
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

// Checks the images resource: each listed picture is a PNG with the exact size given and something
// drawn, every ":/images/" name in the shell and browser sources loads, and wrong or unknown names
// give a null image.
class TestArtwork : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void picture_data();
    void picture();
    void everyNameInTheSourcesLoads();
    void unknownNameGivesEmptyPicture();
};

void TestArtwork::initTestCase()
{
    // Registers the compiled-in images resource; no ":/images/" path resolves before this.
    Q_INIT_RESOURCE(images);
}

void TestArtwork::picture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");

    // The row tag and the file name are the same string; the size is width then height in pixels.
    auto row = [](const char *name, int w, int h) { QTest::newRow(name) << QString::fromLatin1(name) << QSize(w, h); };
    // Mode pictures and their hover versions.
    row("btn_Standard.png", 444, 444);
    row("img_CloneQuick.png", 444, 444);
    row("btn_AdvanceScan.png", 550, 550);
    row("img_AdvanceClone.png", 550, 550);
    row("btn_DeletedFile.png", 475, 475);
    row("img_CloneDeleted.png", 475, 475);
    // Window furniture.
    row("img_MainBanner.png", 627, 47);
    row("img_LargeBanner.png", 792, 47);
    for (const char *name : {"img_CSHelp.png", "img_Back.png", "img_Home.png", "img_Next.png", "img_warning.png"})
        row(name, 48, 48);
    row("img_Medium.png", 128, 128);
    // Toolbar and log report.
    row("img_Recover.png", 256, 256);
    for (const char *name : {"img_Save.png", "img_SelectAll.png", "img_UnselectAll.png", "img_Filter.png",
                             "img_fileFind.png", "img_ClearLog.png", "img_Cancel.png"})
        row(name, 48, 48);
    // Folder tree, file list and preview.
    row("img_Folder.png", 48, 48);
    row("img_File.png", 48, 48);
    for (const char *name : {"img_ScanCompleted.png", "img_ScanStopped.png", "img_NoPreview.png", "img_Audio.png",
                             "img_AudioNoPreview.png"})
        row(name, 240, 180);
    // File-type icons and the camera formats' pictures.
    for (const char *name :
         {"AIFF.png", "AU.png", "AVI.png", "Bmp.png", "Canon_logo.png", "Gif.png", "Jpg.png", "Kodak-Logo.png",
          "M4A.png", "MIDI.png", "MOV.png", "MP3.png", "MP4.png", "Minolta_Logo.png", "OGG.png", "Olympus_logo.png",
          "Png_Logo.png", "RPS.png", "Sigma.png", "Tif.png", "WAV.png", "WMA.png", "WMV.png", "fuji_logo.png",
          "nikon_logo.png", "pentax_logo.png", "sony_logo.png", "img_ai.png", "img_bz2.png", "img_c.png",
          "img_doc.png", "img_eps.png", "img_fla.png", "img_flv.png", "img_hqx.png", "img_html.png", "img_ics.png",
          "img_iphoto.png", "img_nbp.png", "img_pdf.png", "img_ppt.png", "img_psd.png", "img_qbb.png",
          "img_qxp.png", "img_rar.png", "img_rtf.png", "img_scpt.png", "img_sit.png", "img_sitx.png",
          "img_swf.png", "img_tax.png", "img_xls.png", "img_zip.png"})
        row(name, 48, 48);
    // Sources, grid legend, about box, progress window.
    for (const char *name : {"Drive.png", "IPOD.png", "img_Remove.png", "img_ImageFile.png"})
        row(name, 48, 48);
    row("img_Grid.png", 300, 75);
    row("img_About.png", 72, 72);
    row("logoSmall.png", 51, 64);
}

void TestArtwork::picture()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    // Resource paths are ":/images/" followed by the exact file name.
    const QString path = QStringLiteral(":/images/") + name;
    QVERIFY2(QFile::exists(path), qPrintable(path));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The standard eight-byte PNG signature; a renamed file of another format fails here even if
    // QImage could still read it.
    QCOMPARE(file.peek(8), QByteArray("\x89PNG\r\n\x1a\n", 8));

    const QImage image(path);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), size);
    // Not a blank picture: something is drawn.
    int drawn = 0;
    // Samples every third pixel both ways: a 48 by 48 picture gives 16 × 16 = 256 samples, and
    // each with any alpha counts, so more than 20 means the picture is not empty.
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            drawn += qAlpha(image.pixel(x, y)) > 0;
    QVERIFY(drawn > 20);
}

void TestArtwork::everyNameInTheSourcesLoads()
{
    // Whatever a window or form names under ":/images/" must be compiled in,
    // exactly as spelt (names are case-sensitive).
    const QString source = qEnvironmentVariable("MZ_SOURCE_DIR");
    // An empty variable would scan no folder and find no names, so it fails here first.
    QVERIFY(!source.isEmpty());
    // Captures names of letters, digits, underscore, dot and hyphen ending in ".png", e.g.
    // ":/images/img_Back.png" captures "img_Back.png".
    const QRegularExpression literal(QStringLiteral(":/images/([A-Za-z0-9_.\\-]+\\.png)"));
    QSet<QString> names;
    // Only the shell and browser folders, with their subfolders, and only .cpp, .h and .ui files
    // are scanned.
    for (const char *folder : {"shell", "browser"}) {
        QDirIterator it(source + QLatin1Char('/') + QLatin1String(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            // globalMatch walks every occurrence in the file; names found in several files are
            // kept once by the set.
            for (auto m = literal.globalMatch(text); m.hasNext();)
                names.insert(m.next().captured(1));
        }
    }
    // A much smaller set would mean the scan missed the sources, for instance a wrong
    // MZ_SOURCE_DIR.
    QVERIFY(names.size() > 50);   // the icon table alone names 53
    // std::as_const keeps the loop from detaching the set.
    for (const QString &name : std::as_const(names))
        QVERIFY2(!QImage(QStringLiteral(":/images/") + name).isNull(), qPrintable(name));
}

void TestArtwork::unknownNameGivesEmptyPicture()
{
    // The resource holds "Png_Logo.png"; the all-lowercase spelling must not load.
    QVERIFY(QImage(QStringLiteral(":/images/png_logo.png")).isNull());   // wrong case
    QVERIFY(QImage(QStringLiteral(":/images/NoSuchPicture.png")).isNull());
}

QTEST_MAIN(TestArtwork)
#include "tst_artwork.moc"
