// The pictures' builders, fed by the walk over the events (kxwalk.cpp):
// the timeline writer, which streams its JSON as the calls end, and the
// tree of call paths, from which the folded stacks and the flame graph are
// written at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kxsink.hpp"
#include "kxtext.hpp"

namespace kxexport {

// What a frame stands for; unknown and wrap frames are drawn apart.
enum class FrameKind : uint8_t { kFunction, kUnknown, kWrap, kThread, kFile, kRoot };

// ---- timeline -----------------------------------------------------------------

// The Chrome trace-event JSON object.  A call is one complete event ("X",
// its start and its length, above 0), written when it ends; user events and
// notes are thread-scoped instant events ("i"), processes and threads are
// named by "M" events.  Times are points of a binary grid (below), written
// as microseconds.
class Timeline {
public:
    explicit Timeline(Sink& theSink);

    void process(uint32_t pid, const std::string& theNameJson);
    void thread(uint32_t pid, uint32_t tid, const std::string& theNameJson);
    // A call from grid point `from` to `to`, after it (a call that ends where
    // it starts is one point long).  theSlice: the rest of the event after
    // its time, from the comma before "name" to the closing brace (made once
    // per function).
    void call(uint32_t pid, uint32_t tid, uint64_t from, uint64_t to, const std::string& theSlice) {
        const std::string& head =
            tid < _heads.size() && pid == _headsPid && !_heads[tid].empty() ? _heads[tid] : headOf(pid, tid);
        char* p = _writer.reserve(kRoom + head.size() + theSlice.size());
        head.copy(p, head.size());
        p = putGridTime(p + head.size(), from);
        p = put(p, ",\"dur\":");
        p = putGridTime(p, to > from ? to - from : 1);
        theSlice.copy(p, theSlice.size());
        _writer.commit(p + theSlice.size());
    }
    // Times are written on a binary grid of microseconds, 2^-10 of one (a
    // little under a nanosecond, the walk's unit): a time is the grid point
    // at or before it, written as its exact decimal.  Such numbers are exact
    // doubles, and so are a viewer's sums and differences of them: speedscope
    // places a complete event's end at (ts - the track's first ts) + dur, and
    // orders the starts and ends of equal times as they must be only where
    // they are equal doubles.  On the grid, calls that end together, and a
    // call that starts where another ends, meet exactly; distinct
    // nanoseconds stay distinct points, and whole microseconds are written
    // as integers.
    static constexpr unsigned kGridBits = 10;
    // Nanoseconds as grid points (saturating).
    static uint64_t onGrid(uint64_t nanoseconds) {
        // ns x 2^10 / 1000 = ns x 128 / 125, in 64 bits for some 460 years.
        constexpr uint64_t kDirect = UINT64_MAX / 128;
        return nanoseconds <= kDirect ? nanoseconds * 128 / 125 : slowOnGrid(nanoseconds);
    }
    // An instant event of the thread; theArgsJson: an object or empty.
    void instant(uint32_t pid, uint32_t tid, uint64_t point, const std::string& theNameJson, const char* theCategory,
                 const std::string& theArgsJson);
    // Closes the event list and adds the metadata (a JSON object's members
    // without the braces).
    void finish(const std::string& theOtherData);

private:
    static uint64_t slowOnGrid(uint64_t nanoseconds);
    static constexpr size_t kRoom = 128;
    // Grid points as microseconds: the exact decimal, without trailing zeros
    // ("0.7998046875", "12"); at most 28 bytes, and the 16 bytes after the
    // whole microseconds written over.
    static char* putGridTime(char* out, uint64_t points);
    // ",\n{"ph":"X","pid":1,"tid":2,"ts":", kept per thread of the process.
    const std::string& headOf(uint32_t pid, uint32_t tid);
    std::vector<std::string> _heads;
    uint32_t _headsPid = 0;
    static constexpr const char* kInstant = "{\"ph\":\"i\",\"s\":\"t\",\"pid\":";
    static char* put(char* p, const char* text) {
        while (*text != '\0') *p++ = *text++;
        return p;
    }
    // The separator and the event's head up to its time, with room for the
    // time, a closing brace and `extra` bytes more.
    char* start(uint32_t pid, uint32_t tid, size_t extra, const char* theHead) {
        char* p = _writer.reserve(kRoom + extra);
        *p++ = ',';
        *p++ = '\n';
        p = put(p, theHead);
        p = std::to_chars(p, p + 10, pid).ptr;
        p = put(p, ",\"tid\":");
        p = std::to_chars(p, p + 10, tid).ptr;
        return put(p, ",\"ts\":");
    }
    Writer _writer;
};

// The calls of the timeline within a depth, about, for its size note before
// the walk: from the summary data's calls of each function on each thread
// and the calls each made of the others.  On a thread, the calls of a
// function that no function called are at depth 1; a function's calls at
// depth d + 1 are those its callers made from their calls at depth d, each
// caller's calls of it spread evenly over the caller's calls (exact where
// every call of a function makes the same calls, about right for
// recursion).  Depth counts the chosen functions only: a call of a function
// that is not chosen passes its depth on to its callees.
class DepthEstimate {
public:
    // A function's calls on a thread, and whether the choice of functions keeps it.
    void calls(uint32_t thread, uint32_t function, uint64_t n, bool chosen);
    // The calls of `callee` that `caller` made on the thread.
    void called(uint32_t thread, uint32_t caller, uint32_t callee, uint64_t n);
    // The chosen functions' calls at depth 1 to `depth`, about.
    uint64_t within(uint32_t depth) const;

private:
    struct Function {
        uint64_t calls = 0;
        bool chosen = true;
        std::vector<std::pair<uint32_t, uint64_t>> callees;  // (function's place, calls)
    };
    struct Thread {
        std::vector<Function> functions;
        std::unordered_map<uint32_t, uint32_t> place;  // function id -> place
        uint32_t placeOf(uint32_t function);
    };
    // The thread's chosen calls within the depth.
    static double withinOn(const Thread& t, uint32_t depth);
    std::unordered_map<uint32_t, Thread> _threads;
};

// ---- call paths -------------------------------------------------------------------

// The distinct call paths of the trace as a tree: the root ("all"), a frame
// per logical trace file when there are several, a frame per thread, then
// the functions.  Each node counts the calls that took that path and the
// ticks charged to it as exclusive time.  A node's first child is kept in
// the node itself; its other children are found through a small
// open-addressing table of its own (keyed by name), made when the second
// child comes and placed after the last table made.  A parent's table
// is thus made about when the parent is, and a look-up under a recent
// caller reads memory that was written lately, where one table for the
// whole tree would read a random place of a large array per new path.
// Nodes live in blocks: the first grows from a few nodes to a full block,
// the others are full.  Every part grows with the distinct paths only, never
// with the events (a table that grows leaves its old room to the next table
// of that size), and a small trace makes a small tree.
//
// A node is 24 bytes, as the memory of a tree of millions of paths costs
// more time than its look-ups: its counts are 32-bit, and a count that
// outgrows them moves to a side table; its kind and logical file are its
// name's (a name is a text with its kind and file); its parent is found
// through the children's lists.
class PathTree {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    PathTree();
    PathTree(const PathTree&) = delete;
    PathTree& operator=(const PathTree&) = delete;
    // Back to the root alone, as made.
    void clear();

