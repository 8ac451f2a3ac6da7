// Writing, checking and loading scan-information files.

#include "hfs/qmacfilesysthread.h"

#include "hfs/catalogfolderreceiver.h"
#include "hfs/hfsglobals.h"
#include "hfs/scaninfofile.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTime>
#include <QtEndian>
#include <cstring>

namespace {

// Written in pieces of about this size.
constexpr qsizetype WriteChunk = 1 << 20;

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

void copyText(char *field, size_t width, const QByteArray &text)
{
    CopyTextField(field, width, text);
}

void toTree(const BTREEHEADERFIELDS &from, SCANTREEFIELDS &to)
{
    to.rootNode = from.rootNode;
    to.firstLeafNode = from.firstLeafNode;
    to.lastLeafNode = from.lastLeafNode;
    to.bLink = from.bLink;
    to.totalNodes = from.totalNodes;
    to.headerSector = uint32_t(from.headerSector);
    to.nodeSize = from.nodeSize;
    to.maxKeyLength = from.maxKeyLength;
    to.numRecords = from.numRecords;
}

void fromTree(const SCANTREEFIELDS &from, BTREEHEADERFIELDS &to, uint64_t sectorBytes)
{
    to = BTREEHEADERFIELDS();
    to.rootNode = from.rootNode;
    to.firstLeafNode = from.firstLeafNode;
    to.lastLeafNode = from.lastLeafNode;
    to.bLink = from.bLink;
    to.totalNodes = from.totalNodes;
    to.headerSector = from.headerSector;
    to.headerByte = uint64_t(from.headerSector) * sectorBytes;
    to.nodeSize = from.nodeSize;
    to.maxKeyLength = from.maxKeyLength;
    to.numRecords = from.numRecords;
}

// Reads and checks a whole file. The header is checked first, from its own
// bytes, so that a large file of another kind, or one larger than its counts
// allow, is never read whole.
bool readScanInfo(const QString &path, SCANINFOCONTENTS &contents, QString *error)
{
    QFile file;
    QString why;
    if (!OpenChosenFile(file, path, &why))
        return fail(error, QCoreApplication::translate("ScanInfoFile", "The file cannot be opened: %1").arg(why));
    return ReadScanInfoFile(file, contents, error);
}

EXTENTNODE *extentList(const std::vector<EXTENTRECORD> &records, EXTENTNODE **tail)
{
    EXTENTNODE *head = nullptr;
    *tail = nullptr;
    for (const EXTENTRECORD &record : records) {
        EXTENTNODE *node = NewExtentNode(record.startBlock, record.blockCount);
        if (!node)
            break;
        (*tail ? (*tail)->next : head) = node;
        *tail = node;
    }
    return head;
}

uint32_t countOf(const EXTENTNODE *list)
{
    uint32_t n = 0;
    for (; list; list = list->next)
        ++n;
    return n;
}

} // namespace

