// RIFF AVI: the chunks after the form type (header and movie lists, padding,
// the index) are walked; the file ends where the last of them ends. Files of
// more than 1 GiB carry on in further RIFF "AVIX" forms, which are the
// file's own.

#include "raw/finders/findertools.h"
#include "raw/finders/mediafinders.h"

namespace {
constexpr uint32_t MaxChunks = 1u << 20;
}

bool FindAviSize(SizeFinderContext &ctx)
{
    if (ctx.aborted())
        return false;
    const ByteView head = ctx.bytes.view(0, 12);
    if (!head.matches(0, "RIFF") || !head.matches(8, "AVI "))
        return false;

    // The end of the last chunk walked, not the RIFF length, is the size.
    // The RIFF length says only whether the file goes on where the source
    // ends before the next chunk's header: cut there.
    const uint64_t declaredEnd = uint64_t(head.le32(4)) + 8;
    uint64_t pos = 12;
    bool seen = false;
    for (uint32_t step = 0; step < MaxChunks; ++step) {
        if (ctx.aborted())
            return false;
        if (seen && ctx.pastSourceEnd(pos, 8) && pos < declaredEnd) {
            const ByteView held = ctx.bytes.viewUpTo(pos, 4);
            if (StartsAs(held, "LIST") || StartsAs(held, "JUNK") || StartsAs(held, "idx1"))
                return ctx.cutAtSourceEnd();
        }
        const ByteView chunk = ctx.bytes.view(pos, 8);
        if (!chunk.matches(0, "LIST") && !chunk.matches(0, "JUNK") && !chunk.matches(0, "idx1"))
            break;
        pos += uint64_t(chunk.le32(4)) + 8;
        seen = true;
    }
    if (!seen)
        return false;
    for (uint32_t step = 0; step < MaxChunks; ++step) {
        if (ctx.aborted())
            return false;
        const ByteView form = ctx.bytes.view(pos, 12);
        if (!form.matches(0, "RIFF") || !form.matches(8, "AVIX"))
            break;
        pos += uint64_t(form.le32(4)) + 8;
    }
    ctx.dataSize = pos;
    return true;
}
