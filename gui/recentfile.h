// The recent-file record: one line naming the last scan-information file
// saved or the last disk image made, which the resume page preselects. It
// lives in the user's own application-data folder; the path is stored as
// the file system's bytes (UTF-8), so any path comes back as it was.
#pragma once

#include <QString>

// Where the record is kept.
QString RecentFilePath();
// Replaces the record with path, followed by a carriage return and a line
// feed. An old record stays whole when the new one cannot be written; false
// with the reason then.
bool WriteRecentFile(const QString &path, QString *error = nullptr);
// The path the record names; empty when there is no readable record.
QString ReadRecentFile();
