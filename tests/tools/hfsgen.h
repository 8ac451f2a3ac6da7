// hfsgen: writes HFS+ and HFSX volumes from a description, for tests and
// benchmarks. The volumes are real: fsck.hfsplus -n finds no error in a
// healthy one and The Sleuth Kit's fls lists the same tree.
//
// Dates are HFS seconds since 1904-01-01 (UTC). Paths are '/'-separated from
// the volume root, so a name cannot hold '/'; names may hold ':'.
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
    int dataFragments = 1;        // split the fork into this many extents (> 8 gives overflow records)
    int resourceFragments = 1;
    uint32_t createDate = 0;      // 0: the volume's creation date
    uint32_t modifyDate = 0;
    QByteArray finderInfo;        // 16 bytes of user info (type, creator, flags...), zero-padded
    QByteArray extendedFinderInfo;// 16 bytes, zero-padded
    uint32_t cnid = 0;            // 0: assigned in order from 16
    // Orphans: when set, the record's parent ID is this (missing) folder ID
    // instead of the ID of the folder its path names. Its thread record
    // follows the same parent.
    uint32_t orphanParentId = 0;
    // The data are written to free blocks but no catalog record is made:
    // a deleted file whose contents are still on the volume.
    bool deleted = false;
};

struct VolumeSpec {
    bool hfsx = false;            // "HX", version 5, case-sensitive names
    QString volumeName = QStringLiteral("Untitled");
    uint64_t totalBytes = 8ull << 20;
    uint32_t blockSize = 4096;    // 512 .. 65536, a power of two
    uint32_t catalogNodeSize = 8192;
    uint32_t extentsNodeSize = 4096;
    int catalogFragments = 1;     // the catalog file in this many extents (> 8 gives overflow records)
    uint32_t catalogSpareNodes = 0; // extra empty nodes at the end of the catalog file
    uint32_t createDate = 3'600'000'000u;
    bool writeAlternateHeader = true;
    QList<Entry> entries;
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
};

// What a correct Quick Recovery lists: one row per folder (the root aside)
// and per file with a catalog record, in path order.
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
bool WriteVolume(const VolumeSpec &spec, const QString &filePath, uint64_t byteOffset = 0,
                 Layout *layout = nullptr, QString *error = nullptr);

QList<ManifestRow> Manifest(const VolumeSpec &spec);

// Deterministic file contents of the given size (a counter-based pattern
// mixed with the seed), so byte comparisons catch shifted blocks.
QByteArray PatternBytes(uint64_t size, uint32_t seed);

} // namespace hfsgen
