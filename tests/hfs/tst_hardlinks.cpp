// HFS+ hard links, written as Linux's hfsplus driver writes them: every name
// of a linked file is listed and saved with the data, forks, dates and
// Finder information of its "iNode" file in the hidden folder, by Quick and
// Advance Recovery and after a resume; a link whose iNode record is gone
// stays an empty link and the log says so; the hidden folder, its iNode
// files and directory hard links are listed as they are.

#include "hfsgen.h"
#include "quickscan.h"
#include "savingrun.h"

#include "browser/saving/qsavingfilesthread.h"
#include "hfs/catalogfolderreceiver.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "platform/savedfiles.h"

#include <QtTest>

#include <sys/stat.h>

using namespace quickscan;

namespace {

constexpr uint32_t Day = 86400;
constexpr uint32_t Base = 3'500'000'020u;
constexpr int64_t HfsToUnix = 2082844800;
// A number as Linux's driver picks them (at random), unlike any catalog ID.
constexpr uint32_t SongLinkId = 0x2ABCDE01;
constexpr uint32_t NoteLinkId = 777;

const QString DirectoryLinkFolder = QString(4, QChar(0)) + QStringLiteral("HFS+ Private Directory Data\r");

hfsgen::Entry file(const QString &path, uint64_t size, uint32_t date)
{
    hfsgen::Entry e;
    e.path = path;
    e.dataPatternSize = size;
    e.patternSeed = uint32_t(qHash(path));
    e.createDate = date;
    e.modifyDate = date + 3 * 3600 + 17;
    return e;
}

// A fragmented song with a fragmented resource fork, both continued in the
// extents-overflow file, named three times; a note with a resource fork
// named twice; names at the root (before the hidden folder in key order)
// and in a folder made after it (after it); a plain file; and a directory
// hard link whose number is the note's.
hfsgen::VolumePlan linkedPlan()
{
    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("Linked");
    plan.totalBytes = 16ull << 20;
    plan.createDate = Base - 40 * Day;
    hfsgen::Entry song = file("/Music/Song.mp3", 300000, Base + Day);
    song.dataFragments = 12;
    song.resourcePatternSize = 70000;
    song.resourceFragments = 11;
    song.finderInfo = QByteArray("MPG3hook\x01\x00\x00\x10\x00\x20\x00\x00", 16);
    song.extendedFinderInfo = QByteArray("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x12\x34\x56\x78", 16);
    song.linkId = SongLinkId;
    song.links << "/Song at the root.mp3" << "/Backup/2024/Song copy.mp3";
    hfsgen::Entry note = file("/Docs/Note.txt", 5000, Base + 2 * Day);
    note.resourcePatternSize = 3000;
    note.resourceFragments = 3;
    note.finderInfo = "TEXTttxt";
    note.linkId = NoteLinkId;
    note.links << "/Backup/Note link.txt";
    hfsgen::Entry dirLink = file("/Docs/Album link", 0, Base + 3 * Day);
    dirLink.finderInfo = "fdrpMACS";
    dirLink.special = NoteLinkId;
    plan.entries << song << note << file("/Docs/Plain.txt", 1500, Base + 4 * Day) << dirLink
                 << file(QLatin1Char('/') + DirectoryLinkFolder + QStringLiteral("/dir_777/Track.mp3"), 2000,
                         Base + 5 * Day);
    return plan;
}

QString withoutZeroUnits(QString text)
{
    return text.remove(QChar(0));
}

// What the listing should hold, one line per item (the root aside), with
// catalog IDs: a link with its iNode file's everything, the hidden folders
// under their names without their zero units.
QStringList expectedLines(const hfsgen::VolumePlan &plan)
{
    QStringList lines;
    QList<Original> originals = ManifestOriginals(hfsgen::Manifest(plan));
    for (Original &o : originals) {
        o.path = withoutZeroUnits(o.path);
        o.name = withoutZeroUnits(o.name);
    }
    const QStringList plain = ExpectedLines(originals);
    QHash<QString, uint32_t> ids;
    for (const Original &o : originals)
        ids.insert(o.path, o.id);
    for (const QString &line : plain) {
        const QString path = line.section(QLatin1Char(' '), 1, -5);
        lines << line + QStringLiteral(" id=%1").arg(ids.value(path));
    }
    lines.sort();
    return lines;
}

QStringList listedLines(const QList<Item> &items)
{
    QStringList lines;
    for (const Item &item : items)
        if (item.path != QLatin1String("/"))
            lines << item.toString() + QStringLiteral(" id=%1").arg(item.itemId);
    lines.sort();
    return lines;
}

const TREEITEM *itemAt(const QString &path)
{
    const QList<Item> items = CurrentItems();
    const QList<TREEITEM *> list = ResultItemSnapshot();
    for (int i = 0; i < items.size(); ++i)
        if (items.at(i).path == path)
            return list.at(i);
    return nullptr;
}

QByteArray finderInfoOf(const TREEITEM *item)
{
    return item ? QByteArray(reinterpret_cast<const char *>(item->info.finderInfo), 32) : QByteArray();
}

QByteArray expectedFinderInfo(const hfsgen::Entry &e)
{
    return e.finderInfo.leftJustified(16, '\0') + e.extendedFinderInfo.leftJustified(16, '\0');
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int64_t toMinute(uint32_t hfs)
{
    const int64_t seconds = int64_t(hfs) - HfsToUnix;
    return seconds - seconds % 60;
}

int64_t modificationTime(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) : -1;
}

bool hasLog(const Result &result, const QString &title)
{
    for (const QStringList &entry : result.logs)
        if (entry.value(0) == title)
            return true;
    return false;
}

} // namespace

