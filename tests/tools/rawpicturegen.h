// Picture and camera RAW fixtures for the size finder tests.
//
// Real pictures come from Debian tools at test time (ImageMagick as
// /usr/bin/convert, exiftool). The camera formats, which no Debian package
// writes, come from the small writers here, written from the public
// descriptions of those formats: a TIFF writer (either byte order, IFD
// chains, SubIFD arrays, maker texts and notes, entries that lie for the
// hostile cases), CIFF (CRW), RAF, X3F, MRW, and a byte-exact GIF writer.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace rawpic {

// --- Debian tools ---

// Runs program with arguments; false (and the tool's messages in error)
// unless it ran and exited with 0.
bool RunTool(const QString &program, const QStringList &arguments, QString *error = nullptr);
// /usr/bin/convert arguments... dir/name, and the file's bytes (empty on failure).
QByteArray Magick(const QString &dir, const QString &name, const QStringList &arguments);
// The same, written in the given ImageMagick format (for example "BMP2",
// "BMP3") whatever the name's extension says; an empty format leaves it to
// the extension.
QByteArray MagickAs(const QString &dir, const QString &name, const QString &format, const QStringList &arguments);
// A JPEG with an Exif block in the given byte order whose thumbnail is
// thumbnail (made by exiftool from picture; JFIF removed). Enough IFD0 tags
// are added that the thumbnail lies more than 256 bytes into the file.
QByteArray ExifJpeg(const QString &dir, const QString &name, const QByteArray &picture,
                    const QByteArray &thumbnail, bool bigEndian);
// exiftool arguments... on a copy of picture at dir/name, and the result
// (empty on failure).
QByteArray Exiftool(const QString &dir, const QString &name, const QByteArray &picture,
                    const QStringList &arguments);
// A TIFF of ImageMagick's with NewSubfileType 0 added by exiftool (which
// moves IFD0 before the strips).
QByteArray MagickTiff(const QString &dir, const QString &name, bool bigEndian, int rowsPerStrip,
                      const QString &geometry = QStringLiteral("96x64"));
QByteArray ReadFileBytes(const QString &path);
bool WriteFileBytes(const QString &path, const QByteArray &bytes);

// JPEG marker segments: FF, the marker, the big-endian length (payload + 2)
// and the payload.
QByteArray JpegSegment(uint8_t marker, const QByteArray &payload);
// The offset just after the first count marker segments that follow the
// start-of-image marker of jpeg (count 0: 2); -1 when they are not there.
int JpegSegmentsEnd(const QByteArray &jpeg, int count);

// A PNG chunk: the big-endian length declared (a hostile case may declare
// another than the data's), the type, the data and the CRC-32 over type and
// data, so that libpng takes it.
QByteArray PngChunk(const char *type, const QByteArray &data, uint32_t declaredLength);

// Bytes that never hold 0xFF (so they make no JPEG marker) and repeat no
// text the finders search for.
QByteArray Filler(int size, uint32_t seed);

// size bytes of noise (any byte value), the same for the same seed.
QByteArray NoiseBytes(int size, uint32_t seed);

// A multi-picture JPEG as cameras write it: primary with an APP2 "MPF"
// index (in Motorola order, after its first segment) that names second,
// which follows primary's end after gap zero bytes. The index gives both
// pictures' sizes and second's offset.
QByteArray MpfJpeg(const QByteArray &primary, const QByteArray &second, int gap = 0);

// --- TIFF ---

enum : uint16_t { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, Undefined = 7, IfdType = 13 };

struct TiffField {
    uint16_t tag = 0;
    uint16_t type = Long;
    uint32_t count = 0;
    QList<uint64_t> numbers;   // SHORT, LONG, IFD values (RATIONAL: numerator, denominator pairs)
    QByteArray bytes;          // ASCII (with its NUL), BYTE and UNDEFINED values
    bool lies = false;         // count and value field as given, nothing stored
    uint32_t valueField = 0;

    static TiffField shorts(uint16_t tag, const QList<uint64_t> &values);
    static TiffField longs(uint16_t tag, const QList<uint64_t> &values);
    static TiffField ascii(uint16_t tag, const QByteArray &text);
    static TiffField undefined(uint16_t tag, const QByteArray &bytes);
    static TiffField rationals(uint16_t tag, const QList<uint64_t> &pairs);
    // An entry whose count and value field say what they like (hostile cases).
    static TiffField lying(uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField);
};

class TiffWriter
{
public:
    // The header: the byte-order mark and IFD0's offset (0 until
    // setFirstIfd); magic, when given, stands at the start instead (a
    // 4-byte mark, or a whole header longer than 8 bytes).
    explicit TiffWriter(bool bigEndian, const QByteArray &magic = QByteArray());

