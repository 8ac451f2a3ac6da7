/*
 * Gives tests a headless way to run the HFS engine and read what it found. Volume and disk records
 * are built over image files. runScan drives QMacFileSysThread under a local event loop, recording
 * its own signals and its log entries, then reads the shared result item list back as path lines.
 * ExpectedLines renders a generated volume's manifest in the same line format, so that sorted
 * lists can be compared with Difference. runScan and ScanOn both set process-wide mode globals
 * just before starting, and those globals configure the scan that follows. Further helpers run
 * bash scripts and build MacBinary II files.
 */
#include "quickscan.h"

#include "hfs/catalogfolderreceiver.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/partitionmap.h"
#include "media/sectorreader.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QMetaMethod>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTimer>

namespace quickscan {

// Appends the name of every signal it receives.
class SignalRecorder : public QObject
{
    Q_OBJECT
public:
    explicit SignalRecorder(QStringList *names) : m_names(names) {}
public slots:
    void record()
    {
        // senderSignalIndex is -1 and sender is null when record is called directly, so only calls
        // that come through a signal connection are appended.
        const int index = senderSignalIndex();
        if (sender() && index >= 0)
            m_names->append(QString::fromLatin1(sender()->metaObject()->method(index).name()));
    }
private:
    QStringList *m_names;
};

// sizeBytes is derived from the count, so 2048 sectors of 512 bytes give 1048576. The name fields
// are fixed placeholders that do not follow the size.
DRIVEINFO *VolumeRecord(const QString &path, uint64_t firstSector, uint64_t sectorCount, bool plainHfs,
                        uint32_t bytesPerSector, uint32_t hfsBaseSector)
{
    DRIVEINFO *r = NewDriveRecord();
    SetPathField(r->devicePath, QFile::encodeName(path));
    CopyTextField(r->displayName, "Volume, test");
    CopyTextField(r->volumeName, "TestVolume");
    CopyTextField(r->sizeText, "1 MB");
    r->firstSector = firstSector;
    r->sectorCount = sectorCount;
    r->plainHfs = plainHfs ? 1 : 0;
    r->bytesPerSector = bytesPerSector;
    r->hfsBaseSector = hfsBaseSector;
    r->sizeBytes = sectorCount * bytesPerSector;
    r->parentId = 1;
    return r;
}

DRIVEINFO *WholeFileVolume(const QString &path, bool plainHfs, uint32_t bytesPerSector)
{
    const uint64_t bytes = SourceByteSize(QFile::encodeName(path).constData());
    // A trailing partial sector is dropped, so a 1000-byte file at 512 bytes per sector gives 1
    // sector.
    return VolumeRecord(path, 0, bytes / bytesPerSector, plainHfs, bytesPerSector, 0);
}

QString Item::toString() const
{
    // Any kind other than ItemKindFolder prints as "file". Sizes and dates print as plain
    // decimals, so equal items give equal lines.
    return QStringLiteral("%1 %2 size=%3 rsrc=%4 cr=%5 md=%6")
        .arg(kind == ItemKindFolder ? QStringLiteral("folder") : QStringLiteral("file"), path)
        .arg(dataSize)
        .arg(resourceSize)
        .arg(createDate)
        .arg(modifyDate);
}

QStringList Result::lines() const
{
    QStringList out;
    for (const Item &item : items)
        out << item.toString();
    return out;
}

// The first pass indexes folders by id, keeping the first one seen when an id repeats. The second
// pass builds each item's path by following parent ids through that index.
QList<Item> CurrentItems()
{
    const QList<TREEITEM *> list = ResultItemSnapshot();
    QHash<uint32_t, const TREEITEM *> folders;
    for (const TREEITEM *t : list)
        if (t->info.kind == ItemKindFolder && !folders.contains(t->info.itemId))
            folders.insert(t->info.itemId, t);
    QList<Item> items;
    for (const TREEITEM *t : list) {
        Item item;
        item.kind = t->info.kind;
        item.itemId = t->info.itemId;
        item.parentId = t->info.parentId;
        item.dataSize = t->info.dataSize;
        item.resourceSize = t->info.resourceSize;
        item.createDate = t->info.creationDate;
        item.modifyDate = t->info.modificationDate;
        // Only a folder with RootFolderId and parent 0 becomes "/". Any other item whose parent is
        // the root gets "/name".
        if (t->info.kind == ItemKindFolder && t->info.itemId == RootFolderId && t->info.parentId == 0) {
            item.path = QStringLiteral("/");
        } else {
            QStringList parts{TreeItemName(t)};
            uint32_t parent = t->info.parentId;
            // The walk stops at the root, at a parent id with no known folder (the path then
            // starts at the highest folder found), or at a folder that is its own parent. The
            // 1000-step cap ends cycles between folders.
            for (int depth = 0; depth < 1000 && parent != RootFolderId; ++depth) {
                const TREEITEM *p = folders.value(parent);
                if (!p || p == t)
                    break;
                parts.prepend(TreeItemName(p));
                parent = p->info.parentId;
            }
            // For example, Song.mp3 in Music, whose parent is the root, becomes "/Music/Song.mp3".
            item.path = QLatin1Char('/') + parts.join(QLatin1Char('/'));
        }
        items << item;
    }
    return items;
}

QList<Original> ManifestOriginals(const QList<hfsgen::ManifestRow> &rows)
{
    QList<Original> originals;
    for (const hfsgen::ManifestRow &row : rows) {
        Original o;
        o.folder = row.kind == hfsgen::Entry::Folder;
        o.id = row.cnid;
        o.parentId = row.parentId;
        // The manifest spells names as the volume stores them (decomposed);
        // the scan lists them composed.
        o.path = row.path.normalized(QString::NormalizationForm_C);
        // The name is the last path component, taken after normalization so that it matches the
        // composed path.
        o.name = o.path.section(QLatin1Char('/'), -1);
        o.dataSize = row.dataSize;
        o.resourceSize = row.resourceSize;
        o.createDate = row.createDate;
        o.modifyDate = row.modifyDate;
        originals << o;
    }
    return originals;
}

QStringList ExpectedLines(const QList<Original> &originals)
{
    QHash<uint32_t, Original> folders;
    for (const Original &o : originals)
        if (o.folder)
            folders.insert(o.id, o);
    QSet<uint32_t> missing;
    // The walk climbs through the originals' folders. At the first parent that is not among them,
    // the path is rooted at "Lost Folder(s)/Folder N" and N is recorded. The 100-step cap ends
    // cycles.
    auto pathOf = [&](const Original &o) {
        QStringList parts{o.name};
        uint32_t parent = o.parentId;
        for (int depth = 0; parent != RootFolderId && depth < 100; ++depth) {
            if (!folders.contains(parent)) {
                missing.insert(parent);
                parts.prepend(QStringLiteral("Folder %1").arg(parent));
                parts.prepend(QStringLiteral("Lost Folder(s)"));
                break;
            }
            parts.prepend(folders.value(parent).name);
            parent = folders.value(parent).parentId;
        }
        return QLatin1Char('/') + parts.join(QLatin1Char('/'));
    };
    QStringList lines;
    for (const Original &o : originals) {
        Item item;
        item.kind = o.folder ? ItemKindFolder : ItemKindFile;
        item.path = pathOf(o);
        item.createDate = o.createDate;
        // Folders are expected to carry their creation date in both fields and zero sizes, since
        // only files copy their forks' sizes.
        item.modifyDate = o.folder ? o.createDate : o.modifyDate;
        if (!o.folder) {
            item.dataSize = o.dataSize;
            item.resourceSize = o.resourceSize;
        }
        lines << item.toString();
    }
    // One line goes in for the Lost Folder(s) folder itself and one for each missing id. The set
    // holds each id once, however many originals point to it.
    if (!missing.isEmpty())
        lines << QStringLiteral("folder /Lost Folder(s) size=0 rsrc=0 cr=0 md=0");
    for (uint32_t id : missing)
        lines << QStringLiteral("folder /Lost Folder(s)/Folder %1 size=0 rsrc=0 cr=0 md=0").arg(id);
    // Sorting removes any dependence on the originals' order and on the set's iteration order.
    lines.sort();
    return lines;
}

QStringList LinesWithoutRoot(const Result &result)
{
    QStringList lines = result.lines();
    // Only a root line with all-zero fields is removed; a root with any nonzero field stays in the
    // list.
    lines.removeAll(QStringLiteral("folder / size=0 rsrc=0 cr=0 md=0"));
    lines.sort();
    return lines;
}

// Membership is tested per line, so a line repeated in one list and present once in the other is
// not reported. Equal lists give an empty string.
QString Difference(const QStringList &actual, const QStringList &expected)
{
    QStringList out;
    for (const QString &l : actual)
        if (!expected.contains(l))
            out << QStringLiteral("extra: ") + l;
    for (const QString &l : expected)
        if (!actual.contains(l))
            out << QStringLiteral("missing: ") + l;
    return out.join(QLatin1Char('\n'));
}

// The record takes the next drive id and is appended to the drive list before ScanPartitionMap
// runs on it.
DRIVEINFO *ScannedDisk(const QString &path, uint64_t sectors)
{
    DRIVEINFO *device = NewDriveRecord();
    SetPathField(device->devicePath, QFile::encodeName(path));
    device->kind = DriveKindBlockStorage;
    device->bytesPerSector = 512;
    device->sizeBytes = sectors * 512;
    device->id = NextDriveId++;
    AppendDriveRecord(device);
    ScanPartitionMap(device);
    return device;
}

static Result runScan(bool advance, DRIVEINFO *volume, int timeoutMs,
                      const std::function<void(QMacFileSysThread &)> &before,
                      const std::function<void(QMacFileSysThread &)> &after)
{
    Result result;
    // Exactly one of the two mode flags is set, as chosen by advance.
    QuickRecoveryMode = advance ? 0 : 1;
    AdvanceRecoveryMode = advance ? 1 : 0;
    SourceIsImage = 0;
    OpenUsingScanInfo = 0;
    SelectedDevicePath = TextField(volume->devicePath);

    CatalogFolderReceiver receiver;
    QEventLoop loop;
    {
        // The thread lives in this inner scope so that it is destroyed before the result items are
        // read. after runs inside the scope, while the thread still exists.
        QMacFileSysThread thread;
        thread.SetFolderReceiver(&receiver);
        // Every signal, by name, in the order the receiving thread sees them.
        SignalRecorder recorder(&result.signalNames);
        const QMetaObject *meta = thread.metaObject();
        const QMetaMethod slot = recorder.metaObject()->method(recorder.metaObject()->indexOfSlot("record()"));
        // Starting at methodOffset skips the methods of base classes, so only signals declared by
        // the engine class itself are recorded; QThread's finished is not.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod m = meta->method(i);
            if (m.methodType() == QMetaMethod::Signal)
                QObject::connect(&thread, m, &recorder, slot);
        }
        QObject::connect(&thread, &QMacFileSysThread::CreateMacFileSysLog, &loop,
                         [&](const QString &a, const QString &b, const QString &c) {
                             result.logs << QStringList{a, b, c};
                         });
        // The loop ends on whichever comes first: the thread's finished or the timeout.
        QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (before)
            before(thread);
        // If the start fails, the loop never runs and finished stays false, so the abort request
        // below is still made.
        if (thread.StartMacFileSysScan(volume->sectorCount, volume)) {
            loop.exec();
            // isFinished tells a finished thread apart from a timeout, since both quit the loop.
            result.finished = thread.isFinished();
        }
        if (!result.finished)
            thread.RequestAbort();
        else if (after)
            after(thread);
    }
    result.items = CurrentItems();
    return result;
}

