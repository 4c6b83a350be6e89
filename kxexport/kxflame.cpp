// The flame graph: one SVG file that any browser opens without a network,
// with a script of its own for what flame-graph users expect: a click on a
// frame zooms into it and lays its callees out again at the new width,
// "Reset Zoom" goes back, "Search" (or Ctrl-F) marks the frames that hold a
// function whose name contains the text (or, when no name does and the text
// is one, matches it as a regular expression) and shows their share and
// calls, every function of the trace found; each frame's tooltip (its
// SVG title) gives the name, the time or calls, and the share.  The root
// ("all") at the bottom, callers below their callees, siblings in the order
// of their names.  The file draws the whole graph for viewers without
// scripts; the script draws it again from the tree of call paths the file
// carries, and every zoom from the same tree.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>

#include "kxexport.hpp"
#include "kxintmath.hpp"
#include "kxpictures.hpp"

namespace kxexport {

namespace {

constexpr uint64_t kWidth = 1200;  // pixels
constexpr uint64_t kMargin = 10;
constexpr uint64_t kFrameHeight = 16;
constexpr uint64_t kTop = 60;     // title, buttons and subtitle
constexpr uint64_t kBottom = 30;  // details and the matched share
// Positions are written in ten-thousandths of a pixel, so that a frame of a
// tenth of a pixel still has its place when zoomed to the whole width.
constexpr uint64_t kUnit = 10000;
constexpr uint64_t kSpan = (kWidth - 2 * kMargin) * kUnit;
constexpr uint64_t kLeastCut = kUnit / 10;  // frames down to a tenth of a pixel
constexpr size_t kMaxFrames = 30000;        // the file stays a few megabytes
constexpr uint32_t kMaxLevels = kMaxPathDepth + 4;
constexpr uint64_t kCharWidth = 7;  // pixels a label's character takes
constexpr uint64_t kLabelPad = 6;   // pixels of a frame a label leaves free
// The tree of call paths the script lays out: every path, those of calls
// that took no tick too, up to this many; past it the heaviest, and for
// every name the figures of the paths left out (so that a search finds
// every function with its share and its calls).
constexpr size_t kMaxTreeNodes = 200000;
// A differential graph's functions of the paths only the earlier run has,
// by path of the later run, carried at most (their names and figures for
// the tooltips and the search; the file stays a few megabytes more).
constexpr size_t kMaxGoneEntries = 100000;

// A frame to draw: nodes of the tree with one name under the frame below
// (one node, but several above a merged frame), or narrow siblings merged.
struct Frame {
    uint32_t first = 0;  // its nodes in the member pool
    uint32_t count = 0;
    uint32_t merged = 0;  // merged narrow frames; 0: a named frame
    uint32_t level = 0;
    uint64_t offset = 0;  // in weight units from the left
    uint64_t weight = 0;  // inclusive
    uint64_t calls = 0;
};

class Layout {
public:
    Layout(const PathTree& theTree, const FlameGraphStyle& theStyle)
        : _tree(theTree),
          _rank(theTree.nameRanks()),
          _children(theTree.children(_rank)),
          _inclusive(theTree.size()),
          _rankOf(theTree.size()) {
        // Each node's rank, read in the nodes' order: the layout reads it at
        // random places, where the tree's nodes are larger.
        for (uint32_t n = 0; n < theTree.size(); ++n) _rankOf[n] = _rank[theTree.nameOf(n)];
        std::vector<TickScale> scales;
        for (uint64_t f : theStyle.frequencies) scales.emplace_back(f);
        // Children come after their parents: from the last node back, a
        // node's callees are summed before it.
        for (uint32_t i = theTree.size(); i-- > 0;) {
            uint64_t sum = theTree.calls(i);
            if (!theStyle.byCalls) {
                const uint16_t file = theTree.file(i);
                sum = file < scales.size() ? scales[file].nanoseconds(theTree.ticks(i)) : theTree.ticks(i);
            }
            for (const uint32_t* c = _children.begin(i); c != _children.end(i); ++c)
                sum = saturatingAdd(sum, _inclusive[*c]);
            _inclusive[i] = sum;
        }
    }

    uint64_t total() const { return _inclusive[0]; }
    uint64_t inclusive(uint32_t node) const { return _inclusive[node]; }
    void prefetch(uint32_t node) const { __builtin_prefetch(&_inclusive[node]); }
    const std::vector<uint64_t>& inclusives() const { return _inclusive; }
    const PathTree& tree() const { return _tree; }
    const PathTree::Children& children() const { return _children; }
    uint32_t rank(uint32_t name) const { return _rank[name]; }
    // The rank of a node's name.
    uint32_t rankOf(uint32_t node) const { return _rankOf[node]; }
    const std::vector<uint32_t>& ranksOfNodes() const { return _rankOf; }
    const uint32_t* members(const Frame& f) const { return _pool.data() + f.first; }

    // The frames at least `cut` units wide; stops counting past `limit`.
    std::vector<Frame> frames(uint64_t cut, size_t limit) {
        std::vector<Frame> out;
        _pool.clear();
        if (total() == 0) return out;
        _pool.push_back(0);
        std::vector<Frame> pending{Frame{0, 1, 0, 0, 0, total(), _tree.calls(0)}};
        std::vector<Frame> above;
        while (!pending.empty() && out.size() <= limit) {
            const Frame frame = pending.back();
            pending.pop_back();
            out.push_back(frame);
            if (frame.level + 1 >= kMaxLevels) continue;
            callees(frame, cut, above);
            for (auto it = above.rbegin(); it != above.rend(); ++it) pending.push_back(*it);
        }
        return out;
    }

private:
    bool wide(uint64_t weight, uint64_t cut) const { return kxIntegerMath::mulDiv(weight, kSpan, total()) >= cut; }

    // A callee as the grouping reads it.
    struct Kid {
        uint32_t rank;
        uint32_t node;
        uint64_t weight;
        uint64_t calls;
    };

    // The frames above one: its nodes' children grouped by name (the pool
    // holds each group's nodes), the groups narrower than the cut merged
    // into one frame at the right, left out when that too is narrower.
    void callees(const Frame& frame, uint64_t cut, std::vector<Frame>& above) {
        above.clear();
        gatherKids(frame);
        if (frame.count > 1) groupByName();
        uint64_t offset = frame.offset;
        Frame narrow{0, 0, 0, frame.level + 1, 0, 0, 0};
        _narrow.clear();
        for (size_t i = 0; i < _kids.size();) {
            size_t j = i + 1;
            const uint32_t name = _kids[i].rank;
            while (j < _kids.size() && _kids[j].rank == name) ++j;
            uint64_t weight = 0, calls = 0;
            for (size_t k = i; k < j; ++k) {
                weight = saturatingAdd(weight, _kids[k].weight);
                calls = saturatingAdd(calls, _kids[k].calls);
            }
            if (weight == 0) {
                // nothing to draw
            } else if (wide(weight, cut)) {
                above.push_back(Frame{static_cast<uint32_t>(_pool.size()), static_cast<uint32_t>(j - i), 0,
                                      frame.level + 1, offset, weight, calls});
                for (size_t k = i; k < j; ++k) _pool.push_back(_kids[k].node);
                offset += weight;
            } else {
                ++narrow.merged;
                narrow.weight = saturatingAdd(narrow.weight, weight);
                narrow.calls = saturatingAdd(narrow.calls, calls);
                for (size_t k = i; k < j; ++k) _narrow.push_back(_kids[k].node);
            }
            i = j;
        }
        if (narrow.merged > 0 && wide(narrow.weight, cut)) {
            narrow.offset = offset;
            narrow.first = static_cast<uint32_t>(_pool.size());
            narrow.count = static_cast<uint32_t>(_narrow.size());
            _pool.insert(_pool.end(), _narrow.begin(), _narrow.end());
            above.push_back(narrow);
        }
    }

    // The frame's nodes' children with their ranks, weights and calls, read
    // at random places of a large tree: each asked for a few callees ahead.
    void gatherKids(const Frame& frame) {
        _kids.clear();
        for (uint32_t m = 0; m < frame.count; ++m) {
            const uint32_t node = _pool[frame.first + m];
            for (const uint32_t* c = _children.begin(node); c != _children.end(node); ++c)
                _kids.push_back(Kid{0, *c, 0, 0});
        }
        constexpr size_t kAhead = 16;
        for (size_t i = 0; i < _kids.size(); ++i) {
            if (i + kAhead < _kids.size()) {
                const uint32_t ahead = _kids[i + kAhead].node;
                __builtin_prefetch(&_rankOf[ahead]);
                __builtin_prefetch(&_inclusive[ahead]);
                _tree.prefetch(ahead);
            }
            Kid& kid = _kids[i];
            kid.rank = _rankOf[kid.node];
            kid.weight = _inclusive[kid.node];
            kid.calls = _tree.calls(kid.node);
        }
    }

