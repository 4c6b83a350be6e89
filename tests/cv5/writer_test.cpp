// The NB09 writer: records against bytes written by hand from the published
// layouts, the back-patched scope links, and (natively) what winedump reads
// of a whole image.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "host_tools.hpp"
#include "rdr/irdr/omr/cv5/cv5level.hpp"
#include "testsupport/image_builder.hpp"
#include "testsupport/nb09_writer.hpp"

using namespace testsupport;

TEST(Nb09Writer, RecordsMatchTheirPublishedLayouts) {
    // A symbol stream starts with the 32-bit signature word 1, as the expected bytes show.
    CvSymbols s;
    s.udt(0x1005, "S");
    s.data(false, 0x0074, 0x10, 2, "v");
    // Each record is a 16-bit length that excludes itself, then a 16-bit type. S_UDT's length 0x0A
    // is padded so the record fills 12 bytes.
    Bytes expected = {1,    0,    0,    0,                                        // signature word
                      0x0A, 0x00, 0x03, 0x10, 0x05, 0x10, 0, 0, 1,    'S', 0, 0,  // S_UDT, padded inside
                      0x0E, 0x00, 0x07, 0x10, 0x74, 0,    0, 0, 0x10, 0,   0, 0, 2, 0, 1, 'v'};
    EXPECT_EQ(s.bytes(), expected);

    // The second argument selects the public record form. The "09" record takes 16 bytes and the
    // "11" record 20, including padding, and the header's cbSymbol follows each.
    EXPECT_EQ(cvGlobalPublics({{"_f", 1, 0x20, 0}}, "09"),
              (Bytes{0,  0, 0,    0,    16,   0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,  // header, cbSymbol 16
                     14, 0, 0x03, 0x02, 0x20, 0, 0, 0, 1, 0, 0, 0, 2, '_', 'f', 0}));
    EXPECT_EQ(cvGlobalPublics({{"_f", 1, 0x20, 0x1009}}, "11"),
              (Bytes{0,    0,    0,    0,    20, 0, 0,    0, 0, 0, 0, 0, 0, 0,   0,   0, 18, 0,
                     0x09, 0x10, 0x09, 0x10, 0,  0, 0x20, 0, 0, 0, 1, 0, 2, '_', 'f', 0, 0,  0}));

    CvTypes t;
    // Indices are consecutive from 0x1000, in the order of add.
    EXPECT_EQ(t.add(0x1201, {1, 0, 0, 0, 0x74, 0, 0, 0}), 0x1000u);
    EXPECT_EQ(t.add(0x1002, {0x74, 0, 0, 0, 0x0A, 0, 0, 0}), 0x1001u);
    // build prefixes a header that holds the record count (2), then writes each record as length,
    // leaf and body.
    EXPECT_EQ(t.build(), (Bytes{1,  0, 0,    0,    2,    0, 0, 0, 0,    0, 0, 0, 12, 0, 0, 0,  //
                                10, 0, 0x01, 0x12, 1,    0, 0, 0, 0x74, 0, 0, 0,               //
                                10, 0, 0x02, 0x10, 0x74, 0, 0, 0, 0x0A, 0, 0, 0}));

    Bytes fields = CvFieldList().member(3, 0x74, 4, "m").bytes();
    // A member is written as leaf, attribute, type, numeric offset and length-prefixed name.
    EXPECT_EQ(fields, (Bytes{0x05, 0x14, 3, 0, 0x74, 0, 0, 0, 4, 0, 1, 'm'}));

    EXPECT_EQ(cvSourceModule({{"a.c", {{1, {{0x10, 7}, {0x14, 9}}}}}}),
              (Bytes{1, 0, 1, 0, 20,   0, 0, 0, 0x10, 0, 0, 0, 0x14, 0, 0, 0, 1, 0,   0,   0,    // module header
                     1, 0, 0, 0, 40,   0, 0, 0, 0x10, 0, 0, 0, 0x14, 0, 0, 0, 3, 'a', '.', 'c',  // file
                     1, 0, 2, 0, 0x10, 0, 0, 0, 0x14, 0, 0, 0, 7,    0, 9, 0}));                 // line block
}

// A count that the format cannot hold is refused, never written cut.
TEST(Nb09Writer, SourceModuleCountsBeyondSixteenBitsAreRefused) {
    // 0x10000 files do not fit the 16-bit file count, so it throws. 0xFFFF is the largest count
    // accepted.
    EXPECT_THROW(cvSourceModule(std::vector<CvSourceFile>(0x10000, CvSourceFile{"f", {}})), std::length_error);
    EXPECT_NO_THROW(cvSourceModule(std::vector<CvSourceFile>(0xFFFF, CvSourceFile{"f", {}})));
}

