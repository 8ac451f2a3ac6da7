#include "browser/browserglobals.h"

QFileView *ActiveFileView = nullptr;
std::atomic<uint8_t> ScanInfoSaved{0};
