#include "raw/finders/jpeg.h"

#include "raw/finders/findertools.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// First thumbnail start marker FF D8 at 256 <= i <= last (and i < 0x10000).
bool findThumbnail(SizeFinderContext &ctx, uint64_t last, uint64_t &at)
{
    last = std::min<uint64_t>(last, 0xFFFF);
    uint8_t second = 0;
    return last >= 256 && FindMarkerPair(ctx, 256, last + 2, 0xD8, 0xD8, at, second);
}

// Markers that may open a JPEG after its start-of-image marker: application
// segments, comments, tables, restart intervals and frame headers. A frame
// header C4 is a Huffman table, C8 reserved, CC arithmetic conditioning.
bool opensJpeg(uint8_t m)
{
    return (m >= 0xE0 && m <= 0xEF) || m == 0xFE || m == 0xDB || m == 0xDD || (m >= 0xC0 && m <= 0xCF && m != 0xC8);
}

// Markers that stand alone, without a length: TEM and the restart markers.
bool standsAlone(uint8_t m)
{
    return m == 0x01 || (m >= 0xD0 && m <= 0xD7);
}

// Frame headers: every SOFn but C4 (Huffman tables), C8 (reserved) and CC
// (arithmetic conditioning).
bool isFrameHeader(uint8_t m)
{
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// What one 8 x 8 block of one component can take in entropy-coded data, at
// most and generously: a baseline block needs at most 432 bytes with its
// stuffed bytes, the refinement scans of a progressive picture and the
// restart markers add less than as much again, and a lossless picture takes
// at most 8 bytes a sample.
constexpr uint64_t BlockBytesBound = 1024;

// How many bytes past its frame header a picture's scans can reach, from the
// header's payload: 0 when it does not say (no height yet, no components).
uint64_t frameBound(const ByteView &frame)
{
    uint16_t height = 0;
    uint16_t width = 0;
    uint8_t components = 0;
    if (!frame.be16(1, height) || !frame.be16(3, width) || !frame.u8(5, components) || !height || !width
        || !components)
        return 0;
    uint64_t hMax = 1;
    uint64_t vMax = 1;
    uint64_t blocksPerMcu = 0;
    for (uint64_t c = 0; c < components; ++c) {
        uint8_t sampling = 0;
        if (!frame.u8(6 + 3 * c + 1, sampling) || !(sampling >> 4) || !(sampling & 15))
            return 0;
        hMax = std::max<uint64_t>(hMax, sampling >> 4);
        vMax = std::max<uint64_t>(vMax, sampling & 15);
        blocksPerMcu += uint64_t(sampling >> 4) * (sampling & 15);
    }
    const uint64_t across = (uint64_t(width) + 8 * hMax - 1) / (8 * hMax);
    const uint64_t down = (uint64_t(height) + 8 * vMax - 1) / (8 * vMax);
    return across * down * blocksPerMcu * BlockBytesBound;   // below 2^52
}

// A picture that a multi-picture index (APP2 "MPF") places after the first:
// its start from the file's first byte, and its length.
struct MorePicture {
    uint64_t start = 0;
    uint64_t length = 0;
};

// The MP entries of the index in an APP2 payload that stands at payloadAt:
// every picture but the first (whose offset is 0). Offsets count from the
// TIFF header after "MPF\0".
void readMpfIndex(const ByteView &payload, uint64_t payloadAt, std::vector<MorePicture> &more)
{
    if (!payload.matches(0, "MPF\0", 4))
        return;
    const ByteView tiff = payload.from(4);
    const uint64_t base = payloadAt + 4;
    bool big = false;
    if (tiff.matches(0, "MM\0*", 4))
        big = true;
    else if (!tiff.matches(0, "II*\0", 4))
        return;
    uint32_t ifd = 0;
    uint16_t count = 0;
    if (!tiff.get32(4, big, ifd) || !tiff.get16(ifd, big, count))
        return;
    for (uint64_t e = 0; e < count; ++e) {
        const ByteView entry = tiff.sub(uint64_t(ifd) + 2 + 12 * e, 12);
        uint16_t tag = 0;
        uint32_t bytes = 0;
        uint32_t at = 0;
        if (!entry.get16(0, big, tag) || !entry.get32(4, big, bytes) || !entry.get32(8, big, at))
            return;
        if (tag != 0xB002)
            continue;
        // 16 bytes an entry: attributes, size, offset, two dependent entries.
        for (uint64_t k = 0; k < bytes / 16; ++k) {
            uint32_t length = 0;
            uint32_t offset = 0;
            if (!tiff.get32(uint64_t(at) + 16 * k + 4, big, length)
                || !tiff.get32(uint64_t(at) + 16 * k + 8, big, offset))
                return;
            if (offset && length >= 4)
                more.push_back({base + offset, length});
        }
        return;
    }
}

// Reads straight from the hit cache, one read at a time: a walk far into a
// large file holds no view across its next read.
bool readU8(SizeFinderContext &ctx, uint64_t at, uint8_t &value)
{
    return ctx.bytes.view(at, 1).u8(0, value);
}

bool readBe16(SizeFinderContext &ctx, uint64_t at, uint16_t &value)
{
    return ctx.bytes.view(at, 2).be16(0, value);
}

// The marker whose FF stands at p: fill bytes FF may precede it, so p moves
// to the last FF of the run and m receives the byte after it. False when
// the bytes end first or the run reaches limit.
bool markerAfterFill(SizeFinderContext &ctx, uint64_t &p, uint64_t limit, uint8_t &m)
{
    for (;;) {
        if (ctx.aborted() || p + 1 >= limit)
            return false;
        const ByteView run = ctx.bytes.viewUpTo(p + 1, std::min<uint64_t>(limit - (p + 1), 4096));
        if (run.isEmpty())
            return false;
        uint64_t i = 0;
        while (i < run.size() && run.data()[i] == 0xFF)
            ++i;
        if (i < run.size()) {
            p += i;
            m = run.data()[i];
            return true;
        }
        p += run.size();
    }
}

// Markers a JPEG holds: application segments, comments, tables, restart
// intervals, frame headers, scan headers, the line count, restarts and its
// end. Any other (TEM, the reserved and the JPG extension codes) is none of
// a JPEG's.
bool isJpegMarker(uint8_t m)
{
    return opensJpeg(m) || m == 0xDA || m == 0xDC || m == 0xD9 || (m >= 0xD0 && m <= 0xD7);
}

enum class JpegEnd { Found, Cut, Refused };

// The end of the JPEG whose first marker after its start-of-image marker
// stands at 2: the marker segments are stepped over by their lengths up to
// a scan header, and the end-of-image marker is looked for only in the
// entropy-coded data after it. Markers there other than the end (the
// tables and scan headers between the scans of a progressive JPEG) take
// the walk back to stepping over segments. Bytes that are no marker where a
// segment should start (a damaged header) are searched like entropy-coded
// data.
//
// An intact JPEG ends with its end-of-image marker however large it is:
// the walk goes on as far as the frame header lets the scans reach (never
// less than the JPEG window). A start-of-image marker met first means this
// one has lost its end and the next picture starts there: it ends there when
// that lies inside the window, and is not taken otherwise. The pictures a
// multi-picture index names are gathered in more.
//
// The source may end first, inside a segment or inside a scan's data: the
// JPEG is cut there (mayBeCut: its first segment is whole) when every marker
// walked is one a JPEG holds and stands where the segment before it ends
// (no damaged header was searched), and its frame header, when there is one,
// lets its scans reach the source's end.
JpegEnd findJpegEnd(SizeFinderContext &ctx, bool mayBeCut, uint64_t &size, std::vector<MorePicture> &more)
{
    const uint64_t rest = ctx.remainingBytes();
    uint64_t limit = JpegWindow;
    uint64_t reach = UINT64_MAX;   // how far the frame's scans can reach, once known
    bool sound = mayBeCut;
    auto atSourceEnd = [&]() {
        return sound && !ctx.aborted() && rest < limit && rest <= reach ? JpegEnd::Cut : JpegEnd::Refused;
    };
    auto nextPicture = [&](uint64_t at) {
        if (at + 2 > JpegWindow)
            return JpegEnd::Refused;
        size = at;
        return JpegEnd::Found;
    };
    uint64_t p = 2;
    bool scanned = false;
    for (;;) {
        if (ctx.aborted())
            return JpegEnd::Refused;
        uint8_t b = 0;
        if (p >= limit)
            return JpegEnd::Refused;
        if (!readU8(ctx, p, b))
            return p >= rest ? atSourceEnd() : JpegEnd::Refused;
        uint64_t dataFrom = 0;
        bool data = false;
        if (b != 0xFF) {
            dataFrom = p;
            data = true;
            sound = false;
        } else {
            uint8_t m = 0;
            if (!markerAfterFill(ctx, p, limit, m))
                return p + 1 >= rest ? atSourceEnd() : JpegEnd::Refused;
            sound = sound && isJpegMarker(m);
            if (m == 0xD9 && scanned) {
                size = p + 2;
                return JpegEnd::Found;
            }
            if (m == 0xD8)
                return nextPicture(p);
            if (m == 0xD9 || standsAlone(m)) {
                // An end marker before any scan (an APP1 length that
                // stops short of its thumbnail's end) is stepped over.
                p += 2;
                continue;
            }
            uint16_t length = 0;
            if (m != 0x00 && !readBe16(ctx, p + 2, length))
                return ctx.pastSourceEnd(p + 2, 2) ? atSourceEnd() : JpegEnd::Refused;
            if (m == 0x00 || length < 2) {
                // FF 00 or a length that cannot hold itself: no segment.
                dataFrom = p + 2;
                data = true;
                sound = false;
            } else if (m == 0xDA) {
                scanned = true;
                dataFrom = p + 2 + uint64_t(length);
                data = true;
            } else {
                if (isFrameHeader(m)) {
                    const uint64_t bound = frameBound(ctx.bytes.viewUpTo(p + 4, length - 2));
                    if (bound) {
                        limit = std::max(limit, p + 2 + uint64_t(length) + bound);
                        if (reach == UINT64_MAX)
                            reach = p + 2 + uint64_t(length) + bound;
                    }
                } else if (m == 0xE2 && length >= 2 + 4 + 8) {
                    readMpfIndex(ctx.bytes.viewUpTo(p + 4, length - 2), p + 4, more);
                }
                p += 2 + uint64_t(length);
                continue;
            }
        }
        if (data) {
            uint64_t at = 0;
            uint8_t marker = 0;
            bool ended = false;
            if (!FindJpegMarker(ctx, dataFrom, limit, at, marker, &ended))
                return ended ? atSourceEnd() : JpegEnd::Refused;
            if (marker == 0xD9) {
                size = at + 2;
                return JpegEnd::Found;
            }
            if (marker == 0xD8)
                return nextPicture(at);
            p = at;
        }
    }
}

// The end of the last picture of a multi-picture file that follows on from
// end: each must start with a start-of-image marker and end with an
// end-of-image marker where the index says; the first that does not ends
// the file. One that the index places past the source's end, or that runs
// past it from a sound start, cuts the file (cut is set).
uint64_t morePicturesEnd(SizeFinderContext &ctx, std::vector<MorePicture> &more, uint64_t end, bool &cut)
{
    std::sort(more.begin(), more.end(),
              [](const MorePicture &a, const MorePicture &b) { return a.start < b.start; });
    for (const MorePicture &picture : more) {
        if (ctx.aborted())
            break;
        if (picture.start < end)
            continue;   // inside what is measured already
        const uint64_t last = picture.start + picture.length - 2;
        const bool started = ctx.bytes.view(picture.start, 2).matches(0, "\xFF\xD8", 2);
        if (ctx.pastSourceEnd(last, 2)) {
            cut = started || ctx.pastSourceEnd(picture.start, 2);
            break;
        }
        if (!started || !ctx.bytes.view(last, 2).matches(0, "\xFF\xD9", 2))
            break;
        end = picture.start + picture.length;
    }
    return end;
}

// The last JPEG start marker FF D8 at or before position in buffer, searched
// back no further than lowest.
bool findStartBackwards(SizeFinderContext &ctx, uint64_t position, const ByteView &buffer, uint64_t lowest,
                        uint64_t &at)
{
    if (ctx.aborted() || buffer.size() < 2)
        return false;
    uint64_t s = std::min(position, buffer.size() - 2);
    for (;; --s) {
        if (buffer.matches(s, "\xFF\xD8", 2))
            break;
        if (s <= lowest)
            return false;
    }
    at = s;
    return true;
}

void setPreview(SizeFinderContext &ctx, uint64_t offset, uint64_t length)
{
    if (offset > UINT32_MAX || length > UINT32_MAX) {
        ctx.previewOffset = 0;
        ctx.previewLength = 0;
        return;
    }
    ctx.previewOffset = uint32_t(offset);
    ctx.previewLength = uint32_t(length);
}

} // namespace

