/*
 * Tests the Log Report window: its fixed form, when Save and Clear are enabled according to
 * entries, Clear and the global WorkerBusy flag, and what saving writes. Save prompts are answered
 * by ScopedScriptedPrompts, which queues the paths a dialog returns and records each message box
 * and file dialog shown. Each entry appears as its title, state and time lines followed by a line
 * of 63 asterisks. A saved file holds these joined by newlines without a final one, and the view
 * alone then gains the saving path and time. Large bursts of entries are laid out a slice per
 * event-loop turn, and saving or clearing takes the entries still pending.
 */
#include "gui/qlogreport.h"
#include "gui/scriptedprompts.h"
#include "media/mediaglobals.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file simply fails the
// comparison.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The line of asterisks that closes every entry, in the view and in the saved file.
const QByteArray Rule(63, '*');

} // namespace

class TestLogReport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void form();
    void buttonStates_data();
    void buttonStates();
    void saveWritesExactBytes();
    void secondSaveHoldsTheFirstSavesLines();
    void failedSaveIsReported_data();
    void failedSaveIsReported();
    void cancelledSaveChangesNothing();
    void markupIsShownAsText();
    void burstIsShownInSlices();

private:
    QTemporaryDir m_dir;
};

void TestLogReport::initTestCase()
{
    Q_INIT_RESOURCE(images);
    QVERIFY(m_dir.isValid());
}

void TestLogReport::init()
{
    // The window reads the global WorkerBusy when entries arrive or it is shown, so each test
    // starts idle.
    WorkerBusy = 0;
}

void TestLogReport::form()
{
    QLogReport log;
    QCOMPARE(log.windowTitle(), QStringLiteral("Log Report"));
    QCOMPARE(log.minimumSize(), QSize(346, 387));
    QCOMPARE(log.maximumSize(), QSize(346, 387));
    QVERIFY(log.LogText->isReadOnly());
    QCOMPARE(log.ClearLog->toolTip(), QStringLiteral("Clear log"));
    QCOMPARE(log.SaveLog->toolTip(), QStringLiteral("Save log"));
    QCOMPARE(log.CloseButton->toolTip(), QStringLiteral("Close"));
    QCOMPARE(log.SaveLog->iconSize(), QSize(50, 50));
    QVERIFY(!log.SaveLog->icon().isNull());

    log.show();
    QTest::mouseClick(log.CloseButton, Qt::LeftButton);
    // Close only hides the window, so the entries it holds are kept.
    QVERIFY(log.isHidden());   // only hidden: the log stays
}

void TestLogReport::buttonStates_data()
{
    // Events: e = entry while idle, b = entry while a worker is busy, c = Clear,
    // f = the worker ends, s = the window is shown while idle, S = shown busy.
    QTest::addColumn<QString>("events");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("fresh") << "" << false;
    QTest::newRow("entry") << "e" << true;
    QTest::newRow("entry while busy") << "b" << false;
    QTest::newRow("busy then idle") << "be" << true;
    QTest::newRow("idle then busy") << "eb" << false;
    // Clear disables both buttons whatever came before, and "ecf" shows that a worker ending
    // afterwards does not enable them again.
    QTest::newRow("cleared") << "eec" << false;
    QTest::newRow("entry after clear") << "ece" << true;
    // An entry that arrives while busy leaves the buttons off until FollowWorkerState or a show
    // while idle enables them.
    QTest::newRow("busy entry, then the worker ends") << "bf" << true;
    QTest::newRow("busy entry, then shown idle") << "bs" << true;
    QTest::newRow("shown while busy") << "eS" << false;
    QTest::newRow("cleared, then the worker ends") << "ecf" << false;
    QTest::newRow("fresh, shown") << "s" << false;
}

void TestLogReport::buttonStates()
{
    QFETCH(QString, events);
    QFETCH(bool, enabled);
    QLogReport log;
    for (QChar event : events) {
        if (event == QLatin1Char('c')) {
            QTest::mouseClick(log.ClearLog, Qt::LeftButton);
            continue;
        }
        if (event == QLatin1Char('f')) {
            log.FollowWorkerState();
            continue;
        }
        if (event.toLower() == QLatin1Char('s')) {
            WorkerBusy = event == QLatin1Char('S');
            // Hiding first makes show() deliver a fresh show event, during which WorkerBusy holds
            // the state the letter asks for.
            log.hide();
            log.show();
            WorkerBusy = 0;
            continue;
        }
        WorkerBusy = event == QLatin1Char('b');
        log.AppendLogEntry(QStringLiteral("Title"), QStringLiteral("State"), QStringLiteral("Time"));
        WorkerBusy = 0;
    }
    QCOMPARE(log.SaveLog->isEnabled(), enabled);
    QCOMPARE(log.ClearLog->isEnabled(), enabled);
    // After a Clear the text must be empty too, not only the buttons disabled.
    if (events.endsWith(QLatin1Char('c')))
        QVERIFY(log.LogText->toPlainText().isEmpty());
}

