// Quick Recovery of generated HFS+ and HFSX volumes against their manifests:
// the exact tree with names, sizes, dates and resource sizes, orphans under
// "Lost Folder(s)", forks whose extents continue in the extents-overflow
// file, damaged copies that must neither crash nor hang, and copies cut
// short inside their volume, whose log says what they hold and which
// catalog nodes could not be read.

#include "btreenodes.h"
#include "hfsgen.h"
#include "partmapgen.h"
#include "quickscan.h"

#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QtTest>

using namespace quickscan;

namespace {

constexpr uint32_t Day = 86400;

// The bytes a read may not deliver, as a bad patch of the source would be.
uint64_t badFrom = 0;
uint64_t badTo = 0;
bool badPatch(const char *, uint64_t offset, uint64_t size, uint64_t *firstBad)
{
    if (offset + size <= badFrom || offset >= badTo)
        return false;
    *firstBad = qMax(offset, badFrom);
    return true;
}
constexpr uint32_t Base = 3'500'000'000u;

hfsgen::Entry folder(const QString &path, uint32_t date, uint32_t orphanParent = 0)
{
    hfsgen::Entry e;
    e.kind = hfsgen::Entry::Folder;
    e.path = path;
    e.createDate = date;
    e.modifyDate = date + 5;
    e.orphanParentId = orphanParent;
    return e;
}

hfsgen::Entry file(const QString &path, uint64_t size, uint32_t date, int fragments = 1)
{
    hfsgen::Entry e;
    e.path = path;
    e.dataPatternSize = size;
    e.patternSeed = uint32_t(qHash(path));
    e.createDate = date;
    e.modifyDate = date + 60;
    e.dataFragments = fragments;
    return e;
}

// The resource header 256 / 1256 / 1000 / 300 at the start of a larger fork.
QByteArray resourceWithHeader(int forkBytes)
{
    QByteArray fork = hfsgen::PatternBytes(uint64_t(forkBytes), 99);
    btreenodes::PutBig32(fork, 0, 256);
    btreenodes::PutBig32(fork, 4, 1256);
    btreenodes::PutBig32(fork, 8, 1000);
    btreenodes::PutBig32(fork, 12, 300);
    return fork;
}

// A volume with folders, fragmented forks of both kinds, files too small to
// list, a resource fork with a header, names that are not ASCII, and orphans.
hfsgen::VolumePlan standardSpec()
{
    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("Generated");
    plan.totalBytes = 16ull << 20;
    plan.entries << folder("/Music", Base) << folder("/Music/Album", Base + Day)
                 << file("/Music/Album/Song.mp3", 3000, Base + 2 * Day)
                 << file("/Music/Album/Frag.bin", 300000, Base + 3 * Day, 12)
                 << file(QString::fromUtf8("/Music/Caf\u00E9 \u266B.m4a"), 4096, Base + 4 * Day)
                 << file("/Music/" + QString(255, QLatin1Char('n')), 2000, Base + 5 * Day)
                 << file("/tiny", 100, Base) << file("/empty", 0, Base)
                 << file("/iPod_Control/iTunes/iTunesDB", 5000, Base + 6 * Day);
    hfsgen::Entry both = file("/Docs/Both.txt", 700, Base + 7 * Day);
    both.resource = resourceWithHeader(4000);
    both.finderInfo = "TEXTttxt";
    hfsgen::Entry rsrc = file("/Docs/RsrcFrag", 600, Base + 8 * Day);
    rsrc.resourcePatternSize = 70000;
    rsrc.resourceFragments = 11;
    plan.entries << both << rsrc;
    // Orphans: two folders whose parent 500 is gone, a folder inside one of
    // them, and a file whose folder 600 is gone.
    plan.entries << folder("/Orphan", Base + 9 * Day, 500) << folder("/Orphan/Deeper", Base + 10 * Day)
                 << file("/Orphan/Deeper/Inside.txt", 1000, Base + 11 * Day) << folder("/Orphan2", Base + 12 * Day, 500);
    hfsgen::Entry lone = file("/Lone.txt", 1500, Base + 13 * Day);
    lone.orphanParentId = 600;
    plan.entries << lone;
    return plan;
}

// An 8 MiB volume whose catalog, of 4 KiB nodes in catalogFragments
// extents, holds one folder of 300 files with long names.
hfsgen::VolumePlan bigFilesPlan(const QString &name, int catalogFragments)
{
    hfsgen::VolumePlan plan;
    plan.volumeName = name;
    plan.totalBytes = 8ull << 20;
    plan.catalogNodeSize = 4096;
    plan.catalogFragments = catalogFragments;
    plan.entries << folder("/Big Files", Base);
    for (int i = 0; i < 300; ++i)
        plan.entries << file(QStringLiteral("/Big Files/A rather long file name, number %1.bin").arg(i), 600,
                             Base + uint32_t(i));
    return plan;
}

// What Quick Recovery lists for the manifest: every file, orphans under
// "Lost Folder(s)/Folder N", folders dated by their creation. The resource
// fork with a header is listed as far as its map ends (1256 + 300).
QStringList expectedLines(const hfsgen::VolumePlan &plan)
{
    QList<Original> originals = ManifestOriginals(hfsgen::Manifest(plan));
    for (Original &o : originals)
        if (o.path == QLatin1String("/Docs/Both.txt"))
            o.resourceSize = 1556;
    return ExpectedLines(originals);
}

// The plan's volume as a bare file, or as the volume of an iPod's map entry
// at sector start; false with error set when it could not be written.
bool writeVolume(const hfsgen::VolumePlan &plan, const QString &image, uint64_t start, hfsgen::Layout *layout,
                 QString *error)
{
    QFile::remove(image);
    if (start && !partmapgen::WriteDisk(partmapgen::IpodLayout(start + plan.totalBytes / 512, 2048), image)) {
        *error = QStringLiteral("the map could not be written");
        return false;
    }
    return hfsgen::WriteVolume(plan, image, start * 512, layout, error);
}

} // namespace

