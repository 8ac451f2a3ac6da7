/*
 * Sizes camera raw files by reading their TIFF structures through TiffReader. Each finder checks
 * the byte order, the header or the model text, then follows IFDs and their tags to the strip or
 * JPEG that ends the file. The file's size is that item's offset plus its length, and the preview
 * is another JPEG or strip. ctx.dataSize is always set from sumOf, so it never exceeds 0x7FFFFFFF,
 * and no finder writes ctx until the size has been found.
 */
#include "raw/finders/camera.h"

#include "raw/finders/findertools.h"
#include "raw/finders/tiff.h"

#include <cstdint>

namespace {

// Sizes these formats can have (the sums are 32-bit in their files).
constexpr uint64_t LargestSize = 0x7FFFFFFF;

// The sum is taken in 64 bits so it cannot wrap. For example, 0x7FFFFFF0 + 0x20 = 0x80000010 is
// over the limit and is refused, and size is left unchanged.
bool sumOf(uint32_t a, uint32_t b, uint64_t &size)
{
    const uint64_t sum = uint64_t(a) + b;
    if (sum > LargestSize)
        return false;
    size = sum;
    return true;
}

uint64_t tableOffset(const TiffIfd &ifd, const TiffEntry &entry)
{
    // The entry's position expressed as a distance from the table's first entry. This is the form
    // the search-start argument of findTagAndType takes below.
    return entry.position - ifd.firstEntry();
}

// Compression/SHORT, then JPEGInterchangeFormat/LONG, then its length/LONG,
// each searched from where the one before it stands.
bool findJpegSeries(TiffReader &tiff, const TiffIfd &ifd, uint32_t &offset, uint32_t &length)
{
    TiffEntry compression, jpegOffset, jpegLength;
    // A tag that is missing or has another type fails the whole series, and offset and length are
    // then left untouched.
    if (!tiff.findTagAndType(ifd, TiffCompression, TiffShort, compression)
        || !tiff.findTagAndType(ifd, TiffJpegOffset, TiffLong, jpegOffset, tableOffset(ifd, compression))
        || !tiff.findTagAndType(ifd, TiffJpegLength, TiffLong, jpegLength, tableOffset(ifd, jpegOffset)))
        return false;
    offset = jpegOffset.value;
    length = jpegLength.value;
    return true;
}

} // namespace

bool FindPefSize(SizeFinderContext &ctx)
{
    TiffReader tiff(ctx);
    tiff.setLimit(JpegWindow);
    uint32_t ifd0Offset = 0;
    TiffIfd ifd0;
    // FindPefSize accepts big-endian files only, while FindSr2Size below accepts little-endian
    // ones only.
    if (!tiff.readHeader(ifd0Offset) || !tiff.bigEndian() || !tiff.readIfd(ifd0Offset, ifd0))
        return false;
    TiffEntry model;
    // Six bytes are compared, at the offset held in the model entry.
    if (!tiff.findTagAndType(ifd0, TiffModel, TiffAscii, model) || !tiff.textAt(model.value, "PENTAX", 6))
        return false;

    // IFD1 holds the preview JPEG, IFD2 the full-size one, which ends the file.
    TiffIfd ifd1, ifd2;
    uint32_t previewOffset = 0;
    uint32_t previewLength = 0;
    uint32_t jpegOffset = 0;
    uint32_t jpegLength = 0;
    if (!tiff.nextIfdForward(ifd0, ifd1) || !findJpegSeries(tiff, ifd1, previewOffset, previewLength)
        || !tiff.nextIfdForward(ifd1, ifd2) || !findJpegSeries(tiff, ifd2, jpegOffset, jpegLength))
        return false;
    uint64_t size = 0;
    if (!sumOf(jpegOffset, jpegLength, size))
        return false;

    ctx.dataSize = size;
    ctx.previewOffset = previewOffset;
    ctx.previewLength = previewLength;
    return true;
}

