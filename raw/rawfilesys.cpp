#include "raw/rawfilesys.h"

#include "media/bigendian.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "media/sourcecheck.h"
#include "raw/finders/dispatch.h"
#include "raw/rawglobals.h"

#include <QFile>
#include <QHash>
#include <QMutexLocker>
#include <algorithm>
#include <cstring>
#include <new>

namespace {
// Sectors per retry piece after a failed block read: one bad sector then
// costs its piece's neighbours a second read, never their contents.
constexpr uint64_t RetryPiece = 64;

QString shortenedExtension(const QString &name)
{
    if (name == QLatin1String("JPEG, JPG"))
        return QStringLiteral("JPEG");
    if (name == QLatin1String("TIFF, TIF"))
        return QStringLiteral("TIFF");
    return name;
}

// Text from inside a file (or the table) made safe as part of a file name:
// "/" and control characters become "_".
QString safeNamePart(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    return out;
}
} // namespace

RawFileSys::RawFileSys()
{
    qRegisterMetaType<ITEMINFO>();
    const uint32_t size = CurrentSectorSize.load();
    m_sectorSize = size ? size : 512;
    bool empty;
    {
        QMutexLocker lock(&HeaderRecordLock);
        empty = HeaderRecordList.empty();
        if (!empty)
            m_records = HeaderRecordList;
    }
    if (empty)
        LoadHeaderFile();
    else
        indexRecords();
}

RawFileSys::~RawFileSys()
{
    m_folders.clear();
    ClearHeaderRecordList();
}

void RawFileSys::LoadHeaderFile()
{
    ClearHeaderRecordList();
    std::vector<HEADERRECORD> records = ReadHeaderTable(HeaderFilePath);
    m_records = records;
    indexRecords();
    QMutexLocker lock(&HeaderRecordLock);
    HeaderRecordList = std::move(records);
}

std::vector<HEADERRECORD> RawFileSys::ReadHeaderTable(const QString &path)
{
    std::vector<HEADERRECORD> records;
    QFile file(path);
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) {
        const qint64 count = file.size() / HeaderRecordSize;
        for (qint64 position = 0; position < count; ++position) {
            const QByteArray stored = file.read(HeaderRecordSize);
            HEADERRECORD record;
            ReadStoredHeaderRecord(reinterpret_cast<const uint8_t *>(stored.constData()),
                                   uint32_t(qMax<qsizetype>(stored.size(), 0)), record);
            if (!HostIsBigEndian)
                SwapHeaderRecord(record);
            // Positions are counted in 32 bits, so a long table never wraps
            // a late row onto a finder's position.
            record.formatId = uint32_t(qMin<qint64>(position, UINT32_MAX));
            records.push_back(record);
        }
    }
    return records;
}

bool RawFileSys::PrepareRow(HEADERRECORD &r, uint32_t sectorSize)
{
    if (!SizeFinderFor(r.formatId))
        return false;
    if (r.formatId == 2)
        r.signatureOffset = 6;   // CRW's signature stands after its header length, always
    return r.comparable() && uint64_t(r.signatureOffset) + uint64_t(r.signatureLength) <= sectorSize;
}

QString RawFileSys::FormatFolderTitle(const HEADERRECORD &record)
{
    return FolderTitle(shortenedExtension(record.name()));
}

void RawFileSys::indexRecords()
{
    m_probes.clear();
    m_everySectorRows.clear();
    for (uint32_t i = 0; i < m_records.size(); ++i) {
        HEADERRECORD &r = m_records[i];
        if (!PrepareRow(r, m_sectorSize))
            continue;
        if (r.signatureLength == 0) {
            m_everySectorRows.push_back(i);
            continue;
        }
        auto probe = std::find_if(m_probes.begin(), m_probes.end(),
                                  [&](const Probe &p) { return p.offset == r.signatureOffset; });
        if (probe == m_probes.end()) {
            m_probes.emplace_back();
            probe = m_probes.end() - 1;
            probe->offset = r.signatureOffset;
        }
        probe->rows[r.signature[0]].push_back(i);
    }
}

