#include "media/sourcecheck.h"

#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/resultitems.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SourceCheck", text);
}

bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

} // namespace

uint64_t VolumeEndByte(uint64_t firstSector, uint64_t sectorCount, uint64_t sectorSize)
{
    const uint64_t sectors = firstSector + sectorCount;
    if (sectors < firstSector || (sectorSize && sectors > UINT64_MAX / sectorSize))
        return UINT64_MAX;
    return sectors * sectorSize;
}

uint64_t RawFindEndByte(const ITEMINFO &info, uint64_t sectorSize)
{
    const uint64_t start = VolumeEndByte(info.startSector, 0, sectorSize);
    if (start == UINT64_MAX || info.dataSize > UINT64_MAX - start)
        return UINT64_MAX;
    return start + info.dataSize;
}

bool IsImageRecordOf(const DRIVEINFO &record, const QByteArray &path)
{
    return record.parentId == 0 && record.kind >= ImageKindHardDrive && record.kind <= ImageKindIpod
           && TextField(record.devicePath) == path;
}

bool CheckListingSource(const LISTINGSOURCE &source, QString *reason)
{
    const QString name = QFile::decodeName(source.path);
    if (source.path.isEmpty())
        return fail(reason, tr("No source is known for these files."));

    // O_NONBLOCK: a device node of a drive without a medium must not hang.
    const int fd = ::open(source.path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return fail(reason, tr("The source %1 is no longer there: it has been moved, renamed or deleted, "
                                   "or the device is no longer attached.")
                                    .arg(name));
        return fail(reason, tr("The source %1 cannot be opened: %2.")
                                .arg(name, QString::fromLocal8Bit(std::strerror(error))));
    }
    struct stat st {};
    uint64_t size = 0;
    bool regular = false;
    bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISREG(st.st_mode)) {
        regular = true;
        size = uint64_t(st.st_size);
    } else if (known && S_ISBLK(st.st_mode)) {
        known = ::ioctl(fd, BLKGETSIZE64, &size) == 0;
    } else {
        known = false;
    }
    ::close(fd);
    if (!known)
        return fail(reason, tr("The source %1 is neither a disk image nor a device whose size can be read.")
                                .arg(name));

    if (regular) {
        IMAGETRAILER trailer{};
        const ImageTrailerStatus status = ReadImageTrailerFile(source.path.constData(), trailer);
        if (status == ImageTrailerStatus::Ok) {
            // The sectors end where the trailer begins.
            const uint64_t sectors = uint64_t(trailer.sectorCount) * trailer.bytesPerSector;
            if (source.endByte > sectors)
                return fail(reason, tr("The image %1 holds %2 bytes of sectors, but the scanned volume needs %3: "
                                       "it is not the image that was scanned.")
                                        .arg(name)
                                        .arg(sectors)
                                        .arg(source.endByte));
            return true;
        }
        if (source.image) {
            if (status == ImageTrailerStatus::TooShort)
                return fail(reason, tr("The image %1 has been cut short: it holds %2 bytes, fewer than its "
                                       "trailer counts.")
                                        .arg(name)
                                        .arg(size));
            return fail(reason, tr("The image %1 no longer ends in its image trailer: it has been cut short "
                                   "or replaced.")
                                    .arg(name));
        }
    }
    if (size < source.endByte)
        return fail(reason, tr("The source %1 holds %2 bytes, but the scanned volume needs %3: it has been cut "
                               "short or replaced.")
                                .arg(name)
                                .arg(size)
                                .arg(source.endByte));
    return true;
}

bool OpenChosenFile(QFile &file, const QString &path, QString *reason)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = native.isEmpty() ? -1 : ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = native.isEmpty() ? ENOENT : errno;
        return fail(reason, QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        ::close(fd);
        return fail(reason, tr("it is neither a regular file nor a block device"));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(reason, file.errorString());
    }
    return true;
}
