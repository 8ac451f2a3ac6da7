/*
 * Checks that a listing's source path still opens to the file or device that was scanned, and
 * keeps a record of what a scan's source was. OpenSource opens or borrows one descriptor, fills in
 * identity and size through fstat (or BLKGETSIZE64 for a device), and reads the trailer and header
 * bytes through that same descriptor. CheckListingSource compares it with the scanned SOURCESTATE
 * in this order: identity and size, then the trailer's sector bytes or endByte, and then, with
 * sameVolume, checkSameVolume reads volume headers. NoteScannedSource, NoteScannedVolume and
 * ScannedSourceOf share ScannedSourceState under ScannedSourceLock. NoteScannedVolume changes it
 * only after NoteScannedSource has noted the same path.
 */
#include "media/sourcecheck.h"

#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/resultitems.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutexLocker>

#include <cerrno>
#include <limits>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every text here goes through the one translation context "SourceCheck".
QString tr(const char *text)
{
    return QCoreApplication::translate("SourceCheck", text);
}

// Sets *reason when a pointer is given and returns false, so each refusal fits in one return
// statement.
bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

// The source opened read-only: what fstat (and, for a device, its size)
// says of it, and its trailer read from the same open file.
class OpenSource
{
public:
    // Opens the path itself and owns the descriptor. An empty path never reaches open and reports
    // ENOENT, which callers read as "no longer there".
    explicit OpenSource(const QByteArray &path)
    {
        // O_NONBLOCK: a device node of a drive without a medium must not hang.
        m_fd = path.isEmpty() ? -1 : ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        // This is set even when the open fails; the destructor also tests fd >= 0, so nothing is
        // closed then.
        m_owned = true;
        if (m_fd < 0) {
            // errno is read at once, before any later call can overwrite it.
            error = path.isEmpty() ? ENOENT : errno;
            return;
        }
        look();
    }
    // Over a descriptor that the caller keeps open and closes.
    OpenSource(const QByteArray &path, int descriptor) : m_fd(descriptor)
    {
        // m_owned stays false, so the destructor leaves a borrowed descriptor open. A negative
        // descriptor counts as a missing source.
        if (path.isEmpty() || m_fd < 0) {
            error = ENOENT;
            return;
        }
        look();
    }
    ~OpenSource()
    {
        if (m_owned && m_fd >= 0)
            ::close(m_fd);
    }
    OpenSource(const OpenSource &) = delete;
    OpenSource &operator=(const OpenSource &) = delete;

    // A regular file's last 512 bytes, checked as an image trailer.
    ImageTrailerStatus ReadTrailer(IMAGETRAILER &trailer) const
    {
        char bytes[ImageTrailerSize];
        // A failed open, a device, a file shorter than the trailer or a short read each give
        // Unreadable. For example, a 1000-byte file has its bytes 488 to 999 read when the trailer
        // is 512 bytes.
        if (error || !regular || size < ImageTrailerSize
            || ::pread(m_fd, bytes, ImageTrailerSize, off_t(size - ImageTrailerSize)) != ssize_t(ImageTrailerSize))
            return ImageTrailerStatus::Unreadable;
        // The whole file size goes along, so the trailer check can tell a file that is too short
        // from one that is not an image.
        return CheckImageTrailerBytes(bytes, size, trailer);
    }

    // length bytes at offset, all of them below the end; empty otherwise.
    QByteArray ReadAt(uint64_t offset, qsizetype length, uint64_t end) const
    {
        // The test is written as length > end - offset so that it cannot overflow. With end 4096,
        // offset 4000 and length 200, 200 > 96 refuses. An offset beyond off_t's range is refused
        // because pread's offset is signed.
        if (error || length <= 0 || offset > end || uint64_t(length) > end - offset
            || offset > uint64_t(std::numeric_limits<off_t>::max()))
            return QByteArray();
        QByteArray bytes(length, '\0');
        qsizetype done = 0;
        // pread may return fewer bytes than asked, so this loops. EINTR is retried, while end of
        // file (0) or any other error gives an empty result, which callers treat as unreadable.
        while (done < length) {
            const ssize_t got =
                ::pread(m_fd, bytes.data() + done, size_t(length - done), off_t(offset + uint64_t(done)));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return QByteArray();
            done += qsizetype(got);
        }
        return bytes;
    }