class TestHfsPlusQuick : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void manifest_data();
    void manifest();
    void forkExtentsComplete();
    void damaged_data();
    void damaged();
    void cutShort_data();
    void cutShort();
    void unreadableNodes_data();
    void unreadableNodes();
    void catalogOutOfReach_data();
    void catalogOutOfReach();
    void copyEndingNearItsHeader_data();
    void copyEndingNearItsHeader();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

void TestHfsPlusQuick::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestHfsPlusQuick::init()
{
    AbortRequested = 0;
    CurrentSectorSize = 512;
    FreeDriveList();
}

void TestHfsPlusQuick::manifest_data()
{
    QTest::addColumn<bool>("hfsx");
    QTest::addColumn<uint>("blockSize");
    QTest::addColumn<uint>("nodeSize");
    QTest::addColumn<int>("catalogFragments");
    QTest::addColumn<uint>("sectorSize");
    QTest::addColumn<QString>("variant");
    QTest::newRow("HFS+, 4096-byte nodes") << false << 4096u << 4096u << 1 << 512u << "";
    QTest::newRow("HFSX, 8192-byte nodes, 512-byte blocks") << true << 512u << 8192u << 1 << 512u << "";
    QTest::newRow("65536-byte blocks") << false << 65536u << 4096u << 1 << 512u << "";
    QTest::newRow("catalog in 12 extents") << false << 4096u << 4096u << 12 << 512u << "";
    QTest::newRow("2048-byte sectors") << false << 4096u << 8192u << 3 << 2048u << "";
    QTest::newRow("primary header lost") << false << 4096u << 4096u << 1 << 512u << "no-primary";
    QTest::newRow("primary header lost, 2048-byte sectors") << true << 8192u << 4096u << 1 << 2048u << "no-primary";
    QTest::newRow("catalog header lost: node size guessed") << false << 4096u << 8192u << 1 << 512u << "no-catalog-header";
    // Far into the disk: the volume starts beyond its own sector count, and
    // its catalog continues in the extents-overflow file.
    QTest::newRow("volume in an Apple map") << true << 4096u << 4096u << 12 << 512u << "apple-map";
}

void TestHfsPlusQuick::manifest()
{
    QFETCH(bool, hfsx);
    QFETCH(uint, blockSize);
    QFETCH(uint, nodeSize);
    QFETCH(int, catalogFragments);
    QFETCH(uint, sectorSize);
    QFETCH(QString, variant);
    hfsgen::VolumePlan plan = standardSpec();
    plan.hfsx = hfsx;
    plan.blockSize = blockSize;
    plan.catalogNodeSize = nodeSize;
    plan.catalogFragments = catalogFragments;
    if (blockSize == 65536)
        plan.totalBytes = 64ull << 20;

    const QString image = path("plus.img");
    QFile::remove(image);
    DRIVEINFO *volume = nullptr;
    hfsgen::Layout layout;
    QString error;
    if (variant == QLatin1String("apple-map")) {
        const uint64_t start = 65536;
        const uint64_t sectors = start + plan.totalBytes / 512;
        QVERIFY(partmapgen::WriteDisk(partmapgen::IpodLayout(sectors, start - 64), image));
        QVERIFY2(hfsgen::WriteVolume(plan, image, start * 512, &layout, &error), qPrintable(error));
        const DRIVEINFO *device = ScannedDisk(image, sectors);
        for (DRIVEINFO *r = DriveListHead; r; r = r->next)
            if (r->parentId == device->id && r->sectorCount && r->firstSector == start)
                volume = r;
        QVERIFY(volume);
    } else {
        QVERIFY2(hfsgen::WriteVolume(plan, image, 0, &layout, &error), qPrintable(error));
        if (variant == QLatin1String("no-primary"))
            QVERIFY(hfsgen::PokeBytes(image, 1024, QByteArray(512, 0)));
        if (variant == QLatin1String("no-catalog-header"))
            QVERIFY(hfsgen::PokeBigEndian(image, layout.catalogNodeOffset(0) + 32, 1234, 2));
        volume = WholeFileVolume(image, false, sectorSize);
    }
    CurrentSectorSize = sectorSize;
    int itunes = 0;
    const Result result = RunQuickScan(volume, 30000, [&](QMacFileSysThread &thread) {
        connect(&thread, &QMacFileSysThread::SaveiTunesDBFile, this, [&] { ++itunes; });
    });
    if (variant != QLatin1String("apple-map"))
        FreeDriveRecord(volume);
    QVERIFY(result.finished);
    QCOMPARE(result.items.first().path, QStringLiteral("/"));
    const QStringList expected = expectedLines(plan);
    QVERIFY2(LinesWithoutRoot(result) == expected, qPrintable(Difference(LinesWithoutRoot(result), expected)));
    QCOMPARE(itunes, 1);
    QCOMPARE(result.signalNames.contains(QStringLiteral("GetCatalogFileNode_BadHeader")),
             variant == QLatin1String("no-catalog-header"));

    // Finder information as on disk.
    for (const TREEITEM *t : ResultItemList)
        if (TreeItemName(t) == QLatin1String("Both.txt"))
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(t->info.finderInfo), 8), QByteArray("TEXTttxt"));
}

