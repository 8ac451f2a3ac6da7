#include "browser/saving/qsavingfilesthread.h"

#include "browser/saving/filterpatterns.h"
#include "browser/saving/forkextents.h"
#include "browser/saving/savingglobals.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "hfs/usedblockmap.h"
#include "media/driveinfo.h"
#include "media/fileonsource.h"
#include "media/hfsdate.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "media/sourcecheck.h"
#include "platform/savedfiles.h"
#include "raw/rawglobals.h"

#include <QDate>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <utility>
#include <unistd.h>

namespace {

// Folders of the tree being saved held open at most (each holds a
// descriptor; the usual limit of a process is 1024).
constexpr size_t OpenFolderBudget = 256;

// Bytes read from the source at a time; a failed read is retried in smaller
// pieces so that only the unreadable ones are written as zeros.
constexpr uint64_t ChunkBytes = uint64_t(1) << 20;
// A raw find is read and retried in runs of this many sectors.
constexpr uint64_t RawPieceSectors = 8;

// Errors after which nothing more can be written to the destination.
bool destinationUnusable(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS || error == EIO;
}

// The Finder information a saved file keeps: the type and the creator, each
// up to its first zero byte; flags and location are not carried.
void copyTypeAndCreator(const uint8_t *finderInfo, uint8_t *out)
{
    std::memset(out, 0, 32);
    for (int field = 0; field < 2; ++field)
        for (int i = 0; i < 4 && finderInfo[4 * field + i]; ++i)
            out[4 * field + i] = finderInfo[4 * field + i];
}

bool nameIs(const TREEITEM *item, const char *latin1)
{
    int i = 0;
    for (; latin1[i]; ++i)
        if (i >= TreeItemNameUnits || item->name[i] != char16_t(uchar(latin1[i])))
            return false;
    return i >= TreeItemNameUnits || item->name[i] == 0;
}

QString nowText()
{
    return QDate::currentDate().toString(Qt::TextDate) + QLatin1Char(',')
           + QTime::currentTime().toString(Qt::TextDate);
}

// Names the catalog saver passes over.
bool skippedName(const QString &name)
{
    return name.contains(QLatin1String(".DS_Store")) || name.contains(QLatin1String(".log"));
}

// A raw find's name as it is saved.
QString rawSavedName(const QString &name)
{
    static const QRegularExpression removed(QStringLiteral("[:,?@/]"));
    QString out = name;
    out.remove(removed);
    return out;
}

// True when every extent slot of the fork's catalog record is in use: its
// further extents, if any, are in the extents-overflow file.
bool recordExtentsFull(const ITEMINFO &info, bool resourceFork)
{
    const EXTENTRECORD *record = resourceFork ? info.resourceExtents : info.dataExtents;
    const int recordSlots = PlainHfsVolume ? 3 : 8;
    for (int i = 0; i < recordSlots; ++i)
        if (record[i].blockCount == 0 || record[i].startBlock == 0)
            return false;
    return true;
}

void freeSaveList(SAVENODE *node)
{
    while (node) {
        SAVENODE *next = node->next;
        std::free(node);
        node = next;
    }
}

} // namespace

QSavingFilesThread::QSavingFilesThread(QObject *parent) : QThread(parent)
{
    AbortRequested = 0;
}

QSavingFilesThread::~QSavingFilesThread()
{
    m_wake.wakeAll();
    wait();
}

void QSavingFilesThread::StartSaving(DRIVEINFO *source, const QString &destination,
                                     const ActiveFilterCopy *filter)
{
    Job job;
    job.source = source;
    job.destination = destination;
    job.iTunesDB = ITunesDBSaveMode != 0;
    job.recover = RecoverRequested != 0;
    job.copyGeneration = m_copyGeneration.load();
    if (!job.iTunesDB) {
        // The drive list belongs to the GUI thread: whether the source is an
        // image is settled here.
        const QByteArray path = SourcePathBytes(ActiveMacFileSysThread.load(), source);
        job.sourceIsImage = source && IsImageRecordOf(*source, path);
        for (const DRIVEINFO *r = DriveListHead; r && !job.sourceIsImage; r = r->next)
            job.sourceIsImage = IsImageRecordOf(*r, path);
    }
    // The filter dialog can change the active filter while the job waits or
    // runs: the job goes by the filter as it was at Recover. The iTunesDB
    // copy is never filtered.
    if (!job.iTunesDB)
        job.filter = filter ? *filter : CopyActiveFilter();
    bool startThread = false;
    {
        QMutexLocker lock(&m_queueLock);
        m_queue.append(job);
        if (job.iTunesDB)
            ++m_iTunesDBJobs;
        if (!m_loopRunning) {
            m_loopRunning = true;
            startThread = true;
        }
    }
    if (startThread) {
        // A run that has just left its loop is only returning: let it end,
        // or start() would do nothing and the job would wait for no one.
        wait();
        start(QThread::LowPriority);
    }
}

void QSavingFilesThread::WaitForITunesDBJob()
{
    QMutexLocker lock(&m_queueLock);
    while (m_iTunesDBJobs > 0)
        m_queueChanged.wait(&m_queueLock);
}

bool QSavingFilesThread::ITunesDBJobPending()
{
    QMutexLocker lock(&m_queueLock);
    return m_iTunesDBJobs > 0;
}

void QSavingFilesThread::DropITunesDBJobs()
{
    QMutexLocker lock(&m_queueLock);
    ++m_copyGeneration;
    const qsizetype before = m_queue.size();
    m_queue.removeIf([](const Job &job) { return job.iTunesDB; });
    m_iTunesDBJobs -= int(before - m_queue.size());
    m_queueChanged.wakeAll();
}

void QSavingFilesThread::EndRecoverStoppedBeforeStart(const QString &reason)
{
    // Only signals and the clock: a job of the queue may be running.
    emit HideSavingFilesWidget();
    emit TotalFilesRecovered(QString(), tr("Total Recovered Files: ") + QString::number(0), QString());
    LogSavingAborted();
    emit ToolBarOptionsForSaving();
    emit OnRemoveFilterDeactivated();
    emit SavingJobEnded(int(SavingEnd::Stopped), 0, 0, 0, reason);
}

void QSavingFilesThread::run()
{
    for (;;) {
        Job job;
        {
            QMutexLocker lock(&m_queueLock);
            if (m_queue.isEmpty()) {
                m_loopRunning = false;
                m_queueChanged.wakeAll();
                return;
            }
            job = m_queue.takeFirst();
        }
        RunJob(job);
        {
            QMutexLocker lock(&m_queueLock);
            if (job.iTunesDB)
                --m_iTunesDBJobs;
            m_queueChanged.wakeAll();
        }
        if (job.iTunesDB)
            emit ITunesDBCopyEnded();
    }
}

