// kxTraceFile: logical trace files, the registry, file probes and broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kxtrcfil.hpp"
#include "trcfile_fixtures.hpp"

using namespace trcfiletest;
using F = kxTraceFileFormat;

namespace {

// Builds an untimed trace that differs from sampleTrace at every point the tests look at: module
// id 5 named "second.exe", one function with id 4, compile unit 1 "second.c", one user event
// string and one note. A reader that takes sections from the wrong logical file therefore gives
// visibly wrong answers.
TraceDescription secondTrace() {
    TraceDescription d;
    d.timed = false;
    testsupport::TraceModuleSpec m;
    m.id = 5;
    m.name = "second.exe";
    m.functions.push_back({4, "second_main", 0x800, 0, 0, 0, 0, 0, 0, 0, 0});
    // Compile unit 1 lists function 4; EachLogicalFileReadsItsOwnSections finds it again under
    // module 5, unit 1.
    m.compileUnits.push_back({1, "second.c", {4}});
    d.modules = {m};
    d.userEvents = {"only"};
    d.notes = {{1, "first event"}};
    // The script calls function 4, records user event 1 and returns, so the TRACE section is not
    // empty.
    d.script = {TraceStep::call(4), TraceStep::user(1), TraceStep::ret()};
    return d;
}

// Narrows a byte count to uint32_t so it compares directly with the uint32_t entries that
// analyzeTraceFile returns.
uint32_t size32(const std::vector<uint8_t>& bytes) { return static_cast<uint32_t>(bytes.size()); }

// The expected results show the shape of analyzeTraceFile's result: the number of logical files,
// then the start offset of each, then the end of the last one. For b, a, b that is {3, 0, lb, lb +
// la, 2 * lb + la}.
TEST(TraceFileAnalyze, OneTwoAndThreeLogicalFiles) {
    const ComposedTrace a = testsupport::composeTrace(sampleTrace());
    const ComposedTrace b = testsupport::composeTrace(secondTrace());
    {
        TraceFileOnDisk file("one", a.bytes);
        EXPECT_EQ(kxTraceFile::analyzeTraceFile(file.path()), (std::vector<uint32_t>{1, 0, size32(a.bytes)}));
    }
    {
        TraceFileOnDisk file("two", testsupport::concatenate({a, b}));
        EXPECT_EQ(kxTraceFile::analyzeTraceFile(file.path()),
                  (std::vector<uint32_t>{2, 0, size32(a.bytes), size32(a.bytes) + size32(b.bytes)}));
    }
    {
        TraceFileOnDisk file("three", testsupport::concatenate({b, a, b}));
        const uint32_t la = size32(a.bytes);
        const uint32_t lb = size32(b.bytes);
        EXPECT_EQ(kxTraceFile::analyzeTraceFile(file.path()), (std::vector<uint32_t>{3, 0, lb, lb + la, 2 * lb + la}));
    }
}

// TSRCFILE gets TNOTES's offset with length 0 and sits earlier in the table. The file must still
// end at TNOTES's end, not at the zero-length entry's end.
TEST(TraceFileAnalyze, TheLaterEntryOfTheLargestOffsetEndsTheFile) {
    ComposedTrace t = testsupport::composeTrace(sampleTrace());
    const auto notes = t.section("TNOTES");
    ASSERT_GT(notes.length, 0u);
    t.setSectionEntry("TSRCFILE", notes.offset, 0);  // same offset, earlier in the table
    TraceFileOnDisk file("shared", t.bytes);
    EXPECT_EQ(kxTraceFile::analyzeTraceFile(file.path()), (std::vector<uint32_t>{1, 0, size32(t.bytes)}));
}

// Raises unless analyzeTraceFile reports the file as damaged with `detail`.
void expectDamaged(const std::vector<uint8_t>& bytes, const std::string& detail) {
    // Any exception other than IInvalidParameter escapes and fails the calling test. A call that
    // returns normally is recorded through ADD_FAILURE.
    TraceFileOnDisk file("damaged", bytes);
    try {
        kxTraceFile::analyzeTraceFile(file.path());
        ADD_FAILURE() << "analysed";
    } catch (const IInvalidParameter& e) {
        EXPECT_EQ(e.errorId(), 33006u);
        EXPECT_NE(std::string(e.what()).find(detail), std::string::npos) << e.what();
        // rfind with position 0 matches only at index 0, so this checks that the message starts
        // with the quoted path and "is damaged: ".
        EXPECT_EQ(std::string(e.what()).rfind("The trace file \"" + file.path() + "\" is damaged: ", 0), 0u)
            << e.what();
    }
}

// What stops the walk before the end of the file is a damaged trace, never a
// trace that ends there: bytes after a logical file that begin no header,
// a section count beyond the table, a section past the end of the file, a
// table whose sections end the logical file too early or too late.
TEST(TraceFileAnalyze, DamageAfterALogicalFileIsNoEndOfTheTrace) {
    const ComposedTrace a = testsupport::composeTrace(sampleTrace());
    const ComposedTrace b = testsupport::composeTrace(secondTrace());
    // Logical file 2 starts at offset la, the length of a, and the messages name that offset as
    // text.
    const std::string la = std::to_string(a.bytes.size());
    using Damage = std::function<std::vector<uint8_t>()>;
    const struct Case {
        const char* what;
        Damage bytes;
        std::string detail;
    } cases[] = {
        {"one byte of the second magic number",
         [&] {
             ComposedTrace d = b;
             // Flips bit 0x40 in the second byte of b's magic number, so no header begins at
             // offset la.
             d.bytes[1] ^= 0x40;
             return testsupport::concatenate({a, d});
         },
         "logical trace file 2: the bytes from offset " + la + " on, after logical trace file 1, do not begin"},
        {"bytes without a magic number behind a trace",
         [&] {
             std::vector<uint8_t> bytes = a.bytes;
             // Forty 0x11 bytes follow a complete trace and begin no header, so the walk reports a
             // second logical file that does not start there.
             bytes.insert(bytes.end(), 40, 0x11);
             return bytes;
         },
         "logical trace file 2: the bytes from offset " + la + " on"},
        {"a section count beyond the table",
         [&] {
             // Two entries more: the table now ends inside the first section.
             ComposedTrace d = a;
             // Makes the table two entries longer than the real one; the extra entries are read
             // from the bytes of the first section.
             d.setSectionCount(static_cast<uint16_t>(d.sections.size() + 2));
             return testsupport::concatenate({d, b});
         },
         "logical trace file 1: section TRACE begins inside the header or the section table (a section count "
         "beyond the table)"},
        {"a nameless entry beyond the table",
         [&] {
             // Entry 11, read from the first section's bytes: no name, a
             // section inside the table, and TRACE moved past the longer table.
             ComposedTrace d = a;
             // Offset of the first entry past the real table, which becomes the last entry once
             // the count grows by one.
             const size_t entry = F::kSectionTableOffset + d.sections.size() * F::TSectionTableEntry::kSize;
             d.setSectionCount(static_cast<uint16_t>(d.sections.size() + 1));
             std::fill_n(d.bytes.begin() + static_cast<std::ptrdiff_t>(entry), 8, uint8_t{0});
             // Fields 8 and 12 of that entry become 0x20 and 0x10, giving a nameless 16-byte
             // section at 0x20..0x30, inside the header and table.
             platform::bytes::storeU32(std::span<uint8_t>(d.bytes), entry + 8, 0x20);
             platform::bytes::storeU32(std::span<uint8_t>(d.bytes), entry + 12, 0x10);
             const auto trace = d.section("TRACE");
             // TRACE moves 16 bytes later and shrinks by 16, so its end stays put and only the
             // nameless entry is at fault.
             d.setSectionEntry("TRACE", trace.offset + 16, trace.length - 16);
             return testsupport::concatenate({d, b});
         },
         "logical trace file 1: section table entry 11 begins inside the header or the section table"},
        {"a section count whose table runs past the file",
         [&] {
             ComposedTrace d = b;
             // With 4000 entries, b's section table runs past the end of the whole file.
             d.setSectionCount(4000);
             return testsupport::concatenate({a, d});
         },
         "logical trace file 2: the section table runs past the end of the file"},
        {"the first TRACE past the end of the file",
         [&] {
             ComposedTrace d = a;
             // TRACE in a runs past all of b and one byte further, so the end of the file is
             // checked before the end of a's logical file.
             d.lengthPastEnd("TRACE", static_cast<uint32_t>(b.bytes.size()) + 1);
             return testsupport::concatenate({d, b});
         },
         "logical trace file 1: section TRACE runs past the end of the file"},
        {"the first TRACE into the second file",
         [&] {
             ComposedTrace d = a;
             // One byte too long, TRACE now ends inside b. That is within the file but past a's
             // own logical file.
             d.lengthPastEnd("TRACE", 1);
             return testsupport::concatenate({d, b});
         },
         "logical trace file 1: section TRACE runs past the end of its logical file"},
        {"the second TNOTES past the end of the file",
         [&] {
             ComposedTrace d = b;
             // b is the last logical file, so one byte past its TNOTES is also past the end of the
             // file.
             d.lengthPastEnd("TNOTES", 1);
             return testsupport::concatenate({a, d});
         },
         "logical trace file 2: section TNOTES runs past the end of the file"},
        {"the first file's last section ends inside the second",
         [&] {
             ComposedTrace d = a;
             const auto notes = d.section("TNOTES");
             // Eight extra bytes make a end at a.size() + 8. The walk then looks for the next
             // header there, inside b, and finds none.
             d.setSectionEntry("TNOTES", notes.offset, notes.length + 8);
             return testsupport::concatenate({d, b});
         },
         "logical trace file 2: the bytes from offset " + std::to_string(a.bytes.size() + 8) + " on"},
        {"a table whose sections end inside the header",
         [&] {
             ComposedTrace d = b;
             // After this change b's sections end 30 bytes into b, inside its header. Logical file
             // 2 is taken to end there, and the walk looks for a third header at a.size() + 30.
             d.stallSectionTable();
             return testsupport::concatenate({a, d});
         },
         "logical trace file 3: the bytes from offset " + std::to_string(a.bytes.size() + 30) + " on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds its bytes only when it runs, so the cases do not share modified
        // buffers.
        expectDamaged(c.bytes(), c.detail);
    }
}

TEST(TraceFileAnalyze, FilesThatAreNoTraceFiles) {
    TraceFileOnDisk empty("empty", {});
    // An empty file gives zero logical files and an end offset of 0, not a failure.
    EXPECT_EQ(kxTraceFile::analyzeTraceFile(empty.path()), (std::vector<uint32_t>{0, 0}));
    ComposedTrace t = testsupport::composeTrace(sampleTrace());
    // A wrong magic number fails with the same damaged-file error id, 33006, as the other checks.
    t.setMagicNumber(0x12345678);
    TraceFileOnDisk bad("badmagic", t.bytes);
    try {
        kxTraceFile::analyzeTraceFile(bad.path());
        ADD_FAILURE();
    } catch (const IInvalidParameter& e) {
        EXPECT_EQ(e.errorId(), 33006u);
    }
    // A missing file fails as a stream error, not as a damaged trace.
    EXPECT_THROW(kxTraceFile::analyzeTraceFile("trcfile_missing.trc"), kxFileStreamException);

    EXPECT_FALSE(kxTraceFile::looksLikeATraceFile(empty.path()));
    EXPECT_FALSE(kxTraceFile::looksLikeATraceFile(bad.path()));
    EXPECT_FALSE(kxTraceFile::looksLikeATraceFile("trcfile_missing.trc"));
    // Three bytes are too few for looksLikeATraceFile. The four-byte file below is accepted with
    // nothing after its magic number.
    TraceFileOnDisk shortFile("short", {0x1F, 0xEB, 0x19});
    EXPECT_FALSE(kxTraceFile::looksLikeATraceFile(shortFile.path()));
    TraceFileOnDisk magicOnly("magic", {0x1F, 0xEB, 0x19, 0x50});
    EXPECT_TRUE(kxTraceFile::looksLikeATraceFile(magicOnly.path()));
}

// A logical trace file cut inside its header is a damaged file, neither an
// empty trace nor the end of the walk: the first one and a later one, at
// every length from the magic number to one byte short of the header.
TEST(TraceFileAnalyze, HeadersCutByTheEndOfTheFile) {
    const ComposedTrace a = testsupport::composeTrace(sampleTrace());
    const ComposedTrace b = testsupport::composeTrace(secondTrace());
    // Appends the first n bytes of t's trace to the bytes in before.
    auto cut = [](const std::vector<uint8_t>& before, const ComposedTrace& t, size_t n) {
        std::vector<uint8_t> bytes = before;
        bytes.insert(bytes.end(), t.bytes.begin(), t.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        return bytes;
    };
    // From 4 bytes, the magic number is complete but the header is cut, at the start of the file
    // and after a.
    for (size_t n = 4; n < F::THeader::kSize; ++n) {
        SCOPED_TRACE(n);
        expectDamaged(cut({}, b, n), "logical trace file 1 runs past the end of the file");
        expectDamaged(cut(a.bytes, b, n), "logical trace file 2 runs past the end of the file");
    }
    // Fewer bytes than the magic number: no trace file at the start, a
    // damaged one behind another.
    for (size_t n = 1; n < 4; ++n) {
        SCOPED_TRACE(n);
        expectDamaged(cut({}, b, n), "does not start with the magic number");
        expectDamaged(cut(a.bytes, b, n), "logical trace file 2: the bytes from offset");
    }
}

TEST(TraceFileAnalyze, EachLogicalFileReadsItsOwnSections) {
    const ComposedTrace a = testsupport::composeTrace(sampleTrace());
    const ComposedTrace b = testsupport::composeTrace(secondTrace());
    TraceFileOnDisk file("logical", testsupport::concatenate({a, b}));
    std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(file.path());

    // Logical file 2 is read through its start offset in table, a.bytes.size().
    kxTraceFile second(file.path(), 2, table);
    // Zeroing the caller's table checks that the object copied its start and does not read the
    // vector later.
    table.assign(table.size(), 0);  // the object keeps its own start
    EXPECT_EQ(second.getTraceFileIndex(), 2u);
    EXPECT_EQ(second.getLogicalStart(), a.bytes.size());
    EXPECT_EQ(second.getModule(5).name(), "second.exe");
    EXPECT_EQ(second.getFunctionTable().size(), 1u);
    // secondTrace is untimed, so the TINFO section read must be b's.
    EXPECT_FALSE(second.getInfoSection().getTimestamps());
    EXPECT_EQ(second.getAnnotation(1), "first event");
    EXPECT_EQ(second.getCompileUnitSection().getCompileUnitTable().at(5)._compileUnitDataTable.at(1)._name, "second.c");
    const auto& trace = b.section("TRACE");
    std::vector<uint8_t> buffer(second.getEventSectionLength());
    // The copy returns TRACE's length. The bytes match b's TRACE at its offset within b's own
    // bytes, which shows that section offsets are taken relative to the logical file's start.
    EXPECT_EQ(second.getEventSection(buffer.data(), size32(buffer)), trace.length);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), b.bytes.begin() + trace.offset));

