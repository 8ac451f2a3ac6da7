// The saving thread: writes the checked result items below a folder the user
// chose. The folder tree of the checked items is made again below it (the
// volume root as "Root"); files of an HFS listing get their data fork, their
// resource fork, their type and creator and their dates, raw finds their
// data from their start sector. Its second job copies the iTunesDB file
// that an HFS scan has just listed into the program's private folder, while
// the scan goes on.
//
// Jobs are queued: StartSaving never waits for a running job, and a job
// given while another is still running or finishing runs after it.
#pragma once

#include "browser/saving/savingglobals.h"
#include "media/resultitems.h"
#include "media/sourcecheck.h"
#include "raw/findsignatures.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <deque>
#include <cstdint>
#include <memory>

struct DRIVEINFO;
class QMacFileSysThread;
class UsedBlockMap;
class SavedFile;
class SavedFolder;

// How a Recover job ended (SavingJobEnded). SourceGone: the source went
// away while files were saved, and the job stopped there.
enum class SavingEnd : int { Completed = 0, Stopped = 1, Failed = 2, SourceGone = 3 };

// A node of the list of one folder's children to save.
struct SAVENODE {
    SAVENODE *next;
    TREEITEM *item;
};

class QSavingFilesThread : public QThread
{
    Q_OBJECT
public:
    explicit QSavingFilesThread(QObject *parent = nullptr);
    // Waits for the queued jobs to end; requests no abort.
    ~QSavingFilesThread() override;

    // Queues one job: the checked items of ResultItemList below destination
    // (RecoverRequested set), or, with ITunesDBSaveMode set, the iTunesDB
    // copy into ITunesDBFolderPath() (destination is then not used). Both
    // flags, and for a Recover job the active file-type filter, are taken
    // now (or, given filter, that copy of it, taken when Recover was
    // pressed). source is the listing's source record. Called in the GUI
    // thread; returns at once.
    void StartSaving(DRIVEINFO *source, const QString &destination, const ActiveFilterCopy *filter = nullptr);
    // Returns once no iTunesDB job is queued or running.
    void WaitForITunesDBJob();
    // True while an iTunesDB job is queued or running.
    bool ITunesDBJobPending();
    // Ends the iTunesDB jobs queued or running now, when their copy is no
    // longer wanted (the results are left or the window goes): a running one
    // stops before its next block. Jobs started later run as usual.
    void DropITunesDBJobs();
    // Ends a Recover that was stopped before it was queued (it waited for
    // something else): at once, in the calling thread, with the log entries
    // and signals of a job started stopped, reason given with its end.
    void EndRecoverStoppedBeforeStart(const QString &reason);

    // The fork extent lists of a catalog file on the volume under scan.
    EXTENTNODE *BuildSavedDataForkExtents(const TREEITEM *item);
    EXTENTNODE *BuildSavedResourceForkExtents(const TREEITEM *item);
    // Reads byteCount bytes starting sectorOffset sectors into allocation
    // block `block` of the scanned volume (the bytes may run on into the
    // following blocks). True only when every byte was read and lies on the
    // volume.
    bool ReadFileBlock(uint64_t block, uint64_t sectorOffset, uint64_t byteCount, void *buffer);

    // True when name's extension (the text after its last ".", or the whole
    // text) equals pattern's (FilterPatternExtension), ignoring case, both in
    // their 8-bit form.
    static bool ExtensionMatches(const QByteArray &name, const QByteArray &pattern);