bool QMacFileSysThread::WriteScanInfoFile(const DRIVEINFO *source, const QString &path, int diskNumber,
                                          const QString &devicePath, const uint8_t *nameBlock, QString *error)
{
    LogSavingScanInformation(path);
    QString reason;
    const bool written = [&] {
        if (isRunning())
            return fail(&reason, tr("a scan is still running"));

        SCANINFOHEADER h;
        h.mode = QuickRecoveryMode ? ScanModeQuick
                 : AdvanceRecoveryMode ? ScanModeAdvance
                 : DeletedFileRecoveryMode ? ScanModeDeletedFile : ScanModeNone;
        const bool hfsScan = h.mode == ScanModeQuick || h.mode == ScanModeAdvance;

        const QByteArray device = QFile::encodeName(devicePath);
        // A cut path could name another device or file.
        if (device.size() >= int(ScanInfoDevicePathSize) || device.contains('\0'))
            return fail(&reason, tr("the path of the source, %1, is longer than the %2 bytes a scan file can hold")
                                     .arg(devicePath)
                                     .arg(ScanInfoDevicePathSize - 1));
        copyText(h.devicePath, sizeof h.devicePath, device);
        uint8_t block[ScanInfoNameBlockSize] = {};
        if (nameBlock)
            std::memcpy(block, nameBlock, sizeof block);
        block[ScanInfoNameBlockSize - 1] = 0;
        copyText(h.volumeName, sizeof h.volumeName, QByteArray(reinterpret_cast<const char *>(block)));

        const uint32_t sectorBytes = CurrentSectorSize;
        if (sectorBytes != 512 && sectorBytes != 1024 && sectorBytes != 2048 && sectorBytes != 4096)
            return fail(&reason, tr("the sector size %1 cannot be stored").arg(sectorBytes));
        h.sectorSize = sectorBytes;

        // The geometry of an HFS listing must be stored whole; a raw listing
        // does not use it, and keeps only what fits.
        auto fits = [&](uint64_t value, uint64_t limit, const QString &what, uint32_t &out) {
            if (value <= limit) {
                out = uint32_t(value);
                return true;
            }
            out = 0;
            return !hfsScan ? true : fail(&reason, tr("the %1 %2 does not fit the scan file").arg(what).arg(value));
        };
        uint32_t spb = 0;
        if (!fits(SectorsPerBlock, 0xFFFF, tr("sectors per block"), spb)
            || !fits(VolumeStartSector, UINT32_MAX, tr("volume start sector"), h.volumeStartSector)
            || !fits(ScanTotalSectors, UINT32_MAX, tr("sector count"), h.totalSectors)
            || !fits(m_extentsHeader.headerSector, UINT32_MAX, tr("extents header sector"),
                     h.extentsTree.headerSector)
            || !fits(m_catalogHeader.headerSector, UINT32_MAX, tr("catalog header sector"),
                     h.catalogTree.headerSector))
            return false;
        h.sectorsPerBlock = uint16_t(spb);
        const uint32_t extentsHeaderSector = h.extentsTree.headerSector;
        const uint32_t catalogHeaderSector = h.catalogTree.headerSector;
        toTree(m_extentsHeader, h.extentsTree);
        toTree(m_catalogHeader, h.catalogTree);
        h.extentsTree.headerSector = extentsHeaderSector;
        h.catalogTree.headerSector = catalogHeaderSector;

        h.diskNumber = uint32_t(diskNumber);
        h.plainHfs = source ? source->plainHfs : PlainHfsVolume;
        h.foundFolderCount = FoundFolderCount;
        h.foundFileCount = FoundFileCount;
        h.foundBytes = FoundBytesTotal;
        std::memcpy(h.volumeHeader, VolumeHeaderCopy, sizeof h.volumeHeader);
        std::memcpy(h.masterDirectoryBlock, m_mdb, sizeof h.masterDirectoryBlock);
        // The header's extents may reach past the volume (a partition entry
        // shorter than the volume, a wild extent, a fragment rounded up to a
        // whole block): only what lies inside is kept, so the file opens again.
        std::vector<EXTENTRECORD> extentsExtents, catalogExtents;
        if (hfsScan) {
            if (!h.sectorsPerBlock)
                return fail(&reason, tr("the volume has no allocation block size"));
            extentsExtents = ScanInfoExtentsInsideVolume(ExtentsFileExtentList, h);
            catalogExtents = ScanInfoExtentsInsideVolume(CatalogExtentList, h);
        } else {
            for (const EXTENTNODE *e = ExtentsFileExtentList; e; e = e->next)
                extentsExtents.push_back({e->startBlock, e->blockCount});
            for (const EXTENTNODE *e = CatalogExtentList; e; e = e->next)
                catalogExtents.push_back({e->startBlock, e->blockCount});
        }
        h.extentsExtentCount = uint32_t(extentsExtents.size());
        h.catalogExtentCount = uint32_t(catalogExtents.size());
        if (QuickRecoveryMode && source && source->mapEntryCount && source->hfsBaseSector) {
            h.mapEntryCount = source->mapEntryCount;
            h.hfsBaseSector = source->hfsBaseSector;
        }
        m_clock = QDateTime::currentDateTime();
        copyText(h.dateText, sizeof h.dateText,
                 (m_clock.date().toString(Qt::TextDate) + QStringLiteral(" , ") + m_clock.time().toString(Qt::TextDate))
                     .toLatin1());

        std::vector<const DRIVEINFO *> drives;
        for (const DRIVEINFO *r = DriveListHead; r; r = r->next)
            drives.push_back(r);
        if (drives.size() > ScanInfoMaxDriveRecords)
            return fail(&reason, tr("the drive list holds %1 records; a scan file holds at most %2")
                                     .arg(drives.size())
                                     .arg(ScanInfoMaxDriveRecords));
        h.driveCount = uint8_t(drives.size());

        const QList<TREEITEM *> items = ResultItemSnapshot();
        // FolderItemCounter counts every item of an HFS scan, but not of a
        // raw or a loaded one; the loader bounds the file's size by this count.
        h.folderItemCounter = uint32_t(items.size());
        for (const TREEITEM *item : items)
            if (item->info.startSector > UINT32_MAX)
                return fail(&reason, tr("%1 starts at sector %2, past what a scan file can hold")
                                         .arg(TreeItemName(item))
                                         .arg(item->info.startSector));

        // What the loader refuses is never written: the header is checked by
        // the loader's own rules first.
        QByteArray out = ScanInfoHeaderToBytes(h);
        {
            SCANINFOHEADER check;
            QString refusal;
            if (!CheckScanInfoHeader(out.constData(), size_t(out.size()),
                                     uint64_t(ScanInfoHeaderSectors) * sectorBytes, check, &refusal))
                return fail(&reason, refusal);
        }
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return fail(&reason, file.errorString());
        out.append(QByteArray(int(ScanInfoHeaderSectors * sectorBytes - ScanInfoHeaderSize), '\0'));
        out.append(reinterpret_cast<const char *>(block), sizeof block);
        char extent[ScanExtentRecordSize] = {};
        for (const std::vector<EXTENTRECORD> *list : {&extentsExtents, &catalogExtents}) {
            for (const EXTENTRECORD &e : *list) {
                qToLittleEndian<uint32_t>(e.startBlock, extent);
                qToLittleEndian<uint32_t>(e.blockCount, extent + 4);
                out.append(extent, sizeof extent);
            }
        }
        for (const DRIVEINFO *r : drives)
            out.append(DriveInfoToBytes(*r, 0));
        for (const TREEITEM *item : items) {
            // A raw find keeps how its size is known: whether the source's end cut it.
            out.append(ScanItemToBytes(*item, h.mode == ScanModeDeletedFile && item->info.kind == ItemKindFile));
            if (out.size() >= WriteChunk) {
                if (file.write(out) != out.size())
                    return fail(&reason, file.errorString());
                out.clear();
            }
        }
        if (file.write(out) != out.size())
            return fail(&reason, file.errorString());
        if (!file.commit())
            return fail(&reason, file.errorString());
        return true;
    }();

    if (!written) {
        LogScanInfoFailed(reason);
        return fail(error, reason);
    }
    LogSaveScanCompleted();
    emit SaveScanProcessCompleteInfo();
    return true;
}

