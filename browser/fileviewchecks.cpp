/*
 * Keeps three records of check marks in step: the folder tree's boxes, the file list's boxes and
 * the checkState byte of each result item. A click on a tree folder goes through
 * OnFolderItemChecked, which pushes the mark down to every descendant item (PropagateCheckState)
 * and then recomputes each ancestor from its child rows and its files (UpdateAncestorCheckStates).
 * A click in the list goes through CheckedRightTreeWidgetItem, which stores a file's mark or
 * mirrors a folder's onto its tree row. Parent links come from a snapshot of the items grouped by
 * parent ID, and whole-list passes hold ResultListLock.
 */
#include "browser/qfileview.h"

#include "browser/fileviewhelpers.h"
#include "media/mediaglobals.h"

#include <QMutexLocker>
#include <QTreeWidgetItemIterator>
#include <QSet>
#include <utility>

using fileviewhelpers::BulkCheckChange;

// ---------------------------------------------------------------------------
// Check states

uint8_t QFileView::CheckByteOf(const QTreeWidgetItem *row)
{
    switch (row->checkState(0)) {
    case Qt::Checked:
        return CheckStateChecked;
    case Qt::PartiallyChecked:
        return CheckStatePartial;
    // Any state other than Checked or PartiallyChecked is stored as unchecked.
    default:
        return CheckStateUnchecked;
    }
}

QHash<uint32_t, QList<TREEITEM *>> QFileView::ChildrenByParent() const
{
    QHash<uint32_t, QList<TREEITEM *>> children;
    const QList<TREEITEM *> entries = ResultItemSnapshot();
    // Only a capacity hint of one key per four entries: for 1000 entries, 251 slots are reserved,
    // and the hash still grows past that.
    children.reserve(entries.size() / 4 + 1);
    for (TREEITEM *entry : entries)
        children[entry->info.parentId].append(entry);
    return children;
}

void QFileView::SetFileCheckState(TREEITEM *item, uint8_t state)
{
    // Folders are left alone here; their byte follows their tree box through SetItemCheckState.
    if (item && item->info.kind == ItemKindFile)
        item->info.checkState = state;
}

void QFileView::SetItemCheckState(TREEITEM *item, uint8_t state)
{
    if (item)
        item->info.checkState = state;
}

void QFileView::OnFolderItemChecked(QTreeWidgetItem *folderRow)
{
    if (!folderRow)
        return;
    // A tree row's text(2) is its parent's ID and text(1) its own. Zero marks the root row, whose
    // click sets everything at once.
    if (folderRow->text(2).toUInt() != 0) {
        const uint8_t state = CheckByteOf(folderRow);
        SetItemCheckState(ItemOfRow(folderRow), state);
        // A partial mark is not pushed down: the descendants keep their own marks, and only the
        // ancestors are recomputed.
        if (state != CheckStatePartial) {
            PropagateCheckState(folderRow, state);
            SetButtonEnabled(UnSelectAllButton, true);
        }
        UpdateAncestorCheckStates(folderRow);
    } else if (folderRow->checkState(0) == Qt::Checked) {
        SetRootCheckState(CheckStateChecked);
        SetButtonEnabled(SelectAllButton, false);
        SetButtonEnabled(UnSelectAllButton, false);
    } else if (folderRow->checkState(0) == Qt::Unchecked) {
        SetRootCheckState(CheckStateUnchecked);
        SetButtonEnabled(SelectAllButton, true);
        SetButtonEnabled(UnSelectAllButton, false);
    }
    UpdateRecoverButtons();
}

void QFileView::PropagateCheckState(QTreeWidgetItem *folderRow, uint8_t state)
{
    if (!folderRow)
        return;
    // Everything below the folder, at any depth, whatever the order of the
    // entries in the list (raw finds stand before their folders); each ID is
    // visited once, so a damaged volume's loops of IDs end.
    const QHash<uint32_t, QList<TREEITEM *>> children = ChildrenByParent();
    const Qt::CheckState rowState = state == CheckStateChecked ? Qt::Checked : Qt::Unchecked;
    BulkCheckChange bulk(FolderTree);
    QSet<uint32_t> seen;
    // The stack starts with the folder's own ID, already marked seen, so a loop leading back to it
    // stops.
    QList<uint32_t> pending{folderRow->text(1).toUInt()};
    seen.insert(pending.first());
    while (!pending.isEmpty()) {
        // Taking from the back walks depth first; the order does not matter, since every
        // descendant gets the same state.
        const uint32_t id = pending.takeLast();
        const auto found = children.constFind(id);
        if (found == children.cend())
            continue;
        for (TREEITEM *entry : *found) {
            // Only folders are descended into and have tree rows to update; files get their byte
            // alone.
            if (entry->info.kind == ItemKindFolder) {
                if (entry->treeRow)
                    entry->treeRow->setCheckState(0, rowState);
                if (!seen.contains(entry->info.itemId)) {
                    seen.insert(entry->info.itemId);
                    pending.append(entry->info.itemId);
                }
            }
            // Each entry's byte is set, even that of a folder already seen along another path.
            entry->info.checkState = state;
        }
    }
}

