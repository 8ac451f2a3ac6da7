// Song titles from an iTunesDB: the track walk over databases our writer
// makes (sections in every order the reader knows, tracks without titles,
// locations without "." or ":", folders and other files that look like a
// location, records cut short, lengths of zero with huge counts, a host of
// the other byte order), many names that share their ends, and over
// databases libgpod writes; and the title pass
// over a saved copy (missing, empty, too small, deleted after reading).

#include "itunesdbgen.h"

#include "hfs/itunesdb.h"
#include "media/mediaglobals.h"
#include "media/resultitems.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <memory>
#include <vector>

using namespace itunesdbgen;

namespace {

// Passed as the host byte order for every database written in this machine's order; the "other
// host byte order" row passes its negation with a database written reversed.
const bool NativeBigEndian = Q_BYTE_ORDER == Q_BIG_ENDIAN;

// Items from "f NAME" (a file) and "d NAME" (a folder) lines, in list order.
std::vector<std::unique_ptr<TREEITEM>> makeItems(const QStringList &lines)
{
    // Ids count up from 100 in list order and every item hangs under parent 2; a line not starting
    // with 'd' is a file, and the name is the text after the two-character prefix, so "f KXRT.mp3"
    // gives the file "KXRT.mp3".
    std::vector<std::unique_ptr<TREEITEM>> items;
    uint32_t id = 100;
    for (const QString &line : lines) {
        ITEMINFO info{};
        info.kind = line.startsWith(QLatin1Char('d')) ? ItemKindFolder : ItemKindFile;
        info.itemId = id++;
        info.parentId = 2;
        auto item = std::make_unique<TREEITEM>();
        InitTreeItem(item.get(), info, line.mid(2));
        items.push_back(std::move(item));
    }
    return items;
}

// The items stay owned by the vector, so the vector must outlive both this list and any renames
// built from it and applied later.
QList<TREEITEM *> pointers(const std::vector<std::unique_ptr<TREEITEM>> &items)
{
    QList<TREEITEM *> out;
    for (const auto &item : items)
        out << item.get();
    return out;
}

// The items' current names in list order, compared once before and once after the renames are
// applied.
QStringList names(const std::vector<std::unique_ptr<TREEITEM>> &items)
{
    QStringList out;
    for (const auto &item : items)
        out << TreeItemName(item.get());
    return out;
}

Section tracks(const QList<Track> &list)
{
    Section s;
    s.type = TrackSection;
    s.tracks = list;
    return s;
}

Section albums(const QStringList &list)
{
    Section s;
    s.type = AlbumSection;
    s.albums = list;
    return s;
}

// A section with only its type set and no tracks or albums, used to put a playlist section ahead
// of the tracks.
Section other(uint32_t type)
{
    Section s;
    s.type = type;
    return s;
}

// With a layout, Write records where it put each section, list, track, album and string; those
// offsets aim the damage rows below, and reversed writes every number and string unit in the other
// byte order.
QByteArray dbOf(const QList<Section> &sections, Layout *layout = nullptr, bool reversed = false)
{
    Database db;
    db.sections = sections;
    db.reversed = reversed;
    return Write(db, layout);
}

// Each location ends in one of TwoFiles' names, and each title in TwoTitles takes the extension
// from its location, so "Blue Sky" at ...KXRT.mp3 becomes "Blue Sky.mp3".
const QList<Track> TwoSongs{Song(QStringLiteral("Blue Sky"), QStringLiteral(":iPod_Control:Music:F07:KXRT.mp3")),
                            Song(QStringLiteral("Red Rain"), QStringLiteral(":iPod_Control:Music:F01:ABCD.m4a"))};
const QStringList TwoFiles{QStringLiteral("f KXRT.mp3"), QStringLiteral("f ABCD.m4a")};
const QStringList TwoTitles{QStringLiteral("Blue Sky.mp3"), QStringLiteral("Red Rain.m4a")};

// The tool is looked up in the directory named by MZ_TOOLS_DIR, joined with a slash.
QString toolPath(const QString &name)
{
    return qEnvironmentVariable("MZ_TOOLS_DIR") + QLatin1Char('/') + name;
}

// The offsets of every tag in a database (libgpod's, whose layout we did not make).
QList<qsizetype> tagOffsets(const QByteArray &bytes, const char *tag)
{
    // The search resumes four bytes past each hit, the length of the four-character tags passed
    // here, so each tag is counted once.
    QList<qsizetype> out;
    for (qsizetype at = bytes.indexOf(tag); at >= 0; at = bytes.indexOf(tag, at + 4))
        out << at;
    return out;
}

} // namespace

