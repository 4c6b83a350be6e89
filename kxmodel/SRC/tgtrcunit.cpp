// The trace units of the generator.
#include "tgtrcunit.hpp"

#include <cstring>
#include <vector>

#include "kxdebug.hpp"
#include "kxdemang.hpp"
#include "kxfilenm.hpp"
#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "kxtable.hpp"
#include "mirlib/list.hpp"
#include "mirlib/rdr_executable_module_reader.hpp"
#include "mirlib/rdr_object_module_reader.hpp"
#include "mirlib/rdr_records.hpp"
#include "platform/exception.hpp"
#include "tgdebug.hpp"
#include "tgtables.hpp"

namespace {

// Writes the text, followed by a newline, only while the MIRL-output dump is switched on.
void writeMirl(const std::string& text) {
    if (tgDebug::dumpMirlOutput()) kxDebug::write(text + "\n");
}

// Counts '$' as part of an identifier, as well as letters, digits and '_'.
bool isIdentifierCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

}  // namespace

// ---- tgTraceUnit ------------------------------------------------------------

tgTraceUnit::~tgTraceUnit() = default;

// A temporary id can be set only once, and setting it a second time fails the state assertion;
// trace-file ids follow the same rule.
void tgTraceUnit::setTempId(TTraceUnitId id) {
    KX_ASSERT_STATE(!(this->hasTempId()));
    _tempId = id;
}

void tgTraceUnit::setTraceFileId(TTraceUnitId id) {
    KX_ASSERT_STATE(!(this->hasTraceFileId()));
    _traceFileId = id;
}

// Reading an id that was never set fails the assertion, so callers test hasTempId or
// hasTraceFileId first.
TTraceUnitId tgTraceUnit::tempId() const {
    KX_ASSERT_STATE(this->hasTempId());
    return _tempId;
}

TTraceUnitId tgTraceUnit::traceFileId() const {
    KX_ASSERT_STATE(this->hasTraceFileId());
    return _traceFileId;
}

// ---- tgFunction -------------------------------------------------------------

tgFunction::tgFunction(const std::string& name, uint32_t size) : tgNamedTraceUnit(name), _size(size) {}

// The name is the demangled symbol, and the mangled form is kept as well; a symbol with no section
// gets segment 0.
tgFunction::tgFunction(const RDR_Compiled_Unit& unit, const RDR_Link_Symbol& symbol, tgTraceUnitTables& tables)
    : tgNamedTraceUnit(kxDemangler::demangledName(symbol._mangled_name)),
      _mangledName(symbol._mangled_name),
      _offsetWithinSegment(symbol._offset),
      _segmentId(symbol._section ? symbol._section->_id : 0),
      _size(symbol._size) {
    std::string sourceFileName;
    writeMirl("Getting source file data...");
    // Without an object-module reader, the function keeps no source file and its default line
    // number.
    if (const RDR_Object_Module_Reader* reader = unit.object_module_reader()) {
        writeMirl("Got RDR_Object_Module_Reader");
        List<const RDR_Source_File_Location*> locations;
        RDR_Source_Relative_Location where;
        where._section = symbol._section;
        where._section_offset = symbol._offset;
        reader->map_relative_loc_to_source_loc(locations, where);
        writeMirl("numberOfFileLocations = " + kxIntegerMath::asDecimalString(locations.num_items()));
        // Only the first non-null location is used: its line number is always taken, and its file
        // name only when the inclusion and the source file are both present.
        for (unsigned i = 0; i < locations.num_items(); ++i) {
            const RDR_Source_File_Location* location = locations[i];
            if (location == nullptr) continue;
            const RDR_File_Inclusion* inclusion = location->_file_inclusion;
            if (inclusion != nullptr && inclusion->_source_file != nullptr) {
                sourceFileName = inclusion->_source_file->_file_name;
            }
            _lineNumber = location->_line_number;
            break;
        }
        writeMirl("sourceFileName = " + sourceFileName);
    }
    // The function holds the source file's temporary id until updateForUseInTraceFile swaps it for
    // a trace-file id.
    if (!sourceFileName.empty()) {
        tgSourceFile* file = nullptr;
        tables.locateOrAddSourceFile(tgSourceFile(sourceFileName), file);
        _sourceFileId = file->tempId();
    }
}

