// Quick Recovery of plain HFS volumes made by hfsutils, of empty HFS+, HFSX
// and wrapper volumes made by mkfs.hfsplus (bare and inside an Apple map), of
// damaged copies of them, and of copies cut short inside the catalog.

#include "btreenodes.h"
#include "partmapgen.h"
#include "quickscan.h"
#include "savingrun.h"

#include "browser/saving/qsavingfilesthread.h"

#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/macroman.h"
#include "media/mediaglobals.h"

#include <QtTest>
#include <random>

using namespace quickscan;

namespace {

// Builds small HFS, HFS+, HFSX and wrapper images with hfsutils and mkfs.hfsplus in a temporary
// folder, runs a quick or advance scan on each, and compares the listed items, counters and log
// rows with what the images hold. initTestCase makes the MacBinary inputs and the tree, root-only
// and fragmented images once, and later tests read them; damaged and cutShort alter copies of
// tree.img. init resets the global abort flag and sector size before every test, because
// alternateHeader changes the sector size. hfsCatalogNode and cutShort read master directory block
// fields directly, so they can predict where catalog nodes lie and how much of the catalog a
// truncated copy still holds. The fixed Created and Modified values make every expected file line
// exact.
constexpr uint32_t Created = 3'500'000'000u;    // 2014-11-27
constexpr uint32_t Modified = 3'600'000'000u;   // 2018-01-30

// Builds a 2048-byte resource fork whose first 16 bytes hold four big-endian header words: data
// offset, map offset, data length and map length. The rest is filled with 'r'. The fork length,
// 2048, is the rsrc size the scan should keep whenever it does not trim the fork.
QByteArray resourceFork(uint32_t dataOffset, uint32_t mapOffset, uint32_t dataLength, uint32_t mapLength)
{
    QByteArray fork(2048, 'r');
    btreenodes::PutBig32(fork, 0, dataOffset);
    btreenodes::PutBig32(fork, 4, mapOffset);
    btreenodes::PutBig32(fork, 8, dataLength);
    btreenodes::PutBig32(fork, 12, mapLength);
    return fork;
}

// Succeeds only if the file opens and every byte is written. Truncate makes sure an older, longer
// file of the same name leaves no bytes behind.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Adds a fixed offset to the current Unix seconds, so the result is on the same scale as the
// createDate of scanned folders and can bound it.
uint32_t hfsNow()
{
    return uint32_t(QDateTime::currentSecsSinceEpoch() + 2082844800LL);
}

// Byte offset of HFS catalog node n (catalog in its first MDB extent).
uint64_t hfsCatalogNode(const QByteArray &image, uint32_t n)
{
    const QByteArray mdb = image.mid(1024, 162);
    const uint32_t blockSize = btreenodes::GetBig32(mdb, 20);
    const uint32_t allocStart = btreenodes::GetBig16(mdb, 28);
    const uint32_t start = btreenodes::GetBig16(mdb, 150);
    // The catalog starts at the allocation area (allocStart 512-byte sectors in) plus its first
    // extent's start block times the block size. Nodes are taken as 512 bytes each. For example,
    // allocStart 5, start 3 and blockSize 1024 give node 2 at 2560 + 3072 + 1024 = 6656.
    return uint64_t(allocStart) * 512 + uint64_t(start) * blockSize + uint64_t(n) * 512;
}

// The paths of `hls -R -1 -N -a` output: entries of the root, then a
// ":Folder:Sub:" line before the entries of each folder. Names are read as
// Mac OS Roman.
QStringList hlsPaths(const QByteArray &listing)
{
    QStringList paths;
    QString folder;
    for (const QByteArray &line : listing.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString text = MacRomanToString(reinterpret_cast<const uint8_t *>(line.constData()), line.size());
        if (text.startsWith(QLatin1Char(':')) && text.endsWith(QLatin1Char(':'))) {
            // Drops the trailing ':' and turns every ':' into '/', so ":Music:Sub:" becomes
            // "/Music/Sub". Root entries come before any such line, so they get an empty folder
            // and become "/name".
            folder = text.chopped(1).replace(QLatin1Char(':'), QLatin1Char('/'));
            continue;
        }
        paths << folder + QLatin1Char('/') + text;
    }
    paths.sort();
    return paths;
}

} // namespace

// Each slot works on images in m_dir. Later slots rely on the files that initTestCase leaves
// there, so they cannot run alone without it.
class TestHfsQuick : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void hfsTree();
    void rootOnlyVolume();
    void fragmentedVolume();
    void macRomanNames();
    void emptyPlusVolumes_data();
    void emptyPlusVolumes();
    void alternateHeader_data();
    void alternateHeader();
    void damaged_data();
    void damaged();
    void cutShort_data();
    void cutShort();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QByteArray read(const QString &name) const;
    QTemporaryDir m_dir;
    // Bound the moment the hfsutils script ran. hfsTree checks that folder dates fall within them,
    // with two seconds of slack at each end.
    uint32_t m_madeFrom = 0;
    uint32_t m_madeTo = 0;
};

