/*
 * Runs qvdump's trace-event check over an in-memory buffer and keeps each event it reports in the
 * Conversion. Also formats event times as text.
 */
#include "testsupport/qvdump_events.hpp"

#include <algorithm>
#include <vector>

#include "testsupport/qvdump_input.hpp"

namespace testsupport {

namespace {

class KeptEvents : public qvdump::EventSink {
public:
    explicit KeptEvents(qvdump::Conversion& conversion) : _conversion(conversion) {}
    void event(const qvdump::TraceEventRecord& event) override { _conversion.events.push_back(event); }

private:
    qvdump::Conversion& _conversion;
};

}  // namespace

void decodeTraceEvents(qvdump::Conversion& conversion, const uint8_t* bytes, size_t length, uint32_t sectionOffset) {
    // Zero padding puts the event bytes at the offset the checker is given. For example, offset 16
    // with 8 bytes builds a 24-byte file with the events at bytes 16 to 23.
    std::vector<uint8_t> file(sectionOffset + length);
    std::copy(bytes, bytes + length, file.begin() + sectionOffset);
    MemoryInput input(file.data(), file.size());
    KeptEvents kept(conversion);
    qvdump::checkTraceEvents(conversion, input, sectionOffset, static_cast<uint32_t>(length), &kept);
    conversion.eventInput = nullptr;  // the input ends here
}

std::string eventTimeText(int64_t startTime, uint64_t ticks, int64_t frequency) {
    char text[qvdump::EventTimeFormat::kMaxLength];
    // write returns the number of characters it put in the buffer, which becomes the string
    // length.
    return std::string(text, qvdump::EventTimeFormat(startTime, frequency).write(text, ticks));
}

}  // namespace testsupport
