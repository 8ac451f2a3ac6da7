// Runs the saving thread headless for tests: one job, waited for, with what
// it reported (signals in order, log entries, progress labels), and helpers
// to check items and to read back what was written.
#pragma once

#include "media/resultitems.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

struct DRIVEINFO;
class QSavingFilesThread;

namespace savingrun {

struct Result {
    bool finished = false;          // the job ended within the time limit
    QStringList signalNames;        // every signal of the thread, in the order received
    QList<QStringList> logs;        // title, state, time (CreateSavingFilesLog and TotalFilesRecovered)
    QStringList labels;             // names of SetSectorReadLabel
    // SavingJobEnded of a Recover job (end -1 when it did not come).
    int end = -1;
    uint savedWhole = 0;
    uint savedInPart = 0;
    uint notSaved = 0;
    uint overwritten = 0;           // OverwrittenFilesSaved of a Recover job
    QString reason;
    QStringList states() const;     // the state text of every log entry
    bool logged(const QString &stateStart) const;   // an entry whose state starts so
};

// One job on thread (a Recover job unless ITunesDBSaveMode is set; sets
// RecoverRequested for it). during runs after the start, before the wait.
Result RunSaving(QSavingFilesThread &thread, DRIVEINFO *source, const QString &destination,
                 int timeoutMs = 30000, const std::function<void()> &during = {});

// Appends an item of a raw listing made by hand to ResultItemList: a format
// folder or a find (its ID, parent ID, start sector, size and size kind).
void AddRawItem(uint8_t kind, uint32_t id, uint32_t parent, const QString &name, uint64_t sector = 0,
                uint64_t size = 0, uint8_t state = CheckStateChecked, uint8_t sizeKind = RawSizeDefault);

// Sets the check state of every item of ResultItemList (files and folders).
void CheckAllItems(uint8_t state = CheckStateChecked);
// The item whose name is name (first in list order), or null.
TREEITEM *FindItem(const QString &name);

// Sets or clears the immutable flag of a folder (which even root cannot make
// entries in); false when the file system has no such flag.
bool SetImmutable(const QString &folder, bool on);

// What a folder holds, below it: relative path -> contents; folders as
// "path/" with empty contents; links as "path@" with their target.
QMap<QString, QByteArray> ReadTree(const QString &folder);

} // namespace savingrun
