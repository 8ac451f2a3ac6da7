/*
 * Runs the save half of a headless bench. It parses the filter options that go with --save, checks
 * every listed item, and drives the saving thread into a folder, timing it and measuring the bytes
 * that appeared there. It then writes a file of the same size in that folder and times cp copying
 * it from a cold cache, so both rates and their ratio can be printed. SaveFigures sums several
 * saves field by field, with both flags staying true only if every save's were.
 * SelectedDevicePath, ITunesDBSaveMode and RecoverRequested are used or set before the thread
 * starts, and SavedFileCount is read after it ends.
 */
#include "bench/benchsave.h"

#include "bench/benchcommand.h"
#include "browser/saving/filterpatterns.h"
#include "browser/saving/qsavingfilesthread.h"
#include "browser/saving/savingglobals.h"
#include "media/mediaglobals.h"
#include "media/resultitems.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sums the sizes of the regular and hidden files in dir and all its subfolders, without following
// symlinks.
uint64_t bytesBelow(const QString &dir)
{
    uint64_t total = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += uint64_t(it.fileInfo().size());
    }
    return total;
}

// Drops a file's pages from the cache, so the next read comes from the disk.
void evict(const QString &path, bool sync)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // With sync, the file's written data goes to disk first, because the advice below does not
    // drop dirty pages.
    if (sync)
        ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

} // namespace

bool TakeSaveFilterOptions(const char *command, QStringList &args, bool saving)
{
    const bool exclude = TakeFlag(args, QStringLiteral("--exclude"));
    const qsizetype at = args.indexOf(QStringLiteral("--filter"));
    // With neither option given, nothing changes and the result is true; --exclude without
    // --filter fails with a message.
    if (at < 0) {
        if (exclude)
            std::fprintf(stderr, "mzbench %s: --exclude needs --filter PATTERNS\n", command);
        return !exclude;
    }
    if (at + 1 >= args.size()) {
        std::fprintf(stderr, "mzbench %s: --filter needs its patterns\n", command);
        return false;
    }
    const QString text = args.at(at + 1);
    // Both options are taken out of args before the saving check, so later parsing never sees
    // them.
    args.remove(at, 2);
    if (!saving) {
        std::fprintf(stderr, "mzbench %s: --filter applies to --save DIR\n", command);
        return false;
    }
    QStringList patterns;
    AddFilterPatterns(patterns, text);
    // Exclude mode is passed as 1 and include mode as 0; an empty pattern list is still set, and
    // is reported as no filter.
    SetActiveFilter(patterns, exclude ? 1 : 0);
    if (patterns.isEmpty())
        std::fprintf(stderr, "filter: none (no patterns in \"%s\")\n", qPrintable(text));
    else
        std::fprintf(stderr, "filter: %s \"%s\"\n", exclude ? "exclude" : "include",
                     qPrintable(patterns.join(QStringLiteral("\" \""))));
    return true;
}

void SaveFigures::add(const SaveFigures &other)
{
    // A merged result counts as finished or completed only when both parts were; counts, bytes and
    // seconds add up.
    finished = finished && other.finished;
    completed = completed && other.completed;
    files += other.files;
    overwritten += other.overwritten;
    bytes += other.bytes;
    seconds += other.seconds;
}

