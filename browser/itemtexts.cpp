#include "browser/itemtexts.h"

#include "media/hfsdate.h"
#include "media/resultitems.h"

QString ItemKindText(uint8_t kind)
{
    return kind == ItemKindFolder ? QStringLiteral("  Folder") : QStringLiteral("  File");
}

QString ItemSizeText(uint64_t bytes)
{
    if (bytes >= 1024)
        return QString::number(bytes / 1024) + QStringLiteral(" KB  ");
    return QString::number(bytes) + QStringLiteral(" Bytes  ");
}

QString FolderSizeText()
{
    return QStringLiteral("--  ");
}

QString ItemDateText(uint32_t hfsSeconds, bool dashes)
{
    DATEFIELDS d{};
    HfsSecondsToDate(&d, hfsSeconds);
    const char *format = dashes ? "%.2d-%.2d-%d %.2d:%.2d:%.2d  " : "%.2d/%.2d/%d %.2d:%.2d:%.2d  ";
    return QString::asprintf(format, int(d.month), int(d.day), int(d.year), int(d.hour), int(d.minute),
                             int(d.second));
}

QString NoDateText()
{
    return QStringLiteral("--  ");
}
