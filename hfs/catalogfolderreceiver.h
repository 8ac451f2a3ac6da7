// Carries out the HFS engine's folder requests in the thread it lives in (the
// GUI thread in the program): makes the volume root first, then one folder
// result item per request, counts them and appends them to ResultItemList.
// The rows of the result window's folder tree are made by the two virtual
// hooks; this class makes none (its rows are null), so tests and mzbench run
// the engine with it as it is, and the result window derives a receiver that
// only adds its rows.
#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <memory>

#include "media/resultitems.h"

struct DRIVEINFO;
struct FolderRequest;
class QTreeWidgetItem;

class CatalogFolderReceiver : public QObject
{
    Q_OBJECT
public:
    explicit CatalogFolderReceiver(QObject *parent = nullptr);
    // Releases every request still queued, so no engine waits for it.
    ~CatalogFolderReceiver() override;

    // The requests, in the receiver's thread. record is read during the call
    // only. source names the volume root of a live scan.
    QTreeWidgetItem *AddCatalogFolderItem(const ITEMINFO *record, const QString &name,
                                          const DRIVEINFO *source);
    // The volume root item of a live scan, made when it does not exist yet
    // (ParentTreeItem becomes its row); returns the root row.
    QTreeWidgetItem *MakeVolumeRoot(const DRIVEINFO *source);
    // The "Root" row of a loaded scan; null when the root exists already.
    QTreeWidgetItem *CreateRootItem();

    // The result item made or looked at last.
    TREEITEM *CurrentResultItem() const { return m_currentItem; }
    // The totals text of the latest progress step of the folder requests.
    QString PendingTotalsText() const { return m_pendingTotalsText; }

    // Name of the volume root of a live HFS scan: the image file's name for an
    // image source, else the volume name.
    static QString HfsRootName(const DRIVEINFO *source);

    // Engine side, from any thread: queues a request to be carried out here.
    void Post(const std::shared_ptr<FolderRequest> &request);

signals:
    void ProgressValue();
    void ProgressEntry();
    void FolderEntryProgress();
    void SetFolderTreeName();

protected:
    // Makes the top-level root row of a live scan; ParentTreeItem becomes it.
    virtual QTreeWidgetItem *MakeRootRow(const QString &name, const QString &idText,
                                         const QString &parentIdText);
    // Makes the row of a new folder item (item ID and parent ID in columns 1
    // and 2) and inserts it as the first child of ParentTreeItem when that is
    // set. shownName is the name, or the item ID when the name is empty.
    virtual QTreeWidgetItem *MakeFolderRow(const TREEITEM *item, const QString &shownName);
    // Makes the "Root" row of a loaded scan and puts it into the tree.
    virtual QTreeWidgetItem *MakeLoadedRootRow(const QString &name, const QString &idText);
    // Resets the window's progress bar: the loaded scan's requests have
    // counted 250 steps.
    virtual void ResetProgressBar();

private:
    void processRequests();
    void stepProgress();

    QMutex m_queueLock;
    QList<std::shared_ptr<FolderRequest>> m_queue;
    TREEITEM *m_currentItem = nullptr;
    QString m_pendingTotalsText;
};
