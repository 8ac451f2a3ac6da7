/*
 * Allocates and frees drive records, converts them to and from a fixed 630-byte little-endian
 * layout, and fills and reads their zero-terminated text fields. It also keeps the program-wide
 * singly linked drive list, whose head and tail live in shared globals. Records join the list
 * through AppendDriveRecord and leave it either through FreeDriveList, which releases them at
 * once, or through RetireDriveList, which parks the whole chain until FreeRetiredDriveRecords or
 * program exit. Lookups and counts walk from the head each time.
 */
#include "media/driveinfo.h"

#include "media/mediaglobals.h"

#include <QtEndian>
#include <cstdlib>
#include <cstring>
#include <vector>

DRIVEINFO *NewDriveRecord()
{
    // calloc zero-fills the record, so every text field starts terminated, next is null and id is
    // 0.
    return static_cast<DRIVEINFO *>(std::calloc(1, sizeof(DRIVEINFO)));
}

void FreeDriveRecord(DRIVEINFO *record)
{
    std::free(record);
}

namespace {

// Offsets of the stored layout.
enum : size_t {
    // Some bytes between fields are never written, such as 205–206, 369–380 and 622–625, so they
    // stay zero from the buffer's construction.
    OffPath = 0, OffRegistry = 128, OffSize = 192, OffKind = 200, OffRemovable = 204,
    OffMapCount = 207, OffFirst = 211, OffCount = 219, OffVolumeName = 227,
    OffPlainHfs = 355, OffHfsBase = 356, OffFromMap = 360, OffOrdinal = 361,
    OffTag = 365, OffCreation = 381, OffId = 445, OffParent = 449,
    OffImageMarker = 453, OffDisplay = 457, OffSizeText = 585, OffBps = 617,
    OffRemovableHfs = 621, OffNext = 626,
};

template <typename T> void put(QByteArray &out, size_t offset, T value)
{
    // qToLittleEndian writes sizeof(T) bytes through a plain char pointer, so the odd offsets such
    // as 207 or 361 need no alignment.
    qToLittleEndian(value, out.data() + offset);
}

template <typename T> T get(const char *in, size_t offset)
{
    return qFromLittleEndian<T>(in + offset);
}

void putText(QByteArray &out, size_t offset, const char *field, size_t width)
{
    // Copies the whole width, including any bytes after the terminator.
    std::memcpy(out.data() + offset, field, width);
}

void getText(const char *in, size_t offset, char *field, size_t width)
{
    std::memcpy(field, in + offset, width);
    // Forces a terminator even when the stored bytes fill the width, so width must be at least 1.
    field[width - 1] = 0;
}

} // namespace

QByteArray DriveInfoToBytes(const DRIVEINFO &r, uint32_t nextField)
{
    // Zero-filled, so gaps and the tag's fifth byte read back as zero.
    QByteArray out(DriveInfoRecordSize, '\0');
    putText(out, OffPath, r.devicePath, sizeof r.devicePath);
    putText(out, OffRegistry, r.registryName, sizeof r.registryName);
    put<uint64_t>(out, OffSize, r.sizeBytes);
    put<uint32_t>(out, OffKind, r.kind);
    out[int(OffRemovable)] = char(r.removable);
    put<uint32_t>(out, OffMapCount, r.mapEntryCount);
    put<uint64_t>(out, OffFirst, r.firstSector);
    put<uint64_t>(out, OffCount, r.sectorCount);
    putText(out, OffVolumeName, r.volumeName, sizeof r.volumeName);
    out[int(OffPlainHfs)] = char(r.plainHfs);
    put<uint32_t>(out, OffHfsBase, r.hfsBaseSector);
    out[int(OffFromMap)] = char(r.fromPartitionMap);
    put<uint32_t>(out, OffOrdinal, r.ordinal);
    putText(out, OffTag, r.fileSystemTag, 4);   // the byte after it stays 0
    putText(out, OffCreation, r.creationText, sizeof r.creationText);
    put<uint32_t>(out, OffId, r.id);
    put<uint32_t>(out, OffParent, r.parentId);
    put<uint32_t>(out, OffImageMarker, r.imageVolumeMarker);
    putText(out, OffDisplay, r.displayName, sizeof r.displayName);
    putText(out, OffSizeText, r.sizeText, sizeof r.sizeText);
    put<uint32_t>(out, OffBps, r.bytesPerSector);
    out[int(OffRemovableHfs)] = char(r.removableHfsDevice);
    put<uint32_t>(out, OffNext, nextField);
    return out;
}

