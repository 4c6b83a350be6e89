// One direct pass over the decoded events of each logical trace file: a
// stack per thread, figures per row, the trees of the callers or callees.
//
// Time is the clock of the trace's summary data, as the model's cursor hands
// it out with each event (the hooks' overheads taken off, the monitor's own
// time left out): the interval between two events goes to the call on top
// of the stack of the earlier event's thread, as the summary data charges
// it, so that the table agrees with kxtrace's and with the folded stacks.
#include "walk.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <unordered_map>

#include "kxcursor.hpp"
#include "kxevents.hpp"
#include "kxevent.hpp"
#include "kxevtflt.hpp"
#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "kxtext.hpp"
#include "kxtrcfil.hpp"

namespace kxreport {

void Figures::add(const Figures& o) {
    calls += o.calls;
    self = kxexport::saturatingAdd(self, o.self);
    total = kxexport::saturatingAdd(total, o.total);
    selfMin = std::min(selfMin, o.selfMin);
    selfMax = std::max(selfMax, o.selfMax);
    totalMin = std::min(totalMin, o.totalMin);
    totalMax = std::max(totalMax, o.totalMax);
}

std::string timeText(uint64_t nanoseconds) { return kxexport::durationText(nanoseconds); }

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// a + b, UINT64_MAX when that does not fit.
[[gnu::always_inline]] inline uint64_t addSaturating(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}
constexpr uint32_t kCut = UINT32_MAX - 1;  // in a tree, below its depth

// Ticks of a row (converted to nanoseconds at the end of the file).
struct Ticks {
    uint64_t calls = 0, self = 0, total = 0;
    uint64_t selfMin = UINT64_MAX, selfMax = 0, totalMin = UINT64_MAX, totalMax = 0;
};

// A call open on a thread.  Its total time is the thread's charged ticks
// from its call to its return; a shown call's self time is its total less
// the total of the nearest shown calls inside it.
struct Frame {
    uint64_t start = 0;     // the thread's charged ticks at the call
    uint64_t inner = 0;     // the total ticks of the nearest shown calls inside it (when shown)
    uint32_t row = kNone;   // its row; kNone: not a row's call
    uint32_t up = kNone;    // the nearest shown frame under it (its time goes there when it is not shown)
    uint32_t depth = 0;     // shown frames from the thread down
    uint32_t node = kNone;  // its node of the callees' tree
    uint16_t function = 0;
    bool shown = false;
    bool counted = false;  // its call is in the window
};

// The open calls of a thread, the innermost last: a vector's operations
// that the walk uses, each a few instructions (its room grows out of line).
class FrameStack {
public:
    bool empty() const { return _size == 0; }
    size_t size() const { return _size; }
    Frame& operator[](size_t i) { return _frames[i]; }
    const Frame& operator[](size_t i) const { return _frames[i]; }
    Frame& front() { return _frames[0]; }
    const Frame& front() const { return _frames[0]; }
    Frame& back() { return _frames[_size - 1]; }
    const Frame& back() const { return _frames[_size - 1]; }
    // A new frame on top, as Frame{} makes it.
    [[gnu::always_inline]] Frame& push() {
        if (_size == _capacity) grow();
        Frame& f = _frames[_size++];
        f = Frame{};
        return f;
    }
    void push_back(const Frame& f) { push() = f; }
    void pop_back() { --_size; }

private:
    [[gnu::noinline]] void grow() {
        _frames.resize(std::max<size_t>(16, _frames.size() * 2));
        _capacity = _frames.size();
    }
    std::vector<Frame> _frames;
    size_t _size = 0, _capacity = 0;
};

// 128 bytes, so that a thread's state is found by a shift.
struct alignas(64) ThreadState {
    FrameStack stack;
    std::vector<uint32_t> openRows;       // calls of each row open on the thread
    std::vector<uint32_t> openFunctions;  // calls of each function open (callers' tree)
    // The ticks of the window charged to the thread's top frame so far (also
    // those while no call is open: they are charged to no call).
    uint64_t local = 0;
    uint64_t busy = 0;  // of them, those while a call was open, of the calls closed
    bool chosen = true;
    bool seen = false;  // it has events
};

static_assert(sizeof(ThreadState) == 128);

struct Node {
    uint16_t function = 0;
    int32_t thread = 0;  // a callers' tree's top of a thread (then no function)
    uint32_t parent = kNone;
    uint32_t depth = 1;
    uint64_t calls = 0, ticks = 0;
};

std::unique_ptr<kxEventFilter> filterOf(kxTraceFile& theTrace) {
    const kxInfoSection& info = theTrace.getInfoSection();
    return std::make_unique<kxEventFilter>(std::clamp(info.getMaxThreadNumber(), 0, kxTraceEventCursor::kMaxThreads),
                                           std::clamp(info.getNumberOfFunctionsWithEvents(), 0, 0xFFFF), 0, &theTrace);
}

class FileWalk {
public:
    FileWalk(const Options& theOptions, kxTraceFile& theTrace, Reach& theReach, FileReport& theReport)
        : _options(theOptions), _trace(theTrace), _reach(theReach), _report(theReport) {}
    uint64_t walk();
    bool usedCursor = false;

private:
    bool event(kxTraceEvent::EventType type, int32_t thread, uint16_t function, uint64_t ticks,
               const std::string* userText);
    bool walkCursor();
    std::optional<bool> walkDirect();
    void prepare();
    void prepareRows();
    std::string functionName(uint16_t theFunction) const;
    void advance(uint64_t clock);
    uint64_t enterWindow(uint64_t clock);
    void switchTo(int32_t theThread);
    void call(ThreadState& thread, int32_t theThread, uint16_t theFunction);
    void plainCall(ThreadState& thread, uint16_t theFunction);
    void setPlain();
    void noteShown();
    void returned(ThreadState& thread);
    void treeCall(ThreadState& thread, const Frame* parent, Frame& f);
    void closeCall(ThreadState& thread, const Frame& f, uint64_t self, uint64_t total);
    void treeReturn(ThreadState& thread, uint64_t total);
    void callers(ThreadState& thread, const Frame& f, uint64_t total);
    uint32_t child(uint32_t parent, uint16_t function, int32_t theThread = 0);
    void mark(int32_t theThread, uint32_t theEvent, const std::string* theUserText);
    uint64_t ticksToProgramEnd(int32_t theLastThread) const;
    void finish();
    TreeNode treeOf(uint32_t node, const std::vector<std::vector<uint32_t>>& children) const;
    uint64_t ns(uint64_t ticks) const { return _scale.nanoseconds(ticks); }

