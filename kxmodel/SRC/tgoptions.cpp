// The trace options and their persistence in the profile.
#include "tgoptions.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "kxdebug.hpp"
#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "platform/exception.hpp"
#include "platform/profile.hpp"

// Every key below lives in the kApplicationName section of the kProfileName profile, and
// tgTraceOptions::deleteFromProfile removes that whole section at once.
const char* const tgTraceOptions::kProfileName = "Kestrix";
const char* const tgTraceOptions::kApplicationName = "traceGeneratorOptions";
// Key names are stored as written here; each per-thread call-depth key is kKeyMaxCallDepth
// followed by the decimal thread number.
const char* const tgTraceOptions::kKeyNumberOfBufferSegments = "numberOfBufferSegments";
const char* const tgTraceOptions::kKeyCheckForStackUnwind = "checkForStackUnwind";
const char* const tgTraceOptions::kKeyStartWithTracingOff = "startWithTracingOff";
const char* const tgTraceOptions::kKeySaveOnlySummaryData = "saveOnlySummaryData";
const char* const tgTraceOptions::kKeyNumberOfTimeoutSeconds = "numberOfTimeoutSeconds";
const char* const tgTraceOptions::kKeyTimestampEvents = "timestampEvents";
const char* const tgTraceOptions::kKeyTraceCobolParagraphs = "traceCobolParagraphs";
const char* const tgTraceOptions::kKeyTraceFileAccessFunctions = "traceFileAccessFunctions";
const char* const tgTraceOptions::kKeyWrapBuffer = "wrapBuffer";
const char* const tgTraceOptions::kKeyMaxThreadNumber = "maxThreadNumber";
const char* const tgTraceOptions::kKeyDefaultMaxCallDepth = "defaultMaxCallDepth";
const char* const tgTraceOptions::kKeyMaxCallDepth = "maxCallDepth";

namespace {

// Every access in this file goes through the store that tgTraceOptions::getProfile opens by
// kProfileName.
platform::ProfileStore& profile() { return tgTraceOptions::getProfile(); }
const std::string kApplication = tgTraceOptions::kApplicationName;

// One value of the profile, read and checked against its range.
struct CheckedValue {
    // present stays false when the key is absent, so callers keep their current value; value is
    // meaningful only when present is true.
    bool present = false;
    uint32_t value = 0;
};

// A missing key is not an error and yields present false. A key that is present but does not read
// as an integer, or lies outside low..high inclusive, throws a recoverable IInvalidParameter
// naming the key, the value found and the allowed range. For example, maxThreadNumber stored as 0
// against low 1 throws with the shown value "0". The range test is done on the 64-bit value, so
// the cast to uint32_t happens only after it passes.
CheckedValue readChecked(const std::string& key, uint32_t low, uint32_t high) {
    CheckedValue result;
    if (!profile().containsKey(kApplication, key)) return result;
    const std::optional<int64_t> value = profile().readInteger(kApplication, key);
    if (!value || *value < low || *value > high) {
        const std::string shown = value ? kxIntegerMath::asDecimalString(*value) : std::string("not a number");
        const std::string allowed = kxIntegerMath::asDecimalString(low) + " to " + kxIntegerMath::asDecimalString(high);
        KX_THROW(IInvalidParameter(kxMessage(kMessageInvalidProfileValue, key, shown, allowed).messageText(),
                                   kMessageInvalidProfileValue, IException::recoverable));
    }
    result.present = true;
    result.value = static_cast<uint32_t>(*value);
    return result;
}

// The containsKey test keeps deleteKey from being called for a key that was never written, such as
// a thread row that was never set.
void deleteKeyWhenPresent(const std::string& key) {
    if (profile().containsKey(kApplication, key)) profile().deleteKey(kApplication, key);
}

// Writes through the store; a failure names the profile.
template <class Action>
void writing(Action action) {
    // Only IAccessError is translated, into a new recoverable IAccessError whose message names
    // kProfileName and carries the store's text; any other exception passes through unchanged.
    try {
        action();
    } catch (const IAccessError& e) {
        KX_THROW(
            IAccessError(kxMessage(kMessageProfileNotWritten, tgTraceOptions::kProfileName, e.text()).messageText(),
                         kMessageProfileNotWritten, IException::recoverable));
    }
}

// The call-depth values of the profile, all checked.
struct CheckedTable {
    // Absent header values leave the table's current values untouched, and rows holds only the
    // thread numbers whose key was present.
    CheckedValue maxThreadNumber;
    CheckedValue defaultMaxCallDepth;
    std::vector<tgMaxCallDepthTableRow> rows;
};

// Everything is read into a separate structure, so a range error in any key throws before the
// caller has changed anything. The row loop runs up to the profile's maxThreadNumber when present,
// otherwise up to the caller's current value: with maxThreadNumber 3 stored and keys maxCallDepth1
// and maxCallDepth5, only the row for thread 1 is read.
CheckedTable readCheckedTable(uint32_t currentMaxThreadNumber) {
    CheckedTable table;
    table.maxThreadNumber =
        readChecked(tgTraceOptions::kKeyMaxThreadNumber, 1, tgMaxCallDepthTable::kMaxAllowedThreadNumber);
    table.defaultMaxCallDepth =
        readChecked(tgTraceOptions::kKeyDefaultMaxCallDepth, 0, tgMaxCallDepthTable::kMaxAllowedCallDepth);
    const uint32_t threads = table.maxThreadNumber.present ? table.maxThreadNumber.value : currentMaxThreadNumber;
    for (uint32_t t = 1; t <= threads; ++t) {
        const CheckedValue depth =
            readChecked(tgMaxCallDepthTableRow::keyName(t), 0, tgMaxCallDepthTable::kMaxAllowedCallDepth);
        if (depth.present) table.rows.emplace_back(depth.value, t);
    }
    return table;
}

}  // namespace

