// The bounded readers of symbol subsections, source modules, publics and
// global types, on data of the NB09 writer and damaged copies of it.
#include <gtest/gtest.h>

#include "rdr/irdr/omr/cv5/cv5data.hpp"
#include "testsupport/nb09_writer.hpp"

using namespace cv5;
using testsupport::Bytes;

namespace {

std::vector<uint16_t> walk(const Bytes& b, uint32_t start, bool followEnds) {
    std::vector<uint16_t> types;
    Record_Walker w(b, start);
    Symbol_Record r;
    while (w.next(r)) {
        types.push_back(r.type);
        if (followEnds && (r.type == CV5_S_GPROC32 || r.type == CV5_S_BLOCK32)) {
            uint32_t pEnd = r.fields.u32At(4);  // at the same place in both
            if (pEnd) w.jump(pEnd);
        }
    }
    return types;
}

}  // namespace

TEST(Cv5Data, RecordWalkFollowsForwardJumpsOnly) {
    testsupport::CvSymbols s;
    size_t p = s.proc({"f", 0x10, 1, 0x20});
    s.bpRel(-4, 0x74, "x");
    s.end();
    s.udt(0x1000, "T");
    Bytes b = s.bytes();
    // The signature word is a record of type 0; the procedure's pEnd skips its local.
    EXPECT_EQ(walk(b, 0, true), (std::vector<uint16_t>{0, CV5_S_GPROC32, CV5_S_END, CV5_S_UDT}));
    EXPECT_EQ(walk(b, 0, false), (std::vector<uint16_t>{0, CV5_S_GPROC32, CV5_S_BPREL32, CV5_S_END, CV5_S_UDT}));

    struct Case {
        const char* what;
        uint32_t pEnd;
    };
    for (const Case& c : {Case{"back to itself", static_cast<uint32_t>(p)}, Case{"back to the signature", 2},
                          Case{"past the end", 0x10000}, Case{"into its own record", static_cast<uint32_t>(p + 4)}}) {
        SCOPED_TRACE(c.what);
        Bytes d = b;
        testsupport::poke32(d, p + 8, c.pEnd);
        EXPECT_EQ(walk(d, 0, true), (std::vector<uint16_t>{0, CV5_S_GPROC32}));
    }
    // A length running past the end stops the walk before that record.
    Bytes cut = b;
    testsupport::poke16(cut, p, 0x7FFF);
    EXPECT_EQ(walk(cut, 0, true), (std::vector<uint16_t>{0}));
}

TEST(Cv5Data, SourceModuleFilesAndBlocks) {
    Bytes sm = testsupport::cvSourceModule(
        {{"a.c", {{1, {{0x10, 3}, {0x14, 0}, {0x18, 5}}}, {2, {{0, 9}}}}}, {"inc.h", {{1, {{0x30, 12}}}}}});
    std::vector<Source_File> files = read_source_module(sm);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "a.c");
    ASSERT_EQ(files[0].blocks.size(), 2u);
    EXPECT_EQ(files[0].blocks[0].segment, 1u);
    EXPECT_EQ(files[0].blocks[0].pairs, (std::vector<std::pair<uint32_t, uint16_t>>{{0x10, 3}, {0x14, 0}, {0x18, 5}}));
    EXPECT_EQ(files[0].blocks[1].segment, 2u);
    EXPECT_EQ(files[1].name, "inc.h");
    EXPECT_EQ(files[1].blocks[0].pairs, (std::vector<std::pair<uint32_t, uint16_t>>{{0x30, 12}}));

    // Damage: a file count past the offsets, a file offset outside, a pair count past the end.
    Bytes many = sm;
    testsupport::poke16(many, 0, 0xFFFF);
    EXPECT_TRUE(read_source_module(many).empty());
    Bytes outside = sm;
    testsupport::poke32(outside, 8, 0xFFFFFFF0);
    EXPECT_EQ(read_source_module(outside).size(), 1u);
    Bytes pairs = sm;
    uint32_t block = testsupport::peek32(pairs, testsupport::peek32(pairs, 4) + 4);
    testsupport::poke16(pairs, block + 2, 0xFFFF);
    files = read_source_module(pairs);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].blocks.size(), 1u);  // only the second block is left
    EXPECT_EQ(files[0].blocks[0].segment, 2u);
    for (uint32_t n = 0; n < sm.size(); ++n) read_source_module(Bytes_View(sm).first(n));  // every cut stays inside

    // Entries naming a block already read (the second file's own block and
    // the first file's second block both point at the first file's first
    // block) are passed over: offsets cannot multiply a block's lines.
    Bytes shared = sm;
    const uint32_t first = testsupport::peek32(shared, 4), second = testsupport::peek32(shared, 8);
    const uint32_t block0 = testsupport::peek32(shared, first + 4);
    testsupport::poke32(shared, first + 8, block0);
    testsupport::poke32(shared, second + 4, block0);
    files = read_source_module(shared);
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(files[0].blocks.size(), 1u);
    EXPECT_EQ(files[0].blocks[0].pairs.size(), 3u);
    EXPECT_TRUE(files[1].blocks.empty());
}

