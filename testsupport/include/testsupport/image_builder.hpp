// Builds PE32 images, their debug data (NB00/NB04/NB09 directories with
// opaque subsections, NB0F links and separate debug files) and .DBG files
// byte by byte, for tests of the image readers.  Every header field that the
// builder computes can be overridden, so damaged images are easy to make;
// bytes can also be patched after the build through the recorded layout.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Little-endian writers used by every builder here (and handy in tests).
void put8(Bytes& b, uint8_t v);
void put16(Bytes& b, uint16_t v);
void put32(Bytes& b, uint32_t v);
void putText(Bytes& b, const std::string& s, bool withNul);
void poke16(Bytes& b, size_t offset, uint16_t v);
void poke32(Bytes& b, size_t offset, uint32_t v);
uint16_t peek16(const Bytes& b, size_t offset);
uint32_t peek32(const Bytes& b, size_t offset);
void align(Bytes& b, size_t multiple);
void writeFile(const std::string& path, const Bytes& bytes);

// Section characteristics.
constexpr uint32_t kSectionCode = 0x00000020;
constexpr uint32_t kSectionData = 0x00000040;
constexpr uint32_t kSectionBss = 0x00000080;
constexpr uint32_t kSectionLinkInfo = 0x00000200;
constexpr uint32_t kSectionRemove = 0x00000800;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionRead = 0x40000000;
constexpr uint32_t kSectionWrite = 0x80000000;
constexpr uint32_t kText = kSectionCode | kSectionExecute | kSectionRead;
constexpr uint32_t kData = kSectionData | kSectionRead | kSectionWrite;
constexpr uint32_t kRData = kSectionData | kSectionRead;
constexpr uint32_t kBss = kSectionBss | kSectionRead | kSectionWrite;

// File header characteristics.
constexpr uint16_t kImageExecutable = 0x0002;
constexpr uint16_t kImage32Bit = 0x0100;
constexpr uint16_t kImageStripped = 0x0200;
constexpr uint16_t kImageDll = 0x2000;

struct ImageSection {
    std::string name;  // the first 8 bytes are stored, NUL-padded
    uint32_t characteristics = 0;
    Bytes data;                                // raw data
    std::optional<uint32_t> virtualAddress;    // default: after the previous section, section-aligned
    std::optional<uint32_t> virtualSize;       // default: data size
    std::optional<uint32_t> sizeOfRawData;     // default: data size rounded up to the file alignment
    std::optional<uint32_t> pointerToRawData;  // default: after the previous section's raw data
    // Called after layout with the section's RVA to fill data (whose size is fixed).
    std::function<void(Bytes& data, uint32_t rva)> fill;
};

// A ".bss" section of that many bytes, none of them in the file.
inline ImageSection bssSection(uint32_t size) {
    ImageSection bss;
    bss.name = ".bss";
    bss.characteristics = kBss;
    bss.virtualSize = size;
    return bss;
}

struct ImageDataDirectory {
    uint32_t virtualAddress = 0;
    uint32_t size = 0;
};

struct ImageExport {
    std::string name;  // empty: exported by ordinal only
    uint32_t rva = 0;  // function address
};

struct ImageExports {
    std::string dllName = "TEST.DLL";
    uint32_t ordinalBase = 1;
    std::vector<ImageExport> entries;
    bool reverseStringOrder = false;  // store the name strings in reverse of the pointer order
    // Overrides of the export directory fields.
    std::optional<uint32_t> numberOfFunctions, numberOfNames, addressOfFunctions, addressOfNames, addressOfNameOrdinals,
        nameRva;
};

// One 28-byte debug directory entry; its data goes to the file's trailer.
struct ImageDebugEntry {
    ImageDebugEntry() = default;
    ImageDebugEntry(uint32_t type, Bytes data) : type(type), data(std::move(data)) {}
    uint32_t type = 2;  // 2 = CodeView
    Bytes data;
    std::optional<uint32_t> sizeOfData, addressOfRawData, pointerToRawData;
};

struct BuiltImage {
    Bytes bytes;
    uint32_t peOffset = 0;  // "PE\0\0"
    uint32_t fileHeaderOffset = 0;
    uint32_t optionalHeaderOffset = 0;
    uint32_t sectionTableOffset = 0;
    std::vector<uint32_t> sectionRva, sectionFileOffset, sectionHeaderOffset;
    uint32_t exportDirectoryOffset = 0;          // file offset, 0 when none
    std::vector<uint32_t> debugEntryDataOffset;  // file offsets of the debug entries' data
    uint32_t trailerOffset = 0;
};

