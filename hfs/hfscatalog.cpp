// Quick Recovery's passes over the catalog: the folder pass, the folder tree
// with its lost folders, and the file pass.

#include "hfs/qmacfilesysthread.h"

#include "hfs/hfsglobals.h"
#include "media/byteview.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QByteArray>
#include <QMutexLocker>
#include <cstring>
#include <limits>

namespace {

// Catalog nodes are read in runs of about this many bytes.
constexpr uint64_t CatalogRunBytes = 1 << 20;

} // namespace

template <typename Visit>
void QMacFileSysThread::ForEachCatalogNode(bool stopAtZeroStart, bool countProgress, Visit visit)
{
    const uint64_t nodeSize = m_catalogHeader.nodeSize;
    if (!nodeSize)
        return;
    const QByteArray path = SourcePath();
    const uint64_t end = VolumeEndByte();
    const uint64_t nodesPerRun = qMax<uint64_t>(1, CatalogRunBytes / nodeSize);
    QByteArray run(int(nodesPerRun * nodeSize), 0);

    for (const EXTENTNODE *e = CatalogExtentList; e && !Stopping(); e = e->next) {
        if (e->startBlock == 0) {
            if (stopAtZeroStart)
                break;
            continue;
        }
        const uint64_t count = GetNodeCountOfExtent(e, true);
        const uint64_t first = AllocationAreaByte() + uint64_t(e->startBlock) * AllocationBlockBytes();
        // Nodes past the volume's end cannot be read: do not walk through them.
        const uint64_t readable = first < end ? qMin(count, (end - first) / nodeSize) : 0;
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
            if (i >= runStart + runLength) {
                runStart = i;
                runLength = qMin(nodesPerRun, readable - i);
                runRead = ReadDeviceBytes(path.constData(), first + i * nodeSize, run.data(), runLength * nodeSize);
            }
            char *at = run.data() + (i - runStart) * nodeSize;
            // An unreadable run is read node by node, so one bad sector costs one node.
            if (!runRead && !ReadDeviceBytes(path.constData(), first + i * nodeSize, at, nodeSize))
                continue;
            const ByteView node(at, nodeSize);
            BTreeNodeDescriptor descriptor;
            if (!DecodeNodeDescriptor(node, descriptor) || descriptor.kind != NodeKindLeaf)
                continue;
            if (!visit(node, descriptor))
                return;
        }
    }
}

void QMacFileSysThread::SearchFoldersAndFiles()
{
    FoundFolderCount = 0;
    FolderItemCounter = 0;
    FoundBytesTotal = 0;
    FoundFileCount = 0;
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
    for (const EXTENTNODE *e = CatalogExtentList; e && e->startBlock != 0; e = e->next)
        nodes += GetNodeCountOfExtent(e, true);
    DelayHalfSecond();
    emit SetMaxProgressForSearchingFolders(ulong(nodes));

    const bool hfs = PlainHfsVolume != 0;
    ForEachCatalogNode(true, true, [&](const ByteView &node, const BTreeNodeDescriptor &descriptor) {
        forEachCatalogRecord(node, descriptor, hfs, AbortRequested, [&](const CatalogKey &key, uint16_t type) {
            if (type != CatalogFolderRecord)
                return RecordCheck::SkipRecord;
            QString name;
            const RecordCheck nameCheck = DecodeCatalogName(node, key, hfs, name);
            if (nameCheck != RecordCheck::Ok)
                return nameCheck;
            CatalogFolder folder;
            if (!DecodeCatalogFolder(node, key, hfs, folder))
                return RecordCheck::SkipRecord;
            if (m_collectedIds.contains(folder.folderId))
                return RecordCheck::SkipRecord;
            m_collectedIds.insert(folder.folderId);
            m_folderList.push_back(FOLDERNODE{folder.folderId, key.parentId, folder.createDate, name});
            ++m_folderCount;
            return RecordCheck::Ok;
        });
        return true;
    });

    if (!AbortRequested) {
        ProgressStepCounter = 0;
        emit ProgressResetForFileEntry();
    }
}

