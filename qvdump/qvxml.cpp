// The TPTP profiler document, the start time of the trace and the machine's
// services.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "kxprogress.hpp"
#include "kxclock.hpp"
#include "kxintmath.hpp"
#include "platform/local_time.hpp"
#include "qvtrace.hpp"

namespace qvdump {

namespace {
const char kNodeId[] = "VSK System";
const char kAgentName[] = "VSK Profiling Agent";

// The document's characters, gathered in blocks that go to the stream whole.
class Output {
public:
    // Keeps a reference to the stream, so the stream must outlive the Output. The destructor
    // writes the last partial block, which is why the document is complete only once the Output is
    // destroyed.
    explicit Output(std::ostream& out) : _out(out) {}
    ~Output() { flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Room for n more characters.
    char* reserve(size_t n) {
        // Flushes when fewer than n bytes remain, so the returned pointer has n bytes of room
        // whenever n is at most kSize. Callers write there and then pass the new end to commit.
        if (kSize - _used < n) flush();
        return _buffer + _used;
    }
    // Sets the used length from the end the caller wrote to. That end must lie in the room that
    // the last reserve returned, with no other use of the Output in between.
    void commit(char* end) { _used = static_cast<size_t>(end - _buffer); }
    void append(const char* text, size_t n) {
        // A text longer than the whole block does not go through it. The pending block is written
        // first, so the characters keep their order.
        if (n > kSize) {
            flush();
            _out.write(text, static_cast<std::streamsize>(n));
            return;
        }
        char* at = reserve(n);
        std::memcpy(at, text, n);
        commit(at + n);
    }
    template <size_t N>
    void literal(const char (&text)[N]) {
        // N counts the literal's terminating zero, which is not written: "/>\n" has N 4 and
        // appends 3 characters.
        append(text, N - 1);
    }
    void append(const std::string& text) { append(text.data(), text.size()); }
    void number(int64_t value) {
        // 24 bytes hold any int64_t in decimal, which is at most 19 digits and a minus sign, so
        // to_chars has enough room.
        char* at = reserve(24);
        commit(std::to_chars(at, at + 24, value).ptr);
    }
    void flush() {
        if (_used > 0) _out.write(_buffer, static_cast<std::streamsize>(_used));
        _used = 0;
    }

private:
    static constexpr size_t kSize = size_t{64} * 1024;
    std::ostream& _out;
    char _buffer[kSize];
    size_t _used = 0;
};

// One element on one line: <name a="v" .../>.
class Element {
public:
    // Writes "<name" at once. The attributes follow through the chained calls, and the destructor
    // closes the element with "/>\n" when the temporary dies at the end of the full expression.
    Element(Output& out, const char* name) : _out(out) {
        _out.literal("<");
        _out.append(name, std::strlen(name));
    }
    Element& text(const char* name, const std::string& value) {
        attribute(name);
        // Only the value is escaped. The attribute name is appended as it stands.
        _out.append(xmlAttributeValue(value));
        _out.literal("\"");
        return *this;
    }
    // A value of digits, signs and points only, which needs no escaping.
    Element& plain(const char* name, const char* value, size_t length) {
        attribute(name);
        // The value is copied without escaping; the only caller passes the text of
        // EventTimeFormat.
        _out.append(value, length);
        _out.literal("\"");
        return *this;
    }
    Element& number(const char* name, int64_t value) {
        attribute(name);
        _out.number(value);
        _out.literal("\"");
        return *this;
    }
    ~Element() { _out.literal("/>\n"); }

private:
    void attribute(const char* name) {
        _out.literal(" ");
        _out.append(name, std::strlen(name));
        _out.literal("=\"");
    }
    Output& _out;
};

std::string trimmed(const std::string& text) {
    // Removes spaces only, not other blanks. An empty text, or one of spaces alone, gives "". For
    // example, "  ab " has first 2 and last 3, giving substr(2, 2) = "ab".
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void writeClassDefinition(const Conversion& c, CompileUnitRecord& unit, Output& out, uint32_t thread) {
    // A unit's definition and all its methods are written once per thread, just before the first
    // entry into one of its methods on that thread. The bitset's 128 positions cover thread
    // numbers up to 127.
    if (unit.definitionWritten[thread]) return;
    unit.definitionWritten[thread] = true;
    auto module = c.moduleNames.find(static_cast<uint16_t>(unit.moduleId));
    // A module id without a name gives an empty module part, so the class name becomes "/"
    // followed by the short name.
    std::string moduleName = module == c.moduleNames.end() ? std::string() : trimmed(module->second);
    Element(out, "classDef")
        .number("threadIdRef", thread)
        .text("name", moduleName + "/" + unit.shortName)
        .text("sourceName", unit.sourceName)
        .number("classId", unit.id)
        .text("objIdRef", "0")
        .text("time", "0");
    // Every method of the unit is defined here, not only the one that was entered.
    for (const MethodRecord* method : unit.methods)
        Element(out, "methodDef")
            .text("name", method->name)
            .number("methodId", method->id)
            .number("classIdRef", unit.id);
}

// A missing method or compile unit gives class id 0 in the event elements.
int32_t unitId(const MethodRecord* method) { return method && method->compileUnit ? method->compileUnit->id : 0; }

// Pieces of an element written straight into the output's block.
template <size_t N>
char* put(char* at, const char (&text)[N]) {
    std::memcpy(at, text, N - 1);
    return at + N - 1;
}
// A number of the events' elements: most are short (threads, depths, ids),
// and those of one or two digits are written without a conversion.
char* putDecimal(char* at, uint32_t value) {
    if (value < 10) {
        *at = static_cast<char>('0' + value);
        return at + 1;
    }
    if (value < 100) {
        // Values up to 99 come straight from kDigitPairs: 42 copies the two characters at offset
        // 84, which are "42".
        std::memcpy(at, kDigitPairs + size_t{2} * value, 2);
        return at + 2;
    }
    // The end at + 10 is enough, since a uint32_t has at most 10 decimal digits.
    return std::to_chars(at, at + 10, value).ptr;
}
char* putDecimal(char* at, int32_t value) {
    if (value >= 0) return putDecimal(at, static_cast<uint32_t>(value));
    // A negative value needs up to 11 characters: the sign and 10 digits.
    return std::to_chars(at, at + 11, value).ptr;
}

// The elements of the events, written as the events come.
class EventWriter : public EventSink {
public:
    // The time formatter is built once from the conversion's start time and clock frequency, so
    // both must be set before the writer is made.
    EventWriter(Conversion& c, Output& out, const std::string& start)
        : _c(c), _out(out), _time(c.startTime, c.clockFrequency), _start(start) {}

    void event(const TraceEventRecord& event) override {
        // Every event, of any kind, moves the last time, which the closing elements use.
        _lastTicks = event.time;
        _anyEvent = true;
        switch (event.kind) {
            case EventKind::kMethodEntry: {
                // Only entries write the class definition; exits write none.
                if (event.method->compileUnit) writeClassDefinition(_c, *event.method->compileUnit, _out, event.thread);
                // The element is built in one reservation of kMaxMethodElement bytes and committed
                // at its end. Nothing between the reserve and the commit may use the Output.
                char* at = methodElement(put(_out.reserve(kMaxMethodElement), "<methodEntry threadIdRef=\""), event);
                at = put(at, "\" stackDepth=\"");
                at = putDecimal(at, event.stackDepth);
                _out.commit(put(at, "\"/>\n"));
                break;
            }
            case EventKind::kMethodExit: {
                char* at = methodElement(put(_out.reserve(kMaxMethodElement), "<methodExit threadIdRef=\""), event);
                // An exit carries no stack depth, and its overhead is always written as 0.
                _out.commit(put(at, "\" overhead=\"0\"/>\n"));
                break;
            }
            case EventKind::kThreadStart: {
                // The time goes into a local buffer first and is then passed as a plain value,
                // since the formatter writes no character that needs escaping.
                char time[EventTimeFormat::kMaxLength];
                Element(_out, "threadStart")
                    .number("threadId", event.thread)
                    .text("threadName", "Thread " + kxIntegerMath::asDecimalString(uint32_t(event.thread)))
                    .plain("time", time, static_cast<size_t>(_time.write(time, event.time) - time));
                break;
            }
        }
    }

    // The time of the last event, or the start when there was none.
    std::string last() {
        // With no events at all, the last time is the start text with its nine zero decimals.
        if (!_anyEvent) return _start;
        char time[EventTimeFormat::kMaxLength];
        return std::string(time, _time.write(time, _lastTicks));
    }

private:
    // Enough for the longest element of a method: its names, five numbers
    // of up to 20 characters and the time.
    static constexpr size_t kMaxMethodElement = 256;

    // The attributes that a method's entry and exit both begin with, from
    // the thread's number on, written at `at`; returns their end (inside
    // the last value).
    char* methodElement(char* at, const TraceEventRecord& event) {
        // The caller has reserved kMaxMethodElement bytes. The thread, the time (at most
        // kMaxLength), the two ids, the ticket and the fixed texts fit in that room.
        at = putDecimal(at, uint32_t{event.thread});
        at = put(at, "\" time=\"");
        at = _time.write(at, event.time);
        at = put(at, "\" methodIdRef=\"");
        at = putDecimal(at, uint32_t{event.method->id});
        at = put(at, "\" classIdRef=\"");
        at = putDecimal(at, unitId(event.method));
        at = put(at, "\" ticket=\"");
        return putDecimal(at, event.ticket);
    }

    Conversion& _c;
    Output& _out;
    EventTimeFormat _time;
    std::string _start;
    uint64_t _lastTicks = 0;
    bool _anyEvent = false;
};
}  // namespace

void writeTraceXml(Conversion& c, std::ostream& stream) {
    // The agent id is the host's current calendar time at writing, not a value from the trace.
    const std::string agentId = kxIntegerMath::asDecimalString(c.host.now());
    // Written in the same form as event times: a start time of 1000 gives "1000.000000000".
    const std::string start = kxIntegerMath::asDecimalString(c.startTime) + ".000000000";
    // Out is destroyed at the end of the function, after "</TRACE>" is appended, and that flushes
    // the last block. The events writer is declared later, so it dies first.
    Output out(stream);

    out.literal("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TRACE>\n");
    Element(out, "node")
        .text("nodeId", kNodeId)
        .text("hostname", c.hostName.empty() ? kNodeId : c.hostName)
        .text("time", start);
    Element(out, "processCreate")
        .text("processId", c.traceFileName)
        .text("name", c.traceFileName)
        .text("nodeIdRef", kNodeId)
        .text("time", start);
    Element(out, "agentCreate")
        .text("agentId", agentId)
        .text("processIdRef", c.traceFileName)
        .text("agentName", c.sessionName.empty() ? kAgentName : c.sessionName)
        .text("agentType", "Profiler")
        .text("time", start);
    Element(out, "traceStart")
        .text("traceId", "1")
        .text("language", "C/C++")
        .text("agentIdRef", agentId)
        .text("time", start);

    // The events kept in the conversion, or those of the section that the
    // conversion checked, decoded once more.
    EventWriter events(c, out, start);
    // Events kept in the conversion are written first, then those decoded once more from the
    // section. The single writer keeps the time of whichever event came last.
    for (const TraceEventRecord& event : c.events) events.event(event);
    replayTraceEvents(c, events);
    const std::string last = events.last();
    // Threads end in the reverse of their start order, all at the time of the last event.
    for (auto thread = c.startedThreads.rbegin(); thread != c.startedThreads.rend(); ++thread)
        Element(out, "threadEnd").number("threadIdRef", *thread).text("time", last);
    // One count per method, in the order the methods were created.
    for (const MethodRecord& method : c.methods)
        Element(out, "methodCount").number("methodIdRef", method.id).number("count", method.totalCalls);
    Element(out, "traceEnd").text("traceIdRef", "1").text("time", last);
    Element(out, "agentDestroy").text("agentIdRef", agentId).text("time", last);
    out.literal("</TRACE>\n");
}

// ---------------------------------------------------------------------------
// Start time

namespace {
// Stops at the first character that is not a digit: "1a" gives 1, and a leading non-digit gives 0.
int digits(const char* text, size_t count) {
    int value = 0;
    for (size_t i = 0; i < count && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
    return value;
}
}  // namespace

int64_t traceStartTime(const char date[8], const char time[8], const Host& host) {
    std::tm local{};
    // The time is read as HH?MM?SS; the characters at positions 2 and 5 are skipped without
    // checks.
    local.tm_hour = digits(time, 2);
    local.tm_min = digits(time + 3, 2);
    local.tm_sec = digits(time + 6, 2);
    // tm_mon counts months from 0.
    local.tm_mon = digits(date, 2) - 1;
    if (date[2] == '/') {  // MM/DD/YY
        local.tm_mday = digits(date + 3, 2);
        int year = digits(date + 6, 2);
        // Two-digit years below 70 fall in 2000 to 2069, the others in 1970 to 1999. "05" gives
        // tm_year 105, and "85" gives 85.
        local.tm_year = (year < 70 ? 2000 + year : 1900 + year) - 1900;
    } else {  // MMDDYYYY
        local.tm_mday = digits(date + 2, 2);
        local.tm_year = digits(date + 4, 4) - 1900;
    }
    // A value of -1 leaves it to the conversion to decide whether daylight saving time applies.
    local.tm_isdst = -1;
    return host.localToCalendar(local);
}

// ---------------------------------------------------------------------------
// The machine

int64_t Host::now() const { return platform::calendarTimeNow(); }

int64_t Host::performanceFrequency() const {
    // The result is whatever getFrequency leaves in the variable, which starts at 0.
    TTickCount frequency = 0;
    kxClock::getFrequency(frequency);
    return frequency;
}

int64_t Host::localToCalendar(std::tm local) const {
    int64_t calendar;
    platform::calendarTimeOfLocal(local, calendar);  // -1 when there is none
    return calendar;
}

bool Host::showsProgress() const { return kxProgress::shouldShow(); }

Host& systemHost() {
    // One Host for the process, built on first use.
    static Host host;
    return host;
}

}  // namespace qvdump
