// The command line of kxexport and its files: names, refusals, replacing
// outputs as the other tools do, and nothing left behind by a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "export_support.hpp"
#include "platform/paths.hpp"

using namespace exporttest;
using testsupport::TempDir;
using testsupport::TraceDescription;
using S = testsupport::TraceStep;

namespace {

struct Outcome {
    int status = 0;
    std::string out, err;
};

// lineWidth: the terminal's (0: none).
Outcome runTool(const std::vector<std::string>& arguments, size_t lineWidth = 0) {
    std::ostringstream out, err;
    std::vector<std::string> all{"kxexport"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    Outcome o;
    o.status = kxexport::run(all, out, err, false, lineWidth);
    o.out = out.str();
    o.err = err.str();
    return o;
}

std::vector<std::string> filesIn(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(ExportCommand, TimesThreadsAndNames) {
    struct Time {
        const char* text;
        uint64_t ns;
    } times[] = {{"12", 12000}, {"1.5ms", 1500000}, {"2s", 2000000000}, {"250us", 250000},
                 {"40ns", 40},  {"0.0001", 0},      {"1.25", 1250},     {"3.000000001s", 3000000001}};
    for (const Time& t : times) EXPECT_EQ(kxexport::parseTime(t.text), t.ns) << t.text;
    for (const char* bad : {"", "ms", "1.", "-1", "1h", "1.5.2", "99999999999999s"}) {
        EXPECT_THROW(kxexport::parseTime(bad), kxexport::UsageError) << bad;
    }
    EXPECT_EQ(kxexport::parseThreads("1,3-5"), (std::vector<int32_t>{1, 3, 4, 5}));
    for (const char* bad : {"", "0", "2-1", "1,,2", "257", "a"}) {
        EXPECT_THROW(kxexport::parseThreads(bad), kxexport::UsageError) << bad;
    }
    struct Name {
        const char* trace;
        const char* base;
    } names[] = {{"run.trc", "run"},
                 {"a.b.trc", "a.b"},
                 {"run", "run"},
                 {"dir.x/run", "dir.x/run"},
                 {"dir.x\\run.trc", "dir.x\\run"}};
    for (const Name& n : names) EXPECT_EQ(kxexport::outputBaseOf(n.trace), n.base) << n.trace;

    const kxexport::Options o = kxexport::parseArguments({"kxexport", "t.trc", "-folded", "-calls", "-threads", "2",
                                                          "-from", "1ms", "-depth", "3", "-functions", "a*,b"});
    EXPECT_TRUE(o.folded && o.weightByCalls && !o.timeline && !o.flameGraph);
    EXPECT_EQ(o.threads, std::vector<int32_t>{2});
    EXPECT_EQ(o.fromNanoseconds, 1000000u);
    EXPECT_EQ(o.depth, 3u);
    EXPECT_EQ(o.functionPatterns, (std::vector<std::string>{"a*", "b"}));

    // The usage text on standard output when asked for, status 0.
    for (const char* help : {"--help", "-h", "-?"}) {
        const Outcome r = runTool({help});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("Usage: kxexport theTraceFileName", 0), 0u) << help;
        EXPECT_EQ(r.err, "");
    }
    // For a bad command line, on the error stream with status 1.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{},
                                               {"t.trc", "-depth"},
                                               {"t.trc", "-depth", "0"},
                                               {"t.trc", "-x"},
                                               {"a.trc", "b.trc"},
                                               {"t.trc", "-from", "2s", "-to", "1s"}}) {
        const Outcome r = runTool(bad);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Usage: kxexport theTraceFileName"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

TEST(ExportCommand, WritesReplacesAndRefuses) {
    TempDir dir("kxexport-command");
    const std::string trace = writeTrace(dir, "run.trc", {twoThreads()});
    testsupport::writeFile(dir.file("run.json"), "an older timeline");

    Outcome r = runTool({trace});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"run.folded", "run.json", "run.svg", "run.trc"}));
    EXPECT_NE(r.out.find("The timeline '" + dir.file("run.json") + "' has been written: 12 calls"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("The flame graph '" + dir.file("run.svg") + "' has been written"), std::string::npos);
    readTimeline(testsupport::readFile(dir.file("run.json")));

    r = runTool({trace, "-folded", "-o", dir.file("picked")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(testsupport::fileExists(dir.file("picked.folded")));
    EXPECT_FALSE(testsupport::fileExists(dir.file("picked.json")));
    // One of a kind is said in the singular.
    r = runTool({trace, "-folded", "-depth", "1", "-threads", "1", "-functions", "main", "-o", dir.file("picked")});
    EXPECT_NE(r.out.find("' have been written: 1 call path.\n"), std::string::npos) << r.out;

    // An output that would be the trace itself.
    const std::string svgTrace = writeTrace(dir, "odd.svg", {twoThreads()});
    r = runTool({svgTrace});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is the trace file itself"), std::string::npos) << r.err;
    EXPECT_FALSE(testsupport::fileExists(dir.file("odd.json")));

    r = runTool({dir.file("missing.trc")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kxexport: the trace file '" + dir.file("missing.trc") + "' does not exist."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "") << "errors go to the error stream";
}

TEST(ExportCommand, DamagedTraceLeavesNoOutput) {
    TempDir dir("kxexport-damaged-command");
    testsupport::ComposedTrace damaged = testsupport::composeTrace(twoThreads());
    damaged.patchU32("TINFO", 36, damaged.numberOfEvents + 1);
    const std::string trace = dir.file("bad.trc");
    testsupport::writeTraceFile(trace, damaged.bytes);
    testsupport::writeFile(dir.file("bad.svg"), "an older graph");
    const Outcome r = runTool({trace});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: The trace file \"" + trace +
                         "\" (logical trace file 1) is damaged: TRACE: its events end after 24 of its 25 events."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    // Nothing that looks complete: no new output, no part file, the old file as it was.
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"bad.svg", "bad.trc"}));
    EXPECT_EQ(testsupport::readFile(dir.file("bad.svg")), "an older graph");
}

// A trace of two logical files whose second one is damaged, or whose first
// table says more than the file holds, is a damaged trace: no picture of the
// first run alone.
TEST(ExportCommand, DamagedLaterLogicalFileIsNoShorterTrace) {
    TempDir dir("kxexport-damaged-logical");
    const testsupport::ComposedTrace first = testsupport::composeTrace(twoThreads());
    const testsupport::ComposedTrace second = testsupport::composeTrace(twoThreads());
    const std::string trace = dir.file("two.trc");
    const std::string damaged = "ERROR: The trace file \"" + trace + "\" is damaged: ";
    struct Case {
        const char* what;
        std::function<void(testsupport::ComposedTrace&, testsupport::ComposedTrace&)> damage;
        std::string said;
    } cases[] = {
        {"one byte of the second magic number", [](auto&, auto& b) { b.bytes[1] ^= 0x20; },
         damaged + "logical trace file 2: the bytes from offset " + std::to_string(first.bytes.size()) +
             " on, after logical trace file 1, do not begin with the magic number of a trace file.\n"},
        {"the first section count beyond its table", [](auto& a, auto&) { a.setSectionCount(200); },
         damaged + "logical trace file 1: "},
        {"the first TRACE past the end of the file",
         [&](auto& a, auto&) { a.lengthPastEnd("TRACE", static_cast<uint32_t>(second.bytes.size()) + 1); },
         damaged + "logical trace file 1: section TRACE runs past the end of the file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ComposedTrace a = first, b = second;
        c.damage(a, b);
        testsupport::writeTraceFile(trace, testsupport::concatenate({a, b}));
        const Outcome r = runTool({trace});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, c.said.size()), c.said);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"two.trc"}));
    }
}