void QSavingFilesThread::RunJob(const Job &job)
{
    QMutexLocker jobLock(&m_jobMutex);
    m_source = job.source;
    m_engine = ActiveMacFileSysThread.load();
    m_filterSkipped = 0;
    m_iTunesDBJob = job.iTunesDB;
    m_jobCopyGeneration = job.copyGeneration;
    m_filter = job.filter;
    m_failed = false;
    m_failureText.clear();
    m_partialFiles = 0;
    m_shortFiles = 0;
    m_notSaved = 0;
    m_recordExtentsOnly = m_engine && m_engine->ListingMode() == ScanModeAdvance;
    m_recordOnlyShortFiles = 0;
    m_listedFolder.clear();
    m_folderName.clear();
    m_signaturesLoaded = false;
    m_notFoundAgain = 0;
    m_rawSourceEnd = UINT64_MAX;
    m_reached.clear();
    m_foldersNotMade.clear();
    m_stoppedFile.clear();
    m_listingSource = LISTINGSOURCE();
    m_sourceChecked = false;
    m_sourceGone = false;
    m_goneFileText.clear();
    m_visitedFolders.clear();
    m_children.clear();
    m_childrenIndexed = false;
    m_sourcePath = SourcePathBytes(m_engine, m_source);
    m_usedBlocks = !job.iTunesDB && m_engine ? m_engine->UsedBlocks() : nullptr;
    m_overwrittenFiles = 0;
    SavedFileCount = 0;
    const bool recoverJob = !job.iTunesDB;
    const QString destination = job.iTunesDB ? ITunesDBFolderPath() : job.destination;
    SaveFolderPath = destination;
    if (recoverJob)
        WorkerBusy = 1;

    if (!AbortRequested) {
        emit initialToolBarOptionforSaving();
        emit SetSavingFilesWidget();
        if (job.recover || job.iTunesDB) {
            if (recoverJob) {
                LogSavingStart();
                LogRecoveryPath(destination);
            }
            // Nothing is made below the destination for a source that is gone.
            if (!recoverJob || CheckSource(job)) {
                int error = 0;
                const SavedFolder top = SavedFolder::OpenDestination(destination, &error);
                if (top.isValid()) {
                    SaveFolderTree(RootFolderId, nullptr, true, top);
                } else {
                    m_failed = true;
                    m_failureText =
                        tr("The folder %1 cannot be opened: %2").arg(destination, SavedFileErrorText(error));
                }
            }
            RecoverRequested = 0;
        }
    }

    SavingEnd end = SavingEnd::Completed;
    uint32_t unreached = 0;   // checked files a failed job did not reach
    if (recoverJob) {
        emit HideSavingFilesWidget();
        WorkerBusy = 0;
        if (m_failed)
            unreached = LogUnreachedFiles();
        // Only files saved whole count as recovered.
        emit TotalFilesRecovered(QString(), tr("Total Recovered Files: ") + QString::number(SavedFileCount.load()),
                                 QString());
        if (m_partialFiles)
            emit TotalFilesRecovered(QString(),
                                     tr("Total Partially Recovered Files: ") + QString::number(m_partialFiles),
                                     QString());
        if (m_overwrittenFiles)
            emit TotalFilesRecovered(QString(),
                                     tr("Total Overwritten Files: ") + QString::number(m_overwrittenFiles),
                                     QString());
        if (m_sourceGone)
            emit TotalFilesRecovered(QString(), SourceGoneSummary(unreached), QString());
        if (m_failed) {
            end = m_sourceGone ? SavingEnd::SourceGone : SavingEnd::Failed;
            LogSavingFailed();
        } else if (AbortRequested) {
            end = SavingEnd::Stopped;
            LogSavingAborted();
        } else {
            LogSavingCompleted();
        }
        emit ToolBarOptionsForSaving();
    }
    if (m_filterSkipped)
        emit OnRemoveFilterActivated();
    else
        emit OnRemoveFilterDeactivated();
    SaveFolderPath = destination;
    m_children.clear();
    m_visitedFolders.clear();
    if (recoverJob) {
        AbortRequested = 0;
        QString reason = end == SavingEnd::Failed ? m_failureText
                         : end == SavingEnd::Stopped && !m_stoppedFile.isEmpty()
                             ? tr("%1 was being saved when the process was stopped, and has been removed.")
                                   .arg(m_stoppedFile)
                             : QString();
        if (end == SavingEnd::SourceGone) {
            reason = SourceGoneSummary(unreached) + QLatin1Char('\n') + m_failureText;
            if (!m_goneFileText.isEmpty())
                reason += QLatin1Char('\n') + m_goneFileText;
        }
        // Files saved in part are not all zero-filled: say which came out
        // short, and why.
        // The file the source's going cut short is told of above.
        const uint32_t otherShortFiles = m_shortFiles - (m_goneFileText.isEmpty() ? 0 : 1);
        if (otherShortFiles) {
            if (!reason.isEmpty())
                reason += QLatin1Char('\n');
            reason += tr("%1 file(s) were saved short of their size; the Log Report says how far each came "
                         "and why.")
                          .arg(otherShortFiles);
        }
        if (m_notFoundAgain) {
            if (!reason.isEmpty())
                reason += QLatin1Char('\n');
            reason += tr("%1 find(s) were not saved: they no longer begin with the signature of their format where "
                         "they were found, so the source no longer holds them there. They are still checked, and "
                         "the Log Report names them.")
                          .arg(m_notFoundAgain);
        }
        if (m_recordOnlyShortFiles)
            reason += QLatin1Char('\n')
                      + tr("%1 of them end where the extents held in their catalog records end: Advance Recovery "
                           "keeps only those, and does not read the extents-overflow file. Quick Recovery may save "
                           "them whole while the volume still mounts.")
                            .arg(m_recordOnlyShortFiles);
        const QString overwritten = OverwrittenReason();
        if (!overwritten.isEmpty())
            reason += (reason.isEmpty() ? QString() : QStringLiteral("\n")) + overwritten;
        emit OverwrittenFilesSaved(uint(m_overwrittenFiles));
        emit SavingJobEnded(int(end), uint(SavedFileCount.load()), uint(m_partialFiles), uint(m_notSaved), reason);
    }
}

QSavingFilesThread::Saver QSavingFilesThread::ChooseSaver() const
{
    const bool hfs = HfsListing != 0;
    const bool raw = RawListing != 0;
    if (hfs && !raw)
        return Saver::Catalog;
    if (raw && !hfs)
        return Saver::Raw;
    if (!hfs && !raw) {
        const uint8_t mode = m_engine ? m_engine->LoadedMode() : 0;
        if (mode == 3 || mode == 4 || mode == 5)
            return Saver::Raw;
        if (mode == 1 || mode == 2)
            return Saver::Catalog;
    }
    return Saver::None;
}

