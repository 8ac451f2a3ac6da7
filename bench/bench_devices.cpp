// mzbench devices [--sys ROOT] [--dev PREFIX] [--refresh]: the device
// records of the drive list, from the real /sys or a given tree, and how
// long enumerating the devices took. With --refresh, also how long a whole
// refresh of the list took as the windows make it (the devices, then the
// volumes found on them), which runs in one turn of the window's event loop.

#include "bench/benchcommand.h"

#include "media/driveinfo.h"
#include "media/drivelist.h"
#include "media/getvol.h"
#include "media/mediaglobals.h"
#include "platform/platformpaths.h"

#include <QElapsedTimer>
#include <cstdio>

static int runDevices(const QStringList &arguments)
{
    QStringList args = arguments;
    PlatformPaths &paths = CurrentPlatformPaths();
    paths.sysRoot = TakeOption(args, QStringLiteral("--sys"), paths.sysRoot);
    paths.devPrefix = TakeOption(args, QStringLiteral("--dev"), QString::fromUtf8(paths.devPrefix)).toUtf8();
    const bool refresh = TakeFlag(args, QStringLiteral("--refresh"));
    if (!args.isEmpty()) {
        std::fprintf(stderr, "mzbench devices: unexpected argument %s\n", qPrintable(args.first()));
        return 2;
    }

    QElapsedTimer timer;
    timer.start();
    EnumerateDrives();
    const double ms = timer.nsecsElapsed() / 1e6;

    uint64_t count = 0;
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next, ++count)
        std::printf("device\t%s\t%llu\t%u\t%u\t%u\t%s\t%s\n", r->devicePath,
                    (unsigned long long)r->sizeBytes, r->kind, r->removable, r->bytesPerSector,
                    r->sizeText, r->displayName);
    PrintFigure(QStringLiteral("devices"), count, QStringLiteral("records"));
    PrintFigure(QStringLiteral("enumeration"), ms, QStringLiteral("ms"));
    if (!refresh)
        return 0;

    timer.restart();
    EnumerateDrives();
    GetVol().FindVolumes();
    PrintFigure(QStringLiteral("refresh"), timer.nsecsElapsed() / 1e6, QStringLiteral("ms"));
    uint64_t volumes = 0;
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next)
        volumes += r->parentId != 0 ? 1 : 0;
    PrintFigure(QStringLiteral("refresh_volumes"), volumes, QStringLiteral("records"));
    return 0;
}

static BenchCommandRegistration devices({"devices", "[--sys ROOT] [--dev PREFIX] [--refresh]", runDevices});