void QFileView::UpdateAncestorCheckStates(QTreeWidgetItem *folderRow)
{
    // Built lazily, and only once, the first time a level is not already mixed by its rows.
    QHash<uint32_t, QList<TREEITEM *>> children;
    bool haveChildren = false;
    bool anyCheckedOnTheWay = false;
    // Climbs from the folder to the root, each parent following its rows and
    // its files.
    for (QTreeWidgetItem *row = folderRow; row;) {
        QTreeWidgetItem *parent = row->parent();
        if (!parent || row->text(2).toUInt() == 0)
            break;
        const Qt::CheckState own = row->checkState(0);
        // A partial mark counts as checked here.
        const bool someChecked = own != Qt::Unchecked;
        anyCheckedOnTheWay = anyCheckedOnTheWay || someChecked;

        bool mixed = false;
        for (int i = 0; i < parent->childCount() && !mixed; ++i) {
            const Qt::CheckState s = parent->child(i)->checkState(0);
            // The row counts among its parent's children: with the row checked, one unchecked
            // sibling makes the parent partial. A row that is itself partial mixes its parent at
            // once, so every ancestor above it becomes partial.
            mixed = someChecked ? s != Qt::Checked : s != Qt::Unchecked;
        }
        if (!mixed) {
            if (!haveChildren) {
                children = ChildrenByParent();
                haveChildren = true;
            }
            // The row's text(2) is the parent's ID, so this yields the parent's own files, which
            // have no tree rows.
            for (TREEITEM *entry : children.value(row->text(2).toUInt())) {
                if (entry->info.kind != ItemKindFile)
                    continue;
                // A file never listed (0) counts as unchecked.
                const bool checked = entry->info.checkState == CheckStateChecked
                                     || entry->info.checkState == CheckStatePartial;
                // A partial file is both checked and not fully checked, so it mixes the parent
                // whichever way the row is marked.
                const bool unchecked = entry->info.checkState != CheckStateChecked;
                if (someChecked ? unchecked : checked) {
                    mixed = true;
                    break;
                }
            }
        }
        const Qt::CheckState next = mixed ? Qt::PartiallyChecked : own;
        parent->setCheckState(0, next);
        // The parent's item byte follows its box, then the climb moves up one level.
        SetItemCheckState(ItemOfRow(parent), CheckByteOf(parent));
        row = parent;
    }
    // Enabled when any row on the path had a mark; this method never disables it.
    if (anyCheckedOnTheWay)
        SetButtonEnabled(UnSelectAllButton, true);
}

void QFileView::SetRootCheckState(uint8_t state)
{
    const Qt::CheckState rowState = state == CheckStateChecked ? Qt::Checked : Qt::Unchecked;
    {
        // The guard's scope closes before the lock is taken, so the tree's signals come back and
        // it redraws before the item bytes change.
        BulkCheckChange bulk(FolderTree);
        for (QTreeWidgetItemIterator it(FolderTree); *it; ++it)
            (*it)->setCheckState(0, rowState);
    }
    QMutexLocker lock(&ResultListLock);
    for (TREEITEM *entry : std::as_const(ResultItemList))
        entry->info.checkState = state;
}