// ---- tgMaxCallDepthTableRow ----------------------------------------------

std::string tgMaxCallDepthTableRow::keyName(uint32_t theThreadNumber) {
    // Thread 12 gives maxCallDepth12; there is no padding, so the key depends only on the decimal
    // digits.
    return std::string(tgTraceOptions::kKeyMaxCallDepth) + kxIntegerMath::asDecimalString(theThreadNumber);
}

// Returns false and leaves the row unchanged when the key is absent; a present but out-of-range
// value throws from readChecked.
bool tgMaxCallDepthTableRow::loadFromProfile(uint32_t theThreadNumber) {
    KX_ASSERT_PARAMETER(theThreadNumber >= 1 && theThreadNumber <= tgMaxCallDepthTable::kMaxAllowedThreadNumber);
    const CheckedValue depth = readChecked(keyName(theThreadNumber), 0, tgMaxCallDepthTable::kMaxAllowedCallDepth);
    if (!depth.present) return false;
    _maxCallDepth = depth.value;
    _threadNumber = theThreadNumber;
    return true;
}

// Writes only this row's key, which is formed from _threadNumber, so the thread number must
// already be set.
void tgMaxCallDepthTableRow::writeToProfile() const {
    writing([&] { profile().writeInteger(kApplication, keyName(_threadNumber), _maxCallDepth); });
}

void tgMaxCallDepthTableRow::deleteFromProfile(uint32_t theThreadNumber) {
    writing([&] { deleteKeyWhenPresent(keyName(theThreadNumber)); });
}

// ---- tgMaxCallDepthTable --------------------------------------------------

uint32_t tgMaxCallDepthTable::maxCallDepth() const {
    // Starts from the default, so the result is never below it: default 10 with rows of depth 4
    // and 25 gives 25, and with no rows gives 10.
    uint32_t depth = _defaultMaxCallDepth;
    for (const auto& entry : _rows) depth = std::max(depth, entry.second.maxCallDepth());
    return depth;
}

// A row overrides the default in both directions, so a row of depth 4 returns 4 even when the
// default is 10.
uint32_t tgMaxCallDepthTable::maxCallDepth(uint32_t theThreadNumber) const {
    KX_ASSERT_PARAMETER(theThreadNumber >= 1 && theThreadNumber <= kMaxAllowedThreadNumber);
    auto row = _rows.find(theThreadNumber);
    return row != _rows.end() ? row->second.maxCallDepth() : _defaultMaxCallDepth;
}

void tgMaxCallDepthTable::setMaxThreadNumber(uint32_t theMaxThreadNumber) {
    KX_ASSERT_PARAMETER(theMaxThreadNumber >= 1 && theMaxThreadNumber <= kMaxAllowedThreadNumber);
    _maxThreadNumber = theMaxThreadNumber;
}

void tgMaxCallDepthTable::setDefaultMaxCallDepth(uint32_t theMaxCallDepth) {
    KX_ASSERT_PARAMETER(theMaxCallDepth <= kMaxAllowedCallDepth);
    _defaultMaxCallDepth = theMaxCallDepth;
}

// A row for a thread number already in the table replaces the old one.
void tgMaxCallDepthTable::addOrReplace(const tgMaxCallDepthTableRow& row) {
    const uint32_t theThreadNumber = row.threadNumber();
    const uint32_t theMaxCallDepth = row.maxCallDepth();
    KX_ASSERT_PARAMETER(theThreadNumber >= 1 && theThreadNumber <= kMaxAllowedThreadNumber);
    KX_ASSERT_PARAMETER(theMaxCallDepth <= kMaxAllowedCallDepth);
    _rows[theThreadNumber] = row;
}