    // The callees of several nodes in the order of their names: each
    // node's list is in that order already, so that a merge of them is
    // sorted with its ties in the order of the members.  Many callees are
    // counted into place by name; a few are sorted.
    void groupByName() {
        const size_t names = _rank.size();
        if (_kids.size() * 16 < names || _kids.size() < 64) {
            std::stable_sort(_kids.begin(), _kids.end(), [](const Kid& a, const Kid& b) { return a.rank < b.rank; });
            return;
        }
        _place.assign(names + 1, 0);
        _sorted.resize(_kids.size());
        for (const Kid& kid : _kids) ++_place[kid.rank + 1];
        for (size_t r = 1; r <= names; ++r) _place[r] += _place[r - 1];
        for (const Kid& kid : _kids) _sorted[_place[kid.rank]++] = kid;
        _kids.swap(_sorted);
    }

    const PathTree& _tree;
    const std::vector<uint32_t> _rank;
    const PathTree::Children _children;
    std::vector<uint64_t> _inclusive;
    std::vector<uint32_t> _rankOf;
    std::vector<uint32_t> _pool, _narrow, _place;
    std::vector<Kid> _kids, _sorted;
};

// ---- two runs compared ------------------------------------------------------

// A differential flame graph's figures of the earlier run, by node of the
// later run's tree: those of the same path (the same names from the root),
// and of its callees that the later run does not have.
// A function of the earlier run's paths that leave a path of the later one
// (its callees that the later run does not have, and theirs): its weight,
// each path once, and its calls; direct: a callee of the path itself.
struct GoneName {
    std::string_view name;
    uint64_t weight = 0, calls = 0;
    bool direct = false;
};

struct Difference {
    std::vector<uint64_t> weight, calls;
    std::vector<uint8_t> present;  // the earlier run has the path
    std::vector<uint64_t> goneCount, goneWeight;
    // By node of the later run: the functions of the paths that only the
    // earlier run has above it, heaviest first.
    std::unordered_map<uint32_t, std::vector<GoneName>> gone;
    uint64_t total = 0;       // the earlier run's whole
    std::string name;         // the earlier run's trace, as the tooltips name it
    bool normalized = false;  // the earlier run's weights scaled to the later run's whole
};

// The rank of each name's text in a tree.
std::unordered_map<std::string_view, uint32_t> ranksByText(const Layout& layout) {
    std::unordered_map<std::string_view, uint32_t> ranks;
    for (uint32_t n = 0; n < layout.tree().names(); ++n) ranks.emplace(layout.tree().name(n), layout.rank(n));
    return ranks;
}

// The child of `parent` whose name has that rank; kNone when none.
uint32_t childOfRank(const Layout& layout, uint32_t parent, uint32_t rank) {
    const uint32_t* first = layout.children().begin(parent);
    const uint32_t* last = layout.children().end(parent);
    const auto rankOf = [&layout](uint32_t node) { return layout.rankOf(node); };
    const uint32_t* at =
        std::lower_bound(first, last, rank, [&rankOf](uint32_t node, uint32_t r) { return rankOf(node) < r; });
    return at != last && rankOf(*at) == rank ? *at : PathTree::kNone;
}

// The child of `parent` in `into` with the name of `node` of `from`.
uint32_t counterpart(const Layout& from, uint32_t node, const Layout& into, uint32_t parent,
                     const std::unordered_map<std::string_view, uint32_t>& intoRanks) {
    const auto found = intoRanks.find(from.tree().name(from.tree().nameOf(node)));
    return found == intoRanks.end() ? PathTree::kNone : childOfRank(into, parent, found->second);
}

// The functions of the earlier run's subtree from `top` (a path the later
// run does not have), added to those of a node of the later run: a
// function's weight counted where it is outermost on a path, its calls all.
void addGone(const Layout& before, uint32_t top, const std::function<uint64_t(uint64_t)>& scaled,
             std::vector<GoneName>& names) {
    std::unordered_map<std::string_view, size_t> placeOf;
    for (size_t i = 0; i < names.size(); ++i) placeOf.emplace(names[i].name, i);
    std::unordered_map<std::string_view, uint32_t> onPath;
    constexpr uint32_t kLeave = 0x80000000u;
    std::vector<std::pair<uint32_t, std::string_view>> pending{{top, {}}};
    while (!pending.empty()) {
        const auto [entry, leaving] = pending.back();
        pending.pop_back();
        if ((entry & kLeave) != 0) {
            --onPath[leaving];
            continue;
        }
        const std::string_view name = before.tree().name(before.tree().nameOf(entry));
        const auto [at, added] = placeOf.emplace(name, names.size());
        if (added) names.push_back(GoneName{name, 0, 0, false});
        GoneName& g = names[at->second];
        g.direct = g.direct || entry == top;
        g.calls = saturatingAdd(g.calls, before.tree().calls(entry));
        if (onPath[name] == 0) g.weight = saturatingAdd(g.weight, scaled(before.inclusive(entry)));
        ++onPath[name];
        pending.emplace_back(kLeave, name);
        for (const uint32_t* c = before.children().begin(entry); c != before.children().end(entry); ++c)
            pending.emplace_back(*c, std::string_view());
    }
}

// The paths of `now` matched with those of `before` from the root up (a
// node's number is above its parent's); with `normalize` the earlier run's
// weights scaled to the later run's whole, so that shares are compared.
Difference compare(const Layout& now, const Layout& before, bool normalize) {
    const uint32_t size = now.tree().size();
    Difference d;
    d.normalized = normalize && before.total() > 0;
    const uint64_t nowTotal = now.total(), beforeTotal = before.total();
    const std::function<uint64_t(uint64_t)> scaled = [&d, nowTotal, beforeTotal](uint64_t w) {
        return d.normalized ? kxIntegerMath::mulDiv(w, nowTotal, beforeTotal) : w;
    };
    d.weight.assign(size, 0);
    d.calls.assign(size, 0);
    d.present.assign(size, 0);
    d.goneCount.assign(size, 0);
    d.goneWeight.assign(size, 0);
    d.total = scaled(before.total());
    const auto nowRanks = ranksByText(now), beforeRanks = ranksByText(before);
    std::vector<uint32_t> match(size, PathTree::kNone);
    if (size > 0 && before.tree().size() > 0) match[0] = 0;
    for (uint32_t n = 0; n < size; ++n) {
        const uint32_t m = match[n];
        if (m == PathTree::kNone) continue;
        d.present[n] = 1;
        d.weight[n] = scaled(before.inclusive(m));
        d.calls[n] = before.tree().calls(m);
        for (const uint32_t* c = now.children().begin(n); c != now.children().end(n); ++c) {
            match[*c] = counterpart(now, *c, before, m, beforeRanks);
        }
        for (const uint32_t* c = before.children().begin(m); c != before.children().end(m); ++c) {
            if (counterpart(before, *c, now, n, nowRanks) != PathTree::kNone) continue;
            ++d.goneCount[n];
            d.goneWeight[n] = saturatingAdd(d.goneWeight[n], scaled(before.inclusive(*c)));
            addGone(before, *c, scaled, d.gone[n]);
        }
    }
    for (auto& [node, names] : d.gone) {
        std::stable_sort(names.begin(), names.end(),
                         [](const GoneName& a, const GoneName& b) { return a.weight > b.weight; });
    }
    return d;
}

// The earlier run's figures of a frame: its nodes' summed.
struct FrameDifference {
    bool present = false;
    uint64_t weight = 0, calls = 0, goneCount = 0, goneWeight = 0;
    std::vector<GoneName> gone;  // the callees only the earlier run has, heaviest first
};

FrameDifference frameDifference(const Difference& d, const uint32_t* members, uint32_t count) {
    FrameDifference f;
    for (uint32_t i = 0; i < count; ++i) {
        const auto found = d.gone.find(members[i]);
        if (found == d.gone.end()) continue;
        for (const GoneName& g : found->second) {
            if (!g.direct) continue;
            const auto same =
                std::find_if(f.gone.begin(), f.gone.end(), [&g](const GoneName& o) { return o.name == g.name; });
            if (same == f.gone.end()) {
                f.gone.push_back(g);
            } else {
                same->weight = saturatingAdd(same->weight, g.weight);
                same->calls = saturatingAdd(same->calls, g.calls);
            }
        }
    }
    std::stable_sort(f.gone.begin(), f.gone.end(),
                     [](const GoneName& a, const GoneName& b) { return a.weight > b.weight; });
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = members[i];
        if (d.present[n] != 0) {
            f.present = true;
            f.weight = saturatingAdd(f.weight, d.weight[n]);
            f.calls = saturatingAdd(f.calls, d.calls[n]);
        }
        f.goneCount = saturatingAdd(f.goneCount, d.goneCount[n]);
        f.goneWeight = saturatingAdd(f.goneWeight, d.goneWeight[n]);
    }
    return f;
}

// The colour of a path the earlier run does not have: a look of its own,
// apart from the red of a path that grew.  The script's the same.
constexpr const char* kOnlyInNewColor = "rgb(255,200,0)";

// Red as a frame grew, blue as it shrank, the full colour at twice or half
// the earlier figure; grey unchanged; gold for a path only the later run
// has.  The script's the same.
std::string differenceColor(uint64_t now, const FrameDifference& d) {
    if (!d.present) return kOnlyInNewColor;
    double t = 0;
    if (d.weight == 0)
        t = now > 0 ? 1 : 0;
    else
        t = std::min(1.0, std::abs(std::log2(static_cast<double>(now) / static_cast<double>(d.weight))));
    const std::string v = std::to_string(std::lround(220 - 160 * t));
    if (now > d.weight) return "rgb(255," + v + "," + v + ")";
    if (now < d.weight) return "rgb(" + v + "," + v + ",255)";
    return "rgb(" + v + "," + v + "," + v + ")";
}

// Units as pixels, "12.3456" without the zeros at the end.
std::string pixels(uint64_t units) {
    std::string text = std::to_string(units / kUnit);
    uint64_t fraction = units % kUnit;
    if (fraction == 0) return text;
    std::string digits = std::to_string(fraction);
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    return text + "." + digits;
}

std::string color(FrameKind kind, bool merged, const std::string& name) {
    if (merged) return "rgb(215,215,200)";
    switch (kind) {
        case FrameKind::kUnknown: return "rgb(180,180,180)";
        case FrameKind::kWrap: return "rgb(200,160,160)";
        case FrameKind::kThread:
        case FrameKind::kFile:
        case FrameKind::kRoot: return "rgb(200,200,230)";
        case FrameKind::kFunction: break;
    }
    // The same name, the same warm colour, in every graph (the script's
    // hash too: FNV-1a over the name's UTF-8 bytes).
    uint32_t hash = 2166136261u;
    for (char c : utf8(name)) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    return "rgb(" + std::to_string(205 + hash % 50) + "," + std::to_string((hash >> 8) % 230) + "," +
           std::to_string((hash >> 16) % 55) + ")";
}

// The label of a frame `width` units wide: as many characters of the name as
// fit (7 pixels each), ".." at the end when it was cut.  The script does the
// same when it zooms.
std::string label(const std::string& name, uint64_t width) {
    const uint64_t px = width / kUnit;
    const uint64_t chars = px > kLabelPad ? (px - kLabelPad) / kCharWidth : 0;
    if (chars < 3) return "";
    if (name.size() <= chars) return xmlText(name);
    return xmlText(name.substr(0, chars - 2)) + "..";
}

// A share of the whole in percent: one decimal ("12.3"), or two
// significant digits below 0.05 ("0.0023"), as the script shows it.
std::string shareText(uint64_t part, uint64_t whole) {
    if (part == 0 || whole == 0 || kxIntegerMath::mulDiv(part, 2000, whole) >= 1) return percentText(part, whole);
    uint64_t scale = 1000;  // ten to the decimals shown, times 100
    unsigned decimals = 1;
    while (decimals < 15 && kxIntegerMath::mulDiv(part, scale * 10, whole) < 10) {
        scale *= 10;
        ++decimals;
    }
    ++decimals;
    const uint64_t digits = (kxIntegerMath::mulDiv(part, scale * 100, whole) + 5) / 10;  // rounded half up
    // Built by appending: g++ 12 at -O3 takes inserts for overlapping copies.
    const std::string number = std::to_string(digits);
    std::string text(number.size() <= decimals ? decimals + 1 - number.size() : 0, '0');
    text += number;
    std::string out = text.substr(0, text.size() - decimals);
    out += '.';
    out += text.substr(text.size() - decimals);
    return out;
}

// A frame's figures in the earlier run, the change, and its callees that
// only the earlier run has, as lines of its tooltip.
std::string differenceText(uint64_t now, const FrameDifference& d, bool byCalls, bool call, const Difference& whole) {
    const auto figure = [byCalls](uint64_t w) {
        return byCalls ? countedText(w, "call", "calls") + " with its callees" : durationText(w);
    };
    std::string tip;
    if (!d.present) {
        tip = "\nnot in " + whole.name;
    } else {
        tip = "\nin " + whole.name + (whole.normalized ? " (scaled to this run's whole)" : "") + ": " +
              figure(d.weight) + " (" + shareText(d.weight, whole.total) + " %)";
        if (call) tip += ", " + countedText(d.calls, "call", "calls");
        const bool grew = now >= d.weight;
        const uint64_t change = grew ? now - d.weight : d.weight - now;
        tip += std::string("\nchange: ") + (grew ? "+" : "-") + figure(change);
        tip += d.weight > 0 ? std::string(" (") + (grew ? "+" : "-") + shareText(change, d.weight) + " %)" : " (new)";
    }
    if (d.goneCount > 0) {
        tip += "\n" + countedText(d.goneCount, "callee", "callees") + " only in " + whole.name + ": " +
               figure(d.goneWeight);
        // Named, the heaviest first.
        constexpr size_t kNamed = 5;
        for (size_t i = 0; i < d.gone.size() && i < kNamed; ++i) {
            tip += std::string(i == 0 ? " (" : ", ") + std::string(d.gone[i].name) + " " + figure(d.gone[i].weight);
        }
        if (d.gone.size() > kNamed) tip += ", " + countedText(d.gone.size() - kNamed, "other", "others");
        if (!d.gone.empty()) tip += ")";
    }
    return tip;
}

// The tooltip: the name, then the weight and the share of the whole.
std::string tooltip(const Frame& f, FrameKind kind, const std::string& name, bool byCalls, uint64_t total) {
    std::string tip = name + "\n";
    const bool call = f.merged > 0 || kind <= FrameKind::kWrap;
    if (byCalls) {
        // A frame's weight: its own calls and its callees'.
        const uint64_t callees = f.weight > f.calls ? f.weight - f.calls : 0;
        if (call && callees > 0)
            tip += countedText(f.calls, "call", "calls") + " and " + countedText(callees, "call", "calls") +
                   " of its callees";
        else
            tip += countedText(f.weight, "call", "calls");
        tip += " (" + shareText(f.weight, total) + " %)";
    } else {
        tip += durationText(f.weight) + " (" + shareText(f.weight, total) + " %)";
        if (call) tip += ", " + countedText(f.calls, "call", "calls");
    }
    if (kind == FrameKind::kWrap) tip += "\nmade up by the flush for returns whose calls a buffer wrap lost";
    if (f.merged > 0) tip += "\nnarrow frames merged; their callees are merged by name above";
    return tip;
}

// What makes the graph move.  The file carries the tree of call paths (the
// JSON of #kxtree: the layout figures, the names in their order, and five
// numbers a node: its parent, name, inclusive weight, calls and kind, in
// the order of a walk from the root that takes the children by name, and,
// when the file could not carry every node, the place, weight and calls of
// each name's nodes left out); the script lays out the frames from it for the graph and for every zoom, so
// that a frame zoomed into gets room for the callees that were merged.
// Frames are the <g> elements of #frames, each with its level (data-l), a
// title whose first line is the name, a rect and, where it fits, a text.
const char* const kScript = R"JS(
var kx = { frames: [], zoomed: null, term: null, hitName: null, how: "" };
function kxLabel(name, w) {
  var chars = Math.floor((w - kx.L.labelPad) / kx.L.charWidth);
  if (chars < 3) return "";
  return name.length <= chars ? name : name.substring(0, chars - 2) + "..";
}
function kxReadTree() {
  var data = JSON.parse(document.getElementById("kxtree").textContent), n = data.nodes, count = n.length / 5;
  kx.L = data.layout; kx.names = data.names;
  kx.parent = new Int32Array(count); kx.name = new Int32Array(count); kx.kind = new Int32Array(count);
  kx.weight = new Float64Array(count); kx.calls = new Float64Array(count);
  kx.first = new Int32Array(count + 1); kx.list = new Int32Array(Math.max(count - 1, 0));
  for (var i = 0; i < count; ++i) {
    kx.parent[i] = n[5 * i]; kx.name[i] = n[5 * i + 1]; kx.weight[i] = n[5 * i + 2];
    kx.calls[i] = n[5 * i + 3]; kx.kind[i] = n[5 * i + 4];
    if (i > 0) ++kx.first[kx.parent[i] + 1];
  }
  for (var j = 0; j < count; ++j) kx.first[j + 1] += kx.first[j];
  var fill = kx.first.slice(0, count);
  for (var k = 1; k < count; ++k) kx.list[fill[kx.parent[k]]++] = k;
  var out = data.outside || [];
  kx.outWeight = new Float64Array(kx.names.length); kx.outCalls = new Float64Array(kx.names.length);
  for (var o = 0; o + 2 < out.length; o += 3) { kx.outWeight[out[o]] = out[o + 1]; kx.outCalls[out[o]] = out[o + 2]; }
  kx.earlier = data.earlier || null;
  // The functions of the paths only the earlier run has, by the place of
  // the node they leave: five numbers an entry.
  kx.gone = data.gone || { names: [], entries: [] };
  kx.goneAt = {};
  for (var g = 0; g + 4 < kx.gone.entries.length; g += 5) {
    var at = kx.gone.entries[g];
    (kx.goneAt[at] = kx.goneAt[at] || []).push(g);
  }
}
// A differential graph: the earlier run's figures of a frame, its nodes' summed.
function kxEarlierOf(f) {
  var d = { present: false, weight: 0, calls: 0, goneCount: 0, goneWeight: 0 }, e = kx.earlier;
  for (var m = 0; m < f.members.length; ++m) {
    var i = 4 * f.members[m];
    if (e[i] >= 0) { d.present = true; d.weight += e[i]; d.calls += e[i + 1]; }
    d.goneCount += e[i + 2]; d.goneWeight += e[i + 3];
  }
  return d;
}
function kxEarlierColor(now, d) {
  if (!d.present) return "rgb(255,200,0)";
  var t = d.weight <= 0 ? (now > 0 ? 1 : 0) : Math.min(1, Math.abs(Math.log2(now / d.weight)));
  var v = Math.round(220 - 160 * t);
  if (now > d.weight) return "rgb(255," + v + "," + v + ")";
  if (now < d.weight) return "rgb(" + v + "," + v + ",255)";
  return "rgb(" + v + "," + v + "," + v + ")";
}
function kxEarlierText(f, call) {
  var d = kxEarlierOf(f), name = kx.L.earlier.name, tip;
  var figure = function (w) { return kx.L.byCalls ? kxNumber(w) + (w === 1 ? " call" : " calls") + " with its callees" : kxDuration(w); };
  if (!d.present) {
    tip = "\nnot in " + name;
  } else {
    tip = "\nin " + name + (kx.L.earlier.normalized ? " (scaled to this run's whole)" : "") + ": " + figure(d.weight) +
      " (" + kxPercent(d.weight, kx.L.earlier.total) + " %)";
    if (call) tip += ", " + kxNumber(d.calls) + (d.calls === 1 ? " call" : " calls");
    var grew = f.weight >= d.weight, change = Math.abs(f.weight - d.weight), sign = grew ? "+" : "-";
    tip += "\nchange: " + sign + figure(change) + (d.weight > 0 ? " (" + sign + kxPercent(change, d.weight) + " %)" : " (new)");
  }
  if (d.goneCount > 0) {
    tip += "\n" + kxNumber(d.goneCount) + (d.goneCount === 1 ? " callee" : " callees") + " only in " + name + ": " + figure(d.goneWeight);
    // Named, the heaviest first.
    var byName = {}, list = [], e = kx.gone.entries;
    for (var m = 0; m < f.members.length; ++m) {
      var here = kx.goneAt[f.members[m]] || [];
      for (var k = 0; k < here.length; ++k) {
        var i = here[k];
        if (e[i + 4] !== 1) continue;
        if (!(e[i + 1] in byName)) { byName[e[i + 1]] = { name: kx.gone.names[e[i + 1]], weight: 0 }; list.push(byName[e[i + 1]]); }
        byName[e[i + 1]].weight += e[i + 2];
      }
    }
    list.sort(function (a, b) { return b.weight - a.weight; });
    for (var n = 0; n < list.length && n < 5; ++n) tip += (n === 0 ? " (" : ", ") + list[n].name + " " + figure(list[n].weight);
    if (list.length > 5) tip += ", " + kxNumber(list.length - 5) + (list.length === 6 ? " other" : " others");
    if (list.length > 0) tip += ")";
  }
  return tip;
}
function kxInit() {
  kx.details = document.getElementById("details");
  kx.matched = document.getElementById("matched");
  kx.unzoomButton = document.getElementById("unzoom");
  kx.holder = document.getElementById("frames");
  kxReadTree();
  var frameOf = function (e) {
    for (var el = e.target; el && el !== kx.holder; el = el.parentNode) if (el.kxFrame) return el.kxFrame;
    return null;
  };
  kx.holder.onclick = function (e) { var f = frameOf(e); if (f) zoom(f.g); };
  kx.holder.onmouseover = function (e) { var f = frameOf(e); if (f) kx.details.textContent = f.tip.replace(/\n/g, ", "); };
  kx.holder.onmouseout = function () { kx.details.textContent = " "; };
  document.getElementById("search").onclick = function () { kx.term === null ? searchPrompt() : resetSearch(); };
  kx.unzoomButton.onclick = unzoom;
  window.addEventListener("keydown", function (e) {
    if ((e.ctrlKey && e.keyCode === 70) || e.keyCode === 114) { e.preventDefault(); searchPrompt(); }
    else if (e.keyCode === 27) { unzoom(); resetSearch(); }
  });
  kx.root = { members: [0], merged: 0, level: 0, offset: 0, weight: kx.weight.length ? kx.weight[0] : 0,
              calls: kx.calls.length ? kx.calls[0] : 0, below: null };
  kxShow(kx.root);
}
// Sibling nodes (sorted by name) as frames of a level from `offset` on:
// grouped by name, the groups lighter than the cut merged into one frame at
// the right, left out when that too is lighter.
function kxGroup(kids, level, offset, below, cut, out) {
  var narrow = { members: [], merged: 0, level: level, weight: 0, calls: 0, below: below }, i, k;
  for (i = 0; i < kids.length;) {
    var j = i + 1, w = 0, c = 0;
    while (j < kids.length && kx.name[kids[j]] === kx.name[kids[i]]) ++j;
    for (k = i; k < j; ++k) { w += kx.weight[kids[k]]; c += kx.calls[kids[k]]; }
    if (w >= cut && w > 0) {
      out.push({ members: kids.slice(i, j), merged: 0, level: level, offset: offset, weight: w, calls: c, below: below });
      offset += w;
    } else if (w > 0) {
      ++narrow.merged; narrow.weight += w; narrow.calls += c;
      for (k = i; k < j; ++k) narrow.members.push(kids[k]);
    }
    i = j;
  }
  if (narrow.merged > 0 && narrow.weight >= cut) { narrow.offset = offset; out.push(narrow); }
}
function kxSorted(kids) {
  return kids.sort(function (a, b) { return kx.name[a] - kx.name[b] || a - b; });
}
// The frames above one: its nodes' children, grouped.
function kxCallees(f, cut, out) {
  var kids = [];
  for (var m = 0; m < f.members.length; ++m) {
    for (var k = kx.first[f.members[m]]; k < kx.first[f.members[m] + 1]; ++k) kids.push(kx.list[k]);
  }
  kxGroup(f.members.length > 1 ? kxSorted(kids) : kids, f.level + 1, f.offset, f, cut, out);
}
// The frames from z up at least `cut` weight; stops counting past `limit`.
// A merged z is laid out again: its members are siblings at its level.
function kxFramesFrom(z, cut, limit) {
  var out = [], pending = [], above = [], i;
  if (z.merged > 0) kxGroup(kxSorted(z.members.slice()), z.level, z.offset, z.below, cut, pending);
  else pending.push(z);
  pending.reverse();
  while (pending.length > 0 && out.length <= limit) {
    var f = pending.pop();
    out.push(f);
    if (f.level + 1 >= kx.L.maxLevels) continue;
    above.length = 0;
    kxCallees(f, cut, above);
    for (i = above.length - 1; i >= 0; --i) pending.push(above[i]);
  }
  return out;
}
function kxNumber(n) { return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ","); }
// A share in percent: one decimal, or two significant digits below 0.05.
function kxShare(p) {
  if (!(p > 0) || p >= 0.05) return (Math.floor(p * 10 + 0.5) / 10).toFixed(1);
  return p.toFixed(Math.min(20, 1 - Math.floor(Math.log10(p))));
}
function kxPercent(part, whole) { return whole > 0 ? kxShare(part * 100 / whole) : "0.0"; }
function kxDuration(ns) {
  var units = [[1e9, " s"], [1e6, " ms"], [1e3, " us"]];
  for (var i = 0; i < units.length; ++i) if (ns >= units[i][0]) return (Math.floor(ns * 1000 / units[i][0]) / 1000).toFixed(3) + units[i][1];
  return String(ns) + " ns";
}
function kxName(f) {
  if (f.merged === 0) return kx.names[kx.name[f.members[0]]];
  return "(" + kxNumber(f.merged) + (f.merged === 1 ? " narrow frame)" : " narrow frames merged)");
}
function kxTip(f, name) {
  var kind = f.merged > 0 ? 0 : kx.kind[f.members[0]], call = kind <= 2, total = kx.root.weight;
  var tip = name + "\n";
  var counted = function (n) { return kxNumber(n) + (n === 1 ? " call" : " calls"); };
  if (kx.L.byCalls) {
    // A frame's weight: its own calls and its callees'.
    var callees = Math.max(f.weight - f.calls, 0);
    tip += (call && callees > 0 ? counted(f.calls) + " and " + counted(callees) + " of its callees" : counted(f.weight)) +
      " (" + kxPercent(f.weight, total) + " %)";
  } else {
    tip += kxDuration(f.weight) + " (" + kxPercent(f.weight, total) + " %)";
    if (call) tip += ", " + kxNumber(f.calls) + (f.calls === 1 ? " call" : " calls");
  }
  if (kind === 2) tip += "\nmade up by the flush for returns whose calls a buffer wrap lost";
  if (f.merged > 0) tip += "\nnarrow frames merged; their callees are merged by name above";
  if (kx.earlier) tip += kxEarlierText(f, call);
  return tip;
}
// The same name, the same warm colour, in every graph (an FNV-1a hash of
// the name's UTF-8 bytes).
function kxColor(f, name) {
  if (kx.earlier) return kxEarlierColor(f.weight, kxEarlierOf(f));
  if (f.merged > 0) return "rgb(215,215,200)";
  var kind = kx.kind[f.members[0]];
  if (kind === 1) return "rgb(180,180,180)";
  if (kind === 2) return "rgb(200,160,160)";
  if (kind > 2) return "rgb(200,200,230)";
  var bytes = unescape(encodeURIComponent(name)), hash = 2166136261;
  for (var i = 0; i < bytes.length; ++i) hash = Math.imul(hash ^ bytes.charCodeAt(i), 16777619) >>> 0;
  return "rgb(" + (205 + hash % 50) + "," + ((hash >>> 8) % 230) + "," + ((hash >>> 16) % 55) + ")";
}
function kxAdd(tag, parent, attributes) {
  var el = document.createElementNS(document.documentElement.namespaceURI, tag);
  for (var a in attributes) el.setAttribute(a, attributes[a]);
  parent.appendChild(el);
  return el;
}
function kxDraw(f, x, w, height, faded) {
  var name = kxName(f), y = height - kx.L.bottom - (f.level + 1) * kx.L.frameHeight;
  var g = kxAdd("g", kx.holder, { "data-l": f.level });
  if (f.merged > 0) g.setAttribute("data-merged", "true");
  if (faded) g.style.opacity = "0.5";
  f.faded = !!faded;
  f.tip = kxTip(f, name);
  kxAdd("title", g, {}).textContent = f.tip;
  f.fill = kxColor(f, name);
  f.r = kxAdd("rect", g, { x: x.toFixed(4), y: y, width: Math.max(w, 0.0001).toFixed(4),
                           height: kx.L.frameHeight - 1, fill: f.fill, rx: 2 });
  var text = kxLabel(name, w);
  if (text !== "") kxAdd("text", g, { x: (x + 3).toFixed(4), y: y + kx.L.frameHeight - 4 }).textContent = text;
  f.g = g; g.kxFrame = f;
  kx.frames.push(f);
}
function kxResize(levels) {
  var height = kx.L.top + levels * kx.L.frameHeight + kx.L.bottom, svg = document.documentElement;
  svg.setAttribute("height", height);
  svg.setAttribute("viewBox", "0 0 " + kx.L.svgWidth + " " + height);
  kx.details.setAttribute("y", height - 10);
  kx.matched.setAttribute("y", height - 10);
  return height;
}
// Lays out and draws the frames from z up at the whole width, and the
// frames below z at the whole width, faded; the least width doubles from
// its start until the frames are few enough.
function kxShow(z) {
  var cut = kx.L.leastWidth, frames = [];
  var scale = z.weight > 0 ? kx.L.width / z.weight : 0;
  while (z.weight > 0) {
    frames = kxFramesFrom(z, cut / scale, kx.L.maxFrames);
    if (frames.length <= kx.L.maxFrames || cut > kx.L.width) break;
    cut *= 2;
  }
  while (kx.holder.firstChild) kx.holder.removeChild(kx.holder.firstChild);
  kx.frames = [];
  var levels = z.level + 1;
  for (var i = 0; i < frames.length; ++i) levels = Math.max(levels, frames[i].level + 1);
  var height = kxResize(levels);
  for (var b = z.below; b; b = b.below) kxDraw(b, kx.L.x0, kx.L.width, height, true);
  for (var j = 0; j < frames.length; ++j) {
    var f = frames[j];
    kxDraw(f, kx.L.x0 + (f.offset - z.offset) * scale, f.weight * scale, height, false);
  }
  var sub = kx.L.subtitle + (z.weight > 0 ? "; frames narrower than " + Number(cut.toFixed(4)) + " px merged" : "; nothing to draw");
  if (cut > kx.L.leastWidth) sub += " or left out (at most " + kxNumber(kx.L.maxFrames) + " frames)";
  document.getElementById("subtitle").textContent = sub + (z.weight > 0 ? "; click a frame to zoom" : "");
  document.documentElement.setAttribute("data-min-frame-width", Number(cut.toFixed(4)));
  kxMark();
}
// Zooms into a frame (its <g>): the frame spans the width and its callees
// are laid out again at that width; the frames below it show faded.
function zoom(g) {
  var z = g && g.kxFrame;
  if (!z || z.weight <= 0) return;
  kx.zoomed = z.level > 0 ? z : null;
  kxShow(z);
  kx.unzoomButton.style.display = kx.zoomed ? "" : "none";
}
function unzoom() {
  kx.zoomed = null;
  kxShow(kx.root);
  kx.unzoomButton.style.display = "none";
}
function searchPrompt() {
  var term = window.prompt("Search for (text, or a regular expression when no name holds the text):", kx.term || "");
  if (term !== null && term !== "") search(term);
}
// How a text matches: as plain text when it has no character of a regular
// expression or some name holds it, else as a regular expression when it
// is one, else nothing.
function kxMatcher(text) {
  var plain = { how: "text", test: function (s) { return s.indexOf(text) >= 0; } };
  if (!/[\\^$.|?*+()[\]{}]/.test(text)) return plain;
  for (var i = 0; i < kx.names.length; ++i) {
    if (kx.names[i].indexOf(text) >= 0) return plain;
  }
  try {
    var re = new RegExp(text);
    return { how: "regular expression", test: function (s) { return re.test(s); } };
  } catch (e) {
    return { how: "text", test: function () { return false; } };
  }
}
// A frame is marked when one of its nodes matches; a frame of merged
// narrow frames also when a match is among their callees, a frame whose
// path leads to callees only the earlier run has that match too.  A match
// that no frame of the view draws (its path narrower than the least width)
// marks, paler, the deepest frame drawn on its path, and the line under
// the picture counts such matches.
function kxMark() {
  var count = kx.parent.length, frameOf = new Int32Array(count).fill(-1), paler = new Uint8Array(kx.frames.length), i, m;
  var leftOut = 0;
  if (kx.hitName) {
    for (i = 0; i < kx.frames.length; ++i) {
      for (m = 0; m < kx.frames[i].members.length; ++m) frameOf[kx.frames[i].members[m]] = kx.frames[i].faded ? -2 : i;
    }
    // The deepest frame drawn on each node's path (nodes come after their callers).
    var deepest = new Int32Array(count).fill(-1);
    for (i = 0; i < count; ++i) {
      deepest[i] = frameOf[i] !== -1 ? frameOf[i] : i > 0 ? deepest[kx.parent[i]] : -1;
      if (frameOf[i] === -1 && deepest[i] >= 0 && kx.hitName[kx.name[i]] === 1 && kx.weight[i] > 0) {
        paler[deepest[i]] = 1;
        ++leftOut;
      }
    }
  }
  for (i = 0; i < kx.frames.length; ++i) {
    var f = kx.frames[i], hit = false;
    for (m = 0; kx.hitName && m < f.members.length && !hit; ++m) {
      hit = kx.hitName[kx.name[f.members[m]]] === 1 || (f.merged > 0 && kx.hitBelow[f.members[m]] === 1) ||
        kx.hitGone[f.members[m]] === 1;
    }
    f.r.setAttribute("fill", hit ? "rgb(230,0,230)" : paler[i] === 1 ? "rgb(240,160,240)" : f.fill);
  }
  if (kx.hitName) {
    kx.matched.textContent = kx.matchedText + (leftOut > 0 ? "; " + kxNumber(leftOut) + (leftOut === 1 ? " match" : " matches") +
      " below a frame's width, pale where their paths leave the picture" : "");
  }
}
// Marks the frames that hold a matching function, merged frames included,
// and returns the matching paths' share of the whole in percent (a path
// counted once however many of its frames match), the paths the file left
// out included; shows it with the matching functions' calls.
function search(term) {
  var matcher = kxMatcher(term), count = kx.parent.length, inside = new Uint8Array(count), matched = 0, calls = 0;
  kx.hitName = new Uint8Array(kx.names.length);
  kx.hitBelow = new Uint8Array(count);
  for (var n = 0; n < kx.names.length; ++n) {
    kx.hitName[n] = matcher.test(kx.names[n]) ? 1 : 0;
    if (kx.hitName[n] === 1) { matched += kx.outWeight[n]; calls += kx.outCalls[n]; }
  }
  for (var i = 0; i < count; ++i) {
    var above = i > 0 && inside[kx.parent[i]] === 1, hit = kx.hitName[kx.name[i]] === 1;
    inside[i] = above || hit ? 1 : 0;
    if (inside[i] === 1 && !above) matched += kx.weight[i];
    if (hit && kx.kind[i] <= 2) calls += kx.calls[i];
  }
  for (var j = count - 1; j > 0; --j) {
    if (kx.hitBelow[j] === 1 || kx.hitName[kx.name[j]] === 1) kx.hitBelow[kx.parent[j]] = 1;
  }
  // The functions only the earlier run has on a path: their calls there,
  // and the frames whose paths they leave marked.
  var goneHit = new Uint8Array(kx.gone.names.length), goneCalls = 0, e = kx.gone.entries;
  for (var g = 0; g < kx.gone.names.length; ++g) goneHit[g] = matcher.test(kx.gone.names[g]) ? 1 : 0;
  kx.hitGone = new Uint8Array(count);
  for (var k = 0; k + 4 < e.length; k += 5) {
    if (goneHit[e[k + 1]] === 1) { kx.hitGone[e[k]] = 1; goneCalls += e[k + 3]; }
  }
  var share = kx.root.weight > 0 ? Math.min(100, matched / kx.root.weight * 100) : 0;
  kx.term = term;
  kx.how = matcher.how;
  kx.matchedText = "Matched: " + kxShare(share) + " % (as " + matcher.how + "), " + kxNumber(calls) +
    (calls === 1 ? " call" : " calls") +
    (goneCalls > 0 ? "; only in " + kx.L.earlier.name + ": " + kxNumber(goneCalls) + (goneCalls === 1 ? " call" : " calls") : "");
  kxMark();
  document.getElementById("search").textContent = "Reset Search";
  return share;
}
function resetSearch() {
  kx.hitName = null;
  kxMark();
  kx.term = null;
  kx.matched.textContent = " ";
  document.getElementById("search").textContent = "Search";
}
)JS";

