/*
 * Builds the result window, wires its three workers to it and starts the scan a page asks for. The
 * constructor builds the lists and the stacked preview widgets, then connects every worker signal
 * to a slot of this window. Signals come from the workers' run threads, so Qt queues them into the
 * GUI thread. The folder receiver's reports take two hops: from the receiver, through the window's
 * own signals of the same names, to their slots. Each Start method sets the sector size and mode
 * bytes before it starts its worker, and the rest handles the toolbar, the log, empty or stopped
 * results and the preview.
 */
#include "browser/qfileview.h"

#include "browser/browserglobals.h"
#include "browser/filefilterdialog.h"
#include "browser/fileviewhelpers.h"
#include "browser/finddialog.h"
#include "browser/preview/filepreview.h"
#include "browser/preview/movieplayer.h"
#include "browser/preview/previewtextedit.h"
#include "browser/preview/qhexviewer.h"
#include "browser/windowplacement.h"
#include "gui/prompts.h"
#include "gui/qlogreport.h"
#include "gui/shellglobals.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"

#include <QCloseEvent>
#include <QKeyEvent>

using fileviewhelpers::listFont;

// m_receiver is built from this window before the HFS worker uses it, so folder requests always
// have a live receiver to go to.
QFileView::QFileView(QWidget *parent)
    : ListingWindow(parent), m_receiver(this)
{
    // The detach in the destructor happens only after the worker has been waited for.
    m_hfsWorker.SetFolderReceiver(&m_receiver);
    // The global always names the window made last; the destructor clears it only while it still
    // names this one, so a newer window keeps its entry.
    ActiveFileView = this;
    setupUi(this);
    SetupFileView();
    // A window of its own, with a close box: closing is how the user ends
    // the program from here.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    // The media player is readied while the user has yet to pick a song.
    WarmUpMoviePlayer();
}

// The order matters: abort, then wait, then detach the receiver. This way no job is still running
// when its receiver goes away.
QFileView::~QFileView()
{
    // A scan still running ends first; its folder requests are released.
    if (m_hfsWorker.isRunning())
        m_hfsWorker.RequestAbort();
    // wait() runs even when no scan was started; for a thread that is not running it returns at
    // once.
    m_hfsWorker.wait();
    m_hfsWorker.SetFolderReceiver(nullptr);
    // An iTunesDB copy still being written is not waited for.
    m_savingWorker.DropITunesDBJobs();
    // The preview is stopped here, before the unique_ptr member destroys it.
    m_preview->StopPreview();
    if (ActiveFileView == this)
        ActiveFileView = nullptr;
}

