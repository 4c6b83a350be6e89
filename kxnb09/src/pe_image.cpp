/*
 * Reads from a PE32 image the facts the rest of the program needs (image base, section table, COFF
 * symbols and the file offset of the CodeView debug directory entry), and rewrites an image so
 * that this entry points at a new debug block. readPeImageFacts runs checkedHeaders first, which
 * throws ImageError (NotPe32) on any header fault. It then runs readSymbols only when the file
 * header names a non-empty symbol table, and codeViewEntry last. injectDebugData reads these facts
 * again before patching. address, locate and fileOffset convert between 1-based section:offset
 * pairs, virtual addresses and file offsets.
 */
#include "kxnb09/pe_image.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kxnb09 {

namespace {

using platform::bytes::ByteReader;

// Each symbol record and each auxiliary record takes 18 bytes, and the string table follows the
// last record directly.
constexpr uint32_t kCoffSymbolSize = 18;

[[noreturn]] void notPe32(const std::string& why) { throw ImageError(Problem::NotPe32, "not a PE32 image: " + why); }

// A name of at most n bytes, up to its first NUL.
std::string fixedName(const ByteReader& in, uint64_t at, size_t n) {
    std::string s(n, '\0');
    in.bytesAt(at, n, s.data());
    // The string is cut at its first NUL; a name filling all n bytes has none of its own and keeps
    // all n.
    s.resize(std::strlen(s.c_str()));
    return s;
}

void readSymbols(const ByteReader& in, uint32_t table, uint32_t count, PeImageFacts& f) {
    // Computed in 64 bits so that the table offset plus 18 times the count cannot wrap around.
    const uint64_t strings = table + uint64_t{kCoffSymbolSize} * count;
    if (!in.holds(table, strings - table)) notPe32("the COFF symbol table runs past the end of the file");
    const uint32_t stringsSize = in.u32At(strings);  // 0 when the file ends with the symbols
    // The range is at least 4 bytes, so the size field itself lies inside it; string offsets count
    // from the size field's start.
    const ByteReader stringTable = in.range(strings, std::max<uint64_t>(stringsSize, 4));
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t s = table + uint64_t{kCoffSymbolSize} * i;
        PeImageFacts::Symbol sym;
        // A zero first word marks a long name, and the second word is its offset in the string
        // table.
        if (in.u32At(s) == 0) {
            stringTable.cStringAt(in.u32At(s + 4), sym.name);  // a name outside the table stays empty
        } else {
            sym.name = fixedName(in, s, 8);
        }
        sym.value = in.u32At(s + 8);
        // The section number is signed: COFF uses 0 and negative numbers for symbols in no
        // section, and later code skips every section <= 0.
        sym.section = static_cast<int16_t>(in.u16At(s + 12));
        sym.type = in.u16At(s + 14);
        sym.storageClass = in.u8At(s + 16);
        // Clamped to the records left, so skipping them below never passes count: with count 10
        // and i 8, at most 1.
        sym.auxCount = static_cast<uint8_t>(std::min<uint32_t>(in.u8At(s + 17), count - 1 - i));
        const uint64_t aux = s + kCoffSymbolSize;
        if (sym.storageClass == kCoffFile && sym.auxCount > 0 && in.u32At(aux) == 0 && in.u32At(aux + 4) != 0) {
            stringTable.cStringAt(in.u32At(aux + 4), sym.fileName);  // a long name, in the string table
        } else if (sym.storageClass == kCoffFile) {
            // Otherwise the name spans all the auxiliary records, up to 18 bytes each, and ends at
            // its first NUL.
            sym.fileName = fixedName(in, aux, size_t{kCoffSymbolSize} * sym.auxCount);
        } else if (sym.auxCount > 0) {
            // For a section symbol, the first auxiliary word is the section's length and byte 14
            // its COMDAT selection; readObjects treats a nonzero selection as COMDAT.
            sym.auxLength = in.u32At(aux);
            sym.comdatSelection = in.u8At(aux + 14);
        }
        // Steps over the auxiliary records, so the loop's increment lands on the next real symbol.
        i += sym.auxCount;
        f.symbols.push_back(std::move(sym));
    }
}

// The CodeView entry of the standard debug directory, 0 when there is none.
uint32_t codeViewEntry(const ByteReader& in, const peformat::OptionalHeader& opt, const PeImageFacts& f) {
    const std::optional<peformat::DataDirectory> debug = opt.directory(peformat::kDebugDirectory);
    if (!debug) return 0;
    const std::optional<peformat::FilePlace> place =
        peformat::fileOffset(f.sections, debug->rva, peformat::Extent::kRawData);
    if (!place) return 0;
    const std::vector<peformat::DebugEntry> entries = peformat::readDebugDirectory(in, place->offset, debug->size);
    for (size_t k = 0; k < entries.size(); ++k)
        if (entries[k].type == peformat::kDebugTypeCodeView)
            return static_cast<uint32_t>(place->offset + peformat::kDebugEntrySize * k);
    return 0;
}

