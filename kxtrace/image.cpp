// What the program's file is, from its headers: a 32-bit Windows program
// or not.
#include <algorithm>

#include "kxtrace.hpp"
#include "platform/bytes.hpp"
#include "platform/paths.hpp"
#include "platform/read_only_file.hpp"

namespace kxtrace {

namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kOptionalHeaderPe32 = 0x010B;
constexpr uint16_t kExecutableImage = 0x0002;
constexpr uint16_t kDll = 0x2000;
constexpr uint32_t kImportDirectory = 104;  // the import directory's entry in the optional header
constexpr uint32_t kMaxImports = 1024;      // more DLLs than any program imports
constexpr uint32_t kMaxImportName = 256;

bool readWhole(platform::ReadOnlyFile& file, uint32_t offset, uint8_t* buffer, uint32_t length) {
    return file.read(offset, buffer, length).complete(length);
}

// The first `length` bytes of the PE headers, from the signature "PE\0\0"
// on, and their offset in the file; false when the file has no MZ header,
// no such bytes where it points, or no signature there.
bool readPeHeaders(platform::ReadOnlyFile& file, uint8_t* headers, uint32_t length, uint32_t& peOffset) {
    uint8_t dos[64];
    if (!readWhole(file, 0, dos, sizeof dos)) return false;
    const platform::bytes::ByteReader dosHeader(dos, sizeof dos);
    return dosHeader.u16At(0) == 0x5A4D && dosHeader.u32At(0x3C, peOffset) && peOffset <= 0xFFFFFFFFu - length &&
           readWhole(file, peOffset, headers, length) && platform::bytes::loadU32(headers) == 0x00004550;
}

}  // namespace

ImageFacts examineImage(platform::ReadOnlyFile& file) {
    ImageFacts facts;
    // The signature, the COFF file header and the optional header's magic.
    uint8_t pe[26];
    uint32_t peOffset = 0;
    if (!readPeHeaders(file, pe, sizeof pe, peOffset)) return facts;
    const platform::bytes::ByteReader header(pe, sizeof pe);
    facts.machine = header.u16At(4);
    facts.symbolTable = header.u32At(12) != 0 && header.u32At(16) != 0;
    const uint16_t optionalSize = header.u16At(20);
    const uint16_t characteristics = header.u16At(22);
    if (facts.machine != kMachineI386 || optionalSize < 2 || header.u16At(24) != kOptionalHeaderPe32) {
        facts.kind = ImageKind::kNot32Bit;
    } else if ((characteristics & kDll) != 0) {
        facts.kind = ImageKind::kLibrary;
    } else if ((characteristics & kExecutableImage) != 0) {
        facts.kind = ImageKind::kProgram;
    }
    return facts;
}

std::optional<std::vector<std::string>> importedDlls(platform::ReadOnlyFile& file) {
    // The signature, the COFF file header and the optional header up to its
    // second data directory, the imports.
    uint8_t pe[24 + kImportDirectory + 8];
    uint32_t peOffset = 0;
    if (!readPeHeaders(file, pe, sizeof pe, peOffset)) return std::nullopt;
    const platform::bytes::ByteReader header(pe, sizeof pe);
    const uint16_t sectionCount = header.u16At(6), optionalSize = header.u16At(20);
    if (header.u16At(24) != kOptionalHeaderPe32) return std::nullopt;
    std::vector<std::string> names;
    if (optionalSize < kImportDirectory + 8 || header.u32At(24 + 92) < 2) return names;  // no import directory
    const uint32_t importRva = header.u32At(24 + kImportDirectory);
    if (importRva == 0) return names;

    // The file offset of an RVA in a section's raw data, and the bytes of
    // that section from there on.
    const uint64_t tableOffset = uint64_t{peOffset} + 24 + optionalSize;
    std::vector<uint8_t> table(size_t{40} * sectionCount);
    if (tableOffset + table.size() > 0xFFFFFFFFu ||
        !readWhole(file, static_cast<uint32_t>(tableOffset), table.data(), static_cast<uint32_t>(table.size())))
        return std::nullopt;
    const platform::bytes::ByteReader sections(table.data(), table.size());
    auto locate = [&](uint32_t rva, uint32_t& offset, uint32_t& room) {
        for (uint16_t k = 0; k < sectionCount; ++k) {
            const uint32_t at = sections.u32At(40u * k + 12), size = sections.u32At(40u * k + 16),
                           raw = sections.u32At(40u * k + 20);
            if (rva < at || rva - at >= size || uint64_t{raw} + (rva - at) > 0xFFFFFFFFu) continue;
            offset = raw + (rva - at);
            room = size - (rva - at);
            return true;
        }
        return false;
    };
    uint32_t at = 0, room = 0;
    if (!locate(importRva, at, room)) return names;
    // Descriptors of 20 bytes up to an empty one; a damaged table stops at
    // the end of its section's data or after kMaxImports.
    for (uint32_t i = 0; i < kMaxImports && room >= 20 * (i + 1) && at <= 0xFFFFFFFFu - 20 * (i + 1); ++i) {
        uint8_t descriptor[20];
        if (!readWhole(file, at + 20 * i, descriptor, sizeof descriptor)) break;
        if (std::all_of(std::begin(descriptor), std::end(descriptor), [](uint8_t b) { return b == 0; })) break;
        uint32_t nameAt = 0, nameRoom = 0;
        if (!locate(platform::bytes::loadU32(descriptor + 12), nameAt, nameRoom)) continue;
        char name[kMaxImportName + 1] = {};
        const platform::FileRead read = file.read(nameAt, name, std::min<uint32_t>(nameRoom, kMaxImportName));
        if (read.failed) continue;
        const size_t length = static_cast<size_t>(std::find(name, name + read.count, '\0') - name);
        if (length > 0 && length < read.count) names.emplace_back(name, length);  // a name with its NUL
    }
    return names;
}

ImageFacts examineImage(const std::string& fileName) {
    platform::PathServices& paths = platform::pathServices();
    ImageFacts facts;
    if (!paths.isFile(fileName)) {
        if (!paths.isFolder(fileName)) facts.kind = ImageKind::kNotFound;
        return facts;
    }
    const std::unique_ptr<platform::ReadOnlyFile> file = platform::openReadOnlyFile(fileName);
    return file ? examineImage(*file) : facts;
}

std::string programFileName(const std::string& name) {
    platform::PathServices& paths = platform::pathServices();
    if (paths.isFile(name) || paths.isFolder(name)) return name;
    // The last part of the name, after its folders, without a "." (but at
    // its start): no extension.
    const std::string last = name.substr(name.find_last_of("\\/") + 1);
    const size_t dot = last.find_last_of('.');
    const bool extension = dot != std::string::npos && dot > 0;
    if (!last.empty() && !extension && paths.isFile(name + ".exe")) return name + ".exe";
    return name;
}

std::string hooksNotTraceable(const std::optional<kxnb09::HookFacts>& hooks) {
    const std::optional<kxnb09::ImageError> problem = hooks ? kxnb09::diagnose(*hooks, false) : std::nullopt;
    if (!problem)
        return "it has no debug information that the trace generator reads (CodeView NB09). Run kxnb09 on the "
               "linked image to add it.";
    const bool linkAgain = problem->problem() == kxnb09::Problem::Stripped ||
                           problem->problem() == kxnb09::Problem::NoDebugEntry;
    return problem->what() +
           std::string(linkAgain ? "; then run kxnb09 on the linked image to give it the debug information that "
                                   "the trace generator reads (CodeView NB09)."
                                 : ".");
}

}  // namespace kxtrace
