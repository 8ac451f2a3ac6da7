/*
 * Writes partition maps and volume headers into disk image files for tests. WriteDisk takes a Disk
 * description and writes sector 0 (an Apple driver descriptor, a protective MBR, or both), then
 * the Apple map with its own entry first, then the primary and backup GUID headers and entry
 * arrays. The layout helpers fill in Disk for common shapes. The other writers patch single
 * structures at byte offsets into an existing file. AppendImageTrailer goes last, because it
 * refuses a file that already reaches past its sectors.
 */
#include "partmapgen.h"

#include "media/imagetrailer.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace partmapgen {

// Type GUIDs in text form. GuidBytes turns them into the byte order used on disk.
const char EspTypeGuid[] = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
const char HfsPlusTypeGuid[] = "48465300-0000-11AA-AA11-00306543ECAC";
const char BasicDataTypeGuid[] = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

namespace {

void be16(QByteArray &b, int at, uint16_t v) { qToBigEndian(v, b.data() + at); }
void be32(QByteArray &b, int at, uint32_t v) { qToBigEndian(v, b.data() + at); }
void le16(QByteArray &b, int at, uint16_t v) { qToLittleEndian(v, b.data() + at); }
void le32(QByteArray &b, int at, uint32_t v) { qToLittleEndian(v, b.data() + at); }
void le64(QByteArray &b, int at, uint64_t v) { qToLittleEndian(v, b.data() + at); }

void putText(QByteArray &b, int at, const QByteArray &text, int width)
{
    // Copies at most width bytes and adds no terminator. A shorter text leaves the rest of the
    // field as it was, which is zero in freshly made buffers.
    std::memcpy(b.data() + at, text.constData(), size_t(qMin(int(text.size()), width)));
}

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// One map entry per sector. Every entry repeats the entry count of the whole map at offset 4, and
// the data area is given as starting at 0 with a count equal to the partition length.
QByteArray apmEntryBytes(const ApmEntry &e, uint32_t mapEntries, uint32_t sectorSize)
{
    QByteArray b(int(sectorSize), '\0');
    b[0] = 'P';
    b[1] = 'M';
    be32(b, 4, mapEntries);
    be32(b, 8, e.start);
    be32(b, 12, e.count);
    putText(b, 16, e.name, 32);
    putText(b, 48, e.type, 32);
    be32(b, 80, 0);          // pmLgDataStart
    be32(b, 84, e.count);    // pmDataCnt
    be32(b, 88, e.status);
    return b;
}

// A made-up but fixed GUID, so two runs write the same bytes.
QByteArray fixedGuid(uint8_t seed)
{
    QByteArray g(16, '\0');
    for (int i = 0; i < 16; ++i)
        g[i] = char(uint8_t(seed * 37 + i * 11 + 1));
    g[7] = char((uint8_t(g[7]) & 0x0F) | 0x40);   // version 4
    g[8] = char((uint8_t(g[8]) & 0x3F) | 0x80);   // RFC 4122 variant
    return g;
}

QByteArray gptEntryArray(const Disk &disk)
{
    // The array always holds gptEntryCount slots of 128 bytes. Entries beyond that count are
    // dropped, and unused slots stay zero.
    QByteArray array(int(disk.gptEntryCount) * 128, '\0');
    for (int i = 0; i < disk.gpt.size() && i < int(disk.gptEntryCount); ++i) {
        const GptEntry &e = disk.gpt.at(i);
        const int at = i * 128;
        putText(array, at, e.typeGuid, 16);
        // Unique GUIDs are seeded from the slot number plus one, because seed 0 is used for the
        // disk GUID in the header.
        putText(array, at + 16, fixedGuid(uint8_t(i + 1)), 16);
        le64(array, at + 32, e.firstLba);
        le64(array, at + 40, e.lastLba);
        // Names are cut to 36 UTF-16 units, which fill the 72 bytes from offset 56 to the end of
        // the entry.
        const QString name = e.name.left(36);
        for (int u = 0; u < name.size(); ++u)
            le16(array, at + 56 + 2 * u, name.at(u).unicode());
    }
    return array;
}

QByteArray gptHeader(const Disk &disk, uint64_t myLba, uint64_t otherLba, uint64_t arrayLba,
                     uint64_t firstUsable, uint64_t lastUsable, uint32_t arrayCrc)
{
    QByteArray h(int(disk.sectorSize), '\0');
    putText(h, 0, "EFI PART", 8);
    le32(h, 8, 0x00010000);
    le32(h, 12, 92);
    le64(h, 24, myLba);
    le64(h, 32, otherLba);
    le64(h, 40, firstUsable);
    le64(h, 48, lastUsable);
    putText(h, 56, fixedGuid(0), 16);
    le64(h, 72, arrayLba);
    le32(h, 80, disk.gptEntryCount);
    le32(h, 84, 128);
    le32(h, 88, arrayCrc);
    // The header CRC covers the 92-byte header while its CRC field at 16 is still zero, so it is
    // computed after every other field and written last.
    le32(h, 16, Crc32(h.left(92)));
    return h;
}

} // namespace

