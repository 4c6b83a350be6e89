/*
 * Builds NB09 CodeView debug data for a PE32 image from its linker map, its COFF symbol table and
 * an optional decoded line table, then appends it to the image. readPeImageFacts parses headers,
 * sections, symbols and the CodeView debug directory entry. describeImage matches map
 * contributions to sections to form units, assigns symbols to them as procedures, publics and
 * global data, builds line tables and one procedure type, and assembles the NB09 data.
 * injectDebugData appends a block and points the debug entry at it; injectNb09 runs these two in
 * that order, and every failure is thrown as InjectError.
 */
#include "testsupport/nb09_injector.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace testsupport {

namespace {

constexpr uint32_t kProcedureType = 0x1001;  // the one procedure type of the global types
constexpr uint32_t kInt4 = 0x0074;           // the primitive type of global data words

// The bound is checked in 64 bits so offsets near 2^32 cannot wrap; the error names the structure
// being read.
uint32_t u32At(const Bytes& b, uint64_t at, const char* what) {
    if (at + 4 > b.size()) throw InjectError(std::string("image too short for its ") + what);
    return peek32(b, static_cast<size_t>(at));
}
uint16_t u16At(const Bytes& b, uint64_t at, const char* what) {
    if (at + 2 > b.size()) throw InjectError(std::string("image too short for its ") + what);
    return peek16(b, static_cast<size_t>(at));
}

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Accepts only "0x"-prefixed words of at least three characters; trailing non-hex characters end
// the number, so "0x1Fz" reads as 0x1F, and values over 32 bits are truncated.
bool hexWord(const std::string& w, uint32_t& v) {
    if (w.size() < 3 || w[0] != '0' || (w[1] != 'x' && w[1] != 'X')) return false;
    try {
        v = static_cast<uint32_t>(std::stoull(w.substr(2), nullptr, 16));
    } catch (...) {
        return false;
    }
    return true;
}

// One contribution of the linker map.
struct Contribution {
    std::string section;  // input section name
    uint32_t address = 0, size = 0;
    std::string object;   // file name without folder
    bool code = false;
};

// A prefix match, so ".text.startup" or ".rdata$x" also count.
bool isCodeOrData(const std::string& name) {
    for (const char* p : {".text", ".data", ".rdata", ".bss", "COMMON"})
        if (name.rfind(p, 0) == 0) return true;
    return false;
}

std::vector<Contribution> readMap(const std::string& text) {
    std::vector<Contribution> out;
    std::istringstream in(text);
    std::string line, pending;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> w = words(line);
        bool indented = !line.empty() && line[0] == ' ';
        std::string name;
        size_t first = 0;
        // An indented section name alone on its line waits in pending; the next line then carries
        // address, size and object, e.g. " .text 0x00401000 0x20 foo.o" gives .text at 0x401000,
        // size 0x20, object foo.o.
        if (indented && !w.empty() && (w[0][0] == '.' || w[0] == "COMMON")) {
            if (w.size() == 1) {
                pending = w[0];
                continue;
            }
            name = w[0];
            first = 1;
        } else if (!pending.empty() && !w.empty() && w[0].rfind("0x", 0) == 0) {
            name = pending;
        }
        // Only the line right after a lone name may use it.
        pending.clear();
        uint32_t address, size;
        if (name.empty() || w.size() < first + 3 || !hexWord(w[first], address) || !hexWord(w[first + 1], size))
            continue;
        if (!isCodeOrData(name) || size == 0) continue;
        std::string object = w[first + 2];
        // Object names containing spaces are rejoined with single spaces before the folder is
        // stripped.
        for (size_t i = first + 3; i < w.size(); ++i) object += " " + w[i];
        out.push_back({name, address, size, baseName(object), name.rfind(".text", 0) == 0});
    }
    return out;
}

// One row of the line table.
struct LineRow {
    std::string file;
    uint32_t line = 0, address = 0;
};

std::vector<LineRow> readDecodedLines(const std::string& text) {
    std::vector<LineRow> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> w = words(line);
        if (w.size() < 3) continue;
        uint32_t address;
        if (!hexWord(w[2], address)) continue;
        if (w[1].empty() || w[1].find_first_not_of("0123456789") != std::string::npos) continue;
        uint32_t number = static_cast<uint32_t>(std::stoul(w[1]));
        out.push_back({w[0], number, address});
    }
    return out;
}

std::string stripUnderscore(const std::string& s) { return !s.empty() && s[0] == '_' ? s.substr(1) : s; }

}  // namespace

