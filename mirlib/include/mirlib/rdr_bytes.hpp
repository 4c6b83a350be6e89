// Bounds-checked little-endian reads at offsets of bytes taken from an
// image, a debug file or process memory: the reader of this library's
// parsers (the platform's ByteReader is its sequential counterpart).  Every
// read states whether the bytes were there; offsets and lengths are checked
// without overflow, so a damaged count or offset never reads outside the
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/bytes.hpp"

class RDR_Byte_Reader {
public:
    RDR_Byte_Reader() = default;
    RDR_Byte_Reader(const void* data, size_t size)
        : _data(static_cast<const uint8_t*>(data)), _size(data ? size : 0) {}

    size_t size() const { return _size; }
    const uint8_t* data() const { return _data; }

    // True when [offset, offset + length) lies inside the bytes.
    bool has(uint64_t offset, uint64_t length) const { return offset <= _size && length <= _size - offset; }

    bool u8(uint64_t offset, uint8_t& out) const {
        if (!has(offset, 1)) return false;
        out = _data[offset];
        return true;
    }
    bool u16(uint64_t offset, uint16_t& out) const {
        if (!has(offset, 2)) return false;
        out = platform::bytes::loadU16(_data + offset);
        return true;
    }
    bool u32(uint64_t offset, uint32_t& out) const {
        if (!has(offset, 4)) return false;
        out = platform::bytes::loadU32(_data + offset);
        return true;
    }
    // The value, or fallback when the bytes are not there.
    uint16_t u16_or(uint64_t offset, uint16_t fallback = 0) const {
        uint16_t v;
        return u16(offset, v) ? v : fallback;
    }
    uint32_t u32_or(uint64_t offset, uint32_t fallback = 0) const {
        uint32_t v;
        return u32(offset, v) ? v : fallback;
    }
    bool bytes(uint64_t offset, uint64_t length, void* out) const {
        if (!has(offset, length)) return false;
        if (length) std::memcpy(out, _data + offset, static_cast<size_t>(length));
        return true;
    }
    // The NUL-terminated text at offset; false when no NUL follows within
    // the bytes (and within max_length characters when that is given).
    bool c_string(uint64_t offset, std::string& out, size_t max_length = SIZE_MAX) const {
        if (offset >= _size) return false;
        size_t avail = _size - static_cast<size_t>(offset);
        size_t limit = max_length < avail ? max_length + 1 : avail;
        const void* nul = std::memchr(_data + offset, 0, limit);
        if (!nul) return false;
        out.assign(reinterpret_cast<const char*>(_data + offset),
                   static_cast<const uint8_t*>(nul) - (_data + offset));
        return true;
    }
    // A reader over [offset, offset + length).  A range that does not lie
    // inside the bytes is refused, as by ByteReader::sub: the result is
    // empty (every read from it fails), never a range cut short.
    RDR_Byte_Reader sub(uint64_t offset, uint64_t length) const {
        if (!has(offset, length)) return {};
        return RDR_Byte_Reader(_data + offset, static_cast<size_t>(length));
    }

private:
    const uint8_t* _data = nullptr;
    size_t _size = 0;
};