// proc and block return their record offsets. end closes the innermost open scope and back-patches
// its pEnd, and a later procedure at the same level patches the previous one's pNext.
TEST(Nb09Writer, ScopesAreLinkedBackwards) {
    CvSymbols s;
    // symoff is patched afterwards to point at the first procedure, p1.
    size_t search = s.ssearch(1);
    size_t p1 = s.proc({"f", 0x10, 1, 0x20});
    size_t blk = s.block("", 0x14, 1, 8);
    size_t inner = s.proc({"g", 0x18, 1, 2});
    size_t innerEnd = s.end();
    size_t blkEnd = s.end();
    size_t p1End = s.end();
    size_t p2 = s.proc({"h", 0x40, 1, 4});
    size_t p2End = s.end();
    const Bytes& b = s.bytes();
    EXPECT_EQ(peek32(b, search + 4), p1);  // symoff
    // A top-level procedure has parent 0.
    EXPECT_EQ(peek32(b, p1 + 4), 0u);      // pParent
    EXPECT_EQ(peek32(b, p1 + 8), p1End);   // pEnd
    EXPECT_EQ(peek32(b, p1 + 12), p2);     // pNext
    EXPECT_EQ(peek32(b, blk + 4), p1);
    EXPECT_EQ(peek32(b, blk + 8), blkEnd);
    EXPECT_EQ(peek32(b, inner + 4), blk);
    EXPECT_EQ(peek32(b, inner + 8), innerEnd);
    // g has no sibling procedure inside blk, so its pNext stays 0.
    EXPECT_EQ(peek32(b, inner + 12), 0u);
    EXPECT_EQ(peek32(b, p2 + 8), p2End);
    EXPECT_EQ(peek32(b, p2 + 12), 0u);
    // Every record is a multiple of 4 long, and every procedure reads whole.
    for (size_t at = 4; at < b.size(); at += peek16(b, at) + 2u) EXPECT_EQ((peek16(b, at) + 2u) % 4, 0u);
    // Reads the stream back and requires that read_symbol accept every global procedure record,
    // naming its offset if one fails.
    cv5::Record_Walker w(b, 0);
    cv5::Symbol_Record r;
    while (w.next(r)) {
        cv5::Level_Symbol symbol;
        if (r.type == kCvGProc32) {
            EXPECT_TRUE(cv5::read_symbol(r, symbol)) << r.offset;
        }
    }
}

#ifndef _WIN32
// Builds a complete image in memory and checks winedump's text dump for names from every part.
// Skipped when winedump is absent.
TEST(Nb09Writer, WinedumpReadsTheDebugData) {
    if (!haveTool("winedump")) GTEST_SKIP() << "winedump not installed";
    CvSymbols unit;
    // 0x1001 is the LF_PROCEDURE added at 321, the second record after the arglist at 0x1000.
    unit.proc({"alpha", 0x10, 1, 0x20, 0, 0, 0x1001});
    unit.block("", 0x14, 1, 8);
    unit.bpRel(-4, 0x74, "local");
    unit.end();
    unit.end();
    CvSymbols globals(false);
    globals.udt(0x1002, "Point");
    globals.data(true, 0x74, 0x8, 2, "gvar");
    CvTypes types;
    uint32_t args = types.add(0x1201, {0, 0, 0, 0});
    Bytes proc = {0x74, 0, 0, 0, 0, 0, 0, 0};
    put32(proc, args);
    types.add(0x1008, proc);
    Nb09Globals g;
    g.publics = cvGlobalPublics({{"_alpha", 1, 0x10, 0}, {"__ProfileHook32", 1, 0x40, 0}});
    g.symbols = cvGlobalSection(globals.bytes());
    g.types = types.build();
    // One module, unit1.obj, with its segment ranges, its symbol stream and one source file's line
    // table.
    NbDebugData data = nb09DebugData({{"unit1.obj",
                                       {{1, 0x10, 0x30}, {2, 0, 0x10}},
                                       unit.bytes(),
                                       cvSourceModule({{"src\\unit1.c", {{1, {{0x10, 3}, {0x18, 4}}}}}})}},
                                     g);
    ImageBuilder ib;
    ib.addSection(".text", kText, Bytes(0x100, 0xC3));
    ib.addSection(".data", kData, Bytes(0x20, 0));
    ib.addDebugDirectory({ImageDebugEntry(2, nb09Block(data))});
    // The process id keeps concurrent test runs from sharing a directory.
    auto dir = std::filesystem::temp_directory_path() / ("nb09_writer_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "w.exe").string();
    writeFile(file, ib.build().bytes);
    // Single quotes protect the path from the shell, and 2>&1 puts winedump's errors into dump,
    // which each failed expectation prints.
    std::string dump = runTool("winedump dump -j debug '" + file + "' 2>&1");
    // Removed before the checks, so failures leave no files behind.
    std::filesystem::remove_all(dir);
    // winedump names the global subsections but does not list the global symbols' records.
    for (const char* expected : {"unit1.obj", "Global-Proc V2: 'alpha'", "local", "parent:<0> end:<64>", "Block V1",
                                 "012A (sstGlobalPub)", "0129 (sstGlobalSym)", "Public V1 '_alpha'", "__ProfileHook32",
                                 "src\\unit1.c", "linenumber = 4", "Procedure V2 ret_type:74"})
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
}
#endif
