/*
 * Converts an IMAGETRAILER to its 512 bytes and back, with every field at a fixed offset and the
 * numbers in the byte order named by the flag at 511. ReadImageTrailerFile takes the file's size
 * and its last 512 bytes. CheckImageTrailerBytes then tests the signature, decodes the bytes, and
 * checks the sector size and that the sectors fit in the file.
 */
#include "media/imagetrailer.h"

#include "media/byteview.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QtEndian>
#include <cstring>

const char ImageSignatureText[] = "MEDIAIMAGEUSINGMORVANEIPODREC";

namespace {

// The offsets follow the field widths: 9 + 128 = 137, 137 + 306 = 443, 443 + 64 = 507 and 507 + 4
// = 511, so the fields fill all 512 bytes.
enum : size_t {
    OffCount = 0, OffKind = 4, OffPlainHfs = 8, OffSourceName = 9, OffSignature = 137,
    OffCreation = 443, OffBps = 507, OffFlag = 511,
};

void put32(QByteArray &out, size_t offset, uint32_t value, bool little)
{
    if (little)
        qToLittleEndian(value, out.data() + offset);
    else
        qToBigEndian(value, out.data() + offset);
}

void getText(const ByteView &in, size_t offset, char *field, size_t width)
{
    in.copy(offset, field, width);
    // The last byte is forced to zero, so a field holds at most width - 1 characters even when the
    // bytes on disk run to its end.
    field[width - 1] = 0;
}

} // namespace

IMAGETRAILER NewImageTrailer()
{
    IMAGETRAILER t;
    std::memset(static_cast<void *>(&t), 0, sizeof t);
    std::memcpy(t.signature, ImageSignatureText, ImageSignatureLength);
    // A little-endian host writes flag 1; ImageTrailerToBytes treats any nonzero flag as
    // little-endian.
    t.byteOrderFlag = HostIsBigEndian ? 0 : 1;
    return t;
}

QByteArray ImageTrailerToBytes(const IMAGETRAILER &t)
{
    const bool little = t.byteOrderFlag != 0;
    QByteArray out(ImageTrailerSize, '\0');
    put32(out, OffCount, t.sectorCount, little);
    put32(out, OffKind, t.kind, little);
    out[int(OffPlainHfs)] = char(t.plainHfs);
    std::memcpy(out.data() + OffSourceName, t.sourceName, sizeof t.sourceName);
    std::memcpy(out.data() + OffSignature, t.signature, sizeof t.signature);
    std::memcpy(out.data() + OffCreation, t.creationText, sizeof t.creationText);
    put32(out, OffBps, t.bytesPerSector, little);
    out[int(OffFlag)] = little ? 1 : 0;
    return out;
}

bool ImageTrailerFromBytes(const char *bytes, size_t length, IMAGETRAILER &t)
{
    if (!bytes || length < size_t(ImageTrailerSize))
        return false;
    const ByteView in(bytes, ImageTrailerSize);
    const uint8_t flag = in.u8(OffFlag);
    if (flag > 1)
        return false;
    std::memset(static_cast<void *>(&t), 0, sizeof t);
    const bool little = flag == 1;
    in.get32(OffCount, !little, t.sectorCount);
    in.get32(OffKind, !little, t.kind);
    t.plainHfs = in.u8(OffPlainHfs);
    getText(in, OffSourceName, t.sourceName, sizeof t.sourceName);
    getText(in, OffSignature, t.signature, sizeof t.signature);
    getText(in, OffCreation, t.creationText, sizeof t.creationText);
    in.get32(OffBps, !little, t.bytesPerSector);
    t.byteOrderFlag = flag;
    return true;
}

ImageTrailerStatus ReadImageTrailerFile(const char *path, IMAGETRAILER &trailer, uint64_t *fileSize)
{
    const uint64_t size = SourceByteSize(path);
    // The size is stored before any check, so a caller has it even when the status is Unreadable.
    if (fileSize)
        *fileSize = size;
    if (size < uint64_t(ImageTrailerSize))
        return ImageTrailerStatus::Unreadable;
    char bytes[ImageTrailerSize];
    if (!ReadFileTail(path, size, bytes, ImageTrailerSize))
        return ImageTrailerStatus::Unreadable;
    return CheckImageTrailerBytes(bytes, size, trailer);
}

ImageTrailerStatus CheckImageTrailerBytes(const char *bytes, uint64_t size, IMAGETRAILER &trailer)
{
    if (size < uint64_t(ImageTrailerSize))
        return ImageTrailerStatus::Unreadable;
    if (std::memcmp(bytes + OffSignature, ImageSignatureText, ImageSignatureLength) != 0)
        return ImageTrailerStatus::NoSignature;
    if (!ImageTrailerFromBytes(bytes, ImageTrailerSize, trailer))
        return ImageTrailerStatus::BadByteOrder;
    const uint32_t bps = trailer.bytesPerSector;
    // x & (x - 1) is zero only for powers of two: 4096 & 4095 = 0, while 1536 & 1535 = 1024.
    if (bps < 512 || bps > 65536 || (bps & (bps - 1)) != 0)
        return ImageTrailerStatus::BadSectorSize;
    // Both factors are below 2^32 and bps below 2^17: the product cannot wrap.
    const uint64_t needed = uint64_t(trailer.sectorCount) * bps + ImageTrailerSize;
    // A file may be longer than needed: 1000 sectors of 512 bytes need 512512 bytes, and only a
    // smaller file fails.
    if (needed > size)
        return ImageTrailerStatus::TooShort;
    return ImageTrailerStatus::Ok;
}