// Header values absent from the profile keep their current values, but the rows are always
// replaced, so a profile with no row keys leaves the table without rows.
void tgMaxCallDepthTable::loadFromProfile() {
    const CheckedTable checked = readCheckedTable(_maxThreadNumber);
    if (checked.maxThreadNumber.present) _maxThreadNumber = checked.maxThreadNumber.value;
    if (checked.defaultMaxCallDepth.present) _defaultMaxCallDepth = checked.defaultMaxCallDepth.value;
    _rows.clear();
    for (const tgMaxCallDepthTableRow& row : checked.rows) _rows[row.threadNumber()] = row;
}

// The two header keys are written first, in their own block. Row keys for every allowed thread
// number are then deleted before the current rows are written, so rows removed from the table, or
// left from a larger maxThreadNumber, do not survive in the profile.
void tgMaxCallDepthTable::writeToProfile() const {
    writing([&] {
        profile().writeInteger(kApplication, tgTraceOptions::kKeyMaxThreadNumber, _maxThreadNumber);
        profile().writeInteger(kApplication, tgTraceOptions::kKeyDefaultMaxCallDepth, _defaultMaxCallDepth);
    });
    deleteAllTableRowsFromProfile();
    for (const auto& entry : _rows) entry.second.writeToProfile();
}

// Removes the rows first and then the two header keys; keys that are absent are skipped.
void tgMaxCallDepthTable::deleteFromProfile() {
    deleteAllTableRowsFromProfile();
    writing([] {
        deleteKeyWhenPresent(tgTraceOptions::kKeyMaxThreadNumber);
        deleteKeyWhenPresent(tgTraceOptions::kKeyDefaultMaxCallDepth);
    });
}

// Covers every allowed thread number, not just up to _maxThreadNumber as
// deleteCurrentTableRowsFromProfile does.
void tgMaxCallDepthTable::deleteAllTableRowsFromProfile() {
    for (uint32_t t = 1; t <= kMaxAllowedThreadNumber; ++t) tgMaxCallDepthTableRow::deleteFromProfile(t);
}

void tgMaxCallDepthTable::deleteCurrentTableRowsFromProfile() const {
    for (uint32_t t = 1; t <= _maxThreadNumber; ++t) tgMaxCallDepthTableRow::deleteFromProfile(t);
}

// ---- tgTraceOptions -------------------------------------------------------

tgTraceOptions::tgTraceOptions(bool load) {
    // Defaults are set first, so any key missing from the profile keeps its default value after
    // loading.
    setToDefaultValues();
    if (load) loadFromProfile();
}

platform::ProfileStore& tgTraceOptions::getProfile() { return platform::profileStore(kProfileName); }

void tgTraceOptions::setNumberOfBufferSegments(uint32_t theNumberOfBufferSegments) {
    // Two checks: the segment count range, then, after storing the count, that the resulting
    // buffer size is still at least the size calibration requires.
    KX_ASSERT_PARAMETER(theNumberOfBufferSegments >= kMinNumberOfBufferSegments &&
                        theNumberOfBufferSegments <= kMaxNumberOfBufferSegments);
    _numberOfBufferSegments = theNumberOfBufferSegments;
    KX_ASSERT_PARAMETER(bufferSize() >= bufferSizeRequiredForCalibration());
}

// Resets only the scalar options; the call-depth table is not touched here.
void tgTraceOptions::setToDefaultValues() {
    _checkForStackUnwind = kDefaultCheckForStackUnwind;
    _numberOfBufferSegments = kDefaultNumberOfBufferSegments;
    _numberOfTimeoutSeconds = kDefaultNumberOfTimeoutSeconds;
    _saveOnlySummaryData = 0;
    _startWithTracingOff = 0;
    _timestampEvents = 1;
    _traceCobolParagraphs = 0;
    _traceFileAccessFunctions = 0;
    _wrapBuffer = 0;
}

