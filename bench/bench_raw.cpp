// mzbench raw FILE|DEVICE [--sector-size N] [--table PATH] [--write-scan FILE]
// [--save DIR [--filter PATTERNS [--exclude]]]: a Deleted File Recovery of a
// disk image or a device, headless. Prints every find with its format
// folder, then the figures: bytes, seconds, MB/s, files per format. With
// --save, every find is saved into DIR and timed against cp; --filter saves
// only the finds the file-type filter lets through; --write-scan writes the
// listing's scan file as Save Scan does. A find that the source's end cut is
// also printed on a line of its own ("cut", path, bytes held, sector).

#include "bench/benchcommand.h"
#include "bench/benchhfs.h"
#include "bench/benchsave.h"

#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/resultitems.h"
#include "media/sectorreader.h"
#include "platform/blockdevices.h"
#include "raw/qrawrecoverythread.h"
#include "raw/rawglobals.h"
#include "raw/rawresultreceiver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The device's logical sector size, or 0 for a regular file.
uint32_t deviceSectorSize(const QByteArray &path, bool &isDevice)
{
    isDevice = false;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISBLK(st.st_mode))
        return 0;
    isDevice = true;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    const uint32_t size = DeviceLogicalSectorSize(fd);
    ::close(fd);
    return size;
}

