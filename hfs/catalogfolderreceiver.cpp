/*
 * Builds the result tree's folder and root rows, on the thread the receiver lives in, from
 * requests that other threads post. Post queues a FolderRequest under a lock and schedules a
 * processRequests call only when the queue was empty. processRequests drains the queue, runs each
 * request's kind against the shared result list and folder counters, and hands the row back
 * through finish. A FolderItemCounter of zero means no root exists yet, so the first call to reach
 * MakeVolumeRoot or CreateRootItem adds it.
 */
#include "hfs/catalogfolderreceiver.h"

#include "hfs/folderrequest.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"

#include <QMetaObject>
#include <QMutexLocker>

CatalogFolderReceiver::CatalogFolderReceiver(QObject *parent)
    : QObject(parent)
{
}

CatalogFolderReceiver::~CatalogFolderReceiver()
{
    // Requests still queued, which processRequests never ran, are released here.
    QMutexLocker locker(&m_queueLock);
    for (const auto &request : m_queue)
        request->release();
    m_queue.clear();
}

void CatalogFolderReceiver::Post(const std::shared_ptr<FolderRequest> &request)
{
    QMutexLocker locker(&m_queueLock);
    m_queue.append(request);
    // Only the post that makes the queue non-empty schedules a call. That call drains everything
    // posted before it finds the queue empty.
    if (m_queue.size() == 1)
        QMetaObject::invokeMethod(this, &CatalogFolderReceiver::processRequests, Qt::QueuedConnection);
}

void CatalogFolderReceiver::processRequests()
{
    for (;;) {
        std::shared_ptr<FolderRequest> request;
        {
            QMutexLocker locker(&m_queueLock);
            if (m_queue.isEmpty())
                return;
            request = m_queue.takeFirst();
        }
        if (!request->begin())
            continue;   // released while it waited
        QTreeWidgetItem *row = nullptr;
        switch (request->kind) {
        case FolderRequest::AddFolder:
            row = AddCatalogFolderItem(&request->record, request->name, request->source);
            break;
        case FolderRequest::VolumeRoot:
            row = MakeVolumeRoot(request->source);
            break;
        case FolderRequest::CreateRoot:
            row = CreateRootItem();
            break;
        }
        // finish gets the row even when it is null.
        request->finish(row);
    }
}

QString CatalogFolderReceiver::HfsRootName(const DRIVEINFO *source)
{
    if (!source)
        return QString();
    // For an image, the name is the last part of the display path, so "/x/disk.img" gives
    // "disk.img"; text with no "/" is kept whole.
    if (SourceIsImage) {
        const QString path = QString::fromUtf8(TextField(source->displayName));
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }
    return QString::fromUtf8(TextField(source->volumeName));
}

void CatalogFolderReceiver::stepProgress()
{
    // Each call counts a step. Once the lost-folders item is made, every 100th step (old value 99)
    // restarts the count and emits ProgressEntry with fresh totals, and the other steps emit
    // ProgressValue. Before that, only every 250th step restarts the count and emits
    // FolderEntryProgress.
    const uint32_t old = ProgressStepCounter.fetch_add(1);
    const uint32_t now = old + 1;
    auto totals = [] {
        return QMacFileSysThread::FormatTotalsText(FoundBytesTotal, FoundFileCount, FoundFolderCount);
    };
    if (LostFoldersItemMade) {
        if (old == 99) {
            ProgressStepCounter = 0;
            emit ProgressEntry();
            m_pendingTotalsText = totals();
        } else {
            emit ProgressValue();
        }
    } else if (now % 250 == 0) {
        ProgressStepCounter = 0;
        m_pendingTotalsText = totals();
        emit FolderEntryProgress();
    }
}

static ITEMINFO rootRecord()
{
    ITEMINFO root{};
    // The root is an unchecked folder with the root id and parent 0.
    root.itemId = RootFolderId;
    root.kind = ItemKindFolder;
    root.checkState = CheckStateUnchecked;
    root.parentId = 0;
    return root;
}

static void setTreeRow(TREEITEM *item, QTreeWidgetItem *row)
{
    // Under ResultListLock because MakeVolumeRoot reads the first item's treeRow under the same
    // lock.
    QMutexLocker lock(&ResultListLock);
    item->treeRow = row;
}

QTreeWidgetItem *CatalogFolderReceiver::AddCatalogFolderItem(const ITEMINFO *record, const QString &name,
                                                             const DRIVEINFO *source)
{
    stepProgress();
    MakeVolumeRoot(source);

    ++FolderItemCounter;
    ++FoundFolderCount;

    // A folder with no name shows its item id, so id 42 appears as "42".
    const QString shownName = name.isEmpty() ? QString::number(record->itemId) : name;
    TREEITEM *item = AppendResultItem(*record, shownName);
    // Set before SetFolderTreeName is emitted, so a slot connected directly sees this item.
    m_currentItem = item;
    emit SetFolderTreeName();
    QTreeWidgetItem *row = MakeFolderRow(item, shownName);
    setTreeRow(item, row);
    return row;
}

QTreeWidgetItem *CatalogFolderReceiver::MakeVolumeRoot(const DRIVEINFO *source)
{
    // The root takes the first count; later calls find it made and return the first result item's
    // row, or null while the list is empty.
    if (FolderItemCounter == 0) {
        FolderItemCounter = 1;
        TREEITEM *root = AppendResultItem(rootRecord(), HfsRootName(source));
        ParentTreeItem = MakeRootRow(TreeItemName(root), QStringLiteral("2"), QStringLiteral("0"));
        setTreeRow(root, ParentTreeItem);
        m_currentItem = root;
        return ParentTreeItem;
    }
    QMutexLocker lock(&ResultListLock);
    return ResultItemList.isEmpty() ? nullptr : ResultItemList.first()->treeRow;
}

QTreeWidgetItem *CatalogFolderReceiver::CreateRootItem()
{
    // At 250 the step count restarts and the progress bar is reset before this step is counted;
    // once a root is made, the call gives null.
    if (ProgressStepCounter == 250) {
        ProgressStepCounter = 0;
        ResetProgressBar();
    }
    ++ProgressStepCounter;
    if (FolderItemCounter != 0)
        return nullptr;

    FolderItemCounter = 1;
    const QString name = tr("Root");
    TREEITEM *root = AppendResultItem(rootRecord(), name);
    QTreeWidgetItem *row = MakeLoadedRootRow(name, QStringLiteral("2"));
    setTreeRow(root, row);
    return row;
}

QTreeWidgetItem *CatalogFolderReceiver::MakeRootRow(const QString &, const QString &, const QString &)
{
    return nullptr;
}

QTreeWidgetItem *CatalogFolderReceiver::MakeFolderRow(const TREEITEM *, const QString &)
{
    return nullptr;
}

QTreeWidgetItem *CatalogFolderReceiver::MakeLoadedRootRow(const QString &, const QString &)
{
    return nullptr;
}

void CatalogFolderReceiver::ResetProgressBar()
{
}
