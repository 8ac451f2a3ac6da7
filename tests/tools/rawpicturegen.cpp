/*
 * Builds byte-exact test pictures and camera RAW files, either by running the external tools
 * convert and exiftool through RunTool or by assembling the structures byte by byte. TiffWriter is
 * the core of the TIFF-based builders. Each Make* function first adds IFDs whose offsets are
 * placeholder zeros, then appends the data blocks, then patches the real offsets back in with
 * setValues and setNext. A field's count and type are therefore fixed when its IFD is written.
 * Filler supplies deterministic bytes that never contain 0xFE or 0xFF, so marker bytes appear only
 * where a builder puts them. Builders also report, where they set it, the offset and length of the
 * part a test expects to be found.
 */
#include "rawpicturegen.h"

#include "media/byteview.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace rawpic {

namespace {

// The Le helpers append the least significant byte first and the Be helpers the most significant
// first: appendBe16 of 0x1234 gives 12 34, appendLe16 gives 34 12.
void appendLe16(QByteArray &b, uint16_t v)
{
    b.append(char(v));
    b.append(char(v >> 8));
}
void appendLe32(QByteArray &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char(v >> (8 * i)));
}
void appendBe16(QByteArray &b, uint16_t v)
{
    b.append(char(v >> 8));
    b.append(char(v));
}
void appendBe32(QByteArray &b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.append(char(v >> (8 * i)));
}
// Overwrites four bytes in place, big-endian, to patch a length that was appended earlier as a
// placeholder, such as the MRW block size at offset 4.
void setBe32(QByteArray &b, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * (3 - i)));
}
// Cuts text to size bytes or pads it with NULs up to size, for fixed-width text fields;
// fixedText("TestCam S1", 32) gives the 10 letters and 22 NULs.
QByteArray fixedText(const QByteArray &text, int size)
{
    QByteArray b = text.left(size);
    b.append(QByteArray(size - b.size(), '\0'));
    return b;
}

} // namespace

// Runs program with stdout and stderr merged and waits up to 60 seconds. A program that cannot
// start also takes the first branch, because waitForFinished returns false then. A crash or a
// nonzero exit code fails too, and error, when not null, receives the tool's combined output.
bool RunTool(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        if (error)
            *error = program + QStringLiteral(": did not run or did not finish");
        // Kills and reaps the child so the QProcess is not destroyed while the process still runs.
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

// An empty result means the file could not be opened, but an empty file reads the same, so callers
// that treat empty as failure also reject empty output.
QByteArray ReadFileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates any previous contents; true only when the file opened and every byte was written.
bool WriteFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray Magick(const QString &dir, const QString &name, const QStringList &arguments)
{
    return MagickAs(dir, name, QString(), arguments);
}

// The output file is dir/name. A non-empty format is prefixed as format:path, so convert writes
// that format whatever the extension. The caller's arguments come first and the target last.
// Returns the file's bytes, or empty when the tool failed.
QByteArray MagickAs(const QString &dir, const QString &name, const QString &format, const QStringList &arguments)
{
    const QString out = QDir(dir).filePath(name);
    const QString target = format.isEmpty() ? out : format + QLatin1Char(':') + out;
    if (!RunTool(QStringLiteral("/usr/bin/convert"), QStringList(arguments) << target))
        return QByteArray();
    return ReadFileBytes(out);
}

// Stores thumbnail beside the picture as name.thumb.jpg, because the ThumbnailImage<= argument
// reads the thumbnail from a file. JFIF tags are deleted and the Exif byte order is set to MM or
// II as bigEndian asks.
QByteArray ExifJpeg(const QString &dir, const QString &name, const QByteArray &picture,
                    const QByteArray &thumbnail, bool bigEndian)
{
    const QString thumb = QDir(dir).filePath(name) + QStringLiteral(".thumb.jpg");
    if (!WriteFileBytes(thumb, thumbnail))
        return QByteArray();
    return Exiftool(dir, name, picture,
                    {QStringLiteral("-JFIF:all="),
                     QStringLiteral("-ExifByteOrder=") + (bigEndian ? QStringLiteral("MM") : QStringLiteral("II")),
                     QStringLiteral("-Make=Test Camera Maker"), QStringLiteral("-Model=Test Camera Model 2000"),
                     QStringLiteral("-Artist=Fixture Writer"), QStringLiteral("-Copyright=Nobody in particular"),
                     QStringLiteral("-ImageDescription=A picture made at test time for the size finders"),
                     QStringLiteral("-Software=rawpicturegen"), QStringLiteral("-ThumbnailImage<=") + thumb});
}

// Writes picture to dir/name and lets exiftool edit that file in place: -overwrite_original keeps
// no backup copy and -q quiets the tool. Returns the edited bytes, or empty on any failure. The
// path goes last, after the caller's tag arguments.
QByteArray Exiftool(const QString &dir, const QString &name, const QByteArray &picture,
                    const QStringList &arguments)
{
    const QString path = QDir(dir).filePath(name);
    if (!WriteFileBytes(path, picture))
        return QByteArray();
    const QStringList args = QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")} + arguments
                             + QStringList{path};
    if (!RunTool(QStringLiteral("exiftool"), args))
        return QByteArray();
    return ReadFileBytes(path);
}

// The length field counts itself but not the marker, hence payload + 2. A 10-byte payload gives
// FF, marker, 00 0C, then the payload.
QByteArray JpegSegment(uint8_t marker, const QByteArray &payload)
{
    QByteArray b;
    b.append(char(0xFF));
    b.append(char(marker));
    appendBe16(b, uint16_t(payload.size() + 2));
    return b + payload;
}

// The PNG CRC-32 is computed bit by bit over the type and data, not the length. The mask 0u - (crc
// & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is applied only
// then. declaredLength is written as given, so a chunk can claim a length other than data's size
// while its CRC still matches the bytes present.
QByteArray PngChunk(const char *type, const QByteArray &data, uint32_t declaredLength)
{
    const QByteArray body = QByteArray(type) + data;
    uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : body) {
        crc ^= uint8_t(ch);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    QByteArray b;
    appendBe32(b, declaredLength);
    b += body;
    appendBe32(b, ~crc);
    return b;
}

// Walks count segments after the two-byte start marker, using each segment's big-endian length,
// and returns the offset just past the last one. It returns -1 when a segment does not start with
// 0xFF, a header runs past the end, or the sum lands beyond the data. Example: FF D8 then FF E0 00
// 10 gives 2 + 2 + 16 = 20 for count 1.
int JpegSegmentsEnd(const QByteArray &jpeg, int count)
{
    int p = 2;
    for (int i = 0; i < count; ++i) {
        if (p + 4 > jpeg.size() || uint8_t(jpeg[p]) != 0xFF)
            return -1;
        p += 2 + ((uint8_t(jpeg[p + 2]) << 8) | uint8_t(jpeg[p + 3]));
    }
    return p <= jpeg.size() ? p : -1;
}

// Makes a plasma picture seeded with 5, so reruns give the same pixels, written uncompressed with
// the chosen byte order and rows per strip. exiftool then sets IFD0's SubfileType to 0; -n makes
// it take the value as a number. Empty if either tool fails.
QByteArray MagickTiff(const QString &dir, const QString &name, bool bigEndian, int rowsPerStrip,
                      const QString &geometry)
{
    const QByteArray made = Magick(dir, name,
                                   {QStringLiteral("-seed"), QStringLiteral("5"), QStringLiteral("-size"), geometry,
                                    QStringLiteral("plasma:fractal"), QStringLiteral("-compress"),
                                    QStringLiteral("none"), QStringLiteral("-define"),
                                    QStringLiteral("tiff:endian=") + (bigEndian ? QStringLiteral("msb")
                                                                                : QStringLiteral("lsb")),
                                    QStringLiteral("-define"),
                                    QStringLiteral("tiff:rows-per-strip=%1").arg(rowsPerStrip)});
    if (made.isEmpty())
        return made;
    return Exiftool(dir, name, made, {QStringLiteral("-n"), QStringLiteral("-IFD0:SubfileType=0")});
}

// Gives the same bytes for the same seed, from a linear congruential step. The % 0xFE keeps every
// byte below 0xFE, so filler holds neither 0xFF nor 0xFE, and markers placed around filler, as in
// CompressedStrip, are the only ones.
QByteArray Filler(int size, uint32_t seed)
{
    QByteArray bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = char((x >> 16) % 0xFE);   // 0x00 .. 0xFD
    }
    return bytes;
}

