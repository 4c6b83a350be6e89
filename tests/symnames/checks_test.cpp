// Limits on untrusted names, assertions, the fixed-signature entry points and
// what the shared library exports.
#include "internals.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

// Demangle needs a writable NUL-terminated string, so the text is copied into a static buffer,
// which each call replaces. The end position is returned as an offset into that buffer.
Name* Take(const std::string& mangled, unsigned long options, size_t* end = nullptr) {
    static std::vector<char> storage;
    storage.assign(mangled.begin(), mangled.end());
    storage.push_back('\0');
    char* rest = nullptr;
    Name* n = Demangle(storage.data(), rest, options);
    if (end != nullptr) *end = static_cast<size_t>(rest - storage.data());
    return n;
}

std::string Repeat(const std::string& s, int times) {
    std::string r;
    for (int i = 0; i < times; ++i) r += s;
    return r;
}

// Forty pointer levels still demangle, while 5000 give null.
TEST(Limits, NestingPastTheBoundGivesNull) {
    Name* shallow = Take("f__F" + Repeat("P", 40) + "c", 1);
    ASSERT_NE(shallow, nullptr);
    EXPECT_EQ(std::string(text(shallow)), "f(char" + Repeat("*", 40) + ")");
    erase(shallow);

    size_t end = 0;
    std::string deep = "f__F" + Repeat("P", 5000) + "c";
    EXPECT_EQ(Take(deep, 1, &end), nullptr);
    // Even when the call fails, the end position lies past the whole input.
    EXPECT_EQ(end, deep.size());

    // 300 nested "3FooX" template arguments, each closed by its own '_'.
    std::string templates = "f__" + Repeat("3FooXT", 300) + "i" + Repeat("_", 300) + "Fv";
    EXPECT_EQ(Take(templates, 1), nullptr);

    // 500 "__123" pieces after a ten-letter name.
    std::string longNames = "abcdefghij" + Repeat("__123", 500);
    EXPECT_EQ(Take(longNames, 1), nullptr);

    // After a failed call the next one starts afresh.
    Name* next = Take("f__Fi", 1);
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(text(next), "f(int)");
    erase(next);
}

TEST(Limits, TextsThatWouldGrowWithoutBoundGiveNull) {
    // Each level repeats the function pointer of the level below nine times
    // three times over: the text would grow 28-fold per level.
    std::string list = "i";
    // Each level adds only 13 mangled characters ("PF" and "_vN91N91N91"), so the input stays at
    // 105 characters while the text would explode. The refusal has to come from the size of the
    // output.
    for (int level = 0; level < 8; ++level) list = "PF" + list + "_vN91N91N91";
    EXPECT_EQ(Take("f__F" + list, 1 | 8), nullptr);
}

TEST(Limits, RetriesThatWouldTakeExponentialTimeGiveNull) {
    // Every "__" starts a qualifier whose template argument holds the next
    // level, and every level fails late: without a bound on the work the
    // readers would try 2^n ways.
    std::string inner = "x";
    // Level 0 gives "a__Q2_3FooXA1x_", and each later level wraps the previous string with its
    // length in front. The input grows linearly, while the work would not.
    for (int level = 0; level < 26; ++level) {
        std::string arg = "a__Q2_3FooXA" + std::to_string(inner.size()) + inner + "_";
        inner = arg;
    }
    EXPECT_EQ(Take(inner, 1 | 2 | 4), nullptr);
}

TEST(Limits, VeryLongNamesGiveNull) {
    // 2 MiB of int arguments: the whole input is read before null comes back.
    std::string huge = "f__F" + Repeat("i", 2 * 1024 * 1024);
    size_t end = 0;
    EXPECT_EQ(Take(huge, 1, &end), nullptr);
    EXPECT_EQ(end, huge.size());
}

