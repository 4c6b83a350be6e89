// kxexport over traces of 0.3 M, 1 M and 3 M calls, and of the sizes that
// KX_BENCH_CALLS lists ("30000000"; composing 30 M calls takes about 5 GB for
// a while): each picture alone and all three in one walk, into sinks that
// count the bytes and drop them.  The traces are the shape traces of every
// benchmark; with KX_BENCH_DIR set they stay there for compare.sh's
// whole-process runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "kxexport.hpp"
#include "shape.hpp"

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

void exportPictures(benchmark::State& state, int pictures) {
    const kxbench::ShapedTrace& shape = kxbench::shapedTrace(static_cast<uint64_t>(state.range(0)));
    kxexport::Options options;
    options.traceFileName = shape.path;
    const uint64_t before = kxbench::residentBytes();
    uint64_t written = 0;
    for (auto _ : state) {
        kxexport::CountingSink timeline, folded, flame;
        const kxexport::Outputs outputs{pictures & kTimeline ? &timeline : nullptr, pictures & kFolded ? &folded : nullptr,
                                        pictures & kFlameGraph ? &flame : nullptr};
        const kxexport::ExportResult result = kxexport::exportTrace(options, outputs);
        if (result.events != shape.events) state.SkipWithError("the walk missed events");
        written = timeline.bytes + folded.bytes + flame.bytes;
    }
    const uint64_t after = kxbench::residentBytes();
    state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(shape.events) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["output_bytes_per_event"] = static_cast<double>(written) / static_cast<double>(shape.events);
    state.counters["memory_growth_kb"] = after > before ? static_cast<double>(after - before) / 1024.0 : 0.0;
}

void ExportTimeline(benchmark::State& state) { exportPictures(state, kTimeline); }
void ExportFolded(benchmark::State& state) { exportPictures(state, kFolded); }
void ExportFlameGraph(benchmark::State& state) { exportPictures(state, kFlameGraph); }
void ExportAllThree(benchmark::State& state) { exportPictures(state, kTimeline | kFolded | kFlameGraph); }
BENCHMARK(ExportTimeline)->Apply(callCounts);
BENCHMARK(ExportFolded)->Apply(callCounts);
BENCHMARK(ExportFlameGraph)->Apply(callCounts);
BENCHMARK(ExportAllThree)->Apply(callCounts);

}  // namespace
