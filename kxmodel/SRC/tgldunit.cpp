// Loaded trace units: the dump of a list.
#include "tgldunit.hpp"

#include "kxdebug.hpp"
#include "kxintmath.hpp"
#include "kxtable.hpp"

// Only the monitor's thread changes the model.
uint64_t tgLoadedModelRevisionCount = 0;

uint64_t tgLoadedTraceUnit::modelRevision() { return tgLoadedModelRevisionCount; }

void tgLoadedTraceUnit::noteModelChange() { ++tgLoadedModelRevisionCount; }

void tgDumpLoadedTraceUnits(const std::string& title, const std::deque<const tgLoadedTraceUnit*>& units) {
    kxDebug::writeBox(title.c_str());
    kxTableFormat format(1);
    format.add(kxColumnFormat("Temp Id", 10));
    format.add(kxColumnFormat("Name", 32));
    format.add(kxColumnFormat("Low Addr", 10));
    format.add(kxColumnFormat("High Addr", 10));
    kxTableWriter writer(format);
    writer.writeHeading();
    for (const tgLoadedTraceUnit* unit : units) {
        writer.setNextColumn(kxIntegerMath::asDecimalString(unit->tempId()))
            .setNextColumn(unit->name())
            .setNextColumn(unit->lowestAddress().asString())
            .setNextColumn(unit->highestAddress().asString());
        writer.writeRow();
    }
}