void TestLogReport::saveWritesExactBytes()
{
    ScopedScriptedPrompts prompts;
    QLogReport log;
    log.AppendLogEntry(QStringLiteral("Searching Folders and Files"), QStringLiteral("Process Started"),
                       QStringLiteral("Started on : Mon Dec 14 2026 13:53:23"));
    log.AppendLogEntry(QStringLiteral("Saving Files"), QStringLiteral("Saved: Müsik/日本 <b>.mp3"),
                       QStringLiteral("Ended on : Mon Dec 14 2026 13:55:00"));

    const QString path = m_dir.filePath(QStringLiteral("report one.txt"));
    prompts.paths = {path};
    QTest::mouseClick(log.SaveLog, Qt::LeftButton);

    QCOMPARE(prompts.shown.size(), 1);
    // The warning about choosing the scanned volume comes before the save dialog, which is the
    // only file dialog opened.
    QCOMPARE(prompts.shown[0].icon, QMessageBox::Warning);
    QCOMPARE(prompts.shown[0].title, QStringLiteral("MorvaneZandrel"));
    QCOMPARE(prompts.shown[0].text, QStringLiteral("Please do not choose scanned drive or volume as destination. \n"
                                                   "Writing there could lead to data loss."));
    QCOMPARE(prompts.dialogs.size(), 1);
    QCOMPARE(prompts.dialogs[0].kind, QStringLiteral("save"));
    QCOMPARE(prompts.dialogs[0].caption, QStringLiteral("Log Report to File"));
    QVERIFY(prompts.dialogs[0].start.endsWith(QStringLiteral("/Morvane Zandrel iPod Recovery Log Report")));
    QVERIFY(prompts.dialogs[0].filter.isEmpty());

    // Non-ASCII text is written as UTF-8 and markup as it stands, with the two entries separated
    // by one newline and no newline after the last rule.
    const QByteArray expected = "Searching Folders and Files\nProcess Started\nStarted on : Mon Dec 14 2026 13:53:23\n"
                                + Rule + "\nSaving Files\nSaved: " + QStringLiteral("Müsik/日本").toUtf8()
                                + " <b>.mp3\nEnded on : Mon Dec 14 2026 13:55:00\n" + Rule;
    QCOMPARE(readAll(path), expected);

    // The view, not the file, gains where and when it was saved.
    const QString view = log.LogText->toPlainText();
    // The saving path and time lines are added to the view after the file is written, so they are
    // not in the file.
    QVERIFY(view.startsWith(QString::fromUtf8(expected) + QStringLiteral("\nLog Report Saving Path :\n") + path
                            + QStringLiteral("\n Log Report Saving time :\n")));
    // The time is three letters, three letters, a one- or two-digit day and a four-digit year,
    // then a comma and hh:mm:ss at the very end of the text.
    const QRegularExpression when(QStringLiteral("\n Log Report Saving time :\n\\w{3} \\w{3} \\d{1,2} \\d{4},"
                                                 "\\d{2}:\\d{2}:\\d{2}$"));
    QVERIFY2(when.match(view).hasMatch(), qPrintable(view));
}

void TestLogReport::secondSaveHoldsTheFirstSavesLines()
{
    ScopedScriptedPrompts prompts;
    QLogReport log;
    log.AppendLogEntry(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"));
    const QString first = m_dir.filePath(QStringLiteral("first.txt"));
    const QString second = m_dir.filePath(QStringLiteral("second.txt"));
    prompts.paths = {first, second};
    log.SaveLogTree();
    log.SaveLogTree();

    QCOMPARE(readAll(first), "A\nB\nC\n" + Rule);
    const QByteArray two = readAll(second);
    // The second file holds the saving lines the first save added to the view, but not its own
    // path, and still no final newline.
    QVERIFY(two.startsWith("A\nB\nC\n" + Rule + "\nLog Report Saving Path :\n" + first.toUtf8()
                           + "\n Log Report Saving time :\n"));
    QVERIFY(!two.endsWith('\n'));
    QVERIFY(!two.contains(second.toUtf8()));

    // Clear empties the view, saving lines too, and disables both buttons.
    log.ClearLogTree();
    QVERIFY(log.LogText->toPlainText().isEmpty());
    QVERIFY(!log.SaveLog->isEnabled());
}

void TestLogReport::failedSaveIsReported_data()
{
    QTest::addColumn<QString>("target");
    // Both targets fail to open for writing: one lies below folders that do not exist, the other
    // is a folder.
    QTest::newRow("missing folder") << "no/such/folder/log.txt";
    QTest::newRow("a folder") << "existing-folder";
}

void TestLogReport::failedSaveIsReported()
{
    QFETCH(QString, target);
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("existing-folder")));
    ScopedScriptedPrompts prompts;
    QLogReport log;
    log.AppendLogEntry(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"));
    const QString before = log.LogText->toPlainText();
    const QString path = m_dir.filePath(target);
    prompts.paths = {path};
    log.SaveLogTree();

    // The second prompt is the failure warning, which names the path; the view gains no saving
    // lines and no file appears.
    QCOMPARE(prompts.shown.size(), 2);
    QCOMPARE(prompts.shown[1].icon, QMessageBox::Warning);
    QVERIFY(prompts.shown[1].text.contains(path));
    // Never shown as saved.
    QCOMPARE(log.LogText->toPlainText(), before);
    QVERIFY(!QFileInfo(path).isFile());
}

