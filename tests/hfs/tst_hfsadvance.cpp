// Advance Recovery: formatted HFS volumes (hfsutils, hformat over a filled
// volume) and formatted HFS+ and HFSX volumes (hfsgen, an empty volume
// written over a filled one) list every folder and file whose catalog record
// survived, with the bytes of the listed extents right; catalog nodes placed
// by hand show where the scan looks, what it joins and what it passes over.

#include "btreenodes.h"
#include "hfsgen.h"
#include "hfsutilsvolume.h"
#include "partmapgen.h"
#include "quickscan.h"

#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QFileSystemWatcher>
#include <QProcess>
#include <QtTest>
#include <random>

using namespace quickscan;
using namespace btreenodes;

namespace {

// A fixed timestamp shared by every hand-built record. The expected lines print it as the cr= and
// md= values, so the placed records and the lines built for them must both start from this same
// base.
constexpr uint32_t Date = 3'500'000'000u;

// Reads size bytes at offset. It returns an empty array when the file cannot be opened or the seek
// fails, and fewer bytes when the range runs past the end. Either way, a comparison against a full
// node simply fails.
QByteArray readRange(const QString &path, uint64_t offset, uint64_t size)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(qint64(offset)))
        return {};
    return f.read(qint64(size));
}

// Catalog IDs of the folder and file records of a leaf node, read through its
// offset table; none for any other node.
QSet<uint32_t> leafRecordIds(const QByteArray &node, bool hfs)
{
    QSet<uint32_t> ids;
    // Only a leaf node qualifies: kind byte 0xFF (that is, -1) at height 1, in a buffer of at
    // least 512 bytes. Index nodes, header nodes and short reads all give an empty set.
    if (node.size() < 512 || uint8_t(node[8]) != 0xFF || node[9] != 1)
        return ids;
    const int n = node.size();
    // count is the record count from the node descriptor. The offset table grows down from the
    // node's end, two bytes per record, so record k's offset sits at n - 2 - 2k.
    const int count = GetBig16(node, 10);
    for (int k = 0; k < count; ++k) {
        const int o = GetBig16(node, n - 2 - 2 * k);
        if (hfs) {
            // An HFS key starts with a one-byte length, and the record follows the key, padded to
            // an even offset. For o = 14 and a key length of 37, (14 + 1 + 37 + 1) & ~1 = 52.
            const int start = (o + 1 + uint8_t(node[o]) + 1) & ~1;
            // In HFS the record type is one byte. Type 1 is a folder, with its ID six bytes in;
            // type 2 is a file, with its ID twenty bytes in. Thread records fall through and add
            // nothing.
            if (node[start] == 1)
                ids.insert(GetBig32(node, start + 6));
            else if (node[start] == 2)
                ids.insert(GetBig32(node, start + 20));
        } else {
            // An HFS+ key has a two-byte length and no padding, so the record starts right after
            // it. The 16-bit type is 1 for a folder and 2 for a file, and both keep the ID eight
            // bytes in.
            const int start = o + 2 + GetBig16(node, o);
            const int type = GetBig16(node, start);
            if (type == 1 || type == 2)
                ids.insert(GetBig32(node, start + 8));
        }
    }
    return ids;
}

// One catalog node of a volume before it was formatted over.
struct OldNode {
    // The offset is where the node sits in the image that is scanned. With a partition map, this
    // is the volume's offset plus the map's bytes, not where the node was read from.
    uint64_t offset = 0;
    QByteArray bytes;
};

// IDs of the records in the old leaves that are still on the disk unchanged.
QSet<uint32_t> survivingIds(const QString &image, const QList<OldNode> &nodes, bool hfs, int *survivingLeaves)
{
    QSet<uint32_t> ids;
    *survivingLeaves = 0;
    // A node counts only if it held folder or file records and its exact bytes are still at its
    // offset after formatting. A node changed in even one byte adds none of its IDs.
    for (const OldNode &node : nodes) {
        const QSet<uint32_t> inNode = leafRecordIds(node.bytes, hfs);
        if (inNode.isEmpty() || readRange(image, node.offset, uint64_t(node.bytes.size())) != node.bytes)
            continue;
        // The count of intact leaves lets callers check that formatting left most of the old
        // catalog in place before they compare listings.
        ++*survivingLeaves;
        ids.unite(inNode);
    }
    return ids;
}

// The originals whose catalog records survived: Advance Recovery lists their
// files under their surviving folders, or under "Lost Folder(s)/Folder N"
// when folder N is gone. (Every file of the fixtures fills at least one
// sector.)
QList<Original> survivors(const QList<Original> &originals, const QSet<uint32_t> &survived)
{
    // Keeps the originals in their given order and drops every one whose ID was not in an intact
    // leaf.
    QList<Original> kept;
    for (const Original &o : originals)
        if (survived.contains(o.id))
            kept << o;
    return kept;
}

// The first size bytes of a fork's extents (allocation blocks from areaByte);
// empty when the extents hold fewer bytes.
QByteArray forkBytes(const QString &image, uint64_t areaByte, uint64_t blockBytes, const EXTENTRECORD *extents,
                     int count, uint64_t size)
{
    QByteArray bytes;
    // Extents are read in order until size bytes are gathered; each covers blockCount blocks from
    // areaByte + startBlock * blockBytes. With 512-byte blocks, extents {40,6} and {90,2}, and a
    // size of 3000, the first extent alone gives 3072 bytes and the loop stops.
    for (int i = 0; i < count && uint64_t(bytes.size()) < size; ++i)
        bytes += readRange(image, areaByte + uint64_t(extents[i].startBlock) * blockBytes,
                           uint64_t(extents[i].blockCount) * blockBytes);
    // If the extents run out or a read comes back short, the empty result cannot equal any
    // non-empty original fork, so the comparison fails.
    if (uint64_t(bytes.size()) < size)
        return {};
    // Trims the last block's slack, so in the example above 3072 bytes become 3000.
    return bytes.left(qsizetype(size));
}

// Advance Recovery of the HFS+ volume that fills the image; fragments gets
// the catalog fragments the scan found.
Result advanceOverImage(const QString &image, uint32_t sectorSize, std::vector<FRAGMENTNODE> *fragments)
{
    // CurrentSectorSize is global state. It is set before the record is made and the scan runs,
    // and init puts it back to 512 before each test.
    CurrentSectorSize = sectorSize;
    DRIVEINFO *record = WholeFileVolume(image, false, sectorSize);
    // The last callback is handed the engine, and the fragment list is copied out through it.
    const Result result = RunAdvanceScan(record, 30000, {}, [&](QMacFileSysThread &engine) {
        *fragments = engine.Fragments();
    });
    FreeDriveRecord(record);
    return result;
}

// The volume record the partition scan makes for the partition at firstSector.
DRIVEINFO *scannedVolume(const QString &image, uint64_t sectors, uint64_t firstSector)
{
    // The wanted volume is a child of the scanned device that has sectors and whose HFS base
    // sector equals firstSector. The function returns null when no record matches.
    const DRIVEINFO *device = ScannedDisk(image, sectors);
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->parentId == device->id && r->sectorCount && r->hfsBaseSector == firstSector)
            return r;
    return nullptr;
}

