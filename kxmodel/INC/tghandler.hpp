// The host's event handler: how the trace monitor tells the host about
// progress and problems.  The default operations print to a stream
// (standard output unless the host names another one); a host derives
// from the class and overrides any of them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

class kxMessage;

class tgBeginFlushEvent {
public:
    virtual ~tgBeginFlushEvent();
};

class tgEndFlushEvent {
public:
    tgEndFlushEvent(uint32_t numberOfEvents, uint32_t traceFileSize)
        : _numberOfEvents(numberOfEvents), _traceFileSize(traceFileSize) {}
    virtual ~tgEndFlushEvent();
    uint32_t numberOfEvents() const { return _numberOfEvents; }
    uint32_t traceFileSize() const { return _traceFileSize; }

private:
    uint32_t _numberOfEvents;
    uint32_t _traceFileSize;  // bytes
};

class tgEndTraceEvent {
public:
    virtual ~tgEndTraceEvent();
};

class tgWarningConditionEvent {
public:
    // A text of no message of the catalogue (its number reads 0).
    explicit tgWarningConditionEvent(std::string message) : _message(std::move(message)), _messageId(0) {}
    // A message of the catalogue: its text, and its number for a host that
    // adds to some of them.
    explicit tgWarningConditionEvent(const kxMessage& message);
    virtual ~tgWarningConditionEvent();
    const std::string& message() const { return _message; }
    uint32_t messageId() const { return _messageId; }

private:
    std::string _message;
    uint32_t _messageId;
};

class tgErrorConditionEvent {
public:
    // The same two forms as a warning's.
    explicit tgErrorConditionEvent(std::string message) : _message(std::move(message)), _messageId(0) {}
    explicit tgErrorConditionEvent(const kxMessage& message);
    virtual ~tgErrorConditionEvent();
    const std::string& message() const { return _message; }
    uint32_t messageId() const { return _messageId; }

private:
    std::string _message;
    uint32_t _messageId;
};

class tgTraceMonitorEventHandler {
public:
    // The defaults write to standard output.
    tgTraceMonitorEventHandler();
    // The defaults write to `output`, which must outlive the handler.
    explicit tgTraceMonitorEventHandler(std::ostream& output);
    virtual ~tgTraceMonitorEventHandler();

    // Every default returns true; the monitor ignores the result.
    virtual bool handleBeginFlush(const tgBeginFlushEvent& event) const;
    virtual bool handleEndFlush(const tgEndFlushEvent& event) const;
    virtual bool handleEndTrace(const tgEndTraceEvent& event) const;
    virtual bool handleWarningCondition(const tgWarningConditionEvent& event) const;
    virtual bool handleErrorCondition(const tgErrorConditionEvent& event) const;

protected:
    std::ostream& output() const { return *_output; }

private:
    std::ostream* _output;
};
