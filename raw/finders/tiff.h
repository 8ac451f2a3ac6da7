// TIFF structures as the TIFF-based size finders read them, and the two
// finders that walk them directly: Nikon NEF and plain TIFF pictures.
//
// A TIFF file starts with a byte-order mark (49 49 2A 00 for an Intel-order
// file, 4D 4D 00 2A for a Motorola-order one) and the offset of its first
// image file directory (IFD0). An IFD is a 16-bit entry count, entries of 12
// bytes (tag, type, count, value or value offset) and the offset of the next
// IFD. All numbers are in the file's byte order; all offsets count from the
// file's first byte.
#pragma once

#include "raw/finders/sizefinder.h"

#include <cstdint>

enum TiffTag : uint16_t {
    TiffNewSubfileType = 0x00FE,
    TiffCompression = 0x0103,
    TiffImageDescription = 0x010E,
    TiffMake = 0x010F,
    TiffModel = 0x0110,
    TiffStripOffsets = 0x0111,
    TiffStripByteCounts = 0x0117,
    TiffTileOffsets = 0x0144,
    TiffTileByteCounts = 0x0145,
    TiffSubIfds = 0x014A,
    TiffJpegOffset = 0x0201,         // JPEGInterchangeFormat
    TiffJpegLength = 0x0202,         // JPEGInterchangeFormatLength
    TiffExifIfd = 0x8769,
    TiffMakerNote = 0x927C,
    TiffDngVersion = 0xC612,
};

enum TiffType : uint16_t {
    TiffByte = 1,
    TiffAscii = 2,
    TiffShort = 3,
    TiffLong = 4,
    TiffRational = 5,
    TiffUndefined = 7,
    TiffIfdType = 13,
};

// Bytes of one value of a TIFF type; 0 for a type this reader does not know.
uint32_t TiffTypeSize(uint16_t type);

struct TiffEntry {
    uint64_t position = 0;   // the entry's first byte, from the file's start
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;      // the value field read as one 32-bit number
    uint32_t number = 0;     // the first value as the type holds it when the values fit the field

    // count values of the type; 0 when the type is unknown.
    uint64_t valueBytes() const { return uint64_t(count) * TiffTypeSize(type); }
    // The values stand in the entry's value field itself.
    bool fitsInEntry() const { return TiffTypeSize(type) && valueBytes() <= 4; }
};

struct TiffIfd {
    uint64_t offset = 0;     // where its entry count stands
    uint32_t count = 0;
    ByteView table;          // from the first entry: the entries and up to 16 bytes after them

    uint64_t firstEntry() const { return offset + 2; }
    uint64_t tableBytes() const { return uint64_t(count) * 12; }
    // Just after the next-IFD offset that follows the entries.
    uint64_t end() const { return offset + 2 + tableBytes() + 4; }
};

class TiffReader
{
public:
    explicit TiffReader(SizeFinderContext &ctx) : m_ctx(ctx) {}

    // The header: a byte-order mark at 0 (which sets the byte order) and the
    // offset of IFD0 at 4.
    bool readHeader(uint32_t &ifd0);
    bool bigEndian() const { return m_bigEndian; }
    void setBigEndian(bool big) { m_bigEndian = big; }
    // No structure at or past limit is read (the fixed windows of some finders).
    void setLimit(uint64_t limit) { m_limit = limit; }
    uint64_t limit() const { return m_limit; }

    // Reads the IFD whose entry count stands at offset: its entries are
    // read from the IFD's own offset on, whatever its place in a sector.
    // With partial, entries past the limit or the source's end are left
    // out instead of failing the read (walks that stop where the bytes
    // read end).
    bool readIfd(uint64_t offset, TiffIfd &ifd, bool partial = false);
    // Tag search: the tag's two bytes in the file's order, searched one byte
    // at a time from byte `from` of the entry table to its end. The first
    // place wins, even inside another entry; the 12 bytes from there must
    // have been read.
    bool findTag(const TiffIfd &ifd, uint16_t tag, TiffEntry &entry, uint64_t from = 0) const;
    // The same with the four bytes of a tag and its type.
    bool findTagAndType(const TiffIfd &ifd, uint16_t tag, uint16_t type, TiffEntry &entry,
                        uint64_t from = 0) const;
    // The entry at index (in steps of 12 bytes from the first one), whether
    // or not the entry count reaches it, as long as its bytes were read.
    bool entryAt(const TiffIfd &ifd, uint64_t index, TiffEntry &entry) const;
    // Entry walk: the first entry from index `from` on whose tag is tag, the
    // entries read at their own places (a tag's bytes inside another
    // entry's value are not the tag); index receives where it stands. False
    // when none is there or an entry on the way was not read.
    bool walkFor(const TiffIfd &ifd, uint16_t tag, TiffEntry &entry, uint64_t from = 0,
                 uint64_t *index = nullptr) const;
    // The offset of the IFD after this one (0 ends a chain).
    bool nextIfd(const TiffIfd &ifd, uint32_t &next);
    // True when the source's end cuts an IFD at offset: it starts past the
    // end (the copy ended in what comes before it), or inside the source, or
    // just at its end, and the end cuts its entry count or its entries.
    bool ifdCutBySourceEnd(uint64_t offset);
    // The IFD after this one, read whole. Chains only lead forward, so a
    // cycle ends them.
    bool nextIfdForward(const TiffIfd &ifd, TiffIfd &next);

    // The bytes of count values of the entry from value index on: in the
    // entry itself when the values fit there, else in the array at its
    // offset. Empty when they cannot be read.
    ByteView values(const TiffEntry &entry, uint64_t index, uint64_t count);
    // Value index of the entry, at the width of its type.
    bool element(const TiffEntry &entry, uint64_t index, uint32_t &value);
    // Value k of values of size bytes each (1, 2 or 4), in the file's order.
    bool valueIn(const ByteView &values, uint32_t size, uint64_t k, uint32_t &value) const;
    bool lastElement(const TiffEntry &entry, uint32_t &value);
    // The entry's single value, or the last of several.
    bool lastValue(const TiffEntry &entry, uint32_t &value);
    // True when the length bytes at offset are text (a maker or model text).
    bool textAt(uint64_t offset, const char *text, uint64_t length);

    ByteView view(uint64_t offset, uint64_t length);
    SizeFinderContext &context() { return m_ctx; }

private:
    bool decode(const ByteView &table, uint64_t at, uint64_t base, TiffEntry &entry) const;

    SizeFinderContext &m_ctx;
    bool m_bigEndian = false;
    uint64_t m_limit = UINT64_MAX;
};

// Nikon NEF: IFD0 holds the reduced image (NewSubfileType not 0) and the
// Make text NIKON; the raw image's strips, in the last SubIFD, end the file;
// the first SubIFD's JPEG is the preview.
bool FindNefSize(SizeFinderContext &ctx);
// TIFF pictures: IFD0 holds a full image (NewSubfileType missing, 0 or a
// page); the file ends after whatever lies last over the IFD chain: tables,
// out-of-line values, strips and tiles. Files that a camera RAW row after the
// TIFF rows takes are left to it. The whole file is the preview.
bool FindTiffSize(SizeFinderContext &ctx);
