// The timeline writer and the tree of call paths.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>

#include "kxpictures.hpp"

namespace kxexport {

// ---- timeline -----------------------------------------------------------------

Timeline::Timeline(Sink& theSink) : _writer(theSink) {
    // A first event that names the producer, so that every later event starts
    // with its separator.
    _writer.put(
        "{\"traceEvents\":[\n{\"ph\":\"M\",\"pid\":0,\"tid\":0,\"name\":\"process_name\",\"args\":{\"name\":"
        "\"kxexport\"}}");
}

void Timeline::process(uint32_t pid, const std::string& theNameJson) {
    _writer.put(",\n{\"ph\":\"M\",\"pid\":");
    _writer.putNumber(pid);
    _writer.put(",\"tid\":0,\"name\":\"process_name\",\"args\":{\"name\":");
    _writer.put(theNameJson);
    _writer.put("}},\n{\"ph\":\"M\",\"pid\":");
    _writer.putNumber(pid);
    _writer.put(",\"tid\":0,\"name\":\"process_sort_index\",\"args\":{\"sort_index\":");
    _writer.putNumber(pid);
    _writer.put("}}");
}

void Timeline::thread(uint32_t pid, uint32_t tid, const std::string& theNameJson) {
    _writer.put(",\n{\"ph\":\"M\",\"pid\":");
    _writer.putNumber(pid);
    _writer.put(",\"tid\":");
    _writer.putNumber(tid);
    _writer.put(",\"name\":\"thread_name\",\"args\":{\"name\":");
    _writer.put(theNameJson);
    _writer.put("}},\n{\"ph\":\"M\",\"pid\":");
    _writer.putNumber(pid);
    _writer.put(",\"tid\":");
    _writer.putNumber(tid);
    _writer.put(",\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":");
    _writer.putNumber(tid);
    _writer.put("}}");
}

uint64_t Timeline::slowOnGrid(uint64_t nanoseconds) {
    return kxIntegerMath::mulDiv(nanoseconds, uint64_t{1} << kGridBits, 1000);
}

namespace {

// The fraction of a grid time, f / 2^10, as its exact decimal with the
// point (".0009765625", nothing for 0): f / 2^10 is g / 2^n with g odd (n =
// 10 less f's trailing zero bits), that is g x 5^n / 10^n: n decimals, the
// last not 0.  Each in 16 bytes, so that it is copied as one.
struct GridFraction {
    char text[15] = {};
    uint8_t length = 0;
};

constexpr std::array<GridFraction, size_t{1} << Timeline::kGridBits> gridFractions() {
    constexpr unsigned kBits = Timeline::kGridBits;
    std::array<GridFraction, size_t{1} << kBits> table{};
    for (uint32_t f = 1; f < table.size(); ++f) {
        const auto zeros = static_cast<unsigned>(std::countr_zero(f));
        const unsigned decimals = kBits - zeros;
        uint64_t digits = f >> zeros;
        for (unsigned k = 0; k < decimals; ++k) digits *= 5;
        GridFraction& g = table[f];
        g.text[0] = '.';
        for (unsigned k = decimals; k > 0; --k) {
            g.text[k] = static_cast<char>('0' + digits % 10);
            digits /= 10;
        }
        g.length = static_cast<uint8_t>(decimals + 1);
    }
    return table;
}

constexpr std::array<GridFraction, size_t{1} << Timeline::kGridBits> kGridFractions = gridFractions();

}  // namespace

char* Timeline::putGridTime(char* out, uint64_t points) {
    out = std::to_chars(out, out + 20, points >> kGridBits).ptr;
    const GridFraction& fraction = kGridFractions[points & ((uint32_t{1} << kGridBits) - 1)];
    std::memcpy(out, &fraction, sizeof fraction);
    return out + fraction.length;
}

// The head of a thread's complete events, made once.
const std::string& Timeline::headOf(uint32_t pid, uint32_t tid) {
    if (pid != _headsPid) {
        _heads.clear();
        _headsPid = pid;
    }
    if (tid >= _heads.size()) _heads.resize(size_t{tid} + 1);
    std::string& head = _heads[tid];
    if (head.empty()) {
        head = ",\n{\"ph\":\"X\",\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(tid) + ",\"ts\":";
    }
    return head;
}

void Timeline::instant(uint32_t pid, uint32_t tid, uint64_t point, const std::string& theNameJson,
                       const char* theCategory, const std::string& theArgsJson) {
    char* p = start(pid, tid, 0, kInstant);
    _writer.commit(putGridTime(p, point));
    _writer.put(",\"name\":");
    _writer.put(theNameJson);
    _writer.put(",\"cat\":\"");
    _writer.put(theCategory);
    _writer.put("\"");
    if (!theArgsJson.empty()) {
        _writer.put(",\"args\":");
        _writer.put(theArgsJson);
    }
    _writer.put('}');
}

void Timeline::finish(const std::string& theOtherData) {
    _writer.put("\n],\n\"displayTimeUnit\":\"ns\",\n\"otherData\":{");
    _writer.put(theOtherData);
    _writer.put("}\n}\n");
    _writer.flush();
}

// ---- the timeline's calls within a depth ------------------------------------------

uint32_t DepthEstimate::Thread::placeOf(uint32_t function) {
    const auto [found, added] = place.try_emplace(function, static_cast<uint32_t>(functions.size()));
    if (added) functions.emplace_back();
    return found->second;
}

void DepthEstimate::calls(uint32_t thread, uint32_t function, uint64_t n, bool chosen) {
    Thread& t = _threads[thread];
    Function& f = t.functions[t.placeOf(function)];
    f.calls += n;
    f.chosen = chosen;
}

void DepthEstimate::called(uint32_t thread, uint32_t caller, uint32_t callee, uint64_t n) {
    Thread& t = _threads[thread];
    const uint32_t to = t.placeOf(callee);
    t.functions[t.placeOf(caller)].callees.emplace_back(to, n);
}

namespace {

// Levels followed at most; a deeper choice counts every call.
constexpr uint32_t kMaxDepthLevels = 4096;

}  // namespace

uint64_t DepthEstimate::within(uint32_t depth) const {
    double sum = 0;
    for (const auto& [id, t] : _threads) sum += withinOn(t, depth);
    return static_cast<uint64_t>(std::llround(sum));
}

double DepthEstimate::withinOn(const Thread& t, uint32_t depth) {
    const size_t n = t.functions.size();
    std::vector<double> calledCalls(n, 0), level(n, 0), next(n), counted(n, 0);
    double all = 0;
    for (const Function& f : t.functions) {
        for (const auto& [to, c] : f.callees) calledCalls[to] += static_cast<double>(c);
        if (f.chosen) all += static_cast<double>(f.calls);
    }
    if (depth > kMaxDepthLevels) return all;
    // A level: the calls of each function made where a chosen callee would
    // be at that depth.  Calls of functions not chosen hand their callees
    // the same level, followed a few rounds (recursion of such functions).
    const auto passOn = [&t](std::vector<double>& calls, size_t from, std::vector<double>& into, bool chosen) {
        const Function& f = t.functions[from];
        if (f.chosen != chosen || f.calls == 0 || calls[from] <= 0) return;
        for (const auto& [to, c] : f.callees)
            into[to] += static_cast<double>(c) * calls[from] / static_cast<double>(f.calls);
    };
    for (size_t i = 0; i < n; ++i) level[i] = std::max(0.0, static_cast<double>(t.functions[i].calls) - calledCalls[i]);
    double sum = 0;
    for (uint32_t d = 1; d <= depth && sum < all - 0.5; ++d) {
        std::vector<double> hidden = level;
        for (int round = 0; round < 32; ++round) {
            std::fill(next.begin(), next.end(), 0.0);
            for (size_t i = 0; i < n; ++i) passOn(hidden, i, next, false);
            double moved = 0;
            for (size_t i = 0; i < n; ++i) moved += next[i];
            if (moved < 1e-6) break;
            for (size_t i = 0; i < n; ++i) level[i] += next[i];
            hidden.swap(next);
        }
        double mass = 0;
        for (size_t i = 0; i < n; ++i) {
            const Function& f = t.functions[i];
            mass += level[i];
            if (!f.chosen) continue;
            const double add = std::min(level[i], static_cast<double>(f.calls) - counted[i]);
            counted[i] += add;
            sum += add;
        }
        if (mass < 1e-6) break;
        std::fill(next.begin(), next.end(), 0.0);
        for (size_t i = 0; i < n; ++i) passOn(level, i, next, true);
        level.swap(next);
    }
    return std::min(sum, all);
}

// ---- call paths -------------------------------------------------------------------

PathTree::PathTree() { add(nameIndex("all", FrameKind::kRoot, 0)); }

void PathTree::clear() {
    _blocks.clear();
    _room = _size = 0;
    _chunks.clear();
    _chunkUsed = kChunkSlots;
    for (std::vector<uint32_t>& spare : _spare) spare.clear();
    _names.clear();
    _nameIndex.clear();
    _bigCalls.clear();
    _bigTicks.clear();
    add(nameIndex("all", FrameKind::kRoot, 0));
}

uint32_t PathTree::nameIndex(const std::string& theName, FrameKind theKind, uint16_t theFile) {
    std::string key = theName;
    key += '\0';
    key += static_cast<char>(theKind);
    key += static_cast<char>(theFile & 0xFF);
    key += static_cast<char>(theFile >> 8);
    auto [found, added] = _nameIndex.try_emplace(std::move(key), static_cast<uint32_t>(_names.size()));
    if (added) _names.push_back(Name{theName, theKind, theFile});
    return found->second;
}

void PathTree::addBig(std::unordered_map<uint32_t, uint64_t>& theBig, uint32_t& theCount, uint32_t n, uint64_t more) {
    uint64_t& big = theBig[n];
    if (theCount != kBig) big = theCount;
    big = big > UINT64_MAX - more ? UINT64_MAX : big + more;
    theCount = kBig;
}

// Room for one more node: the first block doubles until it is a full block,
// then full blocks are added.  A block's nodes are left unset until made.
void PathTree::makeRoom() {
    if (_room < (1u << kBlockBits)) {
        const uint32_t room = _room == 0 ? kFirstNodes : _room * 2;
        auto block = std::make_unique_for_overwrite<Node[]>(room);
        if (_blocks.empty()) {
            _blocks.push_back(std::move(block));
        } else {
            std::copy_n(_blocks[0].get(), _size, block.get());
            _blocks[0] = std::move(block);
        }
        _room = room;
        return;
    }
    _blocks.push_back(std::make_unique_for_overwrite<Node[]>(size_t{1} << kBlockBits));
    _room += 1u << kBlockBits;
}

uint32_t PathTree::add(uint32_t theName) {
    if (_size == _room) makeRoom();
    const uint32_t index = _size++;
    node(index) = Node{theName, kNone, kNone, kNone, 0, 0};
    return index;
}

uint32_t PathTree::addFirst(uint32_t parent, uint32_t theName) {
    const uint32_t index = add(theName);
    Node& p = node(parent);  // looked up again: the first block may have moved
    p.firstChild = index;
    p.firstName = theName;
    return index;
}

// A table of that room: one that growth left, or new room after the last.
uint32_t PathTree::newTable(uint32_t theRoom) {
    std::vector<uint32_t>& spare = _spare[std::countr_zero(theRoom)];
    uint32_t head = 0;
    if (!spare.empty()) {
        head = spare.back();
        spare.pop_back();
    } else if (const uint32_t slots = 1 + theRoom; _chunkUsed + slots <= kChunkSlots) {
        head = static_cast<uint32_t>(((_chunks.size() - 1) << kChunkBits) | _chunkUsed);
        _chunkUsed += slots;
    } else {
        // The next chunk, or as many as a large table takes, its own.
        const uint32_t chunks = (slots + kChunkSlots - 1) / kChunkSlots;
        if (_chunks.size() + chunks > (size_t{1} << (32 - kChunkBits))) throw std::bad_alloc();  // heads are 32-bit
        head = static_cast<uint32_t>(_chunks.size() << kChunkBits);
        _chunks.push_back(std::make_unique_for_overwrite<Slot[]>(size_t{chunks} * kChunkSlots));
        _chunks.resize(_chunks.size() + chunks - 1);
        _chunkUsed = chunks > 1 ? kChunkSlots : slots;
    }
    Slot* t = table(head);
    t[0] = Slot{theRoom, 0};
    std::fill_n(t + 1, theRoom, Slot{});
    return head;
}

// The parent's other children: its table, made with the second child.
uint32_t PathTree::findOrAdd(uint32_t parent, uint32_t theName) {
    uint32_t head = node(parent).more;
    if (head == kNone) {
        head = newTable(kFirstTable);
        node(parent).more = head;
    }
    Slot* t = table(head);
    const uint32_t room = t[0].name;
    uint32_t at = home(theName, room);
    for (;; at = (at + 1) & (room - 1)) {
        if (t[1 + at].name == theName) return t[1 + at].node;
        if (t[1 + at].name == kNone) break;
    }
    const uint32_t index = add(theName);
    t[1 + at] = Slot{theName, index};
    if (++t[0].node * 4 > room * 3) grow(parent);
    return index;
}

uint32_t PathTree::grow(uint32_t parent) {
    const uint32_t oldHead = node(parent).more;
    const uint32_t room = table(oldHead)[0].name * 2;
    const uint32_t head = newTable(room);  // may add a chunk: the old table is found again after
    const Slot* old = table(oldHead);
    Slot* t = table(head);
    for (uint32_t i = 1; i <= room / 2; ++i) {
        if (old[i].name == kNone) continue;
        uint32_t at = home(old[i].name, room);
        while (t[1 + at].name != kNone) at = (at + 1) & (room - 1);
        t[1 + at] = old[i];
    }
    t[0].node = old[0].node;
    node(parent).more = head;
    _spare[std::countr_zero(room / 2)].push_back(oldHead);
    return head;
}

std::vector<uint32_t> PathTree::nameRanks() const {
    std::vector<uint32_t> order(_names.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        const int c = _names[a].text.compare(_names[b].text);
        return c != 0 ? c < 0 : a < b;
    });
    // Equal texts (of other kinds or logical files) share their rank.
    std::vector<uint32_t> rank(_names.size());
    uint32_t r = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && _names[order[k]].text != _names[order[k - 1]].text) ++r;
        rank[order[k]] = r;
    }
    return rank;
}