bool QMacFileSysThread::SaveListingScanFile(const DRIVEINFO *source, const QString &path, bool volumeName,
                                            QString *error)
{
    QString name;
    QString other;
    if (source) {
        name = QString::fromUtf8(TextField(volumeName ? source->volumeName : source->displayName));
        other = QString::fromUtf8(TextField(volumeName ? source->displayName : source->volumeName));
    }
    // A scan without a name could not be resumed.
    if (name.isEmpty())
        name = other;
    if (name.isEmpty()) {
        const QByteArray read8 =
            !SelectedDevicePath.isEmpty() || !source ? SelectedDevicePath : TextField(source->devicePath);
        const QString read = QFile::decodeName(read8);
        name = read.mid(read.lastIndexOf(QLatin1Char('/')) + 1);
    }
    // The first bytes that fit with the block's zero, never half a character.
    QByteArray bytes = name.toUtf8();
    if (bytes.size() >= int(ScanInfoNameBlockSize)) {
        int end = int(ScanInfoNameBlockSize) - 1;
        while (end > 0 && (uchar(bytes.at(end)) & 0xC0) == 0x80)
            --end;
        bytes.truncate(end);
    }
    uint8_t block[ScanInfoNameBlockSize] = {};
    std::memcpy(block, bytes.constData(), size_t(bytes.size()));

    const QString devicePath = source ? QString::fromUtf8(TextField(source->devicePath))
                                      : QFile::decodeName(SelectedDevicePath);
    int diskNumber = 0;
    const QRegularExpressionMatch disk = QRegularExpression(QStringLiteral("disk(\\d+)")).match(devicePath);
    if (disk.hasMatch())
        diskNumber = disk.captured(1).toInt();
    return WriteScanInfoFile(source, path, diskNumber, devicePath, block, error);
}