// m_dir holds the libgpod database and the saved copy; QTemporaryDir removes it when the test
// object goes.
class TestITunesDB : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void renames_data();
    void renames();
    void sharedEndings();
    void libgpodDatabase_data();
    void libgpodDatabase();
    void savedCopy_data();
    void savedCopy();

private:
    QTemporaryDir m_dir;
};

void TestITunesDB::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Each row pairs a database with the host byte order to read it as, the items as "f NAME" or "d
// NAME" lines, and the names expected once the renames are applied, in the order of the lines.
void TestITunesDB::renames_data()
{
    QTest::addColumn<QByteArray>("database");
    QTest::addColumn<bool>("hostIsBigEndian");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("expected");

    const QString blue = QStringLiteral("Blue Sky");
    const QString location = QStringLiteral(":Music:F07:KXRT.mp3");
    const QStringList one{QStringLiteral("f KXRT.mp3")};
    const QStringList unchanged{QStringLiteral("KXRT.mp3")};
    const QStringList renamed{QStringLiteral("Blue Sky.mp3")};
    // A database holding one track section with a single song.
    auto song = [](const QString &title, const QString &where) { return dbOf({tracks({Song(title, where)})}); };

    // The title takes the extension of the location's last component: "Blue Sky" plus ".mp3".
    QTest::newRow("title and location") << song(blue, location) << NativeBigEndian << one << renamed;
    // The items are listed in reverse of the tracks, so each rename must follow the file's name,
    // not its position.
    QTest::newRow("tracks in their own order")
        << dbOf({tracks(TwoSongs)}) << NativeBigEndian << QStringList{TwoFiles.at(1), TwoFiles.at(0)}
        << QStringList{TwoTitles.at(1), TwoTitles.at(0)};
    QTest::newRow("no title record") << song(QString(), location) << NativeBigEndian << one << unchanged;
    Track emptyTitle;
    // Only string 1 is empty here, beside the location in string 2, and the file keeps its name.
    emptyTitle.strings = {{1, QString()}, {2, location}};
    QTest::newRow("empty title") << dbOf({tracks({emptyTitle})}) << NativeBigEndian << one << unchanged;
    // With no dot in the location the title gets no extension, and the file is renamed to the bare
    // title.
    QTest::newRow("location without a dot")
        << song(blue, QStringLiteral(":Music:F07:KXRT")) << NativeBigEndian << QStringList{QStringLiteral("f KXRT")}
        << QStringList{blue};
    // With no colon the whole location is taken as the file's name.
    QTest::newRow("location without a colon")
        << song(blue, QStringLiteral("KXRT.mp3")) << NativeBigEndian << one << renamed;
    // Every name ends with an empty text: it names no file.
    QTest::newRow("location ending with a colon")
        << song(blue, QStringLiteral(":Music:F07:")) << NativeBigEndian << one << unchanged;
    // The folder named like the location keeps its name; only the file item is renamed.
    QTest::newRow("folder named like the location")
        << song(blue, location) << NativeBigEndian << QStringList{QStringLiteral("d KXRT.mp3"), one.first()}
        << QStringList{QStringLiteral("KXRT.mp3"), renamed.first()};
    // The rename goes to the first file, in list order, whose name ends with the location's last
    // component: OLDKXRT.mp3 takes the title and KXRT.mp3 keeps its name.
    QTest::newRow("first of two files ending with the component")
        << song(blue, location) << NativeBigEndian << QStringList{QStringLiteral("f OLDKXRT.mp3"), one.first()}
        << QStringList{renamed.first(), QStringLiteral("KXRT.mp3")};
    // Names match only in the same case: kxrt.mp3 does not match KXRT.mp3 and is left alone.
    QTest::newRow("names compare case by case")
        << song(blue, location) << NativeBigEndian << QStringList{QStringLiteral("f kxrt.mp3")}
        << QStringList{QStringLiteral("kxrt.mp3")};
    // The title stops at the zero unit, so only "Blue" is kept before the extension.
    QTest::newRow("title with a zero unit")
        << song(QStringLiteral("Blue") + QChar(0) + QStringLiteral("Sky"), location) << NativeBigEndian << one
        << QStringList{QStringLiteral("Blue.mp3")};
    // At most 512 bytes of a string are read.
    QTest::newRow("long title")
        << song(QString(300, QLatin1Char('t')), location) << NativeBigEndian << one
        << QStringList{QString(256, QLatin1Char('t')) + QStringLiteral(".mp3")};
    // Outside text, kept as it is in the item: the saver's name rule and the
    // plain-text rows deal with it.
    QTest::newRow("title with a slash, a tab and markup")
        << song(QStringLiteral("AC/DC\t<img src=x>"), location) << NativeBigEndian << one
        << QStringList{QStringLiteral("AC/DC\t<img src=x>.mp3")};
    QTest::newRow("album list first") << dbOf({albums({QStringLiteral("A"), QStringLiteral("B")}), tracks(TwoSongs)})
                                      << NativeBigEndian << TwoFiles << TwoTitles;
    QTest::newRow("playlist list first")
        << dbOf({other(PlaylistSection), tracks(TwoSongs)}) << NativeBigEndian << TwoFiles
        << QStringList{TwoFiles.at(0).mid(2), TwoFiles.at(1).mid(2)};
    QTest::newRow("track list third")
        << dbOf({albums({QStringLiteral("A")}), other(PlaylistSection), tracks(TwoSongs)}) << NativeBigEndian
        << TwoFiles << QStringList{TwoFiles.at(0).mid(2), TwoFiles.at(1).mid(2)};
    // A database cut to its first 105 bytes renames nothing.
    QTest::newRow("105 bytes") << song(blue, location).left(105) << NativeBigEndian << one << unchanged;
    // A host of the other byte order loads every number and string unit
    // reversed: here, that is a database written with them reversed.
    QTest::newRow("other host byte order")
        << dbOf({albums({QStringLiteral("A")}), tracks(TwoSongs)}, nullptr, true) << !NativeBigEndian << TwoFiles
        << TwoTitles;

    // Damage. Renames made before the damaged record stay.
    Layout layout;
    // Two tracks with their layout; the damage rows below read their offsets from it.
    const QByteArray two = dbOf({tracks(TwoSongs)}, &layout);
    // firstOnly: the first track's rename survives and the second file keeps its name; none: both
    // keep their names.
    const QStringList firstOnly{TwoTitles.at(0), TwoFiles.at(1).mid(2)};
    const QStringList none{TwoFiles.at(0).mid(2), TwoFiles.at(1).mid(2)};
    // The cut falls 45 bytes into the second track's second string, after the first track was read
    // whole.
    QTest::newRow("cut inside the second location")
        << two.left(int(layout.strings[1][1] + 45)) << NativeBigEndian << TwoFiles << firstOnly;
    QTest::newRow("cut inside the first track")
        << two.left(int(layout.tracks[0] + 10)) << NativeBigEndian << TwoFiles << none;
    QTest::newRow("cut inside a section header")
        << two.left(int(layout.sections[0] + 10)) << NativeBigEndian << TwoFiles << none;

    // Copies base and writes each value at its offset with PokeNumber, leaving base untouched for
    // the next row.
    auto damaged = [&](const QList<QPair<uint64_t, uint32_t>> &pokes, const QByteArray &base) {
        QByteArray bytes = base;
        for (const auto &p : pokes)
            PokeNumber(bytes, p.first, p.second);
        return bytes;
    };
    // The largest 32-bit count, set together with a zero length so that a walk stepping by length
    // alone would spin through it.
    const uint32_t huge = 0xFFFFFFFF;
    // Following the row names, offset 4 of a record holds its header length and offset 8 of a list
    // holds its count.
    QTest::newRow("database header length 0") << damaged({{4, 0}}, two) << NativeBigEndian << TwoFiles << none;
    QTest::newRow("section header length 0")
        << damaged({{layout.sections[0] + 4, 0}}, two) << NativeBigEndian << TwoFiles << none;
    QTest::newRow("track list length 0, huge count")
        << damaged({{layout.lists[0] + 4, 0}, {layout.lists[0] + 8, huge}}, two) << NativeBigEndian << TwoFiles << none;
    // The first track is read before the damaged second one, so its rename stays.
    QTest::newRow("second track length 0, huge count")
        << damaged({{layout.lists[0] + 8, huge}, {layout.tracks[1] + 4, 0}}, two) << NativeBigEndian << TwoFiles
        << firstOnly;
    QTest::newRow("string length 0, huge count")
        << damaged({{layout.tracks[1] + 12, huge}, {layout.strings[1][0] + 8, 0}}, two) << NativeBigEndian << TwoFiles
        << firstOnly;
    QTest::newRow("track length past the end")
        << damaged({{layout.tracks[1] + 4, huge}}, two) << NativeBigEndian << TwoFiles << firstOnly;
    // The second track's string is given a huge text length, and the bytes are cut 300 past that
    // string's start.
    QTest::newRow("string text past the end")
        << damaged({{layout.strings[1][1] + 28, huge}}, two).left(int(layout.strings[1][1] + 300)) << NativeBigEndian
        << TwoFiles << firstOnly;

    // Albums stand before the tracks, so damage among the album entries leaves the track section
    // unread and no rename is made.
    Layout albumLayout;
    const QByteArray albumFirst = dbOf({albums({QStringLiteral("A"), QStringLiteral("B")}), tracks(TwoSongs)},
                                        &albumLayout);
    QTest::newRow("album entry length 0, huge count")
        << damaged({{albumLayout.lists[0] + 8, huge}, {albumLayout.albums[0] + 4, 0}}, albumFirst) << NativeBigEndian
        << TwoFiles << none;
    QTest::newRow("album record length 0, huge count")
        << damaged({{albumLayout.albums[1] + 12, huge}, {albumLayout.albums[1] + 0x58 + 8, 0}}, albumFirst)
        << NativeBigEndian << TwoFiles << none;
}