uint32_t Crc32(const QByteArray &bytes)
{
    // The lookup table is built on the first call and reused by every later call.
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        made = true;
    }
    // Standard CRC-32: start at all ones, do one table lookup per byte, and invert at the end. An
    // empty array gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : bytes)
        crc = table[(crc ^ uint8_t(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QByteArray GuidBytes(const char *text)
{
    const QByteArray t(text);
    const QList<QByteArray> groups = t.split('-');
    if (groups.size() != 5 || groups[0].size() != 8 || groups[1].size() != 4 || groups[2].size() != 4
        || groups[3].size() != 4 || groups[4].size() != 12)
        return QByteArray();
    QByteArray out;
    for (int g = 0; g < 5; ++g) {
        QByteArray bytes = QByteArray::fromHex(groups[g]);
        // The first three groups are stored with their bytes reversed and the last two as written:
        // "00112233" becomes 33 22 11 00.
        if (g < 3)
            std::reverse(bytes.begin(), bytes.end());
        out += bytes;
    }
    return out.size() == 16 ? out : QByteArray();
}

GptEntry EspEntry(uint64_t firstLba, uint64_t lastLba)
{
    return {GuidBytes(EspTypeGuid), QStringLiteral("EFI System Partition"), firstLba, lastLba};
}

GptEntry HfsPlusEntry(uint64_t firstLba, uint64_t lastLba, const QString &name)
{
    return {GuidBytes(HfsPlusTypeGuid), name, firstLba, lastLba};
}

GptEntry BasicDataEntry(uint64_t firstLba, uint64_t lastLba, const QString &name)
{
    return {GuidBytes(BasicDataTypeGuid), name, firstLba, lastLba};
}

bool WriteAt(const QString &path, uint64_t byteOffset, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return file.seek(qint64(byteOffset)) && file.write(bytes) == bytes.size();
}

bool WriteDisk(const Disk &disk, const QString &path, QString *error)
{
    const uint32_t ss = disk.sectorSize;
    // ss & (ss - 1) is zero only for powers of two: 4096 passes, 1536 fails.
    if (ss < 512 || (ss & (ss - 1)))
        return fail(error, QStringLiteral("sector size %1 is not a power of two from 512").arg(ss));
    if (disk.sectorCount < 128)
        return fail(error, QStringLiteral("too few sectors for a partition map"));
    // Array size in whole sectors: 128 entries of 128 bytes take 32 sectors at 512 bytes and 4 at
    // 4096.
    const uint64_t arraySectors = (uint64_t(disk.gptEntryCount) * 128 + ss - 1) / ss;
    // The GUID array spans sectors 2 to 1 + arraySectors, so an Apple map must start at 2 +
    // arraySectors or later. HybridLayout's 34 just fits 128 entries at 512 bytes.
    if (disk.writeGpt && !disk.apm.isEmpty() && disk.apmFirstSector < 2 + arraySectors)
        return fail(error, QStringLiteral("the Apple map would overwrite the GUID table"));

    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return fail(error, file.errorString());
    const qint64 wanted = qint64(disk.sectorCount * ss);
    // The file only grows. A larger existing file keeps its size and its bytes beyond the disk.
    if (file.size() < wanted && !file.resize(wanted))
        return fail(error, file.errorString());
    auto put = [&](uint64_t sector, const QByteArray &bytes) {
        return file.seek(qint64(sector * ss)) && file.write(bytes) == bytes.size();
    };

    QByteArray sector0(int(ss), '\0');
    file.seek(0);
    // Sector 0 is read back so that bytes neither map sets survive. A newly grown file reads as
    // zeros here.
    file.read(sector0.data(), ss);
    if (!disk.apm.isEmpty()) {
        // Driver descriptor: signature, block size, block count, no drivers.
        std::memset(sector0.data(), 0, 446);
        sector0[0] = 'E';
        sector0[1] = 'R';
        be16(sector0, 2, uint16_t(ss));
        be32(sector0, 4, uint32_t(qMin<uint64_t>(disk.sectorCount, 0xFFFFFFFFu)));
    }
    if (disk.writeGpt) {
        // Protective MBR: one partition of type 0xEE over the whole disk.
        std::memset(sector0.data() + 446, 0, 64);
        const int p = 446;
        sector0[p + 1] = 0x00;
        sector0[p + 2] = 0x02;
        sector0[p + 4] = char(0xEE);
        sector0[p + 5] = char(0xFF);
        sector0[p + 6] = char(0xFF);
        sector0[p + 7] = char(0xFF);
        le32(sector0, p + 8, 1);
        // The protective partition starts at LBA 1 and covers the rest of the disk, capped at 32
        // bits for larger disks.
        le32(sector0, p + 12, uint32_t(qMin<uint64_t>(disk.sectorCount - 1, 0xFFFFFFFFu)));
        sector0[510] = char(0x55);
        sector0[511] = char(0xAA);
    }
    if (!put(0, sector0))
        return fail(error, file.errorString());

    if (!disk.apm.isEmpty()) {
        // The map counts its own entry, so two partitions give three entries, written from
        // apmFirstSector onward.
        const uint32_t entries = uint32_t(disk.apm.size()) + 1;
        ApmEntry self;
        self.name = "Apple";
        self.type = "Apple_partition_map";
        self.start = disk.apmFirstSector;
        // The map's own partition spans one sector per entry, or apmMapSectors when that is
        // larger.
        self.count = qMax(disk.apmMapSectors, entries);
        self.status = 0x03;
        if (!put(disk.apmFirstSector, apmEntryBytes(self, entries, ss)))
            return fail(error, file.errorString());
        for (int i = 0; i < disk.apm.size(); ++i)
            if (!put(disk.apmFirstSector + 1 + uint32_t(i), apmEntryBytes(disk.apm.at(i), entries, ss)))
                return fail(error, file.errorString());
    }

    if (disk.writeGpt) {
        const QByteArray array = gptEntryArray(disk);
        const uint32_t arrayCrc = Crc32(array);
        // Example with 1000 sectors of 512 bytes and 128 entries: primary header at 1, array at 2
        // to 33, usable sectors 34 to 966, backup array at 967 to 998, backup header at 999.
        const uint64_t last = disk.sectorCount - 1;
        const uint64_t firstUsable = 2 + arraySectors;
        const uint64_t lastUsable = last - 1 - arraySectors;
        const uint64_t backupArray = last - arraySectors;
        QByteArray padded = array;
        // Both array copies are padded to whole sectors, so each write fills the array's sectors
        // entirely.
        padded.append(QByteArray(int(arraySectors * ss) - array.size(), '\0'));
        // Each header points at the other one (the primary names 1 and last, the backup the
        // reverse), and each points at its own copy of the array.
        if (!put(1, gptHeader(disk, 1, last, 2, firstUsable, lastUsable, arrayCrc)) || !put(2, padded)
            || !put(backupArray, padded)
            || !put(last, gptHeader(disk, last, 1, backupArray, firstUsable, lastUsable, arrayCrc)))
            return fail(error, file.errorString());
    }
    return true;
}

Disk IpodLayout(uint64_t sectorCount, uint32_t firmwareSectors, const QByteArray &hfsName)
{
    Disk disk;
    disk.sectorCount = sectorCount;
    ApmEntry firmware;
    firmware.name = "firmware";
    firmware.type = "Apple_MDFW";
    // Firmware starts at sector 64 and the HFS partition runs from its end to the end of the disk.
    // With 10000 sectors and 200 firmware sectors, the HFS partition starts at 264 and is 9736
    // sectors long.
    firmware.start = 64;
    firmware.count = firmwareSectors;
    ApmEntry hfs;
    hfs.name = hfsName;
    hfs.start = 64 + firmwareSectors;
    hfs.count = uint32_t(sectorCount - hfs.start);
    disk.apm = {firmware, hfs};
    return disk;
}

ApmEntry HfsEntry(const QByteArray &name, uint32_t start, uint32_t count)
{
    ApmEntry e;
    e.name = name;
    e.start = start;
    e.count = count;
    return e;
}

MasterDirectoryBlock WrapperBlock(uint16_t embedStartBlock, uint16_t embedBlockCount, const QByteArray &name)
{
    MasterDirectoryBlock mdb;
    // Allocation blocks are 4096 bytes, with an allocationStart of 6. embedStartBlock and
    // embedBlockCount are counted in those blocks.
    mdb.allocationBlockSize = 4096;
    mdb.allocationStart = 6;
    mdb.name = name;
    mdb.embedSignature = 0x482B;
    mdb.embedStartBlock = embedStartBlock;
    mdb.embedBlockCount = embedBlockCount;
    return mdb;
}

Disk ApmLayout(uint64_t sectorCount, uint32_t start, const QByteArray &name)
{
    Disk disk;
    disk.sectorCount = sectorCount;
    ApmEntry hfs;
    hfs.name = name;
    hfs.start = start;
    hfs.count = uint32_t(sectorCount - start);
    disk.apm = {hfs};
    return disk;
}

Disk GptLayout(uint64_t sectorCount, const QList<GptEntry> &entries)
{
    Disk disk;
    disk.sectorCount = sectorCount;
    disk.writeGpt = true;
    disk.gpt = entries;
    return disk;
}

Disk HybridLayout(uint64_t sectorCount, const QList<GptEntry> &entries, const QList<ApmEntry> &apm)
{
    Disk disk = GptLayout(sectorCount, entries);
    disk.apm = apm;
    disk.apmFirstSector = 34;
    disk.apmMapSectors = 6;
    return disk;
}

bool WriteHfsPlusHeader(const QString &path, uint64_t volumeOffset, const HfsPlusHeader &header)
{
    QByteArray b(512, '\0');
    b[0] = 'H';
    b[1] = header.hfsx ? 'X' : '+';
    // Version 4 for HFS+ and 5 for HFSX, after the two-letter signature.
    be16(b, 2, header.hfsx ? 5 : 4);
    be32(b, 40, header.blockSize);
    be32(b, 44, header.totalBlocks);
    // The header goes 1024 bytes into the volume. The 512 bytes written replace everything there
    // with zeros except the fields set above.
    return WriteAt(path, volumeOffset + 1024, b);
}

bool WriteMasterDirectoryBlock(const QString &path, uint64_t volumeOffset, const MasterDirectoryBlock &mdb)
{
    QByteArray b(512, '\0');
    b[0] = 'B';
    b[1] = 'D';
    be32(b, 20, mdb.allocationBlockSize);
    be16(b, 28, mdb.allocationStart);
    const QByteArray name = mdb.name.left(27);
    // A non-negative nameLengthByte is written instead of the real length, so a test can make the
    // length disagree with the name. The name itself is cut to 27 bytes.
    b[36] = char(mdb.nameLengthByte >= 0 ? mdb.nameLengthByte : name.size());
    putText(b, 37, name, 27);
    be16(b, 124, mdb.embedSignature);
    be16(b, 126, mdb.embedStartBlock);
    be16(b, 128, mdb.embedBlockCount);
    return WriteAt(path, volumeOffset + 1024, b);
}

bool PlaceFile(const QString &path, uint64_t byteOffset, const QString &volumeFile)
{
    QFile in(volumeFile);
    QFile out(path);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::ReadWrite) || !out.seek(qint64(byteOffset)))
        return false;
    while (!in.atEnd()) {
        // Copies in 1 MiB chunks. An empty read before the end counts as failure, as does a short
        // write.
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

bool AppendImageTrailer(const QString &path, uint32_t kind, uint32_t sectorCount, uint32_t bytesPerSector)
{
    IMAGETRAILER trailer = NewImageTrailer();
    trailer.kind = kind;
    trailer.sectorCount = sectorCount;
    trailer.bytesPerSector = bytesPerSector;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // The product is taken in 64 bits. For 100 sectors of 512 bytes, end is 51200: a shorter file
    // is zero-extended to 51200, a longer one fails, and the trailer is written at 51200.
    const qint64 end = qint64(uint64_t(sectorCount) * bytesPerSector);
    if (file.size() > end)
        return false;   // the sectors must end where the trailer begins
    const QByteArray bytes = ImageTrailerToBytes(trailer);
    return file.resize(end) && file.seek(end) && file.write(bytes) == bytes.size();
}

} // namespace partmapgen
