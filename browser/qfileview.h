// The result window: one per scan. It owns the scan's workers, starts the
// scan a page asks for, receives every report of the workers as a queued
// signal and shows the results as a folder tree and a file list with check
// boxes.
#pragma once

#include "ui_qfileview.h"

#include "browser/fileviewreceiver.h"
#include "browser/itemtexts.h"
#include "browser/listingwindow.h"
#include "browser/saving/qsavingfilesthread.h"
#include "hfs/qmacfilesysthread.h"
#include "media/resultitems.h"
#include "raw/qrawrecoverythread.h"

#include <QHash>
#include <QList>
#include <memory>

struct DRIVEINFO;
class FileFilterDlg;
class FilePreview;
class QProgressBar;
class QProgressInfo;

class QFileView final : public ListingWindow, public Ui::FileViewDialog
{
    Q_OBJECT
public:
    explicit QFileView(QWidget *parent = nullptr);
    ~QFileView() override;

    // The source of the scan; not owned. The record must stay in the drive
    // list while the window shows its results.
    void SetDriveInfo(DRIVEINFO *source);
    DRIVEINFO *DriveInfo() const override { return m_source; }

    // The page has set the mode bytes before.
    void StartQuickScan();
    void StartAdvanceScan();
    void StartDeletedFileScan();
    void StartOpenUsingScanInfo();

    // The window's title for the mode of the scan now starting.
    void SetModeWindowTitle();

    // The workers, and the progress window once a scan has started.
    QMacFileSysThread &MacFileSysThread() { return m_hfsWorker; }
    QRawRecoveryThread &RawRecoveryThread() { return m_rawWorker; }
    QSavingFilesThread &SavingFilesThread() { return m_savingWorker; }
    QProgressInfo *ProgressWindow() const { return m_progress; }
    QProgressBar *ProgressBar() const { return m_progressBar; }
    TREEITEM *CurrentResultItem() const { return m_currentItem; }
    void SetCurrentResultItem(TREEITEM *item) override { m_currentItem = item; }
    // The source the listing's files are read from.
    QByteArray ListingSourcePath() const override;
    // The preview of the selected file.
    FilePreview *Preview() const { return m_preview.get(); }
    // Where the HFS engine's folder requests are carried out.
    CatalogFolderReceiver &FolderReceiver() { return m_receiver; }

    // Check states: the item bytes, their rows, and the buttons that follow.
    void OnFolderItemChecked(QTreeWidgetItem *folderRow);
    void SetFileCheckState(TREEITEM *item, uint8_t state);
    void SetItemCheckState(TREEITEM *item, uint8_t state);
    void PropagateCheckState(QTreeWidgetItem *folderRow, uint8_t state);
    void UpdateAncestorCheckStates(QTreeWidgetItem *folderRow);
    void SetRootCheckState(uint8_t state);
    void UpdateRecoverButtons();

    // Listings.
    void FillFileList(QTreeWidgetItem *folderRow);
    void SelectFolderInTree(QTreeWidgetItem *folderRow) override;
    // The first folder row with that item ID, in tree order.
    void SelectFolderInTree(uint32_t itemId);
    QTreeWidgetItem *FolderRowOf(uint32_t itemId) const override;
    // The file list now shows the contents of folderRow (filled by the Find
    // dialog).
    void SetListedFolder(QTreeWidgetItem *folderRow) override;
    QTreeWidget *FolderTreeWidget() const override { return FolderTree; }
    QTreeWidget *FileListWidget() const override { return FileFolderTree; }

signals:
    void MacFileSysRootTree(QString name, QString idText, QString parentIdText);
    void FolderEntryProgress();
    void SetFolderTreeName();
    void SetRootInTree(void *row, QString name, QString idText);
    void SetOnHome();
    void SetOnBack();
    void LogView(QString title, QString state, QString timeText);
    void ProgressValue();
    void ProgressEntry();
    void OnSaveInfo();

public slots:
    void SetIfNothingOnAbort();
    void SetIfNothingFound();
    void SetToolBarOptionsForSavings();
    void SetInitialToolBarSettings();
    void OnSaveScanInfo();
    void OnFilter();
    void OnFind();
    void Log(const QString &title, const QString &state, const QString &timeText);
    void SetLog(const QString &title, const QString &state, const QString &timeText);

    // Progress window and status.
    void OnInitialSettings();
    void GetCatalogFileNodeSize_BadHeader();
    void MaxForCatalogFileNodeSize_BadHeader(ulong maximum);
    void ProgressForCatalogNodeSize_BadHeader(ulong value);
    void SetSearchFoldersProgress(ulong value);
    void SetSearchFoldersMaxProgress(ulong maximum);
    void SetSearchingFolders();
    void HideMacFileProgressWidget(const QString &totalsText);
    void SetMaxFolderCount(ulong maximum);
    void SetFilesAndFolderForMacFileSys(const QString &totalsText);
    void SetMaxFileForFileEntry(ulong maximum);
    void SetAdvanceSearchMaxProgress(ulong maximum);
    void SetAdvanceSearchSectorRead(const QString &text, ulong sector);
    void OnLostFolderEntryInfo();
    void SetSectorReadAndFileFolder(const QString &progressText, const QString &detailText, quint64 sector);
    void SetMaxProgress(quint64 maximum);
    void SavingFilesSectorRead(const QString &name, ulong value);
    void SetFolderEntryProgress();
    void OnProgressValue();
    void OnProgressEntry();

