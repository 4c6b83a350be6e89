// A growable byte buffer.
#pragma once

#include <cstdint>

class Byte_String {
public:
    Byte_String();
    // A copy of the bytes; empty when data is null or len is 0.
    Byte_String(const char* data, unsigned len);
    // Empty, with room for capacity bytes.
    explicit Byte_String(unsigned capacity);
    // len bytes of fill.
    Byte_String(unsigned len, char fill);
    // Capacity = the source's length.
    Byte_String(const Byte_String& other);
    ~Byte_String();

    // Nothing when data is null; otherwise the content becomes a copy of the
    // len bytes (which may lie in this string).
    void assign(const char* data, unsigned len);
    // Frees the buffer.
    void clear();
    // Grows the buffer to exactly n bytes when it is smaller.
    void extend(unsigned n);
    // Writes the bytes from position pos, growing when they reach past the
    // end; nothing when data is null, len is 0 or pos is past the end.
    void overlay_with(const char* data, unsigned len, unsigned pos);
    void overlay_with(const Byte_String& other, unsigned pos);

    Byte_String& operator=(const Byte_String& other);
    Byte_String& operator+=(const Byte_String& other);
    Byte_String operator+(const Byte_String& other) const;
    bool operator==(const Byte_String& other) const;
    bool operator!=(const Byte_String& other) const { return !(*this == other); }

    const char* data_ptr() const { return _buf; }
    unsigned len() const { return _len; }
    unsigned capacity() const { return _buf_size; }

private:
    // Replaces the buffer by one of exactly size bytes holding the content.
    void regrow(uint32_t size);

    char* _buf;
    uint32_t _buf_size;
    uint32_t _len;
};
