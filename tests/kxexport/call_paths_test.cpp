// The sizes of the pictures: the timeline's bytes a call on the benchmarks'
// shape and its compressed form, the tree of call paths against a reference
// on random traces, and the caps that keep the folded stacks and the flame
// graph bounded for any depth and any number of paths.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include <zlib.h>

#include "export_support.hpp"
#include "kxgzip.hpp"
#include "kxpictures.hpp"
#include "testsupport/numbered_name.hpp"

using namespace exporttest;
using testsupport::TempDir;
using testsupport::TraceDescription;
using S = testsupport::TraceStep;

namespace {

// Calls and returns at random on `threads` threads, up to `depth` deep, of
// `functions` functions: nearly every call a new path when there are many.
TraceDescription randomWalk(uint32_t seed, uint64_t calls, uint16_t functions, uint32_t threads, uint32_t depth) {
    TraceDescription d = withFunctions(functions, "r");
    d.callOverhead = 3;
    d.returnOverhead = 2;
    std::mt19937 random(seed);
    std::vector<uint32_t> open(threads + 1, 0);
    for (uint32_t t = 2; t <= threads; ++t) d.script.push_back(S::create(t));
    uint32_t thread = 1;
    for (uint64_t made = 0; made < calls;) {
        if (threads > 1 && random() % 8 == 0) {
            thread = 1 + random() % threads;
            d.script.push_back(S::switchTo(thread));
        }
        if (open[thread] < depth && (open[thread] == 0 || random() % 2 == 0)) {
            d.script.push_back(S::call(static_cast<uint16_t>(1 + random() % functions), random() % 9));
            ++open[thread];
            ++made;
        } else {
            d.script.push_back(S::ret(random() % 9));
            --open[thread];
        }
    }
    return d;
}

// The calls per path ("Thread 1;r0;r5") of a script, counted here.
std::map<std::string, uint64_t> callsPerPath(const TraceDescription& d) {
    std::map<uint16_t, std::string> names;
    for (const auto& f : d.modules[0].functions) names[f.id] = f.name;
    std::map<uint32_t, std::vector<std::string>> stacks;
    std::map<std::string, uint64_t> paths;
    uint32_t thread = 1;
    for (const S& s : d.script) {
        if (s.kind == S::kThreadSwitch) thread = s.thread;
        if (s.kind == S::kCall) {
            std::vector<std::string>& stack = stacks[thread];
            stack.push_back(names[s.id]);
            std::string path = "Thread " + std::to_string(thread);
            for (const std::string& name : stack) path += ";" + name;
            ++paths[path];
        }
        if (s.kind == S::kReturn) stacks[thread].pop_back();
    }
    return paths;
}

std::string gunzip(const std::string& compressed) {
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, 15 + 16), Z_OK);
    std::string out;
    char buffer[1 << 16];
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    s.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    while (status == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(buffer);
        s.avail_out = sizeof buffer;
        status = inflate(&s, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - s.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END) << "a complete gzip stream";
    inflateEnd(&s);
    return out;
}

}  // namespace

TEST(ExportSizes, TimelineBytesACallOnTheBenchmarkShape) {
    TempDir dir("kxexport-shape");
    const uint64_t calls = 20000;
    const std::string path = writeTrace(dir, "shape.trc", {benchmarkShape(calls)});
    kxexport::Options o;
    o.traceFileName = path;
    kxexport::StringSink json;
    const kxexport::ExportResult result = kxexport::exportTrace(o, {&json, nullptr, nullptr});
    EXPECT_EQ(result.slices, calls);
    EXPECT_EQ(result.timelineBytes, json.text.size());
    // uftrace's chrome dump takes about 113 bytes a call on this shape.
    const double perCall = static_cast<double>(json.text.size()) / static_cast<double>(calls);
    EXPECT_LT(perCall, 90.0);
    readTimeline(json.text);

    // The compressed form holds the same bytes.
    kxexport::StringSink compressed;
    {
        kxexport::GzipSink gzip(compressed);
        kxexport::exportTrace(o, {&gzip, nullptr, nullptr});
        gzip.finish();
    }
    EXPECT_LT(compressed.text.size() * 4, json.text.size());
    EXPECT_EQ(gunzip(compressed.text), json.text);
}