// A choice that selects nothing is said on the error stream, with what the
// trace holds; the pictures (empty) are written and the status is 0.
TEST(ExportCommand, ChoicesThatSelectNothingAreSaid) {
    TempDir dir("kxexport-nothing");
    const std::string trace = writeTrace(dir, "run.trc", {twoThreads()});
    struct Case {
        std::vector<std::string> choice;
        std::string said;
    } cases[] = {
        {{"-threads", "9"}, "kxexport: -threads 9: the trace has threads 1-2.\n"},
        {{"-threads", "3-5,9"}, "kxexport: -threads 3-5,9: the trace has threads 1-2.\n"},
        {{"-functions", "nomatch,x*"}, "kxexport: -functions nomatch,x*: no function of the trace matches.\n"},
        {{"-from", "1s"}, "kxexport: -from 1.000 s: the trace ends at 23.400 us.\n"},
        {{"-threads", "2", "-functions", "odd*"}, "kxexport: the choices select no call of the trace.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{trace, "-o", dir.file("picked")};
        arguments.insert(arguments.end(), c.choice.begin(), c.choice.end());
        const Outcome r = runTool(arguments);
        EXPECT_EQ(r.status, 0) << c.choice[0];
        EXPECT_EQ(r.err, c.said);
        EXPECT_NE(r.out.find("The timeline"), std::string::npos);
        EXPECT_TRUE(testsupport::fileExists(dir.file("picked.svg")));
    }
    // What selects something says nothing.
    const Outcome r = runTool({trace, "-o", dir.file("picked"), "-threads", "2,9"});
    EXPECT_EQ(r.err, "");
    // A trace of one thread.
    const std::string single = writeTrace(dir, "single.trc", {equalTimes()});
    EXPECT_EQ(runTool({single, "-o", dir.file("picked"), "-threads", "2"}).err,
              "kxexport: -threads 2: the trace has thread 1.\n");
}

// -gzip: the timeline as run.json.gz, the same JSON once decompressed (the
// reading back is in call_paths_test), the other pictures as they were.
TEST(ExportCommand, CompressedTimeline) {
    TempDir dir("kxexport-gzip");
    const std::string trace = writeTrace(dir, "run.trc", {twoThreads()});
    const Outcome r = runTool({trace, "-gzip", "-timeline", "-folded"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"run.folded", "run.json.gz", "run.trc"}));
    EXPECT_NE(r.out.find("The timeline '" + dir.file("run.json.gz") + "' has been written"), std::string::npos)
        << r.out;
    const std::string gz = testsupport::readFile(dir.file("run.json.gz"));
    ASSERT_GT(gz.size(), 18u);
    EXPECT_EQ(static_cast<uint8_t>(gz[0]), 0x1F);
    EXPECT_EQ(static_cast<uint8_t>(gz[1]), 0x8B);
}