class TestHardLinks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void everyNameListed_data();
    void everyNameListed();
    void savedWhole_data();
    void savedWhole();
    void dataRecordLost_data();
    void dataRecordLost();

private:
    // The plan's volume, written once per variant.
    QString volume(bool hfsx, uint32_t nodeSize, hfsgen::Layout *layout = nullptr);
    QTemporaryDir m_dir;
    hfsgen::VolumePlan m_plan;
};

void TestHardLinks::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_plan = linkedPlan();
}

void TestHardLinks::init()
{
    AbortRequested = 0;
    RecoverRequested = 0;
    ITunesDBSaveMode = 0;
    CurrentSectorSize = 512;
}

QString TestHardLinks::volume(bool hfsx, uint32_t nodeSize, hfsgen::Layout *layout)
{
    hfsgen::VolumePlan plan = m_plan;
    plan.hfsx = hfsx;
    plan.catalogNodeSize = nodeSize;
    const QString image = m_dir.filePath(QStringLiteral("linked-%1-%2.img").arg(hfsx).arg(nodeSize));
    QFile::remove(image);
    QString error;
    if (!hfsgen::WriteVolume(plan, image, 0, layout, &error)) {
        qWarning("%s", qPrintable(error));
        return QString();
    }
    return image;
}

void TestHardLinks::everyNameListed_data()
{
    QTest::addColumn<bool>("advance");
    QTest::addColumn<bool>("hfsx");
    QTest::addColumn<uint>("nodeSize");
    QTest::newRow("Quick, HFS+") << false << false << 8192u;
    QTest::newRow("Quick, HFSX, 512-byte nodes") << false << true << 512u;
    QTest::newRow("Advance, HFS+") << true << false << 4096u;
    QTest::newRow("Advance, HFSX, 512-byte nodes") << true << true << 512u;
}

void TestHardLinks::everyNameListed()
{
    QFETCH(bool, advance);
    QFETCH(bool, hfsx);
    QFETCH(uint, nodeSize);
    hfsgen::Layout layout;
    const QString image = volume(hfsx, nodeSize, &layout);
    QVERIFY(!image.isEmpty());
    // The fixture has links on both sides of the hidden folder in key order.
    const QList<hfsgen::ManifestRow> rows = hfsgen::Manifest(m_plan);
    uint32_t linkFolderId = 0;
    for (const hfsgen::ManifestRow &row : rows)
        if (row.path == hfsgen::LinkDataFolderPath())
            linkFolderId = row.cnid;
    QVERIFY(linkFolderId > RootFolderId);
    bool before = false;
    bool after = false;
    for (const hfsgen::ManifestRow &row : rows) {
        if (row.cnid == layout.entries.at(0).cnid && row.parentId != linkFolderId) {
            before = before || row.parentId < linkFolderId;
            after = after || row.parentId > linkFolderId;
        }
    }
    QVERIFY(before && after);

    DRIVEINFO *record = WholeFileVolume(image, false);
    const Result result = advance ? RunAdvanceScan(record) : RunQuickScan(record);
    FreeDriveRecord(record);
    QVERIFY(result.finished);
    const QStringList listed = listedLines(result.items);
    const QStringList expected = expectedLines(m_plan);
    QVERIFY2(listed == expected, qPrintable(Difference(listed, expected)));
    QVERIFY(!hasLog(result, QStringLiteral("Hard Links Not Followed")));

    // Each name carries the iNode file's Finder information; the directory
    // hard link keeps its own, and its own ID.
    const hfsgen::Entry &song = m_plan.entries.at(0);
    for (const QString &path : {QStringLiteral("/Music/Song.mp3"), QStringLiteral("/Song at the root.mp3"),
                                QStringLiteral("/Backup/2024/Song copy.mp3"),
                                QStringLiteral("/HFS+ Private Data/iNode%1").arg(SongLinkId)})
        QCOMPARE(finderInfoOf(itemAt(path)), expectedFinderInfo(song));
    QCOMPARE(finderInfoOf(itemAt(QStringLiteral("/Backup/Note link.txt"))), expectedFinderInfo(m_plan.entries.at(1)));
    const TREEITEM *dirLink = itemAt(QStringLiteral("/Docs/Album link"));
    QVERIFY(dirLink);
    QCOMPARE(finderInfoOf(dirLink), expectedFinderInfo(m_plan.entries.at(3)));
    QCOMPARE(dirLink->info.itemId, layout.entries.at(3).cnid);
    QCOMPARE(dirLink->info.dataSize, uint64_t(0));
}