// A sector that ends like a node and is nothing else.
QByteArray junkSector(uint32_t sectorSize, uint32_t seed)
{
    QByteArray junk = hfsgen::PatternBytes(sectorSize, seed);
    // The last two bytes, where a node's offset table keeps its first record's offset, are set to
    // NodeDescriptorSize (the offset just past the descriptor). The rest of the sector stays
    // pattern bytes.
    PutBig16(junk, int(sectorSize) - 2, NodeDescriptorSize);
    return junk;
}

// A byte of the source that cannot be read, while the hook is set.
uint64_t BadByte = UINT64_MAX;
// Reports a failed read when BadByte falls inside [offset, offset + size) and hands it back as the
// first bad byte. For BadByte = 1995 * 512 + 17 and a 512-byte read at 1995 * 512, the difference
// 17 < 512 fails the read. The subtraction keeps offset + size from being formed.
bool badByteHook(const char *, uint64_t offset, uint64_t size, uint64_t *firstBad)
{
    if (BadByte >= offset && BadByte - offset < size) {
        *firstBad = BadByte;
        return true;
    }
    return false;
}

} // namespace

// Each slot builds its own images in m_dir. init clears the scan globals and the drive list, and
// cleanup removes the read-failure hook, so state set by one data row does not reach the next.
class TestHfsAdvance : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void formattedHfs_data();
    void formattedHfs();
    void formattedHfsPlus_data();
    void formattedHfsPlus();
    void placedNodes_data();
    void placedNodes();
    void unreadableSector();
    void nothingFound_data();
    void nothingFound();
    void abortDuringScan();
    void cutShort_data();
    void cutShort();
    void benchOverCutCopy_data();
    void benchOverCutCopy();
    void copyEndsAtCatalog_data();
    void copyEndsAtCatalog();

private:
    // Every image lives in the temporary directory, which QTemporaryDir removes when the test
    // object goes.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // An empty HFS+ volume of sectors sectors with catalog nodes placed into
    // it; fills the fragments and items Advance Recovery should find.
    bool placedVolume(const QString &image, uint64_t sectors, uint32_t sectorSize,
                      std::vector<FRAGMENTNODE> *fragments, QStringList *lines);
    QTemporaryDir m_dir;
    // True only when both hformat and hcopy are found on the path; formattedHfs skips its rows
    // otherwise.
    bool m_hfsutils = false;
};

void TestHfsAdvance::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Both tools are looked up once for the whole run.
    m_hfsutils = !QStandardPaths::findExecutable(QStringLiteral("hformat")).isEmpty() &&
                 !QStandardPaths::findExecutable(QStringLiteral("hcopy")).isEmpty();
}

void TestHfsAdvance::init()
{
    // These globals are shared with the scan engine. A leftover abort flag, kept drive list or
    // image flag from an earlier test would change the run, so each test starts with them cleared.
    AbortRequested = 0;
    KeepDriveList = 0;
    SourceIsImage = 0;
    CurrentSectorSize = 512;
    FreeDriveList();
}

void TestHfsAdvance::cleanup()
{
    SetSectorFaultHook(nullptr);
    BadByte = UINT64_MAX;
}

void TestHfsAdvance::formattedHfs_data()
{
    // The same HFS volume is scanned bare, and again after being copied behind an Apple partition
    // map at sector 64.
    QTest::addColumn<bool>("appleMap");
    QTest::newRow("volume image") << false;
    QTest::newRow("Apple partition map") << true;
}

