// MPEG audio Layer III: an optional ID3v2 tag, a run of frames of one MPEG
// version, layer and sampling rate (or a Xing header that gives the stream's
// byte count), then optional APE and ID3v1 tags, whose titles name the file.

#include "raw/finders/mediafinders.h"
#include "raw/finders/titletext.h"

#include <algorithm>
#include <cstring>

namespace {

// Streams up to this size are not reported: too short to be a song, and too
// easily made up from chance frame headers.
constexpr uint64_t ShortestStream = 0x80000;
// Bytes slid over, after an ID3v2 tag, looking for the next frame.
constexpr uint64_t MaxSlide = 0x5FF;
// Sectors after the one a tag starts in that tag texts are read from.
constexpr uint64_t TagSectors = 8;
// What one frame's tests need: the header and a Xing tag with its byte count.
constexpr uint64_t FrameProbe = 64;
constexpr uint64_t ApeTagSize = 486;
constexpr uint64_t Id3v1Size = 128;

// kbit/s by bit-rate index 0..14, for MPEG-1 and for MPEG-2 and 2.5.
constexpr uint32_t BitRatesMpeg1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr uint32_t BitRatesMpeg2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// Hz by version bits (0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1) and index 0..2.
constexpr uint32_t SampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

bool startsWithTitleKey(const ByteView &view, uint64_t offset)
{
    return view.matches(offset, "title") || view.matches(offset, "TITLE") || view.matches(offset, "Title");
}

} // namespace

bool ReadMp3TitleTag(SizeFinderContext &ctx, uint64_t &total)
{
    // Almost every call lands on the next frame: look at the bytes the walk
    // already holds before taking the tag sectors.
    const ByteView probe = ctx.bytes.viewUpTo(total, 6);
    if (!probe.matches(0, "APETAG") && !probe.matches(0, "TAG"))
        return false;

    const uint64_t ss = ctx.sectorSize;
    const uint64_t first = (total / ss) * ss;
    const ByteView tags = ctx.bytes.viewUpTo(first, TagSectors * ss);
    uint64_t off = total - first;
    bool found = false;
    while (!ctx.aborted()) {
        if (tags.matches(off, "APETAG")) {
            total += ApeTagSize;
            for (uint64_t k = 6; k < ApeTagSize; ++k) {
                if (startsWithTitleKey(tags, off + k)) {
                    // The key and one separator byte.
                    ctx.title = Latin1Title(tags, off + k + 6, 128);
                    break;
                }
            }
            off += ApeTagSize;
        } else if (tags.matches(off, "TAG")) {
            total += Id3v1Size;
            // 125 bytes: a full 30-character title runs on into the artist.
            ctx.title = Latin1Title(tags, off + 3, 125);
            off += Id3v1Size;
        } else {
            return found;
        }
        if (off >= TagSectors * ss)
            return true;
        found = true;
    }
    return found;
}

