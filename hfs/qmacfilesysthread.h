// The HFS engine's worker thread: Quick Recovery (mount, folder pass, folder
// tree with lost folders, file pass), the Advance Recovery and resume runs,
// and the extents-overflow lookups that the preview and the saving thread use
// afterwards. It reads its source only through the sector reader, appends
// file items to ResultItemList, asks a CatalogFolderReceiver (in the GUI
// thread) for every folder item, and reports the rest through its signals.
#pragma once

#include "hfs/catalognodescan.h"
#include "hfs/foldertreeplan.h"
#include "hfs/hfsondisk.h"
#include "hfs/scaninfofile.h"
#include "media/resultitems.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <memory>
#include <vector>

struct DRIVEINFO;
struct FolderRequest;
class CatalogFolderReceiver;
class QTreeWidgetItem;
class UsedBlockMap;

// The kept fields of one B-tree header node.
struct BTREEHEADERFIELDS {
    uint32_t bLink = 0;
    uint16_t numRecords = 0;
    uint32_t rootNode = 0;
    uint32_t firstLeafNode = 0;
    uint32_t lastLeafNode = 0;
    uint16_t nodeSize = 0;
    uint16_t maxKeyLength = 0;
    uint32_t totalNodes = 0;
    uint64_t headerSector = 0;
    uint64_t headerByte = 0;     // the same place as a byte offset on the source
};

// Consecutive catalog nodes of one size at a byte offset of the source: one
// catalog extent of the mounted volume, or one fragment of Advance Recovery.
struct CATALOGRUN {
    uint64_t firstByte = 0;
    uint32_t nodeSize = 0;
    uint64_t nodeCount = 0;
    bool zeroStart = false;   // an extent with start block 0
};

// One folder that has an item (and a row) in the result tree.
struct FOLDERITEMNODE {
    uint32_t folderId = 0;
    QTreeWidgetItem *treeRow = nullptr;
};

class QMacFileSysThread : public QThread
{
    Q_OBJECT
public:
    explicit QMacFileSysThread(QObject *parent = nullptr);
    // Stops a running job (abort, releases a pending folder request), then waits.
    ~QMacFileSysThread() override;

    // Where the folder requests go. The receiver must live in a thread with an
    // event loop and outlive the jobs of this object (or be unset first).
    void SetFolderReceiver(CatalogFolderReceiver *receiver);

    // Quick or Advance Recovery of source (the mode flags say which). Empties
    // ResultItemList and the engine's lists first. False, and nothing done,
    // while a job runs.
    bool StartMacFileSysScan(uint64_t totalSectors, DRIVEINFO *source);
    // The run that loads ScanInfoPath (OpenUsingScanInfo set by the caller).
    // False while a job runs.
    bool StartScanThread();
    // For a window that closes during a scan: sets AbortRequested and releases
    // a pending folder request so that the job ends; the caller then waits.
    void RequestAbort();

    static void DelayHalfSecond();

    // Writes the scan now shown to a scan-information file (in the calling
    // thread, while no job runs): source is the scan's record, devicePath the
    // path it was read from, nameBlock the 32 bytes stored after the header
    // (its text is the drive name the resume page shows). False, with the
    // reason, when the file could not be written whole or a value of the scan
    // does not fit the file; an old file of that name is then left as it was.
    bool WriteScanInfoFile(const DRIVEINFO *source, const QString &path, int diskNumber, const QString &devicePath,
                           const uint8_t *nameBlock, QString *error = nullptr);
    // Save Scan: the scan file of the listing now shown, read from source
    // (null: from SelectedDevicePath), through WriteScanInfoFile. The name
    // the resume page shows is the source's volume name (volumeName set) or
    // display name, the other one when that is empty, else the last part of
    // the source's path; the disk number is the number after "disk" in the
    // source's path (/dev/rdisk3: 3), else 0.
    bool SaveListingScanFile(const DRIVEINFO *source, const QString &path, bool volumeName,
                             QString *error = nullptr);
    // Checks a scan-information file for the resume page and keeps its path
    // (ScanInfoPath) and display fields. A file that is not a whole, sound
    // scan-information file is refused with NotValidFile; one without a
    // drive name or date only by the result.
    bool ReadScanInfoHeader(const QString &path);
    // Why the last check or load refused its file.
    QString LastScanInfoError() const { return m_lastScanInfoError; }
    // What the scan in the file last checked by ReadScanInfoHeader reads of
    // its source; false when it reads none or the check failed.
    bool LastScanInfoSource(LISTINGSOURCE *source) const
    {
        if (m_lastScanInfoSourceKnown)
            *source = m_lastScanInfoSource;
        return m_lastScanInfoSourceKnown;
    }
    // The name block of the loaded scan.
    const uint8_t *NameBlock() const { return m_nameBlock; }

