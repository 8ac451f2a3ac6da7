// The per-hit cache that size finders read through: served from the scan's
// block where it can, read in large chunks otherwise, bounded by the
// source's end and by unreadable sectors.

#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "raw/hitcache.h"
#include "mediafixtures.h"
#include "rawfixtures.h"

#include <QtTest>

using namespace rawfix;

namespace {
uint64_t badFrom = UINT64_MAX;   // one unreadable byte range [badFrom, badTo)
uint64_t badTo = 0;
bool faultHook(const char *, uint64_t offset, uint64_t size, uint64_t *firstBad)
{
    if (offset < badTo && badFrom < offset + size) {
        *firstBad = qMax(offset, badFrom);
        return true;
    }
    return false;
}

// Sector s holds the 8-byte number s at each of its 8-byte positions.
QByteArray numberedSectors(uint64_t first, uint64_t count, uint32_t ss)
{
    QByteArray bytes;
    bytes.reserve(int(count * ss));
    for (uint64_t s = first; s < first + count; ++s)
        for (uint32_t i = 0; i < ss; i += 8)
            bytes.append(reinterpret_cast<const char *>(&s), 8);
    return bytes;
}
} // namespace

class TestHitCache : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fromTheBlockWithoutReading();
    void growsInLargeReads();
    void boundedByTheSource_data();
    void boundedByTheSource();
    void farViewsStayValid();
    void walksTheWholeSourceByItsHeaders();
    void readsForwardInLargePiecesBeyondTheWindow();
    void unreadableSectorEndsTheWindow();
    void badBlockSectorIsNotServed();
    void newHitForgets();
    void readsAtItsOwnSectorSize_data();
    void readsAtItsOwnSectorSize();
    void servesToTheLastByte_data();
    void servesToTheLastByte();

private:
    QTemporaryDir m_dir;
};

void TestHitCache::init()
{
    CurrentSectorSize = 512;
    badFrom = UINT64_MAX;
    badTo = 0;
    SetSectorFaultHook(faultHook);
}

void TestHitCache::cleanup()
{
    SetSectorFaultHook(nullptr);
}

void TestHitCache::fromTheBlockWithoutReading()
{
    const QByteArray block = numberedSectors(4096, 4096, 512);
    HitCache cache;
    cache.setSource(QFile::encodeName(m_dir.filePath(QStringLiteral("absent.img"))), 512, 100000);
    cache.setBlock(4096, 4096, reinterpret_cast<const uint8_t *>(block.constData()), nullptr, 0);
    cache.beginHit(5000);

    const ByteView head = cache.view(0, 1024);
    QCOMPARE(head.size(), 1024ull);
    QCOMPARE(head.le64(0), 5000ull);
    QCOMPARE(head.le64(512), 5001ull);
    // Up to the block's last byte: still no read (the image does not even exist).
    const uint64_t toEnd = (8192 - 5000) * 512ull;
    QCOMPARE(cache.view(toEnd - 8, 8).le64(0), 8191ull);
    QCOMPARE(cache.stats().deviceReads, 0ull);
    // One byte further needs the device, which is not there.
    QVERIFY(cache.view(toEnd - 8, 16).isEmpty());
    QVERIFY(cache.stats().deviceReads > 0);
}

