// The file layer that saved files go through: the name rules, new files and
// folders made relative to a folder descriptor without overwriting or
// following anything, checked writes and closes, the modification time, the
// AppleDouble sidecar, and a write past the process's file size limit.

#include "platform/savedfiles.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file and an empty file
// compare the same; checks against non-empty content still fail for a missing file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opened and every byte was written; WriteOnly truncates an existing file.
// The tests use it to seed folders with files that must come through untouched.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// Each test works in its own numbered subfolder of one temporary directory, so names left by one
// test never collide with another's.
class TestSavedFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void safeComponent_data();
    void safeComponent();
    void newFilesTakeFreeNames();
    void manyFilesOfOneName();
    void foldersAreReusedOnlyWhenReal();
    void writeAndTimes();
    void appleDoubleLayout();
    void appleDoubleRejectsDamage_data();
    void appleDoubleRejectsDamage();
    void fileSizeLimit();
    void privateFolder();

private:
    // Pre-increments the counter, so the first folder is "1", the next "2", and none is handed out
    // twice.
    QString fresh();
    // Removed with its contents when the test object is destroyed.
    QTemporaryDir m_dir;
    int m_count = 0;
};

void TestSavedFiles::initTestCase()
{
    // Every other test builds its paths inside this directory, so the run stops here if it could
    // not be made.
    QVERIFY(m_dir.isValid());
}

QString TestSavedFiles::fresh()
{
    const QString path = m_dir.filePath(QString::number(++m_count));
    QDir().mkpath(path);
    return path;
}

// tag is what SafeComponent places before the extension, or at the end when keepExtension is
// false. maxBytes caps the UTF-8 size of the result.
void TestSavedFiles::safeComponent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<bool>("keepExtension");
    QTest::addColumn<QByteArray>("expected");

    const QString x300 = QString(300, QLatin1Char('x'));
    QTest::newRow("plain") << QStringLiteral("Song.mp3") << QString() << 255 << true << QByteArray("Song.mp3");
    QTest::newRow("slash") << QStringLiteral("AC/DC.mp3") << QString() << 255 << true << QByteArray("AC:DC.mp3");
    QTest::newRow("climbing") << QStringLiteral("../../etc") << QString() << 255 << true << QByteArray("..:..:etc");
    // A bare "." or ".." gets a leading underscore, so the name can never mean the folder itself
    // or its parent.
    QTest::newRow("dot") << QStringLiteral(".") << QString() << 255 << true << QByteArray("_.");
    QTest::newRow("dot dot") << QStringLiteral("..") << QString() << 255 << true << QByteArray("_..");
    QTest::newRow("dot dot with tag") << QStringLiteral("..") << QStringLiteral(" (2)") << 255 << true
                                      << QByteArray("_.. (2)");
    QTest::newRow("empty") << QString() << QString() << 255 << true << QByteArray("42");
    QTest::newRow("controls") << QString::fromUtf16(u"a\0b\x01" u"c\x7f\x9f\x1f.txt", 12) << QString() << 255 << true
                              << QByteArray("a_b_c___.txt");
    QTest::newRow("lone surrogate") << QString::fromUtf16(u"\xD800x", 2) << QString() << 255 << true
                                    << QByteArray("\xEF\xBF\xBDx");
    QTest::newRow("surrogate pair") << QString::fromUtf16(u"\xD83D\xDE00.txt", 6) << QString() << 255 << true
                                    << QByteArray("\xF0\x9F\x98\x80.txt");
    // With a 255-byte cap, the stem is cut to 251 bytes, so 251 + 4 for ".mp3" = 255. Adding "
    // (2)" leaves 247 bytes for the stem: 247 + 4 + 4 = 255.
    QTest::newRow("300 characters") << x300 + QStringLiteral(".mp3") << QString() << 255 << true
                                    << QByteArray(251, 'x') + ".mp3";
    QTest::newRow("300 characters, tag") << x300 + QStringLiteral(".mp3") << QStringLiteral(" (2)") << 255 << true
                                         << QByteArray(247, 'x') + " (2).mp3";
    // A cap of 253 leaves two bytes of room for the "._" prefix of a sidecar; 249 + 4 = 253.
    QTest::newRow("beside a sidecar") << x300 + QStringLiteral(".mp3") << QString() << 253 << true
                                      << QByteArray(249, 'x') + ".mp3";
    // Each é is two UTF-8 bytes. 125 × 2 + 4 = 254 fits, but a 126th é would reach 256, so the cut
    // falls between whole characters.
    QTest::newRow("two-byte letters") << QString(200, QChar(0xE9)) + QStringLiteral(".txt") << QString() << 255 << true
                                      << QString(125, QChar(0xE9)).toUtf8() + ".txt";
    // When the extension alone cannot fit, it is not kept and the whole name is cut from the end:
    // 2 + 253 = 255.
    QTest::newRow("extension too long to keep") << QStringLiteral("a.") + x300 << QString() << 255 << true
                                                << QByteArray("a.") + QByteArray(253, 'x');
    QTest::newRow("folder tag at the end") << QStringLiteral("Photos.2005") << QStringLiteral(" (2)") << 255 << false
                                           << QByteArray("Photos.2005 (2)");
    // A leading dot does not start an extension, so the tag goes after the whole name.
    QTest::newRow("hidden file tag") << QStringLiteral(".profile") << QStringLiteral(" (3)") << 255 << true
                                     << QByteArray(".profile (3)");
}

