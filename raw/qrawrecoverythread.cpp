/*
 * Runs a raw scan of one drive, volume or image on a low-priority worker thread and reports its
 * course through signals and log entries. StartRawScan copies the source under the mutex and
 * starts the thread; run keeps that mutex through the scan, lets a RawFileSys engine do the work
 * with its progress and tree signals forwarded, then logs completion or abort and clears the stop
 * flags.
 */
#include "raw/qrawrecoverythread.h"

#include "media/drivelist.h"
#include "media/mediaglobals.h"
#include "raw/rawfilesys.h"
#include "raw/rawglobals.h"

#include <QDate>
#include <QMutexLocker>
#include <QTime>

uint64_t RawScanSectorCount(const DRIVEINFO &source)
{
    // A volume is scanned over its own sectors (from its first sector on);
    // a device or an image over all of its sectors.
    if (source.parentId)
        return source.sectorCount;
    // A sector size of zero counts as 512, and integer division drops a partial last sector: a
    // 1,000,000,000-byte image of 512-byte sectors gives 1,953,125 sectors.
    const uint64_t sectorSize = source.bytesPerSector ? source.bytesPerSector : 512;
    return source.sizeBytes / sectorSize;
}

// Current date and time in Qt's text format, joined by a comma, used as the time text of each log
// entry.
static QString nowText()
{
    return QDate::currentDate().toString(Qt::TextDate) + QLatin1Char(',')
           + QTime::currentTime().toString(Qt::TextDate);
}

QRawRecoveryThread::QRawRecoveryThread(QObject *parent) : QThread(parent)
{
    qRegisterMetaType<ITEMINFO>();
    AbortRequested = 0;
}

QRawRecoveryThread::~QRawRecoveryThread()
{
    // The flag is shared by every worker: raise it only to stop our own job,
    // so an idle thread's end leaves no stop behind for the next one.
    if (isRunning())
        AbortRequested = 1;
    m_wakeCondition.wakeOne();
    wait();
}

void QRawRecoveryThread::SetTotalSectors(uint64_t sectorCount)
{
    QMutexLocker lock(&m_mutex);
    m_sectorCount = sectorCount;
}

void QRawRecoveryThread::StartRawScan(const DRIVEINFO *source)
{
    QMutexLocker lock(&m_mutex);
    // The source is copied so the worker reads its own DRIVEINFO; a null source is kept only as
    // this flag, and run then scans nothing.
    m_hasSource = source != nullptr;
    m_source = source ? *source : DRIVEINFO{};
    m_source.next = nullptr;
    RawScanAborted = 0;
    start(QThread::LowPriority);
}

void QRawRecoveryThread::run()
{
    // Held through the whole scan, so SetTotalSectors and StartRawScan called meanwhile wait until
    // run has finished.
    QMutexLocker lock(&m_mutex);
    WorkerBusy = 1;
    if (m_hasSource)
        CurrentSectorSize = m_source.bytesPerSector ? m_source.bytesPerSector : 512;
    // A stop raised before this point skips the scan, yet the end signals and log entries below
    // still follow.
    if (!AbortRequested)
        RunRawRecovery(m_sectorCount, m_hasSource ? &m_source : nullptr);
    WorkerBusy = 0;

    emit SetOptionsForRawRecovery();
    if (RawScanAborted) {
        LogRawProcessAborted();
        emit ShowRootDirChild();
        emit CheckAbortBeforeDataFound();
    } else {
        LogRawProcessCompleted();
        emit ShowRootDirChild();
        emit CheckIfNoDataFound();
    }
    // Both shared flags are cleared last so the next scan starts without a stop left over.
    AbortRequested = 0;
    RawScanAborted = 0;
}

void QRawRecoveryThread::RunRawRecovery(uint64_t sectorCount, const DRIVEINFO *source)
{
    RawFileSys engine;
    // The listing flags switch to raw mode even when the early return below skips the scan.
    HfsListing = 0;
    RawListing = 1;
    if (!source || sectorCount == 0)
        return;

    LogRawSelectedDrive(*source);
    LogSearchingFileFormats();

    // The engine's signals are relayed through this thread's slots; the connections end when the
    // local engine goes out of scope.
    connect(&engine, &RawFileSys::SectorReadLabel, this, &QRawRecoveryThread::SetSectorReadText);
    connect(&engine, &RawFileSys::MaxProgressRange, this, &QRawRecoveryThread::SetMaximumProgressRange);
    connect(&engine, &RawFileSys::RawRecoveryProgressReset, this, &QRawRecoveryThread::SetProgressValReset);
    connect(&engine, &RawFileSys::RawRecoveryWidgetVisibility, this,
            &QRawRecoveryThread::SetRawRecoverWidgetVisibility);
    connect(&engine, &RawFileSys::AddDirToTree, this, &QRawRecoveryThread::AddDir);
    connect(&engine, &RawFileSys::CreateDirTreeRootItem, this, &QRawRecoveryThread::CreateDirTree);

    emit ShowDiskTree();
    emit ShowRawFileProgressValue();
    emit initialToolBarOptionForRawRecovery();

    engine.ScanRawSectors(sectorCount, source);
}

QString QRawRecoveryThread::SelectedDriveTitle(const DRIVEINFO &source)
{
    // A volume (non-zero parentId) takes the volume prefix whatever its kind; other kinds get no
    // prefix.
    QString prefix;
    if (source.parentId)
        prefix = tr("Volume : ");
    else if (source.kind == DriveKindBlockStorage)
        prefix = tr("iPod : ");
    else if (source.kind == ImageKindVolume)
        prefix = tr("Volume Image : ");
    // Only the text before the first comma is shown: "Disk 1, 500 GB" becomes "Disk 1".
    QString name = QString::fromUtf8(TextField(source.displayName));
    const qsizetype comma = name.indexOf(QLatin1Char(','));
    if (comma >= 0)
        name.truncate(comma);
    return prefix + name + tr(" Selected");
}

QString QRawRecoveryThread::SelectedDriveState(const DRIVEINFO &source)
{
    // A volume's size is its own sectors, in the unit of its sector size.
    uint64_t bytes = source.sizeBytes;
    // For example, 2,000,000 sectors of 4096 bytes give 8,192,000,000 bytes.
    if (source.parentId)
        bytes = source.sectorCount * (source.bytesPerSector ? source.bytesPerSector : 512);
    return tr("Drive Size : ") + FormatSizeText(bytes);
}

void QRawRecoveryThread::LogRawSelectedDrive(const DRIVEINFO &source)
{
    m_sourceLogTime = QDateTime::currentDateTime();
    emit CreateRawRecoveryLog(SelectedDriveTitle(source), SelectedDriveState(source), nowText());
}

void QRawRecoveryThread::LogSearchingFileFormats()
{
    emit CreateRawRecoveryLog(tr("Searching File Formats"), tr("Process Started"),
                              tr("Started on : ") + nowText());
}

void QRawRecoveryThread::LogRawProcessAborted()
{
    emit CreateRawRecoveryLog(QString(), tr("Process Aborted"), tr("Aborted on : ") + nowText());
}

void QRawRecoveryThread::LogRawProcessCompleted()
{
    emit CreateRawRecoveryLog(QString(), tr("Process Completed "), tr("Completed on : ") + nowText());
}