void QMacFileSysThread::Place(uint32_t folderId, QTreeWidgetItem *row)
{
    m_placedList.push_back(FOLDERITEMNODE{folderId, row});
    m_placedRows.insert(folderId, row);
}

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
    ParentTreeItem = LostFoldersTreeItem.load();
    QTreeWidgetItem *row = RequestFolderItem(folderRecord(parentId, LostFoldersId, 0),
                                             QString::asprintf("Folder %ld", long(int32_t(parentId))));
    Place(parentId, row);
    return row;
}

void QMacFileSysThread::BuildFolderTree()
{
    ProgressStepCounter = 0;
    emit ProgressResetForFileEntry();
    emit MaximumProgressForFileEntry(ulong(m_folderCount));
    m_placedList.clear();
    m_placedRows.clear();

    auto finish = [this] {
        m_folderList.clear();
        m_folderList.shrink_to_fit();
        m_collectedIds.clear();
    };

    // The volume root exists even when the root is the only folder.
    QTreeWidgetItem *rootRow = RequestVolumeRoot();
    if (Stopping())
        return finish();
    Place(RootFolderId, rootRow);

    // Children of every folder ID, in collection order.
    QHash<uint32_t, std::vector<uint32_t>> children;
    QHash<uint32_t, uint32_t> indexOf;
    for (uint32_t i = 0; i < m_folderList.size(); ++i) {
        children[m_folderList[i].parentId].push_back(i);
        indexOf.insert(m_folderList[i].folderId, i);
    }

    auto request = [&](const FOLDERNODE &f) {
        QTreeWidgetItem *row = RequestFolderItem(folderRecord(f.folderId, f.parentId, f.createDate), f.name);
        if (!Stopping())
            Place(f.folderId, row);
    };

    // Breadth first from the root; the placed list grows while it is walked.
    for (size_t h = 0; h < m_placedList.size() && !Stopping(); ++h) {
        const FOLDERITEMNODE current = m_placedList[h];
        const auto it = children.constFind(current.folderId);
        if (it == children.constEnd())
            continue;
        for (uint32_t i : *it) {
            if (Stopping())
                break;
            const FOLDERNODE &f = m_folderList[i];
            if (m_placedRows.contains(f.folderId))
                continue;
            ParentTreeItem = current.treeRow;
            request(f);
        }
    }

    emit ProgressResetForFileEntry();
    if (Stopping())
        return finish();

    // Lost-folder sweeps. A sweep visits the folders not yet placed in
    // collection order and places one whose parent is placed or missing; sweeps
    // repeat until one places nothing. Rather than sweeping again and again,
    // the sweep that places each folder is worked out first (a folder is placed
    // in its parent's sweep when it comes after the parent, else in the next),
    // and the sweeps are then replayed in that order.
    constexpr uint32_t Never = std::numeric_limits<uint32_t>::max();
    constexpr uint32_t Unknown = 0;
    const uint32_t count = uint32_t(m_folderList.size());
    std::vector<uint32_t> sweep(count, Unknown);
    std::vector<uint8_t> onPath(count, 0);
    std::vector<uint32_t> path;
    uint32_t lastSweep = 0;
    for (uint32_t start = 0; start < count; ++start) {
        // Walk up the parent chain until a folder whose sweep is known.
        path.clear();
        uint32_t at = start;
        bool cycle = false;
        while (sweep[at] == Unknown) {
            if (onPath[at]) {
                cycle = true;
                break;
            }
            const FOLDERNODE &f = m_folderList[at];
            if (f.folderId == RootFolderId || m_placedRows.contains(f.folderId)) {
                sweep[at] = Never;   // placed already, or the root: not swept
                break;
            }
            if (m_placedRows.contains(f.parentId) || !indexOf.contains(f.parentId)) {
                sweep[at] = 1;       // parent placed or missing: the first sweep places it
                break;
            }
            onPath[at] = 1;
            path.push_back(at);
            at = indexOf.value(f.parentId);
        }
        // Back down the chain: each folder follows its parent's sweep.
        for (size_t j = path.size(); j-- > 0;) {
            const uint32_t folder = path[j];
            const uint32_t parent = j + 1 < path.size() ? path[j + 1] : at;
            onPath[folder] = 0;
            if (cycle || sweep[parent] == Never)
                sweep[folder] = Never;
            else
                sweep[folder] = parent < folder ? sweep[parent] : sweep[parent] + 1;
        }
        if (sweep[start] != Never)
            lastSweep = qMax(lastSweep, sweep[start]);
    }
    for (uint32_t i = 0; i < count; ++i)
        if (sweep[i] != Never)
            lastSweep = qMax(lastSweep, sweep[i]);

    std::vector<std::vector<uint32_t>> bySweep(size_t(lastSweep) + 1);
    for (uint32_t i = 0; i < count; ++i)
        if (sweep[i] != Never)
            bySweep[sweep[i]].push_back(i);

    for (uint32_t s = 1; s <= lastSweep + 1 && !Stopping(); ++s) {
        emit SearchingLostFolder();
        if (s > lastSweep)
            break;
        for (uint32_t i : bySweep[s]) {
            if (Stopping())
                break;
            const FOLDERNODE &f = m_folderList[i];
            if (m_placedRows.contains(f.folderId))
                continue;
            const auto parentRow = m_placedRows.constFind(f.parentId);
            if (parentRow != m_placedRows.constEnd()) {
                ParentTreeItem = parentRow.value();
                request(f);
            } else if (!indexOf.contains(f.parentId)) {
                if (!LostFoldersItemMade) {
                    MakeLostFoldersItem();
                    if (Stopping())
                        break;
                    emit SearchingLostFolder();
                }
                QTreeWidgetItem *row = MakeMissingParentItem(f.parentId);
                if (Stopping())
                    break;
                ParentTreeItem = row;
                request(f);
            }
        }
    }
    finish();
}

