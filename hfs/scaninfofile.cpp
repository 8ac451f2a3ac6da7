/*
 * Writes and reads the scan-information file. The file is laid out as a fixed little-endian header
 * at the offsets below, padded out to ScanInfoHeaderSectors sectors of the file's own sector size.
 * After it come a name block, the extents-overflow and then the catalog extent records, the drive
 * records, and a run of items; each item is a unit count, a fixed record and a zero-ended UTF-16
 * name. ScanInfoHeaderToBytes and ScanItemToBytes write the parts. ReadScanInfoFile checks the
 * header through CheckScanInfoHeader, bounds each count by the bytes left before reading past it,
 * and pulls bytes through PieceReader, so the file is never held whole. The remaining functions
 * derive values from loaded contents: extents trimmed to the volume, the HFS base sector, and the
 * source a listing needs.
 */
#include "hfs/scaninfofile.h"

#include "hfs/volumeidentity.h"
#include "media/byteview.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QIODevice>
#include <QtEndian>
#include <algorithm>
#include <cstring>

// Both texts are written and compared with their terminating zero, since sizeof counts it; the
// static_assert below makes a changed text fail to compile instead of shifting the fields after
// it.
const char ScanInfoSignatureText[24] = "MZIPODRECOVERYSCANFILE1";
const char ScanInfoMakerText[37] = "Morvane Zandrel iPod Recovery - Scan";

static_assert(sizeof(ScanInfoSignatureText) == 24 && sizeof(ScanInfoMakerText) == 37,
              "the identification texts fill their fields");

