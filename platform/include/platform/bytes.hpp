// Little-endian byte helpers and a bounds-checked byte reader and writer.
//
// Every on-disk and in-process layout of the system is read and written
// through these helpers, never by casting a structure over a buffer:
//
//   load/store    fixed-width little-endian values at a pointer (the caller
//                 has checked the room) or at an offset of a span (checked:
//                 std::out_of_range when the value does not fit);
//   ByteReader    a cursor over a span of untrusted bytes; a read that would
//                 pass the end fails, leaves the cursor where it was, zeroes
//                 its result and sets a sticky failure flag, so that a parser
//                 may read a whole record and test complete() once.  Reads
//                 at an offset (u16At ..., range) serve parsers of tables
//                 and headers: checked the same way, they leave the cursor
//                 and the flag alone;
//   ByteWriter    appends little-endian values to a growing byte vector and
//                 patches values at earlier offsets.
//
// Header-only, no dependency beyond the standard library.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::bytes {

// ---- raw loads and stores (the caller guarantees the room) ----------------

// The n (0 to 8) bytes at p as an unsigned little-endian number.
inline uint64_t loadUN(const uint8_t* p, size_t n) {
    uint64_t value = 0;
    for (size_t i = n; i > 0; --i) {
        value = (value << 8) | p[i - 1];
    }
    return value;
}
namespace detail {
// A fixed-width value at p: one load on a little-endian machine (the loop
// above is not always folded into one), the loop elsewhere.
template <typename T>
inline T loadFixed(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        T value;
        std::memcpy(&value, p, sizeof value);
        return value;
    } else {
        return static_cast<T>(loadUN(p, sizeof(T)));
    }
}
}  // namespace detail
inline uint8_t loadU8(const uint8_t* p) { return p[0]; }
inline uint16_t loadU16(const uint8_t* p) { return detail::loadFixed<uint16_t>(p); }
inline uint32_t loadU32(const uint8_t* p) { return detail::loadFixed<uint32_t>(p); }
inline uint64_t loadU64(const uint8_t* p) { return detail::loadFixed<uint64_t>(p); }
inline int8_t loadI8(const uint8_t* p) { return static_cast<int8_t>(loadU8(p)); }
inline int16_t loadI16(const uint8_t* p) { return static_cast<int16_t>(loadU16(p)); }
inline int32_t loadI32(const uint8_t* p) { return static_cast<int32_t>(loadU32(p)); }
inline int64_t loadI64(const uint8_t* p) { return static_cast<int64_t>(loadU64(p)); }

// Writes the n (0 to 8) low-order bytes of value at p, least significant first.
inline void storeUN(uint8_t* p, uint64_t value, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
namespace detail {
template <typename T>
inline void storeFixed(uint8_t* p, T value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, sizeof value);
    } else {
        storeUN(p, value, sizeof(T));
    }
}
}  // namespace detail
inline void storeU8(uint8_t* p, uint8_t value) { p[0] = value; }
inline void storeU16(uint8_t* p, uint16_t value) { detail::storeFixed(p, value); }
inline void storeU32(uint8_t* p, uint32_t value) { detail::storeFixed(p, value); }
inline void storeU64(uint8_t* p, uint64_t value) { detail::storeFixed(p, value); }
inline void storeI8(uint8_t* p, int8_t value) { storeU8(p, static_cast<uint8_t>(value)); }
inline void storeI16(uint8_t* p, int16_t value) { storeU16(p, static_cast<uint16_t>(value)); }
inline void storeI32(uint8_t* p, int32_t value) { storeU32(p, static_cast<uint32_t>(value)); }
inline void storeI64(uint8_t* p, int64_t value) { storeU64(p, static_cast<uint64_t>(value)); }

// ---- checked loads and stores at an offset of a span ----------------------

namespace detail {
inline void requireRoom(size_t spanSize, size_t offset, size_t n) {
    if (offset > spanSize || spanSize - offset < n) {
        throw std::out_of_range("byte access past the end of the buffer");
    }
}
}  // namespace detail