void TestHitCache::growsInLargeReads()
{
    const QString path = m_dir.filePath(QStringLiteral("grow.img"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(numberedSectors(0, 32768, 512));   // 16 MiB
    }
    HitCache cache;
    cache.setSource(QFile::encodeName(path), 512, 32768);
    const QByteArray block = numberedSectors(0, 4096, 512);
    cache.setBlock(0, 4096, reinterpret_cast<const uint8_t *>(block.constData()), nullptr, 0);
    cache.beginHit(4000);

    // A finder that walks 12 MiB forward a few bytes at a time.
    for (uint64_t at = 0; at < (12ull << 20); at += 4096) {
        const ByteView v = cache.view(at, 16);
        QCOMPARE(v.size(), 16ull);
        QCOMPARE(v.le64(0), 4000 + at / 512);
    }
    QVERIFY2(cache.stats().deviceReads <= 8, qPrintable(QString::number(cache.stats().deviceReads)));
    QVERIFY(cache.stats().blockBytes > 0);   // the block's tail was not read again
    QCOMPARE(cache.stats().blockBytes, 96ull * 512);
}

void TestHitCache::boundedByTheSource_data()
{
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<quint64>("length");
    QTest::addColumn<quint64>("exact");      // size of view(); 0 when it fails
    QTest::addColumn<quint64>("upTo");       // size of viewUpTo()
    // The hit is at sector 90 of a 100-sector source: 5120 bytes remain.
    QTest::newRow("inside") << quint64(0) << quint64(5120) << quint64(5120) << quint64(5120);
    QTest::newRow("one past the end") << quint64(0) << quint64(5121) << quint64(0) << quint64(5120);
    QTest::newRow("20 MiB window near the end") << quint64(0) << quint64(20 << 20) << quint64(0) << quint64(5120);
    QTest::newRow("last byte") << quint64(5119) << quint64(1) << quint64(1) << quint64(1);
    QTest::newRow("at the end") << quint64(5120) << quint64(1) << quint64(0) << quint64(0);
    QTest::newRow("wrapping length") << quint64(100) << quint64(UINT64_MAX) << quint64(0) << quint64(5020);
    QTest::newRow("wrapping offset") << quint64(UINT64_MAX - 2) << quint64(8) << quint64(0) << quint64(0);
    QTest::newRow("nothing asked") << quint64(0) << quint64(0) << quint64(0) << quint64(0);
}

void TestHitCache::boundedByTheSource()
{
    QFETCH(quint64, offset);
    QFETCH(quint64, length);
    QFETCH(quint64, exact);
    QFETCH(quint64, upTo);
    // The file holds more than the scan covers: the cache stops at the count.
    const QString path = m_dir.filePath(QStringLiteral("end.img"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(numberedSectors(0, 120, 512));
    }
    HitCache cache;
    cache.setSource(QFile::encodeName(path), 512, 100);
    cache.beginHit(90);
    QCOMPARE(cache.remaining(), 5120ull);
    QCOMPARE(cache.view(offset, length).size(), exact);
    QCOMPARE(cache.viewUpTo(offset, length).size(), upTo);
    if (upTo >= 8 && offset % 8 == 0)
        QCOMPARE(cache.viewUpTo(offset, length).le64(0), 90 + offset / 512);
}

void TestHitCache::farViewsStayValid()
{
    const QString path = m_dir.filePath(QStringLiteral("far.img"));
    SparseImage image(path, (300ull << 20) / 512);
    QVERIFY(image.put((100ull << 20) / 512, "FIRST MARK"));
    QVERIFY(image.put((200ull << 20) / 512 + 3, "SECOND"));
    QVERIFY(image.put((250ull << 20) / 512, "THIRD"));

    HitCache cache;
    cache.setSource(QFile::encodeName(path), 512, image.sectorCount());
    cache.beginHit(0);
    const ByteView first = cache.view(100ull << 20, 10);
    QVERIFY(first.matches(0, "FIRST MARK"));
    const ByteView second = cache.view((200ull << 20) + 3 * 512, 6);
    QVERIFY(second.matches(0, "SECOND"));
    const ByteView head = cache.view(0, 4096);
    QCOMPARE(head.size(), 4096ull);
    // Earlier views still hold their bytes after later reads.
    QVERIFY(first.matches(0, "FIRST MARK"));
    QVERIFY(second.matches(0, "SECOND"));
    // One far view is bounded, so memory stays flat whatever is asked.
    QVERIFY(cache.view(250ull << 20, HitCache::FarBudget).isEmpty());
    QCOMPARE(cache.viewUpTo(250ull << 20, HitCache::FarBudget).size(), HitCache::MaxFarView);
    QVERIFY(cache.view(250ull << 20, 5).matches(0, "THIRD"));
    // A request that starts in the window and runs past its limit.
    QCOMPARE(cache.view(HitCache::WindowLimit - 100, 200).size(), 200ull);
}

// A walk that jumps from header to header over a source of 2 GiB: every
// offset is served, only a little around each is read, and a view inside the
// window taken first still holds its bytes at the end.
void TestHitCache::walksTheWholeSourceByItsHeaders()
{
    const QString path = m_dir.filePath(QStringLiteral("walk.img"));
    const uint64_t mib = 1ull << 20;
    const uint64_t steps = 2048;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (uint64_t i = 0; i < steps; ++i) {
            QVERIFY(file.seek(qint64(i * mib + 100)));
            file.write(reinterpret_cast<const char *>(&i), 8);
        }
        QVERIFY(file.resize(qint64(steps * mib)));
    }
    HitCache cache;
    cache.setSource(QFile::encodeName(path), 512, steps * mib / 512);
    cache.beginHit(0);
    const ByteView early = cache.view(3 * mib + 100, 8);
    QCOMPARE(early.le64(0), 3ull);
    for (uint64_t i = 0; i < steps; ++i) {
        const ByteView header = cache.view(i * mib + 100, 8);
        QCOMPARE(header.le64(0), i);
    }
    QCOMPARE(early.le64(0), 3ull);
    QCOMPARE(cache.viewUpTo(steps * mib - 8, 100).size(), 8ull);
    // About 64 KiB read at each header, not the 2 GiB walked.
    QVERIFY2(cache.stats().deviceBytes <= steps * (64 << 10) + (1 << 20),
             qPrintable(QString::number(cache.stats().deviceBytes)));
}

// A finder that reads on and on past the window (the frames of a long
// song): a few reads, growing, not one per frame.
void TestHitCache::readsForwardInLargePiecesBeyondTheWindow()
{
    const QString path = m_dir.filePath(QStringLiteral("forward.img"));
    SparseImage image(path, (200ull << 20) / 512);
    QVERIFY(image.put((150ull << 20) / 512, "MARK"));
    HitCache cache;
    cache.setSource(QFile::encodeName(path), 512, image.sectorCount());
    cache.beginHit(0);
    for (uint64_t at = 100ull << 20; at < (164ull << 20); at += 417)
        QCOMPARE(cache.viewUpTo(at, 64).size(), 64ull);
    QVERIFY(cache.view(150ull << 20, 4).matches(0, "MARK"));
    QVERIFY2(cache.stats().deviceReads <= 20, qPrintable(QString::number(cache.stats().deviceReads)));
}

void TestHitCache::unreadableSectorEndsTheWindow()
{
    const QString path = m_dir.filePath(QStringLiteral("bad.img"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(numberedSectors(0, 8192, 512));
    }
    badFrom = 3000 * 512 + 100;
    badTo = badFrom + 1;
    HitCache cache;
    cache.setSource(QFile::encodeName(path), 512, 8192);
    cache.beginHit(1000);
    // Sectors 1000..2999 read; 3000 is unreadable, so nothing from it on is served.
    QCOMPARE(cache.view(1999 * 512, 8).le64(0), 2999ull);
    QVERIFY(cache.view(1999 * 512, 1024).isEmpty());
    const ByteView upTo = cache.viewUpTo(0, 4 << 20);
    QCOMPARE(upTo.size(), 2000ull * 512);
    QCOMPARE(upTo.le64(upTo.size() - 8), 2999ull);
    // A walk that steps over the unreadable sector reads on after it.
    QCOMPARE(cache.view(2001 * 512, 8).le64(0), 3001ull);
    QCOMPARE(upTo.le64(0), 1000ull);
}

void TestHitCache::badBlockSectorIsNotServed()
{
    const QString path = m_dir.filePath(QStringLiteral("blockbad.img"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(numberedSectors(0, 4096, 512));
    }
    // The block's sector 12 failed the scan's read and stands as zeros there.
    QByteArray block = numberedSectors(0, 4096, 512);
    block.replace(12 * 512, 512, QByteArray(512, '\0'));
    std::vector<uint8_t> bad(4096, 0);
    bad[12] = 1;
    badFrom = 12 * 512;
    badTo = 13 * 512;
    HitCache cache;
    cache.setSource(QFile::encodeName(path), 512, 4096);
    cache.setBlock(0, 4096, reinterpret_cast<const uint8_t *>(block.constData()), bad.data(), 1);
    cache.beginHit(10);
    QCOMPARE(cache.view(512, 8).le64(0), 11ull);
    // Never zeros for an unreadable sector: the request fails.
    QVERIFY(cache.view(2 * 512, 8).isEmpty());
    QVERIFY(cache.view(0, 4096).isEmpty());
    QCOMPARE(cache.viewUpTo(0, 4096).size(), 1024ull);
}

void TestHitCache::newHitForgets()
{
    const QString path = m_dir.filePath(QStringLiteral("hits.img"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(numberedSectors(0, 2048, 512));
    }
    HitCache cache;
    cache.setSource(QFile::encodeName(path), 512, 2048);
    cache.beginHit(10);
    QCOMPARE(cache.view(0, 8).le64(0), 10ull);
    cache.beginHit(700);
    QCOMPARE(cache.view(0, 8).le64(0), 700ull);
    QCOMPARE(cache.view(512 * 100, 8).le64(0), 800ull);
}


// The cache reads at the sector size it was given with its source, whatever
// the program-wide one says (reading a partition map sets that).
void TestHitCache::readsAtItsOwnSectorSize_data()
{
    QTest::addColumn<uint>("sourceSize");
    QTest::addColumn<uint>("programSize");
    QTest::newRow("2048-byte source, 512 set") << 2048u << 512u;
    QTest::newRow("512-byte source, 4096 set") << 512u << 4096u;
    QTest::newRow("4096-byte source, 512 set") << 4096u << 512u;
}

void TestHitCache::readsAtItsOwnSectorSize()
{
    QFETCH(uint, sourceSize);
    QFETCH(uint, programSize);
    const uint64_t sectors = (80ull << 20) / sourceSize;
    const QString path = m_dir.filePath(QStringLiteral("sectors%1.img").arg(sourceSize));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(numberedSectors(0, sectors, sourceSize));
    }
    CurrentSectorSize = programSize;
    HitCache cache;
    cache.setSource(QFile::encodeName(path), sourceSize, sectors);
    cache.beginHit(100);
    // In the window, and far beyond it.
    QCOMPARE(cache.view(0, 8).le64(0), 100ull);
    QCOMPARE(cache.view(5ull * sourceSize + 16, 8).le64(0), 105ull);
    const uint64_t far = HitCache::WindowLimit + 7ull * sourceSize;
    QCOMPARE(cache.view(far, 8).le64(0), 100 + far / sourceSize);
    // The last sector of the source, and nothing past it.
    const uint64_t last = (sectors - 100 - 1) * sourceSize;
    QCOMPARE(cache.viewUpTo(last, 2ull * sourceSize).size(), uint64_t(sourceSize));
    QCOMPARE(cache.view(last, 8).le64(0), sectors - 1);
    QVERIFY(cache.stats().deviceReads > 0);
}

void TestHitCache::servesToTheLastByte_data()
{
    QTest::addColumn<quint64>("before");   // whole sectors from the hit to the end
    QTest::addColumn<uint>("block");       // sectors of the scan's block before the end (0: none)
    QTest::newRow("in the window, read from the source") << 1000ull << 0u;
    QTest::newRow("in the window, the block holding the sectors before") << 1000ull << 50u;
    QTest::newRow("beyond the window") << (HitCache::WindowLimit + (1ull << 20)) / 512 << 0u;
}

// A copy that ends inside a sector: the hits lie in its whole sectors, the
// bytes run to its last byte, and never further than that sector.
void TestHitCache::servesToTheLastByte()
{
    QFETCH(quint64, before);
    QFETCH(uint, block);
    const uint64_t sectors = (HitCache::WindowLimit + (1ull << 20)) / 512;
    const uint64_t hit = sectors - before;
    const uint64_t endByte = sectors * 512 + 100;
    const QString path = m_dir.filePath(QStringLiteral("tail.img"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(endByte)));
        QVERIFY(file.seek(qint64(sectors * 512 - 8)));
        file.write(QByteArray("LASTSECT") + QByteArray(100, 't'));
    }
    const QByteArray blockBytes = mediafix::ReadAll(path).mid(qsizetype((sectors - block) * 512), qsizetype(block * 512));

    HitCache cache;
    cache.setSource(QFile::encodeName(path), 512, sectors, endByte);
    QCOMPARE(cache.sourceEndByte(), endByte);
    if (block)
        cache.setBlock(sectors - block, block, reinterpret_cast<const uint8_t *>(blockBytes.constData()), nullptr, 0);
    cache.beginHit(hit);
    const uint64_t tail = (sectors - hit) * 512;   // the partial sector's first byte
    QCOMPARE(cache.remaining(), tail + 100);
    QVERIFY(cache.view(tail - 8, 108).matches(0, "LASTSECT"));
    QCOMPARE(cache.viewUpTo(tail - 8, 4096).size(), 108ull);
    QCOMPARE(cache.viewUpTo(tail + 99, 1).u8(0), uint8_t('t'));
    QVERIFY(cache.view(tail + 96, 8).isEmpty());
    QVERIFY(cache.viewUpTo(tail + 100, 4).isEmpty());

    // Never more than the part of one sector after the sectors; by default none.
    HitCache bounded;
    bounded.setSource(QFile::encodeName(path), 512, sectors - 1, endByte);
    QCOMPARE(bounded.sourceEndByte(), sectors * 512 - 1);
    HitCache sectorsOnly;
    sectorsOnly.setSource(QFile::encodeName(path), 512, sectors);
    sectorsOnly.beginHit(hit);
    QCOMPARE(sectorsOnly.remaining(), tail);
    QCOMPARE(sectorsOnly.viewUpTo(tail - 8, 4096).size(), 8ull);
}

QTEST_GUILESS_MAIN(TestHitCache)
#include "tst_hitcache.moc"
