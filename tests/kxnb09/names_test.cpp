// kxnb09's names (readable, shortened to fit CodeView) and its reading of
// objdump's decoded line table.
#include "kxnb09/names.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kxnb09/traceable.hpp"

namespace {

bool endsWithHash(const std::string& text) {
    return text.size() > 9 && text[text.size() - 9] == '~' &&
           text.find_first_not_of("0123456789abcdef", text.size() - 8) == std::string::npos;
}

}  // namespace

TEST(Kxnb09Names, ReadableNamesOfCoffNames) {
    struct Case {
        const char* coff;
        const char* readable;
    } cases[] = {
        {"__ZN3geo4Grid4stepEv", "geo::Grid::step()"},
        {"__ZNK3geo4Grid4cellEi", "geo::Grid::cell(int) const"},
        {"__ZN3geo4Grid6resizeERKSt6vectorIiSaIiEE",
         "geo::Grid::resize(std::vector<int, std::allocator<int> > const&)"},
        {"__ZNK3geo4Grid3sumIlEET_v", "long geo::Grid::sum<long>() const"},
        {"__ZN3geo4Grid4stepEv.constprop.0", "geo::Grid::step() [clone .constprop.0]"},
        {"__ZN1a1fEi@4", "a::f(int)"},       // a C++ stdcall function: the decoration goes
        {"@_Z4fastii@8", "fast(int, int)"},  // ... and a C++ fastcall function's
        {"__Z41__static_initialization_and_destruction_0ii", "__static_initialization_and_destruction_0(int, int)"},
        // C names and whatever does not demangle: one underscore off, the rest as it stands.
        {"_leaf", "leaf"},
        {"__ProfileHook32", "_ProfileHook32"},
        // ... and the decoration of a stdcall or fastcall function: "@" and decimal digits.
        {"_worker@4", "worker"},
        {"@fast@8", "fast"},
        {"_worker@12@4", "worker@12"},
        {"_mail@host", "mail@host"},
        {"_worker@", "worker@"},
        {"_@4", "@4"},
        {"@fast", "@fast"},
        {"__Znot_a_name@4", "_Znot_a_name@4"},
        {"_append.constprop.0", "append.constprop.0"},
        {"__GLOBAL__sub_I__ZN3geo4Grid4stepEv", "_GLOBAL__sub_I__ZN3geo4Grid4stepEv"},
        {"__Znot_a_name", "_Znot_a_name"},
        {"hookEntry", "hookEntry"},
        {"_", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kxnb09::readableName(c.coff), c.readable) << c.coff;
}

TEST(Kxnb09Names, TemplateArgumentListsCollapseFromTheInside) {
    const std::string name = "std::map<std::string, std::vector<int> >::operator[](std::pair<a<b>, c> const&)";
    EXPECT_EQ(kxnb09::collapseTemplateArguments(name, 3), name);
    EXPECT_EQ(kxnb09::collapseTemplateArguments(name, 2),
              "std::map<std::string, std::vector<...> >::operator[](std::pair<a<...>, c> const&)");
    EXPECT_EQ(kxnb09::collapseTemplateArguments(name, 1), "std::map<...>::operator[](std::pair<...> const&)");
    // The brackets of operator names open and close no list.
    EXPECT_EQ(kxnb09::collapseTemplateArguments("a<b>::operator<(x<y>)", 1), "a<...>::operator<(x<...>)");
    EXPECT_EQ(kxnb09::collapseTemplateArguments("a<b>::operator<< <c>(p->q)", 1), "a<...>::operator<< <...>(p->q)");
    EXPECT_EQ(kxnb09::collapseTemplateArguments("f<&a::operator-> >(int)", 1), "f<...>(int)");
    EXPECT_EQ(kxnb09::collapseTemplateArguments("x::operator>>=(int)", 1), "x::operator>>=(int)");
}

TEST(Kxnb09Names, LongNamesFitUniqueAndReadable) {
    kxnb09::NameFitter fitter;
    const std::string shortName = std::string(254, 'a');
    EXPECT_EQ(fitter.fit(shortName), shortName);

    // Template arguments written "<...>" until the name fits, then the hash.
    std::string arguments;
    for (int i = 0; i < 40; ++i) arguments += "std::vector<int>, ";
    const std::string templated = "ns::Cls<" + arguments + "int>::method(std::map<" + arguments + "long> const&)";
    const std::string fittedTemplate = fitter.fit(templated);
    EXPECT_EQ(fittedTemplate.substr(0, fittedTemplate.size() - 9), "ns::Cls<...>::method(std::map<...> const&)");
    EXPECT_TRUE(endsWithHash(fittedTemplate)) << fittedTemplate;
    // The same name reads the same; one that differs only in what "<...>" hides reads differently.
    EXPECT_EQ(fitter.fit(templated), fittedTemplate);
    const std::string other = "ns::Cls<" + arguments + "int>::method(std::map<" + arguments + "short> const&)";
    const std::string fittedOther = fitter.fit(other);
    EXPECT_EQ(fittedOther.substr(0, fittedOther.size() - 9), "ns::Cls<...>::method(std::map<...> const&)");
    EXPECT_NE(fittedOther, fittedTemplate);

    // A name still too long: its first 245 bytes, "~" and the hash.
    const std::string longA = "ns::" + std::string(300, 'x') + "(int)",
                      longB = "ns::" + std::string(300, 'x') + "(char)";
    const std::string a = fitter.fit(longA), b = fitter.fit(longB);
    EXPECT_EQ(a.size(), kxnb09::kMaxReadableName);
    EXPECT_EQ(a.substr(0, 245), longA.substr(0, 245));
    EXPECT_EQ(b.substr(0, 245), longB.substr(0, 245));
    EXPECT_TRUE(endsWithHash(a) && endsWithHash(b));
    EXPECT_NE(a, b);

    // Two images fit alike (the text does not depend on what came before).
    kxnb09::NameFitter second;
    EXPECT_EQ(second.fit(longB), b);
}

// A name that names no clone names the optimiser's clones of its function
// too (GCC's suffixes of a C function, and the demangler's form); a name of
// a clone names that clone alone.
TEST(Kxnb09Names, APlainNameNamesItsClones) {
    struct Case {
        const char* given;
        const char* function;
        bool matches;
    };
    const Case cases[] = {
        {"parse", "parse.constprop.0", true},
        {"parse", "parse.part.12", true},
        {"parse", "parse.isra.0", true},
        {"parse", "parse.isra.0.part.1", true},
        {"parse", "parse.cold", true},
        {"geo::Grid::step", "geo::Grid::step() [clone .constprop.0]", true},
        {"geo::Grid::step", "geo::Grid::step() [clone .isra.0] [clone .cold]", true},
        {"parse.isra.0", "parse.isra.0", true},
        {"parse.isra.0", "parse.isra.1", false},
        {"parse.isra.0", "parse", false},
        {"parse", "parser.constprop.0", false},
        {"parse", "parse.constprop", false},
        {"parse", "parse.part.x", false},
        {"parse", "parse.tail.0", false},
        {"geo::Grid::step()", "geo::Grid::step() [clone .constprop.0]", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kxnb09::functionNameMatches(c.given, c.function), c.matches) << c.given << " / " << c.function;
    EXPECT_EQ(kxnb09::cloneParent("inflate.isra.0.part.3"), "inflate");
    EXPECT_EQ(kxnb09::cloneParent("f(int) [clone .constprop.0]"), "f(int)");
    EXPECT_EQ(kxnb09::cloneParent("f.constprop"), "f.constprop");
    EXPECT_EQ(kxnb09::cloneParent(".cold"), ".cold");
}

TEST(Kxnb09Lines, RowsOfTheDecodedLineTable) {
    const std::string text =
        "\n"
        "prog.exe:     file format pei-i386\n"
        "\n"
        "Contents of the .debug_line section:\n"
        "\n"
        "CU: ./sub/sample.c:\n"
        "File name                            Line number    Starting address    View    Stmt\n"
        "sample.c                                      12            0x401000               x\n"
        "sample.c                                      13            0x401005       1       x\n"
        "/usr/include/stdio.h:\n"
        "stdio.h                                      350            0x401010       2\n"
        "my file 2.c                                    7            0x401020               x\n"
        "sample.c                                       -            0x401030\n"
        "sample.c                                      14            0x40103c\n";
    std::vector<std::string> rows;
    for (const kxnb09::LineRow& r : kxnb09::readDecodedLines(text))
        rows.push_back(r.file + ":" + std::to_string(r.line) + "@" + std::to_string(r.address));
    EXPECT_EQ(rows, (std::vector<std::string>{"sample.c:12@4198400", "sample.c:13@4198405", "stdio.h:350@4198416",
                                              "my file 2.c:7@4198432", "sample.c:14@4198460"}));
}
