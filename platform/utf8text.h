// Cutting UTF-8 text to a fixed field without splitting a character.
#pragma once

#include <QByteArray>

// The longest prefix of text of at most maxBytes bytes that ends at a
// character boundary (a multi-byte sequence is kept whole or dropped whole).
QByteArray CutUtf8(const QByteArray &text, int maxBytes);