bool FindSr2Size(SizeFinderContext &ctx)
{
    TiffReader tiff(ctx);
    tiff.setLimit(JpegWindow);
    uint32_t ifd0Offset = 0;
    TiffIfd ifd0;
    // The byte order must be little-endian.
    if (!tiff.readHeader(ifd0Offset) || tiff.bigEndian() || !tiff.readIfd(ifd0Offset, ifd0))
        return false;

    // IFD0, in this order: Compression, Model (DSC-R...), SubIFDs, the
    // preview JPEG's offset and length.
    TiffEntry compression, model, subIfds, jpegOffset, jpegLength;
    if (!tiff.findTagAndType(ifd0, TiffCompression, TiffShort, compression)
        || !tiff.findTagAndType(ifd0, TiffModel, TiffAscii, model, tableOffset(ifd0, compression))
        || !tiff.textAt(model.value, "DSC-R", 5))
        return false;
    if (!tiff.findTagAndType(ifd0, TiffSubIfds, TiffLong, subIfds, tableOffset(ifd0, model))
        || !tiff.findTagAndType(ifd0, TiffJpegOffset, TiffLong, jpegOffset, tableOffset(ifd0, subIfds))
        || !tiff.findTagAndType(ifd0, TiffJpegLength, TiffLong, jpegLength, tableOffset(ifd0, jpegOffset)))
        return false;

    // The SubIFD: Compression, then the raw strip, which ends the file.
    TiffIfd raw;
    TiffEntry rawCompression, offsets, counts;
    // The SubIFDs entry's value is used directly as the offset of the IFD to read.
    if (!tiff.readIfd(subIfds.value, raw) || !tiff.findTagAndType(raw, TiffCompression, TiffShort, rawCompression)
        || !tiff.findTagAndType(raw, TiffStripOffsets, TiffLong, offsets, tableOffset(raw, rawCompression))
        || !tiff.findTagAndType(raw, TiffStripByteCounts, TiffLong, counts, tableOffset(raw, offsets)))
        return false;
    uint64_t size = 0;
    // For example, strip offset 0x20000 plus byte count 0x1000000 gives a size of 0x1020000.
    if (!sumOf(offsets.value, counts.value, size))
        return false;

    ctx.dataSize = size;
    ctx.previewOffset = jpegOffset.value;
    ctx.previewLength = jpegLength.value;
    return true;
}

bool FindOrfSize(SizeFinderContext &ctx)
{
    if (ctx.aborted())
        return false;
    const ByteView head = ctx.bytes.view(0, 8);
    if (!head.matches(0, "IIRO", 4) && !head.matches(0, "IIRS", 4))
        return false;
    TiffReader tiff(ctx);
    tiff.setBigEndian(false);
    TiffIfd ifd0;
    // The IFD0 offset is the little-endian word at byte 4 of the header; the rest of the TIFF
    // header is not checked.
    if (!tiff.readIfd(head.le32(4), ifd0))
        return false;

    TiffEntry offsets, counts, exif;
    uint64_t countsAt = 0;
    // The byte counts are searched from the start, and their position is recorded so that the Exif
    // IFD entry is looked for only past it.
    if (!tiff.walkFor(ifd0, TiffStripOffsets, offsets)
        || !tiff.walkFor(ifd0, TiffStripByteCounts, counts, 0, &countsAt)
        || !tiff.walkFor(ifd0, TiffExifIfd, exif, countsAt + 1))
        return false;
    uint32_t lastOffset = 0;
    uint32_t lastCount = 0;
    uint64_t size = 0;
    // The last strip's offset plus its count is the size, so every strip is taken to lie before
    // the last one.
    if (!tiff.lastValue(offsets, lastOffset) || !tiff.lastValue(counts, lastCount)
        || !sumOf(lastOffset, lastCount, size))
        return false;
    ctx.dataSize = size;
    // The preview is cleared first, so a maker note that cannot be read still leaves a measured
    // file with no preview.
    ctx.previewOffset = 0;
    ctx.previewLength = 0;

    // Measured; the preview is the thumbnail the maker note's first entry
    // (tag 0x0100) points at, if it does.
    TiffIfd exifIfd;
    TiffEntry note;
    if (tiff.readIfd(exif.number, exifIfd) && tiff.walkFor(exifIfd, TiffMakerNote, note)) {
        const ByteView first = ctx.bytes.view(uint64_t(note.value) + 10, 12);
        // The bytes 00 01 are tag 0x0100 in little-endian order. Bytes 4 to 7 of the entry give
        // the length and bytes 8 to 11 the offset.
        if (first.matches(0, "\x00\x01", 2)) {
            ctx.previewLength = first.le32(4);
            ctx.previewOffset = first.le32(8);
        }
    }
    return true;
}

