/*
 * Simulates a process address space for tests as a sparse map from 32-bit address to byte.
 * mapImage lays out a PE image's sections at a base address by reading its section table, and map
 * places raw bytes at any address. failReads and failWrites register ranges that make any
 * overlapping read or write fail with a chosen error code. read copies mapped bytes or fails at
 * the first unmapped one. write succeeds only when every target byte is already mapped; it then
 * updates the map and appends the write to the public writes list.
 */
#include "testsupport/fake_process_memory.hpp"

#include <cstring>

#include "platform/bytes.hpp"

namespace testsupport {
namespace {

bool u32(const std::vector<uint8_t>& b, uint64_t at, uint32_t& value) {
    return platform::bytes::ByteReader(b).u32At(at, value);
}

// Widens the 16-bit field into the 32-bit out-parameter so both header counts share one type;
// value is left untouched when the read fails.
bool u16(const std::vector<uint8_t>& b, uint64_t at, uint32_t& value) {
    uint16_t half = 0;
    bool ok = platform::bytes::ByteReader(b).u16At(at, half);
    if (ok) value = half;
    return ok;
}

// Treats both as half-open ranges and computes their ends in 64 bits so a range ending at 2^32
// does not wrap; empty ranges never overlap, e.g. 0x10+4 overlaps 0x13+1 but not 0x14+1.
bool overlaps(uint32_t a, uint32_t alen, uint32_t b, uint32_t blen) {
    uint64_t aEnd = uint64_t(a) + alen, bEnd = uint64_t(b) + blen;
    return alen != 0 && blen != 0 && a < bEnd && b < aEnd;
}

}  // namespace

bool FakeProcessMemory::mapImage(const std::vector<uint8_t>& image, uint32_t base) {
    uint32_t peOffset = 0, sections = 0, optionalSize = 0;
    // e_lfanew at 0x3C locates the PE header; NumberOfSections lies 6 bytes and
    // SizeOfOptionalHeader 20 bytes past it.
    if (!u32(image, 0x3C, peOffset) || !u16(image, uint64_t(peOffset) + 6, sections) ||
        !u16(image, uint64_t(peOffset) + 20, optionalSize))
        return false;
    // The section table follows the 4-byte signature, the 20-byte file header and the optional
    // header; each entry is 40 bytes.
    uint64_t table = uint64_t(peOffset) + 24 + optionalSize;
    if (table + uint64_t(sections) * 40 > image.size()) return false;
    for (uint32_t i = 0; i < sections; ++i) {
        uint64_t h = table + uint64_t(i) * 40;
        uint32_t virtualSize = 0, rva = 0, rawSize = 0, rawPointer = 0;
        u32(image, h + 8, virtualSize);
        u32(image, h + 12, rva);
        u32(image, h + 16, rawSize);
        u32(image, h + 20, rawPointer);
        // A zero virtual size falls back to the raw size; bytes past the raw data or the file end
        // become zero, so virtualSize 0x30 with rawSize 0x10 maps 0x20 trailing zeros.
        uint32_t size = virtualSize != 0 ? virtualSize : rawSize;
        for (uint32_t k = 0; k < size; ++k) {
            uint64_t from = uint64_t(rawPointer) + k;
            _bytes[base + rva + k] = (k < rawSize && from < image.size()) ? image[from] : 0;
        }
    }
    return true;
}

void FakeProcessMemory::map(uint32_t address, const std::vector<uint8_t>& bytes) {
    // The cast keeps the address in 32 bits, so a mapping running past 0xFFFFFFFF continues at 0;
    // a later map overwrites bytes that were mapped earlier.
    for (size_t k = 0; k < bytes.size(); ++k) _bytes[uint32_t(address + k)] = bytes[k];
}

void FakeProcessMemory::failReads(uint32_t address, uint32_t length, uint32_t error) {
    _failedReads.push_back({address, length, error});
}

void FakeProcessMemory::failWrites(uint32_t address, uint32_t length, uint32_t error) {
    _failedWrites.push_back({address, length, error});
}

// Returns the first registered range that overlaps, so registration order decides which error is
// reported when several overlap.
const FakeProcessMemory::Range* FakeProcessMemory::failing(const std::vector<Range>& ranges, uint32_t address,
                                                           uint32_t length) {
    for (const Range& r : ranges)
        if (overlaps(r.address, r.length, address, length)) return &r;
    return nullptr;
}

bool FakeProcessMemory::read(uint32_t address, void* buffer, uint32_t length, uint32_t& systemError) {
    // Injected failures are checked before any byte is copied, so the buffer stays untouched in
    // that case.
    if (const Range* r = failing(_failedReads, address, length)) {
        systemError = r->error;
        return false;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    auto it = _bytes.end();
    for (uint32_t k = 0; k < length; ++k) {
        // Mapped bytes lie next to each other: the next element mostly is the next byte.
        const uint32_t at = address + k;
        if (it == _bytes.end() || it->first != at) it = _bytes.find(at);
        // On this path the buffer already holds the bytes before the gap.
        if (it == _bytes.end()) {
            systemError = 299;  // a partial copy
            return false;
        }
        out[k] = it->second;
        ++it;
    }
    return true;
}

bool FakeProcessMemory::write(uint32_t address, const void* data, uint32_t length, uint32_t& systemError) {
    if (const Range* r = failing(_failedWrites, address, length)) {
        systemError = r->error;
        return false;
    }
    // Every byte is checked before any is changed, so a failed write leaves memory unchanged and
    // is not recorded.
    for (uint32_t k = 0; k < length; ++k)
        if (_bytes.count(address + k) == 0) {
            systemError = 998;  // an invalid access
            return false;
        }
    const auto* in = static_cast<const uint8_t*>(data);
    Write w{address, std::vector<uint8_t>(in, in + length)};
    for (uint32_t k = 0; k < length; ++k) _bytes[address + k] = in[k];
    writes.push_back(std::move(w));
    return true;
}

std::vector<uint8_t> FakeProcessMemory::bytes(uint32_t address, uint32_t length) const {
    std::vector<uint8_t> out(length, 0);
    for (uint32_t k = 0; k < length; ++k) {
        auto it = _bytes.find(address + k);
        if (it != _bytes.end()) out[k] = it->second;
    }
    return out;
}

}  // namespace testsupport
