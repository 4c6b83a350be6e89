/*
 * Serves reads from a fixed memory buffer by position. seek accepts any position, even one past
 * the end. read then returns 0 there, and otherwise copies at most the bytes left and advances.
 */
#include "testsupport/qvdump_input.hpp"

#include <algorithm>
#include <cstring>

namespace testsupport {

bool MemoryInput::seek(uint64_t position) {
    _position = position;
    return true;
}

size_t MemoryInput::read(uint8_t* buffer, size_t count) {
    if (_position >= _size) return 0;
    // For example, with size 10, position 7 and count 5, it copies 3 bytes.
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, _size - _position));
    std::memcpy(buffer, _data + _position, n);
    _position += n;
    return n;
}

}  // namespace testsupport
