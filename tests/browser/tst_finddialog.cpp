// The Find dialog over the result window of a Quick Recovery of a generated
// volume: its form and switches, the match modes, Find Next over several
// hits, folder hits whose names are parts of other folders' names, what a
// found folder's listing shows, and Find Next after the list was emptied or
// filled again, a Deleted File Recovery whose first entry is a find or its
// root, and searches that run out of their budget.

#include "hfsgen.h"
#include "quickscan.h"
#include "rawfixtures.h"
#include "rawpicturegen.h"
#include "resultwindow.h"

#include "browser/browserglobals.h"
#include "browser/finddialog.h"
#include "browser/itemtexts.h"
#include "browser/qfileview.h"
#include "gui/helppages.h"
#include "gui/plaintext.h"
#include "gui/scriptedprompts.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "raw/rawglobals.h"

#include <QMutexLocker>
#include <QSet>
#include <QSignalSpy>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include <algorithm>

using resultwindow::RowNamed;
using resultwindow::RunQuickRecovery;

namespace {

hfsgen::Entry file(const QString &path, int size)
{
    hfsgen::Entry e;
    e.path = path;
    e.data = QByteArray(size, 'x');
    return e;
}

TREEITEM *itemNamed(const QString &name)
{
    for (TREEITEM *item : ResultItemSnapshot())
        if (TreeItemName(item) == name)
            return item;
    return nullptr;
}

qsizetype indexOfItem(const QString &name)
{
    const QList<TREEITEM *> items = ResultItemSnapshot();
    for (qsizetype i = 0; i < items.size(); ++i)
        if (TreeItemName(items.at(i)) == name)
            return i;
    return -1;
}

QStringList listColumn(QTreeWidget *list, int column)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(column);
    return out;
}

// The folder-tree row a search shows, and the file row it selects.
QTreeWidgetItem *selectedFolder(QFileView &view)
{
    const QList<QTreeWidgetItem *> rows = view.FolderTree->selectedItems();
    return rows.size() == 1 ? rows.first() : nullptr;
}

QString selectedFileName(QFileView &view)
{
    const QList<QTreeWidgetItem *> rows = view.FileFolderTree->selectedItems();
    return rows.size() == 1 ? rows.first()->text(0) : QString();
}

} // namespace

class TestFindDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void form();
    void opensFromTheResultWindow();
    void matchModes_data();
    void matchModes();
    void findNextOverThreeHits_data();
    void findNextOverThreeHits();
    void folderHitSelectsItsOwnFolder();
    void foundFolderListing();
    void findNextInTheSameFolder();
    void findNextAfterTheListChanged();
    void firstFindOfADeletedFileRecovery_data();
    void firstFindOfADeletedFileRecovery();
    void expressionOutOfSteps();
    void searchOutOfTime();

private:
    // Runs the Quick Recovery of the volume in view.
    bool scanned(QFileView &view, DRIVEINFO *volume = nullptr);
    // One window scanned once for the tests that only search, made active;
    // dropped (and the list emptied) before a test that scans its own.
    QFileView &shared();
    void dropShared();
    void search(FindDlg &dialog, const QString &text, bool next = false);

    QTemporaryDir m_dir;
    DRIVEINFO *m_volume = nullptr;
    ScopedScriptedPrompts *m_prompts = nullptr;
    QFileView *m_shared = nullptr;
    DRIVEINFO *m_sharedVolume = nullptr;   // the shared window's own: it outlives each test's
    bool m_sharedScanned = false;
};

void TestFindDialog::initTestCase()
{
    Q_INIT_RESOURCE(images);
    QVERIFY(m_dir.isValid());
    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("Findings");
    plan.totalBytes = 4ull << 20;
    plan.entries = {
        hfsgen::FolderEntry("/Pictures Old"),
        hfsgen::FolderEntry("/Pictures"),
        file("/A/photo1.jpg", 1023),
        file("/Pictures Old/copy of img_0007.jpg", 100),
        file("/B/photo", 1024),
        file("/Pictures/img_0042.jpg", 1536),
        hfsgen::FolderEntry("/Pictures/Sub"),
        file("/Pictures/pic_a.png", 10),
        file("/Pictures/pic_b.png", 20),
        file("/Music/song1.mp3", 300),
        file("/Music/Sub/song2.mp3", 300),
        file("/Other/song3.mp3", 300),
        file("/Pictures Old/old.gif", 5000),
        file("/Long/Track_1_Some_Artist_Name_Greatest_Hits_Vol_2.mp3", 10),
        file("/Long/Vol_3.mp3", 10),
    };
    QString error;
    QVERIFY2(hfsgen::WriteVolume(plan, m_dir.filePath("find.img"), 0, nullptr, &error), qPrintable(error));
}

