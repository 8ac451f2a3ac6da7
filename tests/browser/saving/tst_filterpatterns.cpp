// The patterns a file-type filter group text gives (the filter dialog's Add
// and headless saving read it alike), and what the patterns then match.

#include "browser/saving/filterpatterns.h"
#include "browser/saving/qsavingfilesthread.h"

#include <QtTest>

// Checks three pieces together: FilterGroupPatterns splitting a filter group text into patterns,
// AddFilterPatterns merging them into a held list, and QSavingFilesThread::ExtensionMatches
// testing a file name against one pattern.
class TestFilterPatterns : public QObject
{
    Q_OBJECT
private slots:
    void groupPatterns_data();
    void groupPatterns();
    void addKeepsOrderAndSkipsHeldOnes();
    void matches_data();
    void matches();
};

void TestFilterPatterns::groupPatterns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("patterns");
    QTest::newRow("bare extension") << "mp3" << QStringList{"mp3"};
    // Only the text between the parentheses is split on commas, and the blank after a comma stays
    // part of the next pattern; matching ignores it later.
    QTest::newRow("named group") << "Pictures (*.jpg, *.png)" << QStringList{"*.jpg", " *.png"};
    QTest::newRow("space after a comma stays") << "*.doc, *.txt" << QStringList{"*.doc", " *.txt"};
    QTest::newRow("movie preset") << "Movie Files(*.avi,*.mp4,*.wmv,*.mov)"
                                  << QStringList{"*.avi", "*.mp4", "*.wmv", "*.mov"};
    QTest::newRow("empty") << "" << QStringList{};
    // Commas with nothing between them give no empty patterns, at either end or in the middle.
    QTest::newRow("empty parts left out") << ",,*.a,,*.b," << QStringList{"*.a", "*.b"};
    // The last character goes as if it were the ")".
    QTest::newRow("no closing parenthesis") << "Mine(*.jpg,*.png" << QStringList{"*.jpg", "*.pn"};
    // Only the first "(" opens the group and the last character closes it, so the inner
    // parentheses stay inside the patterns: "b(*.x" and "*.y)".
    QTest::newRow("only the first parenthesis opens") << "A(b(*.x,*.y))" << QStringList{"b(*.x", "*.y)"};
    // A group with nothing between its parentheses gives an empty list, the same as empty text.
    QTest::newRow("empty group") << "Nothing()" << QStringList{};
}

void TestFilterPatterns::groupPatterns()
{
    QFETCH(QString, text);
    QFETCH(QStringList, patterns);
    QCOMPARE(FilterGroupPatterns(text), patterns);
}

void TestFilterPatterns::addKeepsOrderAndSkipsHeldOnes()
{
    QStringList patterns;
    // Each call returns the patterns it added, and appends them to the list passed in.
    QCOMPARE(AddFilterPatterns(patterns, QStringLiteral("Movie Files(*.avi,*.mp4,*.wmv,*.mov)")),
             (QStringList{"*.avi", "*.mp4", "*.wmv", "*.mov"}));
    // The same group again adds nothing; a held pattern in another group is
    // skipped, a pattern differing only in case is not.
    QCOMPARE(AddFilterPatterns(patterns, QStringLiteral("Movie Files(*.avi,*.mp4,*.wmv,*.mov)")), QStringList{});
    // Of this text, "*.mov" and both "*.avi" are already held and are skipped. "*.MOV" is added
    // because a held pattern is compared with case.
    QCOMPARE(AddFilterPatterns(patterns, QStringLiteral("*.mov,*.MOV,*.avi,*.avi")), QStringList{"*.MOV"});
    QCOMPARE(patterns, (QStringList{"*.avi", "*.mp4", "*.wmv", "*.mov", "*.MOV"}));
}

void TestFilterPatterns::matches_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matched");
    // Extensions are compared without case here, unlike the held-pattern check in
    // AddFilterPatterns. A pattern may be a bare extension or "*.ext".
    QTest::newRow("mp3 in any case") << "Song.MP3" << "mp3" << true;
    QTest::newRow("mp3 not mp3x") << "song.mp3x" << "mp3" << false;
    QTest::newRow("leading space still an extension") << "notes.txt" << "*.doc, *.txt" << true;
    QTest::newRow("blank before a bare extension") << "song.mp3" << "*.jpg, mp3" << true;
    QTest::newRow("blank after a pattern") << "photo.JPG" << "*.jpg ,mp3" << true;
    QTest::newRow("blanks in a named group") << "clip.mov" << "Movies( *.avi , mov )" << true;
    // The blank part after the last comma stays a pattern of its own, but it matches no extension.
    QTest::newRow("a blank is no extension") << "song.mp3" << "*.jpg, " << false;
    QTest::newRow("last dot of the name") << "archive.jpg.zip" << "*.jpg" << false;
    // A name with no dot is compared whole, so "jpg" matches "*.jpg".
    QTest::newRow("name without a dot is its own extension") << "jpg" << "*.jpg" << true;
    QTest::newRow("preset picture") << "IMG_0001.CR2" << "Graphics(*.nef,*.cr2)" << true;
}

void TestFilterPatterns::matches()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, matched);
    // The name matches if any one pattern of the group matches. Once one has, the || skips the
    // rest.
    bool any = false;
    for (const QString &pattern : FilterGroupPatterns(text))
        any = any || QSavingFilesThread::ExtensionMatches(name.toLatin1(), pattern.toLatin1());
    QCOMPARE(any, matched);
}

QTEST_GUILESS_MAIN(TestFilterPatterns)
#include "tst_filterpatterns.moc"
