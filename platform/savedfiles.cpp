/*
 * Saves recovered files under a destination folder without following links or overwriting anything
 * already there. SavedFolder holds an O_PATH descriptor and opens or creates child folders
 * relative to it. SavedFile creates each file with O_EXCL in such a folder and writes it.
 * CreateSavedFile ties the two together: it picks the first free name from a numbered series, and
 * can add a sidecar file beside it. SafeComponent turns any item name into a usable path
 * component, the AppleDouble functions build and parse a header, and one private temporary folder
 * is shared for the whole run.
 */
#include "platform/savedfiles.h"

#include "platform/utf8text.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Candidates tried for one name before giving up.
constexpr int MaxNameCandidates = 100000;
// Seconds from 1970-01-01 to 2000-01-01, the AppleDouble epoch.
constexpr int64_t AppleDoubleEpoch = 946684800;
// The header describes three entries in this order: finder info, file dates and resource fork.
constexpr int AppleDoubleEntries = 3;
constexpr int AppleDoubleDescriptorsAt = 26;
// The offsets follow from the layout: a fixed part of 26 bytes and 12 bytes per descriptor. Finder
// info therefore starts at 62, the dates at 94 and the fork at 110.
constexpr int AppleDoubleFinderInfoAt = AppleDoubleDescriptorsAt + 12 * AppleDoubleEntries;
constexpr int AppleDoubleDatesAt = AppleDoubleFinderInfoAt + 32;
constexpr int AppleDoubleResourceAt = AppleDoubleDatesAt + 16;

// Covers the C0 controls, DEL and the C1 range 0x80 to 0x9F.
bool isControl(char16_t u)
{
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0);
}

// Works on each UTF-16 unit: valid surrogate pairs pass, lone halves become U+FFFD, '/' becomes
// ':' and controls become '_'. An empty result becomes the item id in decimal, and "." or ".."
// gain a leading '_', so a name never means the folder itself or its parent.
QString cleanName(const QString &name, uint32_t itemId)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            out += c;
            out += name.at(++i);
        } else if (c.isSurrogate()) {
            out += QChar(0xFFFD);
        } else if (c == QLatin1Char('/')) {
            out += QLatin1Char(':');
        } else if (isControl(c.unicode())) {
            out += QLatin1Char('_');
        } else {
            out += c;
        }
    }
    if (out.isEmpty())
        out = QString::number(itemId);
    else if (out == QLatin1String(".") || out == QLatin1String(".."))
        out.prepend(QLatin1Char('_'));
    return out;
}

// Stores big-endian, most significant byte first, which is how every AppleDouble number is stored.
void putBig32(QByteArray &b, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (24 - 8 * i));
}

uint32_t big32(const QByteArray &b, qsizetype at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | uint8_t(b.at(at + i));
    return v;
}

// Converts Unix seconds to seconds since the AppleDouble epoch, clamped to int32: 946684800 gives
// 0. The floor is INT32_MIN + 1, so no converted date equals 0x80000000, the value written for the
// backup date.
int32_t appleDoubleDate(int64_t unixSeconds)
{
    const int64_t s = unixSeconds - AppleDoubleEpoch;
    return int32_t(qBound(int64_t(INT32_MIN) + 1, s, int64_t(INT32_MAX)));
}

void setError(int *error, int value)
{
    if (error)
        *error = value;
}

} // namespace