bool FindMp3Size(SizeFinderContext &ctx)
{
    const ByteView head = ctx.bytes.viewUpTo(0, 10);
    if (head.isEmpty())
        return false;

    uint64_t total = 0;
    bool hasId3v2 = false;
    if (head.matches(0, "ID3")) {
        if (!head.has(6, 4))
            return false;
        uint64_t size = 0;
        for (int i = 6; i < 10; ++i)
            size = (size << 7) | (head.u8(uint64_t(i)) & 0x7F);
        total = size + 10;
        hasId3v2 = true;
    }

    const uint64_t rest = ctx.remainingBytes();
    bool cut = false;
    uint8_t *current = ctx.scratch.currentFrame;
    uint8_t *previous = ctx.scratch.previousFrame;
    uint64_t frames = 0;   // frames of the stream's format
    uint64_t slid = 0;     // bytes at the end not counted as the file's

    for (;;) {
        if (ctx.aborted())
            return false;
        // The source ends inside the stream's last frame, or inside the
        // header of the next one: cut there.
        const ByteView frame = ctx.bytes.viewUpTo(total, FrameProbe);
        const uint8_t b0 = frame.u8(0);
        const uint8_t b1 = frame.u8(1);
        if (frames > 0 && (total > rest || (ctx.pastSourceEnd(total, 4) && !frame.isEmpty() && b0 == 0xFF
                                            && (frame.size() < 2 || (b1 & 0xE0) == 0xE0)))) {
            cut = true;
            slid = 0;
            break;
        }
        if (frame.size() >= 2 && b0 == 0xFF && (b1 & 0xE0) == 0xE0) {
            if (!frame.has(2, 2)) {
                slid = 0;
                break;
            }
            const uint8_t b2 = frame.u8(2);
            const uint8_t b3 = frame.u8(3);
            const uint8_t version = (b1 >> 3) & 3;
            const uint8_t layer = (b1 >> 1) & 3;
            const uint8_t bitRateIndex = b2 >> 4;
            const uint8_t sampleRateIndex = (b2 >> 2) & 3;
            const uint8_t padding = (b2 >> 1) & 1;
            const uint8_t single = (b3 >> 6) == 3 ? 1 : 0;
            current[0] = version;
            current[1] = layer;
            current[2] = sampleRateIndex;
            current[3] = single;

            if (version == 1 || bitRateIndex == 0 || bitRateIndex == 15 || sampleRateIndex == 3 || layer != 1) {
                slid = 0;
                break;
            }

            if (frames > 0 && (version != previous[0] || layer != previous[1] || sampleRateIndex != previous[2])) {
                // A stream keeps its MPEG version, layer and sampling rate:
                // a header that changes them is not this song's (random
                // bytes after it that happen to look like one).
                break;
            }
            if (frames == 0) {
                frames = 1;
                slid = 0;
            } else if (std::memcmp(current, previous, 4) == 0) {
                ++frames;
                slid = 0;
            } else {
                slid = 1;
            }

            if (version == 3) {
                const uint64_t xing = single ? 21 : 36;
                if (frame.matches(xing, "Xing")) {
                    uint32_t streamBytes = 0;
                    if (!frame.be32(xing + 12, streamBytes))
                        break;
                    // A count that runs past the source: cut there.
                    total += streamBytes;
                    ++frames;
                    if (total > rest)
                        cut = true;
                    else
                        ReadMp3TitleTag(ctx, total);
                    // Measured whole: the frames after this one are the
                    // song's own, not a second song to be found.
                    ctx.skip = true;
                    break;
                }
            }

            // MPEG-1 frames hold 1152 samples, MPEG-2 and 2.5 Layer III
            // frames 576: 144 or 72 bytes per (bit/s / Hz).
            const uint64_t bitRate = uint64_t(version == 3 ? BitRatesMpeg1[bitRateIndex] : BitRatesMpeg2[bitRateIndex]) * 1000;
            const uint64_t sampleRate = SampleRates[version][sampleRateIndex];
            const uint64_t perSecond = version == 3 ? 144 : 72;
            total += perSecond * bitRate / sampleRate + padding;
            ctx.skip = true;
            if (ReadMp3TitleTag(ctx, total))
                break;
            std::memcpy(previous, current, 4);
            continue;
        }

        // No frame here.
        if (!hasId3v2 && frames == 0)
            return false;
        const bool tagged = ReadMp3TitleTag(ctx, total) && frames > 0;
        if (!hasId3v2)
            break;
        if (tagged) {
            // The bytes slid over lie between the frames and the tag: the
            // file's own.
            slid = 0;
            break;
        }
        if (slid > MaxSlide)
            break;
        ++total;
        ++slid;
    }

    // A stream the source's end cut must have been long enough as far as it
    // goes (or as its Xing count says), like any other.
    if (frames == 0 || total <= ShortestStream)
        return false;
    if (cut)
        return ctx.cutAtSourceEnd();
    ctx.dataSize = total - slid;
    return true;
}
