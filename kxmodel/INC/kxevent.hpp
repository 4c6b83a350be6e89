// Trace events: what kxTraceFile::nextEvent decodes from the event section
// and an event cursor hands to its filter and its user.  Every event is
// made with new and belongs to whoever took it from nextEvent.
//
// new and delete of the events keep a small free list per thread, so that a
// walk that makes and deletes one event after the other reuses the same few
// blocks instead of asking the heap for each event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kxtrcfmt.hpp"

class kxFunction;
class kxTraceFile;

class kxTraceEvent {
public:
    enum EventType {
        FunctionCall = 0,
        FunctionReturn = 1,
        UserEvent = 2,
        ThreadSwitch = 3,
        ThreadCreate = 4,
        Error = 5,
        NoType = 6
    };

    explicit kxTraceEvent(EventType theType = NoType) : _eventType(theType) {}
    virtual ~kxTraceEvent();
    kxTraceEvent(const kxTraceEvent&) = delete;
    kxTraceEvent& operator=(const kxTraceEvent&) = delete;

    virtual bool isExternal() const = 0;
    virtual std::string toString() const = 0;
    virtual EventType eventType() const { return _eventType; }

    static void* operator new(std::size_t theSize);
    static void operator delete(void* theEvent, std::size_t theSize);

protected:
    EventType _eventType;
};

// An event read from a trace file.
class kxExternalTraceEvent : public kxTraceEvent {
public:
    using kxTraceEvent::kxTraceEvent;
    ~kxExternalTraceEvent() override;
    bool isExternal() const override { return true; }
};

// Calls, returns and user events: the counted events, with their ticks
// after the hook overheads (64 bits, as the records carry) and the thread
// that the cursor gives them.
class kxTimedExternalTraceEvent : public kxExternalTraceEvent {
public:
    kxTimedExternalTraceEvent(EventType theType, uint64_t theDeltaTime = 0)
        : kxExternalTraceEvent(theType), _deltaTime(theDeltaTime) {}
    ~kxTimedExternalTraceEvent() override;

    virtual uint64_t deltaTime() const { return _deltaTime; }
    virtual int32_t threadNumber() const { return _threadNumber; }
    virtual void setThreadNumber(int32_t theThreadNumber) { _threadNumber = theThreadNumber; }

protected:
    uint64_t _deltaTime = 0;
    int32_t _threadNumber = 0;
};

class kxFunctionCallEvent : public kxTimedExternalTraceEvent {
public:
    explicit kxFunctionCallEvent(const kxFunction& theFunction, uint64_t theDeltaTime = 0)
        : kxTimedExternalTraceEvent(FunctionCall, theDeltaTime), _function(theFunction) {}
    ~kxFunctionCallEvent() override;
    std::string toString() const override;

    const kxFunction& function() const { return _function; }
    kxTraceFileFormat::TShortFunctionId functionId() const;

private:
    const kxFunction& _function;
};

class kxFunctionReturnEvent : public kxTimedExternalTraceEvent {
public:
    explicit kxFunctionReturnEvent(const kxTraceFile& theTraceFile, uint64_t theDeltaTime = 0)
        : kxTimedExternalTraceEvent(FunctionReturn, theDeltaTime), _traceFile(theTraceFile) {}
    ~kxFunctionReturnEvent() override;
    // "RETURN from " and the name of the function with functionId(); an id
    // that the trace file lacks raises its not-found exception.
    std::string toString() const override;

    kxTraceFileFormat::TShortFunctionId functionId() const { return _functionId; }
    void setFunctionId(kxTraceFileFormat::TShortFunctionId theId) { _functionId = theId; }
    const kxFunction& function() const;

private:
    kxTraceFileFormat::TShortFunctionId _functionId = 0;
    const kxTraceFile& _traceFile;
};

class kxUserEvent : public kxTimedExternalTraceEvent {
public:
    explicit kxUserEvent(const std::string& theString, uint64_t theDeltaTime = 0)
        : kxTimedExternalTraceEvent(UserEvent, theDeltaTime), _string(theString) {}
    ~kxUserEvent() override;
    std::string toString() const override;
    const std::string& string() const { return _string; }

private:
    std::string _string;
};

class kxThreadSwitchEvent : public kxExternalTraceEvent {
public:
    explicit kxThreadSwitchEvent(int32_t theThreadNumber)
        : kxExternalTraceEvent(ThreadSwitch), _threadNumber(theThreadNumber) {}
    ~kxThreadSwitchEvent() override;
    std::string toString() const override;
    int32_t threadNumber() const { return _threadNumber; }

private:
    int32_t _threadNumber;
};

class kxThreadCreateEvent : public kxExternalTraceEvent {
public:
    explicit kxThreadCreateEvent(int32_t theThreadNumber)
        : kxExternalTraceEvent(ThreadCreate), _threadNumber(theThreadNumber) {}
    ~kxThreadCreateEvent() override;
    std::string toString() const override;
    int32_t threadNumber() const { return _threadNumber; }

private:
    int32_t _threadNumber;
};

class kxErrorEvent : public kxExternalTraceEvent {
public:
    explicit kxErrorEvent(const std::string& theMessage) : kxExternalTraceEvent(Error), _message(theMessage) {}
    ~kxErrorEvent() override;
    std::string toString() const override;
    const std::string& getMessage() const { return _message; }

private:
    std::string _message;
};
