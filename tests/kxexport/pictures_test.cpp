// The three pictures of composed traces, checked against the trace's own
// summary: the timeline through a real JSON parser, the folded stacks' sums,
// the flame graph's frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "export_support.hpp"
#include "kxtrcfil.hpp"
#include "testsupport/numbered_name.hpp"

using namespace exporttest;
using testsupport::TempDir;
using testsupport::TraceDescription;
using S = testsupport::TraceStep;

namespace {

// Every path and its inclusive weight: its own and its descendants'.
std::map<std::string, uint64_t> inclusive(const std::map<std::string, uint64_t>& folded) {
    std::map<std::string, uint64_t> sums;
    for (const auto& [path, weight] : folded) {
        for (size_t at = path.find(';'); at != std::string::npos; at = path.find(';', at + 1)) {
            sums[path.substr(0, at)] += weight;
        }
        sums[path] += weight;
    }
    return sums;
}

std::string lastFrame(const std::string& path) {
    const size_t at = path.rfind(';');
    return at == std::string::npos ? path : path.substr(at + 1);
}

const Slice* findSlice(const Timeline& t, const Track& track, const std::string& name) {
    auto found = t.slices.find(track);
    if (found == t.slices.end()) return nullptr;
    for (const Slice& s : found->second) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// The tree of call paths the flame graph's script lays out (the JSON of
// #kxtree): its names, five numbers a node (parent, name, inclusive
// weight, calls, kind) and, for the nodes left out, three a name (name,
// weight, calls).
struct CarriedTree {
    std::vector<std::string> names;
    std::vector<int64_t> nodes, outside;
    std::vector<int64_t> earlier;  // a differential graph's: four numbers a node
};

CarriedTree carriedTree(const std::string& svg) {
    const std::string head = "id=\"kxtree\">";
    const size_t from = svg.find(head);
    const size_t to = svg.find("</script>", from);
    EXPECT_NE(from, std::string::npos);
    if (from == std::string::npos || to == std::string::npos) return {};
    const nlohmann::json data = nlohmann::json::parse(svg.substr(from + head.size(), to - from - head.size()));
    return CarriedTree{data.at("names"), data.at("nodes"), data.value("outside", std::vector<int64_t>{}),
                       data.value("earlier", std::vector<int64_t>{})};
}

// Each carried node's path from the thread down, as the folded stacks
// write it ("" for the root).
std::vector<std::string> nodePaths(const CarriedTree& t) {
    const std::vector<int64_t>& nodes = t.nodes;
    std::vector<std::string> path(nodes.size() / 5);
    for (size_t i = 1; i < path.size(); ++i) {
        std::string name = t.names.at(static_cast<size_t>(nodes[5 * i + 1]));
        std::replace(name.begin(), name.end(), ';', ':');
        const auto parent = static_cast<size_t>(nodes[5 * i]);
        EXPECT_LT(parent, i) << "a parent before its children";
        path[i] = parent == 0 ? name : path.at(parent) + ";" + name;
    }
    return path;
}

// Each carried node's path and its inclusive weight.
std::map<std::string, uint64_t> carriedPaths(const std::string& svg) {
    const CarriedTree t = carriedTree(svg);
    const std::vector<int64_t>& nodes = t.nodes;
    std::vector<std::string> path(nodes.size() / 5);
    std::map<std::string, uint64_t> weights;
    if (!nodes.empty()) weights[""] = static_cast<uint64_t>(nodes[2]);
    for (size_t i = 1; i < path.size(); ++i) {
        std::string name = t.names.at(static_cast<size_t>(nodes[5 * i + 1]));
        std::replace(name.begin(), name.end(), ';', ':');
        const auto parent = static_cast<size_t>(nodes[5 * i]);
        EXPECT_LT(parent, i) << "a parent before its children";
        path[i] = parent == 0 ? name : path.at(parent) + ";" + name;
        weights[path[i]] = static_cast<uint64_t>(nodes[5 * i + 2]);
    }
    return weights;
}

// What a search for a name finds in the file's tree: the weight of the
// paths through a frame whose name holds it (each path once), those left
// out included, and the calls of the functions of such names.
struct Found {
    uint64_t weight = 0, calls = 0;
};
Found searchTree(const CarriedTree& t, const std::string& term) {
    Found found;
    std::vector<bool> hit(t.names.size()), inside(t.nodes.size() / 5);
    for (size_t n = 0; n < t.names.size(); ++n) hit[n] = t.names[n].find(term) != std::string::npos;
    for (size_t o = 0; o + 2 < t.outside.size(); o += 3) {
        if (!hit.at(static_cast<size_t>(t.outside[o]))) continue;
        found.weight += static_cast<uint64_t>(t.outside[o + 1]);
        found.calls += static_cast<uint64_t>(t.outside[o + 2]);
    }
    for (size_t i = 0; i < inside.size(); ++i) {
        const bool above = i > 0 && inside[static_cast<size_t>(t.nodes[5 * i])];
        const bool named = hit[static_cast<size_t>(t.nodes[5 * i + 1])];
        inside[i] = above || named;
        if (inside[i] && !above) found.weight += static_cast<uint64_t>(t.nodes[5 * i + 2]);
        if (named && t.nodes[5 * i + 4] <= 2) found.calls += static_cast<uint64_t>(t.nodes[5 * i + 3]);
    }
    return found;
}

// The weight of the folded stacks' paths through a frame whose name holds
// the term, each path once.
uint64_t foldedWeight(const std::map<std::string, uint64_t>& folded, const std::string& term) {
    uint64_t sum = 0;
    for (const auto& [path, weight] : folded) {
        if (path.find(term) != std::string::npos) sum += weight;
    }
    return sum;
}

// The trace of the flame graph's viewer test (kept as
// tests/viewer/traces/flame-narrow.trc): main calls a long `work`, two
// operators, and 300 short functions and an operator[] that are merged at
// the whole width, each short one calling the operator[]; short0 also
// calls geo::Row::size() const 40 times, in no tick at all.
TraceDescription narrowCalls() {
    TraceDescription d = withFunctions(306, "short");
    auto& functions = d.modules[0].functions;
    functions[300].name = "main";
    functions[301].name = "work";
    functions[302].name = "geo::Row::operator+(int)";
    functions[303].name = "geo::Functor::operator()()";
    functions[304].name = "geo::Row::operator[](int) const";
    functions[305].name = "geo::Row::size() const";
    d.script.push_back(S::call(301, 1));
    for (uint16_t id : {302, 303, 304}) {
        d.script.push_back(S::call(id, 10));
        d.script.push_back(S::ret(id == 302 ? 1000000 : 100000));
    }
    for (uint16_t id = 1; id <= 300; ++id) {
        d.script.push_back(S::call(id, 10));
        for (int i = 0; id == 1 && i < 40; ++i) {
            d.script.push_back(S::call(306, 0));
            d.script.push_back(S::ret(0));
        }
        d.script.push_back(S::call(305, 10));
        d.script.push_back(S::ret(10));
        d.script.push_back(S::ret(10));
    }
    d.script.push_back(S::call(305, 10));
    d.script.push_back(S::ret(10));
    d.script.push_back(S::ret(10));
    return d;
}

}  // namespace

TEST(ExportPictures, TimelineOfTwoThreads) {
    TempDir dir("kxexport-timeline");
    const std::string path = writeTrace(dir, "two.trc", {twoThreads()});
    const Pictures p = picturesOf(path);
    keep("two_threads.json", p.json);
    keep("two_threads.folded", p.folded);
    keep("two_threads.trc", testsupport::readFile(path));
    const Timeline t = readTimeline(p.json);

    EXPECT_EQ(t.processNames.at(1), "two.trc");
    EXPECT_EQ(t.threadNames.at({1, 1}), "Thread 1");
    EXPECT_EQ(t.threadNames.at({1, 2}), "Thread 2");
    // Every call a slice: as many per function as the summary table counts.
    EXPECT_EQ(slicesPerName(t, 1), summaryCalls(path));
    EXPECT_EQ(p.result.slices, 12u);
    EXPECT_EQ(p.result.events, 24u);

    const Slice* grow = findSlice(t, {1, 1}, "Tree::grow");
    ASSERT_NE(grow, nullptr);
    EXPECT_EQ(grow->category, "call");
    EXPECT_TRUE(grow->args.empty()) << "the details are given once, in the metadata";
    // Each drawn function's module (its file name), class where there is one
    // and compile unit, once.
    const nlohmann::json* growDetails = functionDetails(t, "Tree::grow");
    ASSERT_NE(growDetails, nullptr);
    EXPECT_EQ(*growDetails,
              (nlohmann::json{
                  {"name", "Tree::grow"}, {"module", "prog.exe"}, {"class", "Tree"}, {"compile unit", "prog.c"}}));
    const nlohmann::json* helper = functionDetails(t, "help \"quoted\" <&>");
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper->value("module", ""), "helper.dll");
    EXPECT_FALSE(helper->contains("class"));
    size_t described = 0;
    for (const nlohmann::json& f : t.other.at("functions")) described += f.value("name", "") == "leaf" ? 1 : 0;
    EXPECT_EQ(described, 1u);
    // Names are Windows-1252 bytes, written as UTF-8.
    EXPECT_NE(findSlice(t, {1, 1}, "odd;name\xE2\x82\xAC"), nullptr);