void PathTree::sortedChildren(uint32_t n, const std::vector<uint32_t>& theRanks,
                              std::vector<std::pair<uint32_t, uint32_t>>& theKids) const {
    theKids.clear();
    const Node& parent = node(n);
    if (parent.firstChild == kNone) return;
    theKids.emplace_back(theRanks[parent.firstName], parent.firstChild);
    if (parent.more == kNone) return;
    const Slot* t = table(parent.more);
    for (uint32_t i = 1; i <= t[0].name; ++i) {
        if (t[i].name != kNone) theKids.emplace_back(theRanks[t[i].name], t[i].node);
    }
    std::sort(theKids.begin(), theKids.end());
}

// One pass over the nodes in their order (tables are made in about the
// order of their parents).
PathTree::Children PathTree::children(const std::vector<uint32_t>& theRanks) const {
    Children c;
    c.offset.resize(size_t{_size} + 1);
    c.list.resize(_size > 0 ? _size - 1 : 0);
    std::vector<std::pair<uint32_t, uint32_t>> kids;
    uint32_t at = 0;
    constexpr uint32_t kAhead = 16;  // tables asked for this many nodes ahead
    for (uint32_t n = 0; n < _size; ++n) {
        if (n + kAhead < _size) prefetchCallees(n + kAhead);
        c.offset[n] = at;
        sortedChildren(n, theRanks, kids);
        for (const auto& kid : kids) c.list[at++] = kid.second;
    }
    c.offset[_size] = at;
    return c;
}