// A name in the code page of the command line (Windows-1252 "é" as the byte
// E9, as Windows hands it to main()): the trace is read and the pictures
// take names with the same byte.
TEST(ExportCommand, NamesInTheCommandLinesCodePage) {
    TempDir dir("kxexport-codepage");
    const std::string trace = writeTrace(dir, "caf\xE9.trc", {otherRun()});
    ASSERT_TRUE(platform::pathServices().isFile(trace));
    const Outcome r = runTool({trace, "-o", dir.file("r\xE9sum\xE9")});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* extension : {".json", ".folded", ".svg"}) {
        EXPECT_TRUE(platform::pathServices().isFile(dir.file(std::string("r\xE9sum\xE9") + extension))) << extension;
        EXPECT_FALSE(platform::pathServices().isFile(
            platform::partFileName(dir.file(std::string("r\xE9sum\xE9") + extension), "kxexport")));
    }
    // Beside the trace, by its name.
    EXPECT_EQ(runTool({trace, "-folded"}).status, 0);
    EXPECT_TRUE(platform::pathServices().isFile(dir.file("caf\xE9.folded")));
}

#ifndef _WIN32
// The program itself, ended by SIGTERM while it writes: its part files go,
// no picture takes its name, and the signal ends it.
TEST(ExportCommand, PartFilesGoWhenTerminated) {
    TempDir dir("kxexport-terminated");
    const std::string trace = writeTrace(dir, "big.trc", {benchmarkShape(300000)});
    const char* binaries = std::getenv("KX_BINARY_DIR");
    ASSERT_NE(binaries, nullptr);
    const std::string program = std::string(binaries) + "/bin/kxexport";
    std::vector<std::string> arguments{program, trace, "-o", dir.file("big")};
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // The part files are made before the walk starts: end it once they are
    // there (named with the child's process id and its token).
    const std::string childsPart = "big.svg.kxexport-" + std::to_string(child) + "-";
    const auto begun = [&] {
        for (const std::string& name : filesIn(dir))
            if (name.rfind(childsPart, 0) == 0) return true;
        return false;
    };
    for (int i = 0; i < 20000 && !begun(); ++i) usleep(500);
    EXPECT_TRUE(begun()) << "the export had not begun";
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "the export ended before the signal: " << status;
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"big.trc"});
}
#endif

