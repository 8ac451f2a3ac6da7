// The pieces of Advance Recovery's node scan: the node sizes tried, the test
// of a candidate catalog node with its HFS and HFS+ votes, and the joining of
// valid nodes into fragments.

#include "btreenodes.h"

#include "hfs/catalognodescan.h"

#include <QtTest>

using namespace btreenodes;

// Lets NODESIZETABLE be held in a QVariant, which QTest data columns and comparisons require.
Q_DECLARE_METATYPE(NODESIZETABLE)

namespace {

// One fixed date for every record made here; file records take Date and Date + 1 as their two
// dates.
constexpr uint32_t Date = 3'500'000'000u;

// Kind -1 with height 1 makes a leaf; the index rows use kind 0 with height 2. The default size of
// 4096 is what the offsets poked at 4096 - 4 assume.
QByteArray plusLeaf(const QList<QByteArray> &records, uint32_t nodeSize = 4096)
{
    return Node(-1, 1, 0, records, nodeSize);
}

// A folder 20 under the root 2, its thread record, a file 21 inside folder 20, and that file's
// thread record.
QList<QByteArray> plusRecords()
{
    return {PlusFolderRecord(2, "Music", 20, Date), PlusThreadRecord(20, 2, "Music", true),
            PlusFileRecord(20, "Song.mp3", 21, 5000, {{100, 2}}, Date, Date + 1),
            PlusThreadRecord(21, 20, "Song.mp3", false)};
}

// The HFS counterparts, for 512-byte nodes; there is no thread record for the file.
QList<QByteArray> hfsRecords()
{
    return {HfsFolderRecord(2, "Music", 20, Date), HfsThreadRecord(20, 2, "Music", true),
            HfsFileRecord(20, "Song", 21, 5000, {{10, 2}}, Date, Date + 1)};
}

// The node with the 16-bit field at offset set to value.
QByteArray poked16(QByteArray node, int offset, uint16_t value)
{
    PutBig16(node, offset, value);
    return node;
}

// The node is taken by value, so the caller's array is left unchanged.
QByteArray poked8(QByteArray node, int offset, uint8_t value)
{
    node[offset] = char(value);
    return node;
}

} // namespace

class TestCatalogNodes : public QObject
{
    Q_OBJECT
private slots:
    void nodeSizeTable_data();
    void nodeSizeTable();
    void validate_data();
    void validate();
    void fieldsStayInsideTheirRecord();
    void join_data();
    void join();
};

void TestCatalogNodes::nodeSizeTable_data()
{
    QTest::addColumn<uint32_t>("first");
    QTest::addColumn<uint32_t>("sectorSize");
    QTest::addColumn<QList<uint32_t>>("leading");
    // With no size from the mount (0), 4096 and 8192 lead, followed by the ascending multiples of
    // the sector size.
    QTest::newRow("no size from the mount")
        << 0u << 512u << QList<uint32_t>{4096, 8192, 512, 1024, 1536, 2048, 2560, 3072, 3584, 4608, 5120};
    // A mounted size of 4096 gives the same start as no size at all; 8192 swaps places with 4096.
    QTest::newRow("4096 from the mount") << 4096u << 512u << QList<uint32_t>{4096, 8192, 512, 1024};
    QTest::newRow("8192 from the mount") << 8192u << 512u << QList<uint32_t>{8192, 4096, 512, 1024};
    QTest::newRow("HFS nodes") << 512u << 512u << QList<uint32_t>{512, 4096, 8192, 512, 1024, 1536};
    // The found size 2048 leads and is dropped from the ascending run, which skips from 1536 to
    // 2560. With 512 (the row above), the run still repeats 512.
    QTest::newRow("found size moves to the front")
        << 2048u << 512u << QList<uint32_t>{2048, 4096, 8192, 512, 1024, 1536, 2560};
    // With 2048-byte sectors, the run holds only multiples of 2048, and 4096 and 8192 are not
    // repeated after the two leading sizes.
    QTest::newRow("2048-byte sectors") << 0u << 2048u << QList<uint32_t>{4096, 8192, 2048, 6144, 10240, 12288};
}