// The folded stacks by calls are the calls of each path, counted from the
// script; by time, summed per thread, the summary's exclusive times.  The
// tree's table grows several times on the way.
TEST(ExportSizes, PathTreeAgainstAReferenceOnRandomTraces) {
    TempDir dir("kxexport-random");
    struct Case {
        uint32_t seed;
        uint64_t calls;
        uint16_t functions;
        uint32_t threads, depth;
    } cases[] = {{1, 3000, 4, 1, 12}, {2, 20000, 300, 3, 6}, {3, 5000, 2, 2, 40}};
    for (const Case& c : cases) {
        const TraceDescription d = randomWalk(c.seed, c.calls, c.functions, c.threads, c.depth);
        const std::string path = writeTrace(dir, "random" + std::to_string(c.seed) + ".trc", {d});
        kxexport::Options byCalls;
        byCalls.weightByCalls = true;
        const Pictures p = picturesOf(path, byCalls);
        EXPECT_EQ(readFolded(p.folded), callsPerPath(d)) << "seed " << c.seed;
        EXPECT_EQ(weightPerRoot(readFolded(picturesOf(path).folded)), summaryExclusive(path)) << "seed " << c.seed;
    }

    // The tree alone: every (parent, name) found again, numbered once, the
    // first child of a node as its others; its children in name order.
    kxexport::PathTree tree;
    std::vector<uint32_t> names;
    for (char c = 'a'; c <= 'z'; ++c) names.push_back(tree.nameIndex(std::string(1, c)));
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> reference;
    std::mt19937 random(7);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t parent = random() % tree.size();
        const uint32_t name = names[random() % names.size()];
        const uint32_t node = tree.child(parent, name);
        const auto [found, added] = reference.emplace(std::make_pair(parent, name), node);
        ASSERT_EQ(found->second, node) << i;
        if (added) {
            ASSERT_EQ(node, tree.size() - 1);
        }
    }
    EXPECT_EQ(tree.size(), reference.size() + 1);
    const kxexport::PathTree::Children children = tree.children(tree.nameRanks());
    std::vector<uint32_t> parentOf(tree.size(), kxexport::PathTree::kNone);
    for (uint32_t n = 0; n < tree.size(); ++n) {
        for (const uint32_t* c = children.begin(n); c != children.end(n); ++c) {
            ASSERT_EQ(parentOf[*c], kxexport::PathTree::kNone) << "listed twice: " << *c;
            parentOf[*c] = n;
        }
    }
    for (const auto& [key, node] : reference) ASSERT_EQ(parentOf[node], key.first) << node;
    std::vector<uint32_t> expected;
    for (const auto& [key, node] : reference) {
        if (key.first != 0) continue;
        expected.push_back(node);  // the root's children, by name index: the names' order here
    }
    EXPECT_EQ(std::vector<uint32_t>(children.begin(0), children.end(0)), expected);
    size_t listed = 0;
    for (uint32_t n = 0; n < tree.size(); ++n) {
        for (const uint32_t* c = children.begin(n); c != children.end(n); ++c) {
            if (c + 1 != children.end(n)) {
                ASSERT_LT(tree.nameOf(*c), tree.nameOf(c[1])) << n;
            }
        }
        listed += children.count(n);
    }
    EXPECT_EQ(listed, reference.size());

    // A parent of 40,000 children (a table larger than a chunk), made
    // between small tables, then every child found again.
    const uint32_t wide = tree.child(1, names[0]);
    std::vector<uint32_t> made;
    for (uint32_t i = 0; i < 40000; ++i) {
        const uint32_t name = tree.nameIndex("w" + std::to_string(i));
        made.push_back(tree.child(wide, name));
        tree.child(made.back(), names[i % names.size()]);
        tree.child(made.back(), names[(i + 1) % names.size()]);
    }
    const uint32_t before = tree.size();
    for (uint32_t i = 0; i < 40000; ++i) {
        ASSERT_EQ(tree.child(wide, tree.nameIndex("w" + std::to_string(i))), made[i]);
    }
    EXPECT_EQ(tree.size(), before);
    EXPECT_EQ(tree.children(tree.nameRanks()).count(wide), 40000u);

    // Counts past 32 bits move beside the node and go on from there.
    tree.addTicks(wide, 3000000000u);
    tree.addTicks(wide, 3000000000u);
    tree.addTicks(wide, 5);
    EXPECT_EQ(tree.ticks(wide), 6000000005u);
    EXPECT_EQ(tree.ticks(made[0]), 0u);
}