// Joins base, tag and extension in UTF-8. The extension runs from the last dot onward, and only
// when that dot is neither first nor last: "archive.tar.gz" keeps ".gz", while ".profile" has
// none. Example: "photo.jpeg" with tag " (2)" gives "photo (2).jpeg" when it fits.
QByteArray SafeComponent(const QString &name, uint32_t itemId, const QString &tag, int maxBytes, bool keepExtension)
{
    const QString clean = cleanName(name, itemId);
    QString base = clean;
    QString extension;
    if (keepExtension) {
        const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
        if (dot > 0 && dot + 1 < clean.size()) {
            base = clean.left(dot);
            extension = clean.mid(dot);
        }
    }
    QByteArray baseBytes = base.toUtf8();
    QByteArray extensionBytes = extension.toUtf8();
    const QByteArray tagBytes = tag.toUtf8();
    if (baseBytes.size() + tagBytes.size() + extensionBytes.size() <= maxBytes)
        return baseBytes + tagBytes + extensionBytes;
    // An extension longer than half the room is no extension worth keeping.
    if (extensionBytes.size() + tagBytes.size() > maxBytes / 2) {
        // Example with maxBytes 255: a 200-byte extension plus the tag exceeds 127, so the
        // extension is folded into the base and cut along with it.
        baseBytes += extensionBytes;
        extensionBytes.clear();
    }
    // The base gets whatever room the tag and the extension leave.
    baseBytes = CutUtf8(baseBytes, int(maxBytes - tagBytes.size() - extensionBytes.size()));
    return baseBytes + tagBytes + extensionBytes;
}

QString SavedFileErrorText(int error)
{
    char buffer[256] = {};
    // GNU strerror_r returns the text, which may or may not be the buffer.
    const char *text = strerror_r(error, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text ? text : buffer);
}

// ---- SavedFolder

SavedFolder::~SavedFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The moved-from object is left holding -1, so only one of the two closes the descriptor;
// m_firstUntried moves along with it.
SavedFolder::SavedFolder(SavedFolder &&other) noexcept
    : m_fd(other.m_fd), m_firstUntried(std::move(other.m_firstUntried))
{
    other.m_fd = -1;
    other.m_firstUntried.clear();
}

// Closes any descriptor this object held before taking over the other's.
SavedFolder &SavedFolder::operator=(SavedFolder &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
        m_firstUntried = std::move(other.m_firstUntried);
        other.m_firstUntried.clear();
    }
    return *this;
}

SavedFolder SavedFolder::OpenDestination(const QString &path, int *error)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty()) {
        setError(error, ENOENT);
        return SavedFolder();
    }
    // O_PATH opens the folder only as an anchor for the *at calls; nothing is read through it. A
    // failed open still returns a SavedFolder, holding -1, with errno in *error.
    const int fd = ::open(native.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        setError(error, errno);
    return SavedFolder(fd);
}