namespace {

// Offsets of the header.
enum : size_t {
    // Byte offsets in the header; each field's width is set by the put or get call that uses it,
    // so moving an offset makes files already written unreadable.
    OffDiskNumber = 0,
    OffSectorsPerBlock = 6,
    OffVolumeStart = 8,
    OffTotalSectors = 12,
    OffPlainHfs = 16,
    OffFolderItemCounter = 20,
    OffFolderCount = 24,
    OffFileCount = 28,
    OffVolumeHeader = 32,
    OffMdb = 544,
    OffFoundBytes = 708,
    OffDriveCount = 732,
    OffSignature = 733,
    OffMaker = 765,
    OffExtentsTree = 896,
    OffExtentsHeaderSector = 916,
    OffCatalogTree = 920,
    OffCatalogHeaderSector = 940,
    OffNodeFields = 944,
    OffExtentsExtentCount = 956,
    OffCatalogExtentCount = 960,
    OffMapEntryCount = 964,
    OffHfsBaseSector = 968,
    OffMode = 973,
    OffDevicePath = 974,
    OffVolumeName = 1102,
    OffDateText = 1359,
    OffSectorSize = 1424,
};

// Set in an item's size-kind byte when the writer kept the size kind there;
// files of earlier writers hold 0.
constexpr uint8_t SizeKindKept = 0x80;

// Offsets of an item record.
enum : size_t {
    // Offsets in an item record; each extent list is eight 12-byte slots, so the data extents take
    // 72..167 and the resource extents 168..263, just before the Finder info.
    ItemCheckState = 0,
    ItemKind = 1,
    ItemSizeKind = 2,      // a spare byte: SizeKindKept with the raw find's size kind, else 0
    ItemCreation = 8,
    ItemModification = 12,
    ItemDataSize = 16,
    ItemResourceSize = 24,
    ItemParent = 32,
    ItemId = 36,
    ItemStartSector = 40,
    ItemPreviewOffset = 44,
    ItemPreviewLength = 52,
    ItemDataExtents = 72,
    ItemResourceExtents = 168,
    ItemFinderInfo = 264,
};

// No bounds check: the caller sizes out first, and offset plus sizeof(T) must lie inside it.
template <typename T> void put(QByteArray &out, size_t offset, T value)
{
    qToLittleEndian(value, out.data() + offset);
}

void putBytes(QByteArray &out, size_t offset, const void *bytes, size_t width)
{
    std::memcpy(out.data() + offset, bytes, width);
}

void putTree(QByteArray &out, size_t offset, const SCANTREEFIELDS &tree)
{
    put<uint32_t>(out, offset, tree.rootNode);
    put<uint32_t>(out, offset + 4, tree.firstLeafNode);
    put<uint32_t>(out, offset + 8, tree.lastLeafNode);
    put<uint32_t>(out, offset + 12, tree.bLink);
    put<uint32_t>(out, offset + 16, tree.totalNodes);
}

void getTree(const ByteView &in, size_t offset, SCANTREEFIELDS &tree)
{
    tree.rootNode = in.le32(offset);
    tree.firstLeafNode = in.le32(offset + 4);
    tree.lastLeafNode = in.le32(offset + 8);
    tree.bLink = in.le32(offset + 12);
    tree.totalNodes = in.le32(offset + 16);
}

// The last byte is forced to zero, so the field is a terminated string even when the file's bytes
// run to its end.
void getText(const ByteView &in, size_t offset, char *field, size_t width)
{
    in.copy(offset, field, width);
    field[width - 1] = 0;
}

// Writes only the first 8 bytes of each 12-byte slot; the other 4 stay as out was made (zero
// here). Slot 3, for example, starts at offset + 36.
void putExtents(QByteArray &out, size_t offset, const EXTENTRECORD *extents)
{
    for (int i = 0; i < 8; ++i) {
        put<uint32_t>(out, offset + 12 * size_t(i), extents[i].startBlock);
        put<uint32_t>(out, offset + 12 * size_t(i) + 4, extents[i].blockCount);
    }
}

void getExtents(const ByteView &in, size_t offset, EXTENTRECORD *extents)
{
    for (int i = 0; i < 8; ++i) {
        extents[i].startBlock = in.le32(offset + 12 * size_t(i));
        extents[i].blockCount = in.le32(offset + 12 * size_t(i) + 4);
    }
}

QString tr(const char *text)
{
    return QCoreApplication::translate("ScanInfoFile", text);
}

// Stores the reason only when the caller asked for one, and returns false so that a check can end
// with return fail(...).
bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

bool isSectorSize(uint32_t size)
{
    return size == 512 || size == 1024 || size == 2048 || size == 4096;
}

// The allocation blocks the scanned volume holds, for the extent checks.
uint64_t volumeBlocks(const SCANINFOHEADER &h)
{
    // A zero block size gives 0 blocks, so every extent with a nonzero end then fails
    // extentsInside; 1000 sectors at 8 per block give 125 blocks.
    return h.sectorsPerBlock ? uint64_t(h.totalSectors) / h.sectorsPerBlock : 0;
}

bool extentsInside(const std::vector<EXTENTRECORD> &extents, uint64_t blocks)
{
    // Sums in 64 bits so start plus count cannot wrap. An extent ending exactly at the last block
    // passes: start 120, count 5, with 125 blocks.
    for (const EXTENTRECORD &e : extents)
        if (uint64_t(e.startBlock) + e.blockCount > blocks)
            return false;
    return true;
}

} // namespace