PeImageFacts readPeImageFacts(const Bytes& image) {
    PeImageFacts f;
    // 0x5A4D is "MZ" read little-endian; 0x00004550 below is "PE\0\0".
    if (image.size() < 64 || peek16(image, 0) != 0x5A4D) throw InjectError("not an executable image (no MZ header)");
    uint32_t pe = u32At(image, 0x3C, "DOS header");
    if (u32At(image, pe, "PE signature") != 0x00004550) throw InjectError("not a PE image (no PE signature)");
    uint64_t fh = uint64_t{pe} + 4;
    uint16_t sectionCount = u16At(image, fh + 2, "file header");
    uint32_t symbolTable = u32At(image, fh + 8, "file header");
    uint32_t symbolCount = u32At(image, fh + 12, "file header");
    uint16_t optionalSize = u16At(image, fh + 16, "file header");
    // The optional header follows the 20-byte file header; ImageBase lies at +28 and
    // NumberOfRvaAndSizes at +92 in PE32.
    uint64_t opt = fh + 20;
    if (u16At(image, opt, "optional header") != 0x010B) throw InjectError("not a PE32 image (optional header magic)");
    f.imageBase = u32At(image, opt + 28, "optional header");
    uint32_t dirCount = u32At(image, opt + 92, "optional header");
    uint64_t table = opt + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        uint64_t h = table + 40u * i;
        if (h + 40 > image.size()) throw InjectError("image too short for its section table");
        PeImageFacts::Section s;
        for (size_t k = 0; k < 8 && image[h + k]; ++k) s.name += static_cast<char>(image[h + k]);
        s.virtualSize = peek32(image, h + 8);
        s.rva = peek32(image, h + 12);
        s.rawSize = peek32(image, h + 16);
        s.rawPointer = peek32(image, h + 20);
        f.sections.push_back(s);
    }
    // COFF symbols (the linker keeps them unless the image is stripped).
    uint64_t strings = uint64_t{symbolTable} + 18ull * symbolCount;
    if (symbolTable && strings <= image.size()) {
        for (uint32_t i = 0; i < symbolCount; ++i) {
            uint64_t s = symbolTable + 18ull * i;
            PeImageFacts::Symbol sym;
            // A zero first dword means the name is in the string table at the offset held in the
            // next dword.
            if (peek32(image, s) == 0) {
                uint64_t at = strings + peek32(image, s + 4);
                while (at < image.size() && image[at]) sym.name += static_cast<char>(image[at++]);
            } else {
                for (size_t k = 0; k < 8 && image[s + k]; ++k) sym.name += static_cast<char>(image[s + k]);
            }
            sym.value = peek32(image, s + 8);
            sym.section = static_cast<int16_t>(peek16(image, s + 12));
            sym.type = peek16(image, s + 14);
            sym.storageClass = image[s + 16];
            f.symbols.push_back(sym);
            // Skips the auxiliary records counted in byte 17; the loop's own increment moves past
            // the symbol itself.
            i += image[s + 17];  // auxiliary entries
        }
    }
    // The CodeView entry of the standard debug directory.
    if (dirCount > 6 && 96 + 8 * 7 <= optionalSize) {
        uint32_t rva = u32At(image, opt + 96 + 48, "optional header");
        uint32_t size = u32At(image, opt + 96 + 52, "optional header");
        for (const auto& s : f.sections) {
            // Only the first section whose raw data holds the directory is scanned, for the first
            // 28-byte entry of type 2.
            if (rva < s.rva || rva - s.rva >= s.rawSize) continue;
            uint64_t at = uint64_t{s.rawPointer} + (rva - s.rva);
            for (uint32_t k = 0; k + 28 <= size && at + k + 28 <= image.size(); k += 28)
                if (peek32(image, at + k + 12) == 2) {
                    f.debugEntryOffset = static_cast<uint32_t>(at + k);
                    break;
                }
            break;
        }
    }
    return f;
}