void TestCatalogNodes::nodeSizeTable()
{
    QFETCH(uint32_t, first);
    QFETCH(uint32_t, sectorSize);
    QFETCH(QList<uint32_t>, leading);
    // Slots that hold 0 are unused and are skipped by the loop below.
    const NODESIZETABLE table = NodeSizeCandidates(first, sectorSize);
    for (int i = 0; i < leading.size(); ++i)
        QCOMPARE(table[size_t(i)], leading.at(i));
    // No size beyond 32 KiB is tried, and none wraps round to a small one.
    uint32_t largest = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        QVERIFY(table[i] <= LargestCatalogNodeSize);
        if (table[i] == 0)
            continue;
        QCOMPARE(table[i] % sectorSize, 0u);
        // The first four slots may repeat a size or be out of order, as in 512, 4096, 8192, 512
        // for HFS nodes. From index 4 on, each non-zero size must exceed the one before it.
        if (i >= 4) {
            QVERIFY2(table[i] > largest, "sizes after the leading ones only grow");
            largest = table[i];
        }
    }
    if (sectorSize == 2048)
        QCOMPARE(table[63], 0u);   // 2048 x 64 is far beyond 32 KiB
}

void TestCatalogNodes::validate_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<bool>("accepted");
    // The vote is compared only for accepted nodes.
    QTest::addColumn<int>("vote");

    const QByteArray plus = plusLeaf(plusRecords());
    const QByteArray hfs = Node(-1, 1, 0, hfsRecords(), 512);
    QTest::newRow("HFS+ leaf") << plus << true << int(VoteHfsPlus);
    QTest::newRow("HFS+ leaf of 8192 bytes") << plusLeaf(plusRecords(), 8192) << true << int(VoteHfsPlus);
    QTest::newRow("HFS leaf") << hfs << true << int(VoteHfs);
    // The same HFS records are rejected when the node size is 4096 instead of 512.
    QTest::newRow("HFS records in a 4096-byte node") << Node(-1, 1, 0, hfsRecords(), 4096) << false << 0;
    QTest::newRow("HFS+ index node")
        << Node(0, 2, 0, {PlusIndexRecord(1, "Untitled", 3), PlusIndexRecord(20, "Song.mp3", 4)}, 4096) << true
        << int(VoteHfsPlus);
    // The default HFS index key is 37 bytes. The rows below show that 36 is also accepted and 35
    // is not.
    QTest::newRow("HFS index keys of 37 bytes")
        << Node(0, 2, 0, {HfsIndexRecord(1, "After", 3), HfsIndexRecord(20, "Song", 4)}, 512) << true << int(VoteHfs);
    QTest::newRow("HFS index keys of 36 bytes")
        << Node(0, 2, 0, {HfsIndexRecord(1, "After", 3, 36), HfsIndexRecord(20, "Song", 4, 36)}, 512) << true
        << int(VoteHfs);
    QTest::newRow("HFS index keys of 35 bytes")
        << Node(0, 2, 0, {HfsIndexRecord(1, "After", 3, 35), HfsIndexRecord(20, "Song", 4, 35)}, 512) << false << 0;
    // hfsutils counts the pad byte of a key whose name has an even length.
    QByteArray padded = HfsFileRecord(20, "Song.mp3", 22, 5000, {{10, 2}}, Date, Date);
    // An 8-byte name gives a key length of 14, so 15 includes the pad byte and 16 (the next row)
    // is rejected.
    QCOMPARE(int(padded[0]), 14);
    QTest::newRow("HFS key length with its pad byte")
        << Node(-1, 1, 0, {poked8(padded, 0, 15)}, 512) << true << int(VoteHfs);
    QTest::newRow("HFS key length two beyond its name")
        << Node(-1, 1, 0, {poked8(padded, 0, 16)}, 512) << false << 0;
    // 31 bytes is the longest HFS name accepted; 32 is rejected.
    QTest::newRow("HFS name of 31 bytes")
        << Node(-1, 1, 0, {HfsFileRecord(20, QByteArray(31, 'n'), 22, 5000, {{10, 2}}, Date, Date)}, 512) << true
        << int(VoteHfs);
    QTest::newRow("HFS name of 32 bytes")
        << Node(-1, 1, 0, {HfsFileRecord(20, QByteArray(32, 'n'), 22, 5000, {{10, 2}}, Date, Date)}, 512) << false
        << 0;
    // Eight zero bytes for the type and creator still pass.
    QTest::newRow("HFS file without type and creator")
        << Node(-1, 1, 0, {HfsFileRecord(20, "Song", 22, 5000, {{10, 2}}, Date, Date, QByteArray(8, 0))}, 512)
        << true << int(VoteHfs);
    QTest::newRow("HFS file ID in the special range")
        << Node(-1, 1, 0, {HfsFileRecord(20, "Song", 7, 5000, {{10, 2}}, Date, Date)}, 512) << false << 0;
    // HFS+ names are counted in UTF-16 units: 255 passes and 256 is rejected.
    QTest::newRow("HFS+ name of 255 units")
        << plusLeaf({PlusFileRecord(20, QString(255, QLatin1Char('n')), 21, 5000, {{100, 2}}, Date, Date)}) << true
        << int(VoteHfsPlus);
    QTest::newRow("HFS+ name of 256 units")
        << plusLeaf({PlusFileRecord(20, QString(256, QLatin1Char('n')), 21, 5000, {{100, 2}}, Date, Date)}) << false
        << 0;
    // The count of 3 is accepted only together with flag 0x0010; with flags 0, the next row
    // rejects it as a reserved field.
    QTest::newRow("HFSX folder with its subfolder count")
        << plusLeaf({PlusFolderRecord(2, "Music", 20, Date, 0x0010, 3)}) << true << int(VoteHfsPlus);
    QTest::newRow("HFS+ folder with a non-zero reserved field")
        << plusLeaf({PlusFolderRecord(2, "Music", 20, Date, 0, 3)}) << false << 0;
    QTest::newRow("HFS+ file with a non-zero reserved field")
        << plusLeaf({poked16(PlusFileRecord(20, "Song", 21, 5000, {{100, 2}}, Date, Date), 16 + 4, 1)}) << false << 0;
    // The true key length is 4 + 2 + 8 = 14, so 15 does not match the name.
    QTest::newRow("HFS+ key length that is not its name's")
        << plusLeaf({poked16(PlusFileRecord(20, "Song", 21, 5000, {{100, 2}}, Date, Date), 0, 15)}) << false << 0;
    QTest::newRow("HFS+ key length 65535")
        << plusLeaf({poked16(PlusFileRecord(20, "Song", 21, 5000, {{100, 2}}, Date, Date), 0, 0xFFFF)}) << false << 0;
    QTest::newRow("record type 5")
        << plusLeaf({poked16(PlusFileRecord(20, "Song", 21, 5000, {{100, 2}}, Date, Date), 16, 5)}) << false << 0;
    QTest::newRow("parent ID in the special range")
        << plusLeaf({PlusFileRecord(5, "Song", 21, 5000, {{100, 2}}, Date, Date)}) << false << 0;
    QTest::newRow("parent ID 0") << plusLeaf({PlusFileRecord(0, "Song", 21, 5000, {{100, 2}}, Date, Date)}) << false
                                 << 0;

    // The descriptor and the offset table.
    QTest::newRow("header node kind") << poked8(plus, 8, 1) << false << 0;
    QTest::newRow("leaf of height 2") << poked8(plus, 9, 2) << false << 0;
    QTest::newRow("leaf of height 0") << poked8(plus, 9, 0) << false << 0;
    QTest::newRow("index node of height 1")
        << Node(0, 1, 0, {PlusIndexRecord(1, "A", 3), PlusIndexRecord(20, "B", 4)}, 4096) << false << 0;
    // An index node needs at least two records.
    QTest::newRow("index node with one record") << Node(0, 2, 0, {PlusIndexRecord(1, "A", 3)}, 4096) << false << 0;
    QTest::newRow("reserved descriptor field") << poked16(plus, 12, 1) << false << 0;
    QTest::newRow("no records") << poked16(plus, 10, 0) << false << 0;
    QTest::newRow("more records than fit") << poked16(plus, 10, 200) << false << 0;
    QTest::newRow("record count 65535") << poked16(plus, 10, 0xFFFF) << false << 0;
    // The offset table sits at the end of the node: 4096 - 2 holds record 0's offset and 4096 - 4
    // holds record 1's, so adding 1 makes it odd.
    QTest::newRow("odd record offset") << poked16(plus, 4096 - 4, GetBig16(plus, 4096 - 4) + 1) << false << 0;
    // 14 is where record 0 starts, just after the descriptor, so record 1 no longer comes after
    // it.
    QTest::newRow("offsets out of order") << poked16(plus, 4096 - 4, 14) << false << 0;
    // The short thread record is cut to 16 bytes, leaving little past its 10-byte key.
    QTest::newRow("leaf record of 16 bytes")
        << plusLeaf({PlusThreadRecord(20, 2, "A", true).left(16)}) << false << 0;
    // Four records need a five-entry table, 4086 to 4095; its last entry, the free-space offset at
    // 4086, is set to 4088, inside the table.
    QTest::newRow("free space offset over the offset table")
        << poked16(plus, 4096 - 2 - 2 * 4, 4096 - 2 * 4 - 2 + 2) << false << 0;
    QTest::newRow("too small to be a node") << QByteArray(15, 0) << false << 0;
    QTest::newRow("zeros") << QByteArray(4096, 0) << false << 0;
}