void TestFindDialog::cleanupTestCase()
{
    dropShared();
}

void TestFindDialog::init()
{
    m_volume = quickscan::WholeFileVolume(m_dir.filePath("find.img"), false);
    m_prompts = new ScopedScriptedPrompts;
}

void TestFindDialog::cleanup()
{
    delete m_prompts;
    if (!m_shared)
        ClearResultItemList();
    FreeDriveRecord(m_volume);
    m_volume = nullptr;
    SetUrlOpener({});
}

QFileView &TestFindDialog::shared()
{
    if (!m_shared) {
        resultwindow::ResetScanFlags();
        ClearResultItemList();
        m_shared = new QFileView;
        m_sharedVolume = quickscan::WholeFileVolume(m_dir.filePath("find.img"), false);
        m_sharedScanned = scanned(*m_shared, m_sharedVolume);
    }
    ActiveFileView = m_shared;
    return *m_shared;
}

void TestFindDialog::dropShared()
{
    delete m_shared;
    m_shared = nullptr;
    FreeDriveRecord(m_sharedVolume);
    m_sharedVolume = nullptr;
    ClearResultItemList();
    resultwindow::ResetScanFlags();
}

bool TestFindDialog::scanned(QFileView &view, DRIVEINFO *volume)
{
    if (!RunQuickRecovery(view, volume ? volume : m_volume))
        return false;
    // The items stand in the order the tests rely on.
    return indexOfItem("photo1.jpg") < indexOfItem("photo") && indexOfItem("copy of img_0007.jpg") < indexOfItem("img_0042.jpg")
           && indexOfItem("song1.mp3") < indexOfItem("song2.mp3") && indexOfItem("song2.mp3") < indexOfItem("song3.mp3")
           && indexOfItem("Pictures") < indexOfItem("Pictures Old");
}

void TestFindDialog::search(FindDlg &dialog, const QString &text, bool next)
{
    dialog.m_pFindLineEdit->setText(text);
    if (next)
        dialog.FindNext();
    else
        dialog.FindName();
}