// Full-range noise, unlike Filler: any byte value, 0xFF included, can occur. It uses a 64-bit
// xorshift state and takes one byte per step from bits 24 to 31. The XOR leaves the constant's
// nonzero high 32 bits untouched whatever the 32-bit seed is, so the state never starts at zero,
// where xorshift would stay.
QByteArray NoiseBytes(int size, uint32_t seed)
{
    QByteArray out(size, Qt::Uninitialized);
    uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = char(x >> 24);
    }
    return out;
}

// Inserts an APP2 segment holding a big-endian MPF index right after the primary's first segment,
// then appends gap zero bytes and the second picture. Offsets in the index count from its TIFF
// header, 8 bytes past the insertion point (2 marker, 2 length, 4 for MPF\0). primary must hold at
// least one segment after its start marker.
QByteArray MpfJpeg(const QByteArray &primary, const QByteArray &second, int gap)
{
    auto be16 = [](QByteArray &out, uint32_t v) {
        out.append(char(v >> 8));
        out.append(char(v));
    };
    auto be32 = [&](QByteArray &out, uint32_t v) {
        be16(out, v >> 16);
        be16(out, v & 0xFFFF);
    };
    // The index after "MPF\0": TIFF header, an IFD of three entries (version,
    // number of pictures, the MP entries), no next IFD, then two 16-byte MP
    // entries. Offsets count from the TIFF header.
    const int at = JpegSegmentsEnd(primary, 1);
    // 50 bytes: the 8-byte TIFF header, the IFD's 2-byte count, three 12-byte entries and the
    // 4-byte next-IFD offset; the MP entries start there.
    const uint32_t entriesAt = 8 + 2 + 3 * 12 + 4;
    // The whole inserted segment: 4 bytes of marker and length, 4 of MPF\0, then 50 bytes of index
    // head and 32 of entries, 90 in all.
    const int segment = 4 + 4 + int(entriesAt) + 32;
    // The primary's size after the insertion, which its MP entry records.
    const uint32_t primarySize = uint32_t(primary.size() + segment);
    const uint32_t base = uint32_t(at + 8);
    QByteArray index("MM\0*", 4);
    be32(index, 8);
    be16(index, 3);
    // First entry, the version: type 7 with count 4, so the four characters 0100 sit inline.
    be16(index, 0xB000);
    be16(index, 7);
    be32(index, 4);
    index.append("0100", 4);
    // Second entry: the number of pictures, one value of 2.
    be16(index, 0xB001);
    be16(index, 4);
    be32(index, 1);
    be32(index, 2);
    // Third entry: the 32 bytes of MP entries, stored out of line at entriesAt.
    be16(index, 0xB002);
    be16(index, 7);
    be32(index, 32);
    be32(index, entriesAt);
    be32(index, 0);
    be32(index, 0x20030000);   // the primary picture, baseline
    // Each 16-byte MP entry holds an attribute, a size, an offset and four bytes of
    // dependent-image numbers; the primary's offset is written as 0.
    be32(index, primarySize);
    be32(index, 0);
    be32(index, 0);
    be32(index, 0x00010001);   // a large thumbnail
    be32(index, uint32_t(second.size()));
    // The second picture starts at primarySize + gap in the output, made relative to the TIFF
    // header. Example: a 1000-byte primary whose first segment ends at 20, with gap 100, gives
    // 1090 + 100 − 28 = 1162.
    be32(index, primarySize + uint32_t(gap) - base);
    be32(index, 0);
    QByteArray out = primary;
    // The insertion moves everything after the first segment 90 bytes on, which primarySize
    // already counts.
    out.insert(at, JpegSegment(0xE2, QByteArray("MPF\0", 4) + index));
    out.append(QByteArray(gap, '\0'));
    out.append(second);
    return out;
}

// --- TIFF ---

TiffField TiffField::shorts(uint16_t tag, const QList<uint64_t> &values)
{
    // count is the number of values. They become 16-bit words when the IFD is built, so a value
    // above 0xFFFF keeps only its low 16 bits.
    TiffField f;
    f.tag = tag;
    f.type = Short;
    f.count = uint32_t(values.size());
    f.numbers = values;
    return f;
}

TiffField TiffField::longs(uint16_t tag, const QList<uint64_t> &values)
{
    // Same as shorts, but the values become 32-bit words.
    TiffField f = shorts(tag, values);
    f.type = Long;
    return f;
}

TiffField TiffField::ascii(uint16_t tag, const QByteArray &text)
{
    // The NUL belongs to the stored bytes and to the count, so "SONY" gives count 5 and, being
    // over 4 bytes, an out-of-line value.
    TiffField f;
    f.tag = tag;
    f.type = Ascii;
    f.bytes = text + QByteArray(1, '\0');
    f.count = uint32_t(f.bytes.size());
    return f;
}

TiffField TiffField::undefined(uint16_t tag, const QByteArray &bytes)
{
    // Raw bytes with the count in bytes; four or fewer are stored inline.
    TiffField f;
    f.tag = tag;
    f.type = Undefined;
    f.bytes = bytes;
    f.count = uint32_t(bytes.size());
    return f;
}

TiffField TiffField::rationals(uint16_t tag, const QList<uint64_t> &pairs)
{
    // pairs holds numerators and denominators in turn, so {72, 1} is one rational of 8 bytes,
    // always stored out of line.
    TiffField f;
    f.tag = tag;
    f.type = Rational;
    f.numbers = pairs;
    f.count = uint32_t(pairs.size() / 2);
    return f;
}

TiffField TiffField::lying(uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField)
{
    // Writes the entry's type, count and value field verbatim with no data behind them, so a test
    // can build entries that claim what the file does not hold.
    TiffField f;
    f.tag = tag;
    f.type = type;
    f.count = count;
    f.lies = true;
    f.valueField = valueField;
    return f;
}

TiffWriter::TiffWriter(bool bigEndian, const QByteArray &magic) : m_big(bigEndian)
{
    // A magic of 4 bytes replaces the byte-order mark; a longer one is the
    // whole header (CR2's, for one).
    m_bytes = bigEndian ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4);
    // Bytes 4 to 7 are the first-IFD offset, zero until setFirstIfd. A magic of 8 or more bytes
    // supplies them itself: the CR2 one gives 0x10, where IFD0 then lands.
    m_bytes.append(QByteArray(4, '\0'));
    if (!magic.isEmpty())
        m_bytes.replace(0, qMin<int>(int(magic.size()), 8), magic.left(8));
    // Bytes past the eighth extend the header; with the 16-byte CR2 magic the file is 16 bytes
    // long before its first IFD.
    if (magic.size() > 8)
        m_bytes.append(magic.mid(8));
}

// Every entry and value byte passes through u16 or u32, so the whole file follows the byte order
// chosen at construction.
QByteArray TiffWriter::u16(uint16_t value) const
{
    QByteArray b;
    m_big ? appendBe16(b, value) : appendLe16(b, value);
    return b;
}

QByteArray TiffWriter::u32(uint32_t value) const
{
    QByteArray b;
    m_big ? appendBe32(b, value) : appendLe32(b, value);
    return b;
}

// Pads to an even offset first, as TIFF word-aligns values, and returns where the new bytes begin.
// Callers store that return value as the block's offset.
uint32_t TiffWriter::append(const QByteArray &bytes)
{
    if (m_bytes.size() & 1)
        m_bytes.append('\0');
    const uint32_t at = size();
    m_bytes.append(bytes);
    return at;
}

