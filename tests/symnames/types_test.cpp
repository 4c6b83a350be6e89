// Types, parameter lists, the operator table and the arena.
#include "internals.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One row for GetType: the input, the expected text, and the position just after the type.
struct TypeCase {
    const char* mangled;
    // A null text means GetType must return null and leave the position at 0.
    const char* text;  // null: no type reads
    unsigned end;      // position behind the type
};

std::ostream& operator<<(std::ostream& os, const TypeCase& c) { return os << c.mangled; }

// Reading stops after one type, as "Pi_rest" ends at 2 shows. "Fi_v" prints as a pointer to
// function even without "P". "N" adds "__unaligned " only before a pointer, while "Nc" is plain
// "char". An array length must be non-zero, have no leading zero, and end with "_".
const TypeCase kTypes[] = {
    {"PCi", "const int*", 3},
    {"CPi", "int* const", 3},
    {"CPCc", "const char* const", 4},
    {"PPc", "char**", 3},
    {"RC1A", "const A&", 4},
    {"A10_i", "int[10]", 5},
    {"RA10_i", "int(&)[10]", 6},
    {"A_i", "int[]", 3},
    {"PFi_v", "void(*)(int)", 5},
    {"Fi_v", "void(*)(int)", 4},
    {"F__l17_i_v", "void(__stdcall *)(int)", 10},
    {"M1Ai", "int A::*", 4},
    {"OPc", "char* _Seg16", 3},
    {"NPc", "char*__unaligned ", 3},
    {"VPVc", "volatile char* volatile", 4},
    {"Uc", "unsigned char", 2},
    {"UL", "unsigned long long", 2},
    {"Sc", "signed char", 2},
    {"Uf", nullptr, 0},
    {"UPc", nullptr, 0},
    {"Cv", "const void", 2},
    {"CVv", "const volatile void", 3},
    {"Pv", "void*", 2},
    {"PCv", "const void*", 3},
    {"Vv", nullptr, 0},
    {"Rv", nullptr, 0},
    {"e", "...", 1},
    {"Ce", nullptr, 0},
    {"Pe", nullptr, 0},
    {"Oc", nullptr, 0},
    {"OOPc", "char* _Seg16", 4},
    {"Nc", "char", 2},
    {"CC", nullptr, 0},
    {"CCi", nullptr, 0},
    {"A0_i", nullptr, 0},
    {"A05_i", nullptr, 0},
    {"A10i", nullptr, 0},
    {"CA10_i", nullptr, 0},
    {"Fe_v", "void(*)(...)", 4},
    {"Fi_e", nullptr, 0},
    {"Fv_i", "int(*)()", 4},
    {"CFi_v", nullptr, 0},
    {"Pi_rest", "int*", 2},
    {"3Foo", "Foo", 4},
    {"Q2_1A1Bx", "A::B", 7},
    {"P3FooXTi_", "Foo<int>*", 9},
    {"X", nullptr, 0},
    {"Pz", nullptr, 0},
    {"_i", nullptr, 0},
    {"", nullptr, 0},
    {"C", nullptr, 0},
    // settled here: arrays of arrays, member pointers without a base word
    {"A2_A3_i", "int[2][3]", 7},
    {"PA2_A3_i", "int(*)[2][3]", 8},
    {"M1AFi_v", "void(A::*)(int)", 7},
    {"M1ACFi_v", "void(A::*)(int)", 8},
    {"M1APi", "int*A::*", 5},
    {"PM1Ai", "int A::**", 5},
};

// Every row calls BeginCall first, as each direct parser call in this file does.
class Types : public ::testing::TestWithParam<TypeCase> {
protected:
    void SetUp() override { BeginCall(); }
};

TEST_P(Types, ReadAsTabled) {
    const TypeCase& c = GetParam();
    unsigned pos = 0;
    CommonType* t = GetType(c.mangled, pos, nullptr);
    if (c.text == nullptr) {
        // This message is evaluated only on failure, that is, when t is non-null.
        EXPECT_EQ(t, nullptr) << t->Text();
        EXPECT_EQ(pos, 0u);
    } else {
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->Text(), c.text);
        EXPECT_EQ(pos, c.end);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Types, ::testing::ValuesIn(kTypes));

