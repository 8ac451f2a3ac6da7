/*
 * Runs the HFS listing job on its own thread and lets other threads start, stop and query it.
 * StartMacFileSysScan or StartScanThread starts run, which holds m_mutex for the whole job: it
 * mounts the volume, reads the used-block map, then searches folders and files, or in advanced
 * mode searches catalog nodes first. It reports its totals and outcome through signals. Folder
 * rows are built by the receiver: CarryOut posts each FolderRequest and blocks until it is
 * answered or released. RequestAbort sets the shared abort flag and releases any waiting request,
 * so a stopped job is not left blocked on the receiver.
 */
#include "hfs/qmacfilesysthread.h"

#include "hfs/catalogfolderreceiver.h"
#include "hfs/folderrequest.h"
#include "hfs/hfsglobals.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "raw/rawglobals.h"

#include <QMutexLocker>
#include <cstring>

QMacFileSysThread::QMacFileSysThread(QObject *parent)
    : QThread(parent)
{
    ActiveMacFileSysThread = this;
}

QMacFileSysThread::~QMacFileSysThread()
{
    // The abort flag is shared by every worker: touch it only for a job of ours.
    if (isRunning())
        RequestAbort();
    m_wake.wakeAll();
    // wakeAll comes first so nothing waiting on m_wake keeps run from ending; wait then returns
    // only once run has returned, so the list cleared next is no longer in the job's use.
    wait();
    // The next signature scan reads its table anew.
    ClearHeaderRecordList();
    QMacFileSysThread *self = this;
    // The global is cleared only while it still holds this thread, so a thread constructed after
    // this one keeps its place.
    ActiveMacFileSysThread.compare_exchange_strong(self, nullptr);
}

void QMacFileSysThread::SetFolderReceiver(CatalogFolderReceiver *receiver)
{
    QMutexLocker locker(&m_requestLock);
    m_receiver = receiver;
}

void QMacFileSysThread::RequestAbort()
{
    AbortRequested = 1;
    // Set before the lock is taken. CarryOut reads it under the same lock, so either it sees the
    // flag and posts nothing, or its request is already pending here and is released.
    m_releaseRequests = true;
    QMutexLocker locker(&m_requestLock);
    if (m_pendingRequest)
        m_pendingRequest->release();
}

// Returns false without waiting while a job runs; otherwise it drops the previous listing's
// results and extent lists and starts run at low priority.
bool QMacFileSysThread::StartMacFileSysScan(uint64_t totalSectors, DRIVEINFO *source)
{
    // The job holds the mutex for its whole length; waiting for it here would
    // freeze the caller's thread.
    if (isRunning())
        return false;
    // start is called while this lock is held, and run locks the same mutex first, so the job
    // cannot begin until every reset below is done.
    QMutexLocker locker(&m_mutex);
    m_source = source;
    m_totalSectors = totalSectors;
    ClearResultItemList();
    m_folderList.clear();
    m_collectedIds.clear();
    m_placedList.clear();
    m_placedRows.clear();
    m_listedIds.clear();
    m_fragments.clear();
    m_catalogFromFragments = false;
    FreeExtentList(CatalogExtentList);
    FreeExtentList(ExtentsFileExtentList);
    CatalogExtentList = ExtentsFileExtentList = nullptr;
    m_catalogExtentTail = m_extentsExtentTail = nullptr;
    LostFoldersItemMade = 0;
    LostFoldersTreeItem = nullptr;
    m_releaseRequests = false;
    m_requestsReleased = false;
    start(QThread::LowPriority);
    return true;
}

// Unlike StartMacFileSysScan, keeps the lists as they are; only the two request flags are reset,
// so CarryOut posts to the receiver again.
bool QMacFileSysThread::StartScanThread()
{
    if (isRunning())
        return false;
    m_releaseRequests = false;
    m_requestsReleased = false;
    start(QThread::LowPriority);
    return true;
}

void QMacFileSysThread::DelayHalfSecond()
{
    QThread::msleep(500);
}

QString QMacFileSysThread::TotalsText() const
{
    QMutexLocker locker(&m_totalsLock);
    return m_totalsText;
}

QByteArray QMacFileSysThread::SourcePath() const
{
    // qstrnlen stops at the buffer's end, so a path that fills m_sourcePath with no terminating
    // zero is still read within bounds.
    return QByteArray(m_sourcePath, int(qstrnlen(m_sourcePath, sizeof m_sourcePath)));
}

// True once an abort is asked or a folder request was given up; in both cases no more requests
// reach the receiver.
bool QMacFileSysThread::Stopping() const
{
    return AbortRequested || m_requestsReleased;
}