void RawFileSys::SwapHeaderRecord(HEADERRECORD &record)
{
    record.reservedWord1 = ReadBigEndian16(&record.reservedWord1);
    record.reservedWord2 = ReadBigEndian16(&record.reservedWord2);
    record.signatureOffset = ReadBigEndian32(&record.signatureOffset);
    record.defaultSizeKb = ReadBigEndian32(&record.defaultSizeKb);
}

void RawFileSys::useSource(const DRIVEINFO *source, uint64_t sectorCount, uint64_t endByte)
{
    const QByteArray path = source ? TextField(source->devicePath) : QByteArray();
    m_cachePath = path;
    m_cache.setSource(path, m_sectorSize, sectorCount, endByte);
}

void RawFileSys::useWholeSource(const DRIVEINFO *source)
{
    // Called on its own (not from the scan): the source's whole size counts,
    // up to its last byte.
    const QByteArray path = TextField(source->devicePath);
    SOURCESTATE state = ReadSourceState(path);
    const uint64_t bytes = state.path.isEmpty() ? SourceByteSize(source->devicePath) : state.bytes;
    useSource(source, bytes / m_sectorSize, bytes);
}

bool RawFileSys::MatchSignature(const uint8_t *sectorBytes, ITEMINFO &record, const DRIVEINFO *source,
                                uint64_t sector, bool &skip)
{
    RawSizeMeasured = 0;
    RawFileTitle.clear();
    skip = false;
    if (!sectorBytes)
        return false;
    m_candidates.clear();
    for (const Probe &probe : m_probes) {
        const std::vector<uint32_t> &rows = probe.rows[sectorBytes[probe.offset]];
        m_candidates.insert(m_candidates.end(), rows.begin(), rows.end());
    }
    m_candidates.insert(m_candidates.end(), m_everySectorRows.begin(), m_everySectorRows.end());
    if (m_candidates.empty())
        return false;
    if (source && qstrncmp(source->devicePath, m_cachePath.constData(), sizeof source->devicePath) != 0)
        useWholeSource(source);
    if (m_candidates.size() > 1)
        std::sort(m_candidates.begin(), m_candidates.end());

    bool hitStarted = false;
    for (uint32_t index : m_candidates) {
        HEADERRECORD &r = m_records[index];
        if (AbortRequested)
            return false;
        const SizeFinderEntry *entry = SizeFinderFor(r.formatId);
        if (!entry || !SignatureMatches(r, sectorBytes, m_sectorSize))
            continue;

        if (!hitStarted) {
            // Only a hit needs the source, so most sectors skip this.
            if (source && TextField(source->devicePath) != m_cachePath)
                useWholeSource(source);
            m_cache.beginHit(sector);
            hitStarted = true;
        }
        if (entry->finder) {
            RawFileTitle.clear();
            m_scratch = SizeFinderScratch();
            SizeFinderContext context(m_cache, RawFileTitle, m_scratch);
            context.startSector = sector;
            context.sourceSectorCount = m_cache.sourceSectorCount();
            context.sectorSize = m_sectorSize;
            context.formatId = r.formatId;
            context.variant = entry->variant;
            context.defaultSizeKb = r.defaultSizeKb;
            context.skipFlagPassed = entry->passesSkipFlag;
            // A file of no bytes is no find, whatever its finder made of its
            // header (one that gave no size): nothing would be recovered.
            const bool found = entry->finder(context) && context.dataSize != 0;
            RawSizeMeasured = found ? RawSizeFromFinder : RawSizeDefault;
            if (!found) {
                RawFileTitle.clear();
                continue;
            }
            record.dataSize = context.dataSize;
            record.previewOffset = context.previewOffset;
            record.previewLength = context.previewLength;
            skip = context.skipFlagPassed && context.skip;
            if (context.cut)
                RawSizeMeasured = RawSizeCutAtSourceEnd;
        } else {
            RawFileTitle.clear();
            record.dataSize = uint64_t(r.defaultSizeKb) * 1024;
            record.previewOffset = 0;
            record.previewLength = uint32_t(std::min<uint64_t>(record.dataSize, UINT32_MAX));
            RawSizeMeasured = RawSizeDefault;
        }

        // No find reaches past the end of the source: one that would is cut
        // there, whether its finder met the end or its size (measured,
        // declared or the default) reaches past it. It holds what the source
        // holds from its start sector on, and its preview stays inside that.
        const uint64_t rest = m_cache.remaining();
        m_sizeBeforeCut = record.dataSize;
        if (record.dataSize > rest || RawSizeMeasured == RawSizeCutAtSourceEnd) {
            RawSizeMeasured = RawSizeCutAtSourceEnd;
            record.dataSize = rest;
            if (record.previewOffset >= rest) {
                record.previewOffset = 0;
                record.previewLength = 0;
            } else if (record.previewLength > rest - record.previewOffset) {
                record.previewLength = uint32_t(rest - record.previewOffset);
            }
        }
        m_defaultSize = !entry->finder;

        m_extension = shortenedExtension(r.name());
        RawFileExtension = m_extension;
        return true;
    }
    return false;
}

