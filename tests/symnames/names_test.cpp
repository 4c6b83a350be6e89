// Whole mangled names: kind, text and where the demangled part ends.
#include <symnames/demangle.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One table row: the mangled input, the option bits passed to Demangle, the expected kind (or
// kNone), the expected text, and where `rest` must end up, as an offset from the start of the
// input.
struct NameCase {
    const char* mangled;
    // Bit mask, as the rows show: "f__Fi" gives nothing under 0 but a Function under 1; "3Foo"
    // gives nothing under 1 but a Class under 2; "__vft1A" gives nothing under 1 but a Special
    // under 4.
    unsigned long options;
    int kind;          // -1: no result
    const char* text;  // expected text (ignored without a result)
    // This is checked even when no name results. For example, "f__Fi" under options 0 yields null
    // but still leaves `rest` at 5.
    size_t end;        // offset of rest
};

// Lets gtest label a failing row by its mangled text and options instead of by raw bytes.
std::ostream& operator<<(std::ostream& os, const NameCase& c) {
    return os << c.mangled << " (options " << c.options << ")";
}

// Rows holding this kind expect Demangle to return null. It is compared with the int form of
// kind(n) and is never passed to the library.
const int kNone = -1;

// Every offset counts from the first byte of the input. For example, "f__FPcivx" ends at 7, on the
// "v", so a void after real parameters ends the list without being consumed. "_f__Fi@12x" ends at
// 9, on the "x", just after the "@12" decoration.
const NameCase kNames[] = {
    // functions and parameter lists
    {"f__Fi", 1, Function, "f(int)", 5},
    {"f__Fii", 1, Function, "f(int,int)", 6},
    {"f__Fv", 1, Function, "f()", 5},
    {"f__Fie", 1, Function, "f(int,...)", 6},
    {"f__FiT1", 1, Function, "f(int,int)", 7},
    {"f__FiN31", 1, Function, "f(int,int,int,int)", 8},
    {"f__F__l16_i", 1, Function, "__cdecl f(int)", 11},
    {"f__FPFi_vRA10_i", 1, Function, "f(void(*)(int),int(&)[10])", 15},
    {"f__FPcivx", 1, Function, "f(char*,int)", 7},  // a later void is not taken
    // members
    {"f__1AFv", 1, MemberFunction, "A::f()", 7},
    {"x__1A", 1, MemberVar, "A::x", 5},
    {"__ct__1AFv", 1, MemberFunction, "A::A()", 10},
    {"__dt__1AFv", 1, MemberFunction, "A::~A()", 10},
    {"__ml__1AFRC1A", 1, MemberFunction, "A::operator*(const A&)", 13},
    {"__ad__1AFRC1A", 1, MemberFunction, "A::operator&(const A&)", 13},
    {"__adv__1AFi", 1, MemberFunction, "A::operator/=(int)", 11},
    {"__opPc__1AFv", 1, MemberFunction, "A::operator char*()", 12},
    {"__zz__1AFv", 1, MemberFunction, "A::__zz()", 10},
    {"f__3FooXTi_Fv", 1, MemberFunction, "Foo<int>::f()", 13},
    {"f__3FooXT3BarXTi__Fv", 1, MemberFunction, "Foo<Bar<int> >::f()", 20},
    {"f__Q2_1A1BFv", 1, MemberFunction, "A::B::f()", 12},
    {"f__1ACFv", 1, MemberFunction, "A::f() const", 8},
    {"f__1ASFv", 1, MemberFunction, "A::f()", 8},
    {"f__1AVFv", 1, MemberFunction, "A::f() volatile", 8},
    {"f__1ANFv", 1, MemberFunction, "A::f() __unaligned", 8},
    {"x__1AS", 1, MemberVar, "static A::x", 6},
    {"x__1ACV", 1, MemberVar, "const volatile A::x", 7},
    {"f__1AFz", 1, MemberVar, "A::f", 5},
    {"f__L1f_1AFv", 1, MemberFunction, "A::f()", 11},
    {"f__GVR__1AFv", 1, MemberFunction, "A::f()", 12},
    {"f__L_1AFv", 1, kNone, "", 9},
    {"a___1AFv", 1, MemberFunction, "A::a_()", 8},
    {"___1AFv", 1, MemberFunction, "A::_()", 7},
    // prefixes
    {"__tf3abcf__Fi", 1, Function, "f(int)", 13},
    {"gvr__f__Fi", 1, Function, "f(int)", 10},
    {"gvr____f__Fi", 1, Function, "f(int)", 12},
    // with functions and data enabled, class and special names see the stripped text too
    {"__tf3abc3Foo", 3, Class, "Foo", 12},
    {"__tf3abc3Foo", 2, kNone, "", 12},
    {"gvr__3Foo", 3, Class, "Foo", 9},
    // decorations handled by Demangle
    {"_f__Fi@8", 1, Function, "f(int)", 8},
    {"_f__Fi@12x", 1, Function, "f(int)", 9},
    {"?f__Fi", 1, Function, "f(int)", 6},
    {"_f__Fi", 1, Function, "f(int)", 6},
    {"___1AFv", 3, MemberFunction, "A::_()", 7},
    {"_x__1AFz@8", 1, kNone, "", 10},  // the member variable stops short of the "@"
    {"_foo@8", 1, kNone, "", 6},
    {"__f__Fi", 1, Function, "__f(int)", 7},
    // options
    {"f__Fi", 0, kNone, "", 5},
    {"3Foo", 1, kNone, "", 4},
    {"3Foo", 2, Class, "Foo", 4},
    {"Q2_1A1B", 2, Class, "A::B", 7},
    {"3FooXU7SP3_", 2, Class, "Foo<7,3>", 11},
    {"3FooXSN12_", 2, Class, "Foo<-12>", 10},
    {"3FooXSM_", 2, Class, "Foo<-2147483648>", 8},
    {"3FooXA1x_", 2, Class, "Foo<&x>", 9},
    {"3FooXA5x__1A_", 2, Class, "Foo<&A::x>", 13},
    {"3FooXA6x__1AF_", 2, Class, "Foo", 4},  // the inner name stops short
    {"3FooX_", 2, Class, "Foo", 4},
    {"3FooXTi", 2, Class, "Foo", 4},
    {"3FooXSQ1_", 2, Class, "Foo", 4},
    {"3FooXTiTPc_", 2, Class, "Foo<int,char*>", 11},
    {"3Foo", 3, Class, "Foo", 4},
    // special names
    {"__vft1A", 4, Special, "A::virtual-fn-table-ptr", 7},
    {"__sinit_foo", 4, Special, "static-initialization-fn", 11},
    {"__sterm", 4, kNone, "", 7},
    {"__sterm_x", 4, Special, "static-termination-fn", 9},
    {"__vbpcf1A1B", 4, Special, "A::base-conversion-fn::B", 11},
    {"__vbpcf1A", 4, kNone, "", 9},
    {"__temp12", 4, Special, "temp-12", 8},
    {"__temp", 4, kNone, "", 6},
    {"__copy3x", 4, Special, "copy-region-3", 7},
    {"__vtt1A", 4, Special, "A::virtual-fn-table-ptr-table", 7},
    {"__vttL12_1A", 4, Special, "A(12)::virtual-fn-table-ptr-table", 11},
    {"__vbase1A", 4, Special, "A::virtual-base-instance", 9},
    {"__base1A", 4, Special, "A::base-instance", 8},
    {"__vbp1A", 4, Special, "A::virtual-base-ptr", 7},
    {"__vft1A1B", 4, Special, "{A}B::virtual-fn-table-ptr", 9},
    {"__vft1A_1B1C", 4, Special, "A[B][C]::cons-virtual-fn-table-ptr", 12},
    {"__vft1A_", 4, kNone, "", 8},
    {"__vft1A", 1, kNone, "", 7},
    {"__vft1A", 5, Special, "A::virtual-fn-table-ptr", 7},
    // long names
    {"verylongname__1AFv__123", 1, Long, "A::verylongname([long name])", 23},
    {"abc__zzzzz__999", 1, Long, "abc[longname]", 15},
    {"abcdefgh__123", 0, Long, "abcdefgh[longname]", 13},
    {"__abcdefg__123", 0, Long, "[longname]", 14},
    {"longvar__1A__123", 1, Long, "[long name]::longvar", 16},
    {"function__Fi__123", 1, Long, "function([long name])", 17},
    {"3FooXTi___456", 2, Long, "Foo<int>[long name]", 13},
    {"__tf3abcab__Fi__777", 1, Long, "ab([long name])", 19},
    {"abcdefgh__123__456", 1, Long, "abcdefgh[longname]", 18},
};