    // The call that the flush made up for a wrap, marked as such; it opens
    // first, after its own 10 ticks less the 2 of the call overhead, at 10 MHz.
    const Slice* madeUp = findSlice(t, {1, 1}, unknownFunctionName());
    ASSERT_NE(madeUp, nullptr);
    EXPECT_EQ(madeUp->category, "wrap");
    EXPECT_NEAR(madeUp->begin, 0.8, 0.001) << "within a nanosecond";
    // Every time on the binary grid of 2^-10 microseconds, so that a viewer's
    // sums of them are exact.
    for (const auto& [track, slices] : t.slices) {
        for (const Slice& s : slices) {
            EXPECT_EQ(std::floor(s.begin * 1024), s.begin * 1024) << s.name;
            EXPECT_EQ(std::floor(s.end * 1024), s.end * 1024) << s.name;
        }
    }
    EXPECT_EQ(t.other.value("buffer wrapped", "").empty(), false);
    EXPECT_EQ(t.other.value("clock", ""), "10000000 ticks a second");

    // Calls still open at the end close at the trace's last time.
    const Slice* openMain = findSlice(t, {1, 2}, "main");
    const Slice* openLeaf = findSlice(t, {1, 2}, "leaf");
    ASSERT_NE(openMain, nullptr);
    ASSERT_NE(openLeaf, nullptr);
    EXPECT_DOUBLE_EQ(openMain->end, t.lastTime);

    // User events and the note as instants on their threads, the note at the
    // time its event (the call of Tree::grow) starts.
    std::map<std::string, Instant> instants;
    for (const Instant& i : t.instants) instants[i.name] = i;
    ASSERT_EQ(instants.size(), 3u);
    EXPECT_EQ(instants["PerfStart"].tid, 1);
    EXPECT_EQ(instants["PerfStart"].category, "user event");
    EXPECT_EQ(instants["PerfStop"].tid, 2);
    EXPECT_EQ(instants["look here"].category, "note");
    EXPECT_DOUBLE_EQ(instants["look here"].time, grow->begin);
}