// Device and inode of the open folder, read from the descriptor; a default Identity when there is
// no descriptor or fstat fails.
SavedFolder::Identity SavedFolder::identity() const
{
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return Identity();
    return Identity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

SavedFolder SavedFolder::OpenParent(int *error) const
{
    if (m_fd < 0) {
        setError(error, EBADF);
        return SavedFolder();
    }
    // Resolved from the descriptor rather than from a path, so it reaches the parent of the folder
    // actually held.
    const int fd = ::openat(m_fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        setError(error, errno);
    return SavedFolder(fd);
}

SavedFolder SavedFolder::OpenOrCreateChild(const QString &name, uint32_t itemId, QByteArray *chosen, bool *created,
                                           int *error) const
{
    if (created)
        *created = false;
    if (m_fd < 0) {
        setError(error, EBADF);
        return SavedFolder();
    }
    // Candidates run "name", "name (2)", "name (3)" and so on, each limited to 255 bytes. An
    // existing entry is not an error here; the open below decides whether it can be used.
    for (int n = 1; n <= MaxNameCandidates; ++n) {
        const QString tag = n == 1 ? QString() : QStringLiteral(" (%1)").arg(n);
        const QByteArray component = SafeComponent(name, itemId, tag, 255, false);
        bool made = false;
        if (::mkdirat(m_fd, component.constData(), 0777) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            setError(error, errno);
            return SavedFolder();
        }
        // Only a real folder is entered: a link of that name is never followed.
        const int fd = ::openat(m_fd, component.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            if (chosen)
                *chosen = component;
            if (created)
                *created = made;
            return SavedFolder(fd);
        }
        // ENOTDIR (a file of that name) or ELOOP (a symbolic link) moves on to the next candidate;
        // any other failure ends the search.
        if (errno != ENOTDIR && errno != ELOOP) {
            setError(error, errno);
            return SavedFolder();
        }
    }
    // Reached only when all 100000 candidate names are taken.
    setError(error, EEXIST);
    return SavedFolder();
}

// ---- SavedFile

SavedFile::~SavedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

SavedFile::SavedFile(SavedFile &&other) noexcept
    : m_fd(other.m_fd), m_written(other.m_written), m_name(std::move(other.m_name))
{
    other.m_fd = -1;
}

SavedFile &SavedFile::operator=(SavedFile &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_written = other.m_written;
        m_name = std::move(other.m_name);
        other.m_fd = -1;
    }
    return *this;
}

bool SavedFile::create(const SavedFolder &folder, const QByteArray &name, int *error)
{
    // Any file still open is closed and the name and count are reset, so a failed create leaves
    // the object holding nothing.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_written = 0;
    m_name.clear();
    if (!folder.isValid() || name.isEmpty() || name.contains('/')) {
        // A name containing '/' could reach into another folder and gets EINVAL; a folder without
        // a descriptor gives EBADF.
        setError(error, folder.isValid() ? EINVAL : EBADF);
        return false;
    }
    // O_EXCL makes an existing entry fail with EEXIST instead of being reused. Together with
    // O_NOFOLLOW, it means a link of that name is never written through.
    const int fd = ::openat(folder.descriptor(), name.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        setError(error, errno);
        return false;
    }
    m_fd = fd;
    m_name = name;
    return true;
}

bool SavedFile::write(const void *data, uint64_t size, int *error)
{
    if (m_fd < 0) {
        setError(error, EBADF);
        return false;
    }
    const char *p = static_cast<const char *>(data);
    uint64_t done = 0;
    while (done < size) {
        // Each write asks for at most 1 GiB (1 << 30 bytes). A short write carries on from where
        // it stopped, and EINTR retries the same chunk.
        const size_t chunk = size_t(qMin<uint64_t>(size - done, uint64_t(1) << 30));
        const ssize_t n = ::write(m_fd, p + done, chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            setError(error, errno);
            // Bytes written before the failure still count in m_written.
            m_written += done;
            return false;
        }
        // A write that returns 0 would loop forever, so it is reported as EIO.
        if (n == 0) {
            setError(error, EIO);
            m_written += done;
            return false;
        }
        done += uint64_t(n);
    }
    m_written += done;
    return true;
}

// Writes at a fixed offset without moving the file position and without adding to m_written.
bool SavedFile::writeAt(uint64_t offset, const void *data, uint64_t size, int *error)
{
    if (m_fd < 0) {
        setError(error, EBADF);
        return false;
    }
    const char *p = static_cast<const char *>(data);
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(m_fd, p + done, size_t(size - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            setError(error, errno);
            return false;
        }
        if (n == 0) {
            setError(error, EIO);
            return false;
        }
        done += uint64_t(n);
    }
    return true;
}

bool SavedFile::setModificationTime(int64_t seconds, int *error)
{
    if (m_fd < 0) {
        setError(error, EBADF);
        return false;
    }
    struct timespec times[2] = {};
    // UTIME_OMIT leaves the access time alone; the modification time is set in whole seconds, with
    // nanoseconds 0.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    if (::futimens(m_fd, times) != 0) {
        setError(error, errno);
        return false;
    }
    return true;
}

bool SavedFile::close(int *error)
{
    if (m_fd < 0)
        return true;
    const int fd = m_fd;
    m_fd = -1;
    // The descriptor is gone after close even when it fails (also on EINTR).
    if (::close(fd) != 0) {
        setError(error, errno);
        return false;
    }
    return true;
}

bool RemoveSavedFile(const SavedFolder &folder, const QByteArray &name)
{
    // Flag 0 removes only a non-folder entry, and the name is taken relative to the folder's
    // descriptor.
    return folder.isValid() && !name.isEmpty() && ::unlinkat(folder.descriptor(), name.constData(), 0) == 0;
}

