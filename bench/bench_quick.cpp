// mzbench quick FILE|DEVICE [--volume N] [--sector-size N] [--write-scan FILE]
// [--save DIR [--filter PATTERNS [--exclude]]]: a headless Quick Recovery. A
// source with a partition map is scanned volume by volume (or only its
// volume N); a bare volume is scanned as one volume from sector 0. With
// --save, everything listed is saved into DIR (into DIR/Volume N for each of
// several volumes) and timed against cp; --filter saves only the files the
// file-type filter lets through. --write-scan writes the listing's scan file
// as Save Scan does (of one volume: give --volume N when there are several).

#include "bench/benchcommand.h"
#include "bench/benchhfs.h"
#include "bench/benchsave.h"

#include "hfs/catalogfolderreceiver.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"

#include <cstdio>

static int runQuick(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString saveDir = TakeOption(args, QStringLiteral("--save"));
    const QString scanFile = TakeOption(args, QStringLiteral("--write-scan"));
    if (!TakeSaveFilterOptions("quick", args, !saveDir.isEmpty()))
        return 2;
    HfsBenchOptions options;
    if (!TakeHfsBenchOptions("quick", args, options))
        return 2;
    QList<DRIVEINFO *> volumes;
    if (const int status = FindHfsBenchVolumes("quick", options, volumes))
        return status;

    CatalogFolderReceiver receiver;
    QMacFileSysThread thread;
    thread.SetFolderReceiver(&receiver);
    PrintHfsLog(thread);

    uint64_t folders = 0, files = 0, bytes = 0;
    double seconds = 0;
    SaveFigures saved;
    const int scanned = options.volume ? 1 : int(volumes.size());
    if (!scanFile.isEmpty() && scanned > 1) {
        std::fprintf(stderr, "mzbench quick: a scan file holds one volume: give --volume N of %d\n", scanned);
        return 2;
    }
    for (int v = 0; v < volumes.size(); ++v) {
        if (options.volume && v + 1 != options.volume)
            continue;
        DRIVEINFO *volume = volumes.at(v);
        QuickRecoveryMode = 1;
        AdvanceRecoveryMode = 0;
        const double took = RunHfsBenchJob(thread, volume);
        if (took < 0)
            return 1;
        seconds += took;
        PrintHfsBenchVolume(v + 1, volume);
        PrintResultItems();
        if (!scanFile.isEmpty() && !WriteBenchScanFile("quick", &thread, volume, scanFile))
            return 1;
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
        PrintSaveFigures(saved, options.source, saveDir);
        if (!saved.finished || !saved.completed)
            return 1;
    }
    return 0;
}

static BenchCommandRegistration quick({"quick", "FILE|DEVICE [--volume N] [--sector-size N] [--write-scan FILE] [--save DIR [--filter PATTERNS [--exclude]]]", runQuick});