void TestHfsAdvance::formattedHfs()
{
    QFETCH(bool, appleMap);
    if (!m_hfsutils)
        QSKIP("hfsutils is not installed");

    // The row flag goes into the file name (hfs-0.img, hfs-1.img), so the two rows never share a
    // volume file.
    const QString volumeFile = path(QStringLiteral("hfs-%1.img").arg(appleMap));
    QFile::remove(volumeFile);
    hfsutilsvolume::Volume volume(volumeFile);
    // 4ull << 20 is 4194304 bytes, that is 8192 sectors of 512 bytes.
    QVERIFY2(volume.create(4ull << 20, QStringLiteral("Before")), qPrintable(volume.error()));
    QList<hfsutilsvolume::Item> items = hfsutilsvolume::SampleItems(90);
    // Names at the length limit, and a file with no type or creator.
    hfsutilsvolume::Item longName;
    // Thirty-one characters, the longest HFS name.
    longName.path = QStringLiteral("/Documents/") + QString(31, QLatin1Char('L'));
    longName.data = hfsgen::PatternBytes(3000, 31);
    longName.createDate = Date;
    hfsutilsvolume::Item untyped;
    untyped.path = QStringLiteral("/Documents/Untyped");
    untyped.data = hfsgen::PatternBytes(2000, 32);
    untyped.type = QByteArray(4, 0);
    untyped.creator = QByteArray(4, 0);
    untyped.createDate = Date;
    // Mac OS Roman names, with symbols that Latin-1 lacks.
    hfsutilsvolume::Item museum;
    museum.kind = hfsutilsvolume::Item::Folder;
    museum.path = QStringLiteral("/Mus\u00e9e \u2122");
    hfsutilsvolume::Item symbols;
    symbols.path = museum.path + QStringLiteral("/\u00c9t\u00e9 \u03a9\u2211");
    symbols.data = hfsgen::PatternBytes(2500, 33);
    symbols.createDate = Date;
    items << longName << untyped << museum << symbols;
    QVERIFY2(volume.add(items), qPrintable(volume.error()));
    // Maps each written path to its item, so a file later found by catalog ID can be checked
    // against the bytes written for it.
    QHash<QString, hfsutilsvolume::Item> contents;
    for (const hfsutilsvolume::Item &item : items)
        contents.insert(item.path, item);

    // The volume as Quick Recovery lists it, with the catalog IDs.
    DRIVEINFO *bare = WholeFileVolume(volumeFile, true);
    const Result before = RunQuickScan(bare);
    FreeDriveRecord(bare);
    QVERIFY(before.finished);
    QList<Original> originals;
    QHash<uint32_t, QString> pathOfId;
    // The root is skipped; every other item becomes an Original, and pathOfId maps its ID back to
    // the written path.
    for (const Item &item : before.items) {
        if (item.path == QLatin1String("/"))
            continue;
        Original o;
        o.folder = item.kind == ItemKindFolder;
        o.id = item.itemId;
        o.parentId = item.parentId;
        o.name = item.path.section(QLatin1Char('/'), -1);
        o.path = item.path;
        o.dataSize = item.dataSize;
        o.resourceSize = item.resourceSize;
        o.createDate = item.createDate;
        o.modifyDate = item.modifyDate;
        originals << o;
        pathOfId.insert(o.id, o.path);
    }
    // Every added item must appear exactly once in the intact listing, or the ID mapping would
    // miss files.
    QCOMPARE(originals.size(), items.size());

    // The old catalog's nodes, from the extents of the master directory block.
    const QByteArray mdb = readRange(volumeFile, 1024, 162);
    const uint32_t blockBytes = GetBig32(mdb, 20);
    const uint64_t areaInVolume = uint64_t(GetBig16(mdb, 28)) * 512;
    // With a map, the volume file is copied to sector 64, so each old node's offset in the final
    // image gains 64 * 512 = 32768 bytes.
    const uint64_t base = appleMap ? 64 * 512 : 0;
    QList<OldNode> oldNodes;
    for (int e = 0; e < 3; ++e) {
        const uint32_t start = GetBig16(mdb, 150 + 4 * e);
        const uint32_t count = GetBig16(mdb, 152 + 4 * e);
        // Each extent is cut into 512-byte nodes; an extent of 3 blocks of 1024 bytes gives six.
        // The bytes are read from the volume file while it still holds the old catalog.
        for (uint64_t at = 0; at < uint64_t(count) * blockBytes; at += 512) {
            const uint64_t offset = areaInVolume + uint64_t(start) * blockBytes + at;
            oldNodes << OldNode{base + offset, readRange(volumeFile, offset, 512)};
        }
    }

    // Formatting writes a new, empty volume over the filled one; the checks below measure how much
    // of the old catalog is still on the disk.
    QVERIFY2(volume.format(QStringLiteral("After")), qPrintable(volume.error()));
    QString image = volumeFile;
    DRIVEINFO *record = nullptr;
    if (appleMap) {
        image = path(QStringLiteral("hfs-apm.img"));
        QFile::remove(image);
        // 64 map sectors plus 4194304 / 512 = 8192 volume sectors gives 8256 sectors.
        const uint64_t sectors = 64 + (4ull << 20) / 512;
        QVERIFY(partmapgen::WriteDisk(partmapgen::ApmLayout(sectors, 64), image));
        QVERIFY(partmapgen::PlaceFile(image, base, volumeFile));
        record = scannedVolume(image, sectors, 64);
        QVERIFY(record);
        // The partition scan starts the volume at its allocation area.
        QCOMPARE(record->firstSector, 64 + areaInVolume / 512);
    } else {
        record = WholeFileVolume(image, true);
    }

    int survivingLeaves = 0;
    // The first argument is true because these are HFS nodes, so leafRecordIds parses them with
    // one-byte keys.
    const QSet<uint32_t> survived = survivingIds(image, oldNodes, true, &survivingLeaves);
    // At least ten intact leaves must remain, or the listing compared below would hold too little
    // to show anything.
    QVERIFY2(survivingLeaves >= 10, "most of the old catalog is still there");
    // Each specially named file must have survived, or the name checks further down would prove
    // nothing; pathOfId.key finds the ID from the path.
    for (const QString &name : {QStringLiteral("/Documents/") + QString(31, QLatin1Char('L')),
                                QStringLiteral("/Documents/Untyped"), symbols.path})
        QVERIFY2(survived.contains(pathOfId.key(name)), qPrintable(name));

    QList<EXTENTRECORD> areaCheck;
    const Result result = RunAdvanceScan(record, 30000, {}, [&](QMacFileSysThread &engine) {
        // The catalog extents count from the volume's allocation area.
        const EXTENTNODE *e = CatalogExtentList;
        // Fragments map one to one, in order, onto CatalogExtentList. Each starts inside its
        // extent's first allocation block and ends within the extent, has 512-byte nodes and
        // carries the HFS vote. The final check that e is null rules out extra extents.
        for (const FRAGMENTNODE &f : engine.Fragments()) {
            QVERIFY(e);
            const uint64_t first = engine.AllocationAreaByte() + uint64_t(e->startBlock) * blockBytes;
            QVERIFY(first <= f.startSector * 512 && f.startSector * 512 < first + blockBytes);
            QVERIFY(first + uint64_t(e->blockCount) * blockBytes >= (f.startSector + f.sectorCount) * 512);
            QCOMPARE(f.nodeSize, 512u);
            QCOMPARE(int(f.vote), int(VoteHfs));
            e = e->next;
        }
        QVERIFY(!e);
        // The allocation area is measured in the scanned image, so with the map it includes the
        // 32768-byte offset.
        QCOMPARE(engine.AllocationAreaByte(), base + areaInVolume);
    });
    QVERIFY(result.finished);
    QCOMPARE(result.items.first().path, QStringLiteral("/"));
    // The expected listing holds only the originals whose records were in intact leaves;
    // Difference prints what differs when the lines do not match.
    const QStringList expected = ExpectedLines(survivors(originals, survived));
    QVERIFY2(LinesWithoutRoot(result) == expected, qPrintable(Difference(LinesWithoutRoot(result), expected)));
    // The folder's record need not survive the formatting; the file keeps its
    // name wherever it is listed.
    QStringList names;
    // Only the last path component is gathered, because the file may appear under its folder or
    // under a lost folder.
    for (const Item &item : result.items)
        names << item.path.section(QLatin1Char('/'), -1);
    QVERIFY(names.contains(QStringLiteral("\u00c9t\u00e9 \u03a9\u2211")));
    QCOMPARE(result.logs.value(1).value(0), QStringLiteral("Formatted Media/Lost File Recovery"));

    // The listed extents hold the files' bytes.
    int compared = 0;
    // Each listed file's ID leads back to the hfsutils item. Its data, read through the listed
    // extents from the allocation area at base + areaInVolume, must equal what was written. The
    // same holds for its resource fork, if it had one. HFS keeps three extents per fork.
    for (const TREEITEM *t : ResultItemSnapshot()) {
        if (t->info.kind != ItemKindFile)
            continue;
        const QString original = pathOfId.value(t->info.itemId);
        QVERIFY2(contents.contains(original), qPrintable(original));
        const hfsutilsvolume::Item &item = contents[original];
        QVERIFY2(forkBytes(image, base + areaInVolume, blockBytes, t->info.dataExtents, 3, t->info.dataSize) ==
                     item.data,
                 qPrintable(original));
        QCOMPARE(t->info.resourceSize, uint64_t(item.resource.size()));
        if (!item.resource.isEmpty())
            QVERIFY(forkBytes(image, base + areaInVolume, blockBytes, t->info.resourceExtents, 3,
                              t->info.resourceSize) == item.resource);
        ++compared;
    }
    // compared counts files only, and it must exceed half of all added items.
    QVERIFY(compared > items.size() / 2);
    // Only the record made by WholeFileVolume is freed here; the map row's record was found on the
    // drive list through scannedVolume.
    if (!appleMap)
        FreeDriveRecord(record);
}

void TestHfsAdvance::formattedHfsPlus_data()
{
    // The rows vary the format and the old and new catalog node sizes. In the second row,
    // 8192-byte nodes must still be found after the new volume uses 4096-byte ones.
    QTest::addColumn<bool>("hfsx");
    QTest::addColumn<uint>("oldNodeSize");
    QTest::addColumn<uint>("newNodeSize");
    QTest::addColumn<uint>("sectorSize");
    QTest::newRow("HFS+") << false << 8192u << 8192u << 512u;
    QTest::newRow("HFS+ formatted with smaller nodes") << false << 8192u << 4096u << 512u;
    QTest::newRow("HFSX with folder counts") << true << 4096u << 4096u << 512u;
    QTest::newRow("2048-byte sectors") << false << 8192u << 8192u << 2048u;
}

