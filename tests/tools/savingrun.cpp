/*
 * Drives one saving job of a QSavingFilesThread from a test and records what the thread emits,
 * with helpers that stage result items and inspect the destination on disk. RunSaving connects a
 * handler to each signal of the thread, starts the job, runs an optional callback, then spins a
 * local event loop until the thread's finished signal or a timeout. It disconnects every handler
 * before returning the filled Result. Result::states and Result::logged then read the state column
 * of the collected log entries. AddRawItem, CheckAllItems and FindItem work on the shared result
 * item list, not on a Result, while ReadTree and SetImmutable act on folders on disk.
 */
#include "savingrun.h"

#include "browser/saving/qsavingfilesthread.h"
#include "browser/saving/savingglobals.h"
#include "media/mediaglobals.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace savingrun {

// Index 1 of each entry is the state text; QStringList::value gives an empty string for an entry
// with fewer than two fields instead of failing.
QStringList Result::states() const
{
    QStringList out;
    for (const QStringList &entry : logs)
        out << entry.value(1);
    return out;
}

// A prefix match, so a state such as "Saved 3 files" is found by logged("Saved"); an empty prefix
// is true as soon as any entry exists.
bool Result::logged(const QString &stateStart) const
{
    for (const QStringList &entry : logs)
        if (entry.value(1).startsWith(stateStart))
            return true;
    return false;
}

// Every handler captures locals by reference, so all connections are kept in a list and removed
// before return; otherwise a late signal would write into a Result and loop that no longer exist.
Result RunSaving(QSavingFilesThread &thread, DRIVEINFO *source, const QString &destination, int timeoutMs,
                 const std::function<void()> &during)
{
    Result result;
    QEventLoop loop;
    // Each connection uses the event loop as its context object, so handlers run in the loop's
    // thread and are dropped along with it.
    QList<QMetaObject::Connection> connections;
    // The signals with arguments, and the rest by name.
    connections << QObject::connect(&thread, &QSavingFilesThread::CreateSavingFilesLog, &loop,
                                    [&](const QString &a, const QString &b, const QString &c) {
                                        result.signalNames << QStringLiteral("CreateSavingFilesLog");
                                        result.logs << QStringList{a, b, c};
                                    });
    connections << QObject::connect(&thread, &QSavingFilesThread::TotalFilesRecovered, &loop,
                                    [&](const QString &a, const QString &b, const QString &c) {
                                        result.signalNames << QStringLiteral("TotalFilesRecovered");
                                        result.logs << QStringList{a, b, c};
                                    });
    connections << QObject::connect(&thread, &QSavingFilesThread::SetSectorReadLabel, &loop,
                                    [&](const QString &name, ulong) {
                                        result.signalNames << QStringLiteral("SetSectorReadLabel");
                                        result.labels << name;
                                    });
    connections << QObject::connect(&thread, &QSavingFilesThread::SavingJobEnded, &loop,
                                    [&](int end, uint whole, uint inPart, uint notSaved, const QString &reason) {
                                        result.end = end;
                                        result.savedWhole = whole;
                                        result.savedInPart = inPart;
                                        result.notSaved = notSaved;
                                        result.reason = reason;
                                    });
    connections << QObject::connect(&thread, &QSavingFilesThread::OverwrittenFilesSaved, &loop,
                                    [&](uint files) { result.overwritten = files; });
    // The inner lambda takes name by value because the outer call's parameter is gone by the time
    // the signal fires; only result is held by reference.
    auto record = [&](const char *name) {
        return [&result, name] { result.signalNames << QString::fromLatin1(name); };
    };
    connections << QObject::connect(&thread, &QSavingFilesThread::OnRemoveFilterActivated, &loop,
                                    record("OnRemoveFilterActivated"));
    connections << QObject::connect(&thread, &QSavingFilesThread::OnRemoveFilterDeactivated, &loop,
                                    record("OnRemoveFilterDeactivated"));
    connections << QObject::connect(&thread, &QSavingFilesThread::HideSavingFilesWidget, &loop,
                                    record("HideSavingFilesWidget"));
    connections << QObject::connect(&thread, &QSavingFilesThread::SetSavingFilesWidget, &loop,
                                    record("SetSavingFilesWidget"));
    connections << QObject::connect(&thread, &QSavingFilesThread::initialToolBarOptionforSaving, &loop,
                                    record("initialToolBarOptionforSaving"));
    connections << QObject::connect(&thread, &QSavingFilesThread::ToolBarOptionsForSaving, &loop,
                                    record("ToolBarOptionsForSaving"));
    // Set by the finished handler; if the thread ends while the during callback is processing
    // events, quit() has already run and a later exec() would block until the timeout, so exec()
    // is skipped.
    bool ended = false;
    connections << QObject::connect(&thread, &QThread::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    // Caps the wait: after timeoutMs the loop quits even without finished, and Result::finished
    // then depends on the extra wait below.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);

    // Outside iTunes database mode the job is marked as a Recover job before starting, so
    // StartSaving sees the flag.
    if (!ITunesDBSaveMode)
        RecoverRequested = 1;
    thread.StartSaving(source, destination);
    if (during)
        during();
    if (!ended)
        loop.exec();
    // Gives the thread one more second to stop; false means the job was still running after the
    // timeout plus this second.
    result.finished = thread.wait(1000);
    for (const QMetaObject::Connection &c : connections)
        QObject::disconnect(c);
    return result;
}

// The record is value-initialised first, so every field not passed here starts at zero.
void AddRawItem(uint8_t kind, uint32_t id, uint32_t parent, const QString &name, uint64_t sector, uint64_t size,
                uint8_t state, uint8_t sizeKind)
{
    ITEMINFO info{};
    info.kind = kind;
    info.itemId = id;
    info.parentId = parent;
    info.startSector = sector;
    info.dataSize = size;
    info.checkState = state;
    info.sizeMeasured = sizeKind;
    AppendResultItem(info, name);
}

void CheckAllItems(uint8_t state)
{
    // Works on a snapshot of the item list, so the loop is over a fixed set of items even if the
    // list is changed while it runs.
    for (TREEITEM *item : ResultItemSnapshot())
        item->info.checkState = state;
}

// Compares with exact, case-sensitive equality; with duplicate names the earlier item in list
// order wins.
TREEITEM *FindItem(const QString &name)
{
    for (TREEITEM *item : ResultItemSnapshot())
        if (TreeItemName(item) == name)
            return item;
    return nullptr;
}

QMap<QString, QByteArray> ReadTree(const QString &folder)
{
    QMap<QString, QByteArray> out;
    const QDir top(folder);
    // Hidden and System are included so dot files and broken links are listed too; Subdirectories
    // makes the walk recursive.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = top.relativeFilePath(path);
        // Links are tested before folders because isDir follows a link, which would otherwise
        // record a link to a folder as a real folder.
        if (info.isSymLink()) {
            out.insert(relative + QLatin1Char('@'), QFile::encodeName(info.symLinkTarget()));
        } else if (info.isDir()) {
            out.insert(relative + QLatin1Char('/'), QByteArray());
        } else {
            QFile file(path);
            // A file that cannot be opened is recorded with a placeholder value, so it still
            // appears as a key and a comparison fails visibly.
            out.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
        }
    }
    return out;
}

bool SetImmutable(const QString &folder, bool on)
{
    // O_DIRECTORY makes the open fail for anything that is not a folder, so the function returns
    // false rather than flagging a file.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read first and only the immutable bit is changed, keeping the folder's other
    // attribute bits; if either ioctl fails the result is false, and the descriptor is closed on
    // both paths.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace savingrun
