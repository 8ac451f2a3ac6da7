// Program-wide state of the HFS engine: the geometry of the volume under scan
// (read afterwards by the preview, the saving thread and the scan-file
// writer) and the bookkeeping that the engine and the folder receiver share
// while a folder tree is built.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>

class QTreeWidgetItem;
class QMacFileSysThread;
struct EXTENTNODE;

// First sector of the volume on the source path, and the sectors of the source
// for this scan. The volume ends at VolumeStartSector + ScanTotalSectors.
extern uint64_t VolumeStartSector;
extern uint64_t ScanTotalSectors;
// 1 for a plain HFS volume, 0 for HFS+ or HFSX.
extern uint8_t PlainHfsVolume;
// Sectors per allocation block (1 .. 32767 once a volume is mounted).
extern uint32_t SectorsPerBlock;
// Host-order copy of the HFS+/HFSX volume header.
enum { VolumeHeaderSize = 512 };
extern uint8_t VolumeHeaderCopy[VolumeHeaderSize];
// Extents of the catalog file and of the extents-overflow file, in fork order.
extern EXTENTNODE *CatalogExtentList;
extern EXTENTNODE *ExtentsFileExtentList;
// Root node and node size of the extents-overflow B-tree.
extern uint32_t ExtentsRootNode;
extern uint16_t ExtentsNodeSize;
// The scan-information file last checked; the one a resume run loads.
extern QString ScanInfoPath;
// What the check of that file found for the resume page: the name of the
// scanned drive, the date of the scan, and the file's sector size.
extern QString ScanInfoDriveText;
extern QString ScanInfoDateText;
extern uint32_t ScanInfoHeaderField;

// Shared by the engine and the folder receiver while a tree is built; the
// receiver changes them only while the engine waits for its request.
extern std::atomic<uint8_t> LostFoldersItemMade;
extern std::atomic<QTreeWidgetItem *> LostFoldersTreeItem;
// Items made for the current scan; 0 tells the receiver that the root is still
// to be made.
extern std::atomic<uint32_t> FolderItemCounter;
// Items handled since the last progress step.
extern std::atomic<uint32_t> ProgressStepCounter;
// The row under which the receiver inserts the next folder row.
extern std::atomic<QTreeWidgetItem *> ParentTreeItem;

// The most recently constructed engine object (null once it is destroyed).
extern std::atomic<QMacFileSysThread *> ActiveMacFileSysThread;
