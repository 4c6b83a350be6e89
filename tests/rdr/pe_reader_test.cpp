// The PE reader over images made by the image builder: headers and sections,
// where the debug data is found, subsection directories, exports, default
// units, and damaged images.
#include <cstring>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "mirlib/cul_location.hpp"
#include "rdr_fixture.hpp"

using namespace testsupport;

using PeReaderTest = RdrTest;

namespace {

// Indexes the reader's section list by position, not by section id. The reader leaves some header
// entries out of the list, so position and id can differ. Position must be below the list's count,
// since the pointer is dereferenced without a check.
const RDR_Section& section(const RDR_Executable_Module_Reader& emr, unsigned position) {
    return *emr.sections()[position];
}

// An image with code and data and room for more.
ImageBuilder basicImage() {
    // .text holds 0x1000 bytes and .data 0x100; other tests use these sizes to work out gaps. For
    // example, units covering .text up to 0x300 leave a default gap of 0x1000 - 0x300 = 0xD00.
    ImageBuilder ib;
    ib.addSection(".text", kText, Bytes(0x1000, 0x90));
    ib.addSection(".data", kData, Bytes(0x100, 0));
    ib.optional.addressOfEntryPoint = 0x1010;
    return ib;
}

// NB09 debug data with two units over .text.
NbDebugData nb09TwoUnits() {
    // Two module records: a.obj covers .text 0..0x100, and b.obj covers .text 0x100..0x300 plus a
    // segment 7. The later subsections attach by module index. Index 1 gets 8 symbol bytes and 12
    // line-number bytes, and index 2 gets 4 symbol bytes. Index 0xFFFF carries the global publics
    // (16 bytes) and global types (20 bytes).
    NbDebugData nb;
    nb.subsections = {{kSstModule9, 1, sstModuleNB09("a.obj", {{1, 0, 0x100}})},
                      {kSstModule9, 2, sstModuleNB09("b.obj", {{1, 0x100, 0x200}, {7, 0, 4}})},
                      {kSstAlignSym, 1, Bytes(8, 1)},
                      {kSstSrcModule, 1, Bytes(12, 2)},
                      {kSstAlignSym, 2, Bytes(4, 3)},
                      {kSstGlobalPub, 0xFFFF, Bytes(16, 4)},
                      {kSstGlobalTypes, 0xFFFF, Bytes(20, 5)}};
    return nb;
}

// Keeps the list's order, so comparing against an expected vector checks the order of units as
// well as their names.
std::vector<std::string> unitNames(const List<const RDR_Compiled_Unit*>& units) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < units.num_items(); ++i) names.push_back(units[i]->name());
    return names;
}

}  // namespace

TEST_F(PeReaderTest, HeadersAndSections) {
    ImageBuilder ib;
    // The DLL characteristic alone is what makes is_shared_library() report true below.
    ib.file.characteristics |= kImageDll;
    // Each section's _virtual_location is expected to be its RVA plus this base, while _offset
    // stays the bare RVA.
    ib.optional.imageBase = 0x10000000;
    ib.addSection(".text", kText, Bytes(0x200, 0x90));
    ImageSection drectve;
    drectve.name = ".drectve";
    // The link-info characteristic keeps .drectve out of the reader's list: id 2 is missing from
    // the expectations below.
    drectve.characteristics = kSectionLinkInfo;
    drectve.data = Bytes(16, 1);
    ib.addSection(drectve);
    ib.addSection(".rdata", kRData, Bytes(0x40, 0));
    ImageSection data;
    data.name = ".data";
    data.characteristics = kData;
    data.data = Bytes(0x80, 0);
    // The expected size below is 0x200 rather than the 0x80 bytes of data, so it comes from the
    // raw size the builder writes for the section.
    data.virtualSize = 0;  // the raw size serves
    ib.addSection(data);
    ib.addSection(bssSection(0x400));
    ImageSection removed;
    removed.name = ".gone";
    // Sections marked for removal are dropped too, which is why id 6 is absent.
    removed.characteristics = kSectionRemove | kRData;
    removed.data = Bytes(4, 0);
    ib.addSection(removed);
    // Section names are cut to eight bytes (".longnam"), and characteristics of 0 give
    // Unknown_Section.
    ib.addSection(".longname", 0, Bytes(4, 0));
    // Placing the entry 0x20 past the start of .text lets entry_point() be checked as section 1,
    // offset 0x20.
    ib.optional.addressOfEntryPoint = ib.sectionRva(0) + 0x20;
    BuiltImage img = ib.build();

    PE_Executable_Module_Reader* emr = pe(img.bytes, "lib.dll");
    ASSERT_NE(emr, nullptr);
    EXPECT_TRUE(emr->is_shared_library());
    EXPECT_FALSE(emr->is_stripped());
    const List<const RDR_Section*>& s = emr->sections();
    // Seven sections were added and two (ids 2 and 6) are dropped, leaving five.
    ASSERT_EQ(s.num_items(), 5u);
    struct Expect {
        unsigned id;
        const char* name;
        RDR_Section_Type type;
        uint32_t size;
    };
    // Ids are 1-based positions in the section table, so each row's RVA and file offset are looked
    // up at id - 1.
    Expect expect[] = {{1, ".text", Code_Section, 0x200},
                       {3, ".rdata", Data_Section, 0x40},
                       {4, ".data", Data_Section, 0x200},
                       {5, ".bss", Data_Section, 0x400},
                       {7, ".longnam", Unknown_Section, 4}};
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(s[i]->_id, expect[i].id);
        EXPECT_EQ(s[i]->_name, expect[i].name);
        EXPECT_EQ(s[i]->_type, expect[i].type) << expect[i].name;
        EXPECT_EQ(s[i]->_size, expect[i].size) << expect[i].name;
        EXPECT_EQ(s[i]->_offset, img.sectionRva[expect[i].id - 1]);
        EXPECT_EQ(s[i]->_virtual_location, img.sectionRva[expect[i].id - 1] + 0x10000000);
        EXPECT_EQ(s[i]->_file_offset, img.sectionFileOffset[expect[i].id - 1]);
        EXPECT_EQ(s[i]->_word_size, 32u);
        // The starting address must name the same section id and offset as the RDR_Section it was
        // asked for.
        const CUL_Relocatable_Location* start = emr->section_starting_address(*s[i]);
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->section_id(), expect[i].id);
        EXPECT_EQ(static_cast<unsigned>(start->section_offset()), s[i]->_offset);
    }
    // .rdata is not writable: the default data section is .data.
    EXPECT_EQ(emr->default_data_section(), s[2]);
    // get_section() looks up by id: 0 is no id, 2 was dropped, and 7 is the fifth kept section.
    EXPECT_EQ(emr->get_section(4), s[2]);
    EXPECT_EQ(emr->get_section(0), nullptr);
    EXPECT_EQ(emr->get_section(2), nullptr);
    EXPECT_EQ(emr->get_section(7), s[4]);
    ASSERT_NE(emr->entry_point(), nullptr);
    EXPECT_EQ(emr->entry_point()->section_id(), 1u);
    EXPECT_EQ(static_cast<unsigned>(emr->entry_point()->section_offset()), 0x20u);
    EXPECT_EQ(emr->entry_point()->module_name(), path("lib.dll"));
}

