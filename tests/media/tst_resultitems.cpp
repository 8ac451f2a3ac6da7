#include "media/mediaglobals.h"
#include "media/resultitems.h"

#include <QtTest>
#include <cstring>

class TestResultItems : public QObject
{
    Q_OBJECT
private slots:
    void initTreeItem_data();
    void initTreeItem();
    void appendAndClear();
    void extentList();
};

void TestResultItems::initTreeItem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("storedUnits");
    // Names longer than 511 UTF-16 units are cut to 511, and 511 units of a non-ASCII character
    // fit whole.
    QTest::newRow("600 units keep 511") << QString(600, QLatin1Char('x')) << 511;
    QTest::newRow("511 units fit") << QString(511, QChar(0x00E9)) << 511;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("utf16 text") << QStringLiteral("Songs \u266B.mp3") << 12;
}

void TestResultItems::initTreeItem()
{
    QFETCH(QString, name);
    QFETCH(int, storedUnits);

    // An item that held an older item: every byte must be rewritten.
    TREEITEM item;
    // The 0xAA fill shows any byte InitTreeItem fails to write. The cast to void * lets memset
    // take the struct.
    std::memset(static_cast<void *>(&item), 0xAA, sizeof item);

    // Value-initialised, so resourceSize and every unset extent are zero.
    ITEMINFO info{};
    info.dataSize = 1234567890123ULL;
    info.itemId = 77;
    info.kind = ItemKindFile;
    info.dataExtents[7] = {9, 10};
    InitTreeItem(&item, info, name);

    QCOMPARE(item.treeRow, nullptr);
    QCOMPARE(item.info.dataSize, info.dataSize);
    QCOMPARE(item.info.itemId, 77u);
    QCOMPARE(item.info.dataExtents[7].blockCount, 10u);
    QCOMPARE(item.info.resourceSize, 0u);
    QCOMPARE(TreeItemName(&item), name.left(storedUnits));
    // Every unit after the stored name, up to the end of the buffer, must have been overwritten
    // with zero.
    for (int i = storedUnits; i < TreeItemNameUnits; ++i)
        QCOMPARE(int(item.name[i]), 0);
}

void TestResultItems::appendAndClear()
{
    ITEMINFO info{};
    info.kind = ItemKindFolder;
    TREEITEM *a = AppendResultItem(info, QStringLiteral("a"));
    TREEITEM *b = AppendResultItem(info, QStringLiteral("b"));
    QCOMPARE(ResultItemList.size(), 2);
    QCOMPARE(ResultItemList.at(0), a);
    // The snapshot keeps the order in which the items were appended.
    QCOMPARE(ResultItemSnapshot().at(1), b);
    ClearResultItemList();
    QVERIFY(ResultItemList.isEmpty());
}

void TestResultItems::extentList()
{
    EXTENTNODE *head = NewExtentNode(1, 2);
    head->next = NewExtentNode(3, 4);
    QCOMPARE(head->next->startBlock, 3u);
    QCOMPARE(head->next->next, nullptr);
    FreeExtentList(head);
    // FreeExtentList must accept an empty list.
    FreeExtentList(nullptr);
}

QTEST_GUILESS_MAIN(TestResultItems)
#include "tst_resultitems.moc"
