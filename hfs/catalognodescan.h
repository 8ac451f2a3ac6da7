// The pieces of Advance Recovery's sector scan that need no thread: the table
// of node sizes tried for a sector that may end a catalog node, the
// structural test of a candidate node with its HFS and HFS+ votes, and the
// rule that joins valid nodes into fragments of consecutive nodes.
#pragma once

#include "hfs/hfsondisk.h"
#include "media/byteview.h"

#include <array>
#include <cstdint>
#include <vector>

// What a node's records look like.
enum : uint8_t {
    VoteHfsPlus = 0,
    VoteHfs = 1,
    VoteUndecided = 2,
};

// One run of consecutive valid nodes of one size.
struct FRAGMENTNODE {
    uint64_t startSector = 0;   // absolute sector of the run's first node on the source path
    uint64_t sectorCount = 0;
    uint32_t nodeSize = 0;      // bytes
    uint8_t vote = VoteUndecided;
};

enum { NodeSizeTableEntries = 64 };
// Node sizes above this are never tried: B-tree nodes are at most 32 KiB.
enum : uint32_t { LargestCatalogNodeSize = 32768 };
using NODESIZETABLE = std::array<uint32_t, NodeSizeTableEntries>;

// The sizes to try, in order: first (the catalog node size the mount found,
// or the size found last; 0 for none), 4096 and 8192, then the multiples of
// the sector size. Entries above LargestCatalogNodeSize are 0 (not tried).
NODESIZETABLE NodeSizeCandidates(uint32_t first, uint32_t sectorSize);

// Longest leaf record: an HFS+ key with a 255-unit name and a file record.
enum { LongestLeafRecord = 2 + 4 + 2 + 2 * 255 + HfsPlusFileRecordSize };
// Longest index record: that key and a child node number.
enum { LongestIndexRecord = 2 + 4 + 2 + 2 * 255 + 4 };

// True when node looks like a catalog B-tree index or leaf node; vote says
// whether its records look like HFS+ or HFS (VoteUndecided when both or
// neither count more). Every field it reads lies inside the record it
// belongs to: a field that does not counts as not looking like either.
// descriptor, when given, receives the node descriptor.
bool ValidateCatalogNode(const ByteView &node, uint8_t &vote, BTreeNodeDescriptor *descriptor = nullptr);

// Adds a valid node (first sector, size in bytes and sectors, vote) to the
// fragments: it extends the last fragment when it follows it directly, has
// its node size and a vote that agrees (or either is undecided); otherwise
// it starts a new fragment.
void JoinFragment(std::vector<FRAGMENTNODE> &fragments, uint64_t startSector, uint32_t nodeSize,
                  uint64_t sectors, uint8_t vote);