void TestHfsPlusQuick::forkExtentsComplete()
{
    // The extents in the file records plus the overflow lookups give back the
    // whole of both fragmented forks, byte for byte.
    const hfsgen::VolumePlan plan = standardSpec();
    const QString image = path("forks.img");
    QFile::remove(image);
    QVERIFY(hfsgen::WriteVolume(plan, image));
    DRIVEINFO *volume = WholeFileVolume(image, false);
    QHash<QString, QByteArray> forks;
    const Result result = RunQuickScan(volume, 30000, {}, [&](QMacFileSysThread &engine) {
        for (const TREEITEM *t : ResultItemList) {
            if (t->info.kind != ItemKindFile)
                continue;
            for (int resource = 0; resource < 2; ++resource) {
                const EXTENTRECORD *first = resource ? t->info.resourceExtents : t->info.dataExtents;
                QList<QPair<uint32_t, uint32_t>> extents;
                for (int i = 0; i < 8 && first[i].blockCount; ++i)
                    extents << qMakePair(first[i].startBlock, first[i].blockCount);
                EXTENTNODE *more = engine.GetOverflowExtentsHFSPlus(t->info.itemId, resource ? 0xFF : 0);
                for (EXTENTNODE *e = more; e; e = e->next)
                    extents << qMakePair(e->startBlock, e->blockCount);
                FreeExtentList(more);
                QByteArray bytes;
                for (const auto &e : extents) {
                    QByteArray chunk(int(e.second * 4096), 0);
                    ReadDeviceBytes(QFile::encodeName(image).constData(), uint64_t(e.first) * 4096, chunk.data(),
                                    uint64_t(chunk.size()));
                    bytes += chunk;
                }
                const uint64_t size = resource ? t->info.resourceSize : t->info.dataSize;
                forks.insert(TreeItemName(t) + (resource ? "/rsrc" : ""), bytes.left(int(size)));
            }
        }
    });
    FreeDriveRecord(volume);
    QVERIFY(result.finished);
    for (const hfsgen::Entry &e : plan.entries) {
        const QString name = e.path.section(QLatin1Char('/'), -1);
        if (name == QLatin1String("Frag.bin"))
            QVERIFY(forks.value(name) == hfsgen::ForkBytes(e, false));
        if (name == QLatin1String("RsrcFrag"))
            QVERIFY(forks.value(name + "/rsrc") == hfsgen::ForkBytes(e, true));
    }
    QVERIFY(forks.contains(QStringLiteral("Frag.bin")));
}

void TestHfsPlusQuick::damaged_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("complete");   // the whole manifest is still listed
    QTest::newRow("cut in half") << "cut" << false;
    QTest::newRow("both volume headers zeroed") << "no-headers" << false;
    QTest::newRow("record count 0xFFFF in every leaf") << "count" << false;
    QTest::newRow("key lengths 0xFFFF") << "keys" << false;
    QTest::newRow("record offsets past the node") << "offsets" << false;
    QTest::newRow("extents leaf linked to itself") << "extents-flink" << true;
    QTest::newRow("extents root that is its own child") << "extents-cycle" << false;
    QTest::newRow("catalog extent of 2^32-1 blocks") << "huge-extent" << false;
}

void TestHfsPlusQuick::damaged()
{
    QFETCH(QString, damage);
    QFETCH(bool, complete);
    hfsgen::VolumePlan plan = standardSpec();
    plan.catalogFragments = 12;   // the catalog needs the extents-overflow file
    plan.catalogNodeSize = 4096;
    const QString image = path("damaged.img");
    QFile::remove(image);
    hfsgen::Layout layout;
    QVERIFY(hfsgen::WriteVolume(plan, image, 0, &layout));
    const uint32_t nodeSize = layout.catalogNodeSize;

    auto forLeaves = [&](const std::function<void(uint64_t node)> &change) {
        for (uint32_t n = 1; n < layout.catalogNodes; ++n) {
            QFile f(image);
            QVERIFY(f.open(QIODevice::ReadOnly));
            f.seek(qint64(layout.catalogNodeOffset(n)));
            const QByteArray node = f.read(nodeSize);
            if (node.size() == int(nodeSize) && int8_t(node[8]) == -1)
                change(layout.catalogNodeOffset(n));
        }
    };
    if (damage == QLatin1String("cut")) {
        QVERIFY(QFile::resize(image, qint64(plan.totalBytes / 2)));
    } else if (damage == QLatin1String("no-headers")) {
        QVERIFY(hfsgen::PokeBytes(image, 1024, QByteArray(512, 0)));
        QVERIFY(hfsgen::PokeBytes(image, plan.totalBytes - 1024, QByteArray(512, 0)));
    } else if (damage == QLatin1String("count")) {
        forLeaves([&](uint64_t at) { hfsgen::PokeBigEndian(image, at + 10, 0xFFFF, 2); });
    } else if (damage == QLatin1String("keys")) {
        forLeaves([&](uint64_t at) {
            for (uint32_t k = 0; k < 4; ++k) {
                QFile f(image);
                f.open(QIODevice::ReadOnly);
                f.seek(qint64(at + nodeSize - 2 - 2 * k));
                const QByteArray entry = f.read(2);
                hfsgen::PokeBigEndian(image, at + btreenodes::GetBig16(entry, 0), 0xFFFF, 2);
            }
        });
    } else if (damage == QLatin1String("offsets")) {
        forLeaves([&](uint64_t at) {
            for (uint32_t k = 1; k < 6; ++k)
                hfsgen::PokeBigEndian(image, at + nodeSize - 2 - 2 * k, nodeSize - 3, 2);
        });
    } else if (damage == QLatin1String("extents-flink")) {
        QVERIFY(layout.extentsDepth == 1);
        hfsgen::PokeBigEndian(image, layout.extentsNodeOffset(layout.extentsRootNode), layout.extentsRootNode, 4);
    } else if (damage == QLatin1String("extents-cycle")) {
        // The root becomes an index node whose only record points back at it.
        QByteArray node = btreenodes::Node(0, 2, 0, {btreenodes::ExtentIndexRecord(0, 1, 0, layout.extentsRootNode)},
                                           layout.extentsNodeSize);
        QVERIFY(hfsgen::PokeBytes(image, layout.extentsNodeOffset(layout.extentsRootNode), node));
    } else if (damage == QLatin1String("huge-extent")) {
        // The catalog fork's second extent in the volume header.
        hfsgen::PokeBigEndian(image, 1024 + 272 + 16 + 8 + 4, 0xFFFFFFFFu, 4);
    }

    DRIVEINFO *volume = WholeFileVolume(image, false);
    volume->sectorCount = plan.totalBytes / 512;
    const Result result = RunQuickScan(volume, 20000);
    FreeDriveRecord(volume);
    QVERIFY(result.finished);
    if (complete) {
        const QStringList expected = expectedLines(plan);
        QVERIFY2(LinesWithoutRoot(result) == expected, qPrintable(Difference(LinesWithoutRoot(result), expected)));
    }
}

