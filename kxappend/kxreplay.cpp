// The replay of one logical trace file: its events, read through an event
// cursor, feed the summary data on a clock that runs on from file to file,
// and the ids in its raw event records are renumbered in place.
#include <algorithm>
#include <memory>

#include "kxappend.hpp"
#include "kxcursor.hpp"
#include "kxevent.hpp"
#include "kxevtcodec.hpp"
#include "kxevtflt.hpp"
#include "kxprogress.hpp"
#include "kxtrcfil.hpp"

namespace kxappend {

namespace {

// Advances the clock by delta ticks but stops at INT64_MAX instead of overflowing: with clock at
// INT64_MAX-5, a delta of 3 gives INT64_MAX-2, and any delta of 5 or more gives INT64_MAX.
int64_t addTicks(int64_t clock, uint64_t delta) {
    const uint64_t room = static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(clock);
    return delta >= room ? INT64_MAX : clock + static_cast<int64_t>(delta);
}

// Decodes the record at offset in lenient mode. It returns false when offset lies at or past the
// end of the section, so no subspan is taken out of range, and false on any codec status but kOk.
bool decodeAt(const std::vector<uint8_t>& section, uint32_t offset, bool timed, kxEventRecord& record) {
    if (offset >= section.size()) return false;
    return kxEventCodec::decode(std::span<const uint8_t>(section).subspan(offset), timed, record,
                                kxEventCodec::Reading::kLenient) == kxEventCodec::Status::kOk;
}

// Formats in uppercase hex with a 0x prefix (0x1A2B). Sixteen chars hold the prefix, eight digits
// and the terminator.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

// Id 0 always stays 0, and an id the map lacks keeps its own value, so only the ids listed in the
// map change.
uint16_t IdMap::translate(uint16_t id) const {
    if (id == 0) return 0;
    auto found = _map.find(id);
    return found == _map.end() ? id : found->second;
}

// Rewrites the id inside the raw record at offset. Every codec result other than patched or
// does-not-fit is reported as kNoRecord, the same as an offset past the end.
PatchOutcome patchRecordId(std::vector<uint8_t>& section, uint32_t offset, bool timed, uint16_t newId) {
    if (offset >= section.size()) return PatchOutcome::kNoRecord;
    switch (kxEventCodec::patchId(std::span<uint8_t>(section).subspan(offset), timed, newId)) {
        case kxEventCodec::PatchResult::kPatched: return PatchOutcome::kPatched;
        case kxEventCodec::PatchResult::kIdDoesNotFit: return PatchOutcome::kDoesNotFit;
        default: return PatchOutcome::kNoRecord;
    }
}

namespace {

// The replay of one file's event section.
class FileReplay {
public:
    FileReplay(kxTraceFile& theTraceFile, EventBuffer& buffer, ReplayState& state, const IdMap& functions,
               const IdMap& userEvents, const kxFunctionSet& mergedFunctions, uint32_t fileNumber)
        : _file(theTraceFile),
          _buffer(buffer),
          _state(state),
          _functions(functions),
          _userEvents(userEvents),
          _mergedFunctions(mergedFunctions),
          _fileNumber(fileNumber),
          _timed(theTraceFile.getInfoSection().getTimestamps()) {}

    uint32_t run() {
        const uint32_t wanted = _file.getNumberOfEvents();
        // The section must be read before placeLeadingSwitch, which decodes its first record. The
        // count check, the tail check and programEnd follow the walk, in that order.
        readSection();
        placeLeadingSwitch();
        uint32_t tail = 0;
        const uint32_t count = replayCountedEvents(tail);
        // A file whose cursor yields fewer counted events than its header states is treated as
        // damaged.
        if (count != wanted) {
            refuseDamaged(_fileNumber, "its events end after " + std::to_string(count) + " of its " +
                                           std::to_string(wanted) + " events");
        }
        checkTail(tail, wanted);
        // Calls still open at the end of the file return there.
        _state.feed.programEnd(_state.clock);
        return count;
    }

private:
    // The raw section, read whole.
    void readSection() {
        const uint32_t length = _file.getEventSectionLength();
        // The buffer is sized to the recorded length and zero-filled. An empty section skips the
        // read; a short read counts as damage.
        _buffer.bytes.assign(length, 0);
        if (length > 0 && _file.getEventSection(_buffer.bytes.data(), length) != length) {
            refuseDamaged(_fileNumber, "its event section ends before its recorded length");
        }
    }

