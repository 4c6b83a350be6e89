// The converter's own model of one trace file: the input, the records that
// the section readers build, the events of the decoder, and the failure that
// ends a conversion.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kxprogress.hpp"
#include "kxtrcfmt.hpp"
#include "qvdump.hpp"

namespace qvdump {

// Ends the conversion: the message (written to standard output) and status 1.
struct ConversionFailure {
    std::string message;
};
[[noreturn]] void fail(std::string message);

// Random access to the bytes of the trace file.
class TraceInput {
public:
    virtual ~TraceInput() = default;
    virtual uint64_t size() const = 0;
    // Positions the input; false when the position cannot be reached.
    virtual bool seek(uint64_t position) = 0;
    // Reads up to `count` bytes at the position; returns how many arrived.
    virtual size_t read(uint8_t* buffer, size_t count) = 0;
};

// A trace file opened for binary reading.
class FileInput : public TraceInput {
public:
    ~FileInput() override;
    // False when the file cannot be opened.
    bool open(const std::string& name);
    uint64_t size() const override { return _size; }
    bool seek(uint64_t position) override;
    size_t read(uint8_t* buffer, size_t count) override;

private:
    std::FILE* _file = nullptr;
    uint64_t _size = 0;
};

struct MethodRecord;

struct CompileUnitRecord {
    int32_t id = 0;
    int32_t moduleId = 0;
    std::string sourceName;
    std::string shortName;
    std::vector<MethodRecord*> methods;
    std::bitset<128> definitionWritten;  // by thread number
};

struct MethodRecord {
    uint16_t id = 0;
    CompileUnitRecord* compileUnit = nullptr;
    uint32_t totalCalls = 0;
    std::string name;  // as the trace holds it; escaped when written
};

enum class EventKind : uint8_t { kMethodEntry = 0, kMethodExit = 1, kThreadStart = 2 };

struct TraceEventRecord {
    EventKind kind;
    uint8_t thread;  // 1-based, at most 127
    uint32_t stackDepth;
    uint32_t ticket;
    MethodRecord* method;
    uint64_t time;  // program ticks since the first event
};

// The bytes of the event section, read from the input through a window of
// bounded size, so that a conversion's memory does not grow with the
// section.
class SectionBytes {
public:
    // Enough for any record: a data record holds up to 32 bytes.
    static constexpr size_t kLookahead = 32;

    // `length` bytes at `offset` of the input; a read that delivers fewer
    // bytes than the input promised ends the conversion with `shortRead`.
    SectionBytes(TraceInput& input, uint64_t offset, size_t length, const char* shortRead);

    size_t length() const { return _length; }
    // The bytes from `position` (below length()) on: at least kLookahead of
    // them, or all up to the end of the section.  Valid until the next call.
    std::span<const uint8_t> at(size_t position) {
        if (position >= _windowStart && position - _windowStart + kLookahead <= _windowLength) {
            return inWindow(position);
        }
        return moveWindow(position);
    }

private:
    std::span<const uint8_t> moveWindow(size_t position);
    // The window's bytes from `position` (inside the window) on.
    std::span<const uint8_t> inWindow(size_t position) const {
        return std::span<const uint8_t>(_window, _windowLength).subspan(position - _windowStart);
    }

    TraceInput* _input = nullptr;
    uint64_t _offset = 0;
    const char* _shortRead = "";
    std::vector<uint8_t> _buffer;
    const uint8_t* _window;
    size_t _length;
    size_t _windowStart = 0;
    size_t _windowLength;
};

// The fields of the information section that the converter uses.
struct TraceInfo {
    uint16_t numberOfModules = 0;
    uint16_t numberOfFunctions = 0;
    uint16_t maxThreadNumber = 0;
    int16_t timestamps = 0;
    int64_t ticksAtLastEvent = 0;
    uint32_t loggingOverhead = 0;
    uint32_t monitorCallOverhead = 0;
    uint16_t functionCallOverhead = 0;
    uint16_t functionReturnOverhead = 0;
    uint16_t userEventOverhead = 0;
    int64_t clockFrequency = 0;
};

// Everything one conversion builds; lives for the whole run.
struct Conversion {
    explicit Conversion(const Host& host) : host(host) {}

    const Host& host;
    std::ostream* err = nullptr;  // trace warnings

    std::string traceFileName;
    std::string hostName;
    std::string sessionName;