// Each table row runs as its own test case; there is no per-case setup.
class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, DemangleAsTabled) {
    const NameCase& c = GetParam();
    // Copies the input into a writable buffer, including the terminator, so that Demangle gets a
    // char*. The buffer is compared with the original at the next check to prove the input is left
    // unchanged.
    std::vector<char> name(c.mangled, c.mangled + std::strlen(c.mangled) + 1);
    char* rest = nullptr;
    // `rest` is taken by reference and set to the first byte Demangle did not consume, inside
    // `name`.
    Name* n = Demangle(name.data(), rest, c.options);
    EXPECT_EQ(std::string(c.mangled), name.data()) << "the name must stay unchanged";
    // The subtraction assumes `rest` points into `name`. If it stayed null, the difference would
    // be meaningless.
    EXPECT_EQ(static_cast<size_t>(rest - name.data()), c.end);
    if (c.kind == kNone) {
        // The streamed message is evaluated only when the check fails, that is, when n is
        // non-null, so text(n) then has a name to print.
        EXPECT_EQ(n, nullptr) << text(n);
    } else {
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(static_cast<int>(kind(n)), c.kind);
        EXPECT_STREQ(n->Text(), c.text);
    }
    // Runs on both branches. The NullNamesGiveTheNeutralResults test shows that erase accepts
    // null.
    erase(n);
}

