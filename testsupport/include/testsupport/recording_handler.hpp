// A host event handler that records every notification instead of
// printing it (header only: the tests that use it link the model library).
#pragma once

#include <string>
#include <vector>

#include "tghandler.hpp"

namespace testsupport {

class RecordingHandler : public tgTraceMonitorEventHandler {
public:
    struct Notification {
        std::string kind;  // "beginFlush", "endFlush", "endTrace", "warning", "error"
        std::string text;  // the message, or "events size" for an end of flush
    };

    bool handleBeginFlush(const tgBeginFlushEvent&) const override { return note("beginFlush", ""); }
    bool handleEndFlush(const tgEndFlushEvent& e) const override {
        return note("endFlush", std::to_string(e.numberOfEvents()) + " " + std::to_string(e.traceFileSize()));
    }
    bool handleEndTrace(const tgEndTraceEvent&) const override { return note("endTrace", ""); }
    bool handleWarningCondition(const tgWarningConditionEvent& e) const override {
        return note("warning", e.message());
    }
    bool handleErrorCondition(const tgErrorConditionEvent& e) const override { return note("error", e.message()); }

    mutable std::vector<Notification> notifications;

private:
    bool note(const char* kind, std::string text) const {
        notifications.push_back({kind, std::move(text)});
        return true;
    }
};

}  // namespace testsupport