// Builds an IFD as it would stand at offset without adding it, so MakeOrf and MakeMrw can measure
// or place it. Layout: entry count, 12-byte entries, next-IFD offset, then every value longer than
// four bytes, each padded to even length. Example: 12 fields at offset 8 put the first out-of-line
// value at 8 + 2 + 144 + 4 = 158.
QByteArray TiffWriter::ifdBytes(uint32_t offset, const QList<TiffField> &fields, uint32_t next) const
{
    QByteArray entries;
    QByteArray values;
    uint32_t valuesAt = offset + 2 + 12 * uint32_t(fields.size()) + 4;
    for (const TiffField &f : fields) {
        entries.append(u16(f.tag));
        entries.append(u16(f.type));
        entries.append(u32(f.count));
        // A lying entry's value field goes in as given, and no data is stored for it.
        if (f.lies) {
            entries.append(u32(f.valueField));
            continue;
        }
        // Bytes take precedence over numbers. Numbers become 16-bit words for Short and 32-bit
        // words for every other type, so a rational becomes two 32-bit words.
        QByteArray data = f.bytes;
        if (data.isEmpty()) {
            for (uint64_t n : f.numbers) {
                if (f.type == Short)
                    data.append(u16(uint16_t(n)));
                else
                    data.append(u32(uint32_t(n)));
            }
        }
        // Up to four bytes sit inline, left-aligned and zero-padded; a field with no data gives
        // four zero bytes.
        if (data.size() <= 4) {
            entries.append(data + QByteArray(4 - data.size(), '\0'));
        } else {
            // The value's offset is its place after the entries and the next pointer, counted from
            // the file start because offset is absolute.
            entries.append(u32(valuesAt + uint32_t(values.size())));
            values.append(data);
            if (values.size() & 1)
                values.append('\0');
        }
    }
    QByteArray ifd = u16(uint16_t(fields.size()));
    ifd.append(entries);
    ifd.append(u32(next));
    ifd.append(values);
    return ifd;
}

// Writes the IFD at the end, aligned to even, and returns its offset. The IFD's own values follow
// it, so anything appended later lands after them. Offsets inside fields are whatever the caller
// passed, usually zeros patched later.
uint32_t TiffWriter::addIfd(const QList<TiffField> &fields, uint32_t next)
{
    if (m_bytes.size() & 1)
        m_bytes.append('\0');
    const uint32_t at = size();
    m_bytes.append(ifdBytes(at, fields, next));
    return at;
}

// Reads the entry count at ifdOffset to find the next pointer at 2 + 12 × count, so ifdOffset must
// be the start of an IFD already written. The header's first-IFD offset is changed only by
// setFirstIfd.
void TiffWriter::setNext(uint32_t ifdOffset, uint32_t next)
{
    uint16_t count = 0;
    ByteView(m_bytes).get16(ifdOffset, m_big, count);
    put32(ifdOffset + 2 + 12 * uint32_t(count), next);
}

// Patches entry index in place. The values go inline at entry + 8 when count × width fits in four
// bytes, otherwise into the out-of-line array whose offset the entry holds. The count is not
// changed, so callers pass as many values as the field was built with. A three-value Short field
// has 6 bytes and is patched out of line.
void TiffWriter::setValues(uint32_t ifdOffset, int index, const QList<uint64_t> &values)
{
    const uint32_t entry = ifdOffset + 2 + 12 * uint32_t(index);
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t array = 0;
    {
        // Read before the writes below, which may move the bytes.
        const ByteView b(m_bytes);
        b.get16(entry + 2, m_big, type);
        b.get32(entry + 4, m_big, count);
        b.get32(entry + 8, m_big, array);
    }
    const uint32_t width = type == Short ? 2 : 4;
    uint32_t at = count * width <= 4 ? entry + 8 : array;
    for (uint64_t v : values) {
        if (width == 2)
            put16(at, uint16_t(v));
        else
            put32(at, uint32_t(v));
        at += width;
    }
}

void TiffWriter::setFirstIfd(uint32_t offset)
{
    put32(4, offset);
}

// put16 and put32 write in the writer's byte order at any offset, first growing the file with
// zeros if the write would pass its end.
void TiffWriter::put16(uint32_t at, uint16_t value)
{
    if (m_bytes.size() < int(at + 2))
        pad(at + 2);
    m_bytes.replace(int(at), 2, u16(value));
}

void TiffWriter::put32(uint32_t at, uint32_t value)
{
    if (m_bytes.size() < int(at + 4))
        pad(at + 4);
    m_bytes.replace(int(at), 4, u32(value));
}

// Only grows: a size at or below the current one changes nothing, which builders rely on when they
// pad to a minimum offset.
void TiffWriter::pad(uint32_t size)
{
    if (m_bytes.size() < int(size))
        m_bytes.append(QByteArray(int(size) - m_bytes.size(), '\0'));
}

// --- TIFF pictures and NEF ---

TiffParts MakePlainTiff(const PlainTiffOptions &o)
{
    // Builds a plain TIFF, o.width pixels wide and 30 high, whose strips are Filler blocks of the
    // given sizes; the whole file is reported as the find. The layout is either strips then IFD,
    // or IFD first, optionally at o.ifdAt, with strips after it.
    TiffParts parts;
    TiffWriter w(o.bigEndian);
    QList<uint64_t> offsets;
    QList<uint64_t> counts;
    for (int size : o.strips) {
        offsets.append(0);
        counts.append(uint64_t(size));
    }
    QList<TiffField> fields;
    if (o.subfileType >= 0)
        fields.append(TiffField::longs(0x00FE, {uint64_t(o.subfileType)}));
    fields.append(TiffField::shorts(0x0100, {o.width}));
    fields.append(TiffField::shorts(0x0101, {30}));
    fields.append(TiffField::shorts(0x0102, {8, 8, 8}));
    fields.append(TiffField::shorts(0x0103, {1}));
    fields.append(TiffField::shorts(0x0106, {2}));
    fields.append(TiffField::longs(0x0111, offsets));
    fields.append(TiffField::shorts(0x0115, {3}));
    fields.append(TiffField::shorts(0x0116, {10}));
    fields.append(o.shortCounts ? TiffField::shorts(0x0117, counts) : TiffField::longs(0x0117, counts));
    fields.append(TiffField::rationals(0x011A, {72, 1}));
    fields.append(TiffField::rationals(0x011B, {72, 1}));
    fields.append(TiffField::shorts(0x0128, {2}));
    // The offsets field is the sixth field, or the seventh when a subfile-type field comes first;
    // both the replacement and setValues below address it by this index.
    const int stripsEntry = o.subfileType >= 0 ? 6 : 5;

    uint32_t seed = 70;
    // Strips go first, from offset 8. Their offsets are known before the IFD is built, so the
    // field is rebuilt with them and needs no patch.
    if (o.ifdAfterStrips) {
        for (int i = 0; i < o.strips.size(); ++i)
            offsets[i] = w.append(Filler(o.strips[i], ++seed));
        fields[stripsEntry] = TiffField::longs(0x0111, offsets);
        parts.ifd0 = w.addIfd(fields);
    } else {
        // Filler of ifdAt − 8 bytes after the 8-byte header puts the IFD at ifdAt when ifdAt is
        // even; an odd value first gets one byte of alignment.
        if (o.ifdAt)
            w.append(Filler(int(o.ifdAt) - 8, 69));
        parts.ifd0 = w.addIfd(fields);
        // The strips follow the IFD and its values. Their offsets are known only now and replace
        // the placeholder zeros; each strip's seed counts up from 71.
        for (int i = 0; i < o.strips.size(); ++i)
            offsets[i] = w.append(Filler(o.strips[i], ++seed));
        w.setValues(parts.ifd0, stripsEntry, offsets);
    }
    w.setFirstIfd(parts.ifd0);
    parts.file = w.bytes();
    parts.previewOffset = 0;
    parts.previewLength = uint32_t(parts.file.size());
    return parts;
}

