// Windows Media (ASF): the objects of the file's Header Object are looked for
// by their GUIDs, within that object's own length and the file's first 512
// sectors. File Properties gives the size, the Codec List tells movies
// (several codecs) from audio (one), Content Description gives the title.

#include "raw/finders/mediafinders.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t SearchSectors = 512;
constexpr uint64_t HeaderObjectFields = 30;   // GUID, size, object count, two reserved bytes
constexpr uint64_t MaxTitleBytes = 128;   // UTF-16 bytes: 64 characters

// In file byte order.
constexpr uint8_t HeaderGuidStart[8] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
constexpr uint8_t FilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                            0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t CodecListGuid[16] = {0x40, 0x52, 0xD1, 0x86, 0x1D, 0x31, 0xD0, 0x11,
                                       0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
constexpr uint8_t ContentDescriptionGuid[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// The low byte of each UTF-16LE unit, up to the first zero.
QString lowBytes(const ByteView &view, uint64_t offset, uint64_t bytes)
{
    QString text;
    for (uint64_t unit = 0; unit < bytes / 2; ++unit) {
        const uint8_t c = view.u8(offset + 2 * unit);
        if (!c)
            break;
        text.append(QChar(c));
    }
    return text;
}

} // namespace

bool FindAsfSize(SizeFinderContext &ctx)
{
    if (ctx.aborted())
        return false;
    const ByteView window = ctx.bytes.viewUpTo(0, SearchSectors * ctx.sectorSize);
    uint64_t headerSize = 0;
    if (!window.matches(0, HeaderGuidStart, sizeof HeaderGuidStart) || !window.le64(16, headerSize))
        return false;
    // Only this file's own header: a file that follows within the window
    // has header objects of its own, which say nothing of this one.
    const ByteView buffer = window.sub(0, std::min<uint64_t>(headerSize, window.size()));

    const bool audioOnly = ctx.variant == 1;
    bool accepted = false;       // a File Properties object was met: provisionally accepted
    bool codecsCounted = false;  // the Codec List has decided
    bool titleRead = false;
    bool sized = false;          // the first File Properties object gives the size
    const uint8_t *bytes = buffer.data();
    uint64_t off = HeaderObjectFields;
    while (off + 16 <= buffer.size()) {
        // Most bytes open no GUID of the three.
        const uint8_t first = bytes[off];
        if (first != FilePropertiesGuid[0] && first != CodecListGuid[0] && first != ContentDescriptionGuid[0]) {
            ++off;
            continue;
        }
        if (std::memcmp(bytes + off, FilePropertiesGuid, 16) == 0) {
            uint64_t size = 0;
            if (!buffer.le64(off + 40, size))
                break;
            if (!sized)
                ctx.dataSize = size;
            sized = true;
            accepted = true;
            off += 40;
        } else if (std::memcmp(bytes + off, CodecListGuid, 16) == 0) {
            uint32_t codecs = 0;
            if (!buffer.le32(off + 40, codecs))
                break;
            accepted = audioOnly ? codecs == 1 : codecs != 1;
            codecsCounted = true;
            // Nothing more can change the answer but another Codec List.
            if (!accepted || titleRead)
                break;
            off += 40;
        } else if (std::memcmp(bytes + off, ContentDescriptionGuid, 16) == 0) {
            uint16_t length = 0;
            if (!buffer.le16(off + 24, length))
                break;
            // The title, or the author when there is no title (the author's
            // text then starts where the title's would).
            if (!length && !buffer.le16(off + 26, length))
                break;
            if (!length || !buffer.has(off + 34, length))
                break;
            ctx.title = lowBytes(buffer, off + 34, std::min<uint64_t>(length, MaxTitleBytes));
            titleRead = true;
            // Writers put this object before or after the Codec List: only
            // once the codecs are counted is the answer known.
            if (accepted && codecsCounted)
                break;
            off += 34;
        } else {
            ++off;
        }
    }
    return accepted;
}