void TestSavedFiles::safeComponent()
{
    QFETCH(QString, name);
    QFETCH(QString, tag);
    QFETCH(int, maxBytes);
    QFETCH(bool, keepExtension);
    QFETCH(QByteArray, expected);
    // The 42 is the number that stands in for an empty name, as the "empty" row shows.
    const QByteArray out = SafeComponent(name, 42, tag, maxBytes, keepExtension);
    QCOMPARE(out, expected);
    QVERIFY(out.size() <= maxBytes);
    QVERIFY(!out.contains('/') && !out.contains('\0'));
    // A cut through a multi-byte character would not survive the UTF-8 round trip, so this catches
    // truncation at a bad boundary.
    QCOMPARE(QString::fromUtf8(out).toUtf8(), out);   // valid UTF-8
}

void TestSavedFiles::newFilesTakeFreeNames()
{
    const QString dir = fresh();
    QVERIFY(writeFile(dir + QStringLiteral("/a.txt"), "old"));
    // Only the sidecar exists, so a plain file named b.txt would be free while its pair would not.
    QVERIFY(writeFile(dir + QStringLiteral("/._b.txt"), "someone's sidecar"));
    QVERIFY(writeFile(dir + QStringLiteral("/photo.jpg"), "one"));
    // A dangling link: following it would create "nowhere".
    QVERIFY(QFile::link(dir + QStringLiteral("/nowhere"), dir + QStringLiteral("/c.txt")));
    const SavedFolder folder = SavedFolder::OpenDestination(dir);
    QVERIFY(folder.isValid());

    struct Case {
        QString name;
        QString firstTag;
        bool sidecar;
        QByteArray expected;
    };
    // "a.txt" is taken, so it goes to "(2)" and then "(3)". "b.txt" with a sidecar skips to "(2)"
    // because "._b.txt" is taken. The link at "c.txt" counts as taken. The first tag is joined
    // straight to the stem, and numbering starts after it.
    const QList<Case> cases = {
        {QStringLiteral("a.txt"), QString(), false, "a (2).txt"},
        {QStringLiteral("a.txt"), QString(), false, "a (3).txt"},
        {QStringLiteral("b.txt"), QString(), true, "b (2).txt"},
        {QStringLiteral("c.txt"), QString(), false, "c (2).txt"},
        {QStringLiteral("photo.jpg"), QStringLiteral("81920"), false, "photo81920.jpg"},
        {QStringLiteral("photo.jpg"), QStringLiteral("81920"), false, "photo81920 (2).jpg"},
        {QStringLiteral("new.txt"), QString(), true, "new.txt"},
    };
    for (const Case &c : cases) {
        SavedFile file;
        SavedFile sidecar;
        QByteArray chosen;
        int error = 0;
        QVERIFY(CreateSavedFile(folder, c.name, 7, c.firstTag, c.sidecar, &file, &sidecar, &chosen, &error));
        QCOMPARE(chosen, c.expected);
        // The sidecar is opened only when it was asked for. Closing the unopened one below still
        // succeeds.
        QCOMPARE(sidecar.isOpen(), c.sidecar);
        QVERIFY(file.write("new", 3));
        QVERIFY(file.close());
        QVERIFY(sidecar.close());
    }
    // Nothing that was there changed, no half pair was left, no link followed.
    QCOMPARE(readFile(dir + QStringLiteral("/a.txt")), QByteArray("old"));
    QCOMPARE(readFile(dir + QStringLiteral("/._b.txt")), QByteArray("someone's sidecar"));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/b.txt")));
    QVERIFY(QFileInfo::exists(dir + QStringLiteral("/._b (2).txt")));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/nowhere")));
    QCOMPARE(readFile(dir + QStringLiteral("/photo.jpg")), QByteArray("one"));

    SavedFile plain;
    int error = 0;
    // A plain create does not search for another name: a taken name fails with EEXIST.
    QVERIFY(!plain.create(folder, "a.txt", &error));
    QCOMPARE(error, EEXIST);
    // A name containing a slash is refused rather than creating a file in a subfolder.
    QVERIFY(!plain.create(folder, "x/y", &error));
}

