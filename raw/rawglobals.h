// Program-wide state of the Deleted File Recovery engine.
#pragma once

#include <QMutex>
#include <QString>
#include <atomic>
#include <cstdint>
#include <vector>

struct HEADERRECORD;

// Full path of the signature table (the Resources folder + "/HeaderFile.cfg").
// Set by main at start-up; tests and mzbench point it at tables of their own.
extern QString HeaderFilePath;

// The loaded signature table, in file order; empty when no table is loaded.
// Loaded by every signature scan at its start and released at its end; other
// workers may empty it, so every access takes HeaderRecordLock.
extern std::vector<HEADERRECORD> HeaderRecordList;
extern QMutex HeaderRecordLock;
// Empties HeaderRecordList under its lock (the HFS worker calls it at the end
// of its runs, so no stale table outlives a scan).
void ClearHeaderRecordList();

// ID of the next format folder: 3 when the program starts, never reset, so
// the folders of every scan of a program run have IDs of their own.
extern std::atomic<uint32_t> NextRawFolderId;

// The raw worker's own state; only the raw worker thread writes them.
extern std::atomic<uint8_t> RawSizeMeasured;   // how the last find's size is known: RawSize* of resultitems.h
extern QString RawFileTitle;                   // title a finder read from inside the file
extern QString RawFileExtension;               // extension of the file just matched
extern std::atomic<uint8_t> RawScanAborted;    // the last scan was stopped by AbortRequested
