// One pass over the events of each logical trace file (the tools' walk,
// kxtools/walk.hpp, whose clock it charges as it says): a stack per thread,
// figures per row, the trees of the callers or callees.
#include "walk.hpp"

#include <algorithm>
#include <utility>

#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "calltree.hpp"
#include "kxtrcfil.hpp"
#include "tracewalk.hpp"

namespace kxreport {

void Figures::add(const Figures& o) {
    calls += o.calls;
    self = kxtools::saturatingAdd(self, o.self);
    total = kxtools::saturatingAdd(total, o.total);
    callsSelf = kxtools::saturatingAdd(callsSelf, o.callsSelf);
    callsTotal = kxtools::saturatingAdd(callsTotal, o.callsTotal);
    selfMin = std::min(selfMin, o.selfMin);
    selfMax = std::max(selfMax, o.selfMax);
    totalMin = std::min(totalMin, o.totalMin);
    totalMax = std::max(totalMax, o.totalMax);
}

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
    uint64_t callsSelf = 0, callsTotal = 0;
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

class FileWalk {
public:
    FileWalk(const Options& theOptions, kxTraceFile& theTrace, Reach& theReach, FileReport& theReport)
        : _options(theOptions), _trace(theTrace), _reach(theReach), _report(theReport) {}
    uint64_t walk();

private:
    bool event(kxSectionEvent::Kind kind, int32_t thread, uint16_t function, uint64_t ticks,
               const std::string* userText);
    bool walkEvents();
    void prepare();
    void prepareRows();
    std::string functionName(uint16_t theFunction) const { return kxtools::functionName(_trace, theFunction); }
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
    void mark(int32_t theThread, uint32_t theEvent, const std::string* theUserText);
    uint64_t ticksToProgramEnd(int32_t theLastThread) const;
    void finish();
    uint64_t ns(uint64_t ticks) const { return _scale.nanoseconds(ticks); }

