/*
 * Reads a source by byte offset through one read-only descriptor with pread. For an image, reads
 * stop at the data end its trailer gives. Each read reports short reads and errno values. Two
 * atomic test hooks can fail a read outright or cut it at a bad byte. The free functions open a
 * reader for each call. SourceByteSize asks fstat, or the block-size ioctl for a device.
 */
#include "media/sectorreader.h"

#include "media/imagetrailer.h"
#include "media/mediaglobals.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Atomic, so a hook set on one thread is seen by reading threads without a lock.
static std::atomic<SectorFaultHook> faultHook{nullptr};
static std::atomic<ReadErrorHook> errorHook{nullptr};

void SetSectorFaultHook(SectorFaultHook hook)
{
    faultHook = hook;
}

void SetReadErrorHook(ReadErrorHook hook)
{
    errorHook = hook;
}

namespace {

// The end of an image's sectors when the open file ends in one of our
// trailers (the sectors it counts, never the trailer); UINT64_MAX otherwise.
uint64_t imageDataEnd(int fd)
{
    struct stat st {};
    // A device node or a file too short for a trailer has no data end, so only its own end bounds
    // reads.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(ImageTrailerSize))
        return UINT64_MAX;
    char bytes[ImageTrailerSize];
    size_t done = 0;
    // pread may return fewer bytes than asked; EINTR is retried, while an error or end of file
    // gives up.
    while (done < sizeof bytes) {
        const ssize_t n = ::pread(fd, bytes + done, sizeof bytes - done,
                                  st.st_size - off_t(ImageTrailerSize) + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return UINT64_MAX;
        done += size_t(n);
    }
    IMAGETRAILER trailer{};
    switch (CheckImageTrailerBytes(bytes, uint64_t(st.st_size), trailer)) {
    case ImageTrailerStatus::Ok:
        // For example, 1000 counted sectors of 512 bytes give 512000, even when the file holds
        // more sectors past them.
        return uint64_t(trailer.sectorCount) * trailer.bytesPerSector;
    case ImageTrailerStatus::TooShort:
        // Fewer sectors than it counts: they end where the trailer begins.
        return uint64_t(st.st_size) - ImageTrailerSize;
    default:
        return UINT64_MAX;
    }
}

} // namespace

SourceReader::SourceReader(const char *path, Extent extent) : m_path(path)
{
    if (path)
        m_fd = ::open(path, O_RDONLY | O_CLOEXEC);
    // A null path records ENOENT, so ReadBytes reports it like a failed open.
    if (m_fd < 0)
        m_openError = path ? errno : ENOENT;
    // WholeFile leaves m_dataEnd at UINT64_MAX, so the trailer's bytes stay readable.
    if (m_fd >= 0 && extent == Data)
        m_dataEnd = imageDataEnd(m_fd);
}

SourceReader::SourceReader(const char *path, int descriptor, Extent extent)
    : m_path(path), m_fd(descriptor), m_ownsFd(false)
{
    // A borrowed descriptor: m_ownsFd is false, so the destructor leaves it open.
    if (m_fd < 0)
        m_openError = EBADF;
    else if (extent == Data)
        m_dataEnd = imageDataEnd(m_fd);
}

SourceReader::~SourceReader()
{
    if (m_ownsFd && m_fd >= 0)
        ::close(m_fd);
}

bool SourceReader::ReadBytes(uint64_t offset, void *buffer, uint64_t size, uint64_t *bytesRead, int *error) const
{
    if (bytesRead)
        *bytesRead = 0;
    if (error)
        *error = m_fd < 0 ? m_openError : 0;
    if (m_fd < 0 || !buffer)
        return false;
    if (ReadErrorHook hook = errorHook.load()) {
        if (const int failed = hook(m_path.constData(), offset, size)) {
            if (error)
                *error = failed;
            return false;
        }
    }

    // An image's trailer is no sector of its source: a read reaching it is
    // short, as one past the source's last sector would be.
    uint64_t wanted = size;
    bool cut = false;
    // Worked case: with data end 512000, offset 511488 and size 1024, only 512 bytes are read and
    // the call returns false with error 0, as at a source's end.
    if (size && (offset >= m_dataEnd || size > m_dataEnd - offset)) {
        wanted = offset >= m_dataEnd ? 0 : m_dataEnd - offset;
        cut = true;
    }
    bool faulted = false;
    if (SectorFaultHook hook = faultHook.load()) {
        uint64_t firstBad = 0;
        // The bad byte counts only inside the bytes still wanted; wanted shrinks to the bytes
        // before it, so offset 0 with bad byte 1536 reads 1536.
        if (hook(m_path.constData(), offset, size, &firstBad) && firstBad >= offset && firstBad < offset + wanted) {
            wanted = firstBad - offset;
            faulted = true;
        }
    }

    auto *out = static_cast<char *>(buffer);
    uint64_t done = 0;
    int readError = 0;
    while (done < wanted) {
        const uint64_t chunk = qMin<uint64_t>(wanted - done, uint64_t(1) << 30);
        const ssize_t n = ::pread(m_fd, out + done, size_t(chunk), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            readError = errno;
            break;
        }
        // End of file leaves done short with no error.
        if (n == 0)
            break;
        done += uint64_t(n);
    }
    if (bytesRead)
        *bytesRead = done;
    if (error)
        *error = readError ? readError : faulted && done == wanted ? EIO : 0;
    return !faulted && !cut && done == size;
}

bool ReadFileTail(const char *path, uint64_t fileBytes, void *buffer, uint64_t size)
{
    // size above fileBytes would wrap the offset below zero.
    if (!path || !buffer || size > fileBytes)
        return false;
    const SourceReader reader(path, SourceReader::WholeFile);
    return reader.ReadBytes(fileBytes - size, buffer, size);
}

bool ReadDeviceBytes(const char *path, uint64_t offset, void *buffer, uint64_t size,
                     uint64_t *bytesRead, int *error)
{
    if (bytesRead)
        *bytesRead = 0;
    if (error)
        *error = 0;
    if (!path || !buffer)
        return false;
    const SourceReader reader(path);
    return reader.ReadBytes(offset, buffer, size, bytesRead, error);
}

bool ReadDeviceSectors(const char *path, uint64_t sector, void *buffer, uint64_t size)
{
    const uint64_t sectorSize = CurrentSectorSize.load();
    // Rejects sectors whose byte offset would wrap past 64 bits.
    if (sectorSize && sector > UINT64_MAX / sectorSize)
        return false;
    return ReadDeviceBytes(path, sector * sectorSize, buffer, size);
}

uint64_t SourceByteSize(const char *path)
{
    if (!path)
        return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Its own descriptor, closed before returning; any failure, or a file that is neither regular
    // nor a block device, gives 0.
    if (fd < 0)
        return 0;
    uint64_t size = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            size = uint64_t(st.st_size);
        } else if (S_ISBLK(st.st_mode)) {
            uint64_t bytes = 0;
            if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0)
                size = bytes;
        }
    }
    ::close(fd);
    return size;
}
