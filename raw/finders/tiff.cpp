#include "raw/finders/tiff.h"
#include "raw/finders/tiffraw.h"

#include <algorithm>

uint32_t TiffTypeSize(uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7:
        return 1;
    case 3: case 8:
        return 2;
    case 4: case 9: case 11: case 13:
        return 4;
    case 5: case 10: case 12:
        return 8;
    default:
        return 0;
    }
}

ByteView TiffReader::view(uint64_t offset, uint64_t length)
{
    if (offset >= m_limit || length > m_limit - offset)
        return ByteView();
    return m_ctx.bytes.view(offset, length);
}

bool TiffReader::readHeader(uint32_t &ifd0)
{
    if (m_ctx.aborted())
        return false;
    const ByteView head = view(0, 8);
    if (head.matches(0, "II*\0", 4))
        m_bigEndian = false;
    else if (head.matches(0, "MM\0*", 4))
        m_bigEndian = true;
    else
        return false;
    return head.get32(4, m_bigEndian, ifd0);
}

bool TiffReader::readIfd(uint64_t offset, TiffIfd &ifd, bool partial)
{
    if (m_ctx.aborted())
        return false;
    uint16_t count = 0;
    if (!view(offset, 2).get16(0, m_bigEndian, count))
        return false;
    const uint64_t bytes = uint64_t(count) * 12;
    // The entries, and what follows them as far as there is anything: a
    // byte-wise tag match in the last entry may reach past the table.
    ByteView table;
    if (bytes) {
        const uint64_t reach = std::min<uint64_t>(bytes + 16, m_limit - std::min(m_limit, offset + 2));
        table = reach ? m_ctx.bytes.viewUpTo(offset + 2, reach) : ByteView();
        if (table.size() < bytes && !partial)
            return false;
    }
    ifd.offset = offset;
    ifd.count = count;
    ifd.table = table;
    return true;
}

bool TiffReader::decode(const ByteView &table, uint64_t at, uint64_t base, TiffEntry &entry) const
{
    if (!table.has(at, 12))
        return false;
    entry.position = base + at;
    table.get16(at, m_bigEndian, entry.tag);
    table.get16(at + 2, m_bigEndian, entry.type);
    table.get32(at + 4, m_bigEndian, entry.count);
    table.get32(at + 8, m_bigEndian, entry.value);
    entry.number = entry.value;
    if (entry.fitsInEntry()) {
        // A value shorter than the field stands in its first bytes.
        if (TiffTypeSize(entry.type) == 2) {
            uint16_t v = 0;
            table.get16(at + 8, m_bigEndian, v);
            entry.number = v;
        } else if (TiffTypeSize(entry.type) == 1) {
            entry.number = table.u8(at + 8);
        }
    }
    return true;
}

bool TiffReader::findTag(const TiffIfd &ifd, uint16_t tag, TiffEntry &entry, uint64_t from) const
{
    // Only the entry table is searched, and only as far as it was read.
    const uint64_t searched = std::min(ifd.tableBytes(), ifd.table.size());
    if (m_ctx.aborted() || searched < 2)
        return false;
    const uint8_t first = m_bigEndian ? uint8_t(tag >> 8) : uint8_t(tag);
    const uint8_t second = m_bigEndian ? uint8_t(tag) : uint8_t(tag >> 8);
    const uint8_t *data = ifd.table.data();
    for (uint64_t at = from; at + 2 <= searched; ++at) {
        if (data[at] == first && data[at + 1] == second)
            return decode(ifd.table, at, ifd.firstEntry(), entry);
    }
    return false;
}

bool TiffReader::findTagAndType(const TiffIfd &ifd, uint16_t tag, uint16_t type, TiffEntry &entry,
                                uint64_t from) const
{
    const uint64_t searched = std::min(ifd.tableBytes(), ifd.table.size());
    if (m_ctx.aborted() || searched < 4)
        return false;
    uint8_t pattern[4];
    for (int i = 0; i < 2; ++i) {
        const uint16_t v = i ? type : tag;
        pattern[2 * i] = m_bigEndian ? uint8_t(v >> 8) : uint8_t(v);
        pattern[2 * i + 1] = m_bigEndian ? uint8_t(v) : uint8_t(v >> 8);
    }
    const uint8_t *data = ifd.table.data();
    for (uint64_t at = from; at + 4 <= searched; ++at) {
        if (data[at] == pattern[0] && data[at + 1] == pattern[1] && data[at + 2] == pattern[2]
            && data[at + 3] == pattern[3])
            return decode(ifd.table, at, ifd.firstEntry(), entry);
    }
    return false;
}

