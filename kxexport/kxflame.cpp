// The flame graph: one SVG file that any browser opens without a network,
// with a script of its own for what flame-graph users expect: a click on a
// frame zooms into it, "Reset Zoom" goes back, "Search" (or Ctrl-F) marks the
// frames whose names match a regular expression (or the text itself, when it
// is none) and shows their share; each frame's tooltip (its SVG title) gives
// the name, the time or calls, and the share.  The root ("all") at the
// bottom, callers below their callees, siblings in the order of their names.
#include <algorithm>

#include "kxintmath.hpp"
#include "kxpictures.hpp"

namespace kxexport {

namespace {

constexpr uint64_t kWidth = 1200;  // pixels
constexpr uint64_t kMargin = 10;
constexpr uint64_t kFrameHeight = 16;
constexpr uint64_t kTop = 60;      // title, buttons and subtitle
constexpr uint64_t kBottom = 30;   // details and the matched share
// Positions are written in ten-thousandths of a pixel, so that a frame of a
// tenth of a pixel still has its place when zoomed to the whole width.
constexpr uint64_t kUnit = 10000;
constexpr uint64_t kSpan = (kWidth - 2 * kMargin) * kUnit;
constexpr uint64_t kLeastCut = kUnit / 10;  // frames down to a tenth of a pixel
constexpr size_t kMaxFrames = 30000;        // the file stays a few megabytes
constexpr uint32_t kMaxLevels = kMaxPathDepth + 4;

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
        : _tree(theTree), _children(theTree.children()), _rank(theTree.nameRanks()), _inclusive(theTree.size()) {
        std::vector<TickScale> scales;
        for (uint64_t f : theStyle.frequencies) scales.emplace_back(f);
        for (uint32_t i = theTree.size(); i-- > 0;) {
            const PathTree::Node& node = theTree[i];
            uint64_t own = node.calls;
            if (!theStyle.byCalls) own = node.file < scales.size() ? scales[node.file].nanoseconds(node.ticks) : node.ticks;
            _inclusive[i] = saturatingAdd(_inclusive[i], own);
            if (node.parent != PathTree::kNone) _inclusive[node.parent] = saturatingAdd(_inclusive[node.parent], _inclusive[i]);
        }
    }

    uint64_t total() const { return _inclusive[0]; }
    const PathTree& tree() const { return _tree; }
    const uint32_t* members(const Frame& f) const { return _pool.data() + f.first; }