InjectDescription describeImage(const Bytes& image, const InjectOptions& options) {
    PeImageFacts facts = readPeImageFacts(image);
    std::vector<Contribution> contributions = readMap(options.mapText);
    if (contributions.empty()) throw InjectError("the linker map names no code or data contributions");

    // Address -> (segment, offset) by the image's sections.
    auto locate = [&](uint32_t address, uint16_t& segment, uint32_t& offset) {
        // An address below imageBase wraps to a huge RVA and is not found; segments are numbered
        // from 1 in section order.
        uint32_t rva = address - facts.imageBase;
        for (size_t i = 0; i < facts.sections.size(); ++i) {
            const auto& s = facts.sections[i];
            uint32_t extent = std::max(s.virtualSize, s.rawSize);
            if (rva >= s.rva && rva - s.rva < extent) {
                segment = static_cast<uint16_t>(i + 1);
                offset = rva - s.rva;
                return true;
            }
        }
        return false;
    };

    std::vector<InjectUnit> units = options.units;
    // Without explicit units, each object with a code contribution becomes its own unit, named
    // after the object.
    if (units.empty()) {
        for (const Contribution& c : contributions) {
            if (!c.code) continue;
            bool known = std::any_of(units.begin(), units.end(), [&](const InjectUnit& u) { return u.objects[0] == c.object; });
            if (!known) units.push_back({c.object, {c.object}, true, true});
        }
    }

    InjectDescription d;
    std::vector<std::vector<const Contribution*>> owned(units.size());
    for (size_t u = 0; u < units.size(); ++u) {
        InjectedUnit iu;
        iu.name = units[u].name;
        for (const Contribution& c : contributions) {
            if (std::find(units[u].objects.begin(), units[u].objects.end(), c.object) == units[u].objects.end()) continue;
            NbSegment seg;
            if (!locate(c.address, seg.segment, seg.offset)) continue;
            seg.size = c.size;
            iu.segments.push_back(seg);
            owned[u].push_back(&c);
        }
        // Explicit units must each match; derived ones without a match are dropped below.
        if (iu.segments.empty() && !options.units.empty())
            throw InjectError("no contribution of the map belongs to unit " + iu.name);
        d.units.push_back(iu);
    }
    // Units of the map's own choosing that lie outside the image are dropped.
    for (size_t u = d.units.size(); u-- > 0;) {
        if (!d.units[u].segments.empty()) continue;
        d.units.erase(d.units.begin() + static_cast<std::ptrdiff_t>(u));
        units.erase(units.begin() + static_cast<std::ptrdiff_t>(u));
        owned.erase(owned.begin() + static_cast<std::ptrdiff_t>(u));
    }
    if (d.units.empty()) throw InjectError("no unit of the map lies in the image");
    // Which unit and contribution hold an address.
    auto ownerOf = [&](uint32_t address, bool codeOnly, const Contribution** contribution) -> long {
        for (size_t u = 0; u < owned.size(); ++u)
            for (const Contribution* c : owned[u])
                if ((!codeOnly || c->code) && address >= c->address && address - c->address < c->size) {
                    if (contribution) *contribution = c;
                    return static_cast<long>(u);
                }
        return -1;
    };

    // Symbols with addresses, sorted, for the sizes ("to the next symbol").
    struct Placed {
        uint32_t address;
        const PeImageFacts::Symbol* symbol;
    };
    std::vector<Placed> placed;
    for (const auto& s : facts.symbols) {
        // Keeps named symbols in a real section whose name does not start with '.', of storage
        // classes 2, 3 and 6.
        if (s.section <= 0 || static_cast<size_t>(s.section) > facts.sections.size() || s.name.empty() || s.name[0] == '.')
            continue;
        if (s.storageClass != 2 && s.storageClass != 3 && s.storageClass != 6) continue;
        placed.push_back({facts.imageBase + facts.sections[static_cast<size_t>(s.section) - 1].rva + s.value, &s});
    }
    // The stable sort keeps symbol table order among equal addresses, so the first symbol at an
    // address is kept and the aliases after it are skipped.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.address < b.address; });

    CvSymbols globalSymbols(false);
    for (size_t i = 0; i < placed.size(); ++i) {
        const Placed& p = placed[i];
        // A function and a data symbol at one address are both kept.
        if (i > 0 && placed[i - 1].address == p.address && placed[i - 1].symbol->isFunction() == p.symbol->isFunction())
            continue;  // an alias of the previous symbol
        const Contribution* c = nullptr;
        long u = ownerOf(p.address, false, &c);
        if (u < 0) continue;
        uint16_t segment;
        uint32_t offset;
        locate(p.address, segment, offset);
        bool external = p.symbol->storageClass == 2;
        if (external) d.publics.push_back({p.symbol->name, segment, offset, 0});
        // A procedure runs to the next higher symbol or the end of its contribution, whichever is
        // first: at 0x401000 in a contribution ending at 0x401040 with the next symbol at
        // 0x401010, its length is 0x10.
        if (p.symbol->isFunction() && c->code) {
            uint32_t end = c->address + c->size;
            for (size_t k = i + 1; k < placed.size(); ++k)
                if (placed[k].address > p.address) {
                    end = std::min(end, placed[k].address);
                    break;
                }
            d.units[static_cast<size_t>(u)].procedures.push_back({p.symbol->name, segment, offset, end - p.address, external});
        } else if (!p.symbol->isFunction() && external && !c->code) {
            globalSymbols.data(true, kInt4, offset, segment, stripUnderscore(p.symbol->name));
        }
    }

    // Lines: the line table's rows, or one line per procedure.
    std::vector<LineRow> rows = readDecodedLines(options.decodedLineText);
    for (size_t u = 0; u < d.units.size(); ++u) {
        InjectedUnit& iu = d.units[u];
        if (!units[u].lines) continue;
        // With no line table, each procedure gets one line numbered 1, 2, ... in procedure order,
        // in a file named after the unit.
        if (options.decodedLineText.empty()) {
            CvSourceFile file{iu.name, {}};
            for (size_t k = 0; k < iu.procedures.size(); ++k) {
                const InjectedProcedure& p = iu.procedures[k];
                auto block = std::find_if(file.blocks.begin(), file.blocks.end(),
                                          [&](const CvLineBlock& b) { return b.segment == p.segment; });
                if (block == file.blocks.end()) block = file.blocks.insert(file.blocks.end(), CvLineBlock{p.segment, {}});
                block->lines.emplace_back(p.offset, static_cast<uint16_t>(k + 1));
            }
            if (!file.blocks.empty()) iu.files.push_back(file);
            continue;
        }
        for (const LineRow& r : rows) {
            // Rows count only inside this unit's code, and lines above 0xFFFF are dropped since
            // they are stored in 16 bits.
            if (ownerOf(r.address, true, nullptr) != static_cast<long>(u) || r.line > 0xFFFF) continue;
            uint16_t segment;
            uint32_t offset;
            locate(r.address, segment, offset);
            auto file = std::find_if(iu.files.begin(), iu.files.end(), [&](const CvSourceFile& f) { return f.name == r.file; });
            if (file == iu.files.end()) file = iu.files.insert(iu.files.end(), CvSourceFile{r.file, {}});
            auto block = std::find_if(file->blocks.begin(), file->blocks.end(),
                                      [&](const CvLineBlock& b) { return b.segment == segment; });
            if (block == file->blocks.end()) block = file->blocks.insert(file->blocks.end(), CvLineBlock{segment, {}});
            if (!block->lines.empty() && block->lines.back().first == offset)
                block->lines.back().second = static_cast<uint16_t>(r.line);  // the last row at an address holds
            else
                block->lines.emplace_back(offset, static_cast<uint16_t>(r.line));
        }
    }

    CvTypes types;
    Bytes args;
    put32(args, 0);
    // The argument list has zero entries; the procedure record added next refers to it by the
    // returned index.
    uint32_t argList = types.add(0x1201, args);
    Bytes proc;
    put32(proc, kInt4);
    put8(proc, 0);  // near C call
    put8(proc, 0);
    put16(proc, 0);
    put32(proc, argList);
    types.add(0x1008, proc);

    std::vector<Nb09Unit> nbUnits;
    for (size_t u = 0; u < d.units.size(); ++u) {
        const InjectedUnit& iu = d.units[u];
        Nb09Unit nu{iu.name, iu.segments, std::nullopt, std::nullopt};
        // Each procedure is followed directly by its end record, so no scopes nest.
        if (units[u].symbols) {
            CvSymbols symbols;
            for (const InjectedProcedure& p : iu.procedures) {
                CvProc cp;
                cp.name = stripUnderscore(p.name);
                cp.offset = p.offset;
                cp.segment = p.segment;
                cp.length = p.length;
                cp.type = kProcedureType;
                cp.global = p.external;
                symbols.proc(cp);
                symbols.end();
            }
            nu.symbols = symbols.bytes();
        }
        // A source module is built only when lines are enabled and at least one file was gathered.
        if (units[u].lines && !iu.files.empty()) nu.sourceModule = cvSourceModule(iu.files);
        nbUnits.push_back(nu);
    }
    Nb09Globals globals;
    globals.publics = cvGlobalPublics(d.publics, "09");
    globals.symbols = cvGlobalSection(globalSymbols.bytes());
    globals.types = types.build();
    d.data = nb09DebugData(nbUnits, globals, "09");
    return d;
}

