// The map of what a volume uses its bytes for: which bytes of a listed
// file's fork it keeps for something else (a structure, another file,
// another place of the same file's forks) and which are the file's own, and
// how neighbouring claims of one use join into one run.

#include "hfs/usedblockmap.h"

#include <QtTest>

namespace {

struct Claim {
    uint32_t fileId = 0;     // 0: a structure
    bool resource = false;
    uint64_t forkByte = 0;
    uint64_t first = 0;
    uint64_t end = 0;
};
Claim structure(uint64_t first, uint64_t end)
{
    return Claim{0, false, 0, first, end};
}
Claim fork(uint32_t id, bool resource, uint64_t forkByte, uint64_t first, uint64_t end)
{
    return Claim{id, resource, forkByte, first, end};
}

UsedBlockMap mapOf(const QList<Claim> &claims)
{
    UsedBlockMap map;
    for (const Claim &c : claims) {
        if (c.fileId)
            map.AddFork(c.fileId, c.resource, c.forkByte, c.first, c.end);
        else
            map.AddStructure(c.first, c.end);
    }
    map.Finish();
    return map;
}

} // namespace

Q_DECLARE_METATYPE(Claim)

class TestUsedBlockMap : public QObject
{
    Q_OBJECT
private slots:
    void foreignBytes_data();
    void foreignBytes();
    void runsJoin_data();
    void runsJoin();
};

void TestUsedBlockMap::foreignBytes_data()
{
    QTest::addColumn<QList<Claim>>("claims");
    QTest::addColumn<Claim>("asked");      // the listed file's run
    QTest::addColumn<quint64>("foreign");

    const Claim listed = fork(20, false, 0, 8192, 12288);
    QTest::newRow("nothing used there") << QList<Claim>{structure(0, 4096)} << listed << quint64(0);
    QTest::newRow("a structure") << QList<Claim>{structure(4096, 16384)} << listed << quint64(4096);
    QTest::newRow("part of a block, as far as the fork goes")
        << QList<Claim>{structure(8192, 12288)} << fork(20, false, 0, 8192, 8192 + 100) << quint64(100);
    QTest::newRow("the live file itself") << QList<Claim>{listed} << listed << quint64(0);
    // A stale copy of the record, from before the file grew or shrank.
    QTest::newRow("an older record of a file that grew")
        << QList<Claim>{fork(20, false, 0, 8192, 20480)} << listed << quint64(0);
    QTest::newRow("an older record's later extent")
        << QList<Claim>{fork(20, false, 0, 4096, 8192), fork(20, false, 4096, 8192, 12288)}
        << fork(20, false, 4096, 8192, 12288) << quint64(0);
    // After a format the IDs start again: the new journal file may have the
    // ID an old file had, and that old file's blocks.
    QTest::newRow("the same ID at another place of its fork")
        << QList<Claim>{fork(16, false, 0, 4096, 528384)} << fork(16, false, 0, 20480, 24576) << quint64(4096);
    QTest::newRow("the same file's other fork")
        << QList<Claim>{fork(20, true, 0, 8192, 12288)} << listed << quint64(4096);
    QTest::newRow("another file") << QList<Claim>{fork(21, false, 0, 8192, 12288)} << listed << quint64(4096);
    // The journal is a structure and a catalog file at once: that file's own.
    QTest::newRow("the journal, asked as its own file")
        << QList<Claim>{structure(4096, 12288), fork(16, false, 0, 4096, 12288)} << fork(16, false, 0, 4096, 12288)
        << quint64(0);
    QTest::newRow("the journal, asked as another file")
        << QList<Claim>{structure(4096, 12288), fork(16, false, 0, 4096, 12288)} << fork(20, false, 0, 4096, 8192)
        << quint64(4096);
    // Two live records of different files over the same blocks: neither
    // file can count them as its own.
    QTest::newRow("blocks two files claim")
        << QList<Claim>{fork(21, false, 0, 8192, 12288), listed} << listed << quint64(4096);
    QTest::newRow("the same record twice") << QList<Claim>{listed, listed} << listed << quint64(0);
    QTest::newRow("across a gap, a structure and another file")
        << QList<Claim>{structure(0, 4096), fork(21, false, 0, 8192, 12288), listed}
        << fork(20, false, 0, 0, 16384) << quint64(4096 + 4096);
    QTest::newRow("claims given out of order, overlapping")
        << QList<Claim>{fork(21, false, 0, 12288, 16384), structure(2048, 6144), structure(0, 4096)}
        << fork(20, false, 0, 0, 16384) << quint64(6144 + 4096);
}

void TestUsedBlockMap::foreignBytes()
{
    QFETCH(QList<Claim>, claims);
    QFETCH(Claim, asked);
    QFETCH(quint64, foreign);
    const UsedBlockMap map = mapOf(claims);
    QCOMPARE(quint64(map.ForeignBytes(asked.fileId, asked.resource, asked.forkByte, asked.first, asked.end)), foreign);
}

void TestUsedBlockMap::runsJoin_data()
{
    QTest::addColumn<QList<Claim>>("claims");
    QTest::addColumn<int>("runs");
    QTest::newRow("one fork's extents end to end")
        << QList<Claim>{fork(20, false, 0, 0, 4096), fork(20, false, 4096, 4096, 8192)} << 1;
    QTest::newRow("a fork that goes on elsewhere")
        << QList<Claim>{fork(20, false, 0, 0, 4096), fork(20, false, 8192, 4096, 8192)} << 2;
    QTest::newRow("structures end to end and overlapping")
        << QList<Claim>{structure(0, 4096), structure(4096, 8192), structure(6144, 12288)} << 1;
    QTest::newRow("two files end to end") << QList<Claim>{fork(20, false, 0, 0, 4096), fork(21, false, 0, 4096, 8192)}
                                          << 2;
    QTest::newRow("a journal over its structure")
        << QList<Claim>{structure(4096, 12288), fork(16, false, 0, 4096, 12288)} << 1;
}

void TestUsedBlockMap::runsJoin()
{
    QFETCH(QList<Claim>, claims);
    QFETCH(int, runs);
    QCOMPARE(int(mapOf(claims).RunCount()), runs);
}

QTEST_GUILESS_MAIN(TestUsedBlockMap)
#include "tst_usedblockmap.moc"
