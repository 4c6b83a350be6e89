// The converter's input over bytes held in memory (the tests, the fuzz
// target); the converter itself reads files (qvdump::FileInput).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvtrace.hpp"

namespace testsupport {

class MemoryInput : public qvdump::TraceInput {
public:
    MemoryInput(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    uint64_t size() const override { return _size; }
    bool seek(uint64_t position) override;
    size_t read(uint8_t* buffer, size_t count) override;

private:
    const uint8_t* _data;
    size_t _size;
    uint64_t _position = 0;
};

}  // namespace testsupport