void TestSavedFiles::manyFilesOfOneName()
{
    // Hundreds of finds can carry one title: each takes the next free name,
    // past names that were there before, and a second name rule in the same
    // folder starts from its own first candidate.
    const QString dir = fresh();
    QVERIFY(writeFile(dir + QStringLiteral("/Track 01 (7).mp3"), "old"));
    QVERIFY(writeFile(dir + QStringLiteral("/._Track 01 (302).mp3"), "old sidecar"));
    const SavedFolder folder = SavedFolder::OpenDestination(dir);
    QVERIFY(folder.isValid());
    auto create = [&](const QString &firstTag, bool withSidecar) {
        SavedFile file;
        SavedFile sidecar;
        QByteArray chosen;
        // Failure becomes a marker string, so a comparison shows it instead of an empty name.
        if (!CreateSavedFile(folder, QStringLiteral("Track 01.mp3"), 7, firstTag, withSidecar, &file, &sidecar,
                             &chosen))
            return QByteArray("(failed)");
        return chosen;
    };
    QByteArrayList names;
    for (int i = 0; i < 300; ++i)
        names.append(create(QString(), false));
    QCOMPARE(names.at(0), QByteArray("Track 01.mp3"));
    QCOMPARE(names.at(1), QByteArray("Track 01 (2).mp3"));
    QCOMPARE(names.at(5), QByteArray("Track 01 (6).mp3"));
    // "(7)" already existed, so the seventh file skips to "(8)". From there, index i gets i + 2,
    // so index 299 gets "(301)".
    QCOMPARE(names.at(6), QByteArray("Track 01 (8).mp3"));
    QCOMPARE(names.at(299), QByteArray("Track 01 (301).mp3"));
    // All 300 names are distinct.
    QCOMPARE(QSet<QByteArray>(names.cbegin(), names.cend()).size(), names.size());
    QCOMPARE(readFile(dir + QStringLiteral("/Track 01 (7).mp3")), QByteArray("old"));

    // With a sidecar its name must be free too: the file made for 302 is
    // removed again, and the name is free for a file without one.
    QCOMPARE(create(QString(), true), QByteArray("Track 01 (303).mp3"));
    QCOMPARE(readFile(dir + QStringLiteral("/._Track 01 (302).mp3")), QByteArray("old sidecar"));
    // A different first tag starts its own sequence at the bare tagged name, unaffected by the
    // plain names above.
    QCOMPARE(create(QStringLiteral("2048"), false), QByteArray("Track 012048.mp3"));
    QCOMPARE(create(QStringLiteral("2048"), false), QByteArray("Track 012048 (2).mp3"));
    QCOMPARE(create(QString(), false), QByteArray("Track 01 (302).mp3"));
    // "(303)" is held by the sidecar pair, so after reusing "(302)" the next free number is
    // "(304)".
    QCOMPARE(create(QString(), false), QByteArray("Track 01 (304).mp3"));
}

