// A few facts about the machine for the about box: the local host name, the
// operating system's name and version, and the processor.
#pragma once

#include <QByteArray>
#include <QString>

struct SystemFacts {
    QString hostName;       // empty when unknown, as are the others
    QString systemName;     // "Debian GNU/Linux"
    QString systemVersion;  // "12 (bookworm)"
    QString processor;      // the CPU's model name
};

class SystemFactsSource
{
public:
    virtual ~SystemFactsSource() = default;
    virtual SystemFacts Facts() const = 0;
};

// Reads os-release and /proc/cpuinfo; the paths can point elsewhere for tests.
class LinuxSystemFacts : public SystemFactsSource
{
public:
    QString osReleasePath = QStringLiteral("/etc/os-release");
    QString osReleaseFallbackPath = QStringLiteral("/usr/lib/os-release");
    QString cpuInfoPath = QStringLiteral("/proc/cpuinfo");

    SystemFacts Facts() const override;
};

// The value of KEY in os-release text, unquoted; empty when it is not there.
QString OsReleaseValue(const QByteArray &text, const QByteArray &key);
// The first "model name" of /proc/cpuinfo text; empty when there is none.
QString CpuModelName(const QByteArray &cpuInfo);