TEST(Cv5Data, PublicsOfBothLayoutsAndUnits) {
    for (const char* v : {"09", "11"}) {
        SCOPED_TRACE(v);
        Bytes g =
            testsupport::cvGlobalPublics({{"_f", 1, 0x20, 0x74}, {"", 2, 4, 0}, {"__ProfileHook32", 1, 0x40, 0}}, v);
        uint16_t version = v[0] == '1' ? kVersion11 : kVersion09;
        std::vector<Public_Record> p = read_global_publics(g, version);
        ASSERT_EQ(p.size(), 3u);
        EXPECT_EQ(p[0].name, "_f");
        EXPECT_EQ(p[0].segment, 1u);
        EXPECT_EQ(p[0].offset, 0x20u);
        EXPECT_EQ(p[0].type, 0x74u);
        EXPECT_EQ(p[1].name, "");
        EXPECT_EQ(p[2].name, "__ProfileHook32");
        EXPECT_EQ(p[2].offset, 0x40u);
        // cbSymbol beyond the subsection is cut to it; a header alone has none.
        testsupport::poke32(g, 4, 0xFFFFFFFF);
        EXPECT_EQ(read_global_publics(g, version).size(), 3u);
        EXPECT_TRUE(read_global_publics(Bytes_View(g).first(15), version).empty());
    }
    Bytes u = testsupport::cvUnitPublics({{"_main", 1, 0x10, 0}, {"_x", 2, 0, 0}});
    std::vector<Public_Record> p = read_unit_publics(u);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].name, "_x");
    EXPECT_EQ(p[1].segment, 2u);
    EXPECT_EQ(read_unit_publics(Bytes_View(u).first(u.size() - 1)).size(), 1u);
}

TEST(Cv5Data, GlobalTypeRecordsAndPrimitiveCodes) {
    testsupport::CvTypes t;
    t.add(LF_ARGLIST, {0, 0, 0, 0});
    t.add(LF_MODIFIER, {0x74, 0, 0, 0, 1, 0});
    Bytes b = t.build();
    Global_Types g(b);
    EXPECT_EQ(g.count(), 2u);
    uint16_t leaf;
    ByteReader f;
    ASSERT_TRUE(g.record(0x1001, leaf, f));
    EXPECT_EQ(leaf, LF_MODIFIER);
    EXPECT_EQ(f.u32At(0), 0x74u);
    EXPECT_EQ(f.size(), 8u);  // fields and pad bytes
    EXPECT_FALSE(g.record(0x0FFF, leaf, f));
    EXPECT_FALSE(g.record(0x1002, leaf, f));
    EXPECT_FALSE(g.record(0x11000, leaf, f));  // a 32-bit index does not wrap onto a real one
    Bytes bad = b;
    testsupport::poke32(bad, 12, 0x7FFFFFF0);  // second offset outside
    EXPECT_FALSE(Global_Types(bad).record(0x1001, leaf, f));
    testsupport::poke32(bad, 4, 0x40000000);  // count past the offsets
    EXPECT_EQ(Global_Types(bad).count(), 0u);

    struct Case {
        uint32_t index, code;
    };
    for (const Case& c : {Case{0x0474, 0xA2}, Case{0x0074, 0x82}, Case{0x0010, 0x80}, Case{0x0013, 0x9B},
                          Case{0x0022, 0x86}, Case{0x0030, 0x90}, Case{0x0041, 0x89}, Case{0x0045, 0x97},
                          Case{0x0003, 0x97}, Case{0x0071, 0x50}, Case{0x0077, 0x9C}, Case{0x0080, 0}, Case{0x0014, 0},
                          Case{0x0270, 0xC0}, Case{0x0370, 0xE0}, Case{0x0770, 0x80}, Case{0x1234, 0x1234}})
        EXPECT_EQ(convert_primitive_type(c.index), c.code) << std::hex << c.index;
}