bool QSavingFilesThread::CheckSource(const Job &job)
{
    LISTINGSOURCE need;
    need.path = m_sourcePath;
    need.image = job.sourceIsImage;
    need.scanned = ScannedSourceOf(need.path);
    need.sameVolume = true;
    const uint64_t sectorSize = CurrentSectorSize.load();
    const Saver saver = ChooseSaver();
    if (saver == Saver::None)
        return true;
    if (saver == Saver::Catalog) {
        need.endByte = ::VolumeEndByte(VolumeStartSector, ScanTotalSectors, sectorSize);
    } else {
        // A raw listing reads its checked finds, each from its start sector.
        for (const TREEITEM *item : ResultItemSnapshot())
            if (item->info.kind == ItemKindFile && item->info.checkState == CheckStateChecked)
                need.endByte = qMax(need.endByte, RawFindEndByte(item->info, sectorSize));
    }
    QString reason;
    QString changed;
    if (!CheckListingSource(need, &reason, &changed)) {
        m_failed = true;
        m_failureText = reason;
        return false;
    }
    if (!changed.isEmpty())
        emit CreateSavingFilesLog(QString(), changed, QString());
    m_listingSource = need;
    m_sourceChecked = true;
    if (saver == Saver::Raw) {
        // A find is read as far as the source goes, never into an image's
        // trailer.
        const SOURCESTATE now = ReadSourceState(m_sourcePath);
        m_rawSourceEnd = now.path.isEmpty() ? UINT64_MAX : now.bytes;
        m_signaturesLoaded = m_signatures.Load(HeaderFilePath, uint32_t(sectorSize));
        if (!m_signaturesLoaded)
            emit CreateSavingFilesLog(QString(),
                                      tr("The signature table %1 cannot be read: the finds are saved without a look "
                                         "at whether they still begin as their formats do.")
                                          .arg(HeaderFilePath),
                                      QString());
    }
    return true;
}

bool QSavingFilesThread::RawFindStillThere(const TREEITEM *item, const QString &shown)
{
    const uint64_t sectorBytes = m_signatures.SectorSize();
    // A folder no format of the table is filed under tells nothing of its
    // finds; an unreadable start sector is saved as it reads, its zeros said.
    if (!m_signaturesLoaded || !m_signatures.Knows(m_folderName) || !sectorBytes
        || item->info.startSector >= m_rawSourceEnd / sectorBytes)
        return true;
    const uint64_t start = item->info.startSector * sectorBytes;
    QByteArray sector(int(sectorBytes), '\0');
    int error = 0;
    if (!ReadDeviceBytes(m_sourcePath.constData(), start, sector.data(), qMin(sectorBytes, m_rawSourceEnd - start),
                         nullptr, &error))
        return !SourceGone(error);
    if (m_signatures.Matches(m_folderName, reinterpret_cast<const uint8_t *>(sector.constData())))
        return true;
    ++m_notSaved;
    ++m_notFoundAgain;
    emit CreateSavingFilesLog(QString(),
                              tr("%1 is not recovered: its start sector %2 no longer begins with the signature of "
                                 "its format (%3), so the source no longer holds it where it was found.")
                                  .arg(shown)
                                  .arg(item->info.startSector)
                                  .arg(m_folderName),
                              QString());
    return false;
}

void QSavingFilesThread::LeaveStoppedFile(const SavedFolder &folder, const QByteArray &chosen, bool withSidecar,
                                          const QString &name)
{
    RemoveSavedFile(folder, chosen);
    if (withSidecar)
        RemoveSavedFile(folder, SidecarName(chosen));
    m_stoppedFile = name;
    LogLeftUnsaved(name);
}

bool QSavingFilesThread::SourceGone(int readError)
{
    if (m_sourceGone)
        return true;
    // Only a job whose source was checked knows what it was; the iTunesDB
    // copy's source is the running scan's.
    if (!m_sourceChecked)
        return false;
    QString reason;
    if (!SourceLostAfterFailedRead(m_listingSource, readError, &reason))
        return false;
    m_sourceGone = true;
    if (!m_failed) {
        m_failed = true;
        m_failureText = reason;
    }
    emit CreateSavingFilesLog(QString(), reason, QString());
    return true;
}

void QSavingFilesThread::LeaveForGoneSource(TREEITEM *item, const SavedFolder &folder, const QByteArray &chosen,
                                            bool withSidecar)
{
    RemoveSavedFile(folder, chosen);
    if (withSidecar)
        RemoveSavedFile(folder, SidecarName(chosen));
    m_reached.remove(item);
}

QString QSavingFilesThread::SourceGoneSummary(uint notSaved)
{
    return tr("The source is no longer there: %1 file(s) were not saved.").arg(notSaved);
}

bool QSavingFilesThread::Stopping() const
{
    return AbortRequested || m_failed || (m_iTunesDBJob && m_jobCopyGeneration != m_copyGeneration.load());
}

QByteArray QSavingFilesThread::SourcePathBytes(QMacFileSysThread *engine, const DRIVEINFO *source)
{
    if (!SelectedDevicePath.isEmpty())
        return SelectedDevicePath;
    if (engine) {
        const QByteArray path = engine->SourcePath();
        if (!path.isEmpty())
            return path;
    }
    return source ? TextField(source->devicePath) : QByteArray();
}

// ---- Folders

// One folder on the way down the tree being saved.
struct QSavingFilesThread::SaveLevel {
    SAVENODE *children = nullptr;   // its entries, freed when it is left
    SAVENODE *next = nullptr;       // where the walk over its child folders goes on
    SavedFolder own;                // closed while the budget says so
    SavedFolder::Identity identity;
    bool inParent = false;          // the iTunesDB copy is saved into the folder it was given
    qsizetype pathLength = 0;       // SaveFolderPath's length before it was entered
    qsizetype listedLength = 0;     // m_listedFolder's length before it was entered
};

