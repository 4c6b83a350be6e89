// Why kxtrace refuses a program: the file's refusals before anything
// starts, the diagnosis when no module can be traced, and the image's own
// hooks read through the platform's files.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "refusal.hpp"
#include "testsupport/image_builder.hpp"
#include "testsupport/platform_doubles.hpp"
#include "tgverid.hpp"

namespace {

using kxnb09::HookFacts;
using kxtrace::ImageFacts;
using kxtrace::ImageKind;
using kxtrace::LoadedFacts;

TEST(KxtraceRefusal, TheFilesRefusalsInTheirWordsAndStatuses) {
    struct Case {
        ImageFacts image;
        int status;
        const char* text;
    } cases[] = {
        {{ImageKind::kNotFound, 0, false}, kxtrace::kStatusNotFound, "the program p.exe was not found."},
        {{ImageKind::kNotAnImage, 0, false}, kxtrace::kStatusCannotTrace, "p.exe is not a Windows program."},
        {{ImageKind::kNot32Bit, 0x8664, false},
         kxtrace::kStatusCannotTrace,
         "p.exe is not a 32-bit Windows program (its machine is 0x8664: x86-64); kxtrace traces 32-bit programs only."},
        {{ImageKind::kNot32Bit, 0xAA64, true},
         kxtrace::kStatusCannotTrace,
         "p.exe is not a 32-bit Windows program (its machine is 0xAA64: ARM64); kxtrace traces 32-bit programs only."},
        {{ImageKind::kNot32Bit, 0x14C, false},
         kxtrace::kStatusCannotTrace,
         "p.exe is not a 32-bit Windows program (its machine is 0x014C); kxtrace traces 32-bit programs only."},
        {{ImageKind::kLibrary, 0x14C, true},
         kxtrace::kStatusCannotTrace,
         "p.exe is a DLL, not a program: trace a program that loads it."},
    };
    for (const Case& c : cases) {
        const std::optional<kxtrace::Refusal> refusal = kxtrace::refuseImage("p.exe", c.image);
        ASSERT_TRUE(refusal) << c.text;
        EXPECT_EQ(refusal->status, c.status) << c.text;
        EXPECT_EQ(refusal->text, c.text);
    }
    EXPECT_FALSE(kxtrace::refuseImage("p.exe", {ImageKind::kProgram, 0x14C, false}));
}

// A program that cannot be traced for its hooks or its link is told
// kxnb09's sentence for it, with the step of running kxnb09 where its link
// is to change; one whose image cannot be read, or that lacks only the debug
// information, is told to run kxnb09.
TEST(KxtraceRefusal, HooksInKxnb09sWords) {
    struct Case {
        std::optional<HookFacts> hooks;
        const char* begins;
        bool runKxnb09;
    } cases[] = {
        {HookFacts{}, "the image has no symbol table (linked with -s, or stripped): ", true},
        {HookFacts{.symbolTable = true, .debugEntry = true},
         "the image holds no hook routines (no symbol _ProfileHook32): ", false},
        {HookFacts{.symbolTable = true, .hookRoutines = true},
         "no function of the image calls the hook routines: ", false},
        {HookFacts{.symbolTable = true, .hookRoutines = true, .hookCalls = true},
         "the image has no CodeView debug directory entry: ", true},
        {HookFacts{.symbolTable = true, .hookRoutines = true, .hookCalls = true, .debugEntry = true},
         "it has no debug information that the trace generator reads", true},
        {std::nullopt, "it has no debug information that the trace generator reads", true},
    };
    for (const Case& c : cases) {
        const std::string text = kxtrace::hooksNotTraceable(c.hooks);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.rfind(c.begins, 0), 0u);
        EXPECT_EQ(text.back(), '.');
        EXPECT_EQ(text.find("un kxnb09 on the linked image") != std::string::npos, c.runKxnb09);
        const std::optional<kxnb09::ImageError> diagnosis = c.hooks ? kxnb09::diagnose(*c.hooks, false) : std::nullopt;
        if (diagnosis) {
            EXPECT_EQ(text.rfind(diagnosis->what(), 0), 0u);  // the sentence itself, whole
        }
    }
}