// The headers, each checked: the optional header whole and of the PE32
// form with its fixed fields, the section table whole.
peformat::ImageHeaders checkedHeaders(const ByteReader& in) {
    peformat::HeaderRules rules;
    rules.optionalMinimum = peformat::kOptionalHeaderFixedSize;
    rules.until = peformat::HeaderRules::Until::kWholeSections;
    peformat::ImageHeaders headers;
    // Every fault case throws, since notPe32 never returns; the call after the switch covers any
    // value the cases do not name.
    switch (peformat::walkHeaders(peformat::readFromMemory(in), rules, headers)) {
        case peformat::HeaderFault::kNone: return headers;
        case peformat::HeaderFault::kNoDosHeader: notPe32("no MZ header");
        case peformat::HeaderFault::kNoSignature:
        case peformat::HeaderFault::kNoFileHeader: notPe32("no PE signature");
        case peformat::HeaderFault::kShortOptionalHeader:
        case peformat::HeaderFault::kCutOptionalHeader: notPe32("the optional header is cut short");
        case peformat::HeaderFault::kNotPe32:
            notPe32(headers.optional().magic() == peformat::kPe32PlusMagic ? "a 64-bit (PE32+) image"
                                                                           : "unknown optional header magic");
        case peformat::HeaderFault::kCutSectionTable: notPe32("the section table runs past the end of the file");
    }
    notPe32("damaged headers");
}

}  // namespace

uint32_t PeImageFacts::address(uint16_t section, uint32_t offset) const {
    // Sections are numbered from 1; section 0 wraps to a huge index, so at() throws just as it
    // does past the last section.
    return imageBase + sections.at(section - 1u).rva + offset;
}

bool PeImageFacts::locate(uint32_t address, uint16_t& section, uint32_t& offset) const {
    // An address below imageBase wraps to a large rva that no section matches.
    const uint32_t rva = address - imageBase;
    for (size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        // A section covers the larger of its virtual and raw sizes, and the first section that
        // holds the address wins.
        if (rva >= s.rva && rva - s.rva < std::max(s.virtualSize, s.rawSize)) {
            section = static_cast<uint16_t>(i + 1);
            offset = rva - s.rva;
            return true;
        }
    }
    return false;
}

bool PeImageFacts::fileOffset(uint32_t address, uint32_t n, uint64_t& offset) const {
    const std::optional<peformat::FilePlace> place =
        peformat::fileOffset(sections, address - imageBase, peformat::Extent::kRawData, n);
    if (!place) return false;
    offset = place->offset;
    return true;
}

PeImageFacts readPeImageFacts(const Bytes& image) {
    const ByteReader in(image);
    PeImageFacts f;
    peformat::ImageHeaders headers = checkedHeaders(in);
    const peformat::OptionalHeader optional = headers.optional();
    f.imageBase = optional.imageBase();
    f.sections = std::move(headers.sections);
    f.hasSymbolTable = headers.file.symbolTable != 0 && headers.file.symbolCount != 0;
    if (f.hasSymbolTable) readSymbols(in, headers.file.symbolTable, headers.file.symbolCount, f);
    f.debugEntryOffset = codeViewEntry(in, optional, f);
    return f;
}

Bytes injectDebugData(const Bytes& image, const Bytes& block) {
    const PeImageFacts facts = readPeImageFacts(image);
    if (!facts.debugEntryOffset) noDebugEntry();
    const ByteReader in(image);
    const uint32_t entry = facts.debugEntryOffset;
    Bytes out = image;
    // Data of an earlier run: loaded nowhere, "NB09" at its start, the file's end at its end.
    const uint32_t size = in.u32At(entry + 16), loaded = in.u32At(entry + 20), at = in.u32At(entry + 24);
    uint64_t sectionsEnd = 0;
    for (const auto& s : facts.sections) sectionsEnd = std::max(sectionsEnd, uint64_t{s.rawPointer} + s.rawSize);
    // The old block is cut only when it lies past every section and ends the file, so running
    // again replaces it rather than stacking a second one; otherwise the new block is added after
    // it.
    if (loaded == 0 && at >= sectionsEnd && uint64_t{at} + size == image.size() && in.u32At(at) == 0x3930424E)
        out.resize(at);
    // The new block starts on a 16-byte boundary.
    padTo(out, 16);
    const auto start = static_cast<uint32_t>(out.size());
    out.insert(out.end(), block.begin(), block.end());
    patch32(out, entry + 16, static_cast<uint32_t>(block.size()));  // SizeOfData
    patch32(out, entry + 20, 0);                                    // AddressOfRawData: not loaded
    patch32(out, entry + 24, start);                                // PointerToRawData
    return out;
}

Bytes readWholeFile(const std::string& path) {
    // When fopen fails the pointer stays null, and fclose is not called on it.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    Bytes bytes;
    if (file) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        // A read error ends the loop like end of file does, so ferror tells the two apart.
        if (!std::ferror(file.get())) return bytes;
    }
    throw ImageError(Problem::FileAccess, "cannot read " + path + ": " + std::strerror(errno));
}

}  // namespace kxnb09
