// The receiving side of a Deleted File Recovery's folder requests: the raw
// root item and one result item per format folder. The result window makes
// its tree rows beside these items; mzbench and the tests use the receiver
// object alone.
#pragma once

#include "media/resultitems.h"
#include "raw/rawmetatypes.h"

#include <QObject>
#include <QString>

class QRawRecoveryThread;

// Appends the raw root's item (item ID 2, parent 0, folder, unchecked).
TREEITEM *AppendRawRootItem(const QString &rootName);
// Appends a format folder's item made from the record the scan handed over;
// null, and nothing appended, when the title is empty.
TREEITEM *AppendRawFolderItem(const ITEMINFO &folder, const QString &title);

class RawResultReceiver : public QObject
{
    Q_OBJECT
public:
    explicit RawResultReceiver(const QString &rootName, QObject *parent = nullptr);
    // Connects the worker's CreateDirTree and AddDir to the two slots below.
    void Attach(QRawRecoveryThread *worker);

public slots:
    void SetDirTreeItem();
    void AddDirToTree(const ITEMINFO &folder, const QString &title);

private:
    QString m_rootName;
};
