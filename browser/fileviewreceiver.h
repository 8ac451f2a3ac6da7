// The result window's side of the HFS engine's folder requests: the library
// receiver makes and counts the items; this one adds their rows to the
// window's folder tree.
#pragma once

#include "hfs/catalogfolderreceiver.h"

class QFileView;

class FileViewReceiver : public CatalogFolderReceiver
{
public:
    explicit FileViewReceiver(QFileView *view);

protected:
    QTreeWidgetItem *MakeRootRow(const QString &name, const QString &idText, const QString &parentIdText) override;
    QTreeWidgetItem *MakeFolderRow(const TREEITEM *item, const QString &shownName) override;
    QTreeWidgetItem *MakeLoadedRootRow(const QString &name, const QString &idText) override;
    void ResetProgressBar() override;

private:
    QFileView *m_view;
};
