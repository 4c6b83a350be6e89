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

int64_t addTicks(int64_t clock, uint64_t delta) {
    const uint64_t room = static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(clock);
    return delta >= room ? INT64_MAX : clock + static_cast<int64_t>(delta);
}

bool decodeAt(const std::vector<uint8_t>& section, uint32_t offset, bool timed, kxEventRecord& record) {
    if (offset >= section.size()) return false;
    return kxEventCodec::decode(std::span<const uint8_t>(section).subspan(offset), timed, record,
                                kxEventCodec::Reading::kLenient) == kxEventCodec::Status::kOk;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

uint16_t IdMap::translate(uint16_t id) const {
    if (id == 0) return 0;
    auto found = _map.find(id);
    return found == _map.end() ? id : found->second;
}

uint16_t translateId(const std::vector<uint16_t>& oldIds, const std::vector<uint16_t>& newIds, uint32_t count,
                     uint16_t id) {
    if (id == 0) return 0;
    uint16_t result = id;
    const size_t n = std::min<size_t>({count, oldIds.size(), newIds.size()});
    for (size_t i = 0; i < n; ++i) {
        if (oldIds[i] == id) result = newIds[i];
    }
    return result;
}

PatchOutcome patchRecordId(std::vector<uint8_t>& section, uint32_t offset, bool timed, uint16_t newId) {
    if (offset >= section.size()) return PatchOutcome::kNoRecord;
    switch (kxEventCodec::patchId(std::span<uint8_t>(section).subspan(offset), timed, newId)) {
        case kxEventCodec::PatchResult::kPatched:
            return PatchOutcome::kPatched;
        case kxEventCodec::PatchResult::kIdDoesNotFit:
            return PatchOutcome::kDoesNotFit;
        default:
            return PatchOutcome::kNoRecord;
    }
}

uint32_t replayEvents(kxTraceFile& theTraceFile, EventBuffer& buffer, ReplayState& state, const IdMap& functions,
                      const IdMap& userEvents, const kxFunctionSet& mergedFunctions, uint32_t fileNumber) {
    const bool timed = theTraceFile.getInfoSection().getTimestamps();
    const uint32_t wanted = theTraceFile.getNumberOfEvents();
    const int32_t maxThread = theTraceFile.getInfoSection().getMaxThreadNumber();

    // The raw section, read whole.
    const uint32_t length = theTraceFile.getEventSectionLength();
    buffer.bytes.assign(length, 0);
    if (length > 0 && theTraceFile.getEventSection(buffer.bytes.data(), length) != length) {
        refuseDamaged(fileNumber, "its event section ends before its recorded length");
    }

    // Records before the file's first switch run on thread 1: the joined
    // stream is put back there unless the file switches first.
    kxEventRecord first;
    buffer.leadingSwitch = state.thread != 1 && !(decodeAt(buffer.bytes, 0, timed, first) &&
                                                  first.kind == kxEventRecord::kThreadSwitch);
    state.thread = 1;

    auto renumber = [&](uint32_t offset, uint16_t newId, const char* what) {
        switch (patchRecordId(buffer.bytes, offset, timed, newId)) {
            case PatchOutcome::kPatched:
                return;
            case PatchOutcome::kDoesNotFit:
                refuse("Trace file #" + std::to_string(fileNumber) + " has a " + what + " event record at offset " +
                           std::to_string(offset),
                       {"whose new id " + hex(newId) + " does not fit its short form."});
            case PatchOutcome::kNoRecord:
                refuseDamaged(fileNumber, "an event record at offset " + std::to_string(offset) +
                                              " cannot be renumbered");
        }
    };

    std::unique_ptr<kxEventFilter> baseFilter(theTraceFile.createBaseEventFilter());
    kxEventFilter filter(*baseFilter);
    uint32_t count = 0;
    uint32_t tail = 0;  // offset after the last record the cursor took
    {
        kxTraceEventCursor cursor(theTraceFile, filter);
        const uint64_t before = uint64_t{theTraceFile.getLogicalStart()} + theTraceFile.getEventSectionOffset();
        for (bool valid = cursor.setToFirst(); valid; valid = cursor.setToNext()) {
            kxTraceEvent* event = cursor.event();
            const uint32_t offset = theTraceFile.getEventOffset();
            tail = theTraceFile.getNextEventOffset();
            if (state.progress != nullptr && (count & 0xFFFF) == 0) state.progress->update(before + tail);
            kxEventRecord record;
            const bool decoded = decodeAt(buffer.bytes, offset, timed, record);
            switch (event->eventType()) {
                case kxTraceEvent::FunctionCall: {
                    auto* call = static_cast<kxFunctionCallEvent*>(event);
                    if (!decoded || record.kind != kxEventRecord::kFunctionCall || record.id != call->functionId()) {
                        refuseDamaged(fileNumber, "its events cannot be located in its event section");
                    }
                    ++count;
                    const uint16_t id = functions.translate(call->functionId());
                    if (id != call->functionId()) renumber(offset, id, "call");
                    state.clock = addTicks(state.clock, call->deltaTime());
                    state.feed.functionCall(id, static_cast<uint32_t>(call->threadNumber()), state.clock);
                    auto function = mergedFunctions.find(id);
                    if (function == mergedFunctions.end()) {
                        refuseDamaged(fileNumber, "it calls function " + std::to_string(id) + ", which it does not list");
                    }
                    state.modulesWithEvents.setBit(function->second.getModuleId().traceUnitId());
                    break;
                }
                case kxTraceEvent::FunctionReturn: {
                    auto* ret = static_cast<kxFunctionReturnEvent*>(event);
                    if (!decoded || record.kind != kxEventRecord::kFunctionReturn) {
                        refuseDamaged(fileNumber, "its events cannot be located in its event section");
                    }
                    ++count;
                    state.clock = addTicks(state.clock, ret->deltaTime());
                    state.feed.functionReturn(static_cast<uint32_t>(ret->threadNumber()), state.clock);
                    break;
                }
                case kxTraceEvent::UserEvent: {
                    auto* user = static_cast<kxUserEvent*>(event);
                    if (!decoded || record.kind != kxEventRecord::kUserEvent) {
                        refuseDamaged(fileNumber, "its events cannot be located in its event section");
                    }
                    ++count;
                    const uint16_t id = userEvents.translate(record.id);
                    if (id != record.id) renumber(offset, id, "user");
                    state.clock = addTicks(state.clock, user->deltaTime());
                    state.feed.userEvent(id, static_cast<uint32_t>(user->threadNumber()), state.clock);
                    break;
                }
                default:
                    break;
            }
        }
        state.thread = static_cast<uint32_t>(std::max(cursor.threadNumber(), 1));
    }
    if (count != wanted) {
        refuseDamaged(fileNumber, "its events end after " + std::to_string(count) + " of its " +
                                      std::to_string(wanted) + " events");
    }

    // After the last counted event only thread records and flush markers.
    kxEventRecordReader rest(std::span<const uint8_t>(buffer.bytes).subspan(std::min<size_t>(tail, length)), timed,
                             kxEventCodec::Reading::kLenient);
    kxEventRecord record;
    while (rest.next(record)) {
        if (record.kind == kxEventRecord::kThreadSwitch) {
            if (record.threadNumber() > static_cast<uint32_t>(std::max(maxThread, 0))) {
                refuseDamaged(fileNumber, "it switches to a thread above its highest thread number");
            }
            state.thread = record.threadNumber();
        } else if (record.kind != kxEventRecord::kThreadCreate && record.kind != kxEventRecord::kFlushMarker) {
            refuseDamaged(fileNumber, "it holds event records past its " + std::to_string(wanted) + " events");
        }
    }
    if (!rest.atEnd()) refuseDamaged(fileNumber, "its event section ends inside a record");

    // Calls still open at the end of the file return there.
    state.feed.programEnd(state.clock);
    return count;
}

}  // namespace kxappend
