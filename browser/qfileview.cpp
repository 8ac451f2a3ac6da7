#include "browser/qfileview.h"

#include "browser/browserglobals.h"
#include "browser/filefilterdialog.h"
#include "browser/fileicons.h"
#include "browser/filelistrow.h"
#include "browser/finddialog.h"
#include "browser/itemtexts.h"
#include "browser/preview/filepreview.h"
#include "browser/preview/previewtextedit.h"
#include "browser/preview/qhexviewer.h"
#include "browser/qprogressinfo.h"
#include "browser/saving/savingglobals.h"
#include "browser/windowplacement.h"
#include "gui/helppages.h"
#include "gui/plaintext.h"
#include "gui/prompts.h"
#include "gui/qlogreport.h"
#include "gui/recentfile.h"
#include "gui/shellglobals.h"
#include "hfs/hfsglobals.h"
#include "hfs/hfsondisk.h"
#include "hfs/itunesdb.h"
#include "hfs/scaninfofile.h"
#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "platform/imagedestination.h"
#include "raw/rawresultreceiver.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QDate>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMutexLocker>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTime>
#include <QTreeWidgetItemIterator>
#include <QSet>
#include <climits>
#include <cstring>
#include <utility>

namespace {

const QString ScanCompletedPicture = QStringLiteral(":/images/img_ScanCompleted.png");
const QString ScanStoppedPicture = QStringLiteral(":/images/img_ScanStopped.png");

const Qt::ItemFlags RowFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;

QString nowText()
{
    return QDate::currentDate().toString(Qt::TextDate) + QLatin1Char(',')
           + QTime::currentTime().toString(Qt::TextDate);
}

QString lastPathPart(const QString &text)
{
    return text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
}

QString fieldText(const char *field, size_t capacity)
{
    return QString::fromUtf8(TextField(field, capacity));
}

template <size_t N> QString fieldText(const char (&field)[N])
{
    return fieldText(field, N);
}

// The font of the lists: "Lucida Grande" at 11 points as a Mac draws it (11
// pixels), or where it is missing a narrow face at the largest size at which
// a date still fits its 120-pixel column.
const QFont &listFont()
{
    static const QFont font = [] {
        QFont f;
        f.setFamilies({QStringLiteral("Lucida Grande"), QStringLiteral("DejaVu Sans Condensed"),
                       QStringLiteral("DejaVu Sans")});
        const QString sample = QStringLiteral("00/00/0000 00:00:00  ");
        for (int pixels = 13; pixels > 9; --pixels) {
            f.setPixelSize(pixels);
            if (QFontMetrics(f).horizontalAdvance(sample) <= 112)
                break;
        }
        return f;
    }();
    return font;
}

// The font of a root row (the same face, as the lists).
QFont rootFont()
{
    return listFont();
}

// Check boxes of many rows at once. Each change would have the model look up
// the row's place among its siblings, a search that makes a large folder's
// rows quadratic: the model stays quiet meanwhile and the view redraws once.
class BulkCheckChange
{
public:
    explicit BulkCheckChange(QTreeWidget *tree) : m_tree(tree), m_wasBlocked(tree->model()->blockSignals(true)) {}
    ~BulkCheckChange()
    {
        m_tree->model()->blockSignals(m_wasBlocked);
        m_tree->viewport()->update();
    }
    BulkCheckChange(const BulkCheckChange &) = delete;
    BulkCheckChange &operator=(const BulkCheckChange &) = delete;

private:
    QTreeWidget *m_tree;
    bool m_wasBlocked;
};

} // namespace

QFileView::QFileView(QWidget *parent)
    : QDialog(parent), m_receiver(this)
{
    m_hfsWorker.SetFolderReceiver(&m_receiver);
    ActiveFileView = this;
    setupUi(this);
    SetupFileView();
    // A window of its own, with a close box: closing is how the user ends
    // the program from here.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
}

QFileView::~QFileView()
{
    // A scan still running ends first; its folder requests are released.
    if (m_hfsWorker.isRunning())
        m_hfsWorker.RequestAbort();
    m_hfsWorker.wait();
    m_hfsWorker.SetFolderReceiver(nullptr);
    // An iTunesDB copy still being written is not waited for.
    m_savingWorker.DropITunesDBJobs();
    m_preview->Media().RemoveMovieView();
    if (ActiveFileView == this)
        ActiveFileView = nullptr;
}

