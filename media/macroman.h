// Mac OS Roman, the 8-bit encoding in which plain HFS volumes of Western
// scripts store their catalog names and the volume name.
#pragma once

#include <QString>
#include <cstdint>

// The Unicode character of one byte: bytes below 0x80 are ASCII, the others
// follow the published Mac OS Roman mapping (0xF0 is the Apple logo, U+F8FF,
// a private-use character). Every byte maps to a single UTF-16 unit.
char16_t MacRomanToUnicode(uint8_t byte);

// The text of length bytes, one character per byte (a zero byte included:
// callers end their names first).
QString MacRomanToString(const uint8_t *bytes, qsizetype length);
