// Reader operations that hosts outside this system use and none of its own
// programs calls: the data directory search on an open image file, the PE
// reader's library links, and the searches over a reader's compiled units.
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "rdr_fixture.hpp"

using namespace testsupport;

using ExportedReaderOps = RdrTest;

namespace {

// image_directory_offset through a handle of the open file.
unsigned long directoryOffset(const std::string& file, unsigned long index, unsigned char header[40]) {
#ifdef _WIN32
    void* h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    const unsigned long offset = PE_Executable_Module_Reader::image_directory_offset(h, index, header);
    CloseHandle(h);
#else
    const int fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    const unsigned long offset = PE_Executable_Module_Reader::image_directory_offset(
        reinterpret_cast<void*>(static_cast<intptr_t>(fd)), index, header);
    ::close(fd);
#endif
    return offset;
}

RDR_Link_Symbol symbol(const std::string& name, const RDR_Section* section) {
    RDR_Link_Symbol s;
    s._base_name = name;
    s._mangled_name = "_" + name;
    s._section = section;
    return s;
}

// A reader whose compiled units the test gives.
class UnitsReader : public RDR_Executable_Module_Reader {
public:
    explicit UnitsReader(RDR_Module& module) : RDR_Executable_Module_Reader(module, nullptr) {}
    const List<const RDR_Compiled_Unit*>& compiled_units() const override { return units; }
    List<const RDR_Compiled_Unit*> units;
};

}  // namespace

// The file offset of a data directory and the header of the section that
// holds it; 0, and the header untouched, without one.
TEST_F(ExportedReaderOps, ImageDirectoryOffsetOfAnOpenFile) {
    ImageBuilder ib = codeAndData();
    ImageExports ex;
    ex.dllName = "dir.dll";
    ex.entries = {{"f", ib.sectionRva(0)}};
    const size_t edata = ib.addExports(ex);
    const size_t debug = ib.addDebugBlock(Bytes(64, 7));
    const BuiltImage img = ib.build();
    ImageBuilder pe64 = ib;
    pe64.optional.magic = 0x20B;
    const std::string files[] = {write("dir.dll", img.bytes), write("plus.dll", pe64.build().bytes),
                                 write("text.txt", Bytes(300, 'x'))};
    struct Case {
        size_t file;
        unsigned long index;
        unsigned long offset;  // 0: none
        size_t section;
    };
    for (const Case& c : {Case{0, 0, img.exportDirectoryOffset, edata}, Case{0, 6, img.sectionFileOffset[debug], debug},
                          Case{0, 1, 0, 0}, Case{0, 16, 0, 0}, Case{1, 0, 0, 0}, Case{2, 0, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.file) + " directory " + std::to_string(c.index));
        unsigned char header[40];
        std::memset(header, 0xEE, sizeof header);
        const unsigned long offset = directoryOffset(files[c.file], c.index, header);
        EXPECT_EQ(offset, c.offset);
        const Bytes expected = c.offset ? Bytes(img.bytes.begin() + img.sectionHeaderOffset[c.section],
                                                img.bytes.begin() + img.sectionHeaderOffset[c.section] + 40)
                                        : Bytes(40, 0xEE);
        EXPECT_EQ(Bytes(header, header + 40), expected);
    }
    ASSERT_NE(img.exportDirectoryOffset, 0u);
}

// A PE image keeps no library links: the list is empty, and the same one.
TEST_F(ExportedReaderOps, LibraryLinksOfAPeImage) {
    PE_Executable_Module_Reader* emr = pe(codeAndData().build().bytes);
    ASSERT_NE(emr, nullptr);
    EXPECT_TRUE(emr->library_links().is_empty());
    EXPECT_EQ(&emr->library_links(), &emr->library_links());
}

// The default units of an image without debug data cover its code sections;
// each address finds the subsection that holds it, by section id or object.
TEST_F(ExportedReaderOps, FindSubsectionOfTheDefaultUnits) {
    PE_Executable_Module_Reader* emr = pe(codeAndData().build().bytes);
    ASSERT_NE(emr, nullptr);
    const List<const RDR_Compiled_Unit*>& units = emr->compiled_units();
    ASSERT_EQ(units.num_items(), 2u);
    struct Case {
        unsigned section;
        uint32_t offset;
        int unit;  // -1: none
    };
    for (const Case& c : {Case{1, 0, 0}, Case{1, 0xFFF, 0}, Case{1, 0x1000, -1}, Case{2, 0x10, -1}, Case{3, 0, 1},
                          Case{3, 0xFF, 1}, Case{3, 0x100, -1}, Case{4, 0, -1}}) {
        SCOPED_TRACE(std::to_string(c.section) + ":" + std::to_string(c.offset));
        const RDR_Section* section = emr->get_section(c.section);
        for (unsigned u = 0; u < units.num_items(); ++u) {
            const RDR_Subsection* byId = units[u]->find_subsection(c.section, c.offset);
            EXPECT_EQ(byId, units[u]->find_subsection(section, c.offset));
            if (static_cast<int>(u) != c.unit) {
                EXPECT_EQ(byId, nullptr) << "unit " << u;
                continue;
            }
            ASSERT_NE(byId, nullptr);
            EXPECT_EQ(byId->_section, section);
            EXPECT_LE(byId->_offset, c.offset);
            EXPECT_GT(byId->_offset + byId->_size, c.offset);
        }
    }
    RDR_Section copy = *emr->get_section(1);  // the same id, another object: only the id form finds it
    EXPECT_EQ(units[0]->find_subsection(&copy, 0x10), nullptr);
}

// The link symbols of every unit of the reader with that base name, in unit
// order, of the sections the mask selects, with or without regard to case.
TEST_F(ExportedReaderOps, FindLinkSymbolsOverTheUnits) {
    PE_Executable_Module_Reader* image = pe(codeAndData().build().bytes);
    ASSERT_NE(image, nullptr);
    const RDR_Section* text = image->sections()[0];
    const RDR_Section* data = image->sections()[1];
    UnitsReader emr(image->module());
    SymbolUnit first(emr, {symbol("Run", text), symbol("run", data), symbol("stop", text)});
    SymbolUnit second(emr, {symbol("RUN", text), symbol("run", nullptr), symbol("run", text)});
    emr.units.append(&first);
    emr.units.append(&second);
    struct Case {
        const char* name;
        unsigned caseSensitive;
        unsigned mask;
        std::vector<const RDR_Link_Symbol*> found;
    };
    const auto& a = first.link_symbols();
    const auto& b = second.link_symbols();
    for (const Case& c :
         {Case{"run", 1, Code_Section, {b[2]}}, Case{"run", 0, Code_Section, {a[0], b[0], b[2]}},
          Case{"run", 1, Data_Section, {a[1]}}, Case{"RUN", 0, Code_Section | Data_Section, {a[0], a[1], b[0], b[2]}},
          Case{"stop", 1, Data_Section, {}}, Case{"ru", 0, Code_Section, {}}}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.caseSensitive) + " " + std::to_string(c.mask));
        List<const RDR_Link_Symbol*> out;
        emr.find_link_symbols(out, c.name, c.caseSensitive, c.mask);
        std::vector<const RDR_Link_Symbol*> got;
        for (unsigned i = 0; i < out.num_items(); ++i) got.push_back(out[i]);
        EXPECT_EQ(got, c.found);
    }
}
