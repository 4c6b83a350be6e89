// The slot of one replaceable platform service: the real implementation
// unless a test has put a double in its place.  Every service of the
// platform layer keeps its replacement here, and its two public functions
// are one line each:
//
//   constinit ServiceSlot<Clock, &realClock> clockSlot;
//   Clock& clock() { return clockSlot.get(); }
//   Clock* setClock(Clock* replacement) { return clockSlot.replace(replacement); }
//
// `Real` (a function returning Service&) gives the real implementation; it
// is called only when no double is in place.  A service whose real side needs an argument leaves `Real` out
// and asks replacement() first.  Slots are constant-initialised, so a service
// may be used while other objects of the program are still being made.
#pragma once

#include <type_traits>

namespace platform {

template <class Service, auto Real = nullptr>
class ServiceSlot {
public:
    constexpr ServiceSlot() = default;

    Service& get() const {
        static_assert(!std::is_null_pointer_v<decltype(Real)>, "this slot has no real implementation to fall back on");
        return _replacement != nullptr ? *_replacement : Real();
    }
    Service* replacement() const { return _replacement; }
    // Puts a double in place (null: the real implementation again) and
    // returns the one it replaces.
    Service* replace(Service* replacement) {
        Service* previous = _replacement;
        _replacement = replacement;
        return previous;
    }

private:
    Service* _replacement = nullptr;
};

}  // namespace platform
