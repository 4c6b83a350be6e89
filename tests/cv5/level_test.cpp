// Symbol levels: scopes, jumps, thunks and procedures without a symbol,
// the global symbols of a unit's root and its publics.
#include <gtest/gtest.h>

#include "rdr/irdr/omr/cv5/cv5level.hpp"
#include "testsupport/nb09_writer.hpp"

using namespace cv5;
using testsupport::Bytes;

namespace {

constexpr uint32_t kProc = 0x1001, kMember = 0x1002, kUnknown = 0x1003;

Level_Symbol::Kind kindOf(uint32_t type) {
    return type == kProc     ? Level_Symbol::Procedure
           : type == kMember ? Level_Symbol::Member_Function
                             : Level_Symbol::Block;
}

std::vector<std::string> names(const std::vector<Level_Symbol>& level) {
    std::vector<std::string> out;
    for (const auto& s : level) out.push_back(s.name);
    return out;
}

std::vector<Level_Symbol> level(const Bytes& b, int64_t parent = -1, uint32_t section = 1) {
    return read_symbol_level(b, parent, section, kindOf);
}

}  // namespace

TEST(Cv5Level, ScopesChildrenAndSkippedScopes) {
    testsupport::CvSymbols s;
    s.udt(0x74, "before");
    s.thunk("thunk", 0x00, 1, 5);  // passed over as a whole
    s.end();
    s.proc({"unresolved", 0x08, 1, 4, 0, 0, kUnknown});  // no symbol; its END keeps the level
    s.bpRel(-4, 0x74, "hidden");
    s.end();
    size_t f = s.proc({"f", 0x10, 1, 0x20, 3, 0x1C, kProc});
    s.bpRel(-4, 0x74, "x");
    size_t blk = s.block("b", 0x14, 1, 8);
    s.bpRel(-8, 0x74, "y");
    s.end();
    s.reg(0x74, 17, "r");
    s.end();
    s.proc({"m", 0x40, 2, 0x10, 0, 0, kMember, 0, false});  // a second code section
    s.end();
    s.data(false, 0x74, 0x8, 3, "local_static");
    const Bytes& b = s.bytes();

    std::vector<Level_Symbol> root = level(b);
    EXPECT_EQ(names(root), (std::vector<std::string>{"before", "f", "m", "local_static"}));
    EXPECT_EQ(root[1].kind, Level_Symbol::Procedure);
    EXPECT_EQ(root[1].location, f);
    EXPECT_EQ(root[1].debug_start, 3u);
    EXPECT_EQ(root[1].debug_end, 0x1Cu);
    EXPECT_EQ(root[2].kind, Level_Symbol::Member_Function);
    EXPECT_EQ(root[2].section_id, 2u);  // the record's segment, not the unit's first section
    EXPECT_EQ(root[3].section_id, 3u);

    // Children of the procedure (read after its record) and of the block.
    EXPECT_EQ(names(level(b, static_cast<int64_t>(f), 1)), (std::vector<std::string>{"x", "b", "r"}));
    std::vector<Level_Symbol> inner = level(b, static_cast<int64_t>(blk), 1);
    EXPECT_EQ(names(inner), (std::vector<std::string>{"y"}));
    EXPECT_EQ(inner[0].frame_offset, -8);
    // A unit without a section reads nothing; a parent past the end neither.
    EXPECT_TRUE(level(b, -1, 0).empty());
    EXPECT_TRUE(level(b, static_cast<int64_t>(b.size()), 1).empty());
}

TEST(Cv5Level, JumpsGoForwardOnly) {
    testsupport::CvSymbols s;
    s.ssearch(1);
    s.udt(0x74, "skipped_by_ssearch");
    size_t f = s.proc({"f", 0x10, 1, 0x20, 0, 0, kProc});
    s.udt(0x74, "inside_f");
    s.end();
    size_t g = s.proc({"g", 0x30, 1, 0x20, 0, 0, kProc});
    s.end();
    s.udt(0x74, "after");
    Bytes b = s.bytes();
    EXPECT_EQ(names(level(b)), (std::vector<std::string>{"f", "g", "after"}));

    struct Case {
        const char* what;
        size_t at;
        uint32_t target;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"pEnd back to the signature", f + 8, 0, {"f", "g", "after"}},  // 0: no jump, the END closes f
        {"pEnd back to its own record", f + 8, static_cast<uint32_t>(f), {"f"}},
        {"pEnd of g back to f", g + 8, static_cast<uint32_t>(f), {"f", "g"}},
        {"pEnd past the end", f + 8, 0x7FFFFFFF, {"f"}},
        {"symoff back to the start", 8, 2, {}},
        {"symoff 0", 8, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes d = b;
        testsupport::poke32(d, c.at, c.target);
        EXPECT_EQ(names(level(d)), c.names);
    }
    // A record whose fields leave 4 or more bytes unread does not count.
    testsupport::CvSymbols loose;
    size_t u = loose.udt(0x74, "x");
    Bytes l = loose.bytes();
    testsupport::poke16(l, u, static_cast<uint16_t>(testsupport::peek16(l, u) + 4));
    l.resize(l.size() + 4, 0);
    EXPECT_TRUE(level(l).empty());
}

TEST(Cv5Level, GlobalSymbolsAndPublicsOfAUnit) {
    testsupport::CvSymbols g(false);
    g.udt(0x1005, "Point");
    g.data(true, 0x74, 0x10, 2, "mine");
    g.data(true, 0x74, 0x90, 2, "outside");
    g.data(false, 0x74, 0x0, 3, "other_section");
    g.udt(0x1006, "Rect");
    Bytes section = testsupport::cvGlobalSection(g.bytes());
    std::vector<Unit_Range> unit = {{1, 0, 0x100}, {2, 0, 0x80}};
    std::vector<Level_Symbol> globals = read_global_symbols(section, unit);
    EXPECT_EQ(names(globals), (std::vector<std::string>{"Point", "mine", "Rect"}));
    EXPECT_EQ(globals[1].kind, Level_Symbol::Static);
    EXPECT_EQ(globals[1].section_id, 2u);
    EXPECT_EQ(globals[1].offset, 0x10u);
    // Another unit still gets every user-defined type.
    EXPECT_EQ(names(read_global_symbols(section, {{1, 0x200, 4}})), (std::vector<std::string>{"Point", "Rect"}));

    Bytes pub = testsupport::cvGlobalPublics({{"_a", 1, 0x10}, {"_b", 1, 0x100}, {"_c", 2, 0x7F}, {"_d", 3, 0}}, "11");
    std::vector<Public_Record> mine = unit_global_publics(pub, kVersion11, unit);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].name, "_a");
    EXPECT_EQ(mine[1].name, "_c");
}
