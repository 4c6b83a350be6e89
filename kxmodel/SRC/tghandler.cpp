/*
 * Defines the trace-monitor events and a handler that prints each one to an output stream, which
 * is standard output by default. Warning and error events keep only the formatted text and
 * resource id of their kxMessage, so they do not depend on the message object afterwards. Each
 * handle method writes one report, flushes it at once so progress appears while tracing runs, and
 * returns true.
 */
#include "tghandler.hpp"

#include <iostream>
#include <ostream>

#include "kxmessage.hpp"

tgBeginFlushEvent::~tgBeginFlushEvent() = default;
tgEndFlushEvent::~tgEndFlushEvent() = default;
tgEndTraceEvent::~tgEndTraceEvent() = default;
tgWarningConditionEvent::tgWarningConditionEvent(const kxMessage& message)
    : _message(message.asString()), _messageId(message.resourceId()) {}
tgWarningConditionEvent::~tgWarningConditionEvent() = default;
tgErrorConditionEvent::tgErrorConditionEvent(const kxMessage& message)
    : _message(message.asString()), _messageId(message.resourceId()) {}
tgErrorConditionEvent::~tgErrorConditionEvent() = default;

tgTraceMonitorEventHandler::tgTraceMonitorEventHandler() : _output(&std::cout) {}
// Only a pointer to the stream is kept, so the stream must outlive the handler.
tgTraceMonitorEventHandler::tgTraceMonitorEventHandler(std::ostream& output) : _output(&output) {}
tgTraceMonitorEventHandler::~tgTraceMonitorEventHandler() = default;

bool tgTraceMonitorEventHandler::handleBeginFlush(const tgBeginFlushEvent&) const {
    output() << "Flushing the buffer...\n";
    output().flush();
    return true;
}

bool tgTraceMonitorEventHandler::handleEndFlush(const tgEndFlushEvent& event) const {
    // The report ends by announcing that event generation resumes after the flush.
    output() << "Number of events: " << event.numberOfEvents() << "     Trace file size: " << event.traceFileSize()
             << " bytes\n"
             << "Generating events...\n";
    output().flush();
    return true;
}

bool tgTraceMonitorEventHandler::handleEndTrace(const tgEndTraceEvent&) const {
    output() << "Trace complete.\n";
    output().flush();
    return true;
}

bool tgTraceMonitorEventHandler::handleWarningCondition(const tgWarningConditionEvent& event) const {
    output() << event.message() << "\n";
    output().flush();
    return true;
}

bool tgTraceMonitorEventHandler::handleErrorCondition(const tgErrorConditionEvent& event) const {
    output() << event.message() << "\n";
    output().flush();
    return true;
}
