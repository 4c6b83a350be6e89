// The command line of kxexport and its output files.
#include <memory>
#include <new>
#include <optional>
#include <ostream>

#include "kxexport.hpp"
#include "kxgzip.hpp"
#include "kxintmath.hpp"
#include "kxoutfil.hpp"
#include "kxprogress.hpp"
#include "kxtext.hpp"
#include "kxtrcfil.hpp"
#include "platform/paths.hpp"

namespace kxexport {

namespace {

const char* const kUsage =
    "Usage: kxexport theTraceFileName [-timeline] [-folded] [-flamegraph] [-o outputName]\n"
    "                [-gzip] [-calls] [-threads n[,n-m...]] [-from time] [-to time] [-depth n]\n"
    "                [-functions pattern[,pattern...]] [-diff earlierTraceFileName]\n"
    "       kxexport --help\n"
    "  -timeline    the timeline, Chrome trace-event JSON (outputName.json) for Perfetto,\n"
    "               chrome://tracing and speedscope\n"
    "  -folded      folded stacks (outputName.folded), weighted by exclusive ticks\n"
    "  -flamegraph  a flame graph (outputName.svg) that any browser opens\n"
    "               (none of the three: all three)\n"
    "  -o           the outputs' name less its extension (default: the trace file's)\n"
    "  -gzip        the timeline compressed (outputName.json.gz); the viewers open it\n"
    "  -calls       folded stacks and flame graph weighted by calls\n"
    "  -threads     only these threads\n"
    "  -from, -to   only this window of each logical trace file: 250us, 1.5ms, 2s, 40ns\n"
    "               (a number alone is microseconds)\n"
    "  -depth       only calls this deep or less (1: the outermost)\n"
    "  -functions   only functions whose name matches (* any characters, ? one);\n"
    "               the time of the others goes to their nearest shown caller\n"
    "  -diff        a differential flame graph against an earlier trace\n"
    "               (outputName.diff.svg; alone, the only output): this trace's frames,\n"
    "               red where they took more than in the earlier one, blue where less\n";

// The most that a browser viewer loads of a timeline (uncompressed), about.
constexpr uint64_t kViewerLimit = 1000000000;
// The most slices speedscope loads within a minute, about (docs/kxexport.md
// says how it was measured).
constexpr uint64_t kViewerSlices = 100000;

// A command line that asks for the usage text.
class HelpWanted : public std::exception {};

// The items of "a,b,,c", empty ones included.
std::vector<std::string> commaSeparated(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

uint64_t parseCount(const std::string& text, const std::string& what) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError("kxexport: " + what + " '" + text + "' is not a number");
    }
    return std::stoull(text);
}

// Bytes as "1,234 MB".
std::string megabytesText(uint64_t bytes) {
    return kxIntegerMath::asFormattedString(bytes / 1000000) + " MB";
}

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
bool noteTimelineSize(const Options& options, std::ostream& out) {
    const TimelineEstimate e = estimateTimeline(options, kViewerSlices);
    const bool slices = e.calls > kViewerSlices, bytes = e.bytes > kViewerLimit;
    if (!slices && !bytes) return false;
    out << "Note: the timeline will hold about " << aboutCountText(e.calls) << " calls and "
        << megabytesText(e.bytes) << " of JSON, more than "
        << (slices ? "speedscope loads within a minute (about " + aboutCountText(kViewerSlices) + " calls)" : "")
        << (slices && bytes ? " and " : "") << (bytes ? "a browser viewer holds (about 1,000 MB)" : "") << "; ";
    if (e.windowEnd) {
        out << "-from " << timeArgument(options.fromNanoseconds.value_or(0)) << " -to " << timeArgument(*e.windowEnd)
            << " holds about " << aboutCountText(e.windowCalls) << " calls; -threads, -depth and -functions cut it too";
    } else {
        out << "-threads, -from and -to, -depth and -functions cut it";
    }
    out << ".  It is written as asked." << std::endl;
    return true;
}

// The notes after the walk: the export's own, the calls whose times were
// placed, a timeline larger than a browser holds that was not said before.
void sayNotes(const ExportResult& result, bool sizeNoted, std::ostream& out) {
    for (const std::string& note : result.notes) out << "Note: " << note << ".\n";
    if (result.placedCalls > 0) {
        out << "Note: " << kxIntegerMath::asFormattedString(result.placedCalls) << " of the "
            << countedText(result.slices, "call", "calls")
            << " in the timeline share a tick of the clock with other events of their thread: their times are "
               "placed, spread evenly over the tick in the order they ran (\"placed times\" in its otherData).\n";
    }
    if (result.timelineBytes > kViewerLimit && !sizeNoted) {
        out << "Note: the timeline holds " << megabytesText(result.timelineBytes)
            << " of JSON, more than a browser viewer loads (about 1,000 MB); choose a part of the trace with "
               "-threads, -from and -to, -depth or -functions.\n";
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
        if (name->empty() || kxTraceFile::looksLikeATraceFile(*name)) continue;
        err << "ERROR: The trace file '" << *name << "' does not exist,\n"
            << "       or it does not look like a trace file.\n";
        return false;
    }
    return true;
}

int runChecked(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool showProgress) {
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
    kxOutputFiles outputs("kxexport", diff ? std::vector<std::string>{options.traceFileName, options.earlierTraceFileName}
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
    const bool sizeNoted = files[0] && noteTimelineSize(options, out);
    ExportResult result;
    {
        kxProgress progress(err, "kxexport", total, showProgress);
        const Outputs sinks{timeline, files[1].get(), files[2].get()};
        result = diff ? exportDifference(options, sinks, *files[3], &progress) : exportTrace(options, sinks, &progress);
    }
    if (gzip) gzip->finish();
    outputs.commit();
    sayNotes(result, sizeNoted, out);
    for (const std::string& nothing : result.nothingSelected) err << "kxexport: " << nothing << ".\n";
    if (files[0]) {
        out << "The timeline '" << files[0]->file.name() << "' has been written: "
            << countedText(result.slices, "call", "calls") << ", "
            << countedText(result.instants, "user event or note", "user events and notes") << ".\n";
    }
    if (files[1]) {
        out << "The folded stacks '" << files[1]->file.name() << "' have been written: "
            << countedText(result.foldedLines, "call path", "call paths") << ".\n";
    }
    if (files[2]) {
        out << "The flame graph '" << files[2]->file.name() << "' has been written: "
            << countedText(result.frames, "frame", "frames") << ".\n";
    }
    if (files[3]) {
        out << "The differential flame graph '" << files[3]->file.name() << "' has been written: "
            << countedText(result.differenceFrames, "frame", "frames") << ".\n";
    }
    return 0;
}

}  // namespace

std::string outputBaseOf(const std::string& traceFileName) {
    const size_t separator = traceFileName.find_last_of("\\/");
    const size_t dot = traceFileName.rfind('.');
    const bool hasExtension = dot != std::string::npos && (separator == std::string::npos || dot > separator);
    return hasExtension ? traceFileName.substr(0, dot) : traceFileName;
}

uint64_t parseTime(const std::string& text) {
    const auto bad = [&]() { return UsageError("kxexport: the time '" + text + "' is not a time such as 250us"); };
    size_t i = 0;
    uint64_t whole = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (whole > 1000000000000u) throw bad();
        whole = whole * 10 + static_cast<uint64_t>(text[i++] - '0');
    }
    if (i == 0) throw bad();
    // Nanoseconds of the fraction, up to nine digits.
    uint64_t fraction = 0, scale = 1000000000u;
    if (i < text.size() && text[i] == '.') {
        ++i;
        const size_t first = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (scale > 1) {
                scale /= 10;
                fraction += static_cast<uint64_t>(text[i] - '0') * scale;
            }
            ++i;
        }
        if (i == first) throw bad();
    }
    const std::string unit = text.substr(i);
    uint64_t perUnit = 0;
    if (unit.empty() || unit == "us") perUnit = 1000;
    else if (unit == "ns") perUnit = 1;
    else if (unit == "ms") perUnit = 1000000;
    else if (unit == "s") perUnit = 1000000000;
    else throw bad();
    if (whole > (UINT64_MAX - perUnit) / perUnit) throw bad();
    // fraction is in billionths of the unit.
    return whole * perUnit + kxIntegerMath::mulDiv(fraction, perUnit, 1000000000u);
}

