#include "platform/blockdevices.h"

#include "platform/platformpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

QByteArray readSysText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(4096).trimmed();
}

// A file of sysfs without its closing newline; a path may be far longer
// than a number, and blanks are part of it.
QByteArray readSysFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray text = file.read(65536);
    if (text.endsWith('\n'))
        text.chop(1);
    return text;
}

bool isVirtual(const QByteArray &name)
{
    static const char *const prefixes[] = {"loop", "dm-", "zram", "ram", "md", "nbd"};
    for (const char *p : prefixes)
        if (name.startsWith(p))
            return true;
    return false;
}

// True when the device hangs off a USB or MMC bus: such players and card
// readers usually report removable 0 although they are unplugged at will.
bool onUsbOrMmcBus(const QString &blockEntry)
{
    static const QRegularExpression busComponent(QStringLiteral("^(usb\\d+|mmc\\d+|mmc_host)$"));
    for (const QString &path : {blockEntry, blockEntry + QStringLiteral("/device")}) {
        const QString resolved = QFileInfo(path).canonicalFilePath();
        if (resolved.isEmpty())
            continue;
        for (const QString &component : resolved.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            if (busComponent.match(component).hasMatch())
                return true;
    }
    return false;
}

bool isDvd(const QString &blockEntry)
{
    // udev records what medium sits in an optical drive.
    const QByteArray dev = readSysText(blockEntry + QStringLiteral("/dev"));
    if (dev.isEmpty())
        return false;
    QFile data(CurrentPlatformPaths().udevDataDir + QStringLiteral("/b") + QString::fromLatin1(dev));
    if (!data.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = data.readAll().split('\n');
    for (const QByteArray &line : lines)
        if (line.trimmed() == "E:ID_CDROM_MEDIA_DVD=1")
            return true;
    return false;
}

int mediaKindOf(const QByteArray &name, const QString &blockEntry)
{
    if (isVirtual(name))
        return MediaKindOther;
    const QString deviceLink = blockEntry + QStringLiteral("/device");
    if (!QFileInfo::exists(deviceLink))
        return MediaKindOther;
    if (readSysText(deviceLink + QStringLiteral("/type")) == "5")
        return isDvd(blockEntry) ? MediaKindDVD : MediaKindCD;
    return MediaKindBlockStorage;
}

// The name an attached image is shown by: the last part of its backing
// file's path. The path is whatever the file was called: a control character
// would end a line or a field where the name is printed.
QByteArray attachedImageName(const QByteArray &backingFile)
{
    QByteArray name = backingFile.mid(backingFile.lastIndexOf('/') + 1);
    for (char &c : name)
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            c = '?';
    return name;
}

QByteArray registryNameOf(const QByteArray &name, const QString &blockEntry)
{
    const QString device = blockEntry + QStringLiteral("/device/");
    QByteArray vendor = readSysText(device + QStringLiteral("vendor"));
    QByteArray model = readSysText(device + QStringLiteral("model"));
    if (model.isEmpty())
        model = readSysText(device + QStringLiteral("name"));   // MMC cards
    // Some buses give the vendor as a hexadecimal id, which names nothing.
    if (vendor.startsWith("0x"))
        vendor.clear();
    const QByteArray joined = (vendor + ' ' + model).simplified();
    return joined.isEmpty() ? name : joined;
}

// A descriptor closed when it goes, however the visit of its medium ends.
struct OpenDevice {
    explicit OpenDevice(int descriptor) : fd(descriptor) {}
    ~OpenDevice()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenDevice(const OpenDevice &) = delete;
    OpenDevice &operator=(const OpenDevice &) = delete;
    const int fd;
};

} // namespace

uint32_t DeviceLogicalSectorSize(int fd)
{
    int size = 0;
    if (fd >= 0 && ::ioctl(fd, BLKSSZGET, &size) == 0 && size > 0)
        return uint32_t(size);
    return 0;
}

bool LoopBackingFileIdentity(const QByteArray &devicePath, uint64_t &device, uint64_t &inode)
{
    const int fd = ::open(devicePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    loop_info64 info {};
    const bool known = ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
    ::close(fd);
    if (!known)
        return false;
    device = info.lo_device;
    inode = info.lo_inode;
    return true;
}

void VisitWholeMedia(const std::function<void(const PlatformMedium &medium, int descriptor)> &visit)
{
    const PlatformPaths &paths = CurrentPlatformPaths();
    const QString blockDir = paths.sysRoot + QStringLiteral("/block");
    QStringList names = QDir(blockDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    std::sort(names.begin(), names.end());

    for (const QString &entryName : names) {
        const QString entry = blockDir + QLatin1Char('/') + entryName;
        PlatformMedium medium;
        medium.kernelName = entryName.toUtf8();
        medium.sizeBytes = readSysText(entry + QStringLiteral("/size")).toULongLong() * 512;
        if (medium.sizeBytes == 0)
            continue;   // empty card readers, idle loop devices
        medium.devicePath = paths.devPrefix + medium.kernelName;
        if (medium.kernelName.startsWith("loop"))
            medium.backingFile = readSysFile(entry + QStringLiteral("/loop/backing_file"));
        const QByteArray imageName = attachedImageName(medium.backingFile);
        if (!imageName.isEmpty()) {
            // An image attached to be read as a disk, as one attached on the
            // player's own system: removable media.
            medium.mediaKind = MediaKindBlockStorage;
            medium.registryName = imageName;
            medium.removable = true;
        } else {
            medium.backingFile.clear();
            medium.mediaKind = mediaKindOf(medium.kernelName, entry);
            medium.registryName = registryNameOf(medium.kernelName, entry);
            medium.removable = readSysText(entry + QStringLiteral("/removable")) == "1"
                               || onUsbOrMmcBus(entry);
        }

        uint32_t sectorSize = 0;
        const OpenDevice device(::open(medium.devicePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (device.fd >= 0)
            sectorSize = DeviceLogicalSectorSize(device.fd);
        else
            medium.openError = errno;
        if (!sectorSize)
            sectorSize = readSysText(entry + QStringLiteral("/queue/logical_block_size")).toUInt();
        if (!sectorSize) {
            qWarning("ioctl: no sector size for %s; taking 2048", medium.devicePath.constData());
            sectorSize = 2048;
        }
        medium.bytesPerSector = sectorSize;
        visit(medium, device.fd);
    }
}

QList<PlatformMedium> ListWholeMedia()
{
    QList<PlatformMedium> media;
    VisitWholeMedia([&media](const PlatformMedium &medium, int) { media.append(medium); });
    return media;
}