QByteArray ScanInfoHeaderToBytes(const SCANINFOHEADER &h)
{
    // The buffer starts zeroed, so each byte no field writes, such as the gaps between offsets,
    // stays zero.
    QByteArray out(int(ScanInfoHeaderSize), '\0');
    put<uint32_t>(out, OffDiskNumber, h.diskNumber);
    put<uint16_t>(out, OffSectorsPerBlock, h.sectorsPerBlock);
    put<uint32_t>(out, OffVolumeStart, h.volumeStartSector);
    put<uint32_t>(out, OffTotalSectors, h.totalSectors);
    out[int(OffPlainHfs)] = char(h.plainHfs);
    put<uint32_t>(out, OffFolderItemCounter, h.folderItemCounter);
    put<uint32_t>(out, OffFolderCount, h.foundFolderCount);
    put<uint32_t>(out, OffFileCount, h.foundFileCount);
    putBytes(out, OffVolumeHeader, h.volumeHeader, sizeof h.volumeHeader);
    putBytes(out, OffMdb, h.masterDirectoryBlock, sizeof h.masterDirectoryBlock);
    put<uint64_t>(out, OffFoundBytes, h.foundBytes);
    // Bytes 724 to 731 are two zero words; the rest of 716..731 stays zero.
    put<uint32_t>(out, 724, 0);
    put<uint32_t>(out, 728, 0);
    out[int(OffDriveCount)] = char(h.driveCount);
    putBytes(out, OffSignature, ScanInfoSignatureText, sizeof ScanInfoSignatureText);
    putBytes(out, OffMaker, ScanInfoMakerText, sizeof ScanInfoMakerText);
    putTree(out, OffExtentsTree, h.extentsTree);
    // The header sector of each tree follows that tree's 20 bytes of fields (896 + 20 = 916),
    // apart from putTree.
    put<uint32_t>(out, OffExtentsHeaderSector, h.extentsTree.headerSector);
    putTree(out, OffCatalogTree, h.catalogTree);
    put<uint32_t>(out, OffCatalogHeaderSector, h.catalogTree.headerSector);
    // The node fields of both trees are six 16-bit words at 944..955: extents size, key length and
    // record count, then the same for the catalog.
    put<uint16_t>(out, OffNodeFields, h.extentsTree.nodeSize);
    put<uint16_t>(out, OffNodeFields + 2, h.extentsTree.maxKeyLength);
    put<uint16_t>(out, OffNodeFields + 4, h.extentsTree.numRecords);
    put<uint16_t>(out, OffNodeFields + 6, h.catalogTree.nodeSize);
    put<uint16_t>(out, OffNodeFields + 8, h.catalogTree.maxKeyLength);
    put<uint16_t>(out, OffNodeFields + 10, h.catalogTree.numRecords);
    put<uint32_t>(out, OffExtentsExtentCount, h.extentsExtentCount);
    put<uint32_t>(out, OffCatalogExtentCount, h.catalogExtentCount);
    put<uint32_t>(out, OffMapEntryCount, h.mapEntryCount);
    put<uint32_t>(out, OffHfsBaseSector, h.hfsBaseSector);
    out[int(OffMode)] = char(h.mode);
    // Each text keeps its last byte zero.
    putBytes(out, OffDevicePath, h.devicePath, sizeof h.devicePath - 1);
    putBytes(out, OffVolumeName, h.volumeName, sizeof h.volumeName - 1);
    putBytes(out, OffDateText, h.dateText, sizeof h.dateText - 1);
    put<uint32_t>(out, OffSectorSize, h.sectorSize);
    return out;
}

// Reads only the first ScanInfoHeaderSize bytes and resets h first, so fields the file lacks keep
// their defaults. The signature and maker are neither stored in h nor checked here;
// CheckScanInfoHeader does that.
bool ScanInfoHeaderFromBytes(const char *bytes, size_t length, SCANINFOHEADER &h)
{
    if (!bytes || length < ScanInfoHeaderSize)
        return false;
    const ByteView in(bytes, ScanInfoHeaderSize);
    h = SCANINFOHEADER();
    h.diskNumber = in.le32(OffDiskNumber);
    h.sectorsPerBlock = in.le16(OffSectorsPerBlock);
    h.volumeStartSector = in.le32(OffVolumeStart);
    h.totalSectors = in.le32(OffTotalSectors);
    h.plainHfs = in.u8(OffPlainHfs);
    h.folderItemCounter = in.le32(OffFolderItemCounter);
    h.foundFolderCount = in.le32(OffFolderCount);
    h.foundFileCount = in.le32(OffFileCount);
    in.copy(OffVolumeHeader, h.volumeHeader, sizeof h.volumeHeader);
    in.copy(OffMdb, h.masterDirectoryBlock, sizeof h.masterDirectoryBlock);
    h.foundBytes = in.le64(OffFoundBytes);
    h.driveCount = in.u8(OffDriveCount);
    getTree(in, OffExtentsTree, h.extentsTree);
    h.extentsTree.headerSector = in.le32(OffExtentsHeaderSector);
    getTree(in, OffCatalogTree, h.catalogTree);
    h.catalogTree.headerSector = in.le32(OffCatalogHeaderSector);
    h.extentsTree.nodeSize = in.le16(OffNodeFields);
    h.extentsTree.maxKeyLength = in.le16(OffNodeFields + 2);
    h.extentsTree.numRecords = in.le16(OffNodeFields + 4);
    h.catalogTree.nodeSize = in.le16(OffNodeFields + 6);
    h.catalogTree.maxKeyLength = in.le16(OffNodeFields + 8);
    h.catalogTree.numRecords = in.le16(OffNodeFields + 10);
    h.extentsExtentCount = in.le32(OffExtentsExtentCount);
    h.catalogExtentCount = in.le32(OffCatalogExtentCount);
    h.mapEntryCount = in.le32(OffMapEntryCount);
    h.hfsBaseSector = in.le32(OffHfsBaseSector);
    h.mode = in.u8(OffMode);
    getText(in, OffDevicePath, h.devicePath, sizeof h.devicePath);
    getText(in, OffVolumeName, h.volumeName, sizeof h.volumeName);
    getText(in, OffDateText, h.dateText, sizeof h.dateText);
    h.sectorSize = in.le32(OffSectorSize);
    return true;
}