bool FindJpegSize(SizeFinderContext &ctx)
{
    const ByteView head = ctx.bytes.view(0, 16);
    if (!head.matches(0, "\xFF\xD8", 2))
        return false;
    // The first marker after the start-of-image marker (after any fill
    // bytes) must open a JPEG: JFIF, Exif, Adobe, ICC, JFXX and files that
    // begin with their tables are all JPEGs.
    uint64_t first = 2;
    uint8_t m = 0;
    if (!readU8(ctx, first, m) || m != 0xFF || !markerAfterFill(ctx, first, JpegWindow, m))
        return false;
    uint16_t firstLength = 0;
    if (!opensJpeg(m) || !readBe16(ctx, first + 2, firstLength) || firstLength < 2)
        return false;

    bool thumbnail = false;
    uint64_t thumbStart = 0;
    uint64_t thumbLength = 0;
    if (head.matches(6, "Exif\0\0", 6) && (head.matches(12, "II*\0", 4) || head.matches(12, "MM\0*", 4))) {
        // APP1 at 2, L bytes long (an unsigned 16-bit length), ends at
        // L + 4. The thumbnail, when there is one, runs to the end of APP1,
        // in either byte order.
        const uint64_t app1End = uint64_t(head.be16(4)) + 4;
        uint64_t i = 0;
        if (findThumbnail(ctx, app1End, i) && app1End - i >= 0x801) {
            thumbnail = true;
            thumbStart = i;
            thumbLength = app1End - i;
        }
    }

    // Only a JPEG whose first segment is whole can be taken for one that the
    // source's end cut.
    const bool mayBeCut = !ctx.pastSourceEnd(first + 2, uint64_t(firstLength));
    uint64_t size = 0;
    std::vector<MorePicture> more;
    const JpegEnd end = findJpegEnd(ctx, mayBeCut, size, more);
    if (end == JpegEnd::Refused)
        return false;
    bool cut = end == JpegEnd::Cut;
    // The further pictures of a multi-picture file belong to it, although
    // each is found as a file of its own too.
    if (!cut && !more.empty())
        size = morePicturesEnd(ctx, more, size, cut);
    if (cut)
        ctx.cutAtSourceEnd();
    else
        ctx.dataSize = size;
    if (thumbnail)
        setPreview(ctx, thumbStart, thumbLength);
    else
        setPreview(ctx, 0, ctx.dataSize);
    return true;
}