    int error = 0;   // errno of a failed open; -1: neither a file nor a device of known size
    bool regular = false;
    // For a regular file, st_size and its st_dev/st_ino. For a block device, the bytes from
    // BLKGETSIZE64 and its st_rdev, with inode left 0.
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;

private:
    void look()
    {
        struct stat st {};
        // A failed fstat leaves known false, which makes error -1 below.
        bool known = ::fstat(m_fd, &st) == 0;
        if (known && S_ISREG(st.st_mode)) {
            regular = true;
            size = uint64_t(st.st_size);
            device = uint64_t(st.st_dev);
            inode = uint64_t(st.st_ino);
        } else if (known && S_ISBLK(st.st_mode)) {
            // A block device whose size ioctl fails is refused like a source of unknown kind.
            known = ::ioctl(m_fd, BLKGETSIZE64, &size) == 0;
            // The node itself may be made anew when the device comes back:
            // the device it stands for is what counts.
            device = uint64_t(st.st_rdev);
        } else {
            // Directories, pipes and character devices all end up here.
            known = false;
        }
        if (!known)
            error = -1;
    }

    int m_fd = -1;
    bool m_owned = false;
};

} // namespace

// Computes (firstSector + sectorCount) * sectorSize and checks both the sum and the product for
// overflow. For example, 2048 + 10 sectors of 512 bytes give 1,053,696. A sectorSize of 0 gives 0
// and skips the division.
uint64_t VolumeEndByte(uint64_t firstSector, uint64_t sectorCount, uint64_t sectorSize)
{
    const uint64_t sectors = firstSector + sectorCount;
    if (sectors < firstSector || (sectorSize && sectors > UINT64_MAX / sectorSize))
        return UINT64_MAX;
    return sectors * sectorSize;
}

// Uses VolumeEndByte with a count of 0 to get the find's first byte, then adds dataSize. With
// startSector 100 and 512-byte sectors that is 51200, plus a dataSize of 1000 gives 52200;
// UINT64_MAX marks an overflow at either step.
uint64_t RawFindEndByte(const ITEMINFO &info, uint64_t sectorSize)
{
    const uint64_t start = VolumeEndByte(info.startSector, 0, sectorSize);
    if (start == UINT64_MAX || info.dataSize > UINT64_MAX - start)
        return UINT64_MAX;
    return start + info.dataSize;
}

// The record must be top level (parentId 0), of an image kind, and carry exactly this device path.
bool IsImageRecordOf(const DRIVEINFO &record, const QByteArray &path)
{
    return record.parentId == 0 && IsImageKind(record.kind)
           && TextField(record.devicePath) == path;
}