// The frames under the frame cap: the least width doubles from a tenth of a
// pixel until they are few enough.
std::vector<Frame> layOut(Layout& layout, uint64_t& cut) {
    cut = kLeastCut;
    std::vector<Frame> frames = layout.frames(cut, kMaxFrames);
    while (frames.size() > kMaxFrames) {
        cut *= 2;
        frames = layout.frames(cut, kMaxFrames);
    }
    return frames;
}

void writeHead(Writer& w, const FlameGraphStyle& theStyle, uint64_t height, uint64_t cut, bool nothing) {
    const std::string width = std::to_string(kWidth);
    w.put("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n");
    w.put("<svg version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" +
          std::to_string(height) + "\" viewBox=\"0 0 " + width + " " + std::to_string(height) +
          "\" data-min-frame-width=\"" + pixels(cut) + "\"" +
          (cut > kLeastCut ? " data-frames-left-out=\"true\"" : "") + " onload=\"kxInit()\">\n");
    w.put(
        "<style>text{font-family:Verdana,sans-serif;font-size:12px;fill:#000}"
        "#frames g:hover rect{stroke:#000;stroke-width:0.5}#frames g{cursor:pointer}"
        ".t{font-size:17px}.s{fill:#444}.b{fill:#225;cursor:pointer;text-decoration:underline}</style>\n");
    w.put("<script type=\"text/ecmascript\"><![CDATA[");
    w.put(kScript);
    w.put("]]></script>\n");
    w.put("<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#f8f8f8\"/>\n");
    w.put("<text class=\"t\" x=\"" + std::to_string(kMargin) + "\" y=\"24\">" + xmlText(theStyle.title) + "</text>\n");
    w.put("<text id=\"unzoom\" class=\"b\" x=\"" + std::to_string(kWidth - 100) +
          "\" y=\"24\" text-anchor=\"end\" style=\"display:none\">Reset Zoom</text>\n");
    w.put("<text id=\"search\" class=\"b\" x=\"" + std::to_string(kWidth - kMargin) +
          "\" y=\"24\" text-anchor=\"end\">Search</text>\n");
    std::string subtitle = theStyle.subtitle;
    if (nothing) {
        subtitle += "; nothing to draw";
    } else {
        subtitle += "; frames narrower than " + pixels(cut) + " px merged";
        if (cut > kLeastCut) {
            subtitle += " or left out (at most " + kxIntegerMath::asFormattedString(kMaxFrames) + " frames)";
        }
        subtitle += "; click a frame to zoom";
    }
    w.put("<text id=\"subtitle\" class=\"s\" x=\"" + std::to_string(kMargin) + "\" y=\"44\">" + xmlText(subtitle) +
          "</text>\n");
    const std::string bottom = std::to_string(height - 10);
    w.put("<text id=\"details\" x=\"" + std::to_string(kMargin) + "\" y=\"" + bottom + "\"> </text>\n");
    w.put("<text id=\"matched\" x=\"" + std::to_string(kWidth - kMargin) + "\" y=\"" + bottom +
          "\" text-anchor=\"end\"> </text>\n");
}