TEST_F(PeReaderTest, BssBeforeDataAndEntryOutsideCode) {
    ImageBuilder ib;
    // .bss has no raw data; only its virtual size of 0x100 is set.
    ib.addSection(".bss", kBss, Bytes());
    ib.sections[0].virtualSize = 0x100;
    ib.addSection(".data", kData, Bytes(16, 0));
    ib.addSection(".text", kText, Bytes(16, 0));
    // An entry RVA that falls in no section leaves entry_point() null, as asserted below.
    ib.optional.addressOfEntryPoint = 0x10;  // in the headers
    PE_Executable_Module_Reader* emr = pe(ib.build().bytes);
    ASSERT_NE(emr, nullptr);
    // .bss comes before .data in the table and is the one chosen as the default data section.
    EXPECT_EQ(emr->default_data_section()->_name, ".bss");
    EXPECT_EQ(emr->entry_point(), nullptr);
}

TEST_F(PeReaderTest, DebugDataDetection) {
    // This value goes both into the NB0F block and into the separate file, and the two must match
    // for the file to be used.
    const uint32_t sync = 0xC0FFEE01;
    NbDebugData nb04;
    nb04.version = "04";
    nb04.subsections = {{kSstModule, 1, sstModuleNB04("hll.obj", {{1, 0, 0x80}})}, {kSstSymbols, 1, Bytes(8, 1)}};
    NbDebugData nb14 = nb04;
    nb14.version = "14";
    NbDebugData nb00;
    nb00.version = "00";
    nb00.subsections = {{kSstModule, 1, sstModuleNB00("old.obj", {{1, 0, 0x80}})}};
    NbDebugData nb09 = nb09TwoUnits();
    NbDebugData nb11 = nb09;
    nb11.version = "11";
    NbDebugData nb08single;
    nb08single.version = "08";
    nb08single.subsections = {{kSstModule9, 1, sstModuleNB09("first.obj", {{1, 0, 4}})}};
    // A CodeView entry starting with RSDS rather than NB; the reader finds no debug data through
    // it.
    Bytes rsds = {'R', 'S', 'D', 'S', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 0, 0, 0, 'x', 0};

    // add changes the image, files writes companion files before the read, and version is the two
    // digit characters expected. extension tells whether the module should end up with an
    // extension file.
    struct Case {
        const char* what;
        std::function<void(ImageBuilder&)> add;
        std::function<void()> files;
        const char* version;  // expected, or nullptr for none
        std::vector<std::string> units;
        bool extension = false;
    };
    std::vector<Case> cases = {
        {"NB04 at the directory",
         [&](ImageBuilder& ib) { ib.addDebugBlock(nb04.build()); },
         nullptr,
         "04",
         {"hll.obj"}},
        {"NB14 at the directory",
         [&](ImageBuilder& ib) { ib.addDebugBlock(nb14.build()); },
         nullptr,
         "14",
         {"hll.obj"}},
        {"NB00 at the directory",
         [&](ImageBuilder& ib) { ib.addDebugBlock(nb00.build()); },
         nullptr,
         "00",
         {"old.obj"}},
        {"NB09 in a CodeView entry",
         [&](ImageBuilder& ib) {
             // Type 2 directory entries are where NB09 and NB11 data is looked for; in this test
             // NB04, NB14 and NB00 are placed with addDebugBlock instead.
             ib.addDebugDirectory({{2, nb09.build()}});
         },
         nullptr,
         "09",
         {"a.obj", "b.obj"}},
        {"NB11 in a CodeView entry",
         [&](ImageBuilder& ib) {
             // NB11 is read the same way as NB09 and yields the same two units.
             ib.addDebugDirectory({{2, nb11.build()}});
         },
         nullptr,
         "11",
         {"a.obj", "b.obj"}},
        {"two CodeView entries: the second wins",
         [&](ImageBuilder& ib) {
             // With two CodeView entries, the later NB09 data replaces the single unit of the NB08
             // entry.
             ib.addDebugDirectory({{2, nb08single.build()}, {2, nb09.build()}});
         },
         nullptr,
         "09",
         {"a.obj", "b.obj"}},
        {"RSDS entry",
         [&](ImageBuilder& ib) {
             // The entry type is right, but its contents are not NB data, so no version and no
             // units are found.
             ib.addDebugDirectory({{2, rsds}});
         },
         nullptr,
         nullptr,
         {}},
        {"NB09 in an entry of another type",
         [&](ImageBuilder& ib) {
             // Only type 2 entries are searched, so the same NB09 bytes under type 4 give nothing.
             ib.addDebugDirectory({{4, nb09.build()}});
         },
         nullptr,
         nullptr,
         {}},
        {"NB09 right at the directory is not looked for there",
         [&](ImageBuilder& ib) { ib.addDebugBlock(nb09.build()); },
         nullptr,
         nullptr,
         {}},
        {"NB0F with its file",
         [&](ImageBuilder& ib) { ib.addDebugBlock(nb0fBlock(sync, "app.sep")); },
         [&] { write("app.sep", separateDebugFile(sync, nb09.build())); },
         "09",
         {"a.obj", "b.obj"},
         true},
        {"NB0F with another synchronisation value",
         [&](ImageBuilder& ib) { ib.addDebugBlock(nb0fBlock(sync, "app.sep")); },
         [&] { write("app.sep", separateDebugFile(sync + 1, nb09.build())); },
         nullptr,
         {}},
        {"NB0F without its file",
         [&](ImageBuilder& ib) { ib.addDebugBlock(nb0fBlock(sync, "absent.sep")); },
         nullptr,
         nullptr,
         {}},
        {"NB0F name without its NUL",
         [&](ImageBuilder& ib) {
             // Dropping the last byte removes the terminator of the file name, and the reader then
             // refuses the block even though the file exists.
             Bytes block = nb0fBlock(sync, "app.sep");
             block.pop_back();
             ib.addDebugBlock(block);
         },
         [&] { write("app.sep", separateDebugFile(sync, nb09.build())); },
         nullptr,
         {}},
        {"NB0F file too short",
         [&](ImageBuilder& ib) { ib.addDebugBlock(nb0fBlock(sync, "app.sep")); },
         [&] {
             // Six bytes is shorter than the header the reader needs from the separate file.
             write("app.sep", Bytes{1, 0xEE, 0xFF, 0xC0, 'N', 'B'});
         },
         nullptr,
         {}},
    };
    // Every case starts from basicImage() and is read as app.exe, so a case's files must be
    // written before pe() runs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBuilder ib = basicImage();
        c.add(ib);
        if (c.files) c.files();
        // pe() is the fixture helper that builds a reader over the given bytes under the given
        // module name.
        PE_Executable_Module_Reader* emr = pe(ib.build().bytes, "app.exe");
        ASSERT_NE(emr, nullptr);
        if (c.version) {
            // The signature and version are the two ASCII characters read low byte first. For
            // example, "NB" gives 0x4E | 0x42 << 8 = 0x424E, and "09" gives 0x30 | 0x39 << 8 =
            // 0x3930.
            EXPECT_EQ(emr->debug_signature(), 0x424E);
            EXPECT_EQ(emr->debug_version(), static_cast<uint16_t>(c.version[0] | (c.version[1] << 8)));
        } else {
            // A debug offset of 0 is how the reader reports that it found no debug data.
            EXPECT_EQ(emr->debug_offset(), 0u);
        }
        EXPECT_EQ(unitNames(emr->debug_compiled_units()), c.units);
        EXPECT_EQ(emr->module().extension_file() != nullptr, c.extension);
        // The section holding the debug directory is the debug section.
        EXPECT_EQ(section(*emr, 2)._type, Debug_Section);
        // The module list and file cache are cleared so the next case rereads app.exe and app.sep
        // from disk. app.sep is then removed so a case without files cannot find the previous one.
        modules.clear();
        RDR_Module::empty_file_cache();
        std::filesystem::remove(path("app.sep"));
    }
}