inline uint64_t loadUN(std::span<const uint8_t> s, size_t offset, size_t n) {
    detail::requireRoom(s.size(), offset, n);
    return loadUN(s.data() + offset, n);
}
inline uint8_t loadU8(std::span<const uint8_t> s, size_t offset) { return static_cast<uint8_t>(loadUN(s, offset, 1)); }
inline uint16_t loadU16(std::span<const uint8_t> s, size_t offset) {
    return static_cast<uint16_t>(loadUN(s, offset, 2));
}
inline uint32_t loadU32(std::span<const uint8_t> s, size_t offset) {
    return static_cast<uint32_t>(loadUN(s, offset, 4));
}
inline uint64_t loadU64(std::span<const uint8_t> s, size_t offset) { return loadUN(s, offset, 8); }
inline int8_t loadI8(std::span<const uint8_t> s, size_t offset) { return static_cast<int8_t>(loadU8(s, offset)); }
inline int16_t loadI16(std::span<const uint8_t> s, size_t offset) { return static_cast<int16_t>(loadU16(s, offset)); }
inline int32_t loadI32(std::span<const uint8_t> s, size_t offset) { return static_cast<int32_t>(loadU32(s, offset)); }
inline int64_t loadI64(std::span<const uint8_t> s, size_t offset) { return static_cast<int64_t>(loadU64(s, offset)); }

inline void storeUN(std::span<uint8_t> s, size_t offset, uint64_t value, size_t n) {
    detail::requireRoom(s.size(), offset, n);
    storeUN(s.data() + offset, value, n);
}
inline void storeU8(std::span<uint8_t> s, size_t offset, uint8_t value) { storeUN(s, offset, value, 1); }
inline void storeU16(std::span<uint8_t> s, size_t offset, uint16_t value) { storeUN(s, offset, value, 2); }
inline void storeU32(std::span<uint8_t> s, size_t offset, uint32_t value) { storeUN(s, offset, value, 4); }
inline void storeU64(std::span<uint8_t> s, size_t offset, uint64_t value) { storeUN(s, offset, value, 8); }
inline void storeI8(std::span<uint8_t> s, size_t offset, int8_t value) {
    storeU8(s, offset, static_cast<uint8_t>(value));
}
inline void storeI16(std::span<uint8_t> s, size_t offset, int16_t value) {
    storeU16(s, offset, static_cast<uint16_t>(value));
}
inline void storeI32(std::span<uint8_t> s, size_t offset, int32_t value) {
    storeU32(s, offset, static_cast<uint32_t>(value));
}
inline void storeI64(std::span<uint8_t> s, size_t offset, int64_t value) {
    storeU64(s, offset, static_cast<uint64_t>(value));
}

// ---- ByteReader -----------------------------------------------------------

