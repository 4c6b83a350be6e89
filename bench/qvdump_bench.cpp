// The XML converter over traces of 0.3 M, 1 M and 3 M calls: the whole
// conversion of a trace file, the document written to a stream that drops
// it (as a profiler's dump to /dev/null).
#include <benchmark/benchmark.h>

#include <ostream>
#include <sstream>
#include <streambuf>

#include "qvtrace.hpp"
#include "shape.hpp"

namespace {

// A stream buffer that stores nothing and only counts characters, so the converted document takes
// no memory while its size is still known.
class Discard : public std::streambuf {
protected:
    // With no put area set, each single character lands here; not_eof makes an EOF passed in read
    // as success.
    int_type overflow(int_type c) override {
        _written += 1;
        return traits_type::not_eof(c);
    }
    // Bulk writes report all n bytes as taken, so the ostream never sees a short write.
    std::streamsize xsputn(const char*, std::streamsize n) override {
        _written += static_cast<uint64_t>(n);
        return n;
    }

public:
    uint64_t _written = 0;
};

// Each iteration opens the trace anew and runs the whole conversion with the arguments qvdump and
// the path; a failing open or a nonzero result marks the run failed, with out's text as the
// message.
void QvdumpConversion(benchmark::State& state) {
    const kxbench::ShapedTrace& shape = kxbench::shapedTrace(static_cast<uint64_t>(state.range(0)));
    const uint64_t before = kxbench::residentBytes();
    uint64_t documentBytes = 0;
    for (auto _ : state) {
        Discard sink;
        std::ostream xml(&sink);
        std::ostringstream out, err;
        qvdump::FileInput input;
        if (!input.open(shape.path)) state.SkipWithError("cannot open the trace");
        if (qvdump::runConversion({"qvdump", shape.path}, out, err, qvdump::systemHost(), &input, &xml) != 0)
            state.SkipWithError(out.str().c_str());
        // The last iteration's document size feeds document_bytes_per_event.
        documentBytes = sink._written;
    }
    const uint64_t after = kxbench::residentBytes();
    state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(shape.events) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["bytes_per_call"] = static_cast<double>(shape.fileBytes) / static_cast<double>(shape.calls);
    state.counters["document_bytes_per_event"] = static_cast<double>(documentBytes) / static_cast<double>(shape.events);
    state.counters["memory_growth_kb"] = after > before ? static_cast<double>(after - before) / 1024.0 : 0.0;
}
BENCHMARK(QvdumpConversion)->Arg(300000)->Arg(1000000)->Arg(3000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