bool RawFileSys::SignatureMatches(const HEADERRECORD &record, const uint8_t *sectorBytes,
                                  uint32_t sectorSize)
{
    if (!record.comparable() || !sectorBytes)
        return false;
    const uint64_t length = uint64_t(record.signatureLength);
    if (uint64_t(record.signatureOffset) + length > sectorSize)
        return false;
    return !length || std::memcmp(sectorBytes + record.signatureOffset, record.signature, size_t(length)) == 0;
}

uint64_t RawFileSys::readBlock(uint64_t firstSector, uint64_t sectorCount)
{
    const uint64_t ss = m_sectorSize;
    uint8_t *buffer = m_block.data();
    const char *path = m_cachePath.constData();
    uint64_t bad = 0;
    std::fill(m_badSectors.begin(), m_badSectors.begin() + ptrdiff_t(sectorCount), uint8_t(0));

    if (!ReadDeviceSectors(path, firstSector, buffer, sectorCount * ss)) {
        char probe = 0;
        if (!ReadDeviceBytes(path, 0, &probe, 0)) {
            // The source cannot be opened at all: no point in asking sector by sector.
            std::memset(buffer, 0, size_t(sectorCount * ss));
            std::fill(m_badSectors.begin(), m_badSectors.begin() + ptrdiff_t(sectorCount), uint8_t(1));
            bad = sectorCount;
        } else {
            for (uint64_t piece = 0; piece < sectorCount; piece += RetryPiece) {
                const uint64_t n = std::min(RetryPiece, sectorCount - piece);
                if (ReadDeviceSectors(path, firstSector + piece, buffer + piece * ss, n * ss))
                    continue;
                for (uint64_t s = piece; s < piece + n; ++s) {
                    if (ReadDeviceSectors(path, firstSector + s, buffer + s * ss, ss))
                        continue;
                    std::memset(buffer + s * ss, 0, size_t(ss));
                    m_badSectors[size_t(s)] = 1;
                    ++bad;
                }
            }
        }
    }
    m_unreadableSectors += bad;
    m_cache.setBlock(firstSector, sectorCount, buffer, m_badSectors.data(), bad);
    return bad;
}

