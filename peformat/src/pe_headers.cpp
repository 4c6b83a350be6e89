/*
 * Parses the headers of a PE image through bounds-checked ByteReader views. walkHeaders pulls
 * bytes through a caller-supplied ReadAt in file order: DOS header, PE signature at the DOS
 * header's offset, file header, optional header, then section table. It stops early at the stage
 * rules.until names and returns the first HeaderFault met. The single-record readers take a reader
 * cut to that record; a field whose bytes are missing reads as 0. fileOffset maps an RVA to a file
 * offset, and readFromMemory supplies a ReadAt over an image already in memory.
 */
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
    return FileHeader{bytes.u16At(0),  bytes.u16At(2),  bytes.u32At(8),
                      bytes.u32At(12), bytes.u16At(16), bytes.u16At(18)};
}

std::optional<DataDirectory> OptionalHeader::directory(uint32_t index) const {
    const uint64_t at = kOptionalHeaderFixedSize + uint64_t{kDataDirectorySize} * index;
    // The index is checked against the directory count stored in the optional header. A header too
    // short to hold that count yields 0 and so no directory. at is computed in 64 bits, so a huge
    // index cannot wrap into range.
    if (index >= _bytes.u32At(kDirectoryCountAt) || !_bytes.holds(at, kDataDirectorySize)) return std::nullopt;
    return DataDirectory{_bytes.u32At(at), _bytes.u32At(at + 4)};
}

