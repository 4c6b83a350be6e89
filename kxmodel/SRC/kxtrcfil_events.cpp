// Event decoding and event filters of a trace file.
#include "kxtrcfil.hpp"

kxTraceEvent* kxTraceFile::nextEvent(kxBinaryFileStream&) {
    KX_THROW(IInvalidRequest("Event decoding is not yet available.", 0, IException::recoverable));
}

kxEventFilter* kxTraceFile::createBaseEventFilter() {
    KX_THROW(IInvalidRequest("Event filters are not yet available.", 0, IException::recoverable));
}