bool FindCrwSize(SizeFinderContext &ctx)
{
    if (ctx.aborted())
        return false;
    ByteCursor in(ctx, JpegWindow);
    if (!in.matches(0, "II", 2) || !in.matches(6, "HEAPCCDR", 8) || ctx.aborted())
        return false;

    // The root directory: a count of 3, then the raw data record (tag
    // 0x2005) and the JPEG record (tag 0x2007), 10 bytes each.
    uint64_t i = 0;
    if (!FindForward(ctx, 14, 0x13FFFEC + 4, "\x03\x00\x05\x20", 4, i))
        return false;
    uint32_t jpegLength = 0;
    uint32_t jpegOffset = 0;
    if (!in.matches(i + 12, "\x07\x20", 2) || !in.le32(i + 14, jpegLength) || !in.le32(i + 18, jpegOffset))
        return false;

    // Three records after the count end at i + 32; the directory's offset
    // closes the file.
    ctx.dataSize = i + 36;
    setPreview(ctx, uint64_t(jpegOffset) + 26, jpegLength);   // heap offsets count from its header
    return true;
}

bool FindRafJpegSegment(SizeFinderContext &ctx, uint64_t position, const ByteView &buffer,
                        uint64_t lowest, bool bigEndian)
{
    uint64_t s = 0;
    if (!findStartBackwards(ctx, position, buffer, lowest, s))
        return false;
    if (s < 24)
        return false;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    uint32_t d = 0;
    if (!buffer.get32(s - 4, bigEndian, a) || !buffer.get32(s - 8, bigEndian, b)
        || !buffer.get32(s - 20, bigEndian, c) || !buffer.get32(s - 24, bigEndian, d))
        return false;
    // The raw data (offset b, length a) ends the file; the JPEG is at d, c long.
    ctx.dataSize = uint64_t(a) + b;
    ctx.previewOffset = d;
    ctx.previewLength = c;
    return true;
}

