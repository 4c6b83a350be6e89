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
constexpr uint32_t kCut = UINT32_MAX - 1;  // in a tree, below its depth

// Ticks of a row (converted to nanoseconds at the end of the file).
struct Ticks {
    uint64_t calls = 0, self = 0, total = 0;
    uint64_t selfMin = UINT64_MAX, selfMax = 0, totalMin = UINT64_MAX, totalMax = 0;
};

struct Frame {
    uint16_t function = 0;
    uint32_t row = kNone;       // its row; kNone: not shown (its time goes to the nearest shown caller)
    uint32_t chargeTo = kNone;  // the frame its time goes to (itself when shown)
    uint32_t depth = 0;         // shown frames from the thread down
    bool counted = false;       // its call is in the window
    uint32_t node = kNone;      // its node of the callees' tree
    uint64_t self = 0, children = 0;
};

struct ThreadState {
    std::vector<Frame> stack;
    std::vector<uint32_t> openRows;       // calls of each row open on the thread
    std::vector<uint32_t> openFunctions;  // calls of each function open (callers' tree)
    bool chosen = true;
    bool seen = false;  // it has events
};

struct Node {
    uint16_t function = 0;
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
    void charge(int32_t theThread, uint64_t from, uint64_t to);
    void call(int32_t theThread, uint16_t theFunction);
    void returned(int32_t theThread);
    void closeCall(ThreadState& thread, const Frame& f, uint64_t total);
    void callers(ThreadState& thread, const Frame& f, uint64_t total);
    uint32_t child(uint32_t parent, uint16_t function);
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
    uint64_t _from = 0, _to = UINT64_MAX, _clock = 0;
    std::vector<uint32_t> _rowOf;  // by function id: its row, kNone when not shown
    std::vector<std::string> _rowNames;
    std::vector<Ticks> _rows;
    std::vector<uint8_t> _named;        // by function id: -callers or -callees names it
    std::vector<ThreadState> _threads;  // by thread number
    std::vector<Node> _nodes;
    std::unordered_map<uint64_t, uint32_t> _nodeOf;  // (parent, function) to node
    const kxNotesSection::NoteTable* _notes = nullptr;
    kxNotesSection::NoteTable::const_iterator _nextNote;
    uint64_t _charged = 0;
    uint32_t _counted = 0;  // counted events so far
    int32_t _previous = 0;  // the thread of the last counted event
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
        std::string row = name;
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

void FileWalk::prepare() {
    _rowNames.clear();
    _nodes.clear();
    _nodeOf.clear();
    _report.marks.clear();
    _clock = _charged = 0;
    _counted = 0;
    _previous = 0;
    const kxInfoSection& info = _trace.getInfoSection();
    _timed = info.getTimestamps();
    _report.timed = _timed;
    const uint64_t frequency = _timed ? static_cast<uint64_t>(std::max<int64_t>(info.getClockFrequency(), 1)) : 1000000;
    _scale = kxexport::TickScale(frequency);
    _from = _options.fromNanoseconds ? _scale.ticksAtOrAfter(*_options.fromNanoseconds) : 0;
    _to = _options.toNanoseconds ? kxIntegerMath::mulDiv(*_options.toNanoseconds, frequency, 1000000000u) : UINT64_MAX;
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

// The interval from..to (ticks) to the call that the thread's top frame
// charges, within the window.
void FileWalk::charge(int32_t theThread, uint64_t from, uint64_t to) {
    if (!_timed || theThread < 1) return;
    ThreadState& thread = _threads[static_cast<size_t>(theThread)];
    if (thread.stack.empty()) return;
    _charged = kxexport::saturatingAdd(_charged, to - from);
    const uint32_t target = thread.stack.back().chargeTo;
    from = std::max(from, _from);
    to = std::min(to, _to);
    if (target != kNone && to > from) thread.stack[target].self += to - from;
}

uint32_t FileWalk::child(uint32_t parent, uint16_t function) {
    const uint64_t key = (uint64_t{parent} << 16) | function;
    const auto [it, added] = _nodeOf.emplace(key, static_cast<uint32_t>(_nodes.size()));
    if (added) {
        Node n;
        n.function = function;
        n.parent = parent;
        n.depth = parent == kNone ? 1 : _nodes[parent].depth + 1;
        _nodes.push_back(n);
    }
    return it->second;
}

void FileWalk::call(int32_t theThread, uint16_t theFunction) {
    ThreadState& thread = _threads[static_cast<size_t>(theThread)];
    const Frame* parent = thread.stack.empty() ? nullptr : &thread.stack.back();
    const bool tree = _options.mode == Mode::kCallers || _options.mode == Mode::kCallees;
    uint32_t row = theFunction < _rowOf.size() ? _rowOf[theFunction] : kNone;
    if (_options.by == Grouping::kThread && row != kNone) row = static_cast<uint32_t>(theThread);
    Frame f;
    f.function = theFunction;
    bool shown = thread.chosen && (tree || row != kNone);
    f.depth = (parent ? parent->depth : 0) + (shown ? 1 : 0);
    if (!tree && _options.depth != 0 && f.depth > _options.depth) shown = false;
    const bool inWindow = _clock >= _from && _clock <= _to;
    f.row = shown ? row : kNone;
    f.chargeTo = shown ? static_cast<uint32_t>(thread.stack.size()) : (parent ? parent->chargeTo : kNone);
    f.counted = shown && inWindow;
    if (f.counted) _reach.shown = true;
    if (f.row != kNone) {
        ++thread.openRows[f.row];
        if (f.counted) ++_rows[f.row].calls;
    }
    const bool named = tree && theFunction < _named.size() && _named[theFunction] != 0;
    if (_options.mode == Mode::kCallees && thread.chosen) {
        const uint32_t up = parent ? parent->node : kNone;
        if (up == kCut || (up != kNone && _options.depth != 0 && _nodes[up].depth > _options.depth)) {
            f.node = kCut;
        } else if (up != kNone || named) {
            f.node = child(up, theFunction);
        }
        if (f.node < kCut && inWindow) ++_nodes[f.node].calls;
    }
    if (_options.mode == Mode::kCallers && theFunction < thread.openFunctions.size())
        ++thread.openFunctions[theFunction];
    thread.stack.push_back(f);
}

void FileWalk::closeCall(ThreadState& thread, const Frame& f, uint64_t total) {
    Ticks& r = _rows[f.row];
    r.self = kxexport::saturatingAdd(r.self, f.self);
    if (--thread.openRows[f.row] == 0) r.total = kxexport::saturatingAdd(r.total, total);
    if (f.counted && _options.stats) {
        r.selfMin = std::min(r.selfMin, f.self);
        r.selfMax = std::max(r.selfMax, f.self);
        r.totalMin = std::min(r.totalMin, total);
        r.totalMax = std::max(r.totalMax, total);
    }
}

// The outermost call of a named function ended: its callers, innermost
// first, down the tree from the function.
void FileWalk::callers(ThreadState& thread, const Frame& f, uint64_t total) {
    uint32_t node = child(kNone, f.function);
    const auto add = [&](uint32_t n) {
        if (f.counted) ++_nodes[n].calls;
        _nodes[n].ticks = kxexport::saturatingAdd(_nodes[n].ticks, total);
    };
    add(node);
    for (size_t i = thread.stack.size(); i-- > 0;) {
        if (_options.depth != 0 && _nodes[node].depth > _options.depth) break;
        node = child(node, thread.stack[i].function);
        add(node);
    }
}

void FileWalk::returned(int32_t theThread) {
    ThreadState& thread = _threads[static_cast<size_t>(theThread)];
    if (thread.stack.empty()) return;  // the cursor stops before such a return
    const Frame f = thread.stack.back();
    thread.stack.pop_back();
    const uint64_t total = kxexport::saturatingAdd(f.self, f.children);
    if (!thread.stack.empty())
        thread.stack.back().children = kxexport::saturatingAdd(thread.stack.back().children, total);
    if (f.row != kNone) closeCall(thread, f, total);
    if (_options.mode == Mode::kCallees && f.node < kCut) {
        _nodes[f.node].ticks = kxexport::saturatingAdd(_nodes[f.node].ticks, total);
    }
    if (_options.mode == Mode::kCallers && f.function < thread.openFunctions.size() &&
        --thread.openFunctions[f.function] == 0 && _named[f.function] && thread.chosen) {
        callers(thread, f, total);
    }
}

// A user event (with its text) or the note on an event, for -notes.
void FileWalk::mark(int32_t theThread, uint32_t theEvent, const std::string* theUserText) {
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
    return summary > _charged ? summary - _charged : 0;
}

// A call, return or user event `ticks` after the one before it.  False once
// the clock is past the window.
bool FileWalk::event(kxTraceEvent::EventType type, int32_t thread, uint16_t function, uint64_t ticks,
                     const std::string* userText) {
    ++_counted;
    ThreadState& state = _threads[static_cast<size_t>(thread)];
    if (!state.seen) {
        state.seen = true;
        _reach.threads.insert(thread);
    }
    const uint64_t clock = _timed ? kxexport::saturatingAdd(_clock, ticks) : _counted;
    charge(_previous, _clock, clock);
    _clock = clock;
    if (_clock > _to) return false;
    if (_clock >= _from) _reach.windowReached = true;
    if (type == kxTraceEvent::FunctionCall) {
        call(thread, function);
    } else if (type == kxTraceEvent::FunctionReturn) {
        returned(thread);
    }
    if (_options.mode == Mode::kNotes) mark(thread, _counted, userText);
    _previous = thread;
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
    if (!pastWindow) {
        const uint64_t end = kxexport::saturatingAdd(_clock, ticksToProgramEnd(_previous));
        charge(_previous, _clock, end);
        _clock = end;
    }
    _reach.lastNanoseconds = std::max(_reach.lastNanoseconds, ns(_clock));
    for (size_t t = 1; t < _threads.size(); ++t) {
        while (!_threads[t].stack.empty()) returned(static_cast<int32_t>(t));
    }
    finish();
    return _counted;
}

TreeNode FileWalk::treeOf(uint32_t node, const std::vector<std::vector<uint32_t>>& children) const {
    TreeNode t;
    t.name = functionName(_nodes[node].function);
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
