#include "raw/finders/tiffraw.h"

#include "raw/finders/findertools.h"
#include "raw/finders/jpeg.h"
#include "raw/finders/tiff.h"

#include <algorithm>
#include <array>

namespace {

constexpr uint64_t RawWindowSectors = 512;   // what these finders read from the file's start
constexpr uint64_t StripIfdSectors = 100;    // what the strip readers read from an IFD's sector
constexpr uint32_t ListSize = 512;           // entries of each strip list
// SubIFDs followed per file: each adds at least one strip to lists of 512.
constexpr uint32_t LargestSubIfdArray = ListSize;

void readStripList(SizeFinderContext &ctx, uint64_t ifdOffset, bool bigEndian, uint16_t stripTag,
                   uint16_t tileTag, std::array<uint32_t, 512> &list, uint32_t &count)
{
    const uint64_t ss = ctx.sectorSize;
    const uint64_t bufferStart = (ifdOffset / ss) * ss;
    TiffReader tiff(ctx);
    tiff.setBigEndian(bigEndian);
    const ByteView buffer = ctx.bytes.viewUpTo(bufferStart, StripIfdSectors * ss);
    if (buffer.isEmpty()) {
        // An IFD past the source's end (the copy ended in the image data
        // before it) says the file goes on there; an unreadable one adds
        // nothing.
        if (tiff.ifdCutBySourceEnd(ifdOffset))
            ctx.scratch.stripsCut = true;
        return;
    }
    const uint64_t bufferEnd = bufferStart + buffer.size();
    tiff.setLimit(bufferEnd);

    // Entries from the IFD's first one on, as far as the bytes read reach,
    // up to the first with either tag.
    TiffIfd ifd;
    ifd.offset = ifdOffset;
    ifd.count = uint32_t(std::min<uint64_t>((bufferEnd - std::min(bufferEnd, ifdOffset + 2)) / 12, UINT32_MAX));
    ifd.table = buffer.from(ifdOffset + 2 - bufferStart);
    // Where the bytes read would end in a source that went on: what the
    // source's end cuts before there is cut from the file.
    const uint64_t windowEnd = bufferStart + StripIfdSectors * ss;
    const uint64_t rest = ctx.remainingBytes();
    for (uint64_t i = 0; i < ifd.count; ++i) {
        if (ctx.aborted())
            return;
        TiffEntry entry;
        if (!tiff.entryAt(ifd, i, entry))
            break;
        if (entry.tag != stripTag && entry.tag != tileTag)
            continue;
        // The values in the entry itself, or the array they point at, as
        // far as it lies in the bytes read and the list has room.
        const uint64_t size = TiffTypeSize(entry.type);
        for (uint64_t k = 0; k < entry.count && count < ListSize; ++k) {
            uint32_t value = 0;
            if (!entry.fitsInEntry() && uint64_t(entry.value) < bufferStart)
                break;
            if (!tiff.element(entry, k, value)) {
                const uint64_t at = uint64_t(entry.value) + k * size;
                if (!entry.fitsInEntry() && entry.value <= rest && at + size <= windowEnd
                    && ctx.pastSourceEnd(at, size))
                    ctx.scratch.stripsCut = true;
                break;
            }
            list[count++] = value;
        }
        return;
    }
    // No entry with either tag among those held: the IFD's entries may go
    // on past the source's end, or the IFD lies past it.
    if (rest < windowEnd && tiff.ifdCutBySourceEnd(ifdOffset))
        ctx.scratch.stripsCut = true;
}

bool isSony(const ByteView &text)
{
    return text.matches(0, "DSLR-A200", 9) || text.matches(0, "DSLR-A700", 9);
}

bool tiffRawSize(SizeFinderContext &ctx, uint32_t variant)
{
    SizeFinderScratch &s = ctx.scratch;
    s.stripOffsets.fill(0);
    s.stripLengths.fill(0);
    s.stripOffsetCount = 0;
    s.stripLengthCount = 0;
    s.stripsCut = false;

    TiffReader tiff(ctx);
    uint32_t ifd0Offset = 0;
    if (!tiff.readHeader(ifd0Offset))
        return false;
    // The bytes read: the first 512 sectors, or, when IFD0 lies beyond
    // them, up to the end of the 512 sectors from IFD0's sector. Offsets are
    // the file's in both cases.
    const uint64_t ss = ctx.sectorSize;
    uint64_t windowEnd = RawWindowSectors * ss;
    if (uint64_t(ifd0Offset) + 2 > windowEnd)
        windowEnd = (ifd0Offset / ss) * ss + RawWindowSectors * ss;
    tiff.setLimit(windowEnd);
    TiffIfd ifd0;
    if (!tiff.readIfd(ifd0Offset, ifd0, true))
        return false;

    // A DNG whose IFD0 follows its data ends right after that IFD.
    TiffEntry version;
    const bool dng = tiff.walkFor(ifd0, TiffDngVersion, version);
    if (variant == 0 && !dng)
        return false;
    if (dng && ifd0Offset > 8) {
        ctx.dataSize = uint64_t(ifd0Offset) + 12 * uint64_t(ifd0.count) + 512;
        return true;
    }

    bool epson = false;
    bool subImages = false;
    for (uint64_t i = 0; i < ifd0.count; ++i) {
        if (ctx.aborted())
            return false;
        TiffEntry e;
        if (!tiff.entryAt(ifd0, i, e))
            break;
        bool endWalk = false;
        switch (e.tag) {
        case TiffStripOffsets:
        case TiffTileOffsets:
        case TiffStripByteCounts:
        case TiffTileByteCounts: {
            if (!e.fitsInEntry())
                break;
            const bool offsets = e.tag == TiffStripOffsets || e.tag == TiffTileOffsets;
            std::array<uint32_t, 512> &list = offsets ? s.stripOffsets : s.stripLengths;
            uint32_t &count = offsets ? s.stripOffsetCount : s.stripLengthCount;
            if (count >= ListSize) {
                endWalk = true;
                break;
            }
            for (uint64_t k = 0; k < e.count && count < ListSize; ++k) {
                uint32_t value = 0;
                if (tiff.element(e, k, value))
                    list[count++] = value;
            }
            break;
        }
        case TiffModel:
            if (e.count > 4) {
                const ByteView text = tiff.view(e.value, 9);
                if (text.isEmpty() || (isSony(text) && variant != 1))
                    endWalk = true;
            }
            break;
        case TiffJpegOffset:
            ctx.previewOffset = e.number;
            break;
        case TiffJpegLength:
            ctx.previewLength = e.number;
            break;
        case TiffImageDescription:
            if (e.count > 4) {
                const ByteView text = tiff.view(e.value, 10);
                if (text.isEmpty())
                    return false;
                if (text.matches(0, "EPSON DSC ", 10)) {
                    if (variant != 2)
                        return false;
                    epson = true;
                }
            }
            break;
        case TiffSubIfds: {
            if (variant == 2 && !epson) {
                endWalk = true;
                break;
            }
            const uint32_t subCount = std::min(e.count, LargestSubIfdArray);
            for (uint32_t k = 0; k < subCount; ++k) {
                uint32_t sub = e.number;
                if (e.count > 1 && !tiff.view(uint64_t(e.value) + 4 * uint64_t(k), 4).get32(0, tiff.bigEndian(), sub)) {
                    // SubIFD offsets that the source's end cuts.
                    const uint64_t at = uint64_t(e.value) + 4 * uint64_t(k);
                    if (e.value > ctx.remainingBytes() || at + 4 > tiff.limit() || !ctx.pastSourceEnd(at, 4))
                        return false;
                    s.stripsCut = true;
                    break;
                }
                ReadTiffStripOffsets(ctx, sub, tiff.bigEndian());
                ReadTiffStripCounts(ctx, sub, tiff.bigEndian());
            }
            subImages = true;
            break;
        }
        default:
            break;
        }
        if (endWalk)
            break;
    }
    if (!subImages)
        return false;
    if (s.stripsCut) {
        // Strips past the source's end: the compressed data goes on past it.
        FindJpegEndMarker(ctx, variant);
        return ctx.cutAtSourceEnd();
    }
    bool ended = false;
    const uint64_t size = FindJpegEndMarker(ctx, variant, &ended);
    if (!size)
        return false;
    // The copy ends after the counts but before the marker that ends the
    // last strip or tile: the bytes it holds there are the file's.
    if (ended)
        return ctx.cutAtSourceEnd();
    ctx.dataSize = size;
    return true;
}

} // namespace