class ImageBuilder {
public:
    struct Dos {
        uint16_t magic = 0x5A4D;
        std::optional<uint32_t> lfanew;  // default 0x80
    } dos;
    struct File {
        uint32_t signature = 0x00004550;
        uint16_t machine = 0x014C;
        std::optional<uint16_t> numberOfSections;
        uint32_t timeDateStamp = 0x12345678;
        std::optional<uint16_t> sizeOfOptionalHeader;
        uint16_t characteristics = kImageExecutable | kImage32Bit;
    } file;
    struct Optional {
        uint16_t magic = 0x010B;
        uint32_t addressOfEntryPoint = 0;
        uint32_t imageBase = 0x00400000;
        uint32_t sectionAlignment = 0x1000;
        uint32_t fileAlignment = 0x200;
        uint16_t subsystem = 3;
        std::optional<uint32_t> numberOfRvaAndSizes;  // default 16
        std::optional<uint32_t> sizeOfImage, sizeOfHeaders;
        std::array<std::optional<ImageDataDirectory>, 16> dataDirectories;
    } optional;
    std::vector<ImageSection> sections;
    Bytes trailer;  // bytes after the last section's raw data

    // Adds a section; returns its index.
    size_t addSection(ImageSection section);
    size_t addSection(const std::string& name, uint32_t characteristics, Bytes data);
    // Adds an ".edata" section with the export table; data directory 0 points at it unless set.
    size_t addExports(const ImageExports& exports, const std::string& sectionName = ".edata");
    // Adds a section holding `block`; data directory 6 points at it unless set (NB data or an NB0F block).
    size_t addDebugBlock(Bytes block, const std::string& sectionName = ".debug");
    // Adds a section with standard debug directory entries, their data in the trailer.
    size_t addDebugDirectory(std::vector<ImageDebugEntry> entries, const std::string& sectionName = ".rdata");

    BuiltImage build() const;

    // RVA that section `index` gets (the layout of build()).
    uint32_t sectionRva(size_t index) const;

private:
    std::vector<ImageDebugEntry> _debugEntries;
    std::optional<size_t> _debugDirectorySection, _exportSection;
};

// NB debug data: signature, opaque subsections, then the directory.
struct NbSubsection {
    NbSubsection() = default;
    NbSubsection(uint16_t sstype, uint16_t mindex, Bytes bytes)
        : sstype(sstype), mindex(mindex), bytes(std::move(bytes)) {}
    uint16_t sstype = 0;
    uint16_t mindex = 0;
    Bytes bytes;
    std::optional<uint32_t> offset;  // default: where the bytes are laid out (from the debug data start)
    std::optional<uint32_t> size;    // default: bytes size
};

struct NbDebugData {
    std::string version = "09";  // "00", "04", "14", "08", "09", "11" (or anything, for damage)
    std::vector<NbSubsection> subsections;
    std::optional<uint32_t> count;            // directory entry count
    std::optional<uint32_t> directoryOffset;  // DEBUG_SIG offset field
    size_t truncateDirectoryBy = 0;           // drop that many bytes from the end
    Bytes build() const;
};

// Subsection types.
constexpr uint16_t kSstModule = 0x101, kSstPublic = 0x102, kSstTypes = 0x103, kSstSymbols = 0x104, kSstSrcLines = 0x105,
                   kSstSrcLnSeg = 0x109, kSstLibraries = 0x106;
constexpr uint16_t kSstHllTypes = 0x108, kSstHllLines = 0x10B;
constexpr uint16_t kSstModule9 = 0x120, kSstAlignSym = 0x125, kSstSrcModule = 0x127, kSstGlobalSym = 0x129,
                   kSstGlobalPub = 0x12A, kSstGlobalTypes = 0x12B;

// Module records (the first subsection of every unit).
struct NbSegment {
    uint16_t segment = 1;
    uint32_t offset = 0;
    uint32_t size = 0;
};
Bytes sstModuleNB00(const std::string& name, const std::vector<NbSegment>& segments,
                    std::optional<uint16_t> count = std::nullopt);
Bytes sstModuleNB04(const std::string& name, const std::vector<NbSegment>& segments, uint16_t style = 0x4C48,
                    uint8_t versionHigh = 0, uint8_t versionLow = 4, std::optional<uint16_t> count = std::nullopt);
Bytes sstModuleNB09(const std::string& name, const std::vector<NbSegment>& segments, uint16_t style = 0x5643,
                    std::optional<uint16_t> count = std::nullopt);

// "NB0F", synchronisation value, NUL-terminated file name.
Bytes nb0fBlock(uint32_t sync, const std::string& fileName);
// Separate debug file of an NB0F link: synchronisation value, then the debug data.
Bytes separateDebugFile(uint32_t sync, const Bytes& debugData);

// A ".DBG" file: the 48-byte separate-debug header and section headers.
struct DbgSection {
    std::string name;
    uint32_t virtualAddress = 0, virtualSize = 0, sizeOfRawData = 0, pointerToRawData = 0, characteristics = 0;
};
Bytes dbgFile(const std::vector<DbgSection>& sections, std::optional<uint32_t> count = std::nullopt,
              const Bytes& after = {});

}  // namespace testsupport
