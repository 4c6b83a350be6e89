// The converter's event decoding over bytes in memory, and its time text
// as a string: forms that only the tests use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qvtrace.hpp"

namespace testsupport {

// Checks the event section `bytes` (which a trace file would hold at file
// offset `sectionOffset`) as the conversion does, keeping in
// `conversion.events` each event that the check passes (those before a
// failure too).
void decodeTraceEvents(qvdump::Conversion& conversion, const uint8_t* bytes, size_t length, uint32_t sectionOffset);

// qvdump::EventTimeFormat's text of `ticks`.
std::string eventTimeText(int64_t startTime, uint64_t ticks, int64_t frequency);

}  // namespace testsupport