INSTANTIATE_TEST_SUITE_P(Table, Names, ::testing::ValuesIn(kNames));

// Every call overwrites the same static buffer. A name returned by an earlier call must therefore
// not depend on its input bytes; SurviveLaterCallsThatReuseTheArena checks exactly that. `rest` is
// discarded.
Name* Take(const char* mangled, unsigned long options) {
    static std::vector<char> storage;
    storage.assign(mangled, mangled + std::strlen(mangled) + 1);
    char* rest = nullptr;
    return Demangle(storage.data(), rest, options);
}

// A name ending in "__" plus digits is a Long name (see the table). probableKind reports what the
// part before that tail would have been. "abc__zzzzz__999" is Abstract because "zzzzz" reads as no
// known encoding.
TEST(Names, LongNamesTellTheirProbableKind) {
    struct {
        const char* mangled;
        NameKind probable;
    } cases[] = {{"verylongname__1AFv__123", MemberFunction},
                 {"abc__zzzzz__999", Abstract},
                 {"longvar__1A__123", MemberVar},
                 {"function__Fi__123", Function},
                 {"abcdefgh__123__456", Abstract},
                 {"f__1AFv__123__456", MemberFunction}};
    for (auto& c : cases) {
        Name* n = Take(c.mangled, 1);
        ASSERT_NE(n, nullptr) << c.mangled;
        EXPECT_EQ(probableKind(n), c.probable) << c.mangled;
        // The downcast relies on Take returning a LongName for every input here, which the table
        // confirms through kind Long for the shared inputs.
        EXPECT_EQ(static_cast<LongName*>(n)->ProbableKind(), c.probable);
        erase(n);
    }
}

// The lowercase entry point takes a pointer to `rest` instead of a reference. "_f__Fi@8" ends at
// offset 8, its terminator, so the leading "_" and the "@8" are both consumed.
TEST(Names, CFunctionThroughAPointerToRest) {
    char name[] = "_f__Fi@8";
    char* rest = nullptr;
    Name* n = demangle(name, &rest, 1);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(text(n), "f(int)");
    EXPECT_EQ(rest, name + 8);
    erase(n);
}