SectionHeader readSectionHeader(const ByteReader& bytes) {
    SectionHeader header;
    for (uint64_t i = 0; i < 8; ++i) {
        uint8_t c = 0;
        // The name ends at the first NUL or after 8 bytes; an 8-byte name carries no terminator.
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
    // Only whole records are parsed. A trailing partial record and any declared count beyond the
    // bytes are dropped, and the reserve is capped the same way, so a large count allocates
    // nothing extra.
    const uint64_t whole = bytes.size() / kSectionHeaderSize;
    sections.reserve(static_cast<size_t>(std::min<uint64_t>(whole, count)));
    for (uint64_t i = 0; i < count && i < whole; ++i)
        sections.push_back(readSectionHeader(bytes.range(i * kSectionHeaderSize, kSectionHeaderSize)));
    return sections;
}

std::optional<FilePlace> placeInSection(const SectionHeader& section, uint32_t rva, Extent extent, uint32_t needed) {
    const uint32_t size = extent == Extent::kRawData ? section.rawSize : section.virtualSize;
    // The subtraction runs only after rva >= section.rva, so it cannot wrap. Example: section rva
    // 0x1000, size 0x200, rva 0x1180, needed 0x100 gives into 0x180, leaving only 0x80 bytes, so
    // the result is nullopt.
    if (rva < section.rva || rva - section.rva >= size) return std::nullopt;
    const uint32_t into = rva - section.rva;
    // The sum is checked in 64 bits so that rawPointer + into fits the 32-bit offset.
    if (size - into < needed || uint64_t{section.rawPointer} + into > 0xFFFFFFFFu) return std::nullopt;
    return FilePlace{0, section.rawPointer + into, size - into};
}

std::optional<FilePlace> fileOffset(const std::vector<SectionHeader>& sections, uint32_t rva, Extent extent,
                                    uint32_t needed) {
    for (size_t i = 0; i < sections.size(); ++i) {
        std::optional<FilePlace> place = placeInSection(sections[i], rva, extent, needed);
        if (!place) continue;
        // placeInSection leaves the index 0; it is set here. When sections overlap, the first
        // match wins.
        place->section = i;
        return place;
    }
    return std::nullopt;
}

DebugEntry readDebugEntry(const ByteReader& bytes) {
    return DebugEntry{bytes.u32At(12), bytes.u32At(16), bytes.u32At(20), bytes.u32At(24)};
}

std::vector<DebugEntry> readDebugDirectory(const ByteReader& bytes, uint64_t offset, uint32_t size) {
    std::vector<DebugEntry> entries;
    // at - offset counts the bytes consumed, so only entries lying wholly within both size and the
    // bytes are read.
    for (uint64_t at = offset; at - offset + kDebugEntrySize <= size && bytes.holds(at, kDebugEntrySize);
         at += kDebugEntrySize)
        entries.push_back(readDebugEntry(bytes.range(at, kDebugEntrySize)));
    return entries;
}

namespace {

// The optional header after the file header: its size against the rules,
// its bytes read, its magic.
HeaderFault walkOptionalHeader(const ReadAt& read, const HeaderRules& rules, ImageHeaders& out) {
    const uint16_t declared = out.file.optionalSize;
    // A declared size of 0 is refused even when the rules' minimum is 0.
    if (declared == 0 || declared < rules.optionalMinimum) return HeaderFault::kShortOptionalHeader;
    const uint32_t length = std::min<uint32_t>(declared, rules.optionalRead);
    read(out.optionalHeaderOffset(), length, out.optionalBytes);
    // The magic needs at least 2 bytes.
    if (out.optionalBytes.size() < length || length < 2) return HeaderFault::kCutOptionalHeader;
    return out.optional().magic() == kPe32Magic ? HeaderFault::kNone : HeaderFault::kNotPe32;
}

}  // namespace

HeaderFault walkHeaders(const ReadAt& read, const HeaderRules& rules, ImageHeaders& out) {
    std::vector<uint8_t> bytes;
    read(0, kDosHeaderSize, bytes);
    const std::optional<DosHeader> dos = readDosHeader(ByteReader(bytes.data(), bytes.size()));
    if (!dos || !dos->signature || dos->peOffset == 0) return HeaderFault::kNoDosHeader;
    out.peOffset = dos->peOffset;

    // At most 4 bytes are compared; a signatureSize of 0 compares nothing and always passes.
    const uint32_t signature = std::min<uint32_t>(rules.signatureSize, 4);
    read(out.peOffset, signature, bytes);
    uint8_t expected[4] = {};
    platform::bytes::storeU32(expected, kPeSignature);
    if (bytes.size() < signature || !std::equal(bytes.begin(), bytes.begin() + signature, expected))
        return HeaderFault::kNoSignature;
    if (rules.until == HeaderRules::Until::kSignature) return HeaderFault::kNone;

    read(out.fileHeaderOffset(), kFileHeaderSize, bytes);
    if (bytes.size() < kFileHeaderSize) return HeaderFault::kNoFileHeader;
    out.file = readFileHeader(ByteReader(bytes.data(), bytes.size()));

    if (const HeaderFault fault = walkOptionalHeader(read, rules, out); fault != HeaderFault::kNone) return fault;
    // The table starts after the declared optional size, not after the possibly shorter length
    // read.
    out.sectionTableOffset = out.optionalHeaderOffset() + out.file.optionalSize;
    if (rules.until == HeaderRules::Until::kOptionalHeader) return HeaderFault::kNone;
    const uint32_t tableSize = kSectionHeaderSize * out.file.sectionCount;
    read(out.sectionTableOffset, tableSize, bytes);
    // Only kWholeSections refuses a short table; otherwise the whole records that were read are
    // parsed.
    if (rules.until == HeaderRules::Until::kWholeSections && bytes.size() < tableSize)
        return HeaderFault::kCutSectionTable;
    out.sections = readSectionTable(ByteReader(bytes.data(), bytes.size()), out.file.sectionCount);
    return HeaderFault::kNone;
}

ReadAt readFromMemory(const ByteReader& image) {
    return [image](uint64_t offset, uint32_t length, std::vector<uint8_t>& out) {
        // An offset past the end clamps to the end and gives an empty out. A read near the end is
        // shortened, so callers detect truncation by out.size().
        const uint64_t start = std::min<uint64_t>(offset, image.size());
        const auto count = static_cast<size_t>(std::min<uint64_t>(length, image.size() - start));
        out.assign(image.data() + start, image.data() + start + count);
    };
}

}  // namespace peformat