void QFileView::SetupFileView()
{
    setMouseTracking(true);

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
    FileFolderTree->setSortingEnabled(false);

    QPalette white = PreviewFrame->palette();
    white.setColor(QPalette::Window, Qt::white);
    PreviewFrame->setPalette(white);
    PreviewFrame->setAutoFillBackground(true);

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
    HexView = new QHexViewer(PreviewFrame);
    HexView->move(19, 5);
    // Tab goes from the file list to the bytes of the file it selected.
    QWidget::setTabOrder(FileFolderTree, HexView);
    for (QWidget *w : {static_cast<QWidget *>(PreviewTextView), static_cast<QWidget *>(MediaPanel),
                       static_cast<QWidget *>(MediaPictureLabel), static_cast<QWidget *>(PreviewImageLabel),
                       static_cast<QWidget *>(HexView)})
        w->hide();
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
    connect(FileFolderTree, &QTreeWidget::itemSelectionChanged, this, &QFileView::GetScannedFilePreview);
    connect(FolderTree, &QTreeWidget::itemClicked, this, &QFileView::OnRightTreeWidgetItemShow);
    connect(FileFolderTree, &QTreeWidget::itemClicked, this, &QFileView::CheckedRightTreeWidgetItem);
    connect(FileFolderTree, &QTreeWidget::itemDoubleClicked, this, &QFileView::OpenFolderContents);

    SetAllButtons(true);
    SetButtonEnabled(SelectAllButton, true);
    SetButtonEnabled(UnSelectAllButton, false);
    SetButtonEnabled(RecoverButton, false);

    ConnectWorkerSignals();
    ScanInfoSaved = 0;
}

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
    connect(saving, &QSavingFilesThread::TotalFilesRecovered, this, &QFileView::SetLog);
    connect(saving, &QSavingFilesThread::HideSavingFilesWidget, this, &QFileView::OnSavingWidgetHide);
    connect(saving, &QSavingFilesThread::ToolBarOptionsForSaving, this, &QFileView::SetToolBarOptionsForSavings);
    connect(saving, &QSavingFilesThread::ITunesDBCopyEnded, this, &QFileView::OnITunesDBCopyEnded);
    connect(saving, &QSavingFilesThread::SavingJobEnded, this, &QFileView::OnSavingJobEnded);

    // A job's last log entry may come before its worker is idle: the Log
    // Report follows the worker's end as well.
    for (QThread *worker : {static_cast<QThread *>(&m_hfsWorker), static_cast<QThread *>(&m_savingWorker),
                            static_cast<QThread *>(&m_rawWorker)})
        connect(worker, &QThread::finished, this, [] {
            if (LogReportWindow)
                LogReportWindow->FollowWorkerState();
        });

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
    m_source = source;
}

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
    ScanInfoSaved = 0;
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
        CurrentSectorSize = 512;
    } else {
        sectors = m_source->parentId != 0 ? m_source->sectorCount : m_source->sizeBytes / 512;
        CurrentSectorSize = m_source->bytesPerSector;
    }
    m_hfsWorker.StartMacFileSysScan(sectors, m_source);
}

void QFileView::StartDeletedFileScan()
{
    if (m_source)
        CurrentSectorSize = m_source->bytesPerSector;
    ScanInfoSaved = 0;
    QuickRecoveryMode = 0;
    AdvanceRecoveryMode = 0;
    DeletedFileRecoveryMode = 1;
    if (!m_rawLogConnected) {
        connect(&m_rawWorker, &QRawRecoveryThread::CreateRawRecoveryLog, this, &QFileView::SetLog);
        m_rawLogConnected = true;
    }
    m_rawWorker.SetTotalSectors(m_source ? RawScanSectorCount(*m_source) : 0);
    m_rawWorker.StartRawScan(m_source);
}

void QFileView::StartOpenUsingScanInfo()
{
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
    for (QPushButton *b : {BackButton, HomeButton, FilterButton, FindButton, HelpButton, SelectAllButton})
        SetButtonEnabled(b, true);
    SetButtonEnabled(SaveScanButton, ScanInfoSaved == 0);
    SetButtonEnabled(UnSelectAllButton, false);
    SetButtonEnabled(RecoverButton, false);
}

void QFileView::Log(const QString &title, const QString &state, const QString &timeText)
{
    if (LogReportWindow)
        LogReportWindow->AppendLogEntry(title, state, timeText);
}

void QFileView::SetLog(const QString &title, const QString &state, const QString &timeText)
{
    emit LogView(title, state, timeText);
}

void QFileView::OnSaveScanInfo()
{
    emit OnSaveInfo();
}

void QFileView::SetIfNothingFound()
{
    if (FolderTree->topLevelItemCount() != 0)
        return;
    PreviewImageLabel->hide();
    FileFolderCountLabel->setText(QString());
    ShowMessage(this, QMessageBox::Information, tr("Morvane Zandrel"), tr("\nNo Data Found !"));
    hide();
    emit SetOnBack();
}

void QFileView::SetIfNothingOnAbort()
{
    // The scan's end has just shown its picture: a stopped scan never says
    // it completed.
    m_scanStopped = true;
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
    update();
}