std::vector<int32_t> parseThreads(const std::string& text) {
    std::vector<int32_t> threads;
    for (const std::string& item : commaSeparated(text)) {
        const size_t dash = item.find('-');
        const uint64_t first = parseCount(item.substr(0, dash), "the thread");
        const uint64_t last = dash == std::string::npos ? first : parseCount(item.substr(dash + 1), "the thread");
        if (first < 1 || last < first || last > 256) {
            throw UsageError("kxexport: the threads '" + item + "' are not threads 1 to 256");
        }
        for (uint64_t t = first; t <= last; ++t) threads.push_back(static_cast<int32_t>(t));
    }
    return threads;
}

Options parseArguments(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) throw UsageError("");
    if (arguments.size() == 2 && (arguments[1] == "--help" || arguments[1] == "-h" || arguments[1] == "-?")) {
        throw HelpWanted();
    }
    Options options;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) throw UsageError("kxexport: " + a + " wants a value");
            return arguments[++i];
        };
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
        } else if (a == "-o") {
            options.outputBase = value();
            if (options.outputBase.empty()) throw UsageError("kxexport: -o wants a name");
        } else if (a == "-threads") {
            options.threads = parseThreads(value());
        } else if (a == "-from") {
            options.fromNanoseconds = parseTime(value());
        } else if (a == "-to") {
            options.toNanoseconds = parseTime(value());
        } else if (a == "-depth") {
            options.depth = static_cast<uint32_t>(parseCount(value(), "the depth"));
            if (options.depth == 0) throw UsageError("kxexport: the depth must be 1 or more");
        } else if (a == "-diff") {
            options.earlierTraceFileName = value();
            if (options.earlierTraceFileName.empty()) throw UsageError("kxexport: -diff wants a trace file");
        } else if (a == "-functions") {
            for (std::string& pattern : commaSeparated(value())) {
                if (!pattern.empty()) options.functionPatterns.push_back(std::move(pattern));
            }
            if (options.functionPatterns.empty()) throw UsageError("kxexport: -functions wants a pattern");
        } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
            throw UsageError("kxexport: unknown option " + a);
        } else if (options.traceFileName.empty()) {
            options.traceFileName = a;
        } else {
            throw UsageError("kxexport: one trace file only ('" + a + "')");
        }
    }
    if (options.traceFileName.empty()) throw UsageError("kxexport: no trace file");
    if (options.fromNanoseconds && options.toNanoseconds && *options.toNanoseconds < *options.fromNanoseconds) {
        throw UsageError("kxexport: the window ends (-to) before it starts (-from)");
    }
    return options;
}

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool showProgress) {
    try {
        return runChecked(arguments, out, err, showProgress);
    } catch (const HelpWanted&) {
        out << kUsage;
        return 0;
    } catch (const UsageError& e) {
        if (*e.what() != '\0') err << e.what() << "\n";
        err << kUsage;
    } catch (const kxOutputFileError& e) {
        err << "ERROR: " << e.what() << "\n";
    } catch (const IException& e) {
        err << "ERROR: " << e.text(0) << "\n";
    } catch (const std::bad_alloc&) {
        err << "ERROR: out of memory\n";
    } catch (const std::exception& e) {
        err << "ERROR: " << e.what() << "\n";
    }
    return 1;
}

}  // namespace kxexport