    // Logical file 1 and the whole-file object both read the first.
    table = kxTraceFile::analyzeTraceFile(file.path());
    kxTraceFile first(file.path(), 1, table);
    // Without an index the object reads the first logical file and reports index 0.
    kxTraceFile whole(file.path());
    EXPECT_EQ(first.getModule(1).name(), "app.exe");
    EXPECT_EQ(whole.getModule(1).name(), "app.exe");
    EXPECT_EQ(whole.getTraceFileIndex(), 0u);
    std::vector<uint8_t> wholeBuffer(whole.getEventSectionLength());
    whole.getEventSection(wholeBuffer.data(), size32(wholeBuffer));
    EXPECT_TRUE(std::equal(wholeBuffer.begin(), wholeBuffer.end(), a.bytes.begin() + a.section("TRACE").offset));

    // With two logical files only indices 1 and 2 are accepted; an empty table is also rejected.
    for (uint32_t index : {0u, 3u}) {
        EXPECT_THROW(kxTraceFile(file.path(), index, table), IInvalidParameter);
    }
    EXPECT_THROW(kxTraceFile(file.path(), 1, std::vector<uint32_t>{}), IInvalidParameter);
}

TEST(TraceFileRegistry, SharesOneObjectPerNameAndCountsUsers) {
    const ComposedTrace t = testsupport::composeTrace(sampleTrace());
    TraceFileOnDisk file("registry", t.bytes);
    const std::string other = "./" + file.path();  // the same file under another name

    // Two gets on the same name give one shared object that now has two users.
    kxTraceFile* first = kxTraceFile::getTraceFileObject(file.path());
    EXPECT_EQ(kxTraceFile::getTraceFileObject(file.path()), first);
    kxTraceFile* second = kxTraceFile::getTraceFileObject(other);
    // Objects are keyed by the name as given: "./" plus the path opens a second object for the
    // same file.
    EXPECT_NE(second, first);
    // refreshTraceFileObject returns the registered object without adding a user; the two deletes
    // below then remove it.
    EXPECT_EQ(kxTraceFile::refreshTraceFileObject(file.path()), first);

    // A delete by name drops one of the two users and keeps the object registered.
    kxTraceFile::deleteTraceFileObject(file.path());
    EXPECT_EQ(kxTraceFile::refreshTraceFileObject(file.path()), first);
    // The delete by pointer drops the last user, and the entry is gone.
    kxTraceFile::deleteTraceFileObject(first);
    EXPECT_EQ(kxTraceFile::refreshTraceFileObject(file.path()), nullptr);
    // Deletes on a name or pointer that is no longer registered do nothing.
    kxTraceFile::deleteTraceFileObject(file.path());  // no entry: nothing happens
    kxTraceFile::deleteTraceFileObject(first);

    EXPECT_EQ(kxTraceFile::refreshTraceFileObject(other), second);
    kxTraceFile::deleteTraceFileObject(other);
    EXPECT_EQ(kxTraceFile::refreshTraceFileObject(other), nullptr);

    // get opens the file and fails as a stream error; refresh never opens and just returns
    // nullptr.
    EXPECT_THROW(kxTraceFile::getTraceFileObject("trcfile_missing.trc"), kxFileStreamException);
    EXPECT_EQ(kxTraceFile::refreshTraceFileObject("trcfile_missing.trc"), nullptr);
}