    // What the log, the status line and the closing box say when the source
    // went while files were saved: the files not saved.
    static QString SourceGoneSummary(uint notSaved);

signals:
    void OnRemoveFilterActivated();
    void OnRemoveFilterDeactivated();
    void TotalFilesRecovered(QString, QString, QString);
    void HideSavingFilesWidget();
    void SetSavingFilesWidget();
    void initialToolBarOptionforSaving();
    void ToolBarOptionsForSaving();
    void CreateSavingFilesLog(QString, QString, QString);
    void SetSectorReadLabel(QString, ulong);
    // An iTunesDB job has ended (ITunesDBJobPending() has been updated).
    void ITunesDBCopyEnded();
    // The last signal of a Recover job: how it ended (a SavingEnd), the files
    // saved whole, those saved only in part (unreadable or missing blocks
    // written as zeros), the files and folders that could not be made, and
    // why the job failed or what a stop left unsaved. When the source went,
    // the reason's first line is SourceGoneSummary's.
    void SavingJobEnded(int end, uint savedWhole, uint savedInPart, uint notSaved, QString reason);
    // Just before SavingJobEnded: the files saved with bytes of blocks the
    // volume now uses for something else (counted apart from the others).
    void OverwrittenFilesSaved(uint files);

protected:
    void run() override;

private:
    struct Job {
        DRIVEINFO *source = nullptr;
        QString destination;
        bool iTunesDB = false;
        bool recover = false;
        uint32_t copyGeneration = 0;   // iTunesDB jobs: m_copyGeneration when queued
        bool sourceIsImage = false;   // the listing's source is a disk image of ours
        ActiveFilterCopy filter;
    };
    enum class Saver { None, Catalog, Raw };
    // How one fork was written.
    struct ForkResult {
        bool complete = false;      // every byte of the fork was written
        bool readFailed = false;    // some of it was unreadable and written as zeros
        bool pastVolumeEnd = false; // it ended short at the end of the volume, not of its extents
        bool pastSourceEnd = false; // ... where the source ends, inside the volume
        uint64_t written = 0;       // bytes of the fork written
        bool aborted = false;
        bool sourceGone = false;    // the source went: written bytes are all that was read
        int writeError = 0;         // errno of a failed write, 0 when none
    };

    void RunJob(const Job &job);
    // The saver the listing's files go to.
    Saver ChooseSaver() const;
    // False (the job failed, with the reason) when the source no longer
    // holds what the listing reads, or no longer holds the volume or image
    // that was scanned.
    bool CheckSource(const Job &job);
    // False (logged, counted as not saved) when a raw find's start sector no
    // longer begins with the signature of its format.
    bool RawFindStillThere(const TREEITEM *item, const QString &shown);
    // A file cut off by a stop is removed with its sidecar, never left
    // looking finished.
    void LeaveStoppedFile(const SavedFolder &folder, const QByteArray &chosen, bool withSidecar,
                          const QString &name);
    struct SaveLevel;
    void SaveFolderTree(uint32_t folderId, const TREEITEM *folderItem, bool topLevel, const SavedFolder &parent);
    // Makes the folder (or, for the iTunesDB copy, takes the one given),
    // saves its files and pushes it onto levels; nothing is pushed when it
    // was entered before or cannot be made.
    void EnterFolder(uint32_t folderId, const TREEITEM *folderItem, bool topLevel, const SavedFolder &parent,
                     std::deque<SaveLevel> &levels);
    SAVENODE *CollectFolderChildren(uint32_t folderId);
    void SaveFileList(SAVENODE *list, const SavedFolder &folder);
    void SaveCatalogFile(TREEITEM *item, const SavedFolder &folder);
    void SaveRawFile(TREEITEM *item, const SavedFolder &folder);

    bool PassesFilter(const QString &name);
    bool Stopping() const;
    ForkResult WriteFork(const EXTENTNODE *extents, uint64_t forkSize, SavedFile &out);
    bool CreateOrFail(const SavedFolder &folder, const QString &name, const QString &shown, uint32_t itemId,
                      const QString &firstTag, bool withSidecar, SavedFile &file, SavedFile &sidecar,
                      QByteArray *chosen);
    // Ends the job at the first file or folder that cannot be written; shown
    // is its path as the log names it.
    void Fail(const QString &shown, int error);
    // How the log names a file or folder of the folder being saved: its path
    // in the listing from "Root" (Root/Music/F01/KXRT.mp3), so that two of
    // one name in different folders are told apart.
    QString ListedPath(const QString &name) const;
    // After a failed job: the checked files it did not reach, by their paths;
    // returns how many.
    uint32_t LogUnreachedFiles();
    // After a failed read: true when the source is no longer there (the job
    // then stops, its reason logged); a sector that cannot be read on a
    // source still there is not.
    bool SourceGone(int readError);
    // The file being saved when the source went, of which nothing was read:
    // removed, and counted with the files not reached.
    void LeaveForGoneSource(TREEITEM *item, const SavedFolder &folder, const QByteArray &chosen, bool withSidecar);
    static QByteArray SourcePathBytes(QMacFileSysThread *engine, const DRIVEINFO *source);
    uint64_t VolumeEndByte() const;