bool ScanInfoSignaturesMatch(const char *bytes, size_t length)
{
    const ByteView in(bytes, length);
    // Both texts are compared including their terminating zero.
    return in.matches(OffSignature, ScanInfoSignatureText, sizeof ScanInfoSignatureText)
           && in.matches(OffMaker, ScanInfoMakerText, sizeof ScanInfoMakerText);
}

// With keepSizeKind false the size-kind byte stays zero, as in files of earlier writers; otherwise
// a size kind of 2 is stored as 0x82.
QByteArray ScanItemRecordToBytes(const ITEMINFO &info, bool keepSizeKind)
{
    QByteArray out(int(ScanItemRecordSize), '\0');
    out[int(ItemCheckState)] = char(info.checkState);
    out[int(ItemKind)] = char(info.kind);
    if (keepSizeKind)
        out[int(ItemSizeKind)] = char(SizeKindKept | info.sizeMeasured);
    put<uint32_t>(out, ItemCreation, info.creationDate);
    put<uint32_t>(out, ItemModification, info.modificationDate);
    put<uint64_t>(out, ItemDataSize, info.dataSize);
    put<uint64_t>(out, ItemResourceSize, info.resourceSize);
    put<uint32_t>(out, ItemParent, info.parentId);
    put<uint32_t>(out, ItemId, info.itemId);
    put<uint32_t>(out, ItemStartSector, uint32_t(info.startSector));
    put<uint32_t>(out, ItemPreviewOffset, info.previewOffset);
    put<uint32_t>(out, ItemPreviewLength, info.previewLength);
    putExtents(out, ItemDataExtents, info.dataExtents);
    putExtents(out, ItemResourceExtents, info.resourceExtents);
    putBytes(out, ItemFinderInfo, info.finderInfo, sizeof info.finderInfo);
    return out;
}

bool ScanItemRecordFromBytes(const char *bytes, size_t length, ITEMINFO &info, bool *sizeKindKept)
{
    if (!bytes || length < ScanItemRecordSize)
        return false;
    const ByteView in(bytes, ScanItemRecordSize);
    // Zeroing first leaves sizeMeasured 0 whenever the file did not keep a size kind.
    std::memset(static_cast<void *>(&info), 0, sizeof info);
    info.checkState = in.u8(ItemCheckState);
    info.kind = in.u8(ItemKind);
    info.creationDate = in.le32(ItemCreation);
    info.modificationDate = in.le32(ItemModification);
    info.dataSize = in.le64(ItemDataSize);
    info.resourceSize = in.le64(ItemResourceSize);
    info.parentId = in.le32(ItemParent);
    info.itemId = in.le32(ItemId);
    info.startSector = in.le32(ItemStartSector);
    info.previewOffset = in.le32(ItemPreviewOffset);
    info.previewLength = in.le32(ItemPreviewLength);
    getExtents(in, ItemDataExtents, info.dataExtents);
    getExtents(in, ItemResourceExtents, info.resourceExtents);
    in.copy(ItemFinderInfo, info.finderInfo, sizeof info.finderInfo);
    // The flag bit is stripped from the value: 0x82 gives kept and size kind 2, 0x00 gives not
    // kept and leaves the zeroed value.
    const uint8_t sizeKind = in.u8(ItemSizeKind);
    const bool kept = (sizeKind & SizeKindKept) != 0;
    if (kept)
        info.sizeMeasured = uint8_t(sizeKind & ~SizeKindKept);
    if (sizeKindKept)
        *sizeKindKept = kept;
    return true;
}

