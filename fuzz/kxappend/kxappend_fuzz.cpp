// Joining arbitrary bytes as a trace file: the tool must end with status 0
// or 1, never crash or hang, and leave no temporary file.  A file it writes
// opens with the model as one logical trace file whose cursor walks exactly
// its recorded number of events.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input_file.hpp"
#include "kxappend.hpp"
#include "kxcursor.hpp"
#include "kxevtflt.hpp"
#include "kxtrcfil.hpp"
#include "platform/paths.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool exists(const std::string& name) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

void checkOutput(const std::string& output) {
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(output);
    check(table.size() == 3 && table[0] == 1);
    kxTraceFile joined(output, 1, table);
    std::unique_ptr<kxEventFilter> filter(joined.createBaseEventFilter());
    kxTraceEventCursor cursor(joined, *filter);
    uint32_t events = 0;
    for (bool valid = cursor.setToFirst(); valid; valid = cursor.setToNext()) {
        if (cursor.eventNumber() > events) events = cursor.eventNumber();
    }
    check(events == joined.getNumberOfEvents());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = fuzzsupport::scratchFileName("kxappend_fuzz", ".trc");
    static const std::string output = kxappend::outputFileName(input);
    std::remove(output.c_str());
    const fuzzsupport::MemoryInputFile file(input, {data, size});
    std::ostringstream out, err;
    const int status = kxappend::run({"kxappend", input}, out, err);
    check(status == 0 || status == 1);
    check(!exists(platform::partFileName(output, "kxappend")));
    check(exists(output) == (status == 0));
    if (status == 0) checkOutput(output);
    std::remove(output.c_str());
    return 0;
}