void TestSavedFiles::foldersAreReusedOnlyWhenReal()
{
    const QString dir = fresh();
    const QString outside = fresh();
    // A regular file, so a folder of the same name cannot reuse it.
    QVERIFY(writeFile(dir + QStringLiteral("/F"), "a file"));
    // A link to another test folder; reusing it would put the new files outside dir.
    QVERIFY(QFile::link(outside, dir + QStringLiteral("/L")));
    const SavedFolder top = SavedFolder::OpenDestination(dir);

    QByteArray chosen;
    bool created = false;
    const SavedFolder made = top.OpenOrCreateChild(QStringLiteral("Root"), 2, &chosen, &created);
    QVERIFY(made.isValid());
    QCOMPARE(chosen, QByteArray("Root"));
    // created reports whether a new folder was made. The second call below finds the real folder,
    // reuses it under the same name, and reports false.
    QVERIFY(created);
    const SavedFolder again = top.OpenOrCreateChild(QStringLiteral("Root"), 2, &chosen, &created);
    QVERIFY(again.isValid());
    QCOMPARE(chosen, QByteArray("Root"));
    QVERIFY(!created);
    // Neither a regular file nor a link counts as an existing folder; each one pushes the name on
    // to "(2)".
    QVERIFY(top.OpenOrCreateChild(QStringLiteral("F"), 5, &chosen).isValid());
    QCOMPARE(chosen, QByteArray("F (2)"));
    const SavedFolder link = top.OpenOrCreateChild(QStringLiteral("L"), 6, &chosen);
    QCOMPARE(chosen, QByteArray("L (2)"));
    QVERIFY(QFileInfo(dir + QStringLiteral("/L (2)")).isDir());
    QVERIFY(!QFileInfo(dir + QStringLiteral("/L (2)")).isSymLink());

    // Below the new folder, by its descriptor.
    SavedFile file;
    // Created through the returned folder's descriptor. It lands in "L (2)" and leaves the link
    // target empty.
    QVERIFY(file.create(link, "inside"));
    QVERIFY(file.close());
    QVERIFY(QFileInfo::exists(dir + QStringLiteral("/L (2)/inside")));
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(readFile(dir + QStringLiteral("/F")), QByteArray("a file"));

    int error = 0;
    // A missing destination fails with ENOENT instead of being created.
    QVERIFY(!SavedFolder::OpenDestination(dir + QStringLiteral("/missing"), &error).isValid());
    QCOMPARE(error, ENOENT);
}

void TestSavedFiles::writeAndTimes()
{
    const QString dir = fresh();
    const SavedFolder folder = SavedFolder::OpenDestination(dir);
    SavedFile file;
    QVERIFY(file.create(folder, "big.bin"));
    QByteArray expected;
    for (int i = 0; i < 3; ++i) {
        // Three 1 MiB pieces of 1048576 bytes each, so written() must report 3145728.
        const QByteArray piece(1 << 20, char('a' + i));
        QVERIFY(file.write(piece.constData(), uint64_t(piece.size())));
        expected += piece;
    }
    QCOMPARE(file.written(), uint64_t(expected.size()));
    // Overwrites bytes 10 to 14 in place without moving the end of the file.
    QVERIFY(file.writeAt(10, "PATCH", 5));
    expected.replace(10, 5, "PATCH");
    // 2005-12-31 15:30 UTC.
    QVERIFY(file.setModificationTime(1136043000));
    int error = 0;
    QVERIFY(file.close(&error));
    QVERIFY(!file.isOpen());
    QCOMPARE(readFile(dir + QStringLiteral("/big.bin")), expected);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(dir + QStringLiteral("/big.bin")).constData(), &st), 0);
    QCOMPARE(int64_t(st.st_mtim.tv_sec), int64_t(1136043000));
    // A write after close fails with EBADF.
    QVERIFY(!file.write("x", 1, &error));
    QCOMPARE(error, EBADF);
}

