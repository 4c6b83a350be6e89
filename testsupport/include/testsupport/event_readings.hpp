// The counted events of a logical trace file as the event cursor (with the
// base filter) and the event-section reader give them, for the tests and
// the fuzz target that hold the two readings side by side.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kxcursor.hpp"
#include "kxevent.hpp"
#include "kxevtflt.hpp"
#include "kxevtread.hpp"
#include "kxtrcfil.hpp"
#include "platform/exception.hpp"

namespace testsupport {

// A counted event (a user event with its text), or the text of the
// exception that ended the reading (kind kError, last).
struct SeenEvent {
    static constexpr int kError = 3;
    int kind = kxSectionEvent::kCall;
    int32_t thread = 0;
    uint16_t function = 0;  // a call's
    uint32_t number = 0;
    uint64_t ticks = 0;
    std::string text;
    bool operator==(const SeenEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SeenEvent& s) {
    return out << "{kind " << s.kind << ", thread " << s.thread << ", function " << s.function << ", ticks " << s.ticks
               << ", event " << s.number << ", '" << s.text << "'}";
}

inline std::vector<SeenEvent> eventsThroughCursor(kxTraceFile& trace) {
    std::vector<SeenEvent> seen;
    std::unique_ptr<kxEventFilter> everything(trace.createBaseEventFilter());
    kxTraceEventCursor cursor(trace, *everything);
    uint64_t ticks = 0;
    try {
        for (bool valid = cursor.setToFirst(); valid; valid = cursor.setToNext()) {
            kxTraceEvent* e = cursor.event();
            ticks += cursor.summaryTicks();
            SeenEvent s;
            switch (e->eventType()) {
                case kxTraceEvent::FunctionCall: s.function = static_cast<kxFunctionCallEvent*>(e)->functionId(); break;
                case kxTraceEvent::FunctionReturn: s.kind = kxSectionEvent::kReturn; break;
                case kxTraceEvent::UserEvent:
                    s.kind = kxSectionEvent::kUser;
                    s.text = static_cast<kxUserEvent*>(e)->string();
                    break;
                default: continue;
            }
            s.thread = cursor.threadNumber();
            s.number = cursor.eventNumber();
            s.ticks = ticks;
            ticks = 0;
            seen.push_back(s);
        }
    } catch (const IException& e) {
        seen.push_back({SeenEvent::kError, 0, 0, 0, 0, e.text(0)});
    }
    return seen;
}

// The reader's end, when it ended without an exception, in `end`.
inline std::vector<SeenEvent> eventsThroughReader(kxTraceFile& trace, kxEventSectionReader::End* end = nullptr) {
    std::vector<SeenEvent> seen;
    kxEventSectionReader reader(trace);
    try {
        const kxEventSectionReader::End ended = reader.read([&](const kxSectionEvent& e) {
            seen.push_back({e.kind, e.thread, e.kind == kxSectionEvent::kCall ? e.id : uint16_t{0}, e.number, e.ticks,
                            e.kind == kxSectionEvent::kUser ? reader.userText(e.id) : std::string()});
            return true;
        });
        if (end) *end = ended;
    } catch (const IException& e) {
        seen.push_back({SeenEvent::kError, 0, 0, 0, 0, e.text(0)});
    }
    return seen;
}

}  // namespace testsupport
