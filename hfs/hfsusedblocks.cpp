// The listing's map of used blocks: read once per job, after the mount or
// after a scan file is loaded, for the saving thread.

#include "hfs/qmacfilesysthread.h"

#include "hfs/hfsglobals.h"
#include "hfs/usedblockreader.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QMutexLocker>
#include <cstring>

namespace {

// The MDB and the HFS+ header lie 1024 bytes into a volume.
constexpr uint64_t HeaderByteOffset = 1024;

} // namespace

std::shared_ptr<const UsedBlockMap> QMacFileSysThread::UsedBlocks() const
{
    QMutexLocker locker(&m_usedBlocksLock);
    return m_usedBlocks;
}

void QMacFileSysThread::SetUsedBlocks(std::shared_ptr<const UsedBlockMap> map)
{
    QMutexLocker locker(&m_usedBlocksLock);
    m_usedBlocks = std::move(map);
}

void QMacFileSysThread::ReadUsedBlocks(const uint8_t *header)
{
    const uint64_t sectorBytes = CurrentSectorSize.load();
    USEDBLOCKVOLUME volume;
    volume.path = SourcePath();
    volume.plainHfs = PlainHfsVolume != 0;
    volume.header = header;
    volume.volumeByte = (PlainHfsVolume ? uint64_t(m_hfsBaseSector) : VolumeStartSector) * sectorBytes;
    volume.endByte = VolumeEndByte();
    SetUsedBlocks(ReadUsedBlockMap(volume, AbortRequested));
}

void QMacFileSysThread::ReadUsedBlocksOfLoadedVolume()
{
    // The files are saved from the source as it is now: its volume is read
    // again, leaving the loaded scan's own copies of its header alone.
    const uint64_t sectorBytes = CurrentSectorSize.load();
    const uint64_t volumeByte = (PlainHfsVolume ? uint64_t(m_hfsBaseSector) : VolumeStartSector) * sectorBytes;
    uint8_t header[VolumeHeaderSize] = {};
    if (!ReadSourceBytes(SourcePath(), volumeByte + HeaderByteOffset, header, sizeof header))
        return;
    if (PlainHfsVolume)
        SwapMasterDirectoryBlock(header);
    else
        SwapVolumeHeader(header);
    ReadUsedBlocks(header);
}
