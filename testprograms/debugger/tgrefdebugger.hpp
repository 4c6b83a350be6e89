// A small reference debugger for the hook routines (test support, Windows
// build only): it starts a sample program under debugging, owns the shared
// trace buffer, switches the hooks of the program and of the hooked DLLs it
// loads on, answers flush and name-table requests, notes hook errors and
// faults, and hands back every record the hooks wrote, in order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tgtrcbuf.hpp"

namespace tgref {

// One record of the event area.
struct Record {
    uint32_t id = 0;
    std::vector<uint32_t> parameters;
    uint32_t timestamps = 0;
    uint64_t time = 0;   // the first timestamp
    uint32_t flush = 0;  // number of the area contents it came with (0 first)
    std::string text;    // define handle: the file name from the name buffer
};

struct RunOptions {
    std::string image;      // the program
    std::string arguments;  // its command line after the program name
    tgTraceBufferSettings settings;
    std::string hookedDll = "tgsampledll.dll";  // file name of the hooked DLL the program loads
    uint32_t stopAfterMillis = 0;               // end the program this long after its load (0: never)
    // Functions of the program (COFF names, "_tree") whose hook call is
    // redirected to _ProfileTrigger32 (the trace then starts switched off)
    // or replaced by five NOPs, before the program runs.
    std::vector<std::string> triggerFunctions;
    std::vector<std::string> disabledFunctions;
    bool switchHooksOn = true;  // false: the routines stay as the images have them
    uint32_t timeoutMillis = 90000;
};

struct NameTableRequest {
    uint32_t hookCall = 0, size = 0, address = 0;  // the hook call in the program that owns the table
    std::string table;                             // the bytes read from the program
};

struct RunResult {
    bool started = false;
    bool terminated = false;  // ended by the debugger
    uint32_t exitCode = 0;
    std::vector<Record> records;
    std::vector<std::string> problems;  // the area could not be read as records
    uint32_t flushRequests = 0;
    std::vector<NameTableRequest> nameTables;
    std::vector<std::pair<uint32_t, uint32_t>> hookErrors;  // message id, system error code
    uint32_t strayBreakpoints = 0;
    std::vector<uint32_t> firstChanceFaults;  // exception codes other than breakpoints
    std::vector<uint32_t> lastChanceExceptions;
    uint32_t patchedFunctions = 0;   // hook calls redirected or replaced
    uint32_t hookedModuleLoads = 0;  // program and DLL loads whose hooks were switched on
    uint32_t programBase = 0;
    uint32_t flags = 0;                 // the block's flags at the end
    uint32_t overheads[3] = {0, 0, 0};  // call, return, user event, as the hooks left them
};

RunResult run(const RunOptions& options);

// The address of a symbol of an image (its COFF name, "_tree") loaded at
// base; 0 when the image has no such symbol.
uint32_t symbolAddress(const std::string& image, uint32_t base, const std::string& name);

// What a record stream shows, per 0-based thread number.
struct StreamFacts {
    std::vector<std::string> problems;
    std::map<uint32_t, int64_t> depth;      // calls less returns at the end
    std::map<uint32_t, uint32_t> calls;     // call and use-handle records
    std::map<uint32_t, uint32_t> idCounts;  // records by id
    uint32_t threadsCreated = 0;
};
// Checks the stream: a switch before the records of each thread (also
// after every change of the area), thread numbers created in order and
// below the maximum, returns never more than calls (a use-handle record is
// the call of a file-access function), timestamps never going back within a
// thread; the monitor's pair, which the hooks write around their stops, is
// no thread's and is only counted.  A wrapped area holds the end of the stream only: its threads may
// have been created, and its calls made, before it.
StreamFacts checkStream(const std::vector<Record>& records, uint32_t maxThreadNumber, bool wrapped = false);

}  // namespace tgref