    // Folder tree and file list.
    void ShowMacFileSysRoot(const QString &name, const QString &idText, const QString &parentIdText);
    void InsertRootDirInTree(void *row, const QString &name, const QString &idText);
    void SetDirTreeItem();
    void AddDirToTree(const ITEMINFO &folder, const QString &title);
    void SetFolderTree();
    void OnExpandedTree();
    void ShowRootChild();
    void OnRightTreeWidgetItemShow(QTreeWidgetItem *folderRow, int column);
    void OpenFolderContents(QTreeWidgetItem *listRow, int column);

    // Check states.
    void CheckedRightTreeWidgetItem(QTreeWidgetItem *listRow, int column);
    void OnSelectAll();
    void OnUnselectAll();

    // Preview.
    void GetScannedFilePreview();

    // Recover, scan information, leaving the window.
    void OnRecover();
    void OnSaveScanInformation();
    void OnSavedInformation();
    void OnSavingWidgetHide();
    // The end of a Recover job: a save that was not whole says so.
    void OnSavingJobEnded(int end, uint savedWhole, uint savedInPart, uint notSaved, const QString &reason);
    void OnBack();
    void OnHome();
    void FileViewHelp();

    // Song titles from a recovered iTunesDB.
    void SaveFileiTunesDB();
    void OnSelectPath();
    void OnITunesDBCopyEnded();

    // A resume run found its scan-information file damaged or gone.
    void OnScanInfoRefused(const QString &path, const QString &reason);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    friend class FileViewReceiver;

    void SetupFileView();
    void ConnectWorkerSignals();
    void StartMacFileSysScan();
    void SetAllButtons(bool on);
    void SetButtonEnabled(QPushButton *button, bool on);
    void LeaveResults();
    // Asks whether to save the scan information first; false when the user
    // cancelled, or answered Yes and the scan information was not saved.
    bool OfferScanInformationSave();
    // Save Scan; true when the file was written.
    bool SaveScanInformation();
    // The folder rows, the list rows and the folder items follow the check
    // states of the files (after a save that left some of them checked).
    void ShowFileCheckStates();
    // The status line after a saving run: the scan's text, followed by what
    // the run has to say there (empty: nothing).
    void ShowSavingStatus(const QString &text);
    // The picture at the end of a scan: completed, or stopped.
    void ShowScanEndPicture();
    void EnsureProgressWindow();
    // Renames the songs from the iTunesDB copy and the rows already listed.
    void ReadSongTitles();
    // Stop was confirmed: a Recover waiting for the titles ends unstarted.
    void DropWaitingRecover();

    // Rows of the HFS engine's folder requests (see FileViewReceiver).
    QTreeWidgetItem *MakeHfsRootRow(TREEITEM *root, const QString &name, const QString &idText,
                                    const QString &parentIdText);
    QTreeWidgetItem *MakeHfsFolderRow(TREEITEM *item, const QString &shownName);
    QTreeWidgetItem *MakeLoadedRootRow(TREEITEM *root, const QString &name, const QString &idText);
    QTreeWidgetItem *NewFolderRow(TREEITEM *item, const QString &name, const QString &idText,
                                  const QString &parentIdText);
    QTreeWidgetItem *FirstRootRow() const;

    // Listing.
    enum class SourceState { Checked, Unchecked, FollowItem, Untouched };
    void ListItems(uint32_t parentId, SourceState state, bool dashedDates);
    QTreeWidgetItem *NewListRow(TREEITEM *item, const ITEMINFO &info, const QString &name, DateColumns dates,
                                bool dashedDates, SourceState state);
    DateColumns DateColumnsOfListing() const;
    static SourceState StateOfRow(const QTreeWidgetItem *row);
    void ResetPreviewArea();

    // Entries below each folder ID, taken from ResultItemList.
    QHash<uint32_t, QList<TREEITEM *>> ChildrenByParent() const;
    static uint8_t CheckByteOf(const QTreeWidgetItem *row);

    // Progress bar.
    void ResetBar();
    void SetBarMaximum(uint64_t maximum);
    void SetBarValue(uint64_t value);
    void StepBar(int step);
    void SetProgressText(const QString &text);
    void SetDetailText(const QString &text);
    void HideProgressWindow();

    DRIVEINFO *m_source = nullptr;
    // Before the HFS worker: it must outlive the worker's jobs.
    FileViewReceiver m_receiver;
    QMacFileSysThread m_hfsWorker;
    QSavingFilesThread m_savingWorker;
    FileFilterDlg *m_filterDialog = nullptr;   // the filter dialog opened last
    TREEITEM *m_currentItem = nullptr;
    QProgressInfo *m_progress = nullptr;
    QProgressBar *m_progressBar = nullptr;
    int m_progressShift = 0;       // the bar counts in steps of 2^shift
    QRawRecoveryThread m_rawWorker;
    std::unique_ptr<FilePreview> m_preview;

    QTreeWidgetItem *m_rawRootRow = nullptr;
    TREEITEM *m_rawRootItem = nullptr;
    int m_folderRowCounter = 0;
    QTreeWidgetItem *m_shownFolderRow = nullptr;   // the folder whose contents the list shows
    qsizetype m_rootListingItems = -1;             // items when the scan's end listed the root
    bool m_rawLogConnected = false;
    bool m_recoverRunning = false;   // from Recover to the end of its saving run
    // Song titles: this scan's iTunesDB copy was started; the passes ended
    // while it was still being written; a Recover that waits for the titles.
    bool m_iTunesDBCopyStarted = false;
    bool m_titlesPending = false;
    QString m_recoverAfterTitles;
    ActiveFilterCopy m_filterAtRecover;   // the filter when that Recover was pressed
    bool m_scanStopped = false;      // the last scan was stopped before its end
    bool m_scanEndPictureShown = false;
    uint m_overwrittenSaved = 0;     // reported by the saving job that is ending
    QString m_savingStatus;          // what ShowSavingStatus added to the status line
};
