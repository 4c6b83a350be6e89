// The trace-unit tables: every module, compile unit, function, class, source
// file and user-event string of one trace, each once (by name), with the two
// ids of each unit.  Units live in node-based containers: a pointer that a
// table hands out stays valid until the table is emptied; no operation
// removes a single unit.
//
// Trace files hold 16-bit ids, so a table hands out no trace-file id above
// kMaxTraceFileId; the function table keeps the last one for the unknown
// function.  A unit refused an id keeps none (a class or user event is not
// added: the out-pointer is null); the first refusal of a trace is logged.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/exception.hpp"
#include "tgtrcunit.hpp"

class RDR_Compiled_Unit;
struct RDR_Link_Symbol;
class tgLoadedModule;

template <class T>
class tgTableOfTraceUnits;

// Visits the units of a table in name order.
template <class T>
class tgTableOfTraceUnitsCursor {
public:
    explicit tgTableOfTraceUnitsCursor(const tgTableOfTraceUnits<T>& table) : _table(&table) { setToFirst(); }
    bool setToFirst() {
        _position = _table->_tableOfTraceUnits.begin();
        return isValid();
    }
    bool setToNext() {
        if (isValid()) ++_position;
        return isValid();
    }
    bool isValid() const { return _position != _table->_tableOfTraceUnits.end(); }
    // The unit under the cursor; the cursor must be valid.
    const T& element() const { return _position->second; }

private:
    friend class tgTableOfTraceUnits<T>;
    const tgTableOfTraceUnits<T>* _table;
    typename std::map<std::string, T>::const_iterator _position;
};

// Walk applicators: applyTo returns false (stop) and keeps the unit when it
// has the id looked for.  The id read is the policy's: the temporary id or
// the trace-file id.
struct tgTempIdOfUnit {
    template <class U>
    static bool has(const U& unit) {
        return unit.hasTempId();
    }
    template <class U>
    static TTraceUnitId of(const U& unit) {
        return unit.tempId();
    }
};
struct tgTraceFileIdOfUnit {
    template <class U>
    static bool has(const U& unit) {
        return unit.hasTraceFileId();
    }
    template <class U>
    static TTraceUnitId of(const U& unit) {
        return unit.traceFileId();
    }
};

template <class Unit, class IdOfUnit>
class tgLocateByIdApplicator {
public:
    explicit tgLocateByIdApplicator(TTraceUnitId id) : _id(id) {}
    bool applyTo(Unit& unit) {
        if (IdOfUnit::has(unit) && IdOfUnit::of(unit) == _id) {
            _traceUnitPtr = &unit;
            return false;
        }
        return true;
    }
    Unit* traceUnitPtr() const { return _traceUnitPtr; }

private:
    TTraceUnitId _id;
    Unit* _traceUnitPtr = nullptr;
};

template <class T>
class tgLocateByTempIdIterator : public tgLocateByIdApplicator<T, tgTempIdOfUnit> {
public:
    using tgLocateByIdApplicator<T, tgTempIdOfUnit>::tgLocateByIdApplicator;
};

template <class T>
class tgLocateByTempIdConstIterator : public tgLocateByIdApplicator<const T, tgTempIdOfUnit> {
public:
    using tgLocateByIdApplicator<const T, tgTempIdOfUnit>::tgLocateByIdApplicator;
};

template <class T>
class tgLocateByTraceFileIdConstIterator : public tgLocateByIdApplicator<const T, tgTraceFileIdOfUnit> {
public:
    using tgLocateByIdApplicator<const T, tgTraceFileIdOfUnit>::tgLocateByIdApplicator;
};

// Logs the first refusal of a trace-file id in a table.
void tgLogTraceFileIdRefused(const std::string& tableTitle);

template <class T>
class tgTableOfTraceUnits {
public:
    static constexpr TTraceUnitId kMaxTraceFileId = 0xFFFF;

