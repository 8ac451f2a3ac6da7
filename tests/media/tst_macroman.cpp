// The Mac OS Roman table: chosen bytes against the published mapping, and
// every high byte against the C library's iconv, which we did not write.
#include "media/macroman.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

// Each slot named X_data fills a table of rows, and QtTest runs the slot X once per row with that
// row's values fetched by column name.
class TestMacRoman : public QObject
{
    Q_OBJECT
private slots:
    void bytes_data();
    void bytes();
    void names_data();
    void names();
    void agreesWithIconv();
};

// Each row pairs one byte with the code point that MacRomanToUnicode must give for it. The four
// rows below 0x80 expect the byte back unchanged, and the high half is sampled at scattered
// points.
void TestMacRoman::bytes_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("unicode");
    QTest::newRow("zero stays") << 0x00 << 0x0000;
    QTest::newRow("A") << 0x41 << 0x0041;
    QTest::newRow("colon") << 0x3A << 0x003A;
    QTest::newRow("DEL, the last ASCII") << 0x7F << 0x007F;
    QTest::newRow("0x80 is A with diaeresis") << 0x80 << 0x00C4;
    QTest::newRow("0x8E is e acute") << 0x8E << 0x00E9;
    QTest::newRow("0xA0 is the dagger, not a space") << 0xA0 << 0x2020;
    QTest::newRow("0xAA trade mark") << 0xAA << 0x2122;
    QTest::newRow("0xB7 n-ary summation") << 0xB7 << 0x2211;
    QTest::newRow("0xBD Omega") << 0xBD << 0x03A9;
    QTest::newRow("0xC6 increment") << 0xC6 << 0x2206;
    QTest::newRow("0xCA no-break space") << 0xCA << 0x00A0;
    QTest::newRow("0xDB euro") << 0xDB << 0x20AC;
    QTest::newRow("0xDE fi ligature") << 0xDE << 0xFB01;
    QTest::newRow("0xE9 E grave") << 0xE9 << 0x00C8;
    QTest::newRow("0xF0 Apple logo, private use") << 0xF0 << 0xF8FF;
    QTest::newRow("0xFF caron") << 0xFF << 0x02C7;
}

void TestMacRoman::bytes()
{
    QFETCH(int, byte);
    QFETCH(int, unicode);
    // Both sides are compared as int, so the code point type that MacRomanToUnicode returns does
    // not matter to QCOMPARE.
    QCOMPARE(int(MacRomanToUnicode(uint8_t(byte))), unicode);
}

// These rows decode whole byte strings through MacRomanToString, with the length passed
// explicitly.
void TestMacRoman::names_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // A null QByteArray must give a QString that compares equal to a null one. QString's
    // operator== treats null and empty strings as equal.
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ASCII") << QByteArray("iTunesDB") << QStringLiteral("iTunesDB");
    QTest::newRow("accent") << QByteArray("Caf\x8E") << QStringLiteral("Caf\u00e9");
    QTest::newRow("symbols") << QByteArray("\xAA \xB7 \xBD") << QStringLiteral("\u2122 \u2211 \u03a9");
    QTest::newRow("accented capitals") << QByteArray("\xE7\x83\xEA\xEE\xF2") << QStringLiteral("\u00c1\u00c9\u00cd\u00d3\u00da");
    // One unit per byte, the zero byte too: names are ended before decoding.
    QTest::newRow("zero inside") << QByteArray("a\0b", 3) << QString::fromUtf16(u"a\0b", 3);
}

void TestMacRoman::names()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // The size is passed rather than relying on a terminator, which is what lets the "zero inside"
    // row get all three units back.
    QCOMPARE(MacRomanToString(reinterpret_cast<const uint8_t *>(bytes.constData()), bytes.size()), text);
}

// The high bytes are sent through iconv in one run, and the reply is read back as one big-endian
// UTF-16 unit per byte.
void TestMacRoman::agreesWithIconv()
{
    const QString iconv = QStandardPaths::findExecutable(QStringLiteral("iconv"));
    // A machine without iconv skips this check rather than failing it.
    if (iconv.isEmpty())
        QSKIP("iconv is not installed");
    // The C library maps two bytes otherwise than the published table:
    // 0xC6 to Greek capital delta (U+0394) instead of the increment sign, and
    // the Apple logo to a private-use character of its own.
    const QSet<int> differ{0xC6, 0xF0};
    // This holds 0x80 to 0xFF without the two listed exceptions: 128 - 2 = 126 bytes, in ascending
    // order.
    QByteArray high;
    for (int b = 0x80; b <= 0xFF; ++b)
        if (!differ.contains(b))
            high += char(b);
    QProcess p;
    // Big-endian UTF-16 output lets the reply be split into fixed two-byte units with no
    // byte-order mark to step over.
    p.start(iconv, {QStringLiteral("-f"), QStringLiteral("MACINTOSH"), QStringLiteral("-t"), QStringLiteral("UTF-16BE")});
    QVERIFY(p.waitForStarted());
    p.write(high);
    // Closing the write channel ends iconv's input. Without it, iconv would wait for more bytes
    // and the wait below would time out.
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray out = p.readAllStandardOutput();
    // Every high byte must become exactly one UTF-16 unit, so 126 bytes give 252. A surrogate pair
    // or a dropped byte would shift every later comparison.
    QCOMPARE(out.size(), 2 * high.size());
    for (int i = 0; i < high.size(); ++i) {
        // This joins the unit high byte first. The reply bytes 0x20 0x20 give 0x2020.
        const int theirs = uint8_t(out[2 * i]) << 8 | uint8_t(out[2 * i + 1]);
        const int ours = MacRomanToUnicode(uint8_t(high[i]));
        // On a mismatch, the message shows the byte in hex and both code points padded to four hex
        // digits.
        QVERIFY2(ours == theirs, qPrintable(QStringLiteral("byte %1: ours %2, iconv %3")
                                                .arg(uint8_t(high[i]), 2, 16)
                                                .arg(ours, 4, 16, QLatin1Char('0'))
                                                .arg(theirs, 4, 16, QLatin1Char('0'))));
    }
}

QTEST_GUILESS_MAIN(TestMacRoman)
#include "tst_macroman.moc"
