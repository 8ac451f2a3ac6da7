/*
 * Builds the window's folder tree and fills its file list from ResultItemList. Folder rows hold
 * the item id in column 1 and the parent id in column 2, and a parent id of "0" marks a root. HFS
 * scans make their rows through the receiver: MakeHfsRootRow, then MakeHfsFolderRow under
 * ParentTreeItem. Raw scans use SetDirTreeItem and then AddDirToTree. The file list shows the
 * entries whose parentId matches the chosen folder, read under ResultListLock because engines
 * append while a scan runs. m_shownFolderRow and m_rootListingItems record what is listed, so
 * ShowRootChild can keep an unchanged root listing.
 */
#include "browser/qfileview.h"

#include "browser/fileicons.h"
#include "browser/filelistrow.h"
#include "browser/fileviewhelpers.h"
#include "browser/preview/filepreview.h"
#include "gui/plaintext.h"
#include "gui/shellglobals.h"
#include "hfs/hfsglobals.h"
#include "media/mediaglobals.h"
#include "raw/rawresultreceiver.h"

#include <QDate>
#include <QMutexLocker>
#include <QTime>
#include <QTreeWidgetItemIterator>
#include <utility>

using fileviewhelpers::fieldText;
using fileviewhelpers::lastPathPart;
using fileviewhelpers::listFont;

namespace {

// Pictures ShowScanEndPicture puts in the preview label, picked by m_scanStopped.
const QString ScanCompletedPicture = QStringLiteral(":/images/img_ScanCompleted.png");
const QString ScanStoppedPicture = QStringLiteral(":/images/img_ScanStopped.png");

// Every row made here, in both trees, can be selected and has a user check box.
const Qt::ItemFlags RowFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;

// Date and time joined by a comma, for the "Started on" log line.
QString nowText()
{
    return QDate::currentDate().toString(Qt::TextDate) + QLatin1Char(',')
           + QTime::currentTime().toString(Qt::TextDate);
}

// The font of a root row (the same face, as the lists).
QFont rootFont()
{
    return listFont();
}

} // namespace

// ---------------------------------------------------------------------------
// Folder tree

static void setTreeRowOf(TREEITEM *item, QTreeWidgetItem *row)
{
    // A null item gets no row link; callers may pass the raw root item unchecked.
    if (!item)
        return;
    // treeRow is written under the same lock that guards ResultItemList.
    QMutexLocker lock(&ResultListLock);
    item->treeRow = row;
}

// FolderRowOf and FirstRootRow find rows by the texts of columns 1 and 2. SetItemOfRow links the
// row to its item so ItemOfRow can return it later.
QTreeWidgetItem *QFileView::NewFolderRow(TREEITEM *item, const QString &name, const QString &idText,
                                         const QString &parentIdText)
{
    auto *row = new QTreeWidgetItem;
    row->setText(0, name);
    row->setText(1, idText);
    row->setText(2, parentIdText);
    row->setFlags(RowFlags);
    row->setCheckState(0, Qt::Unchecked);
    row->setIcon(0, FolderIcon());
    SetItemOfRow(row, item);
    return row;
}

// The first top-level row is the usual root and is checked first. Otherwise every row is walked in
// tree order until one has parent id "0". Returns null when no row has it.
QTreeWidgetItem *QFileView::FirstRootRow() const
{
    if (QTreeWidgetItem *first = FolderTree->topLevelItem(0); first && first->text(2) == QLatin1String("0"))
        return first;
    for (QTreeWidgetItemIterator it(FolderTree); *it; ++it)
        if ((*it)->text(2) == QLatin1String("0"))
            return *it;
    return nullptr;
}

// A linear walk comparing id text, so its cost grows with the tree. With duplicate ids the first
// row in tree order wins.
QTreeWidgetItem *QFileView::FolderRowOf(uint32_t itemId) const
{
    const QString id = QString::number(itemId);
    for (QTreeWidgetItemIterator it(FolderTree); *it; ++it)
        if ((*it)->text(1) == id)
            return *it;
    return nullptr;
}