TEST(EntryPoints, FixedSignatures) {
    // Both init entry points report 1.
    EXPECT_EQ(InitDemangleID32(), 1);
    EXPECT_EQ(InitMangleID32(), 1);
    char buffer[4] = "abc";
    // MangleID32 reports 0 and leaves the buffer as it was.
    EXPECT_EQ(MangleID32("\x01x", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "abc");
}

TEST(EntryPoints, DemangleID32CopiesOnlyWhatFits) {
    // Each ID32 name starts with a byte giving the count of mangled characters that follow.
    const char name[] =
        "\x05"
        "f__Fi";  // text "f(int)", 6 characters
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // A size of 6 leaves no room for the NUL after "f(int)", so 0 comes back and nothing is
    // written. A size of 7 fits exactly, and byte 7 still holding '#' shows that nothing is
    // written past the NUL.
    EXPECT_EQ(DemangleID32(name, buffer, 6), 0);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(DemangleID32(name, buffer, 7), 1);
    EXPECT_STREQ(buffer, "f(int)");
    EXPECT_EQ(buffer[7], '#');

    // The length byte bounds the name; special names are on, class names off.
    std::memset(buffer, '#', sizeof buffer);
    // A length of 3 covers only "f__", so the call fails although more bytes follow.
    EXPECT_EQ(DemangleID32("\x03"
                           "f__Fi",
                           buffer, sizeof buffer),
              0);
    EXPECT_EQ(buffer[0], '#');
    // A bare class name is refused because class names are off.
    EXPECT_EQ(DemangleID32("\x02"
                           "3A",
                           buffer, sizeof buffer),
              0);
    char special[64];
    // A special name that is accepted.
    EXPECT_EQ(DemangleID32("\x07"
                           "__vft1A",
                           special, sizeof special),
              1);
    EXPECT_STREQ(special, "A::virtual-fn-table-ptr");
    // A zero length byte gives 0.
    EXPECT_EQ(DemangleID32("\x00", special, sizeof special), 0);
}

#if !defined(_WIN32)

// Builds the death-test regex by escaping regex metacharacters in the assertion text; the line
// number may be any digits.
std::string Pattern(const char* text) {
    std::string r = "Assertion failed: ";
    for (const char* p = text; *p != '\0'; ++p) {
        if (std::strchr("()|*.[]\\+?{}^$", *p) != nullptr) r += '\\';
        r += *p;
    }
    return r + ", file demangle, line [0-9]+";
}

TEST(AssertionsDeathTest, WrongKindsEndTheProcess) {
    // The threadsafe style runs each death statement in a freshly started copy of the test
    // program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Name* var = Take("x__1A", 1);
    // A variable name fed to accessors that are meant for functions.
    EXPECT_DEATH(functionName(var), Pattern("name->Kind() == Function || name->Kind() == MemberFunction"));
    EXPECT_DEATH(nArguments(var), Pattern("name->Kind() == Function || name->Kind() == MemberFunction"));
    EXPECT_DEATH(isContravariant(var), Pattern("name->Kind() == MemberFunction"));
    EXPECT_DEATH(probableKind(var), Pattern("name->Kind() == Long"));
    erase(var);

    Name* fn = Take("f__Fi", 1);
    EXPECT_DEATH(varName(fn), Pattern("name->Kind() == MemberVar"));
    EXPECT_DEATH(isConstant(fn), Pattern("name->Kind() == MemberVar"));
    EXPECT_DEATH(qualifier(fn), Pattern("name->Kind() == Class"));
    EXPECT_DEATH(nQualifiers(fn), Pattern("name->Kind() == Class"));
    EXPECT_DEATH(isTDispThunk(fn), Pattern("name->Kind() == MemberFunction"));
    erase(fn);

    // A null name fails the null check first.
    EXPECT_DEATH(probableKind(nullptr), Pattern("name != (Name *)NULL"));
    EXPECT_DEATH(kind(nullptr), Pattern("name != (Name *)NULL"));
}

TEST(AssertionsDeathTest, TemporaryListsAndEntriesGuardTheirUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two entries are built in the call's arena as a temporary list. Deleting it asserts, Entry(0)
    // shows that entries count from 1, and Entry(3) lies past the two entries.
    BeginCall();
    unsigned pos = 0;
    TypeList* temporary = new (InArena) TypeList("ii", pos, 1);
    EXPECT_DEATH(delete temporary, Pattern("!temporary"));
    EXPECT_DEATH(temporary->Entry(0), Pattern("n >= 1"));
    EXPECT_DEATH(temporary->Entry(3), Pattern("e != NULL"));
}

#endif

// ------------------------------------------------------------- the shared library

struct Library {
#if defined(_WIN32)
    HMODULE handle = nullptr;
    Library() { handle = LoadLibraryA(SYMNAMES_LIBRARY_FILE); }
    ~Library() {
        if (handle != nullptr) FreeLibrary(handle);
    }
    void* Find(const char* name) const { return reinterpret_cast<void*>(GetProcAddress(handle, name)); }
#else
    void* handle = nullptr;
    Library() {
        // The library lies beside the test program.
        char self[4096] = {};
        // readlink adds no NUL, so its byte count gives the length. The library path is the
        // program's directory plus the library file name.
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
        path = path.substr(0, path.rfind('/') + 1) + SYMNAMES_LIBRARY_FILE;
        // RTLD_NOW resolves every symbol at load, so an unresolved one makes handle null here.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~Library() {
        if (handle != nullptr) dlclose(handle);
    }
    void* Find(const char* name) const { return dlsym(handle, name); }
#endif
};

// The public functions are exported and the internal accessors are not; natively they carry the
// "symnames_" prefix, while the four ID32 entry points are unprefixed. Calls through the looked-up
// pointers give the same texts as direct calls.
TEST(SharedLibrary, ExportsTheEntryPoints) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr);
    const char* exported[] = {"demangle", "erase",     "kind",       "text",     "functionName",
                              "varName",  "qualifier", "isConstant", "isStatic", "isVolatile"};
    const char* internal[] = {"isContravariant",   "isUnaligned",  "isTDispThunk",  "paramDataKept",
                              "argumentsText",     "argumentText", "nArguments",    "qualifierText",
                              "qualifierNameText", "nQualifiers",  "classDataKept", "probableKind"};