    void LogSavingStart();
    void LogRecoveryPath(const QString &path);
    void LogNotRecovered(const QString &name);
    void LogRenamed(const QString &name, const QString &savedAs);
    void LogNotCreated(const QString &name, int error);
    void LogLeftUnsaved(const QString &name);
    void LogSavingCompleted();
    void LogSavingAborted();
    void LogSavingFailed();
    QString Stamp();

    // Job queue, kept apart from the job mutex so that a start never waits.
    QMutex m_queueLock;
    QWaitCondition m_queueChanged;
    QList<Job> m_queue;
    bool m_loopRunning = false;
    int m_iTunesDBJobs = 0;      // queued or running
    // Raised by DropITunesDBJobs: iTunesDB jobs queued before it stop.
    std::atomic<uint32_t> m_copyGeneration{0};

    QMutex m_jobMutex;           // held by a run for the whole job
    QWaitCondition m_wake;

    // State of the job being run.
    DRIVEINFO *m_source = nullptr;
    QByteArray m_sourcePath;
    QMacFileSysThread *m_engine = nullptr;
    uint8_t m_filterSkipped = 0;
    // The file-type filter of the job.
    ActiveFilterCopy m_filter;
    bool m_iTunesDBJob = false;
    uint32_t m_jobCopyGeneration = 0;
    // The iTunesDB job's item, copied under the list's lock: the results may
    // be left, and their items freed, while the copy is written.
    TREEITEM m_copiedItem{};
    bool m_failed = false;
    QString m_failureText;
    uint32_t m_partialFiles = 0;    // saved with unreadable or missing blocks
    uint32_t m_shortFiles = 0;      // of those, the ones saved short of their size
    uint32_t m_notSaved = 0;        // files and folders that could not be made
    // The listing is Advance Recovery's, which reads no extents-overflow
    // file: a fork has only the extents its catalog record holds.
    bool m_recordExtentsOnly = false;
    uint32_t m_recordOnlyShortFiles = 0;   // short files whose record's extents ran out
    QString m_listedFolder;         // ListedPath of the folder whose files are being saved
    QString m_folderName;           // that folder's own name (a raw find's: its format folder)
    // Raw listings: the signatures their finds are checked by, when the
    // table could be read, and where the source's readable bytes end.
    FindSignatures m_signatures;
    bool m_signaturesLoaded = false;
    uint32_t m_notFoundAgain = 0;   // finds that no longer begin as their format does
    uint64_t m_rawSourceEnd = UINT64_MAX;
    QSet<const TREEITEM *> m_reached;      // files handed to a saver
    QSet<uint32_t> m_foldersNotMade;       // folders that could not be made, the job going on
    QString m_stoppedFile;          // the file a stop cut off
    // The source as the job's check found it, to tell one that goes away
    // during the job from a sector that cannot be read.
    LISTINGSOURCE m_listingSource;
    bool m_sourceChecked = false;
    bool m_sourceGone = false;
    QString m_goneFileText;         // what became of the file being saved when it went
    QSet<uint32_t> m_visitedFolders;
    bool m_childrenIndexed = false;
    QHash<uint32_t, QList<TREEITEM *>> m_children;

    // Files saved from blocks the volume now uses for something else (its
    // journal or B-trees after a format, a live file that took a deleted
    // one's blocks): still saved, since their other blocks may be the only
    // copy left, but said and counted apart.
    std::shared_ptr<const UsedBlockMap> m_usedBlocks;   // of the Recover job's listing; null: none known
    uint32_t m_overwrittenFiles = 0;
    // Bytes of a fork (its list, its first forkBytes bytes) that lie where
    // the volume now keeps something else.
    uint64_t OverwrittenBytes(const TREEITEM *item, const EXTENTNODE *extents, uint64_t forkBytes,
                              bool resourceFork) const;
    // Logs and counts a file with such bytes; false when it has none.
    bool NoteOverwritten(const QString &shown, uint64_t bytes, uint64_t size);
    // The closing box's sentence on them; empty when there are none.
    QString OverwrittenReason() const;
};