    // The index of a name: the trace's bytes as a frame of that kind in that
    // logical file (0: none); equal ones share it.
    uint32_t nameIndex(const std::string& theName, FrameKind theKind = FrameKind::kFunction, uint16_t theFile = 0);
    const std::string& name(uint32_t theIndex) const { return _names[theIndex].text; }
    uint32_t names() const { return static_cast<uint32_t>(_names.size()); }

    // The child of parent with that name, made when new.
    uint32_t child(uint32_t parent, uint32_t theName) {
        const Node& p = node(parent);
        if (p.firstName == theName) return p.firstChild;
        if (p.firstChild == kNone) return addFirst(parent, theName);
        return findOrAdd(parent, theName);
    }
    // Nodes are numbered from 0 (the root); a node's number is above its
    // parent's.
    uint32_t size() const { return _size; }
    uint32_t nameOf(uint32_t n) const { return node(n).name; }
    // Asks for the node's memory ahead of its use.
    void prefetch(uint32_t n) const { __builtin_prefetch(&node(n)); }
    // Asks for the start of the node's table, where its next callee is
    // looked up (a small table is there whole).
    void prefetchCallees(uint32_t n) const {
        const uint32_t more = node(n).more;
        if (more != kNone) __builtin_prefetch(table(more));
    }
    FrameKind kind(uint32_t n) const { return _names[node(n).name].kind; }
    uint16_t file(uint32_t n) const { return _names[node(n).name].file; }
    uint64_t calls(uint32_t n) const {
        const uint32_t c = node(n).calls;
        return c == kBig ? _bigCalls.at(n) : c;
    }
    uint64_t ticks(uint32_t n) const {
        const uint32_t t = node(n).ticks;
        return t == kBig ? _bigTicks.at(n) : t;
    }
    void addCall(uint32_t n) {
        uint32_t& c = node(n).calls;
        if (c < kBig - 1)
            ++c;
        else
            addBig(_bigCalls, c, n, 1);
    }
    void addTicks(uint32_t n, uint64_t theTicks) {
        uint32_t& t = node(n).ticks;
        if (t != kBig && theTicks < kBig - t)
            t += static_cast<uint32_t>(theTicks);
        else
            addBig(_bigTicks, t, n, theTicks);
    }