tgFunction tgFunction::unknownFunctionAtAddress(tgAddress address) {
    return buildUnknownFunction(kxMessage(kMessageUnknownFunctionAtAddress, address.asString()).messageText());
}

// Size 0, and marked as a paragraph so that classNameOrDefault falls back to the paragraph class
// name.
tgFunction tgFunction::paragraph(const std::string& name) {
    tgFunction f(name, 0);
    f._isParagraph = true;
    return f;
}

// The unknown function is built once, on the first call, and every caller shares that one object.
const tgFunction& tgFunction::unknownFunction() {
    static const tgFunction unknown = buildUnknownFunction(kxMessage(kMessageUnknownFunction).messageText());
    return unknown;
}

namespace {

// The length of the operator name (keyword and symbol) when the keyword
// "operator" stands at i, else 0: the brackets of "operator<", "operator<<",
// "operator->", "operator()" ... open or close no list.
size_t operatorNameLength(const std::string& name, size_t i) {
    // `k` is the length of "operator". The keyword counts only when no identifier character
    // touches it on either side: for "my_operator" or "operatorX" the result is 0, while "operator
    // int" gives 8.
    const size_t k = 8;
    if (name.compare(i, k, "operator") != 0 || (i > 0 && isIdentifierCharacter(name[i - 1])) ||
        (i + k < name.size() && isIdentifierCharacter(name[i + k])))
        return 0;
    // Longer symbols are tried before their prefixes, so "operator<<=" gives 11 rather than the 10
    // of "<<" or the 9 of "<".
    for (const char* symbol : {"<<=", ">>=", "<=>", "->*", "<<", ">>", "<=", ">=", "->", "()", "[]", "<", ">"})
        if (name.compare(i + k, std::strlen(symbol), symbol) == 0) return k + std::strlen(symbol);
    return k;
}

// The class part of a demangled name: [start, end), end npos for none.  The
// class ends at the last "::" outside parentheses, template arguments,
// brackets and braces; from an operator keyword at the outermost level on,
// the rest is the operator's own name (its symbols, the type of a
// conversion).  A name with template arguments may begin with the return
// type of a function template ("long geo::Grid::sum<long>() const"): the
// class then starts after the last blank outside brackets before its end.
void classSpan(const std::string& name, size_t& start, size_t& end) {
    // Worked example: for "long geo::Grid::sum<long>() const", the blank at 4 is recorded, the
    // "::" at 8 and then at 14 set `end` to 14 with `blank` at 4, and because a '<' is present
    // `start` becomes 5, which yields "geo::Grid".
    start = 0;
    end = std::string::npos;
    size_t blank = std::string::npos;  // the last blank outside brackets before `end`
    size_t lastBlank = std::string::npos;
    std::string open;  // the brackets open at i
    for (size_t i = 0; i < name.size();) {
        const char c = name[i];
        if (const size_t op = operatorNameLength(name, i)) {
            if (open.empty()) {
                // An operator at the outermost level ends the scan. If "::" comes just before it,
                // the class ends there; otherwise `end` keeps the last "::" seen before the
                // operator.
                if (i >= 2 && name.compare(i - 2, 2, "::") == 0) {
                    end = i - 2;
                    blank = lastBlank;
                }
                break;
            }
            // Inside brackets, the whole operator name is skipped so that its '<' or '(' opens
            // nothing.
            i += op;
            continue;
        }
        if (open.empty() && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            end = i;
            blank = lastBlank;
            i += 2;
            continue;
        }
        if (open.empty() && c == ' ') lastBlank = i;
        if (c == '(' || c == '<' || c == '[' || c == '{') {
            open += c;
        } else if (c == ')' || c == ']' || c == '}') {
            // A closing bracket cuts `open` back to its matching opener, which drops any '<'
            // opened after it; a '>' closes only a '<' that is still open, so a stray '>' is
            // ignored.
            const size_t at = open.rfind(c == ')' ? '(' : c == ']' ? '[' : '{');
            if (at != std::string::npos) open.resize(at);  // with any "<" a comparison left open
        } else if (c == '>' && !open.empty() && open.back() == '<') {
            open.pop_back();
        }
        ++i;
    }
    if (end != std::string::npos && blank != std::string::npos && blank < end && name.find('<') != std::string::npos)
        start = blank + 1;
}

}  // namespace