QTreeWidgetItem *QFileView::MakeHfsRootRow(TREEITEM *root, const QString &name, const QString &idText,
                                           const QString &parentIdText)
{
    // Restarts the count that SetFolderTree uses to collapse the root on its third call.
    m_folderRowCounter = 0;
    emit MacFileSysRootTree(name, idText, parentIdText);
    // The row is read back from ParentTreeItem, which ShowMacFileSysRoot sets. It is null, or an
    // older row, unless that slot has already run.
    QTreeWidgetItem *row = ParentTreeItem.load();
    if (row)
        SetItemOfRow(row, root);
    m_currentItem = root;
    return row;
}

QTreeWidgetItem *QFileView::MakeHfsFolderRow(TREEITEM *item, const QString &shownName)
{
    m_currentItem = item;
    // Each new folder is inserted at index 0 under ParentTreeItem, so rows appear in the reverse
    // order they arrived. Without a parent row, the row is returned unattached.
    QTreeWidgetItem *row = NewFolderRow(item, shownName, QString::number(item->info.itemId),
                                        QString::number(item->info.parentId));
    if (QTreeWidgetItem *parentRow = ParentTreeItem.load())
        parentRow->insertChild(0, row);
    return row;
}

QTreeWidgetItem *QFileView::MakeLoadedRootRow(TREEITEM *root, const QString &name, const QString &idText)
{
    // The row is linked to the root item before the SetRootInTree signal passes it on.
    auto *row = new QTreeWidgetItem;
    SetItemOfRow(row, root);
    emit SetRootInTree(row, name, idText);
    m_currentItem = root;
    return row;
}

// Empty texts leave their columns unset. Storing the row in ParentTreeItem lets MakeHfsRootRow
// read it and MakeHfsFolderRow attach under it.
void QFileView::ShowMacFileSysRoot(const QString &name, const QString &idText, const QString &parentIdText)
{
    SetProgressText(tr("Creating Directory Tree..."));
    auto *row = new QTreeWidgetItem(FolderTree);
    ParentTreeItem = row;
    if (!name.isEmpty())
        row->setText(0, name);
    if (!idText.isEmpty())
        row->setText(1, idText);
    if (!parentIdText.isEmpty())
        row->setText(2, parentIdText);
    row->setSizeHint(0, QSize(16, 16));
    row->setFlags(RowFlags);
    row->setCheckState(0, Qt::Unchecked);
    row->setIcon(0, FolderIcon());
    FolderTree->setIconSize(QSize(16, 16));
}

void QFileView::InsertRootDirInTree(void *rowHandle, const QString &name, const QString &idText)
{
    auto *row = static_cast<QTreeWidgetItem *>(rowHandle);
    if (!row)
        return;
    // The bar counts folders: the HFS worker's collected count on a plain volume, otherwise the
    // folder count in the copied volume header.
    SetBarMaximum(PlainHfsVolume ? m_hfsWorker.CollectedFolderCount()
                                 : HostField32(VolumeHeaderCopy, VhFolderCount));
    row->setText(0, name);
    if (!idText.isEmpty())
        row->setText(1, idText);
    row->setText(2, QStringLiteral("0"));
    // These pointers are cleared before clear() deletes every row. Otherwise ShowRootChild and
    // AddDirToTree would use deleted rows.
    m_shownFolderRow = nullptr;
    m_rootListingItems = -1;
    m_rawRootRow = nullptr;
    FolderTree->clear();
    FolderTree->addTopLevelItem(row);
    row->setSizeHint(0, QSize(18, 18));
    row->setCheckState(0, Qt::Unchecked);
    row->setIcon(0, FolderIcon());
    row->setFont(0, rootFont());
    row->setFlags(RowFlags);
    FolderTree->setIconSize(QSize(16, 16));
    FolderTree->setRootIsDecorated(true);
    row->setExpanded(false);
}