// An item is one count byte (name units plus the terminator), the fixed record, the name in
// little-endian UTF-16, and two zero bytes.
QByteArray ScanItemToBytes(const TREEITEM &item, bool keepSizeKind)
{
    qsizetype units = 0;
    // Counts units up to the first zero or the field's end.
    while (units < TreeItemNameUnits && item.name[units] != 0)
        ++units;
    // Keeps units plus terminator within ScanInfoMaxNameUnits: with a limit of 100, a 300-unit
    // name keeps 99 units, or 98 when unit index 98 is a high surrogate.
    if (units > qsizetype(ScanInfoMaxNameUnits) - 1) {
        units = ScanInfoMaxNameUnits - 1;
        // Half a pair would not be a character.
        if (QChar::isHighSurrogate(item.name[units - 1]))
            --units;
    }
    QByteArray out;
    out.reserve(int(1 + ScanItemRecordSize + 2 * (units + 1)));
    // The count includes the terminator, which is why the reader refuses a count of 0 and expects
    // the last unit to be zero.
    out.append(char(units + 1));
    out.append(ScanItemRecordToBytes(item.info, keepSizeKind));
    char unit[2];
    for (qsizetype i = 0; i < units; ++i) {
        qToLittleEndian<uint16_t>(item.name[i], unit);
        out.append(unit, 2);
    }
    out.append(2, '\0');
    return out;
}

// The order matters. The signatures are tested before anything is parsed, and the sector size
// before it multiplies the header's sector count. The largest-file bound comes last, since it
// needs every count.
bool CheckScanInfoHeader(const char *bytes, size_t length, uint64_t fileSize, SCANINFOHEADER &header,
                         QString *error)
{
    if (!bytes || length < ScanInfoHeaderSize || fileSize < ScanInfoHeaderSize)
        return fail(error, tr("The file is too short to hold scan information."));
    if (!ScanInfoSignaturesMatch(bytes, length))
        return fail(error, tr("The file was not written by Morvane Zandrel iPod Recovery."));
    // Cannot fail here: bytes and length were checked above.
    ScanInfoHeaderFromBytes(bytes, length, header);
    if (!isSectorSize(header.sectorSize))
        return fail(error, tr("Its sector size %1 is not a power of two from 512 to 4096.").arg(header.sectorSize));
    // The header spans ScanInfoHeaderSectors sectors of the file's own size, so a file with
    // 4096-byte sectors must be that many times 4096 bytes long at least.
    if (uint64_t(ScanInfoHeaderSectors) * header.sectorSize > fileSize)
        return fail(error, tr("The file ends inside its header."));
    if (header.mode > ScanModeDeletedFile)
        return fail(error, tr("Its scan mode %1 is unknown.").arg(header.mode));
    if (header.plainHfs > 1)
        return fail(error, tr("Its volume kind %1 is unknown.").arg(header.plainHfs));
    if ((header.mode == ScanModeQuick || header.mode == ScanModeAdvance) && header.sectorsPerBlock == 0)
        return fail(error, tr("Its volume has no allocation block size."));
    // A file larger than its counts allow is refused, which also bounds how long the item loop of
    // the reader can run.
    const uint64_t largest = ScanInfoLargestFile(header);
    if (fileSize > largest)
        return fail(error, tr("The file holds %1 bytes, more than the %2 its header's counts allow.")
                               .arg(fileSize)
                               .arg(largest));
    return true;
}

// Takes the larger of the stored counter and the totals; a counter of 0 with 12 folders and 250
// files gives 263.
uint64_t ScanInfoItemLimit(const SCANINFOHEADER &h)
{
    // Files of earlier writers count their items only in the totals: the
    // root, each folder and each file.
    return std::max<uint64_t>(h.folderItemCounter, 1ull + h.foundFolderCount + h.foundFileCount);
}

uint64_t ScanInfoLargestFile(const SCANINFOHEADER &h)
{
    // Each item is counted at its largest size, ScanInfoMaxItemBytes, so this is an upper bound
    // and not the file's exact size.
    return uint64_t(ScanInfoHeaderSectors) * h.sectorSize + ScanInfoNameBlockSize
           + (uint64_t(h.extentsExtentCount) + h.catalogExtentCount) * ScanExtentRecordSize
           + uint64_t(h.driveCount) * DriveInfoRecordSize + ScanInfoItemLimit(h) * ScanInfoMaxItemBytes;
}

