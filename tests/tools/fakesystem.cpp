/*
 * Builds a fake Linux device tree under a temporary folder: each added device gets a sysfs block
 * folder with its attributes, relative links from /sys/block and /sys/dev/block, an optional udev
 * data file and a sparse image as its node. Partitions find their device again through a
 * process-wide map from tree root plus kernel name to the block folder, so addDevice must come
 * before addPartition. apply() then points the shared platform paths at the tree, and
 * PlatformPathsGuard resets them.
 */
#include "fakesystem.h"
#include "partmapgen.h"

#include "platform/platformpaths.h"

#include <QDir>
#include <QFile>
#include <QHash>

namespace {

QHash<QString, QString> &blockFolders()
{
    // Shared by every FakeSystem in the process; each key joins the tree root and the kernel name,
    // so two trees that both add "sda" keep separate entries.
    static QHash<QString, QString> folders;   // kernel name -> real sysfs folder (per tree)
    return folders;
}

void writeText(const QString &path, const QByteArray &text)
{
    // Creates the parent folder first, since section(..., 0, -2) drops the last path part:
    // ".../block/sda/size" yields ".../block/sda". A file that cannot be opened is skipped
    // silently.
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text + '\n');
}

} // namespace

FakeSystem::FakeSystem()
{
    // Lays out the empty skeleton and an empty mountinfo, so every path apply() hands out exists
    // before any device is added.
    QDir().mkpath(sysRoot() + QStringLiteral("/block"));
    QDir().mkpath(sysRoot() + QStringLiteral("/dev/block"));
    QDir().mkpath(devDir() + QStringLiteral("/disk/by-label"));
    QDir().mkpath(root() + QStringLiteral("/udev"));
    setMountInfo(QByteArray());
}

FakeSystem::Device FakeSystem::UsbPlayer(const QString &name, uint64_t sizeBytes, int minor)
{
    Device player;
    player.name = name;
    player.sizeBytes = sizeBytes;
    player.bus = Bus::Usb;
    player.vendor = QStringLiteral("Apple");
    player.model = QStringLiteral("iPod");
    player.minor = minor;
    return player;
}

FakeSystem::Device FakeSystem::LoopDevice(const QString &name, uint64_t sizeBytes, const QString &backingFile,
                                          int minor)
{
    Device loop;
    loop.name = name;
    loop.sizeBytes = sizeBytes;
    loop.bus = Bus::Virtual;
    loop.backingFile = backingFile;
    loop.major = 7;
    loop.minor = minor;
    return loop;
}

// USB, MMC and CD-ROM each use one fixed parent path, so a second device on the same bus shares
// and rewrites its vendor, model and type files; SATA appends the kernel name to keep disks apart;
// virtual devices get no parent, which addDevice places under devices/virtual/block.
QString FakeSystem::deviceFolder(const Device &d) const
{
    const QString devices = sysRoot() + QStringLiteral("/devices/");
    switch (d.bus) {
    case Bus::Usb:
        return devices + QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0");
    case Bus::Mmc:
        return devices + QStringLiteral("platform/soc/mmc_host/mmc0/mmc0:aaaa");
    case Bus::Cdrom:
        return devices + QStringLiteral("pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0");
    case Bus::Virtual:
        return QString();
    case Bus::Sata:
        break;
    }
    return devices + QStringLiteral("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0-") + d.name;
}

QString FakeSystem::addDevice(const Device &d)
{
    const QString parent = deviceFolder(d);
    const QString block = parent.isEmpty()
                              ? sysRoot() + QStringLiteral("/devices/virtual/block/") + d.name
                              : parent + QStringLiteral("/block/") + d.name;
    QDir().mkpath(block + QStringLiteral("/queue"));
    // size counts 512-byte units whatever logicalBlockSize is: a device of 8000 * 512 bytes writes
    // 8000.
    writeText(block + QStringLiteral("/size"), QByteArray::number(qulonglong(d.sizeBytes / 512)));
    writeText(block + QStringLiteral("/removable"), d.removableFlag ? "1" : "0");
    writeText(block + QStringLiteral("/queue/logical_block_size"), QByteArray::number(d.logicalBlockSize));
    const QByteArray majMin = QByteArray::number(d.major) + ':' + QByteArray::number(d.minor);
    writeText(block + QStringLiteral("/dev"), majMin);
    if (!d.backingFile.isEmpty())
        writeText(block + QStringLiteral("/loop/backing_file"), d.backingFile.toUtf8());
    if (!parent.isEmpty()) {
        // block is parent/block/name, so "../.." from block/device resolves to parent, where
        // vendor, model and type are written.
        QFile::link(QStringLiteral("../.."), block + QStringLiteral("/device"));
        if (!d.vendor.isEmpty())
            writeText(parent + QStringLiteral("/vendor"), d.vendor.toUtf8());
        if (!d.model.isEmpty())
            writeText(parent + (d.bus == Bus::Mmc ? QStringLiteral("/name") : QStringLiteral("/model")),
                      d.model.toUtf8());
        writeText(parent + QStringLiteral("/type"), d.bus == Bus::Cdrom ? "5" : "0");
    }
    // Relative targets keep the links valid wherever the temporary folder lies; the /sys/dev/block
    // entry is named by major:minor, such as "8:0".
    QFile::link(QDir(sysRoot() + QStringLiteral("/block")).relativeFilePath(block),
                sysRoot() + QStringLiteral("/block/") + d.name);
    QFile::link(QDir(sysRoot() + QStringLiteral("/dev/block")).relativeFilePath(block),
                sysRoot() + QStringLiteral("/dev/block/") + QString::fromLatin1(majMin));
    if (d.dvdMedium)
        writeText(root() + QStringLiteral("/udev/b") + QString::fromLatin1(majMin),
                  "E:ID_CDROM=1\nE:ID_CDROM_MEDIA_DVD=1");
    // Recorded so addPartition can find this block folder later by name.
    blockFolders().insert(root() + d.name, block);

    const QString node = devDir() + QLatin1Char('/') + d.name;
    if (d.makeNode) {
        QFile file(node);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.resize(qint64(d.sizeBytes));   // sparse
    }
    return node;
}

