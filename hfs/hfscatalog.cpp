// Quick Recovery's passes over the catalog: the folder pass, the folder tree
// with its lost folders, and the file pass.

#include "hfs/qmacfilesysthread.h"

#include "hfs/hfsglobals.h"
#include "media/byteview.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "media/sourcecheck.h"

#include <QByteArray>
#include <QMutexLocker>
#include <algorithm>
#include <cstring>

namespace {

// Catalog nodes are read in runs of about this many bytes.
constexpr uint64_t CatalogRunBytes = 1 << 20;
// drNmAlBlks, the allocation blocks of an HFS volume.
constexpr size_t MdbNmAlBlks = 18;

// The nodes of a run that lie wholly before end, from its first.
uint64_t nodesBefore(const CATALOGRUN &run, uint64_t end)
{
    // A run at byte 1000 of ten 4096-byte nodes, with end at 1000 + 3 × 4096 + 100, gives 3. A run
    // with no node size, or one that starts at or past end, gives 0.
    if (!run.nodeSize || run.firstByte >= end)
        return 0;
    return qMin(run.nodeCount, (end - run.firstByte) / run.nodeSize);
}

} // namespace

// Normally returns the end computed from the scan's start and sector count. When that end lies
// less than one sector below the source's end, the volume's own header decides instead: the
// allocation area plus block count times block size, if that is larger.
uint64_t QMacFileSysThread::VolumeReachByte() const
{
    const uint64_t sectorBytes = CurrentSectorSize.load();
    const uint64_t reach = ::VolumeEndByte(VolumeStartSector, ScanTotalSectors, sectorBytes);
    // A volume record made from its source's size (a volume with no map)
    // says nothing of a cut: the volume's header does. A map entry's own
    // end stands.
    const uint64_t held = SourceEndByte();
    if (held == UINT64_MAX || reach > held || held - reach >= sectorBytes)
        return reach;
    uint64_t blocks = 0;
    uint64_t blockBytes = 0;
    // Only a header with a matching signature is used: "BD" in the master directory block for HFS,
    // "H+" or "HX" for HFS+ and HFSX.
    if (PlainHfsVolume && m_mdb[0] == 'B' && m_mdb[1] == 'D') {
        blocks = HostField16(m_mdb, MdbNmAlBlks);
        blockBytes = HostField32(m_mdb, MdbAlBlkSiz);
    } else if (!PlainHfsVolume && VolumeHeaderCopy[0] == 'H'
               && (VolumeHeaderCopy[1] == '+' || VolumeHeaderCopy[1] == 'X')) {
        blocks = HostField32(VolumeHeaderCopy, VhTotalBlocks);
        blockBytes = HostField32(VolumeHeaderCopy, VhBlockSize);
    }
    const uint64_t area = AllocationAreaByte();
    // The bound keeps area + blocks × blockBytes within 64 bits. A zero count, a zero size or a
    // product that would overflow falls back to reach.
    if (blocks && blockBytes && blocks <= (UINT64_MAX - area) / blockBytes)
        return qMax(reach, area + blocks * blockBytes);
    return reach;
}

// Counts catalog and extents-overflow nodes that were never read. The extents counts come straight
// from the overflow scan, while catalog nodes past the source's end are counted run by located
// run.
void QMacFileSysThread::CountNodesNotRead()
{
    const uint64_t sourceEnd = SourceEndByte();
    const uint32_t overflowPastEnd = m_overflowNodesPastEnd.load();
    const uint32_t overflowUnreadable = m_overflowNodesUnreadable.load();
    m_extentsNodesNotRead = overflowPastEnd;
    m_extentsNodesUnreadable = overflowUnreadable;
    m_catalogNodesNotRead = 0;
    m_catalogNodesUnfound = 0;
    uint64_t located = 0;
    uint64_t notRead = 0;
    for (const CATALOGRUN &run : CatalogRuns()) {
        if (run.zeroStart || !run.nodeSize)
            continue;
        // Runs with an unknown start or node size are left out of both counts.
        located += run.nodeCount;
        if (sourceEnd != UINT64_MAX)
            notRead += run.nodeCount - nodesBefore(run, sourceEnd);
    }
    // The unread extents-overflow nodes held the rest of the catalog's
    // extents: those nodes of the catalog file cannot even be found.
    const uint64_t nodeSize = m_catalogHeader.nodeSize;
    // A 40 MiB catalog file with 8192-byte nodes holds 5120 nodes; if the runs locate 4000 of
    // them, 1120 are unaccounted for. That difference counts only when some overflow nodes were
    // lost.
    const uint64_t unfound =
        (overflowPastEnd || overflowUnreadable) && nodeSize && m_catalogFileBytes / nodeSize > located
            ? m_catalogFileBytes / nodeSize - located
            : 0;
    // Overflow nodes past the end put the missing catalog nodes among those not read. When the
    // overflow nodes were only unreadable, the missing nodes count as unfound instead.
    if (overflowPastEnd)
        notRead += unfound;
    else
        m_catalogNodesUnfound = unfound;
    m_catalogNodesNotRead = notRead;
}

