// A row of the result window's file list, whoever fills the list (the window
// for a folder it lists, the Find dialog for a found folder).
#pragma once

#include <QTreeWidgetItem>

// What every row has alike (the alignments of the size and date columns, the
// height, a tooltip that repeats the name) is answered here rather than
// stored in each row of a large folder.
class FileListRow : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    QVariant data(int column, int role) const override;
};
