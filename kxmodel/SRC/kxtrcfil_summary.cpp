// Summary filters and summary tables of a trace file.
#include "kxtrcfil.hpp"

namespace {
[[noreturn]] void notYetAvailable() {
    KX_THROW(IInvalidRequest("Summary tables are not yet available.", 0, IException::recoverable));
}
}  // namespace

// No element can exist before summary tables do.
void kxTraceFile::SummaryFilterElementDeleter::operator()(kxSummaryFilterElement*) const {}

void kxTraceFile::releaseSummaryFilters() { _summaryFilterList.clear(); }

kxSummaryFilter* kxTraceFile::createBaseSummaryFilter() { notYetAvailable(); }

kxSummaryTable* kxTraceFile::getSummaryTable(kxTraceUnit::TableType, kxSummaryFilter&) { notYetAvailable(); }

void kxTraceFile::addTableToSummaryFilterList(kxSummaryTable*, kxSummaryFilter&, kxTraceUnit::TableType) {
    notYetAvailable();
}

void kxTraceFile::deleteSummaryFilter(kxSummaryFilter&) { notYetAvailable(); }
