// The flush: buffered events translated per second.  Each iteration fills
// the event area (1 MiB, timed records) with nested calls and returns over
// a program of 4096 functions on two threads, with a user event now and
// then, and lets the command handler flush it through the event handler
// into the real writer and trace-unit tables.  Filling is not timed; every
// function is in the tables before the timing starts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/bytes.hpp"
#include "testsupport/program_lookups_double.hpp"
#include "testsupport/shared_memory_double.hpp"
#include "tgevthdl.hpp"
#include "tghandler.hpp"
#include "tgmoncmd.hpp"
#include "tgtables.hpp"
#include "tgtrcbuf.hpp"
#include "tgtrcgen.hpp"

namespace {

constexpr uint32_t kFunctions = 4096;
constexpr uint32_t kFirstFunction = 0x401000;
constexpr uint32_t kFunctionSpacing = 0x40;
constexpr uint32_t kUserEventText = 0x700000;

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

class ForwardedFlush : public tgTraceBufferFlush {
public:
    bool handleFlushCommand() const override { return handler->handleFlushCommand(); }
    const tgMonitorCommandHandler* handler = nullptr;
};

struct FlushSetup {
    FlushSetup() {
        forwarded.handler = &commands;
        for (uint32_t i = 0; i < kFunctions; ++i) {
            lookups.addFunction(kFirstFunction + i * kFunctionSpacing, "function_" + std::to_string(i));
        }
        lookups.memory.map(kUserEventText, {'t', 'i', 'c', 'k', 0});
        tgTraceBufferSettings settings;
        buffer.allocate(settings, false);
        writer.initializeForNewTrace();
        writer.startTraceFileGeneration(false, path, "benchmark");
    }
    ~FlushSetup() {
        writer.finishTraceFileGeneration(static_cast<TTickCount>(time));
        std::remove(path.c_str());
    }

    // Fills the area up to its last position; returns the events put.
    uint64_t fill() {
        uint8_t* const first = buffer.traceBuffer() + (buffer.traceEventFirst() - buffer.traceBuffer());
        const uint8_t* const last = buffer.traceEventLast();
        uint8_t* p = first;
        uint64_t events = 0;
        auto put = [&](std::initializer_list<uint32_t> words, bool timed) {
            for (uint32_t w : words) {
                platform::bytes::storeU32(p, w);
                p += 4;
            }
            if (timed) {
                time += 37;
                platform::bytes::storeU32(p, static_cast<uint32_t>(time));
                platform::bytes::storeU32(p + 4, static_cast<uint32_t>(time >> 32));
                p += 8;
            }
            ++events;
        };
        // One tree per round: a switch, depth calls, maybe a user event,
        // depth returns (at most 8 x 28 + 16 + 8 bytes).
        while (p + 8 * 28 + 24 + 8 <= last) {
            const uint32_t depth = 1 + round % 8;
            put({tgTraceEvent::kThreadSwitch, round % 2}, false);
            for (uint32_t d = 0; d < depth; ++d) {
                const uint32_t function = (round * 7 + d * 131) % kFunctions;
                put({tgTraceEvent::kFunctionCall, kFirstFunction + function * kFunctionSpacing + 5}, true);
            }
            if (round % 16 == 0) put({tgTraceEvent::kUserEvent, kUserEventText}, true);
            put({tgTraceEvent::kMultipleReturn, 1}, true);
            for (uint32_t d = 1; d < depth; ++d) put({tgTraceEvent::kFunctionReturn}, true);
            ++round;
        }
        const uint32_t firstAddress = platform::bytes::loadU32(buffer.traceBuffer() + TGBUF_TRACE_EVENT_FIRST);
        platform::bytes::storeU32(buffer.traceBuffer() + TGBUF_TRACE_EVENT_NEXT,
                                  firstAddress + static_cast<uint32_t>(p - first));
        platform::bytes::storeU32(buffer.traceBuffer() + TGBUF_LAST_EVENT_THREAD_NUMBER, 0);
        return events;
    }

    testsupport::HeapSharedMemory memory;
    testsupport::ScopedNamedSharedMemory scopedMemory{memory};
    tgTraceUnitTables tables;
    testsupport::ProgramLookupsDouble lookups{tables};
    NullBuffer nullBuffer;
    std::ostream nullStream{&nullBuffer};
    tgTraceMonitorEventHandler host{nullStream};
    std::string path = "flush_bench.trc";
    uint64_t time = 1000;
    uint32_t round = 0;

    ForwardedFlush forwarded;
    tgSharedTraceBuffer buffer{forwarded};
    tgSharedTraceBufferView bufferView{buffer};
    tgTraceUnitTablesView unitsView{tables};
    tgTraceFileGenerator writer{bufferView, unitsView};
    tgTraceEventHandler events{buffer, writer, tables, lookups};
    tgMonitorCommandHandler commands{buffer, events, writer, host, tables, lookups, [] {}};
};

void BM_FlushTranslation(benchmark::State& state) {
    FlushSetup setup;
    // Every function enters the tables once before the timing starts.
    setup.fill();
    setup.commands.handleFlushCommand();
    uint64_t events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        events += setup.fill();
        state.ResumeTiming();
        setup.commands.handleFlushCommand();
    }
    state.SetItemsProcessed(static_cast<int64_t>(events));
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["functions_traced"] =
        static_cast<double>(setup.tables.tableOfFunctions().numberOfElementsWithTraceFileId());
}

BENCHMARK(BM_FlushTranslation)->Unit(benchmark::kMillisecond);

}  // namespace
