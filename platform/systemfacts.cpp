/*
 * Fills a SystemFacts for the about box from Qt and from two text files. The host name comes from
 * QSysInfo. The system name and version come from os-release, read at the primary path and, when
 * that gives nothing, at the fallback path, then parsed as KEY=value lines by OsReleaseValue. The
 * processor is the first "model name" in cpuinfo, or Qt's architecture name when there is none.
 */
#include "platform/systemfacts.h"

#include <QFile>
#include <QList>
#include <QSysInfo>

namespace {

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty array, which Facts treats the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Both files are a few kilobytes; a bound keeps a strange one harmless.
    return file.read(1 << 20);
}

// Shell-style value: "..." or '...' quoting, backslash escapes inside double quotes.
QString unquote(const QByteArray &raw)
{
    QByteArray value = raw.trimmed();
    // Single quotes take the text between them verbatim, backslashes included.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return QString::fromUtf8(value.mid(1, value.size() - 2));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        QByteArray out;
        for (qsizetype i = 1; i < value.size() - 1; ++i) {
            // The escaped character is copied as it stands, so "a\"b" gives a"b. A backslash just
            // before the closing quote has nothing to escape and is kept.
            if (value[i] == '\\' && i + 1 < value.size() - 1)
                ++i;
            out += value[i];
        }
        return QString::fromUtf8(out);
    }
    return QString::fromUtf8(value);
}

} // namespace

QString OsReleaseValue(const QByteArray &text, const QByteArray &key)
{
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // Only a line whose first non-blank character is '#' is a comment; a '#' later in a value
        // is kept.
        if (trimmed.startsWith('#'))
            continue;
        const qsizetype eq = trimmed.indexOf('=');
        // eq <= 0 skips lines without '=' or starting with it. The key must match exactly and
        // case-sensitively, and the first matching line wins.
        if (eq <= 0 || trimmed.left(eq) != key)
            continue;
        return unquote(trimmed.mid(eq + 1)).trimmed();
    }
    return QString();
}

QString CpuModelName(const QByteArray &cpuInfo)
{
    for (const QByteArray &line : cpuInfo.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // The key is trimmed before comparing, so the tab before the colon in "model name\t: ..."
        // still matches.
        if (colon <= 0 || line.left(colon).trimmed() != "model name")
            continue;
        return QString::fromUtf8(line.mid(colon + 1)).simplified();
    }
    return QString();
}

SystemFacts LinuxSystemFacts::Facts() const
{
    SystemFacts facts;
    facts.hostName = QSysInfo::machineHostName();

    QByteArray release = readSmallFile(osReleasePath);
    // An empty primary file falls back too, not only a missing one.
    if (release.isEmpty())
        release = readSmallFile(osReleaseFallbackPath);
    facts.systemName = OsReleaseValue(release, "NAME");
    facts.systemVersion = OsReleaseValue(release, "VERSION");
    if (facts.systemVersion.isEmpty())
        facts.systemVersion = OsReleaseValue(release, "VERSION_ID");

    facts.processor = CpuModelName(readSmallFile(cpuInfoPath));
    if (facts.processor.isEmpty())
        facts.processor = QSysInfo::currentCpuArchitecture();   // no model name on many ARM machines
    return facts;
}