void QSavingFilesThread::SaveFolderTree(uint32_t folderId, const TREEITEM *folderItem, bool topLevel,
                                        const SavedFolder &parent)
{
    // Depth first, without recursion: a catalog may nest folders tens of
    // thousands deep. Each open folder holds a descriptor, so only the
    // deepest OpenFolderBudget stay open; the others are opened again
    // through ".." on the way back up, and must be the same folders.
    std::deque<SaveLevel> levels;
    size_t closedBelow = 0;   // levels[0, closedBelow) have their folders closed
    EnterFolder(folderId, folderItem, topLevel, parent, levels);
    while (!levels.empty()) {
        SaveLevel &level = levels.back();
        SAVENODE *node = level.next;
        while (node && node->item->info.kind != ItemKindFolder)
            node = node->next;
        if (node && !Stopping()) {
            level.next = node->next;
            EnterFolder(node->item->info.itemId, node->item, false, level.inParent ? parent : level.own, levels);
            if (levels.size() - closedBelow > OpenFolderBudget)
                levels[closedBelow++].own = SavedFolder();
            continue;
        }

        SaveFolderPath.truncate(level.pathLength);
        m_listedFolder.truncate(level.listedLength);
        freeSaveList(level.children);
        if (levels.size() >= 2 && closedBelow == levels.size() - 1) {
            closedBelow = levels.size() - 2;
            SaveLevel &up = levels[closedBelow];
            if (!up.inParent && !Stopping()) {
                int error = 0;
                up.own = level.own.OpenParent(&error);
                if (!up.own.isValid() || !(up.own.identity() == up.identity)) {
                    m_failed = true;
                    m_failureText = up.own.isValid()
                                        ? tr("The folder %1 was moved while files were saved into it.")
                                              .arg(SaveFolderPath)
                                        : tr("The folder %1 cannot be opened: %2")
                                              .arg(SaveFolderPath, SavedFileErrorText(error));
                }
            }
        }
        levels.pop_back();
    }
}

void QSavingFilesThread::EnterFolder(uint32_t folderId, const TREEITEM *folderItem, bool topLevel,
                                     const SavedFolder &parent, std::deque<SaveLevel> &levels)
{
    if (Stopping())
        return;
    // A damaged catalog can make a folder its own ancestor, or repeat an ID:
    // each folder ID is entered once.
    if (m_visitedFolders.contains(folderId))
        return;
    m_visitedFolders.insert(folderId);

    SAVENODE *children = nullptr;
    if (m_iTunesDBJob) {
        // The file the engine has just listed, by its exact name; the engine
        // may be appending meanwhile, so the search holds the list's lock.
        QMutexLocker lock(&ResultListLock);
        for (TREEITEM *item : std::as_const(ResultItemList)) {
            if (item->info.kind == ItemKindFile && nameIs(item, ITunesDBName)) {
                item->info.checkState = CheckStateChecked;
                m_copiedItem = *item;
                children = static_cast<SAVENODE *>(std::calloc(1, sizeof(SAVENODE)));
                if (children)
                    children->item = &m_copiedItem;
                break;
            }
        }
    } else {
        children = CollectFolderChildren(folderId);
    }

    SaveLevel level;
    level.children = children;
    level.next = children;
    level.pathLength = SaveFolderPath.size();
    // How the log names the folder: one string for the whole walk, grown on
    // the way down and cut on the way up, so a deep chain keeps one path,
    // not one per level.
    if (levels.empty())
        m_listedFolder.clear();
    level.listedLength = m_listedFolder.size();
    if (topLevel && m_iTunesDBJob) {
        // A copy left by an earlier job is replaced: the folder is ours alone.
        ::unlinkat(parent.descriptor(), ITunesDBName, 0);
        ::unlinkat(parent.descriptor(), SidecarName(ITunesDBName).constData(), 0);
        level.inParent = true;
    } else {
        const QString name = topLevel ? tr("Root") : TreeItemName(folderItem);
        // The walk's last level is the folder's parent.
        const QString listedPath = levels.empty() ? name : m_listedFolder + QLatin1Char('/') + name;
        const uint32_t itemId = folderItem ? folderItem->info.itemId : folderId;
        QByteArray chosen;
        int error = 0;
        level.own = parent.OpenOrCreateChild(name, itemId, &chosen, nullptr, &error);
        if (!level.own.isValid()) {
            if (topLevel) {
                // Without "Root" nothing can be saved: the job has failed.
                m_failed = true;
                m_failureText = tr("The folder %1 cannot be made in %2: %3")
                                    .arg(name, SaveFolderPath, SavedFileErrorText(error));
            } else if (destinationUnusable(error)) {
                Fail(listedPath, error);
            } else {
                ++m_notSaved;
                m_foldersNotMade.insert(folderId);
                LogNotCreated(listedPath, error);
            }
            freeSaveList(children);
            return;
        }
        if (chosen != SafeComponent(name, itemId, QString(), 255, false))
            LogRenamed(listedPath, QString::fromUtf8(chosen));
        level.identity = level.own.identity();
        SaveFolderPath += QLatin1Char('/') + QString::fromUtf8(chosen);
        if (levels.empty())
            m_listedFolder = name;
        else
            m_listedFolder += QLatin1Char('/') + name;
    }

    m_folderName = topLevel || !folderItem ? QString() : TreeItemName(folderItem);
    SaveFileList(children, level.inParent ? parent : level.own);
    levels.push_back(std::move(level));
}

SAVENODE *QSavingFilesThread::CollectFolderChildren(uint32_t folderId)
{
    // The walk by parent ID is made once per run: one pass over the list
    // instead of one per folder. Nothing else changes the list or the
    // folders' states while a Recover job runs.
    if (!m_childrenIndexed) {
        const QList<TREEITEM *> items = ResultItemSnapshot();
        qsizetype seen = 0;
        for (TREEITEM *item : items) {
            if ((++seen & 0xFFF) == 0 && AbortRequested)
                break;
            const uint8_t state = item->info.checkState;
            if (item->info.parentId != 0 && (state == CheckStateChecked || state == CheckStatePartial))
                m_children[item->info.parentId].append(item);
        }
        m_childrenIndexed = true;
    }
    SAVENODE *head = nullptr;
    SAVENODE *tail = nullptr;
    const auto it = m_children.constFind(folderId);
    if (it == m_children.cend())
        return nullptr;
    for (TREEITEM *item : it.value()) {
        if (AbortRequested)
            break;
        auto *node = static_cast<SAVENODE *>(std::calloc(1, sizeof(SAVENODE)));
        if (!node)
            break;
        node->item = item;
        (tail ? tail->next : head) = node;
        tail = node;
    }
    return head;
}

void QSavingFilesThread::SaveFileList(SAVENODE *list, const SavedFolder &folder)
{
    for (SAVENODE *node = list; node; node = node->next) {
        if (Stopping())
            return;
        TREEITEM *item = node->item;
        if (item->info.kind == ItemKindFolder || item->info.checkState != CheckStateChecked)
            continue;
        m_reached.insert(item);
        switch (ChooseSaver()) {
        case Saver::Catalog:
            SaveCatalogFile(item, folder);
            break;
        case Saver::Raw:
            SaveRawFile(item, folder);
            break;
        case Saver::None:
            break;
        }
    }
}

// ---- Files

bool QSavingFilesThread::PassesFilter(const QString &name)
{
    if (!m_filter.active)
        return true;
    const QByteArray name8 = name.toLatin1();
    for (const QByteArray &pattern : std::as_const(m_filter.patterns))
        if (ExtensionMatches(name8, pattern))
            return m_filter.excludeMode == 0;
    return m_filter.excludeMode != 0;
}