    // Records before the file's first switch run on thread 1: the joined
    // stream is put back there unless the file switches first.
    void placeLeadingSwitch() {
        kxEventRecord first;
        // Example: the previous file left the joined stream on thread 3 and this file opens with a
        // call, so leadingSwitch is true. It is also true when the first record does not decode or
        // the section is empty.
        _buffer.leadingSwitch = _state.thread != 1 && !(decodeAt(_buffer.bytes, 0, _timed, first) &&
                                                        first.kind == kxEventRecord::kThreadSwitch);
        // The file itself starts on thread 1, whatever the joined stream was on.
        _state.thread = 1;
    }

    void renumber(uint32_t offset, uint16_t newId, const char* what) {
        switch (patchRecordId(_buffer.bytes, offset, _timed, newId)) {
            case PatchOutcome::kPatched: return;
            case PatchOutcome::kDoesNotFit:
                // The record's short form has no room for the larger id, so it cannot be patched
                // in place.
                refuse("Trace file #" + std::to_string(_fileNumber) + " has a " + what + " event record at offset " +
                           std::to_string(offset),
                       {"whose new id " + hex(newId) + " does not fit its short form."});
            case PatchOutcome::kNoRecord:
                refuseDamaged(_fileNumber,
                              "an event record at offset " + std::to_string(offset) + " cannot be renumbered");
        }
    }

    // The raw record at offset must be the one the cursor delivered.
    void requireRecord(bool located) const {
        if (!located) refuseDamaged(_fileNumber, "its events cannot be located in its event section");
    }

    void replayCall(const kxFunctionCallEvent& call, const kxEventRecord* record, uint32_t offset) {
        // Checking the kind and id ties the raw offset to the event the cursor delivered, so the
        // patch lands on the right record.
        requireRecord(record != nullptr && record->kind == kxEventRecord::kFunctionCall &&
                      record->id == call.functionId());
        const uint16_t id = _functions.translate(call.functionId());
        // The record is patched only when the id really changes.
        if (id != call.functionId()) renumber(offset, id, "call");
        // The clock advances before the feed is called, so each event is stamped with the clock
        // after its own delta.
        _state.clock = addTicks(_state.clock, call.deltaTime());
        _state.feed.functionCall(id, static_cast<uint32_t>(call.threadNumber()), _state.clock);
        // Looked up by the new id, because the merged table is keyed by renumbered ids. The
        // function's trace unit is then marked as having events.
        auto function = _mergedFunctions.find(id);
        if (function == _mergedFunctions.end()) {
            refuseDamaged(_fileNumber, "it calls function " + std::to_string(id) + ", which it does not list");
        }
        _state.modulesWithEvents.setBit(function->second.getModuleId().traceUnitId());
    }

    void replayReturn(const kxFunctionReturnEvent& ret, const kxEventRecord* record) {
        requireRecord(record != nullptr && record->kind == kxEventRecord::kFunctionReturn);
        _state.clock = addTicks(_state.clock, ret.deltaTime());
        _state.feed.functionReturn(static_cast<uint32_t>(ret.threadNumber()), _state.clock);
    }

    void replayUserEvent(const kxUserEvent& user, const kxEventRecord* record, uint32_t offset) {
        requireRecord(record != nullptr && record->kind == kxEventRecord::kUserEvent);
        // Translates the raw record's id, which is the one that gets patched.
        const uint16_t id = _userEvents.translate(record->id);
        if (id != record->id) renumber(offset, id, "user");
        _state.clock = addTicks(_state.clock, user.deltaTime());
        _state.feed.userEvent(id, static_cast<uint32_t>(user.threadNumber()), _state.clock);
    }