TEST(ExportPictures, FoldedStacksWeighExclusiveTimeOrCalls) {
    TempDir dir("kxexport-folded");
    const std::string path = writeTrace(dir, "two.trc", {twoThreads()});
    const Pictures p = picturesOf(path);
    const std::map<std::string, uint64_t> folded = readFolded(p.folded);
    EXPECT_EQ(weightPerRoot(folded), summaryExclusive(path));
    EXPECT_EQ(folded.count("Thread 2;Tree::grow;help \"quoted\" <&>;leaf"), 1u);
    EXPECT_EQ(folded.count("Thread 1;odd:name\xE2\x82\xAC"), 1u);
    EXPECT_EQ(p.result.foldedLines, folded.size());

    kxexport::Options byCalls;
    byCalls.weightByCalls = true;
    std::map<std::string, uint64_t> calls;
    for (const auto& [stack, n] : readFolded(picturesOf(path, byCalls).folded)) calls[lastFrame(stack)] += n;
    std::map<std::string, uint64_t> expected = summaryCalls(path);
    expected["odd:name\xE2\x82\xAC"] = expected["odd;name\xE2\x82\xAC"];
    expected.erase("odd;name\xE2\x82\xAC");
    EXPECT_EQ(calls, expected);
}

TEST(ExportPictures, FlameGraphHasAFrameForEveryPathWiderThanTheCut) {
    TempDir dir("kxexport-flame");
    const std::string path = writeTrace(dir, "two.trc", {twoThreads()});
    const Pictures p = picturesOf(path);
    keep("two_threads.svg", p.svg);
    EXPECT_EQ(p.svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u);
    EXPECT_EQ(p.svg.find("http://", p.svg.find("xmlns") + 30), std::string::npos) << "nothing from a network";

    const std::map<std::string, uint64_t> paths = inclusive(readFolded(p.folded));
    uint64_t total = 0;
    for (const auto& [stack, weight] : readFolded(p.folded)) total += weight;
    const double cut = svgCut(p.svg);
    EXPECT_DOUBLE_EQ(cut, 0.1) << "frames down to a tenth of a pixel";
    std::map<std::string, int> wanted, drawn;
    for (const auto& [stack, weight] : paths) {
        if (static_cast<double>(weight) * 1180.0 > cut * static_cast<double>(total) * 1.01) ++wanted[lastFrame(stack)];
    }
    // Titles name frames as the trace does; folded stacks write ";" as ":".
    for (std::string title : svgTitles(p.svg)) {
        std::replace(title.begin(), title.end(), ';', ':');
        ++drawn[title];
    }
    wanted["all"] = 1;
    for (const auto& [name, n] : wanted) EXPECT_GE(drawn[name], n) << name;
    EXPECT_EQ(p.result.frames, svgTitles(p.svg).size());
    // Special characters of names are escaped.
    EXPECT_NE(p.svg.find("help &quot;quoted&quot; &lt;&amp;&gt;"), std::string::npos);
}

// The file carries every call path, with its inclusive weight (in
// nanoseconds, the folded stacks' in ticks), for the script to lay out;
// narrow calls merged in the graph drawn at the whole width are among them.
TEST(ExportPictures, FlameGraphCarriesTheTreeOfCallPaths) {
    TempDir dir("kxexport-tree");
    for (const auto& [file, trace] : {std::pair{"two.trc", twoThreads()}, std::pair{"narrow.trc", narrowCalls()}}) {
        const std::string path = writeTrace(dir, file, {trace});
        const Pictures p = picturesOf(path);
        const std::map<std::string, uint64_t> folded = inclusive(readFolded(p.folded));
        uint64_t total = 0;
        for (const auto& [stack, weight] : readFolded(p.folded)) total += weight;
        const std::map<std::string, uint64_t> carried = carriedPaths(p.svg);
        for (const auto& [stack, weight] : folded) {
            auto found = carried.find(stack);
            ASSERT_NE(found, carried.end()) << file << ": " << stack;
            EXPECT_EQ(found->second * total, weight * carried.at("")) << file << ": " << stack;
        }
        for (const auto& [stack, weight] : carried) {
            if (!stack.empty() && folded.count(stack) == 0) {
                EXPECT_EQ(weight, 0u) << file << ": " << stack;
            }
        }
        if (std::string(file) != "narrow.trc") continue;
        keep("flame-narrow.trc", testsupport::readFile(path));
        keep("flame-narrow.svg", p.svg);
        keep("flame-narrow.json", p.json);
        keep("flame-narrow.folded", p.folded);
        const std::vector<std::string> titles = svgTitles(p.svg);
        EXPECT_NE(std::find(titles.begin(), titles.end(), "(301 narrow frames merged)"), titles.end());
        EXPECT_EQ(std::find(titles.begin(), titles.end(), "short17"), titles.end());
        EXPECT_EQ(carried.count("Thread 1;main;short17;geo::Row::operator[](int) const"), 1u);
        EXPECT_EQ(carried.count("Thread 1;main;short0;geo::Row::size() const"), 1u) << "40 calls of no tick";
    }
}

// The trace of the viewer's test of matches left out of the picture (kept
// as tests/viewer/traces/flame-leftout.trc): main calls `big`, which calls
// `needle` for half the run, and `tiny`, a path of two millionths of the
// whole that calls `needle` too: carried, but narrower than any frame.
TEST(ExportPictures, PathsNarrowerThanAFrameAreCarriedNotDrawn) {
    TempDir dir("kxexport-leftout");
    TraceDescription d = withFunctions(4, "f");
    const char* names[] = {"main", "big", "tiny", "needle"};
    for (size_t i = 0; i < 4; ++i) d.modules[0].functions[i].name = names[i];
    d.script.push_back(S::call(1, 1));
    d.script.push_back(S::call(2, 1));
    d.script.push_back(S::call(4, 500000));
    d.script.push_back(S::ret(500000));
    d.script.push_back(S::ret(1));
    d.script.push_back(S::call(3, 1));
    d.script.push_back(S::call(4, 1));
    d.script.push_back(S::ret(1));
    d.script.push_back(S::ret(1));
    d.script.push_back(S::ret(1));
    const std::string path = writeTrace(dir, "leftout.trc", {d});
    const Pictures p = picturesOf(path);
    keep("flame-leftout.trc", testsupport::readFile(path));
    keep("flame-leftout.svg", p.svg);
    keep("flame-leftout.json", p.json);
    keep("flame-leftout.folded", p.folded);
    const std::map<std::string, uint64_t> carried = carriedPaths(p.svg);
    EXPECT_EQ(carried.count("Thread 1;main;tiny;needle"), 1u);
    const std::vector<std::string> titles = svgTitles(p.svg);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "needle"), 1) << "big's needle only";
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "tiny"), 0);
}

