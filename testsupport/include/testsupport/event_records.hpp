// Event records of the TRACE section as values: kxEventCodec's encoders
// writing into a record of their own, for the tests and fuzz targets that
// compare a record's bytes (the trace-file writer puts records straight into
// its block with kxEventCodec::encode...At).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kxevtcodec.hpp"

namespace testsupport {

// An encoded record: `length` bytes of `bytes`.
struct Encoded {
    std::array<uint8_t, kxEventCodec::kMaxRecordLength> bytes{};
    uint8_t length = 0;
    std::span<const uint8_t> span() const { return {bytes.data(), length}; }
};

// In an untimed trace no delta is written (the argument is ignored).
// Thread numbers are the stored byte: the thread less 1.
Encoded encodeFunctionCall(bool timed, uint16_t functionId, uint64_t delta = 0,
                           kxEventCodec::Form form = kxEventCodec::Form::kSmallest);
Encoded encodeFunctionReturn(bool timed, uint64_t delta = 0);
// Id 0 in the short form is a flush marker.
Encoded encodeUserEvent(bool timed, uint16_t userEventId, uint64_t delta = 0,
                        kxEventCodec::Form form = kxEventCodec::Form::kSmallest);
Encoded encodeThreadSwitch(uint8_t threadByte);
Encoded encodeThreadCreate(uint8_t threadByte, uint32_t stackPointer, uint32_t stackSize);
// From a record's kind, id, delta, thread fields and longForm flag.
Encoded encode(bool timed, const kxEventRecord& record);

}  // namespace testsupport
