// Writes the seeds of rdr_image_fuzz into a folder: a few images made by the
// image builder (debug data of every kind, exports, an NB0F link, HLL units
// that take their types from companions, two naming each other), and the
// real sample images of the build, linked by the cross toolchain with their
// NB09 debug information, made small: headers, section table, the sections
// that hold the debug directory and the export table, and the debug data keep
// their bytes; the contents of every other section (code, data, imports,
// DWARF: nothing that the readers read) and the COFF symbols are left out
// (a string table of the long section names stays).
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/bytes.hpp"
#include "testsupport/image_builder.hpp"

using namespace testsupport;
namespace bytes = platform::bytes;

namespace {

Bytes readImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The image with only the bytes that the readers read; empty when it is no
// PE32 image that this function knows.
Bytes compacted(const Bytes& image) {
    auto u16 = [&](size_t at) { return at + 2 <= image.size() ? bytes::loadU16(image.data() + at) : 0u; };
    auto u32 = [&](size_t at) { return at + 4 <= image.size() ? bytes::loadU32(image.data() + at) : 0u; };
    const size_t pe = u32(0x3C);
    if (u32(pe) != 0x00004550 || u16(pe + 24) != 0x10B) return {};
    const size_t sections = u16(pe + 6);
    const size_t optional = pe + 24;
    const size_t table = optional + u16(pe + 20);
    const uint32_t alignment = u32(optional + 36);
    const uint32_t headers = u32(optional + 60);
    const uint32_t exportRva = u32(optional + 96);
    const uint32_t debugRva = u32(optional + 96 + 6 * 8);
    const uint32_t debugSize = u32(optional + 96 + 6 * 8 + 4);
    if (alignment == 0 || headers > image.size() || table + 40 * sections > headers) return {};

    // The COFF string table follows the symbols (18 bytes each): it holds the
    // long section names ("/n" is the text at offset n).
    const uint64_t strings = uint64_t{u32(pe + 12)} + uint64_t{u32(pe + 16)} * 18;
    const uint32_t stringsSize = u32(pe + 12) != 0 ? u32(static_cast<size_t>(strings)) : 0;
    if (stringsSize != 0 && strings + stringsSize > image.size()) return {};

    Bytes out(image.begin(), image.begin() + headers);
    auto align = [&] { out.resize((out.size() + alignment - 1) / alignment * alignment, 0); };
    // Where the bytes of a file offset went (0: left out).
    struct Moved {
        uint32_t from, size, to;
    };
    std::vector<Moved> moved;
    uint32_t debugFile = 0;
    for (size_t i = 0; i < sections; ++i) {
        const size_t header = table + 40 * i;
        const uint32_t va = u32(header + 12), rawSize = u32(header + 16), rawOffset = u32(header + 20);
        auto holds = [&](uint32_t rva) { return rva != 0 && rva >= va && rva - va < rawSize; };
        if (!(holds(exportRva) || holds(debugRva)) || uint64_t{rawOffset} + rawSize > image.size()) {
            bytes::storeU32(out.data() + header + 16, 0);
            bytes::storeU32(out.data() + header + 20, 0);
            continue;
        }
        align();
        const uint32_t to = static_cast<uint32_t>(out.size());
        out.insert(out.end(), image.begin() + rawOffset, image.begin() + rawOffset + rawSize);
        bytes::storeU32(out.data() + header + 20, to);
        moved.push_back({rawOffset, rawSize, to});
        if (debugRva >= va && debugRva - va < rawSize) debugFile = to + (debugRva - va);
    }
    // The debug data that the directory points at by file offset: inside a
    // section that moved, or after the sections (then it is appended).
    for (uint32_t entry = 0; debugFile != 0 && entry + 28 <= debugSize && debugFile + entry + 28 <= out.size();
         entry += 28) {
        const size_t field = debugFile + entry + 24;
        const uint32_t from = bytes::loadU32(out.data() + field), size = bytes::loadU32(out.data() + field - 8);
        uint32_t to = 0;
        for (const Moved& m : moved) {
            if (from >= m.from && from - m.from < m.size) to = m.to + (from - m.from);
        }
        if (to == 0 && size != 0 && uint64_t{from} + size <= image.size()) {
            align();
            to = static_cast<uint32_t>(out.size());
            out.insert(out.end(), image.begin() + from, image.begin() + from + size);
        }
        bytes::storeU32(out.data() + field, to);
    }
    // No symbols; a string table of the long section names alone.
    Bytes names(4, 0);
    for (size_t i = 0; i < sections && stringsSize != 0; ++i) {
        uint8_t* name = out.data() + table + 40 * i;
        if (name[0] != '/') continue;
        const uint64_t at =
            strings + std::strtoul(std::string(reinterpret_cast<const char*>(name) + 1, 7).c_str(), nullptr, 10);
        if (at >= strings + stringsSize) continue;
        const std::string longName = std::to_string(names.size());
        std::memset(name, 0, 8);
        name[0] = '/';
        std::memcpy(name + 1, longName.data(), std::min<size_t>(longName.size(), 7));
        for (uint64_t c = at; c < strings + stringsSize && image[c] != 0; ++c) names.push_back(image[c]);
        names.push_back(0);
    }
    bytes::storeU32(names.data(), static_cast<uint32_t>(names.size()));
    bytes::storeU32(out.data() + pe + 12, names.size() > 4 ? static_cast<uint32_t>(out.size()) : 0);
    bytes::storeU32(out.data() + pe + 16, 0);
    if (names.size() > 4) out.insert(out.end(), names.begin(), names.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    auto base = [] {
        ImageBuilder ib;
        ib.addSection(".text", kText, Bytes(0x200, 0x90));
        ib.addSection(".data", kData, Bytes(0x40, 0));
        ib.optional.addressOfEntryPoint = 0x1010;
        return ib;
    };
    NbDebugData nb09;
    nb09.subsections = {{kSstModule9, 1, sstModuleNB09("a.obj", {{1, 0, 0x100}})},
                        {kSstAlignSym, 1, Bytes(8, 1)},
                        {kSstSrcModule, 1, Bytes(12, 2)},
                        {kSstGlobalPub, 0xFFFF, Bytes(16, 4)}};
    NbDebugData nb04;
    nb04.version = "04";
    nb04.subsections = {{kSstModule, 1, sstModuleNB04("h.obj", {{1, 0, 0x80}, {2, 0, 4}}, 0x4C48, 0, 6)},
                        {kSstSymbols, 1, Bytes(8, 1)}};
    NbDebugData nb00;
    nb00.version = "00";
    nb00.subsections = {{kSstModule, 1, sstModuleNB00("o.obj", {{1, 0, 0x80}})}, {kSstSrcLines, 1, Bytes(6, 0)}};

    ImageBuilder a = base();
    a.addDebugDirectory({{2, nb09.build()}});
    writeFile(dir + "/nb09.exe", a.build().bytes);
    ImageBuilder b = base();
    b.addDebugBlock(nb04.build());
    writeFile(dir + "/nb04.exe", b.build().bytes);
    ImageBuilder c = base();
    c.addDebugBlock(nb00.build());
    writeFile(dir + "/nb00.exe", c.build().bytes);
    ImageBuilder d = base();
    d.file.characteristics |= kImageDll;
    ImageExports ex;
    ex.entries = {{"_f@8", 0x1000}, {"g", 0x1004}, {"", 0x1008}, {"v", 0x2000}};
    d.addExports(ex);
    writeFile(dir + "/exports.dll", d.build().bytes);
    ImageBuilder e = base();
    e.addDebugBlock(nb0fBlock(1, "x.sep"));
    writeFile(dir + "/nb0f.exe", e.build().bytes);
    NbDebugData companions;
    companions.version = "04";
    companions.subsections = {{kSstModule, 1, sstModuleNB04("a.obj", {{2, 0, 0x40}}, 0x4C48, 0, 3)},
                              {kSstSymbols, 1, Bytes(8, 1)},
                              {kSstModule, 2, sstModuleNB04("$$HL03", {{2, 0x40, 0x40}}, 0x4C48, 0, 4)},
                              {kSstSymbols, 2, Bytes(8, 2)},
                              {kSstModule, 3, sstModuleNB04("$$HL04", {{2, 0x80, 0x40}, {3, 0, 8}}, 0x4C48, 0, 3)},
                              {kSstHllLines, 3, Bytes(8, 3)}};
    ImageBuilder f;
    f.addSection(".drectve", kSectionRemove, Bytes(0x10, 0));  // makes no section: .text is id 2
    f.addSection(".text", kText, Bytes(0x200, 0x90));
    f.addSection(".data", kData, Bytes(0x40, 0));
    f.addDebugBlock(companions.build());
    writeFile(dir + "/companions.exe", f.build().bytes);

    for (const char* name : {"tgsample.exe", "tgsampledll.dll", "tgunhooked.exe"}) {
        const Bytes small = compacted(readImage(std::string(KX_SAMPLES_DIR) + "/" + name));
        if (small.empty()) {
            std::fprintf(stderr, "rdr_image_seeds: no sample image %s in %s\n", name, KX_SAMPLES_DIR);
            return 1;
        }
        writeFile(dir + "/sample_" + name, small);
    }
    return 0;
}
