// The event section's reader: its tables of the trace's functions, user
// events and threads, and the records other than short calls and returns.
#include "kxevents.hpp"

#include "kxtrcfil.hpp"

namespace kxexport {

EventSectionReader::EventSectionReader(kxTraceFile& theTrace)
    : _trace(theTrace),
      _timed(theTrace.getInfoSection().getTimestamps()),
      _start(uint64_t{theTrace.getLogicalStart()} + theTrace.getEventSectionOffset()),
      _length(theTrace.getEventSectionLength()),
      _events(theTrace.getNumberOfEvents()),
      _maxThread(std::clamp(theTrace.getInfoSection().getMaxThreadNumber(), 0, 256)) {
    const kxInfoSection& info = theTrace.getInfoSection();
    // The information section holds the overheads in 16 bits.
    _overheads[kCall] = static_cast<uint16_t>(info.getFunctionCallOverhead());
    _overheads[kReturn] = static_cast<uint16_t>(info.getFunctionReturnOverhead());
    _overheads[kUser] = static_cast<uint16_t>(info.getUserEventOverhead());
    const kxFunctionSet& functions = theTrace.getFunctionTable();
    _function.assign(size_t{UINT16_MAX} + 1, 0);
    for (const auto& [id, function] : functions) _function[id] = 1;
    _user.assign(1, 1);  // id 0 is an event without a text
    for (const auto& [id, element] : theTrace.getUserSection().getUserEventTable()) {
        if (id < 1 || id > 0xFFFF) continue;
        if (static_cast<size_t>(id) >= _user.size()) _user.resize(static_cast<size_t>(id) + 1, 0);
        _user[static_cast<size_t>(id)] = 1;
    }
}

EventSectionReader::~EventSectionReader() = default;

void EventSectionReader::start() {
    if (!_stream) _stream = _trace.getTraceFileStream();
    _stream->seek(static_cast<kxFileStream::Position>(_start));
    _depth.assign(static_cast<size_t>(_maxThread) + 1, 0);
    _read = 0;
}

// Any record through the codec, as the model's reader decodes it; a short
// call or return within the last bytes here.
EventSectionReader::Decoded EventSectionReader::decodeOther(const uint8_t* p, size_t available) const {
    const uint8_t b = p[0];
    const bool call = b < 0x80;
    if (_timed && (call || (b & 0xFC) == 0xF0)) {
        const size_t deltaAt = call ? 2 : 1;
        const size_t size = (call ? b >> 5 : b & 3) + 1u;
        if (available >= deltaAt + size) {
            return {call ? kCall : kReturn, static_cast<uint8_t>(deltaAt + size),
                    static_cast<uint16_t>(call ? (b & 0x1F) << 8 | p[1] : 0), 0,
                    platform::bytes::loadUN(p + deltaAt, size)};
        }
    }
    kxEventRecord r;
    if (kxEventCodec::decode({p, available}, _timed, r, kxEventCodec::Reading::kLenient) != kxEventCodec::Status::kOk) {
        return {kRefused, 0, 0, 0, 0};
    }
    static constexpr Record kRecords[] = {kCall, kReturn, kUser, kMarker, kSwitch, kOther};
    return {kRecords[r.kind], r.length, r.id, r.threadNumber(), r.delta};
}

const std::string& EventSectionReader::userText(uint16_t theId) const {
    static const std::string kNone;
    const auto& table = _trace.getUserSection().getUserEventTable();
    const auto found = table.find(theId);
    return found != table.end() ? found->second._userEvent : kNone;
}

}  // namespace kxexport
