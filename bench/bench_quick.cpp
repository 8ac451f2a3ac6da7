// mzbench quick FILE|DEVICE [--volume N] [--sector-size N] [--save DIR]: a
// headless Quick Recovery. A source with a partition map is scanned volume by
// volume (or only its volume N); a bare volume is scanned as one volume from
// sector 0. With --save, everything listed is saved into DIR (into
// DIR/Volume N for each of several volumes) and timed against cp.

#include "bench/benchcommand.h"
#include "bench/benchsave.h"

#include "hfs/catalogfolderreceiver.h"
#include "hfs/qmacfilesysthread.h"
#include "media/byteview.h"
#include "media/driveinfo.h"
#include "media/drivelist.h"
#include "media/mediaglobals.h"
#include "media/partitionmap.h"
#include "media/sectorreader.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <cstdio>

namespace {

// A record for a volume that fills the source (or, for an HFS wrapper, the
// HFS+ volume embedded in it); null when byte 1024 holds no volume signature.
DRIVEINFO *bareVolume(const DRIVEINFO &device)
{
    QByteArray header(512, 0);
    if (!ReadDeviceBytes(device.devicePath, 1024, header.data(), 512))
        return nullptr;
    const ByteView mdb(header);
    const uint64_t sectorBytes = device.bytesPerSector;
    DRIVEINFO *volume = NewDriveRecord();
    std::memcpy(volume->devicePath, device.devicePath, sizeof volume->devicePath);
    CopyTextField(volume->displayName, TextField(device.displayName));
    volume->bytesPerSector = device.bytesPerSector;
    volume->sectorCount = device.sizeBytes / sectorBytes;
    volume->sizeBytes = device.sizeBytes;
    volume->parentId = device.id;
    if (mdb.matches(0, "BD")) {
        if (mdb.matches(124, "H+")) {
            // The HFS+ volume inside an HFS wrapper.
            const uint64_t start = uint64_t(mdb.be16(28)) * 512 + uint64_t(mdb.be16(126)) * mdb.be32(20);
            const uint64_t length = uint64_t(mdb.be16(128)) * mdb.be32(20);
            volume->firstSector = start / sectorBytes;
            volume->sectorCount = length / sectorBytes;
            CopyTextField(volume->fileSystemTag, "HFS+");
        } else {
            volume->plainHfs = 1;
            CopyTextField(volume->fileSystemTag, "HFS");
        }
    } else if (mdb.matches(0, "H+") || mdb.matches(0, "HX")) {
        CopyTextField(volume->fileSystemTag, mdb.matches(0, "H+") ? "HFS+" : "HFSX");
    } else {
        std::free(volume);
        return nullptr;
    }
    return volume;
}

} // namespace

static int runQuick(const QStringList &arguments)
{
    QStringList args = arguments;
    const int volumeWanted = TakeOption(args, QStringLiteral("--volume"), QStringLiteral("0")).toInt();
    const uint32_t sectorBytes = TakeOption(args, QStringLiteral("--sector-size"), QStringLiteral("512")).toUInt();
    const QString saveDir = TakeOption(args, QStringLiteral("--save"));
    if (args.size() != 1 || !sectorBytes || sectorBytes % 512) {
        std::fprintf(stderr, "usage: mzbench quick FILE|DEVICE [--volume N] [--sector-size N] [--save DIR]\n");
        return 2;
    }
    const QByteArray path = QFile::encodeName(args.first());
    CurrentSectorSize = sectorBytes;

    DRIVEINFO *device = NewDriveRecord();
    if (!SetPathField(device->devicePath, path)) {
        std::fprintf(stderr, "mzbench quick: path too long\n");
        return 2;
    }
    device->sizeBytes = SourceByteSize(path.constData());
    if (!device->sizeBytes) {
        std::fprintf(stderr, "mzbench quick: cannot read %s\n", path.constData());
        return 1;
    }
    device->kind = DriveKindBlockStorage;
    device->bytesPerSector = sectorBytes;
    device->id = NextDriveId++;
    CopyTextField(device->displayName, QFileInfo(args.first()).fileName().toUtf8());
    CopyTextField(device->sizeText, FormatSizeText(device->sizeBytes).toUtf8());
    AppendDriveRecord(device);
    ScanPartitionMap(device);

    QList<DRIVEINFO *> volumes;
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->parentId == device->id)
            volumes.append(r);
    if (volumes.isEmpty()) {
        if (DRIVEINFO *bare = bareVolume(*device)) {
            bare->id = NextDriveId++;
            AppendDriveRecord(bare);
            volumes.append(bare);
        }
    }
    if (volumes.isEmpty()) {
        std::fprintf(stderr, "mzbench quick: no HFS, HFS+ or HFSX volume in %s\n", path.constData());
        return 1;
    }
    if (volumeWanted > volumes.size() || volumeWanted < 0) {
        std::fprintf(stderr, "mzbench quick: there are %d volumes\n", int(volumes.size()));
        return 2;
    }

    CatalogFolderReceiver receiver;
    QMacFileSysThread thread;
    thread.SetFolderReceiver(&receiver);
    QObject::connect(&thread, &QMacFileSysThread::CreateMacFileSysLog,
                     [](const QString &title, const QString &state, const QString &time) {
                         std::fprintf(stderr, "log: %s | %s | %s\n", qPrintable(title), qPrintable(state),
                                      qPrintable(time));
                     });

    uint64_t folders = 0, files = 0, bytes = 0;
    double seconds = 0;
    SaveFigures saved;
    const int scanned = volumeWanted ? 1 : int(volumes.size());
    for (int v = 0; v < volumes.size(); ++v) {
        if (volumeWanted && v + 1 != volumeWanted)
            continue;
        DRIVEINFO *volume = volumes.at(v);
        SelectedDevicePath = TextField(volume->devicePath);
        QuickRecoveryMode = 1;
        AdvanceRecoveryMode = 0;
        SourceIsImage = 0;
        QEventLoop loop;
        QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        if (!thread.StartMacFileSysScan(volume->sectorCount, volume))
            return 1;
        loop.exec();
        seconds += timer.nsecsElapsed() / 1e9;
        std::printf("volume\t%d\t%s\t%llu\t%llu\n", v + 1, volume->fileSystemTag,
                    (unsigned long long)volume->firstSector, (unsigned long long)volume->sectorCount);
        PrintResultItems();
        folders += FoundFolderCount;
        files += FoundFileCount;
        bytes += FoundBytesTotal;
        if (!saveDir.isEmpty())
            saved.add(SaveListedItems(volume, scanned > 1 ? saveDir + QStringLiteral("/Volume %1").arg(v + 1) : saveDir));
    }
    PrintFigure(QStringLiteral("folders"), folders, QStringLiteral("items"));
    PrintFigure(QStringLiteral("files"), files, QStringLiteral("items"));
    PrintFigure(QStringLiteral("bytes"), bytes, QStringLiteral("B"));
    PrintFigure(QStringLiteral("seconds"), seconds, QStringLiteral("s"));
    if (!saveDir.isEmpty()) {
        PrintSaveFigures(saved, args.first(), saveDir);
        if (!saved.finished || !saved.completed)
            return 1;
    }
    return 0;
}

static BenchCommandRegistration quick({"quick", "FILE|DEVICE [--volume N] [--sector-size N] [--save DIR]", runQuick});
