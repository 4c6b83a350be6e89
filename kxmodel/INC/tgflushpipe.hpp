// The flush pipeline, wired in one place: the command handler, whose flush
// the shared trace buffer calls; the buffer; the views of the buffer and the
// trace-unit tables that the writer reads; the writer; and the event
// handler.  The parts keep references to one another, and the command
// handler and the buffer to each other, so the members are declared (and
// so built) in this order:
// - the command handler first: the buffer keeps it as its flush target,
//   a reference to its base class, and a conversion to a base needs an
//   object whose construction is complete;
// - then the others, each after what it reads while it is built.
// The command handler is handed references to the buffer, the writer and
// the event handler before they are built; a reference of the object's
// own type only names the storage, and the handler uses them first in a
// flush, long after the pipeline is built (and never while it is
// destroyed).  The trace monitor holds one over the loaded program; the
// flush tests and the flush benchmark hold theirs over their own lookups
// and host.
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
        : commandHandler(sharedTraceBuffer, traceEventHandler, traceFileGenerator, theHost, theTraceUnitTables,
                         theProgram, std::move(theTerminateProgram)),
          sharedTraceBuffer(commandHandler),
          traceBufferView(sharedTraceBuffer),
          traceUnitsView(theTraceUnitTables),
          traceFileGenerator(traceBufferView, traceUnitsView),
          traceEventHandler(sharedTraceBuffer, traceFileGenerator, theTraceUnitTables, theProgram) {}
    tgFlushPipeline(const tgFlushPipeline&) = delete;
    tgFlushPipeline& operator=(const tgFlushPipeline&) = delete;

    tgMonitorCommandHandler commandHandler;
    tgSharedTraceBuffer sharedTraceBuffer;
    tgSharedTraceBufferView traceBufferView;
    tgTraceUnitTablesView traceUnitsView;
    tgTraceFileGenerator traceFileGenerator;
    tgTraceEventHandler traceEventHandler;
};
