// An event section longer than the window through which the converter
// reads it: records at every alignment across the window's edges.
#include <gtest/gtest.h>

#include "qv_support.hpp"
#include "qvtrace.hpp"
#include "testsupport/qvdump_events.hpp"

using namespace qvtest;

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(QvdumpWindow, EventsAcrossTheReadingWindowAreAllDecoded) {
    TraceDescription trace = sampleTrace();
    uint64_t ticks = 0;
    uint32_t calls = 0;
    uint16_t lastFunction = 0;
    // Data records of 1 to 32 bytes (no events) between the calls move the
    // following records across every offset; about 650 KB in all.
    for (uint32_t i = 0; i < 40000; ++i) {
        Bytes data(1 + i % 32, 0x5A);
        data[0] = static_cast<uint8_t>(0xC0 | (data.size() - 1));
        trace.script.push_back(TraceStep::rawBytes(data));
        if (i % 19 == 0) {
            lastFunction = static_cast<uint16_t>(1 + i % 3);
            trace.script.push_back(TraceStep::call(lastFunction, i % 300));
            trace.script.push_back(TraceStep::ret(i % 7));
            ticks += i % 300 + i % 7;
            ++calls;
        }
    }
    const Bytes file = traceBytes(trace);
    ASSERT_GT(file.size(), 600000u);
    Outcome o = convertBytes(file);
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(count(o.xml, "<methodEntry "), calls);
    EXPECT_EQ(count(o.xml, "<methodExit "), calls);
    const std::string last = testsupport::eventTimeText(1767225598, ticks, trace.clockFrequency);
    EXPECT_NE(o.xml.find("<methodExit threadIdRef=\"1\" time=\"" + last + "\" methodIdRef=\"" +
                         std::to_string(lastFunction) + "\" classIdRef=\"" + (lastFunction == 3 ? "2" : "1") +
                         "\" ticket=\"" + std::to_string(2 * calls - 1) + "\" overhead=\"0\"/>\n<methodCount"),
              std::string::npos)
        << o.xml.substr(o.xml.size() - 600);
    EXPECT_NE(o.xml.find("<traceEnd traceIdRef=\"1\" time=\"" + last + "\"/>"), std::string::npos);
}

}  // namespace
