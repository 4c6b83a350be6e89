// The analysis side over traces of 0.3 M, 1 M and 3 M calls: the event
// cursor's walk (plain, and with the thread and function filters on), the
// per-function summary built from the events, and the summary table from
// the summary section.
#include <benchmark/benchmark.h>

#include <memory>

#include "events.hpp"
#include "kxbitflg.hpp"
#include "kxcursor.hpp"
#include "kxevtflt.hpp"
#include "kxsumflt.hpp"
#include "kxsumtbl.hpp"
#include "kxtrcfil.hpp"
#include "shape.hpp"

namespace {

// Every benchmark that applies this runs at 300,000, 1,000,000 and 3,000,000 calls, timed by wall
// clock and shown in milliseconds; state.range(0) is the call count passed to shapedTrace.
void callCounts(benchmark::internal::Benchmark* b) {
    b->Arg(300000)->Arg(1000000)->Arg(3000000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Figures per run: events per second, the trace's bytes per call, and how
// far the resident memory grew while the work ran.
void report(benchmark::State& state, const kxbench::ShapedTrace& shape, uint64_t residentBefore,
            uint64_t residentAfter) {
    // A rate counter: the trace's events times the iterations, divided by the run's time, so 1 M
    // events over 4 iterations in 2 s shows 2 M events per second.
    state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(shape.events) * state.iterations(), benchmark::Counter::kIsRate);
    // bytes_per_call divides fileBytes and trace_bytes_per_call divides traceBytes, both by the
    // trace's calls.
    state.counters["bytes_per_call"] = static_cast<double>(shape.fileBytes) / static_cast<double>(shape.calls);
    state.counters["trace_bytes_per_call"] = static_cast<double>(shape.traceBytes) / static_cast<double>(shape.calls);
    // Growth is held at zero when resident memory shrank, since the unsigned difference would
    // otherwise wrap to a huge number.
    state.counters["memory_growth_kb"] =
        residentAfter > residentBefore ? static_cast<double>(residentAfter - residentBefore) / 1024.0 : 0.0;
}

// Counts the events the cursor stops on: setToFirst and setToNext return false once no further
// event passes the filter, so a trace with none gives zero.
uint64_t walk(kxTraceFile& trace, kxEventFilter& filter) {
    kxTraceEventCursor cursor(trace, filter);
    uint64_t walked = 0;
    for (bool on = cursor.setToFirst(); on; on = cursor.setToNext()) ++walked;
    return walked;
}

// The walk with the trace's base filter must reach exactly shape.events in every iteration, or the
// run is marked failed.
void CursorWalk(benchmark::State& state) {
    const kxbench::ShapedTrace& shape = kxbench::shapedTrace(static_cast<uint64_t>(state.range(0)));
    kxTraceFile trace(shape.path);
    // The filter is made once, before the timed loop, and owned by the unique_ptr; only the walks
    // are timed.
    std::unique_ptr<kxEventFilter> filter(trace.createBaseEventFilter());
    const uint64_t before = kxbench::residentBytes();
    for (auto _ : state) {
        if (walk(trace, *filter) != shape.events) state.SkipWithError("the walk missed events");
    }
    report(state, shape, before, kxbench::residentBytes());
}
BENCHMARK(CursorWalk)->Apply(callCounts);

// The call trees on two threads taking turns; thread 2 and every other
// function hidden.
void FilteredCursorWalk(benchmark::State& state) {
    // The second argument asks shapedTrace for a trace on two threads.
    const kxbench::ShapedTrace& shape = kxbench::shapedTrace(static_cast<uint64_t>(state.range(0)), 2);
    kxTraceFile trace(shape.path);
    std::unique_ptr<kxEventFilter> filter(trace.createBaseEventFilter());
    kxBitFlags threads;
    // Bit 0 set and bit 1 cleared keep the first thread's events and hide the second's.
    threads.setBit(0);
    threads.setBit(1, false);
    filter->updateThreadFlags(threads);
    kxBitFlags functions;
    // Bit id - 1 is set for odd ids and cleared for even ones, so id 1 turns bit 0 on and id 2
    // turns bit 1 off across the 20 functions.
    for (uint32_t id = 1; id <= 20; ++id) functions.setBit(id - 1, id % 2 == 1);
    filter->updateFunctionFlags(functions);
    const uint64_t before = kxbench::residentBytes();
    // Both stages must report themselves active after the updates, or the run is marked failed.
    if (!filter->threadFilterIsActive() || !filter->functionFilterIsActive())
        state.SkipWithError("a filter stage is off");
    for (auto _ : state) {
        const uint64_t shown = walk(trace, *filter);
        // With one of two threads and every other function hidden, the count shown must be above
        // zero and below half of the events.
        if (shown == 0 || shown >= shape.events / 2) state.SkipWithError("the filters did not hide what they should");
    }
    report(state, shape, before, kxbench::residentBytes());
}
BENCHMARK(FilteredCursorWalk)->Apply(callCounts);

void SummaryFromEvents(benchmark::State& state) {
    const kxbench::ShapedTrace& shape = kxbench::shapedTrace(static_cast<uint64_t>(state.range(0)));
    kxTraceFile trace(shape.path);
    std::unique_ptr<kxEventFilter> filter(trace.createBaseEventFilter());
    const uint64_t before = kxbench::residentBytes();
    for (auto _ : state) {
        // A fresh summary each iteration, so building its map is part of the timed work;
        // DoNotOptimize keeps it from being dropped.
        kxbench::FunctionSummary summary;
        // The summary must count every event and hold 20 functions.
        if (kxbench::summarizeEvents(trace, *filter, summary) != shape.events || summary.size() != 20)
            state.SkipWithError("the summary missed events");
        benchmark::DoNotOptimize(summary);
    }
    report(state, shape, before, kxbench::residentBytes());
}
BENCHMARK(SummaryFromEvents)->Apply(callCounts);

void SummaryTableFromSection(benchmark::State& state) {
    const kxbench::ShapedTrace& shape = kxbench::shapedTrace(static_cast<uint64_t>(state.range(0)));
    kxTraceFile trace(shape.path);
    std::unique_ptr<kxSummaryFilter> filter(trace.createBaseSummaryFilter());
    for (auto _ : state) {
        // The table is read from the trace's summary section with the summary filter instead of
        // walking events, and must hold 20 function rows.
        kxSummaryTable* table = trace.getSummaryTable(kxTraceUnit::FUNCTION, *filter);
        if (table->size() != 20) state.SkipWithError("the table lacks functions");
        trace.deleteSummaryFilter(*filter);
    }
    // Only bytes_per_call is reported here, with no event rate or memory growth.
    state.counters["bytes_per_call"] = static_cast<double>(shape.fileBytes) / static_cast<double>(shape.calls);
}
BENCHMARK(SummaryTableFromSection)->Apply(callCounts);

}  // namespace
