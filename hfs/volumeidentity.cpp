/*
 * Tells whether two on-disk volume headers come from the same volume by comparing fixed fields
 * listed in tables: first those that name the volume, then, only if all of those agree, those that
 * change with use. VolumeHeaderOnDisk turns the engine's host-order copy back into disk order and
 * checks its signature. NoteMountedVolumeHeader and SetVolumeIdentity both start from that result,
 * and both pass on CompareVolumeHeaders as the comparer for later checks.
 */
#include "hfs/volumeidentity.h"

#include "hfs/hfsondisk.h"
#include "media/byteview.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstring>

namespace {

// A header field as a byte offset and width, with an untranslated name that is translated only
// when a difference is reported.
struct Field {
    size_t offset;
    size_t width;
    const char *name;
};

// Master directory block.
const Field MdbNames[] = {
    {MdbSignature, 2, QT_TRANSLATE_NOOP("VolumeIdentity", "signature")},
    {2, 4, QT_TRANSLATE_NOOP("VolumeIdentity", "creation date")},
    {MdbAlBlkSiz, 4, QT_TRANSLATE_NOOP("VolumeIdentity", "block size")},
    {18, 2, QT_TRANSLATE_NOOP("VolumeIdentity", "block count")},
    {MdbXTExtRec, 12, QT_TRANSLATE_NOOP("VolumeIdentity", "extents file's extents")},
    {MdbCTExtRec, 12, QT_TRANSLATE_NOOP("VolumeIdentity", "catalog file's extents")},
};
// Fields that change while the volume is mounted and written; they are compared only when every
// field of MdbNames matches.
const Field MdbUse[] = {
    {6, 4, QT_TRANSLATE_NOOP("VolumeIdentity", "modification date")},
    {70, 4, QT_TRANSLATE_NOOP("VolumeIdentity", "write count")},
    {34, 2, QT_TRANSLATE_NOOP("VolumeIdentity", "free blocks")},
    {10, 2, QT_TRANSLATE_NOOP("VolumeIdentity", "attributes")},
};

// Volume header.
const Field VhNames[] = {
    {VhSignature, 2, QT_TRANSLATE_NOOP("VolumeIdentity", "signature")},
    {16, 4, QT_TRANSLATE_NOOP("VolumeIdentity", "creation date")},
    {VhBlockSize, 4, QT_TRANSLATE_NOOP("VolumeIdentity", "block size")},
    {VhTotalBlocks, 4, QT_TRANSLATE_NOOP("VolumeIdentity", "block count")},
    {VhExtentsFork + ForkExtents, 64, QT_TRANSLATE_NOOP("VolumeIdentity", "extents file's extents")},
    {VhCatalogFork + ForkExtents, 64, QT_TRANSLATE_NOOP("VolumeIdentity", "catalog file's extents")},
};
const Field VhUse[] = {
    {20, 4, QT_TRANSLATE_NOOP("VolumeIdentity", "modification date")},
    {68, 4, QT_TRANSLATE_NOOP("VolumeIdentity", "write count")},
    {48, 4, QT_TRANSLATE_NOOP("VolumeIdentity", "free blocks")},
    {4, 4, QT_TRANSLATE_NOOP("VolumeIdentity", "attributes")},
};

bool isMdb(const ByteView &bytes)
{
    return bytes.size() >= MasterDirectoryBlockSize && bytes.matches(0, "BD", 2);
}

bool isVolumeHeader(const ByteView &bytes)
{
    return bytes.size() >= 512 && (bytes.matches(0, "H+", 2) || bytes.matches(0, "HX", 2));
}

// Returns the translated names of the fields whose bytes differ. A field that does not fit inside
// either view counts as differing, so a short header can never pass as the same.
template <size_t N> QStringList differing(const Field (&fields)[N], const ByteView &a, const ByteView &b)
{
    QStringList names;
    for (const Field &f : fields) {
        const ByteView x = a.sub(f.offset, f.width);
        const ByteView y = b.sub(f.offset, f.width);
        if (x.isEmpty() || y.isEmpty() || std::memcmp(x.data(), y.data(), f.width) != 0)
            names << QCoreApplication::translate("VolumeIdentity", f.name);
    }
    return names;
}

} // namespace

VolumeMatch CompareVolumeHeaders(const QByteArray &then, const QByteArray &now, QString *what)
{
    const ByteView a(then);
    const ByteView b(now);
    // The kind of header is taken from then alone; now must carry the matching signature.
    const bool mdb = isMdb(a);
    if (!(mdb ? isMdb(b) : isVolumeHeader(b))) {
        if (what)
            *what = QCoreApplication::translate("VolumeIdentity", MdbNames[0].name);
        return VolumeMatch::NoHeader;
    }
    QStringList names = mdb ? differing(MdbNames, a, b) : differing(VhNames, a, b);
    VolumeMatch match = VolumeMatch::Other;
    // Once a naming field differs, only the naming fields are reported and the result is Other.
    // Otherwise the use fields decide between Same and Changed.
    if (names.isEmpty()) {
        names = mdb ? differing(MdbUse, a, b) : differing(VhUse, a, b);
        match = names.isEmpty() ? VolumeMatch::Same : VolumeMatch::Changed;
    }
    if (what)
        *what = names.join(QStringLiteral(", "));
    return match;
}

QByteArray VolumeHeaderOnDisk(const uint8_t *copy, bool plainHfs)
{
    if (!copy)
        return QByteArray();
    // The bytes are copied into the array, so the swap below leaves the engine's copy in host
    // order.
    QByteArray bytes(reinterpret_cast<const char *>(copy), plainHfs ? int(MasterDirectoryBlockSize) : 512);
    uint8_t *p = reinterpret_cast<uint8_t *>(bytes.data());
    // The swaps turn host order back into the big-endian order on disk.
    if (plainHfs)
        SwapMasterDirectoryBlock(p);
    else
        SwapVolumeHeader(p);
    const ByteView view(bytes);
    // The signature is checked only after the swap, because it must be read in disk order.
    return (plainHfs ? isMdb(view) : isVolumeHeader(view)) ? bytes : QByteArray();
}

void NoteMountedVolumeHeader(const QByteArray &path, const uint8_t *copy, bool plainHfs, uint64_t headerByte)
{
    const QByteArray header = VolumeHeaderOnDisk(copy, plainHfs);
    // A copy that holds no header notes nothing.
    if (!header.isEmpty())
        NoteScannedVolume(path, header, headerByte, CompareVolumeHeaders);
}

void SetVolumeIdentity(SOURCESTATE &state, const uint8_t *copy, bool plainHfs, uint64_t headerByte,
                       uint64_t alternateHeaderByte)
{
    const QByteArray header = VolumeHeaderOnDisk(copy, plainHfs);
    // With no header, state is left exactly as it was.
    if (header.isEmpty())
        return;
    state.volumeHeader = header;
    state.headerByte = headerByte;
    state.alternateHeaderByte = alternateHeaderByte;
    // Later checks of this source compare headers through this function.
    state.compareHeaders = CompareVolumeHeaders;
}
