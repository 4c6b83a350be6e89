// The fold of a later logical trace file into the merged tables: elements
// are matched by name, new ones take the greatest id + 1, and the maps from
// the file's ids to the merged ones renumber its event records.
//
// Lookups go through indexes built from the sets (name to first id, in id
// order) instead of linear searches; since a new element always takes an id
// above every other, inserting it into an index never changes whose id is
// first.
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <utility>

#include "kxappend.hpp"
#include "kxnotes.hpp"
#include "kxtrcfil.hpp"

namespace kxappend {

namespace {

using Units = kxCompileUnitSection::CompileUnitTable;

constexpr uint32_t kMaxShortId = 0xFFFF;

// The next id of an id-keyed set: greatest + 1 (module ids have gaps).
template <typename Set>
uint16_t nextId(const Set& set, const char* what, uint32_t fileNumber) {
    // An empty set starts at 1; otherwise the greatest key plus one, computed in 64 bits so that a
    // greatest id of 0xFFFF yields 0x10000 and is refused below instead of wrapping to 0. Example:
    // keys {2, 5, 7} give 8.
    const int64_t next = set.empty() ? 1 : std::max<int64_t>(int64_t{set.rbegin()->first} + 1, 1);
    if (next > kMaxShortId) {
        refuse("Trace file #" + std::to_string(fileNumber) + " brings more " + what,
               {"than the 16-bit ids of a trace file can number."});
    }
    return static_cast<uint16_t>(next);
}

// Name to the first id (in id order) of the set's elements.
template <typename Set>
std::map<std::string, uint16_t> firstIdByName(const Set& set) {
    std::map<std::string, uint16_t> index;
    // emplace never replaces an entry, and the set is walked in ascending id order, so a name held
    // by ids 3 and 9 stays mapped to 3.
    for (const auto& [id, unit] : set) index.emplace(unit.name(), id);
    return index;
}

// Function id to the name of the first unit that lists it.
std::map<uint16_t, std::string> unitNameByFunction(const Units& units) {
    std::map<uint16_t, std::string> index;
    // Modules are walked in id order and their units in id order; emplace keeps the first unit
    // met, so a function listed by two units is named after the one in the lower module, then the
    // lower unit id.
    for (const auto& [module, group] : units) {
        for (const auto& [unitId, unit] : group._compileUnitDataTable) {
            for (const auto& [functionId, element] : unit._tracedFunctionTable) index.emplace(functionId, unit._name);
        }
    }
    return index;
}

// A function that no unit lists gets the empty string, so such functions are matched by function
// name alone among others that no unit lists.
std::string lookup(const std::map<uint16_t, std::string>& index, uint16_t id) {
    auto found = index.find(id);
    return found == index.end() ? std::string() : found->second;
}

// The greatest compile-unit id over all modules, or 0 when no module holds a unit; each table's
// last entry is its greatest id.
uint16_t greatestUnitId(const Units& units) {
    uint16_t greatest = 0;
    for (const auto& [module, group] : units) {
        if (!group._compileUnitDataTable.empty()) {
            greatest = std::max(greatest, group._compileUnitDataTable.rbegin()->first);
        }
    }
    return greatest;
}

// Refuses the merge once a merged count passes 0xFFFF, before it is narrowed into a 16-bit field
// of the information section.
void fits16(uint64_t value, const std::string& what, uint32_t fileNumber) {
    if (value > kMaxShortId) {
        refuse("With trace file #" + std::to_string(fileNumber) + " the " + what,
               {"no longer fits the 16 bits of its field."});
    }
}

}  // namespace

// A linear search over every module; the first match in module-then-unit order wins, and 0 is
// returned when no unit has the name.
uint16_t findCompileUnitIdByName(const std::string& name, const Units& units) {
    for (const auto& [module, group] : units) {
        for (const auto& [unitId, unit] : group._compileUnitDataTable) {
            if (unit._name == name) return unitId;
        }
    }
    return 0;
}

int32_t parseTimeOfDay(const F::TINFOSection& info) {
    // Each field is two ASCII digits. Example: 12:30:15 gives (60*12 + 30)*60 + 15 = 45015
    // seconds; a negative sum, from characters below '0', becomes 86400 minus its magnitude modulo
    // 86400, e.g. -10 gives 86390.
    auto two = [](const std::array<char, 2>& digits) { return 10 * (digits[0] - '0') + (digits[1] - '0'); };
    const int32_t sum = (60 * two(info._time._hours) + two(info._time._minutes)) * 60 + two(info._time._seconds);
    return sum >= 0 ? sum % 86400 : 86400 - (-sum) % 86400;
}

kxInfoSection::Date executionDate(const F::TINFOSection& info) {
    // The buffer holds the fixed section plus one 16-bit depth per thread, so that encoding and
    // reading the section back through kxInfoSection yields its decoded date.
    std::vector<uint8_t> bytes(F::TINFOSection::kSize + 2 * size_t{info._maxThreadNumber});
    info.encode(bytes.data());
    kxInfoSection section;
    section.read(bytes);
    return section.getExecutionDate();
}

// Averages two overheads weighted by their counts, truncating toward zero. Example: merged 10 with
// weight 3 and file 20 with weight 1 give (30 + 20) / 4 = 12; both weights 0 give 0.
int16_t weightedOverhead(int16_t merged, uint64_t mergedWeight, int16_t file, uint64_t fileWeight) {
    const uint64_t total = mergedWeight + fileWeight;
    if (total == 0) return 0;
    // Weights are 32-bit counts and the values 16-bit: the products and their
    // sum fit 64 bits.
    const int64_t sum =
        int64_t{merged} * static_cast<int64_t>(mergedWeight) + int64_t{file} * static_cast<int64_t>(fileWeight);
    return static_cast<int16_t>(sum / static_cast<int64_t>(total));
}

namespace {

// 1. Call depths: the wider table, the greater depth per thread.
void mergeDepths(std::vector<uint16_t>& merged, const std::vector<uint16_t>& file) {
    // Example: merged {3, 5} and file {4, 1, 2} become {4, 5, 2}; a thread missing from the
    // shorter table counts as depth 0.
    if (file.size() > merged.size()) merged.resize(file.size(), 0);
    for (size_t t = 0; t < file.size(); ++t) merged[t] = std::max(merged[t], file[t]);
}

// 2. Notes, behind the events merged so far.
void mergeNotes(TraceTables& m, const TraceTables& file, uint32_t fileNumber) {
    // The shift is the event count m.info holds at this call, so it must be read before this
    // file's events are added to that count, which mergeInfo does. Example: 1000 events merged, a
    // note at event 5 lands at 1005.
    const uint64_t eventsBefore = m.info._numberOfEvents;
    for (const auto& [eventNumber, text] : file.notes) {
        const uint64_t shifted = eventsBefore + eventNumber;
        if (shifted > UINT32_MAX) refuseDamaged(fileNumber, "its notes lie past the events a trace file can count");
        // emplace leaves an existing note in place when two notes land on the same event number.
        m.notes.emplace(static_cast<uint32_t>(shifted), text);
    }
}

// 3. User-event strings: appended, each with a new id.
void mergeUserEvents(TraceTables& m, const TraceTables& file, FileMaps& maps, uint32_t fileNumber) {
    // No string is matched against the merged ones: each of the file's strings gets a fresh id,
    // even when its text is already merged.
    for (const auto& [id, element] : file.userEvents) {
        const uint16_t newId = nextId(m.userEvents, "user-event strings", fileNumber);
        m.userEvents.emplace(newId, kxUserEventElement{element._userEvent, newId});
        maps.userEvents.add(static_cast<uint16_t>(id), newId);
    }
}

// 4. and 5. Source files or classes, by name: an element whose name is
// merged already maps to its id, a new one is copied with the next id.
template <typename Set, typename Element>
void mergeByName(Set& merged, const Set& file, IdMap& map, const char* what, uint32_t fileNumber) {
    auto byName = firstIdByName(merged);
    for (const auto& [id, element] : file) {
        // A name already merged reuses the merged element's first id; when that id equals the
        // file's id, nothing is added to the map.
        auto found = byName.find(element.name());
        if (found != byName.end()) {
            if (found->second != id) map.add(id, found->second);
            continue;
        }
        // byName is updated too, so a later element of the same file with this name maps to this
        // new id and does not create a second one.
        const uint16_t newId = nextId(merged, what, fileNumber);
        merged.emplace(newId, Element(newId, element.name()));
        byName.emplace(element.name(), newId);
        map.add(id, newId);
    }
}

// 6. Modules, by name; a new one is copied with the file's function ids
// (translated in step 8).  Returns, for each file module that created one,
// the merged id it created.
std::map<uint16_t, uint16_t> mergeModules(TraceTables& m, const TraceTables& file, FileMaps& maps,
                                          uint32_t fileNumber) {
    // Only modules created here are recorded; step 8 uses this to tell a created module from one
    // matched by name.
    std::map<uint16_t, uint16_t> addedFor;
    auto byName = firstIdByName(m.modules);
    for (const auto& [id, module] : file.modules) {
        auto found = byName.find(module.name());
        if (found != byName.end()) {
            if (found->second != id) maps.modules.add(id, found->second);
            continue;
        }
        const uint16_t newId = nextId(m.modules, "modules", fileNumber);
        // The copy keeps the file's function list, still in the file's function ids, until step 8
        // rewrites it.
        kxModule copy = module;
        copy.getData()._moduleId = newId;
        copy.initialize(newId, module.name());
        m.modules.emplace(newId, std::move(copy));
        byName.emplace(module.name(), newId);
        maps.modules.add(id, newId);
        maps.modulesAdded.insert(newId);
        // Keyed by the file's module id, valued by the merged id it created.
        addedFor.emplace(id, newId);
    }
    return addedFor;
}

// A file's function renumbered into the merged tables as newId.
kxFunction renumberedFunction(const kxFunction& function, uint16_t newId, const FileMaps& maps) {
    F::TFunctionData data = function.getData();
    data._functionId = newId;
    // The name length field is capped at 0xFFFF before it is narrowed to 16 bits.
    data._functionNameLength = static_cast<uint16_t>(std::min<size_t>(function.name().size(), kMaxShortId));
    // Classes, source files and modules must already be merged, since their maps are read here;
    // mergeTables runs those steps first.
    data._classId = maps.classes.translate(data._classId);
    data._sourceFileId = maps.sourceFiles.translate(data._sourceFileId);
    // A throwaway module, built only so that the kxFunction constructor takes the translated
    // module id from it.
    F::TModuleData tempData;
    tempData._moduleDataLength = 27;
    tempData._moduleId = maps.modules.translate(function.getModuleId().traceUnitId());
    tempData._moduleNameLength = 4;
    const kxModule temp("temp", tempData);
    return kxFunction(function.name(), data, temp, function.getSegmentId(), function.getSegmentOffset());
}

// 7. Functions, by name and compile-unit name.
void mergeFunctions(MergedTrace& merged, const TraceTables& file, FileMaps& maps, uint32_t fileNumber) {
    TraceTables& m = merged.tables;
    const auto fileUnitNames = unitNameByFunction(file.units);
    const auto mergedUnitNames = unitNameByFunction(m.units);
    // Merged functions are indexed by (function name, unit name); the same name in two differently
    // named units yields two entries.
    std::map<std::pair<std::string, std::string>, uint16_t> byNameAndUnit;
    for (const auto& [id, function] : m.functions) {
        byNameAndUnit.emplace(std::make_pair(function.name(), lookup(mergedUnitNames, id)), id);
    }
    for (const auto& [id, function] : file.functions) {
        const auto key = std::make_pair(function.name(), lookup(fileUnitNames, id));
        auto found = byNameAndUnit.find(key);
        if (found != byNameAndUnit.end()) {
            if (found->second != id) maps.functions.add(id, found->second);
            continue;
        }
        // A function matches only when both its name and its unit name match; otherwise it is
        // appended with the next id.
        const uint16_t newId = nextId(m.functions, "functions", fileNumber);
        m.functions.emplace(newId, renumberedFunction(function, newId, maps));
        // Records which trace file each appended function came from.
        merged.functionOrigin.emplace(newId, fileNumber);
        // The new function is indexed under the unit name that the merged units held for newId
        // before this file, which is the empty string when they list no such function.
        byNameAndUnit.emplace(std::make_pair(function.name(), lookup(mergedUnitNames, newId)), newId);
        maps.functions.add(id, newId);
    }
}

// 8. Module function lists.
void mergeModuleFunctionLists(TraceTables& m, const TraceTables& file, const FileMaps& maps,
                              const std::map<uint16_t, uint16_t>& addedFor, std::ostream& out) {
    std::multimap<std::string, uint16_t> idsByName;
    for (const auto& [id, module] : m.modules) idsByName.emplace(module.name(), id);
    for (const auto& [id, module] : file.modules) {
        // The merged module that this file's module was matched to or created as.
        const uint16_t target = maps.modules.translate(id);
        auto [first, last] = idsByName.equal_range(module.name());
        for (auto it = first; it != last && it->second != target; ++it) {
            out << "should not occur -- missing module\n";
        }
        auto found = m.modules.find(target);
        // A module absent from the merged set is skipped, leaving its list untouched.
        if (found == m.modules.end()) continue;
        kxModule& g = found->second;
        auto& list = g.getFunctionsInModuleTable();
        // The module this file's module created takes its list; a module
        // of the same name met again, or one merged before, gains the ids
        // it lacks.
        auto created = addedFor.find(id);
        // A module created by this file still holds the file's untranslated function ids from its
        // copy, so its list is cleared before the translated ids are added.
        if (created != addedFor.end() && created->second == target) list.clear();
        for (const auto& [functionId, element] : module.getFunctionsInModuleTable()) {
            g.addFunction(maps.functions.translate(functionId));
        }
        // The module's function count follows its list, capped at 0xFFFF.
        g.getData()._numberOfFunctions = static_cast<uint16_t>(std::min<size_t>(list.size(), kMaxShortId));
    }
}

}  // namespace

// Order matters: ids of source files, classes and modules are mapped before functions are
// renumbered with them, and functions are mapped before module lists translate their ids. The
// returned maps then serve mergeCompileUnits and the renumbering of event records.
FileMaps mergeTables(MergedTrace& merged, const TraceTables& file, uint32_t fileNumber, std::ostream& out) {
    TraceTables& m = merged.tables;
    FileMaps maps;
    mergeDepths(m.depths, file.depths);
    mergeNotes(m, file, fileNumber);
    mergeUserEvents(m, file, maps, fileNumber);
    mergeByName<kxSourceFileSet, kxSourceFile>(m.sourceFiles, file.sourceFiles, maps.sourceFiles, "source files",
                                               fileNumber);
    mergeByName<kxClassSet, kxClass>(m.classes, file.classes, maps.classes, "classes", fileNumber);
    const auto addedFor = mergeModules(m, file, maps, fileNumber);
    mergeFunctions(merged, file, maps, fileNumber);
    mergeModuleFunctionLists(m, file, maps, addedFor, out);

    // Each merged set's size is checked only after all steps, so a refusal leaves the merged
    // tables already changed.
    fits16(m.modules.size(), "number of modules", fileNumber);
    fits16(m.functions.size(), "number of functions", fileNumber);
    fits16(m.classes.size(), "number of classes", fileNumber);
    fits16(m.userEvents.size(), "number of user-event strings", fileNumber);
    return maps;
}

void mergeCompileUnits(MergedTrace& merged, const TraceTables& file, const FileMaps& maps, uint32_t fileNumber) {
    Units& units = merged.tables.units;
    // Kept as 32 bits so the increment below can exceed 0xFFFF and be caught instead of wrapping.
    uint32_t greatest = greatestUnitId(units);
    auto unitIdFor = [&](const std::string& name, const kxCompileUnitElement& group) -> uint16_t {
        const uint16_t existing = findCompileUnitIdByName(name, units);
        // A unit whose name exists in any module reuses that id unless this module's group already
        // holds it; otherwise it takes the greatest id + 1. Example: greatest 40 and an unknown
        // name give 41.
        if (existing != 0 && group._compileUnitDataTable.count(existing) == 0) return existing;
        if (++greatest > kMaxShortId) {
            refuse("Trace file #" + std::to_string(fileNumber) + " brings more compile units",
                   {"than the 16-bit ids of a trace file can number."});
        }
        return static_cast<uint16_t>(greatest);
    };
    auto addUnit = [&](kxCompileUnitElement& group, const kxCompileUnitDataElement& unit) {
        kxCompileUnitDataElement copy;
        copy._name = unit._name;
        copy._data._compileUnitId = unitIdFor(unit._name, group);
        for (const auto& [functionId, element] : unit._tracedFunctionTable) {
            const uint16_t id = maps.functions.translate(functionId);
            copy._tracedFunctionTable.emplace(id, kxTracedFunctionElement{id});
        }
        // The count follows the translated table, whose emplace drops ids already present.
        copy._data._numberOfFunctions = static_cast<uint16_t>(copy._tracedFunctionTable.size());
        group._compileUnitDataTable.emplace(copy._data._compileUnitId, std::move(copy));
    };

    for (const auto& [moduleId, fileGroup] : file.units) {
        // Units are grouped under the merged id of their module; a merged module without a group
        // gets a new, empty one here.
        const uint16_t target = maps.modules.translate(moduleId);
        auto found = units.find(target);
        if (found == units.end()) {
            kxCompileUnitElement group;
            group._header._moduleId = target;
            found = units.emplace(target, std::move(group)).first;
        }
        kxCompileUnitElement& group = found->second;
        for (const auto& [unitId, unit] : fileGroup._compileUnitDataTable) {
            const std::string& name = unit._name;
            auto same = std::find_if(group._compileUnitDataTable.begin(), group._compileUnitDataTable.end(),
                                     [&](const auto& entry) { return entry.second._name == name; });
            // Within one module, units are matched by name: an unmatched unit is copied, a matched
            // one gains the file's function ids it lacks.
            if (same == group._compileUnitDataTable.end()) {
                addUnit(group, unit);
                continue;
            }
            for (const auto& [functionId, element] : unit._tracedFunctionTable) {
                const uint16_t id = maps.functions.translate(functionId);
                same->second._tracedFunctionTable.emplace(id, kxTracedFunctionElement{id});
            }
            same->second._data._numberOfFunctions = static_cast<uint16_t>(same->second._tracedFunctionTable.size());
        }
        fits16(group._compileUnitDataTable.size(), "number of compile units of a module", fileNumber);
        // The header's count is set only after the size check above, so the narrowing cannot lose
        // bits.
        group._header._numberOfCompileUnits = static_cast<uint16_t>(group._compileUnitDataTable.size());
    }
}

namespace {

// The earliest run's date and time, as one pair.
void keepEarliestRun(F::TINFOSection& m, const F::TINFOSection& f) {
    const kxInfoSection::Date md = executionDate(m), fd = executionDate(f);
    const auto key = [](const kxInfoSection::Date& d, int32_t seconds) {
        return std::make_tuple(d.year, d.month, d.day, seconds);
    };
    const int32_t fileTime = parseTimeOfDay(f);
    // Dates and times are compared as one (year, month, day, seconds) tuple, so an earlier date
    // wins whatever the time; on a tie the merged run is kept.
    if (key(fd, fileTime) < key(md, parseTimeOfDay(m))) {
        char date[16] = {};
        // The date is written as MMDDYYYY and the time as HH:MM:SS, each 8 characters. Example:
        // 3725 seconds give 01:02:05. The moduli keep each field to its width.
        std::snprintf(date, sizeof date, "%02d%02d%04d", fd.month % 100, fd.day % 100, fd.year % 10000);
        char time[16] = {};
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", fileTime / 3600, fileTime / 60 % 60, fileTime % 60);
        uint8_t raw[8];
        // Only the first 8 characters are copied; the terminating null stays behind.
        std::copy(date, date + 8, raw);
        m._date.decode(raw);
        std::copy(time, time + 8, raw);
        m._time.decode(raw);
    }
}

// The information section's counts of the merged tables.
void countMergedTables(F::TINFOSection& m, const TraceTables& t, uint32_t modulesWithEvents, uint32_t fileNumber) {
    m._numberOfModules = static_cast<uint16_t>(t.modules.size());
    // The count of modules with events is capped at 0xFFFF; the other sizes were checked by
    // mergeTables.
    m._numberOfModulesWithEvents = static_cast<uint16_t>(std::min<uint32_t>(modulesWithEvents, kMaxShortId));
    m._numberOfFunctions = static_cast<uint16_t>(t.functions.size());
    m._numberOfClasses = static_cast<uint16_t>(t.classes.size());
    m._numberOfUserEventStrings = static_cast<uint16_t>(t.userEvents.size());
    uint64_t unitCount = 0;
    // Compile units are summed over all modules and checked before the count is narrowed.
    for (const auto& [module, group] : t.units) unitCount += group._compileUnitDataTable.size();
    fits16(unitCount, "number of compile units", fileNumber);
    m._numberOfCompileUnits = static_cast<uint16_t>(unitCount);
}

}  // namespace

void mergeInfo(MergedTrace& merged, const TraceTables& file, uint32_t modulesWithEvents, uint32_t fileNumber) {
    F::TINFOSection& m = merged.tables.info;
    const F::TINFOSection& f = file.info;
    // The earliest run is chosen before any counter changes, from each section's own date and
    // time.
    keepEarliestRun(m, f);

    const uint64_t events = uint64_t{m._numberOfEvents} + f._numberOfEvents;
    // The event total is summed in 64 bits and refused past 32 bits, so the event count cannot
    // wrap.
    if (events > UINT32_MAX) {
        refuse("With trace file #" + std::to_string(fileNumber) + " the number of events",
               {"no longer fits the 32 bits of its field."});
    }
    // The overheads are weighted by the counts before this file's are added, so each side weighs
    // by its own events.
    const uint32_t e = m._numberOfEvents, fe = f._numberOfEvents;
    m._overhead._functionCall = weightedOverhead(m._overhead._functionCall, e, f._overhead._functionCall, fe);
    m._overhead._functionReturn = weightedOverhead(m._overhead._functionReturn, e, f._overhead._functionReturn, fe);
    m._overhead._libraryCall = weightedOverhead(m._overhead._libraryCall, e, f._overhead._libraryCall, fe);
    m._overhead._libraryReturn = weightedOverhead(m._overhead._libraryReturn, e, f._overhead._libraryReturn, fe);
    // The user-event overhead is weighted by user events in the trace, not by all events.
    m._overhead._userEvent = weightedOverhead(m._overhead._userEvent, m._numberOfUserEventsInTrace,
                                              f._overhead._userEvent, f._numberOfUserEventsInTrace);
    m._overhead._notUsed1 = 0;
    m._overhead._notUsed2 = 0;

    m._numberOfEvents = static_cast<uint32_t>(events);
    // The other counters wrap modulo 2^32, as the generator's do.
    m._numberOfUserEventsInTrace += f._numberOfUserEventsInTrace;
    m._numberOfMonitorCallsInTrace += f._numberOfMonitorCallsInTrace;
    m._numberOfReturnsAfterReturns += f._numberOfReturnsAfterReturns;
    m._numberOfUserEventsAfterReturns += f._numberOfUserEventsAfterReturns;
    m._ticksAtLastEvent =
        static_cast<int64_t>(static_cast<uint64_t>(m._ticksAtLastEvent) + static_cast<uint64_t>(f._ticksAtLastEvent));
    m._ticksAtProgramEnd =
        static_cast<int64_t>(static_cast<uint64_t>(m._ticksAtProgramEnd) + static_cast<uint64_t>(f._ticksAtProgramEnd));
    m._loggingOverhead =
        static_cast<int32_t>(static_cast<uint32_t>(m._loggingOverhead) + static_cast<uint32_t>(f._loggingOverhead));
    m._monitorCallOverhead = static_cast<int32_t>(static_cast<uint32_t>(m._monitorCallOverhead) +
                                                  static_cast<uint32_t>(f._monitorCallOverhead));
    // Thread counts take the greater of the two, as the call depths do.
    m._numberOfThreads = std::max(m._numberOfThreads, f._numberOfThreads);
    m._maxThreadNumber = std::max(m._maxThreadNumber, f._maxThreadNumber);
    // A merged comment is kept; the file's is taken only when the merged one is empty.
    if (m.comment().empty() && !f.comment().empty()) m._comment = f._comment;

    // The counts are taken last, from the merged tables, after every set has been merged.
    countMergedTables(m, merged.tables, modulesWithEvents, fileNumber);
}

TraceTables tablesOf(const kxTraceFile& theTraceFile) {
    TraceTables t;
    const kxInfoSection& info = theTraceFile.getInfoSection();
    t.info = info.getTInfoSection();
    // Depths are narrowed to 16 bits, the width of the depth fields in the information section.
    for (int32_t depth : info.getMaxCallDepthArray()) t.depths.push_back(static_cast<uint16_t>(depth));
    for (const auto& [key, note] : theTraceFile.getNotesSection().getNoteTable()) {
        // Notes are keyed by event number; emplace keeps the first of two notes on the same event.
        t.notes.emplace(static_cast<uint32_t>(note.getEventNumber()), note.getNote());
    }
    t.userEvents = theTraceFile.getUserSection().getUserEventTable();
    t.sourceFiles = theTraceFile.getSourceFileTable();
    t.classes = theTraceFile.getClassTable();
    t.modules = theTraceFile.getModuleTable();
    t.functions = theTraceFile.getFunctionTable();
    // Each table is copied out of the trace file, so later merging does not change the file's own
    // sections.
    t.units = theTraceFile.getCompileUnitSection().getCompileUnitTable();
    return t;
}

}  // namespace kxappend