// What the timeline holds is said on standard output: before it is written,
// a timeline above what speedscope loads within a minute (100,000 calls),
// with a window that fits, reckoned from the summary data and checkpoints;
// after it, the calls whose times were placed within a tick.
TEST(ExportCommand, TimelineSizeAndPlacedTimesAreSaid) {
    TempDir dir("kxexport-notes");
    TraceDescription d = withFunctions(2, "f");
    d.clockFrequency = 10000000;
    d.script.push_back(S::call(1, 10));
    for (int i = 0; i < 110000; ++i) {  // a call of 2 us, events 1 us apart
        d.script.push_back(S::call(2, 10));
        d.script.push_back(S::ret(10));
    }
    d.script.push_back(S::ret(10));
    const std::string large = writeTrace(dir, "large.trc", {d});
    const Outcome r = runTool({large, "-timeline"});
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t note = r.out.find("Note: the timeline will hold about 110,001 calls and ");
    ASSERT_NE(note, std::string::npos) << r.out;
    EXPECT_LT(note, r.out.find("The timeline '")) << r.out;
    // Checkpoint 195 stands after 199,680 events, at 199.68 ms: 99,840 calls.
    const std::string window = "-from 0 -to 199.68ms holds about 99,840 calls";
    EXPECT_NE(r.out.find(window), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("placed"), std::string::npos) << "no two events share a tick: " << r.out;
    const Outcome w = runTool({large, "-timeline", "-from", "0", "-to", "199.68ms", "-o", dir.file("window")});
    EXPECT_EQ(w.out.find("will hold"), std::string::npos) << w.out;
    EXPECT_NE(w.out.find("has been written: 99,841 calls"), std::string::npos) << w.out;

    const std::string equal = writeTrace(dir, "equal.trc", {equalTimes()});
    const Outcome e = runTool({equal, "-timeline"});
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.out.find("will hold"), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("Note: 8 of the 8 calls in the timeline share a tick of the clock with other events of their "
                         "thread: their times are placed"),
              std::string::npos)
        << e.out;

    // On a terminal of 80 columns the notes are broken between words.
    for (const std::string& trace : {large, equal}) {
        const Outcome narrow = runTool({trace, "-timeline", "-o", dir.file("narrow")}, 80);
        EXPECT_EQ(narrow.status, 0) << narrow.err;
        const std::string notes = narrow.out.substr(0, narrow.out.find("The timeline '"));
        std::istringstream lines(notes);
        std::string joined;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << line;
            EXPECT_NE(line.back(), ' ') << line;
            joined += (joined.empty() || line.rfind("Note: ", 0) == 0 ? "\n" : " ") + line;
        }
        EXPECT_NE(joined.find(trace == large ? "\nNote: the timeline will hold about 110,001 calls and "
                                             : "\nNote: 8 of the 8 calls in the timeline share a tick"),
                  std::string::npos)
            << narrow.out;
        EXPECT_NE(joined.find(trace == large ? window : "in the order they ran (\"placed times\" in its otherData)."),
                  std::string::npos)
            << narrow.out;
    }
}

