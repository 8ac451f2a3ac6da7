// HEADERRECORD: one row of the signature table HeaderFile.cfg.
//
// The file is a plain run of 321-byte records (no header, no trailer); a
// record's position in the file is its format id, which alone picks the size
// finder (raw/finders/dispatch.cpp), so the rows stand in dispatch order.
// Numbers are stored big-endian. Stored layout, offsets from the record start:
//   0..267   unused (the first four bytes were a list link in memory)
//   268  u16 reserved word 1
//   272  char[16] format name, NUL-terminated ("JPG", "JPEG, JPG")
//   288  u16 reserved word 2
//   292  u32 signature offset from the sector's first byte
//   296  s8  signature length, 0..17; anything else never matches
//   297  17 bytes of signature, the first signature-length of them compared
//   314  format id (ignored; the position replaces it)
//   315  u32 default size in KB for positions without a size finder
//   319..320 unused
#pragma once

#include <QString>
#include <cstdint>

enum : uint32_t {
    HeaderRecordSize = 321,
    HeaderNameOffset = 272,
    HeaderNameSize = 16,
    HeaderReservedWord1Offset = 268,
    HeaderReservedWord2Offset = 288,
    HeaderSignatureOffsetOffset = 292,
    HeaderSignatureLengthOffset = 296,
    HeaderSignatureBytesOffset = 297,
    HeaderSignatureCapacity = 17,
    HeaderFormatIdOffset = 314,
    HeaderDefaultSizeOffset = 315,
};

struct HEADERRECORD {
    uint16_t reservedWord1 = 0;
    char formatName[HeaderNameSize] = {};   // always NUL-terminated once loaded
    uint16_t reservedWord2 = 0;
    uint32_t signatureOffset = 0;
    int8_t signatureLength = 0;
    uint8_t signature[HeaderSignatureCapacity] = {};
    uint32_t formatId = 0;                  // the record's 0-based position in the file
    uint32_t defaultSizeKb = 0;

    QString name() const;                   // the format name as text
    // True when length is one the matcher compares (0..17). 0 matches every
    // sector; rows that must never match carry a negative length.
    bool comparable() const { return signatureLength >= 0 && signatureLength <= 17; }
};

// Fills record from the 321 stored bytes at data (fewer bytes leave the rest
// zero), numbers as they stand in the file; SwapHeaderRecord then converts
// them to host order. formatId is left for the caller.
void ReadStoredHeaderRecord(const uint8_t *data, uint32_t available, HEADERRECORD &record);