    // "Total 1.25 MB in 250 File(s) in 12 Folder(s)".
    static QString FormatTotalsText(uint64_t bytes, uint32_t files, uint32_t folders);
    QString TotalsText() const;

    // Further extents of one fork (fork type 0 data, 0xFF resource) from the
    // extents-overflow tree of the mounted volume, in tree order; null when
    // there are none. The caller owns the list. Safe from any thread once the
    // mount is done; they read SelectedDevicePath (or the scan's own path when
    // that is empty).
    EXTENTNODE *GetOverflowExtentsHFS(uint32_t fileId, uint8_t forkType) const;
    EXTENTNODE *GetOverflowExtentsHFSPlus(uint32_t fileId, uint8_t forkType) const;

    // Volume state kept after a job, for the preview, the saver and the
    // scan-file writer.
    const uint8_t *MasterDirectoryBlock() const { return m_mdb; }
    const BTREEHEADERFIELDS &CatalogHeader() const { return m_catalogHeader; }
    const BTREEHEADERFIELDS &ExtentsHeader() const { return m_extentsHeader; }
    uint16_t CatalogNodeSize() const { return m_catalogHeader.nodeSize; }
    uint32_t HfsBaseSector() const { return m_hfsBaseSector; }
    uint32_t CollectedFolderCount() const { return m_folderCount; }
    uint64_t TotalSectors() const { return m_totalSectors; }
    uint8_t LoadedMode() const { return m_loadedMode; }
    // The mode that made the listing of the last job (a ScanMode): the
    // job's own, Quick or Advance, or the loaded scan file's; ScanModeNone
    // when the job listed nothing.
    uint8_t ListingMode() const { return m_listingMode; }
    const DRIVEINFO *SourceRecord() const { return m_source; }
    // The catalog fragments the last Advance node scan found, in the order found.
    const std::vector<FRAGMENTNODE> &Fragments() const { return m_fragments; }
    const NODESIZETABLE &NodeSizeTable() const { return m_nodeSizeTable; }
    QByteArray SourcePath() const;
    // Bytes per allocation block of the mounted volume.
    uint64_t AllocationBlockBytes() const;
    // Byte offset on the source of allocation block 0.
    uint64_t AllocationAreaByte() const;
    // The byte after the volume's last sector on the source, or the
    // source's own end when it comes first (a copy cut short inside the
    // volume, an image whose trailer follows its last sector).
    uint64_t VolumeEndByte() const;
    // Where the source's readable bytes ended when it was scanned (or when
    // its scan file was loaded); UINT64_MAX when that could not be told.
    uint64_t SourceEndByte() const { return m_sourceEndByte.load(); }
    // The byte of the source where the volume ends: its record's end, or,
    // for a record that ends where its source does, further when the header
    // the mount read says the volume is larger.
    uint64_t VolumeReachByte() const;
    // What the last Quick or Advance job, run to its end, could not read
    // because its source ends before its volume: the catalog and
    // extents-overflow nodes of a Quick Recovery, the sectors of an Advance
    // Recovery's node scan. Set before the job's end signals.
    uint64_t CatalogNodesNotRead() const { return m_catalogNodesNotRead; }
    uint64_t ExtentsNodesNotRead() const { return m_extentsNodesNotRead; }
    uint64_t SectorsNotScanned() const { return m_sectorsNotScanned; }
    // The catalog nodes inside the source that the last Quick job could not
    // read (bad sectors, or a source cut short while it was scanned).
    uint64_t CatalogNodesUnreadable() const { return m_catalogNodesUnreadable; }
    // The sectors inside the source that the last Advance job's node scan
    // could not read.
    uint64_t SectorsUnreadable() const { return m_sectorsUnreadable; }
    // The extents-overflow nodes inside the source that the last Quick
    // job's mount could not read.
    uint64_t ExtentsNodesUnreadable() const { return m_extentsNodesUnreadable; }
    // The sentence that tells the user so; empty when nothing was left out.
    QString IncompleteScanText() const;
    // What the listing's volume uses its blocks for now, read once per job
    // from the volume as it mounts (a scan's, or a resumed scan's source
    // read again); null when it did not mount or the job listed nothing.
    std::shared_ptr<const UsedBlockMap> UsedBlocks() const;

signals:
    void NotValidFile(QString);
    void HintOfDrive(QString);
    void InsertFolderAndFilesFromSavedScan();
    void CheckAbortBeforeDataFound();
    void CheckIfNoDataFound();
    void SetExpandedTree();
    void SetSaveScanInformationDisabled();
    void ShowRootDirChild();
    void SetOptionsForMacFileSys();
    void initialToolBarSettingsForMacFileSys();
    void CreateDirTreeRootItem();
    void AddDirTree(void *, QString);
    void GetCatalogFileNode_BadHeader();
    void SetMaxProgressForCatalogNodeSize(ulong);
    void GetCatalogFileNodeSize_BadHeaderProgress(ulong);
    void SetMaxProgressForSearchingFolders(ulong);
    void SearchFoldersProgress(ulong);
    void SearchingFolder();
    void ShowMacFileSysWidget();
    void ShowStandardSearchProgressWidget();
    void HideMacFileSysWidget(QString);
    void TotalFolderCountForMacFileSys(ulong);
    void TotalFilesAndFolderInList(QString);
    void TotalFilesAndFolderCountLog(QString, QString, QString);
    void CreateMacFileSysLog(QString, QString, QString);
    void ProgressResetForFileEntry();
    void MaximumProgressForFileEntry(ulong);
    void SearchingLostFolder();
    void ResetProgressForAdvance();
    void SetMaxProgressForAdvance(ulong);
    void TotalSectorReadForAdvance(QString, ulong);
    void SaveiTunesDBFile();
    void ReplaceName();
    void TotalFilesFolderForOpenUsingScan(QString);
    void SaveScanProcessCompleteInfo();
    void SetOptionForOpenScan();
    // A resume run found its file damaged or gone, and loaded nothing.
    void ScanInfoRefused(QString path, QString reason);

protected:
    void run() override;

private:
    // Job steps.
    bool MountVolume();
    bool ReadMasterDirectoryBlock(uint64_t byteOffset);
    bool ReadVolumeHeader(uint64_t byteOffset, bool primary);
    // Notes with the scanned source the header the volume was mounted from.
    void NoteMountedVolume();
    // The node size a catalog of this volume's format has when nothing says.
    uint32_t UsualCatalogNodeSize() const;
    // Whether the source holds a whole node of nodeSize bytes of any catalog
    // extent.
    bool CatalogNodeHeld(uint64_t nodeSize) const;
    // The mount read the volume's header, but the source ends before the
    // catalog or inside its first node.
    bool CatalogNotHeld() const;
    bool SetSectorsPerBlock(uint64_t blockBytes);
    // A header the mount could not read: notes whether the source ends
    // before or inside the 512 bytes at byteOffset.
    void NoteHeaderNotHeld(uint64_t byteOffset);
    void ReadExtentsHeaderNode();
    void ReadCatalogHeaderNode();
    bool CheckExtentsHeaderNode();
    bool CheckCatalogHeaderNode();
    bool CheckHeaderNode(const BTREEHEADERFIELDS &fields, uint64_t fileBytes);
    // False when node 0 would not read; the earlier values then stay.
    bool ReadHeaderNode(BTREEHEADERFIELDS &fields);
    uint32_t GetNodeCountOfExtent(const EXTENTNODE *extent, bool catalog) const;
    uint16_t GuessCatalogNodeSize();
    void ClearScanLists();
    // Counts the catalog nodes, and the extents-overflow nodes that the
    // mount's lookups met, that lie past the source's end.
    void CountNodesNotRead();

