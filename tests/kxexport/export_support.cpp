// Shared pieces of kxexport's tests.
#include "export_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "kxsumflt.hpp"
#include "kxsumtbl.hpp"
#include "kxtext.hpp"
#include "kxtrcfil.hpp"

namespace exporttest {

// Each description is composed on its own and the results are joined into one file, so a single
// path can hold several traces one after another.
std::string writeTrace(const testsupport::TempDir& dir, const std::string& name,
                       const std::vector<testsupport::TraceDescription>& traces) {
    std::vector<testsupport::ComposedTrace> composed;
    for (const testsupport::TraceDescription& d : traces) composed.push_back(testsupport::composeTrace(d));
    const std::string path = dir.file(name);
    testsupport::writeTraceFile(path, testsupport::concatenate(composed));
    return path;
}

// The options arrive by value, so setting the file name leaves the caller's copy alone; all three
// sinks are passed, so the timeline, the folded stacks and the flame graph are all drawn in one
// export.
Pictures picturesOf(const std::string& traceFile, kxexport::Options options) {
    options.traceFileName = traceFile;
    kxexport::StringSink json, folded, svg;
    Pictures p;
    p.result = kxexport::exportTrace(options, {&json, &folded, &svg});
    p.json = std::move(json.text);
    p.folded = std::move(folded.text);
    p.svg = std::move(svg.text);
    return p;
}

namespace {

// The slices of one track nest: sorted by start, longer first, the file's
// order for equal ones (as viewers order them), each slice lies inside the
// one open below it or after it, never across its end; a slice that starts
// with the one below it comes after it in the file (speedscope takes equal
// slices in the file's order).
void checkNesting(const Track& track, std::vector<Slice> slices) {
    // Times to the nanosecond, the unit of the file, so that sums compare.
    for (Slice& s : slices) {
        // Rounding absorbs floating error in the microsecond values, so a slice that ends where
        // the next begins compares equal to it rather than a hair past it.
        s.begin = std::round(s.begin * 1000);
        s.end = std::round(s.end * 1000);
    }
    // The sort is stable, so slices with equal start and end keep the file order that readTimeline
    // gave them.
    std::stable_sort(slices.begin(), slices.end(), [](const Slice& a, const Slice& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    // A stack of the slices that enclose the current one; it points into the local vector, which
    // is not resized after the sort.
    std::vector<const Slice*> open;
    for (const Slice& s : slices) {
        // Each open slice that does not contain s is popped; it must have ended by s's start. For
        // example, with [0,10] open, s at [5,15] is not inside it and 10 > 5, so the check fails.
        while (!open.empty() && !(open.back()->begin <= s.begin && s.end <= open.back()->end)) {
            EXPECT_LE(open.back()->end, s.begin) << s.name << " at " << s.begin << " ns overlaps the end of "
                                                 << open.back()->name << " on " << track.first << "/" << track.second;
            open.pop_back();
        }
        // A slice that starts together with the one below it must come later in the file; a slice
        // of no length is exempt.
        if (!open.empty() && open.back()->begin == s.begin && s.end > s.begin) {
            EXPECT_LT(open.back()->order, s.order)
                << s.name << " starts with " << open.back()->name << " below it but comes first in the file";
        }
        open.push_back(&s);
    }
}

}  // namespace

// Metadata events only name threads and processes, complete events become slices and instant
// events become instants; order counts every event, metadata included, from 1, and lastTime keeps
// the latest end or instant seen.
Timeline readTimeline(const std::string& text) {
    Timeline t;
    const nlohmann::json document = nlohmann::json::parse(text);
    EXPECT_TRUE(document.is_object());
    EXPECT_TRUE(document.contains("traceEvents") && document["traceEvents"].is_array());
    // Without the array the failures are already recorded, and an empty timeline comes back.
    if (!document.contains("traceEvents")) return t;
    t.other = document.value("otherData", nlohmann::json::object());
    size_t order = 0;
    for (const nlohmann::json& e : document["traceEvents"]) {
        ++order;
        const std::string ph = e.at("ph");
        const Track track{e.at("pid").get<int>(), e.at("tid").get<int>()};
        if (ph == "M") {
            const std::string name = e.at("name");
            if (name == "thread_name") t.threadNames[track] = e.at("args").at("name");
            if (name == "process_name") t.processNames[track.first] = e.at("args").at("name");
            continue;
        }
        const double ts = e.at("ts").get<double>();
        const std::string category = e.value("cat", "");
        if (ph == "X") {
            const double dur = e.at("dur").get<double>();
            EXPECT_GT(dur, 0) << "a slice of no length: " << e.dump();
            EXPECT_NE(category, "call") << e.dump();
            // A slice with no category is stored as "call", which is why a slice that names "call"
            // itself is flagged above: the two would be indistinguishable.
            t.slices[track].push_back(Slice{e.at("name"), category.empty() ? "call" : category, ts, ts + dur,
                                            e.value("args", nlohmann::json::object()), order});
            t.lastTime = std::max(t.lastTime, ts + dur);
        } else if (ph == "i") {
            EXPECT_EQ(e.value("s", ""), "t") << e.dump();
            EXPECT_TRUE(category == "user event" || category == "note") << "a call drawn as an instant: " << e.dump();
            t.instants.push_back(Instant{track.first, track.second, ts, e.at("name"), category});
            t.lastTime = std::max(t.lastTime, ts);
        } else {
            ADD_FAILURE() << "an event of kind " << ph;
        }
    }
    // Nesting is checked per track only once the whole file is read, since a track's slices may be
    // spread through it.
    for (const auto& [track, slices] : t.slices) checkNesting(track, slices);
    return t;
}

// The pointer refers into the timeline's otherData, so it is valid only as long as the timeline
// is; the first entry with the name wins.
const nlohmann::json* functionDetails(const Timeline& timeline, const std::string& name, const std::string& key) {
    if (!timeline.other.contains(key)) return nullptr;
    for (const nlohmann::json& f : timeline.other.at(key)) {
        if (f.value("name", "") == name) return &f;
    }
    return nullptr;
}

// Slices of the same name are counted together across every thread of the process.
std::map<std::string, uint64_t> slicesPerName(const Timeline& timeline, int pid) {
    std::map<std::string, uint64_t> n;
    for (const auto& [track, slices] : timeline.slices) {
        if (track.first != pid) continue;
        for (const Slice& s : slices) ++n[s.name];
    }
    return n;
}

// Each line splits at its last blank, so frames may hold blanks; the weight must be all digits and
// nonzero, and a path may not repeat.
std::map<std::string, uint64_t> readFolded(const std::string& folded) {
    std::map<std::string, uint64_t> paths;
    size_t start = 0;
    while (start < folded.size()) {
        const size_t end = folded.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "the last line has no line end";
        const std::string line = folded.substr(start, end - start);
        // With no line end, start jumps to the end of the text, so the loop reads the last line
        // once and stops.
        start = end == std::string::npos ? folded.size() : end + 1;
        const size_t blank = line.rfind(' ');
        EXPECT_NE(blank, std::string::npos) << line;
        if (blank == std::string::npos) continue;
        const std::string path = line.substr(0, blank), weight = line.substr(blank + 1);
        EXPECT_FALSE(weight.empty() || weight.find_first_not_of("0123456789") != std::string::npos) << line;
        EXPECT_EQ(paths.count(path), 0u) << "a path twice: " << path;
        EXPECT_NE(std::stoull(weight), 0u) << line;
        paths[path] = std::stoull(weight);
    }
    return paths;
}

// Weights are summed by the first frames frames of each path. With frames 1, "Thread 1;f;g 5" and
// "Thread 1;h 2" give "Thread 1" → 7; a path with fewer frames than asked leaves at as npos and
// counts under the whole path.
std::map<std::string, uint64_t> weightPerRoot(const std::map<std::string, uint64_t>& folded, int frames) {
    std::map<std::string, uint64_t> sums;
    for (const auto& [path, weight] : folded) {
        size_t at = std::string::npos, from = 0;
        for (int i = 0; i < frames; ++i) {
            at = path.find(';', from);
            if (at == std::string::npos) break;
            from = at + 1;
        }
        sums[path.substr(0, at)] += weight;
    }
    return sums;
}

// Calls are summed per function name, so functions of the same name in different modules add into
// one entry; the filter is owned here and freed on return.
std::map<std::string, uint64_t> summaryCalls(const std::string& traceFile, uint32_t n) {
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(traceFile);
    kxTraceFile trace(traceFile, n, table);
    std::unique_ptr<kxSummaryFilter> filter(trace.createBaseSummaryFilter());
    std::map<std::string, uint64_t> calls;
    for (const auto& [id, row] : trace.getSummaryTable(kxTraceUnit::FUNCTION, *filter)->getSummaryTable()) {
        calls[kxexport::utf8(row.getTraceUnitName())] += static_cast<uint64_t>(row.getNumberOfCalls());
    }
    return calls;
}

// Keys are "Thread " with the thread's index plus one, the root frame of the folded stacks, so the
// sums compare with weightPerRoot; records of no time are skipped, since the folded text carries
// no zero weights.
std::map<std::string, uint64_t> summaryExclusive(const std::string& traceFile, uint32_t n) {
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(traceFile);
    kxTraceFile trace(traceFile, n, table);
    std::map<std::string, uint64_t> ticks;
    for (const auto& [moduleId, module] : trace.getSummarySection().getModuleSummaryTable()) {
        for (const auto& [functionId, function] : module.getFunctionSummaryTable()) {
            for (const auto& [thread, record] : function.getThreadSummaryTable()) {
                const uint64_t t = static_cast<uint64_t>(record.getData()._executionTime);
                if (t != 0) ticks["Thread " + std::to_string(thread + 1)] += t;
            }
        }
    }
    return ticks;
}

// The title text runs to the next newline or tag; &amp; is decoded last, so "&amp;lt;" becomes
// "&lt;" and not "<".
std::vector<std::string> svgTitles(const std::string& svg) {
    std::vector<std::string> titles;
    for (size_t at = svg.find("<title>"); at != std::string::npos; at = svg.find("<title>", at + 1)) {
        // Seven is the length of "<title>".
        const size_t start = at + 7;
        const size_t end = svg.find_first_of("\n<", start);
        std::string title = svg.substr(start, end - start);
        for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
                 {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
            for (size_t at = title.find(entity); at != std::string::npos; at = title.find(entity, at + 1)) {
                title.replace(at, entity.size(), character);
            }
        }
        titles.push_back(title);
    }
    return titles;
}

// stod stops at the closing quote of the attribute; a missing attribute fails the test and gives
// 0.
double svgCut(const std::string& svg) {
    const std::string attribute = "data-min-frame-width=\"";
    const size_t at = svg.find(attribute);
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? 0 : std::stod(svg.substr(at + attribute.size()));
}

// The file goes into a kxexport-pictures folder under the working directory, made if needed; an
// earlier file of the same name is overwritten.
void keep(const std::string& name, const std::string& contents) {
    const std::filesystem::path folder = std::filesystem::current_path() / "kxexport-pictures";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << contents;
}

}  // namespace exporttest
