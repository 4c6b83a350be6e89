// Trace-file composer: the layout written out field by field.
#include "testsupport/trace_composer.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "platform/bytes.hpp"

namespace testsupport {

namespace {

using platform::bytes::ByteWriter;

constexpr uint32_t kHeaderBytes = 30;
// A table entry is an 8-byte name, a u32 offset and a u32 length; setSectionEntry writes at
// entry+8 and entry+12.
constexpr uint32_t kEntryBytes = 16;
// Only calls, returns and user events count, so marker pairs, thread records and raw bytes never
// trigger a checkpoint.
constexpr uint32_t kEventsPerCheckpoint = 1024;

// Clock arithmetic wraps instead of overflowing: scripts may carry deltas
// of any size.
int64_t add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
// Used for intervals and for delta minus overhead.
int64_t sub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }

// ---- event records -----------------------------------------------------------

uint8_t smallestDeltaBytes(uint64_t delta) {
    // Finds the fewest bytes that hold delta: 255 gives 1, 256 gives 2, 2^32 gives 5.
    uint8_t n = 1;
    // The n < 8 test comes first, so the shift by 64 bits is never evaluated.
    while (n < 8 && delta > (uint64_t{1} << (8 * n)) - 1) {
        ++n;
    }
    return n;
}

// Appends the record of a call (0), user event (1) or return (2).
void putTimedRecord(ByteWriter& w, int what, uint16_t id, uint64_t delta, bool longForm, uint8_t deltaBytes) {
    // A nonzero deltaBytes from the step forces the width; 0 asks for the smallest that fits.
    const uint8_t n = deltaBytes != 0 ? deltaBytes : smallestDeltaBytes(delta);
    // Only an explicit width can fail here, because a computed width is always 1 to 8.
    if (n < 1 || n > 8) {
        throw std::invalid_argument("a delta takes 1 to 8 bytes");
    }
    // Widths 5 to 8 get a 0xFF prefix and reuse the codes of widths 1 to 4, so code is always 0 to
    // 3. For example, width 6 gives 0xFF and then code 1.
    const bool prefixed = n >= 5;
    const uint8_t code = static_cast<uint8_t>(prefixed ? n - 5 : n - 1);
    if (prefixed) {
        w.putU8(0xFF);
    }
    // For a short call, the first byte is code*32 plus the id's high byte. An id up to 0x1FFF
    // keeps that high byte below 32, so the first byte stays at or below 0x7F. For example, id
    // 0x0123 with code 2 gives 0x41 0x23.
    if (what == 0 && !longForm && id <= 0x1FFF) {
        w.putU8(static_cast<uint8_t>(code * 32 + id / 256)).putU8(static_cast<uint8_t>(id % 256));
    } else if (what == 0) {
        // A long call uses opcodes 0xF4 to 0xF7 followed by the full u16 id.
        w.putU8(static_cast<uint8_t>(0xF4 + code)).putU16(id);
    } else if (what == 1 && !longForm && id <= 0x0FFF) {
        // For a short user event, the first byte is 0x80 + code*16 + id/256. An id up to 0x0FFF
        // keeps this within 0x80 to 0xBF.
        w.putU8(static_cast<uint8_t>(0x80 + code * 16 + id / 256)).putU8(static_cast<uint8_t>(id % 256));
    } else if (what == 1) {
        // A long user event uses opcodes 0xF8 to 0xFB.
        w.putU8(static_cast<uint8_t>(0xF8 + code)).putU16(id);
    } else {
        // A return, and any other value of what, takes opcode 0xF0 to 0xF3 and carries no id.
        w.putU8(static_cast<uint8_t>(0xF0 + code));
    }
    // The delta follows the opcode in exactly n bytes.
    w.putUN(delta, n);
}

// Untimed records have no width code, so short ids get the freed bits: calls up to 0x7FFF (first
// byte 0x00 to 0x7F) and user events up to 0x3FFF (0x80 to 0xBF). The long and return opcodes are
// the timed ones with code 0.
void putUntimedRecord(ByteWriter& w, int what, uint16_t id, bool longForm) {
    if (what == 0 && !longForm && id <= 0x7FFF) {
        w.putU8(static_cast<uint8_t>(id / 256)).putU8(static_cast<uint8_t>(id % 256));
    } else if (what == 0) {
        w.putU8(0xF4).putU16(id);
    } else if (what == 1 && !longForm && id <= 0x3FFF) {
        w.putU8(static_cast<uint8_t>(0x80 + id / 256)).putU8(static_cast<uint8_t>(id % 256));
    } else if (what == 1) {
        w.putU8(0xF8).putU16(id);
    } else {
        w.putU8(0xF0);
    }
}

// ---- the writer's accounting and the summary data ---------------------------

struct StackEntry {
    // One open call on a thread's stack.
    uint16_t functionId;
    // This is the time charged while this frame was on top of its stack.
    int64_t executionTime = 0;
    // This is the frame's own time plus the stack time of each callee, folded in when the callee
    // returns.
    int64_t stackTime = 0;
    // This is the time from which the next interval is charged to this frame. It is set on push,
    // on a callee's return and on a user event.
    int64_t lastEntry = 0;
};

// Holds the totals for one function on one thread.
struct ThreadSummary {
    int64_t executionTime = 0;
    int64_t stackTime = 0;
    uint32_t calls = 0;
    // Starts at the int64 maximum so the first return's execution time replaces it.
    int64_t minimum = std::numeric_limits<int64_t>::max();
    int64_t maximum = 0;
    std::map<uint16_t, uint32_t> called;
    std::map<uint16_t, uint32_t> userEvents;
};

// Replays the script's events on per-thread call stacks. The time between two consecutive events
// goes to the top frame of the thread that had the earlier event, and a frame's totals are stored
// when it returns.
class Summary {
public:
    void call(uint16_t f, uint32_t thread, int64_t time) {
        // The interval since the previous event is charged before the new frame hides the caller.
        // For example, call f at 0, user event at 5, return at 12: 5 is charged at the user event
        // and 7 at the return, so f's execution time is 12.
        charge(time);
        auto& stack = stackOf(thread);
        if (!stack.empty()) {
            // The caller-to-callee count is kept per caller and per thread.
            ++_functions[stack.back().functionId][thread].called[f];
        }
        stack.push_back(StackEntry{f, 0, 0, time});
        ++_functions[f][thread].calls;
        _previousThread = thread;
    }
    // False when the thread has no open call (the return is not accounted).
    bool ret(uint32_t thread, int64_t time) {
        auto& stack = stackOf(thread);
        // Nothing is charged and _previousThread stays unchanged, so the interval is taken at the
        // next event, measured from the unchanged lastEntry.
        if (stack.empty()) {
            return false;
        }
        charge(time);
        const StackEntry e = stack.back();
        ThreadSummary& ts = _functions[e.functionId][thread];
        ts.executionTime = add(ts.executionTime, e.executionTime);
        ts.stackTime = add(ts.stackTime, e.stackTime);
        // Minimum and maximum are taken over the execution times of single calls.
        ts.minimum = std::min(ts.minimum, e.executionTime);
        ts.maximum = std::max(ts.maximum, e.executionTime);
        stack.pop_back();
        if (!stack.empty()) {
            // The caller is charged again only from this return on, not for the time the callee
            // ran.
            stack.back().lastEntry = time;
            // This makes the caller's stack time include the whole subtree below it.
            stack.back().stackTime = add(stack.back().stackTime, e.stackTime);
        }
        _previousThread = thread;
        return true;
    }
    void user(uint16_t u, uint32_t thread, int64_t time) {
        charge(time);
        auto& stack = stackOf(thread);
        // A user event on a thread with no open call is charged but counted for no function.
        if (!stack.empty()) {
            stack.back().lastEntry = time;
            ++_functions[stack.back().functionId][thread].userEvents[u];
        }
        _previousThread = thread;
    }
    void programEnd(int64_t time) {
        for (uint32_t thread = 1; thread <= _stacks.size(); ++thread) {
            // Pops every open frame at the same time; ret returns false once the stack is empty.
            while (ret(thread, time)) {}
        }
    }