bool FindRafEmbeddedJpeg(SizeFinderContext &ctx, uint64_t position, const ByteView &buffer,
                         uint64_t lowest)
{
    uint64_t s = 0;
    if (!findStartBackwards(ctx, position, buffer, lowest, s))
        return false;
    ctx.dataSize = 0xF00000;
    ctx.previewOffset = 0;
    ctx.previewLength = 0;
    return true;
}

bool FindRafSize(SizeFinderContext &ctx)
{
    if (ctx.aborted())
        return false;
    // The header and the start of the embedded JPEG lie in the first sector.
    const ByteView head = ctx.bytes.viewUpTo(0, std::min<uint64_t>(uint64_t(ctx.sectorSize) + 4, JpegWindow));
    if (!head.matches(0, "FUJIFILMCCD-RAW", 15) || ctx.aborted())
        return false;
    for (uint64_t i = 15; i <= ctx.sectorSize; ++i) {
        if (head.matches(i, "MM\0*", 4))
            return FindRafJpegSegment(ctx, i + 4, head, 0, true);
        if (head.matches(i, "II*\0", 4))
            return FindRafEmbeddedJpeg(ctx, i + 4, head, 0);
    }
    return false;
}

bool FindX3fSize(SizeFinderContext &ctx)
{
    if (ctx.aborted())
        return false;
    ByteCursor in(ctx, JpegWindow);
    if (!in.matches(0, "FOVb", 4) || ctx.aborted())
        return false;

    // The section directory, version 2.0: "SECd", the version, the entry
    // count, then entries of offset, length and type.
    uint64_t p = 0;
    uint32_t entries = 0;
    if (!FindForward(ctx, 4, 0x13FFFC8 + 8, "SECd\0\0\2\0", 8, p) || !in.le32(p + 8, entries))
        return false;
    uint64_t q = 0;
    uint64_t r = 0;
    uint32_t previewOffset = 0;
    uint32_t previewLength = 0;
    if (!FindForward(ctx, p + 8, JpegWindow, "IMA2", 4, q) || !in.le32(q - 8, previewOffset)
        || !in.le32(q - 4, previewLength))
        return false;
    if (!FindForward(ctx, q + 4, JpegWindow, "CAMF", 4, r))
        return false;

    // The directory header, its entries and the directory pointer that
    // closes an X3F file.
    ctx.dataSize = p + 16 + 12 * uint64_t(entries);
    ctx.previewOffset = previewOffset;
    ctx.previewLength = previewLength;
    return true;
}