void QFileView::closeEvent(QCloseEvent *event)
{
    if (WorkerBusy) {
        if (m_progress)
            m_progress->ShowOverParent();
        // Over the progress window, where the process is to be halted.
        ShowMessage(m_progress && m_progress->isVisible() ? static_cast<QWidget *>(m_progress) : this,
                    QMessageBox::Warning, tr("Morvane Zandrel iPod Recovery"),
                    tr("Application Running !!\nPlease halt the current process to Exit."));
        event->ignore();
        return;
    }
    if (ScanInfoSaved == 0) {
        if (!OfferScanInformationSave()) {
            event->ignore();
            return;
        }
    } else {
        const auto answer = AskQuestion(this, QMessageBox::Warning, tr("Morvane Zandrel iPod Recovery"),
                                        tr("Do you want to close the Morvane Zandrel \niPod Recovery? "),
                                        QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    event->accept();
    // Every other window is hidden now; Qt would keep running without one.
    QCoreApplication::quit();
}

// ---------------------------------------------------------------------------
// Progress window and status

void QFileView::EnsureProgressWindow()
{
    if (!m_progress) {
        m_progress = new QProgressInfo(this);
        m_progressBar = new QProgressBar(m_progress);
        m_progressBar->setGeometry(69, 24, 311, 23);
        connect(m_progress, &QProgressInfo::StopConfirmed, this, &QFileView::DropWaitingRecover);
    }
}

void QFileView::OnInitialSettings()
{
    m_scanStopped = false;
    m_scanEndPictureShown = false;
    SetModeWindowTitle();
    SetAllButtons(false);
    EnsureProgressWindow();
    m_progress->ShowOverParent();
}

void QFileView::ResetBar()
{
    if (m_progressBar)
        m_progressBar->reset();
}

void QFileView::SetBarMaximum(uint64_t maximum)
{
    if (!m_progressBar)
        return;
    // A bar counts in int: the sectors of a disk over 1 TB are counted in
    // steps of a power of two instead.
    int shift = 0;
    while ((maximum >> shift) > uint64_t(INT_MAX))
        ++shift;
    m_progressShift = shift;
    m_progressBar->setMaximum(int(maximum >> shift));
}

void QFileView::SetBarValue(uint64_t value)
{
    if (!m_progressBar)
        return;
    const uint64_t scaled = value >> m_progressShift;
    if (scaled > uint64_t(INT_MAX))
        return;
    m_progressBar->setValue(int(scaled));
}

void QFileView::StepBar(int step)
{
    if (!m_progressBar)
        return;
    const qint64 next = qint64(m_progressBar->value()) + step;
    if (next <= INT_MAX)
        m_progressBar->setValue(int(next));
}

void QFileView::SetProgressText(const QString &text)
{
    if (m_progress)
        m_progress->SearchLabel->setText(text);
}

void QFileView::SetDetailText(const QString &text)
{
    if (m_progress)
        m_progress->FileFolderLabel->setText(text);
}

void QFileView::HideProgressWindow()
{
    if (m_progress)
        m_progress->hide();
}

void QFileView::MaxForCatalogFileNodeSize_BadHeader(ulong maximum)
{
    ResetBar();
    SetBarMaximum(maximum);
}

void QFileView::ProgressForCatalogNodeSize_BadHeader(ulong value)
{
    SetBarValue(value);
}

void QFileView::GetCatalogFileNodeSize_BadHeader()
{
    SetProgressText(tr("Getting catalog file node size for header ...."));
}

void QFileView::SetSearchFoldersMaxProgress(ulong maximum)
{
    ResetBar();
    SetBarMaximum(maximum);
}

void QFileView::SetSearchFoldersProgress(ulong value)
{
    SetBarValue(value);
}

void QFileView::SetSearchingFolders()
{
    SetProgressText(tr("Searching Folders ....."));
    SetDetailText(QString());
}

void QFileView::OnLostFolderEntryInfo()
{
    if (LostFoldersItemMade) {
        SetProgressText(tr("Inserting lost folder(s) ...."));
        ProgressStepCounter = 0;
        ResetBar();
        SetBarMaximum(100);
    } else {
        SetProgressText(tr("Searching for Lost Folder(s) ..."));
    }
}

void QFileView::SetMaxFolderCount(ulong maximum)
{
    ResetBar();
    SetBarMaximum(maximum);
}

void QFileView::SetMaxFileForFileEntry(ulong maximum)
{
    ResetBar();
    SetBarMaximum(maximum);
    SetProgressText(tr("Inserting Files In Tree..."));
}

void QFileView::SetFilesAndFolderForMacFileSys(const QString &totalsText)
{
    StepBar(250);
    SetDetailText(totalsText);
}

void QFileView::SetAdvanceSearchMaxProgress(ulong maximum)
{
    ResetBar();
    SetProgressText(tr("Searching catalog fragments ...."));
    SetBarMaximum(maximum);
}

void QFileView::SetAdvanceSearchSectorRead(const QString &text, ulong sector)
{
    SetBarValue(sector);
    SetDetailText(text);
}

void QFileView::SetMaxProgress(quint64 maximum)
{
    ResetBar();
    SetBarMaximum(maximum);
}

void QFileView::SetSectorReadAndFileFolder(const QString &progressText, const QString &detailText, quint64 sector)
{
    SetBarValue(sector);
    SetProgressText(progressText);
    SetDetailText(detailText);
}

void QFileView::SavingFilesSectorRead(const QString &name, ulong value)
{
    SetBarValue(value);
    SetProgressText(tr("Saving Files : ") + name);
}

void QFileView::OnProgressValue()
{
    StepBar(1);
}

void QFileView::OnProgressEntry()
{
    ResetBar();
    SetBarMaximum(100);
}

void QFileView::SetFolderEntryProgress()
{
    StepBar(250);
}

void QFileView::HideMacFileProgressWidget(const QString &totalsText)
{
    for (QPushButton *b : {FilterButton, FindButton, HelpButton, BackButton, HomeButton, SelectAllButton})
        SetButtonEnabled(b, true);
    SetButtonEnabled(UnSelectAllButton, false);
    SetButtonEnabled(RecoverButton, false);
    FileFolderCountLabel->setText(totalsText);
    HideProgressWindow();
    SetButtonEnabled(SaveScanButton, ScanInfoSaved == 0);
}

// ---------------------------------------------------------------------------
// Folder tree

TREEITEM *QFileView::ItemOfRow(const QTreeWidgetItem *row)
{
    if (!row)
        return nullptr;
    return reinterpret_cast<TREEITEM *>(row->data(0, Qt::UserRole).value<quintptr>());
}

void QFileView::SetItemOfRow(QTreeWidgetItem *row, TREEITEM *item)
{
    row->setData(0, Qt::UserRole, QVariant::fromValue(quintptr(item)));
}

static void setTreeRowOf(TREEITEM *item, QTreeWidgetItem *row)
{
    if (!item)
        return;
    QMutexLocker lock(&ResultListLock);
    item->treeRow = row;
}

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

QTreeWidgetItem *QFileView::FirstRootRow() const
{
    if (QTreeWidgetItem *first = FolderTree->topLevelItem(0); first && first->text(2) == QLatin1String("0"))
        return first;
    for (QTreeWidgetItemIterator it(FolderTree); *it; ++it)
        if ((*it)->text(2) == QLatin1String("0"))
            return *it;
    return nullptr;
}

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
    m_folderRowCounter = 0;
    emit MacFileSysRootTree(name, idText, parentIdText);
    QTreeWidgetItem *row = ParentTreeItem.load();
    if (row)
        SetItemOfRow(row, root);
    m_currentItem = root;
    return row;
}

QTreeWidgetItem *QFileView::MakeHfsFolderRow(TREEITEM *item, const QString &shownName)
{
    m_currentItem = item;
    QTreeWidgetItem *row = NewFolderRow(item, shownName, QString::number(item->info.itemId),
                                        QString::number(item->info.parentId));
    if (QTreeWidgetItem *parentRow = ParentTreeItem.load())
        parentRow->insertChild(0, row);
    return row;
}

QTreeWidgetItem *QFileView::MakeLoadedRootRow(TREEITEM *root, const QString &name, const QString &idText)
{
    auto *row = new QTreeWidgetItem;
    SetItemOfRow(row, root);
    emit SetRootInTree(row, name, idText);
    m_currentItem = root;
    return row;
}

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
    SetBarMaximum(PlainHfsVolume ? m_hfsWorker.CollectedFolderCount()
                                 : HostField32(VolumeHeaderCopy, VhFolderCount));
    row->setText(0, name);
    if (!idText.isEmpty())
        row->setText(1, idText);
    row->setText(2, QStringLiteral("0"));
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
    if (m_rawRootRow)
        m_rawRootRow->addChild(row);
    else
        FolderTree->addTopLevelItem(row);
    setTreeRowOf(item, row);
    m_currentItem = item;
}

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
    return DateColumnsFor(m_hfsWorker.LoadedMode());
}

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
    m_rootListingItems = -1;
    ResetPreviewArea();
    ListItems(folderRow->text(1).toUInt(), StateOfRow(folderRow), false);
    if (QTreeWidgetItem *first = FileFolderTree->topLevelItem(0)) {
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
    if (folderRow->checkState(0) != Qt::PartiallyChecked)
        OnFolderItemChecked(folderRow);
    FillFileList(folderRow);
}

