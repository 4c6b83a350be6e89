// Shared pieces of kxexport's tests: the composed traces, the pictures of a
// trace file made in-process, and readers of the three pictures that check
// what every picture must hold (the JSON through a real JSON parser).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "export_traces.hpp"
#include "kxexport.hpp"
#include "testsupport/platform_doubles.hpp"

namespace exporttest {

// The traces composed and written as one trace file (logical files in their
// order) named `name` in the folder; returns its path.
std::string writeTrace(const testsupport::TempDir& dir, const std::string& name,
                       const std::vector<testsupport::TraceDescription>& traces);

// The pictures of a trace file, made in-process.
struct Pictures {
    std::string json, folded, svg;
    kxexport::ExportResult result;
};
Pictures picturesOf(const std::string& traceFile, kxexport::Options options = {});

// A slice of the timeline: a complete event.
struct Slice {
    std::string name, category;
    double begin = 0, end = 0;
    nlohmann::json args;
    size_t order = 0;  // its place in the file
};
struct Instant {
    int pid = 0, tid = 0;
    double time = 0;
    std::string name, category;
};
using Track = std::pair<int, int>;  // pid, tid
struct Timeline {
    std::map<Track, std::vector<Slice>> slices;  // in the file's order
    std::map<Track, std::string> threadNames;
    std::map<int, std::string> processNames;
    std::vector<Instant> instants;
    nlohmann::json other;
    double lastTime = 0;
};
// Parses the JSON and checks, as test failures: the object form with
// "traceEvents"; calls as complete events ("X") of a length above 0, never
// as instants (those are user events and notes); on each track the slices nest,
// and a slice that starts with the one below it comes after it in the file.
Timeline readTimeline(const std::string& json);
// The details of a function in the timeline's metadata (otherData[key], key
// "functions" or "trace file #2: functions"), null when missing.
const nlohmann::json* functionDetails(const Timeline& timeline, const std::string& name,
                                      const std::string& key = "functions");
// Slices per function name of one process.
std::map<std::string, uint64_t> slicesPerName(const Timeline& timeline, int pid);

// Folded stacks: path -> weight; checks the form of every line.
std::map<std::string, uint64_t> readFolded(const std::string& folded);
// The weights summed per first frames ("Thread 1", or "Trace file #2;Thread 1"
// with `frames` 2).
std::map<std::string, uint64_t> weightPerRoot(const std::map<std::string, uint64_t>& folded, int frames = 1);

// What the summary section of logical file n says (names as UTF-8).
std::map<std::string, uint64_t> summaryCalls(const std::string& traceFile, uint32_t n = 1);
// Exclusive ticks per thread, "Thread 1" ...
std::map<std::string, uint64_t> summaryExclusive(const std::string& traceFile, uint32_t n = 1);

// The first line of every <title> of the SVG, its entities replaced.
std::vector<std::string> svgTitles(const std::string& svg);
// The data-min-frame-width of the SVG, in pixels.
double svgCut(const std::string& svg);
// Keeps a picture under testrun/kxexport-pictures/ for the checks outside
// the test program (xmllint, python's json module).
void keep(const std::string& name, const std::string& contents);

}  // namespace exporttest