    // reservedTraceFileIds: trace-file ids kept back from the ordinary
    // assignment for queryOrAssignReservedTraceFileId.
    explicit tgTableOfTraceUnits(const char* title = "", uint32_t reservedTraceFileIds = 0)
        : _title(title), _reservedTraceFileIds(reservedTraceFileIds) {}
    tgTableOfTraceUnits(const tgTableOfTraceUnits&) = delete;
    tgTableOfTraceUnits& operator=(const tgTableOfTraceUnits&) = delete;

    void removeAll() {
        _tableOfTraceUnits.clear();
        _byTempId.clear();
        _byTraceFileId.clear();
        _currentTempId = 0;
        _currentTraceFileId = 0;
        _reservedIdsUsed = 0;
        _refusalLogged = false;
    }

    // The next temporary (trace-file) id becomes the unit's.
    void assignTempId(T& unit) {
        unit.setTempId(_currentTempId + 1);
        ++_currentTempId;
        index(_byTempId, _currentTempId, unit);
    }
    // Refused (the unit keeps no id) when the table has no room left.
    bool assignTraceFileId(T& unit) { return assignTraceFileId(unit, false); }

    bool addAndAssignTempId(const T& unit, T*& out) {
        const bool added = add(unit, out);
        assignTempId(*out);
        return added;
    }
    // With no room for a trace-file id nothing is added and out is null.
    bool addAndAssignTraceFileId(const T& unit, T*& out) {
        if (!hasRoomForTraceFileId(false)) {
            refused();
            out = nullptr;
            return false;
        }
        const bool added = add(unit, out);
        assignTraceFileId(*out);
        return added;
    }
    // True when located; a unit added gets the id.
    bool locateOrAddAndAssignTempId(const T& unit, T*& out) {
        if (locate(unit, out)) return true;
        addAndAssignTempId(unit, out);
        return false;
    }
    bool locateOrAddAndAssignTraceFileId(const T& unit, T*& out) {
        if (locate(unit, out)) return true;
        addAndAssignTraceFileId(unit, out);
        return false;
    }

    bool locate(const T& unit, tgTableOfTraceUnitsCursor<T>& cursor) const {
        cursor._position = _tableOfTraceUnits.find(unit.asString());
        return cursor.isValid();
    }
    bool locate(const T& unit, T*& out) {
        auto position = _tableOfTraceUnits.find(unit.asString());
        out = position != _tableOfTraceUnits.end() ? &position->second : nullptr;
        return out != nullptr;
    }

    // The unit with that id, or false and null.  The ids this table gave
    // are indexed; any other id is looked for by walking the units.
    bool locateTraceUnitWithTempId(TTraceUnitId id, T*& out) {
        const T* found = nullptr;
        locateTraceUnitWithTempId(id, found);
        out = const_cast<T*>(found);
        return out != nullptr;
    }
    bool locateTraceUnitWithTempId(TTraceUnitId id, const T*& out) const {
        out = lookUp(_byTempId, id, &T::hasTempId, &T::tempId);
        return out != nullptr || walkForTempId(id, out);
    }
    bool locateTraceUnitWithTraceFileId(TTraceUnitId id, const T*& out) const {
        out = lookUp(_byTraceFileId, id, &T::hasTraceFileId, &T::traceFileId);
        return out != nullptr || walkForTraceFileId(id, out);
    }

    // The same answers found by walking every unit in name order.
    bool walkForTempId(TTraceUnitId id, const T*& out) const {
        return walkWith(tgLocateByTempIdConstIterator<T>(id), out);
    }
    bool walkForTraceFileId(TTraceUnitId id, const T*& out) const {
        return walkWith(tgLocateByTraceFileIdConstIterator<T>(id), out);
    }
    template <class Applicator>
    bool walkWith(Applicator iterator, const T*& out) const {
        for (const auto& entry : _tableOfTraceUnits) {
            if (!iterator.applyTo(entry.second)) break;
        }
        out = iterator.traceUnitPtr();
        return out != nullptr;
    }

