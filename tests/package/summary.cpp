// package_summary TRACE: the class and module summaries of a trace file, read
// back through the model, one row a line for the package's real runs:
//   class<TAB>NAME<TAB>CALLS
//   module<TAB>NAME<TAB>CALLS
// Exit status 1 when the trace cannot be read, 2 for a bad command line.
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

#include "kxsumflt.hpp"
#include "kxsumtbl.hpp"
#include "kxtrcfil.hpp"
#include "platform/exception.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: package_summary TRACE\n";
        return 2;
    }
    try {
        kxTraceFile trace(argv[1]);
        std::unique_ptr<kxSummaryFilter> filter(trace.createBaseSummaryFilter());
        std::ostringstream out;
        for (const auto& [kind, type] : {std::pair{"class", kxTraceUnit::CLASS}, std::pair{"module", kxTraceUnit::MODULE}}) {
            const kxSummaryTable* table = trace.getSummaryTable(type, *filter);
            for (const auto& [id, row] : table->getSummaryTable())
                out << kind << '\t' << row.getTraceUnitName() << '\t' << row.getNumberOfCalls() << '\n';
        }
        std::cout << out.str() << std::flush;
    } catch (const IException& e) {
        std::cout << "The trace cannot be read: " << e.text(0) << "\n";
        return 1;
    }
    return 0;
}
