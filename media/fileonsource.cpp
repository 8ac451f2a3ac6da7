#include "media/fileonsource.h"

#include "media/resultitems.h"
#include "media/sectorreader.h"

#include <algorithm>
#include <cstring>

FileOnSource FileOnSource::FromSectors(const QByteArray &path, uint64_t startSector, uint64_t byteOffset,
                                       uint64_t size, uint64_t sectorBytes)
{
    FileOnSource file;
    file.path = path;
    file.size = size;
    file.retryBytes = std::max<uint64_t>(sectorBytes, 1);
    uint64_t firstByte = 0;
    file.addressable = sectorBytes != 0 && !__builtin_mul_overflow(startSector, sectorBytes, &firstByte)
                       && !__builtin_add_overflow(firstByte, byteOffset, &firstByte);
    if (file.addressable && size && firstByte <= UINT64_MAX - size)
        file.runs.append({firstByte, size});
    return file;
}

FileOnSource FileOnSource::FromExtents(const QByteArray &path, const EXTENTNODE *extents, uint64_t areaByte,
                                       uint64_t blockBytes, uint64_t size, uint64_t sourceLimit)
{
    FileOnSource file;
    file.path = path;
    file.size = size;
    file.sourceLimit = sourceLimit;
    file.retryBytes = std::max<uint64_t>(blockBytes, 1);
    file.addressable = blockBytes != 0;
    if (!blockBytes)
        return file;
    uint64_t covered = 0;
    for (const EXTENTNODE *e = extents; e && covered < size; e = e->next) {
        // A geometry read from a damaged file can make these overflow: such
        // an extent has no place on the source.
        uint64_t first = 0;
        uint64_t bytes = 0;
        uint64_t at = 0;
        if (__builtin_mul_overflow(uint64_t(e->startBlock), blockBytes, &first)
            || __builtin_mul_overflow(uint64_t(e->blockCount), blockBytes, &bytes)
            || __builtin_add_overflow(areaByte, first, &at))
            break;
        bytes = std::min(bytes, size - covered);
        if (!bytes)
            continue;
        // Nor has a run whose end passes 64 bits: its bytes would wrap round
        // to the source's first ones.
        if (at > UINT64_MAX - bytes)
            break;
        file.runs.append({at, bytes});
        covered += bytes;
    }
    return file;
}

uint64_t FileOnSource::Covered() const
{
    uint64_t covered = 0;
    for (const Run &run : runs)
        covered += run.length;
    return std::min(covered, size);
}

uint64_t FileOnSource::ReadableLength(uint64_t unitBytes) const
{
    uint64_t readable = 0;
    for (const Run &run : runs) {
        if (run.sourceByte >= sourceLimit)
            break;
        const uint64_t room = (sourceLimit - run.sourceByte) / unitBytes * unitBytes;
        if (room < run.length)
            return std::min(readable + room, size);
        readable += run.length;
    }
    return std::min(readable, size);
}

bool FileOnSource::ReadOnSource(const SourceReader &reader, uint64_t sourceByte, char *out, uint64_t length,
                                ReadFailure *failure) const
{
    uint64_t readable = 0;
    if (sourceByte < sourceLimit)
        readable = std::min(length, sourceLimit - sourceByte);
    std::memset(out + readable, 0, size_t(length - readable));
    if (failure)
        *failure = ReadFailure{readable, 0};
    if (!readable)
        return false;
    if (reader.ReadBytes(sourceByte, out, readable))
        return readable == length;
    // A piece that fails keeps what its read delivered before the fault (the
    // sectors ahead of a bad one); the rest is zeros.
    bool whole = readable == length;
    bool failed = false;
    for (uint64_t done = 0; done < readable; done += retryBytes) {
        const uint64_t n = std::min(retryBytes, readable - done);
        std::memset(out + done, 0, size_t(n));
        uint64_t came = 0;
        int error = 0;
        if (!reader.ReadBytes(sourceByte + done, out + done, n, &came, &error)) {
            whole = false;
            if (failure && !failed)
                *failure = ReadFailure{done + came, error};
            failed = true;
        }
    }
    return whole;
}

bool FileOnSource::Read(const SourceReader &reader, uint64_t offset, char *out, uint64_t length) const
{
    if (!length)
        return true;
    if (offset >= size) {
        std::memset(out, 0, size_t(length));
        return false;
    }
    const uint64_t asked = length;
    length = std::min(length, size - offset);
    bool whole = true;
    uint64_t runStart = 0;   // file offset of the run
    uint64_t done = 0;
    for (const Run &run : runs) {
        if (done == length)
            break;
        const uint64_t at = offset + done;
        if (at >= runStart + run.length) {
            runStart += run.length;
            continue;
        }
        const uint64_t inRun = at - runStart;
        const uint64_t n = std::min(run.length - inRun, length - done);
        if (!ReadOnSource(reader, run.sourceByte + inRun, out + done, n))
            whole = false;
        done += n;
        runStart += run.length;
    }
    // The runs follow one another in the file: what they leave is the end,
    // past the last run or past the file, and only that is zeroed here (a
    // piece zeroes what it cannot read).
    std::memset(out + done, 0, size_t(asked - done));
    return whole && done == length;
}