// The renames are gathered first and applied only after the names are checked as unchanged, and
// the count of records walked is bounded by the database size.
void TestITunesDB::renames()
{
    QFETCH(QByteArray, database);
    QFETCH(bool, hostIsBigEndian);
    QFETCH(QStringList, items);
    QFETCH(QStringList, expected);

    const auto list = makeItems(items);
    // Counts the records the walk steps over, checked against the size bound once the renames are
    // applied.
    uint64_t records = 0;
    const QList<ITunesRename> renames = ITunesTrackRenames(database, hostIsBigEndian, pointers(list), &records);
    // Reading changes nothing.
    QCOMPARE(names(list), QStringList(items).replaceInStrings(QRegularExpression(QStringLiteral("^. ")), QString()));
    // Renaming happens only here, in one pass over the list the reader returned.
    ApplyITunesRenames(renames);
    QCOMPARE(names(list), expected);
    // Every step moves on by at least the fields it read, whatever the counts say.
    QVERIFY2(records <= uint64_t(database.size()) / 12 + 1, qPrintable(QString::number(records)));
}

// Builds 20,000 tracks plus one that matches no file, and bounds how many names the look-ups
// compare.
void TestITunesDB::sharedEndings()
{
    // 20,000 files whose names all end in the same 8 units: each look-up
    // compares a logarithm's worth of names, not every name that shares the
    // end, and each file still gets its own track's title.
    const int count = 20000;
    QStringList lines;
    Section section;
    for (int i = 0; i < count; ++i) {
        // Zero-padded to five digits: i = 7 gives "KX00007-track.mp3", the file that should take
        // "Title 7".
        const QString name = QStringLiteral("KX%1-track.mp3").arg(i, 5, 10, QLatin1Char('0'));
        lines << QStringLiteral("f ") + name;
        section.tracks << Song(QStringLiteral("Title %1").arg(i), QStringLiteral(":iPod_Control:Music:F00:") + name);
    }
    // A track whose location names a longer end than any file has.
    section.tracks << Song(QStringLiteral("Nobody"), QStringLiteral(":iPod_Control:Music:F00:AKX00001-track.mp3"));
    Database database;
    database.sections = {section};
    const auto list = makeItems(lines);
    uint64_t looked = 0;
    // No record count is asked for here; the fourth pointer is null and the fifth counts the names
    // compared.
    const QList<ITunesRename> renames =
        ITunesTrackRenames(Write(database), NativeBigEndian, pointers(list), nullptr, &looked);
    // Exactly one rename per file: the extra "Nobody" track adds none.
    QCOMPARE(renames.size(), count);
    ApplyITunesRenames(renames);
    QCOMPARE(TreeItemName(list.front().get()), QStringLiteral("Title 0.mp3"));
    QCOMPARE(TreeItemName(list.back().get()), QStringLiteral("Title %1.mp3").arg(count - 1));
    // 64 comparisons per file, on average, is far below the 20,000 names that share the ending; a
    // binary search over them takes about 15 steps.
    QVERIFY2(looked < uint64_t(count) * 64, qPrintable(QString::number(looked)));
}