    void SearchFoldersAndFiles();
    void SearchCatalogFolders();
    void BuildFolderTree();
    void SearchCatalogFiles();
    // recordId: the catalog record's own file ID, which Advance Recovery's
    // duplicate test goes by (a hard link lists its data's file ID).
    void AddFileItem(const ITEMINFO &info, const QString &name, uint32_t recordId);
    bool IsDuplicateItem(uint32_t itemId);
    void TrimResourceSize(ITEMINFO &info);
    // The folder pass notes the hidden folder of hard-linked files' data and
    // the "iNode" records in it, wherever they lie in the catalog, so that
    // the file pass lists each link with its data.
    void NoteLinkTarget(const ByteView &node, const CatalogKey &key);
    const CatalogFile *LinkTarget(uint32_t number) const;
    void ForgetLinkTargets();

    // Advance Recovery: the sector scan for catalog nodes and the catalog made
    // from the fragments it found.
    void InitNodeSizeCandidates(uint32_t first);
    bool ValidateCatalogNode(const uint8_t *buffer, uint64_t size, uint8_t &vote);
    void SearchCatalogNodes();
    bool FragmentsToCatalogExtents();
    // The catalog the passes read: the fragments after an Advance node scan,
    // the mounted volume's catalog extents otherwise.
    std::vector<CATALOGRUN> CatalogRuns() const;

