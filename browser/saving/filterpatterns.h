// How a file-type filter group text becomes patterns, the same for the filter
// dialog's Add and for headless saving: "Movie Files(*.avi,*.mp4)" gives
// "*.avi" and "*.mp4", "mp3" gives "mp3". Only a pattern's text after its
// last "." decides what it matches (QSavingFilesThread::ExtensionMatches).
#pragma once

#include <QString>
#include <QStringList>

// The text after the first "(" without its last character when the text
// holds a "(", else the whole text, split at "," with empty parts left out.
// Nothing is trimmed: "*.doc, *.txt" gives "*.doc" and " *.txt".
QStringList FilterGroupPatterns(const QString &text);

// Appends to patterns those of text's patterns that it does not hold yet
// (compared exactly), in order; returns the ones appended.
QStringList AddFilterPatterns(QStringList &patterns, const QString &text);
