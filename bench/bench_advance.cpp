// mzbench advance FILE|DEVICE [--volume N] [--sector-size N] [--manifest FILE]
// [--uncached] [--save DIR [--filter PATTERNS [--exclude]]]: a headless
// Advance Recovery (--save and --filter as for quick). Prints every item,
// the scan's rate beside a plain sequential read of the same sectors made in
// the same run (those the source holds, when it ends before its volume),
// and, with the manifest hfsgen wrote for the volume before it was formatted
// over, the share of its files found again by name and size.
// Both passes find the source in the page cache (it is read once first), or,
// with --uncached, neither does (its cached pages are dropped before each).
// The job's time includes the folder pass's half-second pause. --write-scan
// FILE writes the listing's scan file as quick does.

#include "bench/benchcommand.h"
#include "bench/benchhfs.h"
#include "bench/benchsave.h"

#include "hfs/catalogfolderreceiver.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/resultitems.h"
#include "media/sectorreader.h"
#include "media/sourcecheck.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutexLocker>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// The bytes of the volume's sectors that its source holds: all of them, or
// those before the end of a copy that stopped early (the node scan stops
// there too).
uint64_t heldVolumeBytes(const DRIVEINFO *volume)
{
    const uint64_t sectorBytes = volume->bytesPerSector;
    const uint64_t first = volume->firstSector * sectorBytes;
    const uint64_t total = volume->sectorCount * sectorBytes;
    const SOURCESTATE source = ReadSourceState(QByteArray(volume->devicePath));
    if (source.path.isEmpty() || !sectorBytes)
        return total;
    return source.bytes > first ? qMin(total, (source.bytes - first) / sectorBytes * sectorBytes) : 0;
}

