// Program-wide state of the application shell (GUI thread only).
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>

class QLogReport;

// The application's Resources folder (help pages, signature table), set by
// main; no trailing separator.
extern QString ResourcesPath;

// 1 when the last drive refresh of the main window found a volume record of a
// removable device; the mode buttons lead on only then.
extern int IpodVolumePresent;

// The one log report window, made by the main window and never destroyed.
extern QLogReport *LogReportWindow;

// The source in hand is a removable device's volume.
extern std::atomic<uint8_t> SourceIsIpod;
// The shown results were loaded from a scan-information file.
extern std::atomic<uint8_t> ResultsFromScanInfo;
// The disk image in hand is, or is about to be, an image of a whole device or
// of one volume.
extern std::atomic<uint8_t> ImageOfDevice;
extern std::atomic<uint8_t> ImageOfVolume;

// The Resources folder for a program in programDir: one level up, then
// "Resources"; the folder one level up when there is no such folder.
QString ResolveResourcesPath(const QString &programDir);