void writeFrame(Writer& w, const Layout& layout, const Frame& f, const FlameGraphStyle& theStyle, uint64_t height,
                const Difference* diff) {
    const PathTree& tree = layout.tree();
    const uint32_t node = layout.members(f)[0];
    const FrameKind kind = f.merged > 0 ? FrameKind::kFunction : tree.kind(node);
    std::string name;
    if (f.merged == 0) {
        name = tree.name(tree.nameOf(node));
    } else {
        // Appended piece by piece (g++ 12 at -O3 takes an insert at the
        // front for an overlapping copy).
        name.append("(").append(kxIntegerMath::asFormattedString(f.merged));
        name.append(f.merged == 1 ? " narrow frame)" : " narrow frames merged)");
    }
    const uint64_t total = layout.total();
    const uint64_t x = kMargin * kUnit + kxIntegerMath::mulDiv(f.offset, kSpan, total);
    const uint64_t width =
        std::max<uint64_t>(kMargin * kUnit + kxIntegerMath::mulDiv(f.offset + f.weight, kSpan, total) - x, 1);
    const uint64_t y = height - kBottom - (f.level + 1) * kFrameHeight;
    std::string tip = tooltip(f, kind, name, theStyle.byCalls, total);
    std::string fill = color(kind, f.merged > 0, name);
    if (diff != nullptr) {
        const FrameDifference d = frameDifference(*diff, layout.members(f), f.count);
        tip += differenceText(f.weight, d, theStyle.byCalls, f.merged > 0 || kind <= FrameKind::kWrap, *diff);
        fill = differenceColor(f.weight, d);
    }

    w.put("<g data-l=\"");
    w.putNumber(f.level);
    w.put(f.merged > 0 ? "\" data-merged=\"true\"><title>" : "\"><title>");
    w.put(xmlText(tip));
    w.put("</title><rect x=\"");
    w.put(pixels(x));
    w.put("\" y=\"");
    w.putNumber(y);
    w.put("\" width=\"");
    w.put(pixels(width));
    w.put("\" height=\"");
    w.putNumber(kFrameHeight - 1);
    w.put("\" fill=\"");
    w.put(fill);
    w.put("\" rx=\"2\"/>");
    const std::string text = label(name, width);
    if (!text.empty()) {
        w.put("<text x=\"");
        w.put(pixels(x + 3 * kUnit));
        w.put("\" y=\"");
        w.putNumber(y + kFrameHeight - 4);
        w.put("\">");
        w.put(text);
        w.put("</text>");
    }
    w.put("</g>\n");
}

