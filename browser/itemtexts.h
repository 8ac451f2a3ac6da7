// The texts of the result window's file list: kind, size and dates of an item.
#pragma once

#include "media/hfsdate.h"

#include <QString>
#include <cstdint>

// "  Folder" or "  File".
QString ItemKindText(uint8_t kind);

// "n KB  " (whole KiB) from 1024 bytes on, else "n Bytes  "; folders "--  ".
QString ItemSizeText(uint64_t bytes);
QString FolderSizeText();
// The same size without the trailing blanks ("n KB", "n Bytes"), as the Find
// dialog's listing of a found folder shows it.
QString FoundSizeText(uint64_t bytes);

// An HFS date as "MM/DD/YYYY hh:mm:ss  " in the user's local time (a date of
// the given clock, as HfsDateToLocalFields reads it), or with '-' between the
// date's parts when dashes is set (the listing of a double-clicked folder);
// an empty text for 0, a date that was never set.
QString ItemDateText(uint32_t hfsSeconds, HfsClock clock, bool dashes = false);

// What the date columns show for a listing of raw finds.
QString NoDateText();

// What a listing's date columns hold: the items' dates (HFS+ and HFSX dates
// in GMT, or plain HFS dates in local time), the raw finds' dashes, or
// nothing.
enum class DateColumns { GmtDates, LocalDates, Dashes, Empty };
// The choice for a listing made while the HFS engine has loaded loadedMode,
// by the HfsListing, RawListing and PlainHfsVolume flags of the scan shown.
DateColumns DateColumnsFor(uint8_t loadedMode);
// The text of a date column for that choice (dashes as for ItemDateText).
QString DateColumnText(DateColumns dates, uint32_t hfsSeconds, bool dashes = false);
