/*
 * Checks the 512-byte image trailer. ImageTrailerToBytes lays out fixed fields whose integers
 * follow the trailer's byte-order flag, and ImageTrailerFromBytes reads them back by that flag,
 * not by the host. NewImageTrailer sets the flag from the global HostIsBigEndian.
 * ReadImageTrailerFile reads a trailer written after a file's data and returns an
 * ImageTrailerStatus, plus the file size on success. Each readFile row writes its own file into
 * the temporary directory, some with one trailer byte spoiled, so that every status has a case.
 */
#include "partmapgen.h"

#include "media/imagetrailer.h"
#include "media/mediaglobals.h"

#include <QtTest>
#include <cstring>

// Lets ImageTrailerStatus values go into a QTest data column.
Q_DECLARE_METATYPE(ImageTrailerStatus)

class TestImageTrailer : public QObject
{
    Q_OBJECT
private slots:
    void goldenBytes_data();
    void goldenBytes();
    void hostOrder();
    void readFile_data();
    void readFile();

private:
    // Holds the files that readFile_data writes; QTemporaryDir removes them when the test object
    // is destroyed.
    QTemporaryDir m_dir;
};

// Sets every field to a recognisable value so goldenBytes can find each one at its offset.
// sectorCount 0x01020304 has four different bytes, which makes any byte swap visible.
static IMAGETRAILER sample(uint8_t flag)
{
    IMAGETRAILER t = NewImageTrailer();
    t.sectorCount = 0x01020304;
    t.kind = 9;
    t.plainHfs = 1;
    std::strcpy(t.sourceName, "Apple iPod");
    std::strcpy(t.creationText, "Tue Dec 15 2026 , 20:32:00");
    t.bytesPerSector = 2048;
    t.byteOrderFlag = flag;
    return t;
}

void TestImageTrailer::goldenBytes_data()
{
    QTest::addColumn<int>("flag");
    QTest::addColumn<QByteArray>("count");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("bps");
    // Flag 1 writes integers least significant byte first, and flag 0 most significant byte first.
    // Kind 9 and 2048 (0x800) bytes per sector show the same swap.
    QTest::newRow("little-endian") << 1 << QByteArray::fromHex("04030201") << QByteArray::fromHex("09000000")
                                   << QByteArray::fromHex("00080000");
    QTest::newRow("big-endian") << 0 << QByteArray::fromHex("01020304") << QByteArray::fromHex("00000009")
                                << QByteArray::fromHex("00000800");
}

void TestImageTrailer::goldenBytes()
{
    QFETCH(int, flag);
    QFETCH(QByteArray, count);
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, bps);

    const QByteArray b = ImageTrailerToBytes(sample(uint8_t(flag)));
    // The offsets checked below are: count 0–3, kind 4–7, plainHfs 8, name 9–136, signature
    // 137–165, zero padding 166–442, creation text 443–506, sector size 507–510 and flag 511.
    // Together they fill all 512 bytes.
    QCOMPARE(b.size(), 512);
    QCOMPARE(b.mid(0, 4), count);
    QCOMPARE(b.mid(4, 4), kind);
    QCOMPARE(b.at(8), char(1));
    QCOMPARE(b.mid(9, 128), QByteArray("Apple iPod").leftJustified(128, '\0'));
    QCOMPARE(b.mid(137, 29), QByteArray("MEDIAIMAGEUSINGMORVANEIPODREC"));
    QCOMPARE(b.mid(166, 277), QByteArray(277, '\0'));
    QCOMPARE(b.mid(443, 64), QByteArray("Tue Dec 15 2026 , 20:32:00").leftJustified(64, '\0'));
    QCOMPARE(b.mid(507, 4), bps);
    QCOMPARE(b.at(511), char(flag));

    // Decoding follows the flag, not the host.
    IMAGETRAILER back;
    // Decoding the encoded bytes must give back every field, including the signature that the
    // encoder adds.
    QVERIFY(ImageTrailerFromBytes(b.constData(), size_t(b.size()), back));
    QCOMPARE(back.sectorCount, 0x01020304u);
    QCOMPARE(back.kind, 9u);
    QCOMPARE(back.plainHfs, uint8_t(1));
    QCOMPARE(back.bytesPerSector, 2048u);
    QCOMPARE(back.byteOrderFlag, uint8_t(flag));
    QCOMPARE(QByteArray(back.sourceName), QByteArray("Apple iPod"));
    QCOMPARE(QByteArray(back.creationText), QByteArray("Tue Dec 15 2026 , 20:32:00"));
    QCOMPARE(QByteArray(back.signature), QByteArray("MEDIAIMAGEUSINGMORVANEIPODREC"));

    // A buffer one byte short of a trailer must be refused, and so must a flag of 2.
    QVERIFY(!ImageTrailerFromBytes(b.constData(), 511, back));
    QByteArray badFlag = b;
    badFlag[511] = 2;
    QVERIFY(!ImageTrailerFromBytes(badFlag.constData(), 512, back));
}

