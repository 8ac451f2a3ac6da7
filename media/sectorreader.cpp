#include "media/sectorreader.h"

#include "media/mediaglobals.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

static std::atomic<SectorFaultHook> faultHook{nullptr};

void SetSectorFaultHook(SectorFaultHook hook)
{
    faultHook = hook;
}

SourceReader::SourceReader(const char *path) : m_path(path)
{
    if (path)
        m_fd = ::open(path, O_RDONLY | O_CLOEXEC);
}

SourceReader::~SourceReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SourceReader::ReadBytes(uint64_t offset, void *buffer, uint64_t size, uint64_t *bytesRead) const
{
    if (bytesRead)
        *bytesRead = 0;
    if (m_fd < 0 || !buffer)
        return false;

    uint64_t wanted = size;
    bool faulted = false;
    if (SectorFaultHook hook = faultHook.load()) {
        uint64_t firstBad = 0;
        if (hook(m_path.constData(), offset, size, &firstBad) && firstBad >= offset && firstBad < offset + size) {
            wanted = firstBad - offset;
            faulted = true;
        }
    }

    auto *out = static_cast<char *>(buffer);
    uint64_t done = 0;
    while (done < wanted) {
        const uint64_t chunk = qMin<uint64_t>(wanted - done, uint64_t(1) << 30);
        const ssize_t n = ::pread(m_fd, out + done, size_t(chunk), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        done += uint64_t(n);
    }
    if (bytesRead)
        *bytesRead = done;
    return !faulted && done == size;
}

bool ReadDeviceBytes(const char *path, uint64_t offset, void *buffer, uint64_t size,
                     uint64_t *bytesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    if (!path || !buffer)
        return false;
    const SourceReader reader(path);
    return reader.ReadBytes(offset, buffer, size, bytesRead);
}

bool ReadDeviceSectors(const char *path, uint64_t sector, void *buffer, uint64_t size)
{
    const uint64_t sectorSize = CurrentSectorSize.load();
    if (sectorSize && sector > UINT64_MAX / sectorSize)
        return false;
    return ReadDeviceBytes(path, sector * sectorSize, buffer, size);
}

uint64_t SourceByteSize(const char *path)
{
    if (!path)
        return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
