// A fake device tree in a temporary folder: a sysfs with block devices on
// SATA, USB, MMC and virtual buses, sparse image files standing in for their
// device nodes, and the mount and label files. apply() points the platform
// layer at it.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <cstdint>

class FakeSystem
{
public:
    enum class Bus { Sata, Usb, Mmc, Cdrom, Virtual };

    struct Device {
        QString name;                 // kernel name: "sdb", "mmcblk0", "sr0", "loop0"
        uint64_t sizeBytes = 0;
        Bus bus = Bus::Sata;
        bool removableFlag = false;   // the sysfs "removable" attribute
        QString vendor;
        QString model;
        uint32_t logicalBlockSize = 512;
        bool dvdMedium = false;       // udev says a DVD sits in the drive
        bool makeNode = true;         // create the image file standing in for the node
        QString backingFile;          // a loop device's sysfs loop/backing_file (Bus::Virtual)
        int major = 8;
        int minor = 0;
    };

    // A player on USB ("Apple" "iPod") of sizeBytes, as the drive refresh
    // lists a removable one.
    static Device UsbPlayer(const QString &name, uint64_t sizeBytes, int minor = 16);
    // A loop device (major 7) of sizeBytes with the given backing file (none
    // when empty), as losetup leaves one.
    static Device LoopDevice(const QString &name, uint64_t sizeBytes, const QString &backingFile, int minor);

    FakeSystem();
    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString sysRoot() const { return root() + QStringLiteral("/sys"); }
    QString devDir() const { return root() + QStringLiteral("/dev"); }

    // Adds a whole device; returns the path of the file standing in for its node.
    QString addDevice(const Device &device);
    // Unplugs a device added before: it leaves the block list, and its node
    // goes.
    void removeDevice(const QString &name);
    // Adds a partition of a device already added (its sysfs folder, size and
    // /sys/dev/block link); number is the partition number.
    void addPartition(const QString &deviceName, int number, uint64_t firstSector,
                      uint64_t sectorCount, int major, int minor);
    // Writes the mount table (mountinfo format) and label links.
    void setMountInfo(const QByteArray &text);
    void addLabel(const QString &escapedLabel, const QString &partitionName);

    // Points CurrentPlatformPaths() at this tree.
    void apply() const;

private:
    QString deviceFolder(const Device &device) const;
    QTemporaryDir m_dir;
};

// Adds "sda", an internal SATA disk of 8000 sectors (model "Internal Disk")
// with an Apple map and an HFS+ volume at sector 64: the disk listed before a
// player. False when its map or volume header cannot be written.
bool AddInternalHfsDisk(FakeSystem &system);

// Restores the real platform paths when it goes out of scope.
struct PlatformPathsGuard {
    PlatformPathsGuard();
    ~PlatformPathsGuard();
};