    // May grow _stacks to reach this thread.
    size_t depth(uint32_t thread) { return stackOf(thread).size(); }
    // The stacks of threads 1..n as function ids, outermost first.
    std::vector<std::vector<uint16_t>> stackIds() const {
        // There is one vector for every thread slot up to the highest thread seen, and threads
        // without open calls give empty vectors.
        std::vector<std::vector<uint16_t>> out;
        for (const auto& stack : _stacks) {
            std::vector<uint16_t> ids;
            for (const auto& e : stack) {
                ids.push_back(e.functionId);
            }
            out.push_back(ids);
        }
        return out;
    }
    const std::map<uint16_t, std::map<uint32_t, ThreadSummary>>& functions() const { return _functions; }

private:
    std::vector<StackEntry>& stackOf(uint32_t thread) {
        // Threads are numbered from 1. Any thread number grows the vector to that size, so gaps
        // get empty stacks.
        if (_stacks.size() < thread) {
            _stacks.resize(thread);
        }
        return _stacks[thread - 1];
    }
    void charge(int64_t time) {
        // 0 means no event yet, so the first event charges nothing.
        if (_previousThread == 0) {
            return;
        }
        auto& stack = stackOf(_previousThread);
        if (!stack.empty()) {
            // The interval is on the clock the caller passes in, which for the script is the
            // adjusted clock.
            const int64_t interval = sub(time, stack.back().lastEntry);
            stack.back().executionTime = add(stack.back().executionTime, interval);
            stack.back().stackTime = add(stack.back().stackTime, interval);
        }
    }

