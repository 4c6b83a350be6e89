// Arbitrary bytes as a PE32 image: the headers read step by step as the
// image readers read them, and the file offset of every data directory in
// both extents.  A place found must lie in its section's extent.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "peformat/pe_headers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const peformat::ByteReader image(data, size);
    const std::optional<peformat::DosHeader> dos = peformat::readDosHeader(image);
    if (!dos) return 0;
    const uint64_t pe = dos->peOffset;
    if (!peformat::hasPeSignature(image.range(pe, 4))) return 0;
    const peformat::FileHeader file =
        peformat::readFileHeader(image.range(pe + peformat::kFileHeaderAt, peformat::kFileHeaderSize));
    const uint64_t opt = pe + peformat::kOptionalHeaderAt;
    const peformat::OptionalHeader optional(image.range(opt, file.optionalSize));
    const uint64_t table = opt + file.optionalSize;
    const uint64_t held = table <= size ? size - table : 0;  // as much of the table as there is
    const std::vector<peformat::SectionHeader> sections = peformat::readSectionTable(
        image.range(table, std::min<uint64_t>(held, uint64_t{peformat::kSectionHeaderSize} * file.sectionCount)),
        file.sectionCount);
    if (sections.size() > file.sectionCount) std::abort();
    for (uint32_t index = 0; index < 16; ++index) {
        const std::optional<peformat::DataDirectory> directory = optional.directory(index);
        if (!directory) continue;
        for (const peformat::Extent extent : {peformat::Extent::kRawData, peformat::Extent::kVirtual}) {
            const std::optional<peformat::FilePlace> place =
                peformat::fileOffset(sections, directory->rva, extent, directory->size);
            if (!place) continue;
            const peformat::SectionHeader& s = sections.at(place->section);
            const uint32_t extentSize = extent == peformat::Extent::kRawData ? s.rawSize : s.virtualSize;
            if (directory->rva < s.rva || place->room < directory->size ||
                uint64_t{directory->rva - s.rva} + place->room != extentSize ||
                place->offset != uint64_t{s.rawPointer} + (directory->rva - s.rva))
                std::abort();
        }
    }
    return 0;
}