// Makes the root row of a raw scan without clearing the tree. Its name comes from the volume name
// for an iPod or kept drive list, the last path part of an image, and otherwise the display name.
void QFileView::SetDirTreeItem()
{
    QString name;
    if (m_source) {
        if (SourceIsIpod || KeepDriveList)
            name = fieldText(m_source->volumeName);
        else if (SourceIsImage)
            name = lastPathPart(fieldText(m_source->displayName));
        else
            name = fieldText(m_source->displayName);
    }
    m_rawRootItem = AppendRawRootItem(name);

    auto *row = new QTreeWidgetItem(FolderTree);
    row->setFlags(RowFlags);
    row->setText(0, name);
    row->setToolTip(0, PlainToolTip(name));
    FolderTree->setIconSize(QSize(16, 16));
    row->setCheckState(0, Qt::Unchecked);
    row->setIcon(0, FolderIcon());
    row->setSizeHint(0, QSize(18, 18));
    // A fixed id of "2" and parent "0" let FirstRootRow and FillFileList treat this row like an
    // HFS root.
    row->setText(1, QStringLiteral("2"));
    row->setText(2, QStringLiteral("0"));
    row->setFont(0, rootFont());
    row->setFont(1, rootFont());
    SetItemOfRow(row, m_rawRootItem);
    setTreeRowOf(m_rawRootItem, row);
    m_rawRootRow = row;
    m_currentItem = m_rawRootItem;

    emit LogView(QString(), tr("Creating Directory Tree"), tr("Started on : ") + nowText());
}

void QFileView::AddDirToTree(const ITEMINFO &folder, const QString &title)
{
    // A null item means the folder was not added, and no row is made.
    TREEITEM *item = AppendRawFolderItem(folder, title);
    if (!item)
        return;
    FolderTree->setIconSize(QSize(16, 16));
    if (m_rawRootRow)
        m_rawRootRow->setExpanded(true);
    QTreeWidgetItem *row = NewFolderRow(item, title, QString::number(folder.itemId),
                                        QString::number(folder.parentId));
    row->setToolTip(0, PlainToolTip(title));
    row->setSizeHint(0, QSize(18, 18));
    row->setFont(0, rootFont());
    row->setFont(1, rootFont());
    // Raw folders are not nested: each one goes straight under the raw root, or to the top level
    // when there is none.
    if (m_rawRootRow)
        m_rawRootRow->addChild(row);
    else
        FolderTree->addTopLevelItem(row);
    setTreeRowOf(item, row);
    m_currentItem = item;
}

// Shows pending totals only when there are some. Counting from the reset in MakeHfsRootRow, the
// calls see counter values 0, 1 and 2, and only the third collapses the root.
void QFileView::SetFolderTree()
{
    const QString totals = m_receiver.PendingTotalsText();
    if (!totals.isEmpty())
        SetDetailText(totals);
    if (m_folderRowCounter == 2) {
        if (QTreeWidgetItem *root = FirstRootRow())
            root->setExpanded(false);
    }
    ++m_folderRowCounter;
}

void QFileView::OnExpandedTree()
{
    if (QTreeWidgetItem *root = FirstRootRow())
        root->setExpanded(true);
}

// ---------------------------------------------------------------------------
// File list

DateColumns QFileView::DateColumnsOfListing() const
{
    // The date columns depend on the mode the HFS worker loaded.
    return DateColumnsFor(m_hfsWorker.LoadedMode());
}

