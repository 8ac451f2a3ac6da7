#include "platform/imagedestination.h"

#include "platform/blockdevices.h"
#include "platform/mounttable.h"
#include "platform/platformpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QByteArray majMinText(dev_t device)
{
    return QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
}

bool parseDevText(const QString &path, dev_t &device)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> parts = file.read(64).trimmed().split(':');
    if (parts.size() != 2)
        return false;
    bool okMajor = false, okMinor = false;
    const unsigned maj = parts.at(0).toUInt(&okMajor);
    const unsigned min = parts.at(1).toUInt(&okMinor);
    if (!okMajor || !okMinor)
        return false;
    device = makedev(maj, min);
    return true;
}

// The devices a block device is stored on: itself, the disk holding it when
// it is a partition, and, for a device built on others, those others and
// their disks.
QSet<dev_t> devicesBeneath(dev_t start)
{
    const QString sysRoot = CurrentPlatformPaths().sysRoot;
    QSet<dev_t> seen{start};
    QList<dev_t> pending{start};
    // Stacks are shallow; the bound only guards against a looping tree.
    for (int steps = 0; !pending.isEmpty() && steps < 256; ++steps) {
        const dev_t device = pending.takeFirst();
        const QString folder =
            QFileInfo(sysRoot + QStringLiteral("/dev/block/") + QString::fromLatin1(majMinText(device)))
                .canonicalFilePath();
        if (folder.isEmpty())
            continue;
        QList<dev_t> found;
        dev_t other = 0;
        if (QFileInfo::exists(folder + QStringLiteral("/partition"))
            && parseDevText(QFileInfo(folder).path() + QStringLiteral("/dev"), other))
            found << other;
        const QDir slaves(folder + QStringLiteral("/slaves"));
        for (const QString &name : slaves.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            if (parseDevText(slaves.filePath(name) + QStringLiteral("/dev"), other))
                found << other;
        for (dev_t d : std::as_const(found))
            if (!seen.contains(d)) {
                seen.insert(d);
                pending << d;
            }
    }
    return seen;
}

// Whether a file on the file system of fileSystemDevice, with the given
// inode when it exists, would destroy the source.
DestinationProblem checkAgainstSource(dev_t fileSystemDevice, bool exists, ino_t inode,
                                      const QByteArray &sourcePath)
{
    struct stat source {};
    if (sourcePath.isEmpty() || ::stat(sourcePath.constData(), &source) != 0)
        return DestinationProblem::None;
    if (S_ISBLK(source.st_mode) && FileSystemUsesDevice(fileSystemDevice, source.st_rdev))
        return DestinationProblem::OnSourceDevice;
    if (exists && source.st_dev == fileSystemDevice && source.st_ino == inode)
        return DestinationProblem::SourceItself;
    // An attached image: its file holds the sectors the device reads.
    uint64_t backingDevice = 0;
    uint64_t backingInode = 0;
    if (exists && S_ISBLK(source.st_mode)
        && LoopBackingFileIdentity(sourcePath, backingDevice, backingInode)
        && backingDevice == uint64_t(fileSystemDevice) && backingInode == uint64_t(inode))
        return DestinationProblem::SourceItself;
    return DestinationProblem::None;
}

DestinationProblem kindProblem(mode_t mode)
{
    if (S_ISLNK(mode))
        return DestinationProblem::SymbolicLink;
    if (S_ISDIR(mode))
        return DestinationProblem::Folder;
    if (!S_ISREG(mode))
        return DestinationProblem::NotRegularFile;
    return DestinationProblem::None;
}

// The block device a mount source names: its node, or, where the node is
// not a device (the test trees), the sysfs folder of the same name.
bool sourceDevice(const QByteArray &source, dev_t &device)
{
    struct stat st {};
    if (::stat(source.constData(), &st) == 0 && S_ISBLK(st.st_mode)) {
        device = st.st_rdev;
        return true;
    }
    const QString canonical = QFileInfo(QFile::decodeName(source)).canonicalFilePath();
    const QString name = QFileInfo(canonical.isEmpty() ? QFile::decodeName(source) : canonical).fileName();
    if (name.isEmpty())
        return false;
    const QString sysRoot = CurrentPlatformPaths().sysRoot;
    if (parseDevText(sysRoot + QStringLiteral("/block/") + name + QStringLiteral("/dev"), device))
        return true;
    const QDir block(sysRoot + QStringLiteral("/block"));
    for (const QString &disk : block.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (parseDevText(block.filePath(disk) + QLatin1Char('/') + name + QStringLiteral("/dev"), device))
            return true;
    return false;
}

// File systems such as btrfs give their files an anonymous device number
// (major 0) that no block device has; the mount table names the device the
// file system lives on.
QList<dev_t> mountSources(dev_t fileSystemDevice)
{
    QList<dev_t> devices;
    QFile table(CurrentPlatformPaths().mountInfo);
    if (!table.open(QIODevice::ReadOnly))
        return devices;
    const QByteArray majMin = majMinText(fileSystemDevice);
    for (const QByteArray &line : table.readAll().split('\n')) {
        // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5 || fields.at(2) != majMin)
            continue;
        const qsizetype dash = fields.indexOf("-", 6);
        if (dash < 0 || dash + 2 >= fields.size())
            continue;
        dev_t device = 0;
        if (sourceDevice(DecodeMountInfoField(fields.at(dash + 2)), device) && !devices.contains(device))
            devices << device;
    }
    return devices;
}

} // namespace

bool FileSystemUsesDevice(dev_t fileSystemDevice, dev_t device)
{
    if (devicesBeneath(fileSystemDevice).contains(device))
        return true;
    if (major(fileSystemDevice) != 0)
        return false;
    for (dev_t source : mountSources(fileSystemDevice))
        if (devicesBeneath(source).contains(device))
            return true;
    return false;
}

namespace {

// The checks made before the file is opened; existed tells whether the path
// names something already.
DestinationProblem checkPath(const QByteArray &path, const QByteArray &sourcePath, bool *existed, int *error)
{
    *existed = false;
    *error = 0;
    if (path.isEmpty()) {
        *error = ENOENT;
        return DestinationProblem::CannotOpen;
    }
    struct stat before {};
    if (::lstat(path.constData(), &before) == 0) {
        *existed = true;
        const DestinationProblem kind = kindProblem(before.st_mode);
        if (kind != DestinationProblem::None)
            return kind;
        return checkAgainstSource(before.st_dev, true, before.st_ino, sourcePath);
    }
    if (errno != ENOENT) {
        *error = errno;
        return DestinationProblem::CannotOpen;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    struct stat parent {};
    if (::stat(folder.constData(), &parent) != 0) {
        *error = errno;
        return DestinationProblem::CannotOpen;
    }
    if (!S_ISDIR(parent.st_mode)) {
        *error = ENOTDIR;
        return DestinationProblem::CannotOpen;
    }
    return checkAgainstSource(parent.st_dev, false, 0, sourcePath);
}

} // namespace

DestinationProblem CheckImageDestination(const QByteArray &path, const QByteArray &sourcePath, int *error)
{
    bool existed = false;
    int number = 0;
    const DestinationProblem problem = checkPath(path, sourcePath, &existed, &number);
    if (error)
        *error = number;
    return problem;
}

int OpenImageDestination(const QByteArray &path, const QByteArray &sourcePath,
                         DestinationProblem *problem, int *error)
{
    auto refuse = [&](DestinationProblem why, int number) {
        if (problem)
            *problem = why;
        if (error)
            *error = number;
        return -1;
    };
    if (problem)
        *problem = DestinationProblem::None;
    if (error)
        *error = 0;
    if (path.isEmpty())
        return refuse(DestinationProblem::CannotOpen, ENOENT);

    // Checked before anything is created, so nothing is written on the source
    // even when the file is refused.
    bool existed = false;
    int checkError = 0;
    const DestinationProblem before = checkPath(path, sourcePath, &existed, &checkError);
    if (before != DestinationProblem::None)
        return refuse(before, checkError);

    // O_NOFOLLOW and O_NONBLOCK keep a path swapped meanwhile for a link or a
    // pipe from being followed or from blocking; fstat decides.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int openError = errno;
        if (openError == ELOOP)
            return refuse(DestinationProblem::SymbolicLink, 0);
        if (openError == EISDIR)
            return refuse(DestinationProblem::Folder, 0);
        return refuse(DestinationProblem::CannotOpen, openError);
    }
    struct stat opened {};
    DestinationProblem late = DestinationProblem::None;
    if (::fstat(fd, &opened) != 0)
        late = DestinationProblem::CannotOpen;
    else if ((late = kindProblem(opened.st_mode)) == DestinationProblem::None)
        late = checkAgainstSource(opened.st_dev, true, opened.st_ino, sourcePath);
    if (late != DestinationProblem::None) {
        const int number = late == DestinationProblem::CannotOpen ? errno : 0;
        if (!existed && S_ISREG(opened.st_mode))
            ::unlink(path.constData());
        ::close(fd);
        return refuse(late, number);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
        const int number = errno;
        ::close(fd);
        return refuse(DestinationProblem::CannotOpen, number);
    }
    return fd;
}

bool FolderOnSourceDevice(const QByteArray &folder, const QByteArray &sourcePath)
{
    struct stat source {};
    struct stat target {};
    if (folder.isEmpty() || sourcePath.isEmpty() || ::stat(sourcePath.constData(), &source) != 0
        || !S_ISBLK(source.st_mode) || ::stat(folder.constData(), &target) != 0)
        return false;
    return FileSystemUsesDevice(target.st_dev, source.st_rdev);
}