// A volume of many files (a catalog of dozens of 4096-byte nodes) in
// several extents, copied whole or cut short: a copy that stops inside the
// catalog first says what it holds and how far the volume reaches, then ends
// with the number of catalog nodes it could not read; one that stops after
// the catalog lists everything and ends as usual.
void TestHfsPlusQuick::cutShort_data()
{
    QTest::addColumn<QString>("cut");
    QTest::addColumn<bool>("inMap");        // the volume is a map entry at sector 2112
    QTest::addColumn<int>("catalogFragments");
    QTest::addColumn<bool>("missesNodes");  // the cut falls inside the catalog
    QTest::newRow("whole copy") << "none" << true << 3 << false;
    QTest::newRow("map entry cut inside the catalog") << "catalog" << true << 3 << true;
    QTest::newRow("bare volume cut inside the catalog") << "catalog" << false << 3 << true;
    QTest::newRow("cut after the catalog") << "after" << true << 3 << false;
    // The catalog goes on in the extents-overflow file, whose leaf lies
    // past the cut: those catalog extents cannot even be found.
    QTest::newRow("extents-overflow leaf past the cut") << "overflow" << false << 12 << true;
}

void TestHfsPlusQuick::cutShort()
{
    QFETCH(QString, cut);
    QFETCH(bool, inMap);
    QFETCH(int, catalogFragments);
    QFETCH(bool, missesNodes);
    const hfsgen::VolumePlan plan = bigFilesPlan(QStringLiteral("Cut"), catalogFragments);

    const QString image = path("cut.img");
    const uint64_t start = inMap ? 2112 : 0;
    hfsgen::Layout layout;
    QString error;
    QVERIFY2(writeVolume(plan, image, start, &layout, &error), qPrintable(error));
    const uint64_t volumeEnd = start * 512 + plan.totalBytes;
    const uint64_t nodeSize = layout.catalogNodeSize;
    QVERIFY(layout.catalogExtents.size() >= 3);
    QVERIFY(layout.catalogNodes > 30);

    uint64_t cutAt = volumeEnd;
    if (cut == QLatin1String("catalog")) {
        // Inside the second extent, one node and a bit (not a sector) in.
        cutAt = layout.blockOffset(layout.catalogExtents.at(1).first) + nodeSize + 700;
    } else if (cut == QLatin1String("after")) {
        cutAt = 0;
        for (const auto &extent : layout.catalogExtents + layout.extentsExtents)
            cutAt = qMax(cutAt, layout.blockOffset(extent.first + extent.second));
        cutAt += 3000;
        QVERIFY(cutAt < volumeEnd - 1024);
    } else if (cut == QLatin1String("overflow")) {
        // The extents file in two extents: its header node where it was, the
        // rest (with the tree's root) in the volume's last blocks.
        QCOMPARE(layout.extentsNodeSize, layout.blockSize);
        QCOMPARE(layout.extentsExtents.size(), 1);
        const auto extents = layout.extentsExtents.first();
        QVERIFY(extents.second >= 2 && layout.extentsRootNode >= 1);
        const uint64_t fork = start * 512 + 1024 + 192 + 16;
        QVERIFY(hfsgen::PokeBigEndian(image, fork + 4, 1, 4));
        QVERIFY(hfsgen::PokeBigEndian(image, fork + 8, layout.totalBlocks - extents.second, 4));
        QVERIFY(hfsgen::PokeBigEndian(image, fork + 12, extents.second - 1, 4));
        const auto firstCatalog = layout.catalogExtents.first();
        cutAt = layout.blockOffset(firstCatalog.first + firstCatalog.second) + 1000;
        QVERIFY(cutAt < layout.blockOffset(layout.catalogExtents.at(1).first));
    }
    if (cutAt < volumeEnd)
        QVERIFY(QFile::resize(image, qint64(cutAt)));

    // The catalog nodes the copy does not hold whole, by the writer's count.
    uint64_t notHeld = 0;
    for (uint32_t n = 0; n < layout.catalogNodes; ++n)
        notHeld += layout.catalogNodeOffset(n) + nodeSize > cutAt ? 1 : 0;
    QCOMPARE(notHeld > 0, missesNodes);

    DRIVEINFO *volume = inMap ? VolumeRecord(image, start, plan.totalBytes / 512, false)
                              : WholeFileVolume(image, false);
    uint64_t catalogNodes = 0;
    uint64_t extentsNodes = 0;
    const Result result = RunQuickScan(volume, 30000, {}, [&](QMacFileSysThread &engine) {
        catalogNodes = engine.CatalogNodesNotRead();
        extentsNodes = engine.ExtentsNodesNotRead();
    });
    FreeDriveRecord(volume);
    QVERIFY(result.finished);
    QVERIFY(result.logs.size() >= 3);

    QStringList titles;
    for (const QStringList &log : result.logs)
        titles << log.at(0);
    const QString sourceTitle = QStringLiteral("Source Ends Before Its Volume");
    if (cut == QLatin1String("none")) {
        QVERIFY(!titles.contains(sourceTitle));
    } else {
        // Right after the source entry, before the passes begin.
        QCOMPARE(result.logs.at(1).at(0), sourceTitle);
        QCOMPARE(result.logs.at(1).at(1),
                 QStringLiteral("The source holds %1 bytes, but its volume reaches to byte %2: what lies past the "
                                "end of the source cannot be read.")
                     .arg(cutAt)
                     .arg(volumeEnd));
        QCOMPARE(result.logs.at(2).at(0), QStringLiteral("Searching Folders and Files"));
    }

    const QString overflow = cut == QLatin1String("overflow") ? QStringLiteral(" and 1 extents-overflow node(s)")
                                                               : QString();
    QCOMPARE(catalogNodes, notHeld);
    QCOMPARE(extentsNodes, uint64_t(overflow.isEmpty() ? 0 : 1));
    const QStringList &end = result.logs.last();
    QCOMPARE(end.at(0), QString());
    if (missesNodes) {
        QCOMPARE(end.at(1), QStringLiteral("Scan incomplete: the source ends before its volume, and %1 catalog "
                                           "node(s)%2 could not be read; the folders and files they held are not "
                                           "listed.")
                                .arg(notHeld)
                                .arg(overflow));
        QVERIFY(end.at(2).startsWith(QLatin1String("Ended on : ")));
        int files = 0;
        for (const Item &item : result.items)
            files += item.kind == ItemKindFile ? 1 : 0;
        QVERIFY(files < 300);
    } else {
        QCOMPARE(end.at(1), QStringLiteral("Process Completed"));
        const QStringList expected = expectedLines(plan);
        QVERIFY2(LinesWithoutRoot(result) == expected, qPrintable(Difference(LinesWithoutRoot(result), expected)));
    }
}

