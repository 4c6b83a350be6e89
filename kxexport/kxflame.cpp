// The flame graph: one SVG file that any browser opens, without scripts or
// anything from a network.  The root ("all") at the bottom, callers below
// their callees, siblings in the order of their names; each frame's tooltip
// (its SVG title) gives the name, the time or calls, and the share.
#include <algorithm>

#include "kxintmath.hpp"
#include "kxpictures.hpp"

namespace kxexport {

namespace {

constexpr uint64_t kWidth = 1200;         // pixels
constexpr uint64_t kMargin = 10;
constexpr uint64_t kFrameHeight = 16;
constexpr uint64_t kTop = 60;             // title and subtitle
constexpr uint64_t kSpan10 = (kWidth - 2 * kMargin) * 10;  // the drawing's width in tenths of a pixel
constexpr uint64_t kMaxFrames = 20000;    // the file stays a few megabytes at most
constexpr uint32_t kMaxLevels = 256;

// A frame to draw: a node, or the merged narrow children of a node.
struct Frame {
    uint32_t node = PathTree::kNone;  // kNone: merged
    uint32_t merged = 0;              // how many were merged
    uint32_t level = 0;
    uint64_t offset = 0;              // in weight units from the left
    uint64_t weight = 0;              // inclusive
    uint64_t calls = 0;
};

class Layout {
public:
    Layout(const PathTree& theTree, const FlameGraphStyle& theStyle)
        : _tree(theTree), _children(theTree.childLists()), _inclusive(theTree.nodes().size()) {
        std::vector<TickScale> scales;
        for (uint64_t f : theStyle.frequencies) scales.emplace_back(f);
        for (size_t i = theTree.nodes().size(); i-- > 0;) {
            const PathTree::Node& node = theTree[static_cast<uint32_t>(i)];
            uint64_t own = node.calls;
            if (!theStyle.byCalls) own = node.file < scales.size() ? scales[node.file].nanoseconds(node.ticks) : node.ticks;
            _inclusive[i] = saturatingAdd(_inclusive[i], own);
            if (node.parent != PathTree::kNone) _inclusive[node.parent] = saturatingAdd(_inclusive[node.parent], _inclusive[i]);
        }
    }

    uint64_t total() const { return _inclusive[0]; }
    uint64_t inclusive(uint32_t node) const { return _inclusive[node]; }