    // True when the unit had a trace-file id; otherwise it gets the next one
    // (when there is room) and the result is false.
    bool queryOrAssignTraceFileId(T& unit) {
        if (unit.hasTraceFileId()) return true;
        assignTraceFileId(unit, false);
        return false;
    }
    // The same for the unit with that temporary id (a parameter assertion
    // when the table has none).
    bool queryOrAssignTraceFileId(TTraceUnitId tempId, T*& out) {
        const bool found = locateTraceUnitWithTempId(tempId, out);
        KX_ASSERT_PARAMETER(found);
        return queryOrAssignTraceFileId(*out);
    }
    // As queryOrAssignTraceFileId, also using the ids kept back.
    bool queryOrAssignReservedTraceFileId(T& unit) {
        if (unit.hasTraceFileId()) return true;
        assignTraceFileId(unit, true);
        return false;
    }

    uint32_t numberOfElements() const { return static_cast<uint32_t>(_tableOfTraceUnits.size()); }
    // The number of units with a trace-file id, which is the largest one.
    uint32_t numberOfElementsWithTraceFileId() const { return _currentTraceFileId; }
    // The largest temporary id given.
    uint32_t currentTempId() const { return _currentTempId; }

    void dump(const std::string& title) const;

private:
    friend class tgTableOfTraceUnitsCursor<T>;

    bool add(const T& unit, T*& out) {
        auto result = _tableOfTraceUnits.emplace(unit.asString(), unit);
        out = &result.first->second;
        return result.second;
    }

    bool hasRoomForTraceFileId(bool useReserve) const {
        const uint32_t keptBack = useReserve ? 0 : _reservedTraceFileIds - _reservedIdsUsed;
        return _currentTraceFileId < kMaxTraceFileId - keptBack;
    }

    bool assignTraceFileId(T& unit, bool useReserve) {
        if (!hasRoomForTraceFileId(useReserve)) {
            refused();
            return false;
        }
        unit.setTraceFileId(_currentTraceFileId + 1);
        ++_currentTraceFileId;
        if (useReserve && _reservedIdsUsed < _reservedTraceFileIds) ++_reservedIdsUsed;
        index(_byTraceFileId, _currentTraceFileId, unit);
        return true;
    }

    void refused() {
        if (!_refusalLogged) tgLogTraceFileIdRefused(_title);
        _refusalLogged = true;
    }

    // Units that are elements of this table are indexed by the ids it gives.
    void index(std::vector<T*>& byId, TTraceUnitId id, T& unit) {
        T* element = nullptr;
        if (!locate(unit, element) || element != &unit) return;
        if (byId.size() <= id) byId.resize(static_cast<size_t>(id) + 1, nullptr);
        byId[id] = element;
    }

    template <class Has, class Get>
    T* lookUp(const std::vector<T*>& byId, TTraceUnitId id, Has has, Get get) const {
        if (id != 0 && id < byId.size() && byId[id] != nullptr) {
            T* unit = byId[id];
            if ((unit->*has)() && (unit->*get)() == id) return unit;
        }
        return nullptr;
    }

    std::string _title;
    TTraceUnitId _currentTempId = 0;
    TTraceUnitId _currentTraceFileId = 0;
    std::map<std::string, T> _tableOfTraceUnits;
    std::vector<T*> _byTempId;  // element pointers by the ids this table gave
    std::vector<T*> _byTraceFileId;
    uint32_t _reservedTraceFileIds = 0;
    uint32_t _reservedIdsUsed = 0;
    bool _refusalLogged = false;
};

class tgTraceUnitTables {
public:
    tgTraceUnitTables();
    tgTraceUnitTables(const tgTraceUnitTables&) = delete;
    tgTraceUnitTables& operator=(const tgTraceUnitTables&) = delete;

    void initializeForNewTrace();
    // Raised by every initializeForNewTrace: units handed out before are gone.
    uint64_t generation() const { return _generation; }

