// What kxnb09 reads of a PE32 image made by the cross toolchain: the
// sections, the COFF symbol table (which GNU ld keeps unless the image is
// stripped) and the CodeView entry of the debug directory (which
// -Wl,--build-id leaves), and the copy of an image whose CodeView entry
// points at new debug data appended to it.
//
// Every byte of the image is read through the bounds-checked byte reader;
// whatever does not fit is an ImageError, never a read past the end.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kxnb09/bytes_out.hpp"
#include "peformat/pe_headers.hpp"

namespace kxnb09 {

// Why an image cannot be made traceable; the tool reports each with its text.
enum class Problem {
    FileAccess,         // a file cannot be read or written
    NotPe32,            // not a PE32 image, or a damaged one
    Stripped,           // no COFF symbol table
    NoDebugEntry,       // no CodeView debug directory entry (linked without --build-id)
    NoHookRoutines,     // the hook routines are not linked in
    NoHookCalls,        // no function calls the hooks
    NoLineInformation,  // hooked objects compiled without -g
};

class ImageError : public std::runtime_error {
public:
    ImageError(Problem problem, const std::string& text) : std::runtime_error(text), _problem(problem) {}
    Problem problem() const { return _problem; }

private:
    Problem _problem;
};

// The ImageError (NoDebugEntry) of an image without a CodeView debug
// directory entry, with the link flag that makes one (the sentence of
// diagnose, kxnb09/diagnosis.hpp).
[[noreturn]] void noDebugEntry();

struct PeImageFacts {
    uint32_t imageBase = 0;
    using Section = peformat::SectionHeader;
    std::vector<Section> sections;
    struct Symbol {
        std::string name;
        int16_t section = 0;  // 1-based, 0 and below: none
        uint32_t value = 0;   // offset in the section
        uint16_t type = 0;
        uint8_t storageClass = 0;
        uint8_t auxCount = 0;
        uint32_t auxLength = 0;       // a section symbol's first auxiliary word: the contribution's length
        uint8_t comdatSelection = 0;  // a section symbol's COMDAT selection, 0 for a section of one object
        std::string fileName;         // a .file symbol's file name (from its auxiliary records)
        bool isFunction() const { return (type & 0x30) == 0x20; }
    };
    std::vector<Symbol> symbols;  // in table order; auxiliary records are folded into their symbol
    bool hasSymbolTable = false;
    uint32_t debugEntryOffset = 0;  // file offset of the CodeView debug directory entry, 0 none

    // The address (image base included) of a section offset.
    uint32_t address(uint16_t section, uint32_t offset) const;
    // The section (1-based) and offset of an address, false when no section holds it.
    bool locate(uint32_t address, uint16_t& section, uint32_t& offset) const;
    // The file offset of n bytes at an address, false when they are not all in the file.
    bool fileOffset(uint32_t address, uint32_t n, uint64_t& offset) const;
};

// Storage classes of COFF symbols that kxnb09 tells apart.
constexpr uint8_t kCoffExternal = 2, kCoffStatic = 3, kCoffLabel = 6, kCoffFile = 103;

// Reads the facts; an ImageError (NotPe32) for anything that is no PE32 image.
PeImageFacts readPeImageFacts(const Bytes& image);

// A copy of the image whose CodeView debug entry points at `block` appended
// to it (aligned to 16 bytes).  A block that an earlier run appended at the
// end of the image is dropped first, so that a second run gives the same
// image.  An ImageError (NoDebugEntry) for an image without such an entry.
Bytes injectDebugData(const Bytes& image, const Bytes& block);

// A whole file; an ImageError (FileAccess) when it cannot be read.
Bytes readWholeFile(const std::string& path);

}  // namespace kxnb09
