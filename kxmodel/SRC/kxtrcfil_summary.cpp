// Summary filters and summary tables of a trace file.
#include <algorithm>

#include "kxsumflt.hpp"
#include "kxsumtbl.hpp"
#include "kxtrcfil.hpp"

void kxTraceFile::SummaryFilterElementDeleter::operator()(kxSummaryFilterElement* theElement) const {
    delete theElement;
}

void kxTraceFile::releaseSummaryFilters() { _summaryFilterList.clear(); }

kxSummaryFilter* kxTraceFile::createBaseSummaryFilter() {
    // Sized by the highest thread number, so that every thread of the trace
    // has a bit of its own (the summary records number threads from 0).
    return new kxSummaryFilter(
        std::max<int>(_TInfoSection.getMaxThreadNumber(), _TInfoSection.getNumberOfThreadsWithEvents()));
}

kxSummaryTable* kxTraceFile::getSummaryTable(kxTraceUnit::TableType theType, kxSummaryFilter& theFilter) {
    if (theType != kxTraceUnit::FUNCTION && theType != kxTraceUnit::CLASS && theType != kxTraceUnit::MODULE) {
        kxSummaryErrors::invalidTableType(theType);
    }
    const auto found = _summaryFilterList.find(theFilter.getThreadFilter());
    if (found != _summaryFilterList.end() && found->second) {
        if (kxSummaryTable* table = found->second->getTable(theType)) {
            return table;
        }
    }
    // The table finds (or adds) the element of the filter's threads while it
    // is built, and the element owns it from then on.
    auto table = std::make_unique<kxSummaryTable>(theType, *this, theFilter);
    kxSummaryTable* result = table.get();
    addTableToSummaryFilterList(table.release(), theFilter, theType);
    return result;
}

void kxTraceFile::addTableToSummaryFilterList(kxSummaryTable* theTable, kxSummaryFilter& theFilter,
                                              kxTraceUnit::TableType theType) {
    auto& slot = _summaryFilterList[theFilter.getThreadFilter()];
    if (!slot) {
        slot.reset(new kxSummaryFilterElement(theFilter, theType));
    }
    slot->addTable(theTable, theType);
}

void kxTraceFile::deleteSummaryFilter(kxSummaryFilter& theFilter) {
    _summaryFilterList.erase(theFilter.getThreadFilter());
}