    std::vector<std::vector<StackEntry>> _stacks;  // index: thread - 1
    // Keyed by function id, then by thread. These maps are ordered, so tsum writes threads in
    // ascending order.
    std::map<uint16_t, std::map<uint32_t, ThreadSummary>> _functions;
    uint32_t _previousThread = 0;
};

// Everything the script determines.
struct ScriptResult {
    std::vector<uint8_t> trace;
    // Each offset is relative to the start of the TRACE section, not the file, and there is one
    // per script step.
    std::vector<uint32_t> recordOffsets;
    // Counts calls, returns and user events only.
    uint32_t events = 0;
    uint32_t userEventsInTrace = 0;
    uint32_t monitorCalls = 0;
    uint32_t returnsAfterReturns = 0;
    uint32_t userEventsAfterReturns = 0;
    // The raw clock is the sum of all deltas.
    int64_t clock = 0;
    // The adjusted clock is the raw clock less the logging overhead and less the time inside the
    // monitor.
    int64_t adjustedClock = 0;
    uint32_t loggingOverhead = 0;
    uint32_t monitorOverhead = 0;
    std::set<uint32_t> threadsWithEvents;
    uint32_t maxThreadNumber = 0;
    // The depth is capped to u16 when stored.
    std::map<uint32_t, uint16_t> maxDepth;
    std::set<uint16_t> calledFunctions;
    std::vector<ComposedCheckpoint> checkpoints;
    Summary summary;
};

// traceOffset is the file offset of the TRACE section and is used only for checkpoint offsets.
ScriptResult runScript(const TraceDescription& d, uint32_t traceOffset) {
    ScriptResult r;
    ByteWriter w;
    // Only kReturn is tested. Marker pairs and raw bytes leave the value unchanged, so they do not
    // break a run of returns.
    enum Previous { kNone, kCall, kReturn, kUser, kOther } previous = kNone;
    // Events belong to thread 1 until the first switch step.
    uint32_t thread = 1;
    // The first checkpoint sits at the start of the trace with both clocks at 0 and no stacks.
    r.checkpoints.push_back(ComposedCheckpoint{0, 0, traceOffset, 1, {}});

    // The clocks after a record with a delta; overhead taken off the adjusted one.
    auto advance = [&](uint64_t raw, uint16_t overhead, bool adjust) {
        // In an untimed trace every delta counts as 0, so both clocks stay at 0.
        const int64_t delta = d.timed ? static_cast<int64_t>(raw) : 0;
        r.clock = add(r.clock, delta);
        if (adjust) {
            // The overhead is capped at the delta so the adjusted clock never loses more than the
            // record added. For delta 3 and overhead 5, nothing is added and 3 goes to
            // loggingOverhead. For delta 10 and overhead 4, 6 is added.
            const int64_t taken = std::min<int64_t>(overhead, delta);
            r.adjustedClock = add(r.adjustedClock, sub(delta, taken));
            r.loggingOverhead += static_cast<uint32_t>(taken);
        }
    };
    // After every call, return and user event.
    auto counted = [&] {
        r.threadsWithEvents.insert(thread);
        r.maxThreadNumber = std::max(r.maxThreadNumber, thread);
        ++r.events;
        // A checkpoint is taken after the 1024th, 2048th and later events. Its offset points just
        // past that event's record, and its stacks already include the event.
        if (r.events % kEventsPerCheckpoint == 0) {
            r.checkpoints.push_back(ComposedCheckpoint{
                r.clock, r.adjustedClock, traceOffset + static_cast<uint32_t>(w.size()), thread, r.summary.stackIds()});
        }
    };
    // Untimed records ignore delta and deltaBytes.
    auto put = [&](int what, uint16_t id, uint64_t delta, const TraceStep& s) {
        if (d.timed) {
            putTimedRecord(w, what, id, delta, s.longForm, s.deltaBytes);
        } else {
            putUntimedRecord(w, what, id, s.longForm);
        }
    };

    for (const TraceStep& s : d.script) {
        // The offset is taken before the step's bytes, so a step that writes nothing shares it
        // with the next step.
        r.recordOffsets.push_back(static_cast<uint32_t>(w.size()));
        switch (s.kind) {
            case TraceStep::kCall:
                put(0, s.id, s.delta, s);
                advance(s.delta, d.callOverhead, true);
                // The summary runs on the adjusted clock, so overhead stays out of function times.
                r.summary.call(s.id, thread, r.adjustedClock);
                r.calledFunctions.insert(s.id);
                // Measured after the push, so depth counts the new frame.
                r.maxDepth[thread] =
                    static_cast<uint16_t>(std::max<size_t>(r.maxDepth[thread], r.summary.depth(thread)));
                counted();
                previous = kCall;
                break;
            case TraceStep::kReturn:
                put(2, 0, s.delta, s);
                advance(s.delta, d.returnOverhead, true);
                if (previous == kReturn) {
                    ++r.returnsAfterReturns;
                }
                // A return with no open call is still written and counted as an event; only the
                // summary skips it.
                r.summary.ret(thread, r.adjustedClock);
                counted();
                previous = kReturn;
                break;
            case TraceStep::kUserEvent:
                put(1, s.id, s.delta, s);
                advance(s.delta, d.userEventOverhead, true);
                ++r.userEventsInTrace;
                if (previous == kReturn) {
                    ++r.userEventsAfterReturns;
                }
                r.summary.user(s.id, thread, r.adjustedClock);
                counted();
                previous = kUser;
                break;
            case TraceStep::kMarkerPair: {
                // A fresh step, so only the delta width is taken from s; longForm is not taken
                // from s.
                TraceStep marker;
                marker.deltaBytes = s.deltaBytes;
                put(1, 0, s.delta, marker);
                // Both markers are user events with id 0, but neither counts as an event or user
                // event. The first delta advances both clocks with no overhead taken.
                advance(s.delta, 0, true);
                put(1, 0, s.secondDelta, marker);
                // The second delta, the time in the monitor, advances only the raw clock. It is
                // not logging overhead, and it is summed separately below.
                advance(s.secondDelta, 0, false);
                r.monitorOverhead += static_cast<uint32_t>(d.timed ? s.secondDelta : 0);
                ++r.monitorCalls;
                break;
            }
            case TraceStep::kThreadSwitch:
                // The thread number is stored as thread-1 in one byte. No delta is written, and
                // the event is not counted.
                w.putU8(0xE0).putU8(static_cast<uint8_t>(s.thread - 1));
                thread = s.thread;
                previous = kOther;
                break;
            case TraceStep::kThreadCreate:
                // Announces a thread without making it current.
                w.putU8(0xE8).putU8(static_cast<uint8_t>(s.thread - 1)).putU32(s.stackPointer).putU32(s.stackSize);
                previous = kOther;
                break;
            // Raw bytes are written as given, with no effect on any count, clock or on previous.
            case TraceStep::kRawBytes: w.putBytes(s.raw); break;
        }
    }
    // Open calls are closed at the adjusted clock plus programEndDelta. r.clock is not advanced,
    // so TINFO's end ticks stay at the last event.
    r.summary.programEnd(add(r.adjustedClock, d.timed ? static_cast<int64_t>(d.programEndDelta) : 0));
    r.trace = w.take();
    return r;
}

// ---- sections ------------------------------------------------------------------

void putFixed(ByteWriter& w, const std::string& text, size_t n) { w.putFixedChars(text, n); }

// Builds a fixed part of 230 bytes, then the optional 256 bytes, then one u16 maximum depth for
// each thread 1 to maxThreadNumber.
std::vector<uint8_t> tinfo(const TraceDescription& d, const ScriptResult& r) {
    ByteWriter w;
    size_t functions = 0;
    size_t compileUnits = 0;
    size_t modulesWithEvents = 0;
    for (const auto& m : d.modules) {
        functions += m.functions.size();
        compileUnits += m.compileUnits.size();
        // A module counts as having events only if one of its function ids was called; user events
        // do not count.
        const bool withEvents = std::any_of(m.functions.begin(), m.functions.end(), [&r](const TraceFunctionSpec& f) {
            return r.calledFunctions.count(f.id) != 0;
        });
        modulesWithEvents += withEvents ? 1 : 0;
    }
    putFixed(w, d.date, 8);                                       // 0 date
    putFixed(w, d.time, 8);                                       // 8 time
    w.putU16(static_cast<uint16_t>(d.modules.size()));            // 16
    w.putU16(static_cast<uint16_t>(modulesWithEvents));           // 18
    w.putU16(static_cast<uint16_t>(functions));                   // 20
    w.putU16(static_cast<uint16_t>(d.classes.size()));            // 22
    w.putU16(static_cast<uint16_t>(compileUnits));                // 24
    w.putU16(static_cast<uint16_t>(d.userEvents.size()));         // 26
    w.putU16(0);                                                  // 28 not used
    w.putU16(static_cast<uint16_t>(r.threadsWithEvents.size()));  // 30
    w.putU16(static_cast<uint16_t>(r.maxThreadNumber));           // 32
    // The value is -1 when events carry deltas.
    w.putI16(d.timed ? -1 : 0);                                   // 34
    w.putU32(r.events);                                           // 36
    w.putU32(r.userEventsInTrace);                                // 40
    w.putU32(r.monitorCalls);                                     // 44
    w.putU32(r.returnsAfterReturns);                              // 48
    w.putU32(r.userEventsAfterReturns);                           // 52
    w.putU32(0);                                                  // 56 ticks at first event
    // Both end ticks are the raw clock, so overhead is included.
    w.putI64(r.clock);                                            // 60 ticks at last event
    w.putI64(r.clock);                                            // 68 ticks at program end
    w.putU32(r.loggingOverhead);                                  // 76
    w.putU32(r.monitorOverhead);                                  // 80
    w.putU32(0).putU32(0);                                        // 84, 88 not used
    w.putU16(d.callOverhead).putU16(d.returnOverhead);            // 92, 94
    w.putU16(d.callOverhead).putU16(d.returnOverhead);            // 96, 98 library call, return
    w.putU16(0).putU16(d.userEventOverhead).putU16(0);            // 100, 102, 104
    // Cutting the comment to 63 characters leaves at least one of the 64 bytes free of text.
    putFixed(w, d.comment.substr(0, 63), 64);                     // 106 comment
    w.putZeros(36);                                               // 170 not used
    w.putI64(d.clockFrequency);                                   // 206
    w.putU8(d.softwarePlatform);                                  // 214
    w.putZeros(15);                                               // 215 reserved
    // 215 + 15 must end at 230. A change to any field width above shifts this sum and throws.
    if (w.size() != 230) {
        throw std::logic_error("TINFO fixed part is not 230 bytes");
    }
    if (d.withVSKData) {
        w.bytes().insert(w.bytes().end(), 256, 0x5A);
    }
    // A thread that had events but never a call has no depth entry and writes 0.
    for (uint32_t t = 1; t <= r.maxThreadNumber; ++t) {
        const auto it = r.maxDepth.find(t);
        w.putU16(it == r.maxDepth.end() ? 0 : it->second);
    }
    return w.take();
}

// Each module record starts with its own length, counting the 4 length bytes themselves.
std::vector<uint8_t> tprocs(const TraceDescription& d) {
    ByteWriter w;
    for (const auto& m : d.modules) {
        const size_t start = w.size();
        w.putU32(0);  // length, patched below
        w.putU16(m.id);
        w.putU16(static_cast<uint16_t>(m.functions.size()));
        putFixed(w, m.date, 8);
        putFixed(w, m.time, 8);
        // An explicit flags value wins; otherwise the flags are 0x80, plus 0x20 when the module
        // has functions.
        w.putU8(m.flags ? *m.flags : static_cast<uint8_t>(0x80 | (m.functions.empty() ? 0 : 0x20)));
        w.putU16(static_cast<uint16_t>(m.name.size()));
        w.putChars(m.name).putU8(0);
        for (const auto& f : m.functions) {
            w.putU16(f.id).putU32(f.flags).putU32(f.size).putU32(f.address);
            w.putU16(f.classId).putU16(f.sourceFileId).putU32(f.lineNumber).putU32(f.maxCallTimeEventNumber);
            w.putU16(static_cast<uint16_t>(f.name.size()));
            w.putChars(f.name).putU8(0);
            // Flag 0x800 adds 8 bytes of segment id and segment offset.
            if (f.flags & 0x800) {
                w.putU32(f.segmentId).putU32(f.segmentOffset);
            }
        }
        w.patchU32(start, static_cast<uint32_t>(w.size() - start));
    }
    return w.take();
}

std::vector<uint8_t> tuser(const TraceDescription& d) {
    ByteWriter w;
    for (const auto& text : d.userEvents) {
        // The length excludes the terminating 0 byte.
        w.putU16(static_cast<uint16_t>(text.size())).putChars(text).putU8(0);
    }
    return w.take();
}

// Writes per module its id and unit count. Each unit then has its id, its function count, its name
// ending in 0 with no length prefix, and its function ids.
std::vector<uint8_t> tcunit(const TraceDescription& d) {
    ByteWriter w;
    for (const auto& m : d.modules) {
        w.putU16(m.id).putU16(static_cast<uint16_t>(m.compileUnits.size()));
        for (const auto& cu : m.compileUnits) {
            w.putU16(cu.id).putU16(static_cast<uint16_t>(cu.functionIds.size()));
            w.putChars(cu.name).putU8(0);
            for (uint16_t f : cu.functionIds) {
                w.putU16(f);
            }
        }
    }
    return w.take();
}

std::vector<uint8_t> tclass(const TraceDescription& d) {
    ByteWriter w;
    for (const auto& c : d.classes) {
        w.putU16(c.id).putU32(c.size);
        w.putU16(static_cast<uint16_t>(c.parents.size())).putU16(static_cast<uint16_t>(c.contained.size()));
        w.putU16(c.sourceFileId).putU32(c.lineNumber).putU16(static_cast<uint16_t>(c.name.size()));
        w.putChars(c.name).putU8(0);
        // All parent relations are written before all contained ones, 10 bytes each.
        for (const auto* list : {&c.parents, &c.contained}) {
            for (const auto& rel : *list) {
                w.putU16(rel.classId).putU32(rel.flags).putU32(rel.offset);
            }
        }
    }
    return w.take();
}

std::vector<uint8_t> tcheck(const TraceDescription& d, const ScriptResult& r) {
    ByteWriter w;
    if (!d.writeCheckpoints) {
        // When checkpoints are off the section is empty, but it still gets a table entry with
        // length 0.
        return {};
    }
    w.putU32(static_cast<uint32_t>(r.checkpoints.size()));
    for (const auto& cp : r.checkpoints) {
        const size_t start = w.size();
        // The size at +4 is patched below to the whole record, including these 8 bytes.
        w.putU32(0).putU32(0);  // not used, size (patched)
        w.putI64(cp.clock).putI64(cp.adjustedClock).putU32(cp.offset).putU32(cp.threadNumber);
        // The stack count is followed by all depths, then all function ids in the same thread
        // order.
        w.putU32(static_cast<uint32_t>(cp.stacks.size()));
        for (const auto& stack : cp.stacks) {
            w.putU16(static_cast<uint16_t>(stack.size()));
        }
        for (const auto& stack : cp.stacks) {
            for (uint16_t f : stack) {
                w.putU16(f);
            }
        }
        w.patchU32(start + 4, static_cast<uint32_t>(w.size() - start));
    }
    return w.take();
}

std::vector<uint8_t> tsum(const TraceDescription& d, const ScriptResult& r) {
    ByteWriter w;
    if (!d.writeSummary) {
        return {};
    }
    // runScript has already called programEnd, so every frame has returned and each entry's
    // minimum is a real time.
    const auto& functions = r.summary.functions();
    for (const auto& m : d.modules) {
        w.putU32(m.id).putU32(static_cast<uint32_t>(m.functions.size()));
        std::vector<const TraceFunctionSpec*> sorted;
        for (const auto& f : m.functions) {
            sorted.push_back(&f);
        }
        // Sorts pointers so functions are written by id without reordering the description.
        std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->id < b->id; });
        for (const TraceFunctionSpec* f : sorted) {
            const auto it = functions.find(f->id);
            // A nonzero summaryId replaces the id written, but the lookup still uses the id.
            w.putU32(f->summaryId != 0 ? f->summaryId : f->id);
            w.putU32(it == functions.end() ? 0 : static_cast<uint32_t>(it->second.size()));
            // A function that was never called writes a thread count of 0 and no thread data.
            if (it == functions.end()) {
                continue;
            }
            for (const auto& [thread, ts] : it->second) {
                // The thread is written 0-based.
                w.putU32(thread - 1).putI64(ts.executionTime).putI64(ts.stackTime).putU32(ts.calls);
                w.putU32(static_cast<uint32_t>(ts.minimum)).putU32(static_cast<uint32_t>(ts.maximum));
                w.putU32(static_cast<uint32_t>(ts.called.size())).putU32(static_cast<uint32_t>(ts.userEvents.size()));
                for (const auto& [callee, n] : ts.called) {
                    w.putU32(callee).putU32(n);
                }
                for (const auto& [u, n] : ts.userEvents) {
                    w.putU32(u).putU32(n);
                }
            }
        }
    }
    // The count of file-access summaries is always 0.
    w.putU32(0);  // file-access summaries
    return w.take();
}

