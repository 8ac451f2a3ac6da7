/*
 * Builds result items and extent nodes and keeps the shared item list. Each item is zero-filled
 * before its numbers and name are copied in, and its name is cut to leave a zero terminator.
 * Appending, clearing and snapshotting all take ResultListLock, so the list and its generation
 * count change only under it. Extent nodes come from calloc and go back through free, one node at
 * a time.
 */
#include "media/resultitems.h"

#include "media/mediaglobals.h"

#include <QMutexLocker>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// The memset and memcpy in InitTreeItem rewrite raw bytes, which is only defined for a trivially
// copyable type.
static_assert(std::is_trivially_copyable<TREEITEM>::value, "TREEITEM is rewritten byte by byte");

void InitTreeItem(TREEITEM *item, const ITEMINFO &info, const QString &name)
{
    std::memset(static_cast<void *>(item), 0, sizeof(TREEITEM));
    item->info = info;
    // Capped one unit short of the array, so the zeroed last unit always ends the name: a 600-unit
    // name keeps its first 511 units.
    const qsizetype units = qMin<qsizetype>(name.size(), TreeItemNameUnits - 1);
    std::memcpy(item->name, name.utf16(), size_t(units) * sizeof(char16_t));
}

QStringView TreeItemNameView(const TREEITEM *item)
{
    qsizetype units = 0;
    // The bound stops the scan at the array's end even if no zero unit is found.
    while (units < TreeItemNameUnits && item->name[units] != 0)
        ++units;
    return QStringView(item->name, units);
}

QString TreeItemName(const TREEITEM *item)
{
    return TreeItemNameView(item).toString();
}

TREEITEM *AppendResultItem(const ITEMINFO &info, const QString &name)
{
    TREEITEM *item = new TREEITEM;
    InitTreeItem(item, info, name);
    QMutexLocker lock(&ResultListLock);
    ResultItemList.append(item);
    return item;
}

void ClearResultItemList()
{
    QMutexLocker lock(&ResultListLock);
    qDeleteAll(ResultItemList);
    ResultItemList.clear();
    // Bumped after each clear, so a generation read before a clear never equals one read after it.
    ++ResultListGeneration;
}

QList<TREEITEM *> ResultItemSnapshot()
{
    QMutexLocker lock(&ResultListLock);
    // The returned list holds the same item pointers, and a later clear deletes those items.
    return ResultItemList;
}

EXTENTNODE *NewExtentNode(uint32_t startBlock, uint32_t blockCount)
{
    // calloc zeroes the node, so next starts null; on allocation failure null is returned
    // unfilled.
    auto *node = static_cast<EXTENTNODE *>(std::calloc(1, sizeof(EXTENTNODE)));
    if (node) {
        node->startBlock = startBlock;
        node->blockCount = blockCount;
    }
    return node;
}

void FreeExtentList(EXTENTNODE *head)
{
    while (head) {
        EXTENTNODE *next = head->next;
        // free matches the calloc in NewExtentNode.
        std::free(head);
        head = next;
    }
}