    // The children of every node in the order of their names: node n's are
    // list[offset[n]] up to list[offset[n + 1]].
    struct Children {
        std::vector<uint32_t> offset;
        std::vector<uint32_t> list;
        const uint32_t* begin(uint32_t node) const { return list.data() + offset[node]; }
        const uint32_t* end(uint32_t node) const { return list.data() + offset[node + 1]; }
        uint32_t count(uint32_t node) const { return offset[node + 1] - offset[node]; }
        void prefetch(uint32_t node) const { __builtin_prefetch(&offset[node]); }
    };
    // Both order by theRanks, the tree's nameRanks() made once by the caller.
    Children children(const std::vector<uint32_t>& theRanks) const;
    // Node n's children as (rank, node) in the order of the ranks.
    void sortedChildren(uint32_t n, const std::vector<uint32_t>& theRanks,
                        std::vector<std::pair<uint32_t, uint32_t>>& theKids) const;
    // The rank of each name in the order of the names' bytes.
    std::vector<uint32_t> nameRanks() const;

private:
    static constexpr uint32_t kBig = UINT32_MAX;  // the count is in a side table
    struct Node {
        uint32_t name;        // index into _names
        uint32_t firstName;   // the first child's name, kNone while it has none
        uint32_t firstChild;  // kNone while it has none
        uint32_t more;        // the table of the other children, kNone while none
        uint32_t calls;       // kBig: in _bigCalls
        uint32_t ticks;       // exclusive; kBig: in _bigTicks
    };
    struct Name {
        std::string text;
        FrameKind kind;
        uint16_t file;
    };
    Node& node(uint32_t n) { return _blocks[n >> kBlockBits][n & kBlockMask]; }
    const Node& node(uint32_t n) const { return _blocks[n >> kBlockBits][n & kBlockMask]; }
    static void addBig(std::unordered_map<uint32_t, uint64_t>& theBig, uint32_t& theCount, uint32_t n, uint64_t more);