// Option 8 makes the name keep its parsed parameter list. Without it, the per-argument accessors
// report -1 or null while text() is still built.
TEST(Names, ParameterDataIsKeptOnlyUnderOption8) {
    Name* kept = Take("f__Fii", 1 | 8);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(paramDataKept(kept), 1);
    EXPECT_EQ(nArguments(kept), 2);
    EXPECT_STREQ(argumentText(kept, 0), "int");
    EXPECT_STREQ(argumentText(kept, 1), "int");
    // Indexes outside 0..count-1, including negative ones, give null rather than failing.
    EXPECT_EQ(argumentText(kept, 2), nullptr);
    EXPECT_EQ(argumentText(kept, -1), nullptr);
    EXPECT_STREQ(argumentsText(kept), "int,int");
    EXPECT_STREQ(functionName(kept), "f");
    erase(kept);

    Name* none = Take("f__Fv", 1 | 8);
    // A void list counts zero arguments here, although TypeList::Count reports 1 for the same
    // list.
    EXPECT_EQ(nArguments(none), 0);
    EXPECT_STREQ(argumentsText(none), "");
    EXPECT_EQ(argumentText(none, 0), nullptr);
    erase(none);

    // "N21" adds 2 more copies of parameter 1 (char*): 1 + 2 = 3 arguments.
    Name* repeated = Take("f__1AFPcN21", 1 | 8);
    ASSERT_NE(repeated, nullptr);
    EXPECT_EQ(nArguments(repeated), 3);
    EXPECT_STREQ(argumentText(repeated, 2), "char*");
    EXPECT_STREQ(argumentsText(repeated), "char*,char*,char*");
    erase(repeated);

    Name* plain = Take("f__Fii", 1);
    EXPECT_EQ(paramDataKept(plain), 0);
    EXPECT_EQ(nArguments(plain), -1);
    EXPECT_EQ(argumentText(plain, 1), nullptr);
    EXPECT_EQ(argumentsText(plain), nullptr);
    // The downcast relies on "f__Fii" demangling to a FunctionName. Its own nArguments agrees with
    // the free function.
    EXPECT_EQ(static_cast<FunctionName*>(plain)->nArguments(), -1);
    erase(plain);
}

// Option 16 keeps each enclosing class separately. qualifier() and nQualifiers work without it,
// but the per-index texts do not.
TEST(Names, ClassDataIsKeptOnlyUnderOption16) {
    // "Q2_" announces two classes, Foo<int> and B. The "C" after them makes the member function
    // const.
    Name* kept = Take("f__Q2_3FooXTi_1BCFv", 1 | 16);
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(text(kept), "Foo<int>::B::f() const");
    EXPECT_EQ(classDataKept(kept), 1);
    EXPECT_EQ(nQualifiers(kept), 2);
    EXPECT_STREQ(qualifier(kept), "Foo<int>::B");
    EXPECT_STREQ(qualifierText(kept, 0), "Foo<int>");
    // The name text drops the template arguments that qualifierText keeps.
    EXPECT_STREQ(qualifierNameText(kept, 0), "Foo");
    EXPECT_STREQ(qualifierText(kept, 1), "B");
    EXPECT_EQ(qualifierText(kept, 2), nullptr);
    EXPECT_EQ(qualifierNameText(kept, -1), nullptr);
    EXPECT_EQ(isConstant(kept), 1);
    EXPECT_EQ(isStatic(kept), 0);
    erase(kept);

    Name* plain = Take("f__Q2_3FooXTi_1BFv", 1);
    EXPECT_EQ(classDataKept(plain), 0);
    EXPECT_EQ(nQualifiers(plain), 2);
    EXPECT_EQ(qualifierText(plain, 0), nullptr);
    EXPECT_EQ(qualifierNameText(plain, 0), nullptr);
    erase(plain);

    Name* cls = Take("Q2_1A3BarXTc_", 2 | 16);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(nQualifiers(cls), 2);
    EXPECT_STREQ(qualifierText(cls, 1), "Bar<char>");
    EXPECT_STREQ(qualifierNameText(cls, 1), "Bar");
    erase(cls);
}

