// The diagnostic dumps of the tool, on its output stream.
#include <ostream>

#include "kxappend.hpp"

namespace kxappend {

namespace {
// Numbers are written signed, 16-bit fields sign-extended.
int32_t s16(uint16_t value) { return static_cast<int16_t>(value); }
// The same signed reading for 32-bit counts: 0xFFFFFFFF prints as -1.
int32_t s32(uint32_t value) { return static_cast<int32_t>(value); }
}  // namespace

// Three lists in turn: the modules, the functions, and then, per module, its compile units, each
// unit's function count and the ids of its traced functions. Ids print signed, so 0xFFFF shows as
// -1.
void dumpIds(std::ostream& out, const kxModuleSet& modules, const kxFunctionSet& functions,
             const kxCompileUnitSection::CompileUnitTable& units) {
    out << "Module ids and names\n";
    for (const auto& [id, module] : modules) out << "--- " << s16(id) << ", " << module.name() << "\n";
    out << "\nFunction ids and names\n";
    for (const auto& [id, function] : functions) out << "--- " << s16(id) << ", " << function.name() << "\n";
    out << "\nModule id and number of compile units\n";
    out << "  Compile unit id, name and number of functions\n";
    for (const auto& [moduleId, group] : units) {
        // The group's count comes from its header, not from the number of units listed under it.
        out << "--- " << s16(moduleId) << ", " << s16(group._header._numberOfCompileUnits) << "\n";
        for (const auto& [unitId, unit] : group._compileUnitDataTable) {
            out << "---.. " << s16(unitId) << ", " << unit._name << ", " << s16(unit._data._numberOfFunctions) << "\n";
            for (const auto& [functionId, element] : unit._tracedFunctionTable) {
                out << "---..   " << s16(functionId) << "\n";
            }
        }
    }
}

void dumpInfoSection(std::ostream& out, const F::TINFOSection& info,
                     const kxCompileUnitSection::CompileUnitTable& units) {
    // The heading always names file #1; the dump shows the merged tables, which start from file 1.
    out << "---------- Logical Trace File #" << 1 << " -----------\n";
    out << "TINFO section\n";
    // The fixed-width character fields are copied with explicit lengths, so no terminator is
    // needed; the date prints as month, day and year with no separators.
    out << "_date = " << std::string(info._date._month.data(), 2) << std::string(info._date._day.data(), 2)
        << std::string(info._date._year.data(), 4) << "\n";
    // Hours, minutes and seconds are joined by the stored colon characters, whatever they hold.
    out << "_time = " << std::string(info._time._hours.data(), 2) << info._time._colon1
        << std::string(info._time._minutes.data(), 2) << info._time._colon2
        << std::string(info._time._seconds.data(), 2) << "\n";
    out << "_numberOfModules = " << s16(info._numberOfModules) << "\n";
    out << "_numberOfModulesWithEvents = " << s16(info._numberOfModulesWithEvents) << "\n";
    out << "_numberOfFunctions = " << s16(info._numberOfFunctions) << "\n";
    out << "_numberOfClasses = " << s16(info._numberOfClasses) << "\n";
    // A running total is printed after each module's group, so the last line can be compared with
    // _numberOfCompileUnits just below.
    int32_t total = 0;
    for (const auto& [moduleId, group] : units) {
        total += s16(group._header._numberOfCompileUnits);
        out << "loop .. totalCompileUnits = " << total << "\n";
    }
    out << "_numberOfCompileUnits = " << s16(info._numberOfCompileUnits) << "\n";
    out << "_numberOfUserEventStrings = " << s16(info._numberOfUserEventStrings) << "\n";
    out << "_numberOfThreads = " << s16(info._numberOfThreads) << "\n";
    out << "_maxThreadNumber = " << s16(info._maxThreadNumber) << "\n";
    // Written with the stream's own formatting for the field's type, not through s16 or s32.
    out << "_timestamps = " << info._timestamps << "\n";
    out << "_numberOfEvents = " << s32(info._numberOfEvents) << "\n";
    out << "_numberOfUserEventsInTrace = " << s32(info._numberOfUserEventsInTrace) << "\n";
    out << "_numberOfMonitorCallsInTrace = " << s32(info._numberOfMonitorCallsInTrace) << "\n";
    out << "_numberOfReturnsAfterReturns = " << s32(info._numberOfReturnsAfterReturns) << "\n";
    out << "_numberOfUserEventsAfterReturns = " << s32(info._numberOfUserEventsAfterReturns) << "\n";
    out << "_ticksAtFirstEvent = " << info._ticksAtFirstEvent << "\n";
    out << "_ticksAtLastEvent = " << info._ticksAtLastEvent << "\n";
    out << "_ticksAtPgrogramEnd = " << info._ticksAtProgramEnd << "\n";
    out << "_loggingOverhead = " << info._loggingOverhead << "\n";
    out << "_monitorCallOverhead = " << info._monitorCallOverhead << "\n";
    out << "_overhead._functionCall = " << info._overhead._functionCall << "\n";
    out << "_overhead._functionReturn = " << info._overhead._functionReturn << "\n";
    out << "_overhead._libraryCall = " << info._overhead._libraryCall << "\n";
    out << "_overhead._libraryReturn = " << info._overhead._libraryReturn << "\n";
    out << "_overhead._userEvent = " << info._overhead._userEvent << "\n";
    out << "_comment = " << info.comment() << "\n";
    out << "_clockFrequency = " << info._clockFrequency << "\n";
    // Only the heading of the fan-graph information section; its contents are not dumped here.
    out << "FGINFO section\n";
}

}  // namespace kxappend