// Returns an empty array when the file cannot be opened. Callers check the size before they use
// the bytes.
QByteArray TestHfsQuick::read(const QString &name) const
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestHfsQuick::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Each MacBinary input gets the same Created and Modified times, so the expected lines in
    // hfsTree and the other tests can be built from the two constants.
    const QByteArray data5000 = QByteArray(5000, 's');
    QVERIFY(writeFile(path("song.bin"), MacBinary("Song.mp3", data5000, {}, Created, Modified)));
    QVERIFY(writeFile(path("itdb.bin"), MacBinary("iTunesDB", QByteArray(600, 'i'), {}, Created, Modified)));
    QVERIFY(writeFile(path("tiny.bin"), MacBinary("tiny", QByteArray(100, 't'), {}, Created, Modified)));
    QVERIFY(writeFile(path("zero.bin"), MacBinary("zero", {}, {}, Created, Modified)));
    QVERIFY(writeFile(path("e512.bin"), MacBinary("exact512", QByteArray(512, 'e'), {}, Created, Modified)));
    QVERIFY(writeFile(path("lower.bin"), MacBinary("itunesdb", QByteArray(1000, 'l'), {}, Created, Modified)));
    // Map offset 1256 plus map length 300 is 1556, the rsrc size hfsTree expects after trimming.
    QVERIFY(writeFile(path("res.bin"), MacBinary("Res", QByteArray(600, 'x'), resourceFork(256, 1256, 1000, 300),
                                                  Created, Modified)));
    // Map offset 1256 plus map length 5000 is 6256, past the 2048-byte fork, so this header is not
    // used and the whole fork is kept.
    QVERIFY(writeFile(path("claim.bin"), MacBinary("Claim", QByteArray(600, 'x'), resourceFork(256, 1256, 1000, 5000),
                                                    Created, Modified)));
    // 0xFFFFFF00 + 0x200 wraps to 0x100 in 32 bits.
    QVERIFY(writeFile(path("wrap.bin"), MacBinary("Wrap", QByteArray(600, 'x'),
                                                   resourceFork(0xFFFFFF00u, 0x100, 0x200, 0x10), Created, Modified)));
    QVERIFY(writeFile(path("one.bin"), MacBinary("a", QByteArray(1000, 'a'), {}, Created, Modified)));

    m_madeFrom = hfsNow();
    QString output;
    // Makes three images. tree.img is 4 MB with nested folders and the edge-case files. root.img
    // holds one file in the root. In frag.img, 1 KB files are copied until the volume is full,
    // every odd-numbered one is deleted so the free space is in 1 KB holes, and then a 20000-byte
    // file is copied into those holes. Its hls -l listing is kept for fragmentedVolume.
    const bool ok = RunScript(QStringLiteral(R"(
dd if=/dev/zero of=tree.img bs=1k count=4096 2>/dev/null
hformat -l TreeVol tree.img >/dev/null
hmkdir :Music; hmkdir :Music:Sub; hmkdir :Empty
hcopy -m song.bin :Music:Song.mp3; hcopy -m itdb.bin :Music:Sub:iTunesDB
for f in tiny zero e512 lower res claim wrap; do hcopy -m $f.bin :; done
humount
dd if=/dev/zero of=root.img bs=1k count=1024 2>/dev/null
hformat -l RootOnly root.img >/dev/null
hcopy -m one.bin :a
humount
dd if=/dev/zero of=frag.img bs=1k count=800 2>/dev/null
hformat -l Frag frag.img >/dev/null
head -c 1024 /dev/zero > k.bin
for i in $(seq 1 700); do hcopy -r k.bin :f$i 2>/dev/null || break; done
for i in $(seq 1 2 700); do hdel :f$i 2>/dev/null || true; done
head -c 20000 /dev/zero > big.bin
hcopy -r big.bin :big
hls -l > frag.list
humount
)"), m_dir.path(), &output);
    QVERIFY2(ok, qPrintable(output));
    // Taken only after the script succeeds, so m_madeTo is later than any date hformat or hmkdir
    // wrote.
    m_madeTo = hfsNow();
}

// alternateHeader sets CurrentSectorSize to 2048, and a scan may leave AbortRequested set. Both
// are globals, so each test starts from the same values.
void TestHfsQuick::init()
{
    AbortRequested = 0;
    CurrentSectorSize = 512;
}