void ReadTiffStripOffsets(SizeFinderContext &ctx, uint64_t ifdOffset, bool bigEndian)
{
    readStripList(ctx, ifdOffset, bigEndian, TiffStripOffsets, TiffTileOffsets, ctx.scratch.stripOffsets,
                  ctx.scratch.stripOffsetCount);
}

void ReadTiffStripCounts(SizeFinderContext &ctx, uint64_t ifdOffset, bool bigEndian)
{
    readStripList(ctx, ifdOffset, bigEndian, TiffStripByteCounts, TiffTileByteCounts, ctx.scratch.stripLengths,
                  ctx.scratch.stripLengthCount);
}

bool FindTiffRawSize(SizeFinderContext &ctx)
{
    return tiffRawSize(ctx, ctx.variant);
}

bool FindMinoltaTiffSize(SizeFinderContext &ctx)
{
    if (ctx.aborted())
        return false;
    const uint64_t windowEnd = RawWindowSectors * ctx.sectorSize;
    const ByteView head = ctx.bytes.view(0, 8);
    if (!head.matches(0, "I", 1))
        return false;
    TiffReader tiff(ctx);
    tiff.setBigEndian(false);
    tiff.setLimit(windowEnd);
    TiffIfd ifd;
    if (!tiff.readIfd(head.le32(4), ifd, true))
        return false;

    uint32_t base = 0;
    bool inExif = false;
    for (uint64_t i = 0; i < ifd.count; ++i) {
        if (ctx.aborted())
            return false;
        TiffEntry e;
        if (!tiff.entryAt(ifd, i, e))
            break;
        switch (e.tag) {
        case TiffSubIfds:
            base = e.number;
            break;
        case TiffModel:
            if (e.count > 4) {
                const ByteView text = tiff.view(e.value, 9);
                if (text.isEmpty())
                    return false;
                if (isSony(text))
                    return tiffRawSize(ctx, 1);
            }
            break;
        case TiffExifIfd:
            // The walk goes on in the Exif IFD, once: an Exif pointer met
            // there again (or pointing back) restarts nothing.
            if (!inExif) {
                TiffIfd exif;
                if (!tiff.readIfd(e.number, exif, true))
                    return false;
                inExif = true;
                ifd = exif;
                i = uint64_t(-1);   // the Exif IFD's first entry next
            }
            break;
        case TiffJpegOffset:
            ctx.previewOffset = e.number;
            break;
        case TiffJpegLength:
            ctx.previewLength = e.number;
            break;
        case TiffMakerNote: {
            uint64_t m = 0;
            uint32_t length = 0;
            if (uint64_t(e.value) >= windowEnd)
                return false;
            if (!FindForward(ctx, e.value, windowEnd - 1, "MLT0", 4, m))
                return false;
            if (!tiff.view(m + 48, 4).le32(0, length))
                return false;
            ctx.dataSize = uint64_t(length) + base;
            return true;
        }
        default:
            break;
        }
    }
    return false;
}