void TestFindDialog::form()
{
    QFileView view;
    FindDlg dialog(&view);
    QCOMPARE(dialog.objectName(), QStringLiteral("FindDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Find"));
    QCOMPARE(dialog.minimumSize(), QSize(422, 192));
    QCOMPARE(dialog.maximumSize(), QSize(422, 192));
    QCOMPARE(dialog.windowType(), Qt::Sheet);
    QCOMPARE(dialog.parentWidget(), &view);
    QCOMPARE(dialog.label->text(), QStringLiteral("Find what:"));
    QCOMPARE(dialog.m_pCancelBtn->text(), QStringLiteral("Close"));
    QCOMPARE(dialog.HelpButton->toolTip(), QStringLiteral("Help"));

    // At first: Match case on; Find, Find Next, Minimal and Wildcard off.
    QVERIFY(dialog.MatchCaseCheck->isChecked());
    QVERIFY(!dialog.m_pFindButton->isEnabled() && !dialog.m_pFindNext->isEnabled());
    QVERIFY(!dialog.MinimalCheckBox->isEnabled() && !dialog.WildcardCheckBox->isEnabled());
    QVERIFY(dialog.MatchWholeWordCheck->isEnabled() && dialog.RegularExpCheck->isEnabled());

    // Find follows the text.
    dialog.m_pFindLineEdit->setText("a");
    QVERIFY(dialog.m_pFindButton->isEnabled());
    dialog.m_pFindLineEdit->clear();
    QVERIFY(!dialog.m_pFindButton->isEnabled());

    // Whole names and expressions exclude each other; the expression's
    // options come with it.
    dialog.RegularExpCheck->setChecked(true);
    QVERIFY(dialog.MinimalCheckBox->isEnabled() && dialog.WildcardCheckBox->isEnabled());
    QVERIFY(!dialog.MatchWholeWordCheck->isEnabled());
    dialog.RegularExpCheck->setChecked(false);
    QVERIFY(!dialog.MinimalCheckBox->isEnabled() && !dialog.WildcardCheckBox->isEnabled());
    dialog.MatchWholeWordCheck->setChecked(true);
    QVERIFY(!dialog.RegularExpCheck->isEnabled());
    QVERIFY(!dialog.MinimalCheckBox->isEnabled() && !dialog.WildcardCheckBox->isEnabled());
    dialog.MatchWholeWordCheck->setChecked(false);
    QVERIFY(dialog.RegularExpCheck->isEnabled());

    // Help opens its page; Close only hides the dialog.
    QUrl opened;
    SetUrlOpener([&opened](const QUrl &url) { opened = url; return true; });
    dialog.HelpButton->click();
    QCOMPARE(opened, HelpPageUrl(QStringLiteral("/help/Finding_Files_using_Find.htm")));
    dialog.show();
    dialog.m_pCancelBtn->click();
    QVERIFY(dialog.isHidden());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestFindDialog::opensFromTheResultWindow()
{
    QFileView &view = shared();
    QVERIFY(m_sharedScanned);
    QVERIFY(view.FindButton->isEnabled());
    // Each press makes a new dialog, shown without waiting.
    view.FindButton->click();
    view.FindButton->click();
    const QList<FindDlg *> dialogs = view.findChildren<FindDlg *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(dialogs.size(), 2);
    for (FindDlg *dialog : dialogs) {
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
    }
    QVERIFY(dialogs.at(0) != dialogs.at(1));
}

void TestFindDialog::matchModes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mode");   // "plain", "whole", "regex", "wildcard"
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QString>("hit");    // empty: no hit
    QTest::addColumn<QString>("message");

    const QString none = QStringLiteral("No matching entries found.");
    QTest::newRow("substring") << "photo" << "plain" << true << "photo1.jpg" << "";
    QTest::newRow("substring, any case") << "PHOTO" << "plain" << false << "photo1.jpg" << "";
    QTest::newRow("substring, case") << "PHOTO" << "plain" << true << "" << none;
    QTest::newRow("whole name skips photo1.jpg") << "photo" << "whole" << true << "photo" << "";
    QTest::newRow("whole name, any case") << "PHOTO" << "whole" << false << "photo" << "";
    QTest::newRow("whole name, case") << "PHOTO" << "whole" << true << "" << none;
    QTest::newRow("whole name is not a part") << "photo1" << "whole" << false << "" << none;
    QTest::newRow("expression, any case") << "^IMG_[0-9]+\\.JPG$" << "regex" << false << "img_0042.jpg" << "";
    QTest::newRow("expression, case") << "^IMG_[0-9]+\\.JPG$" << "regex" << true << "" << none;
    QTest::newRow("expression anywhere") << "[0-9]\\.mp" << "regex" << true << "song1.mp3" << "";
    // A wildcard matches anywhere in the name, like an expression.
    QTest::newRow("wildcard") << "IMG_*.JPG" << "wildcard" << false << "copy of img_0007.jpg" << "";
    QTest::newRow("wildcard ?") << "img_00?2" << "wildcard" << true << "img_0042.jpg" << "";
    QTest::newRow("wildcard, case") << "IMG_*.JPG" << "wildcard" << true << "" << none;
    // The first item of the list (the root) is never looked at.
    QTest::newRow("root never found") << "<root>" << "plain" << true << "" << none;
    QTest::newRow("invalid expression") << "song([" << "regex" << true << ""
                                        << "The regular expression is not valid: missing terminating ] for "
                                           "character class (at character 7).";
    QTest::newRow("empty text") << "" << "plain" << true << "" << "";
}

