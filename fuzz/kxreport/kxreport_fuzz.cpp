// Arbitrary bytes reported as a trace file: the model may refuse the file
// (status 1 with an error), nothing else may go wrong; a report that ends
// well says nothing on standard error but what a choice left out.  The
// input's size picks the report (table, statistics, trees, notes, patterns,
// info, diff against itself) and the choices, so that each walk is driven.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input_file.hpp"
#include "kxreport.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void reportOnce(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int status = kxreport::run(arguments, out, err, 80);
    check(status == 0 || status == 1);
    // A failure says why; a success leaves at most the notes of its choices.
    if (status == 1) check(!err.str().empty());
    if (status == 0) check(err.str().empty() || err.str().rfind("kxreport: ", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = fuzzsupport::heldFileName("kxreport_fuzz.trc");
    const fuzzsupport::MemoryInputFile file(input, {data, size});
    static const std::vector<std::vector<std::string>> kReports = {
        {"-stats"},
        {"-callers", "main", "-csv"},
        {"-callees", "f", "-depth", "3", "-json"},
        {"-notes"},
        {"-patterns"},
        {"-info", "-json"},
        {"-diff", input, "-csv"},
        {"-by", "class", "-threads", "1,3", "-from", "1us", "-to", "1ms"},
        {"-by", "unit", "-functions", "*a*,?", "-depth", "2", "-together"},
    };
    std::vector<std::string> arguments = {"kxreport", input};
    reportOnce(arguments);
    const std::vector<std::string>& more = kReports[size % kReports.size()];
    arguments.insert(arguments.end(), more.begin(), more.end());
    reportOnce(arguments);
    return 0;
}