// The least inclusive weight of the nodes the file carries: 0 (every
// node) while they are at most `cap`, else raised until at most `cap` nodes
// weigh that much (the root, and its line of nodes of the whole weight,
// always).
uint64_t leastCarried(const std::vector<uint64_t>& inclusive, uint64_t total, size_t cap) {
    if (inclusive.size() <= cap) return 0;
    // The weights counted by their bit length; only the length where the
    // cap falls is sorted out, so that the heavy weights are not copied
    // whole.
    std::array<size_t, 65> atLength{};
    for (const uint64_t weight : inclusive) ++atLength[static_cast<size_t>(std::bit_width(weight))];
    size_t above = 0;
    size_t length = 64;
    for (; length > 0 && above + atLength[length] <= cap; --length) {
        above += atLength[length];
    }
    if (length == 0) return 1;  // all but those of no weight fit
    std::vector<uint64_t> heavy;
    heavy.reserve(atLength[length]);
    for (const uint64_t weight : inclusive) {
        if (static_cast<size_t>(std::bit_width(weight)) == length) heavy.push_back(weight);
    }
    const size_t nth = cap - above;  // the heaviest of those left out
    std::nth_element(heavy.begin(), heavy.begin() + static_cast<std::ptrdiff_t>(nth), heavy.end(),
                     std::greater<uint64_t>());
    return std::max<uint64_t>(1, std::min(total, saturatingAdd(heavy[nth], 1)));
}