namespace {

// Reads a device from its start, a piece at a time, so that a file is read
// only as far as its parts are sound and never held whole.
class PieceReader
{
public:
    explicit PieceReader(QIODevice &device) : m_device(device) {}

    // The next length bytes, or null when the device ends or fails first.
    const char *take(size_t length)
    {
        // A returned pointer is valid only until the next take, because this branch shifts and
        // resizes the buffer; callers copy or use the bytes first.
        if (size_t(m_buffer.size()) - m_at < length) {
            m_buffer.remove(0, qsizetype(m_at));
            m_at = 0;
            const qsizetype held = m_buffer.size();
            m_buffer.resize(std::max(qsizetype(length), held + ReadPiece));
            qsizetype filled = held;
            // Reads stop once length bytes are held, though a read may fill up to the buffer's
            // end. A read returning 0 (end of device) or less than 0 (failure, noted) also stops
            // the loop.
            while (filled < qsizetype(length)) {
                const qint64 got = m_device.read(m_buffer.data() + filled, m_buffer.size() - filled);
                if (got < 0)
                    m_failed = true;
                if (got <= 0)
                    break;
                filled += qsizetype(got);
            }
            // Trims to the bytes actually read, so the size of m_buffer always counts only real
            // bytes.
            m_buffer.resize(filled);
            if (size_t(filled) < length)
                return nullptr;
        }
        const char *out = m_buffer.constData() + m_at;
        m_at += length;
        return out;
    }
    bool failed() const { return m_failed; }

private:
    static constexpr qsizetype ReadPiece = 64 * 1024;
    QIODevice &m_device;
    QByteArray m_buffer;
    size_t m_at = 0;
    bool m_failed = false;
};

} // namespace

