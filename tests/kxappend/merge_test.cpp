// The merge of a later file's tables into the merged ones, on sets held in
// memory.
#include <gtest/gtest.h>

#include <sstream>

#include "kxappend.hpp"
#include "testsupport/append_ids.hpp"

using namespace kxappend;
using testsupport::compileUnitNameOfFunction;
using testsupport::translateId;

namespace {

// The name length field is set from the name so that it matches the name. Function ids are added
// in the given order.
kxModule module(uint16_t id, const std::string& name, std::vector<uint16_t> functions) {
    F::TModuleData data;
    data._moduleId = id;
    data._moduleNameLength = static_cast<uint16_t>(name.size());
    kxModule m(name, data);
    for (uint16_t f : functions) m.addFunction(f);
    return m;
}

kxFunction function(uint16_t id, const std::string& name, uint16_t moduleId, uint16_t classId = 0,
                    uint16_t sourceFileId = 0) {
    F::TFunctionData data;
    data._functionId = id;
    data._functionNameLength = static_cast<uint16_t>(name.size());
    data._classId = classId;
    data._sourceFileId = sourceFileId;
    data._flags = F::kSegmentDataIsPresent;
    F::TModuleData md;
    md._moduleId = moduleId;
    // 7 is the segment id, as NewElementsTakeTheGreatestIdPlusOne reads back through getSegmentId.
    return kxFunction(name, data, kxModule("m", md), 7, 9);
}

// A trace's tables built by hand.
struct Tables {
    TraceTables t;
    // Each builder returns *this so that a whole trace can be written as one chain.
    Tables& mod(uint16_t id, const std::string& name, std::vector<uint16_t> functions) {
        t.modules.emplace(id, module(id, name, functions));
        return *this;
    }
    Tables& fn(uint16_t id, const std::string& name, uint16_t moduleId, uint16_t classId = 0, uint16_t source = 0) {
        t.functions.emplace(id, function(id, name, moduleId, classId, source));
        return *this;
    }
    Tables& unit(uint16_t moduleId, uint16_t unitId, const std::string& name, std::vector<uint16_t> functions) {
        // Units are grouped by module id, and operator[] creates the group on first use. The unit
        // count is recomputed after every add, so it always equals the table size.
        kxCompileUnitElement& group = t.units[moduleId];
        group._header._moduleId = moduleId;
        kxCompileUnitDataElement& unit = group._compileUnitDataTable[unitId];
        unit._data._compileUnitId = unitId;
        unit._name = name;
        for (uint16_t f : functions) unit._tracedFunctionTable.emplace(f, kxTracedFunctionElement{f});
        unit._data._numberOfFunctions = static_cast<uint16_t>(functions.size());
        group._header._numberOfCompileUnits = static_cast<uint16_t>(group._compileUnitDataTable.size());
        return *this;
    }
    Tables& user(int32_t id, const std::string& text) {
        t.userEvents.emplace(id, kxUserEventElement{text, id});
        return *this;
    }
    Tables& cls(uint16_t id, const std::string& name) {
        t.classes.emplace(id, kxClass(id, name));
        return *this;
    }
    Tables& src(uint16_t id, const std::string& name) {
        t.sourceFiles.emplace(id, kxSourceFile(id, name));
        return *this;
    }
    // The event count drives both the shift of later files' notes and the weights of averaged
    // overheads.
    Tables& events(uint32_t n) {
        t.info._numberOfEvents = n;
        return *this;
    }
};

// The first file's tables become the merged state into which later files are merged.
MergedTrace mergedFrom(const Tables& first) {
    MergedTrace m;
    m.tables = first.t;
    return m;
}

std::map<uint16_t, std::string> names(const kxFunctionSet& functions) {
    std::map<uint16_t, std::string> result;
    for (const auto& [id, f] : functions) result[id] = f.name();
    return result;
}

std::vector<uint16_t> list(const kxModule& m) {
    std::vector<uint16_t> ids;
    for (const auto& [id, e] : m.getFunctionsInModuleTable()) ids.push_back(id);
    return ids;
}

std::vector<uint16_t> unitFunctions(const TraceTables& t, uint16_t moduleId, uint16_t unitId) {
    std::vector<uint16_t> ids;
    for (const auto& [id, e] : t.units.at(moduleId)._compileUnitDataTable.at(unitId)._tracedFunctionTable)
        ids.push_back(id);
    return ids;
}

// Both strings are decoded from their raw bytes. Date and time take 8 bytes each, as dateTime
// encodes them back into 16.
void setDateTime(F::TINFOSection& info, const std::string& date, const std::string& time) {
    info._date.decode(reinterpret_cast<const uint8_t*>(date.data()));
    info._time.decode(reinterpret_cast<const uint8_t*>(time.data()));
}

std::string dateTime(const F::TINFOSection& info) {
    uint8_t raw[16];
    info._date.encode(raw);
    info._time.encode(raw + 8);
    return std::string(reinterpret_cast<const char*>(raw), 16);
}

}  // namespace

