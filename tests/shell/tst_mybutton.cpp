/*
 * Checks that MyButton emits ChangePixmap each time the pointer enters it and OnUpdatePixmap when
 * it leaves, whether or not it is enabled. It also checks that a press released outside the button
 * emits no clicked, while a press and release inside it do. Each test puts the button at (50,50),
 * sized 100x80, in a 300x200 owner. It shows the owner and waits until it is exposed before
 * sending synthetic mouse events.
 */
#include "shell/mybutton.h"

#include <QSignalSpy>
#include <QtTest>

class TestMyButton : public QObject
{
    Q_OBJECT
private slots:
    void enterAndLeave_data();
    void enterAndLeave();
    void pressOutsideDoesNotClick();
};

void TestMyButton::enterAndLeave_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("enabled") << true;
    // An owner swaps pictures over a disabled button too.
    QTest::newRow("disabled") << false;
}

void TestMyButton::enterAndLeave()
{
    QFETCH(bool, enabled);
    QWidget owner;
    owner.resize(300, 200);
    auto *button = new MyButton(&owner);
    button->setGeometry(50, 50, 100, 80);
    button->setEnabled(enabled);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));

    QSignalSpy entered(button, &MyButton::ChangePixmap);
    QSignalSpy left(button, &MyButton::OnUpdatePixmap);

    // Start on the owner outside the button's area (x 50–149, y 50–129), so the next move counts
    // as an entry.
    QTest::mouseMove(&owner, QPoint(10, 10));
    // Button point (50,40) is owner point (100,90), inside the button.
    QTest::mouseMove(button, QPoint(50, 40));
    // QTRY_COMPARE waits, since enter events are delivered through the event loop.
    QTRY_COMPARE(entered.count(), 1);
    QCOMPARE(left.count(), 0);
    // Owner point (250,180) lies past the button's bottom-right corner at (149,129).
    QTest::mouseMove(&owner, QPoint(250, 180));
    QTRY_COMPARE(left.count(), 1);
    QCOMPARE(entered.count(), 1);
    // A second entry must emit again, once per entry.
    QTest::mouseMove(button, QPoint(20, 20));
    QTRY_COMPARE(entered.count(), 2);
}

void TestMyButton::pressOutsideDoesNotClick()
{
    QWidget owner;
    owner.resize(300, 200);
    auto *button = new MyButton(&owner);
    button->setGeometry(50, 50, 100, 80);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QSignalSpy clicked(button, &QPushButton::clicked);

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(50, 40));
    // Button coordinates, so (200,150) is beyond its 100x80 size.
    QTest::mouseMove(button, QPoint(200, 150));   // outside the button
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(200, 150));
    // QPushButton emits clicked only when the release lands on the button.
    QCOMPARE(clicked.count(), 0);

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(50, 40));
    // (60,40) is still inside, so this press and release make one click.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(60, 40));
    QCOMPARE(clicked.count(), 1);
}

QTEST_MAIN(TestMyButton)
#include "tst_mybutton.moc"