void TestITunesDB::libgpodDatabase_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("expected");
    const QStringList all{QStringLiteral("KXRT.mp3"), QStringLiteral("Blue Sky.mp3"), QStringLiteral("Red Rain.m4a"),
                          QStringLiteral("EFGH.mp3"), QStringLiteral("No Dot")};
    QStringList firstOnly = all;
    firstOnly.replace(2, QStringLiteral("ABCD.m4a"));
    firstOnly.replace(4, QStringLiteral("IJKL"));
    QTest::newRow("as written") << QString() << all;
    QTest::newRow("album list moved first") << QStringLiteral("albums first") << all;
    QTest::newRow("cut inside the second track") << QStringLiteral("cut") << firstOnly;
    QTest::newRow("second track length 0, huge count") << QStringLiteral("zero") << firstOnly;
}

// Writes a real libgpod database with four tracks as title and location pairs, the third with an
// empty title, optionally damages it, and checks the renames and the walk bound.
void TestITunesDB::libgpodDatabase()
{
    QFETCH(QString, damage);
    QFETCH(QStringList, expected);
    const QString tool = toolPath(QStringLiteral("itdbwrite"));
    // Without the helper the row is skipped, not failed.
    if (!QFileInfo(tool).isExecutable())
        QSKIP("libgpod is not installed (scripts/setup.sh installs libgpod-dev)");
    const QString path = m_dir.filePath(QStringLiteral("libgpod.itdb"));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, {path, QStringLiteral("Blue Sky"), QStringLiteral(":iPod_Control:Music:F07:KXRT.mp3"),
                   QStringLiteral("Red Rain"), QStringLiteral(":iPod_Control:Music:F01:ABCD.m4a"), QString(),
                   QStringLiteral(":iPod_Control:Music:F02:EFGH.mp3"), QStringLiteral("No Dot"),
                   QStringLiteral(":iPod_Control:Music:F03:IJKL")});
    // The helper gets 30 seconds; its output is merged so that a nonzero exit shows it in the
    // failure message.
    QVERIFY(p.waitForFinished(30000));
    QVERIFY2(p.exitCode() == 0, p.readAll().constData());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();

    // One mhit record per track: four tracks, four tags.
    const QList<qsizetype> tracks = tagOffsets(bytes, "mhit");
    QCOMPARE(tracks.size(), 4);
    if (damage == QLatin1String("albums first")) {
        // Sections follow each other by their total length (offset 8).
        const QList<qsizetype> sections = tagOffsets(bytes, "mhsd");
        // A section's type is read at offset 12 and its total length at offset 8; the matching
        // album section is cut out and put back at the first section's offset.
        QByteArray albumSection;
        for (const qsizetype at : sections)
            if (qFromLittleEndian<quint32>(bytes.constData() + at + 12) == AlbumSection)
                albumSection = bytes.mid(at, qFromLittleEndian<quint32>(bytes.constData() + at + 8));
        QVERIFY(albumSection.contains("mhia"));
        bytes.remove(bytes.indexOf(albumSection), albumSection.size());
        bytes.insert(int(sections.first()), albumSection);
    } else if (damage == QLatin1String("cut")) {
        // The cut falls 20 bytes into the second track record.
        bytes.truncate(int(tracks[1] + 20));
    } else if (damage == QLatin1String("zero")) {
        // The track list's count becomes huge and the second track's header length becomes zero.
        PokeNumber(bytes, uint64_t(tagOffsets(bytes, "mhlt").first() + 8), 0xFFFFFFFF);
        PokeNumber(bytes, uint64_t(tracks[1] + 4), 0);
    }

    // A folder named like a location, then the songs' files.
    const auto list = makeItems({QStringLiteral("d KXRT.mp3"), QStringLiteral("f KXRT.mp3"),
                                 QStringLiteral("f ABCD.m4a"), QStringLiteral("f EFGH.mp3"), QStringLiteral("f IJKL")});
    uint64_t records = 0;
    ApplyITunesRenames(ITunesTrackRenames(bytes, NativeBigEndian, pointers(list), &records));
    QCOMPARE(names(list), expected);
    // The same bound as in the generated databases: no more records than the size over 12, plus
    // one.
    QVERIFY(records <= uint64_t(bytes.size()) / 12 + 1);
}