std::vector<uint8_t> tsrcfile(const TraceDescription& d) {
    ByteWriter w;
    for (const auto& s : d.sourceFiles) {
        w.putU16(s.id).putU16(static_cast<uint16_t>(s.name.size())).putChars(s.name).putU8(0);
    }
    return w.take();
}

std::vector<uint8_t> tnotes(const TraceDescription& d) {
    ByteWriter w;
    for (const auto& n : d.notes) {
        // The event number is stored 0-based.
        w.putU32(n.eventNumber - 1).putU8(static_cast<uint8_t>(n.text.size())).putChars(n.text).putU8(0);
    }
    return w.take();
}

// Returns the first section with this name or throws out_of_range.
size_t indexOf(const std::vector<ComposedSection>& sections, std::string_view name) {
    for (size_t i = 0; i < sections.size(); ++i) {
        if (sections[i].name == name) {
            return i;
        }
    }
    throw std::out_of_range("no section " + std::string(name));
}

}  // namespace

// ---- steps ---------------------------------------------------------------------

TraceStep TraceStep::call(uint16_t functionId, uint64_t delta) {
    // Fields not named keep their defaults.
    return {.kind = kCall, .id = functionId, .delta = delta};
}
TraceStep TraceStep::ret(uint64_t delta) { return {.kind = kReturn, .delta = delta}; }
TraceStep TraceStep::user(uint16_t userEventId, uint64_t delta) {
    return {.kind = kUserEvent, .id = userEventId, .delta = delta};
}
TraceStep TraceStep::markers(uint64_t beforeMonitor, uint64_t inMonitor) {
    return {.kind = kMarkerPair, .delta = beforeMonitor, .secondDelta = inMonitor};
}
TraceStep TraceStep::switchTo(uint32_t thread) { return {.kind = kThreadSwitch, .thread = thread}; }
TraceStep TraceStep::create(uint32_t thread, uint32_t stackPointer, uint32_t stackSize) {
    return {.kind = kThreadCreate, .thread = thread, .stackPointer = stackPointer, .stackSize = stackSize};
}
TraceStep TraceStep::rawBytes(std::vector<uint8_t> bytes) { return {.kind = kRawBytes, .raw = std::move(bytes)}; }