void RawFileSys::ScanRawSectors(uint64_t sectorCount, const DRIVEINFO *source)
{
    FoundFileCount = 0;
    FoundFolderCount = 0;
    FoundBytesTotal = 0;
    m_totalsText.clear();
    m_unreadableSectors = 0;
    const uint64_t ss = m_sectorSize;

    // A volume's sectors start at its first sector on the device or image;
    // every other source is scanned from its sector 0. Sector numbers stay
    // those of the source's path, so a find is saved from where it lies.
    const uint64_t first = source && source->parentId ? source->firstSector : 0;
    // Never past the end of the source, whatever count the caller worked out
    // (a volume whose map entry runs past a copy cut short, an image's
    // trailer). The source is noted as it is, so its finds are later read
    // from the same one.
    const uint64_t asked = source ? first + std::min<uint64_t>(sectorCount, UINT64_MAX - first) : 0;
    uint64_t end = asked;
    // Finders read the file to the source's last byte, also where a copy
    // ends inside a sector: what it holds there tells where a file ends.
    // Only the sectors are searched for files. A volume's own bytes end
    // with its last sector, unless the source ends inside the volume.
    uint64_t endByte = 0;
    if (source) {
        const SOURCESTATE scanned = NoteScannedSource(TextField(source->devicePath));
        if (!scanned.path.isEmpty()) {
            const uint64_t whole = scanned.bytes / ss;
            end = std::min(end, whole);
            if (asked > whole || (!source->parentId && asked == whole))
                endByte = scanned.bytes;
        }
    }
    const uint64_t count = end > first ? end - first : 0;
    useSource(source, end, endByte);

    bool haveBuffer = true;
    try {
        m_block.assign(size_t(uint64_t(m_sectorsPerRead) * ss), 0);
        m_badSectors.assign(m_sectorsPerRead, 0);
    } catch (const std::bad_alloc &) {
        haveBuffer = false;
    }

    emit MaxProgressRange(count);
    m_itemsReported = 0;
    {
        // Only this scan's own items are ever trimmed.
        QMutexLocker lock(&ResultListLock);
        m_trimSearchIndex = ResultItemList.size();
    }
    m_hasPrevious = false;
    uint32_t tick = 0;
    ITEMINFO record{};

    const uint64_t perRead = m_sectorsPerRead;
    uint64_t blockStart = first;
    uint64_t startPosition = 0;
    bool stop = false;
    while (haveBuffer && !stop && blockStart < end) {
        if (AbortRequested)
            break;
        const uint64_t inBlock = std::min(perRead, end - blockStart);
        readBlock(blockStart, inBlock);

        uint64_t position = startPosition;
        startPosition = 0;
        bool jumped = false;
        while (position < inBlock) {
            const uint64_t sector = blockStart + position;
            if (AbortRequested) {
                stop = true;
                break;
            }
            uint32_t notedTick;
            if (tick == 0 || tick >= ProgressEvery) {
                emit SectorReadLabel(tr("  Reading Sector  ") + QString::number(sector - first) + tr(" of  ")
                                         + QString::number(count),
                                     m_totalsText, sector - first);
                notedTick = 0;
                tick = 1;
            } else {
                notedTick = tick;
                ++tick;
            }

            bool skip = false;
            if (!MatchSignature(m_block.data() + position * ss, record, source, sector, skip)) {
                ++position;
                continue;
            }
            if (AbortRequested) {
                stop = true;
                break;
            }
            fileFoundFile(record, sector);
            const uint64_t size = record.dataSize;
            record = ITEMINFO();   // all zero before the next match attempt
            if (!skip) {
                ++position;
                continue;
            }

            // Jump past the file: at least one sector, and every sector it
            // covers, so the next file may start right after its last byte.
            tick = notedTick + SkipTickStep;
            const uint64_t covered = size / ss + (size % ss ? 1 : 0);
            const uint64_t next = sector + std::max<uint64_t>(1, covered);
            const uint64_t offset = next - blockStart;
            if (offset < inBlock) {
                position = offset;
                continue;
            }
            // Crossing into a later block: it is read and examined from
            // exactly there; every other block starts at its first sector.
            blockStart += perRead * (offset / perRead);
            startPosition = offset % perRead;
            jumped = true;
            break;
        }
        if (!jumped)
            blockStart += perRead;
    }

    m_totalsText = RawSummaryText(FoundBytesTotal, FoundFileCount, FoundFolderCount);
    RawScanAborted = AbortRequested ? 1 : 0;
    emit RawRecoveryProgressReset();
    emit RawRecoveryWidgetVisibility(m_totalsText);
    m_cache.clearBlock();
    std::vector<uint8_t>().swap(m_block);
}

