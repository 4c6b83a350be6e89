// The headers of a PE32 image, read from bytes that the caller holds: every
// field is read through the bounds-checked byte reader, so bytes that end
// early read as 0 (or as no result) and never past their end.  Offsets are
// file offsets; addresses are RVAs (relative to the image base).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
// Debug directory entries.
inline constexpr uint32_t kDebugEntrySize = 28;
inline constexpr uint32_t kDebugTypeCodeView = 2;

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

// One entry of the debug directory, from its 28 bytes (fields past the
// bytes read 0).
struct DebugEntry {
    uint32_t type = 0;
    uint32_t dataSize = 0;     // SizeOfData
    uint32_t dataRva = 0;      // AddressOfRawData: 0 when the data is not loaded
    uint32_t dataPointer = 0;  // PointerToRawData: the data's file offset
};
DebugEntry readDebugEntry(const ByteReader& bytes);
// The entries of a debug directory of `size` bytes at `offset` of the bytes,
// in order (entry i at offset + 28 * i), up to the first that the bytes do
// not hold whole.
std::vector<DebugEntry> readDebugDirectory(const ByteReader& bytes, uint64_t offset, uint32_t size);

// The walk of an image's headers from the MS-DOS header to the section
// table, through the caller's reads of the file.
//
// Reads up to `length` bytes at a file offset into `out` (which it resizes):
// the bytes that arrived, fewer at the end of the file (or beyond what the
// caller can address), none when the read fails.
using ReadAt = std::function<void(uint64_t offset, uint32_t length, std::vector<uint8_t>& out)>;

// What the caller requires of the headers.  Every walk requires the whole
// MS-DOS header with "MZ" and a pointer that is not 0, and the signature;
// past it, the whole file header, an optional header of the declared size
// with at least `optionalMinimum` bytes and the PE32 magic.
struct HeaderRules {
    // The signature's bytes that must read "PE\0\0": 4, or 2 ("PE") as the
    // module reader recognises an image.
    uint32_t signatureSize = 4;
    uint16_t optionalMinimum = 1;
    // The optional header's bytes read: its declared size, or fewer when
    // the caller reads only its first fields (those then need not be
    // followed by the rest in the file).
    uint32_t optionalRead = 0xFFFF;
    enum class Until {
        kSignature,       // the walk ends with the signature
        kOptionalHeader,  // the walk ends with the optional header
        kHeldSections,    // the whole section headers that the file holds, at most the declared count
        kWholeSections,   // every declared section header, or the walk fails
    } until = Until::kHeldSections;
};

// Where the walk stopped: kNone when the headers are there as the rules ask.
enum class HeaderFault {
    kNone,
    kNoDosHeader,          // fewer than 64 bytes, no "MZ" or a pointer of 0
    kNoSignature,          // no signature where the MS-DOS header points
    kNoFileHeader,         // the file header is cut short
    kShortOptionalHeader,  // the declared size is below the rules' minimum
    kCutOptionalHeader,    // the file does not hold the bytes read of it
    kNotPe32,              // another magic (PE32+ among them)
    kCutSectionTable,      // the file does not hold every section header (Until::kWholeSections)
};

// What the walk read; each part is filled once the walk has passed it.
struct ImageHeaders {
    uint32_t peOffset = 0;  // the signature's file offset
    FileHeader file;
    std::vector<uint8_t> optionalBytes;  // the optional header's bytes read
    uint64_t sectionTableOffset = 0;
    std::vector<SectionHeader> sections;

    uint64_t fileHeaderOffset() const { return uint64_t{peOffset} + kFileHeaderAt; }
    uint64_t optionalHeaderOffset() const { return uint64_t{peOffset} + kOptionalHeaderAt; }
    OptionalHeader optional() const { return OptionalHeader(ByteReader(optionalBytes.data(), optionalBytes.size())); }
};
HeaderFault walkHeaders(const ReadAt& read, const HeaderRules& rules, ImageHeaders& out);
// The reads of an image held in memory.
ReadAt readFromMemory(const ByteReader& image);

}  // namespace peformat