bool FindMrwSize(SizeFinderContext &ctx)
{
    if (ctx.aborted())
        return false;
    ByteCursor in(ctx, JpegWindow);
    const ByteView head = in.view(0, 33);
    if (!head.matches(0, "\0MRM", 4) || !head.matches(8, "\0PRD", 4))
        return false;
    const uint32_t dataOffset = head.be32(4);      // image data at dataOffset + 8
    const uint32_t prdLength = head.be32(12);
    const uint64_t height = head.be16(24);
    const uint64_t width = head.be16(26);
    const uint64_t bits = head.u8(32) ? head.u8(32) : 12;
    const uint64_t imageBytes = height * width * bits / 8;

    // The blocks after PRD, up to the TIFF block.
    uint64_t pos = uint64_t(prdLength) + 16;
    uint64_t ttw = 0;
    bool haveTtw = false;
    while (pos <= JpegWindow - 1) {
        if (ctx.aborted())
            return false;
        const ByteView block = in.view(pos, 8);
        if (block.isEmpty())
            break;
        if (block.matches(0, "\0WBG", 4) || block.matches(0, "\0RIF", 4) || block.matches(0, "\0PAD", 4)) {
            pos += uint64_t(block.be32(4)) + 8;
        } else if (block.matches(0, "\0TTW", 4)) {
            ttw = pos;
            haveTtw = true;
            break;
        } else {
            ++pos;   // block names start with a zero byte: look for the next one
        }
    }

    uint32_t previewStart = 0;
    uint32_t previewLength = 0;
    bool preview = false;
    if (haveTtw) {
        // The TIFF header stands at ttw + 8; its offsets count from there.
        const uint64_t base = ttw + 8;
        uint64_t q = ttw + 18;
        while (q < 0x13FFFEC) {
            if (ctx.aborted())
                return false;
            const ByteView tag = in.view(q, 2);
            if (tag.isEmpty())
                break;
            if (tag.matches(0, "\x87\x69", 2)) {
                // The Exif directory; only a jump forward is followed.
                uint32_t exif = 0;
                if (!in.be32(q + 8, exif) || uint64_t(exif) + base <= q)
                    break;
                q = uint64_t(exif) + base;
                continue;
            }
            if (tag.matches(0, "\x92\x7C", 2)) {
                uint32_t note = 0;
                uint64_t m = 0;
                if (in.be32(q + 8, note) && FindForward(ctx, uint64_t(note) + base, JpegWindow, "MLT0", 4, m)) {
                    // Entries follow the version entry whose value is MLT0.
                    for (uint64_t e = m + 4;; e += 12) {
                        if (ctx.aborted())
                            return false;
                        const ByteView entry = in.view(e, 12);
                        if (entry.isEmpty())
                            break;
                        const uint16_t t = entry.be16(0);
                        if (t == 0x0088) {
                            previewStart = entry.be32(8);
                        } else if (t == 0x0089) {
                            previewLength = entry.be32(8);
                            preview = true;
                            break;
                        }
                    }
                }
                break;
            }
            ++q;
        }
    }

    ctx.dataSize = uint64_t(dataOffset) + 8 + imageBytes;
    ctx.previewOffset = preview ? previewStart : 0;
    ctx.previewLength = preview ? previewLength : 0;
    return true;
}

