// Arbitrary bytes as a PE32 image: the header walk under the rules of each
// of its callers, the file offset of every data directory in both extents
// and the debug directory's entries.  What the walk hands back must keep
// its rules: a place found lies in its section's extent.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "peformat/pe_headers.hpp"

namespace {

using peformat::HeaderFault;
using Until = peformat::HeaderRules::Until;

void checkPlaces(const peformat::ImageHeaders& headers, const peformat::ByteReader& image) {
    const peformat::OptionalHeader optional = headers.optional();
    for (uint32_t index = 0; index < 16; ++index) {
        const std::optional<peformat::DataDirectory> directory = optional.directory(index);
        if (!directory) continue;
        for (const peformat::Extent extent : {peformat::Extent::kRawData, peformat::Extent::kVirtual}) {
            const std::optional<peformat::FilePlace> place =
                peformat::fileOffset(headers.sections, directory->rva, extent, directory->size);
            if (!place) continue;
            const peformat::SectionHeader& s = headers.sections.at(place->section);
            const uint32_t extentSize = extent == peformat::Extent::kRawData ? s.rawSize : s.virtualSize;
            if (directory->rva < s.rva || place->room < directory->size ||
                uint64_t{directory->rva - s.rva} + place->room != extentSize ||
                place->offset != uint64_t{s.rawPointer} + (directory->rva - s.rva))
                std::abort();
            if (index == peformat::kDebugDirectory &&
                peformat::readDebugDirectory(image, place->offset, directory->size).size() >
                    directory->size / peformat::kDebugEntrySize)
                std::abort();
        }
    }
}

void walk(const peformat::ByteReader& image, const peformat::HeaderRules& rules) {
    peformat::ImageHeaders headers;
    const HeaderFault fault = peformat::walkHeaders(peformat::readFromMemory(image), rules, headers);
    if (fault != HeaderFault::kNone || rules.until == Until::kSignature) return;
    const uint16_t declared = headers.file.optionalSize;
    if (declared < rules.optionalMinimum ||
        headers.optionalBytes.size() != std::min<uint32_t>(declared, rules.optionalRead) ||
        headers.optional().magic() != peformat::kPe32Magic)
        std::abort();
    if (headers.sections.size() > headers.file.sectionCount ||
        (rules.until == Until::kWholeSections && headers.sections.size() != headers.file.sectionCount) ||
        headers.sectionTableOffset != headers.optionalHeaderOffset() + declared)
        std::abort();
    checkPlaces(headers, image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const peformat::ByteReader image(data, size);
    peformat::HeaderRules rules;  // the image reader's: a 4-byte signature, sections held
    walk(image, rules);
    rules.signatureSize = 2;  // the module reader's recognition
    rules.until = Until::kSignature;
    walk(image, rules);
    rules.signatureSize = 4;  // kxnb09's: the fixed fields, every section header
    rules.optionalMinimum = peformat::kOptionalHeaderFixedSize;
    rules.until = Until::kWholeSections;
    walk(image, rules);
    rules.optionalMinimum = 2;  // kxtrace's: the magic alone
    rules.optionalRead = 2;
    rules.until = Until::kOptionalHeader;
    walk(image, rules);
    return 0;
}
