/*
 * Keeps a result item's address as an integer in column 0's user-role data of a row and reads it
 * back, and turns an item's check byte into a row's check state, with any other byte shown
 * unchecked.
 */
#include "browser/listingwindow.h"

#include "media/resultitems.h"

#include <QTreeWidgetItem>

TREEITEM *ListingWindow::ItemOfRow(const QTreeWidgetItem *row)
{
    if (!row)
        return nullptr;
    return reinterpret_cast<TREEITEM *>(row->data(0, Qt::UserRole).value<quintptr>());
}

void ListingWindow::SetItemOfRow(QTreeWidgetItem *row, TREEITEM *item)
{
    row->setData(0, Qt::UserRole, QVariant::fromValue(quintptr(item)));
}

Qt::CheckState ListingWindow::RowStateOf(uint8_t checkByte)
{
    switch (checkByte) {
    case CheckStateChecked:
        return Qt::Checked;
    case CheckStatePartial:
        return Qt::PartiallyChecked;
    default:
        return Qt::Unchecked;
    }
}
