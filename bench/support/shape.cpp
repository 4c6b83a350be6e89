/*
 * Builds synthetic call traces of one fixed shape, writes them to disk and reads the resident
 * memory of the process. shapedTrace keeps one ShapedTrace per pair of call count and thread
 * count. On a miss, describe scripts the calls, and writeTrace composes the script into bytes,
 * writes the file and records its sizes. Every file lands in one folder that the first call to
 * folder creates through a function-local static. Unless KX_BENCH_DIR names that folder, it is
 * removed when the process exits.
 */
#include "shape.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "testsupport/numbered_name.hpp"
#include "testsupport/trace_composer.hpp"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace kxbench {

namespace {

constexpr uint16_t kFunctions = 20;

// Trees are added until the calls are used up, and the last tree is cut short so the total comes
// out exact. With calls = 7, trees of depth 1, 2 and 3 make 6 calls, then the fourth tree gets
// min(4, 1) = 1, giving 7 calls and 14 steps.
testsupport::TraceDescription describe(uint64_t calls, uint32_t threads) {
    testsupport::TraceDescription d;
    d.timed = true;
    d.clockFrequency = 1000000000;
    testsupport::TraceModuleSpec module;
    module.id = 1;
    module.name = "shape.exe";
    for (uint16_t id = 1; id <= kFunctions; ++id)
        module.functions.push_back({id, testsupport::numberedName("f", id - 1)});
    d.modules = {module};
    // One call step and one return step per call; the thread switches can grow the script past
    // this.
    d.script.reserve(static_cast<size_t>(calls * 2));
    uint64_t made = 0;
    for (uint64_t tree = 0; made < calls; ++tree) {
        if (threads > 1)
            d.script.push_back(testsupport::TraceStep::switchTo(static_cast<uint32_t>(1 + tree % threads)));
        const uint64_t depth = std::min<uint64_t>(1 + tree % 4, calls - made);
        for (uint64_t level = 0; level < depth; ++level) {
            // Ids wrap within 1..kFunctions: tree 19 at level 1 gives 1 + 20 % 20 = 1.
            const auto id = static_cast<uint16_t>(1 + (tree + level) % kFunctions);
            d.script.push_back(testsupport::TraceStep::call(id, 20 + (tree + level) % 50));
        }
        for (uint64_t level = 0; level < depth; ++level)
            d.script.push_back(testsupport::TraceStep::ret(10 + (tree + level) % 40));
        made += depth;
    }
    return d;
}

// A folder of this process's own, removed at its end, unless KX_BENCH_DIR
// names one (where compare.sh finds the files).
class Folder {
public:
    Folder() {
        const char* named = std::getenv("KX_BENCH_DIR");
        if (named && *named) {
            _path = named;
        } else {
            // The process id in the name keeps benchmark processes that run at once out of each
            // other's folders.
            _path = std::filesystem::temp_directory_path() / ("kxbench-" + std::to_string(getpid()));
            _own = true;
        }
        std::filesystem::create_directories(_path);
    }
    ~Folder() {
        std::error_code ec;
        // The error-code overload keeps a failed removal from throwing out of the destructor, and
        // a folder named by KX_BENCH_DIR is left in place.
        if (_own) std::filesystem::remove_all(_path, ec);
    }
    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
    bool _own = false;
};

const std::filesystem::path& folder() {
    static Folder made;
    return made.path();
}

}  // namespace

ShapedTrace writeTrace(const testsupport::TraceDescription& theDescription, const std::string& name, uint64_t calls) {
    ShapedTrace t;
    t.calls = calls;
    t.events = calls * 2;
    t.path = (folder() / name).string();
    const testsupport::ComposedTrace composed = testsupport::composeTrace(theDescription);
    std::ofstream out(t.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(composed.bytes.data()),
              static_cast<std::streamsize>(composed.bytes.size()));
    // Tested after the write, so a file that would not open and a write that failed both end the
    // process with status 2.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", t.path.c_str());
        std::exit(2);
    }
    t.fileBytes = composed.bytes.size();
    t.traceBytes = composed.section("TRACE").length;
    return t;
}

const ShapedTrace& shapedTrace(uint64_t calls, uint32_t threads) {
    // References handed out stay valid, because inserting into a std::map never moves the elements
    // already in it.
    static std::map<std::pair<uint64_t, uint32_t>, ShapedTrace> made;
    auto found = made.find({calls, threads});
    if (found != made.end()) return found->second;
    const std::string name = "kxbench-shape-" + std::to_string(calls) + (threads > 1 ? "-threads" : "") + ".trc";
    return made.emplace(std::make_pair(calls, threads), writeTrace(describe(calls, threads), name, calls))
        .first->second;
}

uint64_t residentBytes() {
#ifndef _WIN32
    // The second field of statm is the count of resident pages, scaled here by the page size; a
    // missing file or a short read gives 0.
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long long size = 0, resident = 0;
    const int got = std::fscanf(statm, "%llu %llu", &size, &resident);
    std::fclose(statm);
    return got == 2 ? resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
#else
    return 0;
#endif
}

}  // namespace kxbench