// The tree the script lays out: its nodes in the order of a walk from the
// root that takes the children by name (a parent before its children), and
// every name of the tree in the order of the names' bytes.
struct CarriedTree {
    uint64_t least = 0;
    std::vector<uint32_t> nodes;
    std::vector<uint32_t> parents;  // the place of each node's parent in nodes (kNone: the root)
    std::vector<uint32_t> names;    // a name of each text, by rank
    // By rank, what the nodes left out hold: the inclusive weight of those
    // with no caller of the same name (each path once) and every one's calls.
    std::vector<uint64_t> outsideWeight, outsideCalls;
};

void carriedNodes(const Layout& layout, CarriedTree& t) {
    t.nodes.clear();
    t.parents.clear();
    const PathTree::Children& children = layout.children();
    std::vector<std::pair<uint32_t, uint32_t>> pending{{0, PathTree::kNone}};  // (node, its parent's place)
    while (!pending.empty()) {
        const auto [node, parent] = pending.back();
        pending.pop_back();
        const auto place = static_cast<uint32_t>(t.nodes.size());
        t.nodes.push_back(node);
        t.parents.push_back(parent);
        for (const uint32_t* it = children.begin(node); it != children.end(node); ++it) layout.prefetch(*it);
        for (const uint32_t* it = children.end(node); it != children.begin(node);) {
            --it;
            if (layout.inclusive(*it) >= t.least) pending.emplace_back(*it, place);
        }
    }
}