void TestCatalogNodes::validate()
{
    QFETCH(QByteArray, node);
    QFETCH(bool, accepted);
    QFETCH(int, vote);
    uint8_t got = 0xEE;
    BTreeNodeDescriptor descriptor;
    QCOMPARE(ValidateCatalogNode(ByteView(node), got, &descriptor), accepted);
    if (accepted)
        QCOMPARE(int(got), vote);
    // The record count is filled in even for rejected nodes, including the 15-byte and all-zero
    // ones.
    if (node.size() >= 14)
        QCOMPARE(descriptor.numRecords, GetBig16(node, 10));
}

void TestCatalogNodes::fieldsStayInsideTheirRecord()
{
    // A folder record cut before its reserved field at +84: where the field
    // would be, the next record holds zeros (the low half of its key's parent
    // ID and its empty name), so a read across the record boundary would
    // accept the node.
    const QByteArray cut = PlusFolderRecord(2, "Music", 20, Date).left(8 + 10 + 80);
    // A parent of 0x10000 keeps the key's parent ID non-zero.
    const QByteArray next = PlusThreadRecord(0x10000, 2, "Music", true);
    QByteArray node = plusLeaf({cut, next});
    uint8_t vote = 0;
    QVERIFY(!ValidateCatalogNode(ByteView(node), vote));
    // Whole, the same records pass.
    node = plusLeaf({PlusFolderRecord(2, "Music", 20, Date), next});
    QVERIFY(ValidateCatalogNode(ByteView(node), vote));
}