    // True when located; a unit added gets its temporary id.
    bool locateOrAddModule(const tgModule& module, tgModule*& out);
    bool locateOrAddCompileUnit(const tgCompileUnit& unit, tgCompileUnit*& out);
    bool locateOrAddFunction(const tgFunction& function, tgFunction*& out);
    bool locateOrAddSourceFile(const tgSourceFile& file, tgSourceFile*& out);
    // True when located; a unit added gets its trace-file id (null when the
    // table has no room for one).
    bool locateOrAddClass(const tgClass& theClass, tgClass*& out);
    bool locateOrAddUserEvent(const tgUserEvent& event, tgUserEvent*& out);
    bool addCompileUnit(const tgCompileUnit& unit, const tgCompileUnit*& out);
    // The function read from the link symbol; a function of that name in the
    // table wins (the new one's source file stays in the tables).
    bool locateOrAddFunction(const RDR_Compiled_Unit& unit, const RDR_Link_Symbol& symbol, tgFunction*& out);
    bool locateOrAddFunction(const tgLoadedModule& module, const RDR_Compiled_Unit& unit, const RDR_Link_Symbol& symbol,
                             tgFunction*& out);
    bool locateFunctionWithTempId(TTraceUnitId tempId, tgFunction*& out);

    // True when the unit already had its trace-file id.  A unit refused one
    // (no room left) is handed out without it.
    bool queryOrAssignTraceFileIdForModule(TTraceUnitId tempId, tgModule*& out);
    bool queryOrAssignTraceFileIdForCompileUnit(TTraceUnitId tempId, tgCompileUnit*& out);
    bool queryOrAssignTraceFileIdForSourceFile(TTraceUnitId tempId, tgSourceFile*& out);
    // A function that gets its trace-file id here gets its class and source
    // file in the trace file too.  A function refused one is handed out
    // without it: its caller charges the call to the unknown function.
    bool queryOrAssignTraceFileIdForFunction(tgFunction& function);
    bool queryOrAssignTraceFileIdForFunction(TTraceUnitId tempId, tgFunction*& out);

    // The unknown module, compile unit and function with their trace-file
    // ids (the function has the id kept back for it); true when the
    // function was in the table.
    bool locateOrAddUnknownFunction(tgFunction*& out);

    const tgTableOfTraceUnits<tgModule>& moduleTable() const { return _tableOfModules; }
    const tgTableOfTraceUnits<tgCompileUnit>& compileUnitTable() const { return _tableOfCompileUnits; }
    const tgTableOfTraceUnits<tgFunction>& tableOfFunctions() const { return _tableOfFunctions; }
    const tgTableOfTraceUnits<tgClass>& tableOfClasses() const { return _tableOfClasses; }
    const tgTableOfTraceUnits<tgSourceFile>& sourceFileTable() const { return _tableOfSourceFiles; }
    const tgTableOfTraceUnits<tgUserEvent>& userEventTable() const { return _tableOfUserEvents; }

    void dump(const std::string& title) const;
    void dumpParagraphNameTables() const;

private:
    tgTableOfTraceUnits<tgModule> _tableOfModules;
    tgTableOfTraceUnits<tgCompileUnit> _tableOfCompileUnits;
    tgTableOfTraceUnits<tgFunction> _tableOfFunctions;
    tgTableOfTraceUnits<tgClass> _tableOfClasses;
    tgTableOfTraceUnits<tgSourceFile> _tableOfSourceFiles;
    tgTableOfTraceUnits<tgUserEvent> _tableOfUserEvents;
    uint64_t _generation = 0;
};

// Writes a table's dump: its title as a box and one row per unit.
void tgDumpTraceUnitTable(const std::string& title, const std::vector<const tgTraceUnit*>& unitsInOrder);

template <class T>
void tgTableOfTraceUnits<T>::dump(const std::string& title) const {
    std::vector<const tgTraceUnit*> units;
    units.reserve(_tableOfTraceUnits.size());
    for (const auto& entry : _tableOfTraceUnits) units.push_back(&entry.second);
    tgDumpTraceUnitTable(title, units);
}