void TestFindDialog::matchModes()
{
    QFETCH(QString, text);
    QFETCH(QString, mode);
    QFETCH(bool, matchCase);
    QFETCH(QString, hit);
    QFETCH(QString, message);

    QFileView &view = shared();
    QVERIFY(m_sharedScanned);
    if (text == QLatin1String("<root>"))
        text = TreeItemName(ResultItemSnapshot().first());
    // Something selected before: every search starts by clearing it.
    view.FileFolderTree->setCurrentItem(view.FileFolderTree->topLevelItem(0));
    FindDlg dialog(&view);
    dialog.MatchCaseCheck->setChecked(matchCase);
    dialog.MatchWholeWordCheck->setChecked(mode == "whole");
    dialog.RegularExpCheck->setChecked(mode == "regex" || mode == "wildcard");
    dialog.WildcardCheckBox->setChecked(mode == "wildcard");
    search(dialog, text);

    QCOMPARE(dialog.Found(), !hit.isEmpty());
    QCOMPARE(selectedFileName(view), hit);
    if (!hit.isEmpty()) {
        QCOMPARE(dialog.LastIndex(), indexOfItem(hit));
        QCOMPARE(QFileView::ItemOfRow(view.FileFolderTree->currentItem()), itemNamed(hit));
        QVERIFY(m_prompts->shown.isEmpty());
        return;
    }
    QVERIFY(view.FileFolderTree->selectedItems().isEmpty());
    if (message.isEmpty()) {
        QVERIFY(m_prompts->shown.isEmpty());
        return;
    }
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown.first().title, QStringLiteral("MorvaneZandrel"));
    QCOMPARE(m_prompts->shown.first().text, message);
    QCOMPARE(m_prompts->shown.first().icon, QMessageBox::Information);
    // Find Next stays on after a substring search only.
    QCOMPARE(dialog.m_pFindNext->isEnabled(), mode == "plain" && text != QLatin1String(""));
}

void TestFindDialog::findNextOverThreeHits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expression");
    QTest::newRow("substring") << "song" << false;
    QTest::newRow("expression") << "^song[0-9]" << true;
}

void TestFindDialog::findNextOverThreeHits()
{
    QFETCH(QString, text);
    QFETCH(bool, expression);
    QFileView &view = shared();
    QVERIFY(m_sharedScanned);
    FindDlg dialog(&view);
    dialog.RegularExpCheck->setChecked(expression);
    QSignalSpy previews(view.FileFolderTree, &QTreeWidget::itemSelectionChanged);

    // Each hit: its folder selected and opened in the tree with its
    // ancestors, its folder's entries listed and its own row selected.
    const QStringList hits{"song1.mp3", "song2.mp3", "song3.mp3"};
    const QStringList folders{"Music", "Sub", "Other"};
    for (int i = 0; i < hits.size(); ++i) {
        search(dialog, text, i > 0);
        QVERIFY(dialog.Found());
        QCOMPARE(selectedFileName(view), hits.at(i));
        QTreeWidgetItem *folder = selectedFolder(view);
        QVERIFY(folder);
        QCOMPARE(folder->text(0), folders.at(i));
        for (QTreeWidgetItem *row = folder; row; row = row->parent())
            QVERIFY(row->isExpanded());
        QCOMPARE(view.FolderTree->currentItem(), folder);
        QVERIFY(dialog.m_pFindNext->isEnabled());
        QVERIFY(!dialog.m_pFindButton->isEnabled());
    }
    QVERIFY(previews.count() >= 3);
    QCOMPARE(listColumn(view.FileFolderTree, 0), QStringList{"song3.mp3"});
    QVERIFY(m_prompts->shown.isEmpty());

    search(dialog, text, true);
    QVERIFY(!dialog.Found());
    QCOMPARE(dialog.LastIndex(), ResultItemSnapshot().size());
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown.first().text, QStringLiteral("No more matching entries found."));
    // The listing stays, with nothing selected.
    QCOMPARE(listColumn(view.FileFolderTree, 0), QStringList{"song3.mp3"});
    QVERIFY(view.FileFolderTree->selectedItems().isEmpty());
    QCOMPARE(dialog.m_pFindNext->isEnabled(), !expression);

    // Find starts at the top again.
    dialog.FindName();
    QCOMPARE(selectedFileName(view), QStringLiteral("song1.mp3"));
}

