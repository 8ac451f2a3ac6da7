/*
 * Builds classic HFS test images by driving the hfsutils command-line tools (hformat, hmount,
 * hmkdir, hcopy, hattrib, hls, hdel, hrmdir) and keeps a record of what each image should then
 * hold. Volume::run spawns every tool with HOME pointed at the object's scratch folder and
 * captures its combined output. The other members turn '/' paths into ':' paths in Mac OS Roman
 * before calling it. Files reach hcopy as MacBinary II files written to the scratch folder, so
 * forks, type, creator and dates arrive together. m_rows, keyed by cleaned path, gains a row only
 * after the tool succeeds and is emptied by format; MakeFragmentedVolume and MakeFormattedVolume
 * chain these steps into ready-made images.
 */
#include "hfsutilsvolume.h"

#include "hfsgen.h"

#include "media/macroman.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace hfsutilsvolume {

namespace {

// 66 years of 365 days plus 17 leap days is 24,107 days, times 86,400 seconds.
constexpr uint32_t kHfsEpochOffset = 2082844800u;   // 1904-01-01 to 1970-01-01

// CRC-16 with polynomial 0x1021, starting at zero, high bit first and no final XOR, over the first
// length bytes; MacBinary II stores it over the first 124 header bytes.
uint16_t crc16Xmodem(const QByteArray &bytes, int length)
{
    uint16_t crc = 0;
    for (int i = 0; i < length; ++i) {
        crc ^= uint16_t(uint8_t(bytes.at(i))) << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

void put16(QByteArray &b, int at, uint16_t v)
{
    b[at] = char(v >> 8);
    b[at + 1] = char(v);
}

void put32(QByteArray &b, int at, uint32_t v)
{
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}

uint32_t get32(const QByteArray &b, int at)
{
    return uint32_t(uint8_t(b.at(at))) << 24 | uint32_t(uint8_t(b.at(at + 1))) << 16
           | uint32_t(uint8_t(b.at(at + 2))) << 8 | uint32_t(uint8_t(b.at(at + 3)));
}

// Type and creator codes are cut or padded with spaces to four bytes: "TX" becomes "TX  " and an
// empty code four spaces.
QByteArray fourBytes(const QByteArray &code)
{
    QByteArray out = code.left(4);
    while (out.size() < 4)
        out += ' ';
    return out;
}

// "/a" gives "/" and "/a/b" gives "/a"; it expects a path already passed through cleanPath.
QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Collapses repeated, trailing and missing slashes: "a//b/" gives "/a/b" and an empty path gives
// "/".
QString cleanPath(const QString &path)
{
    return QLatin1Char('/') + path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// The HFS name rule: 1 to 31 bytes once in Mac OS Roman, with no ':' (the HFS path separator) and
// no NUL.
bool validName(const QString &name)
{
    bool encodable = false;
    const QByteArray bytes = MacRomanBytes(name, &encodable);
    return encodable && !bytes.isEmpty() && bytes.size() <= 31 && !bytes.contains(':') && !bytes.contains('\0');
}

} // namespace

Volume::Volume(const QString &imagePath)
    : m_image(imagePath), m_home(std::make_unique<QTemporaryDir>())
{
}

Volume::~Volume() = default;

// Local wall-clock seconds, not UTC: the zone offset is added before the shift to the 1904 epoch.
uint32_t Volume::NowHfs()
{
    const QDateTime now = QDateTime::currentDateTime();
    return uint32_t(now.toSecsSinceEpoch() + now.offsetFromUtc()) + kHfsEpochOffset;
}

// Each UTF-16 unit is looked up alone, so a decomposed letter maps only if each of its units has a
// byte. A unit without one becomes '?' and clears *encodable.
QByteArray MacRomanBytes(const QString &text, bool *encodable)
{
    // The inverse of the decoding table; every character of the encoding is
    // one UTF-16 unit.
    static const QHash<char16_t, char> bytes = [] {
        QHash<char16_t, char> map;
        for (int b = 0; b < 256; ++b)
            map.insert(MacRomanToUnicode(uint8_t(b)), char(b));
        return map;
    }();
    QByteArray out;
    bool all = true;
    for (QChar c : text) {
        const auto it = bytes.constFind(c.unicode());
        all = all && it != bytes.constEnd();
        out += it != bytes.constEnd() ? it.value() : '?';
    }
    if (encodable)
        *encodable = all;
    return out;
}

QString MacRomanText(const QByteArray &bytes)
{
    return MacRomanToString(reinterpret_cast<const uint8_t *>(bytes.constData()), bytes.size());
}

// "/Music/Song" gives ":Music:Song" and the root, "/" or "", gives ":"; unencodable characters
// turn into '?'.
QByteArray Volume::HfsPath(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QByteArray(":");
    QByteArray out;
    for (const QString &part : parts)
        out += ':' + MacRomanBytes(part);
    return out;
}

// Byte 1 holds the name length and 2 on the name, then type at 65, creator at 69, fork lengths at
// 83 and 87, dates at 91 and 95, version bytes at 122 and 123 and the CRC at 124. The data fork
// and then the resource fork follow, each zero-padded to a multiple of 128, so a 300-byte fork
// takes 384.
QByteArray Volume::MacBinary(const QByteArray &name, const Item &item, uint32_t createDate, uint32_t modifyDate)
{
    QByteArray header(128, '\0');
    header[1] = char(name.size());
    header.replace(2, name.size(), name);
    header.replace(65, 4, fourBytes(item.type));
    header.replace(69, 4, fourBytes(item.creator));
    put32(header, 83, uint32_t(item.data.size()));
    put32(header, 87, uint32_t(item.resource.size()));
    put32(header, 91, createDate);
    put32(header, 95, modifyDate);
    header[122] = char(129);                // MacBinary II
    header[123] = char(129);
    put16(header, 124, crc16Xmodem(header, 124));
    auto padded = [](const QByteArray &fork) {
        QByteArray out = fork;
        out.append(QByteArray((128 - fork.size() % 128) % 128, '\0'));
        return out;
    };
    return header + padded(item.data) + padded(item.resource);
}

bool Volume::run(const QString &program, const QList<QByteArray> &args, QByteArray *output)
{
    if (!m_home->isValid()) {
        m_error = QStringLiteral("no scratch folder for hfsutils");
        return false;
    }
    // argv points into store's buffers, so store is filled completely before any pointer is taken;
    // a later push_back could move them.
    std::vector<QByteArray> store;
    store.push_back(program.toLocal8Bit());
    for (const QByteArray &a : args)
        store.push_back(a);
    std::vector<char *> argv;
    for (QByteArray &s : store)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStore;
    // hfsutils remember the current volume in a file under HOME; a private HOME keeps that state
    // per object and out of the user's home.
    envStore.push_back("HOME=" + QFile::encodeName(m_home->path()));
    for (char **e = environ; *e; ++e)
        if (qstrncmp(*e, "HOME=", 5) != 0)
            envStore.push_back(QByteArray(*e));
    std::vector<char *> envp;
    for (QByteArray &s : envStore)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    int fds[2];
    // With O_CLOEXEC the pipe reaches the child only as its duplicated stdout and stderr, so the
    // read below sees end-of-file once the tool exits.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("pipe failed");
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or read would never return 0 and the loop would hang.
    close(fds[1]);
    QByteArray out;
    if (spawned == 0) {
        char buffer[65536];
        for (;;) {
            // Reads until end-of-file, retrying on EINTR; any other error stops reading with what
            // has arrived so far.
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n > 0)
                out.append(buffer, int(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    close(fds[0]);
    if (spawned != 0) {
        m_error = QStringLiteral("cannot run %1").arg(program);
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Output is handed back even when the tool fails, so list still gets whatever hls printed.
    if (output)
        *output = out;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        m_error = program + QStringLiteral(": ") + QString::fromLatin1(out).trimmed();
        return false;
    }
    return true;
}

bool Volume::create(uint64_t bytes, const QString &label)
{
    QFile file(m_image);
    // Truncating and resizing gives a zero-filled image of exactly bytes, formatted as a whole
    // with no partition.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(qint64(bytes))) {
        m_error = QStringLiteral("cannot make %1").arg(m_image);
        return false;
    }
    file.close();
    return format(label, -1);
}

bool Volume::format(const QString &label, int partition)
{
    // A negative partition formats the whole image; otherwise -f goes first and the partition
    // number after the image.
    QList<QByteArray> args{"-l", MacRomanBytes(label), QFile::encodeName(m_image)};
    if (partition >= 0) {
        args.prepend("-f");
        args.append(QByteArray::number(partition));
    }
    // A fresh volume holds none of the recorded rows.
    m_rows.clear();
    return run(QStringLiteral("hformat"), args);
}

bool Volume::mount(int partition)
{
    QList<QByteArray> args{QFile::encodeName(m_image)};
    if (partition >= 0)
        args.append(QByteArray::number(partition));
    return run(QStringLiteral("hmount"), args);
}

// Recurses to the root first, so folders are made from the shallowest down; the root and already
// recorded folders end the recursion.
bool Volume::makeParents(const QString &path)
{
    const QString parent = parentOf(path);
    if (parent == QLatin1String("/") || m_rows.contains(parent))
        return true;
    if (!makeParents(parent))
        return false;
    ManifestRow row;
    row.kind = Item::Folder;
    row.path = parent;
    // The tool chooses its own date, so createDate, read before hmkdir, and latestDate, read
    // after, bracket it.
    row.createDate = NowHfs();
    QByteArray output;
    if (!run(QStringLiteral("hmkdir"), {HfsPath(parent)}, &output)) {
        // A folder of a mounted volume that this object did not make.
        if (output.contains("exists"))
            return true;
        return false;
    }
    row.latestDate = NowHfs();
    row.modifyDate = row.createDate;
    m_rows.insert(row.path, row);
    return true;
}

// One counter serves the in*.bin, in*.raw and out*.bin scratch names, so none overwrites another
// within this object.
bool Volume::writeMacBinaryFile(const Item &item, uint32_t created, uint32_t modified, QString *fileName)
{
    *fileName = m_home->filePath(QStringLiteral("in%1.bin").arg(m_counter++));
    QFile file(*fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(MacBinary(MacRomanBytes(nameOf(item.path)), item, created, modified)) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(*fileName);
        return false;
    }
    return true;
}

bool Volume::add(const Item &item)
{
    return add(QList<Item>{item});
}

bool Volume::add(const QList<Item> &items)
{
    // MacBinary files of one folder go in one hcopy call.
    QString batchFolder;
    QList<QByteArray> batch;
    QList<ManifestRow> batchRows;
    // Sends every pending MacBinary file to batchFolder in one hcopy -m call; the rows are
    // recorded only if that call succeeds, and the batch is cleared either way.
    auto flush = [&]() {
        if (batch.isEmpty())
            return true;
        QList<QByteArray> args{"-m"};
        args += batch;
        QByteArray dest = Volume::HfsPath(batchFolder);
        // The destination ends in ':' so it names the folder (":Music:"); the root stays ":".
        if (!dest.endsWith(':'))
            dest += ':';
        args.append(dest);
        const bool ok = run(QStringLiteral("hcopy"), args);
        if (ok)
            for (const ManifestRow &row : batchRows)
                m_rows.insert(row.path, row);
        batch.clear();
        batchRows.clear();
        return ok;
    };

    for (Item item : items) {
        item.path = cleanPath(item.path);
        if (item.path == QLatin1String("/") || !validName(nameOf(item.path))) {
            m_error = QStringLiteral("%1: names are 1 to 31 Mac OS Roman characters without ':'").arg(item.path);
            return false;
        }
        const QString folder = parentOf(item.path);
        // Only MacBinary files join a batch; a folder, a raw file or a file in another folder
        // first sends the pending batch, so the tool calls follow the items' order.
        const bool batchable = item.kind == Item::File && !item.raw;
        if (!batchable || folder != batchFolder)
            if (!flush())
                return false;
        if (!makeParents(item.path))
            return false;

        ManifestRow row;
        row.kind = item.kind;
        row.path = item.path;
        if (item.kind == Item::Folder) {
            row.createDate = NowHfs();
            if (!run(QStringLiteral("hmkdir"), {HfsPath(item.path)}))
                return false;
            row.latestDate = NowHfs();
            row.modifyDate = row.createDate;
            m_rows.insert(row.path, row);
            continue;
        }
        row.dataSize = uint64_t(item.data.size());
        row.type = fourBytes(item.type);
        row.creator = fourBytes(item.creator);
        // Raw items go through hcopy -r as the data fork alone: the resource fork and the item's
        // dates are not used, and type and creator are set afterwards with hattrib.
        if (item.raw) {
            QString fileName = m_home->filePath(QStringLiteral("in%1.raw").arg(m_counter++));
            QFile file(fileName);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(item.data) < 0) {
                m_error = QStringLiteral("cannot write %1").arg(fileName);
                return false;
            }
            file.close();
            row.createDate = NowHfs();
            if (!run(QStringLiteral("hcopy"), {"-r", QFile::encodeName(fileName), HfsPath(item.path)}))
                return false;
            row.latestDate = NowHfs();
            row.modifyDate = row.createDate;
            m_rows.insert(row.path, row);
            if (!setTypeCreator(item.path, item.type, item.creator))
                return false;
            continue;
        }
        row.resourceSize = uint64_t(item.resource.size());
        // A zero date means now; a zero modify date copies the create date.
        row.createDate = item.createDate ? item.createDate : NowHfs();
        row.modifyDate = item.modifyDate ? item.modifyDate : row.createDate;
        row.latestDate = row.createDate;
        QString fileName;
        if (!writeMacBinaryFile(item, row.createDate, row.modifyDate, &fileName))
            return false;
        batchFolder = folder;
        batch.append(QFile::encodeName(fileName));
        batchRows.append(row);
    }
    return flush();
}

// Returns the paths of the files that fit whole. Folders and invalid names are skipped silently,
// and a failed folder creation returns the paths kept so far.
QStringList Volume::addUntilFull(const QList<Item> &items)
{
    QStringList kept;
    QMap<QString, QList<int>> byFolder;
    for (int i = 0; i < items.size(); ++i) {
        const QString path = cleanPath(items.at(i).path);
        if (items.at(i).kind != Item::File || !validName(nameOf(path)))
            continue;
        if (!makeParents(path))
            return kept;
        // QMap visits folders in sorted path order, one hcopy each.
        byFolder[parentOf(path)].append(i);
    }
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        QList<QByteArray> args{"-m"};
        QMap<QString, ManifestRow> rows;
        for (int i : it.value()) {
            const Item &item = items.at(i);
            ManifestRow row;
            row.path = cleanPath(item.path);
            row.dataSize = uint64_t(item.data.size());
            row.resourceSize = uint64_t(item.resource.size());
            row.type = fourBytes(item.type);
            row.creator = fourBytes(item.creator);
            row.createDate = item.createDate ? item.createDate : NowHfs();
            row.modifyDate = item.modifyDate ? item.modifyDate : row.createDate;
            row.latestDate = row.createDate;
            QString fileName;
            if (!writeMacBinaryFile(item, row.createDate, row.modifyDate, &fileName))
                return kept;
            args.append(QFile::encodeName(fileName));
            // Keyed by bare name, the form hls prints, so listing lines can be matched back.
            rows.insert(nameOf(row.path), row);
        }
        QByteArray dest = HfsPath(it.key());
        if (!dest.endsWith(':'))
            dest += ':';
        args.append(dest);
        // Its result is not checked; the listing below decides which files arrived.
        run(QStringLiteral("hcopy"), args);   // fails once the volume is full

        // Keep the files whose forks came through whole; delete the rest.
        const QByteArray listing = list({QStringLiteral("-l"), QStringLiteral("-a")}, it.key());
        // Matches a file line of hls -l: 'f' or 'F', one more character, type/creator, then the
        // resource size (1), the data size (2) and, after the date fields, the name (3).
        static const QRegularExpression line(
            QStringLiteral("^[fF].\\s.{4}/.{4}\\s+(\\d+)\\s+(\\d+)\\s+\\S+\\s+\\d+\\s+\\S+\\s(.*)$"));
        QList<QByteArray> broken;
        for (const QByteArray &raw : listing.split('\n')) {
            const QRegularExpressionMatch m = line.match(MacRomanText(raw));
            if (!m.hasMatch() || !rows.contains(m.captured(3)))
                continue;
            const ManifestRow &row = rows[m.captured(3)];
            // A file counts only when both fork sizes match; a partly written one is deleted, and
            // one missing from the listing is neither kept nor deleted.
            if (m.captured(1).toULongLong() == row.resourceSize && m.captured(2).toULongLong() == row.dataSize) {
                m_rows.insert(row.path, row);
                kept.append(row.path);
            } else {
                broken.append(HfsPath(row.path));
            }
        }
        if (!broken.isEmpty())
            run(QStringLiteral("hdel"), broken);
    }
    return kept;
}

bool Volume::remove(const QStringList &paths)
{
    QList<QByteArray> files;
    for (const QString &p : paths) {
        const QString path = cleanPath(p);
        // Folders, by their recorded kind, go one at a time to hrmdir; every other path, recorded
        // or not, goes to hdel.
        if (m_rows.value(path).kind == Item::Folder) {
            if (!run(QStringLiteral("hrmdir"), {HfsPath(path)}))
                return false;
        } else {
            files.append(HfsPath(path));
        }
        m_rows.remove(path);
    }
    // hdel takes many paths; keep the command lines short all the same.
    for (int i = 0; i < files.size(); i += 200)
        if (!run(QStringLiteral("hdel"), files.mid(i, 200)))
            return false;
    return true;
}

bool Volume::setTypeCreator(const QString &path, const QByteArray &type, const QByteArray &creator)
{
    if (!run(QStringLiteral("hattrib"), {"-t", fourBytes(type), "-c", fourBytes(creator), HfsPath(path)}))
        return false;
    // The row is updated only when the path was recorded; the volume is changed either way.
    auto it = m_rows.find(cleanPath(path));
    if (it != m_rows.end()) {
        it->type = fourBytes(type);
        it->creator = fourBytes(creator);
    }
    return true;
}

QList<ManifestRow> Volume::manifest() const
{
    return m_rows.values();
}

// Copies the file out as MacBinary into the scratch folder and takes its forks, codes and dates
// from the header.
bool Volume::readBack(const QString &path, ReadBack *out)
{
    const QString fileName = m_home->filePath(QStringLiteral("out%1.bin").arg(m_counter++));
    if (!run(QStringLiteral("hcopy"), {"-m", HfsPath(path), QFile::encodeName(fileName)}))
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read %1").arg(fileName);
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 128) {
        m_error = QStringLiteral("short MacBinary output");
        return false;
    }
    const uint32_t dataLength = get32(bytes, 83);
    const uint32_t resourceLength = get32(bytes, 87);
    // The resource fork starts after the data fork rounded up to 128: 300 data bytes put it at 128
    // + 384 = 512.
    const qsizetype resourceAt = 128 + (qsizetype(dataLength) + 127) / 128 * 128;
    if (bytes.size() < resourceAt + qsizetype(resourceLength)) {
        m_error = QStringLiteral("truncated MacBinary output");
        return false;
    }
    out->data = bytes.mid(128, dataLength);
    out->resource = bytes.mid(resourceAt, resourceLength);
    out->type = bytes.mid(65, 4);
    out->creator = bytes.mid(69, 4);
    out->createDate = get32(bytes, 91);
    out->modifyDate = get32(bytes, 95);
    return true;
}

// Runs hls on one folder with -1 -N plus the given options; a failing hls is not reported, only
// its output, possibly empty, is returned.
QByteArray Volume::list(const QStringList &options, const QString &path)
{
    QList<QByteArray> args{"-1", "-N"};
    for (const QString &o : options)
        args.append(o.toLatin1());
    args.append(HfsPath(path));
    QByteArray out;
    run(QStringLiteral("hls"), args, &out);
    return out;
}

QList<Item> SampleItems(int files, uint32_t seed)
{
    static const char *const folders[] = {"/Music", "/Music/Album One", "/Music/Album Two", "/Documents",
                                          "/Pictures", "/Pictures/Holiday"};
    QList<Item> items;
    for (const char *f : folders) {
        Item folder;
        folder.kind = Item::Folder;
        folder.path = QLatin1String(f);
        items.append(folder);
    }
    for (int i = 0; i < files; ++i) {
        Item item;
        const char *folder = folders[i % 6];
        // i = 0 gives "/Music/File 001.dat"; i = 2 gives "/Music/Album Two/Café 3", with no
        // extension and a precomposed é, which Mac OS Roman can encode.
        item.path = QStringLiteral("%1/File %2.dat").arg(QLatin1String(folder)).arg(i + 1, 3, 10, QLatin1Char('0'));
        if (i % 7 == 2)
            item.path = QStringLiteral("%1/Caf\u00e9 %2").arg(QLatin1String(folder)).arg(i + 1);
        // Data forks of 600 to 20,599 bytes, set by i and the seed; resource forks for i = 4, 9,
        // 14 and so on use seeds offset by 500,000 so they differ from the data.
        item.data = hfsgen::PatternBytes(600 + (uint64_t(i) * 7919 + seed * 131) % 20000, seed * 1000 + uint32_t(i));
        if (i % 5 == 4)
            item.resource = hfsgen::PatternBytes(300 + uint64_t(i) % 2000, seed * 1000 + uint32_t(i) + 500000);
        item.type = i % 2 ? "MPG3" : "TEXT";
        item.creator = "hook";
        item.createDate = 3'500'000'000u + uint32_t(i) * 3600u;
        item.modifyDate = item.createDate + 60u * uint32_t(i % 50);
        items.append(item);
    }
    return items;
}

bool MakeFragmentedVolume(const QString &imagePath, QList<ManifestRow> *manifest, QString *error,
                          QString *fragmentedPath)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    Volume volume(imagePath);
    if (!volume.create(800 * 1024, QStringLiteral("Fragments")))
        return fail(volume.error());
    QList<Item> fill;
    // 900 files of 1 KiB are more than the 800 KiB volume holds, so addUntilFull stops when it is
    // full; at least 200 must fit for the holes to matter.
    for (int i = 0; i < 900; ++i) {
        Item item;
        item.path = QStringLiteral("/Fill/F%1").arg(i, 4, 10, QLatin1Char('0'));
        item.data = hfsgen::PatternBytes(1024, 7000u + uint32_t(i));
        item.createDate = 3'500'000'000u + uint32_t(i);
        item.modifyDate = item.createDate;
        fill.append(item);
    }
    const QStringList kept = volume.addUntilFull(fill);
    if (kept.size() < 200)
        return fail(QStringLiteral("only %1 fill files fit: %2").arg(kept.size()).arg(volume.error()));
    QStringList holes;
    // Deleting every second kept file leaves the free space as gaps between the files that remain.
    for (int i = 1; i < kept.size(); i += 2)
        holes.append(kept.at(i));
    if (!volume.remove(holes))
        return fail(volume.error());
    // The 20 KiB file has to be placed in that free space, in pieces when no single gap holds it.
    Item big;
    big.path = QStringLiteral("/Fragmented");
    big.data = hfsgen::PatternBytes(20 * 1024, 4242);
    big.createDate = 3'510'000'000u;
    big.modifyDate = 3'510'000'500u;
    big.type = "BINA";
    big.creator = "frag";
    if (!volume.add(big))
        return fail(volume.error());
    if (manifest)
        *manifest = volume.manifest();
    if (fragmentedPath)
        *fragmentedPath = big.path;
    return true;
}

bool MakeFormattedVolume(const QString &imagePath, uint64_t bytes, const QList<Item> &items,
                         QList<ManifestRow> *before, QString *error)
{
    Volume volume(imagePath);
    auto fail = [&]() {
        if (error)
            *error = volume.error();
        return false;
    };
    if (!volume.create(bytes, QStringLiteral("Before")))
        return fail();
    // With no items, 60 sample items are written.
    if (!volume.add(items.isEmpty() ? SampleItems(60) : items))
        return fail();
    if (before)
        *before = volume.manifest();
    // The manifest taken before this second format lists what the fresh, empty "After" volume was
    // written over.
    if (!volume.format(QStringLiteral("After")))
        return fail();
    return true;
}

} // namespace hfsutilsvolume
