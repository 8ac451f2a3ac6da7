// Texts that may hold names read from media, or other outside text, are
// always shown as plain text: Qt renders anything that looks like markup, and
// loads the pictures it names.
#pragma once

#include <QString>

// A tooltip that shows text exactly as it is (tooltips guess at markup).
QString PlainToolTip(const QString &text);