bool QSavingFilesThread::ExtensionMatches(const QByteArray &name, const QByteArray &pattern)
{
    // The name's extension is its own, blanks and all; the pattern's is typed.
    const qsizetype dot = name.lastIndexOf('.');
    const QString extension = QString::fromLatin1(dot < 0 ? name : name.mid(dot + 1));
    return extension.compare(FilterPatternExtension(QString::fromLatin1(pattern)), Qt::CaseInsensitive) == 0;
}

bool QSavingFilesThread::CreateOrFail(const SavedFolder &folder, const QString &name, const QString &shown,
                                      uint32_t itemId, const QString &firstTag, bool withSidecar, SavedFile &file,
                                      SavedFile &sidecar, QByteArray *chosen)
{
    int error = 0;
    if (!CreateSavedFile(folder, name, itemId, firstTag, withSidecar, &file, &sidecar, chosen, &error)) {
        if (destinationUnusable(error)) {
            Fail(shown, error);
        } else {
            ++m_notSaved;
            LogNotCreated(shown, error);
        }
        return false;
    }
    if (*chosen != SafeComponent(name, itemId, QString(), withSidecar ? 253 : 255, true))
        LogRenamed(shown, QString::fromUtf8(*chosen));
    return true;
}

void QSavingFilesThread::Fail(const QString &shown, int error)
{
    if (m_failed)
        return;
    m_failed = true;
    m_failureText = tr("%1 could not be written: %2").arg(shown, SavedFileErrorText(error));
    // Listed with the files the failure leaves unsaved.
    if (!m_iTunesDBJob)
        emit CreateSavingFilesLog(QString(), m_failureText, QString());
}

QString QSavingFilesThread::ListedPath(const QString &name) const
{
    return m_listedFolder + QLatin1Char('/') + name;
}

uint32_t QSavingFilesThread::LogUnreachedFiles()
{
    const Saver saver = ChooseSaver();
    if (m_iTunesDBJob || saver == Saver::None)
        return 0;
    uint32_t count = 0;
    const QString why = m_sourceGone ? tr("%1 is not recovered: the source was gone before it could be read.")
                                     : tr("%1 is not recovered: saving failed before it was reached.");
    // In the order the save takes: a folder's files, then its folders, depth
    // first. A folder that could not be made was named already; an ID met
    // again (a damaged catalog) is not walked twice.
    QList<QPair<uint32_t, QString>> pending{{RootFolderId, tr("Root")}};
    QSet<uint32_t> walked;
    while (!pending.isEmpty()) {
        const QPair<uint32_t, QString> folder = pending.takeLast();
        if (walked.contains(folder.first) || m_foldersNotMade.contains(folder.first))
            continue;
        walked.insert(folder.first);
        SAVENODE *children = CollectFolderChildren(folder.first);
        QList<QPair<uint32_t, QString>> subfolders;
        for (const SAVENODE *node = children; node; node = node->next) {
            const TREEITEM *item = node->item;
            QString name = TreeItemName(item);
            if (item->info.kind == ItemKindFolder) {
                subfolders.prepend({item->info.itemId, folder.second + QLatin1Char('/') + name});
                continue;
            }
            if (item->info.checkState != CheckStateChecked || m_reached.contains(item) || !PassesFilter(name))
                continue;
            if (saver == Saver::Catalog && (item->info.itemId < 2 || skippedName(name)))
                continue;
            if (saver == Saver::Raw)
                name = rawSavedName(name);
            ++count;
            emit CreateSavingFilesLog(QString(), why.arg(folder.second + QLatin1Char('/') + name), QString());
        }
        freeSaveList(children);
        pending += subfolders;
    }
    return count;
}

EXTENTNODE *QSavingFilesThread::BuildSavedDataForkExtents(const TREEITEM *item)
{
    m_engine = ActiveMacFileSysThread.load();
    return BuildForkExtents(item->info, false, m_engine);
}

EXTENTNODE *QSavingFilesThread::BuildSavedResourceForkExtents(const TREEITEM *item)
{
    m_engine = ActiveMacFileSysThread.load();
    return BuildForkExtents(item->info, true, m_engine);
}

uint64_t QSavingFilesThread::VolumeEndByte() const
{
    if (!ScanTotalSectors)
        return UINT64_MAX;
    // A source cut short inside its volume ends first.
    const uint64_t end = ::VolumeEndByte(VolumeStartSector, ScanTotalSectors, CurrentSectorSize.load());
    return m_engine ? qMin(end, m_engine->SourceEndByte()) : end;
}

bool QSavingFilesThread::ReadFileBlock(uint64_t block, uint64_t sectorOffset, uint64_t byteCount, void *buffer)
{
    const uint64_t sectorBytes = CurrentSectorSize.load();
    const uint64_t blockBytes = uint64_t(SectorsPerBlock) * sectorBytes;
    if (!m_engine || !blockBytes || block > UINT32_MAX || sectorOffset > UINT32_MAX)
        return false;
    // Below 2^32 blocks of at most 2^31 bytes: no overflow in 64 bits.
    const uint64_t byte = m_engine->AllocationAreaByte() + block * blockBytes + sectorOffset * sectorBytes;
    const uint64_t end = VolumeEndByte();
    if (byte > end || byteCount > end - byte)
        return false;
    return ReadDeviceBytes(m_sourcePath.constData(), byte, buffer, byteCount);
}

