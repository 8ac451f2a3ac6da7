// Extents-overflow lookups over hand-made HFS+ extents trees: order, forks,
// the fork whose records straddle two leaves, fLink chains, trees whose
// pointers loop or whose nodes lie about their records, and how many nodes
// a lookup reads along a chain of leaves.

#include "btreenodes.h"

#include "hfs/hfsglobals.h"
#include "hfs/hfsondisk.h"
#include "hfs/qmacfilesysthread.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QtTest>
#include <cstring>

using namespace btreenodes;
using Extents = QList<QPair<uint32_t, uint32_t>>;
Q_DECLARE_METATYPE(Extents)

namespace {

constexpr uint32_t NodeSize = 512;
constexpr uint32_t BlockSize = 512;
constexpr uint32_t TreeStartBlock = 4;   // the tree file begins at byte 2048
constexpr uint32_t F = 100;              // the file looked up

struct Tree {
    QList<QByteArray> nodes;   // node 0 (header, unused here) first
    uint32_t root = 1;
};

Extents run(uint32_t first, int count)
{
    Extents e;
    for (int i = 0; i < count; ++i)
        e << qMakePair(first + 10 * uint32_t(i), 1u);
    return e;
}

QByteArray leaf(uint32_t fLink, const QList<QByteArray> &records)
{
    return Node(NodeKindLeaf, 1, fLink, records, NodeSize);
}

QByteArray index(const QList<QByteArray> &records)
{
    return Node(NodeKindIndex, 2, 0, records, NodeSize);
}

// Three levels: file F's data fork first in the tree over three leaves
// (node 4 to 6), then file 300 in the third leaf and file 500 alone in the
// last one (node 7).
QList<QByteArray> deepTree()
{
    const QByteArray header(NodeSize, 0);
    const QByteArray deepA = leaf(5, {ExtentLeafRecord(0, F, 8, run(1, 8)), ExtentLeafRecord(0, F, 16, run(2, 8))});
    const QByteArray deepB = leaf(6, {ExtentLeafRecord(0, F, 24, run(3, 8)), ExtentLeafRecord(0, F, 32, run(4, 8))});
    const QByteArray deepC = leaf(7, {ExtentLeafRecord(0, F, 40, run(5, 2)), ExtentLeafRecord(0, 300, 8, run(9000, 8))});
    const QByteArray deepD = leaf(0, {ExtentLeafRecord(0, 500, 8, run(9500, 8))});
    return {header,
            index({ExtentIndexRecord(0, F, 8, 2), ExtentIndexRecord(0, 500, 8, 3)}),
            index({ExtentIndexRecord(0, F, 8, 4), ExtentIndexRecord(0, F, 24, 5),
                   ExtentIndexRecord(0, F, 40, 6)}),
            index({ExtentIndexRecord(0, 500, 8, 7)}),
            deepA, deepB, deepC, deepD};
}

// The reads of the tree's image, seen through the sector reader's seam.
QByteArray CountedPath;
int NodesRead = 0;
uint64_t BytesRead = 0;

bool countRead(const char *path, uint64_t, uint64_t size, uint64_t *)
{
    if (CountedPath == path) {
        ++NodesRead;
        BytesRead += size;
    }
    return false;
}

// A root over one leaf that leads, through fLinks, to count - 1 more: every
// key is file 50's, below F.
QList<QByteArray> chainBelowTheFork(int count)
{
    QList<QByteArray> nodes{QByteArray(NodeSize, 0), index({ExtentIndexRecord(0, 50, 8, 2)})};
    for (int i = 0; i < count; ++i) {
        const uint32_t next = i + 1 < count ? uint32_t(i + 3) : 0;
        nodes << leaf(next, {ExtentLeafRecord(0, 50, uint32_t(8 + 16 * i), run(7000, 8)),
                             ExtentLeafRecord(0, 50, uint32_t(16 + 16 * i), run(7100, 8))});
    }
    return nodes;
}

} // namespace

class TestHfsExtents : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void lookups_data();
    void lookups();
    void repeatable();
    void otherFilesOfADeepTree();
    void forwardWalk_data();
    void forwardWalk();

private:
    EXTENTNODE *lookup(const Tree &tree, uint8_t fork, uint32_t fileId = F);
    QTemporaryDir m_dir;
};

void TestHfsExtents::initTestCase()
{
    QVERIFY(m_dir.isValid());
    CurrentSectorSize = 512;
    PlainHfsVolume = 0;
    VolumeStartSector = 0;
}