bool DriveInfoFromBytes(const char *in, size_t length, DRIVEINFO &r)
{
    // A short or null input returns false and leaves the record untouched.
    if (!in || length < size_t(DriveInfoRecordSize))
        return false;
    // Clears padding and every byte that is not read below.
    std::memset(static_cast<void *>(&r), 0, sizeof r);
    getText(in, OffPath, r.devicePath, sizeof r.devicePath);
    getText(in, OffRegistry, r.registryName, sizeof r.registryName);
    r.sizeBytes = get<uint64_t>(in, OffSize);
    r.kind = get<uint32_t>(in, OffKind);
    r.removable = uint8_t(in[OffRemovable]);
    r.mapEntryCount = get<uint32_t>(in, OffMapCount);
    r.firstSector = get<uint64_t>(in, OffFirst);
    r.sectorCount = get<uint64_t>(in, OffCount);
    getText(in, OffVolumeName, r.volumeName, sizeof r.volumeName);
    r.plainHfs = uint8_t(in[OffPlainHfs]);
    r.hfsBaseSector = get<uint32_t>(in, OffHfsBase);
    r.fromPartitionMap = uint8_t(in[OffFromMap]);
    r.ordinal = get<uint32_t>(in, OffOrdinal);
    std::memcpy(r.fileSystemTag, in + OffTag, 4);
    r.fileSystemTag[4] = 0;
    getText(in, OffCreation, r.creationText, sizeof r.creationText);
    r.id = get<uint32_t>(in, OffId);
    r.parentId = get<uint32_t>(in, OffParent);
    r.imageVolumeMarker = get<uint32_t>(in, OffImageMarker);
    getText(in, OffDisplay, r.displayName, sizeof r.displayName);
    getText(in, OffSizeText, r.sizeText, sizeof r.sizeText);
    r.bytesPerSector = get<uint32_t>(in, OffBps);
    r.removableHfsDevice = uint8_t(in[OffRemovableHfs]);
    // A stored copy carries no pointer, so the 4 bytes at OffNext are ignored.
    r.next = nullptr;
    return true;
}

void CopyTextField(char *field, size_t capacity, const QByteArray &text)
{
    if (!capacity)
        return;
    std::memset(field, 0, capacity);
    // Stops at the first zero byte in text. For example, with capacity 64 and 100 bytes of text,
    // 63 bytes are copied and byte 63 stays zero.
    const size_t n = qMin(size_t(qstrnlen(text.constData(), size_t(text.size()))), capacity - 1);
    std::memcpy(field, text.constData(), n);
}

bool SetPathField(char *field, size_t capacity, const QByteArray &path)
{
    std::memset(field, 0, capacity);
    // A path as long as the capacity fails because no byte is left for the terminator; a 128-byte
    // field holds at most 127. The field was cleared first, so on false it is empty.
    if (size_t(path.size()) >= capacity || path.contains('\0'))
        return false;
    std::memcpy(field, path.constData(), size_t(path.size()));
    return true;
}

QByteArray TextField(const char *field, size_t capacity)
{
    // With no zero byte in the field, the whole width is taken.
    return QByteArray(field, int(qstrnlen(field, capacity)));
}

void AppendDriveRecord(DRIVEINFO *record)
{
    record->next = nullptr;
    // In an empty list the record becomes both head and tail.
    if (!DriveListHead) {
        DriveListHead = record;
        DriveListTail = record;
        return;
    }
    // The end is found by walking from the head, not through DriveListTail, so each append costs
    // the list's length.
    DRIVEINFO *last = DriveListHead;
    while (last->next)
        last = last->next;
    last->next = record;
    DriveListTail = record;
}

void FreeDriveList()
{
    DRIVEINFO *record = DriveListHead;
    while (record) {
        // next is read before the record is freed.
        DRIVEINFO *next = record->next;
        FreeDriveRecord(record);
        record = next;
    }
    DriveListHead = nullptr;
    DriveListTail = nullptr;
}

namespace {
// Heads of the retired lists, each still linked as it was. What is left of
// them when the program ends goes with them.
struct RetiredLists {
    std::vector<DRIVEINFO *> heads;
    ~RetiredLists() { freeAll(); }
    void freeAll()
    {
        for (DRIVEINFO *record : heads) {
            while (record) {
                DRIVEINFO *next = record->next;
                FreeDriveRecord(record);
                record = next;
            }
        }
        heads.clear();
    }
};

RetiredLists &retiredLists()
{
    // Built on first use; its destructor frees what is left at program exit.
    static RetiredLists lists;
    return lists;
}
} // namespace

void RetireDriveList()
{
    // An empty list adds nothing, so heads never holds null.
    if (DriveListHead)
        retiredLists().heads.push_back(DriveListHead);
    DriveListHead = nullptr;
    DriveListTail = nullptr;
}

void FreeRetiredDriveRecords()
{
    retiredLists().freeAll();
}

DRIVEINFO *FindDriveRecord(uint32_t id)
{
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r->id == id && id != 0)
            return r;
    return nullptr;
}

int DriveRecordCount()
{
    int n = 0;
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        ++n;
    return n;
}
