#include "peformat/pe_headers.hpp"

#include <algorithm>

namespace peformat {

namespace {

constexpr uint32_t kPeOffsetField = 0x3C;
constexpr uint32_t kDirectoryCountAt = 92;

}  // namespace

std::optional<DosHeader> readDosHeader(const ByteReader& bytes) {
    if (!bytes.holds(0, kDosHeaderSize)) return std::nullopt;
    return DosHeader{bytes.u16At(0) == kDosSignature, bytes.u32At(kPeOffsetField)};
}

bool hasPeSignature(const ByteReader& bytes) {
    uint32_t signature = 0;
    return bytes.u32At(0, signature) && signature == kPeSignature;
}

FileHeader readFileHeader(const ByteReader& bytes) {
    FileHeader header;
    header.machine = bytes.u16At(0);
    header.sectionCount = bytes.u16At(2);
    header.symbolTable = bytes.u32At(8);
    header.symbolCount = bytes.u32At(12);
    header.optionalSize = bytes.u16At(16);
    header.characteristics = bytes.u16At(18);
    return header;
}

std::optional<DataDirectory> OptionalHeader::directory(uint32_t index) const {
    const uint64_t at = kOptionalHeaderFixedSize + uint64_t{kDataDirectorySize} * index;
    if (index >= _bytes.u32At(kDirectoryCountAt) || !_bytes.holds(at, kDataDirectorySize)) return std::nullopt;
    return DataDirectory{_bytes.u32At(at), _bytes.u32At(at + 4)};
}

SectionHeader readSectionHeader(const ByteReader& bytes) {
    SectionHeader header;
    for (uint64_t i = 0; i < 8; ++i) {
        uint8_t c = 0;
        if (!bytes.u8At(i, c) || c == 0) break;
        header.name += static_cast<char>(c);
    }
    header.virtualSize = bytes.u32At(8);
    header.rva = bytes.u32At(12);
    header.rawSize = bytes.u32At(16);
    header.rawPointer = bytes.u32At(20);
    header.characteristics = bytes.u32At(36);
    return header;
}

std::vector<SectionHeader> readSectionTable(const ByteReader& bytes, uint32_t count) {
    std::vector<SectionHeader> sections;
    const uint64_t whole = bytes.size() / kSectionHeaderSize;
    sections.reserve(static_cast<size_t>(std::min<uint64_t>(whole, count)));
    for (uint64_t i = 0; i < count && i < whole; ++i)
        sections.push_back(readSectionHeader(bytes.range(i * kSectionHeaderSize, kSectionHeaderSize)));
    return sections;
}

std::optional<FilePlace> placeInSection(const SectionHeader& section, uint32_t rva, Extent extent, uint32_t needed) {
    const uint32_t size = extent == Extent::kRawData ? section.rawSize : section.virtualSize;
    if (rva < section.rva || rva - section.rva >= size) return std::nullopt;
    const uint32_t into = rva - section.rva;
    if (size - into < needed || uint64_t{section.rawPointer} + into > 0xFFFFFFFFu) return std::nullopt;
    return FilePlace{0, section.rawPointer + into, size - into};
}

std::optional<FilePlace> fileOffset(const std::vector<SectionHeader>& sections, uint32_t rva, Extent extent,
                                    uint32_t needed) {
    for (size_t i = 0; i < sections.size(); ++i) {
        std::optional<FilePlace> place = placeInSection(sections[i], rva, extent, needed);
        if (!place) continue;
        place->section = i;
        return place;
    }
    return std::nullopt;
}

}  // namespace peformat
