// Which size finder measures the files of each HeaderFile.cfg position.
#pragma once

#include "raw/finders/sizefinder.h"

#include <cstdint>

enum : uint32_t {
    DispatchPositions = 54,   // positions from here on never match
};

struct SizeFinderEntry {
    SizeFinder finder;        // null: the row's default size
    uint32_t variant;
    bool passesSkipFlag;
};

// The entry of a format id; null for positions that never match.
const SizeFinderEntry *SizeFinderFor(uint32_t formatId);

// Tests: put a finder of their own at a position (null gives the default
// size there) until RestoreSizeFinders.
void OverrideSizeFinder(uint32_t formatId, SizeFinder finder, bool passesSkipFlag = false,
                        uint32_t variant = 0);
void RestoreSizeFinders();