void TestFindDialog::folderHitSelectsItsOwnFolder()
{
    QFileView &view = shared();
    QVERIFY(m_sharedScanned);
    // The tree holds "Pictures Old" before "Pictures": a folder looked up by
    // a name that contains the hit's name would be the wrong one.
    QTreeWidgetItem *firstContaining = nullptr;
    for (QTreeWidgetItemIterator it(view.FolderTree); *it && !firstContaining; ++it)
        if ((*it)->text(0).contains("Pictures") && (*it)->text(0) != "Pictures")
            firstContaining = *it;
    QVERIFY(firstContaining);

    FindDlg dialog(&view);
    dialog.MatchWholeWordCheck->setChecked(true);
    search(dialog, "Pictures");
    QVERIFY(dialog.Found());
    QTreeWidgetItem *folder = selectedFolder(view);
    QVERIFY(folder);
    QCOMPARE(QFileView::ItemOfRow(folder), itemNamed("Pictures"));
    QCOMPARE(folder->text(0), QStringLiteral("Pictures"));
    QCOMPARE(listColumn(view.FileFolderTree, 0), (QStringList{"Sub", "img_0042.jpg", "pic_a.png", "pic_b.png"}));
    // A folder hit selects no row of the listing.
    QVERIFY(view.FileFolderTree->selectedItems().isEmpty());

    // As substrings both folders are hits, each showing its own row.
    dialog.MatchWholeWordCheck->setChecked(false);
    search(dialog, "Pictures");
    QCOMPARE(QFileView::ItemOfRow(selectedFolder(view)), itemNamed("Pictures"));
    search(dialog, "Pictures", true);
    QCOMPARE(QFileView::ItemOfRow(selectedFolder(view)), itemNamed("Pictures Old"));
    QCOMPARE(listColumn(view.FileFolderTree, 0), (QStringList{"copy of img_0007.jpg", "old.gif"}));

    // Two folders of one name: each hit shows its own.
    dialog.MatchWholeWordCheck->setChecked(true);
    QSet<TREEITEM *> shown;
    for (bool next : {false, true}) {
        search(dialog, "Sub", next);
        QVERIFY(dialog.Found());
        TREEITEM *hit = ResultItemSnapshot().at(dialog.LastIndex());
        QCOMPARE(QFileView::ItemOfRow(selectedFolder(view)), hit);
        QCOMPARE(listColumn(view.FileFolderTree, 0),
                 hit->info.parentId == itemNamed("Music")->info.itemId ? QStringList{"song2.mp3"} : QStringList{});
        shown.insert(hit);
    }
    QCOMPARE(shown.size(), 2);
}

