// Shared pieces of kxexport's tests.
#include "export_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "kxsumflt.hpp"
#include "kxsumtbl.hpp"
#include "kxtrcfil.hpp"

namespace exporttest {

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

Timeline readTimeline(const std::string& text) {
    Timeline t;
    const nlohmann::json document = nlohmann::json::parse(text);
    EXPECT_TRUE(document.is_object());
    EXPECT_TRUE(document.contains("traceEvents") && document["traceEvents"].is_array());
    if (!document.contains("traceEvents")) return t;
    t.other = document.value("otherData", nlohmann::json::object());
    std::map<Track, std::vector<Slice>> open;
    std::map<Track, double> last;
    for (const nlohmann::json& e : document["traceEvents"]) {
        const std::string ph = e.at("ph");
        const Track track{e.at("pid").get<int>(), e.at("tid").get<int>()};
        if (ph == "M") {
            const std::string name = e.at("name");
            if (name == "thread_name") t.threadNames[track] = e.at("args").at("name");
            if (name == "process_name") t.processNames[track.first] = e.at("args").at("name");
            continue;
        }
        const double ts = e.at("ts").get<double>();
        EXPECT_GE(ts, last[track]) << "time goes back on " << track.first << "/" << track.second << ": " << e.dump();
        last[track] = ts;
        t.lastTime = std::max(t.lastTime, ts);
        if (ph == "B") {
            open[track].push_back(Slice{e.at("name"), e.at("cat"), ts, ts, e.value("args", nlohmann::json::object())});
        } else if (ph == "E") {
            if (open[track].empty()) {
                ADD_FAILURE() << "an E with no open slice: " << e.dump();
                continue;
            }
            Slice s = open[track].back();
            open[track].pop_back();
            s.end = ts;
            t.slices[track].push_back(s);
        } else if (ph == "i") {
            t.instants.push_back(Instant{track.first, track.second, ts, e.at("name"), e.at("cat")});
        } else {
            ADD_FAILURE() << "an event of kind " << ph;
        }
    }
    for (const auto& [track, stack] : open) {
        EXPECT_TRUE(stack.empty()) << stack.size() << " slices stay open on " << track.first << "/" << track.second;
    }
    return t;
}

std::map<std::string, uint64_t> slicesPerName(const Timeline& timeline, int pid) {
    std::map<std::string, uint64_t> n;
    for (const auto& [track, slices] : timeline.slices) {
        if (track.first != pid) continue;
        for (const Slice& s : slices) ++n[s.name];
    }
    return n;
}

std::map<std::string, uint64_t> readFolded(const std::string& folded) {
    std::map<std::string, uint64_t> paths;
    size_t start = 0;
    while (start < folded.size()) {
        const size_t end = folded.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "the last line has no line end";
        const std::string line = folded.substr(start, end - start);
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

std::vector<std::string> svgTitles(const std::string& svg) {
    std::vector<std::string> titles;
    for (size_t at = svg.find("<title>"); at != std::string::npos; at = svg.find("<title>", at + 1)) {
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

double svgCut(const std::string& svg) {
    const std::string attribute = "data-min-frame-width=\"";
    const size_t at = svg.find(attribute);
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? 0 : std::stod(svg.substr(at + attribute.size()));
}

void keep(const std::string& name, const std::string& contents) {
    const std::filesystem::path folder = std::filesystem::current_path() / "kxexport-pictures";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << contents;
}

}  // namespace exporttest