// One row for TypeList: whether the list is valid, its text, its count, and where reading stopped.
struct ListCase {
    const char* mangled;
    bool valid;
    const char* text;
    unsigned count;  // parameters (1 for the void list)
    unsigned end;
};

std::ostream& operator<<(std::ostream& os, const ListCase& c) { return os << c.mangled; }

// "iv" stops on the void at 1, while a leading void counts as one entry with empty text. A "T"
// index past the entries read so far ends the list, still valid, before the "T". Without a closing
// "_", only one digit after "T" is read: "T21" reads "T2" and stops at 5, before the "1". "T10_"
// reads a two-digit index.
const ListCase kLists[] = {
    {"ii", true, "int,int", 2, 2},
    {"ie", true, "int,...", 2, 2},
    {"iei", true, "int,...", 2, 2},
    {"iv", true, "int", 1, 1},
    {"vi", true, "", 1, 1},
    {"v", true, "", 1, 1},
    {"iT1", true, "int,int", 2, 3},
    {"iN21", true, "int,int,int", 3, 4},
    {"iT2", true, "int", 1, 1},
    {"iT0", true, "int", 1, 1},
    {"T1", false, "", 0, 0},
    {"iiiiiiiiiiT10_", true, "int,int,int,int,int,int,int,int,int,int,int", 11, 14},
    {"iPcT21", true, "int,char*,char*", 3, 5},  // two digits without "_": only the first counts
    {"__l16_i", true, "int", 1, 7},
    {"__r", false, "", 0, 0},
    {"", false, "", 0, 0},
    {"z", false, "", 0, 0},
};

class Lists : public ::testing::TestWithParam<ListCase> {
protected:
    void SetUp() override { BeginCall(); }
};

TEST_P(Lists, ReadAsTabled) {
    const ListCase& c = GetParam();
    unsigned pos = 0;
    // Allocated in the arena through InArena, so unlike the OnHeap list below it is never deleted.
    TypeList* list = new (InArena) TypeList(c.mangled, pos, 1);
    EXPECT_EQ(list->Valid(), c.valid);
    EXPECT_STREQ(list->Text(), c.text);
    EXPECT_EQ(list->Count(), c.count);
    EXPECT_EQ(pos, c.end);
}

INSTANTIATE_TEST_SUITE_P(Table, Lists, ::testing::ValuesIn(kLists));

TEST(Lists, PrefixesAndPerParameterTexts) {
    BeginCall();
    unsigned pos = 0;
    // Reading stops at 26, on the "z". The text has four entries: "Pc", two copies of it from
    // "N21", and a fourth from "T3" repeating entry 3. The "__l16_" linkage gives "__cdecl ".
    TypeList* list = new (OnHeap) TypeList("__r3Foo__t12___l16_PcN21T3z", pos, 0);
    EXPECT_TRUE(list->Contravariant());
    EXPECT_TRUE(list->Thunk());
    EXPECT_STREQ(list->LinkageText(), "__cdecl ");
    EXPECT_STREQ(list->Text(), "char*,char*,char*,char*");
    EXPECT_EQ(list->Count(), 4u);
    EXPECT_EQ(pos, 26u);
    EXPECT_STREQ(list->EntryText(3), "char*");
    EXPECT_EQ(list->EntryText(4), nullptr);
    // Repeated parameters share the same entry object instead of copies.
    EXPECT_EQ(list->Entry(2), list->Entry(3));
    delete list;
}

// Codes without a spelling give "" rather than null. Code 16 is the "__cdecl " that the "__l16_"
// prefix above yields.
TEST(Lists, LinkageTexts) {
    const char* expected[18] = {"",
                                "",
                                "",
                                "",
                                "_System ",
                                "",
                                "",
                                "_Far16 _Cdecl ",
                                "_Far16 _Pascal ",
                                "_Far16 _Fastcall ",
                                "",
                                "",
                                "",
                                "_Pascal ",
                                "_Far32 _Pascal ",
                                "",
                                "__cdecl ",
                                "__stdcall "};
    for (unsigned code = 0; code < 18; ++code) EXPECT_STREQ(LinkageTextOf(code), expected[code]) << code;
}