namespace {

// With sameVolume: the image and the volume must be those that were
// scanned. bytes is where the listing's readable bytes end now.
bool checkSameVolume(const LISTINGSOURCE &source, const OpenSource &now, const IMAGETRAILER *trailer,
                     uint64_t bytes, QString *reason, QString *note)
{
    const QString name = QFile::decodeName(source.path);
    const SOURCESTATE &then = source.scanned;
    // The creation text is compared first and only when one was kept: a missing trailer now, or a
    // different text, refuses.
    if (!then.imageCreation.isEmpty()) {
        if (!trailer)
            return fail(reason, tr("The image %1 no longer ends in its image trailer: it has been cut short "
                                   "or replaced.")
                                    .arg(name));
        const QByteArray created = TextField(trailer->creationText);
        if (created != then.imageCreation)
            return fail(reason, tr("The image %1 was created on %2, but the image that was scanned was created "
                                   "on %3: it is not the image that was scanned.")
                                    .arg(name, QString::fromLatin1(created), QString::fromLatin1(then.imageCreation)));
    }
    // With no header or no way to compare headers, the trailer check is all that can be done.
    if (then.volumeHeader.isEmpty() || !then.compareHeaders)
        return true;

    // The header where the scan found it; for a resumed scan, which does
    // not say which of the two it was, the alternate one when the first
    // holds none, as the mount goes on to it.
    QString what;
    VolumeMatch match = VolumeMatch::NoHeader;
    bool readable = false;
    // UINT64_MAX marks a place with no header, as NoteScannedVolume sets for the alternate one. An
    // unreadable place, or one reaching past bytes, is skipped, and the first result other than
    // NoHeader ends the loop.
    for (const uint64_t at : {then.headerByte, then.alternateHeaderByte}) {
        const QByteArray header = at == UINT64_MAX ? QByteArray() : now.ReadAt(at, then.volumeHeader.size(), bytes);
        if (header.isEmpty())
            continue;
        QString differs;
        const VolumeMatch found = then.compareHeaders(then.volumeHeader, header, &differs);
        // The text of what differs is kept from the result that decided, or from the first
        // readable place when both say NoHeader.
        if (found != VolumeMatch::NoHeader || !readable)
            what = differs;
        readable = true;
        match = found;
        if (found != VolumeMatch::NoHeader)
            break;
    }
    if (!readable)
        return fail(reason, tr("The volume header on %1 cannot be read, so it cannot be told whether the source "
                               "still holds the volume that was scanned.")
                                .arg(name));
    // A header of another volume and no header at all are refused alike: either way the source
    // does not hold the scanned volume.
    if (match == VolumeMatch::Other || match == VolumeMatch::NoHeader)
        return fail(reason, tr("The source %1 does not hold the volume that was scanned (these differ: %2): "
                               "another disk or image of the same size has taken its place.")
                                .arg(name, what));
    // Changed passes; only the note tells the caller.
    if (match == VolumeMatch::Changed && note)
        *note = tr("The volume on %1 has changed since it was scanned (these differ: %2): it has been mounted or "
                   "written since. It is still the volume that was scanned; its files are read as they are now.")
                    .arg(name, what);
    return true;
}

} // namespace