TEST(AppendMerge, SameModuleAndFunctionLeaveTheMapsEmpty) {
    Tables a, b;
    a.mod(1, "prog.exe", {1}).fn(1, "main", 1).unit(1, 1, "main.c", {1});
    b.mod(1, "prog.exe", {1}).fn(1, "main", 1).unit(1, 1, "main.c", {1});
    MergedTrace m = mergedFrom(a);
    std::ostringstream out;
    // mergeTables returns maps from file ids to merged ids. mergeCompileUnits needs those maps, so
    // it must run second. 2 is the file's number for messages written to out.
    FileMaps maps = mergeTables(m, b.t, 2, out);
    mergeCompileUnits(m, b.t, maps, 2);
    // A file identical to the merged state yields no translations and no messages.
    EXPECT_TRUE(maps.functions.empty() && maps.modules.empty() && maps.classes.empty() && maps.sourceFiles.empty());
    EXPECT_EQ(m.tables.modules.size(), 1u);
    EXPECT_EQ(m.tables.functions.size(), 1u);
    EXPECT_EQ(unitFunctions(m.tables, 1, 1), std::vector<uint16_t>{1});
    EXPECT_EQ(out.str(), "");
}

TEST(AppendMerge, FunctionsMatchByNameAndCompileUnitName) {
    // File 2: "main" in another unit is another function; "helper" is the
    // same as file 1's under another id; "extra" is new on an id file 1 uses.
    Tables a, b;
    a.mod(1, "prog.exe", {1, 2})
        .fn(1, "main", 1)
        .fn(2, "helper", 1)
        .unit(1, 1, "main.c", {1})
        .unit(1, 2, "util.c", {2});
    b.mod(1, "other.dll", {1, 2})
        .mod(2, "prog.exe", {3})
        .fn(1, "main", 1)
        .fn(2, "extra", 1)
        .fn(3, "helper", 2)
        .unit(1, 1, "other.c", {1})
        .unit(1, 2, "util.c", {2})
        .unit(2, 3, "util.c", {3});
    MergedTrace m = mergedFrom(a);
    std::ostringstream out;
    FileMaps maps = mergeTables(m, b.t, 2, out);
    mergeCompileUnits(m, b.t, maps, 2);

    EXPECT_EQ(names(m.tables.functions),
              (std::map<uint16_t, std::string>{{1, "main"}, {2, "helper"}, {3, "main"}, {4, "extra"}}));
    // File 2's main in other.c becomes 3 and extra becomes 4, the greatest id plus one each. Its
    // helper in util.c matches id 2.
    EXPECT_EQ(maps.functions.entries(), (std::map<uint16_t, uint16_t>{{1, 3}, {2, 4}, {3, 2}}));
    // other.dll is new and takes module 2. File 2's prog.exe (2) maps to the merged prog.exe (1).
    EXPECT_EQ(maps.modules.entries(), (std::map<uint16_t, uint16_t>{{1, 2}, {2, 1}}));
    // The new module takes the file's list, translated; the known one keeps its own.
    EXPECT_EQ(list(m.tables.modules.at(2)), (std::vector<uint16_t>{3, 4}));
    EXPECT_EQ(list(m.tables.modules.at(1)), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(m.tables.functions.at(4).getModuleId().traceUnitId(), 2);
    // A unit of a new module reuses the id of an equally named unit elsewhere;
    // a new name takes the greatest unit id + 1.
    EXPECT_EQ(m.tables.units.at(2)._compileUnitDataTable.at(2)._name, "util.c");
    EXPECT_EQ(unitFunctions(m.tables, 2, 2), std::vector<uint16_t>{4});
    EXPECT_EQ(m.tables.units.at(2)._compileUnitDataTable.at(3)._name, "other.c");
    EXPECT_EQ(unitFunctions(m.tables, 2, 3), std::vector<uint16_t>{3});
    // prog.exe's util.c keeps only function 2, since file 2's helper matched it.
    EXPECT_EQ(unitFunctions(m.tables, 1, 2), std::vector<uint16_t>{2});
}

TEST(AppendMerge, NewElementsTakeTheGreatestIdPlusOne) {
    // Module ids with a gap, and a second file whose functions are both new.
    Tables a, b;
    a.mod(1, "a.exe", {1}).mod(5, "b.dll", {}).fn(1, "f", 1).cls(1, "Alpha").src(1, "a.c").src(4, "b.c");
    b.mod(1, "c.dll", {1, 2})
        .fn(1, "g", 1, 2, 3)
        .fn(2, "h", 1, 1, 4)
        .cls(1, "Alpha")
        .cls(2, "Beta")
        .src(3, "b.c")
        .src(4, "c.c");
    MergedTrace m = mergedFrom(a);
    std::ostringstream out;
    FileMaps maps = mergeTables(m, b.t, 2, out);

    // With modules 1 and 5, the new c.dll takes 6 rather than filling the gap at 2.
    EXPECT_EQ(m.tables.modules.rbegin()->first, 6);
    EXPECT_EQ(list(m.tables.modules.at(6)), (std::vector<uint16_t>{2, 3}));
    EXPECT_EQ(m.tables.modules.at(6).getData()._moduleId, 6);
    // Alpha matches by name on the same id and is not listed. Beta is new and is listed even
    // though its id stays 2.
    EXPECT_EQ(maps.classes.entries(), (std::map<uint16_t, uint16_t>{{2, 2}}));
    // b.c matches merged id 4. c.c is new and takes 5, the greatest id 4 plus one.
    EXPECT_EQ(maps.sourceFiles.entries(), (std::map<uint16_t, uint16_t>{{3, 4}, {4, 5}}));
    // The new functions carry the merged class and source-file ids.
    EXPECT_EQ(m.tables.functions.at(2).getData()._classId, 2);
    EXPECT_EQ(m.tables.functions.at(2).getData()._sourceFileId, 4);
    EXPECT_EQ(m.tables.functions.at(3).getData()._classId, 1);
    EXPECT_EQ(m.tables.functions.at(3).getData()._sourceFileId, 5);
    EXPECT_EQ(m.tables.functions.at(3).getSegmentId(), 7u);
    EXPECT_EQ(m.tables.sourceFiles.at(5).name(), "c.c");
    // functionOrigin records the number of the file that brought function 3.
    EXPECT_EQ(m.functionOrigin.at(3), 2u);
}

TEST(AppendMerge, UserEventsAppendAndNotesShift) {
    Tables a, b;
    a.user(1, "start").user(2, "stop").user(3, "tick").events(10);
    a.t.notes = {{2, "two"}};
    b.user(1, "start").user(2, "b").events(4);
    b.t.notes = {{1, "first of b"}, {4, "last of b"}};
    MergedTrace m = mergedFrom(a);
    std::ostringstream out;
    FileMaps maps = mergeTables(m, b.t, 2, out);
    // File 2's events 1 and 2 follow the three merged ones as 4 and 5.
    EXPECT_EQ(maps.userEvents.entries(), (std::map<uint16_t, uint16_t>{{1, 4}, {2, 5}}));
    EXPECT_EQ(m.tables.userEvents.at(4)._userEvent, "start");  // equal texts stay apart
    // File 2's notes shift by file 1's 10 events: 1 becomes 11 and 4 becomes 14.
    EXPECT_EQ(m.tables.notes, (std::map<uint32_t, std::string>{{2, "two"}, {11, "first of b"}, {14, "last of b"}}));
}

TEST(AppendMerge, CallDepthsWidenAndTakeTheGreater) {
    Tables a, b;
    a.t.depths = {4, 1};
    b.t.depths = {2, 3, 0, 0, 7};
    MergedTrace m = mergedFrom(a);
    std::ostringstream out;
    mergeTables(m, b.t, 2, out);
    // Depths are compared position by position and the shorter list is padded. The result is
    // max(4,2), max(1,3), then 0, 0, 7 from file 2.
    EXPECT_EQ(m.tables.depths, (std::vector<uint16_t>{4, 3, 0, 0, 7}));
}

TEST(AppendMerge, IdsPastSixteenBitsAreRefused) {
    Tables a, b;
    // 0xFFFF is taken, so file 2's new function would need 0x10000.
    a.mod(1, "a.exe", {0xFFFF}).fn(0xFFFF, "last", 1);
    b.mod(1, "a.exe", {1}).fn(1, "new", 1);
    MergedTrace m = mergedFrom(a);
    std::ostringstream out;
    try {
        mergeTables(m, b.t, 3, out);
        FAIL() << "no refusal";
    } catch (const kxAppendRefusal& r) {
        ASSERT_EQ(r.lines().size(), 2u);
        // The message names the file number given to mergeTables, here 3.
        EXPECT_EQ(r.lines()[0], "ERROR: Trace file #3 brings more functions");
    }
}

TEST(AppendMerge, InformationSection) {
    struct Case {
        std::string name;
        std::string firstDate, firstTime, fileDate, fileTime, merged;
    } cases[] = {
        // The earliest run's date and time, as one pair.
        {"later file", "01022026", "23:00:00", "01032026", "01:00:00", "0102202623:00:00"},
        {"earlier file", "01032026", "01:00:00", "01022026", "23:00:00", "0102202623:00:00"},
        {"same day, earlier time", "05052026", "10:00:00", "05052026", "09:59:59", "0505202609:59:59"},
        {"short date form", "12312025", "10:00:00", "01/02/26", "08:00:00", "1231202510:00:00"},
        {"short date form earlier", "01022026", "10:00:00", "12/31/25", "08:00:00", "1231202508:00:00"},
    };
    for (const Case& c : cases) {
        Tables a, b;
        setDateTime(a.t.info, c.firstDate, c.firstTime);
        setDateTime(b.t.info, c.fileDate, c.fileTime);
        MergedTrace m = mergedFrom(a);
        mergeInfo(m, b.t, 0, 2);
        EXPECT_EQ(dateTime(m.tables.info), c.merged) << c.name;
    }

    // Counters, clocks, comment, overheads weighted in 64 bits.
    Tables a, b;
    a.events(3000000000u).mod(1, "a", {}).mod(2, "b", {});
    a.t.info._overhead._functionCall = 20000;
    a.t.info._overhead._userEvent = 9;
    a.t.info._numberOfUserEventsInTrace = 0xFFFFFFFF;
    a.t.info._ticksAtLastEvent = 5;
    a.t.info._loggingOverhead = -1;
    a.t.info._maxThreadNumber = 2;
    b.events(1000000000u);
    b.t.info._overhead._functionCall = 10000;
    b.t.info._overhead._userEvent = 1;
    b.t.info._numberOfUserEventsInTrace = 3;
    b.t.info._ticksAtLastEvent = int64_t{1} << 40;
    b.t.info._loggingOverhead = 2;
    b.t.info._maxThreadNumber = 5;
    b.t.info.setComment("second run");
    MergedTrace m = mergedFrom(a);
    mergeInfo(m, b.t, 1, 2);
    const F::TINFOSection& i = m.tables.info;
    EXPECT_EQ(i._numberOfEvents, 4000000000u);
    // Overheads are weighted by event counts: (20000 * 3e9 + 10000 * 1e9) / 4e9 = 17500. The
    // numerator needs 64 bits.
    EXPECT_EQ(i._overhead._functionCall, 17500);
    EXPECT_EQ(i._overhead._userEvent, 8);         // weighted by user events: (9 * (2^32 - 1) + 3) / (2^32 + 2)
    EXPECT_EQ(i._numberOfUserEventsInTrace, 2u);  // wraps like the generator's counters
    // Ticks at the last event add up: 2^40 + 5.
    EXPECT_EQ(i._ticksAtLastEvent, (int64_t{1} << 40) + 5);
    // Logging overheads add up: -1 + 2 = 1.
    EXPECT_EQ(i._loggingOverhead, 1);
    // The greater thread number of the two files is kept.
    EXPECT_EQ(i._maxThreadNumber, 5);
    EXPECT_EQ(i._numberOfModules, 2);
    EXPECT_EQ(i._numberOfModulesWithEvents, 1);
    // The first file had no comment, so the later file's comment is taken.
    EXPECT_EQ(i.comment(), "second run");

    // A comment of the first file stays; no events give overheads 0.
    Tables c, d;
    c.t.info.setComment("first");
    c.t.info._overhead._functionReturn = 50;
    d.t.info.setComment("second");
    MergedTrace n = mergedFrom(c);
    mergeInfo(n, d.t, 0, 2);
    EXPECT_EQ(n.tables.info.comment(), "first");
    // With no events in either file the total weight is zero. The overhead becomes 0 instead of
    // keeping 50.
    EXPECT_EQ(n.tables.info._overhead._functionReturn, 0);

    // An event count past 32 bits is refused.
    Tables e, f;
    e.events(0xFFFFFFFF);
    f.events(1);
    MergedTrace o = mergedFrom(e);
    // 0xFFFFFFFF + 1 events no longer fits in 32 bits.
    EXPECT_THROW(mergeInfo(o, f.t, 0, 2), kxAppendRefusal);
}

TEST(AppendMerge, SearchHelpers) {
    Tables a;
    a.unit(2, 5, "x.c", {7}).unit(1, 9, "x.c", {3}).unit(1, 4, "y.c", {3, 8});
    // Modules are searched in ascending id, so module 1's x.c (unit 9) is found before module 2's
    // (unit 5). No match gives 0.
    EXPECT_EQ(findCompileUnitIdByName("x.c", a.t.units), 9);  // module 1 first
    EXPECT_EQ(findCompileUnitIdByName("z.c", a.t.units), 0);
    // Function 3 sits in units 4 and 9 of module 1, and the lower unit id is found first. No match
    // gives an empty name.
    EXPECT_EQ(compileUnitNameOfFunction(a.t.units, 3), "y.c");  // unit 4 before unit 9
    EXPECT_EQ(compileUnitNameOfFunction(a.t.units, 7), "x.c");
    EXPECT_EQ(compileUnitNameOfFunction(a.t.units, 1), "");

    struct Case {
        std::string time;
        int32_t seconds;
    } times[] = {{"00:00:00", 0}, {"23:59:59", 86399}, {"24:00:01", 1}, {"00:00:/0", 86390}};
    for (const Case& c : times) {
        F::TINFOSection info;
        setDateTime(info, "01012026", c.time);
        EXPECT_EQ(parseTimeOfDay(info), c.seconds) << c.time;
    }
    // The arguments are two value and weight pairs. (-7 * 1 + 0 * 1) / 2 = -3.5 truncates to -3,
    // and a total weight of 0 gives 0.
    EXPECT_EQ(weightedOverhead(-7, 1, 0, 0), -7);
    EXPECT_EQ(weightedOverhead(-7, 1, 0, 1), -3);  // toward zero
    EXPECT_EQ(weightedOverhead(5, 0, 9, 0), 0);
}

TEST(AppendMerge, TranslateIdLastEntryWins) {
    const std::vector<uint16_t> oldIds{4, 2, 4}, newIds{10, 11, 12};
    // Old id 4 appears at positions 0 and 2, and the later entry wins, giving 12. With a count of
    // 2 only the first two are searched, giving 10.
    EXPECT_EQ(translateId(oldIds, newIds, 3, 4), 12);
    EXPECT_EQ(translateId(oldIds, newIds, 2, 4), 10);
    // An id that is not in the list, and 0, come back unchanged.
    EXPECT_EQ(translateId(oldIds, newIds, 3, 5), 5);
    EXPECT_EQ(translateId(oldIds, newIds, 3, 0), 0);
    IdMap map;
    map.add(4, 10);
    map.add(4, 12);
    // IdMap keeps the last target added for an id.
    EXPECT_EQ(map.translate(4), 12);
    EXPECT_EQ(map.translate(0), 0);
}
