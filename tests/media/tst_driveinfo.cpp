/*
 * Checks the packed little-endian stored form of a DRIVEINFO record, which is 630 bytes long,
 * along with its round trip, the bounded text-field helpers and the size-text formatter.
 * sampleRecord gives every field a distinct value, so storedLayout can find each one at its byte
 * offset. storedRoundTrip rebuilds a record from those bytes and serialises it again.
 */
#include "media/driveinfo.h"
#include "media/drivelist.h"

#include <QtEndian>
#include <QtTest>
#include <cstring>

class TestDriveInfo : public QObject
{
    Q_OBJECT
private slots:
    void storedLayout();
    void storedRoundTrip();
    void textFields();
    void sizeText_data();
    void sizeText();
};

// Zeroes the whole record first so unset bytes serialise as zeros, then gives each number a
// distinct byte pattern, so a field written at a wrong offset or width shows up as a mismatch.
static DRIVEINFO sampleRecord()
{
    DRIVEINFO r;
    std::memset(static_cast<void *>(&r), 0, sizeof r);
    SetPathField(r.devicePath, QByteArray("/dev/sdb"));
    CopyTextField(r.registryName, QByteArray("Apple iPod"));
    r.sizeBytes = 0x0102030405060708ULL;
    r.kind = 1;
    r.removable = 1;
    r.mapEntryCount = 3;
    r.firstSector = 0x1122334455667788ULL;
    r.sectorCount = 0x99AABBCCDDEEFF00ULL;
    CopyTextField(r.volumeName, QByteArray("MY IPOD"));
    r.plainHfs = 1;
    r.hfsBaseSector = 64;
    r.fromPartitionMap = 1;
    r.ordinal = 2;
    CopyTextField(r.fileSystemTag, QByteArray("HFS+"));
    CopyTextField(r.creationText, QByteArray("Tue Dec 15 20:00:00 2026"));
    r.id = 7;
    r.parentId = 5;
    r.imageVolumeMarker = 2;
    CopyTextField(r.displayName, QByteArray("MY IPOD "));
    CopyTextField(r.sizeText, QByteArray("1.86 GB"));
    r.bytesPerSector = 2048;
    r.removableHfsDevice = 1;
    r.next = &r;   // a pointer is never stored
    return r;
}

void TestDriveInfo::storedLayout()
{
    // The second argument lands in the last four bytes, at offset 626.
    const QByteArray b = DriveInfoToBytes(sampleRecord(), 0xCAFEBABE);
    QCOMPARE(b.size(), 630);
    const char *p = b.constData();
    auto u32 = [&](int off) { return qFromLittleEndian<quint32>(p + off); };
    auto u64 = [&](int off) { return qFromLittleEndian<quint64>(p + off); };
    QCOMPARE(QByteArray(p), QByteArray("/dev/sdb"));
    QCOMPARE(QByteArray(p + 128), QByteArray("Apple iPod"));
    QCOMPARE(u64(192), 0x0102030405060708ULL);
    QCOMPARE(u32(200), 1u);
    QCOMPARE(int(p[204]), 1);
    // The two bytes after removable are zero here, and the next number starts at the unaligned
    // offset 207, so the stored form has no alignment padding.
    QCOMPARE(int(p[205]) | int(p[206]), 0);
    QCOMPARE(u32(207), 3u);
    QCOMPARE(u64(211), 0x1122334455667788ULL);
    QCOMPARE(u64(219), 0x99AABBCCDDEEFF00ULL);
    QCOMPARE(QByteArray(p + 227), QByteArray("MY IPOD"));
    QCOMPARE(int(p[355]), 1);
    QCOMPARE(u32(356), 64u);
    QCOMPARE(int(p[360]), 1);
    QCOMPARE(u32(361), 2u);
    // fileSystemTag is 16 bytes wide (365 to 380): the text, its zero byte, then zero fill up to
    // creationText at 381.
    QCOMPARE(QByteArray(p + 365, 5), QByteArray("HFS+\0", 5));
    QCOMPARE(QByteArray(p + 370, 11), QByteArray(11, '\0'));
    QCOMPARE(QByteArray(p + 381), QByteArray("Tue Dec 15 20:00:00 2026"));
    QCOMPARE(u32(445), 7u);
    QCOMPARE(u32(449), 5u);
    QCOMPARE(u32(453), 2u);
    QCOMPARE(QByteArray(p + 457), QByteArray("MY IPOD "));
    QCOMPARE(QByteArray(p + 585), QByteArray("1.86 GB"));
    QCOMPARE(u32(617), 2048u);
    QCOMPARE(int(p[621]), 1);
    // Bytes 622 to 625 are zero even though sampleRecord points next at the record itself.
    QCOMPARE(QByteArray(p + 622, 4), QByteArray(4, '\0'));
    QCOMPARE(u32(626), 0xCAFEBABEu);
}

