// The command line, the output file and the checks on the file header and
// the section table.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bytes.hpp"
#include "platform/paths.hpp"
#include "qv_support.hpp"
#include "qvtrace.hpp"
#include "testsupport/platform_doubles.hpp"

using namespace qvtest;

namespace {
// Gives the value of the first ` name="` found at or after the first `<element ` tag, searching on
// from that tag. start then skips the space, the name, the equals sign and the quote; for
// "hostname" that is 8 + 3. The markers "<no element>" and "<no attribute>" make a failed lookup
// show in the comparison.
std::string attribute(const std::string& xml, const std::string& element, const std::string& name) {
    size_t at = xml.find("<" + element + " ");
    if (at == std::string::npos) return "<no element>";
    size_t start = xml.find(" " + name + "=\"", at);
    if (start == std::string::npos) return "<no attribute>";
    start += name.size() + 3;
    return xml.substr(start, xml.find('"', start) - start);
}
}  // namespace

// Without a trace file, the program writes the usage, beginning with the version block, and ends
// with status 1.
TEST(QvdumpCommand, NoArgumentWritesTheUsage) {
    Outcome o = runProgram({"qvdump"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.substr(0, 16), "\nVersion: 1.04\n\n");
    EXPECT_NE(o.out.find("\nUsage: qvdump <Trace File> [-h Hostname] [-s Session Name]\n\n"), std::string::npos);
    EXPECT_NE(o.out.find("\tqvdump mytracefile.trc \n"), std::string::npos);
    EXPECT_NE(o.out.find("Optional parameter Session name refers to the name to use to group source lookup "
                         "information. \n"),
              std::string::npos);
}

// As the cases show, a word beginning "-h" or "-s" (case matters) takes the next word as its
// value, even if that word looks like an option. A later option replaces an earlier one, an option
// at the end without a value changes nothing, and other words are ignored.
TEST(QvdumpCommand, Options) {
    struct Case {
        std::vector<std::string> options;
        std::string host, agent;
    } cases[] = {
        {{}, "VSK System", "VSK Profiling Agent"},          {{"-s"}, "VSK System", "VSK Profiling Agent"},
        {{"-hx", "alpha"}, "alpha", "VSK Profiling Agent"}, {{"-H", "alpha"}, "VSK System", "VSK Profiling Agent"},
        {{"-h", "a", "-s", "b", "-h", "c"}, "c", "b"},      {{"extra", "-session", "s1", "-h"}, "VSK System", "s1"},
        {{"-h", "-s", "x"}, "-s", "VSK Profiling Agent"},
    };
    for (const Case& c : cases) {
        // Each case converts the same sample trace, so only the two attributes differ.
        Outcome o = convertTrace(sampleTrace(), c.options);
        ASSERT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(attribute(o.xml, "node", "hostname"), c.host);
        EXPECT_EQ(attribute(o.xml, "agentCreate", "agentName"), c.agent);
    }
}

// The trace file must be the first argument; an option before it is refused with status 1.
TEST(QvdumpCommand, FirstArgumentMustBeTheTraceFile) {
    Outcome o = runProgram({"qvdump", "-h", "host", "run.trc"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Parameter error.  The first parameter must be the trace file name.\n");
}

TEST(QvdumpCommand, OutputNames) {
    // By these cases, in the part after the last backslash, the text from the first lowercase
    // ".trc" on becomes ".trcxml"; for example, "old.trc.bak" gives "old.trcxml". A name without
    // it, such as "RUN.TRC", gets ".trcxml" appended.
    EXPECT_EQ(qvdump::outputFileName("run.trc"), "run.trcxml");
    EXPECT_EQ(qvdump::outputFileName("dir.trc\\run.trc"), "dir.trc\\run.trcxml");
    EXPECT_EQ(qvdump::outputFileName("old.trc.bak"), "old.trcxml");
    EXPECT_EQ(qvdump::outputFileName("RUN.TRC"), "RUN.TRC.trcxml");
    EXPECT_EQ(qvdump::outputFileName("x.trcxml"), "x.trcxml");
}

TEST(QvdumpCommand, ConvertsAFileBesideIt) {
    testsupport::TempDir dir("qvdump-convert");
    // The sample trace is written as a file in a temporary folder and converted beside it.
    Bytes trace = traceBytes(sampleTrace());
    testsupport::writeFile(dir.file("run.trc"), std::string(trace.begin(), trace.end()));
    // The host name holds XML's special characters, which the document must escape.
    Outcome o = runProgram({"qvdump", dir.file("run.trc"), "-h", "R&D \"lab\""});
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "");
    std::string xml = testsupport::readFile(dir.file("run.trcxml"));
    checkDocument(xml);
    EXPECT_EQ(attribute(xml, "node", "hostname"), "R&amp;D &quot;lab&quot;");
    // The agent refers to the process by its id.
    EXPECT_EQ(attribute(xml, "agentCreate", "processIdRef"), attribute(xml, "processCreate", "processId"));
    // No part file is left behind after a successful run.
    EXPECT_FALSE(std::filesystem::exists(platform::partFileName(dir.file("run.trcxml"), "qvdump")));
#ifdef _WIN32
    // On Windows the document is written in text mode, with CRLF line ends.
    EXPECT_NE(xml.find("<TRACE>\r\n"), std::string::npos);  // a text file
#endif
    // A second run replaces the document.
    testsupport::writeFile(dir.file("run.trcxml"), "old");
    // A second run with the old document present replaces it with the same content.
    EXPECT_EQ(runProgram({"qvdump", dir.file("run.trc"), "-h", "R&D \"lab\""}).status, 0);
    EXPECT_EQ(testsupport::readFile(dir.file("run.trcxml")), xml);
}

TEST(QvdumpCommand, NamesAreTheCommandLinesBytes) {
    // "café.trc" as a Windows program receives it: the ANSI code page's
    // bytes (Windows-1252), which are no UTF-8.
    testsupport::TempDir dir("qvdump-ansi");
    Bytes trace = traceBytes(sampleTrace());
    const std::string name = dir.file("caf\xE9.trc");
    testsupport::writeFile(name, std::string(trace.begin(), trace.end()));
    testsupport::writeFile(dir.file("caf\xE9.trcxml"), "old");
    Outcome o = runProgram({"qvdump", name});
    ASSERT_EQ(o.status, 0) << o.out;
    const std::string xml = testsupport::readFile(dir.file("caf\xE9.trcxml"));
    checkDocument(xml);
    // The document gives the name in UTF-8, while the file itself was read and written under the
    // original single byte.
    EXPECT_EQ(attribute(xml, "processCreate", "name"), dir.file("caf\xC3\xA9.trc"));
    EXPECT_FALSE(platform::pathServices().isFile(platform::partFileName(dir.file("caf\xE9.trcxml"), "qvdump")));
}

TEST(QvdumpCommand, OutputFailuresEndWithStatus1AndNoDocument) {
    testsupport::TempDir dir("qvdump-output");
    Bytes trace = traceBytes(sampleTrace());
    const std::string bytes(trace.begin(), trace.end());

    // The output cannot be created.
    testsupport::writeFile(dir.file("a.trc"), bytes);
    // A folder at the part file's name keeps the output from being created, and no document
    // appears.
    std::filesystem::create_directory(platform::partFileName(dir.file("a.trcxml"), "qvdump"));
    Outcome o = runProgram({"qvdump", dir.file("a.trc")});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.rfind("Can't create file \"" + dir.file("a.trcxml") + "\": ", 0), 0u) << o.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.trcxml")));

    // The complete document cannot take its name.
    testsupport::writeFile(dir.file("b.trc"), bytes);
    // A non-empty folder at the document's name keeps the finished part file from taking that
    // name; the part file must then be removed.
    std::filesystem::create_directory(dir.file("b.trcxml"));
    std::filesystem::create_directory(dir.file("b.trcxml/inside"));
    o = runProgram({"qvdump", dir.file("b.trc")});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.rfind("Can't write file \"" + dir.file("b.trcxml") + "\": ", 0), 0u) << o.out;
    EXPECT_FALSE(std::filesystem::exists(platform::partFileName(dir.file("b.trcxml"), "qvdump")));

    // A trace file whose name gives its own name as the output.
    testsupport::writeFile(dir.file("c.trcxml"), bytes);
    // The trace's own name is its output name here, so the run stops and the trace is left
    // unchanged.
    o = runProgram({"qvdump", dir.file("c.trcxml")});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "The output file \"" + dir.file("c.trcxml") + "\" would replace the trace file\n");
    EXPECT_EQ(testsupport::readFile(dir.file("c.trcxml")), bytes);
}