// Paths far lighter than a pixel, and calls that took no tick in all (40
// calls of an operator[] within the ticks of others): every path is carried
// and a search finds every function with the folded stacks' share and the
// summary's calls.  Their shares show their significant digits.
TEST(ExportPictures, FlameGraphSearchFindsEveryFunction) {
    TempDir dir("kxexport-light");
    TraceDescription d = withFunctions(9, "f");
    auto& functions = d.modules[0].functions;
    functions[0].name = "main";
    functions[1].name = "heavy";
    functions[2].name = "checksum";
    functions[3].name = "Row::operator[](int)";
    functions[4].name = "rare";
    d.script.push_back(S::call(1, 1));
    d.script.push_back(S::call(2, 1));
    d.script.push_back(S::ret(40000000));
    for (uint16_t caller = 6; caller <= 9; ++caller) {  // checksum on four paths, 19 calls
        d.script.push_back(S::call(caller, 1));
        for (int i = 0; i < (caller == 6 ? 4 : 5); ++i) {
            d.script.push_back(S::call(3, 1));
            d.script.push_back(S::ret(1));
        }
        d.script.push_back(S::ret(1));
    }
    d.script.push_back(S::call(5, 1));
    d.script.push_back(S::ret(5000));  // an eight-thousandth of the whole, 0.15 px
    for (int i = 0; i < 40; ++i) {
        d.script.push_back(S::call(4, 0));
        d.script.push_back(S::ret(0));
    }
    d.script.push_back(S::ret(1));
    const std::string path = writeTrace(dir, "light.trc", {d});
    const Pictures p = picturesOf(path);
    const std::map<std::string, uint64_t> folded = readFolded(p.folded);
    const CarriedTree t = carriedTree(p.svg);
    const std::map<std::string, uint64_t> calls = summaryCalls(path);
    uint64_t total = 0;
    for (const auto& [stack, weight] : folded) total += weight;
    ASSERT_FALSE(t.nodes.empty());
    EXPECT_EQ(static_cast<uint64_t>(t.nodes[2]), total) << "a 1 GHz clock: nanoseconds are ticks";
    for (const auto& [name, n] : calls) {
        const Found found = searchTree(t, name);
        EXPECT_EQ(found.weight, foldedWeight(folded, name)) << name;
        EXPECT_EQ(found.calls, n) << name;
    }
    EXPECT_EQ(searchTree(t, "checksum").calls, 19u);
    const Found zero = searchTree(t, "operator[]");
    EXPECT_EQ(zero.weight, 0u);
    EXPECT_EQ(zero.calls, 40u);
    // The frame of `rare` says its share, not "0.0 %".
    const size_t rare = p.svg.find("<title>rare\n");
    ASSERT_NE(rare, std::string::npos);
    EXPECT_EQ(p.svg.substr(rare, p.svg.find("</title>", rare) - rare), "<title>rare\n5.000 us (0.012 %), 1 call");
}

