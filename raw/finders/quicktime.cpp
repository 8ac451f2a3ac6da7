// QuickTime movies and ISO media files: a run of top-level boxes (32-bit
// big-endian size, then the type), which must hold a movie box and media
// data. QuickTime movies are titled by the name in their user data, else by
// their creation date.

#include "raw/finders/findertools.h"
#include "raw/finders/mediafinders.h"
#include "raw/finders/titletext.h"

#include "media/hfsdate.h"

#include <algorithm>
#include <initializer_list>

namespace {

constexpr uint32_t MaxBoxes = 1u << 20;
// Bytes of a movie box that its children are looked for in: real ones are far
// smaller, and a damaged size field must not make a walk of gigabytes.
constexpr uint64_t MovieBoxCap = 32ull << 20;
constexpr uint64_t BoxHeader = 8;
constexpr uint64_t MaxTitle = 128;

bool isType(const ByteView &box, const char *type)
{
    return box.matches(4, type, 4);
}

bool isOneOf(const ByteView &box, std::initializer_list<const char *> types)
{
    for (const char *type : types)
        if (isType(box, type))
            return true;
    return false;
}

// "%.2d-%.2d-%d %.2d-%.2d-%.2d": month, day, year, hour on a 12-hour clock,
// minute, second.
QString creationTitle(uint32_t seconds)
{
    DATEFIELDS date{};
    HfsSecondsToDate(&date, seconds);
    const int hour = date.hour % 12 ? date.hour % 12 : 12;
    return QString::asprintf("%.2d-%.2d-%d %.2d-%.2d-%.2d", int(date.month), int(date.day), int(date.year), hour,
                             int(date.minute), int(date.second));
}

// The user data box at pos of length bytes, inside the movie box that ends at
// end: the first name ("\xA9nam" or "\xA9snk") titles the movie.
void readUserDataTitle(SizeFinderContext &ctx, uint64_t pos, uint64_t length, uint64_t end)
{
    if (length < 12)
        return;
    const uint64_t stop = std::min(pos + length - 4, end);
    uint64_t child = pos + BoxHeader;
    for (uint32_t step = 0; step < MaxBoxes && child < stop && child + BoxHeader <= end; ++step) {
        if (ctx.aborted())
            return;
        const ByteView box = ctx.bytes.view(child, BoxHeader);
        if (box.isEmpty())
            return;
        const uint64_t size = box.be32(0);
        if (isType(box, "\xA9nam") || isType(box, "\xA9snk")) {
            // After size, type, text length and language.
            if (size > 12) {
                const uint64_t textLength = std::min({size - 12, MaxTitle, end - std::min(end, child + 12)});
                ctx.title = Latin1Title(ctx.bytes.viewUpTo(child + 12, textLength), 0, MaxTitle);
            }
            return;
        }
        if (size < BoxHeader)
            return;
        child += size;
    }
}

// The children of the movie box at pos of length bytes: the movie header's
// creation date, then the user data's name, as titles.
void readMovieTitle(SizeFinderContext &ctx, uint64_t pos, uint64_t length)
{
    const uint64_t end = std::min({pos + std::min(length, MovieBoxCap), ctx.remainingBytes()});
    uint64_t child = pos + BoxHeader;
    for (uint32_t step = 0; step < MaxBoxes && child + BoxHeader <= end; ++step) {
        if (ctx.aborted())
            return;
        const ByteView box = ctx.bytes.view(child, BoxHeader);
        if (box.isEmpty())
            return;
        const uint64_t size = box.be32(0);
        if (isType(box, "udta")) {
            readUserDataTitle(ctx, child, size, end);
            return;
        }
        if (isType(box, "mvhd")) {
            uint32_t created = 0;
            // A zero date is no date: the start sector names such a movie.
            if (size >= 16 && child + 16 <= end && ctx.bytes.view(child + 12, 4).be32(0, created) && created)
                ctx.title = creationTitle(created);
        } else if (!isOneOf(box, {"prfl", "clip", "trak", "ctab", "cmov", "rmra"})) {
            return;
        }
        if (size < BoxHeader)
            return;
        child += size;
    }
}

// True when held, the first bytes of a box type, begin "moov", "mdat" or one
// of others.
bool startsAsOneOf(const ByteView &held, std::initializer_list<const char *> others)
{
    if (StartsAs(held, "moov") || StartsAs(held, "mdat"))
        return true;
    for (const char *type : others)
        if (StartsAs(held, type))
            return true;
    return false;
}

// The variant whose files these are, or -1: by the brand at 16 (the first
// compatible brand, where writers repeat the major brand), else by a "3gp"
// brand at 20.
int brandVariant(const ByteView &head)
{
    if (head.matches(16, "mp41") || head.matches(16, "mp42") || head.matches(16, "MSNV") || head.matches(16, "isom"))
        return 0;
    if (head.matches(16, "M4A "))
        return 1;
    if (head.matches(16, "M4V"))
        return 2;
    if (head.matches(16, "3gp"))
        return 3;
    if (head.matches(20, "3gp"))
        return 3;
    return -1;
}

// What a walk over the top-level boxes met.
struct TopBoxes {
    bool movie = false;       // a movie box
    bool media = false;       // media data
    bool soundMovie = false;  // a whole movie box whose first child is one a movie box holds
    bool atSourceEnd = false; // the source ended before the next box's header
};

// The top-level boxes from pos on, while each is a movie box, media data or
// one of others; pos ends past the last box counted. A stop gives false; with
// titles, the movie box's children title the file.
bool walkTopBoxes(SizeFinderContext &ctx, uint64_t &pos, std::initializer_list<const char *> others, bool titles,
                  TopBoxes &met)
{
    bool &movie = met.movie;
    bool &media = met.media;
    for (uint32_t step = 0; step < MaxBoxes; ++step) {
        if (ctx.aborted())
            return false;
        const ByteView box = ctx.bytes.view(pos, BoxHeader);
        if (box.isEmpty()) {
            // The source ends inside the next box's header. Once it holds a
            // part of the type, that must begin a type the walk takes: other
            // bytes say the file ended before them.
            if (ctx.pastSourceEnd(pos, BoxHeader)) {
                const ByteView held = ctx.bytes.viewUpTo(pos, BoxHeader);
                met.atSourceEnd = held.size() <= 4 || startsAsOneOf(held.sub(4, held.size() - 4), others);
            }
            break;
        }
        uint64_t size = box.be32(0);
        const bool isMovie = isType(box, "moov");
        const bool isMedia = isType(box, "mdat");
        if (!isMovie && !isMedia && !isOneOf(box, others))
            break;
        // Size 0 ("to the end of the file") ends the walk with the box
        // counted; sizes that cannot hold a box end it without. Size 1: the
        // 64-bit size follows the type (media data of 4 GiB and more).
        if (size == 0) {
            movie = movie || isMovie;
            media = media || isMedia;
            break;
        }
        if (size == 1 && !ctx.bytes.view(pos + BoxHeader, 8).be64(0, size)) {
            met.atSourceEnd = ctx.pastSourceEnd(pos + BoxHeader, 8);
            break;
        }
        if (size < BoxHeader || (box.be32(0) == 1 && size < 2 * BoxHeader) || size > UINT64_MAX - pos)
            break;
        movie = movie || isMovie;
        media = media || isMedia;
        if (isMovie) {
            const ByteView child = ctx.bytes.viewUpTo(pos + BoxHeader, BoxHeader);
            met.soundMovie = met.soundMovie
                             || (size >= 2 * BoxHeader && !ctx.pastSourceEnd(pos, size) && child.has(0, BoxHeader)
                                 && child.be32(0) >= BoxHeader
                                 && isOneOf(child, {"mvhd", "prfl", "clip", "trak", "udta", "ctab", "cmov", "rmra",
                                                    "iods", "meta", "mvex"}));
            if (titles)
                readMovieTitle(ctx, pos, size);
        }
        pos += size;
    }
    return true;
}

// The walk stopped where the source ends, before the boxes every movie
// holds (a movie box and media data) were both met: the source's end cuts
// the file. A file that holds both may end there; it is measured whole, or
// as cut when its last box runs past the end.
bool cutBeforeItsBoxes(const TopBoxes &met)
{
    return met.atSourceEnd && !(met.movie && met.media);
}

} // namespace

