// Program-wide state of the result browser (GUI thread unless noted).
#pragma once

#include <atomic>
#include <cstdint>

class ListingWindow;

// The result window made last; null once it is destroyed.
extern ListingWindow *ActiveFileView;

// 1 while the results on show need no scan-information save: they were saved
// or were loaded from a scan-information file. Every scan start clears it.
extern std::atomic<uint8_t> ScanInfoSaved;
