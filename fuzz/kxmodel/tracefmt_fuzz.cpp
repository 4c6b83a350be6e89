// Trace files are untrusted: the walk over logical trace files, the record
// readers and the event-record decoder must stay inside the bytes, make
// progress and agree with the encoder.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kxevtcodec.hpp"
#include "kxtrcfmt.hpp"
#include "testsupport/event_records.hpp"

namespace {

using F = kxTraceFileFormat;

// Every start but the last is read back as a header and a section table, after three checks on the
// list of starts: it is not empty, it begins at 0, and it is no longer than the number of whole
// headers the file can hold plus two.
void walkLogicalFiles(std::span<const uint8_t> file) {
    const std::vector<uint64_t> starts = F::logicalFileStarts(file);
    // For example, a file of exactly three headers' bytes allows at most five starts.
    if (starts.empty() || starts.front() != 0 || starts.size() > file.size() / F::THeader::kSize + 2) std::abort();
    for (size_t i = 1; i < starts.size(); ++i) {
        // Each start lies at least one header past the previous one, so the starts strictly
        // increase and the walk makes progress.
        if (starts[i] < starts[i - 1] + F::THeader::kSize) std::abort();
    }
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        F::THeader header;
        std::vector<F::TSectionTableEntry> table;
        // A start that the walk lists must also be one that the reader accepts.
        if (!F::readHeaderAndTable(file.subspan(static_cast<size_t>(starts[i])), header, table)) std::abort();
        if (table.size() > header._numberOfSections) std::abort();
    }
}

// All readers share one ByteReader, so each one starts where the previous one stopped, even after
// a short read. Lengths taken from the module and function records size the name reads that follow
// them. The only requirement is that the position never passes the end.
void readRecords(std::span<const uint8_t> bytes) {
    platform::bytes::ByteReader r(bytes);
    F::TINFOSection info;
    F::TModuleData module;
    F::TFunctionData function;
    F::TCheckpointData checkpoint;
    F::TThreadSummaryData thread;
    std::string name;
    F::TINFOSection::read(r, info);
    F::TModuleData::read(r, module);
    F::readNameAfterLength(r, module._moduleNameLength, name);
    F::TFunctionData::read(r, function);
    F::readNameAfterLength(r, function._functionNameLength, name);
    F::readCountedName(r, name);
    F::readTerminatedName(r, name);
    F::TCheckpointData::read(r, checkpoint);
    F::TThreadSummaryData::read(r, thread);
    if (r.position() > bytes.size()) std::abort();
}

// Each record's length must be between 1 and kMaxRecordLength, and the offset must advance by
// exactly that length and stay inside the section.
void decodeEvents(std::span<const uint8_t> section, bool timed, kxEventCodec::Reading reading) {
    kxEventRecordReader reader(section, timed, reading);
    kxEventRecord rec;
    size_t previous = 0;
    while (reader.next(rec)) {
        if (rec.length == 0 || rec.length > kxEventCodec::kMaxRecordLength) std::abort();
        if (reader.offset() != previous + rec.length || reader.offset() > section.size()) std::abort();
        const auto original = section.subspan(previous, rec.length);
        // Re-encoding is compared only in strict reading, and only when the delta size is the one
        // the encoder would choose: none when untimed or for thread switch and thread create
        // records.
        if (reading == kxEventCodec::Reading::kStrict &&
            rec.deltaSize ==
                (timed && rec.kind != kxEventRecord::kThreadSwitch && rec.kind != kxEventRecord::kThreadCreate
                     ? kxEventCodec::deltaSize(rec.delta)
                     : 0)) {
            // A record in its smallest form encodes back to its own bytes.
            const auto encoded = testsupport::encode(timed, rec);
            if (encoded.length != rec.length || std::memcmp(encoded.bytes.data(), original.data(), rec.length) != 0) {
                std::abort();
            }
        }
        // Renumbering keeps the length and changes only the id.
        std::array<uint8_t, kxEventCodec::kMaxRecordLength> bytes{};
        const std::span<uint8_t> copy(bytes.data(), rec.length);
        std::copy(original.begin(), original.end(), copy.begin());
        // The mask is nonzero, so the new id always differs from the old one; for example, id 0
        // becomes 0x0155.
        const uint16_t newId = static_cast<uint16_t>(rec.id ^ 0x0155);
        if (kxEventCodec::patchId(copy, timed, newId) == kxEventCodec::PatchResult::kPatched) {
            kxEventRecord patched;
            if (kxEventCodec::decode(copy, timed, patched) != kxEventCodec::Status::kOk || patched.id != newId ||
                patched.length != rec.length || patched.delta != rec.delta || patched.kind != rec.kind) {
                std::abort();
            }
        }
        previous = reader.offset();
    }
    // A record that is refused, or the end of the input, must leave the offset at the end of the
    // last whole record.
    if (reader.offset() != previous) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    walkLogicalFiles(bytes);
    readRecords(bytes);
    // Each pair of the timed setting and the reading mode decodes the whole input from its first
    // byte.
    for (bool timed : {true, false}) {
        decodeEvents(bytes, timed, kxEventCodec::Reading::kStrict);
        decodeEvents(bytes, timed, kxEventCodec::Reading::kLenient);
    }
    return 0;
}
