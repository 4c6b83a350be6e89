// The pictures of mutual recursion far deeper than a machine's stack would
// take a call per level: the timeline keeps every call, the folded stacks
// and the flame graph stop at their cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "export_support.hpp"
#include "kxpictures.hpp"

namespace {

using exporttest::Pictures;
using testsupport::TempDir;
using S = testsupport::TraceStep;

TEST(ExportDeep, MutualRecursionFiftyThousandDeep) {
    constexpr int kDepth = 50000;
    TempDir dir("kxexport-mutual");
    testsupport::TraceDescription d = exporttest::withFunctions(2, "g");
    d.writeCheckpoints = false;  // each would hold the whole stack
    for (int i = 0; i < kDepth; ++i) d.script.push_back(S::call(static_cast<uint16_t>(1 + i % 2), 3));
    for (int i = 0; i < kDepth; ++i) d.script.push_back(S::ret(2));
    const std::string path = exporttest::writeTrace(dir, "mutual.trc", {d});
    const Pictures p = exporttest::picturesOf(path);

    const std::map<std::string, uint64_t> folded = exporttest::readFolded(p.folded);
    size_t longest = 0;
    for (const auto& [stack, weight] : folded) {
        longest = std::max<size_t>(longest, static_cast<size_t>(std::count(stack.begin(), stack.end(), ';')));
    }
    EXPECT_EQ(longest, kxexport::kMaxPathDepth);
    EXPECT_EQ(exporttest::weightPerRoot(folded), exporttest::summaryExclusive(path));
    EXPECT_NE(p.svg.find("deeper than 256 levels merged"), std::string::npos);
    // Every call a complete event of the timeline.
    size_t calls = 0;
    for (size_t at = p.json.find("\"ph\":\"X\""); at != std::string::npos; at = p.json.find("\"ph\":\"X\"", at + 1)) {
        ++calls;
    }
    EXPECT_EQ(calls, static_cast<size_t>(kDepth));
}

}  // namespace