    // One event the cursor delivered at offset; returns whether it counts.
    bool replayEvent(kxTraceEvent* event, uint32_t offset) {
        kxEventRecord decoded;
        // If decoding fails, record is null, and requireRecord refuses any counted kind. Other
        // event kinds return false and leave the clock alone.
        const kxEventRecord* record = decodeAt(_buffer.bytes, offset, _timed, decoded) ? &decoded : nullptr;
        switch (event->eventType()) {
            case kxTraceEvent::FunctionCall:
                replayCall(*static_cast<kxFunctionCallEvent*>(event), record, offset);
                return true;
            case kxTraceEvent::FunctionReturn:
                replayReturn(*static_cast<kxFunctionReturnEvent*>(event), record);
                return true;
            case kxTraceEvent::UserEvent:
                replayUserEvent(*static_cast<kxUserEvent*>(event), record, offset);
                return true;
            default: return false;
        }
    }

    // The counted events, through the cursor; tail becomes the offset after
    // the last record the cursor took.  Returns the count.
    uint32_t replayCountedEvents(uint32_t& tail) {
        std::unique_ptr<kxEventFilter> baseFilter(_file.createBaseEventFilter());
        kxEventFilter filter(*baseFilter);
        uint32_t count = 0;
        kxTraceEventCursor cursor(_file, filter);
        // The section's absolute position in the file, so progress is reported as a file position.
        const uint64_t before = uint64_t{_file.getLogicalStart()} + _file.getEventSectionOffset();
        for (bool valid = cursor.setToFirst(); valid; valid = cursor.setToNext()) {
            const uint32_t offset = _file.getEventOffset();
            // If the cursor delivers nothing, tail stays 0 and checkTail reads the whole section.
            tail = _file.getNextEventOffset();
            // Holds at count 0, 65536, 131072 and so on. Uncounted events leave count unchanged,
            // so each of them also reports while count rests on such a value.
            if (_state.progress != nullptr && (count & 0xFFFF) == 0) _state.progress->update(before + tail);
            if (replayEvent(cursor.event(), offset)) ++count;
        }
        // The thread the file ended on, never below 1, is passed on to the next file.
        _state.thread = static_cast<uint32_t>(std::max(cursor.threadNumber(), 1));
        return count;
    }

    // After the last counted event only thread records and flush markers.
    void checkTail(uint32_t tail, uint32_t wanted) {
        const int32_t maxThread = _file.getInfoSection().getMaxThreadNumber();
        // Tail is clamped to the buffer so the subspan stays in range.
        kxEventRecordReader rest(
            std::span<const uint8_t>(_buffer.bytes).subspan(std::min<size_t>(tail, _buffer.bytes.size())), _timed,
            kxEventCodec::Reading::kLenient);
        kxEventRecord record;
        while (rest.next(record)) {
            if (record.kind == kxEventRecord::kThreadSwitch) {
                // A negative highest thread number is treated as 0, so every switch above 0 is
                // refused.
                if (record.threadNumber() > static_cast<uint32_t>(std::max(maxThread, 0))) {
                    refuseDamaged(_fileNumber, "it switches to a thread above its highest thread number");
                }
                // The last switch decides the thread the next file's replay starts from.
                _state.thread = record.threadNumber();
            } else if (record.kind != kxEventRecord::kThreadCreate && record.kind != kxEventRecord::kFlushMarker) {
                refuseDamaged(_fileNumber, "it holds event records past its " + std::to_string(wanted) + " events");
            }
        }
        if (!rest.atEnd()) refuseDamaged(_fileNumber, "its event section ends inside a record");
    }

    kxTraceFile& _file;
    EventBuffer& _buffer;
    // Clock, thread, feed, progress and module bits, shared by files replayed one after another,
    // so the clock runs on across files.
    ReplayState& _state;
    const IdMap& _functions;
    const IdMap& _userEvents;
    const kxFunctionSet& _mergedFunctions;
    const uint32_t _fileNumber;
    const bool _timed;
};

}  // namespace

uint32_t replayEvents(kxTraceFile& theTraceFile, EventBuffer& buffer, ReplayState& state, const IdMap& functions,
                      const IdMap& userEvents, const kxFunctionSet& mergedFunctions, uint32_t fileNumber) {
    // Each file gets its own FileReplay. Only buffer and state outlive the call.
    return FileReplay(theTraceFile, buffer, state, functions, userEvents, mergedFunctions, fileNumber).run();
}

}  // namespace kxappend
