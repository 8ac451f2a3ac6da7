// The file-type filter dialog: its form and presets, Add and Remove, the
// active filter that Include, Exclude, Close and Remove File Filter leave,
// a dialog opened over an active filter, and Recover from the result window
// of a Quick Recovery of a generated volume with the filter made there.

#include "hfsgen.h"
#include "quickscan.h"
#include "resultwindow.h"
#include "savingrun.h"

#include "browser/filefilterdialog.h"
#include "browser/qfileview.h"
#include "browser/saving/savingglobals.h"
#include "gui/helppages.h"
#include "gui/scriptedprompts.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"

#include <QAbstractItemView>
#include <QMutexLocker>
#include <QTextDocument>
#include <QtTest>

using resultwindow::RunQuickRecovery;

namespace {

// The active filter as text: "include: a|b", "exclude: a", or "none".
QString activeFilter()
{
    // The lock is held for the whole walk, so the list and FilterExcludeMode are read together
    // under ActiveFilterLock rather than one after the other.
    QMutexLocker lock(&ActiveFilterLock);
    // An empty list reads as "none" whatever FilterExcludeMode holds; this is how
    // includeExcludeAndReopen can see "none" while the mode byte is still 1.
    if (!FilterListHead)
        return QStringLiteral("none");
    QStringList patterns;
    // Patterns are kept as 8-bit strings and read back as Latin-1, so a character the dialog could
    // not store in Latin-1 shows here as the byte it stored instead, e.g. "*.?mp".
    for (const FILTERNODE *node = FilterListHead; node; node = node->next)
        patterns << QString::fromLatin1(node->pattern);
    // The patterns are joined with '|' in list order, e.g. include: *.jpg|*.png.
    return (FilterExcludeMode ? QStringLiteral("exclude: ") : QStringLiteral("include: "))
           + patterns.join(QLatin1Char('|'));
}

// The list widget's rows, top to bottom, as texts; compared with Patterns() and with the active
// filter to show that all three agree.
QStringList rows(const FileFilterDlg &dialog)
{
    QStringList out;
    for (int i = 0; i < dialog.fileFilterListWidget->count(); ++i)
        out << dialog.fileFilterListWidget->item(i)->text();
    return out;
}

// A volume file whose content is its own path in UTF-8, so recoverWithTheFilter can match each
// saved file's bytes against the path it was saved under.
hfsgen::Entry file(const QString &path)
{
    hfsgen::Entry e;
    e.path = path;
    e.data = path.toUtf8();
    return e;
}

// Eleven files: extensions in mixed case (B.PNG, f.CR2, song.MP3), a double extension (/x.jpg.txt)
// and a name without a dot (/readme); recoverWithTheFilter_data builds its expected lists from
// this one.
const QStringList VolumeFiles{"/Pics/a.jpg", "/Pics/B.PNG", "/Pics/c.gif", "/Pics/g.tiff", "/Pics/f.CR2",
                              "/Music/d.mp3", "/Music/song.MP3", "/Movies/e.mov", "/notes.txt",
                              "/x.jpg.txt", "/readme"};

} // namespace

// Every test starts with no active filter and a fresh set of scripted prompts; the single image
// that initTestCase writes serves every row of recoverWithTheFilter.
class TestFileFilterDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form();
    void presetsShownWhole();
    void addAndRemove();
    void includeExcludeAndReopen();
    void closeLeavesTheFilter();
    void recoverWithTheFilter_data();
    void recoverWithTheFilter();

private:
    // Holds filter.img and one destination folder per recoverWithTheFilter row; all of it goes
    // when the test object is destroyed.
    QTemporaryDir m_dir;
    // Created in init and deleted in cleanup, so the scripted answers and paths of one test never
    // reach the next.
    ScopedScriptedPrompts *m_prompts = nullptr;
};

void TestFileFilterDialog::initTestCase()
{
    // Registers the compiled images resource once, before any widget is built.
    Q_INIT_RESOURCE(images);
    QVERIFY(m_dir.isValid());
    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("Filtered");
    // 4 << 20 = 4194304 bytes, a 4 MiB volume.
    plan.totalBytes = 4ull << 20;
    for (const QString &path : VolumeFiles)
        plan.entries << file(path);
    QString error;
    // Written once at offset 0; if the write fails, its error text becomes the failure message.
    QVERIFY2(hfsgen::WriteVolume(plan, m_dir.filePath("filter.img"), 0, nullptr, &error), qPrintable(error));
}

