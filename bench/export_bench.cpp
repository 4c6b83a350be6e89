// kxexport over traces of 0.3 M, 1 M and 3 M calls, and of the sizes that
// KX_BENCH_CALLS lists ("30000000"; composing 30 M calls takes about 5 GB for
// a while): each picture alone and all three in one walk, into sinks that
// count the bytes and drop them.  The traces are the shape traces of every
// benchmark; with KX_BENCH_DIR set they stay there for compare.sh's
// whole-process runs.
//
// The many-path case: 2.5 M calls at random, up to 8 deep, of 1,000
// functions, so that nearly every call takes a path of its own (about 2.4 M
// distinct paths); its trace is kxbench-paths-2500000.trc beside the shape
// traces.  The folded stacks and the flame graph must stay within twice the
// timeline's time there.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "kxevtread.hpp"
#include "kxexport.hpp"
#include "kxtrcfil.hpp"
#include "shape.hpp"
#include "testsupport/numbered_name.hpp"
#include "testsupport/trace_composer.hpp"

namespace {

void callCounts(benchmark::internal::Benchmark* b) {
    b->Arg(300000)->Arg(1000000)->Arg(3000000)->Unit(benchmark::kMillisecond)->UseRealTime();
    const char* more = std::getenv("KX_BENCH_CALLS");
    for (std::string list = more ? more : ""; !list.empty();) {
        const size_t comma = list.find(',');
        const std::string item = list.substr(0, comma);
        const long long calls = std::atoll(item.c_str());
        if (calls > 0 && calls != 300000 && calls != 1000000 && calls != 3000000) b->Arg(calls);
        list = comma == std::string::npos ? "" : list.substr(comma + 1);
    }
}

enum Picture { kTimeline = 1, kFolded = 2, kFlameGraph = 4 };

// A trace of calls and returns at random: a call when nothing is open or,
// below the depth of 8, on half of the steps; ids and deltas from a fixed
// linear congruential sequence.
const kxbench::ShapedTrace& manyPathsTrace(uint64_t calls) {
    static kxbench::ShapedTrace made;
    if (made.calls == calls) return made;
    using S = testsupport::TraceStep;
    testsupport::TraceDescription d;
    d.clockFrequency = 1000000000;
    testsupport::TraceModuleSpec module;
    module.id = 1;
    module.name = "paths.exe";
    constexpr uint16_t kFunctions = 1000;
    for (uint16_t id = 1; id <= kFunctions; ++id)
        module.functions.push_back({id, testsupport::numberedName("p", id - 1)});
    d.modules = {module};
    d.script.reserve(static_cast<size_t>(calls * 2 + 8));
    uint64_t state = 12345, madeCalls = 0;
    uint32_t open = 0;
    const auto next = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    };
    while (madeCalls < calls) {
        if (open == 0 || (open < 8 && next() % 2 == 0)) {
            // The delta is drawn before the id (compare.sh's C program draws
            // them in this order too).
            const uint32_t delta = 20 + next() % 50;
            d.script.push_back(S::call(static_cast<uint16_t>(1 + next() % kFunctions), delta));
            ++open;
            ++madeCalls;
        } else {
            d.script.push_back(S::ret(10 + next() % 40));
            --open;
        }
    }
    while (open-- > 0) d.script.push_back(S::ret(10));
    made = kxbench::writeTrace(d, "kxbench-paths-" + std::to_string(calls) + ".trc", calls);
    return made;
}

void exportPictures(benchmark::State& state, const kxbench::ShapedTrace& shape, int pictures) {
    kxexport::Options options;
    options.traceFileName = shape.path;
    const uint64_t before = kxbench::residentBytes();
    uint64_t written = 0, paths = 0;
    for (auto _ : state) {
        kxexport::CountingSink timeline, folded, flame;
        const kxexport::Outputs outputs{pictures & kTimeline ? &timeline : nullptr,
                                        pictures & kFolded ? &folded : nullptr,
                                        pictures & kFlameGraph ? &flame : nullptr};
        const kxexport::ExportResult result = kxexport::exportTrace(options, outputs);
        if (result.events != shape.events) state.SkipWithError("the walk missed events");
        written = timeline.bytes + folded.bytes + flame.bytes;
        paths = result.foldedLines;
    }
    const uint64_t after = kxbench::residentBytes();
    state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(shape.events) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["output_bytes_per_event"] = static_cast<double>(written) / static_cast<double>(shape.events);
    state.counters["memory_growth_kb"] = after > before ? static_cast<double>(after - before) / 1024.0 : 0.0;
    if (pictures & kFolded) state.counters["paths"] = static_cast<double>(paths);
}

void exportShape(benchmark::State& state, int pictures) {
    exportPictures(state, kxbench::shapedTrace(static_cast<uint64_t>(state.range(0))), pictures);
}
void exportManyPaths(benchmark::State& state, int pictures) {
    exportPictures(state, manyPathsTrace(static_cast<uint64_t>(state.range(0))), pictures);
}

void ExportTimeline(benchmark::State& state) { exportShape(state, kTimeline); }
void ExportFolded(benchmark::State& state) { exportShape(state, kFolded); }
void ExportFlameGraph(benchmark::State& state) { exportShape(state, kFlameGraph); }
void ExportAllThree(benchmark::State& state) { exportShape(state, kTimeline | kFolded | kFlameGraph); }
BENCHMARK(ExportTimeline)->Apply(callCounts);
BENCHMARK(ExportFolded)->Apply(callCounts);
BENCHMARK(ExportFlameGraph)->Apply(callCounts);
BENCHMARK(ExportAllThree)->Apply(callCounts);

void ManyPathsTimeline(benchmark::State& state) { exportManyPaths(state, kTimeline); }
void ManyPathsFolded(benchmark::State& state) { exportManyPaths(state, kFolded); }
void ManyPathsFlameGraph(benchmark::State& state) { exportManyPaths(state, kFlameGraph); }
BENCHMARK(ManyPathsTimeline)->Arg(2500000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManyPathsFolded)->Arg(2500000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManyPathsFlameGraph)->Arg(2500000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The model's event-section reader alone (kxevtread.hpp), over the shape
// trace of 3 M calls: the events to a visitor that sums their ticks.
void ReadEvents(benchmark::State& state) {
    const kxbench::ShapedTrace& shape = kxbench::shapedTrace(static_cast<uint64_t>(state.range(0)));
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(shape.path);
    kxTraceFile trace(shape.path, 1, table);
    uint64_t ticks = 0;
    for (auto _ : state) {
        kxEventSectionReader reader(trace);
        const kxEventSectionReader::End end = reader.read([&ticks](const kxSectionEvent& e) {
            ticks += e.ticks;
            return true;
        });
        if (end != kxEventSectionReader::End::kWhole) state.SkipWithError("the reader stopped");
    }
    benchmark::DoNotOptimize(ticks);
    state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(shape.events) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(ReadEvents)->Arg(3000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