Result RunQuickScan(DRIVEINFO *volume, int timeoutMs, const std::function<void(QMacFileSysThread &)> &before,
                    const std::function<void(QMacFileSysThread &)> &after)
{
    return runScan(false, volume, timeoutMs, before, after);
}

Result RunAdvanceScan(DRIVEINFO *volume, int timeoutMs, const std::function<void(QMacFileSysThread &)> &before,
                      const std::function<void(QMacFileSysThread &)> &after)
{
    return runScan(true, volume, timeoutMs, before, after);
}

// The spy is made before the start so that a finish that comes early is still counted. The isEmpty
// check covers a finish already recorded, and the thread then gets up to 5 s more to end.
bool ScanOn(QMacFileSysThread &engine, DRIVEINFO *volume, bool advance, int timeoutMs)
{
    QuickRecoveryMode = advance ? 0 : 1;
    AdvanceRecoveryMode = advance ? 1 : 0;
    // Unlike runScan, this also clears DeletedFileRecoveryMode and sets CurrentSectorSize from the
    // record.
    DeletedFileRecoveryMode = 0;
    SourceIsImage = 0;
    OpenUsingScanInfo = 0;
    CurrentSectorSize = volume->bytesPerSector;
    SelectedDevicePath = TextField(volume->devicePath);
    QSignalSpy finished(&engine, &QThread::finished);
    if (!engine.StartMacFileSysScan(volume->sectorCount, volume))
        return false;
    return (!finished.isEmpty() || finished.wait(timeoutMs)) && engine.wait(5000);
}