// When `end` equals `start`, as in a name that begins with "::", the default class name is used
// instead of an empty one.
std::string tgFunction::classNameOrDefault() const {
    size_t start, end;
    classSpan(name(), start, end);
    if (end != std::string::npos && end > start) return name().substr(start, end - start);
    return kxMessage(_isParagraph ? kMessageParagraphClassName : kMessageDefaultClassName).messageText();
}

// `offset` is a byte offset into the NUL-separated name table. Worked example: for the table
// "A\0BC\0", offset 2 gives "BC", while offset 5 or a negative offset gives the unknown-paragraph
// text; a final name with no NUL runs to the end of the table.
std::string tgFunction::paragraphName(int32_t offset) const {
    if (offset < 0 || static_cast<uint64_t>(offset) >= _paragraphNameTable.size()) {
        return kxMessage(kMessageUnknownParagraph).messageText();
    }
    const size_t start = static_cast<size_t>(offset);
    const size_t end = _paragraphNameTable.find('\0', start);
    return _paragraphNameTable.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Replaces the class and source-file ids with trace-file ids, adding the class to the tables when
// it is not there yet.
void tgFunction::updateForUseInTraceFile(tgTraceUnitTables& tables) {
    tgClass* theClass = nullptr;
    tables.locateOrAddClass(tgClass(classNameOrDefault()), theClass);
    // A class the tables had no room for leaves the function without one.
    _classId = theClass != nullptr ? theClass->traceFileId() : 0;
    // 0 means the function has no source file, and it stays 0; a source file that receives no
    // trace-file id also leaves 0.
    if (_sourceFileId != 0) {
        tgSourceFile* file = nullptr;
        tables.queryOrAssignTraceFileIdForSourceFile(_sourceFileId, file);
        _sourceFileId = file->hasTraceFileId() ? file->traceFileId() : 0;
    }
}

void tgFunction::setParagraphNameTable(uint32_t size, const void* data) {
    // Null data gives an empty table, whatever `size` says.
    _paragraphNameTable.assign(static_cast<const char*>(data), data != nullptr ? size : 0);
}

void tgFunction::dumpParagraphNameTable() const {
    kxDebug::write("Paragraphs in COBOL program '" + name() + "':\n");
    kxTableFormat format(1);
    format.add(kxColumnFormat("Index", 10));
    format.add(kxColumnFormat("Name", 32));
    kxTableWriter writer(format);
    writer.writeHeading();
    size_t offset = 0;
    // One row per name, with the offset at which it starts (the offset that paragraphName takes);
    // `end + 1` steps past the NUL.
    while (offset < _paragraphNameTable.size()) {
        size_t end = _paragraphNameTable.find('\0', offset);
        if (end == std::string::npos) end = _paragraphNameTable.size();
        writer.setNextColumn(kxIntegerMath::asDecimalString(static_cast<uint64_t>(offset)))
            .setNextColumn(_paragraphNameTable.substr(offset, end - offset));
        writer.writeRow();
        offset = end + 1;
    }
}

// ---- tgCompileUnit, tgModule -----------------------------------------------

bool tgCompileUnit::isTraceable() const {
    // A compile unit needs both hooks and debug information to be traceable, unless its file name
    // without directory and extension is "tghooki".
    return (_compiledWithHooks && _hasDebugInformation) || kxFileName(name()).name() == "tghooki";
}

const tgCompileUnit& tgCompileUnit::unknownCompileUnit() {
    static const tgCompileUnit unknown = [] {
        tgCompileUnit unit(kxMessage(kMessageUnknownCompileUnit).messageText());
        unit.setCompiledWithHooks(true);
        return unit;
    }();
    return unknown;
}

// The kernel-intercept flag depends only on the module's file name being "_KERNEL".
tgModule::tgModule(const std::string& name)
    : tgNamedTraceUnit(name), _isKernelInterceptDll(kxFileName(name).name() == "_KERNEL") {}

// The unknown module is built once and claims both hooks and a traceable compile unit.
const tgModule& tgModule::unknownModule() {
    static const tgModule unknown = [] {
        tgModule module(kxMessage(kMessageUnknownModule).messageText());
        module.setHasTracingHooks(true);
        module.setHasTraceableCompileUnit(true);
        return module;
    }();
    return unknown;
}