QSavingFilesThread::ForkResult QSavingFilesThread::WriteFork(const EXTENTNODE *extents, uint64_t forkSize,
                                                             SavedFile &out)
{
    ForkResult result;
    const uint64_t blockBytes = uint64_t(SectorsPerBlock) * CurrentSectorSize.load();
    if (forkSize == 0) {
        result.complete = true;
        return result;
    }
    // No run of blocks holds a size within a block of 2^64.
    if (!blockBytes || !m_engine || forkSize > UINT64_MAX - (blockBytes - 1))
        return result;
    const uint64_t chunkBlocks = qMax<uint64_t>(1, ChunkBytes / blockBytes);
    const uint64_t bufferBytes = chunkBlocks * blockBytes;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(bufferBytes)]);
    if (!buffer)
        return result;

    // Whole blocks are read, the fork's last one too; only the fork's bytes
    // are written. Blocks past the end of the volume are not the file's: the
    // fork ends short at the last whole block before it.
    const uint64_t blocksBytes = (forkSize + blockBytes - 1) / blockBytes * blockBytes;
    const FileOnSource fork = FileOnSource::FromExtents(m_sourcePath, extents, m_engine->AllocationAreaByte(),
                                                        blockBytes, blocksBytes, VolumeEndByte());
    // A source that ends first (a copy cut short inside its volume) holds
    // the fork's bytes up to its very end. How far the volume reaches is
    // the engine's to say, as in the scan's log: a record made from a cut
    // copy's own size ends where the copy does, its volume header further.
    const bool sourceEndsFirst = ScanTotalSectors && m_engine->SourceEndByte() < m_engine->VolumeReachByte();
    const uint64_t readable = fork.ReadableLength(sourceEndsFirst ? 1 : blockBytes);
    result.pastVolumeEnd = readable < std::min(fork.Covered(), forkSize);
    result.pastSourceEnd = result.pastVolumeEnd && sourceEndsFirst;
    const SourceReader reader(m_sourcePath.constData());
    uint64_t done = 0;   // bytes of the fork's blocks read
    for (const FileOnSource::Run &run : fork.runs) {
        for (uint64_t inRun = 0; inRun < run.length;) {
            if (Stopping()) {
                result.aborted = true;
                return result;
            }
            if (done == readable) {
                // The last block can run past the source's end after the
                // fork's own last byte.
                result.complete = done >= forkSize;
                return result;
            }
            const uint64_t bytes = std::min({bufferBytes, run.length - inRun, readable - done});
            FileOnSource::ReadFailure failure;
            if (!fork.ReadOnSource(reader, run.sourceByte + inRun, buffer.get(), bytes, &failure)) {
                if (SourceGone(failure.error)) {
                    // What came before it went is the fork's true start:
                    // kept, and nothing after it.
                    const uint64_t kept = std::min(failure.delivered, forkSize - done);
                    if (kept && !out.write(buffer.get(), kept, &result.writeError))
                        return result;
                    result.written += kept;
                    result.sourceGone = true;
                    return result;
                }
                result.readFailed = true;
            }
            if (!out.write(buffer.get(), std::min(bytes, forkSize - done), &result.writeError))
                return result;
            result.written += std::min(bytes, forkSize - done);
            done += bytes;
            inRun += bytes;
        }
    }
    result.complete = done >= forkSize;
    return result;
}

void QSavingFilesThread::SaveCatalogFile(TREEITEM *item, const SavedFolder &folder)
{
    const ITEMINFO &info = item->info;
    if (Stopping() || info.itemId < 2)
        return;
    const QString name = TreeItemName(item);
    if (!m_iTunesDBJob && !PassesFilter(name)) {
        m_filterSkipped = 1;
        return;
    }
    if (skippedName(name))
        return;
    const QString shown = ListedPath(name);
    EXTENTNODE *dataExtents = nullptr;
    if (info.dataSize) {
        dataExtents = BuildSavedDataForkExtents(item);
        if (!dataExtents) {
            ++m_notSaved;
            LogNotRecovered(shown);
            return;
        }
    }
    if (!m_iTunesDBJob)
        emit SetSectorReadLabel(name, ulong(SavedFileCount.load() + m_partialFiles));

    APPLEDOUBLEINFO mac;
    copyTypeAndCreator(info.finderInfo, mac.finderInfo);
    int64_t modified = 0;
    int64_t created = 0;
    // The instants the dates name: an HFS+ or HFSX date counts GMT seconds,
    // a plain HFS date the local time of the Mac that wrote it.
    const HfsClock clock = CatalogDateClock(PlainHfsVolume != 0);
    const bool hasModified = HfsDateToUnixMinute(info.modificationDate, clock, &modified);
    const bool hasCreated = info.creationDate != 0 && HfsDateToUnixMinute(info.creationDate, clock, &created);
    bool finderInfo = false;
    for (int i = 0; i < 8; ++i)
        finderInfo = finderInfo || mac.finderInfo[i] != 0;
    // Linux keeps no creation date; one that the modification date does
    // not already give goes into the sidecar.
    const bool keepCreation = hasCreated && (!hasModified || created != modified);
    const bool withSidecar = info.resourceSize > 0 || finderInfo || keepCreation;

    SavedFile file;
    SavedFile sidecar;
    QByteArray chosen;
    if (!CreateOrFail(folder, name, shown, info.itemId, QString(), withSidecar, file, sidecar, &chosen)) {
        FreeExtentList(dataExtents);
        return;
    }
    auto failWith = [&](int error) {
        file.close();
        sidecar.close();
        RemoveSavedFile(folder, chosen);
        if (withSidecar)
            RemoveSavedFile(folder, SidecarName(chosen));
        Fail(shown, error);
    };

    auto leaveStopped = [&] {
        file.close();
        sidecar.close();
        LeaveStoppedFile(folder, chosen, withSidecar, shown);
    };

    const ForkResult data = WriteFork(dataExtents, info.dataSize, file);
    uint64_t overwrittenBytes = OverwrittenBytes(item, dataExtents, data.written, false);
    FreeExtentList(dataExtents);
    if (data.writeError) {
        failWith(data.writeError);
        return;
    }
    if (data.aborted) {
        leaveStopped();
        return;
    }
    if (data.sourceGone && data.written == 0 && info.dataSize) {
        file.close();
        sidecar.close();
        LeaveForGoneSource(item, folder, chosen, withSidecar);
        return;
    }

    ForkResult resource;
    resource.complete = info.resourceSize == 0;
    if (withSidecar) {
        mac.createTime = hasCreated ? created : modified;
        mac.modifyTime = modified;
        // A data fork that stopped short leaves the resource fork unwritten.
        uint64_t resourceBytes = data.complete ? info.resourceSize : 0;
        if (resourceBytes > AppleDoubleMaxResourceLength())
            resourceBytes = 0;
        mac.resourceLength = resourceBytes;
        const QByteArray header = AppleDoubleHeader(mac);
        int error = 0;
        if (!sidecar.write(header.constData(), uint64_t(header.size()), &error)) {
            failWith(error);
            return;
        }
        if (resourceBytes) {
            EXTENTNODE *extents = BuildSavedResourceForkExtents(item);
            resource = WriteFork(extents, resourceBytes, sidecar);
            overwrittenBytes += OverwrittenBytes(item, extents, resource.written, true);
            FreeExtentList(extents);
            if (resource.writeError) {
                failWith(resource.writeError);
                return;
            }
            if (resource.aborted) {
                leaveStopped();
                return;
            }
            resource.complete = resource.complete && resourceBytes == info.resourceSize;
            const uint64_t written = sidecar.written() - uint64_t(header.size());
            if (written != resourceBytes) {
                uint8_t length[4] = {uint8_t(written >> 24), uint8_t(written >> 16), uint8_t(written >> 8),
                                     uint8_t(written)};
                if (!sidecar.writeAt(AppleDoubleResourceLengthOffset(), length, 4, &error)) {
                    failWith(error);
                    return;
                }
            }
        }
    }

    if (hasModified) {
        file.setModificationTime(modified);
        if (withSidecar)
            sidecar.setModificationTime(modified);
    }
    int error = 0;
    if (!file.close(&error) || !sidecar.close(&error)) {
        failWith(error);
        return;
    }
    // A file short of blocks, or with blocks written as zeros, is kept but
    // not counted as recovered, and stays checked so that a later Recover
    // takes it again.
    const bool whole = data.complete && resource.complete && !data.readFailed && !resource.readFailed;
    // Bytes of blocks the volume now uses for something else are not the
    // file's: it is counted apart, and stays checked too.
    const bool overwritten = NoteOverwritten(shown, overwrittenBytes, info.dataSize + info.resourceSize);
    if (whole && !overwritten) {
        ++SavedFileCount;
        if (!m_iTunesDBJob)
            item->info.checkState = CheckStateUnchecked;
    } else if (!whole) {
        if (!overwritten)
            ++m_partialFiles;
        LogNotRecovered(shown);
        // A file that came out short is not one with zeros in it: say how
        // far it came, and why it ended there.
        const bool dataShort = !data.complete;
        const bool resourceShort = !dataShort && !resource.complete;
        if (dataShort || resourceShort) {
            ++m_shortFiles;
            if (!m_iTunesDBJob) {
                const ForkResult &fork = dataShort ? data : resource;
                const uint64_t size = dataShort ? info.dataSize : info.resourceSize;
                const QString why = resourceShort && size > AppleDoubleMaxResourceLength()
                                        ? tr("it is too large for the ._ file")
                                    : fork.sourceGone    ? tr("the source is no longer there")
                                    : fork.pastSourceEnd ? tr("the rest lies past the end of the source")
                                    : fork.pastVolumeEnd ? tr("the rest lies past the end of the volume")
                                                         : tr("the volume does not say where the rest lies");
                const QString text = dataShort ? tr("%1 was saved short: %2 of its %3 bytes; %4.")
                                               : tr("%1 was saved without all of its resource fork: %2 of its "
                                                    "%3 bytes; %4.");
                // Advance Recovery reads no extents-overflow file: a fork
                // whose record holds all the extents it can ends there.
                const bool recordOnly = m_recordExtentsOnly && !fork.pastVolumeEnd && !fork.sourceGone
                                        && !(resourceShort && size > AppleDoubleMaxResourceLength())
                                        && recordExtentsFull(info, resourceShort);
                if (recordOnly)
                    ++m_recordOnlyShortFiles;
                const QString because =
                    recordOnly ? tr("Advance Recovery keeps only the extents held in a file's catalog record, and "
                                    "Quick Recovery may save the file whole while the volume still mounts")
                               : why;
                emit CreateSavingFilesLog(QString(),
                                          text.arg(shown).arg(fork.written).arg(size).arg(because), QString());
                if (fork.sourceGone)
                    m_goneFileText = (dataShort ? tr("%1 was being saved when the source went: it holds the first "
                                                     "%2 of its %3 bytes, as they were read.")
                                                : tr("%1 was being saved when the source went: its resource fork "
                                                     "holds the first %2 of its %3 bytes, as they were read."))
                                         .arg(shown)
                                         .arg(fork.written)
                                         .arg(size);
            }
        }
    }
}