bool FindKodakTiffSize(SizeFinderContext &ctx)
{
    const uint64_t windowEnd = 10 * uint64_t(ctx.sectorSize);
    const ByteView head = ctx.bytes.view(0, 8);
    if (!head.matches(0, "II*\0", 4) || ctx.aborted())
        return false;
    TiffReader tiff(ctx);
    tiff.setBigEndian(false);
    tiff.setLimit(windowEnd);
    TiffIfd ifd0;
    if (!tiff.readIfd(head.le32(4), ifd0, true))
        return false;

    bool kodak = false;
    uint64_t total = 0;
    for (uint64_t i = 0; i < ifd0.count; ++i) {
        TiffEntry e;
        if (!tiff.entryAt(ifd0, i, e))
            break;
        if (e.tag == TiffModel) {
            const ByteView text = tiff.view(e.value, 10);
            if (text.isEmpty())
                return false;
            kodak = kodak || text.matches(0, "KODAK P880", 10);
        } else if (e.tag == TiffJpegOffset) {
            total = e.number;
        } else if (e.tag == TiffJpegLength) {
            total += e.number;
        }
    }
    if (!kodak)
        return false;
    ctx.dataSize = total;
    ctx.previewOffset = 0;
    ctx.previewLength = 0;
    return true;
}

bool CameraRawTakesTiff(SizeFinderContext &ctx)
{
    struct Row {
        SizeFinder finder;
        uint32_t variant;
        bool intelOnly;   // the row's signature is the Intel-order header
    };
    static const Row rows[] = {
        {FindTiffRawSize, 0, false},      // DNG, both byte orders
        {FindTiffRawSize, 2, true},       // ERF
        {FindMinoltaTiffSize, 0, true},   // ARW
        {FindKodakTiffSize, 0, true},     // Kodak P880
    };
    const bool intel = ctx.bytes.view(0, 4).matches(0, "II*\0", 4);
    for (const Row &row : rows) {
        if (row.intelOnly && !intel)
            continue;
        QString title;
        SizeFinderScratch scratch;
        SizeFinderContext probe(ctx.bytes, title, scratch);
        probe.startSector = ctx.startSector;
        probe.sourceSectorCount = ctx.sourceSectorCount;
        probe.sectorSize = ctx.sectorSize;
        probe.formatId = ctx.formatId;
        probe.variant = row.variant;
        probe.defaultSizeKb = ctx.defaultSizeKb;
        if (row.finder(probe))
            return true;
    }
    return false;
}