// One-time construction of the lists, the preview widgets, the button connections and the first
// button states.
void QFileView::SetupFileView()
{
    // Mouse tracking sends moves to mouseMoveEvent even with no button pressed.
    setMouseTracking(true);

    // The folder tree has four columns with blank headers; column 0 is 500 pixels wide, and
    // columns 1 and 2 are hidden.
    FolderTree->setHeaderLabels({QString(), QString(), QString(), QString()});
    FolderTree->setColumnWidth(0, 500);
    FolderTree->setColumnHidden(1, true);
    FolderTree->setColumnHidden(2, true);
    FolderTree->setIconSize(QSize(16, 16));

    FileFolderTree->setFont(listFont());
    FileFolderTree->header()->setFont(listFont());
    FileFolderTree->setColumnWidth(0, 160);
    FileFolderTree->setColumnWidth(1, 50);
    FileFolderTree->setColumnWidth(2, 75);
    FileFolderTree->setColumnWidth(5, 120);
    FileFolderTree->setColumnHidden(3, true);
    FileFolderTree->setColumnHidden(4, true);
    FileFolderTree->setIconSize(QSize(16, 16));
    // Sorting is off, so rows stay in the order the listing inserts them.
    FileFolderTree->setSortingEnabled(false);

    QPalette white = PreviewFrame->palette();
    white.setColor(QPalette::Window, Qt::white);
    PreviewFrame->setPalette(white);
    PreviewFrame->setAutoFillBackground(true);

    // The five preview children sit over almost the same rectangle of the frame and all start
    // hidden.
    PreviewTextView = new PreviewTextEdit(PreviewFrame);
    PreviewTextView->setGeometry(18, 2, 523, 241);
    PreviewTextView->setReadOnly(true);
    PreviewTextView->setFont(QFont(QStringLiteral("Lucida Grande"), 11));
    PreviewTextView->setTextInteractionFlags(Qt::NoTextInteraction);
    PreviewTextView->setUndoRedoEnabled(false);
    PreviewTextView->setFocusPolicy(Qt::NoFocus);
    PreviewTextView->setAcceptRichText(false);
    MediaPanel = new QLabel(PreviewFrame);
    MediaPanel->setGeometry(19, 2, 521, 241);
    MediaPictureLabel = new QLabel(MediaPanel);
    MediaPictureLabel->setGeometry(0, 0, 521, 241);
    PreviewImageLabel = new QLabel(PreviewFrame);
    PreviewImageLabel->setGeometry(19, 2, 521, 241);
    PreviewImageLabel->setAutoFillBackground(true);
    PreviewImageLabel->setPalette(white);
    PreviewImageLabel->setAlignment(Qt::AlignCenter);
    PreviewImageLabel->setFrameShape(QFrame::Panel);
    PreviewImageLabel->setFrameShadow(QFrame::Sunken);
    // Only the hex view is moved here, not resized; it keeps the size its own form gives it.
    HexView = new QHexViewer(PreviewFrame);
    HexView->move(19, 5);
    // Tab goes from the file list to the bytes of the file it selected.
    QWidget::setTabOrder(FileFolderTree, HexView);
    for (QWidget *w : {static_cast<QWidget *>(PreviewTextView), static_cast<QWidget *>(MediaPanel),
                       static_cast<QWidget *>(MediaPictureLabel), static_cast<QWidget *>(PreviewImageLabel),
                       static_cast<QWidget *>(HexView)})
        w->hide();
    // The preview is made last, once every preview widget exists.
    m_preview = std::make_unique<FilePreview>(this);

    connect(SaveScanButton, &QPushButton::clicked, this, &QFileView::OnSaveScanInformation);
    connect(FilterButton, &QPushButton::clicked, this, &QFileView::OnFilter);
    connect(FindButton, &QPushButton::clicked, this, &QFileView::OnFind);
    connect(HelpButton, &QPushButton::clicked, this, &QFileView::FileViewHelp);
    connect(RecoverButton, &QPushButton::clicked, this, &QFileView::OnRecover);
    connect(SelectAllButton, &QPushButton::clicked, this, &QFileView::OnSelectAll);
    connect(UnSelectAllButton, &QPushButton::clicked, this, &QFileView::OnUnselectAll);
    connect(BackButton, &QPushButton::clicked, this, &QFileView::OnBack);
    connect(HomeButton, &QPushButton::clicked, this, &QFileView::OnHome);
    // A change of selection triggers a preview; a single click on a folder shows its contents, a
    // click in the list handles its check box, and a double-click opens a folder.
    connect(FileFolderTree, &QTreeWidget::itemSelectionChanged, this, &QFileView::GetScannedFilePreview);
    connect(FolderTree, &QTreeWidget::itemClicked, this, &QFileView::OnRightTreeWidgetItemShow);
    connect(FileFolderTree, &QTreeWidget::itemClicked, this, &QFileView::CheckedRightTreeWidgetItem);
    connect(FileFolderTree, &QTreeWidget::itemDoubleClicked, this, &QFileView::OpenFolderContents);

    // At first every button is on except UnSelectAll and Recover.
    SetAllButtons(true);
    SetButtonEnabled(SelectAllButton, true);
    SetButtonEnabled(UnSelectAllButton, false);
    SetButtonEnabled(RecoverButton, false);

    ConnectWorkerSignals();
    ScanInfoSaved = 0;
}