    // The frames at least `cut` units wide; stops counting past `limit`.
    std::vector<Frame> frames(uint64_t cut, size_t limit) {
        std::vector<Frame> out;
        _pool.clear();
        if (total() == 0) return out;
        _pool.push_back(0);
        std::vector<Frame> pending{Frame{0, 1, 0, 0, 0, total(), _tree[0].calls}};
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
    bool wide(uint64_t weight, uint64_t cut) const { return mulDiv(weight, kSpan, total()) >= cut; }

    // The frames above one: its nodes' children grouped by name (the pool
    // holds each group's nodes), the groups narrower than the cut merged
    // into one frame at the right, left out when that too is narrower.
    void callees(const Frame& frame, uint64_t cut, std::vector<Frame>& above) {
        above.clear();
        _kids.clear();
        for (uint32_t m = 0; m < frame.count; ++m) {
            const uint32_t node = _pool[frame.first + m];
            _kids.insert(_kids.end(), _children.begin(node), _children.end(node));
        }
        if (frame.count > 1) {
            std::sort(_kids.begin(), _kids.end(), [this](uint32_t a, uint32_t b) {
                const uint32_t ra = _rank[_tree[a].name], rb = _rank[_tree[b].name];
                return ra != rb ? ra < rb : a < b;
            });
        }
        uint64_t offset = frame.offset;
        Frame narrow{0, 0, 0, frame.level + 1, 0, 0, 0};
        _narrow.clear();
        for (size_t i = 0; i < _kids.size();) {
            size_t j = i + 1;
            const uint32_t name = _tree[_kids[i]].name;
            while (j < _kids.size() && _tree[_kids[j]].name == name) ++j;
            uint64_t weight = 0, calls = 0;
            for (size_t k = i; k < j; ++k) {
                weight = saturatingAdd(weight, _inclusive[_kids[k]]);
                calls = saturatingAdd(calls, _tree[_kids[k]].calls);
            }
            if (weight == 0) {
                // nothing to draw
            } else if (wide(weight, cut)) {
                above.push_back(Frame{static_cast<uint32_t>(_pool.size()), static_cast<uint32_t>(j - i), 0,
                                      frame.level + 1, offset, weight, calls});
                _pool.insert(_pool.end(), _kids.begin() + static_cast<std::ptrdiff_t>(i),
                             _kids.begin() + static_cast<std::ptrdiff_t>(j));
                offset += weight;
            } else {
                ++narrow.merged;
                narrow.weight = saturatingAdd(narrow.weight, weight);
                narrow.calls = saturatingAdd(narrow.calls, calls);
                _narrow.insert(_narrow.end(), _kids.begin() + static_cast<std::ptrdiff_t>(i),
                               _kids.begin() + static_cast<std::ptrdiff_t>(j));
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

    const PathTree& _tree;
    const PathTree::Children _children;
    const std::vector<uint32_t> _rank;
    std::vector<uint64_t> _inclusive;
    std::vector<uint32_t> _pool, _kids, _narrow;
};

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
    // The same name, the same warm colour, in every graph.
    uint32_t hash = 2166136261u;
    for (char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    return "rgb(" + std::to_string(205 + hash % 50) + "," + std::to_string((hash >> 8) % 230) + "," +
           std::to_string((hash >> 16) % 55) + ")";
}

// The label of a frame `width` units wide: as many characters of the name as
// fit (7 pixels each), ".." at the end when it was cut.  The script does the
// same when it zooms.
std::string label(const std::string& name, uint64_t width) {
    const uint64_t px = width / kUnit;
    const uint64_t chars = px > 6 ? (px - 6) / 7 : 0;
    if (chars < 3) return "";
    if (name.size() <= chars) return xmlText(name);
    return xmlText(name.substr(0, chars - 2)) + "..";
}

// The tooltip: the name, then the weight and the share of the whole.
std::string tooltip(const Frame& f, FrameKind kind, const std::string& name, bool byCalls, uint64_t total) {
    std::string tip = name + "\n";
    const bool call = f.merged > 0 || kind <= FrameKind::kWrap;
    if (byCalls) {
        tip += countedText(f.weight, "call", "calls") + " with its callees (" + percentText(f.weight, total) + " %)";
        if (call) tip += ", " + kxIntegerMath::asFormattedString(f.calls) + " of it";
    } else {
        tip += durationText(f.weight) + " (" + percentText(f.weight, total) + " %)";
        if (call) tip += ", " + countedText(f.calls, "call", "calls");
    }
    if (kind == FrameKind::kWrap) tip += "\nmade up by the flush for returns whose calls a buffer wrap lost";
    if (f.merged > 0) tip += "\nnarrow frames merged; their callees are merged by name above";
    return tip;
}

// What makes the graph move: zoom, reset, search, details.  Frames are the
// <g> elements of #frames, each with its level (data-l), a title whose first
// line is the name, a rect and, where it fits, a text.
const char* const kScript = R"JS(
var kx = { W: 1180, X0: 10, frames: [], zoomed: null, term: null };
function kxLabel(name, w) {
  var chars = Math.floor((w - 6) / 7);
  if (chars < 3) return "";
  return name.length <= chars ? name : name.substring(0, chars - 2) + "..";
}
function kxInit() {
  kx.details = document.getElementById("details");
  kx.matched = document.getElementById("matched");
  kx.unzoomButton = document.getElementById("unzoom");
  var gs = document.getElementById("frames").getElementsByTagName("g");
  for (var i = 0; i < gs.length; ++i) {
    var g = gs[i], r = g.getElementsByTagName("rect")[0], title = g.getElementsByTagName("title")[0];
    var f = { g: g, r: r, t: g.getElementsByTagName("text")[0], level: parseInt(g.getAttribute("data-l"), 10),
              x: parseFloat(r.getAttribute("x")), w: parseFloat(r.getAttribute("width")),
              y: parseFloat(r.getAttribute("y")), fill: r.getAttribute("fill"),
              name: title.textContent.split("\n")[0], tip: title.textContent.replace(/\n/g, ", ") };
    kx.frames.push(f);
    g.onclick = (function (f) { return function () { zoom(f.g); }; })(f);
    g.onmouseover = (function (f) { return function () { kx.details.textContent = f.tip; }; })(f);
    g.onmouseout = function () { kx.details.textContent = " "; };
  }
  document.getElementById("search").onclick = function () { kx.term === null ? searchPrompt() : resetSearch(); };
  kx.unzoomButton.onclick = unzoom;
  window.addEventListener("keydown", function (e) {
    if ((e.ctrlKey && e.keyCode === 70) || e.keyCode === 114) { e.preventDefault(); searchPrompt(); }
    else if (e.keyCode === 27) { unzoom(); resetSearch(); }
  });
}
function kxPlace(f, x, w) {
  f.r.setAttribute("x", x.toFixed(4));
  f.r.setAttribute("width", w.toFixed(4));
  var text = kxLabel(f.name, w);
  if (!f.t && text !== "") {
    f.t = document.createElementNS(document.documentElement.namespaceURI, "text");
    f.t.setAttribute("y", f.y + 12);
    f.g.appendChild(f.t);
  }
  if (f.t) { f.t.setAttribute("x", (x + 3).toFixed(4)); f.t.textContent = text; }
}
// Zooms into a frame (its <g>): the frame and its callees span the width,
// the frames below it too, faded, the others are hidden.
function zoom(g) {
  var z = null, eps = 0.0002;
  for (var i = 0; i < kx.frames.length; ++i) if (kx.frames[i].g === g) z = kx.frames[i];
  if (z === null) return;
  var ratio = kx.W / z.w;
  for (var j = 0; j < kx.frames.length; ++j) {
    var f = kx.frames[j];
    var inside = f.x >= z.x - eps && f.x + f.w <= z.x + z.w + eps;
    var below = f.level < z.level && f.x <= z.x + eps && f.x + f.w >= z.x + z.w - eps;
    if (f.level >= z.level && inside) {
      f.g.style.display = ""; f.g.style.opacity = "";
      kxPlace(f, kx.X0 + (f.x - z.x) * ratio, f.w * ratio);
    } else if (below) {
      f.g.style.display = ""; f.g.style.opacity = "0.5";
      kxPlace(f, kx.X0, kx.W);
    } else {
      f.g.style.display = "none";
    }
  }
  kx.zoomed = z;
  kx.unzoomButton.style.display = "";
}
function unzoom() {
  for (var i = 0; i < kx.frames.length; ++i) {
    var f = kx.frames[i];
    f.g.style.display = ""; f.g.style.opacity = "";
    kxPlace(f, f.x, f.w);
  }
  kx.zoomed = null;
  kx.unzoomButton.style.display = "none";
}
function searchPrompt() {
  var term = window.prompt("Search for (a regular expression, or the text itself):", kx.term || "");
  if (term !== null && term !== "") search(term);
}
// Marks the frames whose names match and returns their share of the whole
// in percent (nested matches counted once).
function search(term) {
  var re = null;
  try { re = new RegExp(term); } catch (e) { re = null; }
  var spans = [];
  for (var i = 0; i < kx.frames.length; ++i) {
    var f = kx.frames[i];
    var hit = f.g.getAttribute("data-merged") === null &&
              (re !== null ? re.test(f.name) : f.name.indexOf(term) >= 0);
    f.r.setAttribute("fill", hit ? "rgb(230,0,230)" : f.fill);
    if (hit) spans.push([f.x, f.x + f.w]);
  }
  spans.sort(function (a, b) { return a[0] - b[0]; });
  var covered = 0, end = -1;
  for (var j = 0; j < spans.length; ++j) {
    var from = Math.max(spans[j][0], end);
    if (spans[j][1] > from) { covered += spans[j][1] - from; end = spans[j][1]; }
  }
  var share = Math.min(100, covered / kx.W * 100);
  kx.term = term;
  kx.matched.textContent = "Matched: " + share.toFixed(1) + " %";
  document.getElementById("search").textContent = "Reset Search";
  return share;
}
function resetSearch() {
  for (var i = 0; i < kx.frames.length; ++i) kx.frames[i].r.setAttribute("fill", kx.frames[i].fill);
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
    w.put("<style>text{font-family:Verdana,sans-serif;font-size:12px;fill:#000}"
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
    w.put("<text class=\"s\" x=\"" + std::to_string(kMargin) + "\" y=\"44\">" + xmlText(subtitle) + "</text>\n");
    const std::string bottom = std::to_string(height - 10);
    w.put("<text id=\"details\" x=\"" + std::to_string(kMargin) + "\" y=\"" + bottom + "\"> </text>\n");
    w.put("<text id=\"matched\" x=\"" + std::to_string(kWidth - kMargin) + "\" y=\"" + bottom +
          "\" text-anchor=\"end\"> </text>\n");
}

void writeFrame(Writer& w, const Layout& layout, const Frame& f, const FlameGraphStyle& theStyle, uint64_t height) {
    const PathTree& tree = layout.tree();
    const PathTree::Node& node = tree[layout.members(f)[0]];
    const FrameKind kind = f.merged > 0 ? FrameKind::kFunction : node.kind;
    std::string name;
    if (f.merged == 0) {
        name = tree.name(node.name);
    } else {
        // Appended piece by piece (g++ 12 at -O3 takes an insert at the
        // front for an overlapping copy).
        name.append("(").append(kxIntegerMath::asFormattedString(f.merged));
        name.append(f.merged == 1 ? " narrow frame)" : " narrow frames merged)");
    }
    const uint64_t total = layout.total();
    const uint64_t x = kMargin * kUnit + mulDiv(f.offset, kSpan, total);
    const uint64_t width = std::max<uint64_t>(kMargin * kUnit + mulDiv(f.offset + f.weight, kSpan, total) - x, 1);
    const uint64_t y = height - kBottom - (f.level + 1) * kFrameHeight;

    w.put("<g data-l=\"");
    w.putNumber(f.level);
    w.put(f.merged > 0 ? "\" data-merged=\"true\"><title>" : "\"><title>");
    w.put(xmlText(tooltip(f, kind, name, theStyle.byCalls, total)));
    w.put("</title><rect x=\"");
    w.put(pixels(x));
    w.put("\" y=\"");
    w.putNumber(y);
    w.put("\" width=\"");
    w.put(pixels(width));
    w.put("\" height=\"");
    w.putNumber(kFrameHeight - 1);
    w.put("\" fill=\"");
    w.put(color(kind, f.merged > 0, name));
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

}  // namespace

FlameGraphFacts writeFlameGraph(const PathTree& theTree, const FlameGraphStyle& theStyle, Sink& theSink) {
    Layout layout(theTree, theStyle);
    uint64_t cut = kLeastCut;
    const std::vector<Frame> frames = layOut(layout, cut);
    uint32_t levels = 0;
    for (const Frame& f : frames) levels = std::max(levels, f.level + 1);
    const uint64_t height = kTop + levels * kFrameHeight + kBottom;

    Writer w(theSink);
    writeHead(w, theStyle, height, cut, layout.total() == 0);
    w.put("<g id=\"frames\">\n");
    for (const Frame& f : frames) writeFrame(w, layout, f, theStyle, height);
    w.put("</g>\n</svg>\n");
    w.flush();
    return FlameGraphFacts{frames.size(), cut > kLeastCut};
}

}  // namespace kxexport