void TestHfsAdvance::formattedHfsPlus()
{
    QFETCH(bool, hfsx);
    QFETCH(uint, oldNodeSize);
    QFETCH(uint, newNodeSize);
    QFETCH(uint, sectorSize);

    hfsgen::VolumePlan old;
    old.hfsx = hfsx;
    old.volumeName = QStringLiteral("Before");
    old.totalBytes = 24ull << 20;
    old.catalogNodeSize = oldNodeSize;
    // A fixed seed of 7 gives the same folder tree and sizes on every run, so the expected
    // listings can be reproduced.
    std::mt19937 rng(7);
    // The empty string stands for the root, so "/Folder 0" sits at the root; each later folder
    // goes under the root or under any earlier folder.
    QStringList folders{QString()};
    for (int f = 0; f < 24; ++f) {
        hfsgen::Entry e;
        e.kind = hfsgen::Entry::Folder;
        e.path = folders.at(int(rng() % uint32_t(folders.size()))) + QStringLiteral("/Folder %1").arg(f);
        e.createDate = Date + uint32_t(f) * 100;
        folders << e.path;
        old.entries << e;
    }
    for (int i = 0; i < 400; ++i) {
        hfsgen::Entry e;
        QString name = QStringLiteral("File %1.m4a").arg(i);
        // Every ninth file from i = 4 (4, 13, 22, …) gets a decomposed Unicode name.
        if (i % 9 == 4)
            name = hfsgen::DecomposedName(QStringLiteral("Caf\u00e9 %1").arg(i));
        e.path = folders.at(int(rng() % uint32_t(folders.size()))) + QLatin1Char('/') + name;
        // In the last folder, whose records sort last, far from the new catalog.
        if (i == 17)
            e.path = folders.last() + QLatin1Char('/') + QString(255, QLatin1Char('n'));
        // Data forks run from 2048 to 32047 bytes, so every file fills at least one sector.
        e.dataPatternSize = 2048 + rng() % 30000;
        e.patternSeed = uint32_t(i);
        // Files 1, 7, 13 and every sixth after them also get a resource fork of 300 to 3299 bytes.
        if (i % 6 == 1)
            e.resourcePatternSize = 300 + rng() % 3000;
        // Files 7, 57, 107 and every fiftieth after them have three data fragments, so their forks
        // span several extents.
        if (i % 50 == 7)
            e.dataFragments = 3;
        e.createDate = Date + uint32_t(i) * 3600;
        e.modifyDate = e.createDate + uint32_t(i);
        old.entries << e;
    }

    // The data tag, with its spaces turned into underscores, names the image, so each row writes
    // its own file.
    const QString image = path(QStringLiteral("plus-%1.img").arg(QTest::currentDataTag()).replace(' ', '_'));
    QFile::remove(image);
    hfsgen::Layout before;
    QString error;
    QVERIFY2(hfsgen::WriteVolume(old, image, 0, &before, &error), qPrintable(error));
    QList<OldNode> oldNodes;
    // Every old catalog node, leaf or not, is read at its offset before the new volume is written;
    // survivingIds keeps only the leaves.
    for (uint32_t n = 0; n < before.catalogNodes; ++n)
        oldNodes << OldNode{before.catalogNodeOffset(n), readRange(image, before.catalogNodeOffset(n), oldNodeSize)};

    hfsgen::VolumePlan fresh;
    fresh.hfsx = hfsx;
    fresh.volumeName = QStringLiteral("After");
    fresh.totalBytes = old.totalBytes;
    fresh.catalogNodeSize = newNodeSize;
    // The fresh volume has the same offset and size and lands on the old one's header and its own
    // catalog area; the layout is not needed.
    QVERIFY2(hfsgen::WriteVolume(fresh, image, 0, nullptr, &error), qPrintable(error));

    int survivingLeaves = 0;
    const QSet<uint32_t> survived = survivingIds(image, oldNodes, false, &survivingLeaves);
    // At least two thirds of the old leaves must still be intact: with 30 leaves, survivingLeaves
    // must reach 20, since 20 * 3 >= 30 * 2.
    QVERIFY2(survivingLeaves * 3 >= int(before.catalogLeafNodes) * 2, "most of the old catalog is still there");

    const QList<Original> originals = ManifestOriginals(hfsgen::Manifest(old));
    // The index found here is used into old.entries, so before.entries must list the entries in
    // the plan's order.
    QHash<uint32_t, int> entryOfId;
    for (int i = 0; i < before.entries.size(); ++i)
        entryOfId.insert(before.entries.at(i).cnid, i);

    std::vector<FRAGMENTNODE> fragments;
    const Result result = advanceOverImage(image, sectorSize, &fragments);
    QVERIFY(result.finished);
    const QStringList expected = ExpectedLines(survivors(originals, survived));
    QVERIFY2(LinesWithoutRoot(result) == expected, qPrintable(Difference(LinesWithoutRoot(result), expected)));
    // The 24 folders come first in the entries, so index 24 + 17 is file 17, the one with the
    // 255-unit name.
    QVERIFY(survived.contains(before.entries.at(24 + 17).cnid));   // the 255-unit name
    bool oldSizeFound = false;
    // Every fragment must carry the HFS+ vote, and at least one must have the old node size, so
    // nodes of the old catalog are found even when the new catalog uses another size.
    for (const FRAGMENTNODE &f : fragments) {
        QCOMPARE(int(f.vote), int(VoteHfsPlus));
        oldSizeFound = oldSizeFound || f.nodeSize == oldNodeSize;
    }
    QVERIFY(oldSizeFound);

    // The listed extents hold the files' bytes (forks of up to eight extents).
    int compared = 0;
    for (const TREEITEM *t : ResultItemSnapshot()) {
        if (t->info.kind != ItemKindFile)
            continue;
        const hfsgen::Entry &entry = old.entries.at(entryOfId.value(t->info.itemId));
        QCOMPARE(t->info.dataSize, hfsgen::ForkSize(entry, false));
        // HFS+ extents count from the volume's first byte, so the area starts at 0 and the plan's
        // block size applies, with up to eight extents per fork.
        QVERIFY(hfsgen::ForkBytes(entry, false) ==
                forkBytes(image, 0, old.blockSize, t->info.dataExtents, 8, t->info.dataSize));
        if (hfsgen::ForkSize(entry, true))
            QVERIFY(hfsgen::ForkBytes(entry, true) ==
                    forkBytes(image, 0, old.blockSize, t->info.resourceExtents, 8, t->info.resourceSize));
        ++compared;
    }
    // More than half of the 400 files must be compared byte for byte.
    QVERIFY(compared > 200);
}

