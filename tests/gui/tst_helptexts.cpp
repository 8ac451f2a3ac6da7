// The help pages as the program lays them out beside itself: what each says
// about its page is what the page does (the behaviour itself is tested with
// each page), and no sentence that told of something else is back.

#include "gui/helppages.h"
#include "gui/shellglobals.h"

#include <QFile>
#include <QtTest>

class TestHelpTexts : public QObject
{
    Q_OBJECT
private slots:
    void pagesSayWhatTheyDo_data();
    void pagesSayWhatTheyDo();
};

void TestHelpTexts::pagesSayWhatTheyDo_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("never");   // what it said before, which was not so

    // Only Browse empties the choice of a refused image: a remembered one
    // stays named in the box.
    QTest::newRow("resume page: refused image")
        << "Resume_Recovery.htm" << "its name stays in the box beside the warning"
        << "<p>An image that is damaged or cut short";
    // The volume page's Back emits the same request as Home: to the main window.
    QTest::newRow("volume page: Back") << "Select_Volume.htm"
                                       << "<b>Back</b> and <b>Home</b> both return to the main window"
                                       << "returns to the previous page";
    // An iPod image always goes through the volume page; another device's
    // image only with several volumes, and never for Deleted File Recovery.
    QTest::newRow("image page: which volume") << "Using_Image_File.htm"
                                              << "<b>Deleted File Recovery</b> of such an image searches the whole image"
                                              << "you are then asked which volume to scan";
    // Continue refuses to list a scan whose source has gone.
    QTest::newRow("resume page: source gone") << "Resume_Recovery.htm"
                                              << "otherwise <b>Continue</b> says so and lists nothing"
                                              << "to recover from it";
    // A refused scan file stays on the line, with Continue disabled.
    QTest::newRow("resume page: refused scan file")
        << "Resume_Recovery.htm" << "<b>Continue</b> stays unavailable"
        << "A file that is damaged or cut short, or an image the program did not make";
    // The volumes of a partition map are offered, or the one that fills a
    // device without a map.
    QTest::newRow("modes: which volume") << "Recovering_Data.htm"
                                         << "partition map (Apple or GUID) of a removable device lists is scanned, "
                                            "or the volume that fills a device without a map"
                                         << "The first HFS, HFS+ or HFSX volume of a removable device";
    // A mode click reads the devices again.
    QTest::newRow("modes: iPod not found") << "Recovering_Data.htm"
                                           << "the devices attached are looked at each time a scan method is chosen"
                                           << "not when a scan method is chosen";
    // A hard-linked file comes back with its data.
    QTest::newRow("modes: hard links") << "Recovering_Data.htm"
                                       << "Every name of a hard-linked file is listed with the file's data"
                                       << "listed as 0 bytes";
    // Files in blocks the volume now uses are saved and said.
    QTest::newRow("saving: overwritten files") << "Saving_Files.htm" << "names it as \"overwritten\""
                                               << "saves files only in part says so";
    // A page is read by the helper first; a text's encoding.
    QTest::newRow("preview: page helper") << "Saving_Files.htm" << "first read and laid out by a helper program"
                                          << "A page is shown rendered when it can be read and laid out quickly";
    QTest::newRow("preview: encodings") << "Saving_Files.htm" << "in Mac OS Roman when its Finder type is 'TEXT'"
                                        << "with every zero byte marked, its end a moment after its start when it is long.";
    // Advance Recovery never reads the extents-overflow file.
    QTest::newRow("modes: Advance Recovery") << "Recovering_Data.htm"
                                             << "a file whose extents went on in the extents-overflow file comes "
                                                "back short"
                                             << "it takes longer.</p>";
    QTest::newRow("modes: names of finds") << "Recovering_Data.htm"
                                           << "Titles in ID3v2 tags and in the metadata of MP4 and M4A files are not read"
                                           << "found inside them where there is one";
    // Saved files keep their modification date to the minute only.
    QTest::newRow("saving: dates") << "Saving_Files.htm" << "modification date, to the minute"
                                   << "its data and its modification date.";
    // The ._ file is made only for what the file itself cannot keep.
    QTest::newRow("saving: ._ file") << "Saving_Files.htm" << "A file that has a resource fork"
                                     << "Its resource fork, Finder type and creator, and creation date go into";
    QTest::newRow("saving: names in use") << "Saving_Files.htm" << "takes its start sector instead"
                                          << "saved as <code>name (2).ext</code>, and";
    // A copy cut short saves what lies inside it; a source of the same size
    // that holds another volume is refused.
    QTest::newRow("saving: cut and replaced sources") << "Saving_Files.htm" << "also one of the same size"
                                                      << "or is shorter than the scanned volume";
    QTest::newRow("resume page: same-size source") << "Resume_Recovery.htm" << "also one of the same size"
                                                   << "the image still at its place): otherwise <b>Continue</b> says "
                                                      "so and lists nothing. An image";
    // A source that goes away during the save stops it; only one gone before
    // it starts means nothing is written.
    QTest::newRow("saving: source gone during the save")
        << "Saving_Files.htm" << "\"The source is no longer there: N file(s) were not saved.\""
        << "<li>Nothing is written when the source is no longer there";
    // Stop ends the file being written, not after it.
    QTest::newRow("saving: Stop") << "Saving_Files.htm" << "Yes stops it at once" << "Yes stops at the next file";
    QTest::newRow("saving: Save Scan offered") << "Saving_Files.htm" << "Until the listing is saved, Home, Back"
                                               << "</a>). Home, Back";
    // A search stopped for time goes on with Find Next.
    QTest::newRow("find: a long search") << "Finding_Files_using_Find.htm" << "<b>Find Next</b> goes on from there"
                                         << "simplify it and search again";
    // The dialog opens with Match case on, and Find waits for new text
    // after a hit.
    QTest::newRow("find: Match case") << "Finding_Files_using_Find.htm"
                                      << "<b>Match case</b> is on when the dialog opens"
                                      << "<b>Match case</b> decides whether upper and lower case count";
    QTest::newRow("find: Find after a hit") << "Finding_Files_using_Find.htm"
                                            << "after a match, <b>Find</b> is available again once the text is "
                                               "changed"
                                            << "<b>Find Next</b> goes on to the next match.</li>";
    // The menu entry shows Ctrl+?; F1 opens the pages too.
    QTest::newRow("contents: Help Topics") << "Morvane_Zandrel_iPod_Recovery.htm"
                                           << "<b>Help Topics</b> (Ctrl+? or F1)" << "<b>Help Topics</b> (F1)";
    // Quit asks the main window's question; the other windows' close boxes
    // differ, and the result window's ends the program after its own.
    QTest::newRow("contents: Quit") << "Morvane_Zandrel_iPod_Recovery.htm"
                                    << "<b>Quit</b> (Ctrl+Q) asks \"Do you want to close the Morvane Zandrel iPod "
                                       "Recovery?\", as the main window's close box does"
                                    << "closes the program, asking first, as the window's close box does";
    QTest::newRow("contents: closing the result window")
        << "Morvane_Zandrel_iPod_Recovery.htm"
        << "while the listing is not saved, it asks \"Save Scan Information?\": <b>Yes</b> saves it and ends the "
           "program"
        << "as the window's close box does";
    // A scan whose volume does not mount never logs a start.
    QTest::newRow("contents: Log Report") << "Morvane_Zandrel_iPod_Recovery.htm"
                                          << "logs the source, \"No Data Found\" and its end, but no start"
                                          << "holds the start, end and outcome of every process";
    // An image is read up to its trailer's last sector: no part-sector.
    QTest::newRow("image page: a cut copy's image") << "Using_Image_File.htm"
                                                    << "an image of a cut copy ends where the copy's last whole "
                                                       "sector ends"
                                                    << "ends exactly as the copy does";
    QTest::newRow("image creation: a part-sector left out")
        << "Create_Image.htm" << "\"The image was created without the source's last N bytes...\""
        << "Unreadable sectors are stored as zeros. When the copy is done";
    QTest::newRow("image creation: source gone during the copy")
        << "Create_Image.htm" << "the image keeps only the sectors read before"
        << "Unreadable sectors are stored as zeros. An image holds";
    // Add reads Modify while a filter is in use.
    QTest::newRow("filter: Modify") << "Applying_Filters.htm" << "(<b>Modify</b> while a filter is in use)"
                                    << "choose <b>Add</b>: the patterns";
}

void TestHelpTexts::pagesSayWhatTheyDo()
{
    QFETCH(QString, page);
    QFETCH(QString, says);
    QFETCH(QString, never);
    ResourcesPath = qEnvironmentVariable("MZ_RESOURCES_DIR");
    QFile file(HelpPagePath(QStringLiteral("/help/") + page));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    // Sentences may be wrapped anywhere in the source.
    const QString text = QString::fromUtf8(file.readAll()).simplified();
    QVERIFY2(text.contains(says), qPrintable(says));
    QVERIFY2(!text.contains(never), qPrintable(never));
}

QTEST_MAIN(TestHelpTexts)
#include "tst_helptexts.moc"
