#include "media/bigendian.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QtTest>
#include <cstring>

class TestSectorReader : public QObject
{
    Q_OBJECT
private slots:
    void init() { CurrentSectorSize = 512; SetSectorFaultHook(nullptr); }
    void cleanupTestCase() { SetSectorFaultHook(nullptr); }
    void reads_data();
    void reads();
    void beyondFourGiB();
    void faultHook();
    void bigEndian();
    void swapBytePairs();

private:
    QTemporaryDir m_dir;
};

// A 10-sector image whose sectors hold their number in every byte.
static QByteArray makeImage(const QString &path)
{
    QByteArray bytes;
    for (int s = 0; s < 10; ++s)
        bytes += QByteArray(512, char(s));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return bytes;
}

// Every read runs twice: through the per-call reader and through a source
// held open, which must deliver the same bytes.
void TestSectorReader::reads_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<quint64>("sector");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("bytesDelivered");
    for (bool held : {false, true}) {
        const char *how = held ? "held: " : "per call: ";
        auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(how + QString::fromLatin1(name))) << held;
        };
        row("first sector") << quint64(0) << quint64(512) << true << 512;
        row("three sectors in the middle") << quint64(4) << quint64(1536) << true << 1536;
        row("last sector") << quint64(9) << quint64(512) << true << 512;
        row("4 sectors at the last 2: short") << quint64(8) << quint64(2048) << false << 1024;
        row("past the end") << quint64(10) << quint64(512) << false << 0;
        row("nothing asked") << quint64(3) << quint64(0) << true << 0;
    }
}

void TestSectorReader::reads()
{
    QFETCH(bool, held);
    QFETCH(quint64, sector);
    QFETCH(quint64, size);
    QFETCH(bool, ok);
    QFETCH(int, bytesDelivered);

    const QString path = m_dir.filePath(QStringLiteral("ten.img"));
    const QByteArray image = makeImage(path);
    const QByteArray name = QFile::encodeName(path);
    QByteArray buffer(int(size) + 16, char(0x5A));
    if (held) {
        const SourceReader reader(name.constData());
        QVERIFY(reader.IsOpen());
        uint64_t delivered = 0;
        QCOMPARE(reader.ReadBytes(sector * 512, buffer.data(), size, &delivered), ok);
        QCOMPARE(delivered, quint64(bytesDelivered));
    } else {
        QCOMPARE(ReadDeviceSectors(name.constData(), sector, buffer.data(), size), ok);
    }
    // What came stays; the rest of the buffer is left as it was.
    QCOMPARE(buffer.left(bytesDelivered), image.mid(int(sector * 512), bytesDelivered));
    QCOMPARE(buffer.mid(bytesDelivered), QByteArray(buffer.size() - bytesDelivered, char(0x5A)));
}

void TestSectorReader::beyondFourGiB()
{
    QVERIFY(!ReadDeviceSectors("/nonexistent/path.img", 0, nullptr, 0));
    char one = 0;
    QVERIFY(!ReadDeviceSectors("/nonexistent/path.img", 0, &one, 1));

    // A sparse file with a marker at byte 6144000000: sector 3000000 of 2048 bytes.
    const QString path = m_dir.filePath(QStringLiteral("sparse.img"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(6144000000LL + 2048));
        QVERIFY(file.seek(6144000000LL));
        file.write("MARKER");
    }
    CurrentSectorSize = 2048;
    char buffer[2048];
    QVERIFY(ReadDeviceSectors(QFile::encodeName(path).constData(), 3000000, buffer, sizeof buffer));
    QCOMPARE(QByteArray(buffer, 6), QByteArray("MARKER"));
    QCOMPARE(SourceByteSize(QFile::encodeName(path).constData()), quint64(6144000000ULL + 2048));
    QFile::remove(path);
}

static bool badSectorFive(const char *, uint64_t offset, uint64_t size, uint64_t *firstBad)
{
    const uint64_t bad = 5 * 512;
    if (offset <= bad + 511 && bad < offset + size) {
        *firstBad = qMax(offset, bad);
        return true;
    }
    return false;
}

void TestSectorReader::faultHook()
{
    const QString path = m_dir.filePath(QStringLiteral("ten.img"));
    const QByteArray image = makeImage(path);
    SetSectorFaultHook(badSectorFive);
    QByteArray buffer(10 * 512, 0);
    QVERIFY(!ReadDeviceSectors(QFile::encodeName(path).constData(), 0, buffer.data(), uint64_t(buffer.size())));
    QCOMPARE(buffer.left(5 * 512), image.left(5 * 512));
    QVERIFY(ReadDeviceSectors(QFile::encodeName(path).constData(), 6, buffer.data(), 512));
    QVERIFY(!ReadDeviceSectors(QFile::encodeName(path).constData(), 5, buffer.data(), 512));

    // A source held open sees the same unreadable sector, read after read.
    const SourceReader reader(QFile::encodeName(path).constData());
    buffer.fill(0);
    uint64_t delivered = 0;
    QVERIFY(!reader.ReadBytes(0, buffer.data(), uint64_t(buffer.size()), &delivered));
    QCOMPARE(delivered, quint64(5 * 512));
    QCOMPARE(buffer.left(5 * 512), image.left(5 * 512));
    QVERIFY(reader.ReadBytes(6 * 512, buffer.data(), 512));
    QVERIFY(!reader.ReadBytes(5 * 512, buffer.data(), 512));

    // A source that cannot be opened reads nothing.
    const SourceReader missing("/nonexistent/path.img");
    QVERIFY(!missing.IsOpen());
    QVERIFY(!missing.ReadBytes(0, buffer.data(), 512));
}

void TestSectorReader::bigEndian()
{
    const uint8_t bytes[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    QCOMPARE(ReadBigEndian16(bytes), quint16(0x1234));
    QCOMPARE(ReadBigEndian32(bytes), quint32(0x12345678));
    QCOMPARE(ReadBigEndian64(bytes), quint64(0x123456789ABCDEF0ULL));
    QCOMPARE(ReadBigEndian16(nullptr), quint16(0));
    QCOMPARE(ReadBigEndian32(nullptr), quint32(0));
    QCOMPARE(ReadBigEndian64(nullptr), quint64(0));
}

void TestSectorReader::swapBytePairs()
{
    uint8_t text[4] = {0x00, 0x41, 0x00, 0x42};
    SwapBytePairs(text, 0);
    QCOMPARE(text[1], uint8_t(0x41));
    SwapBytePairs(text, 4);
    const uint8_t swapped[4] = {0x41, 0x00, 0x42, 0x00};
    QVERIFY(std::memcmp(text, swapped, 4) == 0);
}

QTEST_GUILESS_MAIN(TestSectorReader)
#include "tst_sectorreader.moc"
