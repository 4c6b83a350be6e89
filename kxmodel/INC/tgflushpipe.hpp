// The flush pipeline, wired in one place: the shared trace buffer, whose
// flushes go to the command handler; the views of the buffer and the
// trace-unit tables that the writer reads; the writer; the event handler
// and the command handler.  Each part takes references to the others, so
// the members are declared in the order they are built (the buffer keeps
// its reference to the command handler, built last, and uses it only on a
// flush).  The trace monitor holds one over the loaded program; the flush
// tests and the flush benchmark hold theirs over their own lookups and host.
#pragma once

#include <functional>

#include "tgevthdl.hpp"
#include "tgmoncmd.hpp"
#include "tgtables.hpp"
#include "tgtrcbuf.hpp"
#include "tgtrcgen.hpp"

struct tgFlushPipeline {
    // theTerminateProgram ends the traced process (see tgMonitorCommandHandler).
    tgFlushPipeline(const tgTraceMonitorEventHandler& theHost, tgTraceUnitTables& theTraceUnitTables,
                    tgProgramLookups& theProgram, std::function<void()> theTerminateProgram)
        : sharedTraceBuffer(commandHandler),
          traceBufferView(sharedTraceBuffer),
          traceUnitsView(theTraceUnitTables),
          traceFileGenerator(traceBufferView, traceUnitsView),
          traceEventHandler(sharedTraceBuffer, traceFileGenerator, theTraceUnitTables, theProgram),
          commandHandler(sharedTraceBuffer, traceEventHandler, traceFileGenerator, theHost, theTraceUnitTables, theProgram,
                         std::move(theTerminateProgram)) {}
    tgFlushPipeline(const tgFlushPipeline&) = delete;
    tgFlushPipeline& operator=(const tgFlushPipeline&) = delete;

    tgSharedTraceBuffer sharedTraceBuffer;
    tgSharedTraceBufferView traceBufferView;
    tgTraceUnitTablesView traceUnitsView;
    tgTraceFileGenerator traceFileGenerator;
    tgTraceEventHandler traceEventHandler;
    tgMonitorCommandHandler commandHandler;
};