void QSavingFilesThread::SaveRawFile(TREEITEM *item, const SavedFolder &folder)
{
    const ITEMINFO &info = item->info;
    // A raw find's ID is its first sector: one at sector 0 or 1 is saved too.
    if (Stopping())
        return;
    const QString name = TreeItemName(item);
    if (!m_iTunesDBJob && !PassesFilter(name)) {
        m_filterSkipped = 1;
        return;
    }
    const QString outName = rawSavedName(name);
    const QString shown = ListedPath(outName);
    if (!m_iTunesDBJob && !RawFindStillThere(item, shown)) {
        if (m_sourceGone)
            m_reached.remove(item);
        return;
    }
    if (!outName.isEmpty() && !m_iTunesDBJob)
        emit SetSectorReadLabel(outName, ulong(SavedFileCount.load() + m_partialFiles));

    SavedFile file;
    SavedFile noSidecar;
    QByteArray chosen;
    // A name in use gets the find's start sector ("photo81920.jpg").
    if (!CreateOrFail(folder, outName, shown, info.itemId, QString::number(info.startSector), false, file,
                      noSidecar, &chosen))
        return;
    auto failWith = [&](int error) {
        file.close();
        RemoveSavedFile(folder, chosen);
        Fail(shown, error);
    };

    const uint64_t sectorBytes = CurrentSectorSize.load();
    const uint64_t pieceBytes = RawPieceSectors * sectorBytes;
    const uint64_t chunk = pieceBytes ? qMax(pieceBytes, ChunkBytes / pieceBytes * pieceBytes) : 0;
    std::unique_ptr<char[]> buffer(chunk ? new (std::nothrow) char[size_t(chunk)] : nullptr);
    if (!buffer || info.startSector > UINT64_MAX / sectorBytes) {
        // Nothing can be read: no empty file is left for it.
        file.close();
        RemoveSavedFile(folder, chosen);
        ++m_notSaved;
        LogNotRecovered(shown);
        return;
    }
    const char *path = m_sourcePath.constData();
    uint64_t offset = info.startSector * sectorBytes;
    // A find cut by the source's end, or one that reaches past it, is read
    // as far as the source goes.
    const bool reachesPast = RawFindEndByte(info, sectorBytes) > m_rawSourceEnd;
    const bool cutShort = reachesPast || info.sizeMeasured == RawSizeCutAtSourceEnd;
    const uint64_t held = !reachesPast ? info.dataSize : offset < m_rawSourceEnd ? m_rawSourceEnd - offset : 0;
    if (reachesPast && held == 0) {
        file.close();
        RemoveSavedFile(folder, chosen);
        ++m_notSaved;
        emit CreateSavingFilesLog(QString(), tr("%1 is not recovered: it lies past the end of the source.").arg(shown),
                                  QString());
        return;
    }
    uint64_t remaining = held;
    bool readFailed = false;
    bool gone = false;
    while (remaining) {
        if (Stopping())
            break;
        const uint64_t n = qMin(remaining, chunk);
        uint64_t kept = n;   // what of this chunk is written
        uint64_t came = 0;
        int readError = 0;
        if (offset > UINT64_MAX - n) {
            std::memset(buffer.get(), 0, size_t(n));
            readFailed = true;
        } else if (!ReadDeviceBytes(path, offset, buffer.get(), n, &came, &readError)) {
            // Piece by piece; what a failed piece delivered is kept, the
            // rest stays zero. A source that went keeps what came before.
            gone = SourceGone(readError);
            kept = gone ? came : n;
            for (uint64_t done = 0; done < n && !gone; done += pieceBytes) {
                const uint64_t piece = qMin(pieceBytes, n - done);
                std::memset(buffer.get() + done, 0, size_t(piece));
                if (!ReadDeviceBytes(path, offset + done, buffer.get() + done, piece, &came, &readError)) {
                    readFailed = true;
                    gone = SourceGone(readError);
                    kept = gone ? done + came : n;
                }
            }
        }
        int error = 0;
        if (kept && !file.write(buffer.get(), kept, &error)) {
            failWith(error);
            return;
        }
        remaining -= kept;
        offset += kept;
        if (gone)
            break;
    }
    if (gone) {
        // Cut back to what was read before the source went.
        const uint64_t written = held - remaining;
        if (!written) {
            file.close();
            LeaveForGoneSource(item, folder, chosen, false);
            return;
        }
        int error = 0;
        if (!file.close(&error)) {
            failWith(error);
            return;
        }
        ++m_partialFiles;
        ++m_shortFiles;
        LogNotRecovered(shown);
        emit CreateSavingFilesLog(QString(),
                                  tr("%1 was saved short: %2 of its %3 bytes; %4.")
                                      .arg(shown)
                                      .arg(written)
                                      .arg(info.dataSize)
                                      .arg(tr("the source is no longer there")),
                                  QString());
        m_goneFileText =
            tr("%1 was being saved when the source went: it holds the first %2 of its %3 bytes, as they were read.")
                .arg(shown)
                .arg(written)
                .arg(info.dataSize);
        return;
    }
    if (remaining) {
        // Only a stop ends the loop early.
        file.close();
        LeaveStoppedFile(folder, chosen, false, shown);
        return;
    }
    int error = 0;
    if (!file.close(&error)) {
        failWith(error);
        return;
    }
    if (readFailed || cutShort) {
        // Kept, not counted as recovered, and left checked.
        ++m_partialFiles;
        LogNotRecovered(shown);
        if (cutShort) {
            ++m_shortFiles;
            const QString why = tr("the rest lies past the end of the source");
            const QString text = reachesPast ? tr("%1 was saved short: %2 of its %3 bytes; %4.")
                                                   .arg(shown)
                                                   .arg(held)
                                                   .arg(info.dataSize)
                                                   .arg(why)
                                             : tr("%1 was saved short: %2 bytes; %3.").arg(shown).arg(held).arg(why);
            emit CreateSavingFilesLog(QString(), text, QString());
        }
    } else {
        ++SavedFileCount;
        item->info.checkState = CheckStateUnchecked;
    }
}