void TestHfsPlusQuick::unreadableNodes_data()
{
    QTest::addColumn<bool>("extentsLeaf");   // else two nodes of the catalog's second extent
    QTest::newRow("catalog nodes") << false;
    // The catalog in twelve extents, the last ones recorded in the
    // extents-overflow file, whose only leaf is on the bad sector: the
    // catalog nodes in those extents cannot even be found.
    QTest::newRow("extents-overflow leaf") << true;
}

void TestHfsPlusQuick::unreadableNodes()
{
    // Nodes that do not read inside a source that holds the whole volume
    // (bad sectors; a copy cut while it is scanned reads the same way): the
    // listing misses their files and says so.
    QFETCH(bool, extentsLeaf);
    const hfsgen::VolumePlan plan = bigFilesPlan(QStringLiteral("Bad"), extentsLeaf ? 12 : 3);
    const QString image = path("bad.img");
    QFile::remove(image);
    hfsgen::Layout layout;
    QString error;
    QVERIFY2(hfsgen::WriteVolume(plan, image, 0, &layout, &error), qPrintable(error));
    QString missing;
    if (extentsLeaf) {
        QCOMPARE(layout.extentsDepth, 1u);
        QVERIFY(layout.catalogExtents.size() > 8);
        uint64_t inHeader = 0;
        for (int i = 0; i < 8; ++i)
            inHeader += uint64_t(layout.catalogExtents.at(i).second) * layout.blockSize / layout.catalogNodeSize;
        badFrom = layout.extentsNodeOffset(layout.extentsRootNode);
        badTo = badFrom + 512;
        missing = QStringLiteral("%1 catalog node(s) and 1 extents-overflow node(s)").arg(layout.catalogNodes - inHeader);
    } else {
        QVERIFY(layout.catalogExtents.size() >= 3);
        const auto second = layout.catalogExtents.at(1);
        QVERIFY(second.second >= 2);
        // Its first two nodes' sectors.
        badFrom = layout.blockOffset(second.first);
        badTo = badFrom + 2 * layout.catalogNodeSize;
        missing = QStringLiteral("2 catalog node(s)");
    }
    SetSectorFaultHook(badPatch);

    DRIVEINFO *volume = WholeFileVolume(image, false);
    uint64_t catalogUnreadable = 0;
    uint64_t extentsUnreadable = 0;
    uint64_t pastEnd = 0;
    const Result result = RunQuickScan(volume, 30000, {}, [&](QMacFileSysThread &engine) {
        catalogUnreadable = engine.CatalogNodesUnreadable();
        extentsUnreadable = engine.ExtentsNodesUnreadable();
        pastEnd = engine.CatalogNodesNotRead() + engine.ExtentsNodesNotRead();
    });
    SetSectorFaultHook(nullptr);
    FreeDriveRecord(volume);
    QVERIFY(result.finished);
    QCOMPARE(catalogUnreadable, uint64_t(extentsLeaf ? 0 : 2));
    QCOMPARE(extentsUnreadable, uint64_t(extentsLeaf ? 1 : 0));
    QCOMPARE(pastEnd, uint64_t(0));
    for (const QStringList &log : result.logs)
        QVERIFY(log.at(0) != QLatin1String("Source Ends Before Its Volume"));
    const QStringList &end = result.logs.last();
    QCOMPARE(end.at(1), QStringLiteral("Scan incomplete: %1 could not be read; the folders and files they held are "
                                       "not listed.")
                            .arg(missing));
    QVERIFY(end.at(2).startsWith(QLatin1String("Ended on : ")));
}