// c is cleared first; a refused file may leave in it what was read before the fault.
bool ReadScanInfoFile(QIODevice &device, SCANINFOCONTENTS &c, QString *error)
{
    c = SCANINFOCONTENTS();
    const qint64 deviceSize = device.size();
    // A size the device cannot report counts as 0, which the header check then refuses as too
    // short.
    const uint64_t size = deviceSize > 0 ? uint64_t(deviceSize) : 0;
    PieceReader reader(device);
    // A part that ends early was cut short, unless the device failed.
    auto ended = [&](const QString &reason) {
        return fail(error, reader.failed() ? tr("The file cannot be read: %1").arg(device.errorString()) : reason);
    };

    // The header is checked, its counts against the file's size, before
    // anything past it is read.
    const char *head = size >= ScanInfoHeaderSize ? reader.take(ScanInfoHeaderSize) : nullptr;
    if (size >= ScanInfoHeaderSize && !head)
        return ended(tr("The file is too short to hold scan information."));
    if (!CheckScanInfoHeader(head, head ? size_t(ScanInfoHeaderSize) : 0, size, c.header, error))
        return false;
    const SCANINFOHEADER &h = c.header;
    // Skips the padding up to the end of the header sectors; the header check has already made
    // sure the file is at least that long.
    uint64_t at = uint64_t(ScanInfoHeaderSectors) * h.sectorSize;
    if (!reader.take(size_t(at - ScanInfoHeaderSize)))
        return ended(tr("The file ends inside its header."));

    // size - at cannot wrap, because the header check kept at within size.
    const char *name = ScanInfoNameBlockSize <= size - at ? reader.take(ScanInfoNameBlockSize) : nullptr;
    if (!name)
        return ended(tr("The file ends inside its name block."));
    std::memcpy(c.nameBlock, name, sizeof c.nameBlock);
    at += ScanInfoNameBlockSize;

    // The counts are checked against what is left before anything is read,
    // so a huge count costs nothing.
    const uint64_t extentBytes = (uint64_t(h.extentsExtentCount) + h.catalogExtentCount) * ScanExtentRecordSize;
    // Each subtraction is bounded by the check before it: the extents fit in size - at, so size -
    // at - extentBytes does not wrap.
    if (extentBytes > size - at)
        return fail(error, tr("Its extent records run past the end of the file."));
    const uint64_t driveBytes = uint64_t(h.driveCount) * DriveInfoRecordSize;
    if (driveBytes > size - at - extentBytes)
        return fail(error, tr("Its drive records run past the end of the file."));

    // The reserve is bounded, because the check above proved count records fit in the file.
    auto readExtents = [&](uint32_t count, std::vector<EXTENTRECORD> &out) {
        out.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const char *record = reader.take(ScanExtentRecordSize);
            if (!record)
                return false;
            out.push_back({qFromLittleEndian<uint32_t>(record), qFromLittleEndian<uint32_t>(record + 4)});
        }
        return true;
    };
    if (!readExtents(h.extentsExtentCount, c.extentsExtents) || !readExtents(h.catalogExtentCount, c.catalogExtents))
        return ended(tr("Its extent records run past the end of the file."));
    at += extentBytes;
    // Only Quick and Advance scans carry a volume; their tree extents must end inside its blocks.
    if (h.mode == ScanModeQuick || h.mode == ScanModeAdvance) {
        const uint64_t blocks = volumeBlocks(h);
        if (!extentsInside(c.extentsExtents, blocks) || !extentsInside(c.catalogExtents, blocks))
            return fail(error, tr("Its catalog or extents file lies outside the volume."));
    }

    // The resize is bounded by the drive-byte check above.
    c.drives.resize(h.driveCount);
    for (DRIVEINFO &record : c.drives) {
        const char *bytes = reader.take(DriveInfoRecordSize);
        if (!bytes)
            return ended(tr("Its drive records run past the end of the file."));
        DriveInfoFromBytes(bytes, DriveInfoRecordSize, record);
    }
    at += driveBytes;

    // Items run to the very end of the file, so any trailing bytes must form whole items. Five
    // units, for example, take 1 + ScanItemRecordSize + 10 bytes: four name units and the zero.
    while (at < size) {
        const qsizetype number = qsizetype(c.items.size()) + 1;
        const char *count = reader.take(1);
        if (!count)
            return ended(tr("The file ends inside item %1.").arg(number));
        const uint8_t units = uint8_t(*count);
        if (units == 0)
            return fail(error, tr("Item %1 has no name.").arg(number));
        const uint64_t length = ScanItemRecordSize + 2ull * units;
        // at < size here, so size - at - 1 does not wrap; the length is checked before take is
        // asked for it.
        const char *bytes = length <= size - at - 1 ? reader.take(size_t(length)) : nullptr;
        if (!bytes)
            return ended(tr("The file ends inside item %1.").arg(number));
        const ByteView in(bytes, length);
        SCANINFOITEM item;
        ScanItemRecordFromBytes(bytes, ScanItemRecordSize, item.info, &item.sizeKindKept);
        // Kind, check state and a kept size kind must each fall in their known ranges, or the
        // whole file is refused.
        if (item.info.kind != ItemKindFolder && item.info.kind != ItemKindFile)
            return fail(error, tr("Item %1 is neither a folder nor a file.").arg(number));
        if (item.info.checkState > CheckStateUnchecked)
            return fail(error, tr("Item %1 has an unknown check state.").arg(number));
        if (item.sizeKindKept && item.info.sizeMeasured > RawSizeCutAtSourceEnd)
            return fail(error, tr("Item %1 has an unknown size kind.").arg(number));
        QString raw;
        raw.reserve(units);
        // Every unit before the last must be nonzero, and the last one must be the zero
        // terminator.
        for (uint8_t i = 0; i + 1 < units; ++i) {
            const uint16_t unit = in.le16(ScanItemRecordSize + 2ull * i);
            if (unit == 0)
                return fail(error, tr("The name of item %1 is damaged.").arg(number));
            raw.append(QChar(unit));
        }
        if (in.le16(ScanItemRecordSize + 2ull * (units - 1)) != 0)
            return fail(error, tr("The name of item %1 is damaged.").arg(number));
        // Listed as it was scanned: only a saved file's name on disk is made
        // safe, when it is written.
        item.name = std::move(raw);
        c.items.push_back(std::move(item));
        at += 1 + length;
    }
    return true;
}

// The QBuffer works on a copy of file's bytes and reports its size, so the reader's bounds work as
// they do for a file.
bool ParseScanInfoFile(const QByteArray &file, SCANINFOCONTENTS &contents, QString *error)
{
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    return ReadScanInfoFile(buffer, contents, error);
}

