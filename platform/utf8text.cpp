#include "platform/utf8text.h"

QByteArray CutUtf8(const QByteArray &text, int maxBytes)
{
    if (maxBytes <= 0)
        return QByteArray();
    if (text.size() <= maxBytes)
        return text;
    int end = maxBytes;
    // Back up over continuation bytes (10xxxxxx) to the start of the character
    // that would be cut.
    while (end > 0 && (uchar(text.at(end)) & 0xC0) == 0x80)
        --end;
    return text.left(end);
}