uint64_t FindJpegEndMarker(SizeFinderContext &ctx, uint32_t mode, bool *sourceEnded)
{
    if (sourceEnded)
        *sourceEnded = false;
    SizeFinderScratch &s = ctx.scratch;
    const uint32_t offsets = std::min<uint32_t>(s.stripOffsetCount, uint32_t(s.stripOffsets.size()));
    const uint32_t lengths = std::min<uint32_t>(s.stripLengthCount, uint32_t(s.stripLengths.size()));

    // Ascending by offset, each length moving with its offset.
    for (uint32_t a = 0; a < offsets; ++a)
        for (uint32_t b = a + 1; b < offsets; ++b)
            if (s.stripOffsets[b] < s.stripOffsets[a]) {
                std::swap(s.stripOffsets[a], s.stripOffsets[b]);
                std::swap(s.stripLengths[a], s.stripLengths[b]);
            }
    uint64_t r = offsets ? s.stripOffsets[0] : 0;
    for (uint32_t k = 0; k < lengths; ++k)
        r += s.stripLengths[k];

    // The compressed data ends with an end-of-image marker a little after
    // the last byte the strips account for: within the 5 (ERF: 500)
    // sectors from the sector where they end.
    const uint64_t ss = ctx.sectorSize;
    const uint64_t sectors = mode == 2 ? 500 : 5;
    uint64_t end = 0;
    bool ended = false;
    if (FindForward(ctx, r, (r / ss) * ss + sectors * ss, "\xFF\xD9", 2, end, &ended))
        r = end + 2;
    else if (sourceEnded && ended && r < ctx.remainingBytes())
        *sourceEnded = true;

    s.stripOffsets.fill(0);
    s.stripLengths.fill(0);
    s.stripOffsetCount = 0;
    s.stripLengthCount = 0;

    if (r > 0x63FFFFF)
        r = 0x1400000;
    return r;
}