// Two runs compared: the later run's shape, each path's figures in both
// runs equal to the sums of each run's folded stacks, the paths only the
// earlier run has summed on their caller and named in its tooltip (and in
// the JSON, for the search); frames that grew red, that shrank blue, that
// are new gold; -normalize compares shares.
TEST(ExportPictures, DifferentialFlameGraphComparesTwoRuns) {
    TempDir dir("kxexport-diff");
    const auto trace = [](std::initializer_list<std::pair<uint16_t, uint64_t>> calls) {
        TraceDescription d = withFunctions(6, "f");
        const char* names[] = {"main", "grows", "shrinks", "gone", "fresh", "same"};
        for (size_t i = 0; i < 6; ++i) d.modules[0].functions[i].name = names[i];
        d.script.push_back(S::call(1, 1));
        for (const auto& [id, ticks] : calls) {
            d.script.push_back(S::call(id, 1000));
            d.script.push_back(S::call(6, 1000));  // each calls `same` for the same time
            d.script.push_back(S::ret(3000));
            d.script.push_back(S::ret(ticks));
        }
        d.script.push_back(S::ret(1000));
        return d;
    };
    const std::string before = writeTrace(dir, "old.trc", {trace({{2, 100000}, {3, 300000}, {4, 50000}})});
    const std::string after = writeTrace(dir, "new.trc", {trace({{5, 70000}, {3, 100000}, {2, 200000}, {2, 1000}})});
    kxexport::Options options;
    options.traceFileName = after;
    options.earlierTraceFileName = before;
    kxexport::StringSink folded, svg;
    const kxexport::ExportResult result = kxexport::exportDifference(options, {nullptr, &folded, nullptr}, svg);
    keep("difference.svg", svg.text);
    EXPECT_EQ(result.differenceFrames, svgTitles(svg.text).size());
    const std::map<std::string, uint64_t> now = inclusive(readFolded(folded.text));
    const std::map<std::string, uint64_t> then = inclusive(readFolded(picturesOf(before).folded));
    const CarriedTree t = carriedTree(svg.text);
    const std::vector<std::string> paths = nodePaths(t);
    ASSERT_EQ(t.earlier.size(), 4 * paths.size());
    uint64_t nowTotal = 0, thenTotal = 0;
    for (const auto& [path, w] : readFolded(folded.text)) nowTotal += w;
    for (const auto& [path, w] : readFolded(picturesOf(before).folded)) thenTotal += w;
    for (size_t i = 0; i < paths.size(); ++i) {
        const uint64_t weight = static_cast<uint64_t>(t.nodes[5 * i + 2]);
        const int64_t earlier = t.earlier[4 * i];
        EXPECT_EQ(weight, i == 0 ? nowTotal : now.at(paths[i])) << paths[i];
        if (i == 0)
            EXPECT_EQ(earlier, static_cast<int64_t>(thenTotal));
        else if (then.count(paths[i]) == 0)
            EXPECT_EQ(earlier, -1) << paths[i];
        else
            EXPECT_EQ(earlier, static_cast<int64_t>(then.at(paths[i]))) << paths[i];
        const bool main = paths[i] == "Thread 1;main";
        EXPECT_EQ(t.earlier[4 * i + 2], main ? 1 : 0) << paths[i] << ": callees only in the earlier run";
        EXPECT_EQ(static_cast<uint64_t>(t.earlier[4 * i + 3]), main ? then.at("Thread 1;main;gone") : 0u) << paths[i];
    }
    // The frames as drawn: their fill and tooltip.
    const auto frame = [&svg](const std::string& name) {
        const size_t at = svg.text.find("<title>" + name + "\n");
        EXPECT_NE(at, std::string::npos) << name;
        return at == std::string::npos ? std::string() : svg.text.substr(at, svg.text.find("</g>", at) - at);
    };
    EXPECT_NE(frame("grows").find("fill=\"rgb(255,60,60)\""), std::string::npos) << frame("grows");
    EXPECT_NE(frame("shrinks").find("fill=\"rgb(60,60,255)\""), std::string::npos) << frame("shrinks");
    EXPECT_NE(frame("fresh").find("not in old.trc"), std::string::npos) << frame("fresh");
    EXPECT_NE(frame("fresh").find("fill=\"rgb(255,200,0)\""), std::string::npos) << frame("fresh");
    EXPECT_NE(svg.text.find("gold: not in old.trc"), std::string::npos) << "the legend";
    EXPECT_NE(frame("main").find("1 callee only in old.trc: 54.000 us (gone 54.000 us)"), std::string::npos)
        << frame("main");
    // The earlier run's own functions: `gone` and the `same` it called, both
    // leaving main's path (one direct callee).
    const std::string tree = svg.text.substr(svg.text.find("id=\"kxtree\""));
    EXPECT_NE(tree.find("\"gone\":{\"names\":[\"gone\",\"same\"],\"entries\":["), std::string::npos)
        << tree.substr(tree.find("\"gone\""), 200);
    EXPECT_NE(frame("shrinks").find("in old.trc: 304.000 us ("), std::string::npos) << frame("shrinks");
    EXPECT_NE(frame("shrinks").find("change: -200.000 us (-65.8 %)"), std::string::npos) << frame("shrinks");
    EXPECT_EQ(svg.text.find("<title>gone\n"), std::string::npos) << "the later run's shape";

    // -normalize: the earlier run scaled to this run's whole (405 us against
    // 392 us): `same`, 8 us in each run's 4 (3) calls, grew by share too.
    options.normalize = true;
    kxexport::StringSink scaled;
    kxexport::exportDifference(options, {nullptr, nullptr, nullptr}, scaled);
    const CarriedTree n = carriedTree(scaled.text);
    ASSERT_EQ(n.earlier.size(), t.earlier.size());
    EXPECT_EQ(n.earlier[0], t.nodes[2]) << "the earlier whole scaled to this run's";
    for (size_t i = 1; i < paths.size(); ++i) {
        if (t.earlier[4 * i] < 0) continue;
        EXPECT_EQ(n.earlier[4 * i], t.earlier[4 * i] * t.nodes[2] / t.earlier[0]) << paths[i];
    }
    EXPECT_NE(scaled.text.find("in old.trc (scaled to this run&apos;s whole): "), std::string::npos);
    EXPECT_NE(scaled.text.find("scaled to this run&apos;s whole: shares compared"), std::string::npos);
}

// A flame graph by calls: a frame's calls and its callees' said apart.
// -fold-clones: a clone is a frame of its function in the folded stacks, the
// flame graph and the differential one (where a function split into a clone
// is no new path); the timeline keeps every name, and alone refuses it.
TEST(ExportPictures, ClonesFoldIntoTheirFunctionsFrames) {
    TempDir dir("kxexport-clones");
    const auto trace = [](bool split) {
        TraceDescription d = withFunctions(3, "f");
        const char* names[] = {"main", "parse", "parse.part.0"};
        for (size_t i = 0; i < 3; ++i) d.modules[0].functions[i].name = names[i];
        d.script = {S::call(1, 1), S::call(2, 10), S::ret(100)};
        if (split) d.script.insert(d.script.end(), {S::call(3, 10), S::ret(50)});
        d.script.push_back(S::ret(10));
        return d;
    };
    const std::string whole = writeTrace(dir, "whole.trc", {trace(false)});
    const std::string split = writeTrace(dir, "split.trc", {trace(true)});
    const std::map<std::string, uint64_t> apart = readFolded(picturesOf(split).folded);
    kxexport::Options options;
    options.foldClones = true;
    const Pictures folded = picturesOf(split, options);
    std::map<std::string, uint64_t> together = apart;
    together["Thread 1;main;parse"] += together["Thread 1;main;parse.part.0"];
    together.erase("Thread 1;main;parse.part.0");
    EXPECT_EQ(readFolded(folded.folded), together);
    const std::vector<std::string> titles = svgTitles(folded.svg);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "parse"), 1);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "parse.part.0"), 0);
    EXPECT_NE(folded.svg.find("clones folded into their functions"), std::string::npos);
    EXPECT_EQ(slicesPerName(readTimeline(folded.json), 1), summaryCalls(split));

    options.traceFileName = split;
    options.earlierTraceFileName = whole;
    kxexport::StringSink difference;
    kxexport::exportDifference(options, {nullptr, nullptr, nullptr}, difference);
    EXPECT_EQ(difference.text.find("fill=\"rgb(255,200,0)\""), std::string::npos) << "no new path, gold";
    EXPECT_EQ(difference.text.find("parse.part.0"), std::string::npos);
    EXPECT_NE(difference.text.find("clones folded into their functions"), std::string::npos);

    EXPECT_TRUE(kxexport::parseArguments({"kxexport", "t.trc", "-folded", "-fold-clones"}).foldClones);
    EXPECT_THROW(kxexport::parseArguments({"kxexport", "t.trc", "-timeline", "-fold-clones"}), kxexport::UsageError);
}