// ---- composing -----------------------------------------------------------------

ComposedTrace composeTrace(const TraceDescription& d) {
    // There are ten built-in sections plus the extras.
    const uint32_t entries = static_cast<uint32_t>(10 + d.extraSections.size());
    // With no extras this is 30 + 10*16 = 190, which is where the TRACE bytes begin.
    const uint32_t traceOffset = kHeaderBytes + entries * kEntryBytes;
    // The script runs first because TINFO, TCHECK and TSUM need its results, and checkpoint
    // offsets need traceOffset.
    ScriptResult r = runScript(d, traceOffset);

    // Section contents in file order; the table lists them in table order.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> body;
    // This is file order: TRACE directly after the table, then TINFO and the others, extras, and
    // TNOTES last.
    body.emplace_back("TRACE", std::move(r.trace));
    body.emplace_back("TINFO", tinfo(d, r));
    body.emplace_back("TPROCS", tprocs(d));
    body.emplace_back("TUSER", tuser(d));
    body.emplace_back("TCUNIT", tcunit(d));
    body.emplace_back("TCLASS", tclass(d));
    body.emplace_back("TCHECK", tcheck(d, r));
    body.emplace_back("TSUM", tsum(d, r));
    body.emplace_back("TSRCFILE", tsrcfile(d));
    for (const auto& extra : d.extraSections) {
        body.emplace_back(extra.name, extra.bytes);
    }
    body.emplace_back("TNOTES", tnotes(d));

    ComposedTrace out;
    std::map<std::string, ComposedSection> placed;
    // Offsets are assigned in file order from the end of the table.
    uint32_t at = traceOffset;
    for (const auto& [name, bytes] : body) {
        placed[name] = ComposedSection{name, at, static_cast<uint32_t>(bytes.size())};
        at += static_cast<uint32_t>(bytes.size());
    }
    // The table order differs from file order: TINFO is listed first and TRACE second.
    for (const char* name : {"TINFO", "TRACE", "TPROCS", "TUSER", "TCUNIT", "TCLASS", "TCHECK", "TSUM", "TSRCFILE"}) {
        out.sections.push_back(placed[name]);
    }
    for (const auto& extra : d.extraSections) {
        out.sections.push_back(placed[extra.name]);
    }
    out.sections.push_back(placed["TNOTES"]);

    ByteWriter w;
    w.putU32(d.magicNumber);
    for (int16_t part : d.version) {
        w.putI16(part);
    }
    // The 14 zero bytes complete the 30-byte header.
    w.putU16(static_cast<uint16_t>(entries)).putU16(d.headerFlags).putZeros(14);
    for (const auto& s : out.sections) {
        w.putFixedChars(s.name, 8).putU32(s.offset).putU32(s.length);
    }
    // The bodies go out in the same order their offsets were assigned, so the table matches the
    // bytes.
    for (const auto& part : body) {
        w.putBytes(part.second);
    }
    out.bytes = w.take();
    out.numberOfEvents = r.events;
    out.checkpoints = std::move(r.checkpoints);
    out.recordOffsets = std::move(r.recordOffsets);
    return out;
}