// Makes seven columns: name, kind, size, id, parent id, created and modified. OpenFolderContents
// reads column 1 for "File" and column 3 for the id.
QTreeWidgetItem *QFileView::NewListRow(TREEITEM *item, const ITEMINFO &info, const QString &name,
                                       DateColumns dates, bool dashedDates, SourceState state)
{
    const bool folder = info.kind == ItemKindFolder;
    auto *row = new FileListRow(QStringList{name, ItemKindText(info.kind),
                                            folder ? FolderSizeText() : ItemSizeText(info.dataSize),
                                            QString::number(info.itemId), QString::number(info.parentId),
                                            DateColumnText(dates, info.creationDate, dashedDates),
                                            DateColumnText(dates, info.modificationDate, dashedDates)});
    row->setFlags(RowFlags);
    row->setIcon(0, folder ? FolderIcon() : IconForFileName(name));
    SetItemOfRow(row, item);

    // Checked and Unchecked also write the state into the item, so the item follows the row.
    // FollowItem shows the item's own state. Untouched shows an empty box and leaves the item
    // alone.
    switch (state) {
    case SourceState::Checked:
        row->setCheckState(0, Qt::Checked);
        item->info.checkState = CheckStateChecked;
        break;
    case SourceState::Unchecked:
        row->setCheckState(0, Qt::Unchecked);
        item->info.checkState = CheckStateUnchecked;
        break;
    case SourceState::FollowItem:
        row->setCheckState(0, RowStateOf(info.checkState));
        break;
    case SourceState::Untouched:
        row->setCheckState(0, Qt::Unchecked);
        break;
    }
    return row;
}

void QFileView::ListItems(uint32_t parentId, SourceState state, bool dashedDates)
{
    // Rows follow the order of ResultItemList, and each listing scans the whole list.
    const DateColumns dates = DateColumnsOfListing();
    QList<QTreeWidgetItem *> rows;
    {
        // The engines append while a scan runs and the raw scan trims sizes:
        // the rows are made from the entries under the list's lock.
        QMutexLocker lock(&ResultListLock);
        for (TREEITEM *entry : std::as_const(ResultItemList)) {
            if (entry->info.parentId != parentId)
                continue;
            rows.append(NewListRow(entry, entry->info, TreeItemName(entry), dates, dashedDates, state));
        }
    }
    // Updates are off while the rows go in, so the list repaints once rather than per row.
    FileFolderTree->setUpdatesEnabled(false);
    FileFolderTree->addTopLevelItems(rows);
    FileFolderTree->setUpdatesEnabled(true);
}

void QFileView::ResetPreviewArea()
{
    m_preview->ShowNoPreview();
}

QFileView::SourceState QFileView::StateOfRow(const QTreeWidgetItem *row)
{
    // A partially checked folder gives FollowItem, so each row shows its own item's state.
    switch (row->checkState(0)) {
    case Qt::Checked:
        return SourceState::Checked;
    case Qt::Unchecked:
        return SourceState::Unchecked;
    default:
        return SourceState::FollowItem;
    }
}

void QFileView::FillFileList(QTreeWidgetItem *folderRow)
{
    if (!folderRow)
        return;
    FileFolderTree->setIconSize(QSize(16, 16));
    FileFolderTree->clear();
    m_shownFolderRow = folderRow;
    // -1 never equals a count, so the next ShowRootChild lists the root again.
    m_rootListingItems = -1;
    ResetPreviewArea();
    // Column 1 of a folder row holds its id.
    ListItems(folderRow->text(1).toUInt(), StateOfRow(folderRow), false);
    if (QTreeWidgetItem *first = FileFolderTree->topLevelItem(0)) {
        // The first row is made current only when its name contains a dot; focus moves to the list
        // either way.
        if (first->text(0).contains(QLatin1Char('.')))
            FileFolderTree->setCurrentItem(first);
        FileFolderTree->setFocus();
    }
}

void QFileView::OnRightTreeWidgetItemShow(QTreeWidgetItem *folderRow, int column)
{
    Q_UNUSED(column);
    if (!folderRow)
        return;
    // A partially checked folder keeps its mixed state. Any other state is passed on by
    // OnFolderItemChecked before the listing is made.
    if (folderRow->checkState(0) != Qt::PartiallyChecked)
        OnFolderItemChecked(folderRow);
    FillFileList(folderRow);
}