// ---- Files saved from blocks the volume now uses for something else

uint64_t QSavingFilesThread::OverwrittenBytes(const TREEITEM *item, const EXTENTNODE *extents, uint64_t forkBytes,
                                              bool resourceFork) const
{
    if (!m_usedBlocks || !m_engine || m_iTunesDBJob)
        return 0;
    // The blocks as WriteFork read them: the same list, the same geometry.
    const uint64_t blockBytes = uint64_t(SectorsPerBlock) * CurrentSectorSize.load();
    const uint64_t area = m_engine->AllocationAreaByte();
    uint64_t forkByte = 0;
    uint64_t foreign = 0;
    for (const EXTENTNODE *e = extents; e && forkByte < forkBytes; e = e->next) {
        const uint64_t first = area + uint64_t(e->startBlock) * blockBytes;
        const uint64_t bytes = std::min(uint64_t(e->blockCount) * blockBytes, forkBytes - forkByte);
        foreign += m_usedBlocks->ForeignBytes(item->info.itemId, resourceFork, forkByte, first, first + bytes);
        forkByte += bytes;
    }
    return foreign;
}

bool QSavingFilesThread::NoteOverwritten(const QString &shown, uint64_t bytes, uint64_t size)
{
    if (!bytes)
        return false;
    ++m_overwrittenFiles;
    emit CreateSavingFilesLog(QString(),
                              tr("%1 is overwritten: %2 of its %3 bytes lie in blocks the volume now uses for its "
                                 "own structures or for other files, and were saved as those blocks hold them now.")
                                  .arg(shown)
                                  .arg(bytes)
                                  .arg(size),
                              QString());
    return true;
}

QString QSavingFilesThread::OverwrittenReason() const
{
    if (!m_overwrittenFiles)
        return QString();
    return tr("%1 file(s) lie in part in blocks the volume now uses for its own structures or for other files "
              "(overwritten): they were saved, since their other blocks may be the only copy left, but those bytes "
              "are not theirs. The Log Report names each and says how many of its bytes.")
        .arg(m_overwrittenFiles);
}

// ---- Log entries

QString QSavingFilesThread::Stamp()
{
    return nowText();
}

void QSavingFilesThread::LogSavingStart()
{
    emit CreateSavingFilesLog(tr("Recovering Files"), tr("File Saving Start"), tr("Started on : ") + Stamp());
}

void QSavingFilesThread::LogRecoveryPath(const QString &path)
{
    emit CreateSavingFilesLog(QString(), tr("File(s) recovery path : ") + path, QString());
}

void QSavingFilesThread::LogNotRecovered(const QString &name)
{
    if (!m_iTunesDBJob)
        emit CreateSavingFilesLog(QString(), name + tr(" is not/partially recovered."), QString());
}

void QSavingFilesThread::LogRenamed(const QString &name, const QString &savedAs)
{
    if (!m_iTunesDBJob)
        emit CreateSavingFilesLog(QString(), tr("%1 already exists: saved as %2").arg(name, savedAs), QString());
}

void QSavingFilesThread::LogNotCreated(const QString &name, int error)
{
    if (!m_iTunesDBJob)
        emit CreateSavingFilesLog(QString(), tr("%1 could not be created: %2").arg(name, SavedFileErrorText(error)),
                                  QString());
}

void QSavingFilesThread::LogLeftUnsaved(const QString &name)
{
    if (!m_iTunesDBJob)
        emit CreateSavingFilesLog(
            QString(), tr("%1 is not recovered: the process was stopped while it was being written.").arg(name),
            QString());
}

void QSavingFilesThread::LogSavingCompleted()
{
    emit CreateSavingFilesLog(QString(), tr("Process Completed"), tr("Completed on : ") + Stamp());
}

void QSavingFilesThread::LogSavingAborted()
{
    emit CreateSavingFilesLog(QString(), tr("Process Aborted, user intervention"), tr("Aborted on : ") + Stamp());
}

void QSavingFilesThread::LogSavingFailed()
{
    emit CreateSavingFilesLog(QString(), tr("Process Failed: ") + m_failureText, tr("Failed on : ") + Stamp());
}
