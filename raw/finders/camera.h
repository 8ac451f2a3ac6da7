// Camera RAW formats that are TIFF structures with a maker's own layout:
// Pentax PEF, Sony SR2, Olympus ORF, Canon CR2 and Kodak K25, KDC and DCR.
// Each confirms its maker from the file's own fields, points the preview at
// the embedded JPEG and takes the file's size from the end of the last
// picture data it can locate. A size of 2 GiB or more is outside what these
// formats hold and is refused.
#pragma once

#include "raw/finders/sizefinder.h"

// Big-endian; IFD0's Model is PENTAX; IFD1 holds the preview JPEG and IFD2
// the full-size JPEG, whose end ends the file. Searches the first 20 MiB.
bool FindPefSize(SizeFinderContext &ctx);
// Little-endian; IFD0's Model begins DSC-R; IFD0 holds the preview JPEG, the
// SubIFD the raw strip, whose end ends the file. Searches the first 20 MiB.
bool FindSr2Size(SizeFinderContext &ctx);
// IIRO or IIRS; IFD0's strips end the file; the maker note of the Exif IFD
// may point at the preview.
bool FindOrfSize(SizeFinderContext &ctx);
// A TIFF header with CR 2 0 at 8; IFD1 holds the preview; the last IFD of
// the chain from IFD1 (five at most) holds the raw strip that ends the file.
bool FindCr2Size(SizeFinderContext &ctx);
// Big-endian; IFD0's Model by variant (1 KODAK DC25, 2 DCS Pro, 3 Kodak);
// the strips of the preview SubIFD, then of the last SubIFD, end the file.
bool FindKodakSize(SizeFinderContext &ctx);