void QFileView::CheckedRightTreeWidgetItem(QTreeWidgetItem *listRow, int column)
{
    if (!listRow || column != 0)
        return;
    TREEITEM *item = ItemOfRow(listRow);
    // Column 1 holds the row's kind; "File" is tested before "Folder".
    const bool isFile = listRow->text(1).contains(QLatin1String("File"));
    const bool checked = listRow->checkState(0) == Qt::Checked;
    if (isFile) {
        // Only a fully checked box stores Checked.
        SetFileCheckState(item, checked ? CheckStateChecked : CheckStateUnchecked);
        const uint32_t parentId = listRow->text(4).toUInt();
        // The folder shown in the list is reused when it is the file's parent; otherwise its row
        // is looked up by ID.
        QTreeWidgetItem *folderRow = m_shownFolderRow && m_shownFolderRow->text(1).toUInt() == parentId
                                         ? m_shownFolderRow
                                         : FolderRowOf(parentId);
        if (folderRow) {
            bool all = true;
            const Qt::CheckState wanted = checked ? Qt::Checked : Qt::Unchecked;
            for (int i = 0; i < FileFolderTree->topLevelItemCount() && all; ++i)
                all = FileFolderTree->topLevelItem(i)->checkState(0) == wanted;
            const Qt::CheckState folderState = all ? wanted : Qt::PartiallyChecked;
            folderRow->setCheckState(0, folderState);
            SetItemCheckState(ItemOfRow(folderRow), CheckByteOf(folderRow));
            UpdateAncestorCheckStates(folderRow);
        }
    } else if (listRow->text(1).contains(QLatin1String("Folder"))) {
        // A folder's list row mirrors onto its tree row, found through the item or by the ID in
        // column 3, and then takes the tree-click path, which propagates downward.
        QTreeWidgetItem *folderRow = item && item->treeRow ? item->treeRow : FolderRowOf(listRow->text(3).toUInt());
        if (folderRow) {
            folderRow->setCheckState(0, listRow->checkState(0));
            OnFolderItemChecked(folderRow);
        }
    }
    UpdateRecoverButtons();
}

void QFileView::OnSelectAll()
{
    {
        BulkCheckChange treeRows(FolderTree);
        for (QTreeWidgetItemIterator it(FolderTree); *it; ++it)
            (*it)->setCheckState(0, Qt::Checked);
        // Both guards end together at the closing brace, in reverse order, so each tree redraws
        // once.
        BulkCheckChange listRows(FileFolderTree);
        for (int i = 0; i < FileFolderTree->topLevelItemCount(); ++i)
            FileFolderTree->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
    {
        // A separate scope keeps the lock only for the item pass, not for the button updates.
        QMutexLocker lock(&ResultListLock);
        for (TREEITEM *entry : std::as_const(ResultItemList))
            entry->info.checkState = CheckStateChecked;
    }
    SetButtonEnabled(RecoverButton, true);
    SetButtonEnabled(SelectAllButton, false);
    SetButtonEnabled(UnSelectAllButton, true);
}

void QFileView::OnUnselectAll()
{
    {
        BulkCheckChange treeRows(FolderTree);
        for (QTreeWidgetItemIterator it(FolderTree); *it; ++it)
            (*it)->setCheckState(0, Qt::Unchecked);
        BulkCheckChange listRows(FileFolderTree);
        for (int i = 0; i < FileFolderTree->topLevelItemCount(); ++i)
            FileFolderTree->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    }
    {
        QMutexLocker lock(&ResultListLock);
        for (TREEITEM *entry : std::as_const(ResultItemList))
            entry->info.checkState = CheckStateUnchecked;
    }
    SetButtonEnabled(RecoverButton, false);
    SetButtonEnabled(SelectAllButton, true);
    SetButtonEnabled(UnSelectAllButton, false);
}

void QFileView::UpdateRecoverButtons()
{
    QTreeWidgetItem *root = FolderTree->topLevelItem(0);
    // With no rows in the tree, the buttons stay as they are.
    if (!root)
        return;
    const Qt::CheckState state = root->checkState(0);
    // While the worker runs, these buttons are left alone; only the root override below still
    // applies.
    if (!WorkerBusy) {
        if (state != Qt::Unchecked) {
            SetButtonEnabled(SelectAllButton, true);
            SetButtonEnabled(UnSelectAllButton, true);
            SetButtonEnabled(RecoverButton, true);
        } else {
            SetButtonEnabled(RecoverButton, false);
            SetButtonEnabled(UnSelectAllButton, false);
        }
    }
    // A fully checked root row leaves nothing to select, even while the worker runs.
    if (root->text(2) == QLatin1String("0") && state == Qt::Checked) {
        SetButtonEnabled(SelectAllButton, false);
        SetButtonEnabled(UnSelectAllButton, true);
    }
}