TEST(ExportPictures, FlameGraphByCallsSaysWhoseCalls) {
    TempDir dir("kxexport-calls-tips");
    TraceDescription d = withFunctions(2, "f");
    d.modules[0].functions[0].name = "main";
    d.modules[0].functions[1].name = "leaf";
    d.script.push_back(S::call(1, 1));
    for (int i = 0; i < 3; ++i) {
        d.script.push_back(S::call(2, 10));
        d.script.push_back(S::ret(10));
    }
    d.script.push_back(S::ret(10));
    kxexport::Options byCalls;
    byCalls.weightByCalls = true;
    const Pictures p = picturesOf(writeTrace(dir, "calls.trc", {d}), byCalls);
    EXPECT_NE(p.svg.find("<title>main\n1 call and 3 calls of its callees (100.0 %)</title>"), std::string::npos)
        << p.svg.substr(p.svg.find("<title>main"), 100);
    EXPECT_NE(p.svg.find("<title>leaf\n3 calls (75.0 %)</title>"), std::string::npos);
    EXPECT_NE(p.svg.find("<title>Thread 1\n4 calls (100.0 %)</title>"), std::string::npos);
    EXPECT_EQ(p.svg.find(" of it</title>"), std::string::npos);
}

// More paths than the file carries (300 callers of 700 callees each, the
// calls of the first callers the longest): the heaviest 200,000 are carried,
// the least weight rises above a millionth of the whole, and the file stays
// within its bounds.
TEST(ExportPictures, FlameGraphCarriesTheHeaviestPathsUpToItsCap) {
    TempDir dir("kxexport-tree-cap");
    TraceDescription d = withFunctions(1000, "p");
    for (uint16_t caller = 1; caller <= 300; ++caller) {
        d.script.push_back(S::call(caller, 1));
        for (uint16_t callee = 301; callee <= 1000; ++callee) {
            d.script.push_back(S::call(callee, 1));
            d.script.push_back(S::ret(1000u - caller));
        }
        d.script.push_back(S::ret(1));
    }
    const std::string path = writeTrace(dir, "cap.trc", {d});
    kxexport::Options flameOnly;
    flameOnly.flameGraph = true;
    flameOnly.folded = true;
    const Pictures p = picturesOf(path, flameOnly);
    const std::map<std::string, uint64_t> carried = carriedPaths(p.svg);
    EXPECT_LE(carried.size(), 200001u);
    EXPECT_GT(carried.size(), 150000u);
    EXPECT_EQ(carried.count("Thread 1;p0;p300"), 1u) << "the heaviest kept";
    EXPECT_EQ(carried.count("Thread 1;p299;p999"), 0u) << "the lightest left out";
    EXPECT_LT(p.svg.size(), 30000000u);
    // A search finds the functions of the paths left out too, with their
    // whole share and calls.
    const CarriedTree t = carriedTree(p.svg);
    EXPECT_FALSE(t.outside.empty());
    const std::map<std::string, uint64_t> folded = readFolded(p.folded);
    for (const char* name : {"p0", "p299", "p300", "p999", "p123", "p654"}) {
        const Found found = searchTree(t, name);
        EXPECT_EQ(found.weight, foldedWeight(folded, name)) << name;
    }
    EXPECT_EQ(searchTree(t, "p999").calls, 300u);
    EXPECT_EQ(searchTree(t, "p299").calls, 1u);
}

// A coarse clock: the events of a thread that share a tick are spread evenly
// over it in their order, so that every call, those of no length in ticks
// too, is a slice inside its caller and after its earlier siblings.
TEST(ExportPictures, EventsThatShareATickAreSpreadOverIt) {
    TempDir dir("kxexport-equal");
    const std::string path = writeTrace(dir, "equal.trc", {equalTimes()});
    const Pictures p = picturesOf(path);
    keep("equal_times.json", p.json);
    const Timeline t = readTimeline(p.json);  // checks the nesting, lengths above 0, no call an instant
    EXPECT_EQ(slicesPerName(t, 1), summaryCalls(path));
    const Slice* main = findSlice(t, {1, 1}, "main");
    const Slice* outer = findSlice(t, {1, 1}, "outer");
    const Slice* inner = findSlice(t, {1, 1}, "inner");
    const Slice* after = findSlice(t, {1, 1}, "after");
    ASSERT_TRUE(main && outer && inner && after);
    // Tick 3 (300 ns, grid points 307 to 409) holds seven events of the
    // thread: main's call at the tick's start, measured, then outer's, zero's
    // call and return, inner's, ... at 102 x i / 7 points on.
    const auto at = [](uint64_t point) { return static_cast<double>(point) / 1024; };
    EXPECT_DOUBLE_EQ(main->begin, at(307));
    EXPECT_DOUBLE_EQ(outer->begin, at(307 + 102 * 1 / 7));
    EXPECT_DOUBLE_EQ(inner->begin, at(307 + 102 * 4 / 7));
    EXPECT_LT(outer->end, after->begin);
    EXPECT_LE(inner->end, outer->end);
    EXPECT_LE(after->end, main->end);
    // The calls of no length in ticks, in the order they ran.
    std::vector<double> zeros;
    for (const Slice& s : t.slices.at({1, 1})) {
        if (s.name == "zero") zeros.push_back(s.begin);
    }
    std::sort(zeros.begin(), zeros.end());
    ASSERT_EQ(zeros.size(), 4u);
    EXPECT_DOUBLE_EQ(zeros[0], at(307 + 102 * 2 / 7));
    EXPECT_DOUBLE_EQ(zeros[1], at(307 + 102 * 5 / 7));
    EXPECT_GT(zeros[2], outer->end);
    EXPECT_LT(zeros[2], after->begin);
    EXPECT_GT(zeros[3], after->end);
    // Every call has a placed start or end here, and the timeline says so.
    EXPECT_EQ(p.result.placedCalls, 8u);
    EXPECT_NE(t.other.value("placed times", "").find("8 of the 8 calls"), std::string::npos) << t.other.dump();
}

