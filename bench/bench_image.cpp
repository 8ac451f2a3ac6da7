// mzbench image SOURCE DEST.dmg [FIRST COUNT | --volume N] [--sector-size N] [--cached]
//              [--no-dd] [--keep-dd]:
// creates a disk image headless with the image creation thread (of the whole
// source, of the given sectors, or of its N-th volume as the image creation
// page hands it over, so a volume image of kind 7 results), then copies
// the same sectors with dd into a file beside it, and prints both rates and
// whether the two copies agree. A source that ends inside a sector is imaged
// without that part-sector, and the output says how many bytes were left out. Before each copy every dirty page of the
// system is written back and the source's cached pages are dropped, so both
// read from the device and start with the same write-back state; --cached
// reads the range once first, so both read from the page cache instead. Each
// copy is timed until its file is closed, and again until it is on the disk
// (fsync). The dd copy (DEST.dmg.dd) is removed unless --keep-dd is given; a
// run that keeps it has both copies overwrite files of the same size, where
// a removed file's blocks being given back can slow the next writer down.

#include "bench/benchcommand.h"

#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/drivelist.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/partitionmap.h"
#include "media/qcreateimagethread.h"
#include "media/sectorreader.h"
#include "platform/blockdevices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Drops the cached pages of a file or device (after writing back any dirty
// ones), so the next read comes from the medium.
void dropCache(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Reads [offset, offset + size) once, to fill the page cache.
void readThrough(const QByteArray &path, uint64_t offset, uint64_t size)
{
    std::vector<char> buffer(4 << 20);
    for (uint64_t done = 0; done < size;) {
        const uint64_t n = qMin<uint64_t>(buffer.size(), size - done);
        ReadDeviceBytes(path.constData(), offset + done, buffer.data(), n);
        done += n;
    }
}

void syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The same starting point for each copy: nothing left to write back, and the
// source read from the medium (or from the cache when cached is set).
void prepareCopy(const QByteArray &source, uint64_t offset, uint64_t size, bool cached)
{
    ::sync();
    if (cached)
        readThrough(source, offset, size);
    else
        dropCache(source);
}

// True when the first size bytes of both files are equal.
bool sameBytes(const QString &a, const QString &b, uint64_t size)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    for (uint64_t done = 0; done < size;) {
        const qint64 n = qint64(qMin<uint64_t>(4 << 20, size - done));
        const QByteArray x = fa.read(n);
        if (x.size() != n || x != fb.read(n))
            return false;
        done += uint64_t(n);
    }
    return true;
}

const char *outcomeText(QCreateImageThread::Outcome outcome)
{
    switch (outcome) {
    case QCreateImageThread::Outcome::Completed:
        return "completed";
    case QCreateImageThread::Outcome::Aborted:
        return "aborted";
    case QCreateImageThread::Outcome::Failed:
        return "failed";
    default:
        return "not run";
    }
}

