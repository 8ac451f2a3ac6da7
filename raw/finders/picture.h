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
// Stray: a byte that starts none of a GIF's blocks (or an extension of an
// undefined label), stepped over all the same. Cut: the source ended inside
// the step.
enum class GifStep { Block, Stray, Trailer, Cut, Failed };
GifStep SkipGifBlocks(ByteCursor &window, uint64_t &position);