bool TestHfsAdvance::placedVolume(const QString &image, uint64_t sectors, uint32_t sectorSize,
                                  std::vector<FRAGMENTNODE> *fragments, QStringList *lines)
{
    QFile::remove(image);
    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("Placed");
    // The block size equals the sector size, so each allocation block is one sector.
    plan.totalBytes = sectors * sectorSize;
    plan.blockSize = sectorSize;
    plan.catalogNodeSize = 4096;
    hfsgen::Layout layout;
    QString error;
    if (!hfsgen::WriteVolume(plan, image, 0, &layout, &error)) {
        qWarning() << error;
        return false;
    }
    // The new volume's own root leaf is a node like any other.
    fragments->clear();
    // The fresh root leaf goes into the expected list first, as a 4096-byte node of 4096 /
    // sectorSize sectors starting at its offset divided by the sector size.
    JoinFragment(*fragments, layout.catalogNodeOffset(layout.catalogFirstLeafNode) / sectorSize, 4096,
                 4096 / sectorSize, VoteHfsPlus);

    const uint64_t s = sectorSize;
    // Writes the node at the given sector and records its fragment and vote. It returns false when
    // the write fails, so the chain of ok stops there.
    auto place = [&](uint64_t sector, const QByteArray &node, uint8_t vote) {
        if (!hfsgen::PokeBytes(image, sector * s, node))
            return false;
        JoinFragment(*fragments, sector, uint32_t(node.size()), uint64_t(node.size()) / s, vote);
        return true;
    };
    auto junk = [&](uint64_t sector, uint32_t seed) {
        return hfsgen::PokeBytes(image, sector * s, junkSector(sectorSize, seed));
    };

    // Leaf a holds folder "Placed" (ID 100) under the root, its thread, file A1 inside it and A1's
    // thread. Leaf b holds only B1, whose parent 100 is named by a's records, so B1 is listed
    // under /Placed. Leaf c is an 8192-byte node, and leaf e goes at the volume's end.
    const QByteArray a = Node(-1, 1, 0,
                              {PlusFolderRecord(2, "Placed", 100, Date), PlusThreadRecord(100, 2, "Placed", true),
                               PlusFileRecord(100, "A1.bin", 101, 3000, {{40, 6}}, Date, Date + 1),
                               PlusThreadRecord(101, 100, "A1.bin", false)},
                              4096);
    const QByteArray b = Node(-1, 1, 0, {PlusFileRecord(100, "B1.bin", 102, 5000, {{50, 10}}, Date, Date + 2)}, 4096);
    const QByteArray c = Node(-1, 1, 0, {PlusFileRecord(2, "C1.bin", 103, 9000, {{60, 18}}, Date, Date + 3)}, 8192);
    const QByteArray e = Node(-1, 1, 0, {PlusFileRecord(2, "E1.bin", 105, 2048, {{70, 4}}, Date, Date + 5)}, 4096);

    // With 5000 sectors, p1 = 2000: junk at 1999, a at 2000–2007 and b at 2008–2015.
    const uint64_t p1 = sectors * 2 / 5;
    bool ok = junk(p1 - 1, 1) && place(p1, a, VoteHfsPlus) && place(p1 + 4096 / s, b, VoteHfsPlus);
    // Right after them, junk that ends like a node and a node of another size.
    const uint64_t p2 = p1 + 8192 / s;
    ok = ok && junk(p2, 2) && place(p2 + 1, c, VoteHfsPlus);
    // Three sectors of gap follow c: next = 2017 + 16 + 3 = 2036.
    uint64_t next = p2 + 1 + 8192 / s + 3;
    if (sectorSize == 512) {
        // Nodes of an HFS and an HFS+ volume side by side stay apart.
        const QByteArray hfs = Node(-1, 1, 0, {HfsFileRecord(2, "Other", 106, 1000, {{3, 2}}, Date, Date)}, 512);
        const QByteArray plus512 =
            Node(-1, 1, 0, {PlusFileRecord(2, "D1.bin", 104, 1000, {{80, 2}}, Date, Date + 4)}, 512);
        // The HFS node goes at 2036 with VoteHfs, and the 512-byte HFS+ node at 2037. Only D1 from
        // these two appears in the expected lines.
        ok = ok && place(next, hfs, VoteHfs) && place(next + 1, plus512, VoteHfsPlus);
        next += 4;
    }
    // A second copy of the first leaf: its records are listed once.
    ok = ok && junk(next, 3) && place(next + 2, a, VoteHfsPlus);
    if (sectorSize == 512) {
        // A node of 8 KiB that begins inside the valid node before it is not
        // taken, although its bytes would pass: X's free space holds Z's
        // first half, and Z's free space X's offset table.
        const QByteArray x = Node(-1, 1, 0, {PlusFileRecord(2, "X1.bin", 107, 700, {{90, 2}}, Date, Date + 7)}, 4096);
        QByteArray z = Node(-1, 1, 0, {PlusFileRecord(2, "Z1.bin", 108, 800, {{95, 2}}, Date, Date + 8)}, 8192);
        // When z is written 2048 bytes into x, z's bytes 2044–2047 fall on x's last four bytes.
        // Copying x's offset-table bytes there keeps the x on the disk valid.
        z.replace(2044, 4, x.mid(4092, 4));
        uint8_t vote = 0;
        // overlapped is the 4096 bytes the disk holds from next + 12: x's first half, then z's
        // first half. Both it and z must validate, so z can only be turned down by where it
        // begins.
        QByteArray overlapped = x.left(2048) + z.left(2048);
        ok = ok && ValidateCatalogNode(ByteView(overlapped), vote) && ValidateCatalogNode(ByteView(z), vote);
        // x goes at 2052–2059 with a fragment. z is written at 2056 with no fragment and covers
        // x's second half, and Z1 is not among the expected lines.
        ok = ok && place(next + 12, x, VoteHfsPlus) && hfsgen::PokeBytes(image, (next + 16) * s, z);
    }
    ok = ok && junk(sectors - 4096 / s - 3, 4);
    // A node in the volume's last sectors.
    ok = ok && place(sectors - 4096 / s, e, VoteHfsPlus);

    *lines = QStringList{QStringLiteral("folder /Placed size=0 rsrc=0 cr=%1 md=%1").arg(Date),
                         QStringLiteral("file /Placed/A1.bin size=3000 rsrc=0 cr=%1 md=%2").arg(Date).arg(Date + 1),
                         QStringLiteral("file /Placed/B1.bin size=5000 rsrc=0 cr=%1 md=%2").arg(Date).arg(Date + 2),
                         QStringLiteral("file /C1.bin size=9000 rsrc=0 cr=%1 md=%2").arg(Date).arg(Date + 3),
                         QStringLiteral("file /E1.bin size=2048 rsrc=0 cr=%1 md=%2").arg(Date).arg(Date + 5)};
    // D1 and X1 are placed only in the 512-byte layout.
    if (sectorSize == 512)
        *lines << QStringLiteral("file /D1.bin size=1000 rsrc=0 cr=%1 md=%2").arg(Date).arg(Date + 4)
               << QStringLiteral("file /X1.bin size=700 rsrc=0 cr=%1 md=%2").arg(Date).arg(Date + 7);
    // Sorted into the order the comparison with LinesWithoutRoot expects.
    lines->sort();
    return ok;
}

void TestHfsAdvance::placedNodes_data()
{
    QTest::addColumn<qulonglong>("sectors");
    QTest::addColumn<uint>("sectorSize");
    QTest::addColumn<bool>("badSector");
    // The last node ends in the last sector, past the last whole chunk.
    QTest::newRow("5000 sectors") << qulonglong(5000) << 512u << false;
    // With 1500 sectors, p1 = 600 and e sits at 1492–1499.
    QTest::newRow("1500 sectors, fewer than a chunk") << qulonglong(1500) << 512u << false;
    // With 2048-byte sectors, each 4096-byte node is two sectors: a at 2000, b at 2002, c at 2005,
    // a's copy at 2014 and e at 4998. The 512-byte nodes and the overlap case are not placed.
    QTest::newRow("2048-byte sectors") << qulonglong(5000) << 2048u << false;
    QTest::newRow("a bad sector in the chunk") << qulonglong(5000) << 512u << true;
}

