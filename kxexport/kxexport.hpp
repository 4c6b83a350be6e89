// kxexport: pictures of a trace, for the tools people use to look at
// function traces today:
//   - a timeline in the Chrome trace-event JSON format (the object form with
//     "traceEvents"), which Perfetto's UI, chrome://tracing and speedscope
//     open: a track per traced thread, a complete event per call, user
//     events and notes as instant events, a process per logical trace file;
//     gzip-compressed on request;
//   - folded stacks, one line per distinct call path and thread,
//     "Thread 1;main;tree;leaf 1340", weighted by exclusive ticks (or by
//     calls), as flame-graph tools read them;
//   - a flame graph as one self-contained SVG file with a script that zooms
//     and searches.
// It asks the tools' library (kxtools: the walk over the events, what the
// choices mean, the text of times and shares) and draws: one walk over the
// events writes every picture asked for.
//
// The program is a thin main() over run(); tests, the fuzz target and the
// benchmarks call run() or exportTrace() in-process.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "choices.hpp"
#include "kxsink.hpp"

class kxProgress;

namespace kxexport {
class PathTree;
}

namespace kxexport {

// What to write, and what to look at (the choices of a part of the trace:
// threads, window, depth, functions, as every tool reads them).
struct Options : kxtools::Choices {
    std::string traceFileName;
    // The outputs' names less their extensions (".json", ".folded", ".svg");
    // empty: the trace file's name less its extension.
    std::string outputBase;
    // None of the three: all three.
    bool timeline = false;
    bool folded = false;
    bool flameGraph = false;
    // The timeline compressed (gzip), as ".json.gz".
    bool gzip = false;
    // Folded stacks and flame graph weighted by calls instead of time (a
    // trace without timestamps always is).
    bool weightByCalls = false;
    bool normalize = false;  // -diff: the earlier run scaled to the later run's whole
    // The optimiser's clones as frames of their function in the folded
    // stacks and the flame graphs (the timeline keeps every name).
    bool foldClones = false;
    // -diff: an earlier trace, against which a differential flame graph is
    // drawn (outputName.diff.svg); empty: none.
    std::string earlierTraceFileName;
};

// A command line the tool refuses; the text says why.
using kxtools::UsageError;

// arguments[0] is the program's name.  Throws UsageError.
Options parseArguments(const std::vector<std::string>& arguments);
// "12" (microseconds), "1.5ms", "2s", "250us", "40ns" as nanoseconds; throws
// UsageError for anything else.
inline uint64_t parseTime(const std::string& text) { return kxtools::parseTime(text, "kxexport"); }
// "1,3-5" as 1, 3, 4, 5; throws UsageError.
inline std::vector<int32_t> parseThreads(const std::string& text) { return kxtools::parseThreads(text, "kxexport"); }
// The trace file's name up to its extension (a "." after the last "\" or
// "/"), as the other tools name their outputs.
std::string outputBaseOf(const std::string& traceFileName);

// Where the pictures go; null: not written.
struct Outputs {
    Sink* timeline = nullptr;
    Sink* folded = nullptr;
    Sink* flameGraph = nullptr;
    // The tree of call paths the walk fills (the caller keeps it); null:
    // one of the walk's own when a picture needs it.
    PathTree* paths = nullptr;
};

// What a walk found.
struct ExportResult {
    uint32_t logicalFiles = 0;
    uint64_t events = 0;       // counted events walked
    uint64_t slices = 0;       // calls drawn in the timeline
    uint64_t placedCalls = 0;  // of them, calls with a placed start or end (shorter than a tick)
    uint64_t largestPush = 0;  // grid points a placed time ran on past its even share of its tick, at most
    uint64_t instants = 0;     // user events and notes drawn
    uint64_t foldedLines = 0;
    uint64_t frames = 0;             // frames of the flame graph
    uint64_t timelineBytes = 0;      // the timeline's JSON (before compression)
    bool untimed = false;            // a logical file has no timestamps
    bool pathsCut = false;           // calls deeper than kMaxPathDepth merged into their callers
    bool framesLeftOut = false;      // the flame graph's frame cap raised its least width
    std::vector<std::string> notes;  // what the user should know (untimed, assumed clock, ...)
    // A choice that selected nothing: which one, and what the trace holds
    // ("-threads 9: the trace has threads 1-2").
    std::vector<std::string> nothingSelected;
    std::vector<uint64_t> frequencies;  // ticks per second of each logical file (index 1 up)
    uint64_t differenceFrames = 0;      // frames of the differential flame graph
};

// The export of the whole trace file (every logical trace file) into the
// outputs.  Failures of the model (a file that cannot be read, a damaged
// one) leave as its exceptions; an event section that ends before its
// events raises the model's damaged-file error (message 33006).  The sinks
// get the bytes as they are made; whoever owns them keeps or drops them.
ExportResult exportTrace(const Options& options, const Outputs& outputs, kxProgress* progress = nullptr);

// The export of the trace file into the outputs and its differential
// flame graph against options.earlierTraceFileName (walked first, with the
// same choices) into theDifference.
ExportResult exportDifference(const Options& options, const Outputs& outputs, Sink& theDifference,
                              kxProgress* progress = nullptr);

// Runs the program: what it wrote and its notes to `out`; errors, choices
// that selected nothing and, after a bad command line, the usage text to
// `err` (the usage text asked for with --help to `out`); with showProgress
// (standard error is a terminal) the progress of a large trace to `err` too;
// the notes broken between words within lineWidth (the terminal's; 0: none).
// Returns the exit status: 0, or 1 on any failure (then no output file is
// left behind).
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool showProgress = false,
        size_t lineWidth = 0);

// What the timeline of the options will hold, about, known before any
// event is read: the calls from the summary data (per function and thread,
// so the choice of threads and functions counts; the depth by the calls
// each function made of the others), the share
// of a window from the checkpoints (the clock every 1,024 events), the bytes
// from the calls and their names.
struct TimelineEstimate {
    uint64_t calls = 0;
    uint64_t bytes = 0;
    // A window from the options' start (or 0) to `windowEnd` (nanoseconds)
    // that holds about `windowCalls`, at most the calls asked for where the
    // checkpoints tell; none when they tell nothing (no checkpoints).
    std::optional<uint64_t> windowEnd;
    uint64_t windowCalls = 0;
};
TimelineEstimate estimateTimeline(const Options& options, uint64_t theCallsWanted);

}  // namespace kxexport
