// The headers of a PE32 image, read from bytes that the caller holds: every
// field is read through the bounds-checked byte reader, so bytes that end
// early read as 0 (or as no result) and never past their end.  Offsets are
// file offsets; addresses are RVAs (relative to the image base).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.hpp"

namespace peformat {

using platform::bytes::ByteReader;

// The MS-DOS header and the signature it points at.
inline constexpr uint32_t kDosHeaderSize = 64;
inline constexpr uint16_t kDosSignature = 0x5A4D;     // "MZ"
inline constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
inline constexpr uint16_t kPeSignatureWord = 0x4550;  // "PE", its first two bytes
// From the signature: the signature, then the COFF file header, then the
// optional header.
inline constexpr uint32_t kFileHeaderAt = 4;
inline constexpr uint32_t kFileHeaderSize = 20;
inline constexpr uint32_t kOptionalHeaderAt = kFileHeaderAt + kFileHeaderSize;
inline constexpr uint32_t kSectionHeaderSize = 40;

inline constexpr uint16_t kMachineI386 = 0x014C;
// File header characteristics.
inline constexpr uint16_t kExecutableImage = 0x0002;
inline constexpr uint16_t kDebugStripped = 0x0200;
inline constexpr uint16_t kDll = 0x2000;
// Optional header magic.
inline constexpr uint16_t kPe32Magic = 0x010B;
inline constexpr uint16_t kPe32PlusMagic = 0x020B;
// The PE32 optional header's fields before its data directories.
inline constexpr uint32_t kOptionalHeaderFixedSize = 96;
// Data directories.
inline constexpr uint32_t kExportDirectory = 0;
inline constexpr uint32_t kImportDirectory = 1;
inline constexpr uint32_t kDebugDirectory = 6;
inline constexpr uint32_t kDataDirectorySize = 8;

// The MS-DOS header: none when the bytes hold fewer than its 64.
struct DosHeader {
    bool signature = false;  // it begins with "MZ"
    uint32_t peOffset = 0;   // e_lfanew: the file offset of the PE signature
};
std::optional<DosHeader> readDosHeader(const ByteReader& bytes);

// The bytes begin with the signature "PE\0\0".
bool hasPeSignature(const ByteReader& bytes);

// The COFF file header, from its 20 bytes (fields past the bytes read 0).
struct FileHeader {
    uint16_t machine = 0;
    uint16_t sectionCount = 0;
    uint32_t symbolTable = 0;  // file offset of the COFF symbol table
    uint32_t symbolCount = 0;
    uint16_t optionalSize = 0;
    uint16_t characteristics = 0;
};
FileHeader readFileHeader(const ByteReader& bytes);

struct DataDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

// The PE32 optional header over as many of its bytes as the caller has
// (fields past them read 0).
class OptionalHeader {
public:
    explicit OptionalHeader(const ByteReader& bytes) : _bytes(bytes) {}
    uint16_t magic() const { return _bytes.u16At(0); }
    uint32_t entryPoint() const { return _bytes.u32At(16); }
    uint32_t imageBase() const { return _bytes.u32At(28); }
    uint32_t directoryCount() const { return _bytes.u32At(92); }
    // A data directory counts only when the header declares it and its
    // bytes hold it; none otherwise.
    std::optional<DataDirectory> directory(uint32_t index) const;

private:
    ByteReader _bytes;
};

// One section header.
struct SectionHeader {
    std::string name;  // up to 8 characters, up to the first NUL
    uint32_t virtualSize = 0;
    uint32_t rva = 0;
    uint32_t rawSize = 0;
    uint32_t rawPointer = 0;
    uint32_t characteristics = 0;
};
// From its 40 bytes (fields past the bytes read 0).
SectionHeader readSectionHeader(const ByteReader& bytes);
// The whole headers that the bytes hold, at most `count`.
std::vector<SectionHeader> readSectionTable(const ByteReader& bytes, uint32_t count);

// Which size of a section bounds the RVAs that it holds.
enum class Extent {
    kRawData,  // its data in the file (SizeOfRawData)
    kVirtual,  // its size in memory (VirtualSize)
};

// Where an RVA lies in the file.
struct FilePlace {
    size_t section = 0;   // its index in the table
    uint32_t offset = 0;  // file offset of the RVA
    uint32_t room = 0;    // bytes of the section's extent from there on
};
// The place of an RVA in one section (its index left 0): none unless the
// section's extent holds the RVA with at least `needed` bytes of it from
// there on, at a file offset that 32 bits hold.
std::optional<FilePlace> placeInSection(const SectionHeader& section, uint32_t rva, Extent extent, uint32_t needed = 0);
// The place of an RVA in the first section, in table order, that holds it
// as placeInSection tells; none when no section does.
std::optional<FilePlace> fileOffset(const std::vector<SectionHeader>& sections, uint32_t rva, Extent extent,
                                    uint32_t needed = 0);

}  // namespace peformat
