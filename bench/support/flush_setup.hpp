// The flush benchmark's program and buffer: three sample images of the
// hook routines (the call-heavy program with its 4096 generated functions,
// the sample program and the sample DLL) loaded by the real tgLoadedProgram
// from their files, with the fake process memory seeded from their sections
// at three bases.  fill() puts records into the event area (1 MiB, timed
// records) in one of two patterns, and the command handler flushes them
// through the event handler into the real writer and trace-unit tables:
// - kCallHeavy: the calls and returns of tgcallheavy.exe as its source
//   makes them (testprograms/samples/callheavy.c: fib(21), the interpreter loop
//   over op000 to opfff and mix, the even/odd chains), on its four threads,
//   a thread switch after one to four records;
// - kSpread: call trees over every hooked function of the three modules,
//   each call another function than the calls before it (the least the
//   caches help), on two threads, with a user event now and then.
// Used by flush_bench (Google Benchmark, natively) and flush_run (a plain
// program, for the 32-bit build under Wine).
#pragma once

#include <algorithm>
#include <array>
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
#include "tgflushpipe.hpp"
#include "tghandler.hpp"
#include "tgldprog.hpp"
#include "tgtables.hpp"
#include "tgtrcbuf.hpp"
#include "tgtrcgen.hpp"

namespace flushbench {

constexpr uint32_t kUserEventText = 0x7FF00000;

// The images at bases of their own (their code calls relatively).
struct SampleImage {
    const char* name;
    uint32_t base;
};
constexpr SampleImage kSampleImages[] = {
    {"tgcallheavy.exe", 0x00400000}, {"tgsample.exe", 0x10000000}, {"tgsampledll.dll", 0x20000000}};

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

class NoClose : public tgModuleHandleCloser {
public:
    bool close(TModuleHandle, uint32_t&) const override { return true; }
};

enum class Pattern { kCallHeavy, kSpread };

// The calls of one round of the call-heavy program's workload on one
// thread, in order: a function's index in the named entries, or kReturn.
class CallHeavyWorkload {
public:
    static constexpr int32_t kReturn = -1;
    enum Named : int32_t { kWorkload, kFib, kInterpret, kParity, kIsEven, kIsOdd, kMix, kOp0, kNamed = kOp0 + 4096 };

    static std::vector<int32_t> round(uint32_t r) {
        std::vector<int32_t> out;
        out.reserve(530000);
        out.push_back(kWorkload);
        fib(out, 21);
        out.push_back(kInterpret);
        uint32_t pc = r;
        for (int i = 0; i < 100000; ++i) {
            pc = pc * 1103515245u + 12345u;
            out.push_back(kOp0 + static_cast<int32_t>((pc >> 16) & 4095));
            out.push_back(kMix);
            out.push_back(kReturn);
            out.push_back(kReturn);
        }
        out.push_back(kReturn);
        out.push_back(kParity);
        for (int i = 0; i < 1000; ++i) parity(out, 24 + (i & 1), true);
        out.push_back(kReturn);
        out.push_back(kReturn);
        return out;
    }

private:
    static void fib(std::vector<int32_t>& out, int n) {
        out.push_back(kFib);
        if (n >= 2) {
            fib(out, n - 1);
            fib(out, n - 2);
        }
        out.push_back(kReturn);
    }
    static void parity(std::vector<int32_t>& out, int n, bool even) {
        out.push_back(even ? kIsEven : kIsOdd);
        if (n != 0) parity(out, n - 1, !even);
        out.push_back(kReturn);
    }
};

struct FlushSetup {
    static constexpr uint32_t kCallHeavyThreads = 4;

    // The images are read from `samples` (the build's testprograms/samples).
    explicit FlushSetup(const std::string& samples, Pattern thePattern = Pattern::kCallHeavy)
        : samplesFolder(samples), pattern(thePattern) {
        for (const SampleImage& image : kSampleImages) load(image.name, image.base);
        program.listOfLoadedModules().allElementsDo([&](const tgLoadedModule& module) {
            module.listOfLoadedCompileUnits().allElementsDo([&](const tgLoadedCompileUnit& unit) {
                unit.listOfLoadedFunctions().allElementsDo([&](const tgLoadedFunction& function) {
                    if (function.hasCallHook()) entries.push_back(function.address().asUnsigned());
                });
            });
        });
        if (entries.size() < 4096) throw std::runtime_error("the sample images hold too few hooked functions");
        nameCallHeavyEntries();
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
        if (!memory.mapImage(testsupport::readWholeFile(file), base)) throw std::runtime_error("cannot map " + file);
        program.addOrMarkModuleAsLoaded(tgModuleLoadEventBase(file, tgAddress(base), nullptr));
    }

    // A flush of the timed part (apart, so that a profiler can tell it from
    // the filling and the first flushes: valgrind --tool=callgrind
    // --toggle-collect='*FlushSetup::timedFlush*').
    [[gnu::noinline]] void timedFlush() { commands.handleFlushCommand(); }