bool CheckListingSource(const LISTINGSOURCE &source, QString *reason, QString *note)
{
    // Cleared first, so a text from an earlier call never carries over to a source that passes.
    if (note)
        note->clear();
    const QString name = QFile::decodeName(source.path);
    if (source.path.isEmpty())
        return fail(reason, tr("No source is known for these files."));

    const OpenSource now(source.path);
    // These two errnos mean the path itself is gone; any other errno is reported with its own
    // text.
    if (now.error == ENOENT || now.error == ENOTDIR)
        return fail(reason, tr("The source %1 is no longer there: it has been moved, renamed or deleted, "
                               "or the device is no longer attached.")
                                .arg(name));
    if (now.error > 0)
        return fail(reason, tr("The source %1 cannot be opened: %2.")
                                .arg(name, QString::fromLocal8Bit(std::strerror(now.error))));
    if (now.error < 0)
        return fail(reason, tr("The source %1 is neither a disk image nor a device whose size can be read.")
                                .arg(name));

    const SOURCESTATE &then = source.scanned;
    // The scanned state counts only for the very path it was taken from.
    const bool known = !then.path.isEmpty() && then.path == source.path;
    // When identityKnown is false (a state taken from a scan file's drive record), identity can
    // never match and the fast path below is not taken.
    const bool sameIdentity = known && then.identityKnown && then.device == now.device && then.inode == now.inode;
    const bool volumeKnown = source.sameVolume && (!then.imageCreation.isEmpty() || !then.volumeHeader.isEmpty());
    // The usual case reads nothing: the file or device that was scanned, of
    // the size it had (and, when its volume is to be told, only its header).
    if (sameIdentity && then.fileBytes == now.size && !volumeKnown)
        return true;

    // Starts as the whole size and becomes the trailer's sector bytes when a trailer is found,
    // e.g. 1000 sectors × 512 = 512000, with the trailer lying after them.
    uint64_t bytes = now.size;
    bool trailerFound = false;
    IMAGETRAILER trailer{};
    if (now.regular) {
        const ImageTrailerStatus status = now.ReadTrailer(trailer);
        if (status == ImageTrailerStatus::Ok) {
            // The sectors end where the trailer begins.
            bytes = uint64_t(trailer.sectorCount) * trailer.bytesPerSector;
            trailerFound = true;
        } else if (source.image) {
            if (status == ImageTrailerStatus::TooShort)
                return fail(reason, tr("The image %1 has been cut short: it holds %2 bytes, fewer than its "
                                       "trailer counts.")
                                        .arg(name)
                                        .arg(now.size));
            return fail(reason, tr("The image %1 no longer ends in its image trailer: it has been cut short "
                                   "or replaced.")
                                    .arg(name));
        }
    }

    // A mismatch is refused only when identities were recorded, and after that only the byte
    // counts are compared.
    if (known) {
        // Whatever the listing reads: a source already cut short inside its
        // volume when it was scanned is still the source that was scanned.
        if (then.identityKnown && !sameIdentity)
            return fail(reason, source.copying ? tr("The source %1 is not the one being copied: another file or "
                                                    "device has taken its place.")
                                                     .arg(name)
                                               : tr("The source %1 is not the one that was scanned: another file "
                                                    "or device has taken its place.")
                                                     .arg(name));
        if (bytes != then.bytes) {
            if (trailerFound && !source.copying)
                return fail(reason, tr("The image %1 holds %2 bytes of sectors, but it held %3 when it was "
                                       "scanned: it is not the image that was scanned.")
                                        .arg(name)
                                        .arg(bytes)
                                        .arg(then.bytes));
            if (source.copying)
                return fail(reason, tr("The source %1 holds %2 bytes, but it held %3 when the copy began: it has "
                                       "been cut short or replaced.")
                                        .arg(name)
                                        .arg(bytes)
                                        .arg(then.bytes));
            return fail(reason, tr("The source %1 holds %2 bytes, but it held %3 when it was scanned: it has "
                                   "been cut short or replaced.")
                                    .arg(name)
                                    .arg(bytes)
                                    .arg(then.bytes));
        }
    } else if (trailerFound && source.endByte > bytes) {
        // With no usable scanned state, the source must reach endByte: its sector bytes when it
        // has a trailer, otherwise its whole size.
        return fail(reason, tr("The image %1 holds %2 bytes of sectors, but the scanned volume needs %3: "
                               "it is not the image that was scanned.")
                                .arg(name)
                                .arg(bytes)
                                .arg(source.endByte));
    } else if (!trailerFound && now.size < source.endByte) {
        return fail(reason, tr("The source %1 holds %2 bytes, but the scanned volume needs %3: it has been cut "
                               "short or replaced.")
                                .arg(name)
                                .arg(now.size)
                                .arg(source.endByte));
    }
    // Comes last, so the header reads stay below the byte count checked above.
    if (source.sameVolume)
        return checkSameVolume(source, now, trailerFound ? &trailer : nullptr, bytes, reason, note);
    return true;
}

bool SourceLostAfterFailedRead(const LISTINGSOURCE &source, int error, QString *reason)
{
    // These errors mean the device is gone, so no reopen is tried. Any other error (EIO, or 0 at
    // the end) reopens and rechecks the source, and the read is a loss only if that check refuses.
    if (error == ENXIO || error == ENODEV) {
        if (reason)
            *reason = tr("The source %1 is no longer there: reading it fails with \"%2\".")
                          .arg(QFile::decodeName(source.path), QString::fromLocal8Bit(std::strerror(error)));
        return true;
    }
    return !CheckListingSource(source, reason);
}

