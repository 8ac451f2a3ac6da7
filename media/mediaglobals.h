// Program-wide state shared by the engines, the windows and the pages.
// Flags that more than one thread touches are atomics; the result list has
// exactly one lock, ResultListLock, taken by every append and every walk.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <atomic>
#include <cstdint>

struct TREEITEM;
struct DRIVEINFO;
struct MOUNTEDVOLNODE;
struct SOURCESTATE;
struct LEFTOUTMAPENTRY;

// Bytes per sector of the selected source; every ReadDeviceSectors call
// multiplies its sector number by it.
extern std::atomic<uint32_t> CurrentSectorSize;
// 1 on a big-endian host: on-disk big-endian fields are then used as they stand.
extern uint8_t HostIsBigEndian;

// Worker state: set by the Stop buttons after the user confirms, polled by
// every worker loop, cleared by every job at its end.
extern std::atomic<uint8_t> AbortRequested;
// Set for the length of a worker job.
extern std::atomic<uint8_t> WorkerBusy;

// The chosen mode and source.
extern std::atomic<uint8_t> QuickRecoveryMode;
extern std::atomic<uint8_t> AdvanceRecoveryMode;
extern std::atomic<uint8_t> DeletedFileRecoveryMode;
extern std::atomic<uint8_t> SourceIsImage;
extern std::atomic<uint8_t> OpenUsingScanInfo;
// Pages that hold a drive list built from an image or a scan file skip the refresh.
extern std::atomic<uint8_t> KeepDriveList;
// Which engine listed the shown results (the preview and the saver choose by them).
extern std::atomic<uint8_t> HfsListing;
extern std::atomic<uint8_t> RawListing;

// Path of the source the chosen mode reads.
extern QByteArray SelectedDevicePath;
// The source of the listing shown as it was when it was scanned (or as the
// loaded scan file says it was): noted when a scan starts or a scan file is
// loaded, compared with the source before its files are saved or previewed.
// Taken under ScannedSourceLock (NoteScannedSource, ScannedSourceOf).
extern SOURCESTATE ScannedSourceState;
extern QMutex ScannedSourceLock;

// Every folder and file of the running or loaded scan, in the order appended.
extern QList<TREEITEM *> ResultItemList;
extern QMutex ResultListLock;
// Counts the times the list was emptied, so that a position kept in it can
// tell the list it pointed into from a new one that has grown as long.
extern std::atomic<uint32_t> ResultListGeneration;

// What the current scan has listed (resource forks are not counted in bytes).
extern std::atomic<uint64_t> FoundBytesTotal;
extern std::atomic<uint32_t> FoundFolderCount;
extern std::atomic<uint32_t> FoundFileCount;

// The drive list: every source record, singly linked from DriveListHead.
extern DRIVEINFO *DriveListHead;
extern DRIVEINFO *DriveListTail;
// Id of the next record; starts at 1 and is never reset.
extern uint32_t NextDriveId;

// The partition map entries the map reads left out, with the id of their
// source (LeftOutMapEntries); read and written on the GUI thread, as the drive
// list is.
extern QList<LEFTOUTMAPENTRY> LeftOutMapEntryList;

// The mounted local volumes found by the last drive refresh, singly linked;
// rebuilt by CollectMountedVolumes.
extern MOUNTEDVOLNODE *MountedVolumeList;
