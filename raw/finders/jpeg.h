// JPEG pictures and the camera RAW formats that carry a JPEG picture in a
// structure of their own: Canon CRW (a CIFF heap), Fuji RAF, Sigma X3F and
// Minolta MRW. Each searches at most the first 20 MiB of its file (less when
// the source ends sooner) and never asks the scan to skip, so the pictures
// inside them are found as files of their own too.
#pragma once

#include "raw/finders/sizefinder.h"

#include <cstdint>

// JPEG, whatever segment opens it (JFIF, Exif, Adobe, ICC, JFXX, tables):
// the marker segments are walked by their lengths to the scans, and the file
// ends with the first end-of-image marker in entropy-coded data (or where a
// further image starts); an Exif thumbnail of more than 2 KB is the preview,
// else the whole file.
bool FindJpegSize(SizeFinderContext &ctx);
// Canon CRW: the root directory of the heap (three records: the raw data,
// the JPEG, ...) and its closing offset end the file.
bool FindCrwSize(SizeFinderContext &ctx);
// Fuji RAF: the header fields just before the embedded JPEG give the raw
// data's place, which ends the file, and the JPEG's place.
bool FindRafSize(SizeFinderContext &ctx);
// Sigma X3F: the section directory at the file's end gives the size; its
// first IMA2 entry is the preview.
bool FindX3fSize(SizeFinderContext &ctx);
// Minolta MRW: the image data after the header blocks, of sensor height x
// width x bits per pixel; the maker note in the TIFF block gives the preview.
bool FindMrwSize(SizeFinderContext &ctx);

// RAF helpers. Both search buffer backwards from position down to lowest for
// the JPEG start marker FF D8. FindRafJpegSegment then reads the header
// fields before it (in big-endian order when bigEndian) into ctx;
// FindRafEmbeddedJpeg gives the fixed size of a RAF whose Exif block is in
// Intel order.
bool FindRafJpegSegment(SizeFinderContext &ctx, uint64_t position, const ByteView &buffer,
                        uint64_t lowest, bool bigEndian);
bool FindRafEmbeddedJpeg(SizeFinderContext &ctx, uint64_t position, const ByteView &buffer,
                         uint64_t lowest);

// Where the JPEG-compressed strips or tiles of a TIFF-based RAW file end: the
// strips collected in ctx.scratch are sorted by offset, the end of their data
// is the first offset plus all byte counts, and the first end-of-image marker
// within 5 sectors of there (500 with mode 2) ends the file. Empties the
// strip lists. Returns the size in bytes (0 when no strip was collected).
// When sourceEnded is given, it tells whether the source ended after the
// strips' data and before any marker: the copy holds bytes past the counts
// that the search would have gone on through.
uint64_t FindJpegEndMarker(SizeFinderContext &ctx, uint32_t mode, bool *sourceEnded = nullptr);