bool RunScript(const QString &script, const QString &dir, QString *output)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // -e stops the script at the first failing command, -u treats unset variables as errors, and
    // -c runs the text. stdout and stderr are merged into one output.
    process.start(QStringLiteral("bash"), {QStringLiteral("-euc"), script});
    const bool ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    // The output is read whether or not the script succeeded or finished within 120 s.
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return ok;
}

// The value is stored most significant byte first, so 0x01020304 becomes 01 02 03 04.
static void putBig32(QByteArray &b, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (24 - 8 * i));
}

QByteArray MacBinary(const QByteArray &name, const QByteArray &data, const QByteArray &resource,
                     uint32_t createDate, uint32_t modifyDate, const QByteArray &type, const QByteArray &creator)
{
    // The 128-byte MacBinary II header holds the name length and name from byte 1, type and
    // creator at 65 and 69, fork sizes at 83 and 87, and dates at 91 and 95. The version bytes at
    // 122 and 123 are set, and the CRC goes at 124.
    QByteArray header(128, 0);
    header[1] = char(name.size());
    header.replace(2, name.size(), name);
    header.replace(65, 4, type.left(4));
    header.replace(69, 4, creator.left(4));
    putBig32(header, 83, uint32_t(data.size()));
    putBig32(header, 87, uint32_t(resource.size()));
    putBig32(header, 91, createDate);
    putBig32(header, 95, modifyDate);
    header[122] = char(129);
    header[123] = char(129);
    uint16_t crc = 0;   // CRC-16/XMODEM of the first 124 bytes
    for (int i = 0; i < 124; ++i) {
        // Each byte is fed into the top of the register, then shifted out bit by bit, applying
        // polynomial 0x1021 whenever a set bit leaves.
        crc ^= uint16_t(uint8_t(header[i]) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    header[124] = char(crc >> 8);
    header[125] = char(crc);
    // Each fork is zero-padded to a multiple of 128 bytes, so 130 bytes become 256, while 0 and
    // 128 bytes stay as they are.
    auto padded = [](QByteArray b) { return b + QByteArray((128 - b.size() % 128) % 128, 0); };
    return header + padded(data) + padded(resource);
}

} // namespace quickscan

#include "quickscan.moc"
