#include "media/qcreateimagethread.h"

#include "media/diskimage.h"
#include "media/imageglobals.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "platform/imagedestination.h"

#include <QDate>
#include <QFile>
#include <QMutexLocker>
#include <QTime>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// The grid of the progress page has this many cells after its first.
constexpr uint64_t GridCells = 1538;
constexpr uint32_t DefaultBufferBytes = 0x400000;
// The progress texts count megabytes of 512-byte sectors.
constexpr uint64_t SectorsPerMegabyte = 2048;
// The trailer counts sectors in 32 bits.
constexpr uint64_t MaxImageSectors = UINT32_MAX;
// The record's path fields hold 127 bytes and a zero.
constexpr int MaxPathBytes = 127;

std::atomic<uint32_t> bufferBytesForTests{0};

QString dateTimeText()
{
    return QDate::currentDate().toString(Qt::TextDate) + QLatin1Char(',')
           + QTime::currentTime().toString(Qt::TextDate);
}

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

bool usableSectorSize(uint32_t bps)
{
    return bps >= 512 && bps <= 65536 && (bps & (bps - 1)) == 0;
}

} // namespace

QCreateImageThread::QCreateImageThread(QObject *parent) : QThread(parent)
{
    AbortRequested = 0;
}

QCreateImageThread::~QCreateImageThread()
{
    // Only a running job is stopped: a flag left set would stop the next job
    // of any worker.
    if (isRunning()) {
        AbortRequested = 1;
        m_wakeCondition.wakeAll();
    }
    wait();
}

void QCreateImageThread::SetCopyBufferBytesForTests(uint32_t bytes)
{
    bufferBytesForTests = bytes;
}

void QCreateImageThread::SetSectorRangeText(const QString &firstSector, const QString &endSector)
{
    // The job holds the mutex to its end: waiting for it here would stall the
    // window that asks.
    if (isRunning())
        return;
    QMutexLocker lock(&m_mutex);
    ImageStartSectorText = firstSector;
    ImageEndSectorText = endSector;
}

void QCreateImageThread::SetSourceAndStart(const DRIVEINFO *source, const QString &imagePath)
{
    if (isRunning()) {
        AbortRequested = 1;
        m_wakeCondition.wakeAll();
        return;
    }
    QMutexLocker lock(&m_mutex);
    // A copy: the drive list may be rebuilt while the job runs.
    m_hasSource = source != nullptr;
    m_source = source ? *source : DRIVEINFO{};
    m_source.next = nullptr;
    m_jobPath = imagePath;
    start(QThread::LowPriority);
}

QCreateImageThread::Outcome QCreateImageThread::LastOutcome() const
{
    QMutexLocker lock(&m_resultMutex);
    return m_outcome;
}

QString QCreateImageThread::LastFailureText() const
{
    QMutexLocker lock(&m_resultMutex);
    return m_failureText;
}

uint32_t QCreateImageThread::SectorsCopied() const
{
    QMutexLocker lock(&m_resultMutex);
    return m_lastSectorsCopied;
}

uint64_t QCreateImageThread::UnreadableSectors() const
{
    QMutexLocker lock(&m_resultMutex);
    return m_unreadableSectors;
}

uint64_t QCreateImageThread::LeftOutBytes() const
{
    QMutexLocker lock(&m_resultMutex);
    return m_leftOutBytes;
}

bool QCreateImageThread::LastSourceGone() const
{
    QMutexLocker lock(&m_resultMutex);
    return m_lastSourceGone;
}

QString QCreateImageThread::LeftOutText(uint64_t bytes)
{
    if (bytes == 1)
        return tr("The image was created without the source's last byte: the source ends 1 byte into a "
                  "sector, and an image holds whole sectors only.");
    return tr("The image was created without the source's last %1 bytes: the source ends %1 bytes into a "
              "sector, and an image holds whole sectors only.")
        .arg(bytes);
}