// A cursor over untrusted bytes.  Every read checks the room first; a read
// that does not fit fails without moving the cursor, zeroes its result and
// sets the sticky failure flag (cleared only by clearFailure()).
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> bytes) : _bytes(bytes) {}
    ByteReader(const uint8_t* data, size_t size) : _bytes(data, size) {}

    size_t size() const { return _bytes.size(); }
    size_t position() const { return _position; }
    size_t remaining() const { return _bytes.size() - _position; }
    bool atEnd() const { return _position == _bytes.size(); }
    bool ok() const { return !_failed; }
    bool failed() const { return _failed; }
    void clearFailure() { _failed = false; }
    // Marks the reader failed, as a read that did not fit does (for a parser
    // that refuses a value it has read); returns false.
    bool fail() {
        _failed = true;
        return false;
    }
    std::span<const uint8_t> bytes() const { return _bytes; }
    // The bytes from the cursor to the end.
    std::span<const uint8_t> rest() const { return _bytes.subspan(_position); }

    // Every read succeeded and the cursor stands at the end: a record read
    // whole that ended exactly at its end.
    bool complete() const { return ok() && atEnd(); }
    const uint8_t* data() const { return _bytes.data(); }

    // True when n more bytes can be read.
    bool has(size_t n) const { return remaining() >= n; }
    // The byte at the cursor without taking it; false (nothing set) at the end.
    bool peekU8(uint8_t& value) const {
        if (!has(1)) return false;
        value = _bytes[_position];
        return true;
    }

    // Moves the cursor to an absolute position (the end itself is allowed).
    bool seek(size_t position) {
        if (position > _bytes.size()) {
            return fail();
        }
        _position = position;
        return true;
    }
    bool skip(size_t n) {
        if (!has(n)) {
            return fail();
        }
        _position += n;
        return true;
    }

    bool readUN(uint64_t& value, size_t n) {
        value = 0;
        if (n > 8 || !has(n)) {
            return fail();
        }
        value = loadUN(_bytes.data() + _position, n);
        _position += n;
        return true;
    }
    bool readU8(uint8_t& value) { return readAs(value); }
    bool readU16(uint16_t& value) { return readAs(value); }
    bool readU32(uint32_t& value) { return readAs(value); }
    bool readU64(uint64_t& value) { return readAs(value); }
    bool readI8(int8_t& value) { return readAs(value); }
    bool readI16(int16_t& value) { return readAs(value); }
    bool readI32(int32_t& value) { return readAs(value); }
    bool readI64(int64_t& value) { return readAs(value); }

    // Value-returning forms: 0 when the read fails (test ok() afterwards).
    uint8_t u8() { return valueAs<uint8_t>(); }
    uint16_t u16() { return valueAs<uint16_t>(); }
    uint32_t u32() { return valueAs<uint32_t>(); }
    uint64_t u64() { return valueAs<uint64_t>(); }
    int8_t i8() { return valueAs<int8_t>(); }
    int16_t i16() { return valueAs<int16_t>(); }
    int32_t i32() { return valueAs<int32_t>(); }
    int64_t i64() { return valueAs<int64_t>(); }

    // n bytes without copying; an empty span on failure.
    bool readSpan(size_t n, std::span<const uint8_t>& out) {
        out = {};
        if (!has(n)) {
            return fail();
        }
        out = _bytes.subspan(_position, n);
        _position += n;
        return true;
    }
    // Copies out.size() bytes; on failure out is zero-filled.
    bool readBytes(std::span<uint8_t> out) {
        std::span<const uint8_t> in;
        if (!readSpan(out.size(), in)) {
            std::memset(out.data(), 0, out.size());
            return false;
        }
        std::memcpy(out.data(), in.data(), in.size());
        return true;
    }
    // n characters as a string (NUL bytes included as they are).
    bool readChars(size_t n, std::string& out) {
        std::span<const uint8_t> in;
        out.clear();
        if (!readSpan(n, in)) {
            return false;
        }
        out.assign(reinterpret_cast<const char*>(in.data()), in.size());
        return true;
    }
    // Characters up to a NUL byte, which is consumed and not stored.  Fails,
    // without moving, when no NUL follows within maxChars + 1 bytes or before
    // the end.
    bool readTerminated(size_t maxChars, std::string& out) {
        out.clear();
        if (!cStringAt(_position, out, maxChars)) return fail();
        _position += out.size() + 1;
        return true;
    }

    // A reader over [offset, offset + length) of this reader's bytes, with its
    // cursor at 0.  When the range does not fit, an empty reader is returned
    // and this reader's failure flag is set.
    ByteReader sub(size_t offset, size_t length) {
        ByteReader part = range(offset, length);
        if (part.failed()) fail();
        return part;
    }

    // ---- reads at an offset of the bytes ------------------------------------
    // Offsets and lengths are 64-bit so that a sum taken from the data never
    // wraps on a 32-bit host; a read that does not fit returns false (or 0)
    // and changes neither the cursor nor the failure flag.

    // True when [offset, offset + length) lies inside the bytes.
    bool holds(uint64_t offset, uint64_t length) const {
        return offset <= _bytes.size() && length <= _bytes.size() - offset;
    }
    bool u8At(uint64_t offset, uint8_t& value) const { return loadAt(offset, value); }
    bool u16At(uint64_t offset, uint16_t& value) const { return loadAt(offset, value); }
    bool u32At(uint64_t offset, uint32_t& value) const { return loadAt(offset, value); }
    // Value forms: 0 when the bytes are not there.
    uint8_t u8At(uint64_t offset) const {
        uint8_t v;
        loadAt(offset, v);
        return v;
    }
    uint16_t u16At(uint64_t offset) const {
        uint16_t v;
        loadAt(offset, v);
        return v;
    }
    uint32_t u32At(uint64_t offset) const {
        uint32_t v;
        loadAt(offset, v);
        return v;
    }
    // Copies length bytes at offset; false (out untouched) when they are not there.
    bool bytesAt(uint64_t offset, uint64_t length, void* out) const {
        if (!holds(offset, length)) return false;
        if (length != 0) std::memcpy(out, _bytes.data() + offset, static_cast<size_t>(length));
        return true;
    }
    // The NUL-terminated text at offset; false when no NUL follows within the
    // bytes (and within maxChars characters).
    bool cStringAt(uint64_t offset, std::string& out, size_t maxChars = SIZE_MAX) const {
        if (offset >= _bytes.size()) return false;
        const size_t available = _bytes.size() - static_cast<size_t>(offset);
        const size_t limit = maxChars < available ? maxChars + 1 : available;
        const uint8_t* start = _bytes.data() + offset;
        const void* nul = std::memchr(start, 0, limit);
        if (nul == nullptr) return false;
        out.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(static_cast<const uint8_t*>(nul) - start));
        return true;
    }
    // A reader over [offset, offset + length), its cursor at 0: whole or not
    // at all (an empty reader that has failed when the range is not inside).
    ByteReader range(uint64_t offset, uint64_t length) const {
        if (!holds(offset, length)) {
            ByteReader empty;
            empty._failed = true;
            return empty;
        }
        return ByteReader(_bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(length)));
    }

