// Loaded trace units: where a module, compile unit or function lies in the
// traced process and whether it is traced, and the lists that hold them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "tgaddr.hpp"

enum TTracingStatus : uint8_t { kDisabled = 0, kEnabled = 1, kTrigger = 2 };

class tgLoadedTraceUnit {
public:
    // Not traceable, disabled, temporary id 0, no name, empty range.
    tgLoadedTraceUnit() = default;
    tgLoadedTraceUnit(uint32_t tempId, const std::string& name, int isTraceable)
        : _isTraceable(isTraceable != 0),
          _tracingStatus(isTraceable != 0 ? kEnabled : kDisabled),
          _tempId(tempId),
          _name(name) {}
    virtual ~tgLoadedTraceUnit() = default;

    virtual void disableForTracing() = 0;
    virtual void enableForTracing() = 0;

    // The range [low, high) grows to hold [a, a + size).
    void updateAddressRange(tgAddress a, uint32_t size) {
        noteModelChange();
        if (a < _lowestAddress) _lowestAddress = a;
        if (a + size > _highestAddress) _highestAddress = a + size;
    }
    // The smallest range covering both (an empty other changes nothing).
    void updateAddressRange(const tgLoadedTraceUnit& other) {
        if (other._lowestAddress >= other._highestAddress) return;
        noteModelChange();
        if (other._lowestAddress < _lowestAddress) _lowestAddress = other._lowestAddress;
        if (other._highestAddress > _highestAddress) _highestAddress = other._highestAddress;
    }
    bool containsAddress(tgAddress a) const { return _lowestAddress <= a && a < _highestAddress; }
    void clearAddressRange() {
        noteModelChange();
        _lowestAddress = tgAddress::maxAddress();
        _highestAddress = tgAddress();
    }

    // A count that every change of a loaded unit's range, and of any list
    // of loaded units, raises: answers remembered for addresses (the loaded
    // program's) stay good while it stands still.
    static uint64_t modelRevision();
    static void noteModelChange();

    tgAddress lowestAddress() const { return _lowestAddress; }
    tgAddress highestAddress() const { return _highestAddress; }
    bool isTraceable() const { return _isTraceable; }
    TTracingStatus tracingStatus() const { return _tracingStatus; }
    uint32_t tempId() const { return _tempId; }
    const std::string& name() const { return _name; }

protected:
    bool _isTraceable = false;
    TTracingStatus _tracingStatus = kDisabled;
    uint32_t _tempId = 0;
    std::string _name;
    tgAddress _lowestAddress = tgAddress::maxAddress();
    tgAddress _highestAddress;
};

// The list's title as a box, then "Temp Id", "Name", "Low Addr" and
// "High Addr" of each unit in list order.
void tgDumpLoadedTraceUnits(const std::string& title, const std::deque<const tgLoadedTraceUnit*>& units);

// Units by value in the order added; elements keep their addresses while
// the list grows and are removed only all at once.
template <class T>
class tgListOfLoadedTraceUnits {
public:
    using Cursor = size_t;

    T& add(const T& unit) {
        _listOfLoadedTraceUnits.push_back(unit);
        ++_revision;
        tgLoadedTraceUnit::noteModelChange();
        return _listOfLoadedTraceUnits.back();
    }
    T& add(const T& unit, Cursor& cursor) {
        cursor = _listOfLoadedTraceUnits.size();
        return add(unit);
    }
    T& elementAt(Cursor cursor) { return _listOfLoadedTraceUnits.at(cursor); }
    const T& elementAt(Cursor cursor) const { return _listOfLoadedTraceUnits.at(cursor); }
    uint32_t numberOfElements() const { return static_cast<uint32_t>(_listOfLoadedTraceUnits.size()); }
    void removeAll() {
        _listOfLoadedTraceUnits.clear();
        ++_revision;
        tgLoadedTraceUnit::noteModelChange();
    }
    // Raised by every add and removeAll (a copy of the list keeps it).
    uint64_t revision() const { return _revision; }

    template <class F>
    void allElementsDo(F f) const {
        for (const T& unit : _listOfLoadedTraceUnits) f(unit);
    }
    template <class F>
    void allElementsDo(F f) {
        for (T& unit : _listOfLoadedTraceUnits) f(unit);
    }

    bool locateTraceUnitWithTempId(uint32_t tempId, T*& found) {
        return locate(found, [tempId](const T& u) { return u.tempId() == tempId; });
    }
    bool locateTraceUnitWithTempId(uint32_t tempId, const T*& found) const {
        return locate(found, [tempId](const T& u) { return u.tempId() == tempId; });
    }
    // The element with the unit's temporary id, or a copy appended; true
    // when located.
    bool locateOrAddTraceUnitWithTempId(const T& unit, T*& found) {
        if (locateTraceUnitWithTempId(unit.tempId(), found)) return true;
        found = &add(unit);
        return false;
    }
    bool locateTraceUnitContainingAddress(tgAddress a, T*& found) {
        return locate(found, [a](const T& u) { return u.containsAddress(a); });
    }
    bool locateTraceUnitContainingAddress(tgAddress a, const T*& found) const {
        return locate(found, [a](const T& u) { return u.containsAddress(a); });
    }

    void dump(const std::string& title) const {
        std::deque<const tgLoadedTraceUnit*> units;
        for (const T& unit : _listOfLoadedTraceUnits) units.push_back(&unit);
        tgDumpLoadedTraceUnits(title, units);
    }

private:
    template <class P, class Match>
    bool locate(P*& found, Match match) {
        for (T& unit : _listOfLoadedTraceUnits)
            if (match(unit)) {
                found = &unit;
                return true;
            }
        found = nullptr;
        return false;
    }
    template <class P, class Match>
    bool locate(P*& found, Match match) const {
        for (const T& unit : _listOfLoadedTraceUnits)
            if (match(unit)) {
                found = &unit;
                return true;
            }
        found = nullptr;
        return false;
    }

    std::deque<T> _listOfLoadedTraceUnits;
    uint64_t _revision = 0;
};