    const Options& _options;
    kxTraceFile& _trace;
    Reach& _reach;
    FileReport& _report;
    kxexport::TickScale _scale{1};
    bool _timed = true;
    uint64_t _from = 0, _to = UINT64_MAX;
    std::vector<uint32_t> _rowOf;  // by function id: its row, kNone when not shown
    std::vector<std::string> _rowNames;
    std::vector<Ticks> _rows;
    std::vector<uint8_t> _named;        // by function id: -callers or -callees names it
    std::vector<ThreadState> _threads;  // by thread number
    std::vector<Node> _nodes;
    std::unordered_map<uint64_t, uint32_t> _nodeOf;  // (parent, function) to node
    const kxNotesSection::NoteTable* _notes = nullptr;
    kxNotesSection::NoteTable::const_iterator _nextNote;
    bool _tree = false;      // -callers or -callees
    bool _depthCut = false;  // -depth leaves the table's deeper calls out
    bool _byThread = false;  // a row per thread
    bool _stats = false;
    bool _marks = false;  // -notes
    // The summary clock (ticks) and the clock within the window (clamped to
    // it), at the last counted event.
    uint64_t _clock = 0, _at = 0;
    bool _inWindow = false;         // the clock has reached the window's start
    uint64_t _chargedBefore = 0;    // charged ticks before the window's start
    uint64_t* _charge = nullptr;    // where the next interval goes: the current thread's ticks, or _uncharged
    uint64_t _uncharged = 0;        // the ticks that no thread is charged
    ThreadState* _state = nullptr;  // the current thread's
    uint32_t _counted = 0;          // counted events so far
    int32_t _previous = -1;         // the thread of the last counted event (-1: none yet)
    bool _shown = false;            // a call was selected (by a pass given up too, as the cursor's reach says)
    // The current thread's calls are the table's plain ones: each shown when
    // it has a row, counted (no trees, no -depth, no -notes, a row per
    // function or class..., a chosen thread, the window reached).
    bool _plain = false;
    bool _wholeTime = false;  // timed, no window: each interval charged whole
};

std::string FileWalk::functionName(uint16_t theFunction) const {
    const kxFunctionSet& table = _trace.getFunctionTable();
    const auto found = table.find(theFunction);
    return found != table.end() ? found->second.name() : "function " + std::to_string(theFunction);
}

// Each function's row (by the grouping; kNone for a function the
// -functions patterns leave out) and whether -callers or -callees names it.
void FileWalk::prepareRows() {
    const kxFunctionSet& table = _trace.getFunctionTable();
    const size_t count = table.empty() ? 1 : size_t{table.rbegin()->first} + 1;
    _rowOf.assign(count, kNone);
    _named.assign(count, 0);
    std::map<std::string, uint32_t> rowIds;
    std::map<uint16_t, std::string> unitOf;
    for (const auto& [moduleId, module] : _trace.getCompileUnitSection().getCompileUnitTable()) {
        for (const auto& [unitId, unit] : module.getCompileUnitDataTable()) {
            for (const auto& [functionId, traced] : unit.getTracedFunctionTable())
                unitOf.emplace(functionId, unit.getName());
        }
    }
    const std::string noClass = kxMessage(kMessageSummaryNoClass).asString();
    for (const auto& [id, function] : table) {
        const std::string& name = function.name();
        _reach.names.insert(name);
        if (!_options.name.empty() && kxtools::functionNameMatches(_options.name, name)) {
            _named[id] = 1;
            _reach.nameMatches.insert(name);
        }
        const bool chosen = _options.functionPatterns.empty() ||
                            std::any_of(_options.functionPatterns.begin(), _options.functionPatterns.end(),
                                        [&name](const std::string& p) { return kxexport::matchesPattern(name, p); });
        if (!chosen) continue;
        _reach.functionMatched = true;
        std::string row = _options.foldClones ? kxnb09::cloneParent(name) : name;
        if (_options.by == Grouping::kClass) {
            const auto c = _trace.getClassTable().find(function.getClassId().traceUnitId());
            row = c != _trace.getClassTable().end() ? c->second.name() : noClass;
        } else if (_options.by == Grouping::kModule) {
            row = function.getModuleName(_trace);
        } else if (_options.by == Grouping::kUnit) {
            const auto u = unitOf.find(id);
            row = u != unitOf.end() ? u->second : std::string("(no compile unit)");
        } else if (_options.by == Grouping::kFile) {
            row = function.getSourceFileName(_trace);
            if (row.empty()) row = "(no source file)";
        }
        const auto [it, added] = rowIds.emplace(row, static_cast<uint32_t>(_rowNames.size()));
        if (added) _rowNames.push_back(row);
        _rowOf[id] = it->second;
    }
}

// Whether a call was selected: the plain calls are only counted in their
// rows.
void FileWalk::noteShown() {
    _shown = _shown || std::any_of(_rows.begin(), _rows.end(), [](const Ticks& r) { return r.calls > 0; });
}

void FileWalk::prepare() {
    _rowNames.clear();
    _nodes.clear();
    _nodeOf.clear();
    _report.marks.clear();
    _clock = _chargedBefore = _uncharged = 0;
    _counted = 0;
    _previous = -1;
    _state = nullptr;
    _charge = &_uncharged;
    noteShown();
    _plain = _wholeTime = false;
    _tree = _options.mode == Mode::kCallers || _options.mode == Mode::kCallees;
    _depthCut = !_tree && _options.depth != 0;
    _byThread = _options.by == Grouping::kThread;
    _stats = _options.stats;
    _marks = _options.mode == Mode::kNotes;
    const kxInfoSection& info = _trace.getInfoSection();
    _timed = info.getTimestamps();
    _report.timed = _timed;
    const uint64_t frequency = _timed ? static_cast<uint64_t>(std::max<int64_t>(info.getClockFrequency(), 1)) : 1000000;
    _scale = kxexport::TickScale(frequency);
    _from = _options.fromNanoseconds ? _scale.ticksAtOrAfter(*_options.fromNanoseconds) : 0;
    _to = _options.toNanoseconds ? kxIntegerMath::mulDiv(*_options.toNanoseconds, frequency, 1000000000u) : UINT64_MAX;
    _at = std::max(std::min<uint64_t>(0, _to), _from);
    _inWindow = false;  // the first event says whether it is
    prepareRows();
    const int32_t maxThread = std::clamp(info.getMaxThreadNumber(), 0, kxTraceEventCursor::kMaxThreads);
    _threads.assign(static_cast<size_t>(maxThread) + 1, ThreadState{});
    const size_t rows = _options.by == Grouping::kThread ? _threads.size() : _rowNames.size();
    if (_options.by == Grouping::kThread) {
        _rowNames.clear();
        for (size_t t = 0; t < _threads.size(); ++t) _rowNames.push_back("Thread " + std::to_string(t));
    }
    _rows.assign(rows, Ticks{});
    for (size_t t = 0; t < _threads.size(); ++t) {
        ThreadState& thread = _threads[t];
        thread.chosen = _options.threads.empty() || std::find(_options.threads.begin(), _options.threads.end(),
                                                              static_cast<int32_t>(t)) != _options.threads.end();
        thread.openRows.assign(rows, 0);
        if (_options.mode == Mode::kCallers) thread.openFunctions.assign(_named.size(), 0);
    }
    _notes = &_trace.getNotesSection().getNoteTable();
    _nextNote = _notes->begin();
}

// The clock to `clock`: the interval since the last counted event, within
// the window, is charged to the thread of that event (to its top frame's
// call, by the frames' charged ticks).
[[gnu::always_inline]] inline void FileWalk::advance(uint64_t clock) {
    uint64_t at = std::min(clock, _to);
    if (!_inWindow) at = enterWindow(clock);
    *_charge += at - (_wholeTime ? _clock : _at);  // without a window _at is not kept
    _at = at;
    _clock = clock;
}

// Before the window's start: what the interval to `clock` charges before
// the start (for the program's end), and whether the clock reached it.
// Returns the clock within the window.
[[gnu::noinline]] uint64_t FileWalk::enterWindow(uint64_t clock) {
    if (_charge != &_uncharged && !_state->stack.empty())
        _chargedBefore = kxexport::saturatingAdd(_chargedBefore, std::min(clock, _from) - _clock);
    if (clock >= _from) {
        _inWindow = true;
        _reach.windowReached = _reach.windowReached || clock <= _to;
        _wholeTime = _timed && _from == 0 && _to == UINT64_MAX;
        setPlain();
    }
    return std::max(std::min(clock, _to), _from);
}

// The events from here on are of another thread than the last counted one.
[[gnu::noinline]] void FileWalk::switchTo(int32_t theThread) {
    ThreadState& state = _threads[static_cast<size_t>(theThread)];
    if (!state.seen) {
        state.seen = true;
        _reach.threads.insert(theThread);
    }
    _state = &state;
    _previous = theThread;
    _charge = _timed && theThread >= 1 ? &state.local : &_uncharged;
    setPlain();
}

void FileWalk::setPlain() {
    _plain = !_tree && !_depthCut && !_byThread && !_marks && _inWindow && _state && _state->chosen;
}

// The node under `parent` of the function (or, given a thread, of the
// thread's top).
uint32_t FileWalk::child(uint32_t parent, uint16_t function, int32_t theThread) {
    const uint64_t key = theThread != 0
                             ? (uint64_t{1} << 63) | (uint64_t{parent} << 16) | static_cast<uint16_t>(theThread)
                             : (uint64_t{parent} << 16) | function;
    const auto [it, added] = _nodeOf.try_emplace(key, static_cast<uint32_t>(_nodes.size()));
    if (added) {
        Node n;
        n.function = function;
        n.thread = theThread;
        n.parent = parent;
        n.depth = parent == kNone ? 1 : _nodes[parent].depth + 1;
        _nodes.push_back(n);
    }
    return it->second;
}

[[gnu::always_inline]] inline void FileWalk::call(ThreadState& thread, int32_t theThread, uint16_t theFunction) {
    const Frame* parent = thread.stack.empty() ? nullptr : &thread.stack.back();
    uint32_t row = theFunction < _rowOf.size() ? _rowOf[theFunction] : kNone;
    if (_byThread && row != kNone) row = static_cast<uint32_t>(theThread);
    Frame f;
    f.start = thread.local;
    f.function = theFunction;
    bool shown = thread.chosen && (_tree || row != kNone);
    f.depth = (parent ? parent->depth : 0) + (shown ? 1 : 0);
    if (_depthCut && f.depth > _options.depth) shown = false;
    f.shown = shown;
    f.row = shown ? row : kNone;
    if (parent) f.up = parent->shown ? static_cast<uint32_t>(thread.stack.size() - 1) : parent->up;
    f.counted = shown && _inWindow;
    _shown = _shown || f.counted;
    if (f.row != kNone) {
        ++thread.openRows[f.row];
        if (f.counted) ++_rows[f.row].calls;
    }
    if (_tree) treeCall(thread, parent, f);
    thread.stack.push_back(f);
}

// A plain call (see _plain): its frame's depth is left 0, as nothing asks.
[[gnu::always_inline]] inline void FileWalk::plainCall(ThreadState& thread, uint16_t theFunction) {
    const size_t size = thread.stack.size();
    Frame& f = thread.stack.push();
    f.start = thread.local;
    f.function = theFunction;
    f.row = theFunction < _rowOf.size() ? _rowOf[theFunction] : kNone;
    f.shown = f.counted = f.row != kNone;
    if (size > 0) {
        const Frame& parent = thread.stack[size - 1];
        f.up = parent.shown ? static_cast<uint32_t>(size - 1) : parent.up;
    }
    if (f.shown) {
        ++thread.openRows[f.row];
        ++_rows[f.row].calls;
    }
}

// A call in the trees' modes: its node of the callees' tree, the open calls
// of its function for the callers'.
[[gnu::noinline]] void FileWalk::treeCall(ThreadState& thread, const Frame* parent, Frame& f) {
    if (_options.mode == Mode::kCallees && thread.chosen) {
        const uint32_t up = parent ? parent->node : kNone;
        const bool named = f.function < _named.size() && _named[f.function] != 0;
        if (up == kCut || (up != kNone && _options.depth != 0 && _nodes[up].depth > _options.depth)) {
            f.node = kCut;
        } else if (up != kNone || named) {
            f.node = child(up, f.function);
        }
        if (f.node < kCut && _inWindow) ++_nodes[f.node].calls;
    }
    if (_options.mode == Mode::kCallers && f.function < thread.openFunctions.size()) ++thread.openFunctions[f.function];
}

[[gnu::always_inline]] inline void FileWalk::closeCall(ThreadState& thread, const Frame& f, uint64_t self,
                                                       uint64_t total) {
    Ticks& r = _rows[f.row];
    r.self += self;
    if (--thread.openRows[f.row] == 0) r.total += total;
    if (f.counted && _stats) {
        r.selfMin = std::min(r.selfMin, self);
        r.selfMax = std::max(r.selfMax, self);
        r.totalMin = std::min(r.totalMin, total);
        r.totalMax = std::max(r.totalMax, total);
    }
}

// The outermost call of a named function ended: its callers, innermost
// first, down the tree from the function, and last the thread whose top
// made the outermost of them (so that the calls of a node's callers add up
// to its own, but where -depth cuts the tree).
void FileWalk::callers(ThreadState& thread, const Frame& f, uint64_t total) {
    uint32_t node = child(kNone, f.function);
    const auto add = [&](uint32_t n) {
        if (f.counted) ++_nodes[n].calls;
        _nodes[n].ticks = kxexport::saturatingAdd(_nodes[n].ticks, total);
    };
    add(node);
    for (size_t i = thread.stack.size() + 1; i-- > 0;) {
        if (_options.depth != 0 && _nodes[node].depth > _options.depth) break;
        node = i > 0 ? child(node, thread.stack[i - 1].function)
                     : child(node, 0, static_cast<int32_t>(&thread - _threads.data()));
        add(node);
    }
}

// The return of the thread's top frame's call.  The sums need no
// saturation: each is of ticks of the window that no other counts.
[[gnu::always_inline]] inline void FileWalk::returned(ThreadState& thread) {
    if (thread.stack.empty()) return;  // the cursor stops before such a return
    const size_t top = thread.stack.size() - 1;
    const Frame& f = thread.stack[top];
    const uint64_t total = thread.local - f.start;
    if (top == 0) thread.busy += total;
    if (f.shown) {
        if (f.up != kNone) thread.stack[f.up].inner += total;
        if (f.row != kNone) closeCall(thread, f, total - f.inner, total);
    }
    if (_tree) {
        treeReturn(thread, total);
        return;
    }
    thread.stack.pop_back();
}

// A return in the trees' modes (the frame still on the stack): the time of
// its node of the callees' tree; the callers' tree when the outermost call
// of a named function ended.
[[gnu::noinline]] void FileWalk::treeReturn(ThreadState& thread, uint64_t total) {
    const Frame f = thread.stack.back();
    thread.stack.pop_back();
    if (_options.mode == Mode::kCallees && f.node < kCut) {
        _nodes[f.node].ticks = kxexport::saturatingAdd(_nodes[f.node].ticks, total);
    }
    if (_options.mode == Mode::kCallers && f.function < thread.openFunctions.size() &&
        --thread.openFunctions[f.function] == 0 && _named[f.function] && thread.chosen) {
        callers(thread, f, total);
    }
}

// A user event (with its text) or the note on an event, for -notes.
[[gnu::noinline]] void FileWalk::mark(int32_t theThread, uint32_t theEvent, const std::string* theUserText) {
    if (!_notes) return;
    const bool shown = _threads[static_cast<size_t>(theThread)].chosen && _clock >= _from && _clock <= _to;
    if (theUserText && shown) _report.marks.push_back({false, theEvent, theThread, ns(_clock), *theUserText});
    while (_nextNote != _notes->end() && _nextNote->first < static_cast<int64_t>(theEvent)) ++_nextNote;
    if (_nextNote != _notes->end() && _nextNote->first == static_cast<int64_t>(theEvent) && shown) {
        _report.marks.push_back({true, theEvent, theThread, ns(_clock), _nextNote->second.getNote()});
    }
}

// The trace records the end of the program only in its summary data, which
// charged the time from the last event to the end to the call on top of the
// last event's thread: the summary's exclusive times less what the walk
// charged (0 when no call is open there).
uint64_t FileWalk::ticksToProgramEnd(int32_t theLastThread) const {
    if (!_timed || theLastThread < 1 || _threads[static_cast<size_t>(theLastThread)].stack.empty()) return 0;
    uint64_t summary = 0;
    for (const auto& [moduleId, module] : _trace.getSummarySection().getModuleSummaryTable()) {
        for (const auto& [functionId, function] : module.getFunctionSummaryTable()) {
            for (const auto& [thread, record] : function.getThreadSummaryTable()) {
                const int64_t ticks = record.getExecutionTime();
                if (ticks > 0) summary = kxexport::saturatingAdd(summary, static_cast<uint64_t>(ticks));
            }
        }
    }
    // What the walk charged: while a call was open on a thread, before the
    // window and in it.
    uint64_t charged = _chargedBefore;
    for (size_t t = 1; t < _threads.size(); ++t) {
        const ThreadState& thread = _threads[t];
        charged += thread.busy + (thread.stack.empty() ? 0 : thread.local - thread.stack.front().start);
    }
    return summary > charged ? summary - charged : 0;
}

// A call, return or user event `ticks` after the one before it.  False once
// the clock is past the window.
[[gnu::always_inline]] inline bool FileWalk::event(kxTraceEvent::EventType type, int32_t thread, uint16_t function,
                                                   uint64_t ticks, const std::string* userText) {
    ++_counted;
    uint64_t clock = 0;
    if (_wholeTime && !__builtin_add_overflow(_clock, ticks, &clock)) {
        *_charge += ticks;
        _clock = clock;
    } else {
        advance(_timed ? addSaturating(_clock, ticks) : _counted);
        if (_clock > _to) return false;
    }
    if (thread != _previous) switchTo(thread);
    if (_plain) {
        if (type == kxTraceEvent::FunctionCall) {
            plainCall(*_state, function);
        } else if (type == kxTraceEvent::FunctionReturn) {
            returned(*_state);
        }
        return true;
    }
    if (type == kxTraceEvent::FunctionCall) {
        call(*_state, thread, function);
    } else if (type == kxTraceEvent::FunctionReturn) {
        returned(*_state);
    }
    if (_marks) mark(thread, _counted, userText);
    return true;
}

// The events through the model's cursor.  False when the clock passed the
// window.
bool FileWalk::walkCursor() {
    const std::unique_ptr<kxEventFilter> everything = filterOf(_trace);
    kxTraceEventCursor cursor(_trace, *everything);
    uint64_t ticks = 0;  // the summary clock's ticks since the last counted event
    for (bool valid = cursor.setToFirst(); valid; valid = cursor.setToNext()) {
        kxTraceEvent* e = cursor.event();
        const kxTraceEvent::EventType type = e->eventType();
        ticks = kxexport::saturatingAdd(ticks, cursor.summaryTicks());
        if (type != kxTraceEvent::FunctionCall && type != kxTraceEvent::FunctionReturn &&
            type != kxTraceEvent::UserEvent) {
            continue;
        }
        const int32_t thread = static_cast<kxTimedExternalTraceEvent*>(e)->threadNumber();
        if (thread < 1 || static_cast<size_t>(thread) >= _threads.size()) {
            ++_counted;
            continue;
        }
        const uint16_t function =
            type == kxTraceEvent::FunctionCall ? static_cast<kxFunctionCallEvent*>(e)->functionId() : 0;
        if (!event(type, thread, function, std::exchange(ticks, 0),
                   type == kxTraceEvent::UserEvent ? &static_cast<kxUserEvent*>(e)->string() : nullptr)) {
            return false;
        }
    }
    return true;
}

// The events straight from the event section's records (kxevents.hpp).
// Nothing when the section holds what only the cursor reads rightly: the
// caller walks with the cursor then.
std::optional<bool> FileWalk::walkDirect() {
    kxexport::EventSectionReader reader(_trace);
    std::string text;
    static constexpr kxTraceEvent::EventType kTypes[] = {kxTraceEvent::FunctionCall, kxTraceEvent::FunctionReturn,
                                                         kxTraceEvent::UserEvent};
    return reader.read([&](const kxexport::SectionEvent& e) {
        const std::string* user = nullptr;
        if (e.kind == kxexport::SectionEvent::kUser && _options.mode == Mode::kNotes) {
            text = reader.userText(e.id);
            user = &text;
        }
        return event(kTypes[e.kind], e.thread, e.id, e.ticks, user);
    });
}

uint64_t FileWalk::walk() {
    prepare();
    bool pastWindow = false;
    if (const std::optional<bool> direct = walkDirect()) {
        pastWindow = !*direct;
    } else {
        // Something the direct pass does not read as the cursor does (a
        // damaged or unusual section): the cursor's reading, from the start.
        prepare();
        usedCursor = true;
        pastWindow = !walkCursor();
    }
    if (!pastWindow && _counted != _trace.getNumberOfEvents()) {
        kxThrowDamagedSection(std::string(kxTraceFileFormat::kTraceSectionName),
                              "its events end after " + std::to_string(_counted) + " of its " +
                                  std::to_string(_trace.getNumberOfEvents()) + " events");
    }
    if (!pastWindow) advance(kxexport::saturatingAdd(_clock, ticksToProgramEnd(_previous)));
    _reach.lastNanoseconds = std::max(_reach.lastNanoseconds, ns(_clock));
    noteShown();
    _reach.shown = _reach.shown || _shown;
    for (size_t t = 1; t < _threads.size(); ++t) {
        while (!_threads[t].stack.empty()) returned(_threads[t]);
    }
    finish();
    return _counted;
}

TreeNode FileWalk::treeOf(uint32_t node, const std::vector<std::vector<uint32_t>>& children) const {
    TreeNode t;
    t.name = _nodes[node].thread != 0 ? "(thread " + std::to_string(_nodes[node].thread) + ")"
                                      : functionName(_nodes[node].function);
    t.calls = _nodes[node].calls;
    t.nanoseconds = ns(_nodes[node].ticks);
    for (uint32_t c : children[node]) t.children.push_back(treeOf(c, children));
    std::stable_sort(t.children.begin(), t.children.end(), [](const TreeNode& a, const TreeNode& b) {
        return a.nanoseconds != b.nanoseconds ? a.nanoseconds > b.nanoseconds : a.calls > b.calls;
    });
    return t;
}

// The rows and trees in nanoseconds, by name.
void FileWalk::finish() {
    for (size_t r = 0; r < _rows.size(); ++r) {
        const Ticks& t = _rows[r];
        if (t.calls == 0 && t.self == 0 && t.total == 0) continue;
        Figures f;
        f.calls = t.calls;
        f.self = ns(t.self);
        f.total = ns(t.total);
        f.selfMin = t.selfMin == UINT64_MAX ? UINT64_MAX : ns(t.selfMin);
        f.totalMin = t.totalMin == UINT64_MAX ? UINT64_MAX : ns(t.totalMin);
        f.selfMax = ns(t.selfMax);
        f.totalMax = ns(t.totalMax);
        _report.rows[_rowNames[r]].add(f);
        _report.runTime = kxexport::saturatingAdd(_report.runTime, f.self);
    }
    std::vector<std::vector<uint32_t>> children(_nodes.size());
    std::vector<uint32_t> roots;
    for (uint32_t n = 0; n < _nodes.size(); ++n) {
        (_nodes[n].parent == kNone ? roots : children[_nodes[n].parent]).push_back(n);
    }
    for (uint32_t root : roots) _report.trees.push_back(treeOf(root, children));
}

// A tree joined into another of the same name.
void mergeTree(std::vector<TreeNode>& into, const TreeNode& tree) {
    const auto same = std::find_if(into.begin(), into.end(), [&](const TreeNode& n) { return n.name == tree.name; });
    if (same == into.end()) {
        into.push_back(tree);
        return;
    }
    same->calls += tree.calls;
    same->nanoseconds = kxexport::saturatingAdd(same->nanoseconds, tree.nanoseconds);
    for (const TreeNode& c : tree.children) mergeTree(same->children, c);
}

}  // namespace

WalkResult walkTrace(const Options& options, const std::string& traceFileName) {
    WalkResult result;
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(traceFileName);
    const uint32_t files = table.empty() ? 0 : table[0];
    const bool together = options.together || options.mode == Mode::kDiff || files == 1;
    if (together) result.files.emplace_back();
    for (uint32_t n = 1; n <= files; ++n) {
        kxTraceFile trace(traceFileName, n, table);
        FileReport report;
        if (!together) report.label = "Trace file #" + std::to_string(n);
        FileWalk walk(options, trace, result.reach, report);
        result.events += walk.walk();
        if (walk.usedCursor) ++result.cursorFiles;
        if (!together) {
            result.files.push_back(std::move(report));
            continue;
        }
        FileReport& all = result.files.front();
        for (const auto& [name, figures] : report.rows) all.rows[name].add(figures);
        all.runTime = kxexport::saturatingAdd(all.runTime, report.runTime);
        for (const TreeNode& t : report.trees) mergeTree(all.trees, t);
        all.marks.insert(all.marks.end(), report.marks.begin(), report.marks.end());
        all.timed = all.timed && report.timed;
    }
    return result;
}

}  // namespace kxreport