bool CreateSavedFile(const SavedFolder &folder, const QString &name, uint32_t itemId, const QString &firstTag,
                     bool withSidecar, SavedFile *file, SavedFile *sidecar, QByteArray *chosen, int *error)
{
    // The sidecar's name is two bytes longer and must fit as well.
    const int maxBytes = withSidecar ? 253 : 255;
    // Nothing below the destination is removed while files are saved into
    // it (but a file of ours after a failed write, whose name then stays
    // unused): a candidate found taken is not tried again.
    QByteArray run = SafeComponent(name, itemId, QString(), maxBytes, true);
    // The cache key joins the cleaned name, the first tag and the sidecar choice with NUL bytes.
    // The cleaned name cannot contain a NUL, since cleanName turns control characters into '_'.
    run += '\0';
    run += firstTag.toUtf8();
    run += '\0';
    run += withSidecar ? 's' : 'f';
    for (int n = folder.FirstUntriedCandidate(run); n <= MaxNameCandidates; ++n) {
        QString tag;
        // Candidate 0 is the plain name. With a first tag T, candidate 1 is nameT and each later n
        // is nameT (n); without one, 1 is skipped, giving name, name (2), name (3).
        if (n == 0)
            tag.clear();
        else if (!firstTag.isEmpty())
            tag = n == 1 ? firstTag : firstTag + QStringLiteral(" (%1)").arg(n);
        else if (n == 1)
            continue;
        else
            tag = QStringLiteral(" (%1)").arg(n);
        const QByteArray component = SafeComponent(name, itemId, tag, maxBytes, true);
        int e = 0;
        if (!file->create(folder, component, &e)) {
            // A taken name moves on to the next candidate; any other error stops at once.
            if (e == EEXIST)
                continue;
            setError(error, e);
            return false;
        }
        if (withSidecar && !sidecar->create(folder, SidecarName(component), &e)) {
            // A file is not kept without its sidecar: it is closed and removed before the next
            // candidate is tried.
            file->close();
            RemoveSavedFile(folder, component);
            if (e == EEXIST)
                continue;
            setError(error, e);
            return false;
        }
        // The next call with the same key starts after this candidate.
        folder.SetFirstUntriedCandidate(run, n + 1);
        if (chosen)
            *chosen = component;
        return true;
    }
    // Later calls with the same key fail at once instead of trying every name again.
    folder.SetFirstUntriedCandidate(run, MaxNameCandidates + 1);
    setError(error, EEXIST);
    return false;
}

// ---- AppleDouble

QByteArray AppleDoubleHeader(const APPLEDOUBLEINFO &info)
{
    // Builds the header alone, 110 bytes long; the fork entry points at offset 110, right after
    // it.
    QByteArray h(AppleDoubleResourceAt, 0);
    putBig32(h, 0, AppleDoubleMagic);
    putBig32(h, 4, AppleDoubleVersion);
    // Bytes 8-23 are the filler, left zero.
    h[24] = char(0);
    // Bytes 24 and 25 hold the entry count, big-endian.
    h[25] = char(AppleDoubleEntries);
    // The fork length is capped so that offset plus length fits in 32 bits: 110 + (UINT32_MAX -
    // 110) = UINT32_MAX.
    const struct {
        uint32_t id, offset, length;
    } entries[AppleDoubleEntries] = {
        {AppleDoubleFinderInfoId, AppleDoubleFinderInfoAt, 32},
        {AppleDoubleFileDatesId, AppleDoubleDatesAt, 16},
        {AppleDoubleResourceForkId, AppleDoubleResourceAt, uint32_t(qMin(info.resourceLength, AppleDoubleMaxResourceLength()))},
    };
    for (int i = 0; i < AppleDoubleEntries; ++i) {
        putBig32(h, AppleDoubleDescriptorsAt + 12 * i, entries[i].id);
        putBig32(h, AppleDoubleDescriptorsAt + 12 * i + 4, entries[i].offset);
        putBig32(h, AppleDoubleDescriptorsAt + 12 * i + 8, entries[i].length);
    }
    std::memcpy(h.data() + AppleDoubleFinderInfoAt, info.finderInfo, 32);
    // The dates go in the order create, modify, backup, access; the access date repeats the modify
    // time.
    putBig32(h, AppleDoubleDatesAt, uint32_t(appleDoubleDate(info.createTime)));
    putBig32(h, AppleDoubleDatesAt + 4, uint32_t(appleDoubleDate(info.modifyTime)));
    putBig32(h, AppleDoubleDatesAt + 8, 0x80000000u);   // never backed up
    putBig32(h, AppleDoubleDatesAt + 12, uint32_t(appleDoubleDate(info.modifyTime)));
    return h;
}

