// The trace options that the host chooses for one trace (buffer size,
// call-depth limits per thread, switches for the hooks and the writer) and
// their persistence in the profile "Kestrix", application
// "traceGeneratorOptions".
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform {
class ProfileStore;
}

// Booleans of the options are 32-bit values kept as read from the profile:
// any value other than 0 is on.
using TBoolean = uint32_t;

class tgMaxCallDepthTableRow {
public:
    tgMaxCallDepthTableRow() = default;  // both 0
    tgMaxCallDepthTableRow(uint32_t maxCallDepth, uint32_t threadNumber)
        : _maxCallDepth(maxCallDepth), _threadNumber(threadNumber) {}

    uint32_t maxCallDepth() const { return _maxCallDepth; }
    uint32_t threadNumber() const { return _threadNumber; }  // 1-based; the key

    // Reads the row of a thread (1 to 255): true when the profile holds it.
    // A value that is not a depth of 0 to 64 is an invalid parameter.
    bool loadFromProfile(uint32_t theThreadNumber);
    void writeToProfile() const;
    static void deleteFromProfile(uint32_t theThreadNumber);
    // "maxCallDepth" followed by the thread number in decimal.
    static std::string keyName(uint32_t theThreadNumber);

private:
    uint32_t _maxCallDepth = 0;
    uint32_t _threadNumber = 0;
};

class tgMaxCallDepthTable {
public:
    static constexpr uint32_t kDefaultMaxCallDepth = 32;
    static constexpr uint32_t kDefaultMaxThreadNumber = 16;
    static constexpr uint32_t kMaxAllowedThreadNumber = 255;
    static constexpr uint32_t kMaxAllowedCallDepth = 64;
    static uint32_t maxAllowedThreadNumber() { return kMaxAllowedThreadNumber; }
    static uint32_t maxAllowedCallDepth() { return kMaxAllowedCallDepth; }

    tgMaxCallDepthTable() = default;

    // The largest of the default depth and every row's depth.
    uint32_t maxCallDepth() const;
    // The depth of a thread (1 to 255, asserted): its row's or the default.
    uint32_t maxCallDepth(uint32_t theThreadNumber) const;
    uint32_t maxThreadNumber() const { return _maxThreadNumber; }
    uint32_t defaultMaxCallDepth() const { return _defaultMaxCallDepth; }
    // 1 to 255 (asserted).
    void setMaxThreadNumber(uint32_t theMaxThreadNumber);
    // At most 64 (asserted).
    void setDefaultMaxCallDepth(uint32_t theMaxCallDepth);

    // Rows keyed by thread number (1 to 255, depth at most 64, asserted); a
    // row replaces the one of its thread.
    void addOrReplace(const tgMaxCallDepthTableRow& row);
    void remove(uint32_t theThreadNumber) { _rows.erase(theThreadNumber); }
    void removeAll() { _rows.clear(); }
    uint32_t numberOfElements() const { return static_cast<uint32_t>(_rows.size()); }
    const std::map<uint32_t, tgMaxCallDepthTableRow>& rows() const { return _rows; }

    // Reads the table; every value is checked before the table changes (an
    // invalid parameter otherwise).
    void loadFromProfile();
    void writeToProfile() const;
    static void deleteFromProfile();
    static void deleteAllTableRowsFromProfile();
    void deleteCurrentTableRowsFromProfile() const;

private:
    friend class tgTraceOptions;
    std::map<uint32_t, tgMaxCallDepthTableRow> _rows;
    uint32_t _defaultMaxCallDepth = kDefaultMaxCallDepth;
    uint32_t _maxThreadNumber = kDefaultMaxThreadNumber;
};

class tgTraceOptions {
public:
    static constexpr TBoolean kDefaultCheckForStackUnwind = 1;
    static constexpr uint32_t kDefaultNumberOfBufferSegments = 16;
    static constexpr uint32_t kDefaultNumberOfTimeoutSeconds = 0;
    static constexpr uint32_t kMinNumberOfBufferSegments = 1;
    static constexpr uint32_t kMaxNumberOfBufferSegments = 256;
    static constexpr uint32_t kSizeOfTraceEventBufferSegment = 65536;
    // Bytes of one timed call or return event in the buffer.
    static constexpr uint32_t kSizeOfTimedCallReturnEvent = 28;

    static const char* const kProfileName;      // "Kestrix"
    static const char* const kApplicationName;  // "traceGeneratorOptions"
    static const char* const kKeyNumberOfBufferSegments;
    static const char* const kKeyCheckForStackUnwind;
    static const char* const kKeyStartWithTracingOff;
    static const char* const kKeySaveOnlySummaryData;
    static const char* const kKeyNumberOfTimeoutSeconds;
    static const char* const kKeyTimestampEvents;
    static const char* const kKeyTraceCobolParagraphs;
    static const char* const kKeyTraceFileAccessFunctions;
    static const char* const kKeyWrapBuffer;
    static const char* const kKeyMaxThreadNumber;
    static const char* const kKeyDefaultMaxCallDepth;
    static const char* const kKeyMaxCallDepth;

