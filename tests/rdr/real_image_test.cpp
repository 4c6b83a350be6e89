// Real images read the way independent tools read them: the cross
// toolchain's own program and DLL, and Wine's i386 system DLLs.  Natively
// sections, entry points and exports are compared with objdump; under Wine
// the same images are read and named through real file handles.
#include <cstdio>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "mirlib/cul_location.hpp"
#include "host_tools.hpp"
#include "rdr_fixture.hpp"

namespace {

// Only the images under this folder that exist are used, so a host without Wine simply reads fewer
// images.
const char* kWineDlls = "/usr/lib/i386-linux-gnu/wine/i386-windows";

// The path of a sample image in the KX_RDR_IMAGES folder, or empty when that macro is undefined;
// callers treat empty as "no such sample".
std::string imagePath(const std::string& name) {
#ifdef KX_RDR_IMAGES
    return std::string(KX_RDR_IMAGES) + "/" + name;
#else
    return "";
#endif
}

// Samples come before Wine DLLs, and each is kept only if the file exists; an empty list makes
// ReadLikeObjdump skip.
std::vector<std::string> realImages() {
    std::vector<std::string> out;
    for (const char* name : {"sample.exe", "sample_stripped.exe", "sample.dll"}) {
        std::string p = imagePath(name);
        if (!p.empty() && std::filesystem::exists(p)) out.push_back(p);
    }
    for (const char* name : {"kernel32.dll", "ntdll.dll", "user32.dll", "msvcrt.dll", "advapi32.dll"}) {
        std::string p = std::string(kWineDlls) + "/" + name;
        if (std::filesystem::exists(p)) out.push_back(p);
    }
    return out;
}

#ifndef _WIN32
// What objdump says of an image.
struct Dump {
    uint32_t imageBase = 0, entry = 0;
    struct Section {
        std::string name;
        uint32_t size, vma;
    };
    std::vector<Section> sections;
    std::vector<uint32_t> eat;                            // export address table
    std::vector<std::pair<uint32_t, std::string>> names;  // (index into eat, name) in name-pointer order
};

// Parses objdump's text with a small state machine. A header line switches the part being read, a
// blank line ends the two export tables, and ImageBase and AddressOfEntryPoint are picked up on
// any line. Every number is read as hex.
Dump objdump(const std::string& file) {
    Dump d;
    std::istringstream in(runTool("i686-w64-mingw32-objdump -p -h '" + file + "' 2>/dev/null"));
    std::string line;
    enum { None, Sections, Eat, Names } part = None;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "ImageBase") words >> std::hex >> d.imageBase;
        if (first == "AddressOfEntryPoint") words >> std::hex >> d.entry;
        // Section rows are the lines whose first word starts with a digit (the Idx column), read
        // as name, size, then VMA in objdump's column order.
        if (line.rfind("Idx Name", 0) == 0) {
            part = Sections;
            continue;
        }
        if (line.rfind("Export Address Table -- Ordinal Base", 0) == 0) {
            part = Eat;
            continue;
        }
        if (line.rfind("[Ordinal/Name Pointer] Table", 0) == 0) {
            part = Names;
            continue;
        }
        // A blank line leaves the section part open, so section rows split by blank lines are
        // still read.
        if (line.empty()) {
            if (part == Eat || part == Names) part = None;
            continue;
        }
        if (part == Sections && std::isdigit(static_cast<unsigned char>(first[0]))) {
            Dump::Section s;
            words >> s.name >> std::hex >> s.size >> s.vma;
            d.sections.push_back(s);
        } else if (part == Eat && first.rfind("[", 0) == 0) {
            // "[   0] +base[   1] 14bd Export RVA"
            size_t close = line.find("] ", line.find("+base"));
            // In the sample line the text after the "] " that follows "+base" starts with the RVA,
            // so 14bd is read as 0x14bd.
            std::istringstream rest(line.substr(close + 2));
            uint32_t rva = 0;
            rest >> std::hex >> rva;
            d.eat.push_back(rva);
        } else if (part == Names && first.rfind("[", 0) == 0) {
            // The bracketed number indexes eat, and the name starts two characters past ']' (after
            // "] ").
            size_t open = line.find('['), close = line.find(']');
            uint32_t index = static_cast<uint32_t>(std::stoul(line.substr(open + 1, close - open - 1)));
            d.names.emplace_back(index, line.substr(close + 2));
        }
    }
    return d;
}
#endif

}  // namespace

using RealImageTest = RdrTest;