    void LoadScanInfoFile(const QString &path);
    void ApplyScanInfo(SCANINFOCONTENTS &contents);

    // The map of used blocks of the volume just mounted (header: its
    // host-order copy), or of a resumed scan's volume as its source holds
    // it now.
    void ReadUsedBlocks(const uint8_t *header);
    void ReadUsedBlocksOfLoadedVolume();
    void SetUsedBlocks(std::shared_ptr<const UsedBlockMap> map);

    // Log entries.
    void LogSelectedDrive(const DRIVEINFO *source);
    void LogSearchingFoldersAndFiles();
    void LogAdvanceRecovery();
    void LogNoDataFound();
    void LogProcessCompleted();
    void LogProcessAborted();
    void LogOpenUsingScanInformation();
    void LogSavingScanInformation(const QString &path);
    void LogSaveScanCompleted();
    void LogScanInfoFailed(const QString &reason);
    void LogSourceEndsEarly();
    void LogLinksNotFollowed();
    // The loaded scan's volume has been mounted or written since it was scanned.
    void LogSourceChanged(const QString &note);
    QString Stamp();

    // Every leaf node of the catalog, read in long runs, handed to visit in
    // order; visit returns false to stop. countProgress: the folder pass's
    // per-node progress.
    template <typename Visit> void ForEachCatalogNode(bool stopAtZeroStart, bool countProgress, Visit visit);

    // Folder requests to the receiver; null row and Stopping() once released.
    QTreeWidgetItem *RequestFolderItem(const ITEMINFO &record, const QString &name);
    QTreeWidgetItem *RequestVolumeRoot();
    QTreeWidgetItem *RequestLoadedRoot();
    QTreeWidgetItem *CarryOut(const std::shared_ptr<FolderRequest> &request);
    QTreeWidgetItem *MakeLostFoldersItem();
    QTreeWidgetItem *MakeMissingParentItem(uint32_t parentId);
    void Place(uint32_t folderId, QTreeWidgetItem *row);
    bool Stopping() const;

    EXTENTNODE *OverflowExtents(const QByteArray &path, uint32_t fileId, uint8_t forkType) const;
    // Whether size bytes at byteOffset lie inside the volume as the source holds it.
    bool InsideVolume(uint64_t byteOffset, uint64_t size) const;
    bool ReadSourceBytes(const QByteArray &path, uint64_t byteOffset, void *buffer, uint64_t size) const;
    QByteArray LookupPath() const;

