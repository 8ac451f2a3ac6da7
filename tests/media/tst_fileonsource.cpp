// Where a file lies on its source: runs made from sectors and from extents,
// and runs that 64 bits of bytes cannot hold, which must never wrap round to
// the source's first bytes.

#include "media/fileonsource.h"
#include "media/imagetrailer.h"
#include "media/resultitems.h"
#include "media/sectorreader.h"

#include "extentlists.h"

#include <QtTest>

using Runs = QList<QPair<quint64, quint64>>;

namespace {

constexpr uint64_t Top = UINT64_MAX;   // 2^64 - 1

Runs runsOf(const FileOnSource &file)
{
    Runs out;
    for (const FileOnSource::Run &r : file.runs)
        out << qMakePair(quint64(r.sourceByte), quint64(r.length));
    return out;
}

} // namespace

class TestFileOnSource : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fromSectors_data();
    void fromSectors();
    void fromExtents_data();
    void fromExtents();
    void wrappingRunNeverReadsTheStart();
    void imageTrailerIsNoPartOfAFile();

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};

void TestFileOnSource::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_path = QFile::encodeName(m_dir.filePath(QStringLiteral("source.img")));
    QFile f(QString::fromLocal8Bit(m_path));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(8192, 'S'));
}

void TestFileOnSource::fromSectors_data()
{
    QTest::addColumn<quint64>("sector");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<bool>("addressable");
    QTest::addColumn<Runs>("runs");
    QTest::newRow("plain") << quint64(4) << quint64(10) << quint64(100) << true << Runs{{2058, 100}};
    QTest::newRow("ends at 2^64 - 1") << quint64(Top / 512 - 1) << quint64(0) << quint64(1023) << true
                                      << Runs{{(Top / 512 - 1) * 512, 1023}};
    QTest::newRow("ends past 2^64") << quint64(Top / 512) << quint64(0) << quint64(1024) << true << Runs{};
    QTest::newRow("start past 2^64") << quint64(Top / 256) << quint64(0) << quint64(1) << false << Runs{};
}

void TestFileOnSource::fromSectors()
{
    QFETCH(quint64, sector);
    QFETCH(quint64, offset);
    QFETCH(quint64, size);
    QFETCH(bool, addressable);
    QFETCH(Runs, runs);
    const FileOnSource file = FileOnSource::FromSectors(m_path, sector, offset, size, 512);
    QCOMPARE(file.addressable, addressable);
    QCOMPARE(runsOf(file), runs);
}

void TestFileOnSource::fromExtents_data()
{
    using Extents = QList<QPair<uint32_t, uint32_t>>;
    QTest::addColumn<quint64>("area");
    QTest::addColumn<Extents>("extents");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<Runs>("runs");
    QTest::newRow("two extents, the last cut at the size")
        << quint64(1024) << Extents{{10, 2}, {4, 3}} << quint64(2000) << Runs{{6144, 1024}, {3072, 976}};
    QTest::newRow("the run ends at 2^64 - 1")
        << quint64(Top - 1023) << Extents{{0, 4}} << quint64(1023) << Runs{{Top - 1023, 1023}};
    // As a raw find's run: one that would end at 2^64 or past it is not
    // made, nor any after it.
    QTest::newRow("the run ends at 2^64")
        << quint64(Top - 1023) << Extents{{0, 4}} << quint64(1024) << Runs{};
    QTest::newRow("the run ends past 2^64")
        << quint64(Top - 1023) << Extents{{0, 4}} << quint64(2048) << Runs{};
    QTest::newRow("a later extent passes 2^64")
        << quint64(Top - 4095) << Extents{{0, 2}, {6, 4}, {1, 1}} << quint64(4096) << Runs{{Top - 4095, 1024}};
    QTest::newRow("an extent start past 2^64")
        << quint64(Top - 4095) << Extents{{0, 2}, {100, 1}} << quint64(2048) << Runs{{Top - 4095, 1024}};
}

void TestFileOnSource::fromExtents()
{
    using Extents = QList<QPair<uint32_t, uint32_t>>;
    QFETCH(quint64, area);
    QFETCH(Extents, extents);
    QFETCH(quint64, size);
    QFETCH(Runs, runs);
    EXTENTNODE *list = extentlists::ExtentList(extents);
    const FileOnSource file = FileOnSource::FromExtents(m_path, list, area, 512, size, UINT64_MAX);
    FreeExtentList(list);
    QVERIFY(file.addressable);
    QCOMPARE(runsOf(file), runs);
    uint64_t covered = 0;
    for (const auto &r : runs)
        covered += r.second;
    QCOMPARE(file.Covered(), covered);
}

void TestFileOnSource::wrappingRunNeverReadsTheStart()
{
    // A damaged geometry puts the fork's first block 1 KiB below 2^64: the
    // fork's second KiB would lie at byte 0 of the source were the run let
    // wrap, and read as the source's first bytes ('S').
    EXTENTNODE *list = NewExtentNode(0, 4);
    const FileOnSource file = FileOnSource::FromExtents(m_path, list, Top - 1023, 512, 2048, UINT64_MAX);
    FreeExtentList(list);
    const SourceReader reader(m_path.constData());
    QByteArray got(2048, 'x');
    QVERIFY(!file.Read(reader, 0, got.data(), 2048));
    QCOMPARE(got, QByteArray(2048, '\0'));
    got.fill('x');
    QVERIFY(!file.Read(reader, 1024, got.data(), 1024));
    QCOMPARE(got.left(1024), QByteArray(1024, '\0'));
}

void TestFileOnSource::imageTrailerIsNoPartOfAFile()
{
    // A find (or a fork) of one of our images that runs past its last
    // sector, as in an image of a copy cut short: the preview, the hex view
    // and the save read zeros there, never the image's trailer.
    const QString imagePath = m_dir.filePath(QStringLiteral("cut.dmg"));
    IMAGETRAILER trailer = NewImageTrailer();
    trailer.kind = 9;
    trailer.sectorCount = 4;
    trailer.bytesPerSector = 512;
    QFile f(imagePath);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'S'));
    f.write(ImageTrailerToBytes(trailer));
    f.close();
    const QByteArray image = QFile::encodeName(imagePath);
    const FileOnSource file = FileOnSource::FromSectors(image, 3, 0, 1024, 512);
    const SourceReader reader(image.constData());
    QByteArray got(1024, 'x');
    QVERIFY(!file.Read(reader, 0, got.data(), 1024));
    QCOMPARE(got, QByteArray(512, 'S') + QByteArray(512, '\0'));
}

QTEST_GUILESS_MAIN(TestFileOnSource)
#include "tst_fileonsource.moc"