// The figures of the nodes left out, by the rank of their names: their
// calls, read in the nodes' order, and their weights, by a walk of the
// whole tree that counts each name on the path from the root.  The walk
// reads each node's rank (with a bit for a node the file carries), weight
// and callees, at random places of a large tree: a node's callees are
// asked for when they are put on the walk's stack.
void outsideFigures(const Layout& layout, CarriedTree& t) {
    const PathTree& tree = layout.tree();
    const size_t ranks = t.names.size();
    t.outsideWeight.assign(ranks, 0);
    t.outsideCalls.assign(ranks, 0);
    if (t.nodes.size() >= tree.size()) return;
    constexpr uint32_t kCarried = 0x80000000u;
    std::vector<uint32_t> rankOf = layout.ranksOfNodes();
    for (const uint32_t node : t.nodes) rankOf[node] |= kCarried;
    for (uint32_t n = 0; n < tree.size(); ++n) {
        if ((rankOf[n] & kCarried) == 0)
            t.outsideCalls[rankOf[n]] = saturatingAdd(t.outsideCalls[rankOf[n]], tree.calls(n));
    }
    std::vector<uint32_t> onPath(ranks, 0);
    // Each entry a node to enter, or with the top bit the rank of one to leave.
    constexpr uint32_t kLeave = 0x80000000u;
    std::vector<uint32_t> pending{0};
    const PathTree::Children& children = layout.children();
    while (!pending.empty()) {
        const uint32_t entry = pending.back();
        pending.pop_back();
        if ((entry & kLeave) != 0) {
            --onPath[entry & ~kLeave];
            continue;
        }
        const uint32_t rank = rankOf[entry] & ~kCarried;
        if ((rankOf[entry] & kCarried) == 0 && onPath[rank] == 0)
            t.outsideWeight[rank] = saturatingAdd(t.outsideWeight[rank], layout.inclusive(entry));
        if (children.count(entry) == 0) continue;  // nothing below it to count on the path
        ++onPath[rank];
        pending.push_back(rank | kLeave);
        for (const uint32_t* it = children.begin(entry); it != children.end(entry); ++it) {
            __builtin_prefetch(&rankOf[*it]);
            layout.prefetch(*it);
            children.prefetch(*it);
            pending.push_back(*it);
        }
    }
}

