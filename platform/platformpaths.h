// Where the Linux layer finds the system's device and mount facts. Tests point
// these at a fake tree in a temporary folder, with image files standing in for
// device nodes, so nothing needs root or a real device.
#pragma once

#include <QByteArray>
#include <QString>

struct PlatformPaths {
    QString sysRoot = QStringLiteral("/sys");                 // holds block/, dev/block/
    QByteArray devPrefix = "/dev/";                           // device path = prefix + kernel name
    QString mountInfo = QStringLiteral("/proc/self/mountinfo");
    QString byLabelDir = QStringLiteral("/dev/disk/by-label");
    QString udevDataDir = QStringLiteral("/run/udev/data");
};

// The paths in use; the program keeps the defaults.
PlatformPaths &CurrentPlatformPaths();