// A volume whose header mounts but whose catalog cannot be read at all: a
// copy that stops between the two, or inside the catalog's first node, or a
// catalog on bad sectors. Quick Recovery lists nothing and ends by saying
// what it could not read, not that it completed; Advance Recovery scans the
// sectors the copy holds (finding no old node here) and ends the same way.
// A volume with no header anywhere ends as it always did, and a copy that
// ends before its volume header is whole says so, also when it ends inside
// the volume's first sector.
void TestHfsPlusQuick::catalogOutOfReach_data()
{
    QTest::addColumn<bool>("advance");
    QTest::addColumn<QString>("damage");
    // bare: a record of the volume that fills the file; map: the volume of
    // the file's Apple map at sector 2112, as the partition scan lists it;
    // map image: the same file made one of our images (the cut copy's
    // whole sectors, then a trailer); volume image: the bare volume so.
    QTest::addColumn<QString>("layout");
    // cut-in: bytes of the catalog's first node the copy holds; volume-in:
    // bytes of the volume.
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("nodeSize");
    const auto row = [](const char *name, bool advance, const char *damage, const char *layout, int offset = 0,
                        int nodeSize = 4096) {
        QTest::newRow(name) << advance << QString::fromLatin1(damage) << QString::fromLatin1(layout) << offset
                            << nodeSize;
    };
    row("Quick, map entry cut before its catalog", false, "cut", "map");
    row("Advance, map entry cut before its catalog", true, "cut", "map");
    row("Quick, bare volume cut at its catalog's first byte", false, "cut-at", "bare");
    row("Advance, bare volume cut at its catalog's first byte", true, "cut-at", "bare");
    row("Quick, catalog on bad sectors", false, "bad", "bare");
    row("Advance, catalog on bad sectors", true, "bad", "bare");
    row("Quick, no volume header", false, "no-headers", "bare");
    // The image holds the cut copy's sectors: its trailer is none of them.
    row("Quick, image of a copy cut at its catalog's first byte", false, "cut-at", "map image");
    row("Advance, image of a copy cut at its catalog's first byte", true, "cut-at", "map image");
    row("Quick, image of a copy cut inside its catalog's first sector", false, "cut-in", "map image", 260);
    row("Quick, image of a copy cut a sector into its catalog's first node", false, "cut-in", "map image", 512);
    row("Quick, volume image cut at its catalog's first byte", false, "cut-at", "volume image");
    // The source ends inside the catalog's first node: anywhere in it, the
    // text gives how much of it is held.
    for (const bool advance : {false, true}) {
        const char *mode = advance ? "Advance" : "Quick";
        for (const int offset : {1, 260, 511, 512, 2048, 4095})
            row(qPrintable(QStringLiteral("%1, map entry cut %2 bytes into its catalog's first node")
                               .arg(QLatin1String(mode))
                               .arg(offset)),
                advance, "cut-in", "map", offset);
        // The node's size is the one its header gives.
        row(qPrintable(QStringLiteral("%1, bare volume cut 5000 bytes into its catalog's first node of 8 KiB")
                           .arg(QLatin1String(mode))),
            advance, "cut-in", "bare", 5000, 8192);
        row(qPrintable(QStringLiteral("%1, bare volume cut 8191 bytes into its catalog's first node of 8 KiB")
                           .arg(QLatin1String(mode))),
            advance, "cut-in", "bare", 8191, 8192);
        // Inside, or before, the volume header; also inside the volume's
        // first sector, which the map names.
        for (const int offset : {1, 300, 511, 512, 1000, 1024 + 84})
            row(qPrintable(QStringLiteral("%1, map entry cut %2 bytes into its volume")
                               .arg(QLatin1String(mode))
                               .arg(offset)),
                advance, "volume-in", "map", offset);
    }
    row("Quick, image of a copy cut inside its volume header", false, "header-cut", "map image");
    row("Advance, image of a copy cut inside its volume header", true, "header-cut", "map image");
}