// Traces are joined end to end; each one's offsets stay relative to its own first byte.
std::vector<uint8_t> concatenate(const std::vector<ComposedTrace>& traces) {
    std::vector<uint8_t> out;
    for (const auto& t : traces) {
        out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    }
    return out;
}

// ---- access and damage ------------------------------------------------------

const ComposedSection& ComposedTrace::section(std::string_view name) const { return sections[indexOf(sections, name)]; }

std::vector<uint8_t> ComposedTrace::sectionBytes(std::string_view name) const {
    const ComposedSection& s = section(name);
    // offset is checked first so bytes.size() - offset cannot wrap below zero.
    if (s.offset > bytes.size() || bytes.size() - s.offset < s.length) {
        throw std::out_of_range("section " + std::string(name) + " runs past the end of the file");
    }
    const auto begin = bytes.begin() + s.offset;
    return std::vector<uint8_t>(begin, begin + s.length);
}

void ComposedTrace::patchU8(std::string_view name, uint32_t offset, uint8_t value) {
    // The offset is relative to the section as recorded in sections, which setSectionEntry may
    // have moved.
    platform::bytes::storeU8(std::span<uint8_t>(bytes), size_t{section(name).offset} + offset, value);
}
void ComposedTrace::patchU16(std::string_view name, uint32_t offset, uint16_t value) {
    platform::bytes::storeU16(std::span<uint8_t>(bytes), size_t{section(name).offset} + offset, value);
}
void ComposedTrace::patchU32(std::string_view name, uint32_t offset, uint32_t value) {
    platform::bytes::storeU32(std::span<uint8_t>(bytes), size_t{section(name).offset} + offset, value);
}
void ComposedTrace::patchU64(std::string_view name, uint32_t offset, uint64_t value) {
    platform::bytes::storeU64(std::span<uint8_t>(bytes), size_t{section(name).offset} + offset, value);
}

