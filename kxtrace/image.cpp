// What the program's file is, from its headers: a 32-bit Windows program
// or not.
#include <filesystem>
#include <system_error>

#include "kxtrace.hpp"
#include "platform/bytes.hpp"
#include "platform/read_only_file.hpp"

namespace kxtrace {

namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kOptionalHeaderPe32 = 0x010B;
constexpr uint16_t kExecutableImage = 0x0002;
constexpr uint16_t kDll = 0x2000;

bool readWhole(platform::ReadOnlyFile& file, uint32_t offset, uint8_t* buffer, uint32_t length) {
    return file.read(offset, buffer, length).complete(length);
}

}  // namespace

ImageFacts examineImage(platform::ReadOnlyFile& file) {
    ImageFacts facts;
    uint8_t dos[64];
    if (!readWhole(file, 0, dos, sizeof dos)) return facts;
    const platform::bytes::ByteReader dosHeader(dos, sizeof dos);
    uint32_t peOffset = 0;
    if (dosHeader.u16At(0) != 0x5A4D || !dosHeader.u32At(0x3C, peOffset) || peOffset > 0xFFFFFFFFu - 26) return facts;
    // The signature, the COFF file header and the optional header's magic.
    uint8_t pe[26];
    if (!readWhole(file, peOffset, pe, sizeof pe)) return facts;
    const platform::bytes::ByteReader header(pe, sizeof pe);
    if (header.u32At(0) != 0x00004550) return facts;  // "PE\0\0"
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

ImageFacts examineImage(const std::string& fileName) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(fileName, error);
    ImageFacts facts;
    if (!std::filesystem::exists(status)) {
        facts.kind = ImageKind::kNotFound;
        return facts;
    }
    if (std::filesystem::is_directory(status)) return facts;
    const std::unique_ptr<platform::ReadOnlyFile> file = platform::openReadOnlyFile(fileName);
    return file ? examineImage(*file) : facts;
}

std::string programFileName(const std::string& name) {
    std::error_code error;
    if (std::filesystem::exists(name, error)) return name;
    const std::filesystem::path path(name);
    if (path.has_filename() && !path.has_extension() && std::filesystem::exists(name + ".exe", error))
        return name + ".exe";
    return name;
}

}  // namespace kxtrace
