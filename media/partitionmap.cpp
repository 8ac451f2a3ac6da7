#include "media/partitionmap.h"

#include "media/driveinfo.h"

void ScanPartitionMap(DRIVEINFO *device)
{
    Q_UNUSED(device);
}
