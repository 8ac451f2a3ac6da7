/*
 * Forwards the library receiver's folder-row requests to its QFileView. Root rows are paired with
 * the item the library receiver appended last, read under ResultListLock, and may get a null item
 * when the list is empty.
 */
#include "browser/fileviewreceiver.h"

#include "browser/qfileview.h"
#include "media/mediaglobals.h"

#include <QMutexLocker>
#include <QProgressBar>

FileViewReceiver::FileViewReceiver(QFileView *view)
    : CatalogFolderReceiver(nullptr), m_view(view)
{
}

// The root item is the entry the library receiver has just appended.
static TREEITEM *lastResultItem()
{
    QMutexLocker lock(&ResultListLock);
    return ResultItemList.isEmpty() ? nullptr : ResultItemList.last();
}

QTreeWidgetItem *FileViewReceiver::MakeRootRow(const QString &name, const QString &idText,
                                               const QString &parentIdText)
{
    return m_view->MakeHfsRootRow(lastResultItem(), name, idText, parentIdText);
}

QTreeWidgetItem *FileViewReceiver::MakeFolderRow(const TREEITEM *item, const QString &shownName)
{
    // The view's method takes a non-const item, so constness is dropped here.
    return m_view->MakeHfsFolderRow(const_cast<TREEITEM *>(item), shownName);
}

QTreeWidgetItem *FileViewReceiver::MakeLoadedRootRow(const QString &name, const QString &idText)
{
    return m_view->MakeLoadedRootRow(lastResultItem(), name, idText);
}

void FileViewReceiver::ResetProgressBar()
{
    // The bar does not exist until the progress window has been made, so it may be null.
    if (QProgressBar *bar = m_view->ProgressBar())
        bar->reset();
}