void QFileView::OpenFolderContents(QTreeWidgetItem *listRow, int column)
{
    Q_UNUSED(column);
    if (!listRow || listRow->text(1).contains(QLatin1String("File")))
        return;
    const SourceState state = StateOfRow(listRow);
    const uint32_t id = listRow->text(3).toUInt();
    TREEITEM *folder = ItemOfRow(listRow);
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
    FolderTree->clearSelection();
    if (!folderRow)
        return;
    folderRow->setSelected(true);
    FolderTree->setCurrentItem(folderRow);
    for (QTreeWidgetItem *row = folderRow; row; row = row->parent())
        row->setExpanded(true);
}

static qsizetype resultItemCount()
{
    QMutexLocker lock(&ResultListLock);
    return ResultItemList.size();
}

void QFileView::SelectFolderInTree(uint32_t itemId)
{
    SelectFolderInTree(FolderRowOf(itemId));
}

void QFileView::SetListedFolder(QTreeWidgetItem *folderRow)
{
    m_shownFolderRow = folderRow;
    m_rootListingItems = -1;
}

void QFileView::ShowRootChild()
{
    FileFolderTree->setIconSize(QSize(16, 16));
    if (!FolderTree->selectedItems().isEmpty())
        return;
    // The HFS worker ends with this twice: a listing of the root that nothing
    // has changed since is kept (a volume's root may hold 100,000 files).
    QTreeWidgetItem *root = FirstRootRow();
    const qsizetype items = resultItemCount();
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
    PreviewImageLabel->setPixmap(QPixmap(m_scanStopped ? ScanStoppedPicture : ScanCompletedPicture));
    PreviewImageLabel->show();
    m_scanEndPictureShown = true;
}