uint64_t AppleDoubleResourceLengthOffset()
{
    // 26 + 12 * 2 + 8 = 58: the length field of the third descriptor, the resource fork, so that
    // the length can be rewritten in place.
    return AppleDoubleDescriptorsAt + 12 * 2 + 8;
}

uint64_t AppleDoubleMaxResourceLength()
{
    return uint64_t(UINT32_MAX) - AppleDoubleResourceAt;
}

bool ParseAppleDouble(const QByteArray &bytes, APPLEDOUBLEINFO *info, QByteArray *resource)
{
    // Rejects anything shorter than the fixed 26 bytes, or with a different magic or version.
    if (bytes.size() < 26 || big32(bytes, 0) != AppleDoubleMagic || big32(bytes, 4) != AppleDoubleVersion)
        return false;
    const int count = (uint8_t(bytes.at(24)) << 8) | uint8_t(bytes.at(25));
    // The count is 16-bit, up to 65535, and every descriptor must lie inside the data before any
    // is read.
    if (26 + qsizetype(count) * 12 > bytes.size())
        return false;
    APPLEDOUBLEINFO out;
    QByteArray fork;
    for (int i = 0; i < count; ++i) {
        const qsizetype at = 26 + qsizetype(i) * 12;
        const uint32_t id = big32(bytes, at);
        const uint64_t offset = big32(bytes, at + 4);
        const uint64_t length = big32(bytes, at + 8);
        // Each entry must lie inside the data. The check is written as a subtraction so that
        // offset + length cannot overflow.
        if (offset > uint64_t(bytes.size()) || length > uint64_t(bytes.size()) - offset)
            return false;
        if (id == AppleDoubleFinderInfoId) {
            // At most 32 bytes are copied, however long the entry says it is.
            std::memcpy(out.finderInfo, bytes.constData() + offset, size_t(qMin<uint64_t>(length, 32)));
        } else if (id == AppleDoubleFileDatesId && length >= 8) {
            // Stored dates are signed and relative to the epoch: a stored 0 gives 946684800 Unix
            // seconds.
            out.createTime = int64_t(int32_t(big32(bytes, qsizetype(offset)))) + AppleDoubleEpoch;
            out.modifyTime = int64_t(int32_t(big32(bytes, qsizetype(offset) + 4))) + AppleDoubleEpoch;
        } else if (id == AppleDoubleResourceForkId) {
            out.resourceLength = length;
            // Other ids are ignored, and a repeated id overwrites the earlier entry.
            fork = bytes.mid(qsizetype(offset), qsizetype(length));
        }
    }
    // The outputs are written only when the whole header has parsed.
    if (info)
        *info = out;
    if (resource)
        *resource = fork;
    return true;
}

// ---- The private folder

namespace {

QTemporaryDir &privateFolder()
{
    // Made once, on first use from any thread; QTemporaryDir makes it 0700
    // under an unpredictable name and removes it at exit. Its path is empty
    // when it could not be made.
    static QTemporaryDir folder;
    return folder;
}

} // namespace

QString PrivateTemporaryFolder()
{
    return privateFolder().path();
}

void RemovePrivateTemporaryFolder()
{
    // Deletes the folder and everything in it now, rather than at exit.
    privateFolder().remove();
}
