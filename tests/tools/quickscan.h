// Runs the HFS engine headless for tests: a volume record, a Quick or
// Advance Recovery with the library's folder receiver, and what came out (the signals in
// order, the log entries and the items as paths).
#pragma once

#include "hfsgen.h"

#include "media/resultitems.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

struct DRIVEINFO;
class QMacFileSysThread;

namespace quickscan {

// A volume record (kind 0) on the file at path, as a partition scan would make it.
DRIVEINFO *VolumeRecord(const QString &path, uint64_t firstSector, uint64_t sectorCount, bool plainHfs,
                        uint32_t bytesPerSector = 512, uint32_t hfsBaseSector = 0);
// The same for a volume that fills the file.
DRIVEINFO *WholeFileVolume(const QString &path, bool plainHfs, uint32_t bytesPerSector = 512);

struct Item {
    uint8_t kind = 0;
    QString path;          // "/Music/Song.mp3" from the volume root; the root is "/"
    uint32_t itemId = 0;
    uint32_t parentId = 0;
    uint64_t dataSize = 0;
    uint64_t resourceSize = 0;
    uint32_t createDate = 0;
    uint32_t modifyDate = 0;
    QString toString() const;   // one comparable line
};

struct Result {
    bool finished = false;      // the job ended within the time limit
    QStringList signalNames;    // every signal of the engine, in the order received
    QList<QStringList> logs;    // title, state, time
    QList<Item> items;          // ResultItemList in order
    QStringList lines() const;  // items' lines
    bool hasItem(const QString &line) const { return lines().contains(line); }
};

// Items of ResultItemList with their paths.
QList<Item> CurrentItems();

// A folder or file as a volume holds it (or held it before it was formatted
// over), for the lines a scan should list.
struct Original {
    bool folder = false;
    uint32_t id = 0;
    uint32_t parentId = 0;
    QString name;
    QString path;
    uint64_t dataSize = 0;
    uint64_t resourceSize = 0;
    uint32_t createDate = 0;
    uint32_t modifyDate = 0;
};
// The folders and files of a generated volume's manifest.
QList<Original> ManifestOriginals(const QList<hfsgen::ManifestRow> &rows);
// The sorted lines a scan lists for the originals: each under its folders
// among them, or under "Lost Folder(s)/Folder N" when folder N is not among
// them; folders dated by their creation.
QStringList ExpectedLines(const QList<Original> &originals);
// The result's lines without the root folder, sorted.
QStringList LinesWithoutRoot(const Result &result);
// The lines that differ when the lists do ("extra: ", "missing: ").
QString Difference(const QStringList &actual, const QStringList &expected);

// A block-storage record of 512-byte sectors for the disk image at path,
// appended to the drive list and partition-scanned.
DRIVEINFO *ScannedDisk(const QString &path, uint64_t sectors);

// Quick Recovery of the record. before runs after the thread is made and
// before the start (to connect more, or set flags).
// after runs once the job has ended, while the engine object still exists.
Result RunQuickScan(DRIVEINFO *volume, int timeoutMs = 30000,
                    const std::function<void(QMacFileSysThread &)> &before = {},
                    const std::function<void(QMacFileSysThread &)> &after = {});
// The same for Advance Recovery.
Result RunAdvanceScan(DRIVEINFO *volume, int timeoutMs = 30000,
                      const std::function<void(QMacFileSysThread &)> &before = {},
                      const std::function<void(QMacFileSysThread &)> &after = {});

// A Quick (or Advance) Recovery of the record on an engine the caller keeps
// (whose listing is then saved or previewed), waited for; false when it did
// not start or end in time.
bool ScanOn(QMacFileSysThread &engine, DRIVEINFO *volume, bool advance = false, int timeoutMs = 30000);

// Runs a bash script in dir with HOME pointed there (hfsutils keeps its state
// in HOME); false with the output in *output when it fails.
bool RunScript(const QString &script, const QString &dir, QString *output = nullptr);

// A MacBinary II file: name, type and creator, both forks, creation and
// modification dates; hcopy -m copies it into an HFS volume with its forks.
QByteArray MacBinary(const QByteArray &name, const QByteArray &data, const QByteArray &resource,
                     uint32_t createDate = 0, uint32_t modifyDate = 0,
                     const QByteArray &type = "TEXT", const QByteArray &creator = "ttxt");

} // namespace quickscan