void TestITunesDB::savedCopy_data()
{
    // The literal "missing" writes no file at all.
    QTest::addColumn<QByteArray>("copy");     // "missing" for no file
    QTest::addColumn<QString>("expected");    // the file item's name afterwards
    // Every row but "empty" expects the copy deleted after reading, even when it was too small to
    // rename anything.
    QTest::addColumn<bool>("kept");           // the copy is still there
    const QByteArray good = dbOf({tracks(TwoSongs)});
    QTest::newRow("missing") << QByteArray("missing") << QStringLiteral("KXRT.mp3") << false;
    QTest::newRow("empty") << QByteArray() << QStringLiteral("KXRT.mp3") << true;
    QTest::newRow("105 bytes") << good.left(105) << QStringLiteral("KXRT.mp3") << false;
    QTest::newRow("whole") << good << QStringLiteral("Blue Sky.mp3") << false;
}

void TestITunesDB::savedCopy()
{
    QFETCH(QByteArray, copy);
    QFETCH(QString, expected);
    QFETCH(bool, kept);
    const QString path = m_dir.filePath(QStringLiteral("iTunesDB"));
    // Clears any copy left by the previous row before this row writes its own.
    QFile::remove(path);
    if (copy != "missing") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(copy);
    }
    // The result list is cleared before and after so that it holds only this one song item.
    ClearResultItemList();
    ITEMINFO info{};
    info.kind = ItemKindFile;
    info.itemId = 20;
    info.parentId = 2;
    TREEITEM *song = AppendResultItem(info, QStringLiteral("KXRT.mp3"));
    // Returns the items that were renamed: one when the name changed, none otherwise.
    const QList<TREEITEM *> renamed = RenameFromITunesDB(path);
    QCOMPARE(TreeItemName(song), expected);
    QCOMPARE(renamed.size(), expected == QLatin1String("KXRT.mp3") ? 0 : 1);
    QCOMPARE(QFile::exists(path), kept);
    ClearResultItemList();
}

QTEST_GUILESS_MAIN(TestITunesDB)
#include "tst_itunesdb.moc"