    static constexpr uint32_t kBlockBits = 16;
    static constexpr uint32_t kBlockMask = (1u << kBlockBits) - 1;
    static constexpr uint32_t kFirstNodes = 64;  // the first block's first room
    // A child in a parent's table; a table is a head (its room, a power of
    // two, and its children) and then its slots, at most three quarters
    // full.
    struct Slot {
        uint32_t name = kNone;  // kNone: empty
        uint32_t node = 0;
    };
    static constexpr uint32_t kFirstTable = 2;
    uint32_t addFirst(uint32_t parent, uint32_t theName);
    uint32_t findOrAdd(uint32_t parent, uint32_t theName);
    uint32_t add(uint32_t theName);
    void makeRoom();
    // An empty table of that room, one that growth left or new room after
    // the last; returns its head.
    uint32_t newTable(uint32_t theRoom);
    // Tables live in chunks of the same size, one after the other, each
    // table within one chunk; a table larger than a chunk has one of its
    // own, which takes the numbers of as many chunks.  A head is the number
    // of its slot across the chunks.
    static constexpr uint32_t kChunkBits = 14;
    static constexpr uint32_t kChunkSlots = 1u << kChunkBits;
    Slot* table(uint32_t theHead) { return _chunks[theHead >> kChunkBits].get() + (theHead & (kChunkSlots - 1)); }
    const Slot* table(uint32_t theHead) const {
        return _chunks[theHead >> kChunkBits].get() + (theHead & (kChunkSlots - 1));
    }
    // Where a name's search starts in a table of that room (a power of two):
    // Fibonacci hashing, the high bits of the product.
    static uint32_t home(uint32_t theName, uint32_t theRoom) {
        return static_cast<uint32_t>((uint64_t{theName} * 0x9E3779B97F4A7C15ull) >> 32) & (theRoom - 1);
    }
    // The parent's table made twice as large; returns its new head.
    uint32_t grow(uint32_t parent);

    std::vector<std::unique_ptr<Node[]>> _blocks;
    uint32_t _room = 0;  // nodes the blocks hold
    uint32_t _size = 0;
    std::vector<std::unique_ptr<Slot[]>> _chunks;  // every parent's table (empty for a large table's further numbers)
    uint32_t _chunkUsed = kChunkSlots;             // slots taken in the last chunk
    std::vector<uint32_t> _spare[32];              // tables left by growth, by the bits of their room
    std::vector<Name> _names;
    std::unordered_map<std::string, uint32_t> _nameIndex;  // text, kind and file as one key
    std::unordered_map<uint32_t, uint64_t> _bigCalls, _bigTicks;
};

// The deepest call that the folded stacks and the flame graph draw below a
// thread; deeper calls are charged to their caller at this depth, so that
// no picture grows with the square of the call depth.
constexpr uint32_t kMaxPathDepth = 256;

// Folded stacks: a line per path whose weight is not 0, the frames from the
// thread (or logical file) down, "Thread 1;main;leaf 1340".  Returns the
// lines written.
uint64_t writeFoldedStacks(const PathTree& theTree, bool byCalls, Sink& theSink);

// How the flame graph is drawn.
struct FlameGraphStyle {
    std::string title;
    std::string subtitle;
    bool byCalls = false;
    // Ticks per second of each logical file (index 1 up; index 0 unused),
    // for the times shown; unused when by calls.
    std::vector<uint64_t> frequencies;
};

// What the flame graph drew.
struct FlameGraphFacts {
    uint64_t frames = 0;
    bool framesLeftOut = false;  // the frame cap raised the least width drawn
};

// The flame graph as one SVG file with its script: frame widths by
// inclusive weight, tooltips with name, time, share and calls, click to
// zoom, reset, search.  Siblings narrower than the least width are merged
// into one frame, whose callees are merged by name above it.
FlameGraphFacts writeFlameGraph(const PathTree& theTree, const FlameGraphStyle& theStyle, Sink& theSink);

// The earlier run of a differential flame graph: its trace's name, as the
// tooltips name it, and its clocks (as FlameGraphStyle::frequencies).
struct DifferenceStyle {
    std::string name;
    std::vector<uint64_t> frequencies;
    // The earlier run's weights scaled to the later run's whole: shares
    // compared rather than times.
    bool normalize = false;
};

// A differential flame graph: the flame graph of theTree, each frame
// coloured by how its weight changed from the same call path of
// theEarlier (red: grew, blue: shrank, at full colour from twice or half;
// gold for a path the earlier run does not have), its tooltip giving both
// runs' figures, the change, and the callees only the earlier run has,
// named.
FlameGraphFacts writeDifferenceGraph(const PathTree& theTree, const PathTree& theEarlier,
                                     const FlameGraphStyle& theStyle, const DifferenceStyle& theEarlierStyle,
                                     Sink& theSink);

}  // namespace kxexport
