// A C++ program compiled with the hook call and made traceable by the kxnb09
// tool at build time, read back as the trace generator reads it: its
// functions named as a C++ developer reads them, the generator's demangler
// leaving those names alone, the class rule grouping a class's methods, and
// names too long for CodeView shortened, unique.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "rdr_fixture.hpp"
#include "tgtables.hpp"
#include "tgtrcunit.hpp"

namespace {

std::string program(const std::string& name) { return std::string(KX_KXNB09_PROGRAMS) + "/" + name; }

class CppImage : public RdrTest {
protected:
    void SetUp() override {
        RdrTest::SetUp();
        emr = dynamic_cast<PE_Executable_Module_Reader*>(module(program("geo.exe")).executable_module_reader());
        ASSERT_NE(emr, nullptr);
        const auto& units = emr->debug_compiled_units();
        for (unsigned i = 0; i < units.num_items(); ++i) unitNames.push_back(units[i]->name());
        for (unsigned i = 0; i < units.num_items(); ++i)
            if (units[i]->name() == "geo.obj") geo = units[i];
        ASSERT_NE(geo, nullptr);
        const auto& entries = geo->function_entries();
        for (unsigned i = 0; i < entries.num_items(); ++i) {
            // As the generator names and classes its functions.
            tgFunction f(*geo, *entries[i], tables);
            functions.emplace(f.name(), f.classNameOrDefault());
            EXPECT_EQ(f.name(), entries[i]->_base_name);
            EXPECT_EQ(f.mangledName(), entries[i]->_mangled_name);
        }
    }
    PE_Executable_Module_Reader* emr = nullptr;
    std::vector<std::string> unitNames;
    const RDR_Compiled_Unit* geo = nullptr;
    tgTraceUnitTables tables;
    std::multimap<std::string, std::string> functions;  // name -> class
};

}  // namespace

TEST_F(CppImage, FunctionsReadAsWrittenInTheirClasses) {
    EXPECT_EQ(unitNames, (std::vector<std::string>{"geo.obj", "tghooki.obj"}));
    const std::string defaultClass = tgFunction("f", 0).classNameOrDefault();
    struct Expected {
        const char* name;
        const char* className;  // null: the default class
    } expected[] = {
        {"geo::Grid::Grid(int)", "geo::Grid"},
        {"geo::Grid::step()", "geo::Grid"},
        {"geo::Grid::cell(int) const", "geo::Grid"},
        {"geo::Grid::resize(std::vector<int, std::allocator<int> > const&)", "geo::Grid"},
        {"geo::Grid::operator<(geo::Grid const&) const", "geo::Grid"},
        {"geo::Grid::operator()(int) const", "geo::Grid"},
        {"geo::Grid::operator<<(int)", "geo::Grid"},
        {"geo::Grid::operator->() const", "geo::Grid"},
        {"long geo::Grid::sum<long>() const", "geo::Grid"},
        {"geo::freeFunction(int)", "geo"},
        {"geo::guarded(int)", "geo"},
        {"(anonymous namespace)::hidden(int)", "(anonymous namespace)"},
        {"main::{lambda(int)#1}::operator()(int) const", "main::{lambda(int)#1}"},
        {"std::vector<int, std::allocator<int> >::~vector()", "std::vector<int, std::allocator<int> >"},
        {"plainC", nullptr},
        {"main", nullptr},
    };
    for (const Expected& e : expected) {
        auto found = functions.find(e.name);
        ASSERT_NE(found, functions.end()) << e.name;
        EXPECT_EQ(found->second, e.className ? e.className : defaultClass) << e.name;
    }
    // No name is left mangled, and every name fits a CodeView name.
    for (const auto& [name, className] : functions) {
        EXPECT_EQ(name.find("_Z"), std::string::npos) << name;
        EXPECT_LE(name.size(), 254u) << name;
    }
}

TEST_F(CppImage, NamesTooLongForCodeViewShortenedUnique) {
    // Template arguments written "<...>" from the innermost out until the
    // name fits; the class kept, a hash keeps the two apart.
    std::vector<std::string> templated;
    for (const auto& [name, className] : functions)
        if (name.rfind("int geo::longNamed<", 0) == 0) {
            templated.push_back(name);
            EXPECT_EQ(className, "geo") << name;
            EXPECT_NE(name.find("std::map<std::__cxx11::basic_string<...>, std::vector<...>"), std::string::npos)
                << name;
            EXPECT_EQ(name[name.size() - 9], '~') << name;
        }
    ASSERT_EQ(templated.size(), 2u);
    std::sort(templated.begin(), templated.end());
    EXPECT_NE(templated[0].find(" const&, char)~"), std::string::npos) << templated[0];
    EXPECT_NE(templated[1].find(" const&, int)~"), std::string::npos) << templated[1];

    // Two overloads whose names agree in far more than 245 bytes: cut there, told apart by the hash.
    std::string identifier;
    for (int i = 0; i < 16; ++i) identifier += "farTooLongForCodeView_";
    std::vector<std::string> cut;
    for (const auto& [name, className] : functions)
        if (name.rfind("geo::farTooLong", 0) == 0) cut.push_back(name);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_NE(cut[0], cut[1]);
    for (const std::string& name : cut) {
        EXPECT_EQ(name.size(), 254u);
        EXPECT_EQ(name.substr(0, 245), ("geo::" + identifier).substr(0, 245));
        EXPECT_EQ(name[245], '~');
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 246), std::string::npos) << name;
    }
}
