// The flush: buffered events translated per second, through the real
// loaded program (support/flush_setup.hpp).  Each iteration fills the event
// area and lets the command handler flush it; filling is not timed, and
// every function is in the tables before the timing starts.
#include <benchmark/benchmark.h>

#include "flush_setup.hpp"

namespace {

void BM_FlushTranslation(benchmark::State& state) {
    flushbench::FlushSetup setup(KX_HOOK_SAMPLES);
    setup.warmUp();
    uint64_t events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        events += setup.fill();
        state.ResumeTiming();
        setup.timedFlush();
    }
    state.SetItemsProcessed(static_cast<int64_t>(events));
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["functions_traced"] =
        static_cast<double>(setup.tables.tableOfFunctions().numberOfElementsWithTraceFileId());
    state.counters["modules"] = static_cast<double>(setup.program.listOfLoadedModules().numberOfElements());
}

BENCHMARK(BM_FlushTranslation)->Unit(benchmark::kMillisecond);

}  // namespace