void TestHfsAdvance::placedNodes()
{
    QFETCH(qulonglong, sectors);
    QFETCH(uint, sectorSize);
    QFETCH(bool, badSector);
    const QString image = path(QStringLiteral("placed-%1.img").arg(QTest::currentDataTag()).replace(' ', '_'));
    std::vector<FRAGMENTNODE> expectedFragments;
    QStringList expected;
    QVERIFY(placedVolume(image, sectors, sectorSize, &expectedFragments, &expected));
    if (badSector) {
        // An unreadable sector among the placed nodes' chunk costs only itself.
        BadByte = (sectors * 2 / 5 - 5) * sectorSize + 17;
        SetSectorFaultHook(badByteHook);
    }

    std::vector<FRAGMENTNODE> fragments;
    const Result result = advanceOverImage(image, sectorSize, &fragments);
    QVERIFY(result.finished);
    QCOMPARE(LinesWithoutRoot(result), expected);

    // Printing each fragment as start+count, size and vote makes a mismatch show which fragment
    // differs.
    auto text = [](const std::vector<FRAGMENTNODE> &list) {
        QStringList out;
        for (const FRAGMENTNODE &f : list)
            out << QStringLiteral("%1+%2 size %3 vote %4").arg(f.startSector).arg(f.sectorCount).arg(f.nodeSize).arg(f.vote);
        return out;
    };
    // Same fragments in the same order: junk and z add none, and both copies of a appear.
    QCOMPARE(text(fragments), text(expectedFragments));
    QCOMPARE(result.logs.value(1).value(0), QStringLiteral("Formatted Media/Lost File Recovery"));
    // No node is reported with a bad header, not even the junk sectors or z.
    QVERIFY(!result.signalNames.contains(QStringLiteral("GetCatalogFileNode_BadHeader")));
}

void TestHfsAdvance::unreadableSector()
{
    // A sector inside the source that would not read: the scan goes on past
    // it, and its end says what it could not look at.
    const QString image = path(QStringLiteral("unreadable.img"));
    std::vector<FRAGMENTNODE> expectedFragments;
    QStringList expected;
    QVERIFY(placedVolume(image, 5000, 512, &expectedFragments, &expected));
    // Sector 1995 again. The listing must be the same, with exactly one sector unreadable and none
    // left unscanned.
    BadByte = 1995 * 512 + 17;
    SetSectorFaultHook(badByteHook);
    CurrentSectorSize = 512;
    DRIVEINFO *record = WholeFileVolume(image, false, 512);
    uint64_t unreadable = 0;
    uint64_t notScanned = 0;
    const Result result = RunAdvanceScan(record, 30000, {}, [&](QMacFileSysThread &engine) {
        unreadable = engine.SectorsUnreadable();
        notScanned = engine.SectorsNotScanned();
    });
    FreeDriveRecord(record);
    QVERIFY(result.finished);
    QCOMPARE(LinesWithoutRoot(result), expected);
    QCOMPARE(unreadable, uint64_t(1));
    QCOMPARE(notScanned, uint64_t(0));
    QCOMPARE(result.logs.last().at(1), QStringLiteral("Scan incomplete: 1 sector(s) could not be read; any folders "
                                                      "and files whose records lay there are not listed."));
}

void TestHfsAdvance::nothingFound_data()
{
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("keptList");
    QTest::addColumn<QString>("title");
    QTest::newRow("device") << false << false << "Formatted Media/Lost File Recovery";
    QTest::newRow("disk image") << true << false << "Advance Recovery";
    QTest::newRow("drive list of a scan file") << false << true << "Advance Recovery";
}

void TestHfsAdvance::nothingFound()
{
    QFETCH(bool, image);
    QFETCH(bool, keptList);
    QFETCH(QString, title);
    // An empty volume whose only catalog leaf is gone: the mount works, the
    // scan finds no node.
    const QString file = path(QStringLiteral("nothing.img"));
    QFile::remove(file);
    hfsgen::VolumePlan plan;
    // 5000 sectors of 512 bytes, the count the progress text below reports.
    plan.totalBytes = 5000 * 512;
    plan.catalogNodeSize = 4096;
    hfsgen::Layout layout;
    QVERIFY(hfsgen::WriteVolume(plan, file, 0, &layout));
    // Zeroing the only leaf leaves the header and tree in place, so the mount works but the scan
    // finds no catalog node.
    QVERIFY(hfsgen::PokeBytes(file, layout.catalogNodeOffset(layout.catalogFirstLeafNode), QByteArray(4096, 0)));

    DRIVEINFO *record = WholeFileVolume(file, false);
    CopyTextField(record->displayName, QFile::encodeName(file));
    QList<QPair<QString, ulong>> progress;
    // The first callback sets the globals before the run; SourceIsImage and KeepDriveList choose
    // the log title checked below.
    const Result result = RunAdvanceScan(record, 30000, [&](QMacFileSysThread &thread) {
        SourceIsImage = image;
        KeepDriveList = keptList;
        connect(&thread, &QMacFileSysThread::TotalSectorReadForAdvance, this,
                [&](const QString &text, ulong sector) { progress << qMakePair(text, sector); });
    });
    FreeDriveRecord(record);
    QVERIFY(result.finished);
    QVERIFY(result.items.isEmpty());
    // The whole signal sequence must match, including a single progress report and the closing
    // CheckIfNoDataFound.
    const QStringList expected{"initialToolBarSettingsForMacFileSys", "ShowMacFileSysWidget",
                               "ShowStandardSearchProgressWidget", "CreateMacFileSysLog", "CreateMacFileSysLog",
                               "ResetProgressForAdvance", "SetMaxProgressForAdvance", "TotalSectorReadForAdvance",
                               "HideMacFileSysWidget", "SetOptionsForMacFileSys", "CreateMacFileSysLog",
                               "ShowRootDirChild", "CheckIfNoDataFound", "ShowRootDirChild"};
    QCOMPARE(result.signalNames, expected);
    QCOMPARE(result.logs.size(), 3);
    QCOMPARE(result.logs.at(1).at(0), title);
    QCOMPARE(result.logs.at(1).at(1), QStringLiteral("Process Started"));
    QVERIFY(result.logs.at(1).at(2).startsWith(QLatin1String("Started on : ")));
    QCOMPARE(result.logs.at(2).at(1), QStringLiteral("Process Completed"));
    // Exactly one progress report comes, at sector 4095 of 5000.
    QCOMPARE(progress, (QList<QPair<QString, ulong>>{{QStringLiteral("Reading Sector  4095 of  5000"), 4095}}));
}