// Keeps whole extents that lie inside the volume, and cuts the first one that crosses its end to
// the part inside. Then it stops, dropping any later extent. With 125 blocks, (100,20) is kept,
// (120,10) becomes (120,5), and the walk ends.
std::vector<EXTENTRECORD> ScanInfoExtentsInsideVolume(const EXTENTNODE *list, const SCANINFOHEADER &header)
{
    const uint64_t blocks = volumeBlocks(header);
    std::vector<EXTENTRECORD> kept;
    for (const EXTENTNODE *e = list; e; e = e->next) {
        if (uint64_t(e->startBlock) + e->blockCount <= blocks) {
            kept.push_back({e->startBlock, e->blockCount});
            continue;
        }
        if (e->startBlock < blocks)
            kept.push_back({e->startBlock, uint32_t(blocks - e->startBlock)});
        break;
    }
    return kept;
}

// The header's own value, when nonzero, is taken as it stands. Otherwise the value comes from a
// plain-HFS drive record starting at the volume's start sector on the same device path. The result
// is 0 when no record matches.
uint32_t ScanInfoHfsBaseSector(const SCANINFOCONTENTS &c)
{
    const SCANINFOHEADER &h = c.header;
    if (h.hfsBaseSector)
        return h.hfsBaseSector;
    const QByteArray device = TextField(h.devicePath);
    for (const DRIVEINFO &r : c.drives)
        if (r.plainHfs && r.firstSector == h.volumeStartSector && TextField(r.devicePath) == device)
            return r.hfsBaseSector;
    return 0;
}

// False for modes other than Quick, Advance and deleted-file scans; a deleted-file scan's end is
// the furthest end of its file finds.
bool ScanInfoListingSource(const SCANINFOCONTENTS &c, LISTINGSOURCE *source)
{
    const SCANINFOHEADER &h = c.header;
    LISTINGSOURCE need;
    need.path = TextField(h.devicePath);
    need.sameVolume = true;
    if (h.mode == ScanModeQuick || h.mode == ScanModeAdvance) {
        need.endByte = VolumeEndByte(h.volumeStartSector, h.totalSectors, h.sectorSize);
        // The header the volume was mounted from: an HFS volume's master
        // directory block, an HFS+ volume's header, or (the file does not
        // say which the scan found) its alternate 1024 bytes before the end.
        if (h.plainHfs) {
            // The master directory block lies 1024 bytes into the HFS volume; no alternate place
            // is given.
            SetVolumeIdentity(need.scanned, h.masterDirectoryBlock, true,
                              uint64_t(ScanInfoHfsBaseSector(c)) * h.sectorSize + 1024, UINT64_MAX);
        } else {
            // The HFS+ header lies 1024 bytes past the volume's start. The alternate is 1024 bytes
            // before its end, given only when the end is known and the volume spans at least 2048
            // bytes: start 0 and end 1,048,576 put it at 1,047,552.
            const uint64_t start = uint64_t(h.volumeStartSector) * h.sectorSize;
            const uint64_t end = need.endByte;
            SetVolumeIdentity(need.scanned, h.volumeHeader, false, start + 1024,
                              end != UINT64_MAX && end >= start + 2048 ? end - 1024 : UINT64_MAX);
        }
    } else if (h.mode == ScanModeDeletedFile) {
        for (const SCANINFOITEM &item : c.items)
            if (item.info.kind == ItemKindFile)
                need.endByte = std::max(need.endByte, RawFindEndByte(item.info, h.sectorSize));
    } else {
        return false;
    }
    // An image record of the path marks the source as an image and keeps the first such record's
    // creation text. The top-level record (parentId 0) of the same path gives the scanned path and
    // size.
    for (const DRIVEINFO &record : c.drives) {
        if (IsImageRecordOf(record, need.path)) {
            // Which image it was: the creation text of its trailer.
            if (!need.image)
                need.scanned.imageCreation = TextField(record.creationText);
            need.image = true;
        }
        // The record of the device or image itself says what it held when
        // it was scanned (an image: its sectors). A scan file keeps no
        // identity of it.
        if (need.scanned.path.isEmpty() && record.parentId == 0 && !need.path.isEmpty()
            && TextField(record.devicePath) == need.path) {
            need.scanned.path = need.path;
            need.scanned.bytes = record.sizeBytes;
        }
    }
    *source = need;
    return true;
}