// Walks every readable node of the located catalog runs in run order and hands each leaf node to
// visit, which returns false to end the walk. A run with start zero ends the walk when
// stopAtZeroStart is set and is skipped otherwise.
template <typename Visit>
void QMacFileSysThread::ForEachCatalogNode(bool stopAtZeroStart, bool countProgress, Visit visit)
{
    const QByteArray path = SourcePath();
    const uint64_t end = VolumeEndByte();
    QByteArray run;
    // Nodes inside the source that would not read (bad sectors, a source cut
    // while it is scanned): both passes meet the same ones.
    uint64_t unreadable = 0;
    // Keeps the largest count any pass met rather than a sum, so the folder and file passes do not
    // count the same bad nodes twice.
    const auto noteUnreadable = [&] {
        if (unreadable > m_catalogNodesUnreadable)
            m_catalogNodesUnreadable = unreadable;
    };

    for (const CATALOGRUN &catalogRun : CatalogRuns()) {
        if (Stopping())
            break;
        if (catalogRun.zeroStart) {
            if (stopAtZeroStart)
                break;
            continue;
        }
        const uint64_t nodeSize = catalogRun.nodeSize;
        if (!nodeSize)
            continue;
        // With 8192-byte nodes this gives 128 nodes per read; the floor of one covers nodes larger
        // than the run size.
        const uint64_t nodesPerRun = qMax<uint64_t>(1, CatalogRunBytes / nodeSize);
        run.resize(qsizetype(nodesPerRun * nodeSize));
        const uint64_t count = catalogRun.nodeCount;
        const uint64_t first = catalogRun.firstByte;
        // Nodes past the volume's end cannot be read: do not walk through them.
        const uint64_t readable = nodesBefore(catalogRun, end);
        // Progress is emitted every count/1000 steps of the shared counter, and not at all for a
        // run of fewer than 1000 nodes.
        const uint64_t step = count / 1000;

        uint64_t runStart = 0;
        uint64_t runLength = 0;
        bool runRead = false;
        for (uint64_t i = 0; i < readable && !Stopping(); ++i) {
            if (countProgress) {
                const uint32_t counter = ++ProgressStepCounter;
                if (step && counter % step == 0)
                    emit SearchFoldersProgress(ulong(counter));
            }
            // The buffer is refilled once i passes its last node, with at most nodesPerRun nodes
            // and never beyond the readable ones.
            if (i >= runStart + runLength) {
                runStart = i;
                runLength = qMin(nodesPerRun, readable - i);
                runRead = ReadDeviceBytes(path.constData(), first + i * nodeSize, run.data(), runLength * nodeSize);
            }
            char *at = run.data() + (i - runStart) * nodeSize;
            // An unreadable run is read node by node, so one bad sector costs one node.
            if (!runRead && !ReadDeviceBytes(path.constData(), first + i * nodeSize, at, nodeSize)) {
                ++unreadable;
                continue;
            }
            const ByteView node(at, nodeSize);
            BTreeNodeDescriptor descriptor;
            // Only nodes whose descriptor decodes as a leaf reach visit; every other node is
            // skipped silently.
            if (!DecodeNodeDescriptor(node, descriptor) || descriptor.kind != NodeKindLeaf)
                continue;
            if (!visit(node, descriptor)) {
                // An early end still records the unreadable nodes met so far.
                noteUnreadable();
                return;
            }
        }
    }
    noteUnreadable();
}