void TestHfsQuick::hfsTree()
{
    DRIVEINFO *volume = WholeFileVolume(path("tree.img"), true);
    int itunesSignals = 0;
    // The hook connects to the engine before it runs, so each SaveiTunesDBFile emission during the
    // scan is counted.
    const Result result = RunQuickScan(volume, 30000, [&](QMacFileSysThread &thread) {
        connect(&thread, &QMacFileSysThread::SaveiTunesDBFile, this, [&] { ++itunesSignals; });
    });
    FreeDriveRecord(volume);
    QVERIFY(result.finished);

    // The root comes first, named after the volume record.
    QVERIFY(!result.items.isEmpty());
    QCOMPARE(result.items.first().path, QStringLiteral("/"));
    // The root item carries id 2, the id HFS gives the root folder.
    QCOMPARE(result.items.first().itemId, 2u);
    QCOMPARE(ResultItemList.first()->info.checkState, uint8_t(CheckStateUnchecked));
    QCOMPARE(TreeItemName(ResultItemList.first()), QStringLiteral("TestVolume"));

    QStringList folders, files;
    // The first item is the root, checked above, so it is skipped. Items that are not folders are
    // compared as their toString lines.
    for (const Item &item : result.items.mid(1)) {
        if (item.kind == ItemKindFolder) {
            folders << item.path;
            // Folders carry their creation date in both date fields.
            QVERIFY(item.createDate >= m_madeFrom - 2 && item.createDate <= m_madeTo + 2);
            QCOMPARE(item.modifyDate, item.createDate);
        } else {
            files << item.toString();
        }
    }
    folders.sort();
    // The three folders made by hmkdir. The root is not among them.
    QCOMPARE(folders, (QStringList{"/Empty", "/Music", "/Music/Sub"}));
    files.sort();
    auto line = [](const char *p, int size, int rsrc) {
        return QStringLiteral("file %1 size=%2 rsrc=%3 cr=%4 md=%5").arg(QLatin1String(p)).arg(size).arg(rsrc)
            .arg(Created).arg(Modified);
    };
    QStringList expected{
        line("/Claim", 600, 2048),          // the header claims more than the fork: kept
        line("/Music/Song.mp3", 5000, 0),
        line("/Music/Sub/iTunesDB", 600, 0),
        line("/Res", 600, 1556),            // trimmed to map offset + map length
        line("/Wrap", 600, 2048),           // a header whose sum wraps in 32 bits: kept
        line("/exact512", 512, 0),
        line("/tiny", 100, 0),
        line("/zero", 0, 0),
        line("/itunesdb", 1000, 0),
    };
    expected.sort();
    QCOMPARE(files, expected);   // small and empty files are listed too

    // Only the exact name asks for the iTunesDB save.
    QCOMPARE(itunesSignals, 1);
    // Nine files and three folders; the root is not counted as a folder.
    QCOMPARE(FoundFileCount.load(), 9u);
    QCOMPARE(FoundFolderCount.load(), 3u);
    // Only data forks are summed: four 600-byte files, plus 5000, 512, 1000 and 100, for 9012
    // bytes. Resource forks and the empty file add nothing.
    QCOMPARE(FoundBytesTotal.load(), uint64_t(600 * 4 + 5000 + 512 + 1000 + 100));
    QCOMPARE(LostFoldersItemMade.load(), uint8_t(0));

    // Finder information and extents of a file item.
    for (const TREEITEM *t : ResultItemList) {
        if (TreeItemName(t) == QLatin1String("Res")) {
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(t->info.finderInfo), 8), QByteArray("TEXTttxt"));
            QVERIFY(t->info.dataExtents[0].blockCount > 0);
            QVERIFY(t->info.resourceExtents[0].startBlock > 0);
            QCOMPARE(t->info.checkState, uint8_t(CheckStateNone));
        }
    }

    // Each log entry is a list of strings. These checks pin the first two entries and the last
    // one, whose first field is empty.
    QVERIFY(result.logs.size() >= 3);
    QCOMPARE(result.logs.at(0).at(0), QStringLiteral("Volume : Volume Selected"));
    QCOMPARE(result.logs.at(0).at(1), QStringLiteral("Drive Size : 1 MB"));
    QCOMPARE(result.logs.at(1).mid(0, 2), (QStringList{"Searching Folders and Files", "Process Started"}));
    QVERIFY(result.logs.at(1).at(2).startsWith(QLatin1String("Started on : ")));
    QCOMPARE(result.logs.last().mid(0, 2), (QStringList{QString(), "Process Completed"}));
    QVERIFY(result.logs.last().at(2).startsWith(QLatin1String("Completed on : ")));
}

void TestHfsQuick::rootOnlyVolume()
{
    // hformat makes no folder but the root; the root item must still be made
    // before the first file, and nothing may land under "Lost Folder(s)".
    DRIVEINFO *volume = WholeFileVolume(path("root.img"), true);
    const Result result = RunQuickScan(volume);
    FreeDriveRecord(volume);
    QVERIFY(result.finished);
    QCOMPARE(result.lines(), (QStringList{QStringLiteral("folder / size=0 rsrc=0 cr=0 md=0"),
                                          QStringLiteral("file /a size=1000 rsrc=0 cr=%1 md=%2").arg(Created).arg(Modified)}));
    // hformat made no folder but the root, and the root is not counted, so the count stays at
    // zero.
    QCOMPARE(FoundFolderCount.load(), 0u);
}

