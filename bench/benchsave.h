// Saving what a headless scan listed (mzbench quick|raw|advance ... --save DIR):
// every listed item is checked and the saving thread writes them into DIR,
// as Recover does; then the same number of bytes is copied with plain cp on
// DIR's disk, and both rates are printed with their ratio.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

struct DRIVEINFO;

struct SaveFigures {
    bool finished = true;   // every job ended
    bool completed = true;  // every job logged "Process Completed"
    uint64_t files = 0;     // files the saving thread counted
    uint64_t overwritten = 0;   // files saved from blocks the volume now uses for something else
    uint64_t bytes = 0;     // bytes that appeared below the destinations
    double seconds = 0;
    void add(const SaveFigures &other);
};

// --filter PATTERNS [--exclude], given with --save: the active file-type
// filter of the saves, made from PATTERNS as the filter dialog's Add makes
// its list ("*.jpg,*.png", "Pictures (*.jpg,*.png)", "mp3"), in include mode
// (only matching files are saved) or with --exclude in exclude mode. Takes
// both options out of args; false, with a message, when they do not fit.
bool TakeSaveFilterOptions(const char *command, QStringList &args, bool saving);

// Checks every item of ResultItemList and saves them into dir (made when it
// is missing) from source; log entries go to stderr. The listing's engine
// (for an HFS listing, ActiveMacFileSysThread) must still exist.
SaveFigures SaveListedItems(DRIVEINFO *source, const QString &dir);

// The figures of the saves, then cp of a file of the same size made in dir
// into dir, both read from a cold cache; nothing is written beside
// sourcePath.
void PrintSaveFigures(const SaveFigures &figures, const QString &sourcePath, const QString &dir);
