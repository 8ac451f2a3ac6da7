// Decoders of the HFS structures: host-order copies of the MDB and the volume
// header, record offsets, and catalog records that do or do not fit in their
// node.

#include "btreenodes.h"

#include "hfs/hfsondisk.h"
#include "media/mediaglobals.h"

#include <QtTest>

using namespace btreenodes;

class TestHfsOnDisk : public QObject
{
    Q_OBJECT
private slots:
    void headerCopies();
    void recordOffsets();
    void catalogRecords_data();
    void catalogRecords();
    void longNameCapped();
    void composedNameCapped_data();
    void composedNameCapped();
    void nameEncodings_data();
    void nameEncodings();
    void linkKeys_data();
    void linkKeys();
};

void TestHfsOnDisk::headerCopies()
{
    QByteArray vh(512, 0);
    vh[0] = 'H';
    vh[1] = '+';
    PutBig32(vh, VhFileCount, 123456);
    PutBig32(vh, VhBlockSize, 4096);
    PutBig32(vh, VhCatalogFork + ForkTotalBlocks, 77);
    PutBig32(vh, VhCatalogFork + ForkExtents + 8, 0xA1B2C3D4);   // second extent's start
    PutBig32(vh, VhStartupFork + ForkExtents + 60, 9);          // last word of the header
    vh.replace(80, 4, "FNDR");
    auto *bytes = reinterpret_cast<uint8_t *>(vh.data());
    SwapVolumeHeader(bytes);
    QCOMPARE(HostField32(bytes, VhFileCount), 123456u);
    QCOMPARE(HostField32(bytes, VhBlockSize), 4096u);
    QCOMPARE(HostField32(bytes, VhCatalogFork + ForkTotalBlocks), 77u);
    QCOMPARE(HostField32(bytes, VhCatalogFork + ForkExtents + 8), 0xA1B2C3D4u);
    QCOMPARE(HostField32(bytes, VhStartupFork + ForkExtents + 60), 9u);
    QCOMPARE(vh.left(2), QByteArray("H+"));            // signature and Finder info stay
    QCOMPARE(vh.mid(80, 4), QByteArray("FNDR"));

    QByteArray mdb(MasterDirectoryBlockSize, 0);
    mdb[0] = 'B';
    mdb[1] = 'D';
    PutBig32(mdb, MdbAlBlkSiz, 1536);
    PutBig16(mdb, MdbAlBlSt, 5);
    PutBig32(mdb, MdbFilCnt, 42);
    PutBig32(mdb, MdbCTFlSize, 32256);
    PutBig16(mdb, MdbCTExtRec + 8, 10);   // third extent's start
    PutBig16(mdb, MdbCTExtRec + 10, 20);
    mdb[36] = 4;                          // the volume name stays
    mdb.replace(37, 4, "Name");
    auto *m = reinterpret_cast<uint8_t *>(mdb.data());
    SwapMasterDirectoryBlock(m);
    QCOMPARE(HostField32(m, MdbAlBlkSiz), 1536u);
    QCOMPARE(HostField16(m, MdbAlBlSt), uint16_t(5));
    QCOMPARE(HostField32(m, MdbFilCnt), 42u);
    QCOMPARE(HostField32(m, MdbCTFlSize), 32256u);
    QCOMPARE(HostField16(m, MdbCTExtRec + 8), uint16_t(10));
    QCOMPARE(HostField16(m, MdbCTExtRec + 10), uint16_t(20));
    QCOMPARE(mdb.mid(36, 5), QByteArray("\x04Name"));
}

void TestHfsOnDisk::recordOffsets()
{
    QByteArray node = Node(NodeKindLeaf, 1, 0, {QByteArray(10, 'a'), QByteArray(10, 'b')}, 512);
    const ByteView view(node);
    uint16_t offset = 0;
    QVERIFY(NodeRecordOffset(view, 0, offset));
    QCOMPARE(offset, uint16_t(14));
    QVERIFY(NodeRecordOffset(view, 1, offset));
    QCOMPARE(offset, uint16_t(24));
    QVERIFY(NodeEndsInFourteen(view));
    // The table may not reach into the descriptor, whatever the record count says.
    QVERIFY(NodeRecordOffset(view, 248, offset));
    QVERIFY(!NodeRecordOffset(view, 249, offset));
    QVERIFY(!NodeRecordOffset(view, 0xFFFF, offset));
    QVERIFY(!NodeRecordOffset(ByteView(node.constData(), 15), 0, offset));
}