    // The entries of the call-heavy program's functions by CallHeavyWorkload::Named.
    void nameCallHeavyEntries() {
        static const char* const kNames[] = {"workload", "fib", "interpret", "parity", "isEven", "isOdd", "mix"};
        named.assign(CallHeavyWorkload::kNamed, 0);
        const tgLoadedModule* module = nullptr;
        program.listOfLoadedModules().allElementsDo([&](const tgLoadedModule& m) {
            if (module == nullptr) module = &m;  // tgcallheavy.exe, loaded first
        });
        module->listOfLoadedCompileUnits().allElementsDo([&](const tgLoadedCompileUnit& unit) {
            unit.listOfLoadedFunctions().allElementsDo([&](const tgLoadedFunction& function) {
                if (!function.hasCallHook()) return;
                std::string name = function.name();
                if (!name.empty() && name[0] == '_') name.erase(0, 1);
                for (int32_t i = 0; i < CallHeavyWorkload::kOp0; ++i)
                    if (name == kNames[i]) named[i] = function.address().asUnsigned();
                if (name.size() == 5 && name.compare(0, 2, "op") == 0)  // op000 to opfff
                    named[CallHeavyWorkload::kOp0 + std::stoi(name.substr(2), nullptr, 16)] =
                        function.address().asUnsigned();
            });
        });
        for (uint32_t address : named)
            if (address == 0) throw std::runtime_error("tgcallheavy.exe lacks a function of the workload");
    }

    // Fills the area up to its last position; returns the events put.
    uint64_t fill() { return pattern == Pattern::kCallHeavy ? fillCallHeavy() : fillSpread(); }

    // The call-heavy program's threads, each at its place in its own
    // sequence of workload rounds, the records of one thread running one to
    // four records before the next thread's.
    uint64_t fillCallHeavy() {
        uint8_t* const first = buffer.traceBuffer() + (buffer.traceEventFirst() - buffer.traceBuffer());
        const uint8_t* const last = buffer.traceEventLast();
        uint8_t* p = first;
        uint64_t events = 0;
        auto put = [&](uint32_t id, uint32_t parameter, bool hasParameter) {
            platform::bytes::storeU32(p, id);
            p += 4;
            if (hasParameter) {
                platform::bytes::storeU32(p, parameter);
                p += 4;
            }
            ++events;
        };
        auto stamp = [&] {
            time += 37;
            platform::bytes::storeU32(p, static_cast<uint32_t>(time));
            platform::bytes::storeU32(p + 4, static_cast<uint32_t>(time >> 32));
            p += 8;
        };
        // A switch and four calls at most: 8 + 4 x 16 bytes.
        while (p + 8 + 4 * 16 <= last) {
            const uint32_t thread = switches % kCallHeavyThreads;
            CallHeavyThread& t = threads[thread];
            put(tgTraceEvent::kThreadSwitch, thread, true);
            const uint64_t run = 1 + (switches / kCallHeavyThreads + thread) % 4;
            for (uint64_t n = 0; n < run; ++n) {
                if (t.next == t.sequence.size()) {
                    t.sequence = CallHeavyWorkload::round(t.round++);
                    t.next = 0;
                }
                const int32_t step = t.sequence[t.next++];
                if (step == CallHeavyWorkload::kReturn) {
                    put(tgTraceEvent::kFunctionReturn, 0, false);
                } else {
                    put(tgTraceEvent::kFunctionCall,
                        named[static_cast<size_t>(step)] + tgLoadedFunction::kSizeOfCallInstruction, true);
                }
                stamp();
                ++callsAndReturns;
            }
            ++switches;
        }
        finishFill(first, p);
        return events;
    }

    uint64_t fillSpread() {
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
        finishFill(first, p);
        return events;
    }

    void finishFill(const uint8_t* first, const uint8_t* p) {
        const uint32_t firstAddress = platform::bytes::loadU32(buffer.traceBuffer() + TGBUF_TRACE_EVENT_FIRST);
        platform::bytes::storeU32(buffer.traceBuffer() + TGBUF_TRACE_EVENT_NEXT,
                                  firstAddress + static_cast<uint32_t>(p - first));
        platform::bytes::storeU32(buffer.traceBuffer() + TGBUF_LAST_EVENT_THREAD_NUMBER, 0);
    }

    // Fills and flushes until every function the pattern calls is in the
    // tables (a running trace): for the call-heavy program, until every
    // thread ran one round of its workload.
    void warmUp() {
        for (;;) {
            const bool warm =
                pattern == Pattern::kSpread
                    ? round >= 2 * entries.size()
                    : std::all_of(threads.begin(), threads.end(), [](const CallHeavyThread& t) { return t.round > 1; });
            if (warm) break;
            fill();
            commands.handleFlushCommand();
        }
        callsAndReturns = 0;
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
    Pattern pattern;
    uint64_t time = 1000;
    uint32_t round = 0;           // kSpread: the next call tree
    std::vector<uint32_t> named;  // kCallHeavy: entries by CallHeavyWorkload::Named
    struct CallHeavyThread {
        std::vector<int32_t> sequence;
        size_t next = 0;
        uint32_t round = 0;  // of the next sequence
    };
    std::array<CallHeavyThread, kCallHeavyThreads> threads{};
    uint64_t switches = 0;
    uint64_t callsAndReturns = 0;  // kCallHeavy: since the warm-up

    tgFlushPipeline pipeline{host, tables, program, [] {}};
    tgSharedTraceBuffer& buffer = pipeline.sharedTraceBuffer;
    tgTraceFileGenerator& writer = pipeline.traceFileGenerator;
    tgMonitorCommandHandler& commands = pipeline.commandHandler;
};

}  // namespace flushbench