void QCreateImageThread::run()
{
    QMutexLocker lock(&m_mutex);
    ImageWriteFailed = 0;
    WorkerBusy = 1;
    m_bytesPerSector = m_hasSource ? m_source.bytesPerSector : 0;
    m_sectorsCopied = 0;
    m_copyLeftOutBytes = 0;
    m_copySource = LISTINGSOURCE();
    m_goneReason.clear();
    m_imagePath.clear();
    m_imageFile = nullptr;
    {
        QMutexLocker result(&m_resultMutex);
        m_outcome = Outcome::None;
        m_failureText.clear();
        m_unreadableSectors = 0;
        m_lastSectorsCopied = 0;
        m_leftOutBytes = 0;
        m_lastSourceGone = false;
    }

    if (!AbortRequested && !m_jobPath.isEmpty())
        CopySectors();

    WriteImageTrailer(m_hasSource ? &m_source : nullptr);

    emit toolBarOptionsForCreateImage();
    Outcome outcome;
    bool failed;
    {
        QMutexLocker result(&m_resultMutex);
        failed = !m_failureText.isEmpty();
    }
    if (failed) {
        outcome = Outcome::Failed;
        Log(QString(), tr("Process Failed"), tr("Failed on : ") + NowText());
    } else if (AbortRequested) {
        outcome = Outcome::Aborted;
        Log(QString(), tr("Process Aborted by User"), tr("Aborted on : ") + NowText());
    } else if (m_copyLeftOutBytes) {
        // Made, but not all of the source: no plain success.
        outcome = Outcome::Completed;
        Log(tr("Creating Image"), LeftOutText(m_copyLeftOutBytes), tr("Path: ") + m_imagePath);
        Log(QString(),
            m_copyLeftOutBytes == 1
                ? tr("Process Completed without the source's last byte")
                : tr("Process Completed without the source's last %1 bytes").arg(m_copyLeftOutBytes),
            tr("Completed on : ") + NowText());
    } else {
        outcome = Outcome::Completed;
        Log(QString(), tr("Process Completed"), tr("Completed on : ") + NowText());
    }
    if (ImageWriteFailed)
        emit DiskSpaceFullWarning();

    {
        QMutexLocker result(&m_resultMutex);
        m_outcome = outcome;
        m_lastSectorsCopied = m_sectorsCopied;
        m_leftOutBytes = outcome == Outcome::Completed ? m_copyLeftOutBytes : 0;
        m_lastSourceGone = !m_goneReason.isEmpty();
    }
    AbortRequested = 0;
    WorkerBusy = 0;
    ImageStartSectorText.clear();
    ImageEndSectorText.clear();
}

bool QCreateImageThread::ParseRange(uint64_t &first, uint64_t &end)
{
    bool firstOk = true;
    bool endOk = true;
    first = ImageStartSectorText.isEmpty() ? 0 : ImageStartSectorText.toULongLong(&firstOk);
    end = ImageEndSectorText.isEmpty() ? 0 : ImageEndSectorText.toULongLong(&endOk);
    if (!firstOk || !endOk || end < first) {
        first = end = 0;
        return false;
    }
    // A plain HFS volume's own range starts at its allocation area, past the
    // master directory block: such an image could never be mounted. Image
    // the whole volume from its HFS base sector instead.
    if (m_hasSource && m_source.parentId != 0 && m_source.plainHfs && m_source.hfsBaseSector < first
        && first == m_source.firstSector && end - first == m_source.sectorCount) {
        uint64_t volumeFirst = 0;
        uint64_t volumeEnd = 0;
        if (ImageSectorRange(m_source, volumeFirst, volumeEnd)) {
            first = volumeFirst;
            end = volumeEnd;
            ImageStartSectorText = QString::number(first);
            ImageEndSectorText = QString::number(end);
        }
    }
    return true;
}