// Removes only the /sys/block link and the node; the sysfs folder, the /sys/dev/block link and the
// map entry stay, so addPartition on the name still finds the folder.
void FakeSystem::removeDevice(const QString &name)
{
    QFile::remove(sysRoot() + QStringLiteral("/block/") + name);
    QFile::remove(devDir() + QLatin1Char('/') + name);
}

void FakeSystem::addPartition(const QString &deviceName, int number, uint64_t firstSector,
                              uint64_t sectorCount, int major, int minor)
{
    // Does nothing when deviceName was never added to a tree at this root.
    const QString block = blockFolders().value(root() + deviceName);
    if (block.isEmpty())
        return;
    // A name ending in a digit takes "p" before the number: "mmcblk0" with 1 gives "mmcblk0p1",
    // while "sdb" with 1 gives "sdb1".
    const bool digitEnd = deviceName.at(deviceName.size() - 1).isDigit();
    const QString name = deviceName + (digitEnd ? QStringLiteral("p") : QString()) + QString::number(number);
    const QString part = block + QLatin1Char('/') + name;
    writeText(part + QStringLiteral("/partition"), QByteArray::number(number));
    writeText(part + QStringLiteral("/start"), QByteArray::number(qulonglong(firstSector)));
    writeText(part + QStringLiteral("/size"), QByteArray::number(qulonglong(sectorCount)));
    const QByteArray majMin = QByteArray::number(major) + ':' + QByteArray::number(minor);
    writeText(part + QStringLiteral("/dev"), majMin);
    QFile::link(QDir(sysRoot() + QStringLiteral("/dev/block")).relativeFilePath(part),
                sysRoot() + QStringLiteral("/dev/block/") + QString::fromLatin1(majMin));
    // A partition's node is an empty file, unlike the full-size image a whole device gets.
    QFile node(devDir() + QLatin1Char('/') + name);
    if (node.open(QIODevice::WriteOnly))
        node.close();
}

void FakeSystem::setMountInfo(const QByteArray &text)
{
    QFile file(root() + QStringLiteral("/mountinfo"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

void FakeSystem::addLabel(const QString &escapedLabel, const QString &partitionName)
{
    // The target is relative to dev/disk/by-label, so "../../sdb1" resolves to the tree's
    // dev/sdb1.
    QFile::link(QStringLiteral("../../") + partitionName,
                devDir() + QStringLiteral("/disk/by-label/") + escapedLabel);
}

void FakeSystem::apply() const
{
    PlatformPaths &paths = CurrentPlatformPaths();
    paths.sysRoot = sysRoot();
    // devPrefix keeps a trailing slash and is stored as UTF-8 bytes.
    paths.devPrefix = (devDir() + QLatin1Char('/')).toUtf8();
    paths.mountInfo = root() + QStringLiteral("/mountinfo");
    paths.byLabelDir = devDir() + QStringLiteral("/disk/by-label");
    paths.udevDataDir = root() + QStringLiteral("/udev");
}

PlatformPathsGuard::PlatformPathsGuard() = default;

PlatformPathsGuard::~PlatformPathsGuard()
{
    // Assigns a default-constructed PlatformPaths rather than a copy saved at construction.
    CurrentPlatformPaths() = PlatformPaths();
}

bool AddInternalHfsDisk(FakeSystem &system)
{
    FakeSystem::Device internal;
    internal.name = QStringLiteral("sda");
    internal.sizeBytes = 8000 * 512;
    internal.model = QStringLiteral("Internal Disk");
    const QString node = system.addDevice(internal);
    // The header is written only when the map write succeeds; it goes at byte 64 * 512 = 32768,
    // the volume's first sector.
    return partmapgen::WriteDisk(partmapgen::ApmLayout(8000, 64), node)
           && partmapgen::WriteHfsPlusHeader(node, 64 * 512ull, {false, 4096, 100});
}