TEST_F(PeReaderTest, SeparateDebugFileIsReadThroughTheExtension) {
    NbDebugData nb = nb09TwoUnits();
    ImageBuilder ib = basicImage();
    // The same sync value 7 is used for the block and the file, so the file is accepted.
    ib.addDebugBlock(nb0fBlock(7, "app.sep"));
    write("app.sep", separateDebugFile(7, nb.build()));
    PE_Executable_Module_Reader* emr = pe(ib.build().bytes, "app.exe");
    ASSERT_NE(emr, nullptr);
    EXPECT_EQ(emr->debug_offset(), 0x80000005u);
    const auto* a = static_cast<const PE_Compiled_Unit*>(emr->debug_compiled_units()[0]);
    ASSERT_NE(a->symbol_section(), nullptr);
    unsigned long size = 0;
    // get_section_buffer() is not const, hence the cast. Its size output should be the 8 bytes of
    // the kSstAlignSym subsection for module index 1, whose first byte is 1.
    const char* bytes = const_cast<File_Debug_Section*>(a->symbol_section())->get_section_buffer(size);
    ASSERT_EQ(size, 8u);
    EXPECT_EQ(bytes[0], 1);
    ASSERT_NE(emr->get_cv_global_info(), nullptr);
    ASSERT_NE(emr->get_cv_global_info()->global_types(), nullptr);
    // 20 is the size of the kSstGlobalTypes subsection in nb09TwoUnits(), read here through the
    // extension file.
    EXPECT_EQ(emr->get_cv_global_info()->global_types()->section_size(), 20u);
}

TEST_F(PeReaderTest, StrippedImagesIgnoreDbgFiles) {
    // A ".DBG" file beside the image or in the current folder adds nothing:
    // stripped images keep their own sections and debug data only.
    for (bool withDbg : {false, true}) {
        SCOPED_TRACE(withDbg);
        ImageBuilder ib = basicImage();
        // The stripped flag is what makes is_stripped() true and keeps the DBG file from being
        // used.
        ib.file.characteristics |= kImageStripped;
        if (withDbg) {
            Bytes dbg =
                dbgFile({{".text", 0x1000, 0x1000, 0x200, 0x400, kText}, {".debug", 0x5000, 0x100, 0x100, 0x600, 0}});
            // The same DBG bytes are written twice, once through the fixture's write() and once
            // through writeFile(), covering both places named above.
            write("strip.exe.DBG", dbg);
            writeFile("strip.exe.DBG", dbg);
        }
        PE_Executable_Module_Reader* emr = pe(ib.build().bytes, "strip.exe");
        ASSERT_NE(emr, nullptr);
        EXPECT_TRUE(emr->is_stripped());
        // Only basicImage's two sections remain; the .text and .debug entries of the DBG file are
        // not added.
        EXPECT_EQ(emr->sections().num_items(), 2u);
        EXPECT_EQ(emr->debug_compiled_units().num_items(), 0u);
        // With no debug units, the only compiled unit is the default one for section 1, named
        // module name, colon, section id.
        EXPECT_EQ(unitNames(emr->compiled_units()), std::vector<std::string>{"strip.exe:1"});
        modules.clear();
        RDR_Module::empty_file_cache();
        // Only the writeFile() copy is removed here by its bare name.
        std::filesystem::remove("strip.exe.DBG");
    }
}