bool TiffReader::entryAt(const TiffIfd &ifd, uint64_t index, TiffEntry &entry) const
{
    if (index > UINT64_MAX / 12)
        return false;
    return decode(ifd.table, index * 12, ifd.firstEntry(), entry);
}

bool TiffReader::walkFor(const TiffIfd &ifd, uint16_t tag, TiffEntry &entry, uint64_t from,
                         uint64_t *index) const
{
    for (uint64_t i = from; i < ifd.count; ++i) {
        if (!entryAt(ifd, i, entry))
            return false;
        if (entry.tag == tag) {
            if (index)
                *index = i;
            return true;
        }
    }
    return false;
}

bool TiffReader::nextIfd(const TiffIfd &ifd, uint32_t &next)
{
    if (ifd.table.has(ifd.tableBytes(), 4))
        return ifd.table.get32(ifd.tableBytes(), m_bigEndian, next);
    return view(ifd.firstEntry() + ifd.tableBytes(), 4).get32(0, m_bigEndian, next);
}

bool TiffReader::ifdCutBySourceEnd(uint64_t offset)
{
    if (m_ctx.aborted())
        return false;
    if (m_ctx.pastSourceEnd(offset, 2))
        return true;
    uint16_t count = 0;
    return view(offset, 2).get16(0, m_bigEndian, count) && m_ctx.pastSourceEnd(offset + 2, uint64_t(count) * 12);
}

bool TiffReader::nextIfdForward(const TiffIfd &ifd, TiffIfd &next)
{
    uint32_t offset = 0;
    return nextIfd(ifd, offset) && offset > ifd.offset && readIfd(offset, next);
}

ByteView TiffReader::values(const TiffEntry &entry, uint64_t index, uint64_t count)
{
    const uint64_t size = TiffTypeSize(entry.type);
    const uint64_t first = entry.fitsInEntry() ? entry.position + 8 : uint64_t(entry.value);
    return view(first + index * size, count * size);
}

bool TiffReader::element(const TiffEntry &entry, uint64_t index, uint32_t &value)
{
    const uint32_t size = TiffTypeSize(entry.type);
    if (index >= entry.count || (size != 1 && size != 2 && size != 4))
        return false;
    if (m_ctx.aborted())
        return false;
    return valueIn(values(entry, index, 1), size, 0, value);
}

bool TiffReader::valueIn(const ByteView &values, uint32_t size, uint64_t k, uint32_t &value) const
{
    if (size == 4)
        return values.get32(k * 4, m_bigEndian, value);
    if (size == 2) {
        uint16_t s = 0;
        if (!values.get16(k * 2, m_bigEndian, s))
            return false;
        value = s;
        return true;
    }
    uint8_t b = 0;
    if (size != 1 || !values.u8(k, b))
        return false;
    value = b;
    return true;
}

bool TiffReader::lastElement(const TiffEntry &entry, uint32_t &value)
{
    return entry.count && element(entry, uint64_t(entry.count) - 1, value);
}

bool TiffReader::lastValue(const TiffEntry &entry, uint32_t &value)
{
    if (entry.count == 1 && entry.fitsInEntry()) {
        value = entry.number;
        return true;
    }
    if (entry.count == 1) {
        value = entry.value;
        return true;
    }
    return lastElement(entry, value);
}

bool TiffReader::textAt(uint64_t offset, const char *text, uint64_t length)
{
    return !m_ctx.aborted() && view(offset, length).matches(0, text, length);
}

