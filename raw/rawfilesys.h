// RawFileSys: the Deleted File Recovery engine for one scan. It reads every
// sector of the source in blocks of 4096, asks the signature table whether a
// known file starts there, lets the format's size finder measure it and files
// it under a folder per format in ResultItemList.
#pragma once

#include "media/resultitems.h"
#include "raw/finders/sizefinder.h"
#include "raw/headerrecord.h"
#include "raw/hitcache.h"
#include "raw/rawmetatypes.h"

#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <vector>

struct DRIVEINFO;

class RawFileSys : public QObject
{
    Q_OBJECT
public:
    enum : uint32_t {
        SectorsPerRead = 4096,
        TrimGapSectors = 0x1000,          // a default-size file is cut when the next find is this close
        TrimMinimumBytes = 0x200000,      // ... and it was given at least 2 MiB
        SkipTickStep = 301,               // progress ticks a skipped file counts for
        ProgressEvery = 1024,
    };

    // Loads HeaderFile.cfg when no table is loaded; takes the sector size
    // from CurrentSectorSize.
    RawFileSys();
    // Releases the format folders and the signature table.
    ~RawFileSys() override;

    // Rebuilds HeaderRecordList from HeaderFilePath: one record per whole
    // 321 bytes, the format id set to the position. A missing or unreadable
    // file leaves the list empty.
    void LoadHeaderFile();
    // Converts the numbers of a record read as stored (big-endian) to host order.
    static void SwapHeaderRecord(HEADERRECORD &record);
    // The records of the table at path, in host order, their format ids set;
    // empty when it cannot be read.
    static std::vector<HEADERRECORD> ReadHeaderTable(const QString &path);
    // Readies a row for matching sectors of sectorSize bytes; false when it
    // never matches one (no finder at its position, a signature that does
    // not fit a sector).
    static bool PrepareRow(HEADERRECORD &record, uint32_t sectorSize);
    // The folder the finds of a row are filed under ("JPEG Images").
    static QString FormatFolderTitle(const HEADERRECORD &record);

    // The scan: sectors 0 .. sectorCount - 1 of the source's path (never past
    // the end of the source).
    void ScanRawSectors(uint64_t sectorCount, const DRIVEINFO *source);
    // True when a known file starts in sectorBytes (one sector of the source
    // at sector); fills record's size and preview fields, RawFileTitle,
    // RawFileExtension and RawSizeMeasured (RawSizeCutAtSourceEnd for a file
    // cut by the source's end, whose size is then what the source holds from
    // sector on), and sets skip when the file's finder asks the scan to jump
    // past it.
    bool MatchSignature(const uint8_t *sectorBytes, ITEMINFO &record, const DRIVEINFO *source,
                        uint64_t sector, bool &skip);

    // True when the signature of record stands in sectorBytes (one sector of
    // sectorSize bytes): lengths outside 0..17 and signatures that would reach
    // past the sector never match; a length of 0 matches every sector.
    static bool SignatureMatches(const HEADERRECORD &record, const uint8_t *sectorBytes,
                                 uint32_t sectorSize);

    // Totals texts.
    static QString FormatRawSummary(uint64_t bytes, uint32_t fileCount, uint32_t folderCount);
    static QString FormatRawSummaryOnBigEndianHost(uint64_t bytes, uint32_t fileCount,
                                                   uint32_t folderCount);
    // The one of the two that fits the host.
    static QString RawSummaryText(uint64_t bytes, uint32_t fileCount, uint32_t folderCount);

    // Folder title of an extension ("JPEG" -> "JPEG Images"); an extension
    // without a title of its own is its own title.
    static QString FolderTitle(const QString &extension);
    // A found file's name: the title made safe as a file name, else the
    // sector number, then "." and the extension.
    static QString RawFileName(const QString &title, uint64_t sector, const QString &extension);

    uint32_t sectorSize() const { return m_sectorSize; }
    uint32_t itemsReported() const { return m_itemsReported; }
    // The table this engine matches with.
    const std::vector<HEADERRECORD> &headerRecords() const { return m_records; }
    const HitCache::Stats &cacheStats() const { return m_cache.stats(); }
    // Sectors whose block read failed even one sector at a time.
    uint64_t unreadableSectors() const { return m_unreadableSectors; }

signals:
    void SectorReadLabel(const QString &progressText, const QString &totalsText, quint64 sector);
    void MaxProgressRange(quint64 sectorCount);
    void RawRecoveryProgressReset();
    void RawRecoveryWidgetVisibility(const QString &totalsText);
    // A new format folder: its record (kind 16, item ID the folder ID, parent
    // ID 2) and its title. The receiver makes the folder's result item.
    void AddDirToTree(const ITEMINFO &folder, const QString &title);
    // Before the first folder of the scan: make the raw root item.
    void CreateDirTreeRootItem();

private:
    struct FORMATFOLDER {
        QString title;
        uint32_t folderId;
    };

    // The source the finders read: hits in its first sectorCount sectors,
    // bytes up to endByte (0: the end of those sectors).
    void useSource(const DRIVEINFO *source, uint64_t sectorCount, uint64_t endByte = 0);
    void useWholeSource(const DRIVEINFO *source);
    uint64_t readBlock(uint64_t firstSector, uint64_t sectorCount);
    void fileFoundFile(ITEMINFO &record, uint64_t sector);
    void trimPrevious(uint64_t sector);

    QList<FORMATFOLDER> m_folders;
    uint32_t m_sectorSize = 512;
    uint32_t m_sectorsPerRead = SectorsPerRead;
    uint32_t m_itemsReported = 0;
    qsizetype m_trimSearchIndex = 0;
    QString m_extension;

    std::vector<HEADERRECORD> m_records;
    // The rows that can match, by the byte at each signature offset in use,
    // so that most sectors are turned down after a few lookups. Rows keep
    // their table order when several are candidates.
    void indexRecords();
    struct Probe {
        uint32_t offset;
        std::vector<uint32_t> rows[256];
    };
    std::vector<Probe> m_probes;
    std::vector<uint32_t> m_everySectorRows;   // length 0: every sector is a hit
    std::vector<uint32_t> m_candidates;
    HitCache m_cache;
    QByteArray m_cachePath;
    SizeFinderScratch m_scratch;

    std::vector<uint8_t> m_block;
    std::vector<uint8_t> m_badSectors;
    uint64_t m_unreadableSectors = 0;

    bool m_defaultSize = false;           // the last match gave its default size
    uint64_t m_sizeBeforeCut = 0;         // its size before the source's end cut it
    bool m_hasPrevious = false;
    uint64_t m_previousSector = 0;
    uint64_t m_previousSize = 0;
    bool m_previousDefault = false;       // the previous file has its default size
    QString m_totalsText;
};