// Several slots have two sources: OnInitialSettings, HideMacFileProgressWidget, ShowRootChild,
// SetIfNothingOnAbort and SetIfNothingFound get signals from both the HFS worker and the raw
// worker.
void QFileView::ConnectWorkerSignals()
{
    QMacFileSysThread *hfs = &m_hfsWorker;
    connect(hfs, &QMacFileSysThread::initialToolBarSettingsForMacFileSys, this, &QFileView::OnInitialSettings);
    connect(hfs, &QMacFileSysThread::GetCatalogFileNode_BadHeader, this,
            &QFileView::GetCatalogFileNodeSize_BadHeader);
    connect(hfs, &QMacFileSysThread::SetMaxProgressForCatalogNodeSize, this,
            &QFileView::MaxForCatalogFileNodeSize_BadHeader);
    connect(hfs, &QMacFileSysThread::GetCatalogFileNodeSize_BadHeaderProgress, this,
            &QFileView::ProgressForCatalogNodeSize_BadHeader);
    connect(hfs, &QMacFileSysThread::SearchingLostFolder, this, &QFileView::OnLostFolderEntryInfo);
    connect(hfs, &QMacFileSysThread::SearchFoldersProgress, this, &QFileView::SetSearchFoldersProgress);
    connect(hfs, &QMacFileSysThread::SetMaxProgressForSearchingFolders, this,
            &QFileView::SetSearchFoldersMaxProgress);
    connect(hfs, &QMacFileSysThread::SearchingFolder, this, &QFileView::SetSearchingFolders);
    connect(hfs, &QMacFileSysThread::TotalFolderCountForMacFileSys, this, &QFileView::SetMaxFolderCount);
    connect(hfs, &QMacFileSysThread::TotalFilesAndFolderInList, this, &QFileView::SetFilesAndFolderForMacFileSys);
    connect(hfs, &QMacFileSysThread::MaximumProgressForFileEntry, this, &QFileView::SetMaxFileForFileEntry);
    connect(hfs, &QMacFileSysThread::SetMaxProgressForAdvance, this, &QFileView::SetAdvanceSearchMaxProgress);
    connect(hfs, &QMacFileSysThread::TotalSectorReadForAdvance, this, &QFileView::SetAdvanceSearchSectorRead);
    connect(hfs, &QMacFileSysThread::HideMacFileSysWidget, this, &QFileView::HideMacFileProgressWidget);
    connect(hfs, &QMacFileSysThread::SetExpandedTree, this, &QFileView::OnExpandedTree);
    connect(hfs, &QMacFileSysThread::ShowRootDirChild, this, &QFileView::ShowRootChild);
    connect(hfs, &QMacFileSysThread::CheckAbortBeforeDataFound, this, &QFileView::SetIfNothingOnAbort);
    connect(hfs, &QMacFileSysThread::CheckIfNoDataFound, this, &QFileView::SetIfNothingFound);
    connect(hfs, &QMacFileSysThread::SaveiTunesDBFile, this, &QFileView::SaveFileiTunesDB);
    connect(hfs, &QMacFileSysThread::ReplaceName, this, &QFileView::OnSelectPath);
    connect(hfs, &QMacFileSysThread::CreateMacFileSysLog, this, &QFileView::SetLog);
    connect(hfs, &QMacFileSysThread::SaveScanProcessCompleteInfo, this, &QFileView::OnSaveScanInfo);
    connect(hfs, &QMacFileSysThread::ScanInfoRefused, this, &QFileView::OnScanInfoRefused);

    QSavingFilesThread *saving = &m_savingWorker;
    connect(saving, &QSavingFilesThread::initialToolBarOptionforSaving, this, &QFileView::SetInitialToolBarSettings);
    connect(saving, &QSavingFilesThread::SetSectorReadLabel, this, &QFileView::SavingFilesSectorRead);
    connect(saving, &QSavingFilesThread::CreateSavingFilesLog, this, &QFileView::SetLog);
    // The saving worker's log entries and its recovered-files total both end up in SetLog.
    connect(saving, &QSavingFilesThread::TotalFilesRecovered, this, &QFileView::SetLog);
    connect(saving, &QSavingFilesThread::HideSavingFilesWidget, this, &QFileView::OnSavingWidgetHide);
    connect(saving, &QSavingFilesThread::ToolBarOptionsForSaving, this, &QFileView::SetToolBarOptionsForSavings);
    connect(saving, &QSavingFilesThread::ITunesDBCopyEnded, this, &QFileView::OnITunesDBCopyEnded);
    // This count is kept only for the saving job that is ending at that moment.
    connect(saving, &QSavingFilesThread::OverwrittenFilesSaved, this, [this](uint files) { m_overwrittenSaved = files; });
    connect(saving, &QSavingFilesThread::SavingJobEnded, this, &QFileView::OnSavingJobEnded);

    // A job's last log entry may come before its worker is idle: the Log
    // Report follows the worker's end as well.
    for (QThread *worker : {static_cast<QThread *>(&m_hfsWorker), static_cast<QThread *>(&m_savingWorker),
                            static_cast<QThread *>(&m_rawWorker)})
        connect(worker, &QThread::finished, this, [] {
            // There may be no Log Report window open, and then the end of the worker is ignored.
            if (LogReportWindow)
                LogReportWindow->FollowWorkerState();
        });

    // The raw worker's log signal is not connected here. StartDeletedFileScan connects it once.
    QRawRecoveryThread *raw = &m_rawWorker;
    connect(raw, &QRawRecoveryThread::initialToolBarOptionForRawRecovery, this, &QFileView::OnInitialSettings);
    connect(raw, &QRawRecoveryThread::SetMaximumProgressRange, this, &QFileView::SetMaxProgress);
    connect(raw, &QRawRecoveryThread::SetSectorReadText, this, &QFileView::SetSectorReadAndFileFolder);
    connect(raw, &QRawRecoveryThread::CreateDirTree, this, &QFileView::SetDirTreeItem);
    connect(raw, &QRawRecoveryThread::AddDir, this, &QFileView::AddDirToTree);
    connect(raw, &QRawRecoveryThread::SetRawRecoverWidgetVisibility, this, &QFileView::HideMacFileProgressWidget);
    connect(raw, &QRawRecoveryThread::ShowRootDirChild, this, &QFileView::ShowRootChild);
    connect(raw, &QRawRecoveryThread::CheckAbortBeforeDataFound, this, &QFileView::SetIfNothingOnAbort);
    connect(raw, &QRawRecoveryThread::CheckIfNoDataFound, this, &QFileView::SetIfNothingFound);

    // The folder requests' own signals, relayed by the window's signals of
    // the same names; they arrive at once, inside the request.
    connect(&m_receiver, &CatalogFolderReceiver::ProgressValue, this, &QFileView::ProgressValue);
    connect(&m_receiver, &CatalogFolderReceiver::ProgressEntry, this, &QFileView::ProgressEntry);
    connect(&m_receiver, &CatalogFolderReceiver::FolderEntryProgress, this, &QFileView::FolderEntryProgress);
    connect(&m_receiver, &CatalogFolderReceiver::SetFolderTreeName, this, &QFileView::SetFolderTreeName);

    // Each window signal goes to its own slot. SetRootInTree and MacFileSysRootTree have no source
    // connected here; they reach their slots only when emitted directly.
    connect(this, &QFileView::ProgressValue, this, &QFileView::OnProgressValue);
    connect(this, &QFileView::ProgressEntry, this, &QFileView::OnProgressEntry);
    connect(this, &QFileView::FolderEntryProgress, this, &QFileView::SetFolderEntryProgress);
    connect(this, &QFileView::SetFolderTreeName, this, &QFileView::SetFolderTree);
    connect(this, &QFileView::SetRootInTree, this, &QFileView::InsertRootDirInTree);
    connect(this, &QFileView::MacFileSysRootTree, this, &QFileView::ShowMacFileSysRoot);
    connect(this, &QFileView::LogView, this, &QFileView::Log);
    connect(this, &QFileView::OnSaveInfo, this, &QFileView::OnSavedInformation);
}