bool QMacFileSysThread::ReadScanInfoHeader(const QString &path)
{
    ScanInfoPath = path;
    m_lastScanInfoError.clear();
    m_lastScanInfoSourceKnown = false;
    SCANINFOCONTENTS contents;
    if (path.isEmpty())
        return false;
    {
        // A file that cannot be opened is no verdict on its contents.
        QFile file;
        if (!OpenChosenFile(file, path, &m_lastScanInfoError))
            return false;
    }
    if (!readScanInfo(path, contents, &m_lastScanInfoError)) {
        emit NotValidFile(path);
        return false;
    }
    m_lastScanInfoSourceKnown = ScanInfoListingSource(contents, &m_lastScanInfoSource);
    ScanInfoDriveText = QString::fromUtf8(TextField(contents.header.volumeName));
    ScanInfoDateText = QString::fromLatin1(TextField(contents.header.dateText));
    ScanInfoHeaderField = contents.header.sectorSize;
    return !ScanInfoDriveText.isEmpty() && !ScanInfoDateText.isEmpty() && ScanInfoHeaderField != 0;
}

void QMacFileSysThread::LoadScanInfoFile(const QString &path)
{
    LogOpenUsingScanInformation();
    // The file may have changed since the resume page checked it: it is
    // checked again, whole, before anything shown or kept is replaced.
    SCANINFOCONTENTS contents;
    QString reason;
    if (!readScanInfo(path, contents, &reason)) {
        m_lastScanInfoError = reason;
        LogScanInfoFailed(reason);
        emit ScanInfoRefused(path, reason);
        return;
    }
    ApplyScanInfo(contents);
    if (!AbortRequested && (m_loadedMode == ScanModeQuick || m_loadedMode == ScanModeAdvance))
        ReadUsedBlocksOfLoadedVolume();

    if (AbortRequested)
        LogProcessAborted();
    else
        LogSaveScanCompleted();
    emit SetExpandedTree();
}

