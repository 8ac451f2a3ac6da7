#include "media/hfsdate.h"

#include <cstdio>
#include <cstring>
#include <ctime>

void HfsSecondsToDate(DATEFIELDS *out, uint32_t seconds)
{
    const uint32_t fourYears = 126230400;   // seconds of 1461 days
    const uint32_t leapYear = 31622400;     // 366 days
    const uint32_t commonYear = 31536000;   // 365 days

    uint32_t year = 1904 + 4 * (seconds / fourYears);
    uint32_t r = seconds % fourYears;
    bool leap = true;
    if (r >= leapYear) {
        // The first year of every four-year block is the leap year.
        leap = false;
        r -= leapYear;
        ++year;
        for (int i = 0; i < 2 && r >= commonYear; ++i) {
            r -= commonYear;
            ++year;
        }
    }

    uint32_t dayOfYear = r / 86400;
    const uint32_t secondsOfDay = r % 86400;

    static const uint8_t monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint32_t month = 0;
    while (month < 11) {
        const uint32_t days = monthDays[month] + (month == 1 && leap ? 1 : 0);
        if (dayOfYear < days)
            break;
        dayOfYear -= days;
        ++month;
    }

    out->year = uint16_t(year);
    out->month = uint16_t(month + 1);
    out->day = uint16_t(dayOfYear + 1);
    out->hour = uint16_t(secondsOfDay / 3600);
    out->minute = uint16_t(secondsOfDay % 3600 / 60);
    out->second = uint16_t(secondsOfDay % 60);
}

void HfsDateToLocalFields(DATEFIELDS *out, uint32_t seconds, HfsClock clock)
{
    if (clock == HfsClock::Local) {
        HfsSecondsToDate(out, seconds);
        return;
    }
    // localtime_r rather than a QDateTime in local time: that one looks at
    // the zone file again for every date (a stat each when TZ is unset), and
    // a listing converts two dates per row. The zone is the one of the last
    // tzset, which Qt calls at each of its own local-time conversions.
    const time_t instant = time_t(int64_t(seconds) - HfsToUnixSeconds);
    struct tm local {};
    if (!localtime_r(&instant, &local)) {
        HfsSecondsToDate(out, seconds);
        return;
    }
    out->year = uint16_t(local.tm_year + 1900);
    out->month = uint16_t(local.tm_mon + 1);
    out->day = uint16_t(local.tm_mday);
    out->hour = uint16_t(local.tm_hour);
    out->minute = uint16_t(local.tm_min);
    // A leap second (60) is shown as the minute's last.
    out->second = uint16_t(local.tm_sec > 59 ? 59 : local.tm_sec);
}

bool HfsDateToUnixMinute(uint32_t seconds, HfsClock clock, int64_t *out)
{
    if (clock == HfsClock::Gmt) {
        *out = int64_t(seconds - seconds % 60) - HfsToUnixSeconds;
        return true;
    }
    DATEFIELDS f{};
    HfsSecondsToDate(&f, seconds);
    char text[40];
    std::snprintf(text, sizeof text, "%d%.2d%.2d%.2d%.2d", f.year, f.month, f.day, f.hour, f.minute);
    const QDateTime date = ParseTouchDate(text);
    if (!date.isValid())
        return false;
    *out = date.toSecsSinceEpoch();
    return true;
}

QDateTime ParseTouchDate(const char *text)
{
    if (!text)
        return QDateTime();
    QByteArray copy(text);
    QString pattern;
    bool twoDigitYear = false;
    if (copy.size() == 15 && copy.at(12) == '.') {
        copy.remove(12, 1);
        pattern = QStringLiteral("yyyyMMddHHmmss");
    } else if (copy.size() == 12) {
        pattern = QStringLiteral("yyyyMMddHHmm");
    } else if (copy.size() == 13 && copy.at(10) == '.') {
        copy.remove(10, 1);
        pattern = QStringLiteral("yyMMddHHmmss");
        twoDigitYear = true;
    } else if (copy.size() == 10) {
        pattern = QStringLiteral("yyMMddHHmm");
        twoDigitYear = true;
    }

    QDateTime parsed;
    if (!pattern.isEmpty()) {
        bool digitsOnly = true;
        for (char c : copy)
            digitsOnly = digitsOnly && c >= '0' && c <= '9';
        if (digitsOnly) {
            QString body = QString::fromUtf8(copy);
            if (twoDigitYear) {
                // Qt reads "yy" as 19yy; expand it with the usual window of
                // 80 years back and 20 years ahead of the current year.
                const int yy = body.left(2).toInt();
                const int thisYear = QDate::currentDate().year();
                const int low = thisYear - 80;
                int year = (low / 100) * 100 + yy;
                if (year < low)
                    year += 100;
                body = QString::number(year) + body.mid(2);
                pattern = QStringLiteral("yyyy") + pattern.mid(2);
            }
            // fromString reads the fields in local time.
            parsed = QDateTime::fromString(body, pattern);
        }
    }
    if (!parsed.isValid() && qstricmp(text, "-now") == 0)
        return QDateTime::currentDateTime();
    return parsed;
}