// ---------------------------------------------------------------------------
// Entry points

void QFileView::SetDriveInfo(DRIVEINFO *source)
{
    // Only the pointer is stored; this starts no scan.
    m_source = source;
}

// The Quick and Advance scans take the same path. They differ only in the mode bytes the page has
// already set.
void QFileView::StartQuickScan()
{
    StartMacFileSysScan();
}

void QFileView::StartAdvanceScan()
{
    StartMacFileSysScan();
}

void QFileView::StartMacFileSysScan()
{
    // Each new scan starts with its scan information counted as unsaved.
    ScanInfoSaved = 0;
    // With no source nothing starts, and no message is shown.
    if (!m_source)
        return;
    uint64_t sectors = 0;
    if (SourceIsImage) {
        IMAGETRAILER trailer{};
        const QByteArray path = TextField(m_source->devicePath);
        // Only an image whose trailer holds: a count read from anything else
        // would send the scan over bytes that are no volume of it.
        if (ReadImageTrailerFile(path.constData(), trailer) != ImageTrailerStatus::Ok) {
            ShowMessage(nullptr, QMessageBox::Critical, tr("MorvaneZandrel"), tr("Unable to open Image File"));
            return;
        }
        sectors = trailer.sectorCount;
        // An image's sectors are always counted as 512 bytes, whatever the original drive used.
        CurrentSectorSize = 512;
    } else {
        // A partition (nonzero parentId) uses its own sector count. A whole drive divides its byte
        // size by 512, whatever its bytesPerSector. For example, 1,000,000,000 bytes gives
        // 1,953,125 sectors.
        sectors = m_source->parentId != 0 ? m_source->sectorCount : m_source->sizeBytes / 512;
        CurrentSectorSize = m_source->bytesPerSector;
    }
    m_hfsWorker.StartMacFileSysScan(sectors, m_source);
}