// ---------------------------------------------------------------------------
// Check states

uint8_t QFileView::CheckByteOf(const QTreeWidgetItem *row)
{
    switch (row->checkState(0)) {
    case Qt::Checked:
        return CheckStateChecked;
    case Qt::PartiallyChecked:
        return CheckStatePartial;
    default:
        return CheckStateUnchecked;
    }
}

Qt::CheckState QFileView::RowStateOf(uint8_t checkByte)
{
    switch (checkByte) {
    case CheckStateChecked:
        return Qt::Checked;
    case CheckStatePartial:
        return Qt::PartiallyChecked;
    default:
        return Qt::Unchecked;
    }
}

QHash<uint32_t, QList<TREEITEM *>> QFileView::ChildrenByParent() const
{
    QHash<uint32_t, QList<TREEITEM *>> children;
    const QList<TREEITEM *> entries = ResultItemSnapshot();
    children.reserve(entries.size() / 4 + 1);
    for (TREEITEM *entry : entries)
        children[entry->info.parentId].append(entry);
    return children;
}

void QFileView::SetFileCheckState(TREEITEM *item, uint8_t state)
{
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
    if (folderRow->text(2).toUInt() != 0) {
        const uint8_t state = CheckByteOf(folderRow);
        SetItemCheckState(ItemOfRow(folderRow), state);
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
    QList<uint32_t> pending{folderRow->text(1).toUInt()};
    seen.insert(pending.first());
    while (!pending.isEmpty()) {
        const uint32_t id = pending.takeLast();
        const auto found = children.constFind(id);
        if (found == children.cend())
            continue;
        for (TREEITEM *entry : *found) {
            if (entry->info.kind == ItemKindFolder) {
                if (entry->treeRow)
                    entry->treeRow->setCheckState(0, rowState);
                if (!seen.contains(entry->info.itemId)) {
                    seen.insert(entry->info.itemId);
                    pending.append(entry->info.itemId);
                }
            }
            entry->info.checkState = state;
        }
    }
}

void QFileView::UpdateAncestorCheckStates(QTreeWidgetItem *folderRow)
{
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
        const bool someChecked = own != Qt::Unchecked;
        anyCheckedOnTheWay = anyCheckedOnTheWay || someChecked;

        bool mixed = false;
        for (int i = 0; i < parent->childCount() && !mixed; ++i) {
            const Qt::CheckState s = parent->child(i)->checkState(0);
            mixed = someChecked ? s != Qt::Checked : s != Qt::Unchecked;
        }
        if (!mixed) {
            if (!haveChildren) {
                children = ChildrenByParent();
                haveChildren = true;
            }
            for (TREEITEM *entry : children.value(row->text(2).toUInt())) {
                if (entry->info.kind != ItemKindFile)
                    continue;
                // A file never listed (0) counts as unchecked.
                const bool checked = entry->info.checkState == CheckStateChecked
                                     || entry->info.checkState == CheckStatePartial;
                const bool unchecked = entry->info.checkState != CheckStateChecked;
                if (someChecked ? unchecked : checked) {
                    mixed = true;
                    break;
                }
            }
        }
        const Qt::CheckState next = mixed ? Qt::PartiallyChecked : own;
        parent->setCheckState(0, next);
        SetItemCheckState(ItemOfRow(parent), CheckByteOf(parent));
        row = parent;
    }
    if (anyCheckedOnTheWay)
        SetButtonEnabled(UnSelectAllButton, true);
}

