// Titles read from inside found files: bytes taken as Latin-1 text.
#pragma once

#include "media/byteview.h"

#include <QString>
#include <cstdint>

// At most maxBytes bytes from offset, ending at the first zero byte or where
// the view ends. The scan makes the text safe as a file name.
inline QString Latin1Title(const ByteView &view, uint64_t offset, uint64_t maxBytes)
{
    const ByteView text = view.from(offset);
    uint64_t length = 0;
    while (length < maxBytes && length < text.size() && text.data()[length] != 0)
        ++length;
    return QString::fromLatin1(reinterpret_cast<const char *>(text.data()), qsizetype(length));
}
