// The summary data behind the tool's feed: the trace generator's
// tgSummaryData.
//
// Until the generator's summary data is part of the model library, the tool
// accumulates the summary section itself, the way the generator does: per
// function and thread the calls, execution and stack times, the shortest
// and longest call, the functions called and the user events.
#include <algorithm>
#include <map>
#include <vector>

#include "kxappend.hpp"
#include "platform/exception.hpp"

#if __has_include("tgsumdat.hpp")
#include "tgsumdat.hpp"
#define KXAPPEND_GENERATOR_SUMMARY 1
#endif

namespace kxappend {

namespace {

#ifdef KXAPPEND_GENERATOR_SUMMARY

class GeneratorSummary : public SummaryFeed {
public:
    void functionCall(uint16_t functionId, uint32_t thread, int64_t time) override {
        _data.updateForFunctionCall(functionId, tgThreadNumber1Based(thread), time);
    }
    void functionReturn(uint32_t thread, int64_t time) override {
        _data.updateForFunctionReturn(tgThreadNumber1Based(thread), time);
    }
    void userEvent(uint16_t userEventId, uint32_t thread, int64_t time) override {
        _data.updateForUserEvent(userEventId, tgThreadNumber1Based(thread), time);
    }
    void programEnd(int64_t time) override { _data.updateForProgramEnd(time); }
    bool hasSummary(uint16_t functionId) const override {
        return _data.functionSummaryTable().count(functionId) != 0;
    }
    uint64_t size(kxModuleSet& modules) const override { return _data.size(modules); }
    void write(kxBinaryFileStream& stream, kxModuleSet& modules) const override {
        _data.writeToTraceFile(stream, modules);
    }

private:
    tgSummaryData _data;
};

#else

class LocalSummary : public SummaryFeed {
public:
    void functionCall(uint16_t functionId, uint32_t thread, int64_t time) override {
        charge(time);
        Stack& stack = stackOf(thread);
        if (!stack.empty()) ++summaryOf(stack.back().function, thread).called[functionId];
        stack.push_back({functionId, 0, 0, time});
        ++summaryOf(functionId, thread).calls;
        _previous = thread;
    }
    void functionReturn(uint32_t thread, int64_t time) override {
        Stack& stack = stackOf(thread);
        KX_ASSERT_PARAMETER(!stack.empty());
        charge(time);
        const Entry e = stack.back();
        ThreadSummary& s = summaryOf(e.function, thread);
        s.execution += e.execution;
        s.stack += e.stack;
        s.minimum = std::min(s.minimum, e.execution);
        s.maximum = std::max(s.maximum, e.execution);
        stack.pop_back();
        if (!stack.empty()) {
            stack.back().last = time;
            stack.back().stack += e.stack;
        }
        _previous = thread;
    }
    void userEvent(uint16_t userEventId, uint32_t thread, int64_t time) override {
        charge(time);
        Stack& stack = stackOf(thread);
        if (!stack.empty()) {
            stack.back().last = time;
            ++summaryOf(stack.back().function, thread).userEvents[userEventId];
        }
        _previous = thread;
    }
    void programEnd(int64_t time) override {
        for (uint32_t t = 1; t <= _stacks.size(); ++t) {
            while (!_stacks[t - 1].empty()) functionReturn(t, time);
        }
    }
    bool hasSummary(uint16_t functionId) const override { return _functions.count(functionId) != 0; }
    uint64_t size(kxModuleSet& modules) const override {
        uint64_t size = 0;
        for (const auto& [id, module] : modules) {
            size += 8;
            for (const auto& [functionId, element] : module.getFunctionsInModuleTable()) {
                size += 8;
                for (const auto& [thread, s] : functionSummary(functionId)) {
                    size += 40 + 8 * uint64_t{s.called.size() + s.userEvents.size()};
                }
            }
        }
        return size;
    }
    void write(kxBinaryFileStream& stream, kxModuleSet& modules) const override {
        for (const auto& [id, module] : modules) {
            stream.write(int32_t{static_cast<int16_t>(id)});
            stream.write(int32_t{static_cast<int16_t>(module.getData()._numberOfFunctions)});
            for (const auto& [functionId, element] : module.getFunctionsInModuleTable()) {
                const auto& threads = functionSummary(functionId);
                stream.write(int32_t{static_cast<int16_t>(functionId)});
                stream.write(static_cast<uint32_t>(threads.size()));
                for (const auto& [thread, s] : threads) {
                    stream.write(thread - 1);
                    stream.write(s.execution);
                    stream.write(s.stack);
                    stream.write(s.calls);
                    stream.write(static_cast<uint32_t>(static_cast<uint64_t>(s.minimum)));
                    stream.write(static_cast<uint32_t>(static_cast<uint64_t>(s.maximum)));
                    stream.write(static_cast<uint32_t>(s.called.size()));
                    stream.write(static_cast<uint32_t>(s.userEvents.size()));
                    for (const auto& [f, n] : s.called) stream.write(uint32_t{f}).write(n);
                    for (const auto& [u, n] : s.userEvents) stream.write(uint32_t{u}).write(n);
                }
            }
        }
    }

private:
    struct Entry {
        uint16_t function;
        int64_t execution, stack, last;
    };
    using Stack = std::vector<Entry>;
    struct ThreadSummary {
        int64_t execution = 0, stack = 0;
        uint32_t calls = 0;
        int64_t minimum = INT64_MAX, maximum = 0;
        std::map<uint16_t, uint32_t> called, userEvents;
    };
    using Threads = std::map<uint32_t, ThreadSummary>;

    Stack& stackOf(uint32_t thread) {
        if (thread > _stacks.size()) _stacks.resize(thread);
        return _stacks[thread - 1];
    }
    ThreadSummary& summaryOf(uint16_t function, uint32_t thread) { return _functions[function][thread]; }
    const Threads& functionSummary(uint16_t functionId) const {
        auto found = _functions.find(functionId);
        if (found == _functions.end()) {
            KX_THROW(IInvalidRequest("The summary data has no summary of function " + std::to_string(functionId)));
        }
        return found->second;
    }
    void charge(int64_t time) {
        if (_previous == 0 || _stacks[_previous - 1].empty()) return;
        Entry& top = _stacks[_previous - 1].back();
        top.execution += time - top.last;
        top.stack += time - top.last;
    }

    std::vector<Stack> _stacks;
    std::map<uint16_t, Threads> _functions;
    uint32_t _previous = 0;
};

#endif

}  // namespace

std::unique_ptr<SummaryFeed> makeSummaryFeed() {
#ifdef KXAPPEND_GENERATOR_SUMMARY
    return std::make_unique<GeneratorSummary>();
#else
    return std::make_unique<LocalSummary>();
#endif
}

}  // namespace kxappend
