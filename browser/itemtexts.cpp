#include "browser/itemtexts.h"

#include "hfs/hfsglobals.h"
#include "media/hfsdate.h"
#include "media/mediaglobals.h"
#include "media/resultitems.h"

QString ItemKindText(uint8_t kind)
{
    return kind == ItemKindFolder ? QStringLiteral("  Folder") : QStringLiteral("  File");
}

namespace {

QString sizeText(uint64_t bytes, QLatin1String kilobytes, QLatin1String plain)
{
    QString text = QString::number(bytes >= 1024 ? bytes / 1024 : bytes);
    text += bytes >= 1024 ? kilobytes : plain;
    return text;
}

} // namespace

QString ItemSizeText(uint64_t bytes)
{
    return sizeText(bytes, QLatin1String(" KB  "), QLatin1String(" Bytes  "));
}

QString FoundSizeText(uint64_t bytes)
{
    return sizeText(bytes, QLatin1String(" KB"), QLatin1String(" Bytes"));
}

QString FolderSizeText()
{
    return QStringLiteral("--  ");
}

QString ItemDateText(uint32_t hfsSeconds, HfsClock clock, bool dashes)
{
    // 0 is a date never set (the engine's own folders, such as "Lost
    // Folder(s)", and records that lost it), not midnight of 1 January 1904.
    if (hfsSeconds == 0)
        return QString();
    DATEFIELDS d{};
    HfsDateToLocalFields(&d, hfsSeconds, clock);
    // "%.2d/%.2d/%d %.2d:%.2d:%.2d  " by hand: a large folder lists two
    // dates per row. Every field but the year is below 100 and the year has
    // four digits (1903 to 2040: west of Greenwich, the first hours of 1904
    // GMT are still 1903).
    char text[] = "00/00/0000 00:00:00  ";
    auto two = [&text](int at, unsigned value) {
        text[at] = char('0' + value / 10 % 10);
        text[at + 1] = char('0' + value % 10);
    };
    two(0, d.month);
    two(3, d.day);
    two(6, d.year / 100u);
    two(8, d.year % 100u);
    two(11, d.hour);
    two(14, d.minute);
    two(17, d.second);
    if (dashes)
        text[2] = text[5] = '-';
    return QString::fromLatin1(text, int(sizeof text) - 1);
}

QString NoDateText()
{
    return QStringLiteral("--  ");
}

DateColumns DateColumnsFor(uint8_t loadedMode)
{
    if ((loadedMode == 1 || loadedMode == 2 || HfsListing) && !RawListing)
        return PlainHfsVolume ? DateColumns::LocalDates : DateColumns::GmtDates;
    if (!HfsListing && ((loadedMode >= 3 && loadedMode <= 5) || RawListing))
        return DateColumns::Dashes;
    return DateColumns::Empty;
}

QString DateColumnText(DateColumns dates, uint32_t hfsSeconds, bool dashes)
{
    switch (dates) {
    case DateColumns::GmtDates:
        return ItemDateText(hfsSeconds, HfsClock::Gmt, dashes);
    case DateColumns::LocalDates:
        return ItemDateText(hfsSeconds, HfsClock::Local, dashes);
    case DateColumns::Dashes:
        return NoDateText();
    case DateColumns::Empty:
        break;
    }
    return QString();
}
