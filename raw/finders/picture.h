// The plain picture formats: BMP (the size field of a bitmap header), GIF (a walk
// of its blocks to the trailer) and PNG (its end chunk). The whole file is
// the preview.
#pragma once

#include "raw/finders/sizefinder.h"

#include <cstdint>

bool FindBmpSize(SizeFinderContext &ctx);
bool FindGifSize(SizeFinderContext &ctx);
bool FindPngSize(SizeFinderContext &ctx);

class ByteCursor;

// One step of the GIF walk from position (which it moves past what it
// steps over): an extension with its data sub-blocks, an image with its
// descriptor, colour table, code size and data sub-blocks, or the trailer.
enum class GifStep { Block, Trailer, Failed };
GifStep SkipGifBlocks(ByteCursor &window, uint64_t &position);