// An HFS+ catalog key for parent 2 and name, then the record.
static QByteArray plusRecord(const QString &name, uint16_t type, int recordBytes, int nameLengthField = -1)
{
    QByteArray key(8 + 2 * name.size(), 0);
    PutBig16(key, 0, uint16_t(6 + 2 * name.size()));
    PutBig32(key, 2, 2);
    PutBig16(key, 6, uint16_t(nameLengthField < 0 ? name.size() : nameLengthField));
    for (int i = 0; i < name.size(); ++i)
        PutBig16(key, 8 + 2 * i, name.at(i).unicode());
    QByteArray record(recordBytes, 0);
    PutBig16(record, 0, type);
    if (recordBytes >= 16)
        PutBig32(record, 8, 4242);
    return key + record;
}

void TestHfsOnDisk::catalogRecords_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<int>("check");     // RecordCheck of the name
    QTest::addColumn<bool>("fileFits");   // 248 bytes from the record start lie in the node
    QTest::addColumn<QString>("name");

    const int nodeSize = 512;
    // A file record that ends just before the offset table is kept.
    const QByteArray fileRecord = plusRecord("Song.mp3", 2, HfsPlusFileRecordSize);
    const int room = nodeSize - 14 - 4;   // two table entries
    QByteArray nearEnd = Node(NodeKindLeaf, 1, 0, {QByteArray(room - fileRecord.size(), 0)}, nodeSize);
    nearEnd.replace(14 + room - fileRecord.size(), fileRecord.size(), fileRecord);
    PutBig16(nearEnd, 10, 2);
    PutBig16(nearEnd, nodeSize - 4, uint16_t(14 + room - fileRecord.size()));
    QTest::newRow("file record near the node end") << nearEnd << int(RecordCheck::Ok) << true << "Song.mp3";

    // A file record whose last bytes would lie past the node's end: skipped.
    QTest::newRow("file record past the node end")
        << Node(NodeKindLeaf, 1, 0, {QByteArray(386, 0), plusRecord("Song.mp3", 2, 80)}, nodeSize)
        << int(RecordCheck::Ok) << false << "Song.mp3";

    // A name that claims more units than the node holds.
    QTest::newRow("name length 600") << Node(NodeKindLeaf, 1, 0, {QByteArray(14, 0), plusRecord("A", 1, 88, 600)}, nodeSize)
                                     << int(RecordCheck::LeaveNode) << true << "";
    QTest::newRow("name past the node end")
        << Node(NodeKindLeaf, 1, 0, {QByteArray(14, 0), plusRecord("A", 1, 88, 250)}, nodeSize)
        << int(RecordCheck::SkipRecord) << true << "";
}

void TestHfsOnDisk::catalogRecords()
{
    QFETCH(QByteArray, node);
    QFETCH(int, check);
    QFETCH(bool, fileFits);
    QFETCH(QString, name);
    const ByteView view(node);
    uint16_t offset = 0;
    QVERIFY(NodeRecordOffset(view, 1, offset));
    CatalogKey key;
    QCOMPARE(DecodeCatalogKey(view, offset, false, key), RecordCheck::Ok);
    QCOMPARE(key.parentId, 2u);
    QString decoded;
    QCOMPARE(int(DecodeCatalogName(view, key, false, decoded)), check);
    QCOMPARE(decoded, name);
    CatalogFile file;
    QCOMPARE(DecodeCatalogFile(view, key, false, file), fileFits);
    if (fileFits)
        QCOMPARE(file.fileId, 4242u);
}

