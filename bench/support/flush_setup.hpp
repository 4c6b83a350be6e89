// The flush benchmark's program and buffer: three sample images of the
// stand-in hooks (the call-heavy program with its 4096 generated functions,
// the sample program and the sample DLL) loaded by the real tgLoadedProgram
// from their files, with the fake process memory seeded from their sections
// at three bases; fill() puts call trees over every hooked function of the
// three modules into the event area (1 MiB, timed records), on two threads,
// with a user event now and then, and the command handler flushes them
// through the event handler into the real writer and trace-unit tables.
// Used by flush_bench (Google Benchmark, natively) and flush_run (a plain
// program, for the 32-bit build under Wine).
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "mirlib/rdr_module.hpp"
#include "platform/bytes.hpp"
#include "testsupport/fake_process_memory.hpp"
#include "testsupport/nb09_injector.hpp"
#include "testsupport/shared_memory_double.hpp"
#include "tgevthdl.hpp"
#include "tghandler.hpp"
#include "tgldprog.hpp"
#include "tgmoncmd.hpp"
#include "tgtables.hpp"
#include "tgtrcbuf.hpp"
#include "tgtrcgen.hpp"

namespace flushbench {

constexpr uint32_t kUserEventText = 0x7FF00000;

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

class ForwardedFlush : public tgTraceBufferFlush {
public:
    bool handleFlushCommand() const override { return handler->handleFlushCommand(); }
    const tgMonitorCommandHandler* handler = nullptr;
};

class NoClose : public tgModuleHandleCloser {
public:
    bool close(TModuleHandle, uint32_t&) const override { return true; }
};

struct FlushSetup {
    // The images are read from `samples` (the build's hooks/samples).
    explicit FlushSetup(const std::string& samples) : samplesFolder(samples) {
        forwarded.handler = &commands;
        // The images at bases of their own (their code calls relatively).
        load("tgcallheavy.exe", 0x00400000);
        load("tgsample.exe", 0x10000000);
        load("tgsampledll.dll", 0x20000000);
        program.listOfLoadedModules().allElementsDo([&](const tgLoadedModule& module) {
            module.listOfLoadedCompileUnits().allElementsDo([&](const tgLoadedCompileUnit& unit) {
                unit.listOfLoadedFunctions().allElementsDo([&](const tgLoadedFunction& function) {
                    if (function.hasCallHook()) entries.push_back(function.address().asUnsigned());
                });
            });
        });
        if (entries.size() < 4096) throw std::runtime_error("the sample images hold too few hooked functions");
        // The text in a readable page, as a program's constant lies.
        std::vector<uint8_t> text(256, 0);
        std::copy_n("tick", 4, text.begin());
        memory.map(kUserEventText, text);
        tgTraceBufferSettings settings;
        buffer.allocate(settings, false);
        writer.initializeForNewTrace();
        writer.startTraceFileGeneration(false, path, "benchmark");
    }
    ~FlushSetup() {
        writer.finishTraceFileGeneration(static_cast<TTickCount>(time));
        std::remove(path.c_str());
        RDR_Module::empty_file_cache();
    }

    void load(const std::string& image, uint32_t base) {
        const std::string file = samplesFolder + "/" + image;
        if (!memory.mapImage(testsupport::readWholeFile(file), base))
            throw std::runtime_error("cannot map " + file);
        program.addOrMarkModuleAsLoaded(tgModuleLoadEventBase(file, tgAddress(base), nullptr));
    }

    // A flush of the timed part (apart, so that a profiler can tell it from
    // the filling and the first flushes: valgrind --tool=callgrind
    // --toggle-collect='*FlushSetup::timedFlush*').
    [[gnu::noinline]] void timedFlush() { commands.handleFlushCommand(); }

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
        const uint32_t functions = static_cast<uint32_t>(entries.size());
        // One tree per round: a switch, depth calls, maybe a user event,
        // depth returns (at most 8 x 28 + 16 + 8 bytes).
        while (p + 8 * 28 + 24 + 8 <= last) {
            const uint32_t depth = 1 + round % 8;
            put({tgTraceEvent::kThreadSwitch, round % 2}, false);
            for (uint32_t d = 0; d < depth; ++d) {
                const uint32_t function = (round * 7 + d * 131) % functions;
                put({tgTraceEvent::kFunctionCall, entries[function] + tgLoadedFunction::kSizeOfCallInstruction}, true);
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

    // Fills and flushes until every function is in the tables (a running trace).
    void warmUp() {
        while (round < 2 * entries.size()) {
            fill();
            commands.handleFlushCommand();
        }
    }

    std::string samplesFolder;
    testsupport::HeapSharedMemory sharedMemory;
    testsupport::ScopedNamedSharedMemory scopedMemory{sharedMemory};
    testsupport::FakeProcessMemory memory;
    tgTraceUnitTables tables;
    NullBuffer nullBuffer;
    std::ostream nullStream{&nullBuffer};
    tgTraceMonitorEventHandler host{nullStream};
    NoClose closer;
    tgLoadedProgram program{host, tables, memory, &closer};
    std::vector<uint32_t> entries;  // entry addresses of the hooked functions
    std::string path = "flush_bench.trc";
    uint64_t time = 1000;
    uint32_t round = 0;

    ForwardedFlush forwarded;
    tgSharedTraceBuffer buffer{forwarded};
    tgSharedTraceBufferView bufferView{buffer};
    tgTraceUnitTablesView unitsView{tables};
    tgTraceFileGenerator writer{bufferView, unitsView};
    tgTraceEventHandler events{buffer, writer, tables, program};
    tgMonitorCommandHandler commands{buffer, events, writer, host, tables, program, [] {}};
};

}  // namespace flushbench
