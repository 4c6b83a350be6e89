/*
 * Tests NT_File_System on six things: name splitting, the directory lists it passes to the
 * platform file search, lookups of real files, relative lookups along a tree path, loading of
 * libraries and message modules, and reading source files with line endings made uniform. Platform
 * services are replaced by test doubles through ScopedService objects that hand a double to the
 * platform's setter. Tests that install none use the real services. Found names pass through
 * comparable(), so the same expectations hold on Windows, where found names come upper-cased, and
 * on other platforms.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mirlib/cul_product.hpp"
#include "mirlib/nt_file_system.hpp"
#include "platform/dbcs.hpp"
#include "platform/dynlib.hpp"
#include "platform/filesearch.hpp"
#include "platform/msgmodule.hpp"
#include "testsupport/numbered_name.hpp"
#include "testsupport/platform_doubles.hpp"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

using ScopedDynamicLibraries = testsupport::ScopedService<platform::DynamicLibraries, &platform::setDynamicLibraries>;
using ScopedFileSearch = testsupport::ScopedService<platform::FileSearch, &platform::setFileSearch>;
using ScopedDbcs = testsupport::ScopedService<platform::DbcsInfo, &platform::setDbcsInfo>;
using ScopedMessageModules = testsupport::ScopedService<platform::MessageModules, &platform::setMessageModules>;

// A file name in the form to compare: on Windows names ignore case and
// either separator (found names come upper-cased, with the system's
// separators); elsewhere the name must match exactly.
std::string comparable(std::string name) {
#ifdef _WIN32
    // Slashes become backslashes and letters become upper case. A backslash that follows another
    // is dropped, so "a//b" and "A\\B" compare equal.
    std::string out;
    for (char c : name) {
        c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == '\\' && !out.empty() && out.back() == '\\') continue;
        out += c;
    }
    return out;
#else
    return name;
#endif
}

#ifdef _WIN32
// Found names are reported upper-cased on Windows.
bool reportedUpperCased(const std::string& name) {
    // Only ASCII lower-case letters make the name fail; any other byte passes.
    for (char c : name) {
        if (c >= 'a' && c <= 'z') return false;
    }
    return true;
}
#endif

// Drives and their current folders, otherwise the real search.
class DriveFileSearch : public platform::FileSearch {
public:
    // Records each request as "path|name", with "<default>" when no path is given, and finds
    // nothing. A test can then read from searches which directory lists were asked for and in what
    // order.
    std::optional<std::string> searchPath(const std::optional<std::string>& path,
                                          const std::string& name) const override {
        searches.push_back(path.value_or("<default>") + "|" + name);
        return std::nullopt;
    }
    bool canOpenForReading(const std::string&) const override { return true; }
    // A drive missing from drives has no current folder, which leaves a drive-relative name such
    // as "D:APP.EXE" with just "D:" as its directory.
    std::optional<std::string> currentDirectoryOfDrive(char drive) const override {
        auto it = drives.find(drive);
        if (it == drives.end()) return std::nullopt;
        return it->second;
    }
    bool namesIgnoreCase() const override { return true; }
    std::map<char, std::string> drives;
    mutable std::vector<std::string> searches;
};

// Each row gives one name and the expected results of five name operations, and out starts as junk
// so each operation must replace it. "C:APP.EXE" takes the current folder of drive C, "C:\\WORK",
// as its directory. A dot inside a folder is not an extension, so "dir.d/file" has none.
// make_name_load_module upper-cases the base and adds ".DLL" only when it has no extension.
TEST(NtFileSystem, NameOperations) {
    DriveFileSearch search;
    search.drives['C'] = "C:\\WORK";
    ScopedFileSearch scoped(search);
    NT_File_System fs;
    struct Case {
        const char* name;
        const char* base;
        const char* directory;
        const char* extension;
        const char* root;
        const char* loadModule;
    } cases[] = {
        {"A/B\\C.DLL", "C.DLL", "A/B\\", ".DLL", "C", "C.DLL"},
        {"C:APP.EXE", "APP.EXE", "C:\\WORK", ".EXE", "APP", "APP.EXE"},
        {"c:app.exe", "app.exe", "C:\\WORK", ".exe", "app", "APP.EXE"},
        {"D:APP.EXE", "APP.EXE", "D:", ".EXE", "APP", "APP.EXE"},
        {"C:\\DIR\\X.EXE", "X.EXE", "C:\\DIR\\", ".EXE", "X", "X.EXE"},
        {"X.EXE", "X.EXE", "", ".EXE", "X", "X.EXE"},
        {"C:\\DIR\\", "", "C:\\DIR\\", "", "", ".DLL"},
        {".profile", ".profile", "", ".profile", "", ".PROFILE"},
        {"A.B.C", "A.B.C", "", ".C", "A.B", "A.B.C"},
        {"dir.d/file", "file", "dir.d/", "", "file", "FILE.DLL"},
        {"c:/x/kernel32", "kernel32", "c:/x/", "", "kernel32", "KERNEL32.DLL"},
        {"c:/x/mod.a", "mod.a", "c:/x/", ".a", "mod", "MOD.A"},
        {"", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        std::string out = "junk";
        EXPECT_EQ(fs.base_name(out, c.name), c.base) << c.name;
        EXPECT_EQ(fs.directory_path(out, c.name), c.directory) << c.name;
        EXPECT_EQ(fs.file_extension(out, c.name), c.extension) << c.name;
        EXPECT_EQ(fs.root_name(out, c.name), c.root) << c.name;
        EXPECT_EQ(fs.make_name_load_module(out, c.name), c.loadModule) << c.name;
    }
    // The index is where the directory part ends: after the last separator or, in "C:X", after the
    // drive colon. A colon after a separator does not count, so "C:\\X:Y" gives 3.
    EXPECT_EQ(fs.directory_path_index("A/B\\C"), 4u);
    EXPECT_EQ(fs.directory_path_index("C:X"), 2u);
    EXPECT_EQ(fs.directory_path_index("C:\\X:Y"), 3u);
    // The extension starts at the last dot, which is at index 4 in "A.B.C".
    EXPECT_EQ(fs.extension_index("A.B.C"), 4u);
    std::string name = "c:/dir/Mixed.c";
    EXPECT_EQ(fs.convert_file_name(name), "C:\\DIR\\MIXED.C");
    // is_valid_path normalises its argument in place as well as answering, turning "a/b" into
    // "A\\B".
    std::string path = "a/b";
    EXPECT_TRUE(fs.is_valid_path(path));
    EXPECT_EQ(path, "A\\B");
    EXPECT_FALSE(fs.is_case_sensitive());
    EXPECT_EQ(fs.product_object(), nullptr);
    // Without a product, the executable, load-module and breakpoint lookups return out unchanged.
    std::string out = "kept";
    EXPECT_EQ(fs.find_executable(out, "x"), "kept");
    EXPECT_EQ(fs.find_load_module(out, "x"), "kept");
    EXPECT_EQ(fs.find_breakpoint_module(out, "x"), "kept");
}

// With no list and no executable path, find_file asks for the default search. With an executable
// path set, it searches that path first and then the default. A given list is used alone, and a
// name with a directory part searches only that directory.
TEST(NtFileSystem, SearchOrder) {
    DriveFileSearch search;
    ScopedFileSearch scoped(search);
    NT_File_System fs;
    std::string out;
    fs.find_file(out, "X.DLL", "P1;P2");
    fs.find_file(out, "X.DLL", "");
    // Only the directory of the command is kept; the program name and its arguments are dropped.
    // append_executable_path adds another directory after a semicolon.
    fs.set_executable_path("C:\\BIN\\PROG.EXE -a -b");
    EXPECT_EQ(fs.executable_path(), "C:\\BIN\\");
    fs.append_executable_path("D:\\MORE");
    EXPECT_EQ(fs.executable_path(), "C:\\BIN\\;D:\\MORE");
    fs.find_file(out, "X.DLL", "");
    fs.find_file(out, "X.DLL", "P1");
    fs.find_file(out, "E:\\LIB\\X.DLL", "");  // a directory part: only that directory
    EXPECT_EQ(search.searches, (std::vector<std::string>{
                                   "P1;P2|X.DLL",
                                   "<default>|X.DLL",
                                   "C:\\BIN\\;D:\\MORE|X.DLL",
                                   "<default>|X.DLL",
                                   "P1|X.DLL",
                                   "E:\\LIB\\|X.DLL",
                               }));
}

// Uses real files in two temporary folders and the real platform file search.
TEST(NtFileSystem, FindsRealFiles) {
    TempDir dir("mirlib-find");
    TempDir other("mirlib-find-other");
    writeFile(dir.file("probe.txt"), "x");
    writeFile(dir.file("tool.exe"), "x");
    writeFile(other.file("only.txt"), "x");
    NT_File_System fs;
    std::string out;

    EXPECT_EQ(comparable(fs.find_file(out, dir.file("probe.txt"), "")), comparable(dir.file("probe.txt")));
#ifdef _WIN32
    EXPECT_TRUE(reportedUpperCased(out)) << out;
#endif
    EXPECT_EQ(comparable(fs.find_file(out, "probe.txt", dir.path())), comparable(dir.file("probe.txt")));
    // A bare name with no list and no executable path is not found in the test folder, so the
    // result is empty.
    EXPECT_EQ(fs.find_file(out, "probe.txt", ""), "");
    EXPECT_EQ(fs.find_file(out, dir.file("missing.txt"), ""), "");
    // Names from debug information come upper-cased; the real file is found.
    std::string upper = fs.find_file(out, dir.file("PROBE.TXT"), "");
    EXPECT_EQ(comparable(upper), comparable(dir.file("probe.txt")));

    // Only the directory of the executable path is used; prog.exe itself need not exist.
    fs.set_executable_path(other.file("prog.exe"));
    EXPECT_EQ(comparable(fs.find_file(out, "only.txt", "")), comparable(other.file("only.txt")));
    // A directory part is searched alone, even with an executable path.
    EXPECT_EQ(fs.find_file(out, dir.file("only.txt"), ""), "");

    // user_attach_path adds ".exe" to a name with no extension and keeps a name that already has
    // one.
    EXPECT_EQ(comparable(fs.user_attach_path(out, "tool", dir.path())), comparable(dir.file("tool.exe")));
    EXPECT_EQ(comparable(fs.user_attach_path(out, "probe.txt", dir.path())), comparable(dir.file("probe.txt")));
}

// Sets the protected tree path directly, so a test can supply one without any other setup.
class TreeFileSystem : public NT_File_System {
public:
    explicit TreeFileSystem(const std::string& tree) { _tree_path = tree; }
};

// The tree path is a semicolon-separated list of base+mask entries, tried in turn. The part of the
// name from where the mask appears is put after the base, so "x:/old/src-a.c" under "dir/+src"
// becomes "dir/src-a.c". When no entry yields an existing file, out is left unchanged.
TEST(NtFileSystem, RelativeFilesAlongTheTreePath) {
    TempDir dir("mirlib-tree");
    writeFile(dir.file("src-a.c"), "x");
    std::string out = "unchanged";
    const std::string name = "x:/old/src-a.c";
    TreeFileSystem none(":nowhere/+src;" + dir.path() + "/nothing+src");
    EXPECT_EQ(none.find_relative_file(out, name), "unchanged");
    TreeFileSystem masked(":nowhere/+src;" + dir.path() + "/+src");
    EXPECT_EQ(masked.find_relative_file(out, name), dir.file("src-a.c"));
    // Without a mask the whole name follows the base.
    writeFile(dir.file("plain.c"), "x");
    TreeFileSystem plain(dir.path() + "/");
    out.clear();
    EXPECT_EQ(plain.find_relative_file(out, "plain.c"), dir.file("plain.c"));
}

// Records each load and returns the address of token as the library, or null when fail is set.
// Only "entry" in that library resolves to a procedure.
class CountingLibraries : public platform::DynamicLibraries {
public:
    void* load(const std::string& fileName) override {
        loaded.push_back(fileName);
        return fail ? nullptr : &token;
    }
    void* findProcedure(void* library, const std::string& name) override {
        return library == &token && name == "entry" ? &token : nullptr;
    }
    void release(void*) override {}
    std::vector<std::string> loaded;
    bool fail = false;
    int token = 0;
};

// Libraries are keyed by base name, so asking for "one.dll" in another folder returns the first
// handle without loading again. A file that is not found is never passed to load. A failed load is
// not retried: the second request for bad.dll returns null without loading, which leaves two loads
// in all.
TEST(NtFileSystem, LibrariesLoadOncePerBaseName) {
    TempDir dir("mirlib-libs");
    writeFile(dir.file("one.dll"), "x");
    writeFile(dir.file("bad.dll"), "x");
    CountingLibraries libraries;
    ScopedDynamicLibraries scoped(libraries);
    NT_File_System fs;
    void* first = fs.get_mirl_module(dir.file("one.dll"), "");
    EXPECT_EQ(first, &libraries.token);
    EXPECT_EQ(fs.get_mirl_module("one.dll", "elsewhere"), first);
    EXPECT_EQ(libraries.loaded.size(), 1u);
    EXPECT_EQ(fs.get_procedure_entry(first, "entry"), &libraries.token);
    EXPECT_EQ(fs.get_mirl_module("absent.dll", dir.path()), nullptr);
    EXPECT_EQ(libraries.loaded.size(), 1u);
    libraries.fail = true;
    EXPECT_EQ(fs.get_mirl_module("bad.dll", dir.path()), nullptr);
    EXPECT_EQ(fs.get_mirl_module("bad.dll", dir.path()), nullptr);
    EXPECT_EQ(libraries.loaded.size(), 2u);
}

TEST(NtFileSystem, LoadsARealLibraryAndFindsAProcedure) {
    // The test library lies beside the test program: the default search
    // order finds it.
    NT_File_System fs;
    void* module = fs.get_mirl_module(MIRPROBE_FILE, "");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(fs.get_mirl_module(MIRPROBE_FILE, ""), module);
    // The procedure address is cast to the function type that the probe library exports.
    auto answer = reinterpret_cast<int (*)()>(fs.get_procedure_entry(module, "mirprobe_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(fs.get_procedure_entry(module, "mirprobe_missing"), nullptr);
}

TEST(NtFileSystem, RealMessageModulesLoadALibraryAsTheLoaderDoes) {
    // A library without a message table loads as a message module and
    // holds no text; a missing file loads nothing.
    NT_File_System fs;
    std::string found;
    ASSERT_FALSE(fs.find_file(found, MIRPROBE_FILE, "").empty());
    platform::MessageModules& modules = platform::messageModules();
    void* module = modules.load(found);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(modules.text(module, 7, 0), std::nullopt);
    modules.release(module);
    EXPECT_EQ(modules.load(found + ".missing"), nullptr);
}

// Read text uses LF endings only and always ends with one. CRLF becomes LF, and an LF is added
// when the file ends without one. A lone CR is kept as an ordinary byte, so "a\rb" counts as one
// line and "x\r" gains an LF after its CR. lines counts the resulting LF endings, and an empty
// file gives no text and 0 lines.
TEST(CulFileSystem, ReadSourceFileGivesTheSameLinesEverywhere) {
    TempDir dir("mirlib-source");
    struct Case {
        const char* contents;
        size_t size;
        const char* text;
        int lines;
    } cases[] = {
        {"a\nbb\nccc\n", 9, "a\nbb\nccc\n", 3},
        {"a\r\nbb\r\nccc\r\n", 12, "a\nbb\nccc\n", 3},
        {"a\nbb\nccc", 8, "a\nbb\nccc\n", 3},
        {"a\r\nbb\r\nccc", 10, "a\nbb\nccc\n", 3},
        {"a\rb\r\n\r\n", 7, "a\rb\n\n", 2},
        {"x\r", 2, "x\r\n", 1},
        {"\n", 1, "\n", 1},
        {"", 0, "", 0},
        {"a\0b", 3, "a\0b\n", 1},
    };
    NT_File_System fs;
    for (const auto& c : cases) {
        writeFile(dir.file("src.c"), std::string(c.contents, c.size));
        char* text = nullptr;
        int length = -1, lines = -1;
        ASSERT_EQ(fs.read_source_file(dir.file("src.c"), text, length, lines), 0);
        // The caller owns the buffer and frees it with delete[]; a zero byte follows the length
        // bytes.
        std::unique_ptr<char[]> owned(text);
        std::string expected = c.text;
        // The literal for this case stops at its embedded zero, so the expected text is rebuilt
        // with all four bytes.
        if (c.size == 3) expected = std::string("a\0b\n", 4);
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)), expected) << c.contents;
        EXPECT_EQ(text[length], '\0');
        EXPECT_EQ(lines, c.lines) << c.contents;
    }
    // The outputs start as sentinel values. For a missing file the call returns 1 and all three
    // outputs must remain as they were.
    char* text = reinterpret_cast<char*>(&dir);
    int length = 7, lines = 8;
    EXPECT_EQ(fs.read_source_file(dir.file("missing.c"), text, length, lines), 1);
    EXPECT_EQ(text, reinterpret_cast<char*>(&dir));
    EXPECT_EQ(length, 7);
    EXPECT_EQ(lines, 8);
}

// A read error fails the read, and the outputs stay as they were: the bytes
// that arrived before it are not the file.  On Linux a folder opens as a file
// and fails to read (EISDIR).
#ifndef _WIN32
TEST(CulFileSystem, ReadSourceFileFailsOnAReadError) {
    TempDir dir("mirlib-source-error");
    // Not empty, so that the folder has a length to read on every file system.
    writeFile(dir.file("inside.c"), "x\n");
    NT_File_System fs;
    char* text = reinterpret_cast<char*>(&dir);
    int length = 7, lines = 8;
    EXPECT_EQ(fs.read_source_file(dir.path(), text, length, lines), 1);
    EXPECT_EQ(text, reinterpret_cast<char*>(&dir));
    EXPECT_EQ(length, 7);
    EXPECT_EQ(lines, 8);
}
#endif

// Each load returns a new handle holding its load number (0, 1, 2 and so on), so released shows
// which module was let go. Texts exist only for language 1033 and a non-null module. The insert
// form replaces the first occurrence of each numbered mark with the matching insert.
class FakeMessageModules : public platform::MessageModules {
public:
    void* load(const std::string& fileName) override {
        loaded.push_back(fileName);
        handles.push_back(std::make_unique<int>(static_cast<int>(handles.size())));
        return handles.back().get();
    }
    void release(void* module) override {
        if (module) released.push_back(*static_cast<int*>(module));
    }
    std::optional<std::string> text(void* module, uint32_t id, uint32_t language) const override {
        if (language != 1033 || !module) return std::nullopt;
        auto it = texts.find(id);
        if (it == texts.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> text(void* module, uint32_t id, uint32_t language,
                                    const std::vector<std::string>& inserts) const override {
        auto t = text(module, id, language);
        if (!t) return t;
        for (size_t i = 0; i < inserts.size(); ++i) {
            const std::string mark = testsupport::numberedName("%", i + 1);
            auto at = t->find(mark);
            if (at != std::string::npos) t->replace(at, mark.size(), inserts[i]);
        }
        return t;
    }
    std::map<uint32_t, std::string> texts;
    std::vector<std::string> loaded;
    std::vector<int> released;
    std::vector<std::unique_ptr<int>> handles;
};

// Reports DBCS as on and treats every byte from 0x81 up as a lead byte.
class FakeDbcs : public platform::DbcsInfo {
public:
    int dbcsEnabled() const override { return 1; }
    bool isLeadByte(char c) const override { return static_cast<unsigned char>(c) >= 0x81; }
};

// Only nls_file_letter, which can be changed through letter, and product_file_name, which joins
// name and extension, give real answers. The other members return null, nothing, or the string
// they are given.
class TestProduct : public CUL_Product {
public:
    explicit TestProduct(CUL_Dispatcher& d) : CUL_Product(d) {}
    CUL_Command_Processor* command_processor() override { return nullptr; }
    CUL_Command_Processor* command_processor(const std::string&) override { return nullptr; }
    char dominant_language_file_letter(int) const override { return 'E'; }
    void expression_evaluator_names(List<std::string*>&, RDR_Language) override {}
    CUL_Expression_Interface* expression_interface(const USL_Host&) override { return nullptr; }
    std::string& get_help_file(std::string& out, const std::string&, int) override { return out; }
    std::string& get_tutorial_file(std::string& out, const std::string&, int) override { return out; }
    RDR_Module_Reader* module_reader() override { return nullptr; }
    char nls_file_letter() const override { return letter; }
    CUL_Operating_System* operating_system() override { return nullptr; }
    CUL_Processor* processor() override { return nullptr; }
    std::string& product_file_name(std::string& out, const std::string& name,
                                   const std::string& extension) const override {
        out = name + extension;
        return out;
    }
    void set_dominant_language(int) override {}
    void set_locale(const std::string&) override {}
    const char* get_prefixed_env(const char*) override { return nullptr; }
    List<const CUL_Demangler*>* demanglers() override { return nullptr; }
    char letter = 'E';
};

// With no product no message module is loaded. Id 254 still answers "Boolean", other ids give
// empty text, and DBCS is off.
TEST(NtFileSystem, MessagesWithoutAModule) {
    NT_File_System fs;
    std::string out = "junk";
    EXPECT_EQ(fs.get_message(out, 254), "Boolean");
    EXPECT_EQ(fs.get_message(out, 7), "");
    List<std::string*> inserts;
    out = "junk";
    EXPECT_EQ(fs.get_message(out, 7, inserts), "");
    fs.reset_message_file();
    EXPECT_FALSE(fs.is_DBCS_active());
    EXPECT_FALSE(fs.is_DBCS_char('\x81'));
}

// The module is looked for as "mg" plus the product's national letter plus ".dll" in the given
// folder. Texts lose their surrounding CR and LF, so "\r\nSeven\r\n" reads as "Seven". Id 254
// answers "Boolean" even though the module's table lacks it, and DBCS answers come from the
// installed double.
TEST(NtFileSystem, MessageModuleOfAProduct) {
    TempDir dir("mirlib-messages");
    writeFile(dir.file("mgE.dll"), "x");
    writeFile(dir.file("mg.dll"), "x");
    FakeMessageModules modules;
    modules.texts = {{7, "\r\nSeven\r\n"}, {8, "Insert %1 and %2\n"}};
    ScopedMessageModules scopedModules(modules);
    FakeDbcs dbcs;
    ScopedDbcs scopedDbcs(dbcs);
    CUL_Dispatcher dispatcher;
    TestProduct product(dispatcher);
    {
        NT_File_System fs(product, dir.path());
        ASSERT_EQ(modules.loaded.size(), 1u);
        EXPECT_EQ(comparable(modules.loaded[0]), comparable(dir.file("mgE.dll")));
        EXPECT_EQ(fs.product_object(), &product);
        std::string out;
        EXPECT_EQ(fs.get_message(out, 7), "Seven");
        EXPECT_EQ(fs.get_message(out, 9), "");
        EXPECT_EQ(fs.get_message(out, 254), "Boolean");
        std::string a = "A", b = "B";
        List<std::string*> inserts;
        inserts.append(&a);
        inserts.append(&b);
        EXPECT_EQ(fs.get_message(out, 8, inserts), "Insert A and B");
        EXPECT_TRUE(fs.is_DBCS_active());
        EXPECT_TRUE(fs.is_DBCS_char('\x81'));
        EXPECT_FALSE(fs.is_DBCS_char('A'));

        // A letter without a module keeps the loaded one; with one, it is replaced.
        product.letter = 'J';
        fs.reset_message_file();
        EXPECT_TRUE(modules.released.empty());
        writeFile(dir.file("mgJ.dll"), "x");
        fs.reset_message_file();
        EXPECT_EQ(comparable(modules.loaded.back()), comparable(dir.file("mgJ.dll")));
        // When mgJ.dll replaces the first module, handle 0 is released.
        EXPECT_EQ(modules.released, (std::vector<int>{0}));
    }
    // Destroying the file system releases its current module, handle 1.
    EXPECT_EQ(modules.released, (std::vector<int>{0, 1}));

    // No module for the national letter: the plain "mg" module serves.
    product.letter = 'Q';
    NT_File_System fallback(product, dir.path());
    EXPECT_EQ(comparable(modules.loaded.back()), comparable(dir.file("mg.dll")));
}

}  // namespace
