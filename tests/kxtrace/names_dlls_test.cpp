// kxtrace's reading of what the user and the program name: the functions
// that a name given to -disable, -enable and -trigger names, the summary
// tables' columns, and the DLLs that a program imports and the loader
// cannot find.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kxtrace.hpp"
#include "platform/read_only_file.hpp"
#include "testsupport/image_builder.hpp"
#include "testsupport/platform_doubles.hpp"

namespace {

// ---------------------------------------------------------------------------
// Names

TEST(KxtraceNames, ANameWithoutParametersNamesEachOverload) {
    struct Case {
        const char* given;
        const char* function;
        bool matches;
    } cases[] = {
        // C names, exactly.
        {"leaf", "leaf", true},
        {"lea", "leaf", false},
        {"worker", "worker@4", false},
        {"writeRecord", "writeRecord(data.txt)", true},  // a file-access function: one entry per file
        // Without a parameter list: every overload, clone, qualifier.
        {"level3", "level3(int)", true},
        {"level3", "level3(double)", true},
        {"level3", "level30(int)", false},
        {"level", "level3(int)", false},
        {"ns::C::f", "ns::C::f(int) const", true},
        {"C::f", "ns::C::f(int) const", false},
        {"ns::C::f", "ns::C::g(int)", false},
        {"geo::Grid::step", "geo::Grid::step() [clone .constprop.0]", true},
        {"Guard::~Guard", "Guard::~Guard()", true},
        {"std::vector<int, std::allocator<int> >::at", "std::vector<int, std::allocator<int> >::at(unsigned int) const",
         true},
        {"(anonymous namespace)::helper", "(anonymous namespace)::helper(int)", true},
        {"main::{lambda(int)#1}::operator()", "main::{lambda(int)#1}::operator()(int) const", true},
        {"A::operator<", "A::operator<(A const&) const", true},
        {"A::operator<<", "A::operator<(A const&) const", false},
        {"A::operator int", "A::operator int() const", true},
        // Function templates: with or without the arguments, without the return type.
        {"geo::Grid::sum<long>", "long geo::Grid::sum<long>() const", true},
        {"geo::Grid::sum", "long geo::Grid::sum<long>() const", true},
        {"geo::Grid::sum<int>", "long geo::Grid::sum<long>() const", false},
        {"long geo::Grid::sum<long>", "long geo::Grid::sum<long>() const", true},
        {"A::operator<", "bool A::operator< <int>(int)", true},
        {"A::operator<=>", "A::operator<=>(A const&) const", true},
        {"A::operator", "A::operator<=>(A const&) const", false},
        // With a parameter list: exactly that function.
        {"level3(int)", "level3(int)", true},
        {"level3(int)", "level3(double)", false},
        {"ns::C::f(int) const", "ns::C::f(int) const", true},
        {"ns::C::f(int)", "ns::C::f(int) const", false},
        {"geo::Grid::sum<long>() const", "long geo::Grid::sum<long>() const", true},
        {"geo::Grid::step()", "geo::Grid::step() [clone .constprop.0]", false},
        {"leaf()", "leaf", false},
        {"", "leaf", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kxtrace::functionNameMatches(c.given, c.function), c.matches) << c.given << " / " << c.function;
}

// A class template's members named without the template's arguments: every
// instance's; blanks inside brackets are the user's to set.
TEST(KxtraceNames, AClassTemplateWithoutArgumentsNamesEachInstance) {
    const char* push = "lib::Array<lib::Node*, 10u>::Push(lib::Node*)";
    const char* alloc = "lib::Pool<lib::Node, std::allocator<lib::Node> >::Alloc(unsigned int)";
    struct Case {
        const char* given;
        const char* function;
        bool matches;
    } cases[] = {
        {"lib::Array::Push", push, true},
        {"lib::Array::Push", "lib::Array<long long, 4u>::Push(long long) const", true},
        {"lib::Array<lib::Node*, 10u>::Push", push, true},
        {"lib::Array<lib::Node*,10u>::Push", push, true},
        {"lib::Array< lib::Node * , 10u >::Push", push, true},
        {"lib::Array<lib::Node*, 11u>::Push", push, false},
        {"lib::Array<lib::Node*>::Push", push, false},
        {"lib::Arr::Push", push, false},
        {"lib::Array::Pus", push, false},
        {"lib::Array::Push", "lib::Array2<int>::Push(int)", false},
        {"lib::Array", push, false},
        {"Array::Push", push, false},
        {"lib::Array::Push(lib::Node*)", push, true},
        {"lib::Array::Push(lib::Node *)", push, true},
        {"lib::Array::Push(int)", push, false},
        {"lib::Array<lib::Node*,10u>::Push(lib::Node*)", push, true},
        {"lib::Pool::Alloc", alloc, true},
        {"lib::Pool<lib::Node,std::allocator<lib::Node>>::Alloc", alloc, true},
        {"lib::Pool<lib::Node, std::allocator<lib::Node>>::Alloc(unsigned  int)", alloc, true},
        {"lib::Pool<lib::Node, std::allocator<lib::Node>>::Alloc(unsignedint)", alloc, false},
        // Nested templates, and members that are templates themselves.
        {"lib::Outer::Inner::get", "lib::Outer<int>::Inner<char>::get() const", true},
        {"lib::Outer<int>::Inner::get", "lib::Outer<int>::Inner<char>::get() const", true},
        {"lib::Outer<long>::Inner::get", "lib::Outer<int>::Inner<char>::get() const", false},
        {"lib::Array::at", "int lib::Array<int, 3u>::at<int>(int)", true},
        {"lib::Array<int,3u>::at<int>", "int lib::Array<int, 3u>::at<int>(int)", true},
        {"lib::Array::operator<", "bool lib::Array<int, 3u>::operator< <int>(int)", true},
        {"lib::Array::operator<<", "lib::Array<int, 3u>::operator<<(int)", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kxtrace::functionNameMatches(c.given, c.function), c.matches) << c.given << " / " << c.function;
}

// Names too long for the debug information are shortened: their template
// arguments written "<...>", else cut, and a hash added.  A template is
// named as users write it all the same.
TEST(KxtraceNames, AShortenedNameIsNamedAsTheWholeOne) {
    const std::string countAll = "int geo::count_all<...>(std::map<...> const&, std::map<...> const&)~96d7fb15";
    // Cut to 245 bytes inside its parameter list (every list written "<...>").
    std::string cutText = "long geo::Grid<...>::fold<...>(";
    while (cutText.size() < 245) cutText += "geo::Cell<...> const&, ";
    const std::string cut = cutText.substr(0, 245) + "~0123abcd";
    const std::string cutInName = "int geo::" + std::string(236, 'n') + "~89abcdef";
    const std::string anonymous =
        ("(anonymous namespace)::scan<...>(" + std::string(250, 'x')).substr(0, 245) + "~00ff00ff";
    struct Case {
        std::string given, function;
        bool matches;
    } cases[] = {
        {"geo::count_all", countAll, true},
        {"int geo::count_all", countAll, false},
        {"geo::count_all<std::map<int, int> >", countAll, true},
        {"geo::count_all<...>", countAll, true},
        {"geo::count", countAll, false},
        {"geo::count_all_of", countAll, false},
        {countAll, countAll, true},
        // With a parameter list, as for a whole name: with the template arguments.
        {"geo::count_all<std::map<int, int>, std::map<int, int> >(std::map<int, int> const&, std::map<int, int> "
         "const&)",
         countAll, true},
        {"geo::count_all<std::map<int, int> >(std::map<int, int> const&)", countAll, false},
        {"geo::Box<int>::size", "geo::Box<...>::size() const~0123abcd", true},
        {"geo::Box::size", "geo::Box<...>::size() const~0123abcd", true},  // every instance of the class
        {"geo::Box<int>::size", "geo::Box<...>::size() const", false},     // no shortened name: "<...>" as it stands
        {"geo::Grid<long>::fold", cut, true},
        {"geo::Grid<long>::fold<int>", cut, true},
        {"geo::Grid<long>::fol", cut, false},
        {"geo::" + std::string(236, 'n'), cutInName, false},
        {"(anonymous namespace)::scan", anonymous, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kxtrace::functionNameMatches(c.given, c.function), c.matches) << c.given << " / " << c.function;
}

// ---------------------------------------------------------------------------
// Tables

TEST(KxtraceTables, NumbersStayInTheirColumnsWhateverTheNames) {
    const std::string longName = "ns::Cls::method(" + std::string(120, 'x') + ")";
    const std::string table =
        kxtrace::summaryTable("Function", {{"main", 1, 1234, 5678, 3},
                                           {longName, 22, 9, 9, 0},
                                           {"big", 123456789012, 12345678901234567890u / 2, 1, 97},
                                           {std::string(98, 'n'), 3, 4, 5, 6}});
    std::vector<std::string> lines;
    for (size_t start = 0; start < table.size();) {
        const size_t end = table.find('\n', start);
        lines.push_back(table.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 6u);
    // The long name stands whole on its own line; its numbers follow under
    // the columns, and every line of numbers ends at the same place.
    EXPECT_EQ(lines[2], longName);
    EXPECT_EQ(lines[3].substr(0, 100), std::string(100, ' '));
    for (const size_t k : {0u, 1u, 3u, 4u, 5u}) EXPECT_EQ(lines[k].size(), lines[1].size()) << lines[k];
    // The name column is 100 wide (the 98 characters fit), each number has blanks before it.
    EXPECT_EQ(lines[5].substr(0, 100), std::string(98, 'n') + "  ");
    EXPECT_EQ(lines[4].find("  123456789012  6172839450617283945  "), 100u) << lines[4];
    EXPECT_EQ(lines[0].substr(0, 8), "Function");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 8), "  Exec %");

    // Short names: the column of 40, the numbers as wide as before.
    const std::string small = kxtrace::summaryTable("Class", {{"geo::Grid", 4, 10, 20, 50}});
    EXPECT_EQ(small,
              "Class                                      Calls      Exec ticks     Stack ticks  Exec %\n"
              "geo::Grid                                      4              10              20      50\n");
}

// ---------------------------------------------------------------------------
// Imports and the DLLs the loader does not find

// A 32-bit program whose import directory names the DLLs; `directory` is
// set to the file offset of the directory.
std::string importingImage(const std::vector<std::string>& dlls, size_t* directory = nullptr) {
    using namespace testsupport;
    ImageBuilder ib;
    ib.addSection(".text", kText, Bytes(0x200, 0xC3));
    ImageSection idata;
    idata.name = ".idata";
    idata.characteristics = kData;
    idata.virtualAddress = 0x8000;
    idata.data.assign(20 * (dlls.size() + 1), 0);
    for (size_t i = 0; i < dlls.size(); ++i) {
        poke32(idata.data, 20 * i + 12, 0x8000 + static_cast<uint32_t>(idata.data.size()));
        putText(idata.data, dlls[i], true);
    }
    ib.addSection(idata);
    ib.optional.dataDirectories[1] = ImageDataDirectory{0x8000, static_cast<uint32_t>(20 * (dlls.size() + 1))};
    const BuiltImage built = ib.build();
    if (directory) *directory = built.sectionFileOffset.at(1);
    return std::string(built.bytes.begin(), built.bytes.end());
}

std::optional<std::vector<std::string>> importsOf(testsupport::FakeMemoryFiles& files, const std::string& bytes) {
    files.files["image"] = bytes;
    const auto file = platform::openReadOnlyFile("image");
    return file ? kxtrace::importedDlls(*file) : std::nullopt;
}

TEST(KxtraceImports, TheImportDirectoryReadWithinTheFile) {
    testsupport::FakeMemoryFiles files;
    testsupport::ScopedMemoryFiles scoped(files);
    const std::vector<std::string> dlls = {"KERNEL32.dll", "libstdc++-6.dll", "own.dll"};
    size_t idata = 0;
    const std::string image = importingImage(dlls, &idata);
    EXPECT_EQ(importsOf(files, image), dlls);
    EXPECT_EQ(importsOf(files, importingImage({})), std::vector<std::string>{});
    EXPECT_EQ(importsOf(files, "not an image"), std::nullopt);

    // Every cut of the file reads what lies within it: a prefix of the names.
    const size_t names = image.find("KERNEL32.dll");
    ASSERT_NE(names, std::string::npos);
    for (size_t n = 0; n < image.size(); ++n) {
        const auto got = importsOf(files, image.substr(0, n));
        if (!got) continue;
        ASSERT_LE(got->size(), dlls.size()) << n;
        EXPECT_TRUE(std::equal(got->begin(), got->end(), dlls.begin())) << n;
        if (n < names) {
            EXPECT_TRUE(got->empty()) << n;
        }
    }
    // A name outside every section is passed over; a table without its end
    // stops at its section's end.
    std::string damaged = image;
    for (const size_t k : {12u, 13u, 14u, 15u}) damaged[idata + k] = '\xF0';
    EXPECT_EQ(importsOf(files, damaged), (std::vector<std::string>{"libstdc++-6.dll", "own.dll"}));
    std::string endless = image;
    for (size_t k = 0; k < 20; ++k) endless[idata + 60 + k] = '\x01';
    const auto got = importsOf(files, endless);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::vector<std::string>(got->begin(), got->begin() + 3), dlls);
}

TEST(KxtraceImports, MissingDllsAlongTheLoadersSearch) {
#ifdef _WIN32
    const std::string list = ";", slash = "\\";
#else
    const std::string list = ":", slash = "/";
#endif
    testsupport::TempDir dir("kxtrace-dlls");
    for (const char* folder : {"/app", "/windows", "/windows/System32", "/tools", "/empty"})
        ASSERT_TRUE(std::filesystem::create_directories(dir.path() + folder));
    auto image = [&](const std::string& path, const std::vector<std::string>& dlls) {
        testsupport::writeFile(dir.path() + path, importingImage(dlls));
    };
    // The program imports a system DLL (found ignoring case), an API set,
    // a DLL of its own beside it, one on PATH, and one nowhere; its own DLL
    // imports another that is nowhere and the program again; the system
    // DLL's imports are not read.
    image("/app/prog.exe",
          {"KERNEL32.dll", "api-ms-win-crt-runtime-l1-1-0.dll", "own.dll", "libtool.dll", "missing.dll"});
    image("/app/own.dll", {"prog.exe", "deeper.dll", "KERNEL32.DLL"});
    image("/tools/libtool.dll", {"own.dll", "alsomissing.dll"});
    image("/windows/System32/kernel32.dll", {"ntdll.dll"});
    testsupport::FakeEnvironment environment{{"SystemRoot", dir.path() + "/windows"},
                                             {"PATH", dir.path() + "/empty" + list + list + dir.path() + "/tools"}};
    testsupport::ScopedEnvironment scoped(environment);

    const std::vector<kxtrace::DllFolder> folders = kxtrace::dllSearchFolders(dir.path() + "/app/prog.exe");
    std::vector<std::string> paths;
    for (const kxtrace::DllFolder& f : folders) paths.push_back(f.path + (f.system ? " (system)" : ""));
    EXPECT_EQ(paths, (std::vector<std::string>{
                         dir.path() + "/app", dir.path() + "/windows" + slash + "System32 (system)",
                         dir.path() + "/windows" + slash + "System (system)", dir.path() + "/windows (system)", ".",
                         dir.path() + "/empty", dir.path() + "/tools"}));

    std::vector<std::string> missing;
    for (const kxtrace::MissingDll& dll : kxtrace::missingDlls(dir.path() + "/app/prog.exe"))
        missing.push_back(dll.name + " of " + dll.importedBy);
    EXPECT_EQ(missing, (std::vector<std::string>{"missing.dll of prog.exe", "deeper.dll of own.dll",
                                                 "alsomissing.dll of libtool.dll"}));

    // Without SystemRoot, windir names the system's folder; without either
    // there is none, and the system DLL is missing too.
    environment.values = {{"windir", dir.path() + "/windows"}};
    EXPECT_EQ(kxtrace::dllSearchFolders(dir.path() + "/app/prog.exe").size(), 5u);
    environment.values.clear();
    missing.clear();
    for (const kxtrace::MissingDll& dll : kxtrace::missingDlls(dir.path() + "/app/prog.exe"))
        missing.push_back(dll.name);
    EXPECT_EQ(missing, (std::vector<std::string>{"KERNEL32.dll", "libtool.dll", "missing.dll", "deeper.dll"}));
    // A program that cannot be read imports nothing that can be told.
    EXPECT_TRUE(kxtrace::missingDlls(dir.path() + "/app/none.exe").empty());
}

}  // namespace