private:
    template <typename T>
    bool loadAt(uint64_t offset, T& value) const {
        value = 0;
        if (!holds(offset, sizeof(T))) return false;
        value = static_cast<T>(loadUN(_bytes.data() + offset, sizeof(T)));
        return true;
    }
    template <typename T>
    bool readAs(T& value) {
        uint64_t raw = 0;
        const bool good = readUN(raw, sizeof(T));
        value = static_cast<T>(raw);
        return good;
    }
    template <typename T>
    T valueAs() {
        T value;
        readAs(value);
        return value;
    }

    std::span<const uint8_t> _bytes;
    size_t _position = 0;
    bool _failed = false;
};

// ---- ByteWriter -----------------------------------------------------------

// Appends little-endian values to a byte vector and patches earlier values.
class ByteWriter {
public:
    ByteWriter() = default;

    size_t size() const { return _bytes.size(); }
    const std::vector<uint8_t>& bytes() const { return _bytes; }
    std::vector<uint8_t>& bytes() { return _bytes; }
    std::vector<uint8_t> take() { return std::move(_bytes); }

    ByteWriter& putUN(uint64_t value, size_t n) {
        const size_t at = _bytes.size();
        _bytes.resize(at + n);
        storeUN(_bytes.data() + at, value, n);
        return *this;
    }
    ByteWriter& putU8(uint8_t value) { return putUN(value, 1); }
    ByteWriter& putU16(uint16_t value) { return putUN(value, 2); }
    ByteWriter& putU32(uint32_t value) { return putUN(value, 4); }
    ByteWriter& putU64(uint64_t value) { return putUN(value, 8); }
    ByteWriter& putI8(int8_t value) { return putU8(static_cast<uint8_t>(value)); }
    ByteWriter& putI16(int16_t value) { return putU16(static_cast<uint16_t>(value)); }
    ByteWriter& putI32(int32_t value) { return putU32(static_cast<uint32_t>(value)); }
    ByteWriter& putI64(int64_t value) { return putU64(static_cast<uint64_t>(value)); }
    ByteWriter& putBytes(std::span<const uint8_t> data) {
        _bytes.insert(_bytes.end(), data.begin(), data.end());
        return *this;
    }
    ByteWriter& putChars(std::string_view text) {
        _bytes.insert(_bytes.end(), text.begin(), text.end());
        return *this;
    }
    // Exactly n bytes of text: cut, or padded with NUL bytes.
    ByteWriter& putFixedChars(std::string_view text, size_t n) {
        const size_t used = text.size() < n ? text.size() : n;
        putChars(text.substr(0, used));
        return putZeros(n - used);
    }
    ByteWriter& putZeros(size_t n) {
        _bytes.resize(_bytes.size() + n, 0);
        return *this;
    }

    // Overwrites n bytes at an earlier offset (std::out_of_range past the end).
    void patchUN(size_t offset, uint64_t value, size_t n) { storeUN(std::span<uint8_t>(_bytes), offset, value, n); }
    void patchU16(size_t offset, uint16_t value) { patchUN(offset, value, 2); }
    void patchU32(size_t offset, uint32_t value) { patchUN(offset, value, 4); }
    void patchU64(size_t offset, uint64_t value) { patchUN(offset, value, 8); }

private:
    std::vector<uint8_t> _bytes;
};

}  // namespace platform::bytes
