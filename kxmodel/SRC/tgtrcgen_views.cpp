// The shared trace buffer and the trace-unit tables as the trace-file
// writer reads them.
#include "tgtables.hpp"
#include "tgtrcbuf.hpp"
#include "tgtrcgen.hpp"

// Each accessor of the buffer view forwards straight to the wrapped shared trace buffer, so the
// trace-file writer sees whatever the buffer reports at the moment of the call.
bool tgSharedTraceBufferView::timestampEvents() const { return _buffer.timestampEvents(); }
bool tgSharedTraceBufferView::bufferWrapOccurred() const { return _buffer.bufferWrapOccurred(); }
uint32_t tgSharedTraceBufferView::functionCallOverhead() const { return _buffer.functionCallOverhead(); }
uint32_t tgSharedTraceBufferView::functionReturnOverhead() const { return _buffer.functionReturnOverhead(); }
uint32_t tgSharedTraceBufferView::userEventOverhead() const { return _buffer.userEventOverhead(); }
uint32_t tgSharedTraceBufferView::maxThreadNumber() const { return _buffer.maxThreadNumber(); }

namespace {

// Gives 0 for a unit that has no trace-file id yet, instead of calling traceFileId(), whose state
// assertion fails when no id is set.
template <class T>
uint32_t traceFileIdOf(const T& unit) {
    return unit.hasTraceFileId() ? unit.traceFileId() : 0;
}

// Every unit of a table in the table's order.
template <class T, class Fn>
void forEachUnit(const tgTableOfTraceUnits<T>& table, Fn fn) {
    // The cursor starts at the table's first unit and stops once it is no longer valid, so an
    // empty table calls `fn` zero times.
    for (tgTableOfTraceUnitsCursor<T> cursor(table); cursor.isValid(); cursor.setToNext()) fn(cursor.element());
}

// Makes one entry per unit, in the table's order, so a position in the vector follows the cursor
// order rather than the ids; units without a trace-file id appear with id 0.
template <class T>
std::vector<tgTraceUnitsView::NamedUnit> namedUnits(const tgTableOfTraceUnits<T>& table) {
    std::vector<tgTraceUnitsView::NamedUnit> units;
    forEachUnit(table, [&units](const T& unit) { units.push_back({traceFileIdOf(unit), unit.name()}); });
    return units;
}

}  // namespace

// Copies every module of the table, with or without ids, into a value the writer can keep after
// the tables change.
std::vector<tgTraceUnitsView::Module> tgTraceUnitTablesView::modules() const {
    std::vector<Module> modules;
    forEachUnit(_tables.moduleTable(), [&modules](const tgModule& unit) {
        Module module;
        // A module without a temporary id gets 0 here, for the same reason that traceFileIdOf
        // gives 0.
        module.tempId = unit.hasTempId() ? unit.tempId() : 0;
        module.hasTraceFileId = unit.hasTraceFileId();
        module.name = unit.name();
        // The function and compile-unit ids are copied in the order of the module's own tables.
        module.functionIds.assign(unit.tableOfTracedFunctions().begin(), unit.tableOfTracedFunctions().end());
        module.compileUnitIds.assign(unit.tableOfTracedCompileUnits().begin(), unit.tableOfTracedCompileUnits().end());
        const tgModule::TDate& date = unit.modificationDate();
        const tgModule::TTime& time = unit.modificationTime();
        // The module's date and time fields go through the generator's own trace-file encodings,
        // so both values are in the form the trace file uses.
        module.modificationDate = tgTraceFileGenerator::traceFileDate(date.year, date.month, date.day);
        module.modificationTime = tgTraceFileGenerator::traceFileTime(time.hours, time.minutes, time.seconds);
        module.traceable = unit.isTraceable();
        module.kernelInterceptModule = unit.isKernelInterceptDll();
        modules.push_back(std::move(module));
    });
    return modules;
}

// Counts only the functions that carry a trace-file id, the only ones that function() can find.
uint32_t tgTraceUnitTablesView::numberOfFunctionsWithTraceFileIds() const {
    return _tables.tableOfFunctions().numberOfElementsWithTraceFileId();
}

uint32_t tgTraceUnitTablesView::numberOfCompileUnitsWithTraceFileIds() const {
    return _tables.compileUnitTable().numberOfElementsWithTraceFileId();
}

// Returns false and leaves `out` untouched when no function carries `traceFileId`; otherwise it
// fills every field. The class and source-file ids are whatever the function holds, which are
// trace-file ids once tgFunction::updateForUseInTraceFile has run.
bool tgTraceUnitTablesView::function(uint32_t traceFileId, Function& out) const {
    const tgFunction* function = nullptr;
    if (!_tables.tableOfFunctions().locateTraceUnitWithTraceFileId(traceFileId, function)) return false;
    out.name = function->name();
    out.size = function->size();
    out.classId = function->classId();
    out.sourceFileId = function->sourceFileId();
    out.lineNumber = function->lineNumber();
    out.cobolParagraph = function->isParagraph();
    out.segmentId = function->segmentId();
    out.segmentOffset = function->offsetWithinSegment();
    return true;
}

bool tgTraceUnitTablesView::compileUnit(uint32_t traceFileId, CompileUnit& out) const {
    const tgCompileUnit* unit = nullptr;
    if (!_tables.compileUnitTable().locateTraceUnitWithTraceFileId(traceFileId, unit)) return false;
    out.name = unit->name();
    out.functionIds.assign(unit->tableOfTracedFunctions().begin(), unit->tableOfTracedFunctions().end());
    return true;
}

// Unlike the function and compile-unit counts, this counts every user event, whether or not it has
// a trace-file id.
uint32_t tgTraceUnitTablesView::numberOfUserEvents() const { return _tables.userEventTable().numberOfElements(); }

// On a miss, `text` keeps its old value and the result is false.
bool tgTraceUnitTablesView::userEvent(uint32_t traceFileId, std::string& text) const {
    const tgUserEvent* event = nullptr;
    if (!_tables.userEventTable().locateTraceUnitWithTraceFileId(traceFileId, event)) return false;
    text = event->string();
    return true;
}

// Classes and source files go out as name and id pairs, built by namedUnits.
std::vector<tgTraceUnitsView::NamedUnit> tgTraceUnitTablesView::classes() const {
    return namedUnits(_tables.tableOfClasses());
}

std::vector<tgTraceUnitsView::NamedUnit> tgTraceUnitTablesView::sourceFiles() const {
    return namedUnits(_tables.sourceFileTable());
}