// What a logical trace file lacks or has damaged is told with the file and
// the logical trace file named.
TEST(TraceFileBroken, MessagesNameTheLogicalTraceFile) {
    const ComposedTrace a = testsupport::composeTrace(sampleTrace());
    ComposedTrace b = testsupport::composeTrace(secondTrace());
    TraceFileOnDisk sound("named", testsupport::concatenate({a, b}));
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(sound.path());
    auto textOf = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const IInvalidParameter& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    const std::string quoted = "\"" + sound.path() + "\"";
    // Only an object built with a logical index names "(logical trace file N)" in its messages;
    // the whole-file object below does not. Ids 3590 and 77 are simply absent from sampleTrace.
    EXPECT_EQ(textOf([&] { kxTraceFile(sound.path(), 2, table).getFunction(3590); }),
              "The trace file " + quoted + " (logical trace file 2) has no function with the id 3590.");
    EXPECT_EQ(textOf([&] { kxTraceFile(sound.path()).getClass(77); }),
              "The trace file " + quoted + " has no class with the id 77.");

    // The patch changes no sizes, so the table from the sound file still fits the damaged one.
    b.patchU32("TSUM", 4, 0xFFFFFFFF);
    TraceFileOnDisk damaged("named-damaged", testsupport::concatenate({a, b}));
    const std::string text = textOf([&] { kxTraceFile(damaged.path(), 2, table); });
    // The damaged section's name, TSUM, follows "is damaged: " in the message.
    EXPECT_EQ(text.rfind("The trace file \"" + damaged.path() + "\" (logical trace file 2) is damaged: TSUM: ", 0), 0u)
        << text;
    EXPECT_NE(text.find("runs past the end of the section."), std::string::npos) << text;
}