bool FindMovSize(SizeFinderContext &ctx)
{
    const ByteView head = ctx.bytes.viewUpTo(0, 20);
    if (!head.has(0, BoxHeader))
        return false;
    uint64_t pos = 0;
    if (isType(head, "ftyp")) {
        if (!head.matches(16, "qt  "))
            return false;
        pos = head.be32(0);
        // The file type box is the movie's header: it must be whole.
        if (pos < BoxHeader || ctx.pastSourceEnd(0, pos))
            return false;
    }

    const bool fileType = pos != 0;
    TopBoxes met;
    if (!walkTopBoxes(ctx, pos, {"ftyp", "free", "wide", "skip", "pict", "junk", "pnot", "uuid", "PICT"}, true, met))
        return false;
    // Cut by the source's end: the file type box says it is a movie, or a
    // whole movie box does. Media data alone, or a movie box that the end
    // cuts (it may be one inside another file), is not enough to take the
    // rest of the source for a movie.
    if (cutBeforeItsBoxes(met) && (fileType || met.soundMovie)) {
        ctx.skip = true;
        return ctx.cutAtSourceEnd();
    }
    if (!met.movie || !met.media)
        return false;
    ctx.dataSize = pos;
    ctx.skip = true;
    return true;
}

bool FindMp4Size(SizeFinderContext &ctx)
{
    const ByteView head = ctx.bytes.viewUpTo(0, 24);
    if (!isType(head, "ftyp") || !head.has(16, 4) || brandVariant(head) != int(ctx.variant))
        return false;
    uint64_t pos = head.be32(0);
    if (pos < BoxHeader || ctx.pastSourceEnd(0, pos))
        return false;

    // Fragmented files (a movie box that only announces its fragments, then
    // fragments of movie-fragment box and media data, an index at the end)
    // are measured to their last box as well.
    TopBoxes met;
    if (!walkTopBoxes(ctx, pos, {"free", "uuid", "moof", "mfra", "sidx", "styp", "skip"}, false, met))
        return false;
    // The file type box and its brand say it is one: cut by the source's end.
    if (cutBeforeItsBoxes(met))
        return ctx.cutAtSourceEnd();
    if (!met.movie || !met.media)
        return false;
    ctx.dataSize = pos;
    return true;
}
