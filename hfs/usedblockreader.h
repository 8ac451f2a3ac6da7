// Reads a volume's map of used blocks from the volume as its header describes
// it now: the structures its header names (on HFS+ and HFSX the allocation,
// extents, catalog, attributes and startup files and the journal its info
// block places; on HFS the extents and catalog files and the volume bitmap),
// every fork of every file record its catalog tree holds, and every record of
// its extents-overflow tree. Only the trees' leaves are read, along their
// forward links from the first leaf, so records in nodes the tree no longer
// holds (which the scans list) claim nothing.
#pragma once

#include "hfs/usedblockmap.h"

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <memory>

struct USEDBLOCKVOLUME {
    QByteArray path;              // the source
    bool plainHfs = false;
    // Host-order copy of the volume header (512 bytes) or of the master
    // directory block (162 bytes), as the mount keeps them.
    const uint8_t *header = nullptr;
    // Where the volume begins on the source: HFS+ allocation block 0 and the
    // journal's offset count from here; on HFS the bitmap's and the
    // allocation area's first sectors do.
    uint64_t volumeByte = 0;
    uint64_t endByte = UINT64_MAX;   // nothing at or past it is read
};

// Null when the header is not one of a volume (no signature, no block size).
// A tree that cannot be read adds nothing; abort ends the reading early.
std::shared_ptr<const UsedBlockMap> ReadUsedBlockMap(const USEDBLOCKVOLUME &volume,
                                                     const std::atomic<uint8_t> &abort);