void TestFindDialog::foundFolderListing()
{
    QFileView &view = shared();
    QVERIFY(m_sharedScanned);
    // The checks of the items are left alone; the listed boxes show them.
    for (TREEITEM *item : ResultItemSnapshot())
        QCOMPARE(int(item->info.checkState), int(CheckStateChecked));
    FindDlg dialog(&view);
    search(dialog, "photo1");
    QTreeWidget *list = view.FileFolderTree;
    QCOMPARE(listColumn(list, 0), QStringList{"photo1.jpg"});
    QCOMPARE(listColumn(list, 1), QStringList{"File"});
    QCOMPARE(listColumn(list, 2), QStringList{"1023 Bytes"});
    const TREEITEM *photo = itemNamed("photo1.jpg");
    QCOMPARE(listColumn(list, 3), QStringList{QString::number(photo->info.itemId)});
    QCOMPARE(listColumn(list, 4), QStringList{QString::number(photo->info.parentId)});
    QTreeWidgetItem *row = list->topLevelItem(0);
    QCOMPARE(row->text(5), ItemDateText(photo->info.creationDate, HfsClock::Gmt));
    QCOMPARE(row->text(6), ItemDateText(photo->info.modificationDate, HfsClock::Gmt));
    QVERIFY(row->text(5).endsWith(QLatin1String("  ")));
    QCOMPARE(row->checkState(0), Qt::Checked);
    QCOMPARE(int(photo->info.checkState), int(CheckStateChecked));
    QCOMPARE(row->textAlignment(0), int(Qt::AlignLeft | Qt::AlignVCenter));
    QCOMPARE(row->textAlignment(1), int(Qt::AlignCenter));
    for (int column : {2, 5, 6})
        QCOMPARE(row->textAlignment(column), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(row->sizeHint(0), QSize(18, 18));
    QCOMPARE(row->toolTip(0), PlainToolTip(QStringLiteral("photo1.jpg")));
    QCOMPARE(row->icon(0).availableSizes(), QList<QSize>{QSize(64, 64)});
    QVERIFY(row->flags() & Qt::ItemIsUserCheckable);

    search(dialog, "photo", true);
    QCOMPARE(listColumn(list, 2), QStringList{"1 KB"});
    dialog.MatchWholeWordCheck->setChecked(true);
    search(dialog, "Pictures");
    QCOMPARE(listColumn(list, 1).first(), QStringLiteral("Folder"));
    QCOMPARE(listColumn(list, 2).first(), QStringLiteral("--"));
    QVERIFY(!list->topLevelItem(0)->icon(0).isNull());

    // A box ticked in the listing checks its item through the window.
    QTreeWidgetItem *pic = list->topLevelItem(2);
    pic->setCheckState(0, Qt::Checked);
    view.CheckedRightTreeWidgetItem(pic, 0);
    QCOMPARE(int(itemNamed("pic_a.png")->info.checkState), int(CheckStateChecked));
    pic->setCheckState(0, Qt::Unchecked);
    view.CheckedRightTreeWidgetItem(pic, 0);
    QCOMPARE(int(itemNamed("pic_a.png")->info.checkState), int(CheckStateUnchecked));
}

void TestFindDialog::findNextInTheSameFolder()
{
    dropShared();
    QFileView view;
    QVERIFY(scanned(view));
    FindDlg dialog(&view);
    search(dialog, "pic_");
    QCOMPARE(selectedFileName(view), QStringLiteral("pic_a.png"));
    QTreeWidget *list = view.FileFolderTree;
    QTreeWidgetItem *first = list->topLevelItem(0);
    list->topLevelItem(3)->setCheckState(0, Qt::Unchecked);

    // The folder's listing on show is the one a new listing would make.
    search(dialog, "pic_", true);
    QCOMPARE(selectedFileName(view), QStringLiteral("pic_b.png"));
    QCOMPARE(list->topLevelItem(0), first);
    QCOMPARE(list->topLevelItem(3)->checkState(0), Qt::Unchecked);

    // Once something is added to the list, or the window lists the folder
    // itself, the folder is listed anew.
    ITEMINFO info{};
    info.kind = ItemKindFile;
    info.parentId = itemNamed("Pictures")->info.itemId;
    info.itemId = 9999;
    AppendResultItem(info, QStringLiteral("pic_c.png"));
    search(dialog, "pic_", true);
    QCOMPARE(selectedFileName(view), QStringLiteral("pic_c.png"));
    QCOMPARE(listColumn(list, 0), (QStringList{"Sub", "img_0042.jpg", "pic_a.png", "pic_b.png", "pic_c.png"}));
    // Listed anew, each box shows its item: the checked ones ticked, the new
    // item (never checked) unticked.
    QCOMPARE(list->topLevelItem(3)->checkState(0), Qt::Checked);
    QCOMPARE(list->topLevelItem(4)->checkState(0), Qt::Unchecked);

    view.FillFileList(selectedFolder(view));
    QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("  File"));
    search(dialog, "pic_");
    QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("File"));
    QCOMPARE(selectedFileName(view), QStringLiteral("pic_a.png"));
}

