#include "media/bigendian.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QtTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

class TestSectorReader : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        CurrentSectorSize = 512;
        SetSectorFaultHook(nullptr);
        SetReadErrorHook(nullptr);
    }
    void cleanupTestCase()
    {
        SetSectorFaultHook(nullptr);
        SetReadErrorHook(nullptr);
    }
    void reads_data();
    void reads();
    void beyondFourGiB();
    void faultHook();
    void readErrors_data();
    void readErrors();
    void imageEndsAtItsSectors_data();
    void imageEndsAtItsSectors();
    void borrowedDescriptor();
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

// Reads size bytes from sector of the file name holds image in, through the
// per-call reader or through a source held open (whose data end, when one
// is given, is checked too): ok, the bytes delivered, and the rest of the
// buffer left as it was.
static void checkRead(const QByteArray &name, const QByteArray &image, bool held, quint64 sector, quint64 size,
                      bool ok, int bytesDelivered, const quint64 *dataEnd = nullptr)
{
    QByteArray buffer(int(size) + 16, char(0x5A));
    if (held) {
        const SourceReader reader(name.constData());
        QVERIFY(reader.IsOpen());
        if (dataEnd)
            QCOMPARE(reader.DataEnd(), *dataEnd);
        uint64_t delivered = 0;
        QCOMPARE(reader.ReadBytes(sector * 512, buffer.data(), size, &delivered), ok);
        QCOMPARE(delivered, quint64(bytesDelivered));
    } else {
        QCOMPARE(ReadDeviceSectors(name.constData(), sector, buffer.data(), size), ok);
    }
    QCOMPARE(buffer.left(bytesDelivered), image.mid(int(sector * 512), bytesDelivered));
    QCOMPARE(buffer.mid(bytesDelivered), QByteArray(buffer.size() - bytesDelivered, char(0x5A)));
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
    // What came stays; the rest of the buffer is left as it was.
    checkRead(QFile::encodeName(path), image, held, sector, size, ok, bytesDelivered);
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

static int noSuchDevice(const char *, uint64_t, uint64_t)
{
    return ENXIO;
}

// Why a read failed, as its callers tell a source that went from a sector
// that cannot be read.
void TestSectorReader::readErrors_data()
{
    QTest::addColumn<QString>("path");        // under the test folder
    QTest::addColumn<quint64>("sector");
    QTest::addColumn<int>("hook");            // 0 none, 1 bad sector 5, 2 no such device
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("delivered");
    QTest::newRow("read whole") << "ten.img" << quint64(0) << 0 << true << 0 << 1024;
    QTest::newRow("short at the end") << "ten.img" << quint64(9) << 0 << false << 0 << 512;
    QTest::newRow("unreadable sector") << "ten.img" << quint64(4) << 1 << false << EIO << 512;
    QTest::newRow("device gone") << "ten.img" << quint64(0) << 2 << false << ENXIO << 0;
    QTest::newRow("not there") << "missing.img" << quint64(0) << 0 << false << ENOENT << 0;
    QTest::newRow("a folder") << "" << quint64(0) << 0 << false << EISDIR << 0;
}

void TestSectorReader::readErrors()
{
    QFETCH(QString, path);
    QFETCH(quint64, sector);
    QFETCH(int, hook);
    QFETCH(bool, ok);
    QFETCH(int, error);
    QFETCH(int, delivered);
    makeImage(m_dir.filePath(QStringLiteral("ten.img")));
    if (hook == 1)
        SetSectorFaultHook(badSectorFive);
    else if (hook == 2)
        SetReadErrorHook(noSuchDevice);
    const QByteArray name = QFile::encodeName(m_dir.filePath(path));
    QByteArray buffer(1024, 0);
    uint64_t came = 99;
    int why = -1;
    QCOMPARE(ReadDeviceBytes(name.constData(), sector * 512, buffer.data(), 1024, &came, &why), ok);
    QCOMPARE(why, error);
    QCOMPARE(came, quint64(delivered));
    // A source held open says the same.
    const SourceReader reader(name.constData());
    came = 99;
    why = -1;
    QCOMPARE(reader.ReadBytes(sector * 512, buffer.data(), 1024, &came, &why), ok);
    QCOMPARE(why, error);
    QCOMPARE(came, quint64(delivered));
}

// One of our images: ten stamped sectors, then a trailer that counts some
// of them (fewer after a stopped copy, more when the file was damaged). A
// read never delivers the trailer, nor a sector the trailer does not count.
void TestSectorReader::imageEndsAtItsSectors_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<uint>("counted");
    QTest::addColumn<quint64>("sector");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("bytesDelivered");
    QTest::addColumn<quint64>("dataEnd");
    for (bool held : {false, true}) {
        const char *how = held ? "held: " : "per call: ";
        auto row = [&](const char *name, uint counted) -> QTestData & {
            return QTest::newRow(qPrintable(how + QString::fromLatin1(name))) << held << counted;
        };
        row("complete, last sector", 10) << quint64(9) << quint64(512) << true << 512 << quint64(5120);
        row("complete, into the trailer", 10) << quint64(9) << quint64(1024) << false << 512 << quint64(5120);
        row("complete, the trailer itself", 10) << quint64(10) << quint64(512) << false << 0 << quint64(5120);
        row("complete, nothing asked at its end", 10) << quint64(10) << quint64(0) << true << 0 << quint64(5120);
        row("stopped copy, last counted sector", 8) << quint64(7) << quint64(512) << true << 512 << quint64(4096);
        row("stopped copy, into the uncounted", 8) << quint64(6) << quint64(2048) << false << 1024 << quint64(4096);
        row("stopped copy, an uncounted sector", 8) << quint64(9) << quint64(512) << false << 0 << quint64(4096);
        row("counts more than it holds, last sector", 12) << quint64(9) << quint64(512) << true << 512
                                                         << quint64(5120);
        row("counts more than it holds, the trailer", 12) << quint64(10) << quint64(512) << false << 0
                                                         << quint64(5120);
    }
}