void TestHfsQuick::fragmentedVolume()
{
    // A catalog in three MDB extents and more in the extents-overflow file,
    // and a file whose extents do not fit in its record.
    DRIVEINFO *volume = WholeFileVolume(path("frag.img"), true);
    int catalogExtents = 0;
    uint64_t bigBlocks = 0;
    // The fourth argument runs after the scan with the engine still alive. This lets it walk
    // CatalogExtentList and ask for the overflow extents of "big", which it must free with
    // FreeExtentList.
    const Result result = RunQuickScan(volume, 30000, {}, [&](QMacFileSysThread &engine) {
        for (const EXTENTNODE *e = CatalogExtentList; e; e = e->next)
            ++catalogExtents;
        for (const TREEITEM *t : ResultItemList) {
            if (TreeItemName(t) != QLatin1String("big"))
                continue;
            for (const EXTENTRECORD &e : t->info.dataExtents)
                bigBlocks += e.blockCount;
            EXTENTNODE *more = engine.GetOverflowExtentsHFS(t->info.itemId, 0);
            for (const EXTENTNODE *e = more; e; e = e->next)
                bigBlocks += e->blockCount;
            FreeExtentList(more);
        }
    });
    FreeDriveRecord(volume);
    QVERIFY(result.finished);
    QVERIFY2(catalogExtents > 3, qPrintable(QString::number(catalogExtents)));
    // Record extents plus overflow extents must cover the whole file. The comparison expects
    // 512-byte allocation blocks, so 20000 bytes round up to 40 blocks.
    QCOMPARE(bigBlocks, uint64_t((20000 + 511) / 512));

    const QStringList lines = result.lines();
    // hls -l: kind, type/creator, resource size, data size, date (3 fields), name.
    int listed = 0;
    for (const QString &row : QString::fromLatin1(read("frag.list")).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = row.simplified().split(QLatin1Char(' '));
        // Every row must split into exactly eight fields. This holds because every name made by
        // the script has no spaces.
        QCOMPARE(fields.size(), 8);
        const int size = fields.at(3).toInt();
        if (size < 512)
            continue;   // the volume was full: such a file got no data
        const QString prefix = QStringLiteral("file /%1 size=%2 ").arg(fields.at(7)).arg(size);
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(prefix); }),
                 qPrintable(prefix));
        ++listed;
    }
    // About 350 of the 700 files should survive the deletions, so more than 300 listed checks most
    // of them rather than a handful.
    QVERIFY(listed > 300);
}

void TestHfsQuick::macRomanNames()
{
    // hfsutils takes names as bytes: these are Mac OS Roman, as a Mac writes
    // them. Latin-1 would read 0x8E as a control character and miss the
    // symbols altogether.
    QVERIFY(writeFile(path("sum.bin"), MacBinary("\xB7 \xCB\x84\xAF.mp3", QByteArray(3000, 's'), QByteArray(600, 'r'),
                                                  Created, Modified)));
    // hformat, hmkdir and hcopy are fed the same byte values as $'...' escapes, so the names reach
    // the volume as raw bytes.
    QVERIFY(writeFile(path("logo.bin"), MacBinary("\xF0 \xFF", QByteArray(1000, 'l'), {}, Created, Modified)));
    QString output;
    QVERIFY2(RunScript(QStringLiteral(R"(
dd if=/dev/zero of=names.img bs=1k count=1024 2>/dev/null
hformat -l $'Caf\x8e \xaa' names.img >/dev/null
hmkdir $':Mus\x8ee \xaa'; hmkdir $':Mus\x8ee \xaa:\x83t\x8e \xbd'
hcopy -m sum.bin $':Mus\x8ee \xaa:\x83t\x8e \xbd:'; hcopy -m logo.bin :
hls -R -1 -N -a > names.list
humount
)"), m_dir.path(), &output),
             qPrintable(output));

    DRIVEINFO *volume = WholeFileVolume(path("names.img"), true);
    const QString dest = path("names-saved");
    QVERIFY(QDir().mkpath(dest));
    bool saved = false;
    // Items are checked and saved from the after-scan hook, because the saving thread reads
    // through the engine and ResultItemList that exist only while the scan's state is alive.
    const Result result = RunQuickScan(volume, 30000, {}, [&](QMacFileSysThread &) {
        // Saved while the engine that listed the files is still there.
        savingrun::CheckAllItems();
        QSavingFilesThread saver;
        saved = savingrun::RunSaving(saver, volume, dest).finished;
    });
    FreeDriveRecord(volume);
    QVERIFY(result.finished);
    QStringList listed;
    for (const Item &item : result.items)
        if (item.path != QLatin1String("/"))
            listed << item.path;
    listed.sort();
    const QString folder = QStringLiteral("/Mus\u00e9e \u2122");
    const QString sub = folder + QStringLiteral("/\u00c9t\u00e9 \u03a9");
    const QString song = sub + QStringLiteral("/\u2211 \u00c0\u00d1\u00d8.mp3");
    const QString logo = QStringLiteral("/\uf8ff \u02c7");
    QCOMPARE(listed, (QStringList{folder, sub, song, logo}));
    // What hfsutils itself lists, read as Mac OS Roman, is what we list.
    QCOMPARE(hlsPaths(read("names.list")), listed);

    // Saved under the same names.
    QVERIFY(saved);
    // Keys are paths under a "Root" folder in dest. A folder shows up as its path with a trailing
    // '/'.
    const QMap<QString, QByteArray> tree = savingrun::ReadTree(dest);
    QCOMPARE(tree.value(QStringLiteral("Root") + song), QByteArray(3000, 's'));
    QCOMPARE(tree.value(QStringLiteral("Root") + logo), QByteArray(1000, 'l'));
    QVERIFY(tree.contains(QStringLiteral("Root") + sub + QLatin1Char('/')));
}

// Each row gives the mkfs.hfsplus options and whether the image is placed inside an Apple
// partition map rather than scanned as a whole file.
void TestHfsQuick::emptyPlusVolumes_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("inAppleMap");
    QTest::newRow("HFS+") << "" << false;
    QTest::newRow("HFSX") << "-s" << false;
    QTest::newRow("HFS wrapper in an Apple map") << "-w" << true;
}

