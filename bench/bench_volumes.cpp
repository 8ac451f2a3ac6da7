// mzbench volumes FILE [--sector-size N]: the volume records found in a file,
// and the map entries left out as no volumes with why. A file closed by an
// image trailer is read as a disk image, as the result window reads it (a
// volume image is its own volume); any other file is scanned as a
// block-storage device would be, with 512 bytes per sector unless
// --sector-size says otherwise. Both give the same volumes for the same
// sectors.

#include "bench/benchcommand.h"

#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/drivelist.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/partitionmap.h"
#include "media/sectorreader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

static const char *trailerProblem(ImageTrailerStatus status)
{
    switch (status) {
    case ImageTrailerStatus::BadByteOrder:
        return "its byte-order flag is neither 0 nor 1";
    case ImageTrailerStatus::BadSectorSize:
        return "its sector size is not a power of two from 512 to 65536";
    case ImageTrailerStatus::TooShort:
        return "the file holds fewer sectors than it counts";
    default:
        return "";
    }
}

static int runVolumes(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString sectorText = TakeOption(args, QStringLiteral("--sector-size"), QStringLiteral("512"));
    bool ok = false;
    const uint32_t sectorSize = sectorText.toUInt(&ok);
    if (!ok || sectorSize < 512 || sectorSize > 65536 || (sectorSize & (sectorSize - 1))) {
        std::fprintf(stderr, "mzbench volumes: --sector-size must be a power of two from 512 to 65536\n");
        return 2;
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: mzbench volumes FILE [--sector-size N]\n");
        return 2;
    }
    const QByteArray path = QFile::encodeName(QFileInfo(args.first()).absoluteFilePath());
    if (!QFileInfo(args.first()).isReadable()) {
        std::fprintf(stderr, "mzbench volumes: cannot read %s\n", path.constData());
        return 1;
    }

    FreeDriveList();
    DRIVEINFO *source = NewDriveRecord();
    if (!SetPathField(source->devicePath, path)) {
        FreeDriveRecord(source);
        std::fprintf(stderr, "mzbench volumes: the path is longer than 127 bytes\n");
        return 1;
    }
    CopyTextField(source->displayName, path);
    source->id = NextDriveId++;

    IMAGETRAILER trailer;
    uint64_t fileSize = 0;
    const ImageTrailerStatus status = ReadImageTrailerFile(path.constData(), trailer, &fileSize);
    const bool image = status == ImageTrailerStatus::Ok;
    if (image) {
        SetImageRecordFields(*source, trailer);
    } else {
        if (status != ImageTrailerStatus::NoSignature && status != ImageTrailerStatus::Unreadable)
            std::fprintf(stderr, "mzbench volumes: the image trailer is not usable (%s); "
                                 "scanning the file as a device\n", trailerProblem(status));
        source->kind = DriveKindBlockStorage;
        source->bytesPerSector = sectorSize;
        source->sizeBytes = fileSize;
        CopyTextField(source->registryName, QByteArray("file"));
    }
    FormatSizeText(source->sizeBytes / source->bytesPerSector, source->sizeText, source->bytesPerSector);
    AppendDriveRecord(source);

    QElapsedTimer timer;
    timer.start();
    // Found as the result window finds them, an image's and a plain file's
    // alike: those of the map, or the bare volume that fills the source.
    const QList<DRIVEINFO *> found = image ? ImageVolumes(source) : SourceVolumes(source);
    const double seconds = timer.nsecsElapsed() / 1e9;

    uint64_t volumes = 0;
    uint64_t stubs = 0;
    if (found.contains(source)) {
        // A volume image is its own volume; its file system as the bare
        // volume probe sees it.
        ++volumes;
        DRIVEINFO *probe = BareVolumeRecord(*source);
        const QByteArray tag = probe ? TextField(probe->fileSystemTag) : QByteArray();
        FreeDriveRecord(probe);
        std::printf("%u\t%llu\t%llu\t%u\t%u\t%s\t%s\n", source->kind, (unsigned long long)source->firstSector,
                    (unsigned long long)(source->sizeBytes / source->bytesPerSector), source->hfsBaseSector,
                    source->plainHfs, tag.isEmpty() ? "-" : tag.constData(), source->volumeName);
    }
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next) {
        if (r == source)
            continue;
        if (r->parentId == 0) {
            ++stubs;
            continue;
        }
        ++volumes;
        const QByteArray tag = TextField(r->fileSystemTag);
        std::printf("%u\t%llu\t%llu\t%u\t%u\t%s\t%s\n", r->kind, (unsigned long long)r->firstSector,
                    (unsigned long long)r->sectorCount, r->hfsBaseSector, r->plainHfs,
                    tag.isEmpty() ? "-" : tag.constData(), r->volumeName);
    }
    // The map entries that are no volumes, and why, as the volume page says.
    const QList<LEFTOUTMAPENTRY> leftOut = LeftOutMapEntries(source->id);
    for (const LEFTOUTMAPENTRY &entry : leftOut)
        std::printf("left out\t%s\n", qPrintable(LeftOutMapEntryText(entry)));
    PrintFigure(QStringLiteral("disk_image"), uint64_t(image ? 1 : 0), QStringLiteral("flag"));
    PrintFigure(QStringLiteral("bytes_per_sector"), uint64_t(source->bytesPerSector), QStringLiteral("bytes"));
    PrintFigure(QStringLiteral("volumes"), volumes, QStringLiteral("records"));
    PrintFigure(QStringLiteral("stubs"), stubs, QStringLiteral("records"));
    PrintFigure(QStringLiteral("left_out"), uint64_t(leftOut.size()), QStringLiteral("entries"));
    PrintFigure(QStringLiteral("scan"), seconds, QStringLiteral("s"));
    FreeDriveList();
    return 0;
}

static BenchCommandRegistration volumes({"volumes", "FILE [--sector-size N]", runVolumes});