// A call longer than 2^32 ticks (10 s of a 1 GHz clock) keeps its whole time
// in the folded stacks.
TEST(ExportSizes, PathTimesPast32Bits) {
    TempDir dir("kxexport-long");
    TraceDescription d = withFunctions(2, "l");
    d.clockFrequency = 1000000000;
    d.script = {S::call(1, 5), S::call(2, 5), S::ret(10000000000ull), S::ret(7000000000ull)};
    const std::string path = writeTrace(dir, "long.trc", {d});
    const std::map<std::string, uint64_t> folded = readFolded(picturesOf(path).folded);
    EXPECT_EQ(weightPerRoot(folded), summaryExclusive(path));
    uint64_t leaf = 0;
    for (const auto& [stack, weight] : folded) {
        if (stack.ends_with(";l1")) leaf = weight;
    }
    EXPECT_EQ(leaf, 10000000000u);
}

// The writer's buffer grows from 4 KiB to its block before it hands
// anything on, and larger pieces pass whole: the same bytes in any case.
TEST(ExportSizes, WriterKeepsEveryByte) {
    for (const size_t block : {size_t{16}, size_t{5000}, size_t{64} << 10}) {
        kxexport::StringSink sink;
        std::string expected;
        {
            kxexport::Writer writer(sink, block);
            for (size_t i = 0; i < 3000; ++i) {
                const std::string piece(i % 97 == 0 ? 9000 : i % 13, static_cast<char>('a' + i % 26));
                writer.put(piece);
                writer.putNumber(i);
                expected += piece + std::to_string(i);
            }
            writer.flush();
        }
        EXPECT_EQ(sink.text, expected) << block;
    }
}

// Recursion 600 deep: the folded stacks and the flame graph stop at the cap,
// the deeper calls' time charged at its depth, and say so.
TEST(ExportSizes, DeepRecursionIsCapped) {
    TempDir dir("kxexport-deep");
    TraceDescription d = withFunctions(2, "g");
    for (int i = 0; i < 600; ++i) d.script.push_back(S::call(static_cast<uint16_t>(1 + i % 2), 5));
    for (int i = 0; i < 600; ++i) d.script.push_back(S::ret(5));
    const std::string path = writeTrace(dir, "deep.trc", {d});
    const Pictures p = picturesOf(path);
    keep("deep.svg", p.svg);
    const std::map<std::string, uint64_t> folded = readFolded(p.folded);
    size_t longest = 0;
    for (const auto& [stack, weight] : folded) {
        longest = std::max<size_t>(longest, static_cast<size_t>(std::count(stack.begin(), stack.end(), ';')));
    }
    EXPECT_EQ(longest, kxexport::kMaxPathDepth);
    EXPECT_LT(p.folded.size(), 800000u) << "not the square of the depth";
    EXPECT_EQ(weightPerRoot(folded), summaryExclusive(path));
    ASSERT_FALSE(p.result.notes.empty());
    EXPECT_NE(p.result.notes.back().find("deeper than 256"), std::string::npos);
    EXPECT_NE(p.svg.find("deeper than 256 levels merged"), std::string::npos);
    EXPECT_EQ(slicesPerName(readTimeline(p.json), 1).at("g0"), 300u) << "the timeline keeps every call";
}