    // The frames for frames at least `cut` tenths of a pixel wide; stops
    // counting past `limit`.
    std::vector<Frame> frames(uint64_t cut, size_t limit, bool& levelsCut) const {
        std::vector<Frame> out;
        levelsCut = false;
        if (total() == 0) return out;
        std::vector<Frame> pending{Frame{0, 0, 0, 0, total(), 0}};
        while (!pending.empty() && out.size() <= limit) {
            const Frame frame = pending.back();
            pending.pop_back();
            out.push_back(frame);
            if (frame.node == PathTree::kNone) continue;
            if (frame.level + 1 >= kMaxLevels) {
                levelsCut = levelsCut || !_children[frame.node].empty();
                continue;
            }
            uint64_t offset = frame.offset;
            Frame narrow{PathTree::kNone, 0, frame.level + 1, 0, 0, 0};
            std::vector<Frame> wide;
            for (uint32_t child : _children[frame.node]) {
                const uint64_t weight = _inclusive[child];
                if (weight == 0) continue;
                if (mulDiv(weight, kSpan10, total()) >= cut) {
                    wide.push_back(Frame{child, 0, frame.level + 1, offset, weight, _tree[child].calls});
                    offset += weight;
                } else {
                    ++narrow.merged;
                    narrow.weight += weight;
                    narrow.calls += _tree[child].calls;
                }
            }
            if (narrow.merged > 0 && mulDiv(narrow.weight, kSpan10, total()) >= cut) {
                narrow.offset = offset;
                wide.push_back(narrow);
            }
            for (auto it = wide.rbegin(); it != wide.rend(); ++it) pending.push_back(*it);
        }
        return out;
    }

private:
    const PathTree& _tree;
    std::vector<std::vector<uint32_t>> _children;
    std::vector<uint64_t> _inclusive;
};

// Tenths of a pixel as "12.3".
std::string pixels(uint64_t tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10); }

std::string color(const PathTree::Node* node, const std::string& name) {
    FrameKind kind = node ? node->kind : FrameKind::kRoot;
    switch (kind) {
        case FrameKind::kUnknown: return "rgb(180,180,180)";
        case FrameKind::kWrap: return "rgb(200,160,160)";
        case FrameKind::kThread:
        case FrameKind::kFile:
        case FrameKind::kRoot: return "rgb(200,200,230)";
        case FrameKind::kFunction: break;
    }
    // The same name, the same warm colour, in every graph.
    uint32_t hash = 2166136261u;
    for (char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    return "rgb(" + std::to_string(205 + hash % 50) + "," + std::to_string((hash >> 8) % 230) + "," +
           std::to_string((hash >> 16) % 55) + ")";
}

// At most `chars` characters of the name, ".." at the end when it was cut.
std::string label(const std::string& name, uint64_t chars) {
    if (chars < 3) return "";
    if (name.size() <= chars) return xmlText(name);
    return xmlText(name.substr(0, chars - 2)) + "..";
}

}  // namespace

uint64_t writeFlameGraph(const PathTree& theTree, const FlameGraphStyle& theStyle, Sink& theSink) {
    const Layout layout(theTree, theStyle);
    uint64_t cut = 10;  // one pixel
    bool levelsCut = false;
    std::vector<Frame> frames = layout.frames(cut, kMaxFrames, levelsCut);
    while (frames.size() > kMaxFrames) {
        cut *= 2;
        frames = layout.frames(cut, kMaxFrames, levelsCut);
    }
    uint32_t levels = 0;
    for (const Frame& f : frames) levels = std::max(levels, f.level + 1);
    const uint64_t height = kTop + levels * kFrameHeight + kMargin;
    const uint64_t total = layout.total();

    Writer w(theSink);
    w.put("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n");
    w.put("<svg version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
          "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
          std::to_string(height) + "\" data-min-frame-width=\"" + pixels(cut) + "\">\n");
    w.put("<style>text{font-family:Verdana,sans-serif;font-size:12px;fill:#000}"
          "rect:hover{stroke:#000;stroke-width:0.5}.t{font-size:17px}.s{fill:#444}</style>\n");
    w.put("<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#f8f8f8\"/>\n");
    w.put("<text class=\"t\" x=\"" + std::to_string(kMargin) + "\" y=\"24\">" + xmlText(theStyle.title) + "</text>\n");
    std::string subtitle = theStyle.subtitle;
    if (cut > 10) subtitle += "; frames narrower than " + pixels(cut) + " px merged";
    else subtitle += "; frames narrower than a pixel merged";
    if (levelsCut) subtitle += "; calls deeper than " + std::to_string(kMaxLevels - 1) + " levels not drawn";
    if (total == 0) subtitle = theStyle.subtitle + "; nothing to draw";
    w.put("<text class=\"s\" x=\"" + std::to_string(kMargin) + "\" y=\"44\">" + xmlText(subtitle) + "</text>\n");

    for (const Frame& f : frames) {
        const PathTree::Node* node = f.node == PathTree::kNone ? nullptr : &theTree[f.node];
        std::string name;
        if (node) {
            name = theTree.name(node->name);
        } else {
            // Appended piece by piece (g++ 12 at -O3 takes an insert at the
            // front for an overlapping copy).
            name.append("(").append(std::to_string(f.merged));
            name.append(f.merged == 1 ? " frame" : " frames").append(" too narrow to draw)");
        }
        const uint64_t x10 = kMargin * 10 + mulDiv(f.offset, kSpan10, total);
        const uint64_t w10 = std::max<uint64_t>(kMargin * 10 + mulDiv(f.offset + f.weight, kSpan10, total) - x10, 1);
        const uint64_t y = height - kMargin - (f.level + 1) * kFrameHeight;

        std::string tip = name + "\n";
        if (theStyle.byCalls) {
            tip += countedText(f.weight, "call", "calls") + " with its callees (" + percentText(f.weight, total) + " %)";
            if (node && node->kind <= FrameKind::kWrap) tip += ", " + kxIntegerMath::asFormattedString(f.calls) + " of it";
        } else {
            tip += durationText(f.weight) + " (" + percentText(f.weight, total) + " %)";
            if (!node || node->kind <= FrameKind::kWrap) tip += ", " + countedText(f.calls, "call", "calls");
        }
        if (node && node->kind == FrameKind::kWrap) tip += "\nmade up by the flush for returns whose calls a buffer wrap lost";

        w.put("<g><title>");
        w.put(xmlText(tip));
        w.put("</title><rect x=\"");
        w.put(pixels(x10));
        w.put("\" y=\"");
        w.putNumber(y);
        w.put("\" width=\"");
        w.put(pixels(w10));
        w.put("\" height=\"");
        w.putNumber(kFrameHeight - 1);
        w.put("\" fill=\"");
        w.put(color(node, name));
        w.put("\" rx=\"2\"/>");
        const std::string text = label(name, w10 > 60 ? (w10 - 60) / 70 : 0);
        if (!text.empty()) {
            w.put("<text x=\"");
            w.put(pixels(x10 + 30));
            w.put("\" y=\"");
            w.putNumber(y + kFrameHeight - 4);
            w.put("\">");
            w.put(text);
            w.put("</text>");
        }
        w.put("</g>\n");
    }
    w.put("</svg>\n");
    w.flush();
    return frames.size();
}

}  // namespace kxexport