void TestHfsAdvance::abortDuringScan()
{
    const QString image = path(QStringLiteral("abort.img"));
    std::vector<FRAGMENTNODE> fragments;
    QStringList lines;
    QVERIFY(placedVolume(image, 5000, 512, &fragments, &lines));
    DRIVEINFO *record = WholeFileVolume(image, false);
    std::vector<FRAGMENTNODE> found;
    const Result result = RunAdvanceScan(
        record, 30000,
        [&](QMacFileSysThread &thread) {
            // A direct connection sets AbortRequested in the scanning thread at the first progress
            // report.
            connect(&thread, &QMacFileSysThread::TotalSectorReadForAdvance, &thread,
                    [] { AbortRequested = 1; }, Qt::DirectConnection);
        },
        [&](QMacFileSysThread &engine) { found = engine.Fragments(); });
    FreeDriveRecord(record);
    QVERIFY(result.finished);
    QVERIFY(result.items.isEmpty());
    QVERIFY(result.signalNames.contains(QStringLiteral("CheckAbortBeforeDataFound")));
    QCOMPARE(result.logs.last().at(1), QStringLiteral("Process Aborted by User"));
    // The scan stopped at sector 4095: the node at the end was never reached.
    QVERIFY(!found.empty());
    // Fragments found before the abort are kept, but e at 4992 is never among them.
    QVERIFY(found.back().startSector < 4096);
    // The abort flag is cleared again once the run ends.
    QCOMPARE(AbortRequested.load(), uint8_t(0));
}

void TestHfsAdvance::cutShort_data()
{
    QTest::addColumn<bool>("inMap");   // the volume is an Apple map entry at sector 64
    QTest::addColumn<bool>("cut");
    QTest::newRow("whole copy") << true << false;
    QTest::newRow("map entry cut short") << true << true;
    // The record fills the cut file: the volume header says how far it reaches.
    QTest::newRow("bare volume cut short") << false << true;
}

void TestHfsAdvance::cutShort()
{
    // A copy that stopped halfway through its volume, at a byte inside a
    // sector: the scan looks at every sector the copy holds whole and ends
    // with the number of the volume's sectors it could not look at.
    QFETCH(bool, inMap);
    QFETCH(bool, cut);
    hfsgen::VolumePlan plan;
    plan.totalBytes = 6ull << 20;
    plan.catalogNodeSize = 4096;
    for (int i = 0; i < 60; ++i) {
        hfsgen::Entry e;
        e.path = QStringLiteral("/Songs/Song %1.m4a").arg(i);
        e.dataPatternSize = 20000;
        e.patternSeed = uint32_t(i);
        e.createDate = Date + uint32_t(i);
        plan.entries << e;
    }
    const QString image = path(QStringLiteral("cut-%1.img").arg(QTest::currentDataTag()).replace(' ', '_'));
    QFile::remove(image);
    const uint64_t start = inMap ? 64 : 0;
    // 6 MiB gives 6291456 / 512 = 12288 volume sectors.
    const uint64_t volumeSectors = plan.totalBytes / 512;
    if (inMap)
        QVERIFY(partmapgen::WriteDisk(partmapgen::ApmLayout(start + volumeSectors, start), image));
    hfsgen::Layout layout;
    QVERIFY(hfsgen::WriteVolume(plan, image, start * 512, &layout));
    // The cut falls halfway through the volume plus 300 bytes, so the last sector is only partly
    // held. For the bare volume, cutAt = 3145728 + 300.
    const uint64_t cutAt = start * 512 + plan.totalBytes / 2 + 300;
    // The catalog lies before the cut: its nodes are all there to find.
    for (const auto &extent : layout.catalogExtents)
        QVERIFY(layout.blockOffset(extent.first + extent.second) < cutAt);
    if (cut)
        QVERIFY(QFile::resize(image, qint64(cutAt)));

    // Map rows name the volume's start and size outright; the bare row takes the whole file, and
    // the volume header gives how far the volume reaches.
    DRIVEINFO *record = inMap ? VolumeRecord(image, start, volumeSectors, false) : WholeFileVolume(image, false);
    uint64_t notScanned = 0;
    const Result result = RunAdvanceScan(record, 30000, {}, [&](QMacFileSysThread &engine) {
        notScanned = engine.SectorsNotScanned();
    });
    FreeDriveRecord(record);
    QVERIFY(result.finished);
    QCOMPARE(LinesWithoutRoot(result), ExpectedLines(ManifestOriginals(hfsgen::Manifest(plan))));

    // A partly held sector counts as not scanned. Map row: cutAt / 512 = 6208, less 64 leaves 6144
    // held, so 12288 - 6144 = 6144 are not scanned. The bare row gives 6144 as well.
    const uint64_t expected = cut ? volumeSectors - (cutAt / 512 - start) : 0;
    QCOMPARE(notScanned, expected);
    QVERIFY(result.logs.size() >= 3);
    if (cut) {
        QCOMPARE(result.logs.at(1).at(0), QStringLiteral("Source Ends Before Its Volume"));
        QCOMPARE(result.logs.at(1).at(1),
                 QStringLiteral("The source holds %1 bytes, but its volume reaches to byte %2: what lies past the "
                                "end of the source cannot be read.")
                     .arg(cutAt)
                     .arg(start * 512 + plan.totalBytes));
        QCOMPARE(result.logs.at(2).at(0), QStringLiteral("Formatted Media/Lost File Recovery"));
        QCOMPARE(result.logs.last().at(1),
                 QStringLiteral("Scan incomplete: the source ends before its volume, and %1 sector(s) could not be "
                                "scanned; any folders and files whose records lay there are not listed.")
                     .arg(expected));
    } else {
        QCOMPARE(result.logs.at(1).at(0), QStringLiteral("Formatted Media/Lost File Recovery"));
        QCOMPARE(result.logs.last().at(1), QStringLiteral("Process Completed"));
    }
}

void TestHfsAdvance::benchOverCutCopy_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("save");
    QTest::newRow("advance") << "advance" << false;
    QTest::newRow("advance --save") << "advance" << true;
    QTest::newRow("quick --save") << "quick" << true;
}

