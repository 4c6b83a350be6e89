// The note after a run whose call-depth limit kept calls out of the trace:
// a recursion deeper than the limit shows its first calls only, and the
// user learns so, and how to trace deeper.
#include <algorithm>
#include <iostream>

#include "kxtrace.hpp"
#include "kxtrcfil.hpp"

namespace kxtrace {

namespace {

// Whether a thread of the trace reached its depth limit (its deepest call
// stack as deep as the limit lets it grow).
bool aThreadReachedItsLimit(const std::string& traceFileName, const tgMaxCallDepthTable& limits) {
    try {
        kxTraceFile trace(traceFileName);
        const kxInfoSection& info = trace.getInfoSection();
        const int32_t threads =
            std::min<int32_t>(info.getMaxThreadNumber(), tgMaxCallDepthTable::kMaxAllowedThreadNumber);
        for (int32_t t = 1; t <= threads; ++t)
            if (static_cast<uint32_t>(info.getMaxCallDepthForThread(static_cast<uint32_t>(t - 1)) & 0xFFFF) >=
                limits.maxCallDepth(static_cast<uint32_t>(t)))
                return true;
    } catch (const IException&) {}
    return false;
}

}  // namespace

std::string depthNote(const DeepCalls& deep, uint32_t depth) {
    if (!deep.counted ? !deep.limitReached : *deep.counted == 0) return "";
    const std::string limit = std::to_string(depth);
    std::string text = "Note: ";
    if (!deep.counted)
        text += "calls may have gone deeper than the traced call depth of " + limit +
                " (the program's hooks do not count them)";
    else
        text += std::to_string(*deep.counted) + (*deep.counted == 1 ? " call went" : " calls went") +
                " deeper than the traced call depth of " + limit + " and " + (*deep.counted == 1 ? "is" : "are") +
                " not in the trace";
    const uint32_t deepest = tgMaxCallDepthTable::kMaxAllowedCallDepth;
    if (depth >= deepest) return text + "; " + limit + " is the deepest -depth traces.";
    return text + "; -depth N traces N calls deep, up to " + std::to_string(deepest) + ".";
}

void printDepthNote(const std::string& traceFileName, std::optional<uint64_t> counted, const tgTraceOptions& options) {
    DeepCalls deep{counted, false};
    // Hooks that do not count such calls: the trace tells whether a thread
    // went as deep as its limit.
    if (!counted) deep.limitReached = aThreadReachedItsLimit(traceFileName, options.maxCallDepthTable());
    const std::string note = depthNote(deep, options.maxCallDepth());
    if (!note.empty()) std::cout << note << std::endl;
}

}  // namespace kxtrace