    bool bigEndian() const { return m_big; }
    uint32_t size() const { return uint32_t(m_bytes.size()); }
    // Appends bytes at the end (at an even offset) and returns their offset.
    uint32_t append(const QByteArray &bytes);
    // Appends an IFD: its count, entries (in the order given), a next-IFD
    // offset, then the values that do not fit in their entries. Returns
    // the IFD's offset.
    uint32_t addIfd(const QList<TiffField> &fields, uint32_t next = 0);
    // The encoded bytes of an IFD placed at offset (for maker notes built
    // inside other blocks): values follow the entries.
    QByteArray ifdBytes(uint32_t offset, const QList<TiffField> &fields, uint32_t next = 0) const;
    // Points the IFD at ifdOffset to next.
    void setNext(uint32_t ifdOffset, uint32_t next);
    // Rewrites the values of entry index of the IFD at ifdOffset (in the
    // entry or in its array, at the width of its type): for offsets that
    // are known only once later parts are placed.
    void setValues(uint32_t ifdOffset, int index, const QList<uint64_t> &values);
    void setFirstIfd(uint32_t offset);
    void put16(uint32_t at, uint16_t value);
    void put32(uint32_t at, uint32_t value);
    void pad(uint32_t size);   // zeros up to size
    QByteArray bytes() const { return m_bytes; }

    QByteArray u16(uint16_t value) const;
    QByteArray u32(uint32_t value) const;

private:
    bool m_big;
    QByteArray m_bytes;
};

// --- TIFF pictures and Nikon NEF ---

struct TiffParts {
    QByteArray file;
    uint32_t previewOffset = 0;
    uint32_t previewLength = 0;
    uint32_t ifd0 = 0;
};

struct PlainTiffOptions {
    PlainTiffOptions() { strips << 3000 << 3000 << 1200; }
    bool bigEndian = false;
    QList<int> strips;
    bool ifdAfterStrips = false;   // strips from offset 8, IFD0 and its values after them
    int subfileType = 0;           // NewSubfileType's value; -1 leaves the tag out
    bool shortCounts = false;      // StripByteCounts as SHORT
    uint32_t ifdAt = 0;            // IFD0 here (IFD-first layout); 0: right after the header
    uint16_t width = 40;           // ImageWidth
};
// A plain uncompressed TIFF of our own.
TiffParts MakePlainTiff(const PlainTiffOptions &options = PlainTiffOptions());

struct NefOptions {
    bool bigEndian = true;
    QByteArray make = "NIKON CORPORATION";
    int subfileType = 1;           // IFD0's NewSubfileType
    NefOptions() { strips << 20000 << 20000 << 8000; }
    bool previewSubIfd = true;     // two SubIFDs: the JPEG preview, then the raw image
    QList<int> strips;
    uint32_t stripsAt = 0;         // the first strip here; 0: after the preview
    bool fillStrips = true;        // false leaves the strips' bytes out (a sparse image holds zeros)
};
// IFD0 (the reduced image, Make), SubIFDs, the preview JPEG, the raw strips.
TiffParts MakeNef(const QByteArray &jpeg, const NefOptions &options = NefOptions());

// --- TIFF-structured camera RAW formats ---
// Each is laid out the way its finder reads it, with the data that ends the
// file last, so the finder's size is the file's exact length.

// Pentax PEF (big-endian): IFD0 (Model, raw strip) -> IFD1 (preview JPEG)
// -> IFD2 (full-size JPEG, last).
TiffParts MakePef(const QByteArray &preview, const QByteArray &jpeg, const QByteArray &model = "PENTAX K10D");
// Sony SR2 (little-endian): IFD0 (Compression, Model, SubIFDs, preview
// JPEG) and the SubIFD with the raw strip, last.
TiffParts MakeSr2(const QByteArray &preview, const QByteArray &model = "DSC-R1");
// Olympus ORF (IIRO): IFD0 strips (last) and the Exif IFD whose maker note's
// first entry (tag 0x0100 unless firstNoteTag says otherwise) is the preview.
TiffParts MakeOrf(const QByteArray &preview, const QList<int> &strips, uint16_t firstNoteTag = 0x0100);
// Canon CR2: IFD0 -> IFD1 (preview JPEG) -> ... ; the last of chainLength
// IFDs from IFD1 holds the raw strip (last in the file). loopBack points the
// last IFD back at IFD1 instead of ending the chain.
TiffParts MakeCr2(const QByteArray &preview, int chainLength = 3, bool loopBack = false);
// Kodak (big-endian): IFD0 (Model, SubIFDs), subIfds SubIFDs of one strip
// each; the second is the preview, the last (its strip last) the raw image.
TiffParts MakeKodak(const QByteArray &model, int subIfds = 3, int subfileType = 1);
// DNG whose IFD0 follows the data: IFD0 at ifdAt, values after it, and the
// file padded to IFD0 + 12 x entries + 512.
TiffParts MakeDngIfdLast(bool bigEndian, uint32_t ifdAt = 0);
// DNG with IFD0 at 8 (a thumbnail strip), a raw SubIFD of JPEG-compressed
// tiles right after the thumbnail; the last tile's count stops short of its
// end-of-image marker, which ends the file.
TiffParts MakeDngTiles(bool bigEndian, const QByteArray &preview, int tiles = 4);
// Epson ERF: IFD0 with the ImageDescription EPSON DSC, a preview JPEG, a
// thumbnail strip and a SubIFD of JPEG-compressed strips (last).
TiffParts MakeErf(const QByteArray &preview, bool epsonFirst = true);
// Sony DSLR-A100 ARW: IFD0 (Model, SubIFDs = the raw data's base, preview
// JPEG, Exif IFD) -> Exif IFD -> maker note with MLT0, the raw length 48
// bytes after it; the raw data last. exifSelf points the Exif pointer at
// IFD0.
TiffParts MakeArwA100(const QByteArray &preview, int rawBytes, bool exifSelf = false);
// Sony DSLR-A200/A700 ARW: IFD0 (Model, SubIFDs) and the raw SubIFD of one
// JPEG-compressed strip ending with its end-of-image marker (last).
TiffParts MakeArwA700(const QByteArray &preview, const QByteArray &model = "DSLR-A700");
// Kodak P880: IFD0 with the Model and the JPEG, last in the file.
TiffParts MakeKodakP880(const QByteArray &jpeg, const QByteArray &model = "KODAK P880 ZOOM DIGITAL CAMERA");

