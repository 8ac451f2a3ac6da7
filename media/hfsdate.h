// HFS dates: unsigned seconds since 1904-01-01 00:00:00.
//
// HFS+ and HFSX count every catalog date in GMT (only the volume header's
// creation date is local time); plain HFS counts the local time of the Mac
// that wrote the volume. The stored seconds are kept as they are; what they
// mean is settled where a date is shown or set.
#pragma once

#include <QDateTime>
#include <cstdint>

struct DATEFIELDS {
    uint16_t year;     // 1904 and later
    uint16_t month;    // 1-12
    uint16_t day;      // 1-31
    uint16_t hour;     // 0-23
    uint16_t minute;   // 0-59
    uint16_t second;   // 0-59
};

// Calendar fields of an HFS date (the four-year rule is exact for 1904-2040).
void HfsSecondsToDate(DATEFIELDS *out, uint32_t seconds);

// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t HfsToUnixSeconds = 2082844800;

// Which clock a volume's catalog dates count by.
enum class HfsClock : uint8_t {
    Gmt,     // HFS+ and HFSX
    Local,   // plain HFS
};
inline HfsClock CatalogDateClock(bool plainHfs)
{
    return plainHfs ? HfsClock::Local : HfsClock::Gmt;
}

// The calendar fields of an HFS date as the user's clock reads it: a GMT date
// in the local time zone, a local date as it stands.
void HfsDateToLocalFields(DATEFIELDS *out, uint32_t seconds, HfsClock clock);

// The instant an HFS date names, as seconds since 1970 (UTC), to the minute
// (the seconds are not carried): a GMT date by its count, a local date by its
// calendar fields read in the local time zone. False when the local time zone
// has no such time (an hour skipped by a summer-time shift).
bool HfsDateToUnixMinute(uint32_t seconds, HfsClock clock, int64_t *out);

// A compact date text in one of the forms yyyyMMddHHmm[.ss] or yyMMddHHmm[.ss]
// (with the dot before the seconds), in local time; "-now" in any case gives
// the current time. An invalid QDateTime when the text fits no form.
// Two-digit years fall in the 100 years from 80 years before the current year.
QDateTime ParseTouchDate(const char *text);