// More events of a thread in one tick than the tick has grid points (a
// 1 GHz clock: a tick is about one point), and more than the walk holds at
// once: each event a point after the one before, times pushed on as far as
// that takes, the calls still in their order and inside their caller.
TEST(ExportPictures, MoreEventsInATickThanItHasPoints) {
    TempDir dir("kxexport-crowded");
    TraceDescription d = withFunctions(3, "f");
    d.script.push_back(S::call(1, 10));
    for (int i = 0; i < 3000; ++i) {
        d.script.push_back(S::call(2));
        d.script.push_back(S::ret());
    }
    d.script.push_back(S::call(3, 1));
    d.script.push_back(S::ret(1));
    d.script.push_back(S::ret(1));
    const std::string path = writeTrace(dir, "crowded.trc", {d});
    const Pictures p = picturesOf(path, {});
    const Timeline t = readTimeline(p.json);  // nesting and lengths
    EXPECT_EQ(slicesPerName(t, 1), summaryCalls(path));
    std::vector<Slice> calls = t.slices.at({1, 1});
    std::sort(calls.begin(), calls.end(), [](const Slice& a, const Slice& b) { return a.begin < b.begin; });
    ASSERT_EQ(calls.size(), 3002u);
    EXPECT_EQ(calls.front().name, testsupport::numberedName("f", 0));
    EXPECT_EQ(calls.back().name, testsupport::numberedName("f", 2)) << "the last call after the crowded tick";
    for (size_t i = 2; i + 1 < calls.size(); ++i) {
        ASSERT_GE(calls[i].begin, calls[i - 1].end) << i;  // siblings one after another
    }
    EXPECT_LE(calls.back().end, calls.front().end);
    // How far times ran on, said in the timeline: the crowded tick's 6,001
    // events a point apart in a tick of about a point, the last ones 6,000
    // points or more past their even share.
    EXPECT_GE(p.result.largestPush, 6000u);
    EXPECT_LE(p.result.largestPush, 6002u);
    const std::string said = "(here by 6,00" + std::to_string(p.result.largestPush - 6000) + " points at most)";
    EXPECT_NE(t.other.value("placed times", "").find(said), std::string::npos) << t.other.dump();
}

// The program ran on after its last event with calls open: the summary data
// closed them at its end, which the trace records only there.
TEST(ExportPictures, OpenCallsCloseAtTheProgramsEnd) {
    TempDir dir("kxexport-open");
    TraceDescription d = otherRun();
    d.script.pop_back();  // start stays open
    d.programEndDelta = 100;
    const std::string path = writeTrace(dir, "open.trc", {d});
    const Pictures p = picturesOf(path);
    const Timeline t = readTimeline(p.json);
    const Slice* start = findSlice(t, {1, 1}, "start");
    ASSERT_NE(start, nullptr);
    EXPECT_NEAR(start->end, 19.1, 0.001) << "91 ticks of events and 100 to the end, at 10 MHz";
    EXPECT_EQ(weightPerRoot(readFolded(p.folded)), summaryExclusive(path));
}

TEST(ExportPictures, JoinedTraceIsAProcessPerLogicalFile) {
    TempDir dir("kxexport-joined");
    const std::string path = writeTrace(dir, "joined.trc", {twoThreads(), otherRun()});
    const Pictures p = picturesOf(path);
    keep("joined.json", p.json);
    keep("joined.svg", p.svg);
    EXPECT_EQ(p.result.logicalFiles, 2u);
    const Timeline t = readTimeline(p.json);
    EXPECT_EQ(t.processNames.at(1), "joined.trc #1");
    EXPECT_EQ(t.processNames.at(2), "joined.trc #2");
    EXPECT_EQ(slicesPerName(t, 1), summaryCalls(path, 1));
    EXPECT_EQ(slicesPerName(t, 2), summaryCalls(path, 2));

    const std::map<std::string, uint64_t> perRoot = weightPerRoot(readFolded(p.folded), 2);
    for (uint32_t n = 1; n <= 2; ++n) {
        for (const auto& [thread, ticks] : summaryExclusive(path, n)) {
            EXPECT_EQ(perRoot.at("Trace file #" + std::to_string(n) + ";" + thread), ticks) << n << " " << thread;
        }
    }
}

TEST(ExportPictures, TraceWithoutTimestamps) {
    TempDir dir("kxexport-untimed");
    const std::string path = writeTrace(dir, "untimed.trc", {untimed()});
    const Pictures p = picturesOf(path);
    keep("untimed.json", p.json);
    keep("untimed.svg", p.svg);
    EXPECT_TRUE(p.result.untimed);
    ASSERT_EQ(p.result.notes.size(), 1u);
    EXPECT_NE(p.result.notes[0].find("no timestamps"), std::string::npos);
    const Timeline t = readTimeline(p.json);
    EXPECT_EQ(t.other.value("clock", "").rfind("none", 0), 0u);
    EXPECT_EQ(slicesPerName(t, 1), summaryCalls(path));
    // Drawn in event order, one microsecond apart: the first call is event 1.
    const Slice* madeUp = findSlice(t, {1, 1}, unknownFunctionName());
    ASSERT_NE(madeUp, nullptr);
    EXPECT_DOUBLE_EQ(madeUp->begin, 1.0);
    EXPECT_EQ(madeUp->category, "unknown");  // this header does not say the buffer wrapped
    EXPECT_DOUBLE_EQ(t.lastTime, 24.0);
    // The folded stacks count calls.
    uint64_t calls = 0, expected = 0;
    for (const auto& [stack, n] : readFolded(p.folded)) calls += n;
    for (const auto& [name, n] : summaryCalls(path)) expected += n;
    EXPECT_EQ(calls, expected);
    EXPECT_NE(p.svg.find("frame widths by calls"), std::string::npos);
}