void TestHfsQuick::emptyPlusVolumes()
{
    QFETCH(QString, options);
    QFETCH(bool, inAppleMap);
    QString output;
    // plus.img is removed first, so each row starts from a fresh 8 MB image made with its own
    // options.
    QVERIFY2(RunScript(QStringLiteral("rm -f plus.img; dd if=/dev/zero of=plus.img bs=1M count=8 2>/dev/null;"
                                      "mkfs.hfsplus %1 -v Plus plus.img").arg(options), m_dir.path(), &output),
             qPrintable(output));

    DRIVEINFO *volume = nullptr;
    if (inAppleMap) {
        // The wrapper at sector 2048 of an Apple-map disk; the partition scan
        // gives the record of the embedded HFS+ volume.
        const QString disk = path("apm.img");
        QFile::remove(disk);
        // The map is 2048 + 16384 sectors with the partition at sector 2048. 16384 sectors of 512
        // bytes are the 8 MB image, which PlaceFile writes at byte 2048 * 512.
        QVERIFY(partmapgen::WriteDisk(partmapgen::ApmLayout(2048 + 16384, 2048, "Wrapped"), disk));
        QVERIFY(partmapgen::PlaceFile(disk, 2048 * 512, path("plus.img")));
        FreeDriveList();
        const DRIVEINFO *device = ScannedDisk(disk, 2048 + 16384);
        // Picks a record under the scanned disk that has sectors and is not marked plainHfs. The
        // test expects this to be the embedded HFS+ volume, so it must start past the wrapper's
        // first sector.
        for (DRIVEINFO *r = DriveListHead; r; r = r->next)
            if (r->parentId == device->id && r->sectorCount > 0 && !r->plainHfs)
                volume = r;
        QVERIFY(volume);
        QVERIFY(volume->firstSector > 2048);
    } else {
        volume = WholeFileVolume(path("plus.img"), false);
    }
    const Result result = RunQuickScan(volume);
    // A record taken from the drive list belongs to that list and is freed by FreeDriveList below.
    // Only a record made by WholeFileVolume is freed on its own.
    if (!inAppleMap)
        FreeDriveRecord(volume);
    QVERIFY(result.finished);
    QCOMPARE(result.lines(), QStringList{QStringLiteral("folder / size=0 rsrc=0 cr=0 md=0")});
    QCOMPARE(result.logs.last().at(1), QStringLiteral("Process Completed"));
    FreeDriveList();
}

void TestHfsQuick::alternateHeader_data()
{
    QTest::addColumn<uint>("sectorSize");
    QTest::newRow("512-byte sectors") << 512u;
    QTest::newRow("2048-byte sectors") << 2048u;
}

