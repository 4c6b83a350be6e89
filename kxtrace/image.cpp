// What the program's file is, from its headers: a 32-bit Windows program
// or not.
#include <algorithm>

#include "kxtrace.hpp"
#include "peformat/file_reads.hpp"
#include "peformat/pe_headers.hpp"
#include "platform/bytes.hpp"
#include "platform/paths.hpp"
#include "platform/read_only_file.hpp"

namespace kxtrace {

namespace {

constexpr uint32_t kMaxImports = 1024;  // more DLLs than any program imports
constexpr uint32_t kMaxImportName = 256;
constexpr uint32_t kImportDescriptorSize = 20;
constexpr uint32_t kImportNameAt = 12;  // a descriptor's field: the RVA of the DLL's name

bool readWhole(platform::ReadOnlyFile& file, uint32_t offset, uint8_t* buffer, uint32_t length) {
    return file.read(offset, buffer, length).complete(length);
}

// The headers of the file as the rules ask for them (peformat's walk).
peformat::HeaderFault walkHeaders(platform::ReadOnlyFile& file, const peformat::HeaderRules& rules,
                                  peformat::ImageHeaders& headers) {
    return peformat::walkHeaders(peformat::readFromFile(file), rules, headers);
}

// The name of the DLL that an import descriptor names; none when it lies
// outside the sections' data or has no NUL within kMaxImportName bytes.
std::optional<std::string> importName(platform::ReadOnlyFile& file,
                                      const std::vector<peformat::SectionHeader>& sections, uint32_t nameRva) {
    const std::optional<peformat::FilePlace> at = peformat::fileOffset(sections, nameRva, peformat::Extent::kRawData);
    if (!at) return std::nullopt;
    char name[kMaxImportName + 1] = {};
    const platform::FileRead read = file.read(at->offset, name, std::min<uint32_t>(at->room, kMaxImportName));
    if (read.failed) return std::nullopt;
    const size_t length = static_cast<size_t>(std::find(name, name + read.count, '\0') - name);
    if (length == 0 || length >= read.count) return std::nullopt;  // a name with its NUL
    return std::string(name, length);
}

}  // namespace

ImageFacts examineImage(platform::ReadOnlyFile& file) {
    // The signature, the COFF file header and the optional header's magic:
    // what the loader makes of the rest is its own business.
    peformat::HeaderRules rules;
    rules.optionalMinimum = 2;
    rules.optionalRead = 2;
    rules.until = peformat::HeaderRules::Until::kOptionalHeader;
    peformat::ImageHeaders headers;
    const peformat::HeaderFault fault = walkHeaders(file, rules, headers);
    ImageFacts facts;
    if (fault == peformat::HeaderFault::kNoDosHeader || fault == peformat::HeaderFault::kNoSignature ||
        fault == peformat::HeaderFault::kNoFileHeader || fault == peformat::HeaderFault::kCutOptionalHeader)
        return facts;
    facts.machine = headers.file.machine;
    facts.symbolTable = headers.file.symbolTable != 0 && headers.file.symbolCount != 0;
    if (facts.machine != peformat::kMachineI386 || fault != peformat::HeaderFault::kNone) {
        facts.kind = ImageKind::kNot32Bit;
    } else if ((headers.file.characteristics & peformat::kDll) != 0) {
        facts.kind = ImageKind::kLibrary;
    } else if ((headers.file.characteristics & peformat::kExecutableImage) != 0) {
        facts.kind = ImageKind::kProgram;
    }
    return facts;
}

std::optional<std::vector<std::string>> importedDlls(platform::ReadOnlyFile& file) {
    // The optional header up to the end of its second data directory, the
    // imports, and the whole section table.
    constexpr uint32_t kImportsEnd =
        peformat::kOptionalHeaderFixedSize + peformat::kDataDirectorySize * (peformat::kImportDirectory + 1);
    peformat::HeaderRules rules;
    rules.optionalRead = kImportsEnd;
    rules.until = peformat::HeaderRules::Until::kWholeSections;
    peformat::ImageHeaders headers;
    if (walkHeaders(file, rules, headers) != peformat::HeaderFault::kNone) return std::nullopt;
    std::vector<std::string> names;
    const std::optional<peformat::DataDirectory> imports = headers.optional().directory(peformat::kImportDirectory);
    if (headers.file.optionalSize < kImportsEnd || !imports || imports->rva == 0) return names;  // no import directory

    const std::vector<peformat::SectionHeader>& sections = headers.sections;
    const std::optional<peformat::FilePlace> table =
        peformat::fileOffset(sections, imports->rva, peformat::Extent::kRawData);
    if (!table) return names;
    // Descriptors of 20 bytes up to an empty one; a damaged table stops at
    // the end of its section's data or after kMaxImports.
    for (uint32_t i = 0; i < kMaxImports && table->room >= kImportDescriptorSize * (i + 1) &&
                         table->offset <= 0xFFFFFFFFu - kImportDescriptorSize * (i + 1);
         ++i) {
        uint8_t descriptor[kImportDescriptorSize];
        if (!readWhole(file, table->offset + kImportDescriptorSize * i, descriptor, sizeof descriptor)) break;
        if (std::all_of(std::begin(descriptor), std::end(descriptor), [](uint8_t b) { return b == 0; })) break;
        if (std::optional<std::string> name =
                importName(file, sections, platform::bytes::loadU32(descriptor + kImportNameAt)))
            names.push_back(std::move(*name));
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

}  // namespace kxtrace
