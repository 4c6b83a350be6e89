// The pictures' builders, fed by the walk over the events (kxwalk.cpp):
// the timeline writer, which streams its JSON as the events come, and the
// tree of call paths, from which the folded stacks and the flame graph are
// written at the end.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kxtext.hpp"

namespace kxexport {

// What a frame stands for; unknown and wrap frames are drawn apart.
enum class FrameKind : uint8_t { kFunction, kUnknown, kWrap, kThread, kFile, kRoot };

// ---- timeline -----------------------------------------------------------------

// The Chrome trace-event JSON object, written as the events come: slices as
// "B" and "E" events in the order of the trace (so times never go back on a
// thread), instants as "i" events, names as "M" events.  Times are
// nanoseconds, written as microseconds.
class Timeline {
public:
    explicit Timeline(Sink& theSink);

    void process(uint32_t pid, const std::string& theNameJson);
    void thread(uint32_t pid, uint32_t tid, const std::string& theNameJson);
    // theRest: the rest of the event after its time, from the comma before
    // "name" to the closing brace (made once per function).
    void begin(uint32_t pid, uint32_t tid, uint64_t nanoseconds, const std::string& theRest) {
        char* p = start(pid, tid, theRest.size(), kBegin);
        p = putMicroseconds(p, nanoseconds);
        theRest.copy(p, theRest.size());
        _writer.commit(p + theRest.size());
    }
    void end(uint32_t pid, uint32_t tid, uint64_t nanoseconds) {
        char* p = start(pid, tid, 0, kEnd);
        p = putMicroseconds(p, nanoseconds);
        *p++ = '}';
        _writer.commit(p);
    }
    // An instant event of the thread; theArgsJson: an object or empty.
    void instant(uint32_t pid, uint32_t tid, uint64_t nanoseconds, const std::string& theNameJson,
                 const char* theCategory, const std::string& theArgsJson);
    // Closes the event list and adds the metadata (a JSON object's members,
    // "key":"value" pairs without the braces).
    void finish(const std::string& theOtherData);

private:
    static constexpr size_t kRoom = 128;
    static constexpr const char* kBegin = "{\"ph\":\"B\",\"pid\":";
    static constexpr const char* kEnd = "{\"ph\":\"E\",\"pid\":";
    // The separator and the event's head up to its time, with room for the
    // time, a closing brace and `extra` bytes more.
    char* start(uint32_t pid, uint32_t tid, size_t extra, const char* theHead) {
        char* p = _writer.reserve(kRoom + extra);
        *p++ = ',';
        *p++ = '\n';
        for (const char* h = theHead; *h != '\0'; ++h) *p++ = *h;
        p = std::to_chars(p, p + 10, pid).ptr;
        for (const char* h = ",\"tid\":"; *h != '\0'; ++h) *p++ = *h;
        p = std::to_chars(p, p + 10, tid).ptr;
        for (const char* h = ",\"ts\":"; *h != '\0'; ++h) *p++ = *h;
        return p;
    }
    Writer _writer;
};

// ---- call paths -------------------------------------------------------------------

// The distinct call paths of the trace as a tree: the root ("all"), a frame
// per logical trace file when there are several, a frame per thread, then
// the functions.  Each node counts the calls that took that path and the
// ticks charged to it as exclusive time.  Its size grows with the distinct
// paths only, never with the events.
class PathTree {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    struct Node {
        uint32_t parent = kNone;
        uint32_t name = 0;         // index into names()
        uint16_t file = 0;         // logical trace file (0 for the root)
        FrameKind kind = FrameKind::kFunction;
        uint64_t calls = 0;
        uint64_t ticks = 0;        // exclusive
        uint32_t lastName = kNone; // the child found last, a cache in front of the map
        uint32_t lastChild = kNone;
    };

    PathTree();

    // The index of a name (the trace's bytes); equal names share it.
    uint32_t nameIndex(const std::string& theName);
    const std::string& name(uint32_t theIndex) const { return _names[theIndex]; }

    // The child of parent with that name, made when new.
    uint32_t child(uint32_t parent, uint32_t theName, FrameKind theKind, uint16_t theFile) {
        Node& p = _nodes[parent];
        if (p.lastName == theName) return p.lastChild;
        return findOrAdd(parent, theName, theKind, theFile);
    }
    Node& operator[](uint32_t theIndex) { return _nodes[theIndex]; }
    const Node& operator[](uint32_t theIndex) const { return _nodes[theIndex]; }
    const std::vector<Node>& nodes() const { return _nodes; }

    // The children of every node, in the order of their names (the tree is
    // complete).
    std::vector<std::vector<uint32_t>> childLists() const;

private:
    uint32_t findOrAdd(uint32_t parent, uint32_t theName, FrameKind theKind, uint16_t theFile);

    std::vector<Node> _nodes;
    std::unordered_map<uint64_t, uint32_t> _children;  // parent << 32 | name
    std::vector<std::string> _names;
    std::unordered_map<std::string, uint32_t> _nameIndex;
};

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

// The flame graph as one SVG file: frame widths by inclusive weight,
// tooltips with name, time, share and calls; siblings narrower than a
// pixel merged into one frame, which is left out when it too is narrower.
// Returns the frames drawn.
uint64_t writeFlameGraph(const PathTree& theTree, const FlameGraphStyle& theStyle, Sink& theSink);

}  // namespace kxexport
