// A bounded view over bytes held in memory. Every parser and size finder reads
// on-disk structures through it: a field that does not lie wholly inside the
// view is a failed read, never a read past the buffer.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstring>

class ByteView
{
public:
    ByteView() = default;
    ByteView(const void *data, uint64_t size)
        : m_data(static_cast<const uint8_t *>(data)), m_size(data ? size : 0) {}
    explicit ByteView(const QByteArray &bytes)
        : m_data(reinterpret_cast<const uint8_t *>(bytes.constData())), m_size(uint64_t(bytes.size())) {}

    const uint8_t *data() const { return m_data; }
    uint64_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    // True when [offset, offset + length) lies inside the view (no wrap).
    bool has(uint64_t offset, uint64_t length) const
    {
        return offset <= m_size && length <= m_size - offset;
    }

    // The part [offset, offset + length), or an empty view when it does not fit.
    ByteView sub(uint64_t offset, uint64_t length) const
    {
        return has(offset, length) ? ByteView(m_data + offset, length) : ByteView();
    }
    // Everything from offset to the end, or an empty view.
    ByteView from(uint64_t offset) const
    {
        return offset <= m_size ? ByteView(m_data + offset, m_size - offset) : ByteView();
    }

    bool u8(uint64_t offset, uint8_t &value) const
    {
        if (!has(offset, 1))
            return false;
        value = m_data[offset];
        return true;
    }
    bool be16(uint64_t offset, uint16_t &value) const { return getBig(offset, value); }
    bool be32(uint64_t offset, uint32_t &value) const { return getBig(offset, value); }
    bool be64(uint64_t offset, uint64_t &value) const { return getBig(offset, value); }
    bool le16(uint64_t offset, uint16_t &value) const { return getLittle(offset, value); }
    bool le32(uint64_t offset, uint32_t &value) const { return getLittle(offset, value); }
    bool le64(uint64_t offset, uint64_t &value) const { return getLittle(offset, value); }

    // Value-returning forms for fields already known to fit; 0 when they do not.
    uint8_t u8(uint64_t offset) const { uint8_t v = 0; u8(offset, v); return v; }
    uint16_t be16(uint64_t offset) const { uint16_t v = 0; be16(offset, v); return v; }
    uint32_t be32(uint64_t offset) const { uint32_t v = 0; be32(offset, v); return v; }
    uint64_t be64(uint64_t offset) const { uint64_t v = 0; be64(offset, v); return v; }
    uint16_t le16(uint64_t offset) const { uint16_t v = 0; le16(offset, v); return v; }
    uint32_t le32(uint64_t offset) const { uint32_t v = 0; le32(offset, v); return v; }
    uint64_t le64(uint64_t offset) const { uint64_t v = 0; le64(offset, v); return v; }

    // 16- or 32-bit field in the given byte order (TIFF and friends).
    bool get16(uint64_t offset, bool bigEndian, uint16_t &value) const
    {
        return bigEndian ? be16(offset, value) : le16(offset, value);
    }
    bool get32(uint64_t offset, bool bigEndian, uint32_t &value) const
    {
        return bigEndian ? be32(offset, value) : le32(offset, value);
    }

    bool copy(uint64_t offset, void *out, uint64_t length) const
    {
        if (!has(offset, length))
            return false;
        if (length)
            std::memcpy(out, m_data + offset, size_t(length));
        return true;
    }
    // True when the bytes at offset equal the length bytes of text.
    bool matches(uint64_t offset, const void *text, uint64_t length) const
    {
        return has(offset, length) && std::memcmp(m_data + offset, text, size_t(length)) == 0;
    }
    bool matches(uint64_t offset, const char *text) const
    {
        return matches(offset, text, std::strlen(text));
    }

private:
    template <typename T> bool getBig(uint64_t offset, T &value) const
    {
        if (!has(offset, sizeof(T)))
            return false;
        T v = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            v = T((v << 8) | m_data[offset + i]);
        value = v;
        return true;
    }
    template <typename T> bool getLittle(uint64_t offset, T &value) const
    {
        if (!has(offset, sizeof(T)))
            return false;
        T v = 0;
        for (size_t i = sizeof(T); i-- > 0;)
            v = T((v << 8) | m_data[offset + i]);
        value = v;
        return true;
    }

    const uint8_t *m_data = nullptr;
    uint64_t m_size = 0;
};