void TestDriveInfo::storedRoundTrip()
{
    const DRIVEINFO original = sampleRecord();
    QByteArray bytes = DriveInfoToBytes(original);
    DRIVEINFO back;
    // Input one byte short of 630 is refused.
    QVERIFY(!DriveInfoFromBytes(bytes.constData(), 629, back));
    QVERIFY(DriveInfoFromBytes(bytes.constData(), size_t(bytes.size()), back));
    // The link is not rebuilt from the bytes; the read record starts unlinked.
    QCOMPARE(back.next, nullptr);
    // Serialising the rebuilt record with the default trailing value gives back the original bytes
    // exactly.
    QCOMPARE(DriveInfoToBytes(back), bytes);

    // Texts without their zero byte in a damaged copy are ended at their width.
    std::memset(bytes.data() + 227, 'A', 128);
    QVERIFY(DriveInfoFromBytes(bytes.constData(), size_t(bytes.size()), back));
    // The 128-byte volumeName filled with 'A' and no zero byte comes back as 127 characters,
    // because the last byte is forced to end the text.
    QCOMPARE(TextField(back.volumeName).size(), 127);
}

void TestDriveInfo::textFields()
{
    char field[64];
    // CopyTextField keeps at most the width minus one byte: 70 bytes into 64 gives 63 plus the
    // ending zero.
    CopyTextField(field, QByteArray(70, 'R'));
    QCOMPARE(TextField(field), QByteArray(63, 'R'));

    char path[128];
    QVERIFY(SetPathField(path, QByteArray(127, 'p')));
    QCOMPARE(TextField(path).size(), 127);
    // 128 bytes do not fit with their zero byte, so SetPathField refuses them and leaves the field
    // empty rather than cutting the path.
    QVERIFY(!SetPathField(path, QByteArray(128, 'p')));
    QCOMPARE(TextField(path), QByteArray());
}

void TestDriveInfo::sizeText_data()
{
    QTest::addColumn<quint64>("count");
    QTest::addColumn<quint32>("unit");
    QTest::addColumn<QString>("text");
    // The size is count times unit bytes in steps of 1024, with at most two decimals and trailing
    // zeros dropped: 512 bytes is 0.5 KB, and 3,906,250 × 512 = 2,000,000,000 bytes is 1.8626 GB,
    // shown as 1.86 GB.
    QTest::newRow("one sector") << quint64(1) << 512u << "0.5 KB";
    QTest::newRow("2 GB of sectors") << quint64(3906250) << 512u << "1.86 GB";
    QTest::newRow("4,000,000,000 bytes") << quint64(4000000000ULL) << 1u << "3.72 GB";
    QTest::newRow("2^31 bytes") << quint64(1) << 0x80000000u << "2 GB";
    QTest::newRow("nothing") << quint64(0) << 512u << "0 KB";
    // 2047 / 1024 = 1.999, which truncation turns into 1.99, not 2.
    QTest::newRow("cut, not rounded") << quint64(2047) << 1u << "1.99 KB";
    QTest::newRow("just under a megabyte") << quint64(1048575) << 1u << "1023.99 KB";
    QTest::newRow("megabytes") << quint64(3 * 1048576 / 2) << 1u << "1.5 MB";
    // 5,860,533,168 × 512 = 3,000,592,982,016 bytes needs 64-bit arithmetic; divided by 2^30 it is
    // 2794.52, so sizes past 1024 GB stay in GB.
    QTest::newRow("3 TB disk, count above 32 bits") << quint64(5860533168ULL) << 512u << "2794.52 GB";
}

void TestDriveInfo::sizeText()
{
    QFETCH(quint64, count);
    QFETCH(quint32, unit);
    QFETCH(QString, text);
    char out[32];
    // Filling the buffer with 'x' first makes the comparison fail unless FormatSizeText writes its
    // own ending zero.
    std::memset(out, 'x', sizeof out);
    FormatSizeText(count, out, unit);
    QCOMPARE(QString::fromLatin1(out), text);
}

QTEST_GUILESS_MAIN(TestDriveInfo)
#include "tst_driveinfo.moc"
