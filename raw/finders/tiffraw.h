// RAW formats that are plain TIFF structures with JPEG-compressed strips or
// tiles: DNG (variant 0), Epson ERF (variant 2), Sony DSLR-A100 ARW by its
// Minolta maker note (DSLR-A200 and A700 through variant 1) and Kodak P880.
// The strips and tiles of the sub-images are collected in ctx.scratch and
// FindJpegEndMarker finds where their compressed data ends.
#pragma once

#include "raw/finders/sizefinder.h"

#include <cstdint>

// ctx.variant: 0 needs DNGVersion; 2 needs the text EPSON DSC (tag 0x010E);
// 1 (for the Minolta finder) takes the DSLR-A200 and DSLR-A700 models.
bool FindTiffRawSize(SizeFinderContext &ctx);
// The maker note's MLT0 block gives the raw data's length after its base,
// the SubIFDs value.
bool FindMinoltaTiffSize(SizeFinderContext &ctx);
// KODAK P880: its JPEG, last in the file, ends it.
bool FindKodakTiffSize(SizeFinderContext &ctx);

// True when one of the camera RAW rows that share the TIFF signature and
// stand after the TIFF rows in the table (DNG, ERF, ARW, Kodak P880) takes
// the file at ctx. Nothing of ctx is changed.
bool CameraRawTakesTiff(SizeFinderContext &ctx);

// Append the StripOffsets or TileOffsets (StripByteCounts or TileByteCounts)
// of the IFD at ifdOffset to the strip offset (length) list of ctx.scratch:
// the first entry with either tag within 100 sectors of the IFD's sector.
void ReadTiffStripOffsets(SizeFinderContext &ctx, uint64_t ifdOffset, bool bigEndian);
void ReadTiffStripCounts(SizeFinderContext &ctx, uint64_t ifdOffset, bool bigEndian);