// Every damaged file gives a failure the caller can catch, and is not registered.
TEST(TraceFileBroken, DamagedFilesFailCleanly) {
    using Damage = std::function<void(ComposedTrace&)>;
    // Each case damages a freshly composed sampleTrace.
    struct Case {
        const char* what;
        Damage damage;
    };
    // Every case must fail with IInvalidParameter 33006 and the damaged-file prefix; a stream
    // exception counts as a failure.
    const std::vector<Case> cases = {
        {"empty file", [](ComposedTrace& t) { t.bytes.clear(); }},
        {"header cut", [](ComposedTrace& t) { t.bytes.resize(20); }},
        {"table cut", [](ComposedTrace& t) { t.bytes.resize(100); }},
        {"section count past the file", [](ComposedTrace& t) { t.setSectionCount(4000); }},
        {"TPROCS cut", [](ComposedTrace& t) { t.truncateInSection("TPROCS", 10); }},
        {"TUSER past the end", [](ComposedTrace& t) { t.lengthPastEnd("TUSER"); }},
        {"TRACE past the end", [](ComposedTrace& t) { t.lengthPastEnd("TRACE", 0x7FFFFFF0); }},
        {"TNOTES past the end", [](ComposedTrace& t) { t.lengthPastEnd("TNOTES"); }},
        {"TCHECK past the end", [](ComposedTrace& t) { t.lengthPastEnd("TCHECK", 1000); }},
        {"TINFO past the end", [](ComposedTrace& t) { t.lengthPastEnd("TINFO", 1); }},
        {"offset near 4 GiB", [](ComposedTrace& t) { t.setSectionEntry("TUSER", 0xFFFFFFF0u, 16); }},
        {"too many modules",
         [](ComposedTrace& t) { t.patchU16("TINFO", F::TINFOSection::kNumberOfModulesOffset, 500); }},
        {"too many classes",
         [](ComposedTrace& t) { t.patchU16("TINFO", F::TINFOSection::kNumberOfClassesOffset, 0xFFFF); }},
        {"too many user strings",
         [](ComposedTrace& t) { t.patchU16("TINFO", F::TINFOSection::kNumberOfUserEventStringsOffset, 0x7FFF); }},
        {"too many threads",
         [](ComposedTrace& t) { t.patchU16("TINFO", F::TINFOSection::kMaxThreadNumberOffset, 60000); }},
        {"TINFO shorter than its record",
         [](ComposedTrace& t) { t.setSectionEntry("TINFO", t.section("TINFO").offset, 100); }},
        {"user string longer than its section", [](ComposedTrace& t) { t.patchU16("TUSER", 0, 0xFFFF); }},
        {"module function count",
         [](ComposedTrace& t) { t.patchU16("TPROCS", F::TModuleData::kNumberOfFunctionsOffset, 0xFFFF); }},
        {"compile-unit count", [](ComposedTrace& t) { t.patchU16("TCUNIT", 2, 0xFFFF); }},
        {"compile-unit function count", [](ComposedTrace& t) { t.patchU16("TCUNIT", 6, 0xFFFF); }},
        {"checkpoint count", [](ComposedTrace& t) { t.patchU32("TCHECK", 0, 0x7FFFFFFF); }},
        {"checkpoint threads", [](ComposedTrace& t) { t.patchU32("TCHECK", 4 + 32, 0xFFFFFFFF); }},
        {"checkpoint stack depth",
         [](ComposedTrace& t) {
             // One checkpoint thread lets the reader reach the stack depth at offset 40, which is
             // then set to 0xFFFF.
             t.patchU32("TCHECK", 4 + 32, 1);
             t.patchU16("TCHECK", 4 + 36, 0xFFFF);
         }},
        {"summary function count", [](ComposedTrace& t) { t.patchU32("TSUM", 4, 0xFFFFFFFF); }},
        {"summary thread count", [](ComposedTrace& t) { t.patchU32("TSUM", 12, 0x10000000); }},
        {"class parents",
         [](ComposedTrace& t) { t.patchU16("TCLASS", F::TClassData::kNumberOfParentClassesOffset, 0xFFFF); }},
        {"source-file name", [](ComposedTrace& t) { t.patchU16("TSRCFILE", 2, 0x7000); }},
        {"note text cut",
         [](ComposedTrace& t) {
             const auto notes = t.section("TNOTES");
             // One byte fewer cuts the last note's text at the end of TNOTES.
             t.setSectionEntry("TNOTES", notes.offset, notes.length - 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComposedTrace t = testsupport::composeTrace(sampleTrace());
        c.damage(t);
        TraceFileOnDisk file("broken", t.bytes);
        try {
            // If opening unexpectedly succeeds, the user is released before the failure is
            // recorded, so the object does not stay registered.
            kxTraceFile::deleteTraceFileObject(kxTraceFile::getTraceFileObject(file.path()));
            ADD_FAILURE() << "opened";
        } catch (const IInvalidParameter& e) {
            EXPECT_EQ(e.errorId(), 33006u) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("The trace file \"" + file.path() + "\" is damaged: ", 0), 0u)
                << e.what();
        } catch (const kxFileStreamException& e) {
            ADD_FAILURE() << "stream failure: " << e.what();
        }
        // A failed open leaves nothing registered under the file's name.
        EXPECT_EQ(kxTraceFile::refreshTraceFileObject(file.path()), nullptr);
    }
}

}  // namespace