void TestCatalogNodes::join_data()
{
    QTest::addColumn<QList<int>>("votes");     // of consecutive 4096-byte nodes from sector 100
    QTest::addColumn<int>("gapAfterFirst");    // sectors between the first and the second node
    QTest::addColumn<int>("secondSize");       // node size of the nodes after the first
    QTest::addColumn<QList<int>>("fragmentSectors");
    QTest::addColumn<QList<int>>("fragmentVotes");
    // An undecided node (2) after an HFS+ node (0) joins its fragment: 8 + 8 = 16 sectors, with
    // vote 0.
    QTest::newRow("HFS+ then undecided") << QList<int>{0, 2} << 0 << 4096 << QList<int>{16} << QList<int>{0};
    // An undecided first node takes the HFS vote of the node after it.
    QTest::newRow("undecided then HFS") << QList<int>{2, 1} << 0 << 4096 << QList<int>{16} << QList<int>{1};
    // Opposite votes split into two 8-sector fragments.
    QTest::newRow("HFS+ then HFS") << QList<int>{0, 1} << 0 << 4096 << QList<int>{8, 8} << QList<int>{0, 1};
    // The undecided node and the HFS+ node join as 16 sectors; the HFS node then starts a new
    // fragment.
    QTest::newRow("undecided, HFS+, HFS") << QList<int>{2, 0, 1} << 0 << 4096 << QList<int>{16, 8}
                                          << QList<int>{0, 1};
    // A one-sector gap splits two nodes even when their votes match.
    QTest::newRow("a gap") << QList<int>{0, 0} << 1 << 4096 << QList<int>{8, 8} << QList<int>{0, 0};
    // A change of node size starts a new fragment of 16 sectors.
    QTest::newRow("another node size") << QList<int>{0, 0} << 0 << 8192 << QList<int>{8, 16} << QList<int>{0, 0};
}

void TestCatalogNodes::join()
{
    QFETCH(QList<int>, votes);
    QFETCH(int, gapAfterFirst);
    QFETCH(int, secondSize);
    QFETCH(QList<int>, fragmentSectors);
    QFETCH(QList<int>, fragmentVotes);
    std::vector<FRAGMENTNODE> fragments;
    uint64_t at = 100;
    for (int i = 0; i < votes.size(); ++i) {
        const uint32_t size = i == 0 ? 4096 : uint32_t(secondSize);
        // The arguments are the start sector, the node size in bytes, its sector count and its
        // vote.
        JoinFragment(fragments, at, size, size / 512, uint8_t(votes.at(i)));
        // The next node starts right after this one, plus the gap, which applies only after the
        // first node.
        at += size / 512 + (i == 0 ? uint64_t(gapAfterFirst) : 0);
    }
    QCOMPARE(int(fragments.size()), fragmentSectors.size());
    uint64_t start = 100;
    for (size_t i = 0; i < fragments.size(); ++i) {
        QCOMPARE(int(fragments[i].sectorCount), fragmentSectors.at(int(i)));
        QCOMPARE(int(fragments[i].vote), fragmentVotes.at(int(i)));
        if (i > 0 && gapAfterFirst)
            start += uint64_t(gapAfterFirst);
        QCOMPARE(fragments[i].startSector, start);
        start += fragments[i].sectorCount;
    }
}

QTEST_GUILESS_MAIN(TestCatalogNodes)
#include "tst_catalognodes.moc"