void TestHardLinks::savedWhole_data()
{
    QTest::addColumn<QString>("listing");
    QTest::newRow("Quick") << "quick";
    QTest::newRow("Quick, resumed from its scan file") << "resumed";
    QTest::newRow("Advance") << "advance";
}

void TestHardLinks::savedWhole()
{
    // Every name of a linked file is saved with both forks, the type and
    // creator and the dates of its iNode file, byte for byte.
    QFETCH(QString, listing);
    const QString image = volume(false, 4096);
    QVERIFY(!image.isEmpty());
    DRIVEINFO *record = WholeFileVolume(image, false);
    const auto freeRecord = qScopeGuard([&] { FreeDriveRecord(record); });
    CatalogFolderReceiver receiver;
    QMacFileSysThread engine;
    engine.SetFolderReceiver(&receiver);
    QVERIFY(ScanOn(engine, record, listing == QLatin1String("advance")));
    if (listing == QLatin1String("resumed")) {
        const QString scanFile = m_dir.filePath(QStringLiteral("linked.scan"));
        uint8_t block[32] = {'L', 'i', 'n', 'k', 'e', 'd'};
        QString error;
        QVERIFY2(engine.WriteScanInfoFile(record, scanFile, 1, image, block, &error), qPrintable(error));
        ClearResultItemList();
        QVERIFY2(engine.ReadScanInfoHeader(scanFile), qPrintable(engine.LastScanInfoError()));
        QuickRecoveryMode = 0;
        AdvanceRecoveryMode = 0;
        OpenUsingScanInfo = 1;
        ScanInfoPath = scanFile;
        QSignalSpy finished(&engine, &QThread::finished);
        QVERIFY(engine.StartScanThread());
        QVERIFY((!finished.isEmpty() || finished.wait(30000)) && engine.wait(5000));
        OpenUsingScanInfo = 0;
        QCOMPARE(engine.LoadedMode(), uint8_t(1));
    }
    savingrun::CheckAllItems();
    const QString destination = m_dir.filePath(QStringLiteral("saved-") + listing);
    QDir(destination).removeRecursively();
    QVERIFY(QDir().mkpath(destination));
    QSavingFilesThread saver;
    const savingrun::Result saved = savingrun::RunSaving(saver, record, destination);
    QVERIFY(saved.finished);

    // Advance Recovery reads no extents-overflow file: the song, whose forks
    // continue there, is saved short, each name as its iNode file.
    const bool overflowRead = listing != QLatin1String("advance");
    const QString root = destination + QStringLiteral("/Root");
    const QString songData = root + QStringLiteral("/HFS+ Private Data/iNode%1").arg(SongLinkId);
    struct Name {
        QString path;
        int entry;
    };
    const QList<Name> names = {{"/Music/Song.mp3", 0},       {"/Song at the root.mp3", 0},
                               {"/Backup/2024/Song copy.mp3", 0}, {"/Docs/Note.txt", 1},
                               {"/Backup/Note link.txt", 1}};
    for (const Name &name : names) {
        const hfsgen::Entry &e = m_plan.entries.at(name.entry);
        const QString path = root + name.path;
        const QString fileName = path.section(QLatin1Char('/'), -1);
        const QString sidecar = path.left(path.size() - fileName.size()) + QStringLiteral("._") + fileName;
        APPLEDOUBLEINFO info;
        QByteArray resource;
        QVERIFY2(ParseAppleDouble(readFile(sidecar), &info, &resource), qPrintable(sidecar));
        if (name.entry == 1 || overflowRead) {
            QCOMPARE(readFile(path), hfsgen::ForkBytes(e, false));
            QCOMPARE(resource, hfsgen::ForkBytes(e, true));
        } else {
            QVERIFY(readFile(path) == readFile(songData));
            QVERIFY(!readFile(path).isEmpty());
        }
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(info.finderInfo), 8), e.finderInfo.left(8));
        QCOMPARE(info.createTime, toMinute(e.createDate));
        QCOMPARE(modificationTime(path), toMinute(e.modifyDate));
    }
}