// Lookup returns the first row whose code prefixes the input. So "adv" must come before "ad" in
// the table, or "adv" would give "operator&".
TEST(Operators, LookupIsByPrefixInTableOrder) {
    EXPECT_STREQ(LookupOperator("ad"), "operator&");
    EXPECT_STREQ(LookupOperator("adv"), "operator/=");
    EXPECT_STREQ(LookupOperator("ml"), "operator*");
    EXPECT_STREQ(LookupOperator("am"), "operator*=");
    EXPECT_STREQ(LookupOperator("vd"), "operator delete[]");
    EXPECT_STREQ(LookupOperator("ct"), "__ct");
    EXPECT_EQ(LookupOperator("zz"), nullptr);
    // Every code finds its own row: no earlier code begins with a later one.
    for (const OperatorEntry& e : operatorTable) EXPECT_STREQ(LookupOperator(e.code), e.text) << e.code;
}

TEST(Arguments, TemplateArgumentTexts) {
    struct {
        const char* mangled;
        const char* text;
    } cases[] = {{"T3BarXTi__", "<Bar<int> >"}, {"U7SP3_", "<7,3>"}, {"SN12_", "<-12>"},
                 {"SM_", "<-2147483648>"},      {"A1x_", "<&x>"},    {"_", ""}};
    for (auto& c : cases) {
        BeginCall();
        unsigned pos = 0;
        // Built on the stack; only its parts live in the arena.
        ArgumentList list(c.mangled, pos);
        EXPECT_TRUE(list.Valid()) << c.mangled;
        EXPECT_STREQ(list.Text(), c.text);
        // A valid list leaves the position on its closing "_", not past it.
        EXPECT_EQ(c.mangled[pos], '_');
    }
    for (const char* bad : {"SX1_", "SN_", "U_", "Tz_", "A0x_", "A9x_", "q_", "Ti"}) {
        BeginCall();
        unsigned pos = 0;
        ArgumentList list(bad, pos);
        EXPECT_FALSE(list.Valid()) << bad;
        // A rejected list leaves the position where it started.
        EXPECT_EQ(pos, 0u) << bad;
    }
}

// A value of 4294967295 just fits in ten digits. With no digits, GetNumber still returns true with
// 0 and the position unmoved, so the return value alone cannot tell that a number was missing.
// Eleven digits fail, but the position has already moved past all of them.
TEST(Numbers, GetNumberReadsAtMostTenDigits) {
    BeginCall();
    unsigned pos = 1;
    uint32_t v = 0;
    EXPECT_TRUE(GetNumber("x4294967295y", pos, v));
    EXPECT_EQ(v, 4294967295u);
    EXPECT_EQ(pos, 11u);
    pos = 0;
    EXPECT_TRUE(GetNumber("abc", pos, v));
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(pos, 0u);
    pos = 0;
    EXPECT_FALSE(GetNumber("12345678901", pos, v));
    EXPECT_EQ(pos, 11u);
}

// "__tf" is followed by a length and that many bytes, and the name resumes after them. Length 0,
// or a length larger than what remains ("9" with only "ab"), returns the input pointer itself.
TEST(Prefixes, TemplateAndObjectModelPrefixes) {
    char a[] = "__tf3abcf__Fi", b[] = "__tf0f__Fi", c[] = "__tf9ab", d[] = "__gvr____x", e[] = "gvrx";
    EXPECT_STREQ(StripTemplatePrefix(a), "f__Fi");
    EXPECT_EQ(StripTemplatePrefix(b), b);
    EXPECT_EQ(StripTemplatePrefix(c), c);
    EXPECT_STREQ(StripXOMPrefix(d), "x");
    EXPECT_EQ(StripXOMPrefix(e), e);
}

// Each count is refused, with the position left at 0: one names more classes than the remaining
// bytes could spell, one has only two of three classes present, and one does not fit in 32 bits.
TEST(Qualifiers, CountsTheRestCannotHoldAreRefusedBeforeAllocating) {
    for (const char* q : {"Q4294967295_1A", "Q1073741825_1A1B", "Q3_1A1B", "Q9999999999_1A"}) {
        BeginCall();
        unsigned pos = 0;
        EXPECT_EQ(ValidQualifier(q, pos, 0), nullptr) << q;
        EXPECT_EQ(pos, 0u);
    }
    BeginCall();
    unsigned pos = 0;
    Qualifier* q = ValidQualifier("Q2_1A1B", pos, 1);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->Text(), "A::B");
    EXPECT_STREQ((*q)[1]->name, "B");
    // The caller owns the returned qualifier and deletes it.
    delete q;
}