SaveFigures SaveListedItems(DRIVEINFO *source, const QString &dir)
{
    SaveFigures figures;
    QDir().mkpath(dir);
    // Every listed item is checked, so the saving thread writes all of them.
    for (TREEITEM *item : ResultItemSnapshot())
        item->info.checkState = CheckStateChecked;
    // The source's cached pages are dropped, so the save reads from the disk.
    if (!SelectedDevicePath.isEmpty())
        evict(QFile::decodeName(SelectedDevicePath), false);
    // What was already below dir is subtracted at the end: 10 MB before and 25 MB after counts as
    // 15 MB saved.
    const uint64_t before = bytesBelow(dir);

    QSavingFilesThread saver;
    QEventLoop loop;
    bool completed = false;
    QObject::connect(&saver, &QSavingFilesThread::CreateSavingFilesLog,
                     [&](const QString &title, const QString &state, const QString &time) {
                         // Stays true once any log entry reports the state "Process Completed".
                         completed = completed || state == QLatin1String("Process Completed");
                         std::fprintf(stderr, "log: %s | %s | %s\n", qPrintable(title), qPrintable(state),
                                      qPrintable(time));
                     });
    QObject::connect(&saver, &QSavingFilesThread::TotalFilesRecovered,
                     [](const QString &, const QString &state, const QString &) {
                         std::fprintf(stderr, "log: | %s |\n", qPrintable(state));
                     });
    uint overwritten = 0;
    // Only the last count reported is kept.
    QObject::connect(&saver, &QSavingFilesThread::OverwrittenFilesSaved, &loop, [&](uint files) { overwritten = files; });
    // The quit is connected before StartSaving, so the thread's end cannot be missed and loop.exec
    // returns when it ends.
    QObject::connect(&saver, &QThread::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    ITunesDBSaveMode = 0;
    RecoverRequested = 1;
    saver.StartSaving(source, dir);
    loop.exec();
    figures.finished = saver.wait();
    figures.seconds = timer.nsecsElapsed() / 1e9;
    figures.completed = completed;
    figures.files = SavedFileCount.load();
    figures.overwritten = overwritten;
    figures.bytes = bytesBelow(dir) - before;
    return figures;
}

void PrintSaveFigures(const SaveFigures &figures, const QString &sourcePath, const QString &dir)
{
    PrintFigure(QStringLiteral("save_files"), figures.files, QStringLiteral("files"));
    PrintFigure(QStringLiteral("save_overwritten"), figures.overwritten, QStringLiteral("files"));
    PrintFigure(QStringLiteral("save_bytes"), figures.bytes, QStringLiteral("B"));
    PrintFigure(QStringLiteral("save_seconds"), figures.seconds, QStringLiteral("s"));
    // 50,000,000 bytes in 2 s gives 25 MB/s; zero seconds gives 0.
    const double saveRate = figures.seconds > 0 ? figures.bytes / figures.seconds / 1e6 : 0.0;
    PrintFigure(QStringLiteral("save_rate"), saveRate, QStringLiteral("MB/s"));
    if (!figures.finished || !figures.completed)
        std::fprintf(stderr, "mzbench: a save did not complete\n");
    // With no bytes saved, there is no size to copy for the comparison.
    if (!figures.bytes)
        return;

    // A file of the same size, copied within the destination with cp, both
    // from a cold cache. It is made on the destination's disk: the source's
    // folder (a copy's, an iPod's) is never written to.
    Q_UNUSED(sourcePath);
    QTemporaryFile original(dir + QStringLiteral("/mzbench-cp-XXXXXX"));
    if (!original.open()) {
        std::fprintf(stderr, "mzbench: no room for the cp comparison in %s\n", qPrintable(dir));
        return;
    }
    // A 1 MiB block is written repeatedly until the file is as large as the save: 2.5 MiB is two
    // full blocks, then half a block.
    QByteArray block(1 << 20, 0);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 131 + (i >> 9));
    for (uint64_t left = figures.bytes; left;) {
        const qint64 n = qint64(qMin<uint64_t>(left, uint64_t(block.size())));
        if (original.write(block.constData(), n) != n) {
            std::fprintf(stderr, "mzbench: the cp comparison file could not be written\n");
            return;
        }
        left -= uint64_t(n);
    }
    original.flush();
    // The file is synced before eviction, so cp reads it from the disk.
    evict(original.fileName(), true);
    const QString copy = dir + QStringLiteral("/mzbench-cp-copy");
    QElapsedTimer timer;
    timer.start();
    const int status = QProcess::execute(QStringLiteral("cp"), {original.fileName(), copy});
    const double seconds = timer.nsecsElapsed() / 1e9;
    // The copy is removed whether or not cp succeeded; the original goes when the QTemporaryFile
    // is destroyed.
    QFile::remove(copy);
    if (status != 0) {
        std::fprintf(stderr, "mzbench: cp failed\n");
        return;
    }
    const double cpRate = seconds > 0 ? figures.bytes / seconds / 1e6 : 0.0;
    PrintFigure(QStringLiteral("cp_seconds"), seconds, QStringLiteral("s"));
    PrintFigure(QStringLiteral("cp_rate"), cpRate, QStringLiteral("MB/s"));
    // A ratio below 1 means the save was slower than cp; a zero cp rate gives 0.
    PrintFigure(QStringLiteral("save_vs_cp"), cpRate > 0 ? saveRate / cpRate : 0.0, QStringLiteral("ratio"));
}
