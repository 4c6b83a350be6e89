// A traced process's memory for tests: sparse bytes at 32-bit addresses,
// seeded from an image's sections at a base address, with ranges that fail
// to read or write and a log of every write.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/process_memory.hpp"

namespace testsupport {

class FakeProcessMemory : public platform::ProcessMemory {
public:
    struct Write {
        uint32_t address;
        std::vector<uint8_t> bytes;
    };

    // Maps each section of the PE image at base + its RVA (virtual size,
    // zero-filled past the raw data).  False when the image's headers or
    // section table do not fit its bytes.
    bool mapImage(const std::vector<uint8_t>& image, uint32_t base);
    // Maps bytes at an address (overwriting what was there).
    void map(uint32_t address, const std::vector<uint8_t>& bytes);

    // Accesses touching [address, address + length) fail with this error.
    void failReads(uint32_t address, uint32_t length, uint32_t error = 299);
    void failWrites(uint32_t address, uint32_t length, uint32_t error = 998);

    bool read(uint32_t address, void* buffer, uint32_t length, uint32_t& systemError) override;
    bool write(uint32_t address, const void* data, uint32_t length, uint32_t& systemError) override;

    // The bytes at an address (unmapped ones read as 0).
    std::vector<uint8_t> bytes(uint32_t address, uint32_t length) const;
    bool isMapped(uint32_t address) const { return _bytes.count(address) != 0; }

    std::vector<Write> writes;  // every successful write, in order

private:
    struct Range {
        uint32_t address, length, error;
    };
    static const Range* failing(const std::vector<Range>& ranges, uint32_t address, uint32_t length);
    std::map<uint32_t, uint8_t> _bytes;
    std::vector<Range> _failedReads, _failedWrites;
};

}  // namespace testsupport