// The file with IFD0's NewSubfileType entry turned into one of the old
// SubfileType tag (255), which no finder reads: IFD0 then no longer says
// that it holds a reduced image.
TiffParts WithoutNewSubfileType(const TiffParts &parts);

// JPEG-compressed strip data of the given size: a JPEG start, filler, and
// the end-of-image marker as its last two bytes.
QByteArray CompressedStrip(int size, uint32_t seed);

// --- Other camera formats ---

struct CrwParts {
    QByteArray file;
    uint32_t jpegOffset = 0;   // from the file's start
    uint32_t jpegLength = 0;
};
// A CIFF heap: header, raw data, JPEG, a property block, then the root
// directory (3 records: raw 0x2005, JPEG 0x2007, properties 0x300A) and the
// directory's offset. brokenJpegTag writes another tag where 0x2007 belongs.
CrwParts MakeCrw(const QByteArray &jpeg, int rawBytes, bool brokenJpegTag = false);

// A RAF: header, the Exif JPEG right after the directory at 84, the CFA
// header and the CFA data, which end the file.
struct RafParts {
    QByteArray file;
    uint32_t jpegOffset = 0;
    uint32_t jpegLength = 0;
};
RafParts MakeRaf(const QByteArray &exifJpeg, int cfaBytes);

// An X3F: header, a property section, two image sections (the first, a
// JPEG preview), a CAMF section, then the section directory and its offset.
struct X3fParts {
    QByteArray file;
    uint32_t previewOffset = 0;   // the first IMA2 entry's section
    uint32_t previewLength = 0;
};
X3fParts MakeX3f(const QByteArray &jpeg, int rawBytes);

// An MRW: the MRM header, PRD (height x width x bits), optionally the TIFF
// block with an Exif IFD whose maker note (MLT0) points at the preview JPEG,
// then WBG, RIF and PAD blocks, then the image data, which end the file.
struct MrwOptions {
    uint16_t height = 40;
    uint16_t width = 60;
    uint8_t bits = 12;             // stored; 0 reads as 12
    bool tiffBlock = true;
    bool exifPointsBack = false;   // the Exif IFD pointer points at its own entry
    uint32_t padLength = 0;        // PAD block length as stored (hostile lengths)
    bool padLies = false;          // store padLength without its bytes
};
struct MrwParts {
    QByteArray file;
    uint32_t previewOffset = 0;
    uint32_t previewLength = 0;
};
MrwParts MakeMrw(const QByteArray &jpeg, const MrwOptions &options = MrwOptions());

// --- GIF, byte by byte ---

class GifWriter
{
public:
    // Header and logical screen descriptor of width x height (every image
    // as large); a global colour table of 2^(bits) entries when
    // globalTableBits > 0.
    GifWriter(bool gif89 = true, int globalTableBits = 0, uint16_t width = 16, uint16_t height = 8);
    // An extension with data sub-blocks of the given sizes.
    void extension(uint8_t label, const QList<int> &subBlocks);
    // An image: descriptor, local table of 2^bits entries (0: none), LZW
    // code size, data sub-blocks of the given sizes, terminator.
    void image(const QList<int> &subBlocks, int localTableBits = 0);
    void trailer();
    QByteArray bytes() const { return m_bytes; }

private:
    void subBlocks(const QList<int> &sizes);
    QByteArray m_bytes;
    uint32_t m_seed = 1;
    uint16_t m_width = 16;
    uint16_t m_height = 8;
};

} // namespace rawpic
