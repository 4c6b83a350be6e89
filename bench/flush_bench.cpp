// The flush: buffered events translated per second, through the real
// loaded program (support/flush_setup.hpp).  Each iteration fills the event
// area and lets the command handler flush it; filling is not timed, and
// every function is in the tables before the timing starts.
//   BM_FlushCallHeavyProgram    the records of tgcallheavy.exe's four threads
//   BM_FlushEveryCallElsewhere  every call to another of the 4123 functions
// events_per_s counts every record (thread switches too); calls_returns_per_s
// the calls and returns alone.
#include <benchmark/benchmark.h>

#include "flush_setup.hpp"

namespace {

void flush(benchmark::State& state, flushbench::Pattern pattern) {
    flushbench::FlushSetup setup(KX_HOOK_SAMPLES, pattern);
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
    if (pattern == flushbench::Pattern::kCallHeavy) {
        state.counters["calls_returns_per_s"] =
            benchmark::Counter(static_cast<double>(setup.callsAndReturns), benchmark::Counter::kIsRate);
    }
    state.counters["functions_traced"] =
        static_cast<double>(setup.tables.tableOfFunctions().numberOfElementsWithTraceFileId());
    state.counters["modules"] = static_cast<double>(setup.program.listOfLoadedModules().numberOfElements());
}

void BM_FlushCallHeavyProgram(benchmark::State& state) { flush(state, flushbench::Pattern::kCallHeavy); }
void BM_FlushEveryCallElsewhere(benchmark::State& state) { flush(state, flushbench::Pattern::kSpread); }

// What loading costs before a trace starts: the three sample images read
// (headers, debug information, hooked functions) into a loaded program of
// its own each time; the fake process memory is seeded once, outside.
void BM_LoadSampleImages(benchmark::State& state) {
    flushbench::FlushSetup setup(KX_HOOK_SAMPLES);
    size_t functions = 0;
    for (auto _ : state) {
        tgTraceUnitTables tables;
        tgLoadedProgram program{setup.host, tables, setup.memory, &setup.closer};
        for (const flushbench::SampleImage& image : flushbench::kSampleImages)
            program.addOrMarkModuleAsLoaded(
                tgModuleLoadEventBase(setup.samplesFolder + "/" + image.name, tgAddress(image.base), nullptr));
        functions = tables.tableOfFunctions().numberOfElements();
        state.PauseTiming();
        RDR_Module::empty_file_cache();
        state.ResumeTiming();
    }
    state.counters["functions"] = static_cast<double>(functions);
}

BENCHMARK(BM_FlushCallHeavyProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushEveryCallElsewhere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSampleImages)->Unit(benchmark::kMillisecond);

}  // namespace