void TestHardLinks::dataRecordLost_data()
{
    QTest::addColumn<bool>("advance");
    QTest::newRow("Quick") << false;
    QTest::newRow("Advance") << true;
}

void TestHardLinks::dataRecordLost()
{
    // The leaf node that holds the song's iNode record is gone: its three
    // names stay the empty links they are, and the log says so; the note's
    // links are still followed.
    QFETCH(bool, advance);
    hfsgen::Layout layout;
    const QString image = volume(false, 512, &layout);
    QVERIFY(!image.isEmpty());
    // The record's key: its length, the hidden folder's ID, the name's
    // length and units (the thread record holds the last three too).
    uint32_t linkFolderId = 0;
    for (const hfsgen::ManifestRow &row : hfsgen::Manifest(m_plan))
        if (row.path == hfsgen::LinkDataFolderPath())
            linkFolderId = row.cnid;
    const QString name = QStringLiteral("iNode%1").arg(SongLinkId);
    QByteArray key;
    key.append('\0').append(char(6 + 2 * name.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        key.append(char(linkFolderId >> shift));
    key.append('\0').append(char(name.size()));
    for (QChar c : name)
        key.append('\0').append(char(c.unicode()));
    int zeroed = 0;
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadOnly));
        for (uint32_t n = 1; n < layout.catalogNodes; ++n) {
            QVERIFY(f.seek(qint64(layout.catalogNodeOffset(n))));
            const QByteArray node = f.read(512);
            if (node.size() == 512 && int8_t(node.at(8)) == -1 && node.contains(key)) {
                QVERIFY(hfsgen::PokeBytes(image, layout.catalogNodeOffset(n), QByteArray(512, 0)));
                ++zeroed;
            }
        }
    }
    QCOMPARE(zeroed, 1);

    DRIVEINFO *record = WholeFileVolume(image, false);
    const Result result = advance ? RunAdvanceScan(record) : RunQuickScan(record);
    FreeDriveRecord(record);
    QVERIFY(result.finished);
    const QList<uint32_t> songLinks = layout.entries.at(0).linkCnids;
    QCOMPARE(songLinks.size(), 3);
    int index = 0;
    for (const QString &path : {QStringLiteral("/Music/Song.mp3"), QStringLiteral("/Song at the root.mp3"),
                                QStringLiteral("/Backup/2024/Song copy.mp3")}) {
        const TREEITEM *link = itemAt(path);
        QVERIFY2(link, qPrintable(path));
        QCOMPARE(link->info.itemId, songLinks.at(index++));
        QCOMPARE(link->info.dataSize, uint64_t(0));
        QCOMPARE(link->info.resourceSize, uint64_t(0));
        QCOMPARE(link->info.dataExtents[0].blockCount, 0u);
        QCOMPARE(link->info.creationDate, m_plan.createDate);
        QCOMPARE(finderInfoOf(link).left(8), QByteArray("hlnkhfs+"));
    }
    const TREEITEM *noteLink = itemAt(QStringLiteral("/Backup/Note link.txt"));
    QVERIFY(noteLink);
    QCOMPARE(noteLink->info.itemId, layout.entries.at(1).cnid);
    QCOMPARE(noteLink->info.dataSize, uint64_t(5000));

    QStringList entry;
    for (const QStringList &log : result.logs)
        if (log.value(0) == QLatin1String("Hard Links Not Followed"))
            entry = log;
    QVERIFY(!entry.isEmpty());
    QVERIFY2(entry.value(1).startsWith(QStringLiteral("3 hard-linked file(s) are listed as their links")),
             qPrintable(entry.value(1)));
}

QTEST_GUILESS_MAIN(TestHardLinks)
#include "tst_hardlinks.moc"