void QFileView::OpenFolderContents(QTreeWidgetItem *listRow, int column)
{
    Q_UNUSED(column);
    // Rows whose kind text contains "File" do not open.
    if (!listRow || listRow->text(1).contains(QLatin1String("File")))
        return;
    // State, id and folder row are all taken before the clear, since listRow cannot be read after
    // it.
    const SourceState state = StateOfRow(listRow);
    const uint32_t id = listRow->text(3).toUInt();
    TREEITEM *folder = ItemOfRow(listRow);
    // The folder row comes from the item's link, or from a search by id when there is none.
    QTreeWidgetItem *folderRow = folder && folder->treeRow ? folder->treeRow : FolderRowOf(id);

    FileFolderTree->setIconSize(QSize(16, 16));
    FileFolderTree->clear();   // deletes listRow
    m_rootListingItems = -1;
    ListItems(id, state, true);
    // The folder is selected in the tree only when it holds something.
    if (FileFolderTree->topLevelItemCount() > 0) {
        SelectFolderInTree(folderRow);
        m_shownFolderRow = folderRow;
    }
}

void QFileView::SelectFolderInTree(QTreeWidgetItem *folderRow)
{
    // The selection is cleared even when no row is given.
    FolderTree->clearSelection();
    if (!folderRow)
        return;
    folderRow->setSelected(true);
    FolderTree->setCurrentItem(folderRow);
    // Every ancestor is expanded so the selected row can be seen.
    for (QTreeWidgetItem *row = folderRow; row; row = row->parent())
        row->setExpanded(true);
}

static qsizetype resultItemCount()
{
    // The count is read under the lock because engines may be appending.
    QMutexLocker lock(&ResultListLock);
    return ResultItemList.size();
}

void QFileView::SelectFolderInTree(uint32_t itemId)
{
    SelectFolderInTree(FolderRowOf(itemId));
}

// Used when a listing is filled elsewhere; -1 makes the next ShowRootChild list the root again.
void QFileView::SetListedFolder(QTreeWidgetItem *folderRow)
{
    m_shownFolderRow = folderRow;
    m_rootListingItems = -1;
}

void QFileView::ShowRootChild()
{
    FileFolderTree->setIconSize(QSize(16, 16));
    // If the user has selected a folder, nothing is done, including the progress clean-up below.
    if (!FolderTree->selectedItems().isEmpty())
        return;
    // The HFS worker ends with this twice: a listing of the root that nothing
    // has changed since is kept (a volume's root may hold 100,000 files).
    QTreeWidgetItem *root = FirstRootRow();
    const qsizetype items = resultItemCount();
    // For example, a root listed at 5000 results is kept on a second call at 5000, but listed
    // again at 5002 or when another row is shown.
    if (!root || root != m_shownFolderRow || items != m_rootListingItems) {
        FileFolderTree->clear();
        m_shownFolderRow = root;
        if (root)
            ListItems(root->text(1).toUInt(), SourceState::Untouched, false);
        m_rootListingItems = items;
    }
    OnSelectAll();
    ResetBar();
    SetProgressText(QString());
    SetDetailText(QString());
    HideProgressWindow();
    ShowScanEndPicture();
}

void QFileView::ShowScanEndPicture()
{
    // A scan that could not read part of its catalog did not complete: its
    // end says what is missing instead.
    const QString incomplete = m_scanStopped ? QString() : m_hfsWorker.IncompleteScanText();
    if (!incomplete.isEmpty()) {
        PreviewImageLabel->setTextFormat(Qt::PlainText);
        PreviewImageLabel->setWordWrap(true);
        PreviewImageLabel->setText(incomplete);
    } else {
        PreviewImageLabel->setPixmap(QPixmap(m_scanStopped ? ScanStoppedPicture : ScanCompletedPicture));
    }
    PreviewImageLabel->show();
    // Records that the scan-end picture or text is on show.
    m_scanEndPictureShown = true;
}
