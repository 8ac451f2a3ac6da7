// hfsgen: writes HFS+ and HFSX volumes from a description, for tests and
// benchmarks. The volumes are real: fsck.hfsplus -n finds no error in a
// healthy one and The Sleuth Kit's fls lists the same tree.
//
// Dates are HFS seconds since 1904-01-01 (UTC). Paths are '/'-separated from
// the volume root, so a name cannot hold '/'; names may hold ':'.
//
// Names are stored as given, one UTF-16 unit per QChar (no decomposition: give
// decomposed names where a real volume would hold them; fsck.hfsplus calls a
// few precomposed letters, such as U+0218 or U+0400, illegal names). Catalog keys are
// ordered by parent ID and then by name: HFSX compares the units as unsigned
// numbers; HFS+ folds case the way the HFS Plus format does for ASCII and
// Latin-1 (A-Z and the Latin-1 capitals without a decomposition: Æ Ð Ø Þ;
// precomposed capitals such as À stay as they are), skips the ignorable
// format characters (U+200C-U+200F, U+202A-U+202E, U+206A-U+206F, U+FEFF) and
// sorts U+0000 last. Other capitals without a decomposition fold to Qt's
// simple lower case, except a list of letters the format leaves alone (mostly
// ones encoded after its table was fixed: Cherokee, Glagolitic, Latin
// Extended-B and -D, fullwidth forms, ...). That order was compared with
// fsck.hfsplus for every BMP letter that has a simple lower case; characters
// outside the BMP compare by their surrogate units.
//
// Layout: the allocation file, the extents-overflow file and the catalog come
// first, then the forks in entry order (data fork, then resource fork). The
// extents of a fragmented fork, and of a fragmented catalog, are separated by
// one free block; catalog fragments after the first are spread between the
// entries' forks. Bytes of the volume outside its metadata and its forks'
// blocks are left as they were, so a fresh file reads zero there and an old
// volume's blocks survive a format over them (WriteVolume with no entries).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace hfsgen {

struct Entry {
    enum Kind { Folder, File };
    Kind kind = File;
    QString path;                 // "/Music/Song.mp3"; parents are made as folders when missing
    QByteArray data;              // data fork
    QByteArray resource;          // resource fork
    int dataFragments = 1;        // split the fork into this many extents (> 8 gives overflow
                                  // records); a fork gets at least that many blocks, zero-padded
    int resourceFragments = 1;
    uint32_t createDate = 0;      // 0: the volume's creation date
    uint32_t modifyDate = 0;
    QByteArray finderInfo;        // 16 bytes of user info (type, creator, flags...), zero-padded
    QByteArray extendedFinderInfo;// 16 bytes, zero-padded
    uint32_t cnid = 0;            // 0: assigned from 16 in entry order, a folder made for a
                                  // path before the entries below it; explicit IDs are skipped
    // Orphans: when set, the record's parent ID is this (missing) folder ID
    // instead of the ID of the folder its path names. Its thread record
    // follows the same parent.
    uint32_t orphanParentId = 0;
    // The data are written to free blocks but no catalog record is made:
    // a deleted file whose contents are still on the volume. It makes no
    // parent folder and takes no catalog ID.
    bool deleted = false;
    // Instead of data / resource (which must then be empty): forks of this
    // many pattern bytes, made while writing, so that big volumes need no
    // memory for their contents. ForkBytes() gives them.
    uint64_t dataPatternSize = 0;
    uint64_t resourcePatternSize = 0;
    uint32_t patternSeed = 0;
    // Hard links, made as Linux's hfsplus driver makes them (ln): the file
    // (its forks, dates, Finder information and catalog ID) becomes
    // "iNode<linkId>" of the hidden folder "\0\0\0\0HFS+ Private Data" in
    // the root, its BSD special field the number of links, and path and
    // each of these paths become link records of IDs of their own: type
    // 'hlnk', creator 'hfs+', empty forks, the BSD special field linkId,
    // created when the hidden folder was. Not with orphanParentId.
    QStringList links;
    uint32_t linkId = 0;          // 0: the file's catalog ID, as Mac OS X numbers them
    // The BSD info's special field of a plain record (a directory hard
    // link's number, say).
    uint32_t special = 0;
};

// The hidden folder of hard-linked files' data, as a path from the root.
QString LinkDataFolderPath();

// A folder entry for path, dated like the volume.
Entry FolderEntry(const QString &path);

struct VolumePlan {
    bool hfsx = false;            // "HX", version 5, case-sensitive names (binary order,
                                  // key compare type 0xBC); folder records keep subfolder counts
    QString volumeName = QStringLiteral("Untitled");
    uint64_t totalBytes = 8ull << 20;
    uint32_t blockSize = 4096;    // 512 .. 65536, a power of two
    uint32_t catalogNodeSize = 8192;
    uint32_t extentsNodeSize = 4096;
    int catalogFragments = 1;     // the catalog file in this many extents (> 8 gives overflow
                                  // records), grown with free nodes when it is too small for them
    uint32_t catalogSpareNodes = 0; // extra empty nodes at the end of the catalog file
    uint32_t createDate = 3'600'000'000u;
    bool writeAlternateHeader = true;   // false: those 512 bytes are zeroed
    QList<Entry> entries;
};

