// Trace files are untrusted: opening arbitrary bytes as a trace file, whole
// or logical file by logical file, must end in a trace-file object or in the
// model's own exceptions, never in a crash, a hang or an allocation beyond
// the bytes of the file.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input_file.hpp"
#include "kxtrcfil.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Reads everything an analysis would ask first; the event section must lie
// inside the file, so that its length can size a buffer.
void useObject(kxTraceFile& trace, size_t fileSize) {
    check(uint64_t{trace.getLogicalStart()} + trace.getEventSectionOffset() + trace.getEventSectionLength() <=
              fileSize ||
          trace.getEventSectionLength() == 0);
    std::vector<uint8_t> events(trace.getEventSectionLength());
    trace.getEventSection(events.data(), static_cast<uint32_t>(events.size()));
    kxSummaryData* summary = trace.getSummaryData();
    (void)summary->getTraceTime();
    (void)summary->getMaxCallDepth();
    (void)summary->getExecutionDate();
    for (const auto& [id, function] : trace.getFunctionTable()) {
        (void)trace.getTraceUnitIdContainingFunction(kxTraceUnit::MODULE, id);
    }
}

void openAll(const std::string& name, size_t fileSize) {
    try {
        kxTraceFile whole(name);
        useObject(whole, fileSize);
    } catch (const IException&) {}
    try {
        kxTraceFile headerOnly(name, kxFileStream::kReadOnly, false);
    } catch (const IException&) {}
    try {
        const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(name);
        check(table.size() == size_t{table[0]} + 2);
        for (uint32_t i = 1; i <= table[0] && i <= 4; ++i) {
            check(i == 1 || table[i] >= table[i - 1] + 30);
            try {
                kxTraceFile logical(name, i, table);
                useObject(logical, fileSize);
            } catch (const IException&) {}
        }
    } catch (const IException&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzzsupport::MemoryInputFile input("kxmodel_trcfile_fuzz.trc", {data, size});
    (void)kxTraceFile::looksLikeATraceFile(input.name());
    openAll(input.name(), size);
    return 0;
}