// What loading found decides, in the order a user mends it: another
// version's hook routines first; then the hooks that the debug information
// shows (a module with hook routines but no hooked function, or debug
// information without hook routines); else what the image's bytes show.
TEST(KxtraceRefusal, EachRefusalOfALoadedProgram) {
    const std::string current = tgVersionId::kCurrentVersionId.asString();
    const HookFacts hooked{.symbolTable = true, .hookRoutines = true, .hookCalls = true, .debugEntry = true};
    // Made by a call, not in place: g++ 12 at -O3 takes the in-place
    // aggregates' strings for uninitialized.
    const auto loaded = [](const char* version, bool routines, bool debug, std::optional<HookFacts> hooks) {
        LoadedFacts facts;
        facts.otherHookVersion = version;
        facts.hookRoutines = routines;
        facts.debugInformation = debug;
        facts.imageHooks = hooks;
        return facts;
    };
    struct Case {
        const char* name;
        LoadedFacts facts;
        std::string begins;
    } cases[] = {
        {"another version", loaded("0.9.1", true, true, hooked),
         "its hook routines are version 0.9.1; this trace generator needs version " + current +
             ". Link it again with the hook routines kxhooks of this version."},
        {"hook routines, no hooked function", loaded("", true, false, hooked),
         "no function of the image calls the hook routines: "},
        {"debug information without hook routines", loaded("", false, true, hooked),
         "the image holds no hook routines (no symbol _ProfileHook32): "},
        {"the image stripped", loaded("", false, false, HookFacts{}), "the image has no symbol table"},
        {"the image without its debug entry",
         loaded("", false, false, HookFacts{.symbolTable = true, .hookRoutines = true, .hookCalls = true}),
         "the image has no CodeView debug directory entry: "},
        {"the image hooked, kxnb09 not run", loaded("", false, false, hooked),
         "it has no debug information that the trace generator reads (CodeView NB09). Run kxnb09"},
        {"the image unread", loaded("", false, false, std::nullopt),
         "it has no debug information that the trace generator reads (CodeView NB09). Run kxnb09"},
    };
    for (const Case& c : cases) {
        const std::string text = kxtrace::whyNotTraceable(c.facts);
        EXPECT_EQ(text.rfind(c.begins, 0), 0u) << c.name << ": " << text;
    }
}

// An image held in memory stands for a file: only the platform's files
// find it.  Its one symbol is no hook.
std::string imageWithASymbol() {
    testsupport::ImageBuilder builder;
    builder.addSection(".text", testsupport::kText, testsupport::Bytes(16, 0xC3));
    testsupport::Bytes& symbols = builder.trailer;
    testsupport::putText(symbols, ".text", false);
    symbols.resize(8, 0);
    testsupport::put32(symbols, 0);  // value
    testsupport::put16(symbols, 1);  // section
    testsupport::put16(symbols, 0);  // type
    testsupport::put8(symbols, 3);   // static
    testsupport::put8(symbols, 0);   // no auxiliary records
    testsupport::put32(symbols, 4);  // an empty string table
    testsupport::BuiltImage image = builder.build();
    testsupport::poke32(image.bytes, image.fileHeaderOffset + 8, image.trailerOffset);
    testsupport::poke32(image.bytes, image.fileHeaderOffset + 12, 1);
    return {image.bytes.begin(), image.bytes.end()};
}

TEST(KxtraceRefusal, TheImagesHooksAreReadThroughThePlatformsFiles) {
    testsupport::FakeMemoryFiles files;
    testsupport::ScopedMemoryFiles scoped(files);
    files.files["symbols.exe"] = imageWithASymbol();
    files.files["notes.exe"] = "not a program";
    const ImageFacts withSymbols{ImageKind::kProgram, 0x14C, true};

    const std::optional<HookFacts> hooks = kxtrace::hooksOfImage("symbols.exe", withSymbols);
    ASSERT_TRUE(hooks);
    EXPECT_TRUE(hooks->symbolTable);
    EXPECT_FALSE(hooks->hookRoutines);
    EXPECT_FALSE(hooks->debugEntry);
    EXPECT_FALSE(kxtrace::hooksOfImage("notes.exe", withSymbols));
    EXPECT_FALSE(kxtrace::hooksOfImage("none.exe", withSymbols));
    // Headers that count no symbols say it all: the file is not read.
    const std::optional<HookFacts> stripped = kxtrace::hooksOfImage("none.exe", {ImageKind::kProgram, 0x14C, false});
    ASSERT_TRUE(stripped);
    EXPECT_FALSE(stripped->symbolTable);
}

}  // namespace
