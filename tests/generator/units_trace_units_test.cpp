/*
 * Tests for the generator's unit records: version ids, demangled names, class names taken from
 * function names, paragraph name tables, traceability flags, set-once ids, and functions built
 * from an object-module reader's link symbols. Each test stands alone. The fixture builds a chain
 * from a source file, through a file inclusion, to two line locations, so that the fake reader's
 * location list resolves to a file name and a line number. The last two tests also show how the
 * trace-unit tables share source files between functions and hand out trace-file ids when a
 * function is used.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "generator_fakes.hpp"
#include "kxdemang.hpp"
#include "kxmessage.hpp"
#include "platform/exception.hpp"
#include "testsupport/platform_doubles.hpp"
#include "tgdebug.hpp"
#include "tgtables.hpp"
#include "tgtrcunit.hpp"
#include "tgverid.hpp"

using namespace generator_fakes;

namespace {

// Fetches the catalogue text for a message id, so expectations match whatever text the message
// catalogue holds rather than a literal.
std::string message(uint32_t id) { return kxMessage(id).messageText(); }

TEST(GeneratorVersionId, ComparesTheWholeRecordAndShowsItsFields) {
    // These two records differ only in the last field, so equality compares all four fields and
    // not just the leading version numbers.
    EXPECT_EQ(tgVersionId(4, 0, 0, 1168), tgVersionId::kCurrentVersionId);
    EXPECT_NE(tgVersionId(4, 0, 0, 1120), tgVersionId::kCurrentVersionId);
    EXPECT_NE(tgVersionId(), tgVersionId::kCurrentVersionId);
    EXPECT_EQ(tgVersionId(), tgVersionId::kUnknown);
    EXPECT_EQ(tgVersionId::kV350.asString(), "3.5.0.0");
    EXPECT_EQ(tgVersionId::kCurrentVersionId.asString(), "4.0.0.1168");
    EXPECT_EQ(tgVersionId::kV300.asString(), "3.0.0.0");
    // The record as the hooks hold it: little-endian fields.
    const unsigned char bytes[16] = {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x90, 0x04, 0, 0};
    // fromBytes reads the 16-byte record; it must give back the same value as the named constant.
    EXPECT_EQ(tgVersionId::fromBytes(bytes), tgVersionId::kCurrentVersionId);
    unsigned char back[16];
    tgVersionId::kCurrentVersionId.asBytes(back);
    // asBytes must give back the very bytes fromBytes read, so the two conversions undo each other
    // for this record.
    EXPECT_EQ(std::memcmp(bytes, back, 16), 0);
}

TEST(GeneratorDemangler, DemangledTextOrTheNameUnchanged) {
    // Mangled inputs become qualified names with their argument lists; a qualifier count such as
    // Q2 yields two scope levels.
    EXPECT_EQ(kxDemangler::demangledName("f__1AFv"), "A::f()");
    EXPECT_EQ(kxDemangler::demangledName("m__Q2_2ns3ClsFi"), "ns::Cls::m(int)");
    // A name that does not parse as mangled is returned unchanged, and so is the empty string.
    EXPECT_EQ(kxDemangler::demangledName("plain_c_name"), "plain_c_name");
    EXPECT_EQ(kxDemangler::demangledName(""), "");
    // Option 1 names only functions and data: a class name stays as it is.
    EXPECT_EQ(kxDemangler::demangledName("__vft1A"), "__vft1A");
}

// kxnb09 writes GNU C++ names already demangled: the generator, which
// demangles every name it reads, must leave them as they are.
TEST(GeneratorDemangler, ReadableNamesStayAsTheyAre) {
    // Each entry is a form that demangled GNU C++ output can take, including clones, lambdas,
    // static initialisers and suffixed names; every one must come back byte for byte.
    const char* const names[] = {
        "geo::Grid::step()",
        "geo::Grid::cell(int) const",
        "geo::Grid::Grid(int)",
        "geo::Grid::~Grid()",
        "long geo::Grid::sum<long>() const",
        "geo::Grid::operator<<(int)",
        "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::size() const",
        "__gnu_cxx::__normal_iterator<int*, std::vector<int, std::allocator<int> > >::operator++()",
        "__static_initialization_and_destruction_0(int, int)",
        "_GLOBAL__sub_I__ZN3geo4Grid4stepEv",
        "__tcf_0",
        "(anonymous namespace)::hidden(int)",
        "main::{lambda(int)#1}::operator()(int) const",
        "geo::Grid::step() [clone .constprop.0]",
        "std::map<...>::find(std::string const&)~0badf00d",
        "worker@4",
        "append.constprop.0",
    };
    for (const char* name : names) EXPECT_EQ(kxDemangler::demangledName(name), name);
}

TEST(GeneratorFunction, ClassNameEndsAtTheLastQualifierOutsideBrackets) {
    // paragraph selects the tgFunction::paragraph factory, whose default class name is a different
    // message from the one for ordinary functions.
    struct Case {
        const char* name;
        bool paragraph;
        const char* className;  // null: the default text
    } cases[] = {
        {"ns::Cls::method(int)", false, "ns::Cls"},
        {"A::B::f", false, "A::B"},
        {"::f", false, nullptr},
        {"f", false, nullptr},
        {"ns::Cls::m(std::string)", false, "ns::Cls"},
        {"f(ns::T)", false, nullptr},
        {"g(int(*)(a::b))", false, nullptr},
        {"ns::vec<a::b>::push(int)", false, "ns::vec<a::b>"},
        {"f<a::b>(int)", false, nullptr},
        {"A::f<x::y>(int)", false, "A"},
        {"A::operator()(int)", false, "A"},
        {"A::operator<(const A&)", false, "A"},
        {"A::operator<<(int)", false, "A"},
        {"A::operator ns::T()", false, "A"},
        {"operator<<(ns::S&)", false, nullptr},
        {"ns::operator_helper::run()", false, "ns::operator_helper"},
        {"PARA-1", true, nullptr},
        {"X::Y", true, "X"},
        // Names as kxnb09 writes them (GNU C++, demangled).
        {"geo::Grid::cell(int) const", false, "geo::Grid"},
        {"geo::Grid::resize(std::vector<int, std::allocator<int> > const&)", false, "geo::Grid"},
        {"std::vector<int, std::allocator<int> >::push_back(int const&)", false,
         "std::vector<int, std::allocator<int> >"},
        {"geo::Grid::operator->() const", false, "geo::Grid"},
        {"geo::Grid::operator()(int) const", false, "geo::Grid"},
        {"geo::freeFunction(int)", false, "geo"},
        {"long geo::Grid::sum<long>() const", false, "geo::Grid"},
        {"bool geo::operator< <geo::Grid>(geo::Grid const&, geo::Grid const&)", false, "geo"},
        {"(anonymous namespace)::hidden(int)", false, "(anonymous namespace)"},
        {"f()::Local::m()", false, "f()::Local"},
        {"geo::Grid::step()::{lambda(int)#1}::operator()(int) const", false, "geo::Grid::step()::{lambda(int)#1}"},
        {"f<&A::operator<>::g()", false, "f<&A::operator<>"},
        {"std::map<...>::find(std::string const&)~0badf00d", false, "std::map<...>"},
        {"A B::f", false, "A B"},  // a blank ends a return type only in a name with template arguments
    };
    // Qualifiers inside parentheses or angle brackets are skipped, so "g(int(*)(a::b))" has no
    // class while "ns::vec<a::b>::push(int)" keeps its bracketed part; the brackets of operator<
    // and operator<< are not taken as template brackets.
    for (const Case& c : cases) {
        // An ordinary function is built from its name and 0; a paragraph goes through the factory,
        // and "X::Y" still yields "X".
        const tgFunction f = c.paragraph ? tgFunction::paragraph(c.name) : tgFunction(c.name, 0);
        const std::string expected =
            c.className ? c.className : message(c.paragraph ? kMessageParagraphClassName : kMessageDefaultClassName);
        EXPECT_EQ(f.classNameOrDefault(), expected) << c.name;
    }
    // If the two default texts were equal, the loop could not tell which default a case had
    // chosen.
    EXPECT_NE(message(kMessageParagraphClassName), message(kMessageDefaultClassName));
}

TEST(GeneratorFunction, ParagraphNamesByByteOffset) {
    tgFunction program("PROG", 0);
    // Names are packed one after another and separated by NUL, and an offset is a byte position in
    // this table. The final name has no terminator, so reading must stop at the table's size.
    const char table[] = {'O', 'N', 'E', 0, 'T', 'W', 'O', 0, 'L', 'A', 'S', 'T'};  // last name without NUL
    program.setParagraphNameTable(sizeof table, table);
    ASSERT_TRUE(program.hasParagraphNameTable());
    struct Case {
        int32_t offset;
        const char* name;  // null: message 25450
    } cases[] = {{0, "ONE"}, {4, "TWO"}, {5, "WO"}, {3, ""}, {8, "LAST"}, {11, "T"}, {12, nullptr}, {-1, nullptr}};
    for (const Case& c : cases) {
        EXPECT_EQ(program.paragraphName(c.offset), c.name ? c.name : message(kMessageUnknownParagraph)) << c.offset;
    }
    // A function without a table answers with the unknown-paragraph text for any offset, even 0.
    EXPECT_EQ(tgFunction("f", 0).paragraphName(0), message(kMessageUnknownParagraph));

    testsupport::RecordingTrace trace;
    // For the lifetime of scoped, trace output goes into trace.written, which the dump checks
    // below read.
    testsupport::ScopedTrace scoped(trace);
    program.dumpParagraphNameTable();
    EXPECT_EQ(trace.written.find("Paragraphs in COBOL program 'PROG':\n"), 0u) << trace.written;
    // Each row puts the byte offset right-aligned in ten columns, then a blank and the name.
    for (const char* row : {"         0 ONE", "         4 TWO", "         8 LAST"}) {
        EXPECT_NE(trace.written.find(row), std::string::npos) << row << "\n" << trace.written;
    }
}

TEST(GeneratorUnits, TraceabilityFlagsByNameAndHooks) {
    struct UnitCase {
        const char* name;
        bool hooks;
        bool debug;
        bool traceable;
    } units[] = {
        {"c:\\src\\tghooki.obj", false, false, true},
        {"tghooki", false, false, true},
        {"c:\\src\\TGHOOKI.obj", false, false, false},
        {"app.obj", true, true, true},
        {"app.obj", true, false, false},
        {"app.obj", false, true, false},
    };
    // A unit whose base name is lower-case tghooki is traceable whatever its flags. The comparison
    // is case-sensitive, so TGHOOKI is not. Any other unit needs both hooks and debug information.
    for (const UnitCase& c : units) {
        tgCompileUnit unit(c.name);
        unit.setCompiledWithHooks(c.hooks);
        unit.setHasDebugInformation(c.debug);
        EXPECT_EQ(unit.isTraceable(), c.traceable) << c.name << c.hooks << c.debug;
    }
    struct ModuleCase {
        const char* name;
        bool kernel;
    } modules[] = {
        {"C:\\WIN\\_KERNEL.DLL", true}, {"_KERNEL", true}, {"d:/x/_kernel.dll", false}, {"KERNEL.DLL", false}};
    // Only the upper-case base name _KERNEL counts, with or without a path or a .DLL extension;
    // lower case or a missing underscore does not.
    for (const ModuleCase& c : modules) EXPECT_EQ(tgModule(c.name).isKernelInterceptDll(), c.kernel) << c.name;

    tgModule module("app.exe");
    // A module is traceable only when it has tracing hooks and also a traceable compile unit, so
    // setting the hooks alone is not enough.
    EXPECT_FALSE(module.isTraceable());
    module.setHasTracingHooks(true);
    EXPECT_FALSE(module.isTraceable());
    module.setHasTraceableCompileUnit(true);
    EXPECT_TRUE(module.isTraceable());
    // Before a date is set, a module reports 1 January 1900 and a zero time.
    EXPECT_EQ(module.modificationDate().year, 1900u);
    EXPECT_EQ(module.modificationDate().month, 1u);
    EXPECT_EQ(module.modificationTime().hours + module.modificationTime().seconds, 0u);

    EXPECT_EQ(tgModule::unknownModule().name(), message(kMessageUnknownModule));
    // The placeholder module counts as traceable, and the placeholder unit counts as compiled with
    // hooks but without debug information.
    EXPECT_TRUE(tgModule::unknownModule().isTraceable());
    EXPECT_EQ(tgCompileUnit::unknownCompileUnit().name(), message(kMessageUnknownCompileUnit));
    EXPECT_TRUE(tgCompileUnit::unknownCompileUnit().compiledWithHooks());
    EXPECT_FALSE(tgCompileUnit::unknownCompileUnit().hasDebugInformation());
    EXPECT_EQ(tgFunction::unknownFunction().name(), message(kMessageUnknownFunction));
    // The address is formatted as 0x and eight upper-case hex digits and passed into the message
    // text.
    EXPECT_EQ(tgFunction::unknownFunctionAtAddress(tgAddress(0x0040100Au)).name(),
              kxMessage(kMessageUnknownFunctionAtAddress, "0x0040100A").messageText());
    EXPECT_EQ(tgUserEvent::monitorCallReturnUserEventId(), 0u);
}

TEST(GeneratorUnits, IdsAreSetOnceAndReadOnlyWhenSet) {
    tgClass unit("C");
    // Passes only if the action throws IInvalidRequest and the text matches the assertion built
    // from the given expression; if nothing is thrown, it records a failure.
    auto expectAssertion = [](auto action, const char* expression) {
        try {
            action();
            ADD_FAILURE() << "no assertion for " << expression;
        } catch (const IInvalidRequest& e) {
            EXPECT_EQ(std::string(e.text()), IException::assertionText(expression));
        }
    };
    // Reading an id before it is set fails the has-id precondition.
    expectAssertion([&] { (void)unit.tempId(); }, "this->hasTempId()");
    expectAssertion([&] { (void)unit.traceFileId(); }, "this->hasTraceFileId()");
    unit.setTempId(7);
    unit.setTraceFileId(3);
    EXPECT_EQ(unit.tempId(), 7u);
    EXPECT_EQ(unit.traceFileId(), 3u);
    // Setting an id a second time fails as well, so each id can be assigned only once.
    expectAssertion([&] { unit.setTempId(8); }, "!(this->hasTempId())");
    expectAssertion([&] { unit.setTraceFileId(4); }, "!(this->hasTraceFileId())");
    const tgClass copy = unit;  // copies keep the ids
    EXPECT_EQ(copy.tempId(), 7u);
}

struct FunctionFromReadersTest : ::testing::Test {
    FakeImage image;
    RDR_Section text;
    RDR_Source_File file;
    RDR_File_Inclusion inclusion;
    RDR_Source_File_Location first;
    RDR_Source_File_Location second;
    FakeObjectModuleReader reader;
    tgTraceUnitTables tables;

    void SetUp() override {
        text._id = 2;
        text._type = Code_Section;
        file._file_name = "src\\cls.cpp";
        inclusion._source_file = &file;
        first._file_inclusion = &inclusion;
        first._line_number = 42;
        second._file_inclusion = &inclusion;
        second._line_number = 99;
    }
};

TEST_F(FunctionFromReadersTest, NameSectionSizeSourceFileAndLine) {
    reader.locations = {nullptr, &first, &second};  // a leading null entry is passed over
    FakeUnit unit(image.emr, &reader);
    testsupport::RecordingTrace trace;
    testsupport::ScopedTrace scoped(trace);
    // The switch is on only for this scope and makes the constructor write the progress lines
    // checked below.
    tgDebug::ScopedSwitch mirl(tgDebug::kDumpMirlOutput, true);

    // The symbol carries a name, a section, an offset and a size. The constructor demangles the
    // name, uses the section id as the segment id and asks the reader for the location at that
    // section and offset.
    const tgFunction f(unit, linkSymbol("m__Q2_2ns3ClsFi", &text, 0x120, 0x30), tables);
    EXPECT_EQ(f.name(), "ns::Cls::m(int)");
    EXPECT_EQ(f.mangledName(), "m__Q2_2ns3ClsFi");
    EXPECT_EQ(f.segmentId(), 2u);
    EXPECT_EQ(f.offsetWithinSegment(), 0x120u);
    EXPECT_EQ(f.size(), 0x30u);
    EXPECT_EQ(f.classId(), 0u);
    EXPECT_FALSE(f.isParagraph());
    EXPECT_EQ(f.classNameOrDefault(), "ns::Cls");
    // The reader is asked exactly once, with the symbol's own section and offset.
    ASSERT_EQ(reader.asked.size(), 1u);
    EXPECT_EQ(reader.asked[0]._section, &text);
    EXPECT_EQ(reader.asked[0]._section_offset, 0x120u);
    // The line comes from the first non-null location, 42; the second location's 99 is not used.
    EXPECT_EQ(f.lineNumber(), 42u);
    ASSERT_EQ(tables.sourceFileTable().numberOfElements(), 1u);
    const tgSourceFile* source = nullptr;
    // sourceFileId holds the temp id under which the source file was entered in the tables.
    ASSERT_TRUE(tables.sourceFileTable().locateTraceUnitWithTempId(f.sourceFileId(), source));
    EXPECT_EQ(source->name(), "src\\cls.cpp");
    // The count of 3 includes the leading null entry.
    EXPECT_EQ(trace.written,
              "Getting source file data...\nGot RDR_Object_Module_Reader\nnumberOfFileLocations = 3\n"
              "sourceFileName = src\\cls.cpp\n");

    // When the function is used, its source-file id becomes the file's trace-file id.
    tgSourceFile* other = nullptr;
    tables.locateOrAddSourceFile(tgSourceFile("other.cpp"), other);
    tgSourceFile* used = nullptr;
    // other.cpp is assigned a trace-file id first, so the function's file is assigned the later id
    // of 2.
    tables.queryOrAssignTraceFileIdForSourceFile(other->tempId(), used);
    tgFunction* added = nullptr;
    // false means the function was not yet in the table and has just been added; added points at
    // the table's own entry.
    EXPECT_FALSE(tables.locateOrAddFunction(unit, linkSymbol("m__Q2_2ns3ClsFi", &text, 0x120, 0x30), added));
    tables.queryOrAssignTraceFileIdForFunction(*added);
    EXPECT_EQ(added->sourceFileId(), 2u);
    // The same name again: the table's function wins, its source file stays.
    file._file_name = "moved.cpp";
    tgFunction* again = nullptr;
    // true with the same pointer: the lookup goes by name, so the new offset, size and file name
    // do not replace the stored function.
    EXPECT_TRUE(tables.locateOrAddFunction(unit, linkSymbol("m__Q2_2ns3ClsFi", &text, 0x300, 0), again));
    EXPECT_EQ(again, added);
    // Even so, the source-file table now holds three entries.
    EXPECT_EQ(tables.sourceFileTable().numberOfElements(), 3u);
}

TEST_F(FunctionFromReadersTest, WithoutSectionReaderOrDemangling) {
    reader.locations = {nullptr};
    FakeUnit withReader(image.emr, &reader);
    FakeUnit withoutReader(image.emr, nullptr);
    struct Case {
        const RDR_Compiled_Unit* unit;
        RDR_Link_Symbol symbol;
    } cases[] = {
        {&withReader, linkSymbol("_start", nullptr, 0x10, 0)},
        {&withoutReader, linkSymbol("f__1AFv", &text, 0x10, 4)},
        {&withReader, linkSymbol("not__a__mangled__Zq", &text, 0, 0)},
    };
    for (const Case& c : cases) {
        const tgFunction f(*c.unit, c.symbol, tables);
        // A symbol with no section gets segment 0; in every case there is no source file and no
        // line.
        EXPECT_EQ(f.segmentId(), c.symbol._section ? 2u : 0u) << c.symbol._mangled_name;
        EXPECT_EQ(f.sourceFileId(), 0u);
        EXPECT_EQ(f.lineNumber(), 0u);
        EXPECT_EQ(f.mangledName(), c.symbol._mangled_name);
        // Only the valid mangled name is demangled; "_start" and the name that fails to parse are
        // kept as given.
        EXPECT_EQ(f.name(), c.symbol._mangled_name == "f__1AFv" ? "A::f()" : c.symbol._mangled_name);
    }
    // Neither a missing reader, a missing section nor a location list holding only null adds a
    // source file.
    EXPECT_EQ(tables.sourceFileTable().numberOfElements(), 0u);
}

}  // namespace
