// The size-finder contract of the Deleted File Recovery scan.
//
// When the signature of a HeaderFile.cfg row stands in a sector, the scan
// calls the size finder that the row's position selects (dispatch.cpp) with
// a SizeFinderContext. The finder decides whether a file of its format
// really starts at that sector and, if so, measures it:
//
//   bool FindPngSize(SizeFinderContext &ctx)
//   {
//       const ByteView head = ctx.bytes.view(0, 8);   // empty when unreadable
//       if (head.isEmpty() || !head.matches(0, "\x89PNG\r\n\x1a\n", 8))
//           return false;
//       ... walk the chunks with ctx.bytes.view(pos, n), polling ctx.aborted() ...
//       ctx.dataSize = end;
//       ctx.previewOffset = 0;
//       ctx.previewLength = uint32_t(end);
//       return true;
//   }
//
// Reading. Every byte comes from ctx.bytes (a HitCache, raw/hitcache.h),
// counted from the file's first byte (offset 0 is the first byte of the start
// sector). view(offset, length) gives exactly those bytes or an empty view;
// viewUpTo(offset, length) gives at most length bytes, fewer when the source
// ends sooner, which is how a finder measures a file whose usual window
// would run past the end of the source. Fields inside a view are read with
// ByteView's checked getters (be32, le16, get32(offset, bigEndian, v), ...),
// so a field that does not fit is a failed read, never a read outside a
// buffer. Ask for what a walk needs as it goes rather than for a whole
// 20 MiB window up front: the cache fetches in large chunks anyway, and a
// small picture then costs no more than its own bytes; a walk that steps
// over payload (boxes, chunks) reads only the headers it steps to. Any
// offset up to the source's end can be read. A view inside the file's first
// HitCache::WindowLimit bytes (64 MiB) stays valid until the finder returns;
// one beyond that only until the next view()/viewUpTo() call, so a walk over
// a large file keeps its memory flat: copy what must outlast the next read.
// Never call ReadDeviceSectors directly.
//
// Results. Return true when the file is of the finder's format and its size
// is known, false otherwise (the scan then tries the next row); a size of 0
// counts as none, and the scan takes it for false. On true set
//   dataSize                 the file's length in bytes (64-bit)
//   previewOffset/Length     pictures: the range the preview shows (0/0 else)
//   title                    optional: a title read from inside the file
//   skip                     optional, only honoured when skipFlagPassed:
//                            jump past the file instead of searching inside it
//   cut                      set by cutAtSourceEnd() (below)
// All five are reset before every call; what a finder sets and then returns
// false for is dropped. The scan makes the title safe as a file name (no "/",
// no control characters; empty falls back to the sector number), so finders
// need not.
//
// Cut by the source's end. A copy that stopped inside a file holds only its
// first part; its end is its last byte, which may lie inside a sector (a
// finder sees what the copy holds there, as saving reads it). A finder whose
// walk meets the source's end, with the file's header whole and every unit
// that starts before the end (segment, chunk, box, frame, page, block)
// sound, returns ctx.cutAtSourceEnd(): the file is
// listed with the bytes the source holds, and saved short. Where the bytes
// say the file must go on (no end marker yet, a declared size or count not
// reached) the end cuts it; where they say nothing, it does not. A read past
// the end is told from a failed read by ctx.pastSourceEnd(offset, length).
// What a finder would refuse in a whole source it refuses at the end too. A
// size that reaches past the end (a declared length) lists the file as cut
// as well, so finders that measure by a declared size need do nothing. The
// scan keeps the preview range inside the bytes the source holds.
//
// Stop. Poll ctx.aborted() in every loop and return false when it is set.
//
// Walks. Positions are 64-bit and must move strictly forward; every walk has
// a step bound. Counts read from the file are bounded before they size
// anything.
#pragma once

#include "media/byteview.h"
#include "media/mediaglobals.h"
#include "raw/hitcache.h"

#include <QString>
#include <array>
#include <cstdint>

// Per-call scratch that some finder families share between their helpers
// (TIFF strip and tile lists, MP3 frame summaries). Reset before every call.
struct SizeFinderScratch {
    std::array<uint32_t, 512> stripOffsets{};
    uint32_t stripOffsetCount = 0;
    std::array<uint32_t, 512> stripLengths{};
    uint32_t stripLengthCount = 0;
    bool stripsCut = false;        // the source's end cut a strip list or its IFD
    uint8_t currentFrame[4] = {};
    uint8_t previousFrame[4] = {};
};

struct SizeFinderContext {
    SizeFinderContext(HitCache &cache, QString &titleText, SizeFinderScratch &scratchSpace)
        : bytes(cache), title(titleText), scratch(scratchSpace) {}

    // (a) Where: the hit and the source.
    uint64_t startSector = 0;        // the file's first sector on the source
    uint64_t sourceSectorCount = 0;  // sectors of the source that the scan covers
    uint32_t sectorSize = 512;       // bytes per sector of the source
    uint32_t formatId = 0;           // position of the row whose signature matched
    uint32_t variant = 0;            // the dispatch table's variant for this position
    uint32_t defaultSizeKb = 0;      // the row's default size (the BMP finder uses it)

    // (b) The bytes, from the start sector on.
    HitCache &bytes;

    // (c) Outputs.
    uint64_t dataSize = 0;
    uint32_t previewOffset = 0;
    uint32_t previewLength = 0;
    QString &title;                  // RawFileTitle, emptied before the call
    bool skipFlagPassed = false;     // the dispatch table hands this finder the skip flag
    bool skip = false;
    bool cut = false;                // sound up to the source's end, which cuts it

    SizeFinderScratch &scratch;

    // (d) Stop.
    bool aborted() const { return AbortRequested.load() != 0; }

    // Bytes from the file's first byte to the end of the source.
    uint64_t remainingBytes() const { return bytes.remaining(); }
    // True when [offset, offset + length) does not lie wholly inside the
    // source: a read of it fails because the source ends.
    bool pastSourceEnd(uint64_t offset, uint64_t length) const
    {
        const uint64_t rest = remainingBytes();
        return offset > rest || length > rest - offset;
    }
    // The file is cut by the source's end: it holds everything from the
    // start sector on. Returns true, the finder's result.
    bool cutAtSourceEnd()
    {
        cut = true;
        dataSize = remainingBytes();
        return true;
    }
};

using SizeFinder = bool (*)(SizeFinderContext &context);