void TestHfsAdvance::benchOverCutCopy()
{
    // mzbench over a copy of an image with an Apple map that stopped inside
    // its volume runs as the window does, to its figures; with --save its cp
    // comparison is made on the destination's disk, and the copy's own
    // folder gets nothing new.
    QFETCH(QString, command);
    QFETCH(bool, save);
    // MZ_BENCH_DIR must name the folder holding mzbench; otherwise the check fails.
    const QString mzbench = qEnvironmentVariable("MZ_BENCH_DIR") + QStringLiteral("/mzbench");
    QVERIFY2(QFileInfo(mzbench).isExecutable(), qPrintable(mzbench));
    const QString sourceDir = path(QStringLiteral("bench-source-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    const QString dest = path(QStringLiteral("bench-saved-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY(QDir().mkpath(sourceDir));
    const QString image = sourceDir + QStringLiteral("/copy.img");
    hfsgen::VolumePlan plan;
    plan.totalBytes = 4ull << 20;
    for (int i = 0; i < 20; ++i) {
        hfsgen::Entry e;
        e.path = QStringLiteral("/Songs/Song %1.m4a").arg(i);
        e.dataPatternSize = 30000;
        e.patternSeed = uint32_t(i);
        plan.entries << e;
    }
    // 64 map sectors, then 4 MiB of volume; the cut is 32768 + 2097152 + 300 bytes in.
    QVERIFY(partmapgen::WriteDisk(partmapgen::ApmLayout(64 + plan.totalBytes / 512, 64), image));
    QVERIFY(hfsgen::WriteVolume(plan, image, 64 * 512));
    const uint64_t cutAt = 64 * 512 + plan.totalBytes / 2 + 300;
    QVERIFY(QFile::resize(image, qint64(cutAt)));

    QStringList args{command, image};
    if (save)
        args << QStringLiteral("--save") << dest;
    // Any file made in the copy's folder, even for a moment, shows here.
    QFileSystemWatcher watcher({sourceDir});
    int changes = 0;
    // Every change to the copy's folder is counted during the run.
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, [&] { ++changes; });
    QProcess p;
    p.start(mzbench, args);
    QVERIFY(p.waitForFinished(60000));
    // The events are processed twice so that any queued directory notification is delivered before
    // the count is checked.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(changes, 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(err));
    QVERIFY2(out.contains(QLatin1String("figure: files ")), qPrintable(out));
    QVERIFY2(err.contains(QStringLiteral("The source holds %1 bytes").arg(cutAt)), qPrintable(err));
    if (command == QLatin1String("advance")) {
        QVERIFY2(out.contains(QLatin1String("figure: sequential-read-rate ")), qPrintable(out));
        QVERIFY2(err.contains(QLatin1String("sector(s) could not be scanned")), qPrintable(err));
    }
    if (save) {
        QVERIFY2(out.contains(QLatin1String("figure: cp_rate ")), qPrintable(out + err));
        // Nothing of the comparison stays behind.
        QVERIFY(QDir(dest).entryList({QStringLiteral("mzbench-cp*")}, QDir::Files | QDir::Hidden).isEmpty());
    }
    // The copy's folder must hold only copy.img when the run ends.
    QCOMPARE(QDir(sourceDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("copy.img")});
}

void TestHfsAdvance::copyEndsAtCatalog_data()
{
    // Bytes of the catalog the copy holds; -1: the whole volume.
    QTest::addColumn<int>("catalogBytes");
    QTest::newRow("whole copy") << -1;
    QTest::newRow("cut at the catalog's first byte") << 0;
    QTest::newRow("cut 260 bytes into the catalog") << 260;
    QTest::newRow("cut 2048 bytes into the catalog") << 2048;
    QTest::newRow("cut 4095 bytes into the catalog") << 4095;
}

void TestHfsAdvance::copyEndsAtCatalog()
{
    // A fresh volume (mkfs.hfsplus puts its catalog 3 MiB in) that still
    // holds an old catalog leaf 2 MiB before the new catalog. A copy that
    // ends at or inside the new catalog still holds the old leaf: the scan
    // lists what it names and ends by saying that the catalog was not held.
    QFETCH(int, catalogBytes);
    QString output;
    // The script runs in m_dir and makes a fresh 32 MiB HFS+ image with mkfs.hfsplus.
    QVERIFY2(RunScript(QStringLiteral("rm -f fresh.img; truncate -s 32M fresh.img; mkfs.hfsplus -v Fresh fresh.img"),
                       m_dir.path(), &output),
             qPrintable(output));
    const QString image = path(QStringLiteral("fresh.img"));
    const QByteArray header = readRange(image, 1024, 512);
    // The volume header starts at 1024. The block size is at 40, and the extents file's and
    // catalog's fork data are at 192 and 272, each with its first extent's start and block count
    // 16 and 20 bytes in.
    const uint64_t blockBytes = GetBig32(header, 40);
    const uint64_t extentsEnd = (GetBig32(header, 192 + 16) + GetBig32(header, 192 + 20)) * blockBytes;
    const uint64_t catalogStart = GetBig32(header, 272 + 16) * blockBytes;
    // The old leaf goes 2 MiB before the catalog and must lie past the extents file, so it
    // overlaps neither of the fresh volume's B-trees.
    const uint64_t oldAt = catalogStart - (2 << 20);
    QVERIFY(oldAt >= extentsEnd);
    // A folder with its thread, a file inside it with its thread, and a file at the root.
    const QByteArray old = Node(-1, 1, 0,
                                {PlusFolderRecord(2, "Old Music", 100, Date),
                                 PlusThreadRecord(100, 2, "Old Music", true),
                                 PlusFileRecord(100, "Song.m4a", 101, 5000, {{400, 2}}, Date, Date + 1),
                                 PlusThreadRecord(101, 100, "Song.m4a", false),
                                 PlusFileRecord(2, "Notes.txt", 102, 700, {{410, 1}}, Date, Date + 2)},
                                4096);
    QVERIFY(hfsgen::PokeBytes(image, oldAt, old));
    // held is the file's full size for the whole copy; otherwise it is catalogStart plus the row's
    // bytes, for example catalogStart + 260.
    const uint64_t held = catalogBytes < 0 ? uint64_t(QFileInfo(image).size()) : catalogStart + uint64_t(catalogBytes);
    if (catalogBytes >= 0)
        QVERIFY(QFile::resize(image, qint64(held)));

    DRIVEINFO *record = WholeFileVolume(image, false);
    std::vector<FRAGMENTNODE> fragments;
    const Result result = RunAdvanceScan(record, 30000, {}, [&](QMacFileSysThread &engine) {
        fragments = engine.Fragments();
    });
    FreeDriveRecord(record);
    QVERIFY(result.finished);
    QVERIFY(!fragments.empty());
    // The first fragment found is the old leaf, at oldAt / 512.
    QCOMPARE(fragments.front().startSector, oldAt / 512);
    QCOMPARE(LinesWithoutRoot(result),
             (QStringList{QStringLiteral("file /Notes.txt size=700 rsrc=0 cr=%1 md=%2").arg(Date).arg(Date + 2),
                          QStringLiteral("file /Old Music/Song.m4a size=5000 rsrc=0 cr=%1 md=%2")
                              .arg(Date)
                              .arg(Date + 1),
                          QStringLiteral("folder /Old Music size=0 rsrc=0 cr=%1 md=%1").arg(Date)}));

    QStringList states;
    for (const QStringList &log : result.logs)
        states << log.at(1);
    // No log may say nothing was found, since the old leaf's records are listed.
    QVERIFY2(!states.contains(QStringLiteral("No Data Found ")), qPrintable(states.join('\n')));
    const QString listed = QStringLiteral("the folders and files listed are those named by old catalog nodes found in "
                                          "the sectors the source holds.");
    QString expected = QStringLiteral("Process Completed");
    // Zero bytes means the catalog lies wholly past the end; any positive count means its first
    // node is cut short; the whole copy ends normally.
    if (catalogBytes == 0)
        expected = QStringLiteral("Scan incomplete: the catalog lies past the end of the source (the source holds "
                                  "%1 bytes, the catalog starts at byte %2); %3")
                       .arg(held)
                       .arg(catalogStart)
                       .arg(listed);
    else if (catalogBytes > 0)
        expected = QStringLiteral("Scan incomplete: the catalog's first node is cut short: the source ends inside "
                                  "it (the source holds %1 bytes, the catalog starts at byte %2, and only %3 bytes "
                                  "of its first node are held); %4")
                       .arg(held)
                       .arg(catalogStart)
                       .arg(catalogBytes)
                       .arg(listed);
    QCOMPARE(result.logs.last().at(1), expected);
}

QTEST_GUILESS_MAIN(TestHfsAdvance)
#include "tst_hfsadvance.moc"