void tgTraceOptions::loadFromProfile() {
    // Upper bound that accepts any 32-bit value, so the flag keys below fail only when they are
    // not integers or are negative.
    const uint32_t kAny = 0xFFFFFFFFu;
    // Every value is read and checked before anything changes.
    const CheckedValue segments =
        readChecked(kKeyNumberOfBufferSegments, kMinNumberOfBufferSegments, kMaxNumberOfBufferSegments);
    const CheckedValue unwind = readChecked(kKeyCheckForStackUnwind, 0, kAny);
    const CheckedValue tracingOff = readChecked(kKeyStartWithTracingOff, 0, kAny);
    const CheckedValue summaryOnly = readChecked(kKeySaveOnlySummaryData, 0, kAny);
    const CheckedValue timeout = readChecked(kKeyNumberOfTimeoutSeconds, 0, kAny);
    const CheckedValue timestamps = readChecked(kKeyTimestampEvents, 0, kAny);
    const CheckedValue paragraphs = readChecked(kKeyTraceCobolParagraphs, 0, kAny);
    const CheckedValue fileAccess = readChecked(kKeyTraceFileAccessFunctions, 0, kAny);
    const CheckedValue wrap = readChecked(kKeyWrapBuffer, 0, kAny);
    const CheckedTable table = readCheckedTable(_maxCallDepthTable._maxThreadNumber);

    // The segment count is applied first, so if its buffer-size check fails nothing else has been
    // changed yet.
    if (segments.present) setNumberOfBufferSegments(segments.value);
    if (unwind.present) _checkForStackUnwind = unwind.value;
    if (tracingOff.present) _startWithTracingOff = tracingOff.value;
    if (summaryOnly.present) _saveOnlySummaryData = summaryOnly.value;
    if (timeout.present) _numberOfTimeoutSeconds = timeout.value;
    // Timestamps are stored as 0 or 1 (a stored 7 becomes 1); the other flags keep the raw value
    // read.
    if (timestamps.present) _timestampEvents = timestamps.value != 0 ? 1 : 0;
    if (paragraphs.present) _traceCobolParagraphs = paragraphs.value;
    if (fileAccess.present) _traceFileAccessFunctions = fileAccess.value;
    if (wrap.present) _wrapBuffer = wrap.value;
    tgMaxCallDepthTable& t = _maxCallDepthTable;
    // The table fields are set directly rather than through its setters, since readCheckedTable
    // already range-checked them; its rows are replaced as in
    // tgMaxCallDepthTable::loadFromProfile.
    if (table.maxThreadNumber.present) t._maxThreadNumber = table.maxThreadNumber.value;
    if (table.defaultMaxCallDepth.present) t._defaultMaxCallDepth = table.defaultMaxCallDepth.value;
    t._rows.clear();
    for (const tgMaxCallDepthTableRow& row : table.rows) t._rows[row.threadNumber()] = row;
}

void tgTraceOptions::writeToProfile() const {
    // All scalar keys are written in one block; if it throws, the call-depth table is not written.
    writing([&] {
        platform::ProfileStore& p = profile();
        p.writeInteger(kApplication, kKeyNumberOfBufferSegments, _numberOfBufferSegments);
        p.writeInteger(kApplication, kKeyCheckForStackUnwind, _checkForStackUnwind);
        p.writeInteger(kApplication, kKeyStartWithTracingOff, _startWithTracingOff);
        p.writeInteger(kApplication, kKeySaveOnlySummaryData, _saveOnlySummaryData);
        p.writeInteger(kApplication, kKeyNumberOfTimeoutSeconds, _numberOfTimeoutSeconds);
        p.writeInteger(kApplication, kKeyTimestampEvents, _timestampEvents);
        p.writeInteger(kApplication, kKeyTraceCobolParagraphs, _traceCobolParagraphs);
        p.writeInteger(kApplication, kKeyTraceFileAccessFunctions, _traceFileAccessFunctions);
        p.writeInteger(kApplication, kKeyWrapBuffer, _wrapBuffer);
    });
    _maxCallDepthTable.writeToProfile();
}

void tgTraceOptions::deleteFromProfile() {
    // Deleting the whole section also removes the call-depth table's keys.
    writing([] {
        if (profile().containsApplication(kApplication)) profile().deleteApplication(kApplication);
    });
}

void tgTraceOptions::dump() const {
    kxDebug::writeBox("Tracing Options");
    auto number = [](uint32_t value) { return kxIntegerMath::asDecimalString(value); };
    // Only the scalar options are shown; the call-depth table is not part of this dump.
    std::string text = "Number of 64 KB buffer segments: " + number(_numberOfBufferSegments) +
                       "\n(corresponding buffer size: " + kxIntegerMath::asFormattedString(bufferSize()) +
                       " bytes)\n(approximate number of timed call/return events: " +
                       kxIntegerMath::asFormattedString(numberOfTimedCallReturnEvents(_numberOfBufferSegments)) + ")\n";
    text += "Check for stack unwind: " + number(_checkForStackUnwind) + "\n";
    text += "Start with tracing off: " + number(_startWithTracingOff) + "\n";
    text += "Save only summary data: " + number(_saveOnlySummaryData) + "\n";
    text += "Number of timeout seconds: " + number(_numberOfTimeoutSeconds) + "\n";
    text += "Timestamp events: " + number(_timestampEvents) + "\n";
    text += "Trace COBOL paragraphs: " + number(_traceCobolParagraphs) + "\n";
    text += "Trace file accesses: " + number(_traceFileAccessFunctions) + "\n";
    text += "Wrap buffer: " + number(_wrapBuffer) + "\n\n";
    kxDebug::write(text);
}
