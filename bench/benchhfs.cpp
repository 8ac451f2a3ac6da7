/*
 * Finds the HFS volumes of a source and runs the HFS engine over one of them, for the mzbench
 * subcommands. TakeHfsBenchOptions parses the arguments first. FindHfsBenchVolumes then builds a
 * drive record for the source, appends it to the drive list, fills the volume list and sets
 * CurrentSectorSize. Each volume is passed to RunHfsBenchJob, which sets SelectedDevicePath and
 * SourceIsImage, starts the scan and runs an event loop until the thread's finished signal.
 * WriteBenchScanFile may then reuse that thread, or make its own engine when given null.
 */
#include "bench/benchhfs.h"

#include "bench/benchcommand.h"

#include "browser/saving/qsavingfilesthread.h"
#include "browser/saving/savingglobals.h"
#include "hfs/itunesdb.h"
#include "hfs/qmacfilesysthread.h"
#include "media/byteview.h"
#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/drivelist.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

bool TakeHfsBenchOptions(const char *command, QStringList &args, HfsBenchOptions &options)
{
    bool volumeOk = false;
    bool sectorOk = false;
    // --volume defaults to 0, meaning every volume. --sector-size must be a nonzero multiple of
    // 512: 4096 passes, but 520 fails because 520 % 512 = 8. After the command's own options are
    // taken out, exactly one argument, the source, must remain.
    options.volume = TakeOption(args, QStringLiteral("--volume"), QStringLiteral("0")).toInt(&volumeOk);
    options.sectorBytes = TakeOption(args, QStringLiteral("--sector-size"), QStringLiteral("512")).toUInt(&sectorOk);
    if (args.size() != 1 || !volumeOk || options.volume < 0 || !sectorOk || !options.sectorBytes ||
        options.sectorBytes % 512) {
        std::fprintf(stderr, "usage: mzbench %s FILE|DEVICE [--volume N] [--sector-size N]\n", command);
        return false;
    }
    // Absolute, so that a scan file written from the listing names its
    // source wherever it is resumed from.
    options.source = QFileInfo(args.first()).absoluteFilePath();
    return true;
}

int FindHfsBenchVolumes(const char *command, const HfsBenchOptions &options, QList<DRIVEINFO *> &volumes)
{
    const QByteArray path = QFile::encodeName(options.source);
    // Set from the option first; an image replaces it below with the bytesPerSector its trailer
    // gives.
    CurrentSectorSize = options.sectorBytes;

    // One of the program's images is read as the result window reads it:
    // its record from its trailer, its volumes as ImageVolumes finds them.
    IMAGETRAILER trailer{};
    // Only a trailer that reads Ok makes the file an image; any other status falls through to the
    // block-storage path.
    if (ReadImageTrailerFile(path.constData(), trailer) == ImageTrailerStatus::Ok) {
        DRIVEINFO *image = NewImageRecord(path, trailer);
        if (!image) {
            std::fprintf(stderr, "mzbench %s: path too long\n", command);
            return 2;
        }
        AppendDriveRecord(image);
        volumes = ImageVolumes(image);
        CurrentSectorSize = image->bytesPerSector;
        if (volumes.isEmpty()) {
            std::fprintf(stderr, "mzbench %s: no HFS, HFS+ or HFSX volume in the image %s\n", command,
                         path.constData());
            return 1;
        }
        // options.volume is 1-based, with 0 for all volumes, so only a value above the count is
        // refused. With 3 volumes, --volume 3 passes and --volume 4 returns 2.
        if (options.volume > volumes.size()) {
            std::fprintf(stderr, "mzbench %s: there are %d volumes\n", command, int(volumes.size()));
            return 2;
        }
        return 0;
    }

    DRIVEINFO *device = NewDriveRecord();
    if (!SetPathField(device->devicePath, path)) {
        std::fprintf(stderr, "mzbench %s: path too long\n", command);
        FreeDriveRecord(device);
        return 2;
    }
    device->sizeBytes = SourceByteSize(path.constData());
    // A size of 0 counts as unreadable, so an empty file ends with status 1 instead of a scan of
    // no sectors.
    if (!device->sizeBytes) {
        std::fprintf(stderr, "mzbench %s: cannot read %s\n", command, path.constData());
        FreeDriveRecord(device);
        return 1;
    }
    device->kind = DriveKindBlockStorage;
    device->bytesPerSector = options.sectorBytes;
    // Advancing NextDriveId gives each new record its own id.
    device->id = NextDriveId++;
    CopyTextField(device->displayName, QFileInfo(options.source).fileName().toUtf8());
    CopyTextField(device->sizeText, FormatSizeText(device->sizeBytes).toUtf8());
    AppendDriveRecord(device);
    // The same volumes as an image of the same sectors gives.
    const QList<DRIVEINFO *> found = SourceVolumes(device);
    if (found.isEmpty()) {
        std::fprintf(stderr, "mzbench %s: no HFS, HFS+ or HFSX volume in %s\n", command, path.constData());
        return 1;
    }
    if (options.volume > found.size()) {
        std::fprintf(stderr, "mzbench %s: there are %d volumes\n", command, int(found.size()));
        return 2;
    }
    // On this path the caller's list is assigned only once both checks pass.
    volumes = found;
    return 0;
}