void QMacFileSysThread::run()
{
    // Held until run returns, which is why the Start methods test isRunning rather than locking
    // this mutex.
    QMutexLocker locker(&m_mutex);
    WorkerBusy = 1;
    m_loadedMode = 0;
    m_listingMode = ScanModeNone;
    m_catalogNodesNotRead = m_extentsNodesNotRead = m_sectorsNotScanned = 0;
    m_catalogNodesUnreadable = m_sectorsUnreadable = 0;
    m_extentsNodesUnreadable = m_catalogNodesUnfound = 0;
    m_volumeReach = Reached;
    m_listedWithoutCatalog = false;
    // A map of an earlier job's volume says nothing of this listing.
    SetUsedBlocks(nullptr);

    if (!AbortRequested) {
        emit initialToolBarSettingsForMacFileSys();
        emit ShowMacFileSysWidget();
        emit ShowStandardSearchProgressWidget();

        if (OpenUsingScanInfo) {
            LoadScanInfoFile(ScanInfoPath);
            m_listingMode = m_loadedMode;
        }

        if ((QuickRecoveryMode || AdvanceRecoveryMode) && m_source) {
            LogSelectedDrive(m_source);
            // These values place the volume for later reads: ReadUsedBlocks multiplies the base
            // sector by CurrentSectorSize, so base sector 2048 with 512-byte sectors puts the
            // volume at byte 1048576.
            CurrentSectorSize = m_source->bytesPerSector;
            VolumeStartSector = m_source->firstSector;
            QByteArray path;
            if (SourceIsImage) {
                ScanTotalSectors = m_totalSectors;
                path = TextField(m_source->displayName);
            } else {
                ScanTotalSectors = m_source->sectorCount;
                path = TextField(m_source->devicePath);
            }
            std::memset(m_sourcePath, 0, sizeof m_sourcePath);
            CopyTextField(m_sourcePath, path);
            // What the source is now is what the listing's files are later
            // read from: a copy cut short inside its volume is read up to
            // its end, never past it.
            const SOURCESTATE scanned = NoteScannedSource(path);
            // An empty path from NoteScannedSource leaves the end unbounded at UINT64_MAX;
            // otherwise reads stop at the byte count it reports.
            m_sourceEndByte = scanned.path.isEmpty() ? UINT64_MAX : scanned.bytes;
            PlainHfsVolume = m_source->plainHfs;
            m_hfsBaseSector = m_source->hfsBaseSector;

            HfsListing = 1;
            RawListing = 0;
            m_listingMode = QuickRecoveryMode ? ScanModeQuick : ScanModeAdvance;
            // The volume's own header tells how far it reaches: none from an
            // earlier job may stand in for it.
            VolumeHeaderCopy[0] = VolumeHeaderCopy[1] = 0;
            m_mdb[0] = m_mdb[1] = 0;
            m_overflowNodesPastEnd = m_overflowNodesUnreadable = 0;
            // The header copies zeroed above mean a failed mount leaves no earlier job's header
            // for later steps to use.
            const bool mounted = MountVolume();
            if (mounted)
                NoteMountedVolume();
            LogSourceEndsEarly();
            if (QuickRecoveryMode) {
                if (mounted) {
                    // Plain HFS keeps its master directory block in m_mdb and HFS+ its header in
                    // VolumeHeaderCopy; the choice follows PlainHfsVolume.
                    ReadUsedBlocks(PlainHfsVolume ? m_mdb : VolumeHeaderCopy);
                    CountNodesNotRead();
                    SearchFoldersAndFiles();
                } else {
                    LogNoDataFound();
                }
            } else {
                // A copy that ends at or inside the catalog still holds
                // the sectors before it, where old catalog nodes may lie.
                const bool catalogNotHeld = !mounted && CatalogNotHeld();
                if (catalogNotHeld) {
                    NoteMountedVolume();
                    const uint32_t nodeSize = m_catalogHeader.nodeSize;
                    // A node size below 512, or one that is not a whole number of sectors, is
                    // replaced. With 512-byte sectors, 4096 stays and 1000 becomes
                    // UsualCatalogNodeSize().
                    if (nodeSize < 512 || nodeSize % CurrentSectorSize.load() != 0)
                        m_catalogHeader.nodeSize = uint16_t(UsualCatalogNodeSize());
                }
                if (mounted || catalogNotHeld) {
                    // What the volume uses now, read before its catalog's
                    // extents give way to the fragments found.
                    ReadUsedBlocks(PlainHfsVolume ? m_mdb : VolumeHeaderCopy);
                    ClearScanLists();
                    SearchCatalogNodes();
                    if (!m_fragments.empty()) {
                        FragmentsToCatalogExtents();
                        if (CatalogExtentList)
                            SearchFoldersAndFiles();
                    }
                    // True only when the catalog was not held, fragments were found and at least
                    // one file or folder was counted from them.
                    m_listedWithoutCatalog =
                        catalogNotHeld && !m_fragments.empty() && (FoundFileCount || FoundFolderCount);
                    // Without its catalog the volume gave nothing.
                    if (catalogNotHeld && !m_listedWithoutCatalog && !AbortRequested)
                        LogNoDataFound();
                } else {
                    LogNoDataFound();
                }
            }
        }
    }

    // A stopped scan says only that it was stopped.
    if (AbortRequested) {
        m_catalogNodesNotRead = m_extentsNodesNotRead = m_sectorsNotScanned = 0;
        m_catalogNodesUnreadable = m_sectorsUnreadable = 0;
        m_extentsNodesUnreadable = m_catalogNodesUnfound = 0;
        m_volumeReach = Reached;
        m_listedWithoutCatalog = false;
    }
    // The totals come from the found counters, which the abort reset above leaves untouched.
    emit HideMacFileSysWidget(FormatTotalsText(FoundBytesTotal, FoundFileCount, FoundFolderCount));
    WorkerBusy = 0;

    if (QuickRecoveryMode || AdvanceRecoveryMode) {
        if (AbortRequested) {
            emit SetOptionsForMacFileSys();
            LogProcessAborted();
            emit ShowRootDirChild();
            emit CheckAbortBeforeDataFound();
        } else {
            emit SetOptionsForMacFileSys();
            LogProcessCompleted();
            emit ShowRootDirChild();
            emit CheckIfNoDataFound();
        }
    }
    emit ShowRootDirChild();

    // The flag is cleared only here, so every step above saw a requested abort; the next job
    // starts without it.
    AbortRequested = 0;
    OpenUsingScanInfo = 0;
    // A signature table does not outlive the run.
    ClearHeaderRecordList();
}

