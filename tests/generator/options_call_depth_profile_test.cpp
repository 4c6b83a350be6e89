// The call-depth table read from and cleared in the profile on its own,
// without the other trace options.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/exception.hpp"
#include "testsupport/profile_double.hpp"
#include "tgoptions.hpp"

using namespace testsupport;

namespace {

const std::string kApp = "traceGeneratorOptions";

struct CallDepthProfileTest : ::testing::Test {
    MemoryProfileStore store;
    ScopedProfileStore scopedStore{store};
    void set(const std::string& key, const std::string& text) { store.setText(kApp, key, text); }
};

// A row is read for its thread only: present, absent or out of range.
TEST_F(CallDepthProfileTest, RowLoadsTheDepthOfItsThread) {
    struct Case {
        std::optional<std::string> text;  // of "maxCallDepth9"; none: no key
        bool present;
        uint32_t depth;
        bool refused;
    };
    for (const Case& c : {Case{"40", true, 40, false}, Case{"0", true, 0, false}, Case{"64", true, 64, false},
                          Case{std::nullopt, false, 0, false}, Case{"65", false, 0, true}, Case{"deep", false, 0, true},
                          Case{"-1", false, 0, true}}) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        store.applications.clear();
        set("maxCallDepth8", "12");  // the neighbour is not read
        if (c.text) set("maxCallDepth9", *c.text);
        tgMaxCallDepthTableRow row;
        if (c.refused) {
            EXPECT_THROW(row.loadFromProfile(9), IInvalidParameter);
            EXPECT_EQ(row.threadNumber(), 0u);
            continue;
        }
        EXPECT_EQ(row.loadFromProfile(9), c.present);
        EXPECT_EQ(row.maxCallDepth(), c.depth);
        EXPECT_EQ(row.threadNumber(), c.present ? 9u : 0u);
    }
}

// What one table writes another reads back whole; a bad row leaves the
// reading table as it was.
TEST_F(CallDepthProfileTest, TableLoadsWhatAnotherWrote) {
    tgMaxCallDepthTable written;
    written.setMaxThreadNumber(20);
    written.setDefaultMaxCallDepth(10);
    written.addOrReplace({40, 3});
    written.addOrReplace({5, 20});
    written.writeToProfile();

    tgMaxCallDepthTable read;
    read.addOrReplace({7, 1});  // replaced by the profile's rows
    read.loadFromProfile();
    EXPECT_EQ(read.maxThreadNumber(), 20u);
    EXPECT_EQ(read.defaultMaxCallDepth(), 10u);
    ASSERT_EQ(read.numberOfElements(), 2u);
    EXPECT_EQ(read.maxCallDepth(3), 40u);
    EXPECT_EQ(read.maxCallDepth(20), 5u);
    EXPECT_EQ(read.maxCallDepth(1), 10u);

    set("maxCallDepth4", "99");
    EXPECT_THROW(read.loadFromProfile(), IInvalidParameter);
    EXPECT_EQ(read.numberOfElements(), 2u);
    EXPECT_EQ(read.maxCallDepth(4), 10u);
}

// Deletes the rows of threads 1 to the table's thread count, nothing else.
TEST_F(CallDepthProfileTest, DeletingTheCurrentRowsKeepsTheRest) {
    for (const char* key : {"maxCallDepth1", "maxCallDepth4", "maxCallDepth5", "maxCallDepth200", "maxThreadNumber",
                            "defaultMaxCallDepth"}) {
        set(key, "3");
    }
    tgMaxCallDepthTable table;
    table.setMaxThreadNumber(4);
    table.deleteCurrentTableRowsFromProfile();
    for (const auto& [key, kept] : std::vector<std::pair<std::string, bool>>{{"maxCallDepth1", false},
                                                                             {"maxCallDepth4", false},
                                                                             {"maxCallDepth5", true},
                                                                             {"maxCallDepth200", true},
                                                                             {"maxThreadNumber", true},
                                                                             {"defaultMaxCallDepth", true}}) {
        EXPECT_EQ(store.containsKey(kApp, key), kept) << key;
    }
}

}  // namespace