    DRIVEINFO *m_source = nullptr;
    uint8_t m_nameBlock[32] = {};
    uint8_t m_mdb[MasterDirectoryBlockSize] = {};
    uint8_t m_loadedMode = 0;
    uint8_t m_listingMode = 0;
    QMutex m_mutex;
    QWaitCondition m_wake;
    mutable QMutex m_totalsLock;
    QString m_totalsText;
    uint64_t m_totalSectors = 0;
    uint32_t m_catalogExtentCount = 0;
    uint32_t m_extentsExtentCount = 0;
    char m_sourcePath[128] = {};
    std::atomic<uint64_t> m_sourceEndByte{UINT64_MAX};
    std::atomic<uint64_t> m_catalogNodesNotRead{0};
    std::atomic<uint64_t> m_extentsNodesNotRead{0};
    std::atomic<uint64_t> m_sectorsNotScanned{0};
    std::atomic<uint64_t> m_catalogNodesUnreadable{0};
    std::atomic<uint64_t> m_sectorsUnreadable{0};
    // Extents-overflow nodes that lookups found past the source's end; the
    // job reads it right after its mount, before any other lookup runs.
    mutable std::atomic<uint32_t> m_overflowNodesPastEnd{0};
    // ... and those inside the source that would not read.
    mutable std::atomic<uint32_t> m_overflowNodesUnreadable{0};
    std::atomic<uint64_t> m_extentsNodesUnreadable{0};
    // Catalog nodes that lost extents-overflow nodes inside the source kept
    // from being found.
    std::atomic<uint64_t> m_catalogNodesUnfound{0};
    // Why the last job's mount found nothing to read: the volume header (or
    // master directory block) or the catalog lies past the source's end, or
    // the source ends inside it, or none of the catalog would read. Reached
    // otherwise, also when the mount failed for another reason.
    enum VolumeReach { Reached, HeaderPastEnd, HeaderCut, CatalogPastEnd, CatalogCut, CatalogUnreadable };
    std::atomic<VolumeReach> m_volumeReach{Reached};
    // An Advance job over a copy that did not hold the catalog listed what
    // old catalog nodes in the sectors it holds name.
    std::atomic<bool> m_listedWithoutCatalog{false};
    uint64_t m_primaryHeaderByte = 0;     // where the mount looked for the volume's own header
    bool m_primaryHeaderIsMdb = false;    // ... an HFS master directory block
    bool m_catalogHeaderRead = false;     // the mount's read of the catalog's node 0 succeeded
    uint64_t m_guessSectorsTried = 0;     // catalog sectors inside the source the size guess tried
    uint64_t m_guessSectorsRead = 0;      // ... and those that read
    uint32_t m_hfsBaseSector = 0;
    uint64_t m_headerByte = UINT64_MAX;   // where the mount read its header; UINT64_MAX: none
    BTREEHEADERFIELDS m_extentsHeader;
    BTREEHEADERFIELDS m_catalogHeader;
    uint64_t m_extentsFileBytes = 0;   // tree file sizes the header checks use
    uint64_t m_catalogFileBytes = 0;
    EXTENTNODE *m_catalogExtentTail = nullptr;
    EXTENTNODE *m_extentsExtentTail = nullptr;

    std::vector<FOLDERNODE> m_folderList;
    QSet<uint32_t> m_collectedIds;
    std::vector<FOLDERITEMNODE> m_placedList;
    QHash<uint32_t, QTreeWidgetItem *> m_placedRows;
    QSet<uint32_t> m_listedIds;       // catalog IDs listed, for Advance's duplicate test
    std::vector<uint32_t> m_linkFolderIds;        // IDs of the hidden folder(s) of link data
    QHash<uint64_t, CatalogFile> m_linkTargets;   // "iNode" records by (folder ID, number)
    uint32_t m_linksNotFollowed = 0;              // links whose data record was not found
    uint32_t m_folderCount = 0;
    QDateTime m_clock;

    std::vector<FRAGMENTNODE> m_fragments;
    bool m_catalogFromFragments = false;
    BTreeNodeDescriptor m_nodeDescriptor;
    NODESIZETABLE m_nodeSizeTable{};

    QString m_lastScanInfoError;
    LISTINGSOURCE m_lastScanInfoSource;
    bool m_lastScanInfoSourceKnown = false;

    mutable QMutex m_usedBlocksLock;
    std::shared_ptr<const UsedBlockMap> m_usedBlocks;

    QMutex m_requestLock;
    CatalogFolderReceiver *m_receiver = nullptr;
    std::shared_ptr<FolderRequest> m_pendingRequest;
    std::atomic<bool> m_releaseRequests{false};
    std::atomic<bool> m_requestsReleased{false};
};