void TestFindDialog::findNextAfterTheListChanged()
{
    dropShared();
    QFileView view;
    QVERIFY(scanned(view));
    FindDlg dialog(&view);
    dialog.show();
    search(dialog, "song");
    search(dialog, "song", true);
    search(dialog, "song", true);
    QCOMPARE(selectedFileName(view), QStringLiteral("song3.mp3"));

    // Home empties the list and a new scan fills it as long as before: Find
    // Next starts at its top, where going on after the old hit would find
    // nothing more.
    m_prompts->answers = {QMessageBox::No};   // no scan-information save
    view.OnHome();
    QVERIFY(ResultItemSnapshot().isEmpty());
    resultwindow::ResetScanFlags();
    QVERIFY(scanned(view));
    m_prompts->shown.clear();
    search(dialog, "song", true);
    QVERIFY(dialog.Found());
    QCOMPARE(selectedFileName(view), QStringLiteral("song1.mp3"));
    QCOMPARE(dialog.LastIndex(), indexOfItem("song1.mp3"));

    // Emptied: a new search that finds nothing.
    m_prompts->answers = {QMessageBox::No};
    view.OnHome();
    m_prompts->shown.clear();
    search(dialog, "song", true);
    QVERIFY(!dialog.Found());
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown.first().text, QStringLiteral("No matching entries found."));

    // The window a new page makes for its scan is the one searched.
    QFileView second;
    resultwindow::ResetScanFlags();
    QVERIFY(scanned(second));
    search(dialog, "song", true);
    QCOMPARE(selectedFileName(second), QStringLiteral("song1.mp3"));
    QVERIFY(view.FileFolderTree->selectedItems().isEmpty());
}

void TestFindDialog::firstFindOfADeletedFileRecovery_data()
{
    // The raw engine lists its finds itself, on its own thread; the root and
    // the format folder are listed by the window when it carries out the
    // engine's queued requests. Either may come first.
    QTest::addColumn<bool>("findsFirst");
    QTest::newRow("finds listed before the window's folders") << true;
    QTest::newRow("the window's folders listed before the finds") << false;
}

void TestFindDialog::firstFindOfADeletedFileRecovery()
{
    QFETCH(bool, findsFirst);
    dropShared();
    HeaderFilePath = qEnvironmentVariable("MZ_RESOURCES_DIR") + QStringLiteral("/HeaderFile.cfg");
    const QByteArray jpeg = rawpic::Magick(m_dir.path(), QStringLiteral("first.jpg"),
                                           {"-size", "64x48", "gradient:red-blue"});
    QVERIFY(!jpeg.isEmpty());
    rawfix::SparseImage image(m_dir.filePath("raw.img"), 4000);
    QVERIFY(image.put(100, jpeg) && image.put(1000, jpeg));
    DRIVEINFO record = image.record();
    QFileView view;
    ActiveFileView = &view;
    SourceIsIpod = 0;
    SourceIsImage = 1;
    SelectedDevicePath = TextField(record.devicePath);
    view.show();
    view.SetDriveInfo(&record);
    view.StartDeletedFileScan();
    // This thread turns no event loop until the engine has ended, so the
    // window's requests are carried out after every find was listed.
    QVERIFY(view.RawRecoveryThread().wait(30000));
    QVERIFY(eventwait::WaitForWorker(view.RawRecoveryThread()));
    if (!findsFirst) {
        // The order the window gives when it is the quicker of the two.
        QMutexLocker lock(&ResultListLock);
        std::stable_partition(ResultItemList.begin(), ResultItemList.end(),
                              [](const TREEITEM *item) { return item->info.kind == ItemKindFolder; });
    }
    const QList<TREEITEM *> items = ResultItemSnapshot();
    QCOMPARE(items.size(), 4);
    QCOMPARE(items.first()->info.kind == ItemKindFile, findsFirst);
    TREEITEM *root = nullptr;
    TREEITEM *format = nullptr;
    TREEITEM *firstFind = nullptr;
    for (TREEITEM *item : items) {
        if (item->info.kind == ItemKindFolder && item->info.itemId == RootFolderId && item->info.parentId == 0)
            root = item;
        else if (item->info.kind == ItemKindFolder && item->info.parentId == RootFolderId)
            format = item;
        else if (!firstFind && item->info.kind == ItemKindFile)
            firstFind = item;
    }
    QVERIFY(root && format && firstFind);
    QCOMPARE(items.indexOf(root) > 0, findsFirst);
    const QString first = TreeItemName(firstFind);
    QCOMPARE(first, QStringLiteral("100.JPEG"));

    // The first find is found wherever it stands, entry 0 too.
    FindDlg dialog(&view);
    search(dialog, first);
    QVERIFY(dialog.Found());
    QCOMPARE(dialog.LastIndex(), int(items.indexOf(firstFind)));
    QCOMPARE(selectedFileName(view), first);
    search(dialog, QStringLiteral(".JPEG"));
    QCOMPARE(selectedFileName(view), first);
    search(dialog, QStringLiteral(".JPEG"), true);
    QCOMPARE(selectedFileName(view), QStringLiteral("1000.JPEG"));

    // The root is not a result wherever it stands; a format folder is.
    m_prompts->shown.clear();
    dialog.MatchWholeWordCheck->setChecked(true);
    search(dialog, TreeItemName(root));
    QVERIFY(!dialog.Found());
    QCOMPARE(m_prompts->shown.size(), 1);
    search(dialog, TreeItemName(format));
    QVERIFY(dialog.Found());
    QCOMPARE(ResultItemSnapshot().at(dialog.LastIndex()), format);
    ClearResultItemList();
    resultwindow::ResetScanFlags();
}

