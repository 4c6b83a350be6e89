// The trace-file writer: records written per second and bytes per call,
// with timestamps and without.  Each iteration writes a run of nested calls
// and returns on two threads, with a user event and a monitor pair now and
// then (timed only), as a flush hands them over.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testsupport/numbered_name.hpp"
#include "tgtrcgen.hpp"

namespace {

// Reports fixed overheads and no buffer wrap; only the timestamp setting varies between the two
// benchmarks.
class BenchBuffer : public tgTraceBufferView {
public:
    explicit BenchBuffer(bool timed) : _timed(timed) {}
    bool timestampEvents() const override { return _timed; }
    bool bufferWrapOccurred() const override { return false; }
    uint32_t functionCallOverhead() const override { return 40; }
    uint32_t functionReturnOverhead() const override { return 35; }
    uint32_t userEventOverhead() const override { return 30; }
    // Covers threads 0 and 1, the only ones the switch events name.
    uint32_t maxThreadNumber() const override { return 8; }

private:
    bool _timed;
};

// One module with 64 functions and one user event.
class BenchUnits : public tgTraceUnitsView {
public:
    // The function ids 1..64 match every id that writeRecords calls, since it uses 1 + n % 64.
    std::vector<Module> modules() const override {
        Module m;
        m.tempId = 1;
        m.hasTraceFileId = true;
        m.name = "bench.exe";
        m.traceable = true;
        for (uint32_t id = 1; id <= 64; ++id) m.functionIds.push_back(id);
        return {m};
    }
    uint32_t numberOfFunctionsWithTraceFileIds() const override { return 64; }
    uint32_t numberOfCompileUnitsWithTraceFileIds() const override { return 0; }
    // Fills in a name for any id but reports only 1..64 as known.
    bool function(uint32_t id, Function& out) const override {
        out.name = testsupport::numberedName("f", id);
        return id >= 1 && id <= 64;
    }
    bool compileUnit(uint32_t, CompileUnit&) const override { return false; }
    uint32_t numberOfUserEvents() const override { return 1; }
    bool userEvent(uint32_t id, std::string& text) const override {
        text = "tick";
        return id == 1;
    }
    std::vector<NamedUnit> classes() const override { return {}; }
    std::vector<NamedUnit> sourceFiles() const override { return {}; }
};

constexpr uint32_t kCallsPerIteration = 4096;

// The trace file is opened once, and every iteration appends to it, so only the event writing is
// timed. Finishing and removing the file fall outside the loop.
void writeRecords(benchmark::State& state, bool timed) {
    BenchBuffer buffer(timed);
    BenchUnits units;
    tgTraceFileGenerator writer(buffer, units);
    const std::string path = std::string("writer_bench_") + (timed ? "timed" : "untimed") + ".trc";
    writer.initializeForNewTrace();
    writer.startTraceFileGeneration(false, path, "benchmark");
    TTickCount time = 1;
    uint64_t calls = 0;
    uint64_t records = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kCallsPerIteration; ++i) {
            // Depth cycles 1..8, and the thread alternates 0, 1 with each tree.
            const uint32_t depth = 1 + i % 8;
            writer.generateThreadSwitchEvent(i % 2);
            // Every event advances time by a fixed step, so the timestamps only ever increase.
            for (uint32_t d = 0; d < depth; ++d) writer.generateFunctionCallEvent(1 + (i + d) % 64, time += 97);
            if (i % 16 == 0) writer.generateUserEvent(1, time += 50);
            if (timed && i % 64 == 0) {
                writer.generateMonitorCallEvent(time += 10);
                writer.generateMonitorReturnEvent(time += 4000);
            }
            for (uint32_t d = 0; d < depth; ++d) writer.generateFunctionReturnEvent(time += 61);
            calls += depth;
            // Mirrors the events written above. For a timed run at i = 0 with depth 1: 2 call and
            // return records, 1 switch, 1 user event and 2 monitor records make 6.
            records += 2 * depth + 1 + (i % 16 == 0) + (timed && i % 64 == 0) * 2;
        }
    }
    // Taken before finishing, so only the bytes after the trace section offset count, and whatever
    // finishTraceFileGeneration adds is left out.
    const uint32_t eventBytes = writer.traceFileSize() - kxTraceFileFormat::kGeneratorTraceSectionOffset;
    writer.finishTraceFileGeneration(time + 1);
    std::remove(path.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(records));
    // These are totals over all iterations; Google Benchmark divides them by the run time to
    // report per-second rates.
    state.SetBytesProcessed(eventBytes);
    state.counters["records_per_second"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    // Guards against a run with no iterations, where calls stays 0.
    state.counters["bytes_per_call"] = calls == 0 ? 0.0 : static_cast<double>(eventBytes) / static_cast<double>(calls);
}

void BM_WriterTimed(benchmark::State& state) { writeRecords(state, true); }
void BM_WriterUntimed(benchmark::State& state) { writeRecords(state, false); }

BENCHMARK(BM_WriterTimed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterUntimed)->Unit(benchmark::kMillisecond);

}  // namespace