    // The defaults, then the profile when loadFromProfile is true.
    explicit tgTraceOptions(bool loadFromProfile = false);

    // Reads every key the profile holds.  Every value is checked first
    // (segments 1 to 256, threads 1 to 255, depths up to 64, the other
    // values not negative and within 32 bits); a value out of range or not
    // a number raises IInvalidParameter and leaves the options unchanged.
    void loadFromProfile();
    // IAccessError when the profile cannot be written.
    void writeToProfile() const;
    static void deleteFromProfile();
    // The nine option fields to their defaults (the call-depth table stays).
    void setToDefaultValues();
    // The options dump (the call-depth table is not dumped).
    void dump() const;

    TBoolean checkForStackUnwind() const { return _checkForStackUnwind; }
    uint32_t numberOfBufferSegments() const { return _numberOfBufferSegments; }
    uint32_t numberOfTimeoutSeconds() const { return _numberOfTimeoutSeconds; }
    const tgMaxCallDepthTable& maxCallDepthTable() const { return _maxCallDepthTable; }
    tgMaxCallDepthTable& maxCallDepthTable() { return _maxCallDepthTable; }
    TBoolean saveOnlySummaryData() const { return _saveOnlySummaryData; }
    TBoolean startWithTracingOff() const { return _startWithTracingOff; }
    TBoolean timestampEvents() const { return _timestampEvents; }
    TBoolean traceCobolParagraphs() const { return _traceCobolParagraphs; }
    TBoolean traceFileAccessFunctions() const { return _traceFileAccessFunctions; }
    TBoolean wrapBuffer() const { return _wrapBuffer; }

    // Segments x 65536.
    uint32_t bufferSize() const { return _numberOfBufferSegments * kSizeOfTraceEventBufferSegment; }
    uint32_t maxThreadNumber() const { return _maxCallDepthTable.maxThreadNumber(); }
    uint32_t maxCallDepth() const { return _maxCallDepthTable.maxCallDepth(); }
    uint32_t maxCallDepth(uint32_t theThreadNumber) const { return _maxCallDepthTable.maxCallDepth(theThreadNumber); }

    void setCheckForStackUnwind(TBoolean value) { _checkForStackUnwind = value; }
    // 1 to 256 (asserted).
    void setNumberOfBufferSegments(uint32_t theNumberOfBufferSegments);
    void setNumberOfTimeoutSeconds(uint32_t value) { _numberOfTimeoutSeconds = value; }
    void setMaxCallDepthTable(const tgMaxCallDepthTable& table) { _maxCallDepthTable = table; }
    void setSaveOnlySummaryData(TBoolean value) { _saveOnlySummaryData = value; }
    void setStartWithTracingOff(TBoolean value) { _startWithTracingOff = value; }
    void setTimestampEvents(TBoolean value) { _timestampEvents = value; }
    void setTraceCobolParagraphs(TBoolean value) { _traceCobolParagraphs = value; }
    void setTraceFileAccessFunctions(TBoolean value) { _traceFileAccessFunctions = value; }
    void setWrapBuffer(TBoolean value) { _wrapBuffer = value; }

    // The approximate number of timed call or return events that fit.
    static uint32_t numberOfTimedCallReturnEvents(uint32_t segments) {
        return static_cast<uint32_t>(uint64_t{segments} * kSizeOfTraceEventBufferSegment / kSizeOfTimedCallReturnEvent);
    }
    static uint32_t bufferSizeRequiredForCalibration() { return 128 * kSizeOfTimedCallReturnEvent; }

    // The store of the profile "Kestrix" (its default application is
    // kApplicationName).
    static platform::ProfileStore& getProfile();

private:
    TBoolean _checkForStackUnwind = kDefaultCheckForStackUnwind;
    uint32_t _numberOfBufferSegments = kDefaultNumberOfBufferSegments;
    uint32_t _numberOfTimeoutSeconds = kDefaultNumberOfTimeoutSeconds;
    tgMaxCallDepthTable _maxCallDepthTable;
    TBoolean _saveOnlySummaryData = 0;
    TBoolean _startWithTracingOff = 0;
    TBoolean _timestampEvents = 1;
    TBoolean _traceCobolParagraphs = 0;
    TBoolean _traceFileAccessFunctions = 0;
    TBoolean _wrapBuffer = 0;
};