// Empties the extent lists and the per-listing collections before a catalog node search.
// shrink_to_fit also frees the fragment vector's capacity, not only its elements.
void QMacFileSysThread::ClearScanLists()
{
    FreeExtentList(CatalogExtentList);
    FreeExtentList(ExtentsFileExtentList);
    CatalogExtentList = ExtentsFileExtentList = nullptr;
    m_catalogExtentTail = m_extentsExtentTail = nullptr;
    m_placedList.clear();
    m_placedRows.clear();
    m_folderList.clear();
    m_collectedIds.clear();
    m_fragments.clear();
    m_fragments.shrink_to_fit();
    m_catalogFromFragments = false;
}

// In advanced mode the root's id and this record's id are noted as listed before the row is asked
// for. The row, or null once requests have stopped, comes from CarryOut.
QTreeWidgetItem *QMacFileSysThread::RequestFolderItem(const ITEMINFO &record, const QString &name)
{
    if (AdvanceRecoveryMode) {
        m_listedIds.insert(RootFolderId);
        m_listedIds.insert(record.itemId);
    }
    auto request = std::make_shared<FolderRequest>();
    request->kind = FolderRequest::AddFolder;
    request->record = record;
    request->name = name;
    return CarryOut(request);
}

QTreeWidgetItem *QMacFileSysThread::RequestVolumeRoot()
{
    auto request = std::make_shared<FolderRequest>();
    request->kind = FolderRequest::VolumeRoot;
    return CarryOut(request);
}

QTreeWidgetItem *QMacFileSysThread::RequestLoadedRoot()
{
    auto request = std::make_shared<FolderRequest>();
    request->kind = FolderRequest::CreateRoot;
    return CarryOut(request);
}

// Blocks the job until the receiver answers. It returns null when no receiver is set, when release
// was asked or when the wait fails, and each of these cases stops every later request.
QTreeWidgetItem *QMacFileSysThread::CarryOut(const std::shared_ptr<FolderRequest> &request)
{
    // Once a request was given up, the receiver may be gone: ask nothing more.
    if (m_requestsReleased)
        return nullptr;
    request->source = m_source;

    CatalogFolderReceiver *receiver = nullptr;
    {
        QMutexLocker locker(&m_requestLock);
        receiver = m_receiver;
        if (!receiver || m_releaseRequests) {
            m_requestsReleased = true;
            return nullptr;
        }
        // Recorded under m_requestLock so that RequestAbort can release this request while
        // waitForResult blocks.
        m_pendingRequest = request;
    }
    receiver->Post(request);
    const bool done = request->waitForResult();
    {
        QMutexLocker locker(&m_requestLock);
        m_pendingRequest.reset();
    }
    // A failed wait stops all later requests as well, since the receiver may no longer answer.
    if (!done) {
        m_requestsReleased = true;
        return nullptr;
    }
    return request->row;
}