TEST_F(PeReaderTest, Directories) {
    // Wraps sstModuleNB09 with its default signature and counts so each case names only a unit and
    // its segments.
    auto mod9 = [](const char* name, std::vector<NbSegment> segs) { return sstModuleNB09(name, segs); };
    struct Case {
        const char* what;
        NbDebugData nb;
        std::vector<std::string> units;
        bool globals;
    };
    NbDebugData gaps;
    // A unit with module index 3 and no indices 1 and 2 is still found.
    gaps.subsections = {{kSstModule9, 3, mod9("three.obj", {{1, 0x10, 0x20}})}, {kSstSrcModule, 3, Bytes(4, 1)}};
    NbDebugData ordered;  // units in mindex order, whatever the directory order
    ordered.subsections = {{kSstModule9, 9, mod9("nine.obj", {{1, 0, 1}})},
                           {kSstModule9, 2, mod9("two.obj", {{1, 1, 1}})}};
    NbDebugData globalsOnly;
    globalsOnly.subsections = {{kSstGlobalSym, 0xFFFF, Bytes(8, 0)}};
    NbDebugData zeroCount = nb09TwoUnits();
    // A directory count of 0 yields no units.
    zeroCount.count = 0;
    NbDebugData truncated = nb09TwoUnits();  // the debug data ends the file
    // Eight entries are claimed but only seven exist, and since the debug data ends the file, the
    // directory runs past its end; no units result.
    truncated.count = 8;
    NbDebugData tooMany = nb09TwoUnits();
    // A huge count must be rejected rather than read, giving no units.
    tooMany.count = 0x7FFFFFFF;
    NbDebugData dirOutside = nb09TwoUnits();
    // A directory offset far beyond the file gives no units.
    dirOutside.directoryOffset = 0x7FFFFFF0;
    NbDebugData badVersion = nb09TwoUnits();
    // "07" is not a version the reader accepts, so nothing is read.
    badVersion.version = "07";
    NbDebugData noName;  // a unit whose record is missing keeps the name "0"; an empty name is dropped
    noName.subsections = {{kSstModule9, 1, mod9("", {{1, 0, 1}})},
                          {kSstModule9, 2, mod9("kept.obj", {{1, 0, 1}})},
                          {kSstAlignSym, 3, Bytes(4, 0)}};
    NbDebugData invalid;  // entries with offset 0 or size 0 make no unit
    invalid.subsections = {{kSstModule9, 1, mod9("a.obj", {{1, 0, 1}})}, {kSstModule9, 4, mod9("x.obj", {{1, 0, 1}})}};
    // Size 0 on the entry for module index 4 makes it no unit, leaving only a.obj.
    invalid.subsections[1].size = 0;
    NbDebugData nb04ffff;
    nb04ffff.version = "04";
    // Under NB04, module index 0xFFFF is an ordinary unit, whereas NB09 uses it for global
    // subsections.
    nb04ffff.subsections = {{kSstModule, 0xFFFF, sstModuleNB04("last.obj", {{1, 0, 1}})}};
    std::vector<Case> cases = {
        {"mindex gap", gaps, {"three.obj"}, false},
        {"mindex order", ordered, {"two.obj", "nine.obj"}, false},
        {"globals only: no units, so no directory walk", globalsOnly, {}, false},
        {"count 0", zeroCount, {}, false},
        {"directory cut short by the end of the file", truncated, {}, false},
        {"count past the file", tooMany, {}, false},
        {"directory past the file", dirOutside, {}, false},
        {"unknown version", badVersion, {}, false},
        {"empty name dropped", noName, {"kept.obj", "0"}, false},
        {"invalid entries", invalid, {"a.obj"}, false},
        {"NB04 mindex 0xFFFF is a unit", nb04ffff, {"last.obj"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBuilder ib = basicImage();
        // NB04 data is placed as a bare block, and all the other versions go through a type 2
        // CodeView entry; the other way round they would not be found (see DebugDataDetection).
        if (c.nb.version == "04")
            ib.addDebugBlock(c.nb.build());
        else
            ib.addDebugDirectory({{2, c.nb.build()}});
        PE_Executable_Module_Reader* emr = pe(ib.build().bytes);
        ASSERT_NE(emr, nullptr);
        EXPECT_EQ(unitNames(emr->debug_compiled_units()), c.units);
        // No case here yields global symbols; globalsOnly finds no units and so never walks to its
        // kSstGlobalSym entry.
        EXPECT_EQ(emr->get_cv_global_info() && emr->get_cv_global_info()->global_symbols(), c.globals);
        modules.clear();
        RDR_Module::empty_file_cache();
    }
}

TEST_F(PeReaderTest, UnitsGetTheirRecordsAndSections) {
    ImageBuilder ib = basicImage();
    NbDebugData nb = nb09TwoUnits();
    ib.addDebugDirectory({{2, nb.build()}});
    PE_Executable_Module_Reader* emr = pe(ib.build().bytes);
    ASSERT_NE(emr, nullptr);
    const List<const RDR_Compiled_Unit*>& units = emr->debug_compiled_units();
    ASSERT_EQ(units.num_items(), 2u);
    const auto* a = static_cast<const PE_Compiled_Unit*>(units[0]);
    const auto* b = static_cast<const PE_Compiled_Unit*>(units[1]);
    // The module record's signature decides the format; the builder's default signature gives
    // MS_32BIT.
    EXPECT_EQ(a->debug_format(), PE_Compiled_Unit::MS_32BIT);
    // 0x3930 is "09": 0x30 | 0x39 << 8.
    EXPECT_EQ(a->debug_version(), 0x3930);
    // b.obj has no kSstSrcModule subsection, so only a.obj reports debug information. b.obj still
    // has symbols through its kSstAlignSym.
    EXPECT_TRUE(a->has_debug_information());  // NB09: line numbers decide
    EXPECT_FALSE(b->has_debug_information());
    EXPECT_TRUE(b->has_symbol_and_type_information());
    ASSERT_NE(a->symbol_section(), nullptr);
    EXPECT_EQ(a->symbol_section()->section_offset(), emr->debug_offset() + 76);  // after the two records
    // 12 is the size of a.obj's kSstSrcModule subsection.
    EXPECT_EQ(a->lineno_section()->section_size(), 12u);
    // b.obj: segment 7 is past the sections and passed over, but counted in the names.
    ASSERT_EQ(b->subsections().num_items(), 1u);
    // Segment 7 is skipped, yet the kept subsection is still named "1".
    EXPECT_EQ(b->subsections()[0]->_name, "1");
    EXPECT_EQ(b->subsections()[0]->_offset, 0x100u);
    EXPECT_EQ(b->subsections()[0]->_section, emr->sections()[0]);
    // base_name() matches the full name "b.obj" here.
    EXPECT_EQ(b->base_name(), "b.obj");
    // Default units: the code that neither unit covers.
    EXPECT_EQ(unitNames(emr->compiled_units()), (std::vector<std::string>{"a.obj", "b.obj", "image.exe:1"}));
    const RDR_Compiled_Unit* rest = emr->compiled_units()[2];
    ASSERT_EQ(rest->subsections().num_items(), 1u);
    // a.obj and b.obj cover .text 0..0x300, so the gap starts at 0x300 and is 0x1000 - 0x300 =
    // 0xD00 long.
    EXPECT_EQ(rest->subsections()[0]->_offset, 0x300u);
    EXPECT_EQ(rest->subsections()[0]->_size, 0xD00u);
    // 0x150 lies in b.obj's range 0x100..0x300. 0x400 lies in the default gap. Section 2 (.data)
    // has no unit at all.
    EXPECT_EQ(emr->find_compiled_unit(1, 0x150), b);
    EXPECT_EQ(emr->find_compiled_unit(1, 0x400), rest);
    EXPECT_EQ(emr->find_compiled_unit(2, 0), nullptr);
}

TEST_F(PeReaderTest, ModuleRecordForms) {
    ImageBuilder ib = basicImage();
    // The signature 0x4C48 with version 6 is expected below to give HL_32BIT and debug version 6.
    Bytes hll6 = sstModuleNB04("", {{1, 0, 0x10}, {2, 0, 8}}, 0x4C48, 0, 6);
    // A name of 256 characters in the 4-byte length form.
    hll6.resize(20);
    hll6.insert(hll6.end(), {0x80, 0x00, 0x01, 0x00});
    hll6.insert(hll6.end(), 256, 'n');
    put16(hll6, 2);
    put32(hll6, 0);
    put32(hll6, 8);
    NbDebugData nb;
    nb.version = "04";
    nb.subsections = {{kSstModule, 1, hll6},
                      {kSstModule, 2, sstModuleNB04("cv.obj", {{9, 0, 1}, {1, 4, 4}}, 0x5643)},
                      {kSstModule, 3, sstModuleNB04("odd.obj", {{1, 0, 1}}, 0x1234)},
                      {kSstModule, 4, sstModuleNB04("zero.obj", {{1, 8, 8}}, 0, 0, 3, 0)}};
    ib.addDebugBlock(nb.build());
    PE_Executable_Module_Reader* emr = pe(ib.build().bytes);
    ASSERT_NE(emr, nullptr);
    const List<const RDR_Compiled_Unit*>& units = emr->debug_compiled_units();
    ASSERT_EQ(units.num_items(), 4u);
    auto u = [&](unsigned i) { return static_cast<const PE_Compiled_Unit*>(units[i]); };
    // The 256-character name must come back whole from the long length form.
    EXPECT_EQ(u(0)->name(), std::string(256, 'n'));
    EXPECT_EQ(u(0)->debug_format(), PE_Compiled_Unit::HL_32BIT);
    EXPECT_EQ(u(0)->debug_version(), 6);
    ASSERT_EQ(u(0)->subsections().num_items(), 2u);
    EXPECT_EQ(u(0)->subsections()[1]->_section, emr->sections()[1]);
    EXPECT_EQ(u(1)->debug_format(), PE_Compiled_Unit::MS_32BIT);
    EXPECT_EQ(u(1)->debug_version(), 0x3430);
    ASSERT_EQ(u(1)->subsections().num_items(), 1u);
    EXPECT_EQ(u(1)->subsections()[0]->_name, "1");  // NB04 numbers the subsections made
    EXPECT_EQ(u(2)->debug_format(), PE_Compiled_Unit::Unknown);
    EXPECT_EQ(u(3)->debug_version(), 3);
    EXPECT_EQ(u(3)->subsections().num_items(), 1u);  // count 0 is read as 1
}

TEST_F(PeReaderTest, Exports) {
    ImageBuilder ib = basicImage();
    ib.file.characteristics |= kImageDll;
    ImageExports ex;
    ex.dllName = "mine.dll";
    uint32_t text = ib.sectionRva(0), data = ib.sectionRva(1);
    // Expected results show each name cut at its first '@' ("_Func@8" gives "_Func", "?cpp@@YAXXZ"
    // gives "?cpp"). The empty name is dropped, and "nowhere" points outside all sections.
    ex.entries = {{"_Func@8", text + 0x10}, {"plain", text + 0x20},  {"", text + 0x30},
                  {"var", data + 4},        {"nowhere", 0x00F00000}, {"?cpp@@YAXXZ", text}};
    // Storing the name strings in reverse order checks that the output order comes from sorting
    // the names, not from where the strings lie.
    ex.reverseStringOrder = true;
    ib.addExports(ex);
    BuiltImage img = ib.build();
    PE_Executable_Module_Reader* emr = pe(img.bytes, "mine.dll");
    ASSERT_NE(emr, nullptr);
    const List<const RDR_Link_Symbol*>& symbols = emr->export_symbols();
    std::vector<std::string> names;
    for (unsigned i = 0; i < symbols.num_items(); ++i) {
        const RDR_Link_Symbol* s = symbols[i];
        names.push_back(s->_mangled_name + "/" + std::to_string(s->_section->_id) + "/" + std::to_string(s->_offset));
        // All three name fields hold the cut name, and export symbols carry no size.
        EXPECT_EQ(s->_base_name, s->_mangled_name);
        EXPECT_EQ(s->_demangled_name, s->_mangled_name);
        EXPECT_EQ(s->_size, 0u);
    }
    // In name order, each name with its own function; "nowhere" lies in no section.
    EXPECT_EQ(names, (std::vector<std::string>{"?cpp/1/0", "_Func/1/16", "plain/1/32", "var/2/4"}));
    // The second call returns the same list object, so the export list is built once and kept.
    EXPECT_EQ(&emr->export_symbols(), &symbols);
    List<const RDR_Link_Symbol*> found;
    // Of the three lookups, exactly one adds a symbol: "plain", found through "PLAIN", so one of
    // the two flag values matches without regard to case. "var" lies in .data, not a code section.
    emr->find_export_symbols(found, "PLAIN", 0, Code_Section);
    emr->find_export_symbols(found, "PLAIN", 1, Code_Section);
    emr->find_export_symbols(found, "var", 1, Code_Section);
    ASSERT_EQ(found.num_items(), 1u);
    EXPECT_EQ(found[0]->_base_name, "plain");
}

TEST_F(PeReaderTest, DamagedExportTables) {
    ImageBuilder base = basicImage();
    uint32_t text = base.sectionRva(0);
    ImageExports ex;
    ex.entries = {{"a", text}, {"b", text + 1}};
    struct Case {
        const char* what;
        std::function<void(ImageExports&)> table;
        std::function<void(ImageBuilder&)> image;
        size_t symbols;
    };
    // No-op edits for cases that damage only the image or only the table.
    auto same = [](ImageExports&) {};
    auto keep = [](ImageBuilder&) {};
    std::vector<Case> cases = {
        {"intact", same, keep, 2},
        {"short raw data", same, [](ImageBuilder& ib) { ib.sections[2].sizeOfRawData = 0x100000; }, 0},
        {"name count past the data", [](ImageExports& e) { e.numberOfNames = 0xFFFFFFFF; }, keep, 2},
        {"ordinal past the functions", [](ImageExports& e) { e.numberOfFunctions = 1; }, keep, 1},
        {"tables before the section", [](ImageExports& e) { e.addressOfNames = 0x10; }, keep, 0},
        {"function table far away", [](ImageExports& e) { e.addressOfFunctions = 0x7FFFFFF0; }, keep, 0},
        {"directory in no section", same,
         [](ImageBuilder& ib) {
             // Data directory 0 is the export directory; an RVA in no section hides the table.
             ib.optional.dataDirectories[0] = ImageDataDirectory{0x900000, 40};
         },
         0},
        {"VirtualSize 0 hides the directory", same, [](ImageBuilder& ib) { ib.sections[2].virtualSize = 0; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case copies the base image and table so one case's damage never carries into the
        // next.
        ImageBuilder ib = base;
        ImageExports e = ex;
        c.table(e);
        ib.addExports(e);
        c.image(ib);
        PE_Executable_Module_Reader* emr = pe(ib.build().bytes);
        ASSERT_NE(emr, nullptr);
        EXPECT_EQ(emr->export_symbols().num_items(), c.symbols);
        modules.clear();
        RDR_Module::empty_file_cache();
    }
    // A name string without its NUL at the end of the section.
    ImageBuilder ib = base;
    ImageExports e;
    e.entries = {{"tail", text}};
    ib.addExports(e);
    ImageSection& edata = ib.sections.back();
    // Removes the last byte of the section, the end of the "tail" string.
    edata.data.pop_back();
    auto fill = edata.fill;
    // The builder's fill runs on the data one byte longer, as built, and the extra byte is taken
    // off again. This keeps the name string with nothing after it at the section's end.
    edata.fill = [fill](Bytes& d, uint32_t rva) {
        d.push_back(0);
        fill(d, rva);
        d.pop_back();
    };
    // The raw size follows the shortened data, so the string runs to the section's last byte; no
    // symbol is made from it.
    edata.sizeOfRawData = static_cast<uint32_t>(edata.data.size());
    PE_Executable_Module_Reader* emr = pe(ib.build().bytes);
    ASSERT_NE(emr, nullptr);
    EXPECT_EQ(emr->export_symbols().num_items(), 0u);
}

TEST_F(PeReaderTest, DamagedHeaders) {
    // Whatever follows the table is read as headers, as far as the file goes.
    constexpr unsigned kAsManyAsFit = ~0u;
    struct Case {
        const char* what;
        std::function<void(ImageBuilder&)> damage;
        std::function<void(Bytes&, const BuiltImage&)> patch;
        unsigned sections;
        bool exports;
    };
    auto none = [](Bytes&, const BuiltImage&) {};
    std::vector<Case> cases = {
        {"intact", [](ImageBuilder&) {}, none, 3, true},
        {"optional header without directories", [](ImageBuilder& ib) { ib.file.sizeOfOptionalHeader = 96; }, none, 3,
         false},
        {"directories not declared", [](ImageBuilder& ib) { ib.optional.numberOfRvaAndSizes = 0; }, none, 3, false},
        {"optional header size 0", [](ImageBuilder& ib) { ib.file.sizeOfOptionalHeader = 0; }, none, 0, false},
        {"PE32+", [](ImageBuilder& ib) { ib.optional.magic = 0x20B; }, none, 0, false},
        {"more sections than the file holds", [](ImageBuilder& ib) { ib.file.numberOfSections = 0xFFFF; }, none,
         kAsManyAsFit, true},
        {"file cut in the section table", [](ImageBuilder&) {},
         [](Bytes& b, const BuiltImage& img) { b.resize(img.sectionTableOffset + 40 + 20); }, 1, false},
        {"file cut in the optional header", [](ImageBuilder&) {},
         [](Bytes& b, const BuiltImage& img) { b.resize(img.optionalHeaderOffset + 50); }, 0, false},
        {"file cut in the file header", [](ImageBuilder&) {},
         [](Bytes& b, const BuiltImage& img) { b.resize(img.fileHeaderOffset + 10); }, 0, false},
        {"sections past 4 GiB",
         [](ImageBuilder& ib) {
             // Start 0xFFFFF000 plus size 0x2000 passes 4 GiB, yet all three sections and the
             // exports are still read.
             ib.sections[0].virtualAddress = 0xFFFFF000;
             ib.sections[0].virtualSize = 0x2000;
         },
         none, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBuilder ib = basicImage();
        ImageExports ex;
        // The export points at the start of .data, a section that every intact case keeps.
        ex.entries = {{"f", ib.sectionRva(1)}};
        ib.addExports(ex);
        c.damage(ib);
        BuiltImage img = ib.build();
        c.patch(img.bytes, img);
        PE_Executable_Module_Reader* emr = pe(img.bytes);
        ASSERT_NE(emr, nullptr);
        if (c.sections == kAsManyAsFit)
            EXPECT_LE(emr->sections().num_items(), (img.bytes.size() - img.sectionTableOffset) / 40);
        else
            EXPECT_EQ(emr->sections().num_items(), c.sections);
        EXPECT_EQ(emr->export_symbols().num_items() != 0, c.exports);
        // Building default units on damaged headers must complete; the result is not checked.
        emr->compiled_units();
        modules.clear();
        RDR_Module::empty_file_cache();
    }
}

TEST_F(PeReaderTest, DefaultUnitsPerCodeSection) {
    ImageBuilder ib;
    ib.addSection(".text", kText, Bytes(0x1000, 0));
    ib.addSection(".data", kData, Bytes(0x10, 0));
    ib.addSection("CODE2", kText, Bytes(0x20, 0));
    PE_Executable_Module_Reader* emr = pe(ib.build().bytes, "APP.EXE");
    ASSERT_NE(emr, nullptr);
    // Each code section gets its own default unit named by its section id; .data (id 2) gets none.
    EXPECT_EQ(unitNames(emr->compiled_units()), (std::vector<std::string>{"APP.EXE:1", "APP.EXE:3"}));
    EXPECT_EQ(emr->compiled_units()[1]->subsections()[0]->_size, 0x20u);
    // Subsections are numbered within their unit, so the unit for CODE2 names its only subsection
    // "1".
    EXPECT_EQ(emr->compiled_units()[1]->subsections()[0]->_name, "1");
    EXPECT_FALSE(emr->compiled_units()[0]->has_debug_information());

    // A debug subsection in the middle leaves two gaps; one covering a whole section leaves none.
    ImageBuilder ib2 = ib;
    NbDebugData nb;
    // mid.obj covers .text 0x100..0x200 and all 0x20 bytes of CODE2. That leaves .text gaps of
    // 0..0x100 and 0x200..0x1000 (size 0xE00), and nothing of CODE2, so APP2.EXE:3 disappears.
    nb.subsections = {{kSstModule9, 1, sstModuleNB09("mid.obj", {{1, 0x100, 0x100}, {3, 0, 0x20}})}};
    ib2.addDebugDirectory({{2, nb.build()}});
    emr = pe(ib2.build().bytes, "APP2.EXE");
    ASSERT_NE(emr, nullptr);
    EXPECT_EQ(unitNames(emr->compiled_units()), (std::vector<std::string>{"mid.obj", "APP2.EXE:1"}));
    const List<const RDR_Subsection*>& gaps = emr->compiled_units()[1]->subsections();
    ASSERT_EQ(gaps.num_items(), 2u);
    EXPECT_EQ(gaps[0]->_offset, 0u);
    EXPECT_EQ(gaps[0]->_size, 0x100u);
    EXPECT_EQ(gaps[1]->_name, "2");
    EXPECT_EQ(gaps[1]->_offset, 0x200u);
    EXPECT_EQ(gaps[1]->_size, 0xE00u);
}

// A subsection that starts inside a gap and runs past its end cuts the gap
// where it starts and takes nothing from the gaps after it; one that starts
// in code already covered changes nothing.
TEST_F(PeReaderTest, SubsectionsRunningPastAGapOrInCoveredCode) {
    ImageBuilder ib;
    ib.addSection(".text", kText, Bytes(0x1000, 0));
    NbDebugData nb;
    // mid.obj takes .text 0x100..0x200, splitting the section into gaps 0..0x100 and
    // 0x200..0x1000.
    nb.subsections = {{kSstModule9, 1, sstModuleNB09("mid.obj", {{1, 0x100, 0x100}})},
                      {kSstModule9, 2, sstModuleNB09("past.obj", {{1, 0x80, 0x200}})},
                      {kSstModule9, 3, sstModuleNB09("covered.obj", {{1, 0x180, 0x10}, {1, 0x90, 0x8}})}};
    ib.addDebugDirectory({{2, nb.build()}});
    PE_Executable_Module_Reader* emr = pe(ib.build().bytes, "GAPS.EXE");
    ASSERT_NE(emr, nullptr);
    EXPECT_EQ(unitNames(emr->compiled_units()),
              (std::vector<std::string>{"mid.obj", "past.obj", "covered.obj", "GAPS.EXE:1"}));
    const List<const RDR_Subsection*>& gaps = emr->compiled_units()[3]->subsections();
    ASSERT_EQ(gaps.num_items(), 2u);
    EXPECT_EQ(gaps[0]->_offset, 0u);
    EXPECT_EQ(gaps[0]->_size, 0x80u);
    EXPECT_EQ(gaps[1]->_offset, 0x200u);
    EXPECT_EQ(gaps[1]->_size, 0xE00u);
}

// An NB09 module record whose segment count is 0 still reads one segment record.
TEST_F(PeReaderTest, Nb09ModuleRecordOfSegmentCountZero) {
    ImageBuilder ib = basicImage();
    NbDebugData nb;
    // Signature 0x5643 with a segment count of 0.
    nb.subsections = {{kSstModule9, 1, sstModuleNB09("zero.obj", {{1, 0x10, 0x20}}, 0x5643, 0)}};
    ib.addDebugDirectory({{2, nb.build()}});
    PE_Executable_Module_Reader* emr = pe(ib.build().bytes);
    ASSERT_NE(emr, nullptr);
    const List<const RDR_Compiled_Unit*>& units = emr->debug_compiled_units();
    ASSERT_EQ(units.num_items(), 1u);
    EXPECT_EQ(units[0]->name(), "zero.obj");
    ASSERT_EQ(units[0]->subsections().num_items(), 1u);
    const RDR_Subsection* s = units[0]->subsections()[0];
    EXPECT_EQ(s->_section, emr->get_section(1));
    EXPECT_EQ(s->_offset, 0x10u);
    EXPECT_EQ(s->_size, 0x20u);
    EXPECT_EQ(s->_name, "1");
}

TEST_F(PeReaderTest, ModuleNameFromAFileHandle) {
    ImageBuilder ib = basicImage();
    ImageExports ex;
    ex.dllName = "MixedCase.dll";
    // The export RVA 0x1000 is not checked by get_module_name; only the DLL name is used.
    ex.entries = {{"f", 0x1000}};
    ib.addExports(ex);
    std::string withExports = write("with.dll", ib.build().bytes);
    std::string without = write("without.dll", basicImage().build().bytes);
    ImageBuilder pe64 = ib;
    pe64.optional.magic = 0x20B;
    std::string plus = write("plus.dll", pe64.build().bytes);
    std::string text = write("text.txt", Bytes(300, 'x'));
    // Opens the file and passes its handle to get_module_name; n keeps "unchanged" whenever no
    // name is found.
    auto name = [](const std::string& file) {
        std::string n = "unchanged";
#ifdef _WIN32
        void* h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        NT_Module::get_module_name(h, n);
        CloseHandle(h);
#else
        int fd = ::open(file.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        // Off Windows the file descriptor is passed through the same void* parameter.
        NT_Module::get_module_name(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), n);
        ::close(fd);
#endif
        return n;
    };
    // The name comes from the export table's DLL name, uppercased.
    EXPECT_EQ(name(withExports), "MIXEDCASE.DLL");
    // Images without exports, PE32+ images and non-image files all leave the name untouched.
    EXPECT_EQ(name(without), "unchanged");
    EXPECT_EQ(name(plus), "unchanged");
    EXPECT_EQ(name(text), "unchanged");
    // Headers that the module reader would not recognise as an image: no
    // name either (the handle's file is no PE image).
    const BuiltImage sound = ib.build();
    Bytes noMz = sound.bytes, noPe = sound.bytes;
    // Changing the second byte of the file's first signature, or of the signature at peOffset,
    // makes the file no image.
    noMz[1] = 'X';
    noPe[sound.peOffset + 1] = 'X';
    EXPECT_EQ(name(write("nomz.dll", noMz)), "unchanged");
    EXPECT_EQ(name(write("nope.dll", noPe)), "unchanged");
    // A name at the very end of the file, shorter than the 260 bytes read.
    Bytes tail = ib.build().bytes;
    EXPECT_EQ(name(write("tail.dll", tail)), "MIXEDCASE.DLL");
}

namespace {
// All three name forms are set to the same string; size and offset stay at their defaults.
RDR_Link_Symbol symbol(const std::string& name, const RDR_Section* section) {
    RDR_Link_Symbol s;
    s._mangled_name = s._demangled_name = s._base_name = name;
    s._section = section;
    return s;
}
}  // namespace

TEST_F(PeReaderTest, MainLinkSymbol) {
    PE_Executable_Module_Reader* emr = pe(basicImage().build().bytes);
    ASSERT_NE(emr, nullptr);
    const RDR_Section* text = emr->sections()[0];
    const RDR_Section* data = emr->sections()[1];
    // Among "main" and two "WinMain" symbols, WinMain is preferred, and only the copy in .text
    // counts.
    SymbolUnit both(*emr, {symbol("main", text), symbol("WinMain", data), symbol("WinMain", text)});
    ASSERT_NE(emr->main_link_symbol(both), nullptr);
    EXPECT_EQ(emr->main_link_symbol(both)->_base_name, "WinMain");
    EXPECT_EQ(emr->main_link_symbol(both)->_section, text);
    // "MAIN" in .text wins over "main" in .data, so the match ignores case and symbols in data
    // sections are passed over.
    SymbolUnit upper(*emr, {symbol("MAIN", text), symbol("main", data)});
    EXPECT_EQ(emr->main_link_symbol(upper)->_base_name, "MAIN");
    // "_main" is not accepted, and neither is a main with no section.
    SymbolUnit none(*emr, {symbol("_main", text), symbol("main", nullptr)});
    EXPECT_EQ(emr->main_link_symbol(none), nullptr);
    // The base reader knows no WinMain.
    RDR_Executable_Module_Reader base(emr->module(), nullptr);
    EXPECT_EQ(base.main_link_symbol(both)->_base_name, "main");
    EXPECT_EQ(both.function_entries().num_items(), 2u);
}

TEST_F(PeReaderTest, ExportsInOverlappingSections) {
    // A damaged table: the first section in table order that holds the RVA wins.
    ImageBuilder ib;
    ImageSection inner;
    inner.name = "INNER";
    inner.characteristics = kText;
    inner.data = Bytes(0x10, 0);
    // INNER spans 0x2000..0x2100 and is added first. OUTER spans 0x1000..0x4000 and contains it.
    inner.virtualAddress = 0x2000;
    inner.virtualSize = 0x100;
    ImageSection outer = inner;
    outer.name = "OUTER";
    outer.virtualAddress = 0x1000;
    outer.virtualSize = 0x3000;
    ib.addSection(inner);
    ib.addSection(outer);
    ImageSection empty = inner;
    empty.name = "EMPTY";
    // EMPTY sits at 0x2080 inside both but has size 0.
    empty.virtualAddress = 0x2080;
    empty.virtualSize = 0;
    empty.data.clear();
    ib.addSection(empty);
    ImageExports ex;
    ex.entries = {{"a", 0x1800}, {"b", 0x2010}, {"c", 0x2100}, {"d", 0x3FFF}, {"e", 0x4000}, {"f", 0x2080}};
    ib.addExports(ex);
    // The export section is moved to 0x9000 so it overlaps none of the test sections.
    ib.sections.back().virtualAddress = 0x9000;
    PE_Executable_Module_Reader* emr = pe(ib.build().bytes);
    ASSERT_NE(emr, nullptr);
    std::vector<std::string> got;
    for (unsigned i = 0; i < emr->export_symbols().num_items(); ++i) {
        const RDR_Link_Symbol* s = emr->export_symbols()[i];
        got.push_back(s->_base_name + ":" + s->_section->_name + "+" + std::to_string(s->_offset));
    }
    EXPECT_EQ(got,
              (std::vector<std::string>{"a:OUTER+2048", "b:INNER+16", "c:OUTER+4352", "d:OUTER+12287", "f:INNER+128"}));
}

TEST_F(PeReaderTest, RepeatedModuleRecordsAreReadWithinTheFileSize) {
    // 400 units whose directory entries all name one record of 1000 segments.
    std::vector<NbSegment> segments(1000, NbSegment{1, 0, 4});
    NbDebugData nb;
    nb.subsections = {{kSstModule9, 1, sstModuleNB09("big.obj", segments)}};
    for (uint16_t m = 2; m <= 400; ++m) {
        // Each added entry gets no bytes of its own and instead points at the first record's
        // offset and size. All 400 units therefore read the same 1000-segment record.
        NbSubsection again(kSstModule9, m, Bytes());
        again.offset = 8;
        again.size = static_cast<uint32_t>(nb.subsections[0].bytes.size());
        nb.subsections.push_back(again);
    }
    ImageBuilder ib = basicImage();
    ib.addDebugDirectory({{2, nb.build()}});
    Bytes image = ib.build().bytes;
    PE_Executable_Module_Reader* emr = pe(image);
    ASSERT_NE(emr, nullptr);
    size_t subsections = 0, named = 0;
    const List<const RDR_Compiled_Unit*>& units = emr->debug_compiled_units();
    for (unsigned i = 0; i < units.num_items(); ++i) {
        subsections += units[i]->subsections().num_items();
        named += units[i]->name() == "big.obj";
    }
    // At least the first unit keeps the record's name.
    EXPECT_GE(named, 1u);
    // The total number of segments read across all units is bounded by the file size over 12, so
    // repeated records cannot multiply the work past what the file holds.
    EXPECT_LE(subsections, image.size() / 12);
}
