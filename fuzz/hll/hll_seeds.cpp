// Writes seed inputs for hll_debug_fuzz into the folder given: units of
// every level made by the HLL writer, each also with a demangler, the tree
// read first and its symbol (or line) subsection cut by the end of the file;
// then the inputs kept in fuzz/hll/regressions.
#include <filesystem>
#include <string>

#include "../hll/hll_input.hpp"
#include "testsupport/hll_writer.hpp"

using namespace testsupport;

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    for (unsigned level = 1; level <= 6; ++level) {
        hll::Symbols s(level);
        s.add(0x40, Bytes{2, 0, 0});
        s.procedure(0x01, 0x10, 0x20, "_f");
        uint32_t a = s.add(0x04, hll::Fields(level).u32(8).type(0x200).name1("a"));
        uint32_t m = s.add(0x14, hll::Fields(level).u32(0).name1("m"));
        s.patch32(m, 0, a);
        s.add(0x00, hll::Fields(level).u32(0x14).u32(4).name1("b"));
        s.end();
        s.end();
        s.add(0x30, hll::Fields(level).u32(1).u8(0).name12("N"));
        s.procedure(0x35, 0x40, 8, "g");
        s.end();
        s.add(0x31, Bytes{});
        s.add(0x11, hll::Fields(level).u16(2));
        s.add(0x05, hll::Fields(level).u32(4).u16(2).type(0x74).name1("v"));
        // From here on offsets are addresses; a member function of class 0x201.
        s.add(0xFF, Bytes{});
        s.procedure(0x1A, 0x401050, 4, "mf", 0x200, 0x201);
        s.end();
        std::vector<uint8_t> parts[4];
        parts[0] = s.bytes();
        parts[1] = hll::typeRecord(level, 0x7F, hll::Fields(level).u8(1).fidIndex(0x201).b);
        Bytes t = hll::typeRecord(level, 0x40, hll::Fields(level).u8(0).u32(4).u16(1).index(0x200).fidEncName("C").b);
        parts[1].insert(parts[1].end(), t.begin(), t.end());
        std::vector<hll::Line> lines = {{1, 1, 0x10}, {2, 2, 0x40}};
        if (level <= 2) {
            parts[2] = hll::v01Table(lines, {"a.c", "b.h"}, 1);
        } else if (level == 3) {
            parts[2] = hll::v03Block(1, lines, {"a.c", "b.h"});
        } else {
            parts[2] = hll::v04Lines(level == 6 ? 5 : 0, 1, 0x401000, lines);
            Bytes f = hll::v04Files({"a.c", "b.h"});
            parts[2].insert(parts[2].end(), f.begin(), f.end());
        }
        parts[3] = hll::public32(level, 0x10, 1, "_f@0");
        std::string name = std::string(argv[1]) + "/level" + std::to_string(level);
        writeFile(name, hllfuzz::join(level, parts));
        writeFile(name + "-demangled-cut-symbols", hllfuzz::join(level | hllfuzz::kDemangler | hllfuzz::cut(0), parts));
        writeFile(name + "-tree-first-cut-lines",
                  hllfuzz::join(level | hllfuzz::kDemangler | hllfuzz::kTreeFirst | hllfuzz::cut(2), parts));
    }
    std::error_code error;
    for (const auto& f : std::filesystem::directory_iterator(KX_HLL_REGRESSIONS, error))
        std::filesystem::copy_file(f.path(), std::filesystem::path(argv[1]) / f.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing, error);
    return error ? 1 : 0;
}