bool FindNefSize(SizeFinderContext &ctx)
{
    TiffReader tiff(ctx);
    uint32_t ifd0Offset = 0;
    TiffIfd ifd0;
    if (!tiff.readHeader(ifd0Offset) || !tiff.readIfd(ifd0Offset, ifd0))
        return false;

    // IFD0 of a NEF holds its reduced image.
    TiffEntry subfile, make, subIfds;
    if (!tiff.findTag(ifd0, TiffNewSubfileType, subfile) || subfile.number == 0)
        return false;
    if (!tiff.findTag(ifd0, TiffMake, make) || !tiff.findTag(ifd0, TiffSubIfds, subIfds))
        return false;
    if (!tiff.textAt(make.value, "NIKON", 5))
        return false;

    uint32_t rawIfdOffset = 0;
    uint32_t previewOffset = 0;
    uint32_t previewLength = 0;
    if (subIfds.count == 1) {
        rawIfdOffset = subIfds.number;
    } else {
        uint32_t firstOffset = 0;
        TiffIfd first;
        if (!tiff.element(subIfds, 0, firstOffset) || !tiff.lastElement(subIfds, rawIfdOffset)
            || !tiff.readIfd(firstOffset, first))
            return false;
        TiffEntry kind;
        if (!tiff.findTag(first, TiffNewSubfileType, kind))
            return false;
        if (kind.number != 0) {
            TiffEntry jpegOffset, jpegLength;
            if (!tiff.findTag(first, TiffJpegOffset, jpegOffset)
                || !tiff.findTag(first, TiffJpegLength, jpegLength))
                return false;
            previewOffset = jpegOffset.number;
            previewLength = jpegLength.number;
        }
    }

    TiffIfd raw;
    TiffEntry offsets, counts;
    if (!tiff.readIfd(rawIfdOffset, raw) || !tiff.findTag(raw, TiffStripOffsets, offsets)
        || !tiff.findTag(raw, TiffStripByteCounts, counts))
        return false;
    uint32_t lastOffset = 0;
    uint32_t lastCount = 0;
    if (!tiff.lastValue(offsets, lastOffset) || !tiff.lastValue(counts, lastCount))
        return false;

    ctx.dataSize = uint64_t(lastOffset) + lastCount;
    ctx.previewOffset = previewOffset;
    ctx.previewLength = previewLength;
    return true;
}

namespace {

// IFDs followed along a chain, whatever the file claims.
constexpr uint32_t MaxChainIfds = 4096;

// NewSubfileType bits of an IFD that holds no full image: a reduced-
// resolution version of another image (bit 0) or a transparency mask
// (bit 2). A page of a multi-page file (bit 1) is a full image.
constexpr uint32_t NotFullImage = 0x1 | 0x4;

// The largest offset + byte count over the strips (or tiles) that both
// arrays describe, and the smallest offset. False when either cannot be read.
bool largestDataEnd(TiffReader &tiff, const TiffEntry &offsets, const TiffEntry &counts, uint64_t &end,
                    uint64_t &start)
{
    const uint32_t offsetSize = TiffTypeSize(offsets.type);
    const uint32_t countSize = TiffTypeSize(counts.type);
    if ((offsetSize != 2 && offsetSize != 4) || (countSize != 2 && countSize != 4))
        return false;
    const uint64_t n = std::min(offsets.count, counts.count);
    if (!n || tiff.context().aborted())
        return false;
    const ByteView o = tiff.values(offsets, 0, n);
    const ByteView c = tiff.values(counts, 0, n);
    if (o.isEmpty() || c.isEmpty())
        return false;
    uint64_t largest = 0;
    uint64_t smallest = UINT64_MAX;
    for (uint64_t k = 0; k < n; ++k) {
        // The views hold n values each, so every read succeeds.
        uint32_t offset = 0;
        uint32_t count = 0;
        tiff.valueIn(o, offsetSize, k, offset);
        tiff.valueIn(c, countSize, k, count);
        largest = std::max(largest, uint64_t(offset) + count);
        smallest = std::min<uint64_t>(smallest, offset);
    }
    end = largest;
    start = smallest;
    return true;
}

// The end of what one IFD accounts for: its table and next-IFD offset, its
// out-of-line values and its strips or tiles. IFD0 (first) must have strips
// or tiles; its values that would start past the source are not the file's.
// An IFD further along the chain adds nothing (false) when any of it cannot
// be read or starts past the source: a damaged chain must not stretch the
// file. A value, strip or tile that starts inside the source (or just at its
// end) and runs past it says the file goes on there: the end cuts the file
// (cut set, end past the source). So does an end inside the IFD's own next-
// IFD offset: what the IFD names past it is the part the copy lost.
bool ifdDataEnd(TiffReader &tiff, const TiffIfd &ifd, bool first, uint64_t &end, bool &cut)
{
    const uint64_t rest = tiff.context().remainingBytes();
    uint64_t e = ifd.end();
    // StripOffsets, StripByteCounts, TileOffsets, TileByteCounts: the first
    // entry of each.
    static const uint16_t dataTags[4] = {TiffStripOffsets, TiffStripByteCounts, TiffTileOffsets,
                                         TiffTileByteCounts};
    TiffEntry data[4];
    bool have[4] = {false, false, false, false};
    // A value that starts inside the source runs past its end, or the end
    // cuts the IFD itself.
    bool runsPast = e > rest;
    bool startsPast = false;
    for (uint64_t i = 0; i < ifd.count; ++i) {
        TiffEntry entry;
        if (!tiff.entryAt(ifd, i, entry))
            return false;
        for (int k = 0; k < 4; ++k)
            if (entry.tag == dataTags[k] && !have[k]) {
                data[k] = entry;
                have[k] = true;
            }
        if (!TiffTypeSize(entry.type) || entry.fitsInEntry())
            continue;
        const uint64_t valueEnd = uint64_t(entry.value) + entry.valueBytes();
        if (valueEnd <= rest) {
            e = std::max(e, valueEnd);
        } else if (entry.value <= rest) {
            e = std::max(e, valueEnd);
            runsPast = true;
        } else {
            startsPast = true;
        }
    }
    if (!first && startsPast && !runsPast)
        return false;
    bool anyData = false;
    uint64_t dataEnd = 0;
    uint64_t dataStart = UINT64_MAX;
    for (int k = 0; k < 4; k += 2) {
        if (!have[k] || !have[k + 1])
            continue;
        uint64_t largest = 0;
        uint64_t smallest = 0;
        if (!largestDataEnd(tiff, data[k], data[k + 1], largest, smallest)) {
            // Arrays the source's end cuts: the image data is not known,
            // but the file goes on past the end.
            if (!runsPast || tiff.context().aborted())
                return false;
            anyData = true;
            continue;
        }
        dataEnd = std::max(dataEnd, largest);
        dataStart = std::min(dataStart, smallest);
        anyData = true;
    }
    if (first && !anyData)
        return false;
    if (!first && dataEnd > rest && dataStart > rest && !runsPast)
        return false;
    end = std::max(e, dataEnd);
    cut = cut || end > rest;
    return true;
}

} // namespace

