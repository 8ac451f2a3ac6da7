#include "media/mediaglobals.h"

#include "media/partitionmap.h"
#include "media/resultitems.h"
#include "media/sourcecheck.h"

#include <QtGlobal>

std::atomic<uint32_t> CurrentSectorSize{512};
// The compiler's byte order, so it holds before anything is decoded.
uint8_t HostIsBigEndian = Q_BYTE_ORDER == Q_BIG_ENDIAN ? 1 : 0;

std::atomic<uint8_t> AbortRequested{0};
std::atomic<uint8_t> WorkerBusy{0};

std::atomic<uint8_t> QuickRecoveryMode{0};
std::atomic<uint8_t> AdvanceRecoveryMode{0};
std::atomic<uint8_t> DeletedFileRecoveryMode{0};
std::atomic<uint8_t> SourceIsImage{0};
std::atomic<uint8_t> OpenUsingScanInfo{0};
std::atomic<uint8_t> KeepDriveList{0};
std::atomic<uint8_t> HfsListing{0};
std::atomic<uint8_t> RawListing{0};

QByteArray SelectedDevicePath;
SOURCESTATE ScannedSourceState;
QMutex ScannedSourceLock;

QList<TREEITEM *> ResultItemList;
QMutex ResultListLock;
std::atomic<uint32_t> ResultListGeneration{0};

namespace {
// The items still listed when the program ends go with the list (made
// after it and its lock, so gone before them).
struct ResultItemsAtExit {
    ~ResultItemsAtExit() { ClearResultItemList(); }
} resultItemsAtExit;
} // namespace

std::atomic<uint64_t> FoundBytesTotal{0};
std::atomic<uint32_t> FoundFolderCount{0};
std::atomic<uint32_t> FoundFileCount{0};

DRIVEINFO *DriveListHead = nullptr;
DRIVEINFO *DriveListTail = nullptr;
uint32_t NextDriveId = 1;

QList<LEFTOUTMAPENTRY> LeftOutMapEntryList;

MOUNTEDVOLNODE *MountedVolumeList = nullptr;