void TestHfsQuick::alternateHeader()
{
    QFETCH(uint, sectorSize);
    QString output;
    // The last dd zeroes the 512 bytes at offset 1024, where the primary volume header lies. The
    // scan must then find the volume through the alternate header and still list the root.
    QVERIFY2(RunScript(QStringLiteral("rm -f alt.img; dd if=/dev/zero of=alt.img bs=1M count=8 2>/dev/null;"
                                      "mkfs.hfsplus -v Alt alt.img >/dev/null;"
                                      "dd if=/dev/zero of=alt.img bs=512 seek=2 count=1 conv=notrunc 2>/dev/null"),
                       m_dir.path(), &output),
             qPrintable(output));
    // Set both globally and on the record, so reads use the row's sector size. init puts it back
    // to 512 for the next test.
    CurrentSectorSize = sectorSize;
    DRIVEINFO *volume = WholeFileVolume(path("alt.img"), false, sectorSize);
    const Result result = RunQuickScan(volume);
    FreeDriveRecord(volume);
    QVERIFY(result.finished);
    QCOMPARE(result.lines(), QStringList{QStringLiteral("folder / size=0 rsrc=0 cr=0 md=0")});
    // No log row may report that nothing was found, which shows the alternate header was used.
    for (const QStringList &log : result.logs)
        QVERIFY(log.at(1) != QLatin1String("No Data Found "));
}

void TestHfsQuick::damaged_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("mounts");
    QTest::newRow("cut after the MDB") << "cut:3000" << false;
    QTest::newRow("cut inside the catalog") << "cut:40000" << true;
    QTest::newRow("zeroed MDB") << "zero-mdb" << false;
    QTest::newRow("record count 0xFFFF in every leaf") << "count" << true;
    QTest::newRow("key lengths 0xFF") << "keys" << true;
    QTest::newRow("record offsets 0xFFFF") << "offsets" << true;
    QTest::newRow("name length 200 in every key") << "names" << true;
    QTest::newRow("garbage over the catalog") << "garbage" << true;
    QTest::newRow("catalog extent beyond the volume") << "far-extent" << true;
    QTest::newRow("bad catalog header: node size guessed") << "header-blink" << true;
    QTest::newRow("allocation block size 0") << "block:0" << false;
    QTest::newRow("allocation block size 1000") << "block:1000" << false;
}

void TestHfsQuick::damaged()
{
    QFETCH(QString, damage);
    QFETCH(bool, mounts);
    QByteArray image = read("tree.img");
    QVERIFY(!image.isEmpty());
    // Only nodes 1 to 39 are touched. Node 0 is left alone, and the loop assumes the catalog has
    // at least 40 nodes in its first extent.
    const int nodes = 40;
    // Calls change with the byte offset of every node whose kind byte at offset 8 is -1, the value
    // this test treats as a leaf.
    auto forLeaves = [&](const std::function<void(int at)> &change) {
        for (int n = 1; n < nodes; ++n) {
            const int at = int(hfsCatalogNode(image, uint32_t(n)));
            // Offsets are recomputed from the image for every node. This relies on no damage case
            // that uses forLeaves touching the master directory block.
            if (int8_t(image[at + 8]) == -1)
                change(at);
        }
    };
    if (damage.startsWith(QLatin1String("cut:"))) {
        image.truncate(damage.mid(4).toInt());
    } else if (damage == QLatin1String("zero-mdb")) {
        // Zeroes the 512 bytes from offset 1024, where the master directory block starts.
        image.replace(1024, 512, QByteArray(512, 0));
    } else if (damage == QLatin1String("count")) {
        forLeaves([&](int at) { btreenodes::PutBig16(image, at + 10, 0xFFFF); });
    } else if (damage == QLatin1String("keys")) {
        forLeaves([&](int at) {
            QByteArray node = image.mid(at, 512);
            // The record count sits at byte 10 and record k's offset is stored at 510 - 2k from
            // the node end. The first byte of each record, its key length, becomes 0xFF.
            for (int k = 0; k < btreenodes::GetBig16(node, 10); ++k)
                image[at + btreenodes::GetBig16(node, 510 - 2 * k)] = char(0xFF);
        });
    } else if (damage == QLatin1String("offsets")) {
        forLeaves([&](int at) {
            // Overwrites the offsets of records 1 to 7. Record 0's offset at byte 510 stays valid,
            // so every leaf still has one good record.
            for (int k = 1; k < 8; ++k)
                btreenodes::PutBig16(image, at + 510 - 2 * k, 0xFFFF);
        });
    } else if (damage == QLatin1String("names")) {
        forLeaves([&](int at) {
            QByteArray node = image.mid(at, 512);
            // Byte 6 of each record is the field the row calls the name length. It is set to 200,
            // longer than any name that fits in the key.
            for (int k = 0; k < btreenodes::GetBig16(node, 10); ++k)
                image[at + btreenodes::GetBig16(node, 510 - 2 * k) + 6] = char(200);
        });
    } else if (damage == QLatin1String("garbage")) {
        // Fixed seed, so every run writes the same garbage. Bytes 0 to 13, the node descriptor,
        // are kept, and the rest of each node is randomized.
        std::mt19937 random(7);
        for (int n = 1; n < nodes; ++n) {
            const int at = int(hfsCatalogNode(image, uint32_t(n)));
            for (int i = 14; i < 512; ++i)
                image[at + i] = char(random());
        }
    } else if (damage == QLatin1String("header-blink")) {
        // Writes 5 into the 32-bit field at byte 4 of catalog node 0. The test expects the scan to
        // report GetCatalogFileNode_BadHeader and still list the files.
        btreenodes::PutBig32(image, int(hfsCatalogNode(image, 0)) + 4, 5);
    } else if (damage.startsWith(QLatin1String("block:"))) {
        // Byte 20 of the master directory block holds the allocation block size. Both 0 and 1000
        // must keep the volume from being read.
        btreenodes::PutBig32(image, 1024 + 20, damage.mid(6).toUInt());
    } else if (damage == QLatin1String("far-extent")) {
        // A second catalog extent of 65535 blocks at block 65000.
        btreenodes::PutBig16(image, 1024 + 154, 65000);
        btreenodes::PutBig16(image, 1024 + 156, 65535);
    }
    QVERIFY(writeFile(path("damaged.img"), image));

    DRIVEINFO *volume = WholeFileVolume(path("damaged.img"), true);
    // 8192 sectors of 512 bytes is the full 4 MB of tree.img, even when the file was truncated.
    volume->sectorCount = 8192;   // the record still claims the whole volume
    const Result result = RunQuickScan(volume, 20000);
    FreeDriveRecord(volume);
    QVERIFY(result.finished);
    // Only the damaged header and the copy cut at 3000 bytes raise the bad-header signal.
    QCOMPARE(result.signalNames.contains(QStringLiteral("GetCatalogFileNode_BadHeader")),
             damage == QLatin1String("header-blink") || damage == QLatin1String("cut:3000"));
    bool noData = false;
    for (const QStringList &log : result.logs)
        noData = noData || log.at(1) == QLatin1String("No Data Found ");
    // Rows marked as mounting must never log "No Data Found ". The others must log it at least
    // once.
    QCOMPARE(noData, !mounts);
    // In these three cases the catalog damage still leaves the leaf holding Song.mp3 readable, so
    // that file must be listed in full.
    if (damage == QLatin1String("cut:40000") || damage == QLatin1String("far-extent") ||
        damage == QLatin1String("header-blink"))
        QVERIFY(result.hasItem(QStringLiteral("file /Music/Song.mp3 size=5000 rsrc=0 cr=%1 md=%2").arg(Created).arg(Modified)));
}