void QMacFileSysThread::ApplyScanInfo(SCANINFOCONTENTS &c)
{
    const SCANINFOHEADER &h = c.header;
    CurrentSectorSize = h.sectorSize;
    ScanInfoHeaderField = h.sectorSize;
    m_placedList.clear();
    m_placedRows.clear();
    m_folderList.clear();
    m_collectedIds.clear();
    m_listedIds.clear();
    m_fragments.clear();
    m_catalogFromFragments = false;
    ClearResultItemList();

    const QByteArray device = TextField(h.devicePath);
    SelectedDevicePath = device;
    std::memset(m_sourcePath, 0, sizeof m_sourcePath);
    CopyTextField(m_sourcePath, device);
    // Where the scanned source's sectors ended (UINT64_MAX: not known).
    uint64_t scannedEnd = UINT64_MAX;
    {
        // Continue has checked the source against what the file says it
        // held; it is noted as it is now, so that later checks also know it
        // by its identity, and by the scan's own volume and image.
        LISTINGSOURCE stored;
        ScanInfoListingSource(c, &stored);
        QString reason;
        QString changed;
        if (CheckListingSource(stored, &reason, &changed) && !changed.isEmpty())
            LogSourceChanged(changed);
        const SOURCESTATE scanned = NoteScannedSource(device, &stored.scanned);
        m_sourceEndByte = scanned.path.isEmpty() ? UINT64_MAX : scanned.bytes;
        if (!stored.scanned.path.isEmpty())
            scannedEnd = stored.scanned.bytes;
        else if (!scanned.path.isEmpty())
            scannedEnd = scanned.bytes;
    }
    m_loadedMode = h.mode;
    SectorsPerBlock = h.sectorsPerBlock;
    VolumeStartSector = h.volumeStartSector;
    ScanTotalSectors = h.totalSectors;
    m_totalSectors = h.totalSectors;
    PlainHfsVolume = h.plainHfs;
    FolderItemCounter = h.folderItemCounter;
    FoundFolderCount = h.foundFolderCount;
    FoundFileCount = h.foundFileCount;
    FoundBytesTotal = h.foundBytes;
    m_folderCount = h.foundFolderCount;
    fromTree(h.extentsTree, m_extentsHeader, h.sectorSize);
    fromTree(h.catalogTree, m_catalogHeader, h.sectorSize);
    ExtentsRootNode = h.extentsTree.rootNode;
    ExtentsNodeSize = h.extentsTree.nodeSize;
    std::memcpy(VolumeHeaderCopy, h.volumeHeader, sizeof h.volumeHeader);
    std::memcpy(m_mdb, h.masterDirectoryBlock, sizeof m_mdb);
    std::memcpy(m_nameBlock, c.nameBlock, sizeof m_nameBlock);

    // A plain HFS volume is read from its HFS base sector; the header keeps
    // it only for a mapped volume of a Quick Recovery, else the scanned
    // volume's own drive record says it.
    m_hfsBaseSector = ScanInfoHfsBaseSector(c);

    emit ProgressResetForFileEntry();
    emit MaximumProgressForFileEntry(ulong(PlainHfsVolume ? HostField32(m_mdb, MdbDirCnt) : h.foundFolderCount));

    FreeExtentList(ExtentsFileExtentList);
    FreeExtentList(CatalogExtentList);
    ExtentsFileExtentList = extentList(c.extentsExtents, &m_extentsExtentTail);
    CatalogExtentList = extentList(c.catalogExtents, &m_catalogExtentTail);
    m_extentsExtentCount = countOf(ExtentsFileExtentList);
    m_catalogExtentCount = countOf(CatalogExtentList);

    // Records of the old list stay alive: the windows of earlier scans hold them.
    DRIVEINFO *head = nullptr;
    DRIVEINFO *tail = nullptr;
    for (const DRIVEINFO &stored : c.drives) {
        DRIVEINFO *record = NewDriveRecord();
        *record = stored;
        record->next = nullptr;
        (tail ? tail->next : head) = record;
        tail = record;
    }
    RetireDriveList();
    DriveListHead = head;
    DriveListTail = tail;

    FolderItemCounter = 0;
    FoundFolderCount = 0;
    FoundFileCount = 0;
    FoundBytesTotal = 0;
    ProgressStepCounter = 0;

    bool rootMade = false;
    for (const SCANINFOITEM &item : c.items) {
        if (Stopping())
            break;
        if (item.info.kind == ItemKindFolder) {
            QTreeWidgetItem *row = nullptr;
            if (!rootMade) {
                // The first folder stands for the volume root, shown as "Root".
                rootMade = true;
                row = RequestLoadedRoot();
                ParentTreeItem = row;
            } else {
                // The writer stores every folder after its parent; one whose
                // parent was not loaded before it has no place in the tree.
                const auto parent = m_placedRows.constFind(item.info.parentId);
                if (parent == m_placedRows.cend())
                    continue;
                ParentTreeItem = parent.value();
                row = RequestFolderItem(item.info, item.name);
            }
            if (Stopping())
                break;
            Place(item.info.itemId, row);
            continue;
        }
        if (++ProgressStepCounter % 1000 == 0) {
            ProgressStepCounter = 0;
            emit TotalFilesFolderForOpenUsingScan(FormatTotalsText(FoundBytesTotal, FoundFileCount, FoundFolderCount));
        }
        ++FoundFileCount;
        FoundBytesTotal += item.info.dataSize;
        ITEMINFO info = item.info;
        // A find is cut where the scan found it cut, as its record says. A
        // file of an earlier writer keeps no size kind: a find of it that
        // ends where the scan saw its source end (its last whole sector or
        // its last byte) is taken as cut there.
        if (h.mode == ScanModeDeletedFile && !item.sizeKindKept && scannedEnd != UINT64_MAX
            && RawFindEndByte(info, h.sectorSize) != 0
            && (RawFindEndByte(info, h.sectorSize) == scannedEnd / h.sectorSize * h.sectorSize
                || RawFindEndByte(info, h.sectorSize) == scannedEnd))
            info.sizeMeasured = RawSizeCutAtSourceEnd;
        AppendResultItem(info, item.name);
    }

    if (h.mode == ScanModeQuick || h.mode == ScanModeAdvance) {
        HfsListing = 1;
        RawListing = 0;
    } else if (h.mode == ScanModeDeletedFile) {
        RawListing = 1;
        HfsListing = 0;
    }
}