// The order matters. The folder pass fills the folder list and the link targets, the tree needs
// that list to place folder rows, and the file pass needs the placed rows to find each file's
// folder.
void QMacFileSysThread::SearchFoldersAndFiles()
{
    FoundFolderCount = 0;
    FolderItemCounter = 0;
    FoundBytesTotal = 0;
    FoundFileCount = 0;
    m_linksNotFollowed = 0;
    if (QuickRecoveryMode)
        LogSearchingFoldersAndFiles();
    SearchCatalogFolders();
    BuildFolderTree();
    SearchCatalogFiles();
    emit ReplaceName();
}

// The records of one catalog leaf, with the checks both passes make; handle
// gets the key and the record type and returns RecordCheck for the node.
template <typename Handle>
static void forEachCatalogRecord(const ByteView &node, const BTreeNodeDescriptor &descriptor, bool plainHfs,
                                 const std::atomic<uint8_t> &abort, Handle handle)
{
    // Record 0 triggers a once-per-node check of the node's last two bytes. A failing node, a bad
    // record offset or a key check of LeaveNode ends the whole node; SkipRecord or an undecodable
    // record type moves on to the next record.
    for (uint32_t k = 0; k < descriptor.numRecords && !abort; ++k) {
        if (k == 0 && !NodeEndsInFourteen(node))
            return;
        uint16_t offset = 0;
        if (!NodeRecordOffset(node, k, offset))
            return;
        CatalogKey key;
        const RecordCheck check = DecodeCatalogKey(node, offset, plainHfs, key);
        if (check == RecordCheck::LeaveNode)
            return;
        if (check == RecordCheck::SkipRecord)
            continue;
        uint16_t type = 0;
        if (!CatalogRecordType(node, key, plainHfs, type))
            continue;
        if (handle(key, type) == RecordCheck::LeaveNode)
            return;
    }
}

void QMacFileSysThread::SearchCatalogFolders()
{
    emit SearchingFolder();
    m_folderCount = 0;
    ProgressStepCounter = 0;
    uint64_t nodes = 0;
    // The progress maximum stops at the first run with start zero, matching the walk below, which
    // stops there too.
    for (const CATALOGRUN &run : CatalogRuns()) {
        if (run.zeroStart)
            break;
        nodes += run.nodeCount;
    }
    DelayHalfSecond();
    emit SetMaxProgressForSearchingFolders(ulong(nodes));

    const bool hfs = PlainHfsVolume != 0;
    ForgetLinkTargets();
    ForEachCatalogNode(true, true, [&](const ByteView &node, const BTreeNodeDescriptor &descriptor) {
        forEachCatalogRecord(node, descriptor, hfs, AbortRequested, [&](const CatalogKey &key, uint16_t type) {
            if (type != CatalogFolderRecord) {
                // In HFS+, file records are remembered as possible hard-link targets and keyed by
                // their folder, because which folders hold link targets is known only once this
                // pass ends.
                if (type == CatalogFileRecord && !hfs)
                    NoteLinkTarget(node, key);
                return RecordCheck::SkipRecord;
            }
            QString name;
            const RecordCheck nameCheck = DecodeCatalogName(node, key, hfs, name);
            if (nameCheck != RecordCheck::Ok)
                return nameCheck;
            CatalogFolder folder;
            if (!DecodeCatalogFolder(node, key, hfs, folder))
                return RecordCheck::SkipRecord;
            // A folder directly under the root that IsFilePrivateFolderKey accepts is added, once,
            // to the folders LinkTarget searches.
            if (!hfs && key.parentId == RootFolderId && IsFilePrivateFolderKey(node, key)
                && std::find(m_linkFolderIds.begin(), m_linkFolderIds.end(), folder.folderId) == m_linkFolderIds.end())
                m_linkFolderIds.push_back(folder.folderId);
            // A folder ID seen before keeps its first record; later copies are skipped.
            if (m_collectedIds.contains(folder.folderId))
                return RecordCheck::SkipRecord;
            m_collectedIds.insert(folder.folderId);
            m_folderList.push_back(FOLDERNODE{folder.folderId, key.parentId, folder.createDate, name});
            ++m_folderCount;
            return RecordCheck::Ok;
        });
        // The visitor never ends the folder pass; only a stop or an abort does.
        return true;
    });

    // After an abort, the progress is left as it stands.
    if (!AbortRequested) {
        ProgressStepCounter = 0;
        emit ProgressResetForFileEntry();
    }
}