void TestImageTrailer::hostOrder()
{
    // HostIsBigEndian is a global. It is saved and restored so that later code sees the real host
    // value.
    const uint8_t saved = HostIsBigEndian;
    HostIsBigEndian = 0;
    // A little-endian host gets flag 1 and a big-endian host gets flag 0, matching the rows of
    // goldenBytes.
    QCOMPARE(NewImageTrailer().byteOrderFlag, uint8_t(1));
    HostIsBigEndian = 1;
    QCOMPARE(NewImageTrailer().byteOrderFlag, uint8_t(0));
    HostIsBigEndian = saved;
}

void TestImageTrailer::readFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<ImageTrailerStatus>("status");

    // 100 sectors of 512 bytes, then the trailer.
    auto image = [&](const QString &name, uint8_t flag, uint32_t count, uint32_t bps, qint64 dataBytes,
                     void (*spoil)(QByteArray &)) {
        IMAGETRAILER t = sample(flag);
        t.sectorCount = count;
        t.bytesPerSector = bps;
        QByteArray bytes = ImageTrailerToBytes(t);
        if (spoil)
            spoil(bytes);
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            // resize pads the file with dataBytes zero bytes before the trailer is written. With
            // the usual 51200 bytes, that is 100 sectors of 512.
            f.resize(dataBytes);
            f.seek(dataBytes);
            f.write(bytes);
        }
        return path;
    };
    QTest::newRow("complete, little-endian") << image("le.dmg", 1, 100, 512, 51200, nullptr) << ImageTrailerStatus::Ok;
    QTest::newRow("complete, big-endian") << image("be.dmg", 0, 100, 512, 51200, nullptr) << ImageTrailerStatus::Ok;
    // 90 × 512 = 46080 counted bytes, fewer than the 51200 present. This still reads as Ok, so
    // uncounted data before the trailer is allowed.
    QTest::newRow("stopped copy: uncounted sectors before the trailer")
        << image("stopped.dmg", 1, 90, 512, 51200, nullptr) << ImageTrailerStatus::Ok;
    // Byte 140 lies inside the signature (bytes 137–165), so spoiling it leaves no recognisable
    // trailer.
    QTest::newRow("no trailer") << image("plain.img", 1, 100, 512, 51200, [](QByteArray &b) { b[140] = 'x'; })
                                << ImageTrailerStatus::NoSignature;
    QTest::newRow("byte-order flag 7") << image("flag.dmg", 1, 100, 512, 51200, [](QByteArray &b) { b[511] = 7; })
                                       << ImageTrailerStatus::BadByteOrder;
    QTest::newRow("0 bytes per sector") << image("bps0.dmg", 1, 100, 0, 51200, nullptr)
                                        << ImageTrailerStatus::BadSectorSize;
    // 10 × 768 = 7680 bytes fits in the file, and the next row's count is 0. In both rows only the
    // sector size can cause the failure.
    QTest::newRow("768 bytes per sector") << image("bps768.dmg", 1, 10, 768, 51200, nullptr)
                                          << ImageTrailerStatus::BadSectorSize;
    QTest::newRow("2^20 bytes per sector") << image("bpsbig.dmg", 1, 0, 1u << 20, 51200, nullptr)
                                           << ImageTrailerStatus::BadSectorSize;
    // 101 × 512 = 51712 bytes, more than the 51200 written before the trailer.
    QTest::newRow("one sector more than the file holds") << image("short.dmg", 1, 101, 512, 51200, nullptr)
                                                         << ImageTrailerStatus::TooShort;
    // 0xFFFFFFFF × 65536 is about 2^48 bytes. That is far beyond the file, and the product needs
    // more than 32 bits.
    QTest::newRow("2^32 - 1 sectors of 64 KiB") << image("huge.dmg", 1, 0xFFFFFFFFu, 65536, 51200, nullptr)
                                                << ImageTrailerStatus::TooShort;

    const QString tiny = m_dir.filePath(QStringLiteral("tiny.dmg"));
    QVERIFY(partmapgen::WriteAt(tiny, 0, QByteArray(100, 'M')));
    // A 100-byte file cannot hold a 512-byte trailer, so it reports Unreadable, like a missing
    // file, rather than NoSignature.
    QTest::newRow("shorter than a trailer") << tiny << ImageTrailerStatus::Unreadable;
    QTest::newRow("missing file") << m_dir.filePath(QStringLiteral("missing.dmg")) << ImageTrailerStatus::Unreadable;
}

void TestImageTrailer::readFile()
{
    QFETCH(QString, path);
    QFETCH(ImageTrailerStatus, status);

    IMAGETRAILER t;
    uint64_t size = 0;
    QCOMPARE(ReadImageTrailerFile(QFile::encodeName(path).constData(), t, &size), status);
    if (status == ImageTrailerStatus::Ok) {
        // On success, size is the whole file including the trailer, for example 51200 + 512 =
        // 51712.
        QCOMPARE(size, uint64_t(QFileInfo(path).size()));
        QCOMPARE(t.kind, 9u);
        QCOMPARE(t.bytesPerSector, 512u);
    }
}

QTEST_GUILESS_MAIN(TestImageTrailer)
#include "tst_imagetrailer.moc"