TiffParts MakeNef(const QByteArray &jpeg, const NefOptions &o)
{
    // Builds a NEF-like TIFF. IFD0's sub-IFD entry (index 5) points at an optional JPEG preview
    // IFD and at a raw IFD whose strips come last. All offsets start as placeholders and are
    // patched once the blocks are placed.
    TiffParts parts;
    TiffWriter w(o.bigEndian);
    QList<uint64_t> zeros;
    QList<uint64_t> counts;
    for (int size : o.strips) {
        zeros.append(0);
        counts.append(uint64_t(size));
    }
    // One placeholder per sub-IFD, so the entry's count equals the number of offsets patched in
    // below; with two, the preview comes first.
    const QList<uint64_t> subIfds = o.previewSubIfd ? QList<uint64_t>{0, 0} : QList<uint64_t>{0};
    parts.ifd0 = w.addIfd({TiffField::longs(0x00FE, {uint64_t(o.subfileType)}),
                           TiffField::shorts(0x0100, {160}),
                           TiffField::shorts(0x0101, {120}),
                           TiffField::ascii(0x010F, o.make),
                           TiffField::ascii(0x0110, "NIKON D70"),
                           TiffField::longs(0x014A, subIfds)});
    w.setFirstIfd(parts.ifd0);
    QList<uint64_t> subOffsets;
    uint32_t preview = 0;
    if (o.previewSubIfd) {
        preview = w.addIfd({TiffField::longs(0x00FE, {1}), TiffField::shorts(0x0103, {6}),
                            TiffField::longs(0x0201, {0}), TiffField::longs(0x0202, {uint64_t(jpeg.size())})});
        subOffsets.append(preview);
    }
    const uint32_t raw = w.addIfd({TiffField::longs(0x00FE, {0}), TiffField::shorts(0x0100, {3040}),
                                   TiffField::longs(0x0111, zeros), TiffField::longs(0x0117, counts)});
    subOffsets.append(raw);
    w.setValues(parts.ifd0, 5, subOffsets);
    if (o.previewSubIfd) {
        const uint32_t at = w.append(jpeg);
        // Entry 2 of the preview IFD is its JPEG offset.
        w.setValues(preview, 2, {at});
        parts.previewOffset = at;
        parts.previewLength = uint32_t(jpeg.size());
    }
    // pad only grows the file, so the strips start at stripsAt or at the current end, whichever is
    // later.
    if (o.stripsAt)
        w.pad(o.stripsAt);
    QList<uint64_t> offsets;
    uint32_t seed = 80;
    uint32_t next = w.size();
    // With fillStrips, each strip is appended (even-aligned) and its offset is where it landed.
    // Without it, nothing is written and the offsets run on consecutively from the end, so the
    // declared strips extend past the file's last byte.
    for (int size : o.strips) {
        if (o.fillStrips)
            next = w.append(Filler(size, ++seed));
        offsets.append(next);
        next += uint32_t(size);
    }
    w.setValues(raw, 2, offsets);
    parts.file = w.bytes();
    return parts;
}

// --- TIFF-structured camera RAW formats ---

QByteArray CompressedStrip(int size, uint32_t seed)
{
    // Returns size bytes in all: FF D8, then size − 4 filler bytes, then FF D9. Filler never holds
    // 0xFF, so these are the only marker bytes; size must be at least 4.
    QByteArray b("\xFF\xD8", 2);
    b.append(Filler(size - 4, seed));
    b.append("\xFF\xD9", 2);
    return b;
}

TiffParts MakePef(const QByteArray &preview, const QByteArray &jpeg, const QByteArray &model)
{
    // Builds a big-endian PEF-like file. IFD0 (raw strip) chains through next pointers to IFD1
    // (preview) and IFD2 (jpeg). All three IFDs are written before any data, so their entries are
    // patched afterwards. The reported find is preview.
    TiffParts parts;
    TiffWriter w(true);
    const QByteArray raw = Filler(30000, 101);
    parts.ifd0 = w.addIfd({TiffField::longs(0x00FE, {0}), TiffField::shorts(0x0100, {640}),
                           TiffField::shorts(0x0103, {65535}), TiffField::ascii(0x010F, "PENTAX Corporation"),
                           TiffField::ascii(0x0110, model), TiffField::longs(0x0111, {0}),
                           TiffField::longs(0x0117, {uint64_t(raw.size())})});
    w.setFirstIfd(parts.ifd0);
    const uint32_t ifd1 = w.addIfd({TiffField::shorts(0x0103, {6}), TiffField::longs(0x0201, {0}),
                                    TiffField::longs(0x0202, {uint64_t(preview.size())})});
    const uint32_t ifd2 = w.addIfd({TiffField::shorts(0x0103, {6}), TiffField::longs(0x0201, {0}),
                                    TiffField::longs(0x0202, {uint64_t(jpeg.size())})});
    w.setNext(parts.ifd0, ifd1);
    w.setNext(ifd1, ifd2);
    // IFD0's entry 5 is its strip offset, and append returns where the 30000 raw bytes start.
    w.setValues(parts.ifd0, 5, {w.append(raw)});
    parts.previewOffset = w.append(preview);
    parts.previewLength = uint32_t(preview.size());
    // Entry 1 of IFD1 and of IFD2 is the JPEG offset; entry 0 holds the compression value.
    w.setValues(ifd1, 1, {parts.previewOffset});
    w.setValues(ifd2, 1, {w.append(jpeg)});
    parts.file = w.bytes();
    return parts;
}

TiffParts MakeSr2(const QByteArray &preview, const QByteArray &model)
{
    // Builds a little-endian SR2-like file. IFD0 carries the preview offset (entry 4) and a
    // sub-IFD pointer (entry 3) to the raw IFD, whose strip offset is entry 2. The preview is
    // appended before the raw data, which ends the file.
    TiffParts parts;
    TiffWriter w(false);
    const QByteArray raw = Filler(40000, 102);
    parts.ifd0 = w.addIfd({TiffField::shorts(0x0103, {6}), TiffField::ascii(0x010F, "SONY"),
                           TiffField::ascii(0x0110, model), TiffField::longs(0x014A, {0}),
                           TiffField::longs(0x0201, {0}), TiffField::longs(0x0202, {uint64_t(preview.size())})});
    w.setFirstIfd(parts.ifd0);
    const uint32_t sub = w.addIfd({TiffField::shorts(0x0103, {1}), TiffField::shorts(0x0100, {3872}),
                                   TiffField::longs(0x0111, {0}), TiffField::longs(0x0117, {uint64_t(raw.size())})});
    w.setValues(parts.ifd0, 3, {sub});
    parts.previewOffset = w.append(preview);
    parts.previewLength = uint32_t(preview.size());
    w.setValues(parts.ifd0, 4, {parts.previewOffset});
    w.setValues(sub, 2, {w.append(raw)});
    parts.file = w.bytes();
    return parts;
}

