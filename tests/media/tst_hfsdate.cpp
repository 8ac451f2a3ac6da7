/*
 * Checks two date conversions. HfsSecondsToDate splits an unsigned 32-bit count of seconds into
 * calendar and clock fields. ParseTouchDate turns either a digit string with an optional two-digit
 * seconds part, or a "-now" keyword in any letter case, into a local-time QDateTime that is
 * invalid when the text is refused. Each data function feeds rows to the test of the same name
 * through QTest columns.
 */
#include "media/hfsdate.h"

#include <QtTest>

class TestHfsDate : public QObject
{
    Q_OBJECT
private slots:
    void secondsToDate_data();
    void secondsToDate();
    void touchDate_data();
    void touchDate();
    void touchDateNow();
};

void TestHfsDate::secondsToDate_data()
{
    QTest::addColumn<quint32>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("epoch") << 0u << "1904-01-01 00:00:00";
    // 31622400 is 366 × 86400, so the epoch year is counted as a leap year. The next row adds 59
    // days and reaches the third month's first day, which shows the following year has no leap
    // day.
    QTest::newRow("1905 starts after 366 days") << 31622400u << "1905-01-01 00:00:00";
    QTest::newRow("1905 is common: day 59 is March 1") << 31622400u + 86400u * 59 << "1905-03-01 00:00:00";
    // 126230400 is (366 + 3 × 365) × 86400, the start of the fourth year after the epoch. Adding
    // 59 days lands on the leap day there, so leap years recur every four years.
    QTest::newRow("1908-02-29") << 126230400u + 86400u * 59 << "1908-02-29 00:00:00";
    // 365 days after the epoch is still inside the first year, because that year has 366 days.
    QTest::newRow("1904-12-31 of the leap year") << 86400u * 365 << "1904-12-31 00:00:00";
    QTest::newRow("time of day") << 31622400u + 15 * 3600 + 30 * 60 + 5 << "1905-01-01 15:30:05";
    QTest::newRow("2001-01-01") << 3061152000u << "2001-01-01 00:00:00";
    // The largest 32-bit value must still give a valid date. 4294967295 mod 86400 is 23295 seconds
    // into the day, which is 6:28:15.
    QTest::newRow("largest value") << 4294967295u << "2040-02-06 06:28:15";
}

void TestHfsDate::secondsToDate()
{
    QFETCH(quint32, seconds);
    QFETCH(QString, expected);
    DATEFIELDS d;
    HfsSecondsToDate(&d, seconds);
    QCOMPARE(QString::asprintf("%04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day, d.hour,
                               d.minute, d.second),
             expected);
}

void TestHfsDate::touchDate_data()
{
    QTest::addColumn<QByteArray>("text");
    // An empty expected string marks text that must give an invalid QDateTime.
    QTest::addColumn<QString>("expected");   // empty: no date
    QTest::newRow("12 characters") << QByteArray("200512311530") << "2005-12-31 15:30:00";
    // A 10-digit form carries a two-digit year. Here 05 and, further down, 99 land in different
    // centuries.
    QTest::newRow("two-digit year") << QByteArray("0512311530") << "2005-12-31 15:30:00";
    QTest::newRow("15 with seconds") << QByteArray("200512311530.45") << "2005-12-31 15:30:45";
    QTest::newRow("13 with seconds") << QByteArray("0512311530.45") << "2005-12-31 15:30:45";
    QTest::newRow("two-digit year of the last century") << QByteArray("9907041200") << "1999-07-04 12:00:00";
    // Lengths 10, 12, 13 and 15 are accepted. Fourteen plain digits, or a dot anywhere other than
    // before the last two digits, give no date.
    QTest::newRow("14 characters") << QByteArray("20051231153045") << "";
    QTest::newRow("dot elsewhere") << QByteArray("20051231153.45") << "";
    QTest::newRow("no such month") << QByteArray("200513311530") << "";
    QTest::newRow("letters") << QByteArray("2005123115ab") << "";
    QTest::newRow("empty") << QByteArray("") << "";
}

void TestHfsDate::touchDate()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const QDateTime date = ParseTouchDate(text.constData());
    if (expected.isEmpty()) {
        QVERIFY(!date.isValid());
        return;
    }
    QVERIFY(date.isValid());
    // The result must carry local time, not UTC.
    QCOMPARE(date.timeSpec(), Qt::LocalTime);
    QCOMPARE(date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), expected);
}

void TestHfsDate::touchDateNow()
{
    for (const char *text : {"-now", "-NOW", "-Now"}) {
        const QDateTime date = ParseTouchDate(text);
        QVERIFY(date.isValid());
        // The 5-second window allows for the time between the parse and the currentDateTime call.
        QVERIFY(qAbs(date.secsTo(QDateTime::currentDateTime())) < 5);
    }
    // A null pointer must give an invalid date.
    QVERIFY(!ParseTouchDate(nullptr).isValid());
}

QTEST_GUILESS_MAIN(TestHfsDate)
#include "tst_hfsdate.moc"
