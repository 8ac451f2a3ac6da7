/*
 * Turns the raw worker's folder signals into result items. Attach wires CreateDirTree to the raw
 * root's item and AddDir to one item per format folder, both appended through AppendResultItem, so
 * Attach must run before the worker emits.
 */
#include "raw/rawresultreceiver.h"

#include "raw/qrawrecoverythread.h"

TREEITEM *AppendRawRootItem(const QString &rootName)
{
    ITEMINFO root{};
    root.itemId = RootFolderId;
    root.parentId = 0;
    root.kind = ItemKindFolder;
    root.checkState = CheckStateUnchecked;
    return AppendResultItem(root, rootName);
}

TREEITEM *AppendRawFolderItem(const ITEMINFO &folder, const QString &title)
{
    if (title.isEmpty())
        return nullptr;
    return AppendResultItem(folder, title);
}

RawResultReceiver::RawResultReceiver(const QString &rootName, QObject *parent)
    : QObject(parent), m_rootName(rootName)
{
}

void RawResultReceiver::Attach(QRawRecoveryThread *worker)
{
    // Default connections run each slot on the receiver's thread; signals emitted from the worker
    // thread arrive queued, with ITEMINFO copied.
    connect(worker, &QRawRecoveryThread::CreateDirTree, this, &RawResultReceiver::SetDirTreeItem);
    connect(worker, &QRawRecoveryThread::AddDir, this, &RawResultReceiver::AddDirToTree);
}

void RawResultReceiver::SetDirTreeItem()
{
    AppendRawRootItem(m_rootName);
}

void RawResultReceiver::AddDirToTree(const ITEMINFO &folder, const QString &title)
{
    AppendRawFolderItem(folder, title);
}
