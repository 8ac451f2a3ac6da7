/*
 * Defines the shell's shared globals and finds the Resources folder: for "/app/bin" it gives
 * "/app/Resources", or "/app" when that folder is missing.
 */
#include "gui/shellglobals.h"

#include <QDir>

QString ResourcesPath;
int IpodVolumePresent = 0;
QLogReport *LogReportWindow = nullptr;

std::atomic<uint8_t> SourceIsIpod{0};
std::atomic<uint8_t> ResultsFromScanInfo{0};
std::atomic<uint8_t> ImageOfDevice{0};
std::atomic<uint8_t> ImageOfVolume{0};

QString ResolveResourcesPath(const QString &programDir)
{
    QDir dir(QDir(programDir).absolutePath());
    dir.cdUp();
    dir.cd(QStringLiteral("Resources"));   // stays one level up when it cannot
    return QDir::cleanPath(dir.absolutePath());
}