void QFileView::StartDeletedFileScan()
{
    // With no source, CurrentSectorSize keeps the value the previous scan left.
    if (m_source)
        CurrentSectorSize = m_source->bytesPerSector;
    ScanInfoSaved = 0;
    // This scan sets its own mode bytes, so that only the deleted-file mode is on.
    QuickRecoveryMode = 0;
    AdvanceRecoveryMode = 0;
    DeletedFileRecoveryMode = 1;
    // The connection is made only on the first raw scan of the window; connecting again would log
    // each entry twice.
    if (!m_rawLogConnected) {
        connect(&m_rawWorker, &QRawRecoveryThread::CreateRawRecoveryLog, this, &QFileView::SetLog);
        m_rawLogConnected = true;
    }
    // A null source gives a sector count of 0, and the worker is still started with the null
    // pointer.
    m_rawWorker.SetTotalSectors(m_source ? RawScanSectorCount(*m_source) : 0);
    m_rawWorker.StartRawScan(m_source);
}

void QFileView::StartOpenUsingScanInfo()
{
    // A resume shows no listing kind yet and counts the scan information as saved. Because
    // ScanInfoSaved is 1, SetToolBarOptionsForSavings also keeps Save Scan disabled afterwards.
    ResultsFromScanInfo = 1;
    OpenUsingScanInfo = 1;
    QuickRecoveryMode = 0;
    AdvanceRecoveryMode = 0;
    DeletedFileRecoveryMode = 0;
    HfsListing = 0;
    RawListing = 0;
    ScanInfoSaved = 1;
    SetButtonEnabled(SaveScanButton, false);
    m_hfsWorker.StartScanThread();
}

void QFileView::SetModeWindowTitle()
{
    // The mode checks run one after another, so if several mode bytes are set, the last one wins.
    // When neither this branch nor the resume branch applies, the title is left as it is.
    if (SourceIsIpod || KeepDriveList) {
        if (QuickRecoveryMode)
            setWindowTitle(tr("Quick Recovery"));
        if (AdvanceRecoveryMode)
            setWindowTitle(tr("Advance Recovery"));
        if (DeletedFileRecoveryMode)
            setWindowTitle(tr("Deleted File Recovery"));
    } else if (ResultsFromScanInfo) {
        setWindowTitle(tr("Resume Recovery"));
    }
}

// ---------------------------------------------------------------------------
// Buttons, log, empty results

void QFileView::SetButtonEnabled(QPushButton *button, bool on)
{
    button->setEnabled(on);
}

