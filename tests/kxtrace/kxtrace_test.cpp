// kxtrace without a traced process: the command line, how a program's end
// reads and what status it gives, the check of the program's file, and who
// may end the program when.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kxtrace.hpp"
#include "platform/bytes.hpp"
#include "platform/paths.hpp"
#include "platform/read_only_file.hpp"
#include "testsupport/platform_doubles.hpp"

namespace {

using kxtrace::EndedBy;
using kxtrace::Ending;
using kxtrace::ImageKind;
using kxtrace::Options;

// ---------------------------------------------------------------------------
// The command line

TEST(KxtraceCommandLine, TakesEveryOptionInBothFormsBeforeTheProgram) {
    Options o;
    std::string error;
    // Every option is given in one of its two forms, with one dash or two, ahead of the program.
    // Whatever follows prog.exe belongs to the program, even "-y" and "--z". The same name may be
    // both enabled and disabled, and each set keeps it.
    ASSERT_TRUE(kxtrace::parseCommandLine({"-o",        "a.trc",     "--segments",
                                           "1",         "-threads",  "2",
                                           "--depth",   "0",         "-wrap",
                                           "--notime",  "-files",    "-paragraphs",
                                           "--off",     "-disable",  "a",
                                           "--disable", "b",         "-enable",
                                           "a",         "--trigger", "m",
                                           "-timeout",  "5",         "--new-console",
                                           "-force",    "-summary",  "class,function,module",
                                           "prog.exe",  "x",         "-y",
                                           "--z"},
                                          o, error))
        << error;
    EXPECT_EQ(o.traceFile, "a.trc");
    EXPECT_EQ(o.trace.numberOfBufferSegments(), 1u);
    EXPECT_EQ(o.trace.maxCallDepthTable().maxThreadNumber(), 2u);
    EXPECT_EQ(o.trace.maxCallDepthTable().defaultMaxCallDepth(), 0u);
    // The trace settings are integer flags, so the checks compare them with 1 and 0.
    EXPECT_EQ(o.trace.wrapBuffer(), 1);
    EXPECT_EQ(o.trace.timestampEvents(), 0);
    EXPECT_EQ(o.trace.traceFileAccessFunctions(), 1);
    EXPECT_EQ(o.trace.traceCobolParagraphs(), 1);
    EXPECT_TRUE(o.off);
    EXPECT_EQ(o.disable, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(o.enable, (std::set<std::string>{"a"}));
    EXPECT_EQ(o.trigger, (std::set<std::string>{"m"}));
    EXPECT_EQ(o.timeLimit, 5u);
    EXPECT_TRUE(o.newConsole);
    EXPECT_TRUE(o.force);
    EXPECT_EQ(o.summaries,
              (std::vector<kxTraceUnit::TableType>{kxTraceUnit::CLASS, kxTraceUnit::FUNCTION, kxTraceUnit::MODULE}));
    EXPECT_FALSE(o.help);
    EXPECT_EQ(o.program, "prog.exe");
    EXPECT_EQ(o.arguments, (std::vector<std::string>{"x", "-y", "--z"}));

    // The defaults: the program shares the console, no time limit.
    ASSERT_TRUE(kxtrace::parseCommandLine({"prog"}, o, error));
    EXPECT_FALSE(o.newConsole);
    EXPECT_FALSE(o.force);
    EXPECT_EQ(o.timeLimit, 0u);
    EXPECT_EQ(o.summaries, std::vector<kxTraceUnit::TableType>{kxTraceUnit::FUNCTION});
    EXPECT_EQ(o.trace.numberOfBufferSegments(), tgTraceOptions::kDefaultNumberOfBufferSegments);
    // "none" leaves no summary at all, unlike the default of the function table alone.
    ASSERT_TRUE(kxtrace::parseCommandLine({"--summary", "none", "prog"}, o, error));
    EXPECT_TRUE(o.summaries.empty());
    // "--" ends the options.
    ASSERT_TRUE(kxtrace::parseCommandLine({"--", "-prog", "-o"}, o, error));
    EXPECT_EQ(o.program, "-prog");
    EXPECT_EQ(o.arguments, std::vector<std::string>{"-o"});
}

TEST(KxtraceCommandLine, HelpAndFaultsWithTheirReasons) {
    // -help is taken even when a program follows it.
    for (const std::vector<std::string>& help : {std::vector<std::string>{"-h"}, {"--help"}, {"-help", "prog"}}) {
        Options o;
        std::string error;
        ASSERT_TRUE(kxtrace::parseCommandLine(help, o, error)) << help[0];
        EXPECT_TRUE(o.help) << help[0];
    }
    struct Case {
        std::vector<std::string> arguments;
        std::string reason;
    } cases[] = {
        {{}, "no program to trace"},
        {{"-wrap"}, "no program to trace"},
        {{"-o"}, "-o needs a value"},
        {{"prog", "-o"}, ""},  // the program's own argument
        {{"-segments", "0", "p"}, "-segments takes a number from 1 to 256, not '0'"},
        {{"-segments", "257", "p"}, "from 1 to 256"},
        {{"-segments", "99999999999", "p"}, "from 1 to 256"},
        {{"-threads", "0", "p"}, "-threads takes a number from 1 to 255"},
        {{"--threads", "256", "p"}, "--threads takes a number from 1 to 255"},
        {{"-depth", "65", "p"}, "from 0 to 64"},
        {{"-timeout", "x", "p"}, "-timeout takes a number"},
        {{"-timeout", "-1", "p"}, "-timeout takes a number"},
        {{"-bogus", "p"}, "unknown option -bogus"},
        {{"--new_console", "p"}, "unknown option --new_console"},
        {{"-summary", "classes", "p"},
         "-summary takes function, class or module, comma-separated, or none, not 'classes'"},
        {{"-summary", "class,", "p"}, "not 'class,'"},
        {{"-summary"}, "-summary needs a value"},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        // An empty reason marks a command line that must parse. error.find("") is always 0, so the
        // second check then passes whatever error holds. {"prog", "-o"} parses because -o after
        // the program is the program's own argument. A number too large for 32 bits still gets the
        // range message.
        const bool ok = kxtrace::parseCommandLine(c.arguments, o, error);
        EXPECT_EQ(ok, c.reason.empty()) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(KxtraceCommandLine, TheUsageDocumentsEveryOption) {
    const std::string text = kxtrace::usage();
    // Besides every option, the usage must mention Ctrl-C and the statuses 124 to 130; 124, 125
    // and 130 are the ones statusOfEnding gives below.
    for (const char* option : {"-o FILE",
                               "-segments N",
                               "-threads N",
                               "-depth N",
                               "-wrap",
                               "-notime",
                               "-files",
                               "-paragraphs",
                               "-off",
                               "-disable NAME",
                               "-enable NAME",
                               "-trigger NAME",
                               "-timeout S",
                               "-summary KINDS",
                               "--new-console",
                               "--force",
                               "-h, --help",
                               "Ctrl-C",
                               "124",
                               "125",
                               "126",
                               "127",
                               "130"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

// The usage asked for goes to standard output; a wrong command line, with
// the short usage, to standard error.
TEST(KxtraceCommandLine, UsageOnStandardOutputFaultsOnStandardError) {
    // Both streams are captured at once, so the test can show that each text went to one stream
    // and the other stayed empty.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(kxtrace::main({"--help"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kxtrace::usage());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A wrong command line gives kStatusTraceFailed, the fault on its own line, and the short
    // usage on standard error.
    EXPECT_EQ(kxtrace::main({"-bogus", "prog.exe"}), kxtrace::kStatusTraceFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kxtrace: unknown option -bogus\nusage: kxtrace [options] program [arguments...] (kxtrace --help lists "
              "the options)\n");
}

// ---------------------------------------------------------------------------
// How the program ended

TEST(KxtraceEnding, CommonExceptionsHaveNames) {
    const std::pair<uint32_t, const char*> names[] = {
        {0xC0000005u, "access violation"},
        {0xC0000094u, "integer divide by zero"},
        {0xC00000FDu, "stack overflow"},
        {0x80000003u, "breakpoint"},
        {0xC000001Du, "illegal instruction"},
        {0xC000013Au, "control-C exit"},
        {0xC0000096u, "privileged instruction"},
        {0x12345678u, ""},
        {0u, ""},
    };
    // Known codes get a short name. An unknown code and 0 give an empty name, and describeEnding
    // then writes the code alone, as 0xE0000001 shows below.
    for (const auto& [code, name] : names) EXPECT_EQ(kxtrace::exceptionName(code), name) << std::hex << code;
}

TEST(KxtraceEnding, EachEndReadsAndGivesItsStatus) {
    // An Ending holds, in order: the code, whether an exception ended the program, what ended it,
    // and the time limit in seconds.
    struct Case {
        Ending ending;
        std::string text;
        int status;
    } cases[] = {
        {{0u}, "The program exited with code 0.", 0},
        {{9u}, "The program exited with code 9.", 9},
        {{0xC0000094u, true},
         "The program ended by the exception 0xC0000094 (integer divide by zero).",
         static_cast<int>(0xC0000094u)},
        {{0x80000003u, true},
         "The program ended by the exception 0x80000003 (breakpoint).",
         static_cast<int>(0x80000003u)},
        {{0xE0000001u, true}, "The program ended by the exception 0xE0000001.", static_cast<int>(0xE0000001u)},
        // No exception reached its last chance: the code is the program's.
        {{0xC000013Au}, "The program exited with code 0xC000013A (control-C exit).", static_cast<int>(0xC000013Au)},
        {{3u, true}, "The program exited with code 3.", 3},
        {{0u, false, EndedBy::kTimeLimit, 5}, "The time limit of 5 s ended the program.", 124},
        {{0u, false, EndedBy::kInterrupt}, "Ctrl-C ended the program.", 130},
        {{std::nullopt}, "", 125},
    };
    // An exception's status is its code cast to int, so codes with the top bit set give negative
    // statuses. Code 3 with the exception flag set still reads as an exit. A time limit gives 124,
    // Ctrl-C 130, and an ending with no code gives 125 and no text.
    for (const Case& c : cases) {
        EXPECT_EQ(kxtrace::describeEnding(c.ending), c.text);
        EXPECT_EQ(kxtrace::statusOfEnding(c.ending), c.status) << c.text;
    }
}

// After the tables: calls that went deeper than the traced depth, with the
// option that traces deeper; nothing when none did.
TEST(KxtraceEnding, CallsPastTheDepthLimitAreToldWithTheOptionThatTracesDeeper) {
    using kxtrace::DeepCalls;
    struct Case {
        // DeepCalls holds the count of refused calls, when the hooks count them, and whether a
        // thread reached its depth limit.
        DeepCalls deep;
        uint32_t depth;
        std::string note;
    } cases[] = {
        {{269u},
         32,
         "Note: 269 calls went deeper than the traced call depth of 32 and are not in the trace; -depth N traces N "
         "calls deep, up to 64."},
        {{1u},
         8,
         "Note: 1 call went deeper than the traced call depth of 8 and is not in the trace; -depth N traces N calls "
         "deep, up to 64."},
        {{5u},
         64,
         "Note: 5 calls went deeper than the traced call depth of 64 and are not in the trace; 64 is the "
         "deepest -depth traces."},
        {{0u}, 32, ""},
        {{0u, true}, 32, ""},  // counted: none refused, though a thread reached the limit
        // Hooks that do not count them: a thread that reached its limit.
        {{std::nullopt, true},
         32,
         "Note: calls may have gone deeper than the traced call depth of 32 (the program's hooks do not count them); "
         "-depth N traces N calls deep, up to 64."},
        {{std::nullopt, false}, 32, ""},
    };
    // The note is singular for one call. At depth 64 it says that 64 is the most -depth can trace,
    // instead of suggesting a higher value. A count of 0 gives no note, even when a thread reached
    // the limit. With no count, a thread that reached its limit gives the hedged note, and
    // otherwise there is none.
    for (const Case& c : cases) EXPECT_EQ(kxtrace::depthNote(c.deep, c.depth), c.note);
}

// ---------------------------------------------------------------------------
// The program's file

// The headers of a PE image: the DOS header, the signature at 0x80, the
// COFF file header and the optional header's magic.
std::string image(uint16_t machine, uint16_t magic, uint16_t characteristics, uint32_t symbols = 0) {
    // 0x80 bytes of DOS header, the 4-byte signature, the 20-byte COFF header and the 2-byte
    // magic, which starts the optional header at 0x84 + 20 = 0x98.
    std::string bytes(0x80 + 4 + 20 + 2, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    p[0] = 'M';
    p[1] = 'Z';
    // The field at 0x3C holds the signature's offset, which examineImage must follow.
    platform::bytes::storeU32(p + 0x3C, 0x80);
    std::memcpy(p + 0x80, "PE\0\0", 4);
    platform::bytes::storeU16(p + 0x84, machine);
    // A symbol count other than zero also gets a symbol table offset, and examineImage reports
    // that as symbolTable.
    platform::bytes::storeU32(p + 0x84 + 8, symbols ? 0x4000 : 0);
    platform::bytes::storeU32(p + 0x84 + 12, symbols);
    // The size of the optional header is always 224, whatever magic is written.
    platform::bytes::storeU16(p + 0x84 + 16, 224);
    platform::bytes::storeU16(p + 0x84 + 18, characteristics);
    platform::bytes::storeU16(p + 0x98, magic);
    return bytes;
}

TEST(KxtraceImage, OnlyA32BitWindowsProgramIsAProgram) {
    constexpr uint16_t kExe = 0x0102, kDll = 0x2102;
    const std::string program = image(0x14C, 0x10B, kExe, 120);
    struct Case {
        std::string name, bytes;
        ImageKind kind;
        uint16_t machine;
    } cases[] = {
        {"program", program, ImageKind::kProgram, 0x14C},
        {"dll", image(0x14C, 0x10B, kDll), ImageKind::kLibrary, 0x14C},
        {"x64", image(0x8664, 0x20B, kExe), ImageKind::kNot32Bit, 0x8664},
        {"pe32plus", image(0x14C, 0x20B, kExe), ImageKind::kNot32Bit, 0x14C},
        {"object", image(0x14C, 0x10B, 0x0100), ImageKind::kNotAnImage, 0x14C},
        {"text", "This is not a program.\n", ImageKind::kNotAnImage, 0},
        {"empty", "", ImageKind::kNotAnImage, 0},
        {"dos", program.substr(0, 0x80), ImageKind::kNotAnImage, 0},
        {"cut", program.substr(0, 0x90), ImageKind::kNotAnImage, 0},
        {"nosignature", "MZ" + program.substr(2, 0x7E) + "NE" + program.substr(0x82), ImageKind::kNotAnImage, 0},
        {"farheader", program.substr(0, 0x3C) + "\xF0\xFF\xFF\xFF" + program.substr(0x40), ImageKind::kNotAnImage, 0},
    };
    testsupport::FakeMemoryFiles files;
    testsupport::ScopedMemoryFiles scoped(files);
    for (const Case& c : cases) files.files[c.name] = c.bytes;
    // Every name is registered in the fake files before any is opened, so openReadOnlyFile reads
    // these bytes. The machine is reported whenever the COFF header was read, even for the
    // "object" and "x64" images, and it is 0 when the header is unreadable. The "farheader" image
    // points 0x3C past the file's end.
    for (const Case& c : cases) {
        const auto file = platform::openReadOnlyFile(c.name);
        ASSERT_TRUE(file) << c.name;
        const kxtrace::ImageFacts facts = kxtrace::examineImage(*file);
        EXPECT_EQ(facts.kind, c.kind) << c.name;
        EXPECT_EQ(facts.machine, c.machine) << c.name;
    }
    // Only "program" was built with symbols (120), and only it reports a symbol table.
    const auto file = platform::openReadOnlyFile("program");
    EXPECT_TRUE(kxtrace::examineImage(*file).symbolTable);
    const auto dll = platform::openReadOnlyFile("dll");
    EXPECT_FALSE(kxtrace::examineImage(*dll).symbolTable);
}

TEST(KxtraceImage, AMissingFileAFolderAndTheNameWithoutExe) {
    testsupport::TempDir dir("kxtrace-image");
    testsupport::writeFile(dir.file("prog.exe"), image(0x14C, 0x10B, 0x0102));
    testsupport::writeFile(dir.file("notes"), "text");
    // A missing file is kNotFound, while a folder or a text file is kNotAnImage. examineImage
    // never adds ".exe" to a name.
    EXPECT_EQ(kxtrace::examineImage(dir.file("none.exe")).kind, ImageKind::kNotFound);
    EXPECT_EQ(kxtrace::examineImage(dir.path()).kind, ImageKind::kNotAnImage);
    EXPECT_EQ(kxtrace::examineImage(dir.file("prog.exe")).kind, ImageKind::kProgram);
    // ".exe" is added to a name without an extension, when that file exists.
    EXPECT_EQ(kxtrace::programFileName(dir.file("prog")), dir.file("prog.exe"));
    EXPECT_EQ(kxtrace::programFileName(dir.file("prog.exe")), dir.file("prog.exe"));
    EXPECT_EQ(kxtrace::programFileName(dir.file("notes")), dir.file("notes"));
    EXPECT_EQ(kxtrace::programFileName(dir.file("none")), dir.file("none"));
    EXPECT_EQ(kxtrace::programFileName(dir.file("prog.com")), dir.file("prog.com"));
}

// A name in the ANSI code page (Windows-1252 "é", the byte E9) reaches the
// file system as the command line gave it; the names go through the
// platform's path services, where a test may put its own.
class OnlyNamedFiles : public platform::PathServices {
public:
    // _real is bound to the current services before this object installs itself, so the forwarding
    // calls below reach those services and not this object.
    explicit OnlyNamedFiles(std::set<std::string> files) : _files(std::move(files)), _real(platform::pathServices()) {
        platform::setPathServices(this);
    }
    ~OnlyNamedFiles() override { platform::setPathServices(nullptr); }
    std::FILE* openForWrite(const std::string& name, bool text) override { return _real.openForWrite(name, text); }
    // Names are compared as strings only.
    bool sameFile(const std::string& a, const std::string& b) override { return a == b; }
    // A name exists only if it was listed, whatever the disk holds.
    bool isFile(const std::string& name) override { return _files.count(name) > 0; }
    bool isFolder(const std::string&) override { return false; }
    bool remove(const std::string& name) override { return _real.remove(name); }
    bool replace(const std::string& from, const std::string& to) override { return _real.replace(from, to); }
    std::optional<uint64_t> size(const std::string& name) override { return _real.size(name); }

private:
    std::set<std::string> _files;
    platform::PathServices& _real;
};

TEST(KxtraceImage, NamesInTheAnsiCodePageThroughThePlatformsPaths) {
    testsupport::TempDir dir("kxtrace-ansi");
    // 0xE9 is the ANSI "é". The file is created on disk with the name's bytes as given.
    const std::string cafe = dir.file("caf\xE9");
    testsupport::writeFile(cafe + ".exe", image(0x14C, 0x10B, 0x0102));
    EXPECT_EQ(kxtrace::examineImage(cafe + ".exe").kind, ImageKind::kProgram);
    EXPECT_EQ(kxtrace::programFileName(cafe), cafe + ".exe");
    // Without ".exe", the bare name has no file behind it.
    EXPECT_EQ(kxtrace::examineImage(cafe).kind, ImageKind::kNotFound);

    // While paths is alive, only "elsewhere.exe" exists for these checks. caf\xE9.exe, though it
    // is on disk, is no longer found by programFileName or examineImage, which shows both ask the
    // installed path services.
    const OnlyNamedFiles paths({"elsewhere.exe"});
    EXPECT_EQ(kxtrace::programFileName("elsewhere"), "elsewhere.exe");
    EXPECT_EQ(kxtrace::programFileName(cafe), cafe);
    EXPECT_EQ(kxtrace::examineImage(cafe + ".exe").kind, ImageKind::kNotFound);
}

// ---------------------------------------------------------------------------
// Who may end the program when

class KxtraceRunControl : public ::testing::Test {
protected:
    // terminated is atomic and notes is guarded by notesLock because the tests below expect
    // terminate and note calls from threads other than the test's own.
    std::atomic<int> terminated{0};
    std::vector<std::string> notes;
    std::mutex notesLock;
    kxtrace::RunControl control{[this] { ++terminated; },
                                [this](const std::string& note) {
                                    std::lock_guard<std::mutex> lock(notesLock);
                                    notes.push_back(note);
                                }};
};

TEST_F(KxtraceRunControl, CtrlCBeforeTheRunKeepsTheProgramFromRunning) {
    // Before loading: nothing starts.
    EXPECT_TRUE(control.interrupt());
    EXPECT_TRUE(control.interrupted());
    EXPECT_FALSE(control.startLoading());

    // While loading: the program does not run; a second Ctrl-C is the
    // system's (the way out of a load that hangs).
    kxtrace::RunControl loading([this] { ++terminated; }, [](const std::string&) {});
    ASSERT_TRUE(loading.startLoading());
    EXPECT_FALSE(loading.interrupted());
    // While loading, the first Ctrl-C is taken and the second returns false, leaving it to the
    // system. startRun then refuses to run, terminate is never called, and the ending stays
    // kItself.
    EXPECT_TRUE(loading.interrupt());
    EXPECT_FALSE(loading.interrupt());
    EXPECT_TRUE(loading.interrupted());
    EXPECT_FALSE(loading.startRun(std::chrono::milliseconds(0), 0));
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(loading.endedBy(), EndedBy::kItself);
}

TEST_F(KxtraceRunControl, TheFirstCtrlCEndsTheProgramOnceAndLaterOnesWaitForTheFile) {
    ASSERT_TRUE(control.startLoading());
    ASSERT_TRUE(control.startRun(std::chrono::milliseconds(0), 0));
    // After the run starts, every Ctrl-C is taken but only the first calls terminate. Each one
    // gives a note: the first says the program is ending, the third asks to wait.
    EXPECT_TRUE(control.interrupt());
    EXPECT_TRUE(control.interrupt());
    EXPECT_TRUE(control.interrupt());
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(control.endedBy(), EndedBy::kInterrupt);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_NE(notes[0].find("ending the program"), std::string::npos) << notes[0];
    EXPECT_NE(notes[2].find("please wait"), std::string::npos) << notes[2];
    control.endRun();
    // The file is finished: a Ctrl-C now is taken and ends nothing.
    EXPECT_TRUE(control.interrupt());
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(notes.size(), 3u);
}

TEST_F(KxtraceRunControl, TheTimeLimitEndsTheProgramAndCtrlCThenOnlyWaits) {
    ASSERT_TRUE(control.startLoading());
    // A 10 ms limit, with 7 as the seconds the note shows. The wait allows up to 6000 times 5 ms,
    // that is 30 s, before it fails.
    ASSERT_TRUE(control.startRun(std::chrono::milliseconds(10), 7));
    for (int i = 0; i < 6000 && terminated == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(terminated, 1);
    EXPECT_EQ(control.endedBy(), EndedBy::kTimeLimit);
    // After the time limit has ended the program, Ctrl-C only adds the second note and does not
    // terminate again.
    EXPECT_TRUE(control.interrupt());
    EXPECT_EQ(terminated, 1);
    control.endRun();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], "The time limit of 7 s is reached: ending the program.");
}

TEST_F(KxtraceRunControl, ARunThatEndsFirstIsNotEndedAndTheClosingConsoleWaitsForTheFile) {
    ASSERT_TRUE(control.startLoading());
    ASSERT_TRUE(control.startRun(std::chrono::hours(1), 3600));
    // close, on another thread, ends the program at once and then waits, up to five minutes, for
    // endRun. This is why the main thread calls endRun only after seeing terminated.
    std::thread closing([this] { control.close(std::chrono::minutes(5)); });
    while (terminated == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    control.endRun();  // the file is finished: the closing handler returns
    closing.join();
    EXPECT_EQ(terminated, 1);
    // The ending the closing console gave is counted as kInterrupt.
    EXPECT_EQ(control.endedBy(), EndedBy::kInterrupt);

    kxtrace::RunControl quiet([this] { ++terminated; }, [](const std::string&) {});
    ASSERT_TRUE(quiet.startLoading());
    ASSERT_TRUE(quiet.startRun(std::chrono::hours(1), 3600));
    // endRun does not wait for the time limit's timer, and a run that ended by itself is never
    // terminated.
    quiet.endRun();  // returns at once, though the limit is an hour away
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(quiet.endedBy(), EndedBy::kItself);
}

}  // namespace
