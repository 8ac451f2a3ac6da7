// Result items: one TREEITEM for every folder and file a scan finds, kept in
// ResultItemList (see mediaglobals.h), and the extent-list node.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>

class QTreeWidgetItem;

enum : uint8_t {
    ItemKindFolder = 16,
    ItemKindFile = 32,
};

enum : uint8_t {
    CheckStateNone = 0,      // HFS files start here; read as unchecked
    CheckStateChecked = 1,
    CheckStatePartial = 2,   // a folder some of whose contents are checked
    CheckStateUnchecked = 3,
};

// How a raw find's size was known.
enum : uint8_t {
    RawSizeDefault = 0,          // the format's default size, no finder measured it
    RawSizeFromFinder = 1,       // its finder measured it from the file's own structure
    // Its structure is sound up to the source's end, where it was cut: its
    // data size is what the source holds of it, and a save of it is short.
    RawSizeCutAtSourceEnd = 2,
};

enum : uint32_t {
    RootFolderId = 2,
    LostFoldersId = 0x7FFFFFFF,
};

// One extent: first allocation block (relative to the volume's allocation
// area) and block count.
struct EXTENTRECORD {
    uint32_t startBlock;
    uint32_t blockCount;
};

// The numbers of one found file or folder. Dates are seconds since 1904-01-01.
struct ITEMINFO {
    uint64_t dataSize;          // data fork bytes (raw finds: the file's size); 0 for folders
    uint32_t parentId;          // catalog ID of the holding folder (raw: its format folder)
    uint32_t itemId;            // catalog node ID (raw: the found file's first sector)
    uint64_t startSector;       // raw finds only: first sector on the source
    uint8_t kind;               // ItemKindFolder or ItemKindFile
    uint32_t modificationDate;
    uint32_t creationDate;
    uint64_t resourceSize;      // resource fork bytes, 0 when there is none
    uint8_t checkState;         // CheckState*
    uint32_t previewOffset;     // raw finds: offset of the previewed picture in the file
    uint32_t previewLength;     // raw finds: its length
    uint8_t sizeMeasured;       // raw finds: RawSizeDefault, RawSizeFromFinder or RawSizeCutAtSourceEnd
    EXTENTRECORD dataExtents[8];
    EXTENTRECORD resourceExtents[8];
    uint8_t finderInfo[32];     // user information then extended Finder information, as on disk
};

enum { TreeItemNameUnits = 512 };

// One result item. Plain data: InitTreeItem rewrites every byte.
struct TREEITEM {
    ITEMINFO info;
    char16_t name[TreeItemNameUnits];   // host order, zero-terminated, at most 511 units
    QTreeWidgetItem *treeRow;           // folder items: the row in the folder tree
};

// A node of a singly linked extent list. Whoever receives a list frees it
// with FreeExtentList.
struct EXTENTNODE {
    uint32_t startBlock;
    uint32_t blockCount;
    EXTENTNODE *next;
};

// Zero-fills item, copies info, then at most 511 units of name.
void InitTreeItem(TREEITEM *item, const ITEMINFO &info, const QString &name);

// The name of an item as a QString, and the same units without a copy.
QString TreeItemName(const TREEITEM *item);
QStringView TreeItemNameView(const TREEITEM *item);

// Allocates an item, fills it and appends it to ResultItemList under its lock.
TREEITEM *AppendResultItem(const ITEMINFO &info, const QString &name);

// Deletes every item of ResultItemList and empties it, under its lock.
void ClearResultItemList();

// A snapshot of the list, taken under its lock, for walks that must not hold
// the lock for long.
QList<TREEITEM *> ResultItemSnapshot();

EXTENTNODE *NewExtentNode(uint32_t startBlock, uint32_t blockCount);
void FreeExtentList(EXTENTNODE *head);
