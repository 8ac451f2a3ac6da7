// One harness for every size finder: a file in a source image at a chosen
// sector in, the finder's verdict, size and preview range out, read through
// the same per-hit cache the scan uses. Also a whole scan of an image with a
// signature table, for the dispatch order and the files as they are filed.
#pragma once

#include "raw/finders/sizefinder.h"
#include "raw/hitcache.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace finderharness {

struct FinderRun {
    bool found = false;
    uint64_t dataSize = 0;
    uint32_t previewOffset = 0;
    uint32_t previewLength = 0;
    QString title;
    bool skip = false;
    bool cut = false;        // the finder met the source's end (ctx.cut)
    HitCache::Stats stats;
};

// Calls finder for the file at sector of the image, as the scan does for a
// row whose signature matched there (variant from the dispatch table).
// scratch, when given, is what the finder sees and leaves in ctx.scratch.
FinderRun RunFinder(SizeFinder finder, const QString &imagePath, uint32_t sectorSize, uint64_t sector,
                    uint32_t variant = 0, SizeFinderScratch *scratch = nullptr);

// size bytes of a file from offset (what a recovery of a find would write).
QByteArray FileBytes(const QString &path, uint64_t offset, uint64_t size);

// The rows of a measuring test (columns "fixture", "sectorSize", "atTheEnd"):
// every fixture at 512- and 4096-byte sectors, in the middle of a source and
// with its last byte in the source's last sector.
void AddMeasureRows(const QStringList &fixtures);

// A file and what its finder must make of it.
struct MeasuredFile {
    SizeFinder finder = nullptr;
    uint32_t variant = 0;
    QByteArray bytes;
    uint32_t previewOffset = 0;
    uint32_t previewLength = 0;
};
// Puts the file in a sparse image of imageBytes at imagePath, 1,000,000
// bytes in or at the very end, and checks that the finder measures it at its
// exact size with its preview range, reading no more than twice the file and
// readSlack bytes.
void CheckMeasured(const MeasuredFile &file, const QString &imagePath, uint64_t imageBytes, uint32_t sectorSize,
                   bool atTheEnd, uint64_t readSlack);

// Checks that the finder refuses file at sector of a sparse image of
// imageBytes at imagePath, with 512- and 4096-byte sectors.
void CheckRefused(SizeFinder finder, uint32_t variant, const QByteArray &file, const QString &imagePath,
                  uint64_t imageBytes, uint64_t sector);
// Runs the finder on file in a 4 MiB sparse image at imagePath, at sector 3
// and with its last byte in the last sector, with 512- and 4096-byte sectors;
// runs gets what it made of each. False when the image cannot be written.
bool RunNearBothEnds(SizeFinder finder, uint32_t variant, const QByteArray &file, const QString &imagePath,
                     QList<FinderRun> *runs);

// The built HeaderFile.cfg with every row but those in keep made one that
// never matches; written to path. Empty keep: the table as built.
bool WriteBuiltTable(const QString &path, const QList<int> &keep = QList<int>());

struct ScannedFile {
    uint64_t sector = 0;
    uint64_t dataSize = 0;
    uint32_t previewOffset = 0;
    uint32_t previewLength = 0;
    bool measured = false;
    bool cut = false;        // listed as cut by the source's end
    QString name;
    QString folder;
};
// A whole Deleted File Recovery scan of the image with the table at
// tablePath; the files found, in order.
QList<ScannedFile> ScanImage(const QString &imagePath, uint32_t sectorSize, uint64_t sectorCount,
                             const QString &tablePath);
// The file found at sector, or null.
const ScannedFile *FoundAt(const QList<ScannedFile> &files, uint64_t sector);

// A copy that stopped inside a file: the first held bytes of file at sector
// 4 of an image that ends there (the rest of its last sector zero when held
// is not a whole number of sectors), scanned with the table at tablePath.
// The find at sector 4, if any, in found.
struct CutCopy {
    bool listed = false;
    ScannedFile find;
    uint64_t sourceHolds = 0;   // bytes of the image from sector 4 on
    QByteArray bytes;           // the find's bytes as a recovery reads them
};
CutCopy ScanCutCopy(const QByteArray &file, uint64_t held, uint32_t sectorSize, const QString &imagePath,
                    const QString &tablePath);

// A file of a back-to-back scan and how the scan must file it.
struct FiledFile {
    QString label;
    QByteArray bytes;
    QString folder;
    QString extension;          // named "<sector>.<extension>"
    bool checkPreview = true;
    uint32_t previewOffset = 0;
    uint32_t previewLength = 0;
};
// Lays the files back to back from sector 1 in a sparse image at imagePath
// that ends with the last of them (within its last sector), scans it with the
// table at tablePath, and checks that each is filed under its folder and name,
// measured at its exact size, with its bytes and (when asked) its preview range.
void CheckBackToBackScan(const QList<FiledFile> &files, const QString &imagePath, uint32_t sectorSize,
                         const QString &tablePath);

} // namespace finderharness
