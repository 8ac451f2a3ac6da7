// Extent lists of a result item's forks: the extents its catalog record kept
// (three on HFS, eight on HFS+), completed once from the extents-overflow
// tree when they do not cover the fork. The saving thread and the preview
// build their lists here.
#pragma once

#include "media/resultitems.h"

#include <cstdint>
#include <functional>

class QMacFileSysThread;

enum : uint8_t {
    DataForkType = 0,
    ResourceForkType = 0xFF,
};

// The further extents of one fork (file ID, fork type); the list is handed over.
using OverflowLookup = std::function<EXTENTNODE *(uint32_t fileId, uint8_t forkType)>;

// The fork's list (null for none): the record's extents in order up to the
// first empty one, and, when three (HFS) or eight (HFS+) of them cover less
// than the fork's size, what the lookup returns behind them. blockBytes is
// the size of an allocation block. The caller frees the list.
EXTENTNODE *BuildForkExtents(const ITEMINFO &info, bool resourceFork, bool plainHfs, uint64_t blockBytes,
                             const OverflowLookup &lookup);

// The same on the volume the engine mounted (PlainHfsVolume, SectorsPerBlock
// and CurrentSectorSize); no lookup without an engine.
EXTENTNODE *BuildForkExtents(const ITEMINFO &info, bool resourceFork, const QMacFileSysThread *engine);