int runRaw(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString sectorText = TakeOption(args, QStringLiteral("--sector-size"));
    const QString table = TakeOption(args, QStringLiteral("--table"),
                                     QCoreApplication::applicationDirPath()
                                         + QStringLiteral("/../Resources/HeaderFile.cfg"));
    const QString saveDir = TakeOption(args, QStringLiteral("--save"));
    const QString scanFile = TakeOption(args, QStringLiteral("--write-scan"));
    if (!TakeSaveFilterOptions("raw", args, !saveDir.isEmpty()))
        return 2;
    if (args.size() != 1 || args.first().startsWith(QLatin1String("--"))) {
        std::fprintf(stderr, "usage: mzbench raw FILE|DEVICE [--sector-size N] [--table PATH] [--write-scan FILE] [--save DIR [--filter PATTERNS [--exclude]]]\n");
        return 2;
    }
    // Absolute, so that a scan file written from the listing names its
    // source wherever it is resumed from; the listing's root keeps the name
    // given.
    const QByteArray given = QFile::encodeName(args.first());
    const QByteArray path = QFile::encodeName(QFileInfo(args.first()).absoluteFilePath());

    bool isDevice = false;
    uint32_t sectorSize = deviceSectorSize(path, isDevice);
    if (!sectorText.isEmpty()) {
        bool ok = false;
        sectorSize = sectorText.toUInt(&ok);
        if (!ok || sectorSize < 512 || sectorSize > 65536 || (sectorSize & (sectorSize - 1))) {
            std::fprintf(stderr, "mzbench raw: the sector size must be a power of two from 512 to 65536\n");
            return 2;
        }
    }
    if (!sectorSize)
        sectorSize = 512;

    char probe = 0;
    const uint64_t bytes = SourceByteSize(path.constData());
    if (!ReadDeviceBytes(path.constData(), 0, &probe, 0) || bytes == 0) {
        std::fprintf(stderr, "mzbench raw: cannot read %s\n", path.constData());
        return 1;
    }
    if (!QFileInfo::exists(table))
        std::fprintf(stderr, "mzbench raw: no signature table at %s: nothing can be found\n", qPrintable(table));
    HeaderFilePath = table;

    DRIVEINFO source{};
    if (!SetPathField(source.devicePath, path)) {
        std::fprintf(stderr, "mzbench raw: the path is longer than a source record holds\n");
        return 1;
    }
    CopyTextField(source.displayName, given);
    // Only the program's own images carry a trailer: one is read by it (its
    // sectors, never the trailer), and any other file is a plain source
    // scanned as a device is, which the saves then check as one.
    IMAGETRAILER trailer{};
    if (!isDevice && ReadImageTrailerFile(path.constData(), trailer) == ImageTrailerStatus::Ok) {
        SetImageRecordFields(source, trailer);
        if (sectorText.isEmpty())
            sectorSize = source.bytesPerSector;
        source.bytesPerSector = sectorSize;
    } else {
        source.sizeBytes = bytes;
        source.bytesPerSector = sectorSize;
        source.kind = DriveKindBlockStorage;
    }
    CurrentSectorSize = sectorSize;
    const uint64_t sectors = RawScanSectorCount(source);

    ClearResultItemList();
    QRawRecoveryThread worker;
    RawResultReceiver receiver(QFileInfo(args.first()).fileName());
    receiver.Attach(&worker);
    QEventLoop loop;
    // Queued behind every report of the run, so all of them have arrived.
    QObject::connect(&worker, &QRawRecoveryThread::CheckIfNoDataFound, &loop, &QEventLoop::quit);
    QObject::connect(&worker, &QRawRecoveryThread::CheckAbortBeforeDataFound, &loop, &QEventLoop::quit);

    QElapsedTimer timer;
    timer.start();
    worker.SetTotalSectors(sectors);
    worker.StartRawScan(&source);
    loop.exec();
    worker.wait();
    const double seconds = timer.nsecsElapsed() / 1e9;

    PrintResultItems();

    QMap<uint32_t, QString> folderTitles;
    QMap<QString, uint64_t> perFormat;
    uint64_t files = 0;
    uint64_t foundBytes = 0;
    uint64_t cutFiles = 0;
    {
        const QList<TREEITEM *> items = ResultItemSnapshot();
        for (const TREEITEM *item : items)
            if (item->info.kind == ItemKindFolder)
                folderTitles.insert(item->info.itemId, TreeItemName(item));
        for (const TREEITEM *item : items) {
            if (item->info.kind != ItemKindFile)
                continue;
            ++files;
            foundBytes += item->info.dataSize;
            QString title = folderTitles.value(item->info.parentId, QStringLiteral("?"));
            // Finds that the source's end cut: the bytes it holds of them.
            if (item->info.sizeMeasured == RawSizeCutAtSourceEnd) {
                ++cutFiles;
                std::printf("cut\t%s/%s\t%llu\t%llu\n", qPrintable(title), qPrintable(TreeItemName(item)),
                            (unsigned long long)item->info.dataSize, (unsigned long long)item->info.startSector);
            }
            perFormat[title.replace(QLatin1Char(' '), QLatin1Char('_'))] += 1;
        }
    }
    const uint64_t scanned = sectors * sectorSize;
    PrintFigure(QStringLiteral("sector_size"), uint64_t(sectorSize), QStringLiteral("bytes"));
    PrintFigure(QStringLiteral("sectors"), sectors, QStringLiteral("sectors"));
    PrintFigure(QStringLiteral("scanned"), scanned, QStringLiteral("bytes"));
    PrintFigure(QStringLiteral("scan"), seconds, QStringLiteral("s"));
    PrintFigure(QStringLiteral("rate"), seconds > 0 ? scanned / seconds / 1e6 : 0.0, QStringLiteral("MB/s"));
    PrintFigure(QStringLiteral("files"), files, QStringLiteral("files"));
    PrintFigure(QStringLiteral("files_cut"), cutFiles, QStringLiteral("files"));
    PrintFigure(QStringLiteral("found"), foundBytes, QStringLiteral("bytes"));
    for (auto it = perFormat.cbegin(); it != perFormat.cend(); ++it)
        PrintFigure(QStringLiteral("files.") + it.key(), it.value(), QStringLiteral("files"));
    if (!scanFile.isEmpty()) {
        // As from the window: the source's record in the drive list, the
        // listing's mode set.
        DRIVEINFO *listed = NewDriveRecord();
        *listed = source;
        listed->next = nullptr;
        AppendDriveRecord(listed);
        SelectedDevicePath = path;
        QuickRecoveryMode = 0;
        AdvanceRecoveryMode = 0;
        DeletedFileRecoveryMode = 1;
        if (!WriteBenchScanFile("raw", nullptr, &source, scanFile))
            return 1;
    }
    if (!saveDir.isEmpty()) {
        SelectedDevicePath = path;
        const SaveFigures saved = SaveListedItems(&source, saveDir);
        PrintSaveFigures(saved, args.first(), saveDir);
        if (!saved.finished || !saved.completed)
            return 1;
    }
    return 0;
}

} // namespace

static BenchCommandRegistration raw({"raw", "FILE|DEVICE [--sector-size N] [--table PATH] [--write-scan FILE] [--save DIR [--filter PATTERNS [--exclude]]]", runRaw});