void TestFileFilterDialog::init()
{
    // The list and the mode are reset separately, because dropping the filter does not reset the
    // mode byte (see Remove File Filter in includeExcludeAndReopen).
    FreeActiveFilter();
    FilterExcludeMode = 0;
    m_prompts = new ScopedScriptedPrompts;
}

void TestFileFilterDialog::cleanup()
{
    // SetUrlOpener({}) drops the lambda that form() installs; it holds a reference to a local of
    // form() and would dangle after that test.
    delete m_prompts;
    FreeActiveFilter();
    SetUrlOpener({});
}

void TestFileFilterDialog::form()
{
    QWidget parent;
    FileFilterDlg dialog(&parent);
    QCOMPARE(dialog.objectName(), QStringLiteral("FileFilterDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("File Filter"));
    // A fixed size of 368 by 333.
    QCOMPARE(dialog.size(), QSize(368, 333));
    // Qt::Sheet with the given parent, so the dialog belongs to the window that opened it.
    QCOMPARE(dialog.windowType(), Qt::Sheet);
    QCOMPARE(dialog.parentWidget(), &parent);
    QCOMPARE(dialog.RemoveFilterButton->text(), QStringLiteral("Remove File Filter"));
    QCOMPARE(dialog.cancelBtn->text(), QStringLiteral("Close"));

    // The three presets, none chosen, the text empty.
    QComboBox *box = dialog.fileFilterCmbBox;
    QVERIFY(box->isEditable());
    QCOMPARE(box->count(), 3);
    QCOMPARE(box->itemText(0), QStringLiteral("Graphics Files(*.nef,*.crw,*.cr2,*.orf,*.sr2,*.k25,*.kdc,*.dcr,*.raf,"
                                              "*.mrw,*.pef,*.x3f,*.jpeg,*.jpg,*.tiff,*.tif,*.bmp,*.png,*.gif,*.xcf,"
                                              "*.pat)"));
    QCOMPARE(box->itemText(1), QStringLiteral("Movie Files(*.avi,*.mp4,*.wmv,*.mov)"));
    QCOMPARE(box->itemText(2), QStringLiteral("Sound Files(*.wav,*.mp3,*.aiff,*.rps,*.midi,*.m4a,*.au,*.ogg,*.wma,"
                                              "*.rfl,*.rns)"));
    // Index -1 with empty text: a new dialog has no preset chosen.
    QCOMPARE(box->currentIndex(), -1);
    QCOMPARE(box->currentText(), QString());
    QCOMPARE(box->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);

    // No filter active: Add, and nothing to remove, include or exclude.
    QCOMPARE(dialog.addFilterBtn->text(), QStringLiteral("Add"));
    // With no active filter and an empty list, every button except Add is disabled, Remove File
    // Filter included.
    for (QPushButton *b : {dialog.removeFilterBtn, dialog.includeFilterFileBtn, dialog.excludeFileFilterBtn,
                           dialog.RemoveFilterButton})
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    QVERIFY(dialog.addFilterBtn->isEnabled());

    // A chosen group becomes the box's tooltip.
    emit box->textActivated(box->itemText(1));
    QCOMPARE(box->toolTip(), box->itemText(1));

    QUrl opened;
    // The opener records the URL and returns true, so Help opens nothing outside the test.
    SetUrlOpener([&opened](const QUrl &url) { opened = url; return true; });
    dialog.HelpButton->click();
    QCOMPARE(opened, HelpPageUrl(QStringLiteral("/help/Applying_Filters.htm")));
}

void TestFileFilterDialog::presetsShownWhole()
{
    // The presets are wider than the box: each is shown whole in the list,
    // as far as the screen allows, and in its tooltip, as plain text.
    QWidget parent;
    FileFilterDlg dialog(&parent);
    parent.show();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QComboBox *box = dialog.fileFilterCmbBox;
    // Widths are measured in the popup view's font, because that is the font the items are drawn
    // in.
    const QFontMetrics metrics(box->view()->font());
    const QRect screen = box->screen()->availableGeometry();
    int widest = 0;
    for (int i = 0; i < box->count(); ++i) {
        const QString text = box->itemText(i);
        widest = qMax(widest, metrics.horizontalAdvance(text));
        QTextDocument tip;
        // The tooltip is parsed as HTML and reduced to plain text with the zero-width spaces
        // (U+200B) removed; it must then equal the item text exactly, so no part of a preset may
        // be read as markup.
        tip.setHtml(box->itemData(i, Qt::ToolTipRole).toString());
        QCOMPARE(tip.toPlainText().remove(QChar(0x200B)), text);
    }
    // At least one preset must be wider than the closed box, or the popup checks below would prove
    // nothing.
    QVERIFY(widest > box->width());

    box->showPopup();
    QWidget *popup = box->view()->window();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    // The popup is at least as wide as the widest preset, or as the screen width less 20 when that
    // is narrower.
    QVERIFY2(popup->width() >= qMin(widest, screen.width() - 20),
             qPrintable(QStringLiteral("list %1 wide for %2").arg(popup->width()).arg(widest)));
    QVERIFY(screen.contains(popup->frameGeometry()));
    // Rows are checked one by one only when widest + 40 fits within the screen width less 20; on a
    // narrower screen the popup may be clamped and rows may be cut.
    if (widest + 40 <= screen.width() - 20) {
        for (int i = 0; i < box->count(); ++i)
            QVERIFY2(box->view()->visualRect(box->model()->index(i, 0)).width() >= metrics.horizontalAdvance(box->itemText(i)),
                     qPrintable(box->itemText(i)));
    }
    box->hidePopup();
}

void TestFileFilterDialog::addAndRemove()
{
    FileFilterDlg dialog;
    // Add with nothing typed adds nothing but enables the list's buttons.
    dialog.addFilterBtn->click();
    QCOMPARE(rows(dialog), QStringList{});
    QVERIFY(dialog.removeFilterBtn->isEnabled() && dialog.includeFilterFileBtn->isEnabled()
            && dialog.excludeFileFilterBtn->isEnabled());

    dialog.fileFilterCmbBox->setCurrentIndex(1);
    dialog.addFilterBtn->click();
    // A group already in the list is not added twice: the four movie patterns appear once.
    dialog.addFilterBtn->click();   // the same group again adds nothing
    QCOMPARE(rows(dialog), (QStringList{"*.avi", "*.mp4", "*.wmv", "*.mov"}));
    // Typed text is split at commas and each piece is kept as typed, so "*.doc, *.txt" gives
    // "*.doc" and " *.txt" with its leading space, and "mp3" gets no "*." added.
    dialog.fileFilterCmbBox->setEditText(QStringLiteral("*.doc, *.txt"));
    dialog.addFilterBtn->click();
    dialog.fileFilterCmbBox->setEditText(QStringLiteral("mp3"));
    dialog.addFilterBtn->click();
    const QStringList all{"*.avi", "*.mp4", "*.wmv", "*.mov", "*.doc", " *.txt", "mp3"};
    QCOMPARE(rows(dialog), all);
    QCOMPARE(dialog.Patterns(), all);

    // Remove takes the current row, and nothing without one.
    dialog.fileFilterListWidget->setCurrentRow(-1);
    dialog.removeFilterBtn->click();
    QCOMPARE(rows(dialog), all);
    // Row 1 is "*.mp4", the pattern that disappears in the next comparison.
    dialog.fileFilterListWidget->setCurrentRow(1);
    dialog.removeFilterBtn->click();
    QCOMPARE(dialog.Patterns(), (QStringList{"*.avi", "*.wmv", "*.mov", "*.doc", " *.txt", "mp3"}));
    QCOMPARE(rows(dialog), dialog.Patterns());
    // Remove stays enabled while any row is left; once the last row is gone, Remove, Include and
    // Exclude are all disabled again.
    while (dialog.fileFilterListWidget->count() > 0) {
        QVERIFY(dialog.removeFilterBtn->isEnabled());
        dialog.fileFilterListWidget->setCurrentRow(0);
        dialog.removeFilterBtn->click();
    }
    QVERIFY(dialog.Patterns().isEmpty());
    QVERIFY(!dialog.removeFilterBtn->isEnabled() && !dialog.includeFilterFileBtn->isEnabled()
            && !dialog.excludeFileFilterBtn->isEnabled());
    // Nothing of this is active yet.
    QCOMPARE(activeFilter(), QStringLiteral("none"));
}

void TestFileFilterDialog::includeExcludeAndReopen()
{
    {
        FileFilterDlg dialog;
        dialog.show();
        // A "name(patterns)" entry works like a preset: the name is dropped and the patterns
        // inside the parentheses become rows. U+03C9 is outside Latin-1, which is why the active
        // filter shows '?' in its place.
        dialog.fileFilterCmbBox->setEditText(QStringLiteral("Mine(*.jpg,*.\u03c9mp,*.png)"));
        dialog.addFilterBtn->click();
        dialog.includeFilterFileBtn->click();
        // Latin-1 in the active filter; the dialog closes.
        QCOMPARE(activeFilter(), QStringLiteral("include: *.jpg|*.?mp|*.png"));
        QVERIFY(dialog.isHidden());
        // Include accepts the dialog as well as hiding it.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    {
        // Opened again: the active patterns, "Modify", and all it can do.
        FileFilterDlg dialog;
        // A new dialog loads the active filter's patterns as its rows and offers Modify in place
        // of Add.
        QCOMPARE(rows(dialog), (QStringList{"*.jpg", "*.?mp", "*.png"}));
        QCOMPARE(dialog.addFilterBtn->text(), QStringLiteral("Modify"));
        for (QPushButton *b : {dialog.removeFilterBtn, dialog.includeFilterFileBtn, dialog.excludeFileFilterBtn,
                               dialog.RemoveFilterButton})
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
        // This removes row 1 ("*.?mp"), then the Movie group is added after the two rows left;
        // Exclude then replaces the whole filter and turns on exclude mode.
        dialog.fileFilterListWidget->setCurrentRow(1);
        dialog.removeFilterBtn->click();
        dialog.fileFilterCmbBox->setCurrentIndex(1);
        dialog.addFilterBtn->click();
        dialog.excludeFileFilterBtn->click();
        QCOMPARE(activeFilter(), QStringLiteral("exclude: *.jpg|*.png|*.avi|*.mp4|*.wmv|*.mov"));
    }
    {
        // Remove File Filter drops it; the mode byte stays as it was.
        FileFilterDlg dialog;
        dialog.show();
        dialog.RemoveFilterButton->click();
        QCOMPARE(activeFilter(), QStringLiteral("none"));
        // The mode byte is still 1 from the Exclude above; activeFilter reads "none" only because
        // the list is empty.
        QCOMPARE(int(FilterExcludeMode), 1);
        QVERIFY(dialog.isHidden());
    }
    {
        FileFilterDlg dialog;
        QCOMPARE(dialog.addFilterBtn->text(), QStringLiteral("Add"));
        QVERIFY(!dialog.RemoveFilterButton->isEnabled());
        // Include with an empty list leaves no filter.
        dialog.addFilterBtn->click();
        dialog.includeFilterFileBtn->click();
        QCOMPARE(activeFilter(), QStringLiteral("none"));
    }
}

void TestFileFilterDialog::closeLeavesTheFilter()
{
    // Both dialogs open over an include filter of *.jpg|*.png.
    SetActiveFilter({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, 0);
    FileFilterDlg first;
    first.show();
    // The first dialog adds the Sound group to its own list, which is never applied.
    first.fileFilterCmbBox->setCurrentIndex(2);
    first.addFilterBtn->click();
    // Another dialog changes the filter while the first is open.
    FileFilterDlg second;
    // The second dialog loads *.jpg and *.png, removes row 0 (*.jpg), adds three patterns and
    // excludes them.
    second.fileFilterListWidget->setCurrentRow(0);
    second.removeFilterBtn->click();
    second.fileFilterCmbBox->setEditText(QStringLiteral("*.gif,*.bmp,*.tif"));
    second.addFilterBtn->click();
    second.excludeFileFilterBtn->click();
    const QString changed = QStringLiteral("exclude: *.png|*.gif|*.bmp|*.tif");
    QCOMPARE(activeFilter(), changed);

    // Close in the first leaves the filter as it is, whatever the first
    // gathered or saw when it opened.
    first.cancelBtn->click();
    QVERIFY(first.isHidden());
    QCOMPARE(activeFilter(), changed);
}

void TestFileFilterDialog::recoverWithTheFilter_data()
{
    QTest::addColumn<QString>("group");       // typed into the box; empty: no filter
    QTest::addColumn<bool>("exclude");
    QTest::addColumn<bool>("removeAfter");    // Remove File Filter before Recover
    QTest::addColumn<QStringList>("saved");

    // The five files whose extensions appear in the Graphics preset, whatever their case (jpg,
    // PNG, gif, tiff, CR2); others are the six left over.
    const QStringList graphics{"/Pics/a.jpg", "/Pics/B.PNG", "/Pics/c.gif", "/Pics/g.tiff", "/Pics/f.CR2"};
    QStringList others = VolumeFiles;
    for (const QString &path : graphics)
        others.removeAll(path);
    QTest::newRow("include graphics") << "<graphics>" << false << false << graphics;
    QTest::newRow("exclude graphics") << "<graphics>" << true << false << others;
    // "mp3" with no "*." still matches both d.mp3 and song.MP3.
    QTest::newRow("include mp3, any case") << "mp3" << false << false
                                           << QStringList{"/Music/d.mp3", "/Music/song.MP3"};
    // x.jpg.txt and notes.txt are excluded because only the last extension counts, and e.mov is
    // excluded as well; readme stays because it has no extension to match.
    QTest::newRow("exclude by the last extension") << "*.txt, *.mov" << true << false
                                                   << QStringList{"/Pics/a.jpg", "/Pics/B.PNG", "/Pics/c.gif",
                                                                  "/Pics/g.tiff", "/Pics/f.CR2", "/Music/d.mp3",
                                                                  "/Music/song.MP3", "/readme"};
    // A pattern without a dot matches the whole name of a file that has no extension.
    QTest::newRow("a name without a dot") << "readme" << false << false << QStringList{"/readme"};
    // The filter is removed before Recover, so every volume file is saved.
    QTest::newRow("filter removed") << "<graphics>" << false << true << VolumeFiles;
}

void TestFileFilterDialog::recoverWithTheFilter()
{
    QFETCH(QString, group);
    QFETCH(bool, exclude);
    QFETCH(bool, removeAfter);
    QFETCH(QStringList, saved);

    // The scan flags and the result list are global; they are reset so this row's Quick Recovery
    // does not start from the state the previous row left.
    resultwindow::ResetScanFlags();
    ClearResultItemList();
    // A record over the whole image, freed at the end only after the view that used it is gone.
    DRIVEINFO *volume = quickscan::WholeFileVolume(m_dir.filePath("filter.img"), false);
    {
        QFileView view;
        QVERIFY(RunQuickRecovery(view, volume));
        QVERIFY(view.FilterButton->isEnabled());

        // The filter made in the dialog the window opens.
        view.FilterButton->click();
        // The dialog opened by Filter is a child of the view, so it is found by its type.
        auto *dialog = view.findChild<FileFilterDlg *>();
        QVERIFY(dialog && dialog->isVisible());
        // "<graphics>" is a marker for preset 0, not text to type.
        if (group == QLatin1String("<graphics>"))
            dialog->fileFilterCmbBox->setCurrentIndex(0);
        else
            dialog->fileFilterCmbBox->setEditText(group);
        dialog->addFilterBtn->click();
        (exclude ? dialog->excludeFileFilterBtn : dialog->includeFilterFileBtn)->click();
        QVERIFY(dialog->isHidden());
        if (removeAfter) {
            view.FilterButton->click();
            // A second click makes a second dialog beside the hidden first one; the new one is
            // whichever of the two is not the first.
            const QList<FileFilterDlg *> dialogs = view.findChildren<FileFilterDlg *>();
            QCOMPARE(dialogs.size(), 2);
            FileFilterDlg *again = dialogs.last() == dialog ? dialogs.first() : dialogs.last();
            again->RemoveFilterButton->click();
        }

        // Each row saves into its own folder, named after its data tag with spaces turned into
        // '_', so no row sees another row's files.
        const QString dest = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(QDir().mkpath(dest));
        // The scripted prompt answers Recover's folder question with dest.
        m_prompts->paths = {dest};
        QVERIFY(view.RecoverButton->isEnabled());
        view.RecoverButton->click();
        // The wait is capped at 30 s; the two event passes that follow let the view handle what
        // the saving thread posted at its end before the tree is read.
        QVERIFY(view.SavingFilesThread().wait(30000));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();

        QStringList written;
        const QMap<QString, QByteArray> tree = savingrun::ReadTree(dest);
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            // Directory keys (ending in '/') and names starting with "._" are not volume files, so
            // they are skipped.
            if (it.key().endsWith(QLatin1Char('/')) || it.key().section(QLatin1Char('/'), -1).startsWith("._"))
                continue;
            // mid(4) drops the leading "Root", so a key such as "Root/Pics/a.jpg" becomes the
            // volume path; the content must equal that path, as file() wrote it.
            written << it.key().mid(4);   // after "Root"
            QCOMPARE(it.value(), it.key().mid(4).toUtf8());
        }
        written.sort();
        saved.sort();
        QCOMPARE(written, saved);
    }
    // The list is cleared after the view's scope has ended, and only then is the volume record
    // freed.
    ClearResultItemList();
    FreeDriveRecord(volume);
}

QTEST_MAIN(TestFileFilterDialog)
#include "tst_filefilterdialog.moc"
