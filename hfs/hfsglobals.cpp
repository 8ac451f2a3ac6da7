/*
 * Holds the definitions of the engine's program-wide state; each one starts as zero, empty or null
 * until a scan fills it in.
 */
#include "hfs/hfsglobals.h"

uint64_t VolumeStartSector = 0;
uint64_t ScanTotalSectors = 0;
uint8_t PlainHfsVolume = 0;
uint32_t SectorsPerBlock = 0;
uint8_t VolumeHeaderCopy[VolumeHeaderSize] = {};
EXTENTNODE *CatalogExtentList = nullptr;
EXTENTNODE *ExtentsFileExtentList = nullptr;
uint32_t ExtentsRootNode = 0;
uint16_t ExtentsNodeSize = 0;
QString ScanInfoPath;
QString ScanInfoDriveText;
QString ScanInfoDateText;
uint32_t ScanInfoHeaderField = 0;

// Because these start cleared, a new scan sees no lost-folders item and no folder items made, so
// the receiver makes the root first.
std::atomic<uint8_t> LostFoldersItemMade{0};
std::atomic<QTreeWidgetItem *> LostFoldersTreeItem{nullptr};
std::atomic<uint32_t> FolderItemCounter{0};
std::atomic<uint32_t> ProgressStepCounter{0};
std::atomic<QTreeWidgetItem *> ParentTreeItem{nullptr};

// Stays null until an engine object is constructed.
std::atomic<QMacFileSysThread *> ActiveMacFileSysThread{nullptr};
