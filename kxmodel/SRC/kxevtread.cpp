// The event section's reader: its tables of the trace's functions, user
// events and threads, the records other than short calls and returns, and
// the summary clock's overheads.
#include "kxevtread.hpp"

#include "kxsection.hpp"
#include "kxtrcfil.hpp"

int32_t kxEventSection::maxThread(const kxInfoSection& theInfo) {
    return std::clamp(theInfo.getMaxThreadNumber(), 0, kMaxThreads);
}

kxSummaryClock::kxSummaryClock(const kxInfoSection& theInfo) {
    // The information section holds the overheads in 16 bits.
    _callOverhead = static_cast<uint16_t>(theInfo.getFunctionCallOverhead());
    _returnOverhead = static_cast<uint16_t>(theInfo.getFunctionReturnOverhead());
    _userOverhead = static_cast<uint16_t>(theInfo.getUserEventOverhead());
}

kxEventSectionReader::kxEventSectionReader(kxTraceFile& theTrace)
    : _trace(theTrace),
      _timed(theTrace.getInfoSection().getTimestamps()),
      _start(uint64_t{theTrace.getLogicalStart()} + theTrace.getEventSectionOffset()),
      _length(theTrace.getEventSectionLength()),
      _events(theTrace.getNumberOfEvents()),
      _maxThread(kxEventSection::maxThread(theTrace.getInfoSection())),
      _clock(theTrace.getInfoSection()) {
    _function.assign(size_t{UINT16_MAX} + 1, 0);
    for (const auto& [id, function] : theTrace.getFunctionTable()) _function[id] = 1;
    _user.assign(1, 1);  // id 0 is an event without a text
    for (const auto& [id, element] : theTrace.getUserSection().getUserEventTable()) {
        if (id < 1 || id > 0xFFFF) continue;
        if (static_cast<size_t>(id) >= _user.size()) _user.resize(static_cast<size_t>(id) + 1, 0);
        _user[static_cast<size_t>(id)] = 1;
    }
}

kxEventSectionReader::~kxEventSectionReader() = default;

void kxEventSectionReader::start() {
    if (!_stream) _stream = _trace.getTraceFileStream();
    _stream->seek(static_cast<kxFileStream::Position>(_start));
    _depth.assign(static_cast<size_t>(_maxThread) + 1, 0);
    _read = 0;
    _counted = 0;
}

bool kxEventSectionReader::decodeOther(const uint8_t* p, size_t available, kxEventRecord& r) const {
    return kxEventCodec::decode({p, available}, _timed, r, kxEventCodec::Reading::kLenient) ==
           kxEventCodec::Status::kOk;
}

// In the cursor's order: the decoding raises for an id the table lacks,
// then the cursor stops for a thread beyond the highest and for a return
// without its call.
kxEventSectionReader::Step kxEventSectionReader::refuse(kxSectionEvent::Kind theKind, uint16_t theId) {
    if (theKind == kxSectionEvent::kCall && _function[theId] == 0) (void)_trace.indexedFunction(theId);
    if (theKind == kxSectionEvent::kUser) (void)_trace.userEventText(theId);
    return Step::kEnd;
}

const std::string& kxEventSectionReader::userText(uint16_t theId) const {
    static const std::string kNone;
    const auto& table = _trace.getUserSection().getUserEventTable();
    const auto found = table.find(theId);
    return found != table.end() ? found->second._userEvent : kNone;
}