void PrintHfsLog(QMacFileSysThread &thread)
{
    QObject::connect(&thread, &QMacFileSysThread::CreateMacFileSysLog,
                     [](const QString &title, const QString &state, const QString &time) {
                         std::fprintf(stderr, "log: %s | %s | %s\n", qPrintable(title), qPrintable(state),
                                      qPrintable(time));
                     });
}

double RunHfsBenchJob(QMacFileSysThread &thread, DRIVEINFO *volume)
{
    SelectedDevicePath = TextField(volume->devicePath);
    // A volume image is scanned as its own record, over the sectors its
    // trailer counts, as the recovery-from-image page starts it; a volume
    // inside an image or on a device over its own sectors.
    const bool imageRecord = volume->parentId == 0;
    SourceIsImage = imageRecord ? 1 : 0;
    const uint64_t sectors = imageRecord ? volume->sizeBytes / qMax<uint32_t>(volume->bytesPerSector, 1)
                                         : volume->sectorCount;
    QEventLoop loop;
    const QMetaObject::Connection done = QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    // Song titles as the result window gives them: the iTunesDB file the
    // scan lists is copied beside it, and once the passes are done its track
    // titles rename the songs.
    QSavingFilesThread copier;
    bool copyStarted = false;
    // copyStarted records that this signal fired, so ReplaceName renames only from a copy that was
    // started.
    const QMetaObject::Connection copy = QObject::connect(&thread, &QMacFileSysThread::SaveiTunesDBFile, [&] {
        QFile::remove(ITunesDBCopyPath());
        ITunesDBSaveMode = 1;
        copyStarted = true;
        copier.StartSaving(volume, QString());
    });
    const QMetaObject::Connection titles = QObject::connect(&thread, &QMacFileSysThread::ReplaceName, [&] {
        ITunesDBSaveMode = 0;
        // The copy must be complete before its track titles are read.
        copier.WaitForITunesDBJob();
        if (copyStarted)
            RenameFromITunesDB(ITunesDBCopyPath());
        copyStarted = false;
    });
    QElapsedTimer timer;
    timer.start();
    const bool started = thread.StartMacFileSysScan(sectors, volume);
    // When the scan does not start, the loop is skipped, since no finished signal would end it; -1
    // is then returned.
    if (started)
        loop.exec();
    // These lambdas capture this call's locals by reference. Dropping them keeps a later job on
    // the same thread, as quick runs one per volume, from calling into a finished frame.
    QObject::disconnect(done);
    QObject::disconnect(copy);
    QObject::disconnect(titles);
    // Cleared here as well, in case ReplaceName never fired.
    ITunesDBSaveMode = 0;
    return started ? double(timer.nsecsElapsed()) / 1e9 : -1;
}

void PrintHfsBenchVolume(int number, const DRIVEINFO *volume)
{
    std::printf("volume\t%d\t%s\t%llu\t%llu\n", number, volume->fileSystemTag,
                (unsigned long long)volume->firstSector, (unsigned long long)volume->sectorCount);
}

bool WriteBenchScanFile(const char *command, QMacFileSysThread *engine, const DRIVEINFO *source,
                        const QString &path)
{
    // Holds an engine only when the caller gave none, and frees it on return.
    std::unique_ptr<QMacFileSysThread> own;
    if (!engine) {
        own = std::make_unique<QMacFileSysThread>();
        engine = own.get();
    }
    QString reason;
    if (!engine->SaveListingScanFile(source, path, true, &reason)) {
        std::fprintf(stderr, "mzbench %s: the scan file %s could not be written: %s\n", command, qPrintable(path),
                     qPrintable(reason));
        return false;
    }
    std::fprintf(stderr, "scan file: %s\n", qPrintable(path));
    return true;
}
