// The trace-unit tables.
#include "tgtables.hpp"

#include "kxdebug.hpp"
#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "kxtable.hpp"

// Logs that a table refused a trace file id, reporting the table's title and a ceiling formatted
// from the function table's kMaxTraceFileId, whichever table the title names.
void tgLogTraceFileIdRefused(const std::string& tableTitle) {
    kxMessage(kMessageTraceFileIdRefused, tableTitle,
              kxIntegerMath::asFormattedString(tgTableOfTraceUnits<tgFunction>::kMaxTraceFileId))
        .writeToLog();
}

// Writes one row per unit in the caller's order under a boxed title; a unit without a temp id or
// without a trace file id gets an empty cell in that column rather than a number.
void tgDumpTraceUnitTable(const std::string& title, const std::vector<const tgTraceUnit*>& unitsInOrder) {
    kxDebug::writeBox(title.c_str());
    kxTableFormat format(1);
    format.add(kxColumnFormat("Temp Id", 10));
    format.add(kxColumnFormat("Trc File Id", 12));
    format.add(kxColumnFormat("Name", 32));
    kxTableWriter writer(format);
    writer.writeHeading();
    for (const tgTraceUnit* unit : unitsInOrder) {
        writer.setNextColumn(unit->hasTempId() ? kxIntegerMath::asDecimalString(unit->tempId()) : "")
            .setNextColumn(unit->hasTraceFileId() ? kxIntegerMath::asDecimalString(unit->traceFileId()) : "")
            .setNextColumn(unit->asString());
        writer.writeRow();
    }
}

// Each title is what dump prints for that table; the function table alone is built with a second
// argument of 1.
tgTraceUnitTables::tgTraceUnitTables()
    : _tableOfModules("modules"),
      _tableOfCompileUnits("compile units"),
      _tableOfFunctions("functions", 1),
      _tableOfClasses("classes"),
      _tableOfSourceFiles("source files"),
      _tableOfUserEvents("user events") {}

// The generation count rises once per new trace, before all six tables are emptied.
void tgTraceUnitTables::initializeForNewTrace() {
    ++_generation;
    _tableOfModules.removeAll();
    _tableOfCompileUnits.removeAll();
    _tableOfFunctions.removeAll();
    _tableOfClasses.removeAll();
    _tableOfSourceFiles.removeAll();
    _tableOfUserEvents.removeAll();
}

// Modules, compile units, functions and source files get a temp id when added, and a trace file id
// only later through the queryOrAssign methods; classes and user events get a trace file id at
// once.
bool tgTraceUnitTables::locateOrAddModule(const tgModule& module, tgModule*& out) {
    return _tableOfModules.locateOrAddAndAssignTempId(module, out);
}

bool tgTraceUnitTables::locateOrAddCompileUnit(const tgCompileUnit& unit, tgCompileUnit*& out) {
    return _tableOfCompileUnits.locateOrAddAndAssignTempId(unit, out);
}

bool tgTraceUnitTables::locateOrAddFunction(const tgFunction& function, tgFunction*& out) {
    return _tableOfFunctions.locateOrAddAndAssignTempId(function, out);
}

bool tgTraceUnitTables::locateOrAddSourceFile(const tgSourceFile& file, tgSourceFile*& out) {
    return _tableOfSourceFiles.locateOrAddAndAssignTempId(file, out);
}

bool tgTraceUnitTables::locateOrAddClass(const tgClass& theClass, tgClass*& out) {
    return _tableOfClasses.locateOrAddAndAssignTraceFileId(theClass, out);
}

bool tgTraceUnitTables::locateOrAddUserEvent(const tgUserEvent& event, tgUserEvent*& out) {
    return _tableOfUserEvents.locateOrAddAndAssignTraceFileId(event, out);
}

// Adds without first looking for an equal unit; the result goes through a non-const local because
// the table fills a tgCompileUnit*, which can't bind to the caller's const pointer reference.
bool tgTraceUnitTables::addCompileUnit(const tgCompileUnit& unit, const tgCompileUnit*& out) {
    tgCompileUnit* added = nullptr;
    const bool result = _tableOfCompileUnits.addAndAssignTempId(unit, added);
    out = added;
    return result;
}

// Builds a temporary tgFunction from the compiled unit and link symbol, giving it these tables,
// and locates or adds it like any other function.
bool tgTraceUnitTables::locateOrAddFunction(const RDR_Compiled_Unit& unit, const RDR_Link_Symbol& symbol,
                                            tgFunction*& out) {
    return locateOrAddFunction(tgFunction(unit, symbol, *this), out);
}

