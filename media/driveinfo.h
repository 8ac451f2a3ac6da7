// DRIVEINFO: the record of one source (a whole device, a volume on a device,
// a disk image or a volume inside one) and the program-wide drive list.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

enum : uint32_t {
    DriveKindVolume = 0,        // a volume record, or a device that is neither CD nor block storage
    DriveKindBlockStorage = 1,
    DriveKindCD = 2,
    DriveKindDVD = 4,           // never listed
    ImageKindHardDrive = 5,
    ImageKindCD = 6,            // read, never written
    ImageKindVolume = 7,
    ImageKindRemovable = 8,
    ImageKindIpod = 9,
};

// A kind of disk image record (5 to 9), of one of our images.
constexpr bool IsImageKind(uint32_t kind)
{
    return kind >= ImageKindHardDrive && kind <= ImageKindIpod;
}

enum { DriveInfoRecordSize = 630 };

struct DRIVEINFO {
    char devicePath[128];       // device node or image file; stub records: the map entry's first 46 bytes
    char registryName[64];
    uint64_t sizeBytes;
    uint32_t kind;
    uint8_t removable;
    uint32_t mapEntryCount;     // pmMapBlkCnt of the map entry that gave the volume
    uint64_t firstSector;
    uint64_t sectorCount;
    char volumeName[128];
    uint8_t plainHfs;           // an HFS volume without an embedded HFS+ volume
    uint32_t hfsBaseSector;     // the master directory block is read at this sector + 2
    uint8_t fromPartitionMap;
    uint32_t ordinal;           // 1-based among the volumes of its device or image
    char fileSystemTag[5];      // "HFS", "HFS+" or "HFSX", zero-terminated
    char creationText[64];      // image records: creation date and time of the image
    uint32_t id;
    uint32_t parentId;          // the device or image a volume lies on; 0 otherwise
    uint32_t imageVolumeMarker; // 2 for a recognised volume inside a disk image
    char displayName[128];
    char sizeText[32];
    uint32_t bytesPerSector;
    uint8_t removableHfsDevice; // removable device whose map holds an Apple_HFS entry
    DRIVEINFO *next;
};

// A zero-filled record (not yet in the list, no id taken), released with
// FreeDriveRecord (the list's operations release their own).
DRIVEINFO *NewDriveRecord();
void FreeDriveRecord(DRIVEINFO *record);

// The 630-byte stored layout, numbers little-endian. nextField fills the
// 4 bytes at offset 626, which hold no pointer in a stored copy.
QByteArray DriveInfoToBytes(const DRIVEINFO &record, uint32_t nextField = 0);
// Reads a stored record; false when fewer than 630 bytes are given. Every text
// field is forced to end in a zero byte; next is left null.
bool DriveInfoFromBytes(const char *bytes, size_t length, DRIVEINFO &record);

// Copies at most capacity - 1 bytes of text and zero-fills the rest, so the
// field always ends in a zero byte.
void CopyTextField(char *field, size_t capacity, const QByteArray &text);
// Stores a whole path; false (field left empty) when it does not fit, since a
// cut path could name another device or file.
bool SetPathField(char *field, size_t capacity, const QByteArray &path);
// A text field up to its first zero byte (or its whole width).
QByteArray TextField(const char *field, size_t capacity);

template <size_t N> inline void CopyTextField(char (&field)[N], const QByteArray &text)
{
    CopyTextField(field, N, text);
}
template <size_t N> inline bool SetPathField(char (&field)[N], const QByteArray &path)
{
    return SetPathField(field, N, path);
}
template <size_t N> inline QByteArray TextField(const char (&field)[N])
{
    return TextField(field, N);
}

// Drive list operations. Records are owned by the list.
void AppendDriveRecord(DRIVEINFO *record);    // walks from the head to the end
void FreeDriveList();                          // frees every record; ids keep rising
// Empties the list without freeing its records: windows and pages may still
// hold pointers to them, and another thread may be walking them. They are
// kept until FreeRetiredDriveRecords, at the end of the program.
void RetireDriveList();
void FreeRetiredDriveRecords();
DRIVEINFO *FindDriveRecord(uint32_t id);
int DriveRecordCount();