// Twenty thousand narrow siblings, each calling `common`: merged into one
// frame, with `common` merged by name above it.
TEST(ExportSizes, NarrowSiblingsKeepTheirCalleesReachable) {
    TempDir dir("kxexport-narrow");
    TraceDescription d = withFunctions(20002, "n");
    d.modules[0].functions[20000].name = "main";
    d.modules[0].functions[20001].name = "common";
    d.script.push_back(S::call(20001, 1));
    for (uint16_t id = 1; id <= 20000; ++id) {
        d.script.push_back(S::call(id, 1));
        d.script.push_back(S::call(20002, 1));
        d.script.push_back(S::ret(10));
        d.script.push_back(S::ret(1));
    }
    d.script.push_back(S::ret(1));
    const std::string path = writeTrace(dir, "narrow.trc", {d});
    kxexport::Options flameOnly;
    flameOnly.flameGraph = true;
    const Pictures p = picturesOf(path, flameOnly);
    keep("narrow.svg", p.svg);
    const std::vector<std::string> titles = svgTitles(p.svg);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "(20,000 narrow frames merged)"), titles.end());
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "common"), 1);
    EXPECT_LT(titles.size(), 20u);
    // The script that zooms and searches is in the file.
    for (const char* piece : {"<script type=\"text/ecmascript\"><![CDATA[", "function zoom(", "function search(",
                              "function unzoom(", "id=\"search\"", "id=\"unzoom\"", "id=\"matched\""}) {
        EXPECT_NE(p.svg.find(piece), std::string::npos) << piece;
    }
}

// More wide frames than the frame cap (250 calls, each with callees 150
// deep): the least width grows and the picture says that frames were left
// out.
TEST(ExportSizes, FlameGraphFrameCap) {
    TempDir dir("kxexport-cap");
    TraceDescription d = withFunctions(400, "c");
    for (uint16_t top = 1; top <= 250; ++top) {
        d.script.push_back(S::call(top, 1));
        for (uint16_t level = 0; level < 150; ++level)
            d.script.push_back(S::call(static_cast<uint16_t>(251 + level), 1));
        for (uint16_t level = 0; level <= 150; ++level) d.script.push_back(S::ret(1 + top % 3));
    }
    const std::string path = writeTrace(dir, "many.trc", {d});
    kxexport::Options flameOnly;
    flameOnly.flameGraph = true;
    const Pictures p = picturesOf(path, flameOnly);
    keep("many_paths.svg", p.svg);
    EXPECT_TRUE(p.result.framesLeftOut);
    EXPECT_LE(p.result.frames, 30001u);
    EXPECT_GT(svgCut(p.svg), 0.1);
    EXPECT_NE(p.svg.find("data-frames-left-out=\"true\""), std::string::npos);
    EXPECT_NE(p.svg.find("merged or left out (at most 30,000 frames)"), std::string::npos);
    EXPECT_LT(p.svg.size(), 12000000u);
}

// Times as exact binary fractions of a microsecond (2^-10 steps, the point at
// or before the time): a viewer's start plus length is then the end exactly.
TEST(ExportSizes, TimelineTimesOnTheBinaryGrid) {
    struct Case {
        uint64_t begin, end;   // nanoseconds
        const char* expected;  // the event's time and length
    };
    const Case cases[] = {
        {0, 1000, "\"ts\":0,\"dur\":1,"},
        {1, 2, "\"ts\":0.0009765625,\"dur\":0.0009765625,"},
        {700, 3100, "\"ts\":0.69921875,\"dur\":2.400390625,"},  // 716 and 3174 points
        {999, 1000, "\"ts\":0.998046875,\"dur\":0.001953125,"},
        {2500, 4500, "\"ts\":2.5,\"dur\":2,"},
        // Beyond 64-bit products: 2^62 ns is 4611686018427387.904 us.
        {uint64_t{1} << 62, (uint64_t{1} << 62) + 1000, "\"ts\":4611686018427387.9033203125,\"dur\":1,"},
    };
    for (const Case& c : cases) {
        kxexport::StringSink sink;
        {
            kxexport::Timeline t(sink);
            using kxexport::Timeline;
            t.call(1, 1, Timeline::onGrid(c.begin), Timeline::onGrid(c.end), ",\"name\":\"f\"}");
            t.finish("");
        }
        EXPECT_NE(sink.text.find(c.expected), std::string::npos) << c.begin << ": " << sink.text;
    }
}