void TestHfsQuick::cutShort_data()
{
    QTest::addColumn<bool>("wholeRecord");   // the record claims the whole volume
    QTest::addColumn<QString>("cut");        // where the copy stops
    QTest::addColumn<bool>("advance");
    QTest::newRow("record of the whole volume") << true << "inside" << false;
    // The record fills the cut file: the master directory block says how
    // far the volume reaches (its last allocation block).
    QTest::newRow("record of the cut file") << false << "inside" << false;
    // Nothing of the catalog is held, or too little of its first node:
    // nothing is listed, and the end says why.
    QTest::newRow("record of the whole volume, cut before its catalog") << true << "before catalog" << false;
    QTest::newRow("record of the whole volume, cut inside its catalog's first node") << true << "first node"
                                                                                     << false;
    // Nor is the master directory block, in either mode.
    QTest::newRow("Quick, cut inside its master directory block") << true << "in mdb" << false;
    QTest::newRow("Advance, cut inside its master directory block") << true << "in mdb" << true;
    QTest::newRow("Quick, cut before its master directory block") << true << "before mdb" << false;
    QTest::newRow("Advance, cut before its master directory block") << true << "before mdb" << true;
}

void TestHfsQuick::cutShort()
{
    QFETCH(bool, wholeRecord);
    QFETCH(QString, cut);
    QFETCH(bool, advance);
    QByteArray image = read("tree.img");
    QVERIFY(image.size() == 4 << 20);
    const QByteArray mdb = image.mid(1024, 162);
    // Allocation area start (the 16-bit field at 28, in 512-byte sectors) plus block count (the
    // field at 18) times block size (the field at 20). This is where the volume reaches when the
    // record covers only the cut file.
    const uint64_t allocationEnd = uint64_t(btreenodes::GetBig16(mdb, 28)) * 512 +
                                   uint64_t(btreenodes::GetBig16(mdb, 18)) * btreenodes::GetBig32(mdb, 20);
    // The 32-bit field at 146 divided by 512 gives the node count that hfsCatalogNode can address.
    const uint32_t catalogNodes = btreenodes::GetBig32(mdb, 146) / 512;
    const uint64_t catalogStart = hfsCatalogNode(image, 0);
    // Each row cuts at a chosen byte. 1024 + 84 leaves 84 bytes of the master directory block, and
    // catalogStart + 100 leaves 100 bytes of the first node. Both numbers reappear in the expected
    // texts.
    const QMap<QString, uint64_t> cuts{{"inside", 40000},
                                       {"before catalog", catalogStart - 100},
                                       {"first node", catalogStart + 100},
                                       {"in mdb", 1024 + 84},
                                       {"before mdb", 800}};
    const uint64_t cutAt = cuts.value(cut);
    uint64_t notHeld = 0;
    // A node counts as not held when its last byte lies at or past cutAt. A node cut part-way
    // through counts too.
    for (uint32_t n = 0; n < catalogNodes; ++n)
        notHeld += hfsCatalogNode(image, n) + 512 > cutAt ? 1 : 0;
    // Guards the row setup: every cut loses some catalog, and the "inside" cut must still leave
    // some of it readable.
    QVERIFY(notHeld > 0 && (cut != QLatin1String("inside") || notHeld < catalogNodes));
    image.truncate(int(cutAt));
    QVERIFY(writeFile(path("cut.img"), image));

    DRIVEINFO *volume = WholeFileVolume(path("cut.img"), true);
    // 8192 sectors give 4 << 20 bytes, the reach the first log row must report. Without this, the
    // reach comes from the master directory block as allocationEnd.
    if (wholeRecord)
        volume->sectorCount = 8192;
    uint64_t notRead = 0;
    QString incomplete;
    // Quick and advance scans take the same arguments, so one call runs the chosen mode. The hook
    // copies the engine's counts before it goes away.
    const Result result = (advance ? RunAdvanceScan : RunQuickScan)(volume, 20000, {}, [&](QMacFileSysThread &engine) {
        notRead = engine.CatalogNodesNotRead();
        incomplete = engine.IncompleteScanText();
    });
    FreeDriveRecord(volume);
    QVERIFY(result.finished);
    QVERIFY(result.logs.size() >= 3);
    QCOMPARE(result.logs.at(1).at(0), QStringLiteral("Source Ends Before Its Volume"));
    // The second log entry compares the bytes the source holds with where the volume ends, using
    // whichever of the two reaches applies to the row.
    QCOMPARE(result.logs.at(1).at(1),
             QStringLiteral("The source holds %1 bytes, but its volume reaches to byte %2: what lies past the "
                            "end of the source cannot be read.")
                 .arg(cutAt)
                 .arg(wholeRecord ? uint64_t(4 << 20) : allocationEnd));
    QString expected;
    if (cut == QLatin1String("before mdb"))
        expected = QStringLiteral("Scan incomplete: the master directory block lies past the end of the source (the "
                                  "source holds %1 bytes, the master directory block starts at byte 1024); no "
                                  "folder or file could be listed.")
                       .arg(cutAt);
    else if (cut == QLatin1String("in mdb"))
        expected = QStringLiteral("Scan incomplete: the master directory block is cut short: the source ends inside "
                                  "it (the source holds %1 bytes, the master directory block starts at byte 1024, "
                                  "and only 84 of its 512 bytes are held); no folder or file could be listed.")
                       .arg(cutAt);
    else if (cut == QLatin1String("before catalog"))
        expected = QStringLiteral("Scan incomplete: the catalog lies past the end of the source (the source holds %1 "
                                  "bytes, the catalog starts at byte %2); no folder or file could be listed.")
                       .arg(cutAt)
                       .arg(catalogStart);
    else if (cut == QLatin1String("first node"))
        expected = QStringLiteral("Scan incomplete: the catalog's first node is cut short: the source ends inside "
                                  "it (the source holds %1 bytes, the catalog starts at byte %2, and only 100 bytes "
                                  "of its first node are held); no folder or file could be listed.")
                       .arg(cutAt)
                       .arg(catalogStart);
    // Only the four rows that set an expected text stop the scan before anything is listed. For
    // those rows the text must be the final log row and must match what the engine reports.
    if (!expected.isEmpty()) {
        QVERIFY(result.items.isEmpty());
        QCOMPARE(result.logs.at(2).at(1), QStringLiteral("No Data Found "));
        QCOMPARE(incomplete, expected);
        QCOMPARE(result.logs.last().at(1), expected);
        return;
    }
    // When a cut leaves part of the catalog, the engine's count of unread nodes must match the
    // count of nodes past the cut, and the last log row reports that number.
    QCOMPARE(notRead, notHeld);
    QCOMPARE(result.logs.last().at(1),
             QStringLiteral("Scan incomplete: the source ends before its volume, and %1 catalog node(s) could not "
                            "be read; the folders and files they held are not listed.")
                 .arg(notHeld));
}

QTEST_GUILESS_MAIN(TestHfsQuick)
#include "tst_hfsquick.moc"
