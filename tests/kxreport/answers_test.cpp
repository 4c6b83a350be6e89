// What a user meets in kxreport's answers: the diff's pairs, messages and
// figures for scripts, the run's facts and patterns as documented, the
// refusals of choices that do not go together, the messages of files that
// are no traces, names that cannot command the terminal, and tables that
// fit 80 columns with every name told apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "kxreport.hpp"
#include "testsupport/platform_doubles.hpp"
#include "testsupport/trace_composer.hpp"

namespace {

using testsupport::TempDir;
using testsupport::TraceDescription;
using testsupport::TraceModuleSpec;
using testsupport::TraceStep;

struct Answer {
    int status = 0;
    std::string out, err;
};

Answer ask(std::vector<std::string> arguments, size_t width = 0) {
    arguments.insert(arguments.begin(), "kxreport");
    std::ostringstream out, err;
    Answer a;
    a.status = kxreport::run(arguments, out, err, width);
    a.out = out.str();
    a.err = err.str();
    return a;
}

std::string written(const TempDir& dir, const std::string& name, const TraceDescription& d) {
    const std::string path = dir.file(name);
    testsupport::writeTraceFile(path, testsupport::composeTrace(d).bytes);
    return path;
}

// One thread: main calls each other function once (ids 2 on), in turn,
// `ticks` each and its own 10 ticks between them; a 1 GHz clock.
TraceDescription program(const std::string& module, const std::vector<std::string>& functions, uint64_t ticks = 100) {
    TraceDescription d;
    d.clockFrequency = 1000000000;
    TraceModuleSpec m;
    m.id = 1;
    m.name = module;
    m.functions.push_back({1, "main"});
    std::vector<uint16_t> ids = {1};
    for (size_t i = 0; i < functions.size(); ++i) {
        const auto id = static_cast<uint16_t>(i + 2);
        m.functions.push_back({id, functions[i]});
        ids.push_back(id);
    }
    m.compileUnits = {{1, "prog.c", ids}};
    d.modules = {m};
    d.script.push_back(TraceStep::call(1, 1));
    for (size_t i = 1; i < ids.size(); ++i) {
        d.script.push_back(TraceStep::call(ids[i], 10));
        d.script.push_back(TraceStep::ret(ticks));
    }
    d.script.push_back(TraceStep::ret(10));
    return d;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// -by module pairs a program built in two folders by its file name; runs of
// two programs are said to share no module.
TEST(ReportAnswers, DiffPairsModulesByFileName) {
    TempDir dir("kxreport-module-pairs");
    const std::string older = written(dir, "old.trc", program("C:\\build\\v1\\zstd.exe", {"compress"}));
    const std::string newer = written(dir, "new.trc", program("D:\\src\\v2\\ZSTD.EXE", {"compress"}, 300));
    const Answer pairs = ask({newer, "-diff", older, "-by", "module", "-csv"});
    ASSERT_EQ(pairs.status, 0) << pairs.err;
    const std::vector<std::string> lines = linesOf(pairs.out);
    ASSERT_EQ(lines.size(), 3u) << pairs.out;  // heading, the module, the run time
    EXPECT_EQ(lines[1].rfind("D:\\src\\v2\\ZSTD.EXE,2,2,0,", 0), 0u) << pairs.out;
    EXPECT_NE(lines[1].find(",both\r"), std::string::npos) << pairs.out;
    EXPECT_EQ(pairs.err, "");

    const std::string other = written(dir, "other.trc", program("C:\\tools\\gzip.exe", {"deflate"}));
    const Answer strangers = ask({other, "-diff", older});
    EXPECT_EQ(strangers.status, 0);
    EXPECT_EQ(strangers.err,
              "kxreport: the two runs share no module (new: gzip.exe; old: zstd.exe): they are runs of different "
              "programs.\n");
}

// For scripts the diff's numbers are numbers: no "+", no "new" (an empty
// CSV cell, a JSON null), the run times with the rows.
TEST(ReportAnswers, DiffFiguresForScripts) {
    TempDir dir("kxreport-diff-scripts");
    const std::string older = written(dir, "old.trc", program("prog.exe", {"parse", "gone"}));
    const std::string newer = written(dir, "new.trc", program("prog.exe", {"parse", "added"}, 250));
    const Answer csv = ask({newer, "-diff", older, "-csv", "-sort", "name"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "Function,Calls old,Calls new,Calls +/-,Self old ns,Self new ns,Self +/- ns,Self +/- %,Total old ns,"
              "Total new ns,Total +/- ns,Total +/- %,Found in\r\n"
              "added,0,1,1,0,250,250,,0,250,250,,new only\r\n"
              "gone,1,0,-1,100,0,-100,-100.0,100,0,-100,-100.0,old only\r\n"
              "main,1,1,0,30,30,0,0.0,230,530,300,130.4,both\r\n"
              "parse,1,1,0,100,250,150,150.0,100,250,150,150.0,both\r\n"
              "(run time),,,,230,530,300,130.4,230,530,300,130.4,\r\n");
    const Answer json = ask({newer, "-diff", older, "-json", "-sort", "name"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.rfind("{\"old run ns\": 230, \"new run ns\": 530, \"rows\": [", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\"Self +/- ns\": 250, \"Self +/- %\": null,"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("\"new\""), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("+"), json.out.find("\"Calls +/-\"") + 7) << "no signed numbers";
}

// A selection in a diff is said of the run it concerns; a run time without
// an old one has no percent.
TEST(ReportAnswers, DiffSelectionsSaidOfTheirRun) {
    TempDir dir("kxreport-diff-selection");
    const std::string older = written(dir, "old.trc", program("prog.exe", {"gone"}));
    const std::string newer = written(dir, "new.trc", program("prog.exe", {"added"}));
    struct Case {
        const char* pattern;
        const char* says;
    };
    const Case cases[] = {{"gone", "kxreport: -functions gone: matches functions of the old run only.\n"},
                          {"added", "kxreport: -functions added: matches functions of the new run only.\n"},
                          {"none*", "kxreport: -functions none*: no function of either run matches.\n"},
                          {"main", ""}};
    for (const Case& c : cases) {
        const Answer a = ask({newer, "-diff", older, "-functions", c.pattern});
        EXPECT_EQ(a.status, 0) << c.pattern;
        EXPECT_EQ(a.err, c.says) << c.pattern;
    }
    const Answer onlyNew = ask({newer, "-diff", older, "-functions", "added"});
    EXPECT_NE(onlyNew.out.find("Run time 0 ns (old), 100 ns (new), +100 ns\n"), std::string::npos) << onlyNew.out;
}

// Choices that do not go together, or numbers that are none, are refused
// with what is wrong.
TEST(ReportAnswers, ChoicesRefusedWithTheirReason) {
    TempDir dir("kxreport-refusals");
    const std::string trace = written(dir, "run.trc", program("prog.exe", {"parse"}));
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    const Case cases[] = {
        {{trace, "-diff", trace, "-stats"}, "kxreport: -stats does not go with -diff"},
        {{trace, "-diff", trace, "-sort", "total-avg"}, "kxreport: -sort total-avg does not go with -diff"},
        {{trace, "-patterns", "-from", "1s"}, "kxreport: -patterns reads whole threads"},
        {{trace, "-patterns", "-functions", "main"}, "kxreport: -patterns reads whole threads"},
        {{trace, "-csv", "-json"}, "kxreport: -csv or -json, not both"},
        {{trace, "-top", "-1"}, "kxreport: the number of rows '-1' is below 0"},
        {{trace, "-depth", "-1"}, "kxreport: the depth '-1' is below 0"},
        {{trace, "-top", "1234567890"}, "kxreport: the number of rows '1234567890' has more than nine digits"},
        {{trace, "-top", "ten"}, "kxreport: the number of rows 'ten' is not a whole number"},
    };
    for (const Case& c : cases) {
        const Answer a = ask(c.arguments);
        EXPECT_EQ(a.status, 1) << c.says;
        EXPECT_EQ(a.err.rfind(c.says, 0), 0u) << a.err;
        EXPECT_EQ(a.out, "") << c.says;
    }
    // -top 0: every row, as the usage says.
    EXPECT_EQ(linesOf(ask({trace, "-top", "0"}).out).size(), 4u);
}

// A file that is no trace is said for what it is, in the tool's voice.
TEST(ReportAnswers, FilesThatAreNoTraces) {
    TempDir dir("kxreport-no-trace");
    const std::string trace = written(dir, "run.trc", program("prog.exe", {"parse"}));
    std::ofstream(dir.file("empty.trc"));
    std::ofstream(dir.file("notes.txt")) << "a line of text\n";
    std::ofstream(dir.file("bytes.bin"), std::ios::binary) << std::string(
        "\x7f"
        "ELF\0\1\2",
        7);
    std::filesystem::create_directory(dir.file("folder.trc"));
    struct Case {
        std::string name;
        std::string says;
    };
    // Built by appending: g++ 12 at -O3 takes "'" + name for an overlapping copy.
    const auto says = [&dir](const char* before, const char* file, const char* after) {
        std::string text(before);
        text += dir.file(file);
        text += after;
        return text;
    };
    const Case cases[] = {
        {dir.file("none.trc"), says("the trace file '", "none.trc", "' does not exist.")},
        {dir.file("empty.trc"), says("the trace file '", "empty.trc", "' is empty.")},
        {dir.file("folder.trc"), says("'", "folder.trc", "' is a folder, not a trace file.")},
        {dir.file("notes.txt"), says("'", "notes.txt", "' is a text file, not a trace file.")},
        {dir.file("bytes.bin"), says("'", "bytes.bin", "' is not a trace file (it does not begin as one does).")},
    };
    for (const Case& c : cases) {
        const Answer a = ask({c.name});
        EXPECT_EQ(a.status, 1) << c.name;
        EXPECT_EQ(a.err, "kxreport: " + c.says + "\n");
        const Answer old = ask({trace, "-diff", c.name});
        EXPECT_EQ(old.status, 1) << c.name;
        EXPECT_EQ(old.err, "kxreport: " + c.says + "\n");
    }
}

// Names hold what the traced program's debug information holds: control
// characters are written out for people, quoted in CSV, escaped in JSON.
TEST(ReportAnswers, NamesCannotCommandTheTerminal) {
    TempDir dir("kxreport-controls");
    const std::string trace = written(dir, "run.trc", program("prog.exe", {"red\x1b[31mname", "two\nlines"}));
    const Answer text = ask({trace});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("red\\x1b[31mname  "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("two\\nlines  "), std::string::npos) << text.out;
    EXPECT_EQ(linesOf(text.out).size(), 5u) << "a row a line";
    const Answer csv = ask({trace, "-csv"});
    EXPECT_NE(csv.out.find("\"red\x1b[31mname\","), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("\"two\nlines\","), std::string::npos) << csv.out;
    const Answer json = ask({trace, "-json"});
    EXPECT_NE(json.out.find("\"red\\u001b[31mname\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"two\\u000alines\""), std::string::npos) << json.out;
}

// At 80 columns: names shortened apart, -stats' blocks as wide in their
// names as each other, the usage text within its width, the diff's change
// in percent titled apart from a share.
TEST(ReportAnswers, EightyColumns) {
    TempDir dir("kxreport-eighty");
    const std::string head = "ZSTD_compressBlock_internal_with_a_long_prefix_";
    const std::string tail = "_and_the_same_long_ending_of_both_names(ZSTD_CCtx_s*, void*, unsigned int)";
    const std::vector<std::string> names = {head + "compressBlock" + tail, head + "makeBlock" + tail,
                                            "a_function_of_thirty_letters_"};
    const std::string trace = written(dir, "run.trc", program("prog.exe", names));
    const Answer table = ask({trace}, 80);
    ASSERT_EQ(table.status, 0) << table.err;
    std::set<std::string> shown;
    for (const std::string& line : linesOf(table.out)) {
        EXPECT_LE(line.size(), 80u) << line;
        if (line.rfind("ZSTD", 0) == 0) shown.insert(line.substr(0, line.find("  ")));
    }
    EXPECT_EQ(shown.size(), 2u) << table.out;

    // -stats: a name as wide in each block (as wide as fits the first).
    const Answer stats = ask({trace, "-stats"}, 80);
    std::set<std::string> nameInBlocks;
    size_t blocks = 0;
    for (const std::string& line : linesOf(stats.out)) {
        EXPECT_LE(line.size(), 80u) << line;
        if (line.rfind("a_function", 0) == 0) {
            ++blocks;
            nameInBlocks.insert(line.substr(0, line.find("  ")));
        }
    }
    EXPECT_GT(blocks, 1u) << stats.out;
    ASSERT_EQ(nameInBlocks.size(), 1u) << stats.out;
    EXPECT_GT(nameInBlocks.begin()->size(), 20u) << stats.out;

    const Answer usage = ask({trace, "-bogus"});
    EXPECT_EQ(usage.status, 1);
    for (const std::string& line : linesOf(usage.err)) EXPECT_LT(line.size(), 80u) << line;

    const std::string older = written(dir, "old.trc", program("prog.exe", names, 50));
    const Answer diff = ask({trace, "-diff", older}, 80);
    const std::string heading = linesOf(diff.out).at(0);
    EXPECT_EQ(heading.find("Self %"), std::string::npos) << heading;
    EXPECT_NE(heading.find("Self +/-   +/- %"), std::string::npos) << heading;
}

}  // namespace

namespace {

// -info: for scripts numbers and nanoseconds in the documented object; for
// people, why its duration is not the table's run time, and a deepest call
// at a limit of the traced depth.
TEST(ReportAnswers, InfoForScriptsAndPeople) {
    TempDir dir("kxreport-info");
    TraceDescription d = program("prog.exe", {"parse"});
    d.script.insert(d.script.begin(), TraceStep::call(1, 1));  // main twice deep
    d.script.push_back(TraceStep::ret(5));
    d.programEndDelta = 2000;
    const std::string trace = written(dir, "run.trc", d);
    const Answer json = ask({trace, "-info", "-json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(
        json.out.rfind("[{\"file\": \"\", \"rows\": [\n    {\"Fact\": \"Trace file\", \"Value\": \"run.trc\"}", 0), 0u)
        << json.out;
    for (const char* fact :
         {"{\"Fact\": \"Clock ticks a second\", \"Value\": 1000000000}", "{\"Fact\": \"Events\", \"Value\": 6}",
          "{\"Fact\": \"Deepest call\", \"Value\": 3}", "{\"Fact\": \"Module names\", \"Value\": \"prog.exe\"}"}) {
        EXPECT_NE(json.out.find(fact), std::string::npos) << fact << "\n" << json.out;
    }
    EXPECT_NE(json.out.find("{\"Fact\": \"Duration ns\", \"Value\": "), std::string::npos) << json.out;
    const Answer csv = ask({trace, "-info", "-csv"});
    EXPECT_NE(csv.out.find("\r\nEvents,6\r\n"), std::string::npos) << csv.out;
    const Answer text = ask({trace, "-info"}, 80);
    EXPECT_NE(text.out.find("\nEvents      "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("   6\nUser events"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("The duration is the program's"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("a limit of the traced call depth"), std::string::npos) << text.out;
    for (const std::string& line : linesOf(text.out)) EXPECT_LE(line.size(), 80u) << line;

    // A value wider than the line (the module names of a program with many
    // DLLs) goes on under itself between words, no name cut.
    TraceDescription many = program("prog.exe", {"parse"});
    many.callOverhead = 1;
    many.returnOverhead = 2;
    std::vector<std::string> dlls;
    for (uint16_t id = 2; id <= 12; ++id) {
        dlls.push_back("library-number-" + std::to_string(id) + ".dll");
        TraceModuleSpec m;
        m.id = id;
        m.name = "C:\\app\\" + dlls.back();
        many.modules.push_back(m);
    }
    const Answer wrapped = ask({written(dir, "many.trc", many), "-info"}, 80);
    const std::vector<std::string> lines = linesOf(wrapped.out);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
    for (const std::string& dll : dlls) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(dll) != std::string::npos; }))
            << dll << "\n"
            << wrapped.out;
    }
    const size_t value = lines[0].find("Value");
    const auto names = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.rfind("Module names ", 0) == 0; });
    ASSERT_NE(names, lines.end()) << wrapped.out;
    EXPECT_EQ(names->find("prog.exe, library-number-2.dll"), value) << wrapped.out;
    ASSERT_NE(names + 1, lines.end());
    EXPECT_EQ((names + 1)->find_first_not_of(' '), value) << "the names go on under themselves\n" << wrapped.out;
    EXPECT_NE(wrapped.out.find("Hook overhead of a call          1 tick\n"), std::string::npos) << wrapped.out;
    EXPECT_NE(wrapped.out.find("Hook overhead of a return        2 ticks\n"), std::string::npos) << wrapped.out;
    const Answer scripts = ask({written(dir, "many.trc", many), "-info", "-csv"}, 80);
    EXPECT_NE(scripts.out.find("\r\nModule names,\"prog.exe, library-number-2.dll, library-number-3.dll,"),
              std::string::npos)
        << scripts.out;
    EXPECT_NE(scripts.out.find("\r\nHook overhead of a call ticks,1\r\n"), std::string::npos) << scripts.out;

    TraceDescription deep = program("prog.exe", {});
    deep.script.clear();
    for (int i = 0; i < 32; ++i) deep.script.push_back(TraceStep::call(1, 1));
    for (int i = 0; i < 32; ++i) deep.script.push_back(TraceStep::ret(1));
    const Answer limit = ask({written(dir, "deep.trc", deep), "-info"});
    EXPECT_NE(limit.out.find("The deepest call is at 32, a limit of the traced call depth"), std::string::npos)
        << limit.out;
}

// -patterns: the documented object, the threads a trace has when -threads
// names none of them, and where the analysis stops.
TEST(ReportAnswers, PatternsSayWhatTheyRead) {
    TempDir dir("kxreport-patterns");
    TraceDescription d = program("prog.exe", {"step"});
    d.script.clear();
    d.script.push_back(TraceStep::call(1, 1));
    for (int i = 0; i < 20000; ++i) {
        d.script.push_back(TraceStep::call(2, 1));
        d.script.push_back(TraceStep::ret(1));
    }
    d.script.push_back(TraceStep::ret(1));
    const std::string trace = written(dir, "run.trc", d);
    const Answer text = ask({trace, "-patterns"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Patterns are looked for in each thread's first 32,768 events"), std::string::npos)
        << text.out;
    const Answer json = ask({trace, "-patterns", "-json"});
    EXPECT_EQ(json.out.rfind("[{\"file\": \"\", \"events analysed of a thread\": 32768, \"rows\": [", 0), 0u)
        << json.out;
    const Answer nine = ask({trace, "-patterns", "-threads", "9"});
    EXPECT_EQ(nine.status, 0);
    EXPECT_EQ(nine.err, "kxreport: -threads: the trace has thread 1.\n");
    const std::string small = written(dir, "small.trc", program("prog.exe", {"step"}));
    EXPECT_EQ(ask({small, "-patterns"}).out, "No repeated call patterns.\n");

    // On a terminal of 80 columns the columns that do not fit beside the
    // names come in a table under them, the names readable.
    d.modules[0].functions[1].name = "sqlite3BtreeTableMoveto";
    const Answer narrow = ask({written(dir, "named.trc", d), "-patterns"}, 80);
    for (const std::string& line : linesOf(narrow.out)) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(narrow.out.find("\nsqlite3B"), std::string::npos) << narrow.out;
    EXPECT_NE(narrow.out.find("Nested levels"), std::string::npos) << narrow.out;
}

// The plain name of a C function names the optimiser's clones of it.
TEST(ReportAnswers, APlainNameNamesTheClones) {
    TempDir dir("kxreport-clones");
    const std::string trace = written(dir, "run.trc", program("prog.exe", {"parse.constprop.0", "parse.part.1"}));
    const Answer callers = ask({trace, "-callers", "parse", "-csv"});
    ASSERT_EQ(callers.status, 0) << callers.err;
    EXPECT_NE(callers.out.find("\r\nparse.constprop.0,0,1,"), std::string::npos) << callers.out;
    EXPECT_NE(callers.out.find("\r\nparse.part.1,0,1,"), std::string::npos) << callers.out;
    const Answer functions = ask({trace, "-functions", "parse", "-csv"});
    EXPECT_EQ(functions.err, "");
    EXPECT_EQ(linesOf(functions.out).size(), 3u) << functions.out;

    // -fold-clones: a clone's calls and time in its function's row, a call
    // of the clone within a call of the function adding no total time.
    TraceDescription split = program("prog.exe", {"parse", "parse.part.0"});
    split.script = {TraceStep::call(1, 1), TraceStep::call(2, 10), TraceStep::call(3, 10),
                    TraceStep::ret(100),   TraceStep::ret(10),     TraceStep::ret(10)};
    const std::string splitTrace = written(dir, "split.trc", split);
    EXPECT_EQ(ask({splitTrace, "-fold-clones", "-csv", "-sort", "name"}).out,
              "Function,Calls,Self ns,Self %,Total ns,Total %\r\n"
              "main,1,20,14.3,140,100.0\r\n"
              "parse,2,120,85.7,120,85.7\r\n");
    const std::string whole = written(dir, "whole.trc", program("prog.exe", {"parse"}));
    const Answer diff = ask({splitTrace, "-diff", whole, "-fold-clones", "-csv", "-sort", "name"});
    EXPECT_NE(diff.out.find("\r\nparse,1,2,1,100,120,20,20.0,100,120,20,20.0,both\r\n"), std::string::npos) << diff.out;
    EXPECT_EQ(ask({splitTrace, "-patterns", "-fold-clones"}).err.rfind("kxreport: -fold-clones folds", 0), 0u);

    // In the trees a clone is a node of its function (a clone named names
    // the function): main calls parse and its clone, parse a clone of itself.
    TraceDescription both = program("prog.exe", {"parse.part.0", "parse", "parse.cold"});
    both.script = {TraceStep::call(1, 1), TraceStep::call(3, 10), TraceStep::call(4, 10), TraceStep::ret(5),
                   TraceStep::ret(10),    TraceStep::call(2, 10), TraceStep::ret(20),     TraceStep::ret(10)};
    const std::string bothTrace = written(dir, "both.trc", both);
    const Answer callees = ask({bothTrace, "-callees", "main", "-fold-clones", "-csv"});
    ASSERT_EQ(callees.status, 0) << callees.err;
    EXPECT_EQ(callees.out,
              "Function,Level,Calls,Total ns,Total %\r\n"
              "main,0,1,75,100.0\r\nparse,1,2,45,60.0\r\nparse,2,1,5,6.7\r\n");
    const Answer folded = ask({bothTrace, "-callers", "parse.part.0", "-fold-clones", "-csv"});
    ASSERT_EQ(folded.status, 0) << folded.err;
    EXPECT_EQ(folded.out,
              "Function,Level,Calls,Total ns,Total %\r\n"
              "parse,0,2,45,60.0\r\nmain,1,2,45,60.0\r\n(thread 1),2,2,45,60.0\r\n");
}

}  // namespace
