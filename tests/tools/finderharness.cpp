/*
 * Drives size finders and whole scans against sparse image files for tests. RunFinder builds the
 * per-hit cache and context the scan uses, calls one finder and copies its verdict out; the Check
 * helpers place files in an image, run them and assert with QtTest macros, which return from the
 * helper on the first failure. ScanImage runs the full raw engine with a chosen signature table
 * and turns the global result list into plain records. Several steps set process-wide globals
 * (sector size, table path, result lists), so calls cannot overlap.
 */
#include "finderharness.h"
#include "rawfixtures.h"

#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/resultitems.h"
#include "raw/rawfilesys.h"
#include "raw/rawglobals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QtTest>

namespace finderharness {

FinderRun RunFinder(SizeFinder finder, const QString &imagePath, uint32_t sectorSize, uint64_t sector,
                    uint32_t variant, SizeFinderScratch *scratch)
{
    FinderRun run;
    // The sector reader counts in the source's sectors.
    const uint32_t previousSectorSize = CurrentSectorSize;
    // The global sector size holds only for this call and is put back before returning. The sector
    // count drops a partial last sector: a 4 MiB image at 4096 bytes gives 1024.
    CurrentSectorSize = sectorSize;
    const uint64_t sectors = uint64_t(QFileInfo(imagePath).size()) / sectorSize;
    HitCache cache;
    cache.setSource(QFile::encodeName(imagePath), sectorSize, sectors);
    cache.beginHit(sector);
    SizeFinderScratch ownScratch;
    // Without a caller's scratch, one local to this call is used and dropped.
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
    run.cut = ctx.cut;
    run.stats = cache.stats();
    CurrentSectorSize = previousSectorSize;
    return run;
}

QByteArray FileBytes(const QString &path, uint64_t offset, uint64_t size)
{
    QFile file(path);
    // Empty when the file cannot be opened or sought; near the end only the bytes that exist come
    // back.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(qint64(offset)))
        return QByteArray();
    return file.read(qint64(size));
}

void AddMeasureRows(const QStringList &fixtures)
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<uint>("sectorSize");
    QTest::addColumn<bool>("atTheEnd");
    // Four rows per fixture, named like "x, 4096-byte sectors, at the end".
    for (const QString &name : fixtures)
        for (uint ss : {512u, 4096u})
            for (bool end : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2-byte sectors%3")
                                             .arg(name)
                                             .arg(ss)
                                             .arg(end ? QStringLiteral(", at the end") : QString())))
                    << name << ss << end;
}

void CheckMeasured(const MeasuredFile &file, const QString &imagePath, uint64_t imageBytes, uint32_t sectorSize,
                   bool atTheEnd, uint64_t readSlack)
{
    const uint64_t sectors = imageBytes / sectorSize;
    // Rounds up: a 5000-byte file at 512-byte sectors takes 10, so at the end it starts 10 sectors
    // before the image's end; otherwise it starts at 1000000 / 512 = 1953, which is 999,936 bytes
    // in.
    const uint64_t fileSectors = (uint64_t(file.bytes.size()) + sectorSize - 1) / sectorSize;
    const uint64_t sector = atTheEnd ? sectors - fileSectors : 1000000 / sectorSize;

    rawfix::SparseImage image(imagePath, sectors, sectorSize);
    QVERIFY(image.isValid());
    QVERIFY(image.put(sector, file.bytes));
    const FinderRun run = RunFinder(file.finder, image.path(), sectorSize, sector, file.variant);

    QVERIFY(run.found);
    QCOMPARE(run.dataSize, uint64_t(file.bytes.size()));
    QVERIFY(FileBytes(image.path(), sector * sectorSize, run.dataSize) == file.bytes);
    QCOMPARE(run.previewOffset, file.previewOffset);
    QCOMPARE(run.previewLength, file.previewLength);
    // A finder reads what its walk needs, not its whole window.
    QVERIFY2(run.stats.deviceBytes <= 2 * uint64_t(file.bytes.size()) + readSlack,
             qPrintable(QStringLiteral("%1 bytes read").arg(run.stats.deviceBytes)));
}

void CheckRefused(SizeFinder finder, uint32_t variant, const QByteArray &file, const QString &imagePath,
                  uint64_t imageBytes, uint64_t sector)
{
    for (uint ss : {512u, 4096u}) {
        // Each sector size gets its own image of imageBytes / ss sectors at the same path, the
        // file at the same sector number, so its byte offset differs.
        rawfix::SparseImage image(imagePath, imageBytes / ss, ss);
        QVERIFY(image.put(sector, file));
        const FinderRun run = RunFinder(finder, image.path(), ss, sector, variant);
        QVERIFY2(!run.found, qPrintable(QStringLiteral("found %1 bytes at %2-byte sectors").arg(run.dataSize).arg(ss)));
    }
}

