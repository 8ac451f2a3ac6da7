// What the HFS subcommands of mzbench share: finding the volumes of a source
// (its partition map, or a bare volume that fills it) and running one job of
// the HFS engine over a volume to its end.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

struct DRIVEINFO;
class QMacFileSysThread;

struct HfsBenchOptions {
    QString source;              // FILE or DEVICE
    int volume = 0;              // 1-based; 0 for every volume
    uint32_t sectorBytes = 512;
};

// Takes "FILE|DEVICE [--volume N] [--sector-size N]" out of args; prints the
// usage of command and returns false when they do not fit. Options of the
// command itself must be taken out first.
bool TakeHfsBenchOptions(const char *command, QStringList &args, HfsBenchOptions &options);

// The volumes of the source: those of its partition map, or the bare volume
// that fills it; for one of the program's images, the volumes ImageVolumes
// finds in it (the caller skips all but options.volume when it is set).
// Sets CurrentSectorSize.
// Returns 0, or the exit status after printing the problem.
int FindHfsBenchVolumes(const char *command, const HfsBenchOptions &options, QList<DRIVEINFO *> &volumes);

// Prints the engine's log entries to stderr.
void PrintHfsLog(QMacFileSysThread &thread);

// One Quick or Advance job (the mode flags say which) over volume, to its end,
// with the songs renamed from the iTunesDB it lists, as the result window
// does; returns its seconds, or a negative number when the job could not start.
double RunHfsBenchJob(QMacFileSysThread &thread, DRIVEINFO *volume);

// The "volume" line of a scanned volume.
void PrintHfsBenchVolume(int number, const DRIVEINFO *volume);

// --write-scan FILE of quick, advance and raw: the scan file of the listing
// read from source, written as Save Scan writes it (the volume's own name
// shown for it), by engine or, when that is null, by an engine made for it.
// False, with the reason printed, when it could not be written.
bool WriteBenchScanFile(const char *command, QMacFileSysThread *engine, const DRIVEINFO *source,
                        const QString &path);
