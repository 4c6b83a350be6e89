// Event sequences for the pattern-recognition tests: a builder that numbers
// calls, returns and user events like a trace, and a source that offers them.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "kxpattern.hpp"

namespace patterns_test {

using Type = kxPatternEventType;

class Events {
public:
    // Event numbers continue from theFirstNumber (the events before it are
    // the ones that other stages hide).
    explicit Events(uint32_t theFirstNumber = 1) : _next(theFirstNumber) {}

    Events& call(uint16_t theFunction) { return add(Type::FunctionCall, theFunction); }
    Events& ret() { return add(Type::FunctionReturn, 0); }
    Events& user() { return add(Type::UserEvent, 0); }
    // A call with an empty body.
    Events& leaf(uint16_t theFunction) { return call(theFunction).ret(); }
    // Uncounted: carries the number of the last counted event.
    Events& threadSwitch(int32_t theThread) {
        kxPatternSourceEvent e;
        e._eventType = Type::ThreadSwitch;
        e._eventNumber = _next - 1;
        e._threadNumber = theThread;
        _thread = theThread;
        list.push_back(e);
        return *this;
    }
    Events& skip(uint32_t theCount) {
        _next += theCount;
        return *this;
    }

    uint32_t lastNumber() const { return _next - 1; }
    std::vector<kxPatternSourceEvent> list;

private:
    Events& add(Type theType, uint16_t theFunction) {
        kxPatternSourceEvent e;
        e._eventType = theType;
        e._eventNumber = _next++;
        e._threadNumber = _thread;
        e._functionId = theFunction;
        list.push_back(e);
        return *this;
    }
    uint32_t _next;
    int32_t _thread = 1;
};

class Source : public kxPatternEventSource {
public:
    explicit Source(const std::vector<kxPatternSourceEvent>& theEvents) : _events(theEvents) {}
    bool first(kxPatternSourceEvent& e) override {
        ++passes;
        _at = 0;
        return next(e);
    }
    bool next(kxPatternSourceEvent& e) override {
        if (_at >= _events.size()) return false;
        e = _events[_at++];
        return true;
    }
    int passes = 0;

private:
    const std::vector<kxPatternSourceEvent>& _events;
    size_t _at = 0;
};

// What a found pattern says of its place and its copies, compared whole.
struct Found {
    uint32_t virtualFirst, virtualLast, realFirst, realLast, repetitions, repeatNesting;
    bool operator==(const Found&) const = default;
};

inline Found found(const kxPatternEvent& p) {
    return {p.getVirtualFirstEvent(), p.getVirtualLastEvent(), p.getRealFirstEvent(),
            p.getRealLastEvent(),     p.getNumOfRepetitions(), p.getMaxNumOfRepeatNesting()};
}

inline std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "events " << f.virtualFirst << "-" << f.virtualLast << " (real " << f.realFirst << "-" << f.realLast
              << "), " << f.repetitions << " copies, nesting " << f.repeatNesting;
}

}  // namespace patterns_test
