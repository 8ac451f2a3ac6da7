// Where the pages open: centred on the main window, hidden as it is while
// they show, and inside its screen, wherever the main window stands.

#include "gui/scriptedprompts.h"
#include "shell/drivesource.h"
#include "shell/qcreateimage.h"
#include "shell/qmorvanemainwindow.h"
#include "shell/qsavedscanrecovery.h"

#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

namespace {

// No devices at all: the pages open empty.
class NoDrives : public DriveSource
{
public:
    void RefreshDriveList() override {}
};

} // namespace

class TestPagePlacement : public QObject
{
    Q_OBJECT
private slots:
    // Sends the window's standard locations to test directories, keeping the user's own files out
    // of the test.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void pagesCentredOnTheMainWindow_data();
    void pagesCentredOnTheMainWindow();
};

void TestPagePlacement::pagesCentredOnTheMainWindow_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QPoint>("at");
    // Tab 1 opens the resume page and tab 2 the image creation page. At (0,0) the main window
    // touches the screen corner, where a centred page could spill past the edge; (90,60) leaves
    // room.
    QTest::newRow("resume page, main window at the top-left") << 1 << QPoint(0, 0);
    QTest::newRow("resume page, main window inside") << 1 << QPoint(90, 60);
    QTest::newRow("image creation page, main window at the top-left") << 2 << QPoint(0, 0);
    QTest::newRow("image creation page, main window inside") << 2 << QPoint(90, 60);
}

void TestPagePlacement::pagesCentredOnTheMainWindow()
{
    QFETCH(int, tab);
    QFETCH(QPoint, at);
    ScopedScriptedPrompts prompts;
    NoDrives drives;
    QMorvaneMainWindow window(nullptr, &drives);
    window.move(at);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Read before switching tabs, because the switch hides the main window and this rectangle is
    // the reference.
    const QRect main = window.frameGeometry();
    // Only the tab change opens the page; nothing is clicked.
    window.tabWidget->setCurrentIndex(tab);
    // The cast gives both arms of the conditional the same QWidget pointer type.
    QWidget *page = tab == 1 ? static_cast<QWidget *>(window.ResumePage()) : window.CreateImagePage();
    QVERIFY(page);
    QVERIFY(page->isVisible());
    QVERIFY(window.isHidden());
    const QRect frame = page->frameGeometry();
    // On failure the message gives the page frame's top-left corner.
    QVERIFY2(window.screen()->availableGeometry().contains(frame), qPrintable(QStringLiteral("%1,%2").arg(frame.x()).arg(frame.y())));
    QCOMPARE(frame.center(), main.center());
}

QTEST_MAIN(TestPagePlacement)
#include "tst_pageplacement.moc"