// Records a placed folder both in placement order and in the lookup that BuildFolderTree and
// AddFileItem use to find a parent's row by folder ID.
void QMacFileSysThread::Place(uint32_t folderId, QTreeWidgetItem *row)
{
    m_placedList.push_back(FOLDERITEMNODE{folderId, row});
    m_placedRows.insert(folderId, row);
}

// Makes an unchecked folder entry whose creation and modification dates are both date.
static ITEMINFO folderRecord(uint32_t id, uint32_t parentId, uint32_t date)
{
    ITEMINFO info{};
    info.itemId = id;
    info.parentId = parentId;
    info.kind = ItemKindFolder;
    info.checkState = CheckStateUnchecked;
    info.modificationDate = date;
    info.creationDate = date;
    return info;
}

// Sets the flag that AddFileItem checks before it makes this item. The row's parent is the row of
// the first result item when there is one, and otherwise whatever ParentTreeItem already held.
QTreeWidgetItem *QMacFileSysThread::MakeLostFoldersItem()
{
    LostFoldersItemMade = 1;
    {
        QMutexLocker lock(&ResultListLock);
        if (!ResultItemList.isEmpty())
            ParentTreeItem = ResultItemList.first()->treeRow;
    }
    QTreeWidgetItem *row = RequestFolderItem(folderRecord(LostFoldersId, RootFolderId, 0),
                                             QStringLiteral("Lost Folder(s)"));
    LostFoldersTreeItem = row;
    // Folders whose recorded parent is this item go under its row.
    Place(LostFoldersId, row);
    return row;
}

QTreeWidgetItem *QMacFileSysThread::MakeMissingParentItem(uint32_t parentId)
{
    // Expects the lost-folders row to exist. The item is named after the ID read as signed 32-bit,
    // so 0xFFFFFFFF prints as "Folder -1", and it is placed so later files of that folder find it.
    ParentTreeItem = LostFoldersTreeItem.load();
    QTreeWidgetItem *row = RequestFolderItem(folderRecord(parentId, LostFoldersId, 0),
                                             QString::asprintf("Folder %ld", long(int32_t(parentId))));
    Place(parentId, row);
    return row;
}

// Creates the tree rows from the folder list. The volume root is placed first under RootFolderId.
// Each step from PlanFolderTree then either adds a folder under its parent's placed row, marks a
// progress phase, or makes the lost-folders item or an item for a missing parent.
void QMacFileSysThread::BuildFolderTree()
{
    ProgressStepCounter = 0;
    emit ProgressResetForFileEntry();
    emit MaximumProgressForFileEntry(ulong(m_folderCount));
    m_placedList.clear();
    m_placedRows.clear();

    // Runs on every way out, so the folder list and the collected IDs are freed even after a stop.
    auto finish = [this] {
        m_folderList.clear();
        m_folderList.shrink_to_fit();
        m_collectedIds.clear();
    };

    if (Stopping())
        return finish();
    // The volume root exists even when the root is the only folder.
    QTreeWidgetItem *rootRow = RequestVolumeRoot();
    if (Stopping())
        return finish();
    Place(RootFolderId, rootRow);

    for (const FOLDERTREESTEP &step : PlanFolderTree(m_folderList)) {
        if (Stopping())
            break;
        switch (step.kind) {
        case FOLDERTREESTEP::Folder: {
            const FOLDERNODE &f = m_folderList[step.index];
            // A parent that was never placed looks up as null.
            ParentTreeItem = m_placedRows.value(step.parentId);
            QTreeWidgetItem *row = RequestFolderItem(folderRecord(f.folderId, f.parentId, f.createDate), f.name);
            // A row made while stopping is not placed.
            if (!Stopping())
                Place(f.folderId, row);
            break;
        }
        case FOLDERTREESTEP::EndOfBreadthFirst:
            emit ProgressResetForFileEntry();
            break;
        case FOLDERTREESTEP::Sweep:
            emit SearchingLostFolder();
            break;
        case FOLDERTREESTEP::LostFolders:
            MakeLostFoldersItem();
            if (!Stopping())
                emit SearchingLostFolder();
            break;
        case FOLDERTREESTEP::MissingParent:
            MakeMissingParentItem(step.id);
            break;
        }
    }
    finish();
}

