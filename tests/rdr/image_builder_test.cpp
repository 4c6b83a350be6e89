// The image builder checked against independent parsers: the cross
// toolchain's objdump and winedump read what it writes the same way.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host_tools.hpp"
#include "testsupport/image_builder.hpp"

using namespace testsupport;

namespace {

// Builds the image that every test below inspects, so the layout checks and the external-tool
// checks see the same bytes. It holds .text, .data and a .bss with no raw data, and four exports,
// one of them without a name. It also has two CodeView debug entries (type 2): an NB09 blob, and a
// block of RSDS followed by four zero bytes.
ImageBuilder sampleDll() {
    ImageBuilder ib;
    ib.file.characteristics |= kImageDll;
    ib.addSection(".text", kText, Bytes(0x300, 0xC3));
    ib.addSection(".data", kData, Bytes(0x20, 1));
    ib.addSection(bssSection(0x400));
    ImageExports ex;
    ex.dllName = "MINE.DLL";
    ex.entries = {{"_foo@8", 0x1010}, {"bar", 0x1020}, {"", 0x1030}, {"alpha", 0x1040}};
    // Stores the name strings in the opposite order to the name pointers. A parser that paired
    // names by position instead of through each pointer would then report the wrong names in the
    // objdump check.
    ex.reverseStringOrder = true;
    ib.addExports(ex);
    NbDebugData nb;
    // The global-publics subsection carries module index 0xFFFF, which winedump prints as iMod
    // 65535. The module subsection names a.obj with one segment: number 1, at offset 0, of size
    // 0x100.
    nb.subsections = {{kSstModule9, 1, sstModuleNB09("a.obj", {{1, 0, 0x100}})}, {kSstGlobalPub, 0xFFFF, Bytes(16, 0)}};
    ib.addDebugDirectory({{2, nb.build()}, {2, Bytes{'R', 'S', 'D', 'S', 0, 0, 0, 0}}});
    // Lies 4 bytes into .text, whose RVA the layout test shows to be 0x1000.
    ib.optional.addressOfEntryPoint = 0x1004;
    return ib;
}

}  // namespace

// Checks that what build() records matches the bytes. Five section RVAs come back for three added
// sections, and objdump places the export and debug directories at RVAs 0x4000 and 0x5000, after
// .text, .data and .bss.
TEST(ImageBuilder, LayoutIsRecorded) {
    BuiltImage img = sampleDll().build();
    EXPECT_EQ(peek16(img.bytes, 0), 0x5A4D);
    // The long at 0x3C is the PE format's e_lfanew, which must equal the recorded peOffset where
    // the PE signature begins.
    EXPECT_EQ(peek32(img.bytes, 0x3C), img.peOffset);
    EXPECT_EQ(peek32(img.bytes, img.peOffset), 0x4550u);
    ASSERT_EQ(img.sectionRva.size(), 5u);
    EXPECT_EQ(img.sectionRva[0], 0x1000u);
    EXPECT_EQ(img.sectionFileOffset[2], 0u);  // .bss has no raw data
    // Offset 20 of the export directory is its function count: all four entries, the nameless one
    // included.
    EXPECT_EQ(peek32(img.bytes, img.exportDirectoryOffset + 20), 4u);
    ASSERT_EQ(img.debugEntryDataOffset.size(), 2u);
    EXPECT_EQ(peek32(img.bytes, img.debugEntryDataOffset[0]), 0x3930424Eu);  // "NB09"
}

// Builds one subsection under three directory versions and reads each directory back through the
// offset stored at byte 4 of the blob. Version 00 keeps a WORD count and a WORD size. Version 04
// keeps a DWORD count at +4 and a DWORD size. The default version has a 16-byte header and 12-byte
// entries.
TEST(ImageBuilder, NbDirectoryForms) {
    NbSubsection s{kSstModule, 1, Bytes(6, 7)};
    NbDebugData nb00;
    nb00.version = "00";
    nb00.subsections = {s};
    Bytes b = nb00.build();
    uint32_t dir = peek32(b, 4);
    EXPECT_EQ(peek16(b, dir), 1);           // WORD count
    EXPECT_EQ(peek32(b, dir + 2 + 4), 8u);  // subsection right after the signature
    EXPECT_EQ(peek16(b, dir + 2 + 8), 6);   // WORD size
    NbDebugData nb04;
    nb04.version = "04";
    nb04.subsections = {s};
    b = nb04.build();
    dir = peek32(b, 4);
    EXPECT_EQ(peek32(b, dir + 4), 1u);
    EXPECT_EQ(peek32(b, dir + 8 + 8), 6u);
    NbDebugData nb09;
    nb09.subsections = {s, s};
    // Overrides the count while both entries are still laid out, so the check at +4 shows the
    // field comes from count and not from the list's length.
    nb09.count = 0;
    b = nb09.build();
    dir = peek32(b, 4);
    EXPECT_EQ(peek16(b, dir), 16);
    EXPECT_EQ(peek32(b, dir + 4), 0u);
    // The first subsection starts at 8 and is 6 bytes long, so it ends at 14. The second is
    // rounded up to 16, and its offset field sits 4 bytes into the second 12-byte entry.
    EXPECT_EQ(peek32(b, dir + 16 + 12 + 4), 16u);  // second subsection, 4-aligned
}