void QCreateImageThread::CopySectors()
{
    uint64_t first = 0;
    uint64_t end = 0;
    const bool rangeOk = ParseRange(first, end);
    const uint64_t count = end - first;
    m_imagePath = m_jobPath;
    msleep(200);

    emit CreateImageProgressReset();
    if (m_hasSource) {
        const QString title = m_source.parentId != 0                       ? tr("Volume : ")
                              : m_source.kind == DriveKindBlockStorage ? QStringLiteral("iPod : ")
                                                                           : QString();
        QString name = QString::fromUtf8(TextField(m_source.displayName));
        const qsizetype comma = name.indexOf(QLatin1Char(','));
        if (comma >= 0)
            name.truncate(comma);
        Log(title + name + tr(" Selected"),
            tr("iPod Size : ") + QString::fromUtf8(TextField(m_source.sizeText)), NowText());
    }
    Log(tr("Creating Image"),
        tr("Starting Sector: ") + ImageStartSectorText + QLatin1Char(',') + tr("Ending Sector: ")
            + ImageEndSectorText,
        tr("Path: ") + m_imagePath);
    Log(QString(), tr("Process Started "), tr("Started On : ") + NowText());
    emit MaximumCreateImageProgress();
    emit CreateImageProgressValue(0);

    // Everything that would make a wrong or useless image is refused before
    // the file is touched.
    const uint32_t bps = m_bytesPerSector;
    if (!m_hasSource)
        LogFailure(tr("Image not created: no source was chosen"));
    else if (!usableSectorSize(bps))
        LogFailure(tr("Image not created: the source's sector size %1 is not usable").arg(bps));
    else if (!rangeOk || end > UINT64_MAX / bps)
        LogFailure(tr("Image not created: the sector range is not valid"));
    else if (count > MaxImageSectors)
        LogFailure(tr("Image not created: an image holds at most %1 sectors").arg(MaxImageSectors));
    else if (QFile::encodeName(m_imagePath).size() > MaxPathBytes)
        LogFailure(tr("Image not created: the image path is longer than %1 bytes").arg(MaxPathBytes));
    else
        OpenImageFile();

    const uint64_t step = (count + GridCells - 1) / GridCells;
    emit CreateImageDisplayLable(QString::fromUtf8(TextField(m_source.displayName)), ulong(first),
                                 ulong(end), uint(step / SectorsPerMegabyte));
    if (!m_imageFile)
        return;

    CurrentSectorSize = bps;
    // What the source is now, to tell it going away from a sector that
    // cannot be read.
    m_copySource.path = TextField(m_source.devicePath);
    m_copySource.endByte = end * bps;
    m_copySource.scanned = ReadSourceState(m_copySource.path);
    m_copySource.image = !m_copySource.scanned.imageCreation.isEmpty();
    m_copySource.copying = true;
    uint32_t bufferBytes = bufferBytesForTests.load();
    if (!bufferBytes)
        bufferBytes = DefaultBufferBytes;
    const uint64_t bufferSectors = std::max<uint64_t>(1, bufferBytes / bps);
    std::vector<char> buffer(size_t(bufferSectors * bps));

    uint64_t done = 0;   // sectors of the range written
    ulong cell = 1;
    // The sectors of a chunk read before the source went are its last ones:
    // written and counted, and nothing after them.
    auto keepBeforeLoss = [&](uint64_t before, uint64_t kept) {
        m_sectorsCopied = uint32_t(before);
        if (kept && WriteImageBytes(buffer.data(), kept * bps))
            m_sectorsCopied = uint32_t(before + kept);
    };
    while (done < count && !AbortRequested) {
        const uint64_t rest = count - done;
        uint64_t kept = 0;
        if (rest < bufferSectors) {
            // The rest fits one buffer.
            const ChunkRead read = ReadChunk(first + done, rest, buffer.data(), &kept);
            if (read == ChunkRead::SourceGone)
                keepBeforeLoss(done, kept);
            if (read != ChunkRead::Whole)
                break;
            if (!WriteImageBytes(buffer.data(), rest * bps))
                break;
            SendSectorTexts(end - 1, end);
            emit CreateImageProgressValue(ulong(GridCells));
            done = count;
            m_sectorsCopied = uint32_t(done);
            break;
        }
        // One step, clamped so the last one ends with the range, in chunks of
        // at most one buffer.
        const uint64_t thisStep = std::min(step, rest);
        uint64_t stepDone = 0;
        bool stopped = false;
        bool writeFailed = false;
        while (stepDone < thisStep) {
            if (AbortRequested) {
                stopped = true;
                break;
            }
            const uint64_t n = std::min(thisStep - stepDone, bufferSectors);
            const ChunkRead read = ReadChunk(first + done + stepDone, n, buffer.data(), &kept);
            if (read == ChunkRead::SourceGone)
                keepBeforeLoss(done + stepDone, kept);
            if (read != ChunkRead::Whole) {
                stopped = true;
                break;
            }
            if (!WriteImageBytes(buffer.data(), n * bps)) {
                writeFailed = true;
                break;
            }
            stepDone += n;
        }
        if (writeFailed) {
            // Every whole chunk written counts; the image ends after them.
            m_sectorsCopied = uint32_t(done + stepDone);
            break;
        }
        if (stopped)
            break;   // a stop counts the steps before this one
        // The page shows the last sector read.
        SendSectorTexts(first + done + thisStep - 1, end);
        done += thisStep;
        emit CreateImageProgressValue(done == count ? ulong(GridCells) : cell);
        ++cell;
        m_sectorsCopied = uint32_t(done);
    }

    if (!m_goneReason.isEmpty()) {
        // Never finished as if whole: the image holds the sectors read
        // before the source went, its trailer counts only them, and the job
        // fails.
        if (m_sectorsCopied)
            SendSectorTexts(first + m_sectorsCopied - 1, end);
        LogFailure(m_sectorsCopied
                       ? tr("%1 The copy stopped there: the image holds only the %2 sectors from sector %3 that were "
                            "read before it went (the range ends at sector %4).")
                             .arg(m_goneReason)
                             .arg(m_sectorsCopied)
                             .arg(first)
                             .arg(end)
                       : tr("%1 The copy stopped before any sector was read: the image holds none.")
                             .arg(m_goneReason));
    }

    // A device or file whose size is not a whole number of sectors ends
    // inside its last one; a range that runs to its last whole sector has
    // copied all but that part-sector, which the image cannot hold.
    if (done == count && !AbortRequested && !ImageWriteFailed && m_source.parentId == 0
        && m_source.sizeBytes % bps != 0 && end == m_source.sizeBytes / bps)
        m_copyLeftOutBytes = m_source.sizeBytes % bps;

    if (ImageWriteFailed) {
        // Drop the part of the failed write that did land, so the trailer
        // follows the counted sectors and has room where they were.
        const off_t keep = off_t(uint64_t(m_sectorsCopied) * bps);
        if (::ftruncate(fileno(m_imageFile), keep) != 0) {
            // The trailer then lands after the partial write; readers take
            // the last 512 bytes either way.
        }
    }
}