void TestSectorReader::imageEndsAtItsSectors()
{
    QFETCH(bool, held);
    QFETCH(uint, counted);
    QFETCH(quint64, sector);
    QFETCH(quint64, size);
    QFETCH(bool, ok);
    QFETCH(int, bytesDelivered);
    QFETCH(quint64, dataEnd);

    const QString path = m_dir.filePath(QStringLiteral("ten.dmg"));
    const QByteArray image = makeImage(path);
    {
        IMAGETRAILER trailer = NewImageTrailer();
        trailer.kind = 9;
        trailer.sectorCount = counted;
        trailer.bytesPerSector = 512;
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(ImageTrailerToBytes(trailer)), qint64(ImageTrailerSize));
    }
    const QByteArray name = QFile::encodeName(path);
    checkRead(name, image, held, sector, size, ok, bytesDelivered, &dataEnd);
    if (QTest::currentTestFailed())
        return;

    // The trailer itself is still read, as the image's readers read it.
    IMAGETRAILER trailer{};
    uint64_t fileSize = 0;
    const ImageTrailerStatus status = ReadImageTrailerFile(name.constData(), trailer, &fileSize);
    QCOMPARE(status, counted > 10 ? ImageTrailerStatus::TooShort : ImageTrailerStatus::Ok);
    QCOMPARE(fileSize, quint64(image.size() + ImageTrailerSize));
    QCOMPARE(trailer.sectorCount, quint32(counted));
    // A file of the same bytes without the trailer is read to its end.
    QFile::resize(path, image.size());
    const SourceReader plain(name.constData());
    QCOMPARE(plain.DataEnd(), quint64(UINT64_MAX));
    char last[512];
    QVERIFY(plain.ReadBytes(9 * 512, last, sizeof last));
}

void TestSectorReader::borrowedDescriptor()
{
    // A reader on a descriptor another holds reads as one that opened the
    // file itself (up to an image's counted sectors) and leaves it open.
    const QString path = m_dir.filePath(QStringLiteral("borrowed.dmg"));
    const QByteArray image = makeImage(path);
    {
        IMAGETRAILER trailer = NewImageTrailer();
        trailer.kind = 9;
        trailer.sectorCount = 8;
        trailer.bytesPerSector = 512;
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(ImageTrailerToBytes(trailer)), qint64(ImageTrailerSize));
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    {
        const SourceReader reader(name.constData(), fd);
        QVERIFY(reader.IsOpen());
        QCOMPARE(reader.Descriptor(), fd);
        QCOMPARE(reader.DataEnd(), quint64(8 * 512));
        QByteArray buffer(1024, '\0');
        QVERIFY(reader.ReadBytes(6 * 512, buffer.data(), 1024));
        QCOMPARE(buffer, image.mid(6 * 512, 1024));
        QVERIFY(!reader.ReadBytes(8 * 512, buffer.data(), 512));   // an uncounted sector
    }
    char byte = 0;
    QCOMPARE(::pread(fd, &byte, 1, 9 * 512), ssize_t(1));   // still open
    QCOMPARE(byte, char(9));
    ::close(fd);

    const SourceReader none(name.constData(), -1);
    QVERIFY(!none.IsOpen());
    int error = 0;
    char buffer[512];
    QVERIFY(!none.ReadBytes(0, buffer, sizeof buffer, nullptr, &error));
    QCOMPARE(error, EBADF);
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