// The size said before the timeline counts -depth (and -functions within
// it) from the calls each function made of the others in the summary data:
// within twice what is written (a deep recursion is where it is farthest),
// never a figure a thousand times it.  A tree of
// calls (main, 200 of a, 50 of b each, 10 of c each), a recursion 500 deep
// (100 times) and the tree with a layer not chosen.
TEST(ExportCommand, TimelineSizeCountsTheDepth) {
    TempDir dir("kxexport-depth");
    TraceDescription tree = withFunctions(4, "f");
    tree.script.push_back(S::call(1, 1));
    for (int a = 0; a < 200; ++a) {
        tree.script.push_back(S::call(2, 1));
        for (int b = 0; b < 50; ++b) {
            tree.script.push_back(S::call(3, 1));
            for (int c = 0; c < 10; ++c) {
                tree.script.push_back(S::call(4, 1));
                tree.script.push_back(S::ret(1));
            }
            tree.script.push_back(S::ret(1));
        }
        tree.script.push_back(S::ret(1));
    }
    tree.script.push_back(S::ret(1));
    TraceDescription deep = withFunctions(1, "r");
    for (int chain = 0; chain < 100; ++chain) {
        for (int d = 0; d < 500; ++d) deep.script.push_back(S::call(1, 1));
        for (int d = 0; d < 500; ++d) deep.script.push_back(S::ret(1));
    }
    const std::string treeTrace = writeTrace(dir, "tree.trc", {tree});
    const std::string deepTrace = writeTrace(dir, "deep.trc", {deep});
    struct Case {
        const std::string* trace;
        uint32_t depth;
        std::vector<std::string> functions;
    };
    for (const Case& c : {Case{&treeTrace, 1, {}}, Case{&treeTrace, 2, {}}, Case{&treeTrace, 3, {}},
                          Case{&treeTrace, 9, {}}, Case{&deepTrace, 5, {}}, Case{&deepTrace, 300, {}},
                          Case{&treeTrace, 2, {"f0", "f2", "f3"}}, Case{&treeTrace, 3, {"f0", "f1", "f3"}}}) {
        kxexport::Options options;
        options.traceFileName = *c.trace;
        options.timeline = true;
        options.depth = c.depth;
        options.functionPatterns = c.functions;
        kxexport::StringSink json;
        const uint64_t written = kxexport::exportTrace(options, {&json, nullptr, nullptr}).slices;
        const uint64_t said = kxexport::estimateTimeline(options, 100000).calls;
        const std::string what =
            *c.trace + " -depth " + std::to_string(c.depth) + " (" + std::to_string(c.functions.size()) + " functions)";
        EXPECT_GE(said * 2, written) << what << ": said " << said << ", written " << written;
        EXPECT_LE(said, written * 2) << what << ": said " << said << ", written " << written;
    }
    const Outcome shallow = runTool({treeTrace, "-timeline", "-depth", "2", "-o", dir.file("shallow")});
    EXPECT_EQ(shallow.out.find("will hold"), std::string::npos) << shallow.out;
    EXPECT_NE(shallow.out.find("has been written: 201 calls"), std::string::npos) << shallow.out;
    const Outcome whole = runTool({treeTrace, "-timeline", "-o", dir.file("whole")});
    EXPECT_NE(whole.out.find("Note: the timeline will hold about 110,201 calls"), std::string::npos) << whole.out;
}

// -diff OLD alone writes the differential flame graph only, named after the
// outputs with ".diff.svg"; with other choices, those too.  An earlier trace
// that is not one is refused, nothing written.
TEST(ExportCommand, DifferenceGraph) {
    TempDir dir("kxexport-diffcmd");
    TraceDescription d = withFunctions(2, "f");
    d.script.push_back(S::call(1, 10));
    d.script.push_back(S::call(2, 10));
    d.script.push_back(S::ret(10));
    d.script.push_back(S::ret(10));
    const std::string before = writeTrace(dir, "old.trc", {d});
    d.script.insert(d.script.begin() + 2, {S::call(2, 10), S::ret(30)});
    const std::string after = writeTrace(dir, "new.trc", {d});
    const Outcome r = runTool({after, "-diff", before});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"new.diff.svg", "new.trc", "old.trc"}));
    EXPECT_NE(r.out.find("The differential flame graph '" + dir.file("new.diff.svg") + "' has been written: "),
              std::string::npos)
        << r.out;
    const std::string svg = testsupport::readFile(dir.file("new.diff.svg"));
    EXPECT_NE(svg.find("Differential flame graph of new.trc against old.trc"), std::string::npos);
    const Outcome both = runTool({after, "-diff", before, "-folded", "-o", dir.file("both")});
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("both.folded")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("both.diff.svg")));
    const Outcome alone = runTool({after, "-normalize", "-o", dir.file("alone")});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.err.rfind("kxexport: -normalize scales -diff's earlier trace: it wants -diff\n", 0), 0u)
        << alone.err;
    const Outcome bad = runTool({after, "-diff", dir.file("none.trc"), "-o", dir.file("bad")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("none.trc' does not exist"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.diff.svg")));
}
