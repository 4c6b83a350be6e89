// Operations that the model library offers to hosts outside this system and
// that none of its own programs calls: each one still does what it says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxdebug.hpp"
#include "kxsection.hpp"
#include "kxtrcfmt.hpp"
#include "platform/bytes.hpp"
#include "testsupport/platform_doubles.hpp"
#include "tgsumdat.hpp"

namespace {

using F = kxTraceFileFormat;
using T1 = tgThreadNumber1Based;

TEST(ExportedOperations, DiagnosticLinesWriteTheirConstants) {
    ASSERT_EQ(kxDebug::logFile().type(), kxLogFile::kITrace);
    struct Case {
        const char* name;
        void (*write)();
        const std::string& text;
    };
    for (const Case& c : {Case{"thin", &kxDebug::writeThinLine, kxDebug::kThinLine},
                          Case{"medium", &kxDebug::writeMediumLine, kxDebug::kMediumLine},
                          Case{"thick", &kxDebug::writeThickLine, kxDebug::kThickLine}}) {
        SCOPED_TRACE(c.name);
        testsupport::RecordingTrace trace;
        testsupport::ScopedTrace scoped(trace);
        c.write();
        EXPECT_EQ(trace.written, c.text);
    }
    EXPECT_EQ(kxDebug::kThinLine, std::string(78, '-') + "\n");
    EXPECT_EQ(kxDebug::kMediumLine, std::string(78, '=') + "\n");
    EXPECT_EQ(kxDebug::kThickLine, std::string(78, '*') + "\n");
}

// Empties the open calls of every thread; the summaries of what returned
// stay, and the stacks fill again from scratch.
TEST(ExportedOperations, ClearCallStacksKeepsTheSummaries) {
    tgSummaryData s;
    s.updateForFunctionCall(1, T1(1), 0);
    s.updateForFunctionCall(2, T1(1), 10);
    s.updateForFunctionReturn(T1(1), 30);
    s.updateForFunctionCall(3, T1(2), 5);
    s.clearCallStacks();
    EXPECT_TRUE(s.callStack(T1(1)).empty());
    EXPECT_TRUE(s.callStack(T1(2)).empty());
    const auto& b = s.functionSummaryTable().at(2).threadSummaryTable().at(1);
    EXPECT_EQ(b.numberOfCalls(), 1u);
    EXPECT_EQ(b.executionTime(), 20);

    s.updateForFunctionCall(2, T1(1), 100);
    EXPECT_EQ(s.callStack(T1(1)).size(), 1u);
    s.updateForFunctionReturn(T1(1), 104);
    EXPECT_TRUE(s.callStack(T1(1)).empty());
    EXPECT_EQ(b.numberOfCalls(), 2u);
    EXPECT_EQ(b.executionTime(), 24);
}

// The information section's getters that no program of this system reads.
TEST(ExportedOperations, InformationSectionGetters) {
    struct Case {
        std::string comment;           // bytes of the 64-byte field (the rest NUL)
        std::vector<uint16_t> depths;  // per thread
        std::string description;
        int32_t maxCallDepth;
    };
    for (const Case& c :
         {Case{"run one", {3, 9, 4}, "run one", 9}, Case{"", {}, "", 0}, Case{std::string("a\0b", 3), {7}, "a", 7},
          Case{std::string(64, 'x'), {0, 0}, std::string(64, 'x'), 0}}) {
        SCOPED_TRACE(c.description);
        F::TINFOSection record;
        record._maxThreadNumber = static_cast<decltype(record._maxThreadNumber)>(c.depths.size());
        std::copy(c.comment.begin(), c.comment.end(), record._comment.begin());
        platform::bytes::ByteWriter w;
        record.write(w);
        for (uint16_t d : c.depths) w.putU16(d);
        kxInfoSection info;
        info.read(w.bytes());
        EXPECT_EQ(info.getDescription(), c.description);
        EXPECT_EQ(info.getMaxCallDepth(), c.maxCallDepth);
    }
}

}  // namespace