bool RunNearBothEnds(SizeFinder finder, uint32_t variant, const QByteArray &file, const QString &imagePath,
                     QList<FinderRun> *runs)
{
    // runs ends with four entries: 512-byte start, 512-byte end, 4096-byte start, 4096-byte end; a
    // failed write returns false with those made so far.
    runs->clear();
    for (uint ss : {512u, 4096u}) {
        const uint64_t sectors = (4ull << 20) / ss;
        // The end sector leaves room for the file rounded up: at 4096-byte sectors, 1024 in all, a
        // 5000-byte file starts at 1022.
        for (uint64_t sector : {uint64_t(3), sectors - (uint64_t(file.size()) + ss - 1) / ss}) {
            rawfix::SparseImage image(imagePath, sectors, ss);
            if (!image.put(sector, file))
                return false;
            runs->append(RunFinder(finder, image.path(), ss, sector, variant));
        }
    }
    return true;
}

bool WriteBuiltTable(const QString &path, const QList<int> &keep)
{
    // The table is read from the folder named by MZ_RESOURCES_DIR; false when it cannot be opened.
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
    // True only when the whole table was written.
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(table) == table.size();
}

QList<ScannedFile> ScanImage(const QString &imagePath, uint32_t sectorSize, uint64_t sectorCount,
                             const QString &tablePath)
{
    // The global lists, table path and sector size set here are not put back afterwards.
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
        // The engine lives only in this block, so it and its connection to folders are gone before
        // the results are read.
        RawFileSys engine;
        QObject::connect(&engine, &RawFileSys::AddDirToTree,
                         [&folders](const ITEMINFO &folder, const QString &title) {
                             // Titles are kept by item ID so each file looks its folder up by
                             // parentId; a parent that never came through gives an empty folder.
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
        // measured means any size state but the default; cut means the size was cut at the
        // source's end.
        f.measured = item->info.sizeMeasured != RawSizeDefault;
        f.cut = item->info.sizeMeasured == RawSizeCutAtSourceEnd;
        f.name = TreeItemName(item);
        f.folder = folders.value(item->info.parentId);
        files.append(f);
    }
    // Emptied again so the next scan starts with no items.
    ClearResultItemList();
    return files;
}

const ScannedFile *FoundAt(const QList<ScannedFile> &files, uint64_t sector)
{
    // The first match; the pointer is into files and lasts as long as that list.
    for (const ScannedFile &f : files)
        if (f.sector == sector)
            return &f;
    return nullptr;
}

CutCopy ScanCutCopy(const QByteArray &file, uint64_t held, uint32_t sectorSize, const QString &imagePath,
                    const QString &tablePath)
{
    CutCopy copy;
    const uint64_t first = 4;
    // Four sectors before the file and just enough after it: held 1000 at 512-byte sectors gives 6
    // sectors and sourceHolds 1024.
    const uint64_t sectors = first + (held + sectorSize - 1) / sectorSize;
    rawfix::SparseImage image(imagePath, sectors, sectorSize);
    if (!image.put(first, file.left(qsizetype(held))))
        return copy;
    copy.sourceHolds = (sectors - first) * sectorSize;
    const QList<ScannedFile> found = ScanImage(image.path(), sectorSize, sectors, tablePath);
    if (const ScannedFile *f = FoundAt(found, first)) {
        copy.listed = true;
        copy.find = *f;
        copy.bytes = FileBytes(image.path(), first * sectorSize, f->dataSize);
    }
    return copy;
}

void CheckBackToBackScan(const QList<FiledFile> &files, const QString &imagePath, uint32_t sectorSize,
                         const QString &tablePath)
{
    QList<uint64_t> starts;
    // Each file starts after the previous one's last sector: 700, 512 and 100 bytes at 512-byte
    // sectors start at 1, 3 and 4, and the image has 5 sectors.
    uint64_t next = 1;
    for (const FiledFile &file : files) {
        starts.append(next);
        next += (uint64_t(file.bytes.size()) + sectorSize - 1) / sectorSize;
    }
    const uint64_t sectors = next;
    rawfix::SparseImage image(imagePath, sectors, sectorSize);
    for (int i = 0; i < files.size(); ++i)
        QVERIFY(image.put(starts[i], files[i].bytes));

    const QList<ScannedFile> found = ScanImage(image.path(), sectorSize, sectors, tablePath);
    for (int i = 0; i < files.size(); ++i) {
        const FiledFile &f = files[i];
        const ScannedFile *file = FoundAt(found, starts[i]);
        // On a missing find the check stops here, before file is dereferenced.
        QVERIFY2(file, qPrintable(f.label));
        QCOMPARE(file->folder, f.folder);
        // The scan names a file by its start sector, so a file at sector 3 with extension "jpg" is
        // "3.jpg".
        QCOMPARE(file->name, QStringLiteral("%1.%2").arg(starts[i]).arg(f.extension));
        QVERIFY2(file->measured, qPrintable(f.label));
        QCOMPARE(file->dataSize, uint64_t(f.bytes.size()));
        if (f.checkPreview) {
            QCOMPARE(file->previewOffset, f.previewOffset);
            QCOMPARE(file->previewLength, f.previewLength);
        }
        QVERIFY(FileBytes(image.path(), starts[i] * sectorSize, file->dataSize) == f.bytes);
    }
}

} // namespace finderharness