void RawFileSys::fileFoundFile(ITEMINFO &record, uint64_t sector)
{
    const QString title = FolderTitle(m_extension);
    uint32_t folderId = 0;
    bool known = false;
    for (const FORMATFOLDER &folder : m_folders) {
        if (folder.title == title) {
            folderId = folder.folderId;
            known = true;
            break;
        }
    }
    if (!known) {
        folderId = NextRawFolderId.fetch_add(1);
        m_folders.append({title.left(511), folderId});
        if (m_itemsReported == 0)
            emit CreateDirTreeRootItem();
        ITEMINFO folder{};
        folder.kind = ItemKindFolder;
        folder.itemId = folderId;
        folder.parentId = RootFolderId;
        folder.checkState = CheckStateUnchecked;
        ++m_itemsReported;
        ++FoundFolderCount;
        emit AddDirToTree(folder, title);
    }

    record.parentId = folderId;
    record.itemId = uint32_t(sector);
    record.startSector = sector;
    record.kind = ItemKindFile;
    record.checkState = CheckStateUnchecked;
    record.sizeMeasured = RawSizeMeasured;

    const QString name = RawFileName(RawFileTitle, sector, RawFileExtension);

    ++m_itemsReported;
    ++FoundFileCount;
    FoundBytesTotal += record.dataSize;
    m_totalsText = RawSummaryText(FoundBytesTotal, FoundFileCount, FoundFolderCount);

    trimPrevious(sector);
    m_hasPrevious = true;
    m_previousSector = sector;
    // The trim goes by the size the file was given, before the source's end
    // cut it: a default size the next find falls inside is cut there.
    m_previousSize = m_sizeBeforeCut;
    m_previousDefault = m_defaultSize;

    AppendResultItem(record, name);
}

// A file that had to be given its default size ends where the next find
// begins when that one follows close behind. Only ever shortens it; one that
// the source's end had cut then ends before the end, and is cut no more.
void RawFileSys::trimPrevious(uint64_t sector)
{
    if (!m_hasPrevious || !m_previousDefault || sector - m_previousSector > TrimGapSectors
        || m_previousSize < TrimMinimumBytes)
        return;
    const uint64_t cut = (sector - m_previousSector) * m_sectorSize;
    QMutexLocker lock(&ResultListLock);
    for (qsizetype i = m_trimSearchIndex; i < ResultItemList.size(); ++i) {
        m_trimSearchIndex = i;
        ITEMINFO &info = ResultItemList.at(i)->info;
        if (info.kind == ItemKindFile && info.sizeMeasured != RawSizeFromFinder
            && info.startSector == m_previousSector) {
            if (cut < info.dataSize) {
                info.dataSize = cut;
                info.sizeMeasured = RawSizeDefault;
            }
            return;
        }
    }
}

QString RawFileSys::FormatRawSummary(uint64_t bytes, uint32_t fileCount, uint32_t folderCount)
{
    QString size;
    if (bytes >= (uint64_t(1) << 30))
        size = QStringLiteral("%1 GB").arg(double(bytes) / double(uint64_t(1) << 30), 0, 'g', 4);
    else if (bytes >= (uint64_t(1) << 20))
        size = QStringLiteral("%1 MB").arg(double(bytes) / double(uint64_t(1) << 20), 0, 'g', 4);
    else
        size = QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'g', 4);
    return tr("Total ") + size + QStringLiteral(" in ") + QString::number(fileCount) + tr(" File(s)")
           + QStringLiteral(" in ") + QString::number(folderCount) + tr(" Folder(s)");
}

QString RawFileSys::FormatRawSummaryOnBigEndianHost(uint64_t bytes, uint32_t fileCount,
                                                    uint32_t folderCount)
{
    const long files = long(fileCount);
    const long folders = long(folderCount);
    const char *format;
    double value;
    if (bytes >= (uint64_t(1) << 30)) {
        format = "%s %s GB in %ld %s in %ld %s";
        value = double(bytes) / double(uint64_t(1) << 30);
    } else if (bytes >= (uint64_t(1) << 20)) {
        format = "%s %s MB in %ld %s in %ld %s";
        value = double(bytes) / double(uint64_t(1) << 20);
    } else if (bytes >= 1024) {
        format = "%s %s KB in %ld %s in %ld %s";
        value = double(bytes) / 1024.0;
    } else {
        return QString::asprintf("Total %llu Bytes in %ld File(s) in %ld Folder(s)",
                                 (unsigned long long)bytes, files, folders);
    }
    const QByteArray number = QByteArray::number(value, 'f', 3);
    return QString::asprintf(format, "Total", number.constData(), files, "File(s)", folders, "Folder(s)");
}

