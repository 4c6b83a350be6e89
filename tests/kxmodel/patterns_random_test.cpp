// Pattern recognition over generated call trees: loops, nested loops, user
// events, deep and wide trees, stray returns and traces past the token buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "patterns_fixtures.hpp"

using namespace patterns_test;

namespace {

// A generated trace as operations: a function id calls it, 0 returns, -1 is a
// user event.
using Ops = std::vector<int32_t>;

class Generator {
public:
    explicit Generator(uint32_t theSeed) : _rng(theSeed) {}

    Events trace() {
        Ops ops;
        _alphabet = pick(2, 12);
        _budget = pick(0, 7) == 0 ? 34000 : pick(50, 4000);
        if (pick(0, 4) == 0) ops.insert(ops.end(), pick(1, 3), 0);  // returns of calls that another stage hid
        Events ev;
        while (_budget > 0) {
            tree(ops, 1);
            if (pick(0, 6) == 0) ops.push_back(-2);  // a switch to the same thread
        }
        for (int32_t op : ops) {
            if (op > 0)
                ev.call(uint16_t(op));
            else if (op == 0)
                ev.ret();
            else if (op == -1)
                ev.user();
            else
                ev.threadSwitch(1);
        }
        return ev;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(_rng); }

    void tree(Ops& out, int theDepth) {
        out.push_back(pick(1, _alphabet));
        _budget -= 2;
        int shape = pick(0, 9);
        int children = 0;
        if (_budget <= 0 || theDepth > 45)
            children = 0;
        else if (shape == 0 && theDepth < 40)
            children = 1;  // a chain going deep
        else if (shape == 1)
            children = pick(50, 320);  // wide
        else
            children = pick(0, theDepth < 6 ? 5 : 2);
        for (int i = 0; i < children && _budget > 0; ++i) {
            int kind = pick(0, 9);
            if (kind == 0) {
                out.push_back(-1);
                --_budget;
            } else if (kind <= 3) {
                // A loop: copies of one subtree, sometimes broken by a user event.
                Ops body;
                tree(body, theDepth + 1);
                int copies = pick(2, kind == 1 ? 40 : 5);
                for (int c = 1; c < copies && _budget > 0; ++c) {
                    out.insert(out.end(), body.begin(), body.end());
                    _budget -= int(body.size());
                    if (pick(0, 12) == 0) {
                        out.push_back(-1);
                        --_budget;
                    }
                }
                out.insert(out.end(), body.begin(), body.end());
            } else {
                tree(out, theDepth + 1);
            }
        }
        out.push_back(0);
    }

    std::mt19937 _rng;
    int _alphabet = 4;
    int _budget = 0;
};

void checkInvariants(const Events& ev, const kxPatternRecognition& r, uint32_t seed) {
    const uint32_t last = ev.lastNumber();
    std::vector<uint16_t> tokens(last + 1, 0xFFFF);
    for (const kxPatternSourceEvent& e : ev.list)
        if (e._eventType != Type::ThreadSwitch)
            tokens[e._eventNumber] = e._eventType == Type::FunctionCall     ? e._functionId
                                     : e._eventType == Type::FunctionReturn ? 0
                                                                            : uint16_t(0u - e._eventNumber);

    ASSERT_TRUE(r.isActive()) << seed;
    EXPECT_TRUE(r.isVisible(0)) << seed;
    int32_t on = 0;
    for (uint32_t n = 0; n <= last; ++n) on += r.isVisible(n);
    EXPECT_EQ(r.numberOfVisibleEvents(), on) << seed;

    for (uint32_t i = 1; i < r.numberOfDefinitions(); ++i) {
        auto a = r.definition(i - 1), b = r.definition(i);
        EXPECT_TRUE(a.n1st < b.n1st || (a.n1st == b.n1st && a.nNth >= b.nNth)) << seed << " at " << i;
    }

    // Every repetition: its first copy, then nReps - 1 hidden copies with the
    // same tokens.  The first copy reaches from the real first event at least
    // to the real last one; hidden nested copies may lengthen it.
    uint32_t seen = 0;
    for (kxPatternEvent* p = const_cast<kxPatternRecognition&>(r).patternSeekFor(0, 0xFFFFFFFFul); p;
         p = const_cast<kxPatternRecognition&>(r).nextPattern()) {
        ++seen;
        uint32_t first = p->getRealFirstEvent(), realLast = p->getRealLastEvent();
        uint32_t copies = p->getNumOfRepetitions();
        ASSERT_TRUE(first >= 1 && first <= realLast && realLast <= last) << seed;
        ASSERT_GE(copies, 2u) << seed;
        EXPECT_TRUE(r.isVisible(first)) << seed;
        uint32_t run = 0;
        while (realLast + run + 1 <= last && !r.isVisible(realLast + run + 1)) ++run;
        bool found = false;
        for (uint64_t len = realLast - first + 1; !found && first + copies * len - 1 <= uint64_t(realLast) + run;
             ++len) {
            found = true;
            for (uint64_t k = len; found && k < copies * len; ++k) found = tokens[first + k] == tokens[first + k % len];
        }
        EXPECT_TRUE(found) << "seed " << seed << ": repetition " << first << " ... " << realLast << " x " << copies;
    }
    EXPECT_EQ(seen, r.numberOfDefinitions()) << seed;
}

TEST(PatternRandom, GeneratedCallTreesKeepTheInvariants) {
    int withDefinitions = 0, bufferFull = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        Generator gen(seed);
        Events ev = gen.trace();
        Source source(ev.list);
        kxPatternRecognition r;
        int result = r.initializePatterns(source, ev.lastNumber(), 1);
        EXPECT_TRUE(result == 0 || result == -1) << seed;
        checkInvariants(ev, r, seed);
        withDefinitions += r.numberOfDefinitions() > 0;
        bufferFull += ev.lastNumber() > 32768;
    }
    // The generator must reach the cases it is meant for.
    EXPECT_GT(withDefinitions, 80);
    EXPECT_GT(bufferFull, 5);
}

}  // namespace
