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
#include <cstdint>

namespace finderharness {

struct FinderRun {
    bool found = false;
    uint64_t dataSize = 0;
    uint32_t previewOffset = 0;
    uint32_t previewLength = 0;
    QString title;
    bool skip = false;
    HitCache::Stats stats;
};

// Calls finder for the file at sector of the image, as the scan does for a
// row whose signature matched there (variant from the dispatch table).
// scratch, when given, is what the finder sees and leaves in ctx.scratch.
FinderRun RunFinder(SizeFinder finder, const QString &imagePath, uint32_t sectorSize, uint64_t sector,
                    uint32_t variant = 0, SizeFinderScratch *scratch = nullptr);

// size bytes of a file from offset (what a recovery of a find would write).
QByteArray FileBytes(const QString &path, uint64_t offset, uint64_t size);

// The built HeaderFile.cfg with every row but those in keep made one that
// never matches; written to path. Empty keep: the table as built.
bool WriteBuiltTable(const QString &path, const QList<int> &keep = QList<int>());

struct ScannedFile {
    uint64_t sector = 0;
    uint64_t dataSize = 0;
    uint32_t previewOffset = 0;
    uint32_t previewLength = 0;
    bool measured = false;
    QString name;
    QString folder;
};
// A whole Deleted File Recovery scan of the image with the table at
// tablePath; the files found, in order.
QList<ScannedFile> ScanImage(const QString &imagePath, uint32_t sectorSize, uint64_t sectorCount,
                             const QString &tablePath);
// The file found at sector, or null.
const ScannedFile *FoundAt(const QList<ScannedFile> &files, uint64_t sector);

} // namespace finderharness