void TestHfsOnDisk::longNameCapped()
{
    // A key may claim up to 512 units; 511 are kept so that a zero unit
    // always ends the stored name.
    const QString name(512, QLatin1Char('n'));
    const QByteArray node = Node(NodeKindLeaf, 1, 0, {plusRecord(name, 1, 16)}, 4096);
    const ByteView view(node);
    uint16_t offset = 0;
    QVERIFY(NodeRecordOffset(view, 0, offset));
    CatalogKey key;
    QCOMPARE(DecodeCatalogKey(view, offset, false, key), RecordCheck::Ok);
    QString decoded;
    QCOMPARE(DecodeCatalogName(view, key, false, decoded), RecordCheck::Ok);
    QCOMPARE(decoded, name.left(511));
    CatalogFolder folder;
    QVERIFY(DecodeCatalogFolder(view, key, false, folder));
    QCOMPARE(folder.folderId, 4242u);
}

void TestHfsOnDisk::composedNameCapped_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("listed");
    auto repeat = [](const QString &text, int times) {
        QString out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    // A name is composed whole, then cut: 512 stored units of e and an
    // accent are 256 composed letters.
    QTest::newRow("decomposed name of 512 units") << repeat(QStringLiteral("e\u0301"), 256)
                                                  << repeat(QStringLiteral("\u00e9"), 256);
    // Letters that composing spells in two (composition exclusions) make a
    // name longer than it was stored: it is cut at 511 units.
    const QString qa = QStringLiteral("\u0958");
    QTest::newRow("name that grows when composed") << repeat(qa, 300)
                                                   << repeat(QStringLiteral("\u0915\u093c"), 255) + QStringLiteral("\u0915");
    // A cut never leaves half a surrogate pair: U+1D15E composes to two
    // letters outside the BMP (four units).
    const QString halfNote = QString::fromUcs4(U"\U0001D15E");
    const QString composedNote = QString::fromUcs4(U"\U0001D157\U0001D165");
    QTest::newRow("cut between two units of a pair")
        << repeat(halfNote, 256) << repeat(composedNote, 127) + QString::fromUcs4(U"\U0001D157");
}

void TestHfsOnDisk::composedNameCapped()
{
    QFETCH(QString, stored);
    QFETCH(QString, listed);
    const QByteArray node = Node(NodeKindLeaf, 1, 0, {plusRecord(stored, 1, 16)}, 4096);
    const ByteView view(node);
    uint16_t offset = 0;
    QVERIFY(NodeRecordOffset(view, 0, offset));
    CatalogKey key;
    QCOMPARE(DecodeCatalogKey(view, offset, false, key), RecordCheck::Ok);
    QString decoded;
    QCOMPARE(DecodeCatalogName(view, key, false, decoded), RecordCheck::Ok);
    QVERIFY(decoded.size() <= int(StoredNameMaxUnits));
    QCOMPARE(decoded, listed);
}

void TestHfsOnDisk::nameEncodings_data()
{
    QTest::addColumn<bool>("plainHfs");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("name");

    auto hfs = [](const QByteArray &name) { return HfsFolderRecord(2, name, 4242, 0); };
    // Plain HFS keys hold Mac OS Roman bytes.
    QTest::newRow("HFS ASCII") << true << hfs("Music") << QStringLiteral("Music");
    QTest::newRow("HFS e acute") << true << hfs("Caf\x8E") << QStringLiteral("Caf\u00e9");
    QTest::newRow("HFS symbols Latin-1 lacks") << true << hfs("\xAA\xB7\xBD") << QStringLiteral("\u2122\u2211\u03a9");
    QTest::newRow("HFS accented capitals") << true << hfs("\xE7\xE9\xEE") << QStringLiteral("\u00c1\u00c8\u00d3");
    QTest::newRow("HFS Apple logo and 0xFF") << true << hfs("\xF0\xFF") << QStringLiteral("\uf8ff\u02c7");
    QTest::newRow("HFS name ends at a zero byte") << true << hfs(QByteArray("Caf\x8E\0x", 6)) << QStringLiteral("Caf\u00e9");
    // HFS+ keys are UTF-16 already: a unit of 0x8E stays what it is.
    QTest::newRow("HFS+ units untouched") << false << PlusFolderRecord(2, QStringLiteral("Caf\u008e\u00e9"), 4242, 0)
                                          << QStringLiteral("Caf\u008e\u00e9");
    // HFS+ stores names decomposed; they are listed composed.
    QTest::newRow("HFS+ decomposed accents") << false
        << PlusFolderRecord(2, QStringLiteral("Cafe\u0301 E\u0301te\u0301"), 4242, 0)
        << QStringLiteral("Caf\u00e9 \u00c9t\u00e9");
    QTest::newRow("HFS+ private folder's zero units") << false
        << PlusFolderRecord(2, QString(4, QChar(0)) + QStringLiteral("HFS+ Private Data"), 4242, 0)
        << QStringLiteral("HFS+ Private Data");
}

