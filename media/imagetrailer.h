// IMAGETRAILER: the 512 bytes that close every disk image the program writes.
// The three numbers are stored in the writer's byte order; the flag at 511
// says which, so a reader on any host decodes them alike.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>

enum { ImageTrailerSize = 512 };

// The 29 letters at offset 137 by which the program knows its own images.
extern const char ImageSignatureText[];
enum { ImageSignatureLength = 29 };

struct IMAGETRAILER {
    uint32_t sectorCount;      // sectors counted as copied
    uint32_t kind;             // 5 to 9, as the image record's kind
    uint8_t plainHfs;          // volume images: the source volume's flag
    char sourceName[128];      // the source's display name; no reader uses it
    char signature[306];       // ImageSignatureText, then zeros
    char creationText[64];
    uint32_t bytesPerSector;
    uint8_t byteOrderFlag;     // 1: the numbers are little-endian; 0: big-endian
};

// A zeroed trailer with the signature and the flag of this host's byte order.
IMAGETRAILER NewImageTrailer();

// The 512-byte layout, field by field; the numbers in the order the trailer's
// flag names (any flag other than 0 is written as 1, little-endian).
QByteArray ImageTrailerToBytes(const IMAGETRAILER &trailer);
// Decodes 512 bytes by their byte-order flag. False when fewer bytes are given
// or the flag is neither 0 nor 1. Text fields always end in a zero byte.
bool ImageTrailerFromBytes(const char *bytes, size_t length, IMAGETRAILER &trailer);

enum class ImageTrailerStatus {
    Ok,
    Unreadable,        // cannot be opened, or shorter than a trailer
    NoSignature,       // not written by this program
    BadByteOrder,      // flag neither 0 nor 1
    BadSectorSize,     // not a power of two from 512 to 65536
    TooShort,          // count x bytes per sector + 512 is more than the file
};

// Reads the last 512 bytes of a file and checks them. trailer is filled
// whenever the bytes could be decoded, fileSize (when given) always.
ImageTrailerStatus ReadImageTrailerFile(const char *path, IMAGETRAILER &trailer,
                                        uint64_t *fileSize = nullptr);
// The same check of the last 512 bytes of a file of fileSize bytes, already
// read.
ImageTrailerStatus CheckImageTrailerBytes(const char *bytes, uint64_t fileSize, IMAGETRAILER &trailer);