bool FindTiffSize(SizeFinderContext &ctx)
{
    TiffReader tiff(ctx);
    uint32_t ifd0Offset = 0;
    TiffIfd ifd0;
    if (!tiff.readHeader(ifd0Offset) || !tiff.readIfd(ifd0Offset, ifd0))
        return false;

    // IFD0 must hold a full image; a missing NewSubfileType is 0. IFD0 was
    // read whole, so the walk meets every entry.
    TiffEntry subfile;
    if (tiff.walkFor(ifd0, TiffNewSubfileType, subfile) && (subfile.number & NotFullImage))
        return false;

    // The file ends after whatever of it lies last, over every IFD of the
    // chain (pages, thumbnails): tables, values, strips and tiles. Writers
    // put them before or after the image data. The chain is followed only
    // forward, so a loop ends it.
    uint64_t end = 0;
    bool cut = false;
    if (!ifdDataEnd(tiff, ifd0, true, end, cut))
        return false;
    TiffIfd ifd = ifd0;
    for (uint32_t n = 1; n < MaxChainIfds; ++n) {
        uint32_t nextOffset = 0;
        if (!tiff.nextIfd(ifd, nextOffset) || nextOffset <= ifd.offset)
            break;
        TiffIfd following;
        if (!tiff.readIfd(nextOffset, following)) {
            // An IFD that the source's end cuts, or that lies past it (the
            // copy ended in what comes before it, a page's strips): the file
            // goes on past the end.
            cut = cut || tiff.ifdCutBySourceEnd(nextOffset);
            break;
        }
        uint64_t followingEnd = 0;
        if (!ifdDataEnd(tiff, following, false, followingEnd, cut))
            break;
        end = std::max(end, followingEnd);
        ifd = following;
    }

    // Camera RAW files are TIFF structures too; those of the rows after the
    // TIFF rows are left to them.
    if (CameraRawTakesTiff(ctx))
        return false;

    if (cut) {
        ctx.cutAtSourceEnd();
        end = ctx.dataSize;
    }
    ctx.dataSize = end;
    ctx.previewOffset = 0;
    ctx.previewLength = uint32_t(std::min<uint64_t>(end, UINT32_MAX));
    return true;
}