TiffParts MakeOrf(const QByteArray &preview, const QList<int> &strips, uint16_t firstNoteTag)
{
    // Builds an IIRO-headed TIFF. IFD0 lists strips and the Exif pointer (entry 3). The Exif IFD
    // holds a rational and a maker note starting with OLYMP, whose first entry points at the
    // preview by absolute offset. The strips follow the preview.
    TiffParts parts;
    TiffWriter w(false, QByteArray("IIRO", 4));
    QList<uint64_t> zeros;
    QList<uint64_t> counts;
    for (int size : strips) {
        zeros.append(0);
        counts.append(uint64_t(size));
    }
    parts.ifd0 = w.addIfd({TiffField::shorts(0x0100, {3200}), TiffField::longs(0x0111, zeros),
                           TiffField::longs(0x0117, counts), TiffField::longs(0x8769, {0})});
    w.setFirstIfd(parts.ifd0);
    // The maker note: "OLYMP", version, entry count, then the entries; its
    // first entry points at the preview, placed right after the Exif IFD.
    auto note = [&](uint32_t jpegAt) {
        // Always 38 bytes: 8 of header, 2 of count, two 12-byte entries and a 4-byte next pointer.
        // Only the first entry's offset depends on jpegAt.
        QByteArray n("OLYMP\0\x01\x00", 8);
        appendLe16(n, 2);
        appendLe16(n, firstNoteTag);
        appendLe16(n, Undefined);
        appendLe32(n, uint32_t(preview.size()));
        appendLe32(n, jpegAt);
        appendLe16(n, 0x0200);
        appendLe16(n, Long);
        appendLe32(n, 1);
        appendLe32(n, 0);
        appendLe32(n, 0);
        return n;
    };
    // Where addIfd will place the Exif IFD, rounded up to even as it does.
    const uint32_t exifAt = w.size() + (w.size() & 1);
    // The probe has the real IFD's size, because the note's length does not depend on jpegAt. That
    // size is 30 bytes of count, entries and next pointer, plus 8 of rational and 38 of note, so
    // jpegAt = exifAt + 76.
    const QList<TiffField> probe = {TiffField::rationals(0x829A, {1, 60}), TiffField::undefined(0x927C, note(0))};
    uint32_t jpegAt = exifAt + uint32_t(w.ifdBytes(exifAt, probe).size());
    jpegAt += jpegAt & 1;
    const uint32_t exif = w.addIfd({TiffField::rationals(0x829A, {1, 60}), TiffField::undefined(0x927C, note(jpegAt))});
    w.setValues(parts.ifd0, 3, {exif});
    // append aligns to even exactly as jpegAt was rounded, so the preview lands where the note
    // says.
    const uint32_t at = w.append(preview);
    Q_ASSERT(at == jpegAt);
    // Only a first note entry of tag 0x0100 makes the preview the reported find; with any other
    // tag this function leaves the preview fields unset.
    if (firstNoteTag == 0x0100) {
        parts.previewOffset = at;
        parts.previewLength = uint32_t(preview.size());
    }
    QList<uint64_t> offsets;
    uint32_t seed = 110;
    for (int size : strips)
        offsets.append(w.append(Filler(size, ++seed)));
    w.setValues(parts.ifd0, 1, offsets);
    parts.file = w.bytes();
    return parts;
}

TiffParts MakeCr2(const QByteArray &preview, int chainLength, bool loopBack)
{
    // The 16-byte header already names offset 16, so IFD0 lands right after it without
    // setFirstIfd. IFD1 carries the preview, and chainLength − 1 further IFDs follow through next
    // pointers. The middle IFDs get 3000-byte strips; the last has compression value 6 and the
    // 50000-byte raw block. loopBack links the last IFD back to IFD1.
    TiffParts parts;
    TiffWriter w(false, QByteArray("II*\0\x10\0\0\0CR\x02\0\0\0\0\0", 16));
    const QByteArray big = Filler(20000, 121);
    const QByteArray raw = Filler(50000, 122);
    parts.ifd0 = w.addIfd({TiffField::shorts(0x0100, {3456}), TiffField::ascii(0x010F, "Canon"),
                           TiffField::ascii(0x0110, "Canon EOS 350D DIGITAL"), TiffField::longs(0x0111, {0}),
                           TiffField::longs(0x0117, {uint64_t(big.size())})});
    const uint32_t ifd1 = w.addIfd({TiffField::longs(0x0201, {0}), TiffField::longs(0x0202, {uint64_t(preview.size())})});
    w.setNext(parts.ifd0, ifd1);
    QList<uint32_t> chain = {ifd1};
    for (int i = 1; i < chainLength; ++i) {
        const uint32_t ifd = w.addIfd({TiffField::shorts(0x0103, {i + 1 == chainLength ? 6u : 1u}),
                                       TiffField::longs(0x0111, {0}), TiffField::longs(0x0117, {0})});
        w.setNext(chain.last(), ifd);
        chain.append(ifd);
    }
    if (loopBack)
        w.setNext(chain.last(), ifd1);
    // With chainLength 1, the last chain IFD is IFD1 itself.
    w.put32(12, chain.last());   // the raw IFD's offset in the CR2 header
    w.setValues(parts.ifd0, 3, {w.append(big)});
    parts.previewOffset = w.append(preview);
    parts.previewLength = uint32_t(preview.size());
    // Entry 0 of IFD1 is its JPEG offset.
    w.setValues(ifd1, 0, {parts.previewOffset});
    // Only the IFDs strictly between the first and the last get strips; with chainLength 2 there
    // are none and only the raw block is written.
    for (int i = 1; i + 1 < chain.size(); ++i) {
        const QByteArray rgb = Filler(3000, 123 + uint32_t(i));
        w.setValues(chain[i], 1, {w.append(rgb)});
        w.setValues(chain[i], 2, {uint64_t(rgb.size())});
    }
    if (chain.size() > 1) {
        w.setValues(chain.last(), 1, {w.append(raw)});
        w.setValues(chain.last(), 2, {uint64_t(raw.size())});
    }
    parts.file = w.bytes();
    return parts;
}

TiffParts MakeKodak(const QByteArray &model, int subIfds, int subfileType)
{
    // Builds a big-endian Kodak-style TIFF. IFD0 has a 2000-byte strip (offset entry 4) and
    // subIfds sub-IFDs (offsets entry 6). Each sub-IFD but the last has subfile type 1 and 8000 +
    // 1000 × i bytes; the last has type 0 and 60000 bytes. The whole file is the find. With
    // subIfds 0 the entry has count 0 and nothing is patched.
    TiffParts parts;
    TiffWriter w(true);
    QList<uint64_t> zeros;
    for (int i = 0; i < subIfds; ++i)
        zeros.append(0);
    parts.ifd0 = w.addIfd({TiffField::longs(0x00FE, {uint64_t(subfileType)}), TiffField::shorts(0x0103, {1}),
                           TiffField::ascii(0x010F, "EASTMAN KODAK COMPANY"), TiffField::ascii(0x0110, model),
                           TiffField::longs(0x0111, {0}), TiffField::longs(0x0117, {2000}),
                           TiffField::longs(0x014A, zeros)});
    w.setFirstIfd(parts.ifd0);
    QList<uint64_t> subs;
    for (int i = 0; i < subIfds; ++i)
        subs.append(w.addIfd({TiffField::longs(0x00FE, {i + 1 == subIfds ? 0u : 1u}), TiffField::longs(0x0111, {0}),
                              TiffField::longs(0x0117, {0})}));
    w.setValues(parts.ifd0, 6, subs);
    w.setValues(parts.ifd0, 4, {w.append(Filler(2000, 130))});
    for (int i = 0; i < subIfds; ++i) {
        const QByteArray strip = Filler(i + 1 == subIfds ? 60000 : 8000 + 1000 * i, 131 + uint32_t(i));
        w.setValues(uint32_t(subs[i]), 1, {w.append(strip)});
        w.setValues(uint32_t(subs[i]), 2, {uint64_t(strip.size())});
    }
    parts.file = w.bytes();
    parts.previewOffset = 0;
    parts.previewLength = uint32_t(parts.file.size());
    return parts;
}

TiffParts MakeDngIfdLast(bool bigEndian, uint32_t ifdAt)
{
    // The raw bytes go first from offset 8, so the IFD follows them: at ifdAt when that is given
    // and even, otherwise at 30008. The strip offset is fixed at 8, where the raw block starts; no
    // preview is reported.
    TiffParts parts;
    TiffWriter w(bigEndian);
    const QByteArray raw = Filler(ifdAt ? int(ifdAt) - 8 : 30000, 140);
    w.append(raw);
    const QList<TiffField> fields = {
        TiffField::longs(0x00FE, {1}), TiffField::shorts(0x0100, {256}), TiffField::shorts(0x0101, {171}),
        TiffField::shorts(0x0103, {1}), TiffField::ascii(0x010F, "Test Maker"),
        TiffField::ascii(0x0110, "Test DNG Camera"), TiffField::longs(0x0111, {8}),
        TiffField::longs(0x0117, {uint64_t(raw.size())}), TiffField::undefined(0xC612, QByteArray("\x01\x04\0\0", 4)),
        TiffField::ascii(0xC614, "Test DNG Camera")};
    parts.ifd0 = w.addIfd(fields);
    w.setFirstIfd(parts.ifd0);
    // The values follow IFD0; the file ends 512 bytes after its entries.
    w.pad(parts.ifd0 + 12 * uint32_t(fields.size()) + 512);
    parts.file = w.bytes();
    return parts;
}