Bytes injectDebugData(const Bytes& image, const Bytes& debugData) {
    PeImageFacts facts = readPeImageFacts(image);
    if (!facts.debugEntryOffset)
        throw InjectError("the image has no CodeView debug directory entry; link it with -Wl,--build-id");
    Bytes out = image;
    // The data lands at a 16-byte-aligned offset past the end of the image, outside every section.
    align(out, 16);
    auto at = static_cast<uint32_t>(out.size());
    out.insert(out.end(), debugData.begin(), debugData.end());
    poke32(out, facts.debugEntryOffset + 16, static_cast<uint32_t>(debugData.size()));  // SizeOfData
    poke32(out, facts.debugEntryOffset + 20, 0);                                         // not loaded
    poke32(out, facts.debugEntryOffset + 24, at);                                        // PointerToRawData
    return out;
}

Bytes injectNb09(const Bytes& image, const InjectOptions& options, InjectDescription* description) {
    InjectDescription d = describeImage(image, options);
    Bytes out = injectDebugData(image, nb09Block(d.data));
    // The description is filled only after injection succeeds, and a null pointer skips it.
    if (description) *description = std::move(d);
    return out;
}

// Reads the whole file in binary mode; a file that cannot be opened throws InjectError.
Bytes readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InjectError("cannot read " + path);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