// A JSON string that is XML character data too (no <, > or &).
std::string scriptJson(std::string_view bytes) {
    std::string out;
    for (char c : jsonString(bytes)) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

// Every name of the tree, one of each text, in the order of their bytes.
void carriedNames(const Layout& layout, CarriedTree& t) {
    const PathTree& tree = layout.tree();
    std::vector<uint32_t> byRank(tree.names(), PathTree::kNone);
    for (uint32_t name = 0; name < tree.names(); ++name) {
        uint32_t& slot = byRank[layout.rank(name)];
        if (slot == PathTree::kNone) slot = name;
    }
    t.names.clear();
    for (const uint32_t name : byRank) {
        if (name != PathTree::kNone) t.names.push_back(name);
    }
}

// The nodes the file carries, within its cap, and the figures of the others.
CarriedTree carriedTree(const Layout& layout) {
    CarriedTree t;
    if (layout.tree().size() == 0) return t;
    t.least = leastCarried(layout.inclusives(), layout.total(), kMaxTreeNodes);
    carriedNodes(layout, t);
    carriedNames(layout, t);
    outsideFigures(layout, t);
    return t;
}

// The figures the script lays out with, as JSON.
std::string layoutJson(const FlameGraphStyle& theStyle, uint64_t least, const Difference* diff) {
    const std::string earlier = diff == nullptr ? std::string()
                                                : ",\"earlier\":{\"name\":" + scriptJson(diff->name) +
                                                      ",\"total\":" + std::to_string(diff->total) +
                                                      ",\"normalized\":" + (diff->normalized ? "true" : "false") + "}";
    return "{\"svgWidth\":" + std::to_string(kWidth) + ",\"width\":" + std::to_string(kWidth - 2 * kMargin) +
           ",\"x0\":" + std::to_string(kMargin) + ",\"top\":" + std::to_string(kTop) +
           ",\"bottom\":" + std::to_string(kBottom) + ",\"frameHeight\":" + std::to_string(kFrameHeight) +
           ",\"leastWidth\":" + pixels(kLeastCut) + ",\"maxFrames\":" + std::to_string(kMaxFrames) +
           ",\"maxLevels\":" + std::to_string(kMaxLevels) + ",\"charWidth\":" + std::to_string(kCharWidth) +
           ",\"labelPad\":" + std::to_string(kLabelPad) + ",\"byCalls\":" + (theStyle.byCalls ? "true" : "false") +
           ",\"leastWeight\":" + std::to_string(least) + ",\"subtitle\":" + scriptJson(theStyle.subtitle) + earlier +
           "}";
}

// The names of the nodes left out: their place, weight and calls.
void writeOutside(Writer& w, const CarriedTree& t, const std::vector<uint32_t>& placeOfRank) {
    w.put(",\n\"outside\":[");
    bool first = true;
    for (size_t r = 0; r < t.outsideCalls.size(); ++r) {
        if (t.outsideCalls[r] == 0 && t.outsideWeight[r] == 0) continue;
        if (!first) w.put(',');
        first = false;
        w.putNumber(placeOfRank[r]);
        w.put(',');
        w.putNumber(t.outsideWeight[r]);
        w.put(',');
        w.putNumber(t.outsideCalls[r]);
    }
    w.put(']');
}

// The earlier run's figures of each node carried: its weight (-1: the path
// is not in that run), calls, and the count and weight of its callees that
// only that run has.
void writeEarlier(Writer& w, const CarriedTree& t, const Difference& d) {
    w.put(",\n\"earlier\":[");
    for (size_t i = 0; i < t.nodes.size(); ++i) {
        const uint32_t n = t.nodes[i];
        if (i > 0) w.put(',');
        if (d.present[n] != 0)
            w.putNumber(d.weight[n]);
        else
            w.put("-1");
        w.put(',');
        w.putNumber(d.calls[n]);
        w.put(',');
        w.putNumber(d.goneCount[n]);
        w.put(',');
        w.putNumber(d.goneWeight[n]);
    }
    w.put(']');
}

// The functions of the paths only the earlier run has, by node carried:
// their names (apart from the later run's) and five numbers each: the
// node's place, the name's place, the weight, the calls, and 1 for a
// callee of the node itself (0 for one further up).
void writeGone(Writer& w, const CarriedTree& t, const Difference& d) {
    // The entries of the nodes carried; past the cap the callees of the
    // paths themselves, then the heaviest.
    std::vector<std::pair<uint32_t, const GoneName*>> entries;
    for (size_t i = 0; i < t.nodes.size(); ++i) {
        const auto found = d.gone.find(t.nodes[i]);
        if (found == d.gone.end()) continue;
        for (const GoneName& g : found->second) entries.emplace_back(static_cast<uint32_t>(i), &g);
    }
    if (entries.size() > kMaxGoneEntries) {
        const auto before = [](const auto& a, const auto& b) {
            return a.second->direct != b.second->direct ? a.second->direct : a.second->weight > b.second->weight;
        };
        std::nth_element(entries.begin(), entries.begin() + kMaxGoneEntries, entries.end(), before);
        entries.resize(kMaxGoneEntries);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    std::map<std::string_view, uint32_t> names;
    for (const auto& entry : entries) names.emplace(entry.second->name, 0);
    uint32_t place = 0;
    w.put(",\n\"gone\":{\"names\":[");
    for (auto& [name, at] : names) {
        if (place > 0) w.put(',');
        at = place++;
        w.put(scriptJson(name));
    }
    w.put("],\"entries\":[");
    for (size_t k = 0; k < entries.size(); ++k) {
        const GoneName& g = *entries[k].second;
        if (k > 0) w.put(',');
        w.putNumber(entries[k].first);
        w.put(',');
        w.putNumber(names[g.name]);
        w.put(',');
        w.putNumber(g.weight);
        w.put(',');
        w.putNumber(g.calls);
        w.put(g.direct ? ",1" : ",0");
    }
    w.put("]}");
}

// The tree as the JSON of #kxtree: five numbers a node, its parent's place
// (-1 for the root), its name's place, inclusive weight, calls and kind.
void writeTree(Writer& w, const Layout& layout, const FlameGraphStyle& theStyle, const Difference* diff) {
    const CarriedTree t = carriedTree(layout);
    const PathTree& tree = layout.tree();
    w.put("<script type=\"application/json\" id=\"kxtree\">{\"layout\":" + layoutJson(theStyle, t.least, diff) +
          ",\n\"names\":[");
    std::vector<uint32_t> placeOfRank(tree.names(), 0);
    for (size_t i = 0; i < t.names.size(); ++i) {
        if (i > 0) w.put(',');
        w.put(scriptJson(tree.name(t.names[i])));
        placeOfRank[layout.rank(t.names[i])] = static_cast<uint32_t>(i);
    }
    w.put("],\n\"nodes\":[");
    for (size_t i = 0; i < t.nodes.size(); ++i) {
        const uint32_t node = t.nodes[i];
        if (i > 0) w.put(',');
        if (t.parents[i] == PathTree::kNone)
            w.put("-1");
        else
            w.putNumber(t.parents[i]);
        w.put(',');
        w.putNumber(placeOfRank[layout.rankOf(node)]);
        w.put(',');
        w.putNumber(layout.inclusive(node));
        w.put(',');
        w.putNumber(tree.calls(node));
        w.put(',');
        w.putNumber(static_cast<uint64_t>(tree.kind(node)));
    }
    w.put(']');
    writeOutside(w, t, placeOfRank);
    if (diff != nullptr) {
        writeEarlier(w, t, *diff);
        writeGone(w, t, *diff);
    }
    w.put("}</script>\n");
}

// The graph of a laid-out tree, coloured by the difference to an earlier
// run when one is given.
FlameGraphFacts writeGraph(Layout& layout, const FlameGraphStyle& theStyle, Sink& theSink, const Difference* diff) {
    uint64_t cut = kLeastCut;
    const std::vector<Frame> frames = layOut(layout, cut);
    uint32_t levels = 0;
    for (const Frame& f : frames) levels = std::max(levels, f.level + 1);
    const uint64_t height = kTop + levels * kFrameHeight + kBottom;

    Writer w(theSink);
    writeHead(w, theStyle, height, cut, layout.total() == 0);
    w.put("<g id=\"frames\">\n");
    for (const Frame& f : frames) writeFrame(w, layout, f, theStyle, height, diff);
    w.put("</g>\n");
    writeTree(w, layout, theStyle, diff);
    w.put("</svg>\n");
    w.flush();
    return FlameGraphFacts{frames.size(), cut > kLeastCut};
}

}  // namespace

FlameGraphFacts writeFlameGraph(const PathTree& theTree, const FlameGraphStyle& theStyle, Sink& theSink) {
    Layout layout(theTree, theStyle);
    return writeGraph(layout, theStyle, theSink, nullptr);
}

FlameGraphFacts writeDifferenceGraph(const PathTree& theTree, const PathTree& theEarlier,
                                     const FlameGraphStyle& theStyle, const DifferenceStyle& theEarlierStyle,
                                     Sink& theSink) {
    Layout layout(theTree, theStyle);
    FlameGraphStyle earlierStyle = theStyle;
    earlierStyle.frequencies = theEarlierStyle.frequencies;
    const Layout before(theEarlier, earlierStyle);
    Difference diff = compare(layout, before, theEarlierStyle.normalize);
    diff.name = theEarlierStyle.name;
    return writeGraph(layout, theStyle, theSink, &diff);
}

namespace {

// A trace file's name without its folders.
std::string fileNameOf(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

ExportResult exportDifference(const Options& options, const Outputs& outputs, Sink& theDifference,
                              kxProgress* progress) {
    Options earlierOptions = options;
    earlierOptions.traceFileName = options.earlierTraceFileName;
    PathTree earlier;
    const ExportResult before = exportTrace(earlierOptions, Outputs{nullptr, nullptr, nullptr, &earlier});
    PathTree later;
    Outputs laterOutputs = outputs;
    laterOutputs.paths = &later;
    ExportResult result = exportTrace(options, laterOutputs, progress);

    std::string laterName = fileNameOf(options.traceFileName), earlierName = fileNameOf(options.earlierTraceFileName);
    if (laterName == earlierName) {  // the same name in two folders: the paths as given
        laterName = options.traceFileName;
        earlierName = options.earlierTraceFileName;
    }
    FlameGraphStyle style;
    style.byCalls = options.weightByCalls || result.untimed || before.untimed;
    style.frequencies = result.frequencies;
    style.title = "Differential flame graph of " + laterName + " against " + earlierName;
    style.subtitle = std::string(style.byCalls ? "frame widths by calls" : "frame widths by time") + " in " +
                     laterName + "; red: more than in " + earlierName + ", blue: less (full at twice or half)" +
                     ", gold: not in " + earlierName +
                     (options.normalize ? " (" + earlierName + " scaled to this run's whole: shares compared)" : "") +
                     (options.foldClones ? "; clones folded into their functions" : "");
    const FlameGraphFacts facts = writeDifferenceGraph(
        later, earlier, style, DifferenceStyle{earlierName, before.frequencies, options.normalize}, theDifference);
    result.differenceFrames = facts.frames;
    for (const std::string& note : before.notes) {
        std::string named = earlierName;
        named += ": ";
        named += note;
        result.notes.push_back(std::move(named));
    }
    return result;
}

}  // namespace kxexport