bool QMacFileSysThread::IsDuplicateItem(uint32_t itemId)
{
    if (!AdvanceRecoveryMode || AbortRequested)
        return false;
    return m_listedIds.contains(itemId);
}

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

            ITEMINFO info{};
            info.kind = ItemKindFile;
            info.parentId = key.parentId;
            info.itemId = file.fileId;
            info.creationDate = file.createDate;
            info.modificationDate = file.modifyDate;
            info.dataSize = file.dataSize;
            info.resourceSize = file.resourceSize;
            for (int i = 0; i < 8; ++i) {
                info.dataExtents[i] = {file.dataExtents[i][0], file.dataExtents[i][1]};
                info.resourceExtents[i] = {file.resourceExtents[i][0], file.resourceExtents[i][1]};
            }
            std::memcpy(info.finderInfo, file.finderInfo, sizeof info.finderInfo);
            TrimResourceSize(info);

            // Files under one sector, and files larger than the source, are not listed.
            const uint64_t sectors = sectorBytes ? info.dataSize / sectorBytes : 0;
            if (sectors > 0 && sectors < ScanTotalSectors)
                AddFileItem(info, name);
            return RecordCheck::Ok;
        });
        return !Stopping();
    });
}

void QMacFileSysThread::AddFileItem(const ITEMINFO &info, const QString &name)
{
    if (AbortRequested)
        return;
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

    if (info.parentId != LostFoldersId && !m_placedRows.contains(info.parentId)) {
        // The file's folder is missing: it goes into a "Folder %ld" item.
        if (!LostFoldersItemMade)
            MakeLostFoldersItem();
        if (!Stopping())
            MakeMissingParentItem(info.parentId);
        if (Stopping())
            return;
    }

    ++FoundFileCount;
    ++FolderItemCounter;
    FoundBytesTotal += info.dataSize;
    AppendResultItem(info, name);
    if (AdvanceRecoveryMode)
        m_listedIds.insert(info.itemId);

    if (name == QLatin1String("iTunesDB"))
        emit SaveiTunesDBFile();
}