bool QCreateImageThread::OpenImageFile()
{
    DestinationProblem problem = DestinationProblem::None;
    int error = 0;
    const int fd = OpenImageDestination(QFile::encodeName(m_imagePath), TextField(m_source.devicePath),
                                        &problem, &error);
    if (fd >= 0) {
        m_imageFile = ::fdopen(fd, "wb");
        if (m_imageFile) {
            // Unbuffered: a write that fails fails in the call that made it,
            // so the sectors counted are the sectors on the disk.
            std::setvbuf(m_imageFile, nullptr, _IONBF, 0);
            return true;
        }
        error = errno;
        ::close(fd);
        problem = DestinationProblem::CannotOpen;
    }
    switch (problem) {
    case DestinationProblem::NotRegularFile:
        LogFailure(tr("Image not created: the image must be a regular file, not a device or a pipe"));
        break;
    case DestinationProblem::SymbolicLink:
        LogFailure(tr("Image not created: the image path is a symbolic link"));
        break;
    case DestinationProblem::Folder:
        LogFailure(tr("Image not created: the image path is a folder"));
        break;
    case DestinationProblem::SourceItself:
        LogFailure(tr("Image not created: the image path is the source being imaged"));
        break;
    case DestinationProblem::OnSourceDevice:
        LogFailure(tr("Image not created: the image would lie on the device being imaged"));
        break;
    default:
        LogFailure(tr("Image not created: the file cannot be created: %1").arg(systemError(error)));
        break;
    }
    return false;
}

QCreateImageThread::ChunkRead QCreateImageThread::ReadChunk(uint64_t sector, uint64_t count, char *buffer,
                                                             uint64_t *kept)
{
    const QByteArray path = TextField(m_source.devicePath);
    const uint64_t bps = m_bytesPerSector;
    *kept = 0;
    std::memset(buffer, 0, size_t(count * bps));
    uint64_t came = 0;
    int error = 0;
    if (ReadDeviceBytes(path.constData(), sector * bps, buffer, count * bps, &came, &error))
        return ChunkRead::Whole;
    if (SourceGone(error)) {
        *kept = came / bps;
        return ChunkRead::SourceGone;
    }
    // One bad sector must not cost the whole chunk.
    uint64_t unreadable = 0;
    ChunkRead result = ChunkRead::Whole;
    for (uint64_t k = 0; k < count; ++k) {
        if (AbortRequested)
            return ChunkRead::Stopped;
        char *at = buffer + k * bps;
        if (!ReadDeviceBytes(path.constData(), (sector + k) * bps, at, bps, nullptr, &error)) {
            if (SourceGone(error)) {
                *kept = k;
                result = ChunkRead::SourceGone;
                break;
            }
            std::memset(at, 0, size_t(bps));
            ++unreadable;
        }
    }
    QMutexLocker lock(&m_resultMutex);
    m_unreadableSectors += unreadable;
    return result;
}

