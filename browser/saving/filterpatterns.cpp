/*
 * Splits a filter group's text into patterns, gives the extension a pattern is compared by, and
 * merges new patterns into a list.
 */
#include "browser/saving/filterpatterns.h"

QStringList FilterGroupPatterns(const QString &text)
{
    QString group = text;
    const qsizetype open = group.indexOf(QLatin1Char('('));
    if (open >= 0) {
        // The closing ")" is taken to be the last character, there or not.
        group = group.mid(open + 1);
        group.chop(1);
    }
    return group.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QString FilterPatternExtension(const QString &pattern)
{
    // Only the last dot counts: "*.tar.gz" gives "gz".
    const qsizetype dot = pattern.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? pattern : pattern.mid(dot + 1)).trimmed();
}

QStringList AddFilterPatterns(QStringList &patterns, const QString &text)
{
    QStringList added;
    for (const QString &pattern : FilterGroupPatterns(text)) {
        // The list grows as it goes, so a pattern repeated within text is appended once.
        if (patterns.contains(pattern))
            continue;
        patterns.append(pattern);
        added.append(pattern);
    }
    return added;
}
