/*
 * Builds a fork's extent list from its catalog record and, when those extents fall short of the
 * fork's size, appends the overflow extents a lookup supplies; the second overload fills in the
 * mounted volume's geometry and an engine-backed lookup.
 */
#include "browser/saving/forkextents.h"

#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/mediaglobals.h"

EXTENTNODE *BuildForkExtents(const ITEMINFO &info, bool resourceFork, bool plainHfs, uint64_t blockBytes,
                             const OverflowLookup &lookup)
{
    const uint64_t forkSize = resourceFork ? info.resourceSize : info.dataSize;
    const EXTENTRECORD *record = resourceFork ? info.resourceExtents : info.dataExtents;
    const int recordExtents = plainHfs ? 3 : 8;
    EXTENTNODE *head = nullptr;
    EXTENTNODE *tail = nullptr;
    uint64_t covered = 0;
    // Stops as soon as the extents cover the fork: with 4096-byte blocks and a 10000-byte fork, a
    // first extent of 3 blocks (12288 bytes) ends the loop and no lookup follows.
    for (int taken = 0; taken < recordExtents && covered < forkSize; ++taken) {
        const EXTENTRECORD &extent = record[taken];
        if (extent.blockCount == 0 || extent.startBlock == 0)
            return head;
        EXTENTNODE *node = NewExtentNode(extent.startBlock, extent.blockCount);
        if (!node)
            return head;
        (tail ? tail->next : head) = node;
        tail = node;
        covered += uint64_t(extent.blockCount) * blockBytes;
    }
    // Without any record extent (tail null) nothing is looked up, so a fork whose record starts
    // empty gives null.
    if (covered < forkSize && tail && lookup)
        tail->next = lookup(info.itemId, resourceFork ? ResourceForkType : DataForkType);
    return head;
}

EXTENTNODE *BuildForkExtents(const ITEMINFO &info, bool resourceFork, const QMacFileSysThread *engine)
{
    const bool plainHfs = PlainHfsVolume != 0;
    const uint64_t blockBytes = uint64_t(SectorsPerBlock) * CurrentSectorSize.load();
    OverflowLookup lookup;
    if (engine)
        lookup = [engine, plainHfs](uint32_t fileId, uint8_t forkType) {
            return plainHfs ? engine->GetOverflowExtentsHFS(fileId, forkType)
                            : engine->GetOverflowExtentsHFSPlus(fileId, forkType);
        };
    return BuildForkExtents(info, resourceFork, plainHfs, blockBytes, lookup);
}
