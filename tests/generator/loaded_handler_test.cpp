// The host's event handler: default texts and overriding one notification.
#include <gtest/gtest.h>

#include <sstream>

#include "tghandler.hpp"

namespace {

// Raises each of the five events once in a fixed order, and the default handlers answer true to
// each.
void raiseAll(const tgTraceMonitorEventHandler& handler) {
    EXPECT_TRUE(handler.handleBeginFlush(tgBeginFlushEvent()));
    // The 120 events and 950 bytes reappear in the end-of-flush line.
    EXPECT_TRUE(handler.handleEndFlush(tgEndFlushEvent(120, 950)));
    EXPECT_TRUE(handler.handleWarningCondition(tgWarningConditionEvent("careful")));
    EXPECT_TRUE(handler.handleErrorCondition(tgErrorConditionEvent("broken")));
    EXPECT_TRUE(handler.handleEndTrace(tgEndTraceEvent()));
}

// The lines follow the order in which raiseAll raises the events.
const char kDefaultTexts[] =
    "Flushing the buffer...\n"
    "Number of events: 120     Trace file size: 950 bytes\n"
    "Generating events...\n"
    "careful\n"
    "broken\n"
    "Trace complete.\n";

TEST(LoadedHandler, DefaultTextsGoToTheStream) {
    std::ostringstream out;
    tgTraceMonitorEventHandler handler(out);
    raiseAll(handler);
    EXPECT_EQ(out.str(), kDefaultTexts);
}

class ErrorsElsewhere : public tgTraceMonitorEventHandler {
public:
    explicit ErrorsElsewhere(std::ostream& out) : tgTraceMonitorEventHandler(out) {}
    // Collects the message instead of writing it to the stream, and answers false.
    bool handleErrorCondition(const tgErrorConditionEvent& event) const override {
        errors += event.message();
        return false;
    }
    mutable std::string errors;
};

TEST(LoadedHandler, OverridingOneKeepsTheOtherDefaults) {
    std::ostringstream out;
    ErrorsElsewhere handler(out);
    handler.handleBeginFlush(tgBeginFlushEvent());
    handler.handleEndFlush(tgEndFlushEvent(120, 950));
    handler.handleWarningCondition(tgWarningConditionEvent("careful"));
    EXPECT_FALSE(handler.handleErrorCondition(tgErrorConditionEvent("broken")));
    handler.handleEndTrace(tgEndTraceEvent());
    EXPECT_EQ(handler.errors, "broken");
    std::string expected = kDefaultTexts;
    // 7 is the length of "broken\n", so only that line drops out of the expected text.
    expected.erase(expected.find("broken\n"), 7);
    EXPECT_EQ(out.str(), expected);
}

}  // namespace
