// The Find dialog of the result window: finds a recovered file or folder by
// name in ResultItemList, in list order, by substring, whole name or regular
// expression, and shows each hit in the active result window (its folder
// selected and opened in the tree, the folder's contents in the file list,
// a file's own row selected, which previews it). Find starts again at the
// top; Find Next goes on after the last hit.
#pragma once

#include "ui_finddialog.h"

#include "browser/itemtexts.h"
#include "media/resultitems.h"

#include <QDialog>
#include <QIcon>
#include <QList>
#include <cstdint>

class ListingWindow;
class QMacFileSysThread;

class FindDlg : public QDialog, public Ui::FindDialog
{
    Q_OBJECT
public:
    explicit FindDlg(QWidget *parent = nullptr);
    ~FindDlg() override;

    // The last search found a hit.
    bool Found() const { return m_found; }
    // The index in ResultItemList of the last hit, where Find Next goes on;
    // the list's count after a search without a hit; the entry it stopped
    // at after a search that ran out of its budget; -1 before any search.
    qsizetype LastIndex() const { return m_lastIndex; }
    // The last search ran out of its budget before the list's end.
    bool Stopped() const { return m_stopped; }

    // How long (in milliseconds) one search may run before it stops and says
    // so; Find Next goes on from there.
    static void SetSearchTimeBudget(qint64 milliseconds);

    // The icon of a file row of a found folder's listing: the picture of the
    // file-icon rules, registered at 64 x 64.
    static QIcon IconForFoundFileName(const QString &name);

signals:
    void EnabledFindNextButton();
    void DisabledFindNextButton();
    void closeFindDlg();

public slots:
    void OnChangeText(const QString &text);
    void SetRegularExp(bool on);
    void SetMatchWholeWord(bool on);
    void FindName();
    void FindNext();
    void OnFindHelp();

private:
    void FindNextMatch();
    void SelectFoundItem(TREEITEM *item);
    // Fills the file list with the entries of one folder; returns the row
    // made for wanted (null when it is not among them).
    QTreeWidgetItem *FillFoundFolderList(uint32_t folderId, const TREEITEM *wanted = nullptr);
    // The file list still shows the rows of this dialog's last listing of
    // folderId, and nothing has been added to ResultItemList since.
    bool ListingStillShown(ListingWindow *view, uint32_t folderId, DateColumns dates, qsizetype listCount) const;

    bool m_found = false;
    qsizetype m_lastIndex = -1;
    bool m_stopped = false;
    bool m_firstSearch = false;
    QMacFileSysThread *m_engine = nullptr;
    ListingWindow *m_view = nullptr;        // the window the last search showed its hit in
    uint32_t m_listGeneration = 0;      // of ResultItemList when m_lastIndex was set

    // The last listing this dialog made: its window, folder and entries in
    // row order.
    struct Listing {
        ListingWindow *view = nullptr;
        uint32_t folderId = 0;
        DateColumns dates = DateColumns::Empty;
        qsizetype listCount = -1;     // items in ResultItemList then
        uint32_t generation = 0;
        QList<TREEITEM *> entries;
    };
    Listing m_listed;
};