TEST(ExportPictures, ThreadsFunctionsDepthAndWindow) {
    TempDir dir("kxexport-choices");
    const std::string path = writeTrace(dir, "two.trc", {twoThreads()});
    const std::map<std::string, uint64_t> exclusive = summaryExclusive(path);

    {  // One thread.
        kxexport::Options o;
        o.threads = {2};
        const Pictures p = picturesOf(path, o);
        const Timeline t = readTimeline(p.json);
        for (const auto& [track, slices] : t.slices) EXPECT_EQ(track.second, 2);
        for (const Instant& i : t.instants) EXPECT_EQ(i.tid, 2);
        const std::map<std::string, uint64_t> roots = weightPerRoot(readFolded(p.folded));
        ASSERT_EQ(roots.size(), 1u);
        EXPECT_EQ(roots.at("Thread 2"), exclusive.at("Thread 2"));
    }
    {  // Functions by name: the hidden callers' time goes to the nearest shown one.
        kxexport::Options o;
        o.functionPatterns = {"Tree*", "leaf"};
        const Pictures p = picturesOf(path, o);
        const Timeline t = readTimeline(p.json);
        for (const auto& [name, n] : slicesPerName(t, 1)) EXPECT_TRUE(name == "leaf" || name == "Tree::grow") << name;
        const std::map<std::string, uint64_t> folded = readFolded(p.folded);
        EXPECT_EQ(folded.count("Thread 1;Tree::grow;leaf"), 1u);
        EXPECT_EQ(folded.count("Thread 2;Tree::grow;leaf"), 1u) << "the hidden helper between them";
        EXPECT_EQ(folded.count("Thread 2;leaf"), 1u) << "under the hidden main";
        for (const auto& [stack, weight] : folded) EXPECT_EQ(stack.find("middle"), std::string::npos);
    }
    {  // Depth 1: everything deeper is charged to the outermost calls.
        kxexport::Options o;
        o.depth = 1;
        const Pictures p = picturesOf(path, o);
        const Timeline t = readTimeline(p.json);
        std::map<std::string, uint64_t> names = slicesPerName(t, 1);
        EXPECT_EQ(names, (std::map<std::string, uint64_t>{
                             {unknownFunctionName(), 1}, {"Tree::grow", 1}, {"main", 1}, {"odd;name\xE2\x82\xAC", 1}}));
        const std::map<std::string, uint64_t> folded = readFolded(p.folded);
        for (const auto& [stack, weight] : folded) EXPECT_EQ(std::count(stack.begin(), stack.end(), ';'), 1) << stack;
        EXPECT_EQ(weightPerRoot(folded), exclusive);
    }
    {  // A window of 2 to 5 microseconds: 30 ticks of the 10 MHz clock.
        kxexport::Options o;
        o.fromNanoseconds = 2000;
        o.toNanoseconds = 5000;
        const Pictures p = picturesOf(path, o);
        const Timeline t = readTimeline(p.json);
        for (const auto& [track, slices] : t.slices) {
            for (const Slice& s : slices) {
                EXPECT_GE(s.begin, 2.0) << s.name;
                EXPECT_LE(s.end, 5.0) << s.name;
            }
        }
        EXPECT_DOUBLE_EQ(t.lastTime, 5.0);
        EXPECT_NE(findSlice(t, {1, 1}, unknownFunctionName()), nullptr)
            << "open before the window: drawn from its start";
        uint64_t ticks = 0;
        for (const auto& [stack, weight] : readFolded(p.folded)) ticks += weight;
        EXPECT_EQ(ticks, 30u) << "one call is on top at every tick of the window";
    }
}

TEST(ExportPictures, DamagedTracesGiveTheModelsError) {
    TempDir dir("kxexport-damaged");
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    testsupport::ComposedTrace moreEvents = testsupport::composeTrace(twoThreads());
    moreEvents.patchU32("TINFO", 36, moreEvents.numberOfEvents + 5);
    TraceDescription returnFirst = twoThreads();
    returnFirst.script.insert(returnFirst.script.begin(), S::rawBytes({0xF0, 0x01}));
    testsupport::ComposedTrace cut = testsupport::composeTrace(twoThreads());
    cut.lengthPastEnd("TSUM", 100);
    const Case cases[] = {
        {"events_short.trc", moreEvents.bytes},
        {"return_first.trc", testsupport::composeTrace(returnFirst).bytes},
        {"past_end.trc", cut.bytes},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        testsupport::writeTraceFile(path, c.bytes);
        kxexport::StringSink json, folded, svg;
        kxexport::Options o;
        o.traceFileName = path;
        try {
            kxexport::exportTrace(o, {&json, &folded, &svg});
            ADD_FAILURE() << c.name << ": no error";
        } catch (const IException& e) {
            EXPECT_NE(std::string(e.text(0)).find("damaged"), std::string::npos) << c.name << ": " << e.text(0);
        }
    }
}

// Calls open through the whole of a window are drawn from its start to its
// end, equal slices: the viewers nest them in the file's order, so each is
// written after its caller.
TEST(ExportPictures, CallsOpenThroughAWindowComeCallerFirst) {
    TempDir dir("kxexport-through");
    TraceDescription d = withFunctions(4, "f");
    d.clockFrequency = 10000000;
    for (uint16_t f = 1; f <= 4; ++f) d.script.push_back(S::call(f, 10));
    for (int i = 0; i < 4; ++i) d.script.push_back(S::ret(100));
    const std::string path = writeTrace(dir, "through.trc", {d});
    kxexport::Options o;
    o.fromNanoseconds = 5000;  // f1 to f4 open from 4 us to 14 us
    o.toNanoseconds = 10000;
    const Timeline t = readTimeline(picturesOf(path, o).json);
    const std::vector<Slice>& slices = t.slices.at({1, 1});
    ASSERT_EQ(slices.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(slices[i].name, testsupport::numberedName("f", i)) << "file order " << i;
        EXPECT_DOUBLE_EQ(slices[i].begin, 5.0);
        EXPECT_DOUBLE_EQ(slices[i].end, 10.0);
    }
}
