// Fork extent lists of result items: the record's extents up to the first
// empty one, and one overflow lookup behind them when three (HFS) or eight
// (HFS+) extents cover less than the fork.

#include "browser/saving/forkextents.h"

#include "extentlists.h"

#include <QtTest>

using Extents = QList<QPair<uint, uint>>;
// Registers the list type with Qt's metatype system, which addColumn and QFETCH need for the
// Extents columns.
Q_DECLARE_METATYPE(Extents)

namespace {

// Turns the built linked list into pairs that QCOMPARE can show. A null head gives an empty list.
Extents extentsOf(const EXTENTNODE *head)
{
    Extents out;
    for (; head; head = head->next)
        out << qMakePair(uint(head->startBlock), uint(head->blockCount));
    return out;
}

} // namespace

class TestForkExtents : public QObject
{
    Q_OBJECT
private slots:
    void build_data();
    void build();
};

void TestForkExtents::build_data()
{
    QTest::addColumn<bool>("plainHfs");
    QTest::addColumn<bool>("resourceFork");
    QTest::addColumn<quint64>("blockBytes");
    QTest::addColumn<quint64>("forkSize");
    QTest::addColumn<Extents>("record");
    QTest::addColumn<Extents>("overflow");
    QTest::addColumn<Extents>("expected");
    QTest::addColumn<int>("lookups");

    // Eight one-block extents at blocks 10 to 80 fill an HFS+ record. "more" is the answer every
    // overflow lookup returns.
    Extents eight;
    for (uint i = 1; i <= 8; ++i)
        eight << qMakePair(i * 10, 1u);
    const Extents more{{500, 2}, {600, 3}};

    QTest::newRow("0 bytes") << false << false << quint64(4096) << quint64(0) << Extents{{5, 1}} << Extents{}
                             << Extents{} << 0;
    // 8000 bytes in 4096-byte blocks need 2 blocks. The first two extents cover them, so the third
    // is dropped and there is no lookup.
    QTest::newRow("two of eight cover") << false << false << quint64(4096) << quint64(8000)
                                        << Extents{{10, 1}, {20, 1}, {30, 1}} << more
                                        << Extents{{10, 1}, {20, 1}} << 0;
    // A plain HFS record holds three extents, so the fourth is never read. 4000 bytes in 512-byte
    // blocks need 8 blocks, the three cover 3, and the overflow extents follow.
    QTest::newRow("HFS looks up after three") << true << false << quint64(512) << quint64(4000)
                                              << Extents{{1, 1}, {2, 1}, {3, 1}, {4, 1}} << more
                                              << Extents{{1, 1}, {2, 1}, {3, 1}, {500, 2}, {600, 3}} << 1;
    // Eight 4096-byte blocks are 32768 bytes, short of 1 MiB, so one lookup appends "more".
    QTest::newRow("eight short, one lookup") << false << false << quint64(4096) << quint64(1 << 20) << eight << more
                                             << eight + more << 1;
    // An empty lookup answer leaves the eight, but the lookup still counts as made.
    QTest::newRow("lookup finds nothing") << false << false << quint64(4096) << quint64(1 << 20) << eight
                                          << Extents{} << eight << 1;
    QTest::newRow("resource fork") << false << true << quint64(4096) << quint64(1 << 20) << eight << more
                                   << eight + more << 1;
    // An extent with no blocks ends the record. The extents after it are dropped and no lookup is
    // made, even though the fork is far from covered.
    QTest::newRow("empty extent ends the list") << false << false << quint64(4096) << quint64(1 << 20)
                                                << Extents{{1, 1}, {0, 0}, {3, 1}} << more << Extents{{1, 1}} << 0;
    QTest::newRow("start block 0 ends the list") << false << false << quint64(4096) << quint64(1 << 20)
                                                 << Extents{{1, 1}, {0, 5}, {3, 1}} << more << Extents{{1, 1}} << 0;
    // 1310720 blocks of 4 KiB are 5 GiB: counted in full, no lookup.
    QTest::newRow("extent over 4 GiB") << false << false << quint64(4096) << (quint64(5) << 30)
                                       << Extents{{1, 1310720}} << more << Extents{{1, 1310720}} << 0;
}

void TestForkExtents::build()
{
    QFETCH(bool, plainHfs);
    QFETCH(bool, resourceFork);
    QFETCH(quint64, blockBytes);
    QFETCH(quint64, forkSize);
    QFETCH(Extents, record);
    QFETCH(Extents, overflow);
    QFETCH(Extents, expected);
    QFETCH(int, lookups);

    ITEMINFO info{};
    info.itemId = 1234;
    EXTENTRECORD *extents = resourceFork ? info.resourceExtents : info.dataExtents;
    // At most eight extents are copied, the size of a record.
    for (int i = 0; i < record.size() && i < 8; ++i)
        extents[i] = {record.at(i).first, record.at(i).second};
    (resourceFork ? info.resourceSize : info.dataSize) = forkSize;
    // The other fork's extents must not be read.
    EXTENTRECORD *other = resourceFork ? info.dataExtents : info.resourceExtents;
    // A recognisable value in the other fork, so that reading the wrong fork changes the result.
    other[0] = {999, 999};

    int calls = 0;
    const OverflowLookup lookup = [&](uint32_t fileId, uint8_t forkType) {
        ++calls;
        // QCOMPARE returns from the function it is in on failure. That needs a void function, and
        // the outer lambda returns a list, so the checks sit in an inner lambda.
        [&] {
            QCOMPARE(fileId, 1234u);
            // The resource fork is looked up as fork type 0xFF and the data fork as 0.
            QCOMPARE(forkType, resourceFork ? uint8_t(0xFF) : uint8_t(0));
        }();
        return extentlists::ExtentList(overflow);
    };
    EXTENTNODE *list = BuildForkExtents(info, resourceFork, plainHfs, blockBytes, lookup);
    QCOMPARE(extentsOf(list), expected);
    QCOMPARE(calls, lookups);
    FreeExtentList(list);
}

QTEST_GUILESS_MAIN(TestForkExtents)
#include "tst_forkextents.moc"