// Folder 18 with number 5 gives 0x0000001200000005, so the same number in two folders stays apart.
static uint64_t linkTargetKey(uint32_t folderId, uint32_t number)
{
    return (uint64_t(folderId) << 32) | number;
}

void QMacFileSysThread::NoteLinkTarget(const ByteView &node, const CatalogKey &key)
{
    uint32_t number = 0;
    if (!LinkTargetNumber(node, key, number))
        return;
    const uint64_t at = linkTargetKey(key.parentId, number);
    // Advance Recovery may meet a record more than once; the first stands,
    // as it does for every other file.
    if (m_linkTargets.contains(at))
        return;
    // A hard-link record is never stored as a target, so a link never resolves to another link.
    CatalogFile file;
    if (DecodeCatalogFile(node, key, false, file) && !IsHardLinkFile(file))
        m_linkTargets.insert(at, file);
}

// Searches the link folders in the order they were found; the first folder holding the number
// wins, and null means there is no target.
const CatalogFile *QMacFileSysThread::LinkTarget(uint32_t number) const
{
    for (uint32_t folderId : m_linkFolderIds) {
        const auto found = m_linkTargets.constFind(linkTargetKey(folderId, number));
        if (found != m_linkTargets.cend())
            return &*found;
    }
    return nullptr;
}

void QMacFileSysThread::ForgetLinkTargets()
{
    m_linkFolderIds.clear();
    m_linkTargets.clear();
    // squeeze frees the hash's memory as well as its entries.
    m_linkTargets.squeeze();
}

// Only Advance Recovery checks for repeats, and after an abort nothing counts as a repeat.
bool QMacFileSysThread::IsDuplicateItem(uint32_t itemId)
{
    if (!AdvanceRecoveryMode || AbortRequested)
        return false;
    return m_listedIds.contains(itemId);
}

// Reads the first sector, at least 16 bytes, of the resource fork's first extent. When the map
// starts right where the data ends, the fork's size is cut to the end of the map, but it is never
// raised.
void QMacFileSysThread::TrimResourceSize(ITEMINFO &info)
{
    if (info.resourceSize == 0 || info.resourceExtents[0].startBlock == 0)
        return;
    const uint64_t size = CurrentSectorSize.load();
    QByteArray sector(int(qMax<uint64_t>(size, 16)), 0);
    const uint64_t byte = AllocationAreaByte() + uint64_t(info.resourceExtents[0].startBlock) * AllocationBlockBytes();
    if (!ReadSourceBytes(SourcePath(), byte, sector.data(), uint64_t(sector.size())))
        return;
    // The resource header: data offset, map offset, data length, map length.
    const ByteView header(sector);
    const uint64_t dataOffset = header.be32(0);
    const uint64_t mapOffset = header.be32(4);
    const uint64_t dataLength = header.be32(8);
    const uint64_t mapLength = header.be32(12);
    // Data at 256 of length 1000 with the map at 1256 of length 300 gives 1556, which replaces a
    // recorded 4096.
    if (mapOffset != dataOffset + dataLength)
        return;
    // A header that claims more than the fork holds would make the saver read
    // blocks of other files.
    const uint64_t trimmed = mapOffset + mapLength;
    if (trimmed <= info.resourceSize)
        info.resourceSize = trimmed;
}

