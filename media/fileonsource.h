// Where the bytes of a file lie on its source: one run of sectors for a raw
// find, the runs of its allocation-block extents for a catalog file. The
// preview and the hex view read a file only through this, and the save a
// catalog file's forks, so all follow a fragmented file's extents, the end
// of the volume and unreadable blocks the same way.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

struct EXTENTNODE;
class SourceReader;

struct FileOnSource {
    struct Run {
        uint64_t sourceByte = 0;   // where the run starts on the source
        uint64_t length = 0;       // bytes of the file in it
    };

    QByteArray path;               // the source device or image
    uint64_t size = 0;             // bytes of the file
    QList<Run> runs;               // in file order, together at most size bytes
    // Bytes at and after this offset of the source are not the file's (the
    // end of the volume): they read as zeros.
    uint64_t sourceLimit = UINT64_MAX;
    // A failed read is retried in pieces of this many bytes, so that an
    // unreadable sector costs only its own piece (the rest stays readable).
    uint64_t retryBytes = 512;
    // False when the geometry it was made from (a sector or block size of
    // 0) addresses nothing: such a file is not shown at all.
    bool addressable = false;

    // A raw find: size bytes from byteOffset bytes into sector startSector,
    // retried sector by sector. Nothing addressable when sectorBytes is 0 or
    // the start lies beyond 64 bits of bytes.
    static FileOnSource FromSectors(const QByteArray &path, uint64_t startSector, uint64_t byteOffset, uint64_t size,
                                    uint64_t sectorBytes);
    // The extents in order, block b at areaByte + b * blockBytes, up to size
    // bytes; nothing when blockBytes is 0. The runs end before an extent
    // that does not lie within 64 bits of bytes, as a raw find's does.
    static FileOnSource FromExtents(const QByteArray &path, const EXTENTNODE *extents, uint64_t areaByte,
                                    uint64_t blockBytes, uint64_t size, uint64_t sourceLimit);

    // Bytes of the file that some run holds (those after them are unknown).
    uint64_t Covered() const;
    // Bytes of the file from its start that lie before the source limit when
    // the runs are taken in whole pieces of unitBytes (at least 1) from their
    // starts: the piece the limit cuts, and all after it, are left out.
    uint64_t ReadableLength(uint64_t unitBytes) const;
    // Reads length bytes from offset of the file into out (which must hold
    // them). Parts outside every run, past the source limit or unreadable
    // are zeros. Returns true when every byte came from the source.
    bool Read(const SourceReader &reader, uint64_t offset, char *out, uint64_t length) const;
    // Where a read that did not deliver every byte first failed: the bytes
    // from its start that came before, and why (the reader's error: an
    // errno, 0 when the source ended).
    struct ReadFailure {
        uint64_t delivered = 0;
        int error = 0;
    };
    // Reads length bytes at sourceByte of the source, a part of one run, into
    // out: in one read, and when that fails again in pieces of retryBytes,
    // a failed piece keeping what came before the fault. Bytes past the
    // source limit or unreadable are zeros; true when every byte came. On
    // false, failure (when given) says where the first failure was.
    bool ReadOnSource(const SourceReader &reader, uint64_t sourceByte, char *out, uint64_t length,
                      ReadFailure *failure = nullptr) const;
};