QString RawFileSys::RawSummaryText(uint64_t bytes, uint32_t fileCount, uint32_t folderCount)
{
    return HostIsBigEndian ? FormatRawSummaryOnBigEndianHost(bytes, fileCount, folderCount)
                           : FormatRawSummary(bytes, fileCount, folderCount);
}

QString RawFileSys::FolderTitle(const QString &extension)
{
    static const QHash<QString, QString> titles = {
        {QStringLiteral("NEF"), QStringLiteral("Nikon")},
        {QStringLiteral("ORF"), QStringLiteral("Olympus")},
        {QStringLiteral("CRW"), QStringLiteral("Cannon (CRW)")},
        {QStringLiteral("CR2"), QStringLiteral("Cannon (CR2)")},
        {QStringLiteral("SR2"), QStringLiteral("Sony")},
        {QStringLiteral("K25"), QStringLiteral("Kodak (K25)")},
        {QStringLiteral("KDC"), QStringLiteral("Kodak (KDC)")},
        {QStringLiteral("DCR"), QStringLiteral("Kodak (DCR)")},
        {QStringLiteral("RAF"), QStringLiteral("Fuji")},
        {QStringLiteral("MRW"), QStringLiteral("Minolta")},
        {QStringLiteral("PEF"), QStringLiteral("Pentax")},
        {QStringLiteral("X3F"), QStringLiteral("Sigma")},
        {QStringLiteral("JPEG"), QStringLiteral("JPEG Images")},
        {QStringLiteral("TIFF"), QStringLiteral("TIFF Images")},
        {QStringLiteral("TIF"), QStringLiteral("TIF Images")},
        {QStringLiteral("BMP"), QStringLiteral("BMP Images")},
        {QStringLiteral("GIF"), QStringLiteral("GIF Images")},
        {QStringLiteral("PNG"), QStringLiteral("PNG Images")},
        {QStringLiteral("WAV"), QStringLiteral("WAV Files")},
        {QStringLiteral("MP3"), QStringLiteral("MP3 Audio File")},
        {QStringLiteral("AIFF"), QStringLiteral("AIFF Files")},
        {QStringLiteral("RPS"), QStringLiteral("Reason Song")},
        {QStringLiteral("MIDI"), QStringLiteral("MIDI Sound")},
        {QStringLiteral("M4A"), QStringLiteral("M4A & M4P Files")},
        {QStringLiteral("AU"), QStringLiteral("AU Files")},
        {QStringLiteral("OGG"), QStringLiteral("OGG Files")},
        {QStringLiteral("WMA"), QStringLiteral("WMA Files")},
        {QStringLiteral("AVI"), QStringLiteral("Audio Video Interleave")},
        {QStringLiteral("WMV"), QStringLiteral("WMV & ASF Movies")},
        {QStringLiteral("MP4"), QStringLiteral("MP4 Files")},
        {QStringLiteral("MOV"), QStringLiteral("Quick Time Movie")},
        {QStringLiteral("RFL"), QStringLiteral("Reason Song Bank")},
        {QStringLiteral("RNS"), QStringLiteral("Reason Sound File")},
    };
    return titles.value(extension, extension);
}

QString RawFileSys::RawFileName(const QString &title, uint64_t sector, const QString &extension)
{
    const QString ext = safeNamePart(extension);
    QString base = safeNamePart(title).trimmed();
    // The whole name, extension included, must fit a result item's name.
    const qsizetype room = qMax<qsizetype>(0, TreeItemNameUnits - 2 - ext.size());
    if (base.size() > room) {
        base.truncate(room);
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    if (base.isEmpty())
        base = QString::number(sector);
    return base + QLatin1Char('.') + ext;
}
