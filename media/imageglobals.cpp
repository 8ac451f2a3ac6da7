/*
 * Definitions of the image-creation state, starting with an empty range and cleared flags.
 */
#include "media/imageglobals.h"

uint64_t ImageStartSector = 0;
uint64_t ImageEndSector = 0;
QString ImageStartSectorText;
QString ImageEndSectorText;
std::atomic<uint8_t> ImageWriteFailed{0};
std::atomic<uint8_t> CreateImageMode{0};
QString LastImagePath;