void TestSavedFiles::appleDoubleLayout()
{
    APPLEDOUBLEINFO info;
    std::memcpy(info.finderInfo, "TEXTttxt", 8);
    info.createTime = 946684800 + 0x01020304;
    info.modifyTime = 946684800 - 60;          // before 2000: negative
    info.resourceLength = 5000;
    const QByteArray header = AppleDoubleHeader(info);
    const QByteArray golden = QByteArray::fromHex(
        "00051607" "00020000" "00000000000000000000000000000000" "0003"
        "00000009" "0000003e" "00000020"
        "00000008" "0000005e" "00000010"
        "00000002" "0000006e" "00001388"
        "5445585474747874" "000000000000000000000000000000000000000000000000"
        "01020304" "ffffffc4" "80000000" "ffffffc4");
    // Compared as hex so that a mismatch prints readably.
    QCOMPARE(header.toHex(), golden.toHex());
    QCOMPARE(AppleDoubleResourceLengthOffset(), uint64_t(58));

    const QByteArray resource(5000, 'r');
    APPLEDOUBLEINFO back;
    QByteArray fork;
    // The parse reads back the fields written above, and hands out exactly the bytes that follow
    // the header as the resource fork.
    QVERIFY(ParseAppleDouble(header + resource, &back, &fork));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(back.finderInfo), 32),
             QByteArray(reinterpret_cast<const char *>(info.finderInfo), 32));
    QCOMPARE(back.createTime, info.createTime);
    QCOMPARE(back.modifyTime, info.modifyTime);
    QCOMPARE(fork, resource);
}

void TestSavedFiles::appleDoubleRejectsDamage_data()
{
    APPLEDOUBLEINFO info;
    // Each row is a damaged copy of a valid header followed by its 100-byte fork.
    info.resourceLength = 100;
    const QByteArray good = AppleDoubleHeader(info) + QByteArray(100, 'r');
    QTest::addColumn<QByteArray>("bytes");
    QByteArray magic = good;
    magic[3] = 0x00;
    QTest::newRow("magic") << magic;
    QByteArray version = good;
    version[5] = 0x01;
    QTest::newRow("version") << version;
    // The header promises 100 bytes of fork, but only 99 follow.
    QTest::newRow("fork cut short") << good.left(good.size() - 1);
    QTest::newRow("descriptors cut short") << good.left(40);
    QTest::newRow("empty") << QByteArray();
}

void TestSavedFiles::appleDoubleRejectsDamage()
{
    QFETCH(QByteArray, bytes);
    APPLEDOUBLEINFO info;
    // The fork output is left out here; every damaged input must fail to parse.
    QVERIFY(!ParseAppleDouble(bytes, &info));
}

void TestSavedFiles::fileSizeLimit()
{
    const QString dir = fresh();
    const SavedFolder folder = SavedFolder::OpenDestination(dir);
    SavedFile file;
    QVERIFY(file.create(folder, "limited"));
    struct rlimit old {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored so that going past the limit makes the write fail with EFBIG instead of
    // ending the test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised back to the old value below.
    small.rlim_cur = 8192;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const QByteArray bytes(16384, 'z');
    int error = 0;
    const bool wrote = file.write(bytes.constData(), uint64_t(bytes.size()), &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(!wrote);
    QCOMPARE(error, EFBIG);
    // The write stops partway, and written() counts the 8192 bytes that did reach the file.
    QCOMPARE(file.written(), uint64_t(8192));
    QVERIFY(file.close());
}

void TestSavedFiles::privateFolder()
{
    const QString path = PrivateTemporaryFolder();
    QVERIFY(!path.isEmpty());
    // A second call returns the same folder.
    QCOMPARE(PrivateTemporaryFolder(), path);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Only the owner may read, write or enter it.
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestSavedFiles)
#include "tst_savedfiles.moc"
