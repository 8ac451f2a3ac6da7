/*
 * Decodes big-endian fields one byte at a time, so results do not depend on the host's byte order,
 * and swaps byte pairs in place.
 */
#include "media/bigendian.h"

uint16_t ReadBigEndian16(const void *p)
{
    if (!p)
        return 0;
    const auto *b = static_cast<const uint8_t *>(p);
    return uint16_t((b[0] << 8) | b[1]);
}

uint32_t ReadBigEndian32(const void *p)
{
    if (!p)
        return 0;
    const auto *b = static_cast<const uint8_t *>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

uint64_t ReadBigEndian64(const void *p)
{
    if (!p)
        return 0;
    const auto *b = static_cast<const uint8_t *>(p);
    // The high word comes first, from the four lower-addressed bytes.
    return (uint64_t(ReadBigEndian32(b)) << 32) | ReadBigEndian32(b + 4);
}

void SwapBytePairs(void *buffer, size_t length)
{
    auto *b = static_cast<uint8_t *>(buffer);
    // Testing i + 1 < length cannot underflow, and it leaves an odd last byte in place; a length
    // of 5 swaps bytes 0–1 and 2–3, and byte 4 stays.
    for (size_t i = 0; i + 1 < length; i += 2) {
        const uint8_t t = b[i];
        b[i] = b[i + 1];
        b[i + 1] = t;
    }
}