    uint16_t headerFlags = 0;
    bool haveInfo = false;
    TraceInfo info;
    bool timed = false;
    int64_t clockFrequency = 0;
    int64_t startTime = 0;

    std::map<uint16_t, std::string> moduleNames;
    std::map<uint16_t, std::string> functionNames;
    std::map<uint16_t, CompileUnitRecord*> compileUnits;
    std::deque<CompileUnitRecord> compileUnitStore;
    std::deque<MethodRecord> methods;                  // creation order
    std::unordered_map<uint16_t, size_t> methodIndex;  // id -> position in methods

    std::vector<TraceEventRecord> events;
    std::vector<uint8_t> startedThreads;

    // The event section of the input, checked and decoded once more while
    // the document is written (runConversion), instead of kept in `events`.
    TraceInput* eventInput = nullptr;
    uint32_t eventSectionOffset = 0;
    uint32_t eventSectionLength = 0;
    // The passes over the event section (the checks, the document),
    // reported on `err` as one walk of the section when the host shows
    // progress: two, or four when the checks take the full passes.
    std::unique_ptr<kxProgress> progress;
    unsigned progressPasses = 2;
    unsigned progressPassesDone = 0;

    MethodRecord& findOrAddMethod(uint16_t functionId, CompileUnitRecord* unit);
    CompileUnitRecord& addCompileUnit(int32_t id, int32_t moduleId, const std::string& sourceName);
};

// The command line, the checks and the section walk (one run of the program).
int runConversion(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, const Host& host,
                  TraceInput* input = nullptr, std::ostream* xml = nullptr);

// Section readers; each has the whole section in `bytes` (TINFO: the
// zero-filled information record).
void readInfoSection(Conversion& conversion, std::span<const uint8_t> bytes);
void readProcsSection(Conversion& conversion, std::span<const uint8_t> bytes);
void readCompileUnitSection(Conversion& conversion, std::span<const uint8_t> bytes);
void readSummarySection(Conversion& conversion, std::span<const uint8_t> bytes);
// One event of the document, as the decoder hands it on.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void event(const TraceEventRecord& event) = 0;
};
// Adds up and checks the event section, which the input holds at
// `sectionOffset`, and notes its threads and methods, keeping no events: the
// document is written from a later decoding of the section.  A sink, when
// given, sees each event as the check passes it.
void checkTraceEvents(Conversion& conversion, TraceInput& input, uint32_t sectionOffset, uint32_t length,
                      EventSink* sink = nullptr);
// Decodes the section that checkTraceEvents checked once more and hands its
// events on.
void replayTraceEvents(Conversion& conversion, EventSink& sink);

// Writes the document.
void writeTraceXml(Conversion& conversion, std::ostream& out);

// Texts.
std::string outputFileName(const std::string& traceFileName);
std::string shortName(const std::string& sourceName);
// A text of the trace (Windows-1252 bytes) as the UTF-8 of an attribute
// value: escaped, with the characters that XML 1.0 forbids replaced
// (kxXmlText).
std::string xmlAttributeValue(const std::string& bytes);
// The time of an event (seconds since the start time, nine decimals) for
// one start time and frequency, into a caller's buffer.  The text of the
// whole seconds is kept for the next time, which mostly falls in the same
// second.
class EventTimeFormat {
public:
    static constexpr size_t kMaxLength = 32;  // sign, 20 digits, point, 9 digits
    EventTimeFormat(int64_t startTime, int64_t frequency);
    // Writes the text at `out` (kMaxLength bytes); returns its end.
    char* write(char* out, uint64_t ticks);

private:
    // The ticks of the second that holds `ticks`, its text kept.
    void enterSecond(uint64_t ticks);

    int64_t _startTime;
    uint64_t _frequency;
    bool _fitsIn64Bits;            // remainder times 10^9 never overflows
    uint64_t _nanosecondsPerTick;  // when a tick is a whole number of them, else 0
    uint64_t _secondTicks = 0;     // the first tick of the kept second
    bool _haveSecond = false;
    char _second[kMaxLength] = {};  // its text, the point included
    size_t _secondLength = 0;
};
// "00" to "99", two characters each.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
int64_t traceStartTime(const char date[8], const char time[8], const Host& host);
std::string hexText(uint64_t value);  // "%lX"
std::string versionText(const kxTraceFileFormat::TVersionId& version);

}  // namespace qvdump