void TestHfsPlusQuick::catalogOutOfReach()
{
    QFETCH(bool, advance);
    QFETCH(QString, damage);
    QFETCH(QString, layout);
    QFETCH(int, offset);
    QFETCH(int, nodeSize);
    const bool inMap = layout.startsWith(QLatin1String("map"));
    const bool image = layout.endsWith(QLatin1String("image"));
    hfsgen::VolumePlan plan = bigFilesPlan(QStringLiteral("Reach"), 3);
    plan.catalogNodeSize = uint32_t(nodeSize);
    const QString file = path("reach.img");
    const uint64_t start = inMap ? 2112 : 0;
    hfsgen::Layout volumeLayout;
    QString error;
    QVERIFY2(writeVolume(plan, file, start, &volumeLayout, &error), qPrintable(error));
    const uint64_t catalogStart = volumeLayout.blockOffset(volumeLayout.catalogExtents.first().first);
    uint64_t catalogSectors = 0;
    for (const auto &extent : volumeLayout.catalogExtents)
        catalogSectors += uint64_t(extent.second) * volumeLayout.blockSize / 512;
    const uint64_t headerStart = start * 512 + 1024;
    QVERIFY(catalogStart > headerStart + 512);

    uint64_t cutAt = 0;
    if (damage == QLatin1String("cut"))
        cutAt = catalogStart - 700;
    else if (damage == QLatin1String("cut-at"))
        cutAt = catalogStart;
    else if (damage == QLatin1String("cut-in"))
        cutAt = catalogStart + uint64_t(offset);
    else if (damage == QLatin1String("volume-in"))
        cutAt = start * 512 + uint64_t(offset);
    else if (damage == QLatin1String("header-cut"))
        cutAt = headerStart + 84;
    // What the source holds: an image only its whole sectors.
    const uint64_t held = image ? cutAt / 512 * 512 : cutAt;
    if (cutAt)
        QVERIFY(QFile::resize(file, qint64(held)));
    if (image)
        QVERIFY(partmapgen::AppendImageTrailer(file, inMap ? 9 : 7, uint32_t(held / 512), 512));

    QString expected;
    if (!cutAt) {
    } else if (held <= headerStart) {
        expected = QStringLiteral("Scan incomplete: the volume header lies past the end of the source (the source "
                                  "holds %1 bytes, the volume header starts at byte %2); no folder or file could "
                                  "be listed.")
                       .arg(held)
                       .arg(headerStart);
    } else if (held < headerStart + 512) {
        expected = QStringLiteral("Scan incomplete: the volume header is cut short: the source ends inside it (the "
                                  "source holds %1 bytes, the volume header starts at byte %2, and only %3 of its "
                                  "512 bytes are held); no folder or file could be listed.")
                       .arg(held)
                       .arg(headerStart)
                       .arg(held - headerStart);
    } else if (held <= catalogStart) {
        expected = QStringLiteral("Scan incomplete: the catalog lies past the end of the source (the source holds %1 "
                                  "bytes, the catalog starts at byte %2); no folder or file could be listed.")
                       .arg(held)
                       .arg(catalogStart);
    } else {
        expected = QStringLiteral("Scan incomplete: the catalog's first node is cut short: the source ends inside "
                                  "it (the source holds %1 bytes, the catalog starts at byte %2, and only %3 bytes "
                                  "of its first node are held); no folder or file could be listed.")
                       .arg(held)
                       .arg(catalogStart)
                       .arg(held - catalogStart);
    }
    if (damage == QLatin1String("bad")) {
        // Every sector of every catalog extent.
        badFrom = UINT64_MAX;
        badTo = 0;
        for (const auto &extent : volumeLayout.catalogExtents) {
            badFrom = qMin(badFrom, volumeLayout.blockOffset(extent.first));
            badTo = qMax(badTo, volumeLayout.blockOffset(extent.first + extent.second));
        }
        QVERIFY(badTo - badFrom < plan.totalBytes / 2);
        SetSectorFaultHook(badPatch);
        expected = QStringLiteral("Scan incomplete: the catalog could not be read (none of its %1 sector(s), from "
                                  "byte %2 on, would read); no folder or file could be listed.")
                       .arg(catalogSectors)
                       .arg(catalogStart);
    } else if (damage == QLatin1String("no-headers")) {
        QVERIFY(hfsgen::PokeBytes(file, 1024, QByteArray(512, 0)));
        QVERIFY(hfsgen::PokeBytes(file, plan.totalBytes - 1024, QByteArray(512, 0)));
    }

    // The record as the program finds it: the map's volume is named by its
    // entry ("disk"), also when its header cannot be read.
    DRIVEINFO *volume = nullptr;
    QString title;
    if (image) {
        IMAGETRAILER trailer{};
        QCOMPARE(ReadImageTrailerFile(QFile::encodeName(file).constData(), trailer), ImageTrailerStatus::Ok);
        DRIVEINFO *record = NewImageRecord(QFile::encodeName(file), trailer);
        AppendDriveRecord(record);
        const QList<DRIVEINFO *> volumes = ImageVolumes(record);
        QCOMPARE(volumes.size(), 1);
        volume = volumes.first();
        if (!inMap)
            volume->sectorCount = volume->sizeBytes / 512;
        title = inMap ? QStringLiteral("Volume : disk Selected") : QStringLiteral("Volume Image : %1 Selected").arg(file);
    } else if (inMap) {
        const DRIVEINFO *disk = ScannedDisk(file, QFileInfo(file).size() / 512);
        for (DRIVEINFO *r = DriveListHead; r && !volume; r = r->next)
            if (r->parentId == disk->id && r->sectorCount)
                volume = r;
        QVERIFY(volume);
        QCOMPARE(volume->firstSector, start);
        title = QStringLiteral("Volume : disk Selected");
    } else {
        volume = WholeFileVolume(file, false);
        volume->sectorCount = plan.totalBytes / 512;
        AppendDriveRecord(volume);
    }
    QString incomplete;
    const Result result = (advance ? RunAdvanceScan : RunQuickScan)(
        volume, 30000, [&](QMacFileSysThread &) { SourceIsImage = image && !inMap; },
        [&](QMacFileSysThread &engine) { incomplete = engine.IncompleteScanText(); });
    SetSectorFaultHook(nullptr);
    QVERIFY(result.finished);
    QVERIFY(result.items.isEmpty());

    QStringList states;
    for (const QStringList &log : result.logs)
        states << log.at(1);
    QVERIFY2(states.contains(QStringLiteral("No Data Found ")), qPrintable(states.join('\n')));
    // Advance Recovery scans what the copy holds of a volume whose header it
    // read; nothing else is scanned.
    const bool scanned = advance && held >= headerStart + 512 && damage != QLatin1String("bad");
    QList<QStringList> entries;
    for (const QStringList &log : result.logs)
        entries << log.mid(0, 2);
    const QStringList scan{image && !inMap ? QStringLiteral("Advance Recovery")
                                           : QStringLiteral("Formatted Media/Lost File Recovery"),
                           QStringLiteral("Process Started")};
    QCOMPARE(entries.contains(scan), scanned);
    if (!title.isEmpty())
        QCOMPARE(result.logs.first().at(0), title);
    const QStringList &end = result.logs.last();
    QCOMPARE(incomplete, expected);
    if (expected.isEmpty()) {
        QCOMPARE(end.at(1), QStringLiteral("Process Completed"));
        return;
    }
    QCOMPARE(end.at(1), expected);
    QVERIFY(end.at(2).startsWith(QLatin1String("Ended on : ")));
    // No pass began.
    QVERIFY(!states.contains(QStringLiteral("Process Completed")));
    QCOMPARE(states.count(QStringLiteral("Process Started")), scanned ? 1 : 0);
}

