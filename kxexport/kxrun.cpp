// The command line of kxexport and its output files.
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <ostream>

#include "kxexport.hpp"
#include "kxgzip.hpp"
#include "kxintmath.hpp"
#include "kxoutfil.hpp"
#include "kxprogress.hpp"
#include "kxtext.hpp"
#include "kxtrcfil.hpp"
#include "platform/paths.hpp"
#include "table.hpp"
#include "toolrun.hpp"
#include "trace_files.hpp"

namespace kxexport {

namespace {

const char* const kUsage =
    "Usage: kxexport theTraceFileName [-timeline] [-folded] [-flamegraph]\n"
    "                [-o outputName] [-gzip] [-calls] [-fold-clones]\n"
    "                [-threads n[,n-m...]] [-from time] [-to time] [-depth n]\n"
    "                [-functions pattern[,pattern...]]\n"
    "                [-diff earlierTraceFileName [-normalize]]\n"
    "       kxexport --help\n"
    "  -timeline    the timeline, Chrome trace-event JSON (outputName.json) for\n"
    "               Perfetto, chrome://tracing and speedscope\n"
    "  -folded      folded stacks (outputName.folded), weighted by exclusive ticks\n"
    "  -flamegraph  a flame graph (outputName.svg) that any browser opens\n"
    "               (none of the three: all three)\n"
    "  -o           the outputs' name less its extension (default: the trace file's)\n"
    "  -gzip        the timeline compressed (outputName.json.gz); the viewers open it\n"
    "  -calls       folded stacks and flame graph weighted by calls\n"
    "  -fold-clones the optimiser's clones (f.constprop.0, f.part.1, f.isra.0,\n"
    "               f.cold) as frames of their function in the folded stacks\n"
    "               and the flame graphs\n"
    "  -diff        a differential flame graph against an earlier trace\n"
    "               (outputName.diff.svg; alone, the only output): this trace's\n"
    "               frames, red where they took more than in the earlier one, blue\n"
    "               where less, gold where the earlier one has no such path\n"
    "  -normalize   -diff: the earlier trace scaled to this one's whole, so that\n"
    "               shares are compared rather than times\n";
// After the choices the tools share.
const char* const kUsageEnd =
    "               (-functions: the time of the others goes to their nearest shown\n"
    "               caller)\n";

std::string usageText() { return std::string(kUsage) + kxtools::kChoicesUsage + kUsageEnd; }

// The most that a browser viewer loads of a timeline (uncompressed), about.
constexpr uint64_t kViewerLimit = 1000000000;
// The most slices speedscope loads within a minute, about (docs/kxexport.md
// says how it was measured).
constexpr uint64_t kViewerSlices = 100000;

// Bytes as "1,234 MB".
std::string megabytesText(uint64_t bytes) { return kxIntegerMath::asFormattedString(bytes / 1000000) + " MB"; }

// A count as "4.8 million" or "250,000".
std::string aboutCountText(uint64_t n) {
    if (n < 1000000) return kxIntegerMath::asFormattedString(n);
    const uint64_t tenths = n / 100000;
    return kxIntegerMath::asFormattedString(tenths / 10) + "." + std::to_string(tenths % 10) + " million";
}

// Nanoseconds as a time that -from and -to take, rounded down to three
// decimals of its unit: "1.8s", "250ms", "12.5us", "40ns".
std::string timeArgument(uint64_t nanoseconds) {
    struct Unit {
        uint64_t nanoseconds;
        const char* name;
    };
    static constexpr Unit kUnits[] = {{1000000000, "s"}, {1000000, "ms"}, {1000, "us"}, {1, "ns"}};
    for (const Unit& u : kUnits) {
        if (nanoseconds < u.nanoseconds) continue;
        const uint64_t thousandths = kxIntegerMath::mulDiv(nanoseconds, 1000, u.nanoseconds);
        std::string text = std::to_string(thousandths / 1000);
        std::string decimals = std::to_string(1000 + thousandths % 1000).substr(1);
        while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
        if (!decimals.empty()) text += "." + decimals;
        return text + u.name;
    }
    return "0";  // a number alone is microseconds
}

// Before a timeline is written: whether it holds more than speedscope loads
// within a minute, or than a browser holds, by the trace's summary data and
// checkpoints, and a window that fits.  Returns whether it said so.
bool noteTimelineSize(const Options& options, size_t lineWidth, std::ostream& to) {
    const TimelineEstimate e = estimateTimeline(options, kViewerSlices);
    const bool slices = e.calls > kViewerSlices, bytes = e.bytes > kViewerLimit;
    if (!slices && !bytes) return false;
    std::ostringstream out;
    out << "Note: the timeline will hold about " << aboutCountText(e.calls) << " calls and " << megabytesText(e.bytes)
        << " of JSON, more than "
        << (slices ? "speedscope loads within a minute (about " + aboutCountText(kViewerSlices) + " calls)" : "")
        << (slices && bytes ? " and " : "") << (bytes ? "a browser viewer holds (about 1,000 MB)" : "") << "; ";
    if (e.windowEnd) {
        out << "-from " << timeArgument(options.fromNanoseconds.value_or(0)) << " -to " << timeArgument(*e.windowEnd)
            << " holds about " << aboutCountText(e.windowCalls) << " calls; -threads, -depth and -functions cut it too";
    } else {
        out << "-threads, -from and -to, -depth and -functions cut it";
    }
    out << ".  It is written as asked.";
    // Said before the export: seen while it runs.
    to << kxtools::wrappedText(out.str(), lineWidth) << std::flush;
    return true;
}

// The notes after the walk: the export's own, the calls whose times were
// placed, a timeline larger than a browser holds that was not said before.
// Each broken between words within the terminal's width (0: none).
void sayNotes(const ExportResult& result, bool sizeNoted, size_t lineWidth, std::ostream& out) {
    const auto say = [&](const std::string& note) { out << kxtools::wrappedText("Note: " + note, lineWidth); };
    for (const std::string& note : result.notes) say(note + ".");
    if (result.placedCalls > 0) {
        say(kxIntegerMath::asFormattedString(result.placedCalls) + " of the " +
            countedText(result.slices, "call", "calls") +
            " in the timeline share a tick of the clock with other events of their thread: their times are "
            "placed, spread evenly over the tick in the order they ran (\"placed times\" in its otherData).");
    }
    if (result.timelineBytes > kViewerLimit && !sizeNoted) {
        say("the timeline holds " + megabytesText(result.timelineBytes) +
            " of JSON, more than a browser viewer loads (about 1,000 MB); choose a part of the trace with "
            "-threads, -from and -to, -depth or -functions.");
    }
}

// An output file of the set as a sink of the pictures.
class FileSink : public Sink {
public:
    explicit FileSink(kxOutputFile& theFile) : file(theFile) {}
    void write(const char* bytes, size_t n) override { file.write(bytes, n); }
    kxOutputFile& file;
};

// Whether the trace file (and the earlier one of -diff) looks like one; says
// which does not.
bool tracesExist(const Options& options, std::ostream& err) {
    for (const std::string* name : {&options.traceFileName, &options.earlierTraceFileName}) {
        if (!name->empty() && !kxtools::traceFileReadable("kxexport", *name, err)) return false;
    }
    return true;
}

int runChecked(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool showProgress,
               size_t lineWidth) {
    const Options options = parseArguments(arguments);
    if (!tracesExist(options, err)) return 1;
    const bool diff = !options.earlierTraceFileName.empty();
    const bool all = !options.timeline && !options.folded && !options.flameGraph && !diff;
    const std::string base = options.outputBase.empty() ? outputBaseOf(options.traceFileName) : options.outputBase;
    struct Wanted {
        bool on;
        const char* extension;
    };
    const Wanted wanted[] = {{all || options.timeline, options.gzip ? ".json.gz" : ".json"},
                             {all || options.folded, ".folded"},
                             {all || options.flameGraph, ".svg"},
                             {diff, ".diff.svg"}};
    // Every output is written to its part file and the set takes its names
    // only when all are complete; a failure on the way, or the end of the
    // process by a signal, removes the part files.
    kxOutputFiles outputs("kxexport",
                          diff ? std::vector<std::string>{options.traceFileName, options.earlierTraceFileName}
                               : std::vector<std::string>{options.traceFileName});
    for (const Wanted& w : wanted) {
        if (w.on) outputs.check(base + w.extension);
    }
    std::unique_ptr<FileSink> files[4];
    for (size_t i = 0; i < 4; ++i) {
        if (wanted[i].on) files[i] = std::make_unique<FileSink>(outputs.add(base + wanted[i].extension));
    }
    const uint64_t total = platform::pathServices().size(options.traceFileName).value_or(0);
    std::optional<GzipSink> gzip;
    Sink* timeline = files[0].get();
    if (files[0] && options.gzip) timeline = &gzip.emplace(*files[0]);
    const bool sizeNoted = files[0] && noteTimelineSize(options, lineWidth, out);
    ExportResult result;
    {
        kxProgress progress(err, "kxexport", total, showProgress);
        const Outputs sinks{timeline, files[1].get(), files[2].get()};
        result = diff ? exportDifference(options, sinks, *files[3], &progress) : exportTrace(options, sinks, &progress);
    }
    if (gzip) gzip->finish();
    outputs.commit();
    sayNotes(result, sizeNoted, lineWidth, out);
    for (const std::string& nothing : result.nothingSelected) err << "kxexport: " << nothing << ".\n";
    if (files[0]) {
        out << "The timeline '" << files[0]->file.name()
            << "' has been written: " << countedText(result.slices, "call", "calls") << ", "
            << countedText(result.instants, "user event or note", "user events and notes") << ".\n";
    }
    if (files[1]) {
        out << "The folded stacks '" << files[1]->file.name()
            << "' have been written: " << countedText(result.foldedLines, "call path", "call paths") << ".\n";
    }
    if (files[2]) {
        out << "The flame graph '" << files[2]->file.name()
            << "' has been written: " << countedText(result.frames, "frame", "frames") << ".\n";
    }
    if (files[3]) {
        out << "The differential flame graph '" << files[3]->file.name()
            << "' has been written: " << countedText(result.differenceFrames, "frame", "frames") << ".\n";
    }
    return 0;
}

// Takes an option of what to write (and how) with its value; false for any
// other option.
bool parseOutputChoice(const std::string& a, kxtools::ArgumentReader& reader, Options& options) {
    if (a == "-timeline") {
        options.timeline = true;
    } else if (a == "-folded") {
        options.folded = true;
    } else if (a == "-flamegraph") {
        options.flameGraph = true;
    } else if (a == "-gzip") {
        options.gzip = true;
    } else if (a == "-calls") {
        options.weightByCalls = true;
    } else if (a == "-normalize") {
        options.normalize = true;
    } else if (a == "-fold-clones") {
        options.foldClones = true;
    } else if (a == "-o") {
        options.outputBase = reader.value();
        if (options.outputBase.empty()) throw reader.error("-o wants a name");
    } else if (a == "-diff") {
        options.earlierTraceFileName = reader.value();
        if (options.earlierTraceFileName.empty()) throw reader.error("-diff wants a trace file");
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::string outputBaseOf(const std::string& traceFileName) {
    const size_t separator = traceFileName.find_last_of("\\/");
    const size_t dot = traceFileName.rfind('.');
    const bool hasExtension = dot != std::string::npos && (separator == std::string::npos || dot > separator);
    return hasExtension ? traceFileName.substr(0, dot) : traceFileName;
}

Options parseArguments(const std::vector<std::string>& arguments) {
    Options options = kxtools::parseToolArguments<Options>("kxexport", arguments, parseOutputChoice);
    if (options.normalize && options.earlierTraceFileName.empty())
        throw kxtools::UsageError("kxexport: -normalize scales -diff's earlier trace: it wants -diff");
    if (options.foldClones && options.timeline && !options.folded && !options.flameGraph &&
        options.earlierTraceFileName.empty())
        throw kxtools::UsageError(
            "kxexport: -fold-clones folds the frames of the folded stacks and the flame graphs, "
            "not the timeline's calls");
    return options;
}

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool showProgress,
        size_t lineWidth) {
    return kxtools::runTool([&] { return runChecked(arguments, out, err, showProgress, lineWidth); }, usageText(), out,
                            err);
}

}  // namespace kxexport
