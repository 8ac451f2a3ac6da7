// Ogg: a run of pages ("OggS", 27-byte header, lacing table, payload). The
// Vorbis comment header names the file: by its title comment, or by the
// encoder's date when the vendor text ends in one.

#include "raw/finders/findertools.h"
#include "raw/finders/mediafinders.h"
#include "raw/finders/titletext.h"

#include <algorithm>

namespace {

constexpr uint32_t MaxPages = 1u << 24;
constexpr uint64_t PageHeader = 27;
// Sectors, from the one a page starts in, that its comment header is read from.
constexpr uint64_t CommentSectors = 50;
constexpr uint64_t MaxTitle = 128;

bool isDigits(const ByteView &view, uint64_t offset, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t c = 0;
        if (!view.u8(offset + i, c) || c < '0' || c > '9')
            return false;
    }
    return true;
}

// The Vorbis comment header of the page at pos whose payload starts at
// payload bytes after it. True when it gave the file a title.
bool readVorbisComment(SizeFinderContext &ctx, uint64_t pos, uint64_t payload)
{
    const uint64_t ss = ctx.sectorSize;
    const uint64_t first = (pos / ss) * ss;
    const ByteView buffer = ctx.bytes.viewUpTo(first, CommentSectors * ss);
    const uint64_t at = pos - first + payload;
    uint32_t vendorLength = 0;
    if (!buffer.le32(at + 7, vendorLength) || !buffer.has(at + 11, vendorLength))
        return false;
    const uint64_t vendor = at + 11;
    if (vendorLength < 4 || !buffer.matches(vendor, "Xiph"))
        return false;

    bool titled = false;
    // An encoder date at the end of the vendor text (as libvorbis once wrote
    // it), and only when it is one: month-day-year.
    if (vendorLength >= 8 && isDigits(buffer, vendor + vendorLength - 8, 8)) {
        const char *date = reinterpret_cast<const char *>(buffer.data() + vendor + vendorLength - 8);
        ctx.title = QString::fromLatin1(date + 4, 2) + QLatin1Char('-') + QString::fromLatin1(date + 6, 2)
                    + QLatin1Char('-') + QString::fromLatin1(date, 4);
        titled = true;
    }

    uint64_t entry = vendor + vendorLength;
    uint32_t count = 0;
    if (!buffer.le32(entry, count))
        return titled;
    entry += 4;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!buffer.le32(entry, length) || !buffer.has(entry + 4, length))
            break;
        const uint64_t text = entry + 4;
        if (buffer.matches(text, "title") || buffer.matches(text, "Title") || buffer.matches(text, "TITLE")) {
            // After the key and "=".
            const uint64_t valueLength = length > 6 ? length - 6 : 0;
            ctx.title = Latin1Title(buffer.sub(text + std::min<uint64_t>(length, 6), valueLength), 0, MaxTitle);
            return true;
        }
        entry = text + length;
    }
    return titled;
}

} // namespace

bool FindOggSize(SizeFinderContext &ctx)
{
    uint64_t pos = 0;
    bool found = false;
    bool titled = false;
    // The last page walked ended its stream (its end-of-stream flag).
    bool ended = false;
    for (uint32_t step = 0; step < MaxPages; ++step) {
        if (ctx.aborted())
            return false;
        // The source ends before the next page's header and lacing. What it
        // holds there decides: the start of a further page is cut by the
        // end; other bytes say the stream ended before them, whether or not
        // its last page said so. Only where the source ends right after a
        // page is the flag all there is to go by.
        const ByteView header = ctx.bytes.viewUpTo(pos, PageHeader);
        if (found && (ctx.pastSourceEnd(pos, PageHeader)
                      || (header.matches(0, "OggS") && ctx.pastSourceEnd(pos + PageHeader, header.u8(26))))) {
            const uint64_t rest = ctx.remainingBytes();
            if (pos > rest || (pos == rest ? !ended : StartsAs(header, "OggS")))
                return ctx.cutAtSourceEnd();
            break;
        }
        if (!header.has(0, PageHeader) || !header.matches(0, "OggS"))
            break;
        const uint64_t segments = header.u8(26);
        uint64_t body = 0;
        if (segments) {
            const ByteView lacing = ctx.bytes.view(pos + PageHeader, segments);
            if (lacing.isEmpty())
                break;
            for (uint64_t i = 0; i < segments; ++i)
                body += lacing.u8(i);
        }
        ended = header.u8(5) & 0x04;
        ctx.skip = true;
        const uint64_t payload = PageHeader + segments;
        if (!titled) {
            const ByteView kind = ctx.bytes.viewUpTo(pos + payload + 1, 6);
            if (kind.matches(0, "vorbis"))
                titled = readVorbisComment(ctx, pos, payload);
        }
        pos += payload + body;
        found = true;
    }
    if (!found)
        return false;
    ctx.dataSize = pos;
    return true;
}