namespace {

SOURCESTATE sourceStateOf(const QByteArray &path, const OpenSource &now)
{
    SOURCESTATE state;
    // Any open, stat or size failure leaves the path empty, which marks "nothing known".
    if (now.error)
        return state;
    state.path = path;
    state.bytes = now.size;
    state.identityKnown = true;
    state.device = now.device;
    state.inode = now.inode;
    state.fileBytes = now.size;
    IMAGETRAILER trailer{};
    // A device never gives a trailer here, so its bytes stay its whole size.
    if (now.ReadTrailer(trailer) == ImageTrailerStatus::Ok) {
        state.bytes = uint64_t(trailer.sectorCount) * trailer.bytesPerSector;
        state.imageCreation = TextField(trailer.creationText);
    }
    return state;
}

} // namespace

SOURCESTATE ReadSourceState(const QByteArray &path)
{
    // The temporary OpenSource lives until the end of this statement, so its own descriptor is
    // closed only after the state is read.
    return sourceStateOf(path, OpenSource(path));
}

SOURCESTATE ReadSourceState(const QByteArray &path, int descriptor)
{
    return sourceStateOf(path, OpenSource(path, descriptor));
}

SOURCESTATE NoteScannedSource(const QByteArray &path, const SOURCESTATE *reference)
{
    SOURCESTATE noted = ReadSourceState(path);
    if (reference && !path.isEmpty()) {
        // With the same path, when the source cannot be looked at or now holds another byte count,
        // the scan file's state is taken whole, so later checks compare against what the scan file
        // says.
        if (reference->path == path && (noted.path.isEmpty() || noted.bytes != reference->bytes)) {
            // Otherwise the identity seen now is kept, and only the image and volume facts are
            // taken from the reference.
            noted = *reference;
        } else if (!noted.path.isEmpty()) {
            // Checked later against what was scanned, not against what is
            // there now.
            if (!reference->imageCreation.isEmpty())
                noted.imageCreation = reference->imageCreation;
            if (!reference->volumeHeader.isEmpty()) {
                noted.volumeHeader = reference->volumeHeader;
                noted.headerByte = reference->headerByte;
                noted.alternateHeaderByte = reference->alternateHeaderByte;
                noted.compareHeaders = reference->compareHeaders;
            }
        }
    }
    // The source is read before the lock is taken, so file access never holds up other users of
    // the noted state.
    QMutexLocker lock(&ScannedSourceLock);
    ScannedSourceState = noted;
    return noted;
}

void NoteScannedVolume(const QByteArray &path, const QByteArray &header, uint64_t headerByte,
                       VolumeHeaderCompare compare)
{
    QMutexLocker lock(&ScannedSourceLock);
    if (path.isEmpty() || ScannedSourceState.path != path)
        return;
    ScannedSourceState.volumeHeader = header;
    ScannedSourceState.headerByte = headerByte;
    // The header was found at a known byte, so no alternate place is tried later.
    ScannedSourceState.alternateHeaderByte = UINT64_MAX;
    ScannedSourceState.compareHeaders = compare;
}

SOURCESTATE ScannedSourceOf(const QByteArray &path)
{
    QMutexLocker lock(&ScannedSourceLock);
    // A copy is returned while the lock is held; another path gets an empty state.
    return !path.isEmpty() && ScannedSourceState.path == path ? ScannedSourceState : SOURCESTATE();
}

bool OpenChosenFile(QFile &file, const QString &path, QString *reason)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps open from waiting, for instance on a named pipe, before fstat can turn it
    // away.
    const int fd = native.isEmpty() ? -1 : ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = native.isEmpty() ? ENOENT : errno;
        return fail(reason, QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        ::close(fd);
        return fail(reason, tr("it is neither a regular file nor a block device"));
    }
    // Clears O_NONBLOCK so later reads block as usual; if F_GETFL fails, the flag stays set.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // With AutoCloseHandle the QFile owns the descriptor from here on; only a failed open closes
    // it here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(reason, file.errorString());
    }
    return true;
}