void QMacFileSysThread::SearchCatalogFiles()
{
    ProgressStepCounter = 0;
    emit ProgressResetForFileEntry();
    // The progress maximum is the volume's file count, from the master directory block for HFS or
    // the volume header for HFS+.
    const uint32_t fileCount = PlainHfsVolume ? HostField32(m_mdb, MdbFilCnt) : HostField32(VolumeHeaderCopy, VhFileCount);
    emit MaximumProgressForFileEntry(ulong(fileCount));
    emit SetExpandedTree();

    const bool hfs = PlainHfsVolume != 0;
    const uint64_t sectorBytes = CurrentSectorSize.load();
    ForEachCatalogNode(false, false, [&](const ByteView &node, const BTreeNodeDescriptor &descriptor) {
        forEachCatalogRecord(node, descriptor, hfs, AbortRequested, [&](const CatalogKey &key, uint16_t type) {
            if (type != CatalogFileRecord)
                return RecordCheck::SkipRecord;
            QString name;
            const RecordCheck nameCheck = DecodeCatalogName(node, key, hfs, name);
            if (nameCheck != RecordCheck::Ok)
                return nameCheck;
            CatalogFile file;
            if (!DecodeCatalogFile(node, key, hfs, file))
                return RecordCheck::SkipRecord;
            if (IsDuplicateItem(file.fileId))
                return RecordCheck::SkipRecord;
            // The record's own ID is kept before a hard link takes its target's fields, and this
            // ID is what Advance Recovery marks as listed.
            const uint32_t recordId = file.fileId;
            // A hard link is listed under its own name and folder with
            // everything else of the file that holds its data, that file's
            // ID included: its extents-overflow records go by that ID.
            if (!hfs && IsHardLinkFile(file)) {
                // A link whose target was not found is listed with its own record's fields and
                // counted for the log.
                if (const CatalogFile *target = LinkTarget(file.bsdSpecial))
                    file = *target;
                else
                    ++m_linksNotFollowed;
            }

            ITEMINFO info{};
            info.kind = ItemKindFile;
            info.parentId = key.parentId;
            info.itemId = file.fileId;
            info.creationDate = file.createDate;
            info.modificationDate = file.modifyDate;
            info.dataSize = file.dataSize;
            info.resourceSize = file.resourceSize;
            // Copies the eight extents of both forks as pairs of start block and block count.
            for (int i = 0; i < 8; ++i) {
                info.dataExtents[i] = {file.dataExtents[i][0], file.dataExtents[i][1]};
                info.resourceExtents[i] = {file.resourceExtents[i][0], file.resourceExtents[i][1]};
            }
            std::memcpy(info.finderInfo, file.finderInfo, sizeof info.finderInfo);
            TrimResourceSize(info);

            // A file larger than the source is a damaged record and is not
            // listed. Small and empty files are: their records are as real as
            // any other, and nothing else would bring them back.
            const uint64_t sectors = sectorBytes ? info.dataSize / sectorBytes : 0;
            // With 512-byte sectors and 1,000,000 sectors in the scan, a data fork under
            // 512,000,000 bytes is listed; with no sector size, nothing is.
            if (sectorBytes && sectors < ScanTotalSectors)
                AddFileItem(info, name, recordId);
            // Ok is returned whether or not the file was listed, so the next record follows.
            return RecordCheck::Ok;
        });
        // Unlike the folder pass, this walk can be ended by the visitor when a stop is requested.
        return !Stopping();
    });
    // The targets are freed once the file pass no longer needs them.
    ForgetLinkTargets();
    if (m_linksNotFollowed && !Stopping())
        LogLinksNotFollowed();
}

// Lists one file unless an abort was requested. Every 250 calls it refreshes the totals text under
// m_totalsLock; the text stays empty until a file has been found.
void QMacFileSysThread::AddFileItem(const ITEMINFO &info, const QString &name, uint32_t recordId)
{
    if (AbortRequested)
        return;
    // The shared progress counter is reset here, so it counts calls since the last refresh.
    if (++ProgressStepCounter >= 250) {
        ProgressStepCounter = 0;
        const QString text = FoundFileCount ? FormatTotalsText(FoundBytesTotal, FoundFileCount, FoundFolderCount)
                                            : QString();
        {
            QMutexLocker locker(&m_totalsLock);
            m_totalsText = text;
        }
        emit TotalFilesAndFolderInList(text);
    }

    // Files recorded directly under the lost-folders ID need no folder item of their own.
    if (info.parentId != LostFoldersId && !m_placedRows.contains(info.parentId)) {
        // The file's folder is missing: it goes into a "Folder %ld" item.
        if (!LostFoldersItemMade)
            MakeLostFoldersItem();
        // Stopping is checked between the requests, and a stop drops the file without counting it.
        if (!Stopping())
            MakeMissingParentItem(info.parentId);
        if (Stopping())
            return;
    }

    ++FoundFileCount;
    ++FolderItemCounter;
    // Only the data fork's size is added to the byte total.
    FoundBytesTotal += info.dataSize;
    AppendResultItem(info, name);
    if (AdvanceRecoveryMode)
        m_listedIds.insert(recordId);

    // A file whose name matches this literal exactly triggers its own signal once it is listed.
    if (name == QLatin1String("iTunesDB"))
        emit SaveiTunesDBFile();
}
