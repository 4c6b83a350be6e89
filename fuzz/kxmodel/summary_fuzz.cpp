// Summary tables of untrusted trace files: every table type over a few
// thread selections, and the callers and callees of every row, must end in
// tables or in the model's own exceptions, never in a crash or a hang.
// Seeds: the trace files of fuzz/kxmodel/trcfile_seeds and fuzz/traces.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kxsumflt.hpp"
#include "kxsumtbl.hpp"
#include "fuzz_input_file.hpp"
#include "kxtrcfil.hpp"

namespace {

void useTables(kxTraceFile& trace, kxSummaryFilter& filter) {
    for (auto type : {kxTraceUnit::FUNCTION, kxTraceUnit::CLASS, kxTraceUnit::MODULE}) {
        try {
            const kxSummaryTable* table = trace.getSummaryTable(type, filter);
            if (trace.getSummaryTable(type, filter) != table) std::abort();
            for (const auto& [id, row] : table->getSummaryTable()) {
                if (!row.isFinished()) std::abort();
                for (auto unit : {kxTraceUnit::FUNCTION, kxTraceUnit::CLASS, kxTraceUnit::MODULE}) {
                    for (auto kind : {kxCallerCalleeListNode::CALLER, kxCallerCalleeListNode::CALLEE}) {
                        try {
                            (void)row.getSummaryTableForCallersOrCallees(*table, unit, kind);
                        } catch (const IException&) {}
                    }
                }
            }
        } catch (const IException&) {}
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzzsupport::MemoryInputFile input("kxmodel_summary_fuzz.trc", {data, size});
    try {
        kxTraceFile trace(input.name());
        std::unique_ptr<kxSummaryFilter> filter(trace.createBaseSummaryFilter());
        useTables(trace, *filter);
        kxBitFlags some(2, false);
        some.setBit(1);
        filter->updateThreadFlags(some);
        useTables(trace, *filter);
        trace.deleteSummaryFilter(*filter);
        useTables(trace, *filter);
    } catch (const IException&) {}
    return 0;
}
