#include "raw/headerrecord.h"

#include <algorithm>
#include <cstring>

QString HEADERRECORD::name() const
{
    return QString::fromLatin1(formatName, qsizetype(strnlen(formatName, HeaderNameSize)));
}

// Copies a field's stored bytes into a host integer unchanged: the byte order
// is left for SwapHeaderRecord, as the stored order is big-endian on any host.
template <typename T> static T storedField(const uint8_t *record, uint32_t offset)
{
    T value = 0;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

void ReadStoredHeaderRecord(const uint8_t *data, uint32_t available, HEADERRECORD &record)
{
    uint8_t bytes[HeaderRecordSize] = {};
    if (data)
        std::memcpy(bytes, data, std::min<uint32_t>(available, HeaderRecordSize));

    record = HEADERRECORD();
    record.reservedWord1 = storedField<uint16_t>(bytes, HeaderReservedWord1Offset);
    std::memcpy(record.formatName, bytes + HeaderNameOffset, HeaderNameSize - 1);
    record.formatName[HeaderNameSize - 1] = 0;
    record.reservedWord2 = storedField<uint16_t>(bytes, HeaderReservedWord2Offset);
    record.signatureOffset = storedField<uint32_t>(bytes, HeaderSignatureOffsetOffset);
    record.signatureLength = int8_t(bytes[HeaderSignatureLengthOffset]);
    std::memcpy(record.signature, bytes + HeaderSignatureBytesOffset, HeaderSignatureCapacity);
    record.defaultSizeKb = storedField<uint32_t>(bytes, HeaderDefaultSizeOffset);
}
