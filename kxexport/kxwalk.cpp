// The walk over the events of every logical trace file (the tools' walk,
// kxtools/tracewalk.hpp, whose clock it charges as it says: every event is
// read, the choice of threads and functions asked of each), feeding the
// timeline and the tree of call paths.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "kxexport.hpp"
#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "kxnb09/names.hpp"
#include "kxpictures.hpp"
#include "kxprogress.hpp"
#include "kxsection.hpp"
#include "kxtext.hpp"
#include "kxtrcfil.hpp"
#include "tracewalk.hpp"

namespace kxexport {

namespace {

constexpr uint32_t kProgressEvery = 0xFFFF;  // events between two looks at the progress
// A frame's node: the thread's own frame, made when a call first needs it.
constexpr uint32_t kThreadFrame = PathTree::kNone - 1;
constexpr uint64_t kNoTime = UINT64_MAX;
// Ended calls a thread keeps back at most (see Walk::ended).
constexpr size_t kMaxHeld = 4096;
// Events of one tick held at most before their times are placed (see
// Walk::placeTick).
constexpr size_t kMaxTick = 4096;

struct FunctionInfo {
    uint32_t name = 0;  // in the path tree
    FrameKind kind = FrameKind::kFunction;
    bool described = false;
    bool listed = false;  // its details are in the timeline's metadata
    std::string slice;    // the timeline's "X" event from its name on
};

// One open call.
struct Frame {
    uint16_t function = 0;
    bool visible = false;          // the selection keeps it and it is within the depth
    bool drawn = false;            // it is a slice of the timeline
    uint32_t depth = 0;            // shown frames from the thread down, itself included
    uint32_t node = kThreadFrame;  // where its time goes and its callees hang
    bool placed = false;           // its start is placed, not measured
    uint64_t begin = 0;            // drawn: its start, a point of the timeline's grid
    uint64_t outer = kNoTime;      // the start of the nearest drawn call below it
    size_t heldFrom = 0;           // the thread's held calls when it began
};

// An ended call of the timeline not written yet.
struct Held {
    uint64_t begin = 0;  // grid points
    uint64_t end = 0;
    uint16_t function = 0;
};

// A counted event of the tick being read, before its time is placed.
struct TickEvent {
    kxSectionEvent::Kind kind = kxSectionEvent::kCall;
    int32_t thread = 0;
    uint16_t function = 0;  // a call's
    bool shown = true;      // the selection keeps it
    uint32_t number = 0;    // the event's number
    uint32_t text = 0;      // a user event's, when the timeline draws it: in Walk::_tickTexts (see take)
};

struct ThreadState {
    std::vector<Frame> stack;
    std::vector<Held> held;
    uint32_t root = PathTree::kNone;
    bool named = false;
    uint64_t free = 0;    // the least grid point the thread's next event may take
    uint32_t inTick = 0;  // its events in the tick being placed
    uint32_t placedInTick = 0;
    bool seen = false;  // it has events (in Reach::threads)
};

std::string baseName(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string member(const std::string& key, const std::string& value) {
    return jsonString(key) + ":" + jsonString(value);
}

class Walk {
public:
    Walk(const Options& theOptions, Timeline* theTimeline, PathTree* thePaths, kxProgress* theProgress,
         ExportResult& theResult)
        : _options(theOptions),
          _timeline(theTimeline),
          _paths(thePaths),
          _progress(theProgress),
          _result(theResult),
          _unknownName(kxMessage(kMessageUnknownFunction).asString()),
          _noClassName(kxMessage(kMessageSummaryNoClass).asString()) {}

    void file(kxTraceFile& theTrace, uint32_t theIndex, uint32_t theCount);

    // Metadata of the timeline, in the order found: keys and JSON values.
    std::vector<std::pair<std::string, std::string>> otherData;
    std::vector<uint64_t> frequencies{0};
    kxtools::Reach reach;

private:
    void startFile(kxTraceFile& theTrace, uint32_t theIndex, uint32_t theCount);
    void describeFunctions();
    void walkEvents();
    bool walkEvents(kxEventSectionReader& theReader);
    TickEvent tickEvent(const kxEventSectionReader& theReader, const kxSectionEvent& e);
    // A user event's text, kept until take() holds its event in the tick
    // (after the tick before it was placed, which forgets that tick's texts).
    uint32_t tickText(const std::string& theText) {
        _nextText = theText;
        return kNextText;
    }
    // A counted event's thread seen and its clock; false when the clock is
    // past the window (see beyondWindow).
    bool arrive(int32_t theThread, uint32_t theCounted, uint64_t theTicks, uint64_t& theClock) {
        theClock = _timed ? saturatingAdd(_tick.empty() ? _clock : _tickClock, theTicks) : theCounted;
        if (_threads[static_cast<size_t>(theThread)].seen && theClock <= _to) return true;
        return !beyondWindow(theThread, theClock);
    }
    bool beyondWindow(int32_t theThread, uint64_t theClock);
    void endFile(int32_t theLastThread);

    std::string functionName(uint16_t theFunction) const { return kxtools::functionName(*_trace, theFunction); }
    // A function's frame in the path tree: a clone's is its function's with
    // -fold-clones.
    std::string frameName(const std::string& theName) const {
        return _options.foldClones ? kxnb09::cloneParent(theName) : theName;
    }
    const FunctionInfo& eventsOf(uint16_t theFunction);
    void describeOnce(uint16_t theFunction);
    FunctionInfo& info(uint16_t theFunction) {
        if (theFunction < _functions.size() && _functions[theFunction].described) return _functions[theFunction];
        return undescribed(theFunction);
    }
    FunctionInfo& undescribed(uint16_t theFunction);
    uint32_t threadRoot(ThreadState& theThread, int32_t theNumber);
    void nameThread(ThreadState& theThread, int32_t theNumber);
    void charge(int32_t theThread, uint64_t from, uint64_t to);
    void openWindow();
    void draw(ThreadState& theThread, int32_t theNumber, Frame& theFrame, uint64_t theBegin);
    void take(TickEvent theEvent, uint64_t theClock);
    void placeTick();
    void place(const TickEvent& e, uint64_t start, uint64_t spread);
    void replay(const TickEvent& theEvent);
    void call(int32_t theThread, uint16_t theFunction, bool theShown);
    void returned(int32_t theThread);
    void ended(int32_t theThread, const Frame& theFrame, uint64_t theEnd);
    void write(int32_t theThread, const Held& theCall);
    void writeHeld(int32_t theThread, size_t from);
    void instant(int32_t theThread, const std::string& theNameJson, const char* theCategory,
                 const std::string& theArgs);
    void closeAll();
    uint64_t ns(uint64_t ticks) const { return _scale.nanoseconds(ticks); }
    bool threadShown(int32_t theThread) const { return _choices.threadChosen[static_cast<size_t>(theThread)] != 0; }

    const Options& _options;
    Timeline* _timeline;
    PathTree* _paths;
    kxProgress* _progress;
    ExportResult& _result;
    const std::string _unknownName;
    const std::string _noClassName;

    // The logical file being walked.
    kxTraceFile* _trace = nullptr;
    uint32_t _pid = 0;
    std::string _label;  // "trace file #2: " in a joined trace
    uint32_t _fileNode = 0;
    kxtools::FileChoices _choices;
    bool _timed = true;
    TickScale _scale{1};
    uint64_t _from = 0;
    uint64_t _to = UINT64_MAX;
    bool _windowOpen = true;
    uint64_t _clock = 0;
    int32_t _previous = 0;  // the thread of the last counted event
    // The counted events of one tick of the clock, held until the tick ends
    // (or kMaxTick of them), and the time of the event being replayed: a
    // grid point, and whether it is placed rather than measured.
    std::vector<TickEvent> _tick;
    std::vector<std::string> _tickTexts;               // the user events' of the tick
    static constexpr uint32_t kNextText = UINT32_MAX;  // a TickEvent's text still in _nextText
    std::string _nextText;
    uint64_t _tickClock = 0;
    uint64_t _point = 0;
    bool _placed = false;
    const kxNotesSection::NoteTable* _notes = nullptr;
    kxNotesSection::NoteTable::const_iterator _nextNote;
    uint64_t _charged = 0;  // ticks charged to a call on any thread, the window and the choices aside
    std::vector<FunctionInfo> _functions;
    std::unordered_map<uint16_t, const std::string*> _unitOf;
    std::string _details;               // the drawn functions' details, JSON objects
    std::vector<ThreadState> _threads;  // index = thread number
};

FunctionInfo& Walk::undescribed(uint16_t theFunction) {
    if (theFunction >= _functions.size()) _functions.resize(size_t{theFunction} + 1);
    FunctionInfo& f = _functions[theFunction];
    if (!f.described) {
        // A function the table lacks (the cursor found it, so this does not
        // happen): named by its id.
        f.described = true;
        if (_paths)
            f.name = _paths->nameIndex(frameName(functionName(theFunction)), f.kind, static_cast<uint16_t>(_pid));
    }
    return f;
}

void Walk::describeFunctions() {
    _functions.clear();
    _details.clear();
    const kxFunctionSet& table = _trace->getFunctionTable();
    _functions.resize(table.empty() ? 0 : size_t{table.rbegin()->first} + 1);
    for (const auto& [id, function] : table) {
        FunctionInfo& f = _functions[id];
        f.described = true;
        if (function.isMadeUpForWrap(*_trace)) {
            f.kind = FrameKind::kWrap;
        } else if (function.isUnknownFunction()) {
            f.kind = FrameKind::kUnknown;
        }
        if (_paths) f.name = _paths->nameIndex(frameName(function.name()), f.kind, static_cast<uint16_t>(_pid));
    }
    _unitOf.clear();
    for (const auto& [moduleId, module] : _trace->getCompileUnitSection().getCompileUnitTable()) {
        for (const auto& [unitId, unit] : module.getCompileUnitDataTable()) {
            for (const auto& [functionId, traced] : unit.getTracedFunctionTable())
                _unitOf.emplace(functionId, &unit.getName());
        }
    }
}

// The function with its timeline event made.
const FunctionInfo& Walk::eventsOf(uint16_t theFunction) {
    FunctionInfo& f = info(theFunction);
    if (f.slice.empty()) {
        f.slice = ",\"name\":" + jsonString(functionName(theFunction));
        if (f.kind == FrameKind::kWrap) f.slice += ",\"cat\":\"wrap\"";
        if (f.kind == FrameKind::kUnknown) f.slice += ",\"cat\":\"unknown\"";
        f.slice += "}";
    }
    return f;
}

// The function's module (its file name), class and compile unit, once in the
// timeline's metadata: arguments on every slice would make the file larger
// and speedscope's frame names longer.
void Walk::describeOnce(uint16_t theFunction) {
    FunctionInfo& f = info(theFunction);
    if (f.listed) return;
    f.listed = true;
    std::string object = "{\"name\":" + jsonString(functionName(theFunction));
    const kxFunctionSet& table = _trace->getFunctionTable();
    const auto found = table.find(theFunction);
    if (found != table.end()) {
        const kxFunction& function = found->second;
        const auto mod = _trace->getModuleTable().find(function.getModuleId().traceUnitId());
        if (mod != _trace->getModuleTable().end()) object += ",\"module\":" + jsonString(baseName(mod->second.name()));
        const auto cls = _trace->getClassTable().find(function.getClassId().traceUnitId());
        if (cls != _trace->getClassTable().end() && cls->second.name() != _noClassName) {
            object += ",\"class\":" + jsonString(cls->second.name());
        }
        const auto u = _unitOf.find(theFunction);
        if (u != _unitOf.end()) object += ",\"compile unit\":" + jsonString(*u->second);
    }
    _details += (_details.empty() ? "[\n" : ",\n") + object + "}";
}

uint32_t Walk::threadRoot(ThreadState& theThread, int32_t theNumber) {
    if (theThread.root == PathTree::kNone) {
        theThread.root = _paths->child(_fileNode, _paths->nameIndex("Thread " + std::to_string(theNumber),
                                                                    FrameKind::kThread, static_cast<uint16_t>(_pid)));
    }
    return theThread.root;
}

void Walk::nameThread(ThreadState& theThread, int32_t theNumber) {
    if (theThread.named) return;
    theThread.named = true;
    _timeline->thread(_pid, static_cast<uint32_t>(theNumber), jsonString("Thread " + std::to_string(theNumber)));
}

void Walk::charge(int32_t theThread, uint64_t from, uint64_t to) {
    if (!_timed || theThread < 1) return;
    const ThreadState& thread = _threads[static_cast<size_t>(theThread)];
    if (thread.stack.empty()) return;
    _charged = saturatingAdd(_charged, to - from);
    if (!_paths) return;
    const uint32_t node = thread.stack.back().node;
    if (node == kThreadFrame) return;  // no shown call: nothing to charge
    from = std::max(from, _from);
    to = std::min(to, _to);
    if (to > from) _paths->addTicks(node, to - from);
}

void Walk::draw(ThreadState& theThread, int32_t theNumber, Frame& theFrame, uint64_t theBegin) {
    nameThread(theThread, theNumber);
    describeOnce(theFrame.function);
    theFrame.drawn = true;
    theFrame.begin = theBegin;
    ++_result.slices;
}

// Calls open when the window starts are selected, and drawn from its
// start; the thread's next event comes after it.
void Walk::openWindow() {
    _windowOpen = true;
    for (size_t t = 1; t < _threads.size() && !reach.shown; ++t) {
        const std::vector<Frame>& stack = _threads[t].stack;
        reach.shown = std::any_of(stack.begin(), stack.end(), [](const Frame& f) { return f.visible; });
    }
    if (!_timeline) return;
    const uint64_t start = Timeline::onGrid(ns(_from));
    for (size_t t = 1; t < _threads.size(); ++t) {
        ThreadState& thread = _threads[t];
        uint64_t outer = kNoTime;
        for (Frame& frame : thread.stack) {
            if (frame.visible && !frame.drawn) {
                draw(thread, static_cast<int32_t>(t), frame, start);
                frame.placed = false;
                thread.free = std::max(thread.free, start + 1);
            }
            frame.outer = outer;
            frame.heldFrom = 0;
            if (frame.drawn) outer = frame.begin;
        }
    }
}

// A counted event at its clock.  The timeline places the times of the events
// that share a tick, so they are held until the tick ends; without it each
// event is taken as it comes (its tick's time charged as placeTick charges
// it: nothing between events of one tick).
void Walk::take(TickEvent theEvent, uint64_t theClock) {
    if (_timeline) {
        if (!_tick.empty() && (theClock != _tickClock || _tick.size() >= kMaxTick)) placeTick();
        _tickClock = theClock;
        if (theEvent.text == kNextText) {
            _tickTexts.push_back(std::move(_nextText));
            theEvent.text = static_cast<uint32_t>(_tickTexts.size() - 1);
        }
        _tick.push_back(theEvent);
        return;
    }
    if (theClock != _clock) charge(_previous, _clock, theClock);
    _clock = theClock;
    if (!_windowOpen && _clock >= _from) openWindow();
    replay(theEvent);
    _previous = theEvent.thread;
}

// The events of the tick: the time up to it charged, then each thread's
// events spread evenly over the tick in their order (the first at the
// tick's start, measured; the others placed), each at least a grid point
// after the thread's event before it, so that every call is a slice of
// positive length inside its caller and after its earlier siblings.  Where
// a thread has more events in a tick than the tick has grid points, or
// after a tick held in parts, its times run on past the tick's end.
void Walk::placeTick() {
    if (_tick.empty()) return;
    charge(_previous, _clock, _tickClock);
    _clock = _tickClock;
    if (!_windowOpen && _clock >= _from) openWindow();
    const uint64_t start = Timeline::onGrid(ns(_clock));
    if (_tick.size() == 1) {
        place(_tick.front(), start, start);
    } else {
        const uint64_t length = Timeline::onGrid(ns(saturatingAdd(_clock, 1))) - start;
        for (const TickEvent& e : _tick) ++_threads[static_cast<size_t>(e.thread)].inTick;
        for (const TickEvent& e : _tick) {
            ThreadState& thread = _threads[static_cast<size_t>(e.thread)];
            const uint32_t before = thread.placedInTick++;  // the thread's events of the tick before this one
            place(e, start, start + (before == 0 ? 0 : kxIntegerMath::mulDiv(length, before, thread.inTick)));
        }
        for (const TickEvent& e : _tick) {
            ThreadState& thread = _threads[static_cast<size_t>(e.thread)];
            thread.inTick = thread.placedInTick = 0;
        }
    }
    _tick.clear();
    _tickTexts.clear();
}

// An event of the tick that starts at `start`, at its even share of the
// tick (`spread`) or after the thread's event before it.
void Walk::place(const TickEvent& e, uint64_t start, uint64_t spread) {
    ThreadState& thread = _threads[static_cast<size_t>(e.thread)];
    _point = std::max(spread, thread.free);
    _placed = _point != start;
    _result.largestPush = std::max(_result.largestPush, _point - spread);
    thread.free = _point + 1;
    replay(e);
    _previous = e.thread;
}

// An event of the tick at its time, and the note on it.
void Walk::replay(const TickEvent& e) {
    if (e.kind == kxSectionEvent::kCall) {
        call(e.thread, e.function, e.shown);
    } else if (e.kind == kxSectionEvent::kReturn) {
        returned(e.thread);
    } else if (_timeline && e.shown && _windowOpen) {
        instant(e.thread, jsonString(_tickTexts[e.text]), "user event", "");
    }
    while (_nextNote != _notes->end() && _nextNote->first < static_cast<int64_t>(e.number)) ++_nextNote;
    if (_nextNote != _notes->end() && _nextNote->first == static_cast<int64_t>(e.number) && _timeline && _windowOpen &&
        threadShown(e.thread)) {
        instant(e.thread, jsonString(_nextNote->second.getNote()), "note",
                "{\"event\":" + std::to_string(e.number) + "}");
    }
}

void Walk::call(int32_t theThread, uint16_t theFunction, bool theShown) {
    ThreadState& thread = _threads[static_cast<size_t>(theThread)];
    Frame frame;
    frame.function = theFunction;
    const bool shown = theShown;
    const Frame* parent = thread.stack.empty() ? nullptr : &thread.stack.back();
    const uint32_t parentNode = parent ? parent->node : kThreadFrame;
    frame.depth = (parent ? parent->depth : 0) + (shown ? 1 : 0);
    frame.visible = shown && (_options.depth == 0 || frame.depth <= _options.depth);
    frame.node = parentNode;
    if (frame.visible && _windowOpen) reach.shown = true;
    if (_paths && frame.visible) {
        if (frame.depth <= kMaxPathDepth) {
            const FunctionInfo& f = info(frame.function);
            const uint32_t under = parentNode == kThreadFrame ? threadRoot(thread, theThread) : parentNode;
            frame.node = _paths->child(under, f.name);
            if (_windowOpen) _paths->addCall(frame.node);
            _paths->prefetchCallees(frame.node);
        } else {
            _result.pathsCut = true;
        }
    }
    if (parent) frame.outer = parent->drawn ? parent->begin : parent->outer;
    frame.heldFrom = thread.held.size();
    if (_timeline && frame.visible && _windowOpen) {
        draw(thread, theThread, frame, _point);
        frame.placed = _placed;
    }
    thread.stack.push_back(frame);
}

void Walk::returned(int32_t theThread) {
    ThreadState& thread = _threads[static_cast<size_t>(theThread)];
    if (thread.stack.empty()) return;  // the cursor stops before such a return
    if (thread.stack.back().drawn) ended(theThread, thread.stack.back(), _point);
    thread.stack.pop_back();
}

// A drawn call ended.  Viewers order the slices that start at the same time
// by the order of the file where nothing else tells (speedscope does, for
// slices of equal length), so a call that starts with the nearest drawn call
// below it is held back and written after that one, with the calls it holds
// itself; every other call is written when it ends, followed by what it
// held.  Calls start together only where a window opens on them (the walk
// places every other event of a thread after the one before it), so a
// thread holds at most a call per level; past kMaxHeld it is written as it
// is.
void Walk::ended(int32_t theThread, const Frame& theFrame, uint64_t theEnd) {
    ThreadState& thread = _threads[static_cast<size_t>(theThread)];
    if (theFrame.placed || _placed) ++_result.placedCalls;
    const size_t from = std::min(theFrame.heldFrom, thread.held.size());
    const Held self{theFrame.begin, theEnd, theFrame.function};
    if (theFrame.outer == theFrame.begin) {
        thread.held.insert(thread.held.begin() + static_cast<std::ptrdiff_t>(from), self);
        if (thread.held.size() > kMaxHeld) writeHeld(theThread, 0);
        return;
    }
    write(theThread, self);
    writeHeld(theThread, from);
}

void Walk::write(int32_t theThread, const Held& theCall) {
    const FunctionInfo& f = eventsOf(theCall.function);
    _timeline->call(_pid, static_cast<uint32_t>(theThread), theCall.begin, theCall.end, f.slice);
}

// The thread's held calls from `from` on written, and no longer held.
void Walk::writeHeld(int32_t theThread, size_t from) {
    std::vector<Held>& held = _threads[static_cast<size_t>(theThread)].held;
    for (size_t i = from; i < held.size(); ++i) write(theThread, held[i]);
    held.resize(from);
}

void Walk::instant(int32_t theThread, const std::string& theNameJson, const char* theCategory,
                   const std::string& theArgs) {
    nameThread(_threads[static_cast<size_t>(theThread)], theThread);
    _timeline->instant(_pid, static_cast<uint32_t>(theThread), _point, theNameJson, theCategory, theArgs);
    ++_result.instants;
}

// Calls still open at the end are closed at the program's end (or the
// window's end), innermost first: together, after the thread's last event.
void Walk::closeAll() {
    const uint64_t end = Timeline::onGrid(ns(_clock));
    for (size_t t = 1; t < _threads.size(); ++t) {
        ThreadState& thread = _threads[t];
        _point = std::max(end, thread.free);
        _placed = _point != end;
        _result.largestPush = std::max(_result.largestPush, _point - end);
        while (!thread.stack.empty()) returned(static_cast<int32_t>(t));
        if (_timeline) writeHeld(static_cast<int32_t>(t), 0);
    }
}

// The clock, the window, the notes and the metadata of a logical file.
void Walk::startFile(kxTraceFile& theTrace, uint32_t theIndex, uint32_t theCount) {
    _trace = &theTrace;
    _pid = theIndex;
    const kxInfoSection& info = theTrace.getInfoSection();
    _choices = kxtools::choicesIn(_options, theTrace, reach);
    _timed = _choices.timed;
    const uint64_t frequency = _choices.frequency;
    _scale = _choices.scale;
    frequencies.push_back(frequency);
    _from = _choices.from;
    _to = _choices.to;
    _windowOpen = _from == 0;
    _clock = 0;
    _previous = 0;
    _tick.clear();
    _tickTexts.clear();
    _charged = 0;
    _label = theCount > 1 ? "trace file #" + std::to_string(theIndex) + ": " : "";
    std::string clock = kxIntegerMath::asDecimalString(frequency) + " ticks a second";
    if (!_timed) {
        _result.untimed = true;
        _result.notes.push_back(_label +
                                "the trace has no timestamps: the timeline draws its events in their order, "
                                "one microsecond apart, and the flame graph counts calls");
        clock = "none: events drawn in their order, one microsecond apart";
    } else if (info.getClockFrequency() == kxTraceFileFormat::kDefaultClockFrequency) {
        _result.notes.push_back(_label +
                                "the trace gives its clock as 1,193,167 ticks a second, the rate assumed "
                                "for a trace that records none: its times may not be true times");
        clock += ", the rate assumed for a trace that records none: its times may not be true times";
    }
    otherData.emplace_back(_label + "clock", jsonString(clock));
    if (theTrace.getHeader().didBufferWrap()) {
        otherData.emplace_back(_label + "buffer wrapped",
                               jsonString("the earliest events were lost; calls of " + _unknownName +
                                          " in category wrap were made up by the flush for returns whose calls "
                                          "were lost"));
    }
    _threads.assign(static_cast<size_t>(_choices.maxThread) + 1, ThreadState{});
    if (_paths) {
        _fileNode = theCount > 1
                        ? _paths->child(0, _paths->nameIndex("Trace file #" + std::to_string(theIndex),
                                                             FrameKind::kFile, static_cast<uint16_t>(theIndex)))
                        : 0;
    }
    if (_timeline) {
        _timeline->process(_pid, jsonString(baseName(theTrace.getTraceFileName()) +
                                            (theCount > 1 ? " #" + std::to_string(theIndex) : "")));
    }
}

// The counted event's thread seen and its clock past the window: the time
// up to the window's end charged.
bool Walk::beyondWindow(int32_t theThread, uint64_t theClock) {
    ThreadState& thread = _threads[static_cast<size_t>(theThread)];
    if (!thread.seen) {
        thread.seen = true;
        reach.threads.insert(theThread);
    }
    if (theClock <= _to) return false;
    placeTick();
    charge(_previous, _clock, _to);
    if (!_windowOpen && _to >= _from) openWindow();
    _clock = std::max(_clock, std::min(_to, theClock));
    return true;
}

// The events of the file; true when they went past the window.  Without a
// timeline each event is taken as it comes, as take() takes it.
bool Walk::walkEvents(kxEventSectionReader& theReader) {
    const uint64_t bytesBefore = uint64_t{_trace->getLogicalStart()} + _trace->getEventSectionOffset();
    const auto progress = [&](uint32_t theNumber) {
        if (_progress && (theNumber & kProgressEvery) == 0) _progress->update(bytesBefore + theReader.bytesRead());
    };
    const std::vector<uint8_t>& threadChosen = _choices.threadChosen;
    const std::vector<uint8_t>& functionChosen = _choices.functionChosen;
    if (_timeline) {
        return kxtools::walkEvents(*_trace, theReader, [&](const kxSectionEvent& e) {
            uint64_t clock = 0;
            if (!arrive(e.thread, e.number, e.ticks, clock)) return false;
            take(tickEvent(theReader, e), clock);
            progress(e.number);
            return true;
        });
    }
    return kxtools::walkEvents(*_trace, theReader, [&](const kxSectionEvent& e) {
        uint64_t clock = 0;
        if (!arrive(e.thread, e.number, e.ticks, clock)) return false;
        if (clock != _clock) charge(_previous, _clock, clock);
        _clock = clock;
        if (!_windowOpen && _clock >= _from) openWindow();
        if (e.kind == kxSectionEvent::kCall) {
            call(e.thread, e.id, threadChosen[static_cast<size_t>(e.thread)] != 0 && functionChosen[e.id] != 0);
        } else if (e.kind == kxSectionEvent::kReturn) {
            returned(e.thread);
        }
        _previous = e.thread;
        progress(e.number);
        return true;
    });
}

// An event as the tick keeps it.
TickEvent Walk::tickEvent(const kxEventSectionReader& theReader, const kxSectionEvent& e) {
    TickEvent t;
    t.kind = e.kind;
    t.thread = e.thread;
    t.number = e.number;
    if (e.kind != kxSectionEvent::kReturn) {
        t.shown = _choices.threadChosen[static_cast<size_t>(e.thread)] != 0;
        if (e.kind == kxSectionEvent::kCall) {
            t.function = e.id;
            t.shown = t.shown && _choices.functionChosen[e.id] != 0;
        } else if (t.shown) {
            t.text = tickText(theReader.userText(e.id));
        }
    }
    return t;
}

void Walk::walkEvents() {
    _notes = &_trace->getNotesSection().getNoteTable();
    _nextNote = _notes->begin();
    kxEventSectionReader reader(*_trace);
    const bool pastWindow = walkEvents(reader);
    _result.events += reader.eventsRead();
    if (!pastWindow) {
        placeTick();
        endFile(_previous);
    }
    closeAll();
    if (_windowOpen) reach.windowReached = true;
}

// The program's end after the last event, when calls were still open.
void Walk::endFile(int32_t theLastThread) {
    // While a call is open on the last event's thread (_charged: what the
    // walk charged to calls).
    const bool open = _timed && theLastThread >= 1 && !_threads[static_cast<size_t>(theLastThread)].stack.empty();
    const uint64_t tail = open ? kxtools::ticksToProgramEnd(*_trace, _charged) : 0;
    if (tail == 0) {
        reach.lastNanoseconds = std::max(reach.lastNanoseconds, ns(_clock));
        return;
    }
    const uint64_t end = saturatingAdd(_clock, tail);
    reach.lastNanoseconds = std::max(reach.lastNanoseconds, ns(end));
    charge(theLastThread, _clock, end);
    _clock = std::min(end, _to);
    if (!_windowOpen && _clock >= _from) openWindow();
}

void Walk::file(kxTraceFile& theTrace, uint32_t theIndex, uint32_t theCount) {
    startFile(theTrace, theIndex, theCount);
    describeFunctions();
    walkEvents();
    if (_timeline && !_details.empty()) otherData.emplace_back(_label + "functions", _details + "\n]");
}

// Which times of the timeline are measured and which placed, for its
// metadata.
std::string placedTimesText(const ExportResult& result) {
    return "the events of a thread that share a tick of the clock are spread evenly over that tick in their "
           "order, each at least a grid point (2^-10 us) after the one before it, which can push later times on "
           "(here by " +
           kxIntegerMath::asFormattedString(result.largestPush) + " points at most); " +
           kxIntegerMath::asFormattedString(result.placedCalls) + " of the " +
           kxIntegerMath::asFormattedString(result.slices) +
           " calls have a placed start or end, every other time is measured";
}

// A timeline slice's bytes besides the name (its kind, ids, times), about.
constexpr uint64_t kSliceBytes = 75;

// A logical file's selected calls and its clock at its checkpoints, for the
// estimate of the timeline.
struct FileCalls {
    uint64_t calls = 0;
    uint64_t events = 0;
    bool timed = true;
    std::vector<uint64_t> checkpoints;  // nanoseconds after k x 1,024 events
};

// The calls of the chosen threads and functions in the summary data, and
// their slices' bytes added to `bytes`.
FileCalls callsOf(kxTraceFile& theTrace, const Options& options, uint64_t& bytes) {
    FileCalls f;
    const kxFunctionSet& table = theTrace.getFunctionTable();
    const std::set<int32_t> threads(options.threads.begin(), options.threads.end());
    DepthEstimate depth;
    uint64_t fileBytes = 0;
    for (const auto& [moduleId, module] : theTrace.getSummarySection().getModuleSummaryTable()) {
        for (const auto& [functionId, function] : module.getFunctionSummaryTable()) {
            const auto found = table.find(functionId);
            const std::string name = found != table.end() ? found->second.name() : std::string();
            const bool chosen = kxtools::functionChosen(options, name);
            for (const auto& [thread, record] : function.getThreadSummaryTable()) {
                if (!threads.empty() && threads.count(static_cast<int32_t>(thread) + 1) == 0) continue;
                const uint64_t calls = record.getData()._numberOfCalls;
                depth.calls(thread, functionId, calls, chosen);
                for (const auto& [callee, called] : record.getCalledFunctionSummaryTable()) {
                    depth.called(thread, functionId, callee, called.getData()._numberOfCalls);
                }
                if (!chosen) continue;
                f.calls += calls;
                fileBytes = saturatingAdd(fileBytes, calls * (kSliceBytes + jsonString(name).size()));
            }
        }
    }
    // The calls within -depth, and their share of the bytes.
    if (options.depth != 0 && f.calls > 0) {
        const uint64_t within = std::min(f.calls, depth.within(options.depth));
        fileBytes = kxIntegerMath::mulDiv(fileBytes, within, f.calls);
        f.calls = within;
    }
    bytes = saturatingAdd(bytes, fileBytes);
    f.events = theTrace.getNumberOfEvents();
    const kxInfoSection& info = theTrace.getInfoSection();
    f.timed = info.getTimestamps();
    const TickScale scale(static_cast<uint64_t>(std::max<int64_t>(info.getClockFrequency(), 1)));
    for (const kxCheckpointElement& c : theTrace.getCheckpointSection().getCheckpointTable()) {
        f.checkpoints.push_back(
            scale.nanoseconds(static_cast<uint64_t>(std::max<int64_t>(c.getData()._checkpointData._adjustedClock, 0))));
    }
    return f;
}

// The file's selected calls from `from` to `to` (nanoseconds), about: its
// calls in the share of its events that the checkpoints place there.
uint64_t callsBetween(const FileCalls& f, uint64_t from, uint64_t to) {
    const auto eventsUpTo = [&f](uint64_t t) -> uint64_t {
        if (!f.timed) return std::min<uint64_t>(f.events, t / 1000);  // one microsecond apart
        const auto n = static_cast<uint64_t>(std::upper_bound(f.checkpoints.begin(), f.checkpoints.end(), t) -
                                             f.checkpoints.begin());
        // Checkpoint k stands after k x 1,024 events; past the last one, all.
        if (n == f.checkpoints.size()) return f.events;
        return n == 0 ? 0 : std::min<uint64_t>(f.events, (n - 1) * kxTraceFileFormat::kCheckpointSpacing);
    };
    const uint64_t first = from == 0 ? 0 : eventsUpTo(from - 1);
    const uint64_t last = eventsUpTo(to);
    if (f.events == 0 || last <= first) return 0;
    return kxIntegerMath::mulDiv(f.calls, last - first, f.events);
}

// The latest checkpoint time from the window's start on whose window holds
// at most `wanted` calls over every file (the first, when none does).
void fitWindow(const std::vector<FileCalls>& files, const Options& options, uint64_t wanted, TimelineEstimate& e) {
    const uint64_t from = options.fromNanoseconds.value_or(0);
    const uint64_t to = options.toNanoseconds.value_or(UINT64_MAX);
    std::vector<uint64_t> ends;
    for (const FileCalls& f : files) {
        for (uint64_t t : f.checkpoints) {
            if (t > from && t < to) ends.push_back(t);
        }
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    for (uint64_t end : ends) {
        uint64_t calls = 0;
        for (const FileCalls& f : files) calls += callsBetween(f, from, end);
        if (calls > wanted && e.windowEnd) break;
        e.windowEnd = end;
        e.windowCalls = calls;
        if (calls > wanted) break;
    }
}

using Members = std::vector<std::pair<std::string, std::string>>;

// The timeline's otherData: the trace, its times, what the walk found (JSON
// values), the choices and the placed times.
std::string timelineMetadata(const Options& options, const Members& found, const Members& choices,
                             const ExportResult& result) {
    std::string other = member("trace", baseName(options.traceFileName)) + "," +
                        member("times", "microseconds from the start of each logical trace file");
    for (const auto& [key, value] : found) other += ",\n" + jsonString(key) + ":" + value;
    for (const auto& [key, value] : choices) other += ",\n" + member(key, value);
    return other + ",\n" + member("placed times", placedTimesText(result));
}

// Counts what passes on to the sink.
class Tally : public Sink {
public:
    explicit Tally(Sink& theNext) : _next(theNext) {}
    void write(const char* bytes, size_t n) override {
        _next.write(bytes, n);
        bytes_ += n;
    }
    uint64_t bytes_ = 0;

private:
    Sink& _next;
};

// The choices the user made, as the pictures name them ("window", "threads", "functions", "depth").
Members choicesOf(const Options& options) {
    Members choices;
    if (options.fromNanoseconds || options.toNanoseconds) {
        choices.emplace_back(
            "window", "from " + durationText(options.fromNanoseconds.value_or(0)) +
                          (options.toNanoseconds ? " to " + durationText(*options.toNanoseconds) : std::string(" on")));
    }
    if (!options.threads.empty()) {
        std::string list;
        for (int32_t t : options.threads) list += (list.empty() ? "" : ",") + std::to_string(t);
        choices.emplace_back("threads", list);
    }
    if (!options.functionPatterns.empty()) choices.emplace_back("functions", kxtools::patternList(options));
    if (options.depth != 0) choices.emplace_back("depth", std::to_string(options.depth));
    return choices;
}

// The flame graph of the path tree, titled with the trace's name and the user's choices.
void writeFlameGraphOf(const PathTree& paths, const Options& options, const std::vector<uint64_t>& frequencies,
                       const Members& choices, Sink& sink, ExportResult& result) {
    const bool byCalls = options.weightByCalls || result.untimed;
    FlameGraphStyle style;
    style.byCalls = byCalls;
    style.frequencies = frequencies;
    style.title = "Flame graph of " + baseName(options.traceFileName);
    style.subtitle = byCalls ? "frame widths by calls" : "frame widths by time (a call and its callees)";
    for (const auto& [key, value] : choices) {
        style.subtitle += "; ";
        style.subtitle += key;
        style.subtitle += " ";
        style.subtitle += value;
    }
    if (options.foldClones) style.subtitle += "; clones folded into their functions";
    if (result.pathsCut) style.subtitle += "; calls deeper than " + std::to_string(kMaxPathDepth) + " levels merged";
    const FlameGraphFacts facts = writeFlameGraph(paths, style, sink);
    result.frames = facts.frames;
    result.framesLeftOut = facts.framesLeftOut;
}

}  // namespace

ExportResult exportTrace(const Options& options, const Outputs& outputs, kxProgress* progress) {
    ExportResult result;
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(options.traceFileName);
    const uint32_t files = table.empty() ? 0 : table[0];
    result.logicalFiles = files;

    std::optional<Tally> timelineBytes;
    std::optional<Timeline> timeline;
    if (outputs.timeline) {
        timelineBytes.emplace(*outputs.timeline);
        timeline.emplace(*timelineBytes);
    }
    std::optional<PathTree> ownPaths;
    PathTree* paths = outputs.paths;
    if (paths == nullptr && (outputs.folded || outputs.flameGraph)) paths = &ownPaths.emplace();

    std::optional<Walk> walk;
    walk.emplace(options, timeline ? &*timeline : nullptr, paths, progress, result);
    for (uint32_t n = 1; n <= files; ++n) {
        kxTraceFile trace(options.traceFileName, n, table);
        walk->file(trace, n, files);
    }
    result.nothingSelected = kxtools::nothingSelected(options, walk->reach);
    result.frequencies = walk->frequencies;
    const Members choices = choicesOf(options);
    if (timeline) {
        timeline->finish(timelineMetadata(options, walk->otherData, choices, result));
        result.timelineBytes = timelineBytes->bytes_;
    }
    if (result.pathsCut) {
        result.notes.push_back("calls deeper than " + std::to_string(kMaxPathDepth) +
                               " levels are charged to their caller at that depth in the folded stacks and the "
                               "flame graph");
    }
    const bool byCalls = options.weightByCalls || result.untimed;
    if (paths && outputs.folded) result.foldedLines = writeFoldedStacks(*paths, byCalls, *outputs.folded);
    if (paths && outputs.flameGraph) {
        writeFlameGraphOf(*paths, options, walk->frequencies, choices, *outputs.flameGraph, result);
    }
    return result;
}

TimelineEstimate estimateTimeline(const Options& options, uint64_t theCallsWanted) {
    TimelineEstimate e;
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(options.traceFileName);
    const uint32_t count = table.empty() ? 0 : table[0];
    std::vector<FileCalls> files;
    for (uint32_t n = 1; n <= count; ++n) {
        kxTraceFile trace(options.traceFileName, n, table);
        files.push_back(callsOf(trace, options, e.bytes));
    }
    const uint64_t from = options.fromNanoseconds.value_or(0);
    const uint64_t to = options.toNanoseconds.value_or(UINT64_MAX);
    uint64_t all = 0;
    for (const FileCalls& f : files) {
        e.calls += callsBetween(f, from, to);
        all += f.calls;
    }
    if (all > 0) e.bytes = kxIntegerMath::mulDiv(e.bytes, e.calls, all);
    if (e.calls > theCallsWanted) fitWindow(files, options, theCallsWanted, e);
    return e;
}

}  // namespace kxexport