void QFileView::SetAllButtons(bool on)
{
    // All nine toolbar buttons at once.
    for (QPushButton *b : {HelpButton, HomeButton, BackButton, SaveScanButton, FilterButton, FindButton,
                           SelectAllButton, UnSelectAllButton, RecoverButton})
        SetButtonEnabled(b, on);
}

void QFileView::SetInitialToolBarSettings()
{
    // The iTunesDB copy also starts with this signal, and may reach it after
    // the scan has ended and given the buttons back; only Recover's run,
    // which gives them back itself, takes them away.
    if (!m_recoverRunning)
        return;
    SetAllButtons(false);
}

void QFileView::SetToolBarOptionsForSavings()
{
    // After a save the navigation buttons come back. Save Scan is enabled only while the scan
    // information is unsaved, and UnSelectAll and Recover go off.
    for (QPushButton *b : {BackButton, HomeButton, FilterButton, FindButton, HelpButton, SelectAllButton})
        SetButtonEnabled(b, true);
    SetButtonEnabled(SaveScanButton, ScanInfoSaved == 0);
    SetButtonEnabled(UnSelectAllButton, false);
    SetButtonEnabled(RecoverButton, false);
}

void QFileView::Log(const QString &title, const QString &state, const QString &timeText)
{
    // With no Log Report window open, the entry is dropped.
    if (LogReportWindow)
        LogReportWindow->AppendLogEntry(title, state, timeText);
}

void QFileView::SetLog(const QString &title, const QString &state, const QString &timeText)
{
    // Sent back through LogView, which is connected to Log. Entries from the workers and from this
    // window all take this path.
    emit LogView(title, state, timeText);
}

void QFileView::OnSaveScanInfo()
{
    emit OnSaveInfo();
}

void QFileView::SetIfNothingFound()
{
    // Any folder row at all means results exist, and nothing else is done.
    if (FolderTree->topLevelItemCount() != 0)
        return;
    // A scan that could not read its catalog found nothing because it could
    // not look: the box says what was missing, over the window that says so.
    const QString incomplete = m_scanStopped ? QString() : m_hfsWorker.IncompleteScanText();
    QString text = tr("\nNo Data Found !");
    // Only with no explanation are the picture and the file count cleared; with one, they stay
    // behind the box.
    if (incomplete.isEmpty()) {
        PreviewImageLabel->hide();
        FileFolderCountLabel->setText(QString());
    } else {
        text += QLatin1String("\n\n") + incomplete;
    }
    ShowMessage(this, QMessageBox::Information, tr("Morvane Zandrel"), text);
    // In both cases the window hides after the box and asks to go back.
    hide();
    emit SetOnBack();
}

void QFileView::SetIfNothingOnAbort()
{
    // The scan's end has just shown its picture: a stopped scan never says
    // it completed.
    m_scanStopped = true;
    // With results, the end picture is drawn again only if it was already shown, and this time
    // m_scanStopped is set.
    if (FolderTree->topLevelItemCount() != 0) {
        if (m_scanEndPictureShown)
            ShowScanEndPicture();
        return;
    }
    hide();
    emit SetOnBack();
}

void QFileView::OnFilter()
{
    // A new dialog per press, showing the active filter anew.
    m_filterDialog = new FileFilterDlg(this);
    m_filterDialog->show();
}

void QFileView::OnFind()
{
    // Each press opens a new Find dialog, parented to this window.
    auto *dialog = new FindDlg(this);
    // Beside the window, so the row a hit selects stays in view.
    placement::PlaceBesideParent(dialog, FileFolderTree);
    dialog->show();
}

void QFileView::keyPressEvent(QKeyEvent *event)
{
    // Escape never closes the window and Return presses no button.
    event->accept();
}

void QFileView::mouseMoveEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    // With tracking on, every mouse move repaints the window.
    update();
}

// ---------------------------------------------------------------------------
// Preview (browser/preview)

void QFileView::GetScannedFilePreview()
{
    // The work is done by the FilePreview.
    m_preview->GetScannedFilePreview();
}
