// QRawRecoveryThread: the worker that runs one Deleted File Recovery. The
// result window sets the sector count, starts it with the source record and
// receives everything through queued signals.
#pragma once

#include "media/driveinfo.h"
#include "media/resultitems.h"
#include "raw/rawmetatypes.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <cstdint>

// Sectors a Deleted File Recovery of source covers: a volume's own sector
// count (the scan starts at its first sector), else the size in bytes over the
// record's own sector size (512 when the record gives none).
uint64_t RawScanSectorCount(const DRIVEINFO &source);

class QRawRecoveryThread : public QThread
{
    Q_OBJECT
public:
    explicit QRawRecoveryThread(QObject *parent = nullptr);
    // Stops a running scan and waits for it.
    ~QRawRecoveryThread() override;

    void SetTotalSectors(uint64_t sectorCount);
    // Starts the scan of source (copied, so the drive list may change meanwhile)
    // at low priority.
    void StartRawScan(const DRIVEINFO *source);

    // The log entry of a source (title, state), as the scan writes it.
    static QString SelectedDriveTitle(const DRIVEINFO &source);
    static QString SelectedDriveState(const DRIVEINFO &source);

signals:
    void CheckAbortBeforeDataFound();
    void CheckIfNoDataFound();
    void ShowRootDirChild();
    void initialToolBarOptionForRawRecovery();
    void SetOptionsForRawRecovery();
    void CreateRawRecoveryLog(const QString &title, const QString &state, const QString &timeText);
    void SetSectorReadText(const QString &progressText, const QString &totalsText, quint64 sector);
    void SetMaximumProgressRange(quint64 sectorCount);
    void SetProgressValReset();
    void ShowRawFileProgressValue();
    void ShowDiskTree();
    void SetRawRecoverWidgetVisibility(const QString &totalsText);
    void HideRawRecoveryWidget();
    void CreateDirTree();
    void AddDir(const ITEMINFO &folder, const QString &title);

protected:
    void run() override;

private:
    void RunRawRecovery(uint64_t sectorCount, const DRIVEINFO *source);
    void LogRawSelectedDrive(const DRIVEINFO &source);
    void LogSearchingFileFormats();
    void LogRawProcessAborted();
    void LogRawProcessCompleted();

    QMutex m_mutex;
    QWaitCondition m_wakeCondition;
    DRIVEINFO m_source{};
    bool m_hasSource = false;
    uint64_t m_sectorCount = 0;
    QDateTime m_sourceLogTime;
};
