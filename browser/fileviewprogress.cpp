/*
 * Drives the scan's progress window, its bar and two status labels. The window is made on first
 * need by EnsureProgressWindow, and every bar and label method does nothing until it exists.
 * Values are 64-bit and are shifted right by m_progressShift, which SetBarMaximum sets, so they
 * fit the bar's int range. The engine slots below each reset the bar, set a maximum, set or step a
 * value, or change the texts. HideMacFileProgressWidget ends a scan by restoring the buttons and
 * showing the totals.
 */
#include "browser/qfileview.h"

#include "browser/browserglobals.h"
#include "browser/qprogressinfo.h"
#include "hfs/hfsglobals.h"

#include <QProgressBar>
#include <climits>

// ---------------------------------------------------------------------------
// Progress window and status

void QFileView::EnsureProgressWindow()
{
    // Made only once; StopConfirmed from the window leads to DropWaitingRecover.
    if (!m_progress) {
        m_progress = new QProgressInfo(this);
        m_progressBar = new QProgressBar(m_progress);
        m_progressBar->setGeometry(69, 24, 311, 23);
        connect(m_progress, &QProgressInfo::StopConfirmed, this, &QFileView::DropWaitingRecover);
    }
}

void QFileView::OnInitialSettings()
{
    // Clears the flags ShowScanEndPicture reads and sets, before a new scan.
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
    // For example, a maximum of 4294967296 is still above INT_MAX (2147483647) at shift 1. At
    // shift 2 it is 1073741824, so m_progressShift becomes 2.
    while ((maximum >> shift) > uint64_t(INT_MAX))
        ++shift;
    m_progressShift = shift;
    m_progressBar->setMaximum(int(maximum >> shift));
}

void QFileView::SetBarValue(uint64_t value)
{
    if (!m_progressBar)
        return;
    // Uses the shift of the last maximum, so a value must be measured in the same units as that
    // maximum. A value still too large after shifting leaves the bar as it is.
    const uint64_t scaled = value >> m_progressShift;
    if (scaled > uint64_t(INT_MAX))
        return;
    m_progressBar->setValue(int(scaled));
}

void QFileView::StepBar(int step)
{
    if (!m_progressBar)
        return;
    // Steps are not shifted. The sum is taken in 64 bits so it cannot wrap, and a step past
    // INT_MAX is dropped.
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
    // LostFoldersItemMade picks the phase. Inserting restarts ProgressStepCounter and a bar of 0
    // to 100.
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
    // Unselect All and Recover stay disabled after the scan, while the other buttons are enabled.
    for (QPushButton *b : {FilterButton, FindButton, HelpButton, BackButton, HomeButton, SelectAllButton})
        SetButtonEnabled(b, true);
    SetButtonEnabled(UnSelectAllButton, false);
    SetButtonEnabled(RecoverButton, false);
    // A scan that could not read all it needed says so beside its totals,
    // on a second line of the status line where the first is full.
    const QString incomplete = m_hfsWorker.IncompleteScanText();
    // wordWrap being set marks that the label has already grown. So the 20-pixel growth (9 up, 11
    // down) happens once, however many times this runs.
    if (!incomplete.isEmpty() && !FileFolderCountLabel->wordWrap()) {
        FileFolderCountLabel->setWordWrap(true);
        FileFolderCountLabel->setGeometry(FileFolderCountLabel->geometry().adjusted(0, -9, 0, 11));
    }
    FileFolderCountLabel->setText(incomplete.isEmpty() ? totalsText : totalsText + QLatin1String(". ") + incomplete);
    HideProgressWindow();
    // Save Scan is enabled only while ScanInfoSaved is 0.
    SetButtonEnabled(SaveScanButton, ScanInfoSaved == 0);
}