TiffParts MakeDngTiles(bool bigEndian, const QByteArray &preview, int tiles)
{
    // IFD0 holds a thumbnail strip (offset entry 5), a sub-IFD pointer (entry 7) and the preview
    // (offset entry 8). The sub-IFD lists tiles, each a CompressedStrip of 6000 + 500 × i bytes,
    // with offsets at its entry 2. File order: IFDs, preview, thumbnail, tiles.
    TiffParts parts;
    TiffWriter w(bigEndian);
    QList<uint64_t> zeros;
    QList<uint64_t> counts;
    QList<QByteArray> data;
    for (int i = 0; i < tiles; ++i) {
        data.append(CompressedStrip(6000 + 500 * i, 150 + uint32_t(i)));
        zeros.append(0);
        // The last tile's count stops short of its end marker.
        counts.append(uint64_t(data.last().size()) - (i + 1 == tiles ? 6 : 0));
    }
    const QByteArray thumb = Filler(1536, 149);
    parts.ifd0 = w.addIfd({TiffField::longs(0x00FE, {1}), TiffField::shorts(0x0100, {32}), TiffField::shorts(0x0103, {1}),
                           TiffField::ascii(0x010F, "Test Maker"), TiffField::ascii(0x0110, "Test DNG Camera"),
                           TiffField::longs(0x0111, {0}), TiffField::longs(0x0117, {uint64_t(thumb.size())}),
                           TiffField::longs(0x014A, {0}), TiffField::longs(0x0201, {0}),
                           TiffField::longs(0x0202, {uint64_t(preview.size())}),
                           TiffField::undefined(0xC612, QByteArray("\x01\x04\0\0", 4))});
    w.setFirstIfd(parts.ifd0);
    const uint32_t sub = w.addIfd({TiffField::longs(0x00FE, {0}), TiffField::shorts(0x0103, {7}),
                                   TiffField::longs(0x0144, zeros), TiffField::longs(0x0145, counts)});
    w.setValues(parts.ifd0, 7, {sub});
    parts.previewOffset = w.append(preview);
    parts.previewLength = uint32_t(preview.size());
    w.setValues(parts.ifd0, 8, {parts.previewOffset});
    // The thumbnail and the tiles back to back: the first offset plus all
    // counts is where the compressed data ends.
    if (w.size() & 1)
        w.append(QByteArray(1, '\0'));
    w.setValues(parts.ifd0, 5, {w.append(thumb)});
    // Even sizes throughout, so the tiles follow the thumbnail without a gap.
    QList<uint64_t> offsets;
    for (const QByteArray &tile : data)
        offsets.append(w.append(tile));
    w.setValues(sub, 2, offsets);
    parts.file = w.bytes();
    return parts;
}

TiffParts MakeErf(const QByteArray &preview, bool epsonFirst)
{
    // IFD0 carries the thumbnail strip, the sub-IFD pointer to the raw IFD and the preview JPEG.
    // The raw IFD lists three compressed strips, appended last. sub, jpeg and strip hold the entry
    // indexes the patches below use.
    TiffParts parts;
    TiffWriter w(false);
    const QByteArray thumb = Filler(2048, 160);
    QList<QByteArray> strips = {CompressedStrip(9000, 161), CompressedStrip(9000, 162), CompressedStrip(4000, 163)};
    QList<TiffField> fields = {TiffField::longs(0x00FE, {1}), TiffField::ascii(0x010E, "EPSON DSC "),
                               TiffField::ascii(0x010F, "SEIKO EPSON CORP."), TiffField::ascii(0x0110, "R-D1"),
                               TiffField::longs(0x0111, {0}), TiffField::longs(0x0117, {uint64_t(thumb.size())}),
                               TiffField::longs(0x014A, {0}), TiffField::longs(0x0201, {0}),
                               TiffField::longs(0x0202, {uint64_t(preview.size())})};
    int sub = 6;
    int jpeg = 7;
    int strip = 4;
    if (!epsonFirst) {
        // SubIFDs before the EPSON text: written out of tag order.
        fields.move(6, 1);
        // move(6, 1) shifts entries 1 to 5 up by one, so the strip offsets go from index 4 to 5,
        // while the JPEG offset at index 7 stays put.
        sub = 1;
        strip = 5;
    }
    parts.ifd0 = w.addIfd(fields);
    w.setFirstIfd(parts.ifd0);
    QList<uint64_t> zeros;
    QList<uint64_t> counts;
    for (const QByteArray &b : strips) {
        zeros.append(0);
        counts.append(uint64_t(b.size()));
    }
    counts.last() -= 10;   // the last count stops short of the end marker
    const uint32_t raw = w.addIfd({TiffField::longs(0x00FE, {0}), TiffField::shorts(0x0103, {6}),
                                   TiffField::longs(0x0111, zeros), TiffField::longs(0x0117, counts)});
    w.setValues(parts.ifd0, sub, {raw});
    parts.previewOffset = w.append(preview);
    parts.previewLength = uint32_t(preview.size());
    w.setValues(parts.ifd0, jpeg, {parts.previewOffset});
    w.setValues(parts.ifd0, strip, {w.append(thumb)});
    QList<uint64_t> offsets;
    for (const QByteArray &b : strips)
        offsets.append(w.append(b));
    w.setValues(raw, 2, offsets);
    parts.file = w.bytes();
    return parts;
}

TiffParts MakeArwA100(const QByteArray &preview, int rawBytes, bool exifSelf)
{
    // IFD0 holds the sub-IFD entry (2), the preview offset (3) and the Exif pointer (5). The maker
    // note records rawBytes, and the sub-IFD entry receives the raw data's offset itself rather
    // than an IFD's.
    TiffParts parts;
    TiffWriter w(false);
    parts.ifd0 = w.addIfd({TiffField::ascii(0x010F, "SONY"), TiffField::ascii(0x0110, "DSLR-A100"),
                           TiffField::longs(0x014A, {0}), TiffField::longs(0x0201, {0}),
                           TiffField::longs(0x0202, {uint64_t(preview.size())}), TiffField::longs(0x8769, {0})});
    w.setFirstIfd(parts.ifd0);
    // The maker note: MLT0 and, 48 bytes after it, the raw data's length.
    QByteArray note("MLT0");
    note.append(Filler(44, 170));
    appendLe32(note, uint32_t(rawBytes));
    note.append(Filler(40, 171));
    const uint32_t exif = w.addIfd({TiffField::rationals(0x829A, {1, 125}), TiffField::undefined(0x927C, note)});
    // exifSelf makes IFD0's Exif pointer name IFD0 itself, a loop back to where the walk started.
    w.setValues(parts.ifd0, 5, {exifSelf ? parts.ifd0 : exif});
    parts.previewOffset = w.append(preview);
    parts.previewLength = uint32_t(preview.size());
    w.setValues(parts.ifd0, 3, {parts.previewOffset});
    w.setValues(parts.ifd0, 2, {w.append(Filler(rawBytes, 172))});
    parts.file = w.bytes();
    return parts;
}

TiffParts MakeArwA700(const QByteArray &preview, const QByteArray &model)
{
    // The raw IFD's strip is a 30000-byte CompressedStrip whose declared count is 100 bytes short,
    // with compression value 32767. IFD0 points at it (entry 2) and at the preview (entry 3).
    TiffParts parts;
    TiffWriter w(false);
    parts.ifd0 = w.addIfd({TiffField::ascii(0x010F, "SONY"), TiffField::ascii(0x0110, model),
                           TiffField::longs(0x014A, {0}), TiffField::longs(0x0201, {0}),
                           TiffField::longs(0x0202, {uint64_t(preview.size())})});
    w.setFirstIfd(parts.ifd0);
    const QByteArray raw = CompressedStrip(30000, 180);
    const uint32_t sub = w.addIfd({TiffField::longs(0x00FE, {0}), TiffField::shorts(0x0103, {32767}),
                                   TiffField::longs(0x0111, {0}), TiffField::longs(0x0117, {uint64_t(raw.size()) - 100})});
    w.setValues(parts.ifd0, 2, {sub});
    parts.previewOffset = w.append(preview);
    parts.previewLength = uint32_t(preview.size());
    w.setValues(parts.ifd0, 3, {parts.previewOffset});
    w.setValues(sub, 2, {w.append(raw)});
    parts.file = w.bytes();
    return parts;
}