void TestFindDialog::expressionOutOfSteps()
{
    QFileView &view = shared();
    QVERIFY(m_sharedScanned);
    FindDlg dialog(&view);
    dialog.RegularExpCheck->setChecked(true);
    // Nested repeats over a long name: more steps than the matcher allows
    // itself. The search stops at that name, says so, and Find Next goes on
    // after it.
    const QString heavy = QStringLiteral("Track_1_Some_Artist_Name_Greatest_Hits_Vol_2.mp3");
    search(dialog, QStringLiteral("(\\w+)+\\.$"));
    QVERIFY(!dialog.Found());
    QVERIFY(dialog.Stopped());
    QCOMPARE(dialog.LastIndex(), indexOfItem(heavy));
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown.first().text,
             QStringLiteral("The search was stopped at \"%1\": the regular expression takes too much work on this "
                            "name. Simplify the expression, or click Find Next to go on after this name.")
                 .arg(heavy));
    QVERIFY(dialog.m_pFindNext->isEnabled());

    // Find Next goes on after it, to a name the expression matches.
    m_prompts->shown.clear();
    search(dialog, QStringLiteral("(\\w+)+\\.$|^Vol_"));
    QVERIFY(dialog.Stopped());
    QCOMPARE(dialog.LastIndex(), indexOfItem(heavy));
    search(dialog, QStringLiteral("(\\w+)+\\.$|^Vol_"), true);
    QVERIFY(dialog.Found());
    QCOMPARE(selectedFileName(view), QStringLiteral("Vol_3.mp3"));
}

void TestFindDialog::searchOutOfTime()
{
    QFileView &view = shared();
    QVERIFY(m_sharedScanned);
    FindDlg dialog(&view);
    // A budget of nothing: each search looks at one entry, says where it
    // stopped, and Find Next goes on from there.
    FindDlg::SetSearchTimeBudget(0);
    const qsizetype count = ResultItemSnapshot().size();
    search(dialog, QStringLiteral("song1"));
    QVERIFY(dialog.Stopped());
    QCOMPARE(dialog.LastIndex(), 0);
    QCOMPARE(m_prompts->shown.size(), 1);
    QCOMPARE(m_prompts->shown.first().text,
             QStringLiteral("The search was stopped after 1 of %1 entries: it took too long. Click Find Next to "
                            "go on from there.")
                 .arg(count));
    search(dialog, QStringLiteral("song1"), true);
    QCOMPARE(dialog.LastIndex(), 1);
    int turns = 2;
    while (!dialog.Found() && turns < count + 2) {
        search(dialog, QStringLiteral("song1"), true);
        ++turns;
    }
    FindDlg::SetSearchTimeBudget(1000);
    QVERIFY(dialog.Found());
    QCOMPARE(dialog.LastIndex(), indexOfItem("song1.mp3"));
    QCOMPARE(turns, int(indexOfItem("song1.mp3")) + 1);
    QCOMPARE(selectedFileName(view), QStringLiteral("song1.mp3"));
}

QTEST_MAIN(TestFindDialog)
#include "tst_finddialog.moc"
