// Program-wide state of saving checked items: the job flags, the running
// count, the active file-type filter and where the iTunesDB copy goes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>

// The folder being written during a run; the destination of the last job
// between runs. Written by the saving thread only.
extern QString SaveFolderPath;
// Files written by the current run (reported in its totals entry).
extern std::atomic<uint32_t> SavedFileCount;
// Set by Recover just before the saving thread is started; cleared by the
// run after its pass.
extern std::atomic<uint8_t> RecoverRequested;
// Set while the saving thread's job is the iTunesDB copy.
extern std::atomic<uint8_t> ITunesDBSaveMode;

// One pattern of the active file-type filter; only the text after its last
// "." counts.
struct FILTERNODE {
    char *pattern;        // Latin-1, zero-terminated, owned by the node
    FILTERNODE *next;
};
// The active filter, null when none; FilterExcludeMode 0 includes only the
// files that match, 1 leaves them out. Both are read and changed only under
// ActiveFilterLock: the filter dialog changes them in the GUI thread while a
// saving run may be starting.
extern FILTERNODE *FilterListHead;
extern uint8_t FilterExcludeMode;
extern QMutex ActiveFilterLock;

// Makes FilterListHead from patterns in order (no filter for an empty list),
// freeing the old one, and sets the mode; one change under the lock.
void SetActiveFilter(const QStringList &patterns, uint8_t excludeMode);
// Frees every node of the active filter; FilterListHead becomes null and
// FilterExcludeMode keeps its value.
void FreeActiveFilter();

// The active filter as one saving run applies it, whatever is changed
// afterwards.
struct ActiveFilterCopy {
    bool active = false;           // FilterListHead was not null
    uint8_t excludeMode = 0;
    QList<QByteArray> patterns;    // Latin-1, in list order
};
ActiveFilterCopy CopyActiveFilter();

// The folder the iTunesDB copy is written to (a private temporary folder of
// the program; empty when it cannot be made), and the copy's path.
QString ITunesDBFolderPath();
QString ITunesDBCopyPath();
extern const char ITunesDBName[];