TEST(Names, MemberAccessors) {
    // The flags are coded C, S, V but always printed as "static const volatile".
    Name* var = Take("x__1ACSV", 1);
    ASSERT_NE(var, nullptr);
    EXPECT_STREQ(text(var), "static const volatile A::x");
    EXPECT_STREQ(varName(var), "x");
    EXPECT_STREQ(qualifier(var), "A");
    EXPECT_EQ(isConstant(var), 1);
    EXPECT_EQ(isStatic(var), 1);
    EXPECT_EQ(isVolatile(var), 1);
    erase(var);

    Name* fn = Take("f__1ASFv", 1);
    EXPECT_EQ(isStatic(fn), 1);
    EXPECT_EQ(isConstant(fn), 0);
    EXPECT_EQ(isUnaligned(fn), 0);
    erase(fn);

    // The "__r" and "__t5_" prefixes of the parameter list set the contravariant and thunk flags
    // without appearing in the text. "N" before "F" adds " __unaligned".
    Name* special = Take("f__1ANF__ri__t5_d", 1);
    ASSERT_NE(special, nullptr);
    EXPECT_STREQ(text(special), "A::f(double) __unaligned");
    EXPECT_EQ(isContravariant(special), 1);
    EXPECT_EQ(isTDispThunk(special), 1);
    EXPECT_EQ(isUnaligned(special), 1);
    erase(special);

    Name* dtor = Take("__dt__Q2_1A1BFv", 1);
    // The destructor's function name comes from the innermost class, B, not from A.
    EXPECT_STREQ(functionName(dtor), "~B");
    EXPECT_STREQ(text(dtor), "A::B::~B()");
    erase(dtor);

    Name* cls = Take("3Foo", 2);
    // For a class name, qualifier() is the class itself, which counts as one qualifier.
    EXPECT_STREQ(qualifier(cls), "Foo");
    EXPECT_EQ(nQualifiers(cls), 1);
    erase(cls);
}

// Every accessor accepts null: texts give null, flags give 0, and counts give -1, the same -1 that
// a function without kept parameter data reports.
TEST(Names, NullNamesGiveTheNeutralResults) {
    Name* none = nullptr;
    EXPECT_EQ(text(none), nullptr);
    EXPECT_EQ(functionName(none), nullptr);
    EXPECT_EQ(varName(none), nullptr);
    EXPECT_EQ(qualifier(none), nullptr);
    EXPECT_EQ(isConstant(none), 0);
    EXPECT_EQ(isStatic(none), 0);
    EXPECT_EQ(isVolatile(none), 0);
    EXPECT_EQ(isContravariant(none), 0);
    EXPECT_EQ(isUnaligned(none), 0);
    EXPECT_EQ(isTDispThunk(none), 0);
    EXPECT_EQ(paramDataKept(none), 0);
    EXPECT_EQ(argumentsText(none), nullptr);
    EXPECT_EQ(argumentText(none, 0), nullptr);
    EXPECT_EQ(nArguments(none), -1);
    EXPECT_EQ(qualifierText(none, 0), nullptr);
    EXPECT_EQ(qualifierNameText(none, 0), nullptr);
    EXPECT_EQ(nQualifiers(none), -1);
    EXPECT_EQ(classDataKept(none), 0);
    erase(none);
}

TEST(Names, SurviveLaterCallsThatReuseTheArena) {
    const char* mangled[] = {"f__Q2_3FooXT3BarXTi__1BFPFi_vN21", "__vft1A_1B1C", "3FooXA5x__1A_",
                             "verylongname__1AFv__123",          "x__1ACSV",     "f__F__l16_iT1"};
    std::vector<Name*> names;
    std::vector<std::string> texts;
    for (const char* m : mangled) {
        // 31 sets bits 1, 2, 4, 8 and 16 at once, so functions, classes, special names and both
        // kinds of kept data are all on.
        Name* n = Take(m, 31);
        ASSERT_NE(n, nullptr) << m;
        names.push_back(n);
        texts.push_back(text(n));
    }
    // Fill the arena with other objects.
    for (int round = 0; round < 50; ++round) {
        std::string big = "f__F";
        for (int i = 0; i < round; ++i) big += "PFPc_v";
        erase(Take(big.c_str(), 31));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(texts[i], text(names[i]));
        // Only the first input is a member function: Foo<Bar<int> > and B are its qualifiers, and
        // "N21" makes argument 2 a copy of argument 1.
        if (kind(names[i]) == MemberFunction) {
            EXPECT_STREQ(qualifierText(names[i], 0), "Foo<Bar<int> >");
            EXPECT_STREQ(qualifierNameText(names[i], 1), "B");
            EXPECT_STREQ(argumentText(names[i], 2), "void(*)(int)");
            EXPECT_STREQ(argumentsText(names[i]), "void(*)(int),void(*)(int),void(*)(int)");
        }
        // Only the last input is a plain Function. Its "T1" repeats parameter 1, so argument 1 is
        // "int".
        if (kind(names[i]) == Function) {
            EXPECT_STREQ(argumentText(names[i], 1), "int");
        }
        erase(names[i]);
    }
}

}  // namespace