// Where one entry's forks landed (start block, block count, in fork order).
struct EntryLayout {
    uint32_t cnid = 0;            // 0 for a deleted entry; a linked file's iNode record's
    uint32_t parentId = 0;
    uint32_t linkId = 0;          // a linked file's iNode number
    QList<uint32_t> linkCnids;    // its link records' IDs: path first, then links in order
    QList<QPair<uint32_t, uint32_t>> dataExtents;
    QList<QPair<uint32_t, uint32_t>> resourceExtents;
};

// Where things landed, for tests that damage a volume on purpose.
struct Layout {
    uint64_t volumeOffset = 0;    // byte offset of the volume in the file
    uint32_t blockSize = 0;
    uint32_t totalBlocks = 0;
    QList<QPair<uint32_t, uint32_t>> catalogExtents;   // start block, block count
    QList<QPair<uint32_t, uint32_t>> extentsExtents;
    uint32_t catalogNodeSize = 0;
    uint32_t catalogNodes = 0;    // nodes in the catalog file
    uint32_t catalogLeafNodes = 0;
    uint32_t catalogDepth = 0;
    uint32_t extentsLeafRecords = 0;
    // Byte offset (in the file) of catalog node n, following the catalog extents.
    uint64_t catalogNodeOffset(uint32_t node) const;

    uint64_t volumeBytes = 0;
    uint32_t freeBlocks = 0;
    QList<QPair<uint32_t, uint32_t>> allocationExtents;
    uint32_t catalogRootNode = 0;
    uint32_t catalogFirstLeafNode = 0;
    uint32_t catalogLastLeafNode = 0;
    uint32_t catalogIndexNodes = 0;
    uint32_t catalogMapNodes = 0;   // map nodes follow the header node (nodes 1..n)
    uint32_t extentsNodeSize = 0;
    uint32_t extentsNodes = 0;
    uint32_t extentsRootNode = 0;
    uint32_t extentsDepth = 0;
    QList<EntryLayout> entries;   // one per VolumePlan entry, same order
    // Byte offset (in the file) of an allocation block, and of extents-tree node n.
    uint64_t blockOffset(uint32_t block) const;
    uint64_t extentsNodeOffset(uint32_t node) const;
};

// What a correct Quick Recovery lists: one row per folder (the root aside)
// and per file with a catalog record, in path order. A hard link is listed
// with its file's sizes, dates and catalog ID; the hidden folder and its
// "iNode" files are listed too (paths as on disk, zero units included).
struct ManifestRow {
    Entry::Kind kind = Entry::File;
    QString path;
    uint64_t dataSize = 0;
    uint64_t resourceSize = 0;
    uint32_t createDate = 0;
    uint32_t modifyDate = 0;
    uint32_t cnid = 0;
    uint32_t parentId = 0;
};

// Writes the volume into the file at byteOffset (the file is created or
// extended; bytes outside the volume are left alone). False with a message
// when the description cannot be laid out (too small a volume, bad sizes).
bool WriteVolume(const VolumePlan &plan, const QString &filePath, uint64_t byteOffset = 0,
                 Layout *layout = nullptr, QString *error = nullptr);

// Empty (with a message) when the description cannot be laid out.
QList<ManifestRow> Manifest(const VolumePlan &plan, QString *error = nullptr);

// Deterministic file contents of the given size (a counter-based pattern
// mixed with the seed), so byte comparisons catch shifted blocks. Byte i
// depends only on i and the seed, so any slice can be made on its own.
QByteArray PatternBytes(uint64_t size, uint32_t seed);
QByteArray PatternSlice(uint64_t offset, uint64_t size, uint32_t seed);

// The bytes of an entry's fork: data / resource, or its pattern (the
// resource pattern uses seed patternSeed ^ 0x5EED0000).
QByteArray ForkBytes(const Entry &entry, bool resource);
uint64_t ForkSize(const Entry &entry, bool resource);

// Writes bytes at an offset of an existing file (for damaging a volume).
bool PokeBytes(const QString &filePath, uint64_t offset, const QByteArray &bytes);
// Big-endian numbers of 1, 2, 4 or 8 bytes.
bool PokeBigEndian(const QString &filePath, uint64_t offset, uint64_t value, int width);

// A name in the decomposed form HFS+ volumes store (canonical decomposition
// of Unicode 3.2, leaving U+2000-U+2FFF, U+F900-U+FAFF and U+2F800-U+2FAFF
// alone). The Linux driver finds precomposed names only in this form.
QString DecomposedName(const QString &name);

// The HFS+ case-folding order of two names (< 0, 0, > 0); binary for HFSX.
int CompareNames(const QString &a, const QString &b, bool hfsx);

// The manifest as text, one tab-separated line per row:
// kind (d or f), path, data size, resource size, create date, modify date, cnid, parent id.
QByteArray ManifestText(const QList<ManifestRow> &rows);

} // namespace hfsgen
