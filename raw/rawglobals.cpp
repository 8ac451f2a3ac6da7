/*
 * Defines the shared scan state the header declares; ClearHeaderRecordList empties the signature
 * table only while holding HeaderRecordLock, and folder IDs start at 3.
 */
#include "raw/rawglobals.h"

#include "raw/headerrecord.h"

#include <QMutexLocker>

QString HeaderFilePath;
std::vector<HEADERRECORD> HeaderRecordList;
QMutex HeaderRecordLock;

void ClearHeaderRecordList()
{
    QMutexLocker lock(&HeaderRecordLock);
    HeaderRecordList.clear();
}

std::atomic<uint32_t> NextRawFolderId{3};

std::atomic<uint8_t> RawSizeMeasured{0};
QString RawFileTitle;
QString RawFileExtension;
std::atomic<uint8_t> RawScanAborted{0};