ComposedTrace& ComposedTrace::setMagicNumber(uint32_t magic) {
    // Only the bytes change; the magic number is at byte 0.
    platform::bytes::storeU32(std::span<uint8_t>(bytes), 0, magic);
    return *this;
}

ComposedTrace& ComposedTrace::setVersionNumber(int16_t versionNumber) {
    // Overwrites the first version part, at byte 4.
    platform::bytes::storeI16(std::span<uint8_t>(bytes), 4, versionNumber);
    return *this;
}

ComposedTrace& ComposedTrace::setSectionCount(uint16_t count) {
    // Only the header value changes; the sections records and the table stay as they are.
    platform::bytes::storeU16(std::span<uint8_t>(bytes), 12, count);
    return *this;
}

ComposedTrace& ComposedTrace::stallSectionTable() {
    // Zeroes each entry's offset and length in the bytes and in the records. Later patches and
    // section lookups then resolve to offset 0.
    for (auto& s : sections) {
        setSectionEntry(s.name, 0, 0);
    }
    return *this;
}

ComposedTrace& ComposedTrace::setSectionEntry(std::string_view name, uint32_t offset, uint32_t length) {
    const size_t i = indexOf(sections, name);
    // An entry's index in sections is its position in the table, since the table was written from
    // sections in order.
    const size_t entry = kHeaderBytes + i * kEntryBytes;
    platform::bytes::storeU32(std::span<uint8_t>(bytes), entry + 8, offset);
    platform::bytes::storeU32(std::span<uint8_t>(bytes), entry + 12, length);
    // The records follow the bytes so later lookups use the new values.
    sections[i].offset = offset;
    sections[i].length = length;
    return *this;
}

ComposedTrace& ComposedTrace::truncateInSection(std::string_view name, uint32_t keep) {
    const ComposedSection& s = section(name);
    if (keep > s.length) {
        throw std::invalid_argument("truncateInSection: keep is past the section");
    }
    // Drops everything after keep bytes of the section, including every later section. The records
    // are not changed.
    bytes.resize(size_t{s.offset} + keep);
    return *this;
}

ComposedTrace& ComposedTrace::lengthPastEnd(std::string_view name, uint32_t beyond) {
    const ComposedSection& s = section(name);
    // The new length makes the section claim beyond bytes past the end of the file. For a
    // 1000-byte file and a section at 900, beyond 5 gives 105.
    const uint64_t length = bytes.size() - s.offset + uint64_t{beyond};
    return setSectionEntry(name, s.offset, static_cast<uint32_t>(length));
}

// ---- files ---------------------------------------------------------------------

void writeTraceFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Writes over any existing file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The stream is checked after close, so a failure to open, write or flush all throw.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::vector<uint8_t> readTraceFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    // Reads every byte to the end of the file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