void TestHfsExtents::cleanup()
{
    FreeExtentList(ExtentsFileExtentList);
    ExtentsFileExtentList = nullptr;
}

EXTENTNODE *TestHfsExtents::lookup(const Tree &tree, uint8_t fork, uint32_t fileId)
{
    const QString path = m_dir.filePath(QStringLiteral("tree.img"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return nullptr;
    file.write(QByteArray(int(TreeStartBlock * BlockSize), 0));
    for (const QByteArray &node : tree.nodes)
        file.write(node);
    file.write(QByteArray(4096, 0));
    file.close();

    // The mounted volume as the lookups see it.
    std::memset(VolumeHeaderCopy, 0, sizeof VolumeHeaderCopy);
    const uint32_t blockSize = BlockSize;
    std::memcpy(VolumeHeaderCopy + VhBlockSize, &blockSize, 4);
    FreeExtentList(ExtentsFileExtentList);
    ExtentsFileExtentList = NewExtentNode(TreeStartBlock, uint32_t(tree.nodes.size()));
    ExtentsNodeSize = NodeSize;
    ExtentsRootNode = tree.root;
    ScanTotalSectors = uint64_t(file.size()) / 512;
    SelectedDevicePath = QFile::encodeName(path);

    QMacFileSysThread engine;
    return engine.GetOverflowExtentsHFSPlus(fileId, fork);
}

static Extents toList(EXTENTNODE *head)
{
    Extents out;
    for (EXTENTNODE *e = head; e && out.size() < 100000; e = e->next)
        out << qMakePair(e->startBlock, e->blockCount);
    FreeExtentList(head);
    return out;
}

void TestHfsExtents::lookups_data()
{
    QTest::addColumn<QList<QByteArray>>("nodes");
    QTest::addColumn<uint>("root");
    QTest::addColumn<int>("fork");
    QTest::addColumn<Extents>("expected");
    const QByteArray header(NodeSize, 0);

    // One leaf: file 99, then F's data and resource records, then file 101.
    QTest::newRow("no records for the file")
        << QList<QByteArray>{header, leaf(0, {ExtentLeafRecord(0, 99, 8, run(1, 8))})} << 1u << 0 << Extents{};

    const QByteArray mixed = leaf(0, {
        ExtentLeafRecord(0, F, 8, run(1000, 8)),
        ExtentLeafRecord(0xFF, F, 8, run(1, 8)),
        ExtentLeafRecord(0xFF, F, 16, run(2, 8)),
        ExtentLeafRecord(0xFF, F, 24, run(3, 3)),
        ExtentLeafRecord(0, 101, 8, run(5000, 8)),
    });
    QTest::newRow("resource fork: 8 + 8 + 3, data records passed over")
        << QList<QByteArray>{header, mixed} << 1u << 0xFF << (run(1, 8) + run(2, 8) + run(3, 3));
    QTest::newRow("data fork of the same file")
        << QList<QByteArray>{header, mixed} << 1u << 0 << run(1000, 8);

    // Index over two leaves whose boundary falls inside F's data fork: the
    // second leaf's first key is (F, 0, 16), so the fork's first record lies
    // in the first leaf.
    const QByteArray leafA = leaf(3, {ExtentLeafRecord(0, 50, 8, run(7000, 8)), ExtentLeafRecord(0, F, 8, run(1, 8))});
    const QByteArray leafB = leaf(0, {ExtentLeafRecord(0, F, 16, run(2, 8)), ExtentLeafRecord(0, F, 24, run(3, 2)),
                                      ExtentLeafRecord(0, 200, 8, run(9000, 8))});
    const QByteArray root = index({ExtentIndexRecord(0, 50, 8, 2), ExtentIndexRecord(0, F, 16, 3)});
    QTest::newRow("fork straddling two leaves")
        << QList<QByteArray>{header, root, leafA, leafB} << 1u << 0 << (run(1, 8) + run(2, 8) + run(3, 2));
    QTest::newRow("fork that starts in the second leaf, found through fLink")
        << QList<QByteArray>{header, index({ExtentIndexRecord(0, 50, 8, 2), ExtentIndexRecord(0, F, 8, 3)}),
                             leaf(3, {ExtentLeafRecord(0, 50, 8, run(7000, 8))}), leafB}
        << 1u << 0 << (run(2, 8) + run(3, 2));
    QTest::newRow("file below the first index key has no records")
        << QList<QByteArray>{header, root, leafA, leafB} << 1u << 0xFF << Extents{};

    // The fork's records at the very start of the tree: its first record is
    // the first key of every index node above it.
    const QByteArray firstLeaf = leaf(3, {ExtentLeafRecord(0, F, 8, run(1, 8)), ExtentLeafRecord(0, F, 16, run(2, 8))});
    const QByteArray afterFirst = leaf(0, {ExtentLeafRecord(0, 200, 8, run(9000, 8))});
    QTest::newRow("fork whose first record is the tree's first key")
        << QList<QByteArray>{header, index({ExtentIndexRecord(0, F, 8, 2), ExtentIndexRecord(0, 200, 8, 3)}),
                             firstLeaf, afterFirst}
        << 1u << 0 << (run(1, 8) + run(2, 8));
    // Three levels, the fork's records first in the tree and spread over
    // three leaves.
    const QList<QByteArray> deep = deepTree();
    QTest::newRow("three levels: fork first in the tree, over three leaves")
        << deep << 1u << 0 << (run(1, 8) + run(2, 8) + run(3, 8) + run(4, 8) + run(5, 2));
    // The fork's records are the tree's last ones.
    QTest::newRow("fork whose records are the tree's last")
        << QList<QByteArray>{header, index({ExtentIndexRecord(0, 50, 8, 2), ExtentIndexRecord(0, F, 8, 3)}),
                             leaf(3, {ExtentLeafRecord(0, 50, 8, run(7000, 8))}),
                             leaf(0, {ExtentLeafRecord(0, F, 8, run(1, 8)), ExtentLeafRecord(0, F, 16, run(2, 8))})}
        << 1u << 0 << (run(1, 8) + run(2, 8));
    // A resource fork first in the tree; the data fork of the same file has
    // no records.
    const QList<QByteArray> resourceFirst{
        header, index({ExtentIndexRecord(0xFF, F, 8, 2), ExtentIndexRecord(0, 200, 8, 3)}),
        leaf(3, {ExtentLeafRecord(0xFF, F, 8, run(1, 8)), ExtentLeafRecord(0xFF, F, 16, run(2, 3))}), afterFirst};
    QTest::newRow("resource fork first in the tree") << resourceFirst << 1u << 0xFF << (run(1, 8) + run(2, 3));
    QTest::newRow("data fork of a file whose resource fork is first") << resourceFirst << 1u << 0 << Extents{};

    // An empty extent ends the fork.
    Extents withHole = run(1, 3);
    withHole << qMakePair(0u, 0u) << qMakePair(77u, 1u);
    QTest::newRow("empty extent ends the fork")
        << QList<QByteArray>{header, leaf(0, {ExtentLeafRecord(0, F, 8, withHole), ExtentLeafRecord(0, F, 9, run(5, 8))})}
        << 1u << 0 << run(1, 3);

    // Damaged trees end quietly.
    QTest::newRow("index node that points at itself")
        << QList<QByteArray>{header, index({ExtentIndexRecord(0, 1, 0, 1)})} << 1u << 0 << Extents{};
    QTest::newRow("leaf whose fLink points at itself")
        << QList<QByteArray>{header, leaf(1, {ExtentLeafRecord(0, F, 8, run(1, 8))})} << 1u << 0 << run(1, 8);
    QByteArray lying = leaf(0, {ExtentLeafRecord(0, F, 8, run(1, 8))});
    PutBig16(lying, 10, 0xFFFF);
    QTest::newRow("record count 0xFFFF") << QList<QByteArray>{header, lying} << 1u << 0 << run(1, 8);
    QByteArray outside = leaf(0, {ExtentLeafRecord(0, F, 8, run(1, 8)), ExtentLeafRecord(0, F, 16, run(2, 8))});
    PutBig16(outside, int(NodeSize) - 4, uint16_t(NodeSize - 20));   // record 1 runs off the node
    QTest::newRow("record running off the node end is skipped")
        << QList<QByteArray>{header, outside} << 1u << 0 << run(1, 8);
    QTest::newRow("child beyond the tree")
        << QList<QByteArray>{header, index({ExtentIndexRecord(0, 1, 0, 40)})} << 1u << 0 << Extents{};
    QTest::newRow("root beyond the tree") << QList<QByteArray>{header, mixed} << 9u << 0 << Extents{};
    QTest::newRow("node of another kind")
        << QList<QByteArray>{header, Node(NodeKindHeader, 0, 0, {}, NodeSize)} << 1u << 0 << Extents{};
}

void TestHfsExtents::lookups()
{
    QFETCH(QList<QByteArray>, nodes);
    QFETCH(uint, root);
    QFETCH(int, fork);
    QFETCH(Extents, expected);
    Tree tree{nodes, root};
    QCOMPARE(toList(lookup(tree, uint8_t(fork))), expected);
}

void TestHfsExtents::repeatable()
{
    const QByteArray header(NodeSize, 0);
    Tree tree{{header, leaf(0, {ExtentLeafRecord(0, F, 8, run(1, 8))})}, 1};
    QCOMPARE(toList(lookup(tree, 0)), run(1, 8));
    QCOMPARE(ExtentsRootNode, 1u);
    QMacFileSysThread engine;
    QCOMPARE(toList(engine.GetOverflowExtentsHFSPlus(F, 0)), run(1, 8));
}

void TestHfsExtents::otherFilesOfADeepTree()
{
    const Tree tree{deepTree(), 1};
    QCOMPARE(toList(lookup(tree, 0, 500)), run(9500, 8));
    QCOMPARE(toList(lookup(tree, 0, 300)), run(9000, 8));
    QCOMPARE(toList(lookup(tree, 0, 400)), Extents{});
    QCOMPARE(toList(lookup(tree, 0, 600)), Extents{});
    QCOMPARE(toList(lookup(tree, 0, 1)), Extents{});
    QCOMPARE(toList(lookup(tree, 0xFF, F)), Extents{});
}

void TestHfsExtents::forwardWalk_data()
{
    QTest::addColumn<QList<QByteArray>>("nodes");
    QTest::addColumn<uint>("fileId");
    QTest::addColumn<Extents>("expected");
    QTest::addColumn<int>("nodesRead");
    const QByteArray header(NodeSize, 0);

    QTest::newRow("chain of 2,000 leaves below the fork") << chainBelowTheFork(2000) << F << Extents{} << 3;
    QTest::newRow("chain of 2,000 leaves, file 50 itself")
        << chainBelowTheFork(2000) << 50u << [] {
               Extents all;
               for (int i = 0; i < 2000; ++i)
                   all << run(7000, 8) << run(7100, 8);
               return all;
           }() << 2001;

    // F's records over five leaves (3 to 7), the first after the leaf the
    // descent reaches; file 200 follows in leaf 8.
    QList<QByteArray> spread{header, QByteArray(), leaf(3, {ExtentLeafRecord(0, 50, 8, run(7000, 8))})};
    QList<QByteArray> rootKeys{ExtentIndexRecord(0, 50, 8, 2)};
    Extents forkRuns;
    for (int i = 0; i < 5; ++i) {
        const uint32_t start = uint32_t(8 + 16 * i);
        spread << leaf(uint32_t(4 + i), {ExtentLeafRecord(0, F, start, run(100 * uint32_t(i + 1), 8)),
                                         ExtentLeafRecord(0, F, start + 8, run(100 * uint32_t(i + 1) + 1, 8))});
        rootKeys << ExtentIndexRecord(0, F, start, uint32_t(3 + i));
        forkRuns << run(100 * uint32_t(i + 1), 8) << run(100 * uint32_t(i + 1) + 1, 8);
    }
    spread << leaf(0, {ExtentLeafRecord(0, 200, 8, run(9000, 8))});
    rootKeys << ExtentIndexRecord(0, 200, 8, 8);
    spread[1] = index(rootKeys);
    QTest::newRow("fork over five leaves after the descent's") << spread << F << forkRuns << 8;
    QTest::newRow("file after that fork, its record first in the next leaf") << spread << 200u << run(9000, 8) << 3;

    // The fork first in the tree, its first record the first key of every
    // index node above it, over three leaves.
    QTest::newRow("three levels, fork first in the tree")
        << deepTree() << F << (run(1, 8) + run(2, 8) + run(3, 8) + run(4, 8) + run(5, 2)) << 5;
}

// A lookup reads the leaf its descent reaches, the next one, and then only
// leaves that hold the fork's records.
void TestHfsExtents::forwardWalk()
{
    QFETCH(QList<QByteArray>, nodes);
    QFETCH(uint, fileId);
    QFETCH(Extents, expected);
    QFETCH(int, nodesRead);
    CountedPath = QFile::encodeName(m_dir.filePath(QStringLiteral("tree.img")));
    NodesRead = 0;
    BytesRead = 0;
    SetSectorFaultHook(countRead);
    const Extents found = toList(lookup(Tree{nodes, 1}, 0, fileId));
    SetSectorFaultHook(nullptr);
    QCOMPARE(found, expected);
    QCOMPARE(NodesRead, nodesRead);
    QCOMPARE(BytesRead, uint64_t(nodesRead) * NodeSize);
}

QTEST_GUILESS_MAIN(TestHfsExtents)
#include "tst_hfsextents.moc"