void TestLogReport::cancelledSaveChangesNothing()
{
    ScopedScriptedPrompts prompts;
    QLogReport log;
    log.AppendLogEntry(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"));
    // No path is queued, so the save dialog returns none: only the warning and the dialog are
    // recorded, and the view and Save button are left as they were.
    log.SaveLogTree();
    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.dialogs.size(), 1);
    QCOMPARE(log.LogText->toPlainText(), QString("A\nB\nC\n" + QString::fromLatin1(Rule)));
    QVERIFY(log.SaveLog->isEnabled());
}

void TestLogReport::markupIsShownAsText()
{
    // A recovered name that looks like markup is text, never a picture to load.
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("x.png"));
    // A real picture lies at the path, so an <img> tag laid out as markup would load it.
    QImage(4, 4, QImage::Format_RGB32).save(picture);
    QLogReport log;
    const QString name = QStringLiteral("<img src=\"%1\">.mp3").arg(picture);
    log.AppendLogEntry(QStringLiteral("File"), name, QStringLiteral("<b>now</b>"));
    QCOMPARE(log.LogText->toPlainText(), QStringLiteral("File\n") + name + QStringLiteral("\n<b>now</b>\n")
                                             + QString::fromLatin1(Rule));
    QVERIFY(!log.LogText->document()->toHtml().contains(QStringLiteral("<img")));
}

void TestLogReport::burstIsShownInSlices()
{
    // A save that fails over thousands of files sends an entry for each in one
    // turn of the event loop: each turn lays out only a slice of them, they
    // come in order, and a save or a clear meanwhile takes all of them.
    const int total = 2000;
    auto entry = [](int i) { return QStringLiteral("Root/F%1/Song.mp3 is not recovered.").arg(i); };
    QLogReport log;
    for (int i = 0; i < total; ++i)
        log.AppendLogEntry(QString(), entry(i), QString());
    // Each entry takes four blocks (title, state, time, rule), so only the first BurstEntries
    // entries are laid out at once and the rest wait.
    QCOMPARE(log.LogText->document()->blockCount(), QLogReport::BurstEntries * 4);
    QCOMPARE(log.PendingEntries(), total - QLogReport::BurstEntries);
    QVERIFY(log.SaveLog->isEnabled());

    const qsizetype before = log.PendingEntries();
    QCoreApplication::processEvents();
    QVERIFY(log.PendingEntries() < before);
    // One turn of the event loop lays out at most SliceEntries of the waiting entries.
    QVERIFY(before - log.PendingEntries() <= QLogReport::SliceEntries);
    QTRY_COMPARE(log.PendingEntries(), 0);
    const QStringList lines = log.LogText->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), total * 4);
    // Every 397th entry is sampled; the line after its empty title line must be its own state
    // line, proving the order was kept.
    for (int i = 0; i < total; i += 397)
        QCOMPARE(lines.at(i * 4 + 1), entry(i));

    ScopedScriptedPrompts prompts;
    const QString path = m_dir.filePath(QStringLiteral("burst.txt"));
    prompts.paths = {path};
    for (int i = 0; i < total; ++i)
        log.AppendLogEntry(QString(), entry(i), QString());
    QVERIFY(log.PendingEntries() > 0);
    log.SaveLogTree();
    // The view already held 2000 entries and 2000 more were pending, so the file holds 4000.
    QCOMPARE(QString::fromUtf8(readAll(path)).count(QStringLiteral("is not recovered.")), total * 2);

    for (int i = 0; i < total; ++i)
        log.AppendLogEntry(QString(), entry(i), QString());
    QTest::mouseClick(log.ClearLog, Qt::LeftButton);
    QCOMPARE(log.PendingEntries(), 0);
    // The turn after Clear lays out nothing, since Clear dropped the pending entries as well.
    QCoreApplication::processEvents();
    QVERIFY(log.LogText->toPlainText().isEmpty());
}

QTEST_MAIN(TestLogReport)
#include "tst_logreport.moc"