void TestHfsPlusQuick::copyEndingNearItsHeader_data()
{
    // bare: the volume fills the copy; map wrapper: an Apple map entry at
    // sector 64 holding an HFS wrapper whose embedded volume starts at
    // sector 150; bare wrapper: a wrapper filling the copy, its embedded
    // volume at sector 86.
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<qint64>("held");          // bytes the copy holds
    QTest::addColumn<uint>("sectorSize");
    QTest::addColumn<QString>("expected");

    // A bare copy that ends inside its header after the signature: the
    // header is cut short, as a mapped volume's is.
    const QString cutShort = QStringLiteral(
        "Scan incomplete: the %1 is cut short: the source ends inside it (the source holds %2 bytes, the %1 starts "
        "at byte 1024, and only %3 of its 512 bytes are held); no folder or file could be listed.");
    for (const char *fs : {"HFS", "HFS+", "HFSX"}) {
        const QString header = qstrcmp(fs, "HFS") == 0 ? QStringLiteral("master directory block")
                                                      : QStringLiteral("volume header");
        for (const qint64 held : {1026, 1300, 1535})
            QTest::addRow("bare %s copy of %lld bytes", fs, held)
                << "bare" << fs << held << 512u << cutShort.arg(header).arg(held).arg(held - 1024);
        QTest::addRow("bare %s copy of 1300 bytes, 4096-byte sectors", fs)
            << "bare" << fs << qint64(1300) << 4096u << cutShort.arg(header).arg(1300).arg(276);
    }
    // A wrapper copy that ends inside its embedded volume's first sector: the
    // embedded volume is there, its header lies past the end.
    const QString pastEnd = QStringLiteral(
        "Scan incomplete: the volume header lies past the end of the source (the source holds %1 bytes, the volume "
        "header starts at byte %2); no folder or file could be listed.");
    QTest::newRow("map wrapper copy ending inside its embedded volume's first sector")
        << "map wrapper" << "HFS+" << qint64(150 * 512 + 300) << 512u
        << pastEnd.arg(150 * 512 + 300).arg(150 * 512 + 1024);
    QTest::newRow("bare wrapper copy ending inside its embedded volume's first sector")
        << "bare wrapper" << "HFS+" << qint64(86 * 512 + 300) << 512u
        << pastEnd.arg(86 * 512 + 300).arg(86 * 512 + 1024);
}

void TestHfsPlusQuick::copyEndingNearItsHeader()
{
    QFETCH(QString, layout);
    QFETCH(QString, fileSystem);
    QFETCH(qint64, held);
    QFETCH(uint, sectorSize);
    QFETCH(QString, expected);

    const QString file = path(QStringLiteral("near-header.img"));
    QFile::remove(file);
    bool written = true;
    if (layout == QLatin1String("bare")) {
        if (fileSystem == QLatin1String("HFS"))
            written = partmapgen::WriteMasterDirectoryBlock(file, 0, partmapgen::MasterDirectoryBlock());
        else
            written = partmapgen::WriteHfsPlusHeader(file, 0, {fileSystem == QLatin1String("HFSX"), 4096, 100});
    } else {
        const uint64_t wrapper = layout == QLatin1String("map wrapper") ? 64 : 0;
        if (wrapper) {
            partmapgen::Disk disk;
            disk.sectorCount = 4000;
            disk.apm = {partmapgen::HfsEntry("W", 64, 3936)};
            written = partmapgen::WriteDisk(disk, file);
        }
        // Embedded at the wrapper + 6 + 8 x 10 sectors.
        written = written
                  && partmapgen::WriteMasterDirectoryBlock(file, wrapper * 512, partmapgen::WrapperBlock(10, 400))
                  && partmapgen::WriteHfsPlusHeader(file, (wrapper + 86) * 512, {false, 4096, 400});
    }
    QVERIFY(written);
    QVERIFY(QFile::resize(file, held));

    // The copy read as a device is (mzbench reads a file so): its volumes
    // as the program finds them.
    DRIVEINFO *device = NewDriveRecord();
    QVERIFY(SetPathField(device->devicePath, QFile::encodeName(file)));
    device->kind = DriveKindBlockStorage;
    device->bytesPerSector = sectorSize;
    device->sizeBytes = uint64_t(held);
    device->id = NextDriveId++;
    AppendDriveRecord(device);
    const QList<DRIVEINFO *> volumes = SourceVolumes(device);
    QCOMPARE(volumes.size(), 1);
    CurrentSectorSize = sectorSize;

    QString incomplete;
    const Result result = RunQuickScan(volumes.first(), 30000, {}, [&](QMacFileSysThread &engine) {
        incomplete = engine.IncompleteScanText();
    });
    QVERIFY(result.finished);
    QVERIFY(result.items.isEmpty());
    QCOMPARE(incomplete, expected);
    QCOMPARE(result.logs.last().at(1), expected);
}

QTEST_GUILESS_MAIN(TestHfsPlusQuick)
#include "tst_hfsplusquick.moc"
