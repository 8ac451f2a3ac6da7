#include "finderharness.h"

#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/resultitems.h"
#include "raw/rawfilesys.h"
#include "raw/rawglobals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

namespace finderharness {

FinderRun RunFinder(SizeFinder finder, const QString &imagePath, uint32_t sectorSize, uint64_t sector,
                    uint32_t variant, SizeFinderScratch *scratch)
{
    FinderRun run;
    // The sector reader counts in the source's sectors.
    const uint32_t previousSectorSize = CurrentSectorSize;
    CurrentSectorSize = sectorSize;
    const uint64_t sectors = uint64_t(QFileInfo(imagePath).size()) / sectorSize;
    HitCache cache;
    cache.setSource(QFile::encodeName(imagePath), sectorSize, sectors);
    cache.beginHit(sector);
    SizeFinderScratch ownScratch;
    SizeFinderScratch &space = scratch ? *scratch : ownScratch;
    QString title;
    SizeFinderContext ctx(cache, title, space);
    ctx.startSector = sector;
    ctx.sourceSectorCount = sectors;
    ctx.sectorSize = sectorSize;
    ctx.variant = variant;
    ctx.skipFlagPassed = true;
    run.found = finder(ctx);
    run.dataSize = ctx.dataSize;
    run.previewOffset = ctx.previewOffset;
    run.previewLength = ctx.previewLength;
    run.title = title;
    run.skip = ctx.skip;
    run.stats = cache.stats();
    CurrentSectorSize = previousSectorSize;
    return run;
}

QByteArray FileBytes(const QString &path, uint64_t offset, uint64_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(qint64(offset)))
        return QByteArray();
    return file.read(qint64(size));
}

bool WriteBuiltTable(const QString &path, const QList<int> &keep)
{
    const QString built = QDir(QString::fromLocal8Bit(qgetenv("MZ_RESOURCES_DIR")))
                              .filePath(QStringLiteral("HeaderFile.cfg"));
    QFile in(built);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray table = in.readAll();
    if (!keep.isEmpty())
        for (int row = 0; (row + 1) * 321 <= table.size(); ++row)
            if (!keep.contains(row))
                table[row * 321 + 296] = char(-1);   // signature length: never matches
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(table) == table.size();
}

QList<ScannedFile> ScanImage(const QString &imagePath, uint32_t sectorSize, uint64_t sectorCount,
                             const QString &tablePath)
{
    ClearResultItemList();
    ClearHeaderRecordList();
    HeaderFilePath = tablePath;
    CurrentSectorSize = sectorSize;
    DRIVEINFO source{};
    SetPathField(source.devicePath, QFile::encodeName(imagePath));
    CopyTextField(source.displayName, QFile::encodeName(imagePath));
    source.sizeBytes = sectorCount * sectorSize;
    source.kind = ImageKindHardDrive;
    source.bytesPerSector = sectorSize;

    QMap<uint32_t, QString> folders;
    {
        RawFileSys engine;
        QObject::connect(&engine, &RawFileSys::AddDirToTree,
                         [&folders](const ITEMINFO &folder, const QString &title) {
                             folders.insert(folder.itemId, title);
                         });
        engine.ScanRawSectors(sectorCount, &source);
    }
    QList<ScannedFile> files;
    for (const TREEITEM *item : ResultItemSnapshot()) {
        if (item->info.kind != ItemKindFile)
            continue;
        ScannedFile f;
        f.sector = item->info.startSector;
        f.dataSize = item->info.dataSize;
        f.previewOffset = item->info.previewOffset;
        f.previewLength = item->info.previewLength;
        f.measured = item->info.sizeMeasured != 0;
        f.name = TreeItemName(item);
        f.folder = folders.value(item->info.parentId);
        files.append(f);
    }
    ClearResultItemList();
    return files;
}

const ScannedFile *FoundAt(const QList<ScannedFile> &files, uint64_t sector)
{
    for (const ScannedFile &f : files)
        if (f.sector == sector)
            return &f;
    return nullptr;
}

} // namespace finderharness