// Each real image must open as PE with at least one code section and some compiled units.
// Natively, when objdump is installed, its image base, section table, entry point and named
// exports must match what the reader gives.
TEST_F(RealImageTest, ReadLikeObjdump) {
    std::vector<std::string> images = realImages();
    if (images.empty()) GTEST_SKIP() << "no sample images and no Wine DLLs under " << kWineDlls;
#ifndef _WIN32
    bool haveObjdump = haveTool("i686-w64-mingw32-objdump");
#endif
    for (const std::string& file : images) {
        SCOPED_TRACE(file);
        RDR_Module& m = module(file);
        auto* emr = dynamic_cast<PE_Executable_Module_Reader*>(m.executable_module_reader());
        ASSERT_NE(emr, nullptr);
        const List<const RDR_Section*>& sections = emr->sections();
        ASSERT_GT(sections.num_items(), 0u);
        bool hasCode = false;
        for (unsigned i = 0; i < sections.num_items(); ++i) hasCode |= sections[i]->_type == Code_Section;
        EXPECT_TRUE(hasCode);
        // Every unit of a real image is a default unit here: none carries NB debug data.
        EXPECT_EQ(emr->debug_compiled_units().num_items(), 0u);
        EXPECT_GT(emr->compiled_units().num_items(), 0u);
        // The reader lists the DLL's exports in exactly this order.
        if (file.find("sample.dll") != std::string::npos) {
            std::vector<std::string> names;
            for (unsigned i = 0; i < emr->export_symbols().num_items(); ++i)
                names.push_back(emr->export_symbols()[i]->_mangled_name);
            EXPECT_EQ(names, (std::vector<std::string>{"SampleTwice", "sample_add", "sample_counter"}));
            EXPECT_TRUE(emr->is_shared_library());
        }
        if (file.find("sample_stripped") != std::string::npos) {
            EXPECT_TRUE(emr->is_stripped());
        }
#ifndef _WIN32
        // Without the cross objdump only the checks above run for this image.
        if (!haveObjdump) continue;
        Dump d = objdump(file);
        EXPECT_EQ(emr->image_base(), d.imageBase);
        ASSERT_EQ(sections.num_items(), d.sections.size());
        for (unsigned i = 0; i < sections.num_items(); ++i) {
            const RDR_Section& s = *sections[i];
            if (s._name.rfind("/", 0) != 0) {  // "/4": a long name
                EXPECT_EQ(s._name, d.sections[i].name);
            }
            EXPECT_EQ(s._size, d.sections[i].size) << s._name;
            EXPECT_EQ(s._virtual_location, d.sections[i].vma) << s._name;
        }
        // The entry point is a section id and offset. Adding the section's _offset gives the RVA
        // that objdump prints as AddressOfEntryPoint.
        const CUL_Relocatable_Location* entry = emr->entry_point();
        // A zero AddressOfEntryPoint must come back as no entry point at all.
        if (d.entry == 0) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            const RDR_Section* s = emr->get_section(entry->section_id());
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->_offset + static_cast<unsigned>(entry->section_offset()), d.entry);
        }
        // Exports: each name with the function its own ordinal names.
        std::vector<std::string> expected, actual;
        // Each name's RVA is taken from eat at that name's own index, and only RVAs inside a
        // section are expected. The name is cut at '@' and the RVA is written in decimal:
        // "sample_add" at 0x14bd becomes "sample_add@5309".
        for (const auto& [index, name] : d.names) {
            ASSERT_LT(index, d.eat.size());
            uint32_t rva = d.eat[index];
            const RDR_Section* in = nullptr;
            for (unsigned i = 0; i < sections.num_items() && !in; ++i)
                if (rva >= sections[i]->_offset && rva - sections[i]->_offset < sections[i]->_size) in = sections[i];
            if (in) expected.push_back(name.substr(0, name.find('@')) + "@" + std::to_string(rva));
        }
        const List<const RDR_Link_Symbol*>& exports = emr->export_symbols();
        // The reader's exports rebuilt the same way (section _offset plus symbol offset gives the
        // RVA). The lists are compared in order, so the reader must keep objdump's name-pointer
        // order.
        for (unsigned i = 0; i < exports.num_items(); ++i)
            actual.push_back(exports[i]->_mangled_name + "@" +
                             std::to_string(exports[i]->_section->_offset + exports[i]->_offset));
        EXPECT_EQ(actual, expected);
        if (file.find("kernel32") != std::string::npos) {
            EXPECT_GT(actual.size(), 500u);
        }
#endif
        // Frees the modules and the file cache after each image, so a file is not left open while
        // the next one is read.
        modules.clear();
        RDR_Module::empty_file_cache();
    }
}

#ifdef _WIN32
// get_module_name must name a module from an open file handle: the upper-case DLL name for the
// sample and Wine's kernel32, and also for this process's own mirlib.dll.
TEST_F(RealImageTest, ModuleNamesFromRealHandles) {
    struct Case {
        std::string file, name;
    };
    std::vector<Case> cases;
    if (!imagePath("sample.dll").empty()) cases.push_back({imagePath("sample.dll"), "SAMPLE.DLL"});
    std::string k32 = std::string(kWineDlls) + "/kernel32.dll";
    if (std::filesystem::exists(k32)) cases.push_back({k32, "KERNEL32.DLL"});
    if (cases.empty()) GTEST_SKIP() << "no images";
    for (const Case& c : cases) {
        HANDLE h = CreateFileA(c.file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.file;
        // Seeding with a known value shows whether get_module_name wrote anything.
        std::string name = "unchanged";
        NT_Module::get_module_name(h, name);
        CloseHandle(h);
        EXPECT_EQ(name, c.name);
    }
    // The handle of a DLL that this process loaded.
    char path[MAX_PATH];
    // mirlib.dll is loaded by this process, so its real file can be reopened through
    // GetModuleFileNameA.
    HMODULE self = GetModuleHandleA("mirlib.dll");
    ASSERT_NE(self, nullptr);
    ASSERT_GT(GetModuleFileNameA(self, path, MAX_PATH), 0u);
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string name;
    NT_Module::get_module_name(h, name);
    CloseHandle(h);
#ifdef _WIN64
    // This build's own DLLs are PE32+, which is not read as PE32: the name stays as it was.
    EXPECT_EQ(name, "");
#else
    EXPECT_EQ(name, "MIRLIB.DLL");
#endif
}
#endif
