/*
 * Tests ResolveResourcesPath, which is given a program folder and returns the folder that holds
 * the resources. Each data row builds a small folder layout under a fresh temporary root and
 * checks the answer against the expected path after QDir::cleanPath. The rows show the two
 * outcomes: a Resources folder next to the program folder is chosen, and otherwise the program
 * folder's parent is returned. A second test checks the real build tree through the
 * MZ_RESOURCES_DIR environment variable.
 */
#include "gui/shellglobals.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestResourcesPath : public QObject
{
    Q_OBJECT
private slots:
    void layouts_data();
    void layouts();
    void buildTreeOfThisBuild();
};

void TestResourcesPath::layouts_data()
{
    QTest::addColumn<QStringList>("folders");   // made below the temporary root
    // Empty files are created at these paths, so a plain file named Resources can be told apart
    // from a folder.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<QString>("expected");

    QTest::newRow("build tree") << QStringList{"build/bin", "build/Resources/help"} << QStringList{}
                                << "build/bin" << "build/Resources";
    QTest::newRow("installed") << QStringList{"opt/mz/bin", "opt/mz/Resources"} << QStringList{}
                               << "opt/mz/bin" << "opt/mz/Resources";
    // With no Resources sibling, the result is bin's parent, "loose".
    QTest::newRow("neither") << QStringList{"loose/bin"} << QStringList{} << "loose/bin" << "loose";
    QTest::newRow("Resources is a file") << QStringList{"odd/bin"} << QStringList{"odd/Resources"}
                                         << "odd/bin" << "odd";
    QTest::newRow("trailing slash") << QStringList{"t/bin", "t/Resources"} << QStringList{} << "t/bin/"
                                    << "t/Resources";
    QTest::newRow("blank and hash") << QStringList{"My Apps #2/bin", "My Apps #2/Resources"} << QStringList{}
                                    << "My Apps #2/bin" << "My Apps #2/Resources";
    // "d/bin/../bin" must resolve exactly as "d/bin" would.
    QTest::newRow("dot segments") << QStringList{"d/bin", "d/Resources"} << QStringList{} << "d/bin/../bin"
                                  << "d/Resources";
}

void TestResourcesPath::layouts()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(QString, programDir);
    QFETCH(QString, expected);

    // Each data row gets its own root, which is removed afterwards, so no row sees another row's
    // folders.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    for (const QString &folder : folders)
        QVERIFY(QDir(root.path()).mkpath(folder));
    for (const QString &file : files) {
        QFile f(root.filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    const QString resolved = ResolveResourcesPath(root.filePath(programDir));
    // root.filePath only joins strings, so the expected value is cleaned before the comparison.
    QCOMPARE(resolved, QDir::cleanPath(root.filePath(expected)));
    QVERIFY(!resolved.endsWith(QLatin1Char('/')));
    // Because the result has no trailing slash, appending "/HeaderFile.cfg" gives exactly one
    // separator.
    QCOMPARE(resolved + QStringLiteral("/HeaderFile.cfg"),
             QDir::cleanPath(root.filePath(expected)) + QStringLiteral("/HeaderFile.cfg"));
}

void TestResourcesPath::buildTreeOfThisBuild()
{
    // The build lays out bin/ and Resources/ side by side, so the program
    // finds its help pages straight from the build tree.
    const QString resources = qEnvironmentVariable("MZ_RESOURCES_DIR");
    // The test fails, rather than skips, when the build does not set the variable.
    QVERIFY(!resources.isEmpty());
    QVERIFY(QFileInfo(resources).isDir());
    // For "X/Resources", the program folder becomes "X/Resources/../bin", which is "X/bin", so the
    // answer must be the cleaned "X/Resources".
    QCOMPARE(ResolveResourcesPath(resources + QStringLiteral("/../bin")), QDir::cleanPath(resources));
}

QTEST_GUILESS_MAIN(TestResourcesPath)
#include "tst_resourcespath.moc"