// The loaded module is ignored; the function is keyed by unit and symbol alone.
bool tgTraceUnitTables::locateOrAddFunction(const tgLoadedModule&, const RDR_Compiled_Unit& unit,
                                            const RDR_Link_Symbol& symbol, tgFunction*& out) {
    return locateOrAddFunction(unit, symbol, out);
}

bool tgTraceUnitTables::locateFunctionWithTempId(TTraceUnitId tempId, tgFunction*& out) {
    return _tableOfFunctions.locateTraceUnitWithTempId(tempId, out);
}

bool tgTraceUnitTables::queryOrAssignTraceFileIdForModule(TTraceUnitId tempId, tgModule*& out) {
    return _tableOfModules.queryOrAssignTraceFileId(tempId, out);
}

bool tgTraceUnitTables::queryOrAssignTraceFileIdForCompileUnit(TTraceUnitId tempId, tgCompileUnit*& out) {
    return _tableOfCompileUnits.queryOrAssignTraceFileId(tempId, out);
}

bool tgTraceUnitTables::queryOrAssignTraceFileIdForSourceFile(TTraceUnitId tempId, tgSourceFile*& out) {
    return _tableOfSourceFiles.queryOrAssignTraceFileId(tempId, out);
}

// A true result from the table returns at once; otherwise a function that now holds a trace file
// id is updated for the trace file against these tables before false is returned.
bool tgTraceUnitTables::queryOrAssignTraceFileIdForFunction(tgFunction& function) {
    if (_tableOfFunctions.queryOrAssignTraceFileId(function)) return true;
    if (function.hasTraceFileId()) function.updateForUseInTraceFile(*this);
    return false;
}

// The temp id must name a function already in the table; the lookup sets out, which the assignment
// then works on.
bool tgTraceUnitTables::queryOrAssignTraceFileIdForFunction(TTraceUnitId tempId, tgFunction*& out) {
    const bool found = _tableOfFunctions.locateTraceUnitWithTempId(tempId, out);
    KX_ASSERT_PARAMETER(found);
    return queryOrAssignTraceFileIdForFunction(*out);
}

// Locating must come first, since the id assignments dereference the module, unit and function
// pointers it sets. The function takes a reserved trace file id; only when it has one are module
// and unit told of it, and the module learns of the unit only if the unit got an id too. Only the
// function's locate result is returned.
bool tgTraceUnitTables::locateOrAddUnknownFunction(tgFunction*& out) {
    tgModule* module = nullptr;
    tgCompileUnit* unit = nullptr;
    locateOrAddModule(tgModule::unknownModule(), module);
    locateOrAddCompileUnit(tgCompileUnit::unknownCompileUnit(), unit);
    const bool located = locateOrAddFunction(tgFunction::unknownFunction(), out);
    _tableOfModules.queryOrAssignTraceFileId(*module);
    _tableOfCompileUnits.queryOrAssignTraceFileId(*unit);
    _tableOfFunctions.queryOrAssignReservedTraceFileId(*out);
    if (out->hasTraceFileId()) {
        if (unit->hasTraceFileId()) module->addTracedCompileUnit(unit->traceFileId());
        module->addTracedFunction(out->traceFileId());
        unit->addTracedFunction(out->traceFileId());
    }
    return located;
}

// The six tables are dumped in a fixed order under one box.
void tgTraceUnitTables::dump(const std::string& title) const {
    kxDebug::writeBox(("Trace Unit Tables - " + title).c_str());
    _tableOfModules.dump("Module Table");
    _tableOfCompileUnits.dump("Compile Unit Table");
    _tableOfFunctions.dump("Function Table");
    _tableOfClasses.dump("Class Table");
    _tableOfSourceFiles.dump("Source File Table");
    _tableOfUserEvents.dump("User Event Table");
}

void tgTraceUnitTables::dumpParagraphNameTables() const {
    kxDebug::writeBox("Paragraph Name Tables");
    // The cursor walks the whole function table, but only functions holding a paragraph name table
    // are dumped.
    for (tgTableOfTraceUnitsCursor<tgFunction> cursor(_tableOfFunctions); cursor.isValid(); cursor.setToNext()) {
        if (cursor.element().hasParagraphNameTable()) cursor.element().dumpParagraphNameTable();
    }
}