// The "L1f_" prefix is consumed (position 4) even though null is returned. Input with no "Q" or
// class gives an empty qualifier, not null, and does not move the position.
TEST(Qualifiers, PrefixesMoveThePositionEvenWhenNoClassFollows) {
    BeginCall();
    unsigned pos = 0;
    EXPECT_EQ(ValidQualifier("L1f_x", pos, 0), nullptr);
    EXPECT_EQ(pos, 4u);
    pos = 0;
    Qualifier* empty = ValidQualifier("Fv", pos, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Count(), 0u);
    EXPECT_STREQ(empty->Text(), "");
    EXPECT_EQ(pos, 0u);
    delete empty;
}

class Arena : public ::testing::Test {
protected:
    // Releasing on both sides makes each test start with no elements and leave none behind.
    void SetUp() override { Space::Release(); }
    void TearDown() override { Space::Release(); }
    static std::vector<size_t> Sizes() {
        std::vector<size_t> sizes;
        // Walks the arena's element chain in order, collecting the capacity of each element.
        for (const Space::Element* e = Space::FirstElement(); e != nullptr; e = e->next) sizes.push_back(e->size);
        return sizes;
    }
};

// Reset provides a 256 element. 300 does not fit, so a new element of twice the request (600) is
// appended. After 100, the 200 left over is not enough for 200, so 2 × 200 = 400 is added.
TEST_F(Arena, GrowsByDoublingTheRequest) {
    Space::Reset();
    Space::Allocate(300);
    EXPECT_EQ(Sizes(), (std::vector<size_t>{256, 600}));

    Space::Release();
    Space::Reset();
    Space::Allocate(100);
    Space::Allocate(200);
    EXPECT_EQ(Sizes(), (std::vector<size_t>{256, 400}));
}

// A new element is twice the request but never less than 256: 2 × 100 = 200 gives 256. After
// Reset, the elements are refilled in order, and a request too large for the next one inserts a
// fresh element ahead of it.
TEST_F(Arena, ReusesItsElementsAndInsertsWhereOneIsTooSmall) {
    Space::Reset();
    Space::Allocate(200);
    Space::Allocate(100);  // appends 256
    Space::Reset();
    Space::Allocate(200);
    Space::Allocate(100);  // reuses the 256
    EXPECT_EQ(Sizes(), (std::vector<size_t>{256, 256}));
    Space::Allocate(100);
    Space::Allocate(100);  // the second element fills up: appends 256
    Space::Reset();
    Space::Allocate(200);
    Space::Allocate(300);  // the next element is too small: inserts 600 in front of it
    EXPECT_EQ(Sizes(), (std::vector<size_t>{256, 600, 256, 256}));
}

// Only the free pointer is rounded up to max_align_t, so a 1-byte block still moves the next block
// a full alignment step. All three blocks fit in the first element.
TEST_F(Arena, AlignsTheFreePointerNotTheSize) {
    Space::Reset();
    char* a = static_cast<char*>(Space::Allocate(1));
    char* b = static_cast<char*>(Space::Allocate(3));
    void* c = Space::Allocate(sizeof(void*));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(b - a, static_cast<ptrdiff_t>(alignof(std::max_align_t)));
    EXPECT_EQ(Sizes().size(), 1u);
}

// 40 single chars, an empty string and 100 chars give 140. Text stays terminated while the buffer
// grows.
TEST(Buffers, GrowInTheArena) {
    BeginCall();
    Buffer b;
    for (int i = 0; i < 40; ++i) b.Append('x');
    b.Append("");
    b.Append(std::string(100, 'y').c_str());
    EXPECT_EQ(b.Length(), 140u);
    EXPECT_EQ(std::strlen(b.Text()), 140u);
    EXPECT_EQ(b.Last(), 'y');
}

}  // namespace
