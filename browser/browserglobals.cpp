/*
 * Defines the result browser's program-wide state; both start empty.
 */
#include "browser/browserglobals.h"

ListingWindow *ActiveFileView = nullptr;
std::atomic<uint8_t> ScanInfoSaved{0};
