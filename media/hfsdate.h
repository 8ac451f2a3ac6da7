// HFS dates: unsigned seconds since 1904-01-01 00:00:00.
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

// A compact date text in one of the forms yyyyMMddHHmm[.ss] or yyMMddHHmm[.ss]
// (with the dot before the seconds), in local time; "-now" in any case gives
// the current time. An invalid QDateTime when the text fits no form.
// Two-digit years fall in the 100 years from 80 years before the current year.
QDateTime ParseTouchDate(const char *text);
