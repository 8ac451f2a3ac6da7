/*
 * Tests the parsing of os-release and cpuinfo text by two free functions, then the
 * LinuxSystemFacts source on files the test writes itself. Each _data slot declares columns and
 * rows. QtTest runs those rows through the slot of the same name without the suffix, which fetches
 * one row and makes one comparison. readsTheFiles sets the source's three path fields before each
 * Facts call: first a missing primary os-release with a present fallback, then missing files only.
 */
#include "platform/systemfacts.h"

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

class TestSystemFacts : public QObject
{
    Q_OBJECT
private slots:
    void osRelease_data();
    void osRelease();
    void cpuModel_data();
    void cpuModel();
    void readsTheFiles();
};

void TestSystemFacts::osRelease_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("value");
    const QByteArray debian = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                              "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n";
    // NAME must not match PRETTY_NAME, which comes first in the text, so a key matches only the
    // whole name before '='.
    QTest::newRow("quoted") << debian << QByteArray("NAME") << "Debian GNU/Linux";
    // Likewise VERSION_ID, which comes earlier in the text, must not answer for VERSION.
    QTest::newRow("not a prefix") << debian << QByteArray("VERSION") << "12 (bookworm)";
    QTest::newRow("bare") << debian << QByteArray("ID") << "debian";
    // A key absent from the text gives an empty string.
    QTest::newRow("missing") << debian << QByteArray("BUILD_ID") << "";
    QTest::newRow("single quotes") << QByteArray("NAME='Alpine Linux'\n") << QByteArray("NAME") << "Alpine Linux";
    // In C++ this text is NAME="A \"B\" \\C": inside double quotes a backslash keeps the next
    // character, so the value is A "B" \C.
    QTest::newRow("escapes") << QByteArray("NAME=\"A \\\"B\\\" \\\\C\"\n") << QByteArray("NAME") << "A \"B\" \\C";
    // The line starting with # is skipped, the blank line passes, and spaces around the line are
    // trimmed, so the answer is yes.
    QTest::newRow("comment and blanks") << QByteArray("# NAME=no\n\n  NAME=yes  \n") << QByteArray("NAME") << "yes";
    // The value's bytes are read as UTF-8, so the non-ASCII letter comes through as one character.
    QTest::newRow("utf-8") << QByteArray("NAME=\"Système\"\n") << QByteArray("NAME") << QStringLiteral("Système");
    QTest::newRow("empty") << QByteArray() << QByteArray("NAME") << "";
}

void TestSystemFacts::osRelease()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, key);
    QFETCH(QString, value);
    QCOMPARE(OsReleaseValue(text, key), value);
}

void TestSystemFacts::cpuModel_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("model");
    // The "model" line must not match "model name", and only the first processor's model name
    // counts, not "second".
    QTest::newRow("x86") << QByteArray("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 142\n"
                                       "model name\t: Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz\n"
                                       "processor\t: 1\nmodel name\t: second\n")
                         << "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz";
    // Without any model name line the result is empty.
    QTest::newRow("arm without model name") << QByteArray("processor\t: 0\nBogoMIPS\t: 48.00\nCPU part\t: 0xd08\n")
                                            << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestSystemFacts::cpuModel()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, model);
    QCOMPARE(CpuModelName(text), model);
}

void TestSystemFacts::readsTheFiles()
{
    QTemporaryDir dir;
    auto write = [&dir](const char *name, const QByteArray &bytes) {
        QFile f(dir.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // Only the fallback os-release exists, so both expected values must come from it.
    write("fallback-os-release", "NAME=\"Test OS\"\nVERSION_ID=7.1\n");
    // This cpuinfo has no model name line, and the expected processor is then the CPU architecture
    // that QSysInfo reports.
    write("cpuinfo", "processor\t: 0\n");

    LinuxSystemFacts source;
    source.osReleasePath = dir.filePath(QStringLiteral("missing"));
    source.osReleaseFallbackPath = dir.filePath(QStringLiteral("fallback-os-release"));
    source.cpuInfoPath = dir.filePath(QStringLiteral("cpuinfo"));
    const SystemFacts facts = source.Facts();
    QCOMPARE(facts.systemName, QStringLiteral("Test OS"));
    QCOMPARE(facts.systemVersion, QStringLiteral("7.1"));   // VERSION_ID when there is no VERSION
    QCOMPARE(facts.processor, QSysInfo::currentCpuArchitecture());
    QCOMPARE(facts.hostName, QSysInfo::machineHostName());

    // Pointing the fallback and cpuinfo at missing files leaves name and version empty rather than
    // failing the call.
    source.osReleaseFallbackPath = dir.filePath(QStringLiteral("also-missing"));
    source.cpuInfoPath = dir.filePath(QStringLiteral("also-missing"));
    const SystemFacts none = source.Facts();
    QVERIFY(none.systemName.isEmpty());
    QVERIFY(none.systemVersion.isEmpty());
}

QTEST_GUILESS_MAIN(TestSystemFacts)
#include "tst_systemfacts.moc"
