/*
 * Computes the look every file list row shares on demand: columns 2, 5 and 6 right-aligned, column
 * 0 sized 18 by 18, with its own text as plain tooltip.
 */
#include "browser/filelistrow.h"

#include "gui/plaintext.h"

QVariant FileListRow::data(int column, int role) const
{
    switch (role) {
    case Qt::TextAlignmentRole:
        if (column == 2 || column == 5 || column == 6)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case Qt::SizeHintRole:
        if (column == 0)
            return QSize(18, 18);
        break;
    case Qt::ToolTipRole:
        if (column == 0)
            return PlainToolTip(text(0));
        break;
    default:
        break;
    }
    return QTreeWidgetItem::data(column, role);
}