TEST(QvdumpCommand, HeaderRefusals) {
    testsupport::TempDir dir("qvdump-header");
    Bytes good = traceBytes(sampleTrace());
    // Stores the version as two bytes, low byte first, at offsets 4 and 5 of the header.
    auto withVersion = [&](uint16_t v) {
        Bytes b = good;
        b[4] = static_cast<uint8_t>(v);
        b[5] = static_cast<uint8_t>(v >> 8);
        return b;
    };
    Bytes badMagic = good;
    // A changed first byte makes the file fail the check of its magic number.
    badMagic[0] = 0x1E;
    // Logical trace files behind the first: the first n bytes of the trace
    // after `before`.
    auto followedBy = [&](const Bytes& before, size_t n) {
        Bytes b = before;
        // n is capped at the trace's size, so followedBy(good, good.size()) appends a whole copy.
        b.insert(b.end(), good.begin(), good.begin() + static_cast<std::ptrdiff_t>(std::min(n, good.size())));
        return b;
    };
    // Two complete logical trace files, one after the other.
    const Bytes two = followedBy(good, good.size());
    const std::string notKx = " is not a KX event log file\n";
    // Messages hold % where the path goes; the loops replace it once the path is known.
    auto cut = [](int number, const char* what) {
        return "The trace file \"%\" is damaged: logical trace file " + std::to_string(number) + ": " + what +
               " runs past the end of the file.\n";
    };
    const std::string versionMessage =
        "QVDUMP does not support this trace file version.\nThe trace file version is '3.0.0.0'.\n"
        "QVDUMP supports only version '4.0.0.0'.\n";
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;  // "" for a conversion
    } cases[] = {
        {"short.trc", Bytes(good.begin(), good.begin() + 20), "\"%\"" + notKx},
        {"cut4.trc", Bytes(good.begin(), good.begin() + 4), "\"%\"" + notKx},
        {"cut29.trc", Bytes(good.begin(), good.begin() + 29), "\"%\"" + notKx},
        // A later logical file cut in its header or its section table: a damaged trace.
        {"second4.trc", followedBy(good, 4), cut(2, "its header")},
        {"second29.trc", followedBy(good, 29), cut(2, "its header")},
        {"third17.trc", followedBy(two, 17), cut(3, "its header")},
        {"secondtable.trc", followedBy(good, 40), cut(2, "its section table")},
        // Complete logical files, and trailing bytes that begin none.
        {"two.trc", two, ""},
        {"trailing3.trc", followedBy(good, 3), ""},
        {"zeros.trc",
         [&] {
             Bytes b = good;
             b.resize(b.size() + 40, 0);
             return b;
         }(),
         ""},
        {"magic.trc", badMagic, "\"%\"" + notKx},
        {"v3.trc", withVersion(3), versionMessage},
        {"vneg.trc", withVersion(0xFFFF),
         "QVDUMP does not support this trace file version.\nThe trace file version is '-1.0.0.0'.\n"
         "QVDUMP supports only version '4.0.0.0'.\n"},
        {"v5.trc", withVersion(5), ""},
    };
    // A first file cut short of the section table, which starts at byte 30, is no trace at all,
    // while a later logical file cut short is a damaged trace. The version is read as signed, so
    // 0xFFFF shows as -1, and version 5 is converted.
    for (const Case& c : cases) {
        std::string path = dir.file(c.name);
        testsupport::writeFile(path, std::string(c.bytes.begin(), c.bytes.end()));
        Outcome o = runProgram({"qvdump", path});
        std::string expected = c.message;
        if (size_t at = expected.find('%'); at != std::string::npos) expected.replace(at, 1, path);
        EXPECT_EQ(o.status, c.message.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(o.out, expected) << c.name;
        // The output exists exactly for the cases that convert.
        EXPECT_EQ(std::filesystem::exists(qvdump::outputFileName(path)), c.message.empty()) << c.name;
    }
    // What is not converted is said: the logical files behind the first,
    // and bytes behind it that begin none or a table that says more than
    // the file holds.
    // TUSER (not the last section, not read) lengthened into the next
    // logical file.
    Bytes longUser = good;
    // Offset of TUSER's table entry: 30 plus 16 for each entry before it.
    const size_t userEntry = [&] {
        const testsupport::ComposedTrace t = testsupport::composeTrace(sampleTrace());
        size_t i = 0;
        while (t.sections.at(i).name != "TUSER") ++i;
        return 30 + 16 * i;
    }();
    // Bytes 12 to 15 of an entry hold the section's length, and the cases below put the offset at
    // 8. The length becomes the whole first file's size, so TUSER reaches into the second logical
    // file.
    uint8_t* userLength = longUser.data() + userEntry + 12;
    platform::bytes::storeU32(userLength, static_cast<uint32_t>(good.size()));
    const struct {
        const char* name;
        Bytes bytes;
        std::string said;
    } untold[] = {
        {"two.trc", two, "qvdump: the trace file holds 2 logical trace files; only the first is converted"},
        {"trailing3.trc", followedBy(good, 3),
         "qvdump: the trace file \"%\" is damaged: logical trace file 2: the bytes from offset " +
             std::to_string(good.size()) + " on do not begin with the magic number of a trace file"},
        {"zeros.trc",
         [&] {
             Bytes b = good;
             b.resize(b.size() + 40, 0);
             return b;
         }(),
         "qvdump: the trace file \"%\" is damaged: logical trace file 2: the bytes from offset"},
        {"longuser.trc", followedBy(longUser, good.size()),
         "qvdump: the trace file \"%\" is damaged: logical trace file 1: section TUSER runs past the end of its "
         "logical file; only logical trace file 1 is converted.\n"},
    };
    for (const auto& c : untold) {
        std::string path = dir.file(c.name);
        testsupport::writeFile(path, std::string(c.bytes.begin(), c.bytes.end()));
        Outcome o = runProgram({"qvdump", path});
        std::string said = c.said;
        if (size_t at = said.find('%'); at != std::string::npos) said.replace(at, 1, path);
        EXPECT_EQ(o.status, 0) << c.name;
        // Only the beginning of the error output is compared, so the zeros case checks the message
        // up to the word "offset".
        EXPECT_EQ(o.err.substr(0, said.size()), said) << c.name;
    }
    // A trace file that does not exist is refused with status 1.
    Outcome missing = runProgram({"qvdump", dir.file("none.trc")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "Can't open file \"" + dir.file("none.trc") + "\"\n");
}

TEST(QvdumpCommand, SectionTableRefusals) {
    const testsupport::ComposedTrace composed = testsupport::composeTrace(sampleTrace());
    // Copies the composed trace and overwrites the bytes from `at` on; a patch must fit within the
    // copy.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        Bytes b = composed.bytes;
        for (size_t i = 0; i < bytes.size(); ++i) b[at + i] = bytes[i];
        return b;
    };
    // The table entry of a section: 16 bytes, from 30 on, in table order
    // (TINFO first, then TRACE, TPROCS, ...).
    auto entry = [&](const std::string& name) {
        // Walks the composed table to the named section; at() throws if the name is absent.
        size_t i = 0;
        while (composed.sections.at(i).name != name) ++i;
        return 30 + 16 * i;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"more entries than the file holds", patched(12, {0xFF, 0x7F}), "SECTAB info is not correct...\n"},
        {"a negative offset", patched(entry("TINFO") + 8, {0, 0, 0, 0x80}), "SECTAB offset info is not correct...\n"},
        {"TINFO twice", patched(entry("TRACE"), {'T', 'I', 'N', 'F', 'O', 0}), "SECTAB info is not correct...\n"},
        {"no TINFO before the others", patched(entry("TINFO"), {'T', 'X', 'N', 'F', 'O', 0}),
         "TINFO info is not correct...\n"},
        {"an event section past the end", patched(entry("TRACE") + 12, {0xFF, 0xFF, 0xFF, 0x7F}),
         "Can't read in all of the events\n"},
        {"a symbol section past the end", patched(entry("TPROCS") + 12, {0, 0, 0, 0x80}),
         "Can't read in all of the symbol tables\n"},
        {"an empty TINFO", patched(entry("TINFO") + 12, {0, 0, 0, 0}), "TINFO info is not correct...\n"},
    };
    for (const Case& c : cases) {
        // Each refusal ends with status 1, its message and no document at all.
        Outcome o = convertBytes(c.bytes);
        EXPECT_EQ(o.status, 1) << c.what;
        EXPECT_EQ(o.out, c.message) << c.what;
        EXPECT_EQ(o.xml, "") << c.what;
    }
    // Other names are passed over; "TSRCFILE" fills all eight bytes.
    Outcome o = convertBytes(patched(entry("TSUM"), {'T', 'S', 'R', 'C', 'F', 'I', 'L', 'E'}));
    EXPECT_EQ(o.status, 0) << o.out;
}