void QFileView::SetRootCheckState(uint8_t state)
{
    const Qt::CheckState rowState = state == CheckStateChecked ? Qt::Checked : Qt::Unchecked;
    {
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
    const bool isFile = listRow->text(1).contains(QLatin1String("File"));
    const bool checked = listRow->checkState(0) == Qt::Checked;
    if (isFile) {
        SetFileCheckState(item, checked ? CheckStateChecked : CheckStateUnchecked);
        const uint32_t parentId = listRow->text(4).toUInt();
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
        BulkCheckChange listRows(FileFolderTree);
        for (int i = 0; i < FileFolderTree->topLevelItemCount(); ++i)
            FileFolderTree->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
    {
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
    if (!root)
        return;
    const Qt::CheckState state = root->checkState(0);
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
    if (root->text(2) == QLatin1String("0") && state == Qt::Checked) {
        SetButtonEnabled(SelectAllButton, false);
        SetButtonEnabled(UnSelectAllButton, true);
    }
}

// ---------------------------------------------------------------------------
// Preview (browser/preview)

void QFileView::GetScannedFilePreview()
{
    m_preview->GetScannedFilePreview();
}

// ---------------------------------------------------------------------------
// Recover

namespace {

// The source the listing reads: the path the scan (or the loaded scan file)
// named, else the record's.
QByteArray listingSourcePath(const DRIVEINFO *source)
{
    if (!SelectedDevicePath.isEmpty())
        return SelectedDevicePath;
    return source ? TextField(source->devicePath) : QByteArray();
}

} // namespace

QByteArray QFileView::ListingSourcePath() const
{
    return listingSourcePath(m_source);
}

void QFileView::OnRecover()
{
    if (WorkerBusy) {
        ShowMessage(this, QMessageBox::Information, tr("Morvane Zandrel"),
                    tr("Application Running !!\nPlease halt the current process to Exit."));
        return;
    }
    const QString folder = CurrentPrompts().ExistingFolder(this, tr("Open Directory"), QDir::homePath());
    if (folder.isEmpty())
        return;
    // Files written onto the device being recovered can land on the very
    // sectors that still hold what is to be recovered.
    if (FolderOnSourceDevice(QFile::encodeName(folder), listingSourcePath(m_source))) {
        const auto answer = AskQuestion(
            this, QMessageBox::Warning, tr("Morvane Zandrel"),
            tr("The folder %1 lies on the device being recovered. Files saved there can overwrite the files "
               "still to be recovered.\n\nSave there anyway?")
                .arg(folder),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }

    uint64_t checked = 0;
    for (const TREEITEM *item : ResultItemSnapshot())
        if (item->info.checkState == CheckStateChecked || item->info.checkState == CheckStatePartial)
            ++checked;
    RecoverRequested = 1;

    EnsureProgressWindow();
    ResetBar();
    SetBarMaximum(checked);
    SetDetailText(QString());
    m_progress->ShowOverParent();
    m_recoverRunning = true;
    // Songs are saved under their titles: a Recover made before they are
    // read starts once they are.
    if (m_titlesPending) {
        m_recoverAfterTitles = folder;
        // The filter dialog stays usable meanwhile: the save goes by the
        // filter as it is now.
        m_filterAtRecover = CopyActiveFilter();
        return;
    }
    m_savingWorker.StartSaving(m_source, folder);
}

void QFileView::OnSavingWidgetHide()
{
    m_recoverRunning = false;
    if (m_progress)
        m_progress->close();
    // The check marks follow at the job's very end (OnSavingJobEnded): only
    // a save that was whole clears them all.
    SetButtonEnabled(SelectAllButton, true);
    SetButtonEnabled(UnSelectAllButton, false);
    SetButtonEnabled(RecoverButton, false);
    ResetBar();
    SetProgressText(QString());
    SetDetailText(QString());
}

void QFileView::OnSavingJobEnded(int end, uint savedWhole, uint savedInPart, uint notSaved, const QString &reason)
{
    const SavingEnd how = SavingEnd(end);
    // Stop's question, left open, was closed by this end: say how it ended.
    const bool questionClosed = m_progress && m_progress->TakeQuestionClosedByEnd();
    if (how == SavingEnd::Completed && savedInPart == 0 && notSaved == 0) {
        OnUnselectAll();
        if (questionClosed)
            ShowMessage(this, QMessageBox::Information, tr("Morvane Zandrel"),
                        tr("Saving ended before it was stopped: every checked file was saved.")
                            + QStringLiteral("\n\n") + tr("Saved whole: %1 file(s)").arg(savedWhole));
        return;
    }
    // What was not saved whole stays checked, ready for another Recover.
    ShowFileCheckStates();
    UpdateRecoverButtons();

    QString text;
    switch (how) {
    case SavingEnd::Failed:
        text = tr("Saving failed.");
        break;
    case SavingEnd::Stopped:
        text = tr("Saving was stopped before every checked file was saved.");
        break;
    case SavingEnd::Completed:
        text = tr("Saving has ended, but not every file could be saved whole.");
        break;
    }
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + reason;
    text += QStringLiteral("\n\n") + tr("Saved whole: %1 file(s)").arg(savedWhole);
    if (savedInPart)
        text += QLatin1Char('\n')
                + tr("Saved only in part (unreadable blocks written as zeros, or short of their size): %1 file(s)").arg(savedInPart);
    if (notSaved)
        text += QLatin1Char('\n') + tr("Could not be made: %1 file(s) or folder(s)").arg(notSaved);
    text += QStringLiteral("\n\n")
            + tr("The files that were not saved whole are still checked. The Log Report lists them.");
    ShowMessage(this, how == SavingEnd::Failed ? QMessageBox::Critical : QMessageBox::Warning,
                tr("Morvane Zandrel"), text);
}

void QFileView::ShowFileCheckStates()
{
    const QHash<uint32_t, QList<TREEITEM *>> children = ChildrenByParent();
    auto fileChecked = [](const TREEITEM *t) { return t->info.checkState == CheckStateChecked; };
    {
        BulkCheckChange treeRows(FolderTree);
        // Deepest rows first: reversed tree order puts every row after the
        // rows below it.
        QList<QTreeWidgetItem *> rows;
        for (QTreeWidgetItemIterator it(FolderTree); *it; ++it)
            rows.prepend(*it);
        for (QTreeWidgetItem *row : std::as_const(rows)) {
            TREEITEM *folder = ItemOfRow(row);
            if (!folder)
                continue;
            int checked = 0;
            int unchecked = 0;
            for (const TREEITEM *entry : children.value(folder->info.itemId))
                if (entry->info.kind == ItemKindFile)
                    ++(fileChecked(entry) ? checked : unchecked);
            for (int i = 0; i < row->childCount(); ++i) {
                const Qt::CheckState state = row->child(i)->checkState(0);
                checked += state != Qt::Unchecked;
                unchecked += state != Qt::Checked;
            }
            // A folder with nothing below it keeps its mark.
            if (checked + unchecked == 0)
                continue;
            const Qt::CheckState state = !unchecked ? Qt::Checked : !checked ? Qt::Unchecked : Qt::PartiallyChecked;
            row->setCheckState(0, state);
            folder->info.checkState = CheckByteOf(row);
        }
    }
    BulkCheckChange listRows(FileFolderTree);
    for (int i = 0; i < FileFolderTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = FileFolderTree->topLevelItem(i);
        if (const TREEITEM *item = ItemOfRow(row))
            row->setCheckState(0, RowStateOf(item->info.checkState));
    }
}

// ---------------------------------------------------------------------------
// Scan information

namespace {

// The first bytes of text that fit in capacity - 1 bytes, never half a character.
QByteArray cutUtf8(const QString &text, int capacity)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() < capacity)
        return bytes;
    int end = capacity - 1;
    while (end > 0 && (uchar(bytes.at(end)) & 0xC0) == 0x80)
        --end;
    return bytes.left(end);
}

} // namespace

void QFileView::OnSaveScanInformation()
{
    SaveScanInformation();
}

bool QFileView::SaveScanInformation()
{
    const QString path = CurrentPrompts().SaveFileName(this, tr("Morvane Zandrel iPod Recovery Scan"),
                                                       QDir::home().filePath(tr("SaveScanInformation")), QString());
    if (path.isEmpty())
        return false;

    // The name the resume page shows for the scan: the volume's own name for
    // an iPod or a list kept from an image, else the record's display name.
    QString name;
    QString other;
    if (m_source) {
        const bool volumeName = SourceIsIpod || m_source->removable == 1 || KeepDriveList;
        name = fieldText(volumeName ? m_source->volumeName : m_source->displayName);
        other = fieldText(volumeName ? m_source->displayName : m_source->volumeName);
    }
    // A scan without a name could not be resumed.
    if (name.isEmpty())
        name = other;
    if (name.isEmpty())
        name = lastPathPart(QFile::decodeName(listingSourcePath(m_source)));
    uint8_t block[ScanInfoNameBlockSize] = {};
    const QByteArray nameBytes = cutUtf8(name, int(ScanInfoNameBlockSize));
    std::memcpy(block, nameBytes.constData(), size_t(nameBytes.size()));

    const QString devicePath = m_source ? fieldText(m_source->devicePath) : QFile::decodeName(SelectedDevicePath);
    int diskNumber = 0;
    const QRegularExpressionMatch disk = QRegularExpression(QStringLiteral("disk(\\d+)")).match(devicePath);
    if (disk.hasMatch())
        diskNumber = disk.captured(1).toInt();

    QString reason;
    if (!m_hfsWorker.WriteScanInfoFile(m_source, path, diskNumber, devicePath, block, &reason)) {
        ShowMessage(this, QMessageBox::Warning, tr("Morvane Zandrel"),
                    tr("The scan information could not be saved to\n%1\n%2").arg(path, reason));
        return false;
    }
    ScanInfoSaved = 1;
    // Only a file that was written whole is offered for resuming.
    if (!WriteRecentFile(path, &reason))
        ShowMessage(this, QMessageBox::Warning, tr("Morvane Zandrel"),
                    tr("The scan information was saved, but the record of the last saved scan could not be "
                       "written:\n%1").arg(reason));
    return true;
}

void QFileView::OnSavedInformation()
{
    ShowMessage(this, QMessageBox::Information, QString(), tr("Scan Information is Saved Successfully!"));
}

void QFileView::OnScanInfoRefused(const QString &path, const QString &reason)
{
    ShowMessage(this, QMessageBox::Warning, tr("Morvane Zandrel"),
                tr("The scan information in\n%1\ncannot be used: %2").arg(path, reason));
    hide();
    emit SetOnBack();
}

// ---------------------------------------------------------------------------
// Song titles: the iTunesDB file the scan lists is copied beside the scan;
// once the passes are done, its track titles rename the songs.

void QFileView::SaveFileiTunesDB()
{
    QFile::remove(ITunesDBCopyPath());
    ITunesDBSaveMode = 1;
    m_iTunesDBCopyStarted = true;
    m_savingWorker.StartSaving(m_source, QString());
}

void QFileView::OnSelectPath()
{
    ITunesDBSaveMode = 0;
    // A copy left behind by another scan is not this one's database.
    if (!m_iTunesDBCopyStarted)
        return;
    // The copy may still be on its way from a slow device: the window does
    // not wait for it, the titles are read when it ends.
    if (m_savingWorker.ITunesDBJobPending()) {
        m_titlesPending = true;
        return;
    }
    ReadSongTitles();
}

void QFileView::OnITunesDBCopyEnded()
{
    if (!m_titlesPending || m_savingWorker.ITunesDBJobPending())
        return;
    m_titlesPending = false;
    ReadSongTitles();
    if (!m_recoverAfterTitles.isEmpty()) {
        // The copy's run has cleared the request in the meantime.
        RecoverRequested = 1;
        m_savingWorker.StartSaving(m_source, std::exchange(m_recoverAfterTitles, QString()), &m_filterAtRecover);
    }
}

void QFileView::DropWaitingRecover()
{
    // Stop set AbortRequested for a save that runs; one that waits for the
    // song titles is not running yet, and would start when they come.
    if (m_recoverAfterTitles.isEmpty())
        return;
    m_recoverAfterTitles.clear();
    RecoverRequested = 0;
    m_savingWorker.EndRecoverStoppedBeforeStart(
        tr("It was stopped while it waited for the song titles; nothing was saved."));
}

void QFileView::ReadSongTitles()
{
    m_iTunesDBCopyStarted = false;
    const QList<TREEITEM *> renamed = RenameFromITunesDB(ITunesDBCopyPath());
    if (renamed.isEmpty())
        return;
    // Rows listed before the titles came keep their item: give them its new name.
    const QSet<TREEITEM *> items(renamed.cbegin(), renamed.cend());
    for (int i = 0; i < FileFolderTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = FileFolderTree->topLevelItem(i);
        TREEITEM *item = ItemOfRow(row);
        if (!items.contains(item))
            continue;
        const QString name = TreeItemName(item);
        row->setText(0, name);
        row->setIcon(0, IconForFileName(name));
    }
}

void QFileView::FileViewHelp()
{
    OpenHelpPage(QStringLiteral("/help/Saving_Files.htm"));
}

// ---------------------------------------------------------------------------
// Leaving the window

bool QFileView::OfferScanInformationSave()
{
    const auto answer = AskQuestion(this, QMessageBox::Warning, QString(),
                                    tr("Save Scan Information?") + QStringLiteral("\n\n")
                                        + tr("Click Yes if you wish to resume recovery at a later stage."),
                                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                    QMessageBox::Cancel);
    // Yes that did not end in a saved file (the file dialog cancelled, the
    // file not written) keeps the window and its scan.
    if (answer == QMessageBox::Yes)
        return SaveScanInformation();
    return answer == QMessageBox::No;
}

void QFileView::LeaveResults()
{
    // Nothing goes on playing behind the hidden window.
    m_preview->Media().RemoveMovieView();
    // Rows hold pointers to the items: they go first.
    FileFolderTree->clear();
    FolderTree->clear();
    m_shownFolderRow = nullptr;
    m_rootListingItems = -1;
    m_rawRootRow = nullptr;
    m_rawRootItem = nullptr;
    m_currentItem = nullptr;
    // Titles still to come would be for items that are gone.
    m_savingWorker.DropITunesDBJobs();
    m_iTunesDBCopyStarted = false;
    m_titlesPending = false;
    m_recoverAfterTitles.clear();
    ClearResultItemList();
    ResultsFromScanInfo = 0;
    hide();
}

void QFileView::OnHome()
{
    if (ScanInfoSaved == 0 && !OfferScanInformationSave())
        return;
    LeaveResults();
    emit SetOnHome();
}

void QFileView::OnBack()
{
    if (ScanInfoSaved == 0 && !OfferScanInformationSave())
        return;
    LeaveResults();
    emit SetOnBack();
}