// Depth first from the root's children, each node's children taken from
// the tree as it comes (no list of the whole tree's children), the path so
// far as folded text.
uint64_t writeFoldedStacks(const PathTree& theTree, bool byCalls, Sink& theSink) {
    Writer writer(theSink);
    const std::vector<uint32_t> rank = theTree.nameRanks();
    // Each name as a folded frame, made once.
    std::vector<std::string> frames(theTree.names());
    for (uint32_t n = 0; n < theTree.names(); ++n) frames[n] = foldedFrame(theTree.name(n));
    // Each entry of the walk: a node and how long the path was before it.
    std::string path;
    std::vector<std::pair<uint32_t, size_t>> pending;
    std::vector<std::pair<uint32_t, uint32_t>> kids;
    const auto push = [&](uint32_t node, size_t length) {
        theTree.sortedChildren(node, rank, kids);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            // Taken soon: fetched while the lines before them are written.
            theTree.prefetch(it->second);
            pending.emplace_back(it->second, length);
        }
    };
    push(0, 0);
    uint64_t lines = 0;
    while (!pending.empty()) {
        const auto [node, length] = pending.back();
        pending.pop_back();
        path.resize(length);
        if (length > 0) path += ';';
        path += frames[theTree.nameOf(node)];
        const uint64_t weight = byCalls ? theTree.calls(node) : theTree.ticks(node);
        if (weight != 0) {
            writer.put(path);
            writer.put(' ');
            writer.putNumber(weight);
            writer.put('\n');
            ++lines;
        }
        push(node, path.size());
    }
    writer.flush();
    return lines;
}

}  // namespace kxexport