int runImage(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString sectorText = TakeOption(args, QStringLiteral("--sector-size"));
    const bool cached = TakeFlag(args, QStringLiteral("--cached"));
    const bool noDd = TakeFlag(args, QStringLiteral("--no-dd"));
    const bool keepDd = TakeFlag(args, QStringLiteral("--keep-dd"));
    const QString volumeText = TakeOption(args, QStringLiteral("--volume"));
    if ((args.size() != 2 && args.size() != 4) || (args.size() == 4 && !volumeText.isEmpty())
        || args.first().startsWith(QLatin1String("--"))) {
        std::fprintf(stderr, "usage: mzbench image SOURCE DEST.dmg [FIRST COUNT | --volume N] [--sector-size N] "
                             "[--cached] [--no-dd] [--keep-dd]\n");
        return 2;
    }
    const QByteArray sourcePath = QFile::encodeName(QFileInfo(args.at(0)).absoluteFilePath());
    const QString destination = QFileInfo(args.at(1)).absoluteFilePath();
    if (!destination.endsWith(QLatin1String(".dmg"))) {
        std::fprintf(stderr, "mzbench image: the image name must end in .dmg, or the program will not open it\n");
        return 2;
    }

    struct stat st {};
    if (::stat(sourcePath.constData(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))) {
        std::fprintf(stderr, "mzbench image: %s is neither a file nor a block device\n", sourcePath.constData());
        return 1;
    }
    uint32_t sectorSize = 512;
    bool removable = false;
    QByteArray name = sourcePath;
    if (S_ISBLK(st.st_mode)) {
        const int fd = ::open(sourcePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            if (const uint32_t size = DeviceLogicalSectorSize(fd))
                sectorSize = size;
            ::close(fd);
        }
        for (const PlatformMedium &medium : ListWholeMedia())
            if (QFileInfo(QFile::decodeName(medium.devicePath)).canonicalFilePath()
                == QFileInfo(QFile::decodeName(sourcePath)).canonicalFilePath()) {
                removable = medium.removable;
                name = medium.registryName;
            }
    }
    if (!sectorText.isEmpty()) {
        bool ok = false;
        sectorSize = sectorText.toUInt(&ok);
        if (!ok || sectorSize < 512 || sectorSize > 65536 || (sectorSize & (sectorSize - 1))) {
            std::fprintf(stderr, "mzbench image: --sector-size must be a power of two from 512 to 65536\n");
            return 2;
        }
    }
    const uint64_t sourceBytes = SourceByteSize(sourcePath.constData());
    char probe = 0;
    if (!ReadDeviceBytes(sourcePath.constData(), 0, &probe, 0) || sourceBytes == 0) {
        std::fprintf(stderr, "mzbench image: cannot read %s\n", sourcePath.constData());
        return 1;
    }

    uint64_t first = 0;
    uint64_t count = sourceBytes / sectorSize;
    if (args.size() == 4) {
        bool okFirst = false, okCount = false;
        first = args.at(2).toULongLong(&okFirst);
        count = args.at(3).toULongLong(&okCount);
        if (!okFirst || !okCount || count > UINT64_MAX - first) {
            std::fprintf(stderr, "mzbench image: FIRST and COUNT must be sector numbers\n");
            return 2;
        }
    }

    FreeDriveList();
    DRIVEINFO *source = NewDriveRecord();
    if (!SetPathField(source->devicePath, sourcePath)) {
        FreeDriveRecord(source);
        std::fprintf(stderr, "mzbench image: the source path is longer than 127 bytes\n");
        return 1;
    }
    CopyTextField(source->registryName, name);
    CopyTextField(source->displayName, name);
    source->kind = DriveKindBlockStorage;
    source->removable = removable ? 1 : 0;
    source->bytesPerSector = sectorSize;
    source->sizeBytes = sourceBytes;
    FormatSizeText(sourceBytes / sectorSize, source->sizeText, sectorSize);
    source->id = NextDriveId++;
    AppendDriveRecord(source);
    // Marks a removable device with an Apple_HFS entry, which makes an iPod image.
    ScanPartitionMap(source);
    DRIVEINFO record = *source;
    if (!volumeText.isEmpty()) {
        const uint32_t ordinal = volumeText.toUInt();
        const DRIVEINFO *volume = nullptr;
        for (const DRIVEINFO *r = DriveListHead; r; r = r->next)
            if (r->parentId == source->id && r->ordinal == ordinal)
                volume = r;
        if (!volume) {
            std::fprintf(stderr, "mzbench image: the source has no volume %s (mzbench volumes lists them)\n",
                         qPrintable(volumeText));
            return 1;
        }
        record = *volume;
        first = volume->firstSector;
        count = volume->sectorCount;
    }

    // The thread may widen a volume's range (a plain HFS volume is imaged from
    // its HFS base sector): prepare for the widest it can be.
    uint64_t prepareFirst = first;
    uint64_t prepareEnd = first + count;
    if (!volumeText.isEmpty())
        ImageSectorRange(record, prepareFirst, prepareEnd);
    prepareFirst = qMin(prepareFirst, first);
    prepareEnd = qMax(prepareEnd, first + count);
    prepareCopy(sourcePath, prepareFirst * sectorSize, (prepareEnd - prepareFirst) * sectorSize, cached);

    QCreateImageThread thread;
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> copyStart{0}, copyEnd{0};
    std::atomic<uint64_t> imagedFirst{first}, imagedEnd{first + count};
    QObject::connect(&thread, &QCreateImageThread::CreateImageDisplayLable,
                     [&](const QString &, ulong from, ulong to, uint) {
                         imagedFirst = from;
                         imagedEnd = to;
                         copyStart = clock.nsecsElapsed();
                     });
    QObject::connect(&thread, &QCreateImageThread::ShowImageTree, [&] { copyEnd = clock.nsecsElapsed(); });
    QObject::connect(&thread, &QCreateImageThread::SetLogItemData,
                     [](const QString &title, const QString &state, const QString &time) {
                         std::fprintf(stderr, "log: %s | %s | %s\n", qPrintable(title), qPrintable(state),
                                      qPrintable(time));
                     });
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.SetSectorRangeText(QString::number(first), QString::number(first + count));
    thread.SetSourceAndStart(&record, destination);
    loop.exec();
    thread.wait();
    const double seconds = (copyEnd - copyStart) / 1e9;
    first = imagedFirst;
    count = imagedEnd - imagedFirst;
    const uint64_t bytes = count * sectorSize;
    syncFile(destination);
    const double flushedSeconds = (clock.nsecsElapsed() - copyStart) / 1e9;

    const QCreateImageThread::Outcome outcome = thread.LastOutcome();
    const uint64_t leftOut = thread.LeftOutBytes();
    QByteArray outcomeWords = outcomeText(outcome);
    if (leftOut)
        outcomeWords += " without the last " + QByteArray::number(leftOut) + (leftOut == 1 ? " byte" : " bytes");
    IMAGETRAILER trailer;
    const ImageTrailerStatus status = ReadImageTrailerFile(QFile::encodeName(destination).constData(), trailer);
    std::printf("image\t%s\t%s\tkind %u\tplain HFS %u\tsectors %llu to %llu\t%u sectors of %u bytes\t%s\n",
                qPrintable(destination), outcomeWords.constData(), status == ImageTrailerStatus::Ok ? trailer.kind : 0,
                status == ImageTrailerStatus::Ok ? trailer.plainHfs : 0, (unsigned long long)first,
                (unsigned long long)(first + count), thread.SectorsCopied(), sectorSize,
                status == ImageTrailerStatus::Ok ? "trailer ok" : "no usable trailer");
    if (outcome == QCreateImageThread::Outcome::Failed)
        std::printf("failure\t%s\n", qPrintable(thread.LastFailureText()));
    if (leftOut)
        std::printf("left out\t%s\n", qPrintable(QCreateImageThread::LeftOutText(leftOut)));
    PrintFigure(QStringLiteral("sectors"), uint64_t(thread.SectorsCopied()), QStringLiteral("sectors"));
    PrintFigure(QStringLiteral("unreadable"), thread.UnreadableSectors(), QStringLiteral("sectors"));
    PrintFigure(QStringLiteral("left_out"), leftOut, QStringLiteral("bytes"));
    PrintFigure(QStringLiteral("bytes"), bytes, QStringLiteral("bytes"));
    PrintFigure(QStringLiteral("image_seconds"), seconds, QStringLiteral("s"));
    if (seconds > 0)
        PrintFigure(QStringLiteral("image_rate"), bytes / seconds / 1e6, QStringLiteral("MB/s"));
    PrintFigure(QStringLiteral("image_flushed_seconds"), flushedSeconds, QStringLiteral("s"));
    PrintFigure(QStringLiteral("image_flushed_rate"), bytes / flushedSeconds / 1e6, QStringLiteral("MB/s"));
    int code = outcome == QCreateImageThread::Outcome::Completed ? 0 : 1;

    if (!noDd && code == 0) {
        const QString copy = destination + QStringLiteral(".dd");
        prepareCopy(sourcePath, first * sectorSize, bytes, cached);
        QProcess dd;
        dd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer ddClock;
        ddClock.start();
        dd.start(QStringLiteral("dd"),
                 {QStringLiteral("if=") + QFile::decodeName(sourcePath), QStringLiteral("of=") + copy,
                  QStringLiteral("bs=4M"), QStringLiteral("iflag=skip_bytes,count_bytes"),
                  QStringLiteral("skip=%1").arg(first * sectorSize), QStringLiteral("count=%1").arg(bytes),
                  QStringLiteral("status=none")});
        const bool ran = dd.waitForFinished(-1) && dd.exitStatus() == QProcess::NormalExit && dd.exitCode() == 0;
        const double ddSeconds = ddClock.nsecsElapsed() / 1e9;
        syncFile(copy);
        const double ddFlushedSeconds = ddClock.nsecsElapsed() / 1e9;
        if (!ran) {
            std::fprintf(stderr, "mzbench image: dd did not run\n");
            code = 1;
        } else {
            PrintFigure(QStringLiteral("dd_seconds"), ddSeconds, QStringLiteral("s"));
            PrintFigure(QStringLiteral("dd_rate"), bytes / ddSeconds / 1e6, QStringLiteral("MB/s"));
            PrintFigure(QStringLiteral("dd_flushed_seconds"), ddFlushedSeconds, QStringLiteral("s"));
            PrintFigure(QStringLiteral("dd_flushed_rate"), bytes / ddFlushedSeconds / 1e6, QStringLiteral("MB/s"));
            // Time over dd's time: below 1 is faster than dd.
            if (seconds > 0)
                PrintFigure(QStringLiteral("image_over_dd"), seconds / ddSeconds, QStringLiteral("ratio"));
            PrintFigure(QStringLiteral("image_over_dd_flushed"), flushedSeconds / ddFlushedSeconds,
                        QStringLiteral("ratio"));
            const bool same = sameBytes(destination, copy, bytes);
            PrintFigure(QStringLiteral("same_as_dd"), uint64_t(same ? 1 : 0), QStringLiteral("flag"));
            if (!same)
                code = 1;
        }
        if (!keepDd)
            QFile::remove(copy);
    }
    FreeDriveList();
    return code;
}

} // namespace

static BenchCommandRegistration image(
    {"image", "SOURCE DEST.dmg [FIRST COUNT | --volume N] [--sector-size N] [--cached] [--no-dd] [--keep-dd]",
     runImage});
