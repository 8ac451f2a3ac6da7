#include "gui/plaintext.h"

QString PlainToolTip(const QString &text)
{
    if (text.isEmpty())
        return QString();
    // Forced rich text of the escaped text: shown literally, blanks kept.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
