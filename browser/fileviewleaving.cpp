#include "browser/qfileview.h"

#include "browser/browserglobals.h"
#include "browser/fileicons.h"
#include "browser/fileviewhelpers.h"
#include "browser/preview/filepreview.h"
#include "browser/qprogressinfo.h"
#include "gui/helppages.h"
#include "gui/prompts.h"
#include "gui/recentfile.h"
#include "gui/shellglobals.h"
#include "hfs/itunesdb.h"
#include "media/mediaglobals.h"
#include "platform/imagedestination.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QTreeWidgetItemIterator>
#include <QSet>
#include <utility>

using fileviewhelpers::BulkCheckChange;

// ---------------------------------------------------------------------------
// Closing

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
    // A source that went, and files saved with bytes of blocks the volume
    // now uses for something else, stay said beside the scan's totals until
    // the next saving run ends.
    const uint overwritten = std::exchange(m_overwrittenSaved, 0);
    QString status = how == SavingEnd::SourceGone ? reason.section(QLatin1Char('\n'), 0, 0) : QString();
    if (overwritten) {
        if (!status.isEmpty())
            status += status.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ");
        status += tr("Saved whole: %1 file(s), overwritten: %2 file(s)").arg(savedWhole).arg(overwritten);
    }
    ShowSavingStatus(status);
    // Stop's question, left open, was closed by this end: say how it ended.
    const bool questionClosed = m_progress && m_progress->TakeQuestionClosedByEnd();
    if (how == SavingEnd::Completed && savedInPart == 0 && notSaved == 0 && overwritten == 0) {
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
    case SavingEnd::SourceGone:
        // The reason begins with what is to be said first.
        break;
    }
    if (!reason.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + reason;
    text += QStringLiteral("\n\n") + tr("Saved whole: %1 file(s)").arg(savedWhole);
    if (savedInPart)
        text += QLatin1Char('\n')
                + tr("Saved only in part (unreadable blocks written as zeros, or short of their size): %1 file(s)").arg(savedInPart);
    if (overwritten)
        text += QLatin1Char('\n')
                + tr("Saved with bytes of blocks the volume now uses for something else (overwritten): %1 file(s)")
                      .arg(overwritten);
    if (notSaved)
        text += QLatin1Char('\n') + tr("Could not be made: %1 file(s) or folder(s)").arg(notSaved);
    // The Log Report opens only from the main window, hidden behind this one.
    text += QStringLiteral("\n\n")
            + (how == SavingEnd::Stopped
                   ? tr("The files that were not saved whole are still checked. The Log Report (Tools menu of the "
                        "main window, which Home returns to) lists those the saving reached.")
                   : tr("The files that were not saved whole are still checked. The Log Report (Tools menu of the "
                        "main window, which Home returns to) lists them."));
    ShowMessage(this, how == SavingEnd::Failed || how == SavingEnd::SourceGone ? QMessageBox::Critical
                                                                                : QMessageBox::Warning,
                tr("Morvane Zandrel"), text);
}

void QFileView::ShowSavingStatus(const QString &text)
{
    QString status = FileFolderCountLabel->text();
    if (!m_savingStatus.isEmpty() && status.endsWith(m_savingStatus))
        status.chop(m_savingStatus.size());
    m_savingStatus = text.isEmpty() ? QString() : QStringLiteral(". ") + text;
    if (!m_savingStatus.isEmpty() && !FileFolderCountLabel->wordWrap()) {
        // On a second line where the first is full, as a scan's own note.
        FileFolderCountLabel->setWordWrap(true);
        FileFolderCountLabel->setGeometry(FileFolderCountLabel->geometry().adjusted(0, -9, 0, 11));
    }
    FileFolderCountLabel->setText(status + m_savingStatus);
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

    // The scan file is written beside the chosen name and renamed over it:
    // chosen as the image being read (or the file an attached image reads),
    // or on the device being recovered, it would destroy what it describes.
    int error = 0;
    const DestinationProblem problem = CheckImageDestination(QFile::encodeName(path), ListingSourcePath(), &error);
    if (problem == DestinationProblem::SourceItself || problem == DestinationProblem::OnSourceDevice) {
        ShowMessage(this, QMessageBox::Warning, tr("Morvane Zandrel"),
                    tr("The scan information could not be saved to\n%1\n%2")
                        .arg(path, problem == DestinationProblem::SourceItself
                                       ? tr("It is the source being recovered, which is only ever read.")
                                       : tr("It lies on the device being recovered, which is only ever read.")));
        return false;
    }

    // The name the resume page shows for the scan: the volume's own name for
    // an iPod or a list kept from an image, else the record's display name.
    const bool volumeName = m_source && (SourceIsIpod || m_source->removable == 1 || KeepDriveList);
    QString reason;
    if (!m_hfsWorker.SaveListingScanFile(m_source, path, volumeName, &reason)) {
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
    // Nothing goes on playing or being read behind the hidden window.
    m_preview->StopPreview();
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