// Seconds to read the volume's sectors that its source holds front to back
// with the sector reader, in reads of the size the node scan uses; negative
// when a read fails.
double sequentialRead(const DRIVEINFO *volume, uint64_t total)
{
    const uint64_t sectorBytes = volume->bytesPerSector;
    const uint64_t chunk = 2048 * sectorBytes;
    const uint64_t first = volume->firstSector * sectorBytes;
    std::vector<char> buffer(chunk);
    QElapsedTimer timer;
    timer.start();
    for (uint64_t done = 0; done < total; done += chunk) {
        const uint64_t n = qMin(chunk, total - done);
        if (!ReadDeviceBytes(volume->devicePath, first + done, buffer.data(), n))
            return -1;
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

// Asks the kernel to drop the source's cached pages (only clean ones go).
void dropCachedPages(const DRIVEINFO *volume)
{
    const int fd = ::open(volume->devicePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

double megabytesPerSecond(uint64_t bytes, double seconds)
{
    return seconds > 0 ? double(bytes) / double(1 << 20) / seconds : 0;
}

struct ManifestFile {
    QString name;
    uint64_t size = 0;
};

// The file rows of an hfsgen manifest (kind, path, data size, ...).
bool readManifest(const QString &path, QList<ManifestFile> &files)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().trimmed().split('\t');
        if (fields.size() < 3 || fields.at(0) != "f")
            continue;
        ManifestFile row;
        row.name = QString::fromUtf8(fields.at(1)).section(QLatin1Char('/'), -1);
        row.size = fields.at(2).toULongLong();
        files.append(row);
    }
    return true;
}

} // namespace

static int runAdvance(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString manifestPath = TakeOption(args, QStringLiteral("--manifest"));
    const bool uncached = TakeFlag(args, QStringLiteral("--uncached"));
    const QString saveDir = TakeOption(args, QStringLiteral("--save"));
    const QString scanFile = TakeOption(args, QStringLiteral("--write-scan"));
    if (!TakeSaveFilterOptions("advance", args, !saveDir.isEmpty()))
        return 2;
    HfsBenchOptions options;
    if (!TakeHfsBenchOptions("advance", args, options)) {
        std::fprintf(stderr, "       [--manifest FILE] (the volume's files before it was formatted) [--uncached]\n"
                             "       [--write-scan FILE] [--save DIR [--filter PATTERNS [--exclude]]]\n");
        return 2;
    }
    QList<ManifestFile> manifest;
    if (!manifestPath.isEmpty() && !readManifest(manifestPath, manifest)) {
        std::fprintf(stderr, "mzbench advance: cannot read %s\n", qPrintable(manifestPath));
        return 1;
    }
    QList<DRIVEINFO *> volumes;
    if (const int status = FindHfsBenchVolumes("advance", options, volumes))
        return status;

    CatalogFolderReceiver receiver;
    QMacFileSysThread thread;
    thread.SetFolderReceiver(&receiver);
    PrintHfsLog(thread);
    // The node scan alone: from its start to the folder pass (or the job's end).
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> scanStart{0}, scanEnd{0};
    QObject::connect(&thread, &QMacFileSysThread::ResetProgressForAdvance, &thread,
                     [&] { scanStart = clock.nsecsElapsed(); scanEnd = 0; }, Qt::DirectConnection);
    QObject::connect(&thread, &QMacFileSysThread::SearchingFolder, &thread,
                     [&] { scanEnd = clock.nsecsElapsed(); }, Qt::DirectConnection);

    uint64_t folders = 0, files = 0, bytes = 0, scanned = 0, fragments = 0, nodes = 0;
    double seconds = 0, reading = 0, scanning = 0;
    QHash<QPair<QString, uint64_t>, int> listed;
    SaveFigures saved;
    const int volumesScanned = options.volume ? 1 : int(volumes.size());
    if (!scanFile.isEmpty() && volumesScanned > 1) {
        std::fprintf(stderr, "mzbench advance: a scan file holds one volume: give --volume N of %d\n", volumesScanned);
        return 2;
    }
    for (int v = 0; v < volumes.size(); ++v) {
        if (options.volume && v + 1 != options.volume)
            continue;
        DRIVEINFO *volume = volumes.at(v);
        // The read and the scan find the same caching. A first read fills
        // any cache below this system's (a virtual disk's) in both modes.
        const uint64_t held = heldVolumeBytes(volume);
        sequentialRead(volume, held);
        if (uncached)
            dropCachedPages(volume);
        const double read = sequentialRead(volume, held);
        if (uncached)
            dropCachedPages(volume);
        QuickRecoveryMode = 0;
        AdvanceRecoveryMode = 1;
        const double took = RunHfsBenchJob(thread, volume);
        if (took < 0 || read < 0) {
            std::fprintf(stderr, "mzbench advance: cannot read volume %d\n", v + 1);
            return 1;
        }
        seconds += took;
        reading += read;
        scanning += double((scanEnd ? scanEnd.load() : clock.nsecsElapsed()) - scanStart) / 1e9;
        scanned += held;
        PrintHfsBenchVolume(v + 1, volume);
        for (const FRAGMENTNODE &f : thread.Fragments()) {
            std::printf("fragment\t%llu\t%llu\t%u\t%u\n", (unsigned long long)f.startSector,
                        (unsigned long long)f.sectorCount, f.nodeSize, unsigned(f.vote));
            nodes += f.sectorCount * volume->bytesPerSector / f.nodeSize;
        }
        fragments += thread.Fragments().size();
        PrintResultItems();
        if (!scanFile.isEmpty() && !WriteBenchScanFile("advance", &thread, volume, scanFile))
            return 1;
        folders += FoundFolderCount;
        files += FoundFileCount;
        bytes += FoundBytesTotal;
        {
            QMutexLocker lock(&ResultListLock);
            for (const TREEITEM *item : ResultItemList)
                if (item->info.kind == ItemKindFile)
                    ++listed[qMakePair(TreeItemName(item), item->info.dataSize)];
        }
        if (!saveDir.isEmpty())
            saved.add(SaveListedItems(volume, volumesScanned > 1 ? saveDir + QStringLiteral("/Volume %1").arg(v + 1)
                                                                 : saveDir));
    }

    PrintFigure(QStringLiteral("fragments"), fragments, QStringLiteral("runs"));
    PrintFigure(QStringLiteral("catalog-nodes"), nodes, QStringLiteral("nodes"));
    PrintFigure(QStringLiteral("folders"), folders, QStringLiteral("items"));
    PrintFigure(QStringLiteral("files"), files, QStringLiteral("items"));
    PrintFigure(QStringLiteral("bytes"), bytes, QStringLiteral("B"));
    PrintFigure(QStringLiteral("scanned"), scanned, QStringLiteral("B"));
    PrintFigure(QStringLiteral("seconds"), seconds, QStringLiteral("s"));
    PrintFigure(QStringLiteral("advance-rate"), megabytesPerSecond(scanned, seconds), QStringLiteral("MB/s"));
    PrintFigure(QStringLiteral("node-scan-seconds"), scanning, QStringLiteral("s"));
    PrintFigure(QStringLiteral("node-scan-rate"), megabytesPerSecond(scanned, scanning), QStringLiteral("MB/s"));
    PrintFigure(QStringLiteral("read-seconds"), reading, QStringLiteral("s"));
    PrintFigure(QStringLiteral("sequential-read-rate"), megabytesPerSecond(scanned, reading), QStringLiteral("MB/s"));
    PrintFigure(QStringLiteral("advance-vs-read"), reading > 0 ? seconds / reading : 0, QStringLiteral("x"));
    PrintFigure(QStringLiteral("node-scan-vs-read"), reading > 0 ? scanning / reading : 0, QStringLiteral("x"));

    if (!manifest.isEmpty()) {
        uint64_t found = 0;
        for (const ManifestFile &row : manifest) {
            int &left = listed[qMakePair(row.name, row.size)];
            if (left > 0) {
                --left;
                ++found;
            }
        }
        PrintFigure(QStringLiteral("manifest-files"), uint64_t(manifest.size()), QStringLiteral("files"));
        PrintFigure(QStringLiteral("found-by-name-and-size"), found, QStringLiteral("files"));
        PrintFigure(QStringLiteral("found-share"), 100.0 * double(found) / double(manifest.size()),
                    QStringLiteral("%"));
    }
    if (!saveDir.isEmpty()) {
        PrintSaveFigures(saved, options.source, saveDir);
        if (!saved.finished || !saved.completed)
            return 1;
    }
    return 0;
}

static BenchCommandRegistration advance(
    {"advance", "FILE|DEVICE [--volume N] [--sector-size N] [--manifest FILE] [--uncached] [--write-scan FILE] [--save DIR [--filter PATTERNS [--exclude]]]",
     runAdvance});