TiffParts MakeKodakP880(const QByteArray &jpeg, const QByteArray &model)
{
    // 20000 filler bytes sit between IFD0 and the JPEG, whose offset is patched into entry 2; the
    // preview fields of parts are not set here.
    TiffParts parts;
    TiffWriter w(false);
    parts.ifd0 = w.addIfd({TiffField::ascii(0x010F, "EASTMAN KODAK COMPANY"), TiffField::ascii(0x0110, model),
                           TiffField::longs(0x0201, {0}), TiffField::longs(0x0202, {uint64_t(jpeg.size())})});
    w.setFirstIfd(parts.ifd0);
    w.append(Filler(20000, 190));
    w.setValues(parts.ifd0, 2, {w.append(jpeg)});
    parts.file = w.bytes();
    return parts;
}

TiffParts WithoutNewSubfileType(const TiffParts &parts)
{
    // Returns a copy in which the first IFD0 entry with tag 0x00FE becomes 0x00FF by setting its
    // low byte. In big-endian files that is the tag's second byte, in little-endian its first. The
    // byte order is read from the file's first two bytes; the input is left untouched.
    const ByteView b(parts.file);
    const bool big = b.matches(0, "MM", 2);
    uint16_t count = 0;
    b.get16(parts.ifd0, big, count);
    TiffParts out = parts;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = parts.ifd0 + 2 + 12 * i;
        uint16_t tag = 0;
        if (b.get16(entry, big, tag) && tag == 0x00FE) {
            out.file[int(entry) + (big ? 1 : 0)] = char(0xFF);
            break;
        }
    }
    return out;
}

// --- CRW ---

CrwParts MakeCrw(const QByteArray &jpeg, int rawBytes, bool brokenJpegTag)
{
    // Writes a 26-byte header (byte order, the header length 26, HEAPCCDR, a version word, 8 zero
    // bytes), then the heap: raw filler, the JPEG, 64 property bytes and the directory. Heap
    // offsets are relative to the heap, so the JPEG's file offset adds 26.
    CrwParts parts;
    QByteArray header("II", 2);
    appendLe32(header, 26);
    header.append("HEAPCCDR");
    appendLe32(header, 0x00010002);
    header.append(QByteArray(8, '\0'));

    // Heap offsets count from the heap's start, just after the header.
    QByteArray heap = Filler(rawBytes, 21);
    const uint32_t rawOffset = 0;
    const uint32_t jpegOffset = uint32_t(heap.size());
    heap.append(jpeg);
    const uint32_t propsOffset = uint32_t(heap.size());
    const QByteArray props = Filler(64, 22);
    heap.append(props);
    const uint32_t directory = uint32_t(heap.size());
    // The directory is a count of 3, then 10-byte records of tag, size and offset; the heap's last
    // four bytes give the directory's own offset.
    appendLe16(heap, 3);
    appendLe16(heap, 0x2005);
    appendLe32(heap, uint32_t(rawBytes));
    appendLe32(heap, rawOffset);
    // brokenJpegTag stores the JPEG's record under 0x2008 instead of 0x2007, while jpegOffset and
    // jpegLength are still reported.
    appendLe16(heap, brokenJpegTag ? 0x2008 : 0x2007);
    appendLe32(heap, uint32_t(jpeg.size()));
    appendLe32(heap, jpegOffset);
    appendLe16(heap, 0x300A);
    appendLe32(heap, uint32_t(props.size()));
    appendLe32(heap, propsOffset);
    appendLe32(heap, directory);

    parts.file = header + heap;
    parts.jpegOffset = 26 + jpegOffset;
    parts.jpegLength = uint32_t(jpeg.size());
    return parts;
}

// --- RAF ---

RafParts MakeRaf(const QByteArray &exifJpeg, int cfaBytes)
{
    // The fixed header is 16 + 4 + 8 + 32 + 4 + 20 = 84 bytes, then six big-endian words (24
    // bytes). The JPEG therefore begins at 108, with the CFA header and data straight after it.
    RafParts parts;
    QByteArray f("FUJIFILMCCD-RAW ");
    f.append("0201");
    f.append("FF383501");
    f.append(fixedText("TestCam S1", 32));
    f.append("0100");
    f.append(QByteArray(20, '\0'));
    // The directory at 84: JPEG, CFA header and CFA offsets and lengths.
    const uint32_t jpegOffset = 108;
    const QByteArray cfaHeader = Filler(96, 31);
    const uint32_t cfaHeaderOffset = jpegOffset + uint32_t(exifJpeg.size());
    const uint32_t cfaOffset = cfaHeaderOffset + uint32_t(cfaHeader.size());
    appendBe32(f, jpegOffset);
    appendBe32(f, uint32_t(exifJpeg.size()));
    appendBe32(f, cfaHeaderOffset);
    appendBe32(f, uint32_t(cfaHeader.size()));
    appendBe32(f, cfaOffset);
    appendBe32(f, uint32_t(cfaBytes));
    f.append(exifJpeg);
    f.append(cfaHeader);
    f.append(Filler(cfaBytes, 32));
    parts.file = f;
    parts.jpegOffset = jpegOffset;
    parts.jpegLength = uint32_t(exifJpeg.size());
    return parts;
}

// --- X3F ---

X3fParts MakeX3f(const QByteArray &jpeg, int rawBytes)
{
    // Writes a 64-byte header (4 + 4 + 16 + 40), then sections each padded to a multiple of 4.
    // Then come a directory of 12-byte records (offset, length, four-character type) and, as the
    // last four bytes, the directory's offset.
    X3fParts parts;
    QByteArray f("FOVb");
    appendLe32(f, 0x00020000);            // version 2.0
    f.append(Filler(16, 41));             // unique identifier
    f.append(QByteArray(40, '\0'));       // mark bits, size, rotation, white balance

    struct Section { QByteArray type; uint32_t offset; uint32_t length; };
    QList<Section> sections;
    // Each recorded length is the section's own size; the padding after it is not counted.
    auto add = [&](const QByteArray &type, const QByteArray &bytes) {
        sections.append({type, uint32_t(f.size()), uint32_t(bytes.size())});
        f.append(bytes);
        while (f.size() % 4)
            f.append('\0');
    };
    QByteArray prop("SECp");
    appendLe32(prop, 0x00020000);
    appendLe32(prop, 0);
    prop.append(QByteArray(12, '\0'));
    add("PROP", prop);
    // Image sections: "SECi", version, type, format, columns, rows, row size, data.
    QByteArray preview("SECi");
    for (uint32_t v : {0x00020000u, 2u, 18u, 64u, 48u, 0u})
        appendLe32(preview, v);
    preview.append(jpeg);
    add("IMA2", preview);
    QByteArray raw("SECi");
    for (uint32_t v : {0x00020000u, 1u, 30u, 64u, 48u, 0u})
        appendLe32(raw, v);
    raw.append(Filler(rawBytes, 42));
    add("IMA2", raw);
    QByteArray camf("SECc");
    appendLe32(camf, 0x00020000);
    camf.append(Filler(200, 43));
    add("CAMF", camf);

    const uint32_t directory = uint32_t(f.size());
    f.append("SECd");
    appendLe32(f, 0x00020000);
    appendLe32(f, uint32_t(sections.size()));
    for (const Section &s : sections) {
        appendLe32(f, s.offset);
        appendLe32(f, s.length);
        f.append(s.type);
    }
    appendLe32(f, directory);
    parts.file = f;
    // The preview is the first IMA2, sections[1]. Its reported offset and length cover the whole
    // section, 28 header bytes plus jpeg, not the JPEG alone.
    parts.previewOffset = sections[1].offset;
    parts.previewLength = sections[1].length;
    return parts;
}