bool QCreateImageThread::SourceGone(int readError)
{
    QString reason;
    if (!SourceLostAfterFailedRead(m_copySource, readError, &reason))
        return false;
    m_goneReason = reason;
    return true;
}

bool QCreateImageThread::WriteImageBytes(const char *bytes, uint64_t size)
{
    errno = 0;
    if (std::fwrite(bytes, 1, size_t(size), m_imageFile) == size_t(size))
        return true;
    const int error = errno ? errno : EIO;
    ImageWriteFailed = 1;
    LogFailure(tr("Writing the image failed: %1").arg(systemError(error)));
    return false;
}

void QCreateImageThread::WriteImageTrailer(const DRIVEINFO *source)
{
    IMAGETRAILER trailer = NewImageTrailer();
    trailer.sectorCount = m_sectorsCopied;
    if (source) {
        trailer.kind = ImageKindForSource(*source);
        trailer.plainHfs = trailer.kind == ImageKindVolume ? source->plainHfs : 0;
        trailer.bytesPerSector = source->bytesPerSector;
        CopyTextField(trailer.sourceName, TextField(source->displayName));
    }
    const QString creation = QDate::currentDate().toString(Qt::TextDate) + QStringLiteral(" , ")
                             + QTime::currentTime().toString(Qt::TextDate);
    CopyTextField(trailer.creationText, creation.toLatin1());

    bool complete = false;
    if (m_imageFile) {
        const QByteArray bytes = ImageTrailerToBytes(trailer);
        std::clearerr(m_imageFile);
        errno = 0;
        bool ok = ::fseeko(m_imageFile, 0, SEEK_END) == 0
                  && std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_imageFile) == size_t(bytes.size());
        if (!ok) {
            const int error = errno ? errno : EIO;
            ImageWriteFailed = 1;
            LogFailure(tr("Writing the image trailer failed: %1").arg(systemError(error)));
        }
        errno = 0;
        if (std::fclose(m_imageFile) != 0 && ok) {
            const int error = errno ? errno : EIO;
            ok = false;
            ImageWriteFailed = 1;
            LogFailure(tr("Closing the image failed: %1").arg(systemError(error)));
        }
        m_imageFile = nullptr;
        complete = ok;
    }

    // Only an image that ends in its trailer gets a record: any other would
    // be refused when it is opened.
    if (complete && !m_imagePath.isEmpty()) {
        const QByteArray path = QFile::encodeName(m_imagePath);
        bool matched = false;
        for (DRIVEINFO *r = DriveListHead; r; r = r->next) {
            if (TextField(r->displayName) != path)
                continue;
            matched = true;
            SetPathField(r->displayName, path);
            SetPathField(r->devicePath, path);
            SetImageRecordFields(*r, trailer);
        }
        if (!matched && trailer.sectorCount != 0) {
            if (DRIVEINFO *record = NewImageRecord(path, trailer))
                AppendDriveRecord(record);
        }
    }
    emit ShowImageTree();
}

void QCreateImageThread::SendSectorTexts(uint64_t sector, uint64_t end)
{
    emit CreateImageSectorRead(tr("Reading Sector  ") + QString::number(sector) + tr(" of  ")
                                   + QString::number(end),
                               tr("Processed ") + QString::number(sector / SectorsPerMegabyte) + tr(" MB of ")
                                   + QString::number(end / SectorsPerMegabyte) + tr("MB"));
}

void QCreateImageThread::Log(const QString &title, const QString &state, const QString &timeText)
{
    emit SetLogItemData(title, state, timeText);
}

void QCreateImageThread::LogFailure(const QString &state)
{
    {
        QMutexLocker result(&m_resultMutex);
        if (m_failureText.isEmpty())
            m_failureText = state;
    }
    Log(tr("Creating Image"), state, tr("Path: ") + m_imagePath);
}

QString QCreateImageThread::NowText()
{
    m_lastLogTime = QDateTime::currentDateTime();
    return dateTimeText();
}