#ifndef _WIN32
// Skips when the MinGW objdump is not found. The file is removed before any check so that a
// failure leaves nothing behind, and each check prints the whole dump on failure.
TEST(ImageBuilder, AgreesWithObjdump) {
    if (!haveTool("i686-w64-mingw32-objdump")) GTEST_SKIP() << "i686-w64-mingw32-objdump not installed";
    std::string path = (std::filesystem::temp_directory_path() / "kx_image_builder_objdump.dll").string();
    writeFile(path, sampleDll().build().bytes);
    std::string out = runTool("i686-w64-mingw32-objdump -p -h " + path);
    std::filesystem::remove(path);
    EXPECT_NE(out.find("pei-i386"), std::string::npos) << out;
    EXPECT_NE(out.find("AddressOfEntryPoint\t00001004"), std::string::npos) << out;
    EXPECT_NE(out.find("Entry 0 00004000 00000066 Export Directory"), std::string::npos) << out;
    // 0x38 is two 28-byte debug directory entries, one for each entry given to addDebugDirectory.
    EXPECT_NE(out.find("Entry 6 00005000 00000038 Debug Directory"), std::string::npos) << out;
    // Names paired through their own pointers although the strings are stored in reverse.
    EXPECT_NE(out.find("[   0] _foo@8\n\t[   3] alpha\n\t[   1] bar"), std::string::npos) << out;
    EXPECT_NE(out.find("2        CodeView 0000005c"), std::string::npos) << out;
    EXPECT_NE(out.find(".bss          00000400  00403000  00403000  00000000"), std::string::npos) << out;
}

// Runs winedump's debug and export dumps with standard error folded into the output, then checks
// both the NB09 contents and the export names.
TEST(ImageBuilder, AgreesWithWinedump) {
    if (!haveTool("winedump")) GTEST_SKIP() << "winedump not installed";
    std::string path = (std::filesystem::temp_directory_path() / "kx_image_builder_winedump.dll").string();
    writeFile(path, sampleDll().build().bytes);
    std::string out = runTool("winedump -j debug " + path + " 2>&1") + runTool("winedump -j export " + path + " 2>&1");
    std::filesystem::remove(path);
    EXPECT_NE(out.find("Name:               a.obj"), std::string::npos) << out;
    EXPECT_NE(out.find("segment # 1: offset = [0x       0], size = [0x     100]"), std::string::npos) << out;
    EXPECT_NE(out.find("iMod:                  65535"), std::string::npos) << out;
    EXPECT_NE(out.find("Signature:         RSDS"), std::string::npos) << out;
    EXPECT_NE(out.find("MINE.DLL"), std::string::npos) << out;
    EXPECT_NE(out.find("_foo@8"), std::string::npos) << out;
}

// dbgFile takes, for each section, the name, virtual address, virtual size, a field not checked
// here, the raw data offset and the flags, as the winedump lines for .text and .data show.
TEST(ImageBuilder, DbgFileAgreesWithWinedump) {
    if (!haveTool("winedump")) GTEST_SKIP() << "winedump not installed";
    std::string path = (std::filesystem::temp_directory_path() / "kx_image_builder.dbg").string();
    writeFile(path,
              dbgFile({{".text", 0x1000, 0x300, 0x200, 0x400, kText}, {".data", 0x2000, 0x20, 0x200, 0x600, kData}}));
    std::string out = runTool("winedump " + path + " 2>&1");
    std::filesystem::remove(path);
    EXPECT_NE(out.find("Signature:          DI (0x4944)"), std::string::npos) << out;
    EXPECT_NE(out.find("NumberOfSections:   0x00000002"), std::string::npos) << out;
    EXPECT_NE(out.find(".text      VirtSize: 0x00000300  VirtAddr:  0x00001000"), std::string::npos) << out;
    EXPECT_NE(out.find(".data      VirtSize: 0x00000020  VirtAddr:  0x00002000"), std::string::npos) << out;
    EXPECT_NE(out.find("raw data offs:   0x00000600"), std::string::npos) << out;
}
#endif