bool FindCr2Size(SizeFinderContext &ctx)
{
    if (ctx.aborted())
        return false;
    const ByteView head = ctx.bytes.view(0, 12);
    // Requires the little-endian TIFF magic plus "CR", 2, 0 at byte 8.
    if (!head.matches(0, "II*\0", 4) || !head.matches(8, "CR\x02\x00", 4))
        return false;
    TiffReader tiff(ctx);
    tiff.setBigEndian(false);

    // IFD0 only leads to IFD1, which holds the preview.
    TiffIfd ifd0, ifd;
    TiffEntry jpegOffset, jpegLength;
    if (!tiff.readIfd(head.le32(4), ifd0) || !tiff.nextIfdForward(ifd0, ifd)
        || !tiff.findTag(ifd, TiffJpegOffset, jpegOffset) || !tiff.findTag(ifd, TiffJpegLength, jpegLength))
        return false;

    // The chain from IFD1, five IFDs at most: the last one holds the raw data.
    for (int depth = 1; depth <= 5; ++depth) {
        uint32_t next = 0;
        // A chain whose next-IFD link cannot be read rejects the file.
        if (!tiff.nextIfd(ifd, next))
            return false;
        // A next offset of zero marks the last IFD in the chain, whose strip ends the file.
        if (next == 0) {
            TiffEntry offsets, counts;
            uint64_t size = 0;
            if (!tiff.findTag(ifd, TiffStripOffsets, offsets) || !tiff.findTag(ifd, TiffStripByteCounts, counts)
                || !sumOf(offsets.number, counts.number, size))
                return false;
            ctx.dataSize = size;
            ctx.previewOffset = jpegOffset.number;
            ctx.previewLength = jpegLength.number;
            return true;
        }
        TiffIfd following;
        if (!tiff.nextIfdForward(ifd, following))
            return false;
        ifd = following;
    }
    // A chain still going after five IFDs is rejected.
    return false;
}

bool FindKodakSize(SizeFinderContext &ctx)
{
    if (ctx.aborted())
        return false;
    const char *maker = nullptr;
    uint64_t makerLength = 0;
    // The variant selects which text the model entry must start with, and makerLength counts the
    // bytes compared, a trailing space included.
    switch (ctx.variant) {
    case 1: maker = "KODAK DC25"; makerLength = 10; break;
    case 2: maker = "DCS Pro "; makerLength = 8; break;
    case 3: maker = "Kodak"; makerLength = 5; break;
    default: return false;
    }

    TiffReader tiff(ctx);
    tiff.setBigEndian(true);
    uint32_t ifd0Offset = 0;
    TiffIfd ifd0;
    // The IFD0 offset is read big-endian from byte 4; the first four bytes are not checked here.
    if (!ctx.bytes.view(0, 8).be32(4, ifd0Offset) || !tiff.readIfd(ifd0Offset, ifd0))
        return false;

    TiffEntry subfile, entry, model, subIfds;
    if (!tiff.findTag(ifd0, TiffNewSubfileType, subfile))
        return false;
    // When IFD0's subfile type is 1, it must also carry compression, strip offsets and strip byte
    // counts. entry serves only as scratch for these checks.
    if (subfile.number == 1
        && (!tiff.findTag(ifd0, TiffCompression, entry) || !tiff.findTag(ifd0, TiffStripOffsets, entry)
            || !tiff.findTag(ifd0, TiffStripByteCounts, entry)))
        return false;
    if (!tiff.findTag(ifd0, TiffModel, model) || !tiff.findTag(ifd0, TiffSubIfds, subIfds))
        return false;
    const ByteView text = tiff.view(model.value, 10);
    if (!text.matches(0, maker, makerLength))
        return false;

    // One SubIFD, or an array whose second element is the preview and whose
    // last is the raw image.
    uint32_t previewIfd = subIfds.number;
    uint32_t lastIfd = 0;
    // With a single SubIFD, the entry's number is that IFD's offset and serves as the preview.
    const bool several = subIfds.count > 1;
    if (several && (!tiff.element(subIfds, 1, previewIfd) || !tiff.lastElement(subIfds, lastIfd)))
        return false;

    TiffIfd preview;
    TiffEntry offsets, counts;
    uint64_t size = 0;
    if (!tiff.readIfd(previewIfd, preview) || !tiff.findTag(preview, TiffNewSubfileType, entry)
        || !tiff.findTag(preview, TiffStripOffsets, offsets) || !tiff.findTag(preview, TiffStripByteCounts, counts)
        || !sumOf(offsets.number, counts.number, size))
        return false;
    // A provisional size that ends at the preview strip. The preview is taken from the file's
    // start up to that end, and the size fits in 32 bits because sumOf caps it.
    ctx.dataSize = size;
    ctx.previewOffset = 0;
    ctx.previewLength = uint32_t(size);

    // Measured; the last SubIFD's strip, when it can be read, ends the file.
    // A last SubIFD that the source's end cuts, or that lies past it (the
    // copy ended in the raw strip before it), says the file goes on.
    if (!several)
        return true;
    TiffIfd last;
    if (!tiff.readIfd(lastIfd, last))
        return tiff.ifdCutBySourceEnd(lastIfd) ? ctx.cutAtSourceEnd() : true;
    // Only a readable raw strip replaces the provisional size; when its tags are missing, the
    // preview's end stays.
    if (tiff.findTag(last, TiffStripOffsets, offsets) && tiff.findTag(last, TiffStripByteCounts, counts)
        && sumOf(offsets.number, counts.number, size)) {
        ctx.dataSize = size;
        ctx.previewLength = uint32_t(size);
    }
    return true;
}
