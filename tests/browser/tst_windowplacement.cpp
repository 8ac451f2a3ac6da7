// Where windows open: a frame centred on a window and kept on its screen,
// a dialog beside a window leaving a part of it in view, and the Find
// dialog of the result window beside it, with Find pressed by Enter.

#include "browser/browserglobals.h"
#include "browser/finddialog.h"
#include "browser/qfileview.h"
#include "browser/windowplacement.h"
#include "gui/scriptedprompts.h"

#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

class TestWindowPlacement : public QObject
{
    Q_OBJECT
private slots:
    void centredFrame_data();
    void centredFrame();
    void frameBeside_data();
    void frameBeside();
    void findDialogBesideTheList();
};

namespace {
// The screen every placement row is checked against: 1280 wide, 1000 high, from the origin, so
// frames are clamped to x ≤ 1280 − width and y ≤ 1000 − height.
const QRect screenArea(0, 0, 1280, 1000);
}

void TestWindowPlacement::centredFrame_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("centred") << QSize(400, 300) << QRect(100, 100, 600, 500) << QRect(200, 200, 400, 300);
    // The anchor's centre x is 300 + 312 = 612, so x = 612 − 395 = 217; centring would give y =
    // 260 − 330 = −70, which is held at the screen's top, 0.
    QTest::newRow("taller than its anchor at the top edge")
        << QSize(790, 660) << QRect(300, 0, 624, 520) << QRect(217, 0, 790, 660);
    // Centring on this anchor gives the anchor's own rectangle, which the screen clamps to x =
    // 1280 − 624 = 656 and y = 1000 − 520 = 480.
    QTest::newRow("anchor past the bottom-right corner")
        << QSize(624, 520) << QRect(1000, 900, 624, 520) << QRect(656, 480, 624, 520);
    // Centring gives (−300, −200), and that corner is moved onto the screen at (0, 0) even though
    // the frame then runs past the right and bottom edges.
    QTest::newRow("larger than the screen: top-left kept on it")
        << QSize(1400, 1100) << QRect(100, 100, 600, 500) << QRect(0, 0, 1400, 1100);
}

void TestWindowPlacement::centredFrame()
{
    QFETCH(QSize, size);
    QFETCH(QRect, anchor);
    QTEST(placement::CentredFrame(size, anchor, screenArea), "expected");
}

void TestWindowPlacement::frameBeside_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("keep");
    QTest::addColumn<QRect>("expected");
    const QSize find(430, 220);
    QTest::newRow("room on the right") << QRect(0, 100, 790, 660) << QRect(220, 420, 560, 200)
                                       << QRect(QPoint(790, 100), find);
    // The window ends at x 1270, leaving no 430 pixels on its right, so the frame goes to 480 −
    // 430 = 50, keeping the window's top.
    QTest::newRow("room on the left only") << QRect(480, 100, 790, 660) << QRect(700, 150, 560, 200)
                                           << QRect(QPoint(50, 100), find);
    // Neither side has 430 pixels free, so the right-hand place is clamped to 1280 − 430 = 850;
    // the frame spans y 170 to 389 and the list starts at 490, so they do not meet.
    QTest::newRow("centred window: its right side, held on the screen, clears the list")
        << QRect(245, 170, 790, 660) << QRect(465, 490, 560, 200) << QRect(QPoint(850, 170), find);
    // The window's bottom at 830 plus 220 passes the screen, so y is held at 1000 − 220 = 780; x
    // 424 puts the frame's centre on the window's QRect::center x of 639.
    QTest::newRow("list at the top: below the window, held on the screen")
        << QRect(245, 170, 790, 660) << QRect(245, 170, 790, 400) << QRect(QPoint(424, 780), find);
}

void TestWindowPlacement::frameBeside()
{
    QFETCH(QRect, window);
    QFETCH(QRect, keep);
    const QRect frame = placement::FrameBeside(QSize(430, 220), window, keep, screenArea);
    // Each row must also keep the whole frame on the screen and clear of the kept rectangle,
    // whatever the expected position.
    QVERIFY(screenArea.contains(frame));
    QVERIFY(!frame.intersects(keep));
    QTEST(frame, "expected");
}

void TestWindowPlacement::findDialogBesideTheList()
{
    ScopedScriptedPrompts prompts;
    QFileView view;
    // The Find dialog reaches the view through this global, so it is cleared again before the view
    // is destroyed at the end.
    ActiveFileView = &view;
    view.move(0, 0);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Find is enabled by hand because the view has no listing that would enable it.
    view.FindButton->setEnabled(true);
    view.FindButton->click();
    const QList<FindDlg *> dialogs = view.findChildren<FindDlg *>();
    QCOMPARE(dialogs.size(), 1);
    FindDlg *dialog = dialogs.first();
    QVERIFY(dialog->isVisible());
    const QRect frame = dialog->frameGeometry();
    const QRect list(view.FileFolderTree->mapToGlobal(QPoint(0, 0)), view.FileFolderTree->size());
    QVERIFY(view.screen()->availableGeometry().contains(frame));
    QVERIFY(!frame.intersects(list));

    // Enter in the text field presses Find.
    QSignalSpy find(dialog->m_pFindButton, &QPushButton::clicked);
    QTest::keyClicks(dialog->m_pFindLineEdit, QStringLiteral("nothing like it"));
    QTest::keyClick(dialog->m_pFindLineEdit, Qt::Key_Return);
    QTRY_COMPARE(find.count(), 1);
    // The search for text that matches nothing ends in one scripted message box.
    QTRY_COMPARE(prompts.shown.size(), 1);
    ActiveFileView = nullptr;
}

QTEST_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"
