/*
 * Turns the kernel's mount table into a list of mounted volumes. ListMountedVolumes reads each
 * mountinfo line and skips mounts whose device major number is 0. It resolves the MAJ:MIN field
 * through sysfs to a kernel name, a whole disk and a partition number, then names the volume from
 * a by-label link or else the mount point. Every path comes from CurrentPlatformPaths(), so tests
 * can point it at a fake tree. The two decoders undo the escaping that the mount table and udev
 * put into names; DecodeMountInfoField is also used by the image destination checks.
 */
#include "platform/mounttable.h"

#include "platform/platformpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace {

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

// Value of one hex digit in either case, or -1, so that an escape holding a bad digit is copied
// unchanged.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads at most 4096 bytes, trimmed, and returns empty when the file cannot be opened;
// resolveBlockDevice takes a missing partition file as a whole disk.
QByteArray readSysText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(4096).trimmed();
}

// kernelName is the mounted device and wholeName its disk, the same name for an unpartitioned
// disk; partition stays 0 for a whole disk.
struct BlockDevice {
    QByteArray kernelName;
    QByteArray wholeName;
    uint32_t partition = 0;
};

// /sys/dev/block/MAJ:MIN leads to the device's sysfs folder; a partition's
// folder holds a "partition" file and sits inside its disk's folder.
bool resolveBlockDevice(const QByteArray &majMin, BlockDevice &device)
{
    const QString link = CurrentPlatformPaths().sysRoot + QStringLiteral("/dev/block/")
                         + QString::fromLatin1(majMin);
    const QString folder = QFileInfo(link).canonicalFilePath();
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    device.kernelName = QFile::encodeName(info.fileName());
    // Example: a folder .../sdb/sdb3 holds a partition file reading 3, and the name of its parent
    // folder, sdb, is the whole disk.
    const QByteArray partition = readSysText(folder + QStringLiteral("/partition"));
    if (partition.isEmpty()) {
        device.wholeName = device.kernelName;
        device.partition = 0;
    } else {
        bool ok = false;
        device.partition = partition.toUInt(&ok);
        if (!ok)
            return false;
        device.wholeName = QFile::encodeName(QFileInfo(info.path()).fileName());
    }
    return !device.kernelName.isEmpty() && !device.wholeName.isEmpty();
}

// Kernel name of the device each label link points at -> decoded label.
QHash<QByteArray, QByteArray> labelsByDevice()
{
    QHash<QByteArray, QByteArray> labels;
    const QDir dir(CurrentPlatformPaths().byLabelDir);
    const QStringList names = dir.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : names) {
        const QFileInfo link(dir.filePath(entry));
        if (!link.isSymLink())
            continue;
        const QByteArray target = QFile::encodeName(QFileInfo(link.symLinkTarget()).fileName());
        // Entries arrive sorted by name, so when two labels point at one device, the first one
        // found keeps the device.
        if (!target.isEmpty() && !labels.contains(target))
            labels.insert(target, DecodeLabelEscapes(QFile::encodeName(entry)));
    }
    return labels;
}

QByteArray lastComponent(const QByteArray &mountPoint)
{
    QByteArray path = mountPoint;
    // Trailing slashes go first, so "/media/usb/" gives "usb"; the size check keeps "/" from being
    // chopped to nothing.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const int slash = path.lastIndexOf('/');
    const QByteArray last = slash >= 0 ? path.mid(slash + 1) : path;
    return last.isEmpty() ? path : last;   // "/" names itself
}

} // namespace

QByteArray DecodeMountInfoField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // Only a backslash followed by three octal digits is decoded: "a\040b" gives
        // (0<<6)|(4<<3)|0 = 32, a blank. Any other backslash is copied as it is.
        if (c == '\\' && i + 3 < field.size() && isOctal(field.at(i + 1)) && isOctal(field.at(i + 2))
            && isOctal(field.at(i + 3))) {
            out.append(char(((field.at(i + 1) - '0') << 6) | ((field.at(i + 2) - '0') << 3)
                            | (field.at(i + 3) - '0')));
            i += 3;
        } else {
            out.append(c);
        }
    }
    return out;
}

QByteArray DecodeLabelEscapes(const QByteArray &name)
{
    QByteArray out;
    out.reserve(name.size());
    for (int i = 0; i < name.size(); ++i) {
        // Example: "My\x20Disk" gives (2<<4)|0 = 0x20, a blank. An escape with a non-hex digit is
        // copied unchanged.
        if (name.at(i) == '\\' && i + 3 < name.size() && name.at(i + 1) == 'x') {
            const int high = hexValue(name.at(i + 2));
            const int low = hexValue(name.at(i + 3));
            if (high >= 0 && low >= 0) {
                out.append(char((high << 4) | low));
                i += 3;
                continue;
            }
        }
        out.append(name.at(i));
    }
    return out;
}

QList<PlatformMountedVolume> ListMountedVolumes()
{
    const PlatformPaths &paths = CurrentPlatformPaths();
    QList<PlatformMountedVolume> volumes;
    QFile table(paths.mountInfo);
    if (!table.open(QIODevice::ReadOnly))
        return volumes;
    const QList<QByteArray> lines = table.readAll().split('\n');
    // Labels are gathered once for the whole table, not once per line.
    const QHash<QByteArray, QByteArray> labels = labelsByDevice();

    QSet<QByteArray> seen;
    for (const QByteArray &line : lines) {
        // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QByteArray majMin = fields.at(2);
        const int colon = majMin.indexOf(':');
        if (colon <= 0)
            continue;
        bool ok = false;
        const uint major = majMin.left(colon).toUInt(&ok);
        if (!ok || major == 0)
            continue;   // no block device: network, memory, fuse and other virtual mounts
        if (seen.contains(majMin))
            continue;
        BlockDevice device;
        if (!resolveBlockDevice(majMin, device))
            continue;
        // A device is marked seen only after it resolves, so a later mount of the same MAJ:MIN is
        // tried again when an earlier line failed.
        seen.insert(majMin);

        PlatformMountedVolume volume;
        volume.wholeDiskPath = paths.devPrefix + device.wholeName;
        volume.partitionName = device.kernelName;
        volume.partition = device.partition;
        volume.mountPoint = DecodeMountInfoField(fields.at(4));
        // The label is looked up by the mounted device's kernel name, so a partition's label names
        // its own volume.
        volume.name = labels.value(device.kernelName);
        if (volume.name.isEmpty())
            volume.name = lastComponent(volume.mountPoint);
        volumes.append(volume);
    }
    return volumes;
}
