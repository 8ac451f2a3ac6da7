// QCreateImageThread: copies a sector range of a device or volume into a disk
// image file, closed by its trailer, in a worker thread. The image progress
// page owns one by value, connects its signals, hands it the range and starts
// one job; everything it reports arrives there as queued signals.
#pragma once

#include "media/driveinfo.h"
#include "media/sourcecheck.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <cstdint>
#include <cstdio>

class QCreateImageThread : public QThread
{
    Q_OBJECT
public:
    enum class Outcome { None, Completed, Aborted, Failed };

    explicit QCreateImageThread(QObject *parent = nullptr);
    // Stops a running job and waits for it to end.
    ~QCreateImageThread() override;

    // The range as decimal text: its first sector and the sector after its
    // last. Ignored while a job runs (the texts belong to that job).
    void SetSectorRangeText(const QString &firstSector, const QString &endSector);
    // Copies the source record and starts the job at low priority. While a job
    // runs, a request only stops it: no second job starts.
    void SetSourceAndStart(const DRIVEINFO *source, const QString &imagePath);

    // Appends the trailer, closes the file and adds or updates the image's
    // record in the drive list. Called by run() at the end of every job.
    void WriteImageTrailer(const DRIVEINFO *source);

    // How the last job ended, and why when it failed (empty otherwise).
    Outcome LastOutcome() const;
    QString LastFailureText() const;
    // Sectors the last job's trailer counts, and the sectors of the range that
    // could not be read and were stored as zeros.
    uint32_t SectorsCopied() const;
    uint64_t UnreadableSectors() const;
    // Bytes at the end of the source that the last job's image does not hold
    // although it reached the source's end: the part of a sector the source
    // ends in (an image holds whole sectors only). 0 when the source ends on
    // a sector boundary, and for any job that did not copy its whole range.
    uint64_t LeftOutBytes() const;
    // What the log, the progress page and the image's page say of those bytes.
    static QString LeftOutText(uint64_t bytes);
    // True when the last job stopped because its source went away: its image
    // holds only the sectors read before, and the job failed.
    bool LastSourceGone() const;

    // Test seam: the copy buffer's size in bytes (rounded down to whole
    // sectors, at least one); 0 restores the 4 MiB buffer.
    static void SetCopyBufferBytesForTests(uint32_t bytes);

signals:
    void CreateImageProgressReset();
    void SetLogItemData(const QString &title, const QString &state, const QString &timeText);
    void MaximumCreateImageProgress();
    void CreateImageProgressValue(ulong value);
    void CreateImageDisplayLable(const QString &sourceName, ulong firstSector, ulong endSector,
                                 uint stepMegabytes);
    void CreateImageSectorRead(const QString &sectorText, const QString &processedText);
    void ShowImageTree();
    void toolBarOptionsForCreateImage();
    void DiskSpaceFullWarning();
    // Declared for the page's connections; never emitted.
    void SetMaximumRangeVal(long long value);
    void CurrentProgressVal(ulong value);
    void CurrentProgressText(const QString &text);
    void CreateBadImageProgressValue(uint value);
    void BadSectorFound();

protected:
    void run() override;

private:
    void CopySectors();
    bool ParseRange(uint64_t &first, uint64_t &end);
    bool OpenImageFile();
    enum class ChunkRead { Whole, Stopped, SourceGone };
    // Reads count sectors at sector into the buffer; a chunk that cannot be
    // read whole is read again sector by sector, and only the sectors that
    // still fail are left as zeros. Stopped when a stop came meanwhile;
    // SourceGone when the source went away, *kept then being the sectors
    // from the chunk's start that were read before.
    ChunkRead ReadChunk(uint64_t sector, uint64_t count, char *buffer, uint64_t *kept);
    // After a failed read: true when the source is no longer there.
    bool SourceGone(int readError);
    // Writes bytes at the end of the image; false (with the failure logged)
    // when not all of them were written.
    bool WriteImageBytes(const char *bytes, uint64_t size);
    void SendSectorTexts(uint64_t sector, uint64_t end);
    void Log(const QString &title, const QString &state, const QString &timeText);
    void LogFailure(const QString &state);
    QString NowText();

    mutable QMutex m_mutex;
    QWaitCondition m_wakeCondition;
    FILE *m_imageFile = nullptr;
    DRIVEINFO m_source{};
    bool m_hasSource = false;
    QDateTime m_lastLogTime;
    QString m_imagePath;
    QString m_jobPath;
    uint32_t m_bytesPerSector = 0;
    uint32_t m_sectorsCopied = 0;
    uint64_t m_copyLeftOutBytes = 0;
    // The source when the copy began, and why it is gone when it went.
    LISTINGSOURCE m_copySource;
    QString m_goneReason;

    // State of the last job, read by the page and the benchmark after it.
    mutable QMutex m_resultMutex;
    Outcome m_outcome = Outcome::None;
    QString m_failureText;
    uint64_t m_unreadableSectors = 0;
    uint32_t m_lastSectorsCopied = 0;
    uint64_t m_leftOutBytes = 0;
    bool m_lastSourceGone = false;
};
