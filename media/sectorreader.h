// The one way every scan, preview and save reads its source: a device node or
// a disk-image file, opened read-only for each call. Sector numbers and byte
// counts are 64-bit throughout. A file that ends in one of our image trailers
// holds its source's sectors up to the trailer's count: every read ends
// there, as a read of the source itself would end at its last sector, so the
// trailer (and any sectors of a stopped copy that it does not count) is never
// taken for the source's data.
#pragma once

#include <QByteArray>
#include <cstdint>

// Reads size bytes starting at sector * CurrentSectorSize. True only when
// every byte was read. On a short read the bytes that came stay in the buffer
// and the rest is left as it was; false also when the path cannot be opened.
bool ReadDeviceSectors(const char *path, uint64_t sector, void *buffer, uint64_t size);

// The same at a byte offset. When bytesRead is given it receives the number of
// bytes that came before end of file or an error. When error is given it
// receives why a read failed: the errno of the open or of the read (EIO for
// an unreadable sector), 0 when the read came short at the source's end (or
// all came).
bool ReadDeviceBytes(const char *path, uint64_t offset, void *buffer, uint64_t size,
                     uint64_t *bytesRead = nullptr, int *error = nullptr);

// One source held open for a run of reads (a preview reads a file of many
// blocks): the same reads as ReadDeviceBytes, through one descriptor.
class SourceReader
{
public:
    // Data: an image's sectors only. WholeFile: every byte of the file, for
    // the one read of an image's trailer.
    enum Extent { Data, WholeFile };
    explicit SourceReader(const char *path, Extent extent = Data);
    // Reads through descriptor, already open on path, and leaves it open: a
    // look at a source whose descriptor another holds opens it no more.
    SourceReader(const char *path, int descriptor, Extent extent = Data);
    ~SourceReader();
    SourceReader(const SourceReader &) = delete;
    SourceReader &operator=(const SourceReader &) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // The open file, for a look at what it is (its size, its trailer)
    // without opening it again; -1 when it could not be opened.
    int Descriptor() const { return m_fd; }
    // As ReadDeviceBytes; false when the source could not be opened.
    bool ReadBytes(uint64_t offset, void *buffer, uint64_t size, uint64_t *bytesRead = nullptr,
                   int *error = nullptr) const;
    // Where the reads end: an image's sectors' end; UINT64_MAX for any other
    // source (its own end ends them).
    uint64_t DataEnd() const { return m_dataEnd; }

private:
    QByteArray m_path;
    int m_fd = -1;
    bool m_ownsFd = true;
    int m_openError = 0;
    uint64_t m_dataEnd = UINT64_MAX;
};

// Reads the last size bytes of the file at path, which holds fileBytes bytes:
// an image's trailer, read past the end of its sectors.
bool ReadFileTail(const char *path, uint64_t fileBytes, void *buffer, uint64_t size);

// Size in bytes of a regular file or a block device; 0 when it cannot be told.
uint64_t SourceByteSize(const char *path);

// Test seam: when set, a read whose byte range [offset, offset + size)
// contains a byte the hook reports as bad fails as an unreadable sector would
// (the bytes before the first bad byte are delivered). Null in the program.
using SectorFaultHook = bool (*)(const char *path, uint64_t offset, uint64_t size,
                                 uint64_t *firstBadByte);
void SetSectorFaultHook(SectorFaultHook hook);

// Test seam: when set, a read of an open source for which the hook gives an
// errno fails with it before any byte comes, as a read of a device that has
// gone away does (ENXIO). Null in the program.
using ReadErrorHook = int (*)(const char *path, uint64_t offset, uint64_t size);
void SetReadErrorHook(ReadErrorHook hook);