// --- MRW ---

MrwParts MakeMrw(const QByteArray &jpeg, const MrwOptions &o)
{
    // Each block is a 4-byte name plus a big-endian length. MRM wraps PRD, the optional TTW, WBG,
    // RIF and PAD, and height × width × bits / 8 bytes of pixel data follow the MRM block. The MRM
    // length is patched last, once all blocks are in.
    MrwParts parts;
    QByteArray f("\0MRM", 4);
    appendBe32(f, 0);   // patched below
    f.append(QByteArray("\0PRD", 4));
    // PRD's 24 bytes: 8 of version text, height and width twice (8), three single bytes, 3 zeros
    // and the 2-byte pattern.
    appendBe32(f, 24);
    f.append("21810002");
    appendBe16(f, o.height);
    appendBe16(f, o.width);
    appendBe16(f, o.height);
    appendBe16(f, o.width);
    // o.bits is stored as given, 0 included; the next byte and the pixel data size use 12 when it
    // is 0.
    f.append(char(o.bits));
    f.append(char(o.bits ? o.bits : 12));
    f.append(char(0x59));
    f.append(QByteArray(3, '\0'));
    appendBe16(f, 0x0001);   // Bayer pattern

    if (o.tiffBlock) {
        // The TIFF block: a Motorola TIFF whose offsets count from its
        // header at block + 8; IFD0 -> Exif IFD -> maker note (MLT0) -> the
        // preview JPEG, stored inside the block.
        const uint32_t block = uint32_t(f.size());
        const uint32_t base = block + 8;
        TiffWriter t(true);
        t.setFirstIfd(8);
        const uint32_t ifd0 = 8;
        // IFD0 (2 entries) is written first; its Exif pointer points after it.
        const QList<TiffField> ifd0Fields = {TiffField::ascii(0x010F, "MINOLTA"), TiffField::longs(0x8769, {0})};
        // IFD0 is built with a zero Exif pointer and patched once the block is complete. With
        // MINOLTA's 8 text bytes, IFD0 takes 38 bytes, so exif is 46 and jpegInBlock 246.
        const QByteArray ifd0Bytes = t.ifdBytes(ifd0, ifd0Fields);
        t.append(ifd0Bytes);
        const uint32_t exif = t.size();
        // Maker note: count, version entry MLT0, preview start and length.
        const uint32_t jpegInBlock = exif + 200;   // where the JPEG will stand, from the TIFF header
        const uint32_t jpegInFile = base + jpegInBlock;
        QByteArray note;
        appendBe16(note, 3);
        appendBe16(note, 0x0000);
        appendBe16(note, Undefined);
        appendBe32(note, 4);
        note.append("MLT0");
        appendBe16(note, 0x0088);
        appendBe16(note, Long);
        appendBe32(note, 1);
        // The note records the JPEG's offset within the whole file (base + jpegInBlock), unlike
        // the block's TIFF offsets, which count from base.
        appendBe32(note, jpegInFile);
        appendBe16(note, 0x0089);
        appendBe16(note, Long);
        appendBe32(note, 1);
        appendBe32(note, uint32_t(jpeg.size()));
        appendBe32(note, 0);
        const QByteArray exifBytes = t.ifdBytes(exif, {TiffField::undefined(0x927C, note)});
        t.append(exifBytes);
        // The Exif IFD ends at 106 here, well before jpegInBlock, so pad fills the gap with zeros;
        // append adds no alignment because 246 is even.
        t.pad(jpegInBlock);
        t.append(jpeg);
        // The Exif pointer of IFD0 (the second entry's value); pointing
        // back, it leads to the Exif entry itself, a jump that does not move
        // a walk forward.
        const uint32_t exifEntry = ifd0 + 2 + 12;
        t.put32(exifEntry + 8, o.exifPointsBack ? exifEntry : exif);
        const QByteArray tiff = t.bytes();
        f.append(QByteArray("\0TTW", 4));
        appendBe32(f, uint32_t(tiff.size()));
        f.append(tiff);
        parts.previewOffset = jpegInFile;
        parts.previewLength = uint32_t(jpeg.size());
    }
    f.append(QByteArray("\0WBG", 4));
    appendBe32(f, 12);
    f.append(Filler(12, 51));
    f.append(QByteArray("\0RIF", 4));
    appendBe32(f, 40);
    f.append(Filler(40, 52));
    f.append(QByteArray("\0PAD", 4));
    appendBe32(f, o.padLength);
    // With padLies, PAD's header declares padLength but none of those bytes are written, so the
    // declared length runs into the pixel data.
    if (!o.padLies)
        f.append(QByteArray(int(o.padLength), '\0'));
    // MRM's length counts everything after its own 8-byte header up to the end of PAD. Without TTW
    // and with PAD's bytes written, that is 32 + 20 + 48 + 8 + padLength = 108 + padLength.
    setBe32(f, 4, uint32_t(f.size()) - 8);
    const int bits = o.bits ? o.bits : 12;
    f.append(Filler(int(uint64_t(o.height) * o.width * bits / 8), 53));
    parts.file = f;
    return parts;
}

// --- GIF ---

GifWriter::GifWriter(bool gif89, int globalTableBits, uint16_t width, uint16_t height)
    : m_width(width), m_height(height)
{
    // Writes the 13-byte header (signature, little-endian width and height, flags, background,
    // aspect) and any global colour table. globalTableBits n gives flag 0x80 | (n − 1) and 3 << n
    // table bytes, so n = 2 means 4 colours in 12 bytes. Callers then add extensions and images in
    // order and finish with trailer().
    m_bytes = gif89 ? QByteArray("GIF89a") : QByteArray("GIF87a");
    m_bytes.append(char(width & 0xFF));
    m_bytes.append(char(width >> 8));
    m_bytes.append(char(height & 0xFF));
    m_bytes.append(char(height >> 8));
    m_bytes.append(char(globalTableBits > 0 ? 0x80 | (globalTableBits - 1) : 0));
    m_bytes.append('\0');   // background colour
    m_bytes.append('\0');   // aspect ratio
    if (globalTableBits > 0)
        m_bytes.append(Filler(3 << globalTableBits, 61));
}

// Each size is written as one length byte, so sizes must be 1 to 255; a zero would end the
// sequence early. The final zero byte ends the data. m_seed grows with every sub-block across all
// calls, so no two blocks share a seed.
void GifWriter::subBlocks(const QList<int> &sizes)
{
    for (int size : sizes) {
        m_bytes.append(char(size));
        m_bytes.append(Filler(size, ++m_seed));
    }
    m_bytes.append('\0');
}

// Writes 0x21, then the label, then the sub-blocks.
void GifWriter::extension(uint8_t label, const QList<int> &sizes)
{
    m_bytes.append(char(0x21));
    m_bytes.append(char(label));
    subBlocks(sizes);
}

// The image descriptor sits at 0,0 with the writer's width and height. The data after the
// code-size byte is filler in sub-blocks, not real LZW codes.
void GifWriter::image(const QList<int> &sizes, int localTableBits)
{
    m_bytes.append(char(0x2C));
    m_bytes.append(QByteArray(4, '\0'));   // left, top
    m_bytes.append(char(m_width & 0xFF));
    m_bytes.append(char(m_width >> 8));
    m_bytes.append(char(m_height & 0xFF));
    m_bytes.append(char(m_height >> 8));
    m_bytes.append(char(localTableBits > 0 ? 0x80 | (localTableBits - 1) : 0));
    if (localTableBits > 0)
        m_bytes.append(Filler(3 << localTableBits, 62));
    m_bytes.append(char(8));   // LZW minimum code size
    subBlocks(sizes);
}

void GifWriter::trailer()
{
    m_bytes.append(char(0x3B));
}

} // namespace rawpic