void TestHfsOnDisk::nameEncodings()
{
    QFETCH(bool, plainHfs);
    QFETCH(QByteArray, record);
    QFETCH(QString, name);
    const QByteArray node = Node(NodeKindLeaf, 1, 0, {record}, 512);
    const ByteView view(node);
    uint16_t offset = 0;
    QVERIFY(NodeRecordOffset(view, 0, offset));
    CatalogKey key;
    QCOMPARE(DecodeCatalogKey(view, offset, plainHfs, key), RecordCheck::Ok);
    QString decoded;
    QCOMPARE(DecodeCatalogName(view, key, plainHfs, decoded), RecordCheck::Ok);
    QCOMPARE(decoded, name);
    CatalogFolder folder;
    QVERIFY(DecodeCatalogFolder(view, key, plainHfs, folder));
    QCOMPARE(folder.folderId, 4242u);
}

void TestHfsOnDisk::linkKeys_data()
{
    // The names a hard link's data go by: "iNode" and the number its link
    // records carry, spelled as they spell it; and the hidden folder's name
    // with its zero units.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("linkData");
    QTest::addColumn<uint>("number");
    QTest::addColumn<bool>("linkFolder");
    const QString hidden = QString(4, QChar(0)) + QStringLiteral("HFS+ Private Data");
    QTest::newRow("iNode0") << "iNode0" << true << 0u << false;
    QTest::newRow("iNode717020673") << "iNode717020673" << true << 717020673u << false;
    QTest::newRow("largest number") << "iNode4294967295" << true << 4294967295u << false;
    QTest::newRow("number past 32 bits") << "iNode4294967296" << false << 0u << false;
    QTest::newRow("eleven digits") << "iNode00000000001" << false << 0u << false;
    QTest::newRow("leading zero") << "iNode012" << false << 0u << false;
    QTest::newRow("no number") << "iNode" << false << 0u << false;
    QTest::newRow("not a digit") << "iNode12a" << false << 0u << false;
    QTest::newRow("lower case") << "inode12" << false << 0u << false;
    QTest::newRow("hidden folder") << hidden << false << 0u << true;
    QTest::newRow("its name without the zero units") << "HFS+ Private Data" << false << 0u << false;
    QTest::newRow("directory links' hidden folder")
        << QString(4, QChar(0)) + QStringLiteral("HFS+ Private Directory Data\r") << false << 0u << false;
}

void TestHfsOnDisk::linkKeys()
{
    QFETCH(QString, name);
    QFETCH(bool, linkData);
    QFETCH(uint, number);
    QFETCH(bool, linkFolder);
    const QByteArray node = Node(NodeKindLeaf, 1, 0, {PlusFolderRecord(2, name, 4242, 0)}, 512);
    const ByteView view(node);
    uint16_t offset = 0;
    QVERIFY(NodeRecordOffset(view, 0, offset));
    CatalogKey key;
    QCOMPARE(DecodeCatalogKey(view, offset, false, key), RecordCheck::Ok);
    uint32_t n = 0;
    QCOMPARE(LinkTargetNumber(view, key, n), linkData);
    if (linkData)
        QCOMPARE(n, number);
    QCOMPARE(IsFilePrivateFolderKey(view, key), linkFolder);
}

QTEST_GUILESS_MAIN(TestHfsOnDisk)
#include "tst_hfsondisk.moc"