    const Options& _options;
    kxTraceFile& _trace;
    Reach& _reach;
    FileReport& _report;
    kxtools::FileChoices _choices;  // of the file
    kxtools::TickScale _scale{1};
    bool _timed = true;
    uint64_t _from = 0, _to = UINT64_MAX;
    std::vector<uint32_t> _rowOf;  // by function id: its row, kNone when not shown
    std::vector<std::string> _rowNames;
    std::vector<Ticks> _rows;
    std::vector<uint8_t> _named;  // by function id: -callers or -callees names it
    // By function id: the function whose node a call takes in the trees;
    // with -fold-clones the first id of the function and its clones.
    std::vector<uint16_t> _treeFunction;
    std::vector<ThreadState> _threads;  // by thread number
    CallTree _paths;                    // -callers, -callees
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
    bool _shown = false;            // a call was selected
    // The current thread's calls are the table's plain ones: each shown when
    // it has a row, counted (no trees, no -depth, no -notes, a row per
    // function or class..., a chosen thread, the window reached).
    bool _plain = false;
    bool _wholeTime = false;  // timed, no window: each interval charged whole
};

// Each function's row (by the grouping; kNone for a function the
// -functions patterns leave out) and whether -callers or -callees names it.
void FileWalk::prepareRows() {
    const kxFunctionSet& table = _trace.getFunctionTable();
    const size_t count = table.empty() ? 1 : size_t{table.rbegin()->first} + 1;
    _rowOf.assign(count, kNone);
    _named.assign(count, 0);
    _treeFunction.resize(count);
    for (size_t id = 0; id < count; ++id) _treeFunction[id] = static_cast<uint16_t>(id);
    std::map<std::string, uint16_t> folded;  // a folded name's first id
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
        if (_tree && _options.foldClones) {
            _treeFunction[id] = folded.emplace(kxnb09::cloneParent(name), id).first->second;
            if (_named[id]) _named[_treeFunction[id]] = 1;
        }
        if (!_choices.functionChosen[id]) continue;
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
    _paths.clear();
    _report.marks.clear();
    _clock = _chargedBefore = _uncharged = 0;
    _counted = 0;
    _previous = -1;
    _state = nullptr;
    _charge = &_uncharged;
    _plain = _wholeTime = false;
    _tree = _options.mode == Mode::kCallers || _options.mode == Mode::kCallees;
    _depthCut = !_tree && _options.depth != 0;
    _byThread = _options.by == Grouping::kThread;
    _stats = _options.stats;
    _marks = _options.mode == Mode::kNotes;
    _choices = kxtools::choicesIn(_options, _trace, _reach);
    _timed = _choices.timed;
    _report.timed = _timed;
    _scale = _choices.scale;
    _from = _choices.from;
    _to = _choices.to;
    _at = std::max(std::min<uint64_t>(0, _to), _from);
    _inWindow = false;  // the first event says whether it is
    prepareRows();
    _threads.assign(static_cast<size_t>(_choices.maxThread) + 1, ThreadState{});
    const size_t rows = _options.by == Grouping::kThread ? _threads.size() : _rowNames.size();
    if (_options.by == Grouping::kThread) {
        _rowNames.clear();
        for (size_t t = 0; t < _threads.size(); ++t) _rowNames.push_back("Thread " + std::to_string(t));
    }
    _rows.assign(rows, Ticks{});
    for (size_t t = 0; t < _threads.size(); ++t) {
        ThreadState& thread = _threads[t];
        thread.chosen = _choices.threadChosen[t] != 0;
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
// the start (for the program's end), and whether the clock reached it (a
// window that opens inside a call, with no event in it, is reached too, and
// its shown calls open then are selected).  Returns the clock within the
// window.
[[gnu::noinline]] uint64_t FileWalk::enterWindow(uint64_t clock) {
    if (_charge != &_uncharged && !_state->stack.empty())
        _chargedBefore = kxtools::saturatingAdd(_chargedBefore, std::min(clock, _from) - _clock);
    if (clock >= _from) {
        _inWindow = true;
        _reach.windowReached = true;
        for (size_t t = 1; t < _threads.size() && !_shown; ++t) {
            const FrameStack& stack = _threads[t].stack;
            for (size_t i = 0; i < stack.size(); ++i) _shown = _shown || stack[i].shown;
        }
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
    if (f.function < _treeFunction.size()) f.function = _treeFunction[f.function];
    if (_options.mode == Mode::kCallees && thread.chosen) {
        const uint32_t up = parent ? parent->node : kNone;
        const bool named = f.function < _named.size() && _named[f.function] != 0;
        if (up == kCut || (up != kNone && _options.depth != 0 && _paths.depth(up) > _options.depth)) {
            f.node = kCut;
        } else if (up != kNone || named) {
            f.node = _paths.child(up, f.function);
        }
        if (f.node < kCut && _inWindow) _paths.addCall(f.node);
    }
    if (_options.mode == Mode::kCallers && f.function < thread.openFunctions.size()) ++thread.openFunctions[f.function];
}

[[gnu::always_inline]] inline void FileWalk::closeCall(ThreadState& thread, const Frame& f, uint64_t self,
                                                       uint64_t total) {
    Ticks& r = _rows[f.row];
    r.self += self;
    if (--thread.openRows[f.row] == 0) r.total += total;
    if (f.counted && _stats) {
        r.callsSelf += self;
        r.callsTotal += total;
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
    uint32_t node = _paths.child(kNone, f.function);
    const auto add = [&](uint32_t n) {
        if (f.counted) _paths.addCall(n);
        _paths.addTicks(n, total);
    };
    add(node);
    for (size_t i = thread.stack.size() + 1; i-- > 0;) {
        if (_options.depth != 0 && _paths.depth(node) > _options.depth) break;
        node = i > 0 ? _paths.child(node, thread.stack[i - 1].function)
                     : _paths.child(node, 0, static_cast<int32_t>(&thread - _threads.data()));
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
        _paths.addTicks(f.node, total);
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

// The ticks from the last event to the program's end (kxtools::ticksToProgramEnd)
// when a call is open on the last event's thread: less what the walk
// charged while a call was open on a thread, before the window and in it.
uint64_t FileWalk::ticksToProgramEnd(int32_t theLastThread) const {
    if (!_timed || theLastThread < 1 || _threads[static_cast<size_t>(theLastThread)].stack.empty()) return 0;
    uint64_t charged = _chargedBefore;
    for (size_t t = 1; t < _threads.size(); ++t) {
        const ThreadState& thread = _threads[t];
        charged += thread.busy + (thread.stack.empty() ? 0 : thread.local - thread.stack.front().start);
    }
    return kxtools::ticksToProgramEnd(_trace, charged);
}

// A call, return or user event `ticks` after the one before it.  False once
// the clock is past the window.
[[gnu::always_inline]] inline bool FileWalk::event(kxSectionEvent::Kind kind, int32_t thread, uint16_t function,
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
        if (kind == kxSectionEvent::kCall) {
            plainCall(*_state, function);
        } else if (kind == kxSectionEvent::kReturn) {
            returned(*_state);
        }
        return true;
    }
    if (kind == kxSectionEvent::kCall) {
        call(*_state, thread, function);
    } else if (kind == kxSectionEvent::kReturn) {
        returned(*_state);
    }
    if (_marks) mark(thread, _counted, userText);
    return true;
}

// The events of the file; false once the clock passed the window.
[[gnu::always_inline]] inline bool FileWalk::walkEvents() {
    kxEventSectionReader reader(_trace);
    std::string text;
    const bool notes = _options.mode == Mode::kNotes;
    return kxtools::walkEvents(
        _trace, reader, [&](const kxSectionEvent& e) __attribute__((always_inline)) {
            const std::string* user = nullptr;
            if (e.kind == kxSectionEvent::kUser && notes) {
                text = reader.userText(e.id);
                user = &text;
            }
            return event(e.kind, e.thread, e.id, e.ticks, user);
        });
}

[[gnu::always_inline]] inline uint64_t FileWalk::walk() {
    prepare();
    const bool pastWindow = walkEvents();
    if (!pastWindow) advance(kxtools::saturatingAdd(_clock, ticksToProgramEnd(_previous)));
    _reach.lastNanoseconds = std::max(_reach.lastNanoseconds, ns(_clock));
    noteShown();
    _reach.shown = _reach.shown || _shown;
    for (size_t t = 1; t < _threads.size(); ++t) {
        while (!_threads[t].stack.empty()) returned(_threads[t]);
    }
    finish();
    return _counted;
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
        f.callsSelf = ns(t.callsSelf);
        f.callsTotal = ns(t.callsTotal);
        f.selfMin = t.selfMin == UINT64_MAX ? UINT64_MAX : ns(t.selfMin);
        f.totalMin = t.totalMin == UINT64_MAX ? UINT64_MAX : ns(t.totalMin);
        f.selfMax = ns(t.selfMax);
        f.totalMax = ns(t.totalMax);
        _report.rows[_rowNames[r]].add(f);
        _report.runTime = kxtools::saturatingAdd(_report.runTime, f.self);
    }
    _report.trees = _paths.trees(
        [this](uint16_t f) { return _options.foldClones ? kxnb09::cloneParent(functionName(f)) : functionName(f); },
        [this](uint64_t t) { return ns(t); });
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
        if (!together) {
            result.files.push_back(std::move(report));
            continue;
        }
        FileReport& all = result.files.front();
        for (const auto& [name, figures] : report.rows) all.rows[name].add(figures);
        all.runTime = kxtools::saturatingAdd(all.runTime, report.runTime);
        for (const TreeNode& t : report.trees) mergeTree(all.trees, t);
        all.marks.insert(all.marks.end(), report.marks.begin(), report.marks.end());
        all.timed = all.timed && report.timed;
    }
    return result;
}

}  // namespace kxreport