#if defined(_WIN32)
    const std::string prefix;
#else
    const std::string prefix = "symnames_";
    // Natively the plain names stay free for other libraries.
    for (const char* name : exported) EXPECT_EQ(lib.Find(name), nullptr) << name;
#endif
    for (const char* name : exported) EXPECT_NE(lib.Find((prefix + name).c_str()), nullptr) << name;
    // No internal accessor is found under the prefixed name.
    for (const char* name : internal) EXPECT_EQ(lib.Find((prefix + name).c_str()), nullptr) << name;
    for (const char* name : {"InitDemangleID32", "InitMangleID32", "MangleID32", "DemangleID32"})
        EXPECT_NE(lib.Find(name), nullptr) << name;

    using DemangleID32Fn = int (*)(const char*, char*, unsigned long);
    auto demangleId = reinterpret_cast<DemangleID32Fn>(lib.Find("DemangleID32"));
    ASSERT_NE(demangleId, nullptr);
    char buffer[32];
    // "f__1AFv" is 7 characters long and reads as "A::f()".
    EXPECT_EQ(demangleId("\x07"
                         "f__1AFv",
                         buffer, sizeof buffer),
              1);
    EXPECT_STREQ(buffer, "A::f()");

    using DemangleFn = Name* (*)(char*, char**, unsigned long);
    using TextFn = char* (*)(Name*);
    using EraseFn = void (*)(Name*);
    auto dm = reinterpret_cast<DemangleFn>(lib.Find((prefix + "demangle").c_str()));
    auto tx = reinterpret_cast<TextFn>(lib.Find((prefix + "text").c_str()));
    auto er = reinterpret_cast<EraseFn>(lib.Find((prefix + "erase").c_str()));
    ASSERT_TRUE(dm != nullptr && tx != nullptr && er != nullptr);
    char name[] = "__ct__1AFv";
    char* rest = nullptr;
    // The returned end pointer must be name + 10, the full length of "__ct__1AFv".
    Name* n = dm(name, &rest, 1);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(tx(n), "A::A()");
    EXPECT_EQ(rest, name + 10);
    er(n);
}

}  // namespace
