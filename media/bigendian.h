// Decoders of big-endian on-disk numbers and UTF-16 text. They work byte by
// byte, so they give the same value on a host of either byte order.
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t ReadBigEndian16(const void *p);   // 0 when p is null
uint32_t ReadBigEndian32(const void *p);   // 0 when p is null
uint64_t ReadBigEndian64(const void *p);   // 0 when p is null

// Exchanges the two bytes of every 16-bit unit of the first length bytes.
void SwapBytePairs(void *buffer, size_t length);
