// Telling the scanned volume from another by its header: each field that
// names a volume makes another volume of it, each field that mounting or
// writing changes only a changed one, for the volume header of HFS+ and the
// master directory block of HFS; a header's host-order copy turned back into
// its bytes on disk.

#include "btreenodes.h"

#include "hfs/hfsondisk.h"
#include "hfs/volumeidentity.h"

#include <QtTest>

using namespace btreenodes;

// Builds an HFS+ volume header and an HFS master directory block in their on-disk form, makes
// variants by flipping chosen bytes, and checks that CompareVolumeHeaders puts each pair into
// Same, Changed, Other or NoHeader and names the differing fields. A second test turns each header
// into its host-order copy with SwapVolumeHeader or SwapMasterDirectoryBlock and checks that
// VolumeHeaderOnDisk gives back the original bytes. It also checks that SetVolumeIdentity keeps
// those bytes, the header offsets and the compare function in a SOURCESTATE. The VolumeMatch
// registration lets the match be a data column.
Q_DECLARE_METATYPE(VolumeMatch)

namespace {

// An HFS+ volume header as it lies on disk.
QByteArray volumeHeader()
{
    QByteArray vh(512, 0);
    vh[0] = 'H';
    vh[1] = '+';
    PutBig16(vh, 2, 4);
    PutBig32(vh, 4, 0x00000100);                 // attributes: unmounted
    PutBig32(vh, 16, 3'600'000'000u);            // creation date
    PutBig32(vh, 20, 3'600'000'500u);            // modification date
    PutBig32(vh, VhFileCount, 12);
    PutBig32(vh, VhBlockSize, 4096);
    PutBig32(vh, VhTotalBlocks, 2048);
    PutBig32(vh, 48, 1000);                      // free blocks
    PutBig32(vh, 68, 7);                         // write count
    PutBig32(vh, VhExtentsFork + ForkExtents, 3);
    PutBig32(vh, VhExtentsFork + ForkExtents + 4, 2);
    PutBig32(vh, VhCatalogFork + ForkExtents, 5);
    PutBig32(vh, VhCatalogFork + ForkExtents + 4, 8);
    PutBig32(vh, VhCatalogFork + ForkExtents + 8, 40);
    PutBig32(vh, VhCatalogFork + ForkExtents + 12, 4);
    return vh;
}

// An HFS master directory block as it lies on disk.
QByteArray masterDirectoryBlock()
{
    QByteArray mdb(MasterDirectoryBlockSize, 0);
    mdb[0] = 'B';
    mdb[1] = 'D';
    PutBig32(mdb, 2, 3'500'000'000u);            // drCrDate
    PutBig32(mdb, 6, 3'500'000'900u);            // drLsMod
    PutBig16(mdb, 10, 0x0100);                   // drAtrb
    PutBig16(mdb, 18, 1600);                     // drNmAlBlks
    PutBig32(mdb, MdbAlBlkSiz, 512);
    PutBig16(mdb, 34, 300);                      // drFreeBks
    PutBig32(mdb, 70, 21);                       // drWrCnt
    PutBig16(mdb, MdbXTExtRec, 2);
    PutBig16(mdb, MdbXTExtRec + 2, 4);
    PutBig16(mdb, MdbCTExtRec, 6);
    PutBig16(mdb, MdbCTExtRec + 2, 12);
    return mdb;
}

// Each of the width bytes is XORed with 0x5A, so every byte differs from before whatever its
// value, zero included. The array is taken by value, so the caller's header is never touched, and
// nested calls change several fields of one copy.
QByteArray changed(QByteArray bytes, int offset, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = char(bytes.at(offset + i) ^ 0x5A);
    return bytes;
}

} // namespace

class TestVolumeIdentity : public QObject
{
    Q_OBJECT
private slots:
    void compare_data();
    void compare();
    void diskBytesOfCopies();
};

void TestVolumeIdentity::compare_data()
{
    QTest::addColumn<QByteArray>("then");
    QTest::addColumn<QByteArray>("now");
    QTest::addColumn<VolumeMatch>("match");
    QTest::addColumn<QString>("what");

    const QByteArray vh = volumeHeader();
    // Same rows expect an empty list of names, and the "untouched" placeholder set in compare
    // shows the list is written even then.
    QTest::newRow("HFS+: the same header") << vh << vh << VolumeMatch::Same << "";
    QByteArray counts = vh;
    // The file count differs but the match is still Same, so a field the comparison does not check
    // changes nothing.
    PutBig32(counts, VhFileCount, 13);   // a count the scan does not go by
    QTest::newRow("HFS+: another file count only") << vh << counts << VolumeMatch::Same << "";
    QTest::newRow("HFS+: modification date") << vh << changed(vh, 20, 4) << VolumeMatch::Changed << "modification date";
    QTest::newRow("HFS+: write count") << vh << changed(vh, 68, 4) << VolumeMatch::Changed << "write count";
    QTest::newRow("HFS+: free blocks") << vh << changed(vh, 48, 4) << VolumeMatch::Changed << "free blocks";
    QTest::newRow("HFS+: mount bits") << vh << changed(vh, 4, 4) << VolumeMatch::Changed << "attributes";
    // The bytes changed lie at offsets 4, 20 and 68, yet the names come as modification date,
    // write count, attributes, which is the comparison's own order, not the offset order.
    QTest::newRow("HFS+: mounted and written")
        << vh << changed(changed(changed(vh, 4, 4), 20, 4), 68, 4) << VolumeMatch::Changed
        << "modification date, write count, attributes";
    // The modification date is changed too, yet only "creation date" is named and the match is
    // Other: a field that names another volume hides the changed ones.
    QTest::newRow("HFS+: creation date") << vh << changed(changed(vh, 16, 4), 20, 4) << VolumeMatch::Other
                                         << "creation date";
    QTest::newRow("HFS+: block size") << vh << changed(vh, VhBlockSize, 4) << VolumeMatch::Other << "block size";
    QTest::newRow("HFS+: block count") << vh << changed(vh, VhTotalBlocks, 4) << VolumeMatch::Other
                                       << "block count";
    QTest::newRow("HFS+: an extents file's extent")
        << vh << changed(vh, VhExtentsFork + ForkExtents + 4, 4) << VolumeMatch::Other << "extents file's extents";
    // Offset +60 lies past the extent words set above, in bytes left zero; the XOR makes them
    // 0x5A, and the catalog's extents count as different.
    QTest::newRow("HFS+: a catalog extent")
        << vh << changed(vh, VhCatalogFork + ForkExtents + 60, 4) << VolumeMatch::Other << "catalog file's extents";
    QByteArray hfsx = vh;
    hfsx[1] = 'X';
    // Swapping '+' for 'X' gives Other rather than NoHeader, with "signature" named.
    QTest::newRow("HFS+ against HFSX") << vh << hfsx << VolumeMatch::Other << "signature";
    // An all-zero block, or one cut to 300 of its 512 bytes, gives NoHeader.
    QTest::newRow("HFS+: no header there") << vh << QByteArray(512, '\0') << VolumeMatch::NoHeader << "signature";
    QTest::newRow("HFS+: a header cut short") << vh << vh.left(300) << VolumeMatch::NoHeader << "signature";

    const QByteArray mdb = masterDirectoryBlock();
    QTest::newRow("HFS: the same block") << mdb << mdb << VolumeMatch::Same << "";
    QTest::newRow("HFS: modification date") << mdb << changed(mdb, 6, 4) << VolumeMatch::Changed
                                            << "modification date";
    QTest::newRow("HFS: write count and free blocks")
        << mdb << changed(changed(mdb, 70, 4), 34, 2) << VolumeMatch::Changed << "write count, free blocks";
    QTest::newRow("HFS: attributes") << mdb << changed(mdb, 10, 2) << VolumeMatch::Changed << "attributes";
    QTest::newRow("HFS: creation date") << mdb << changed(mdb, 2, 4) << VolumeMatch::Other << "creation date";
    // The block count at 18 is changed first, yet "block size" is named first, again in the
    // comparison's order.
    QTest::newRow("HFS: block count and size")
        << mdb << changed(changed(mdb, 18, 2), MdbAlBlkSiz, 4) << VolumeMatch::Other << "block size, block count";
    QTest::newRow("HFS: catalog extents") << mdb << changed(mdb, MdbCTExtRec + 10, 2) << VolumeMatch::Other
                                          << "catalog file's extents";
    QTest::newRow("HFS: extents file's extents") << mdb << changed(mdb, MdbXTExtRec, 2) << VolumeMatch::Other
                                                 << "extents file's extents";
    // Unlike HFS+ against HFSX, an HFS block against an HFS+ header gives NoHeader, not Other.
    QTest::newRow("HFS against an HFS+ header") << mdb << vh << VolumeMatch::NoHeader << "signature";
}

void TestVolumeIdentity::compare()
{
    QFETCH(QByteArray, then);
    QFETCH(QByteArray, now);
    QFETCH(VolumeMatch, match);
    QFETCH(QString, what);
    // The placeholder would survive only if CompareVolumeHeaders left the string alone; every row
    // expects something else.
    QString differs = QStringLiteral("untouched");
    QCOMPARE(CompareVolumeHeaders(then, now, &differs), match);
    QCOMPARE(differs, what);
}

void TestVolumeIdentity::diskBytesOfCopies()
{
    // The mount and a scan file keep host-order copies: turned back, they
    // are the bytes on disk again.
    for (const bool plain : {false, true}) {
        const QByteArray disk = plain ? masterDirectoryBlock() : volumeHeader();
        QByteArray copy = disk;
        // The swap works in place on copy's buffer, so copy ends in host order while disk keeps
        // the bytes as read.
        auto *bytes = reinterpret_cast<uint8_t *>(copy.data());
        if (plain)
            SwapMasterDirectoryBlock(bytes);
        else
            SwapVolumeHeader(bytes);
        QCOMPARE(VolumeHeaderOnDisk(bytes, plain), disk);
        // A copy of no header names no volume.
        QByteArray none(512, '\0');
        // For either kind, an all-zero copy and a null pointer both give an empty array.
        QVERIFY(VolumeHeaderOnDisk(reinterpret_cast<const uint8_t *>(none.constData()), plain).isEmpty());
        QVERIFY(VolumeHeaderOnDisk(nullptr, plain).isEmpty());
    }
    // The kept identity is where the header lies, and how it is compared.
    QByteArray copy = volumeHeader();
    SwapVolumeHeader(reinterpret_cast<uint8_t *>(copy.data()));
    SOURCESTATE state;
    // false picks HFS+; 1024 is the header's byte and 8 << 20, that is 8388608, the alternate
    // header's.
    SetVolumeIdentity(state, reinterpret_cast<const uint8_t *>(copy.constData()), false, 1024, 8 << 20);
    // The host-order copy passed in is kept as the bytes on disk, equal to volumeHeader() again.
    QCOMPARE(state.volumeHeader, volumeHeader());
    QCOMPARE(state.headerByte, uint64_t(1024));
    QCOMPARE(state.alternateHeaderByte, uint64_t(8 << 20));
    // The check is on the function's address, so the state compares later headers with
    // CompareVolumeHeaders itself.
    QVERIFY(state.compareHeaders == &CompareVolumeHeaders);
}

QTEST_GUILESS_MAIN(TestVolumeIdentity)
#include "tst_volumeidentity.moc"
