// Arbitrary bytes exported as a trace file, every picture at once: the model
// may refuse the file with its exception, nothing else may go wrong, and a
// walk that ends well leaves complete pictures (every slice of the timeline
// written, the SVG and the JSON finished).  The input's size picks a second
// export with the choices of threads, functions, depth and window, so that
// the selection through the model's filter is driven too.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input_file.hpp"
#include "kxexport.hpp"
#include "platform/exception.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void exportOnce(const kxexport::Options& options) {
    kxexport::StringSink json, folded, svg;
    try {
        const kxexport::ExportResult result = kxexport::exportTrace(options, {&json, &folded, &svg});
        check(endsWith(json.text, "}\n") && endsWith(svg.text, "</svg>\n"));
        // Every call drawn: a complete event, or an instant of no length.
        check(count(json.text, "\"ph\":\"X\"") + count(json.text, "\"ph\":\"i\"") == result.slices + result.instants);
        check(count(json.text, "\"ph\":\"B\"") == 0 && count(json.text, "\"ph\":\"E\"") == 0);
        check(json.text.size() == result.timelineBytes);
        check(count(folded.text, "\n") == result.foldedLines);
    } catch (const IException&) {
        // The model's refusal of a damaged file.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = fuzzsupport::heldFileName("kxexport_fuzz.trc");
    const fuzzsupport::MemoryInputFile file(input, {data, size});
    kxexport::Options options;
    options.traceFileName = input;
    exportOnce(options);
    if (size % 3 == 0) {
        options.threads = {1, 3};
        options.functionPatterns = {"*a*", "?"};
        options.depth = 1 + size % 4;
        options.fromNanoseconds = 1000;
        options.toNanoseconds = 1000000 + size;
        options.weightByCalls = size % 2 == 0;
        exportOnce(options);
    }
    return 0;
}
