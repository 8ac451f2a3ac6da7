// How a file-type filter group text becomes patterns, the same for the filter
// dialog's Add and for headless saving: "Movie Files(*.avi,*.mp4)" gives
// "*.avi" and "*.mp4", "mp3" gives "mp3". Only a pattern's text after its
// last "." decides what it matches (QSavingFilesThread::ExtensionMatches),
// blanks around it left out.
#pragma once

#include <QString>
#include <QStringList>

// The text after the first "(" without its last character when the text
// holds a "(", else the whole text, split at "," with empty parts left out.
// Nothing is trimmed: "*.doc, *.txt" gives "*.doc" and " *.txt", as typed.
QStringList FilterGroupPatterns(const QString &text);

// What a pattern is compared with a file name's extension by: its text after
// its last "." (the whole text when it has none), without the blanks around
// it, so that " mp3" and "*.jpg " mean what they look like.
QString FilterPatternExtension(const QString &pattern);

// Appends to patterns those of text's patterns that it does not hold yet
// (compared exactly), in order; returns the ones appended.
QStringList AddFilterPatterns(QStringList &patterns, const QString &text);
