/*
 * Exercises the List template through its public calls: capacity growth on append, copy and
 * assignment, appending a list to itself, removal and lookup, bounds-checked indexing, and keeping
 * pointers at full width. Two helpers support the tests. One turns a list into a std::vector so
 * whole contents can be compared at once. The other builds a list from given values after
 * reserving a chosen starting room.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mirlib/list.hpp"

namespace {

// Reads items back through operator[], so a comparison checks both the count and the order.
std::vector<int> itemsOf(const List<int>& list) {
    std::vector<int> items;
    for (unsigned i = 0; i < list.num_items(); ++i) items.push_back(list[i]);
    return items;
}

// room goes to the constructor as the starting capacity; with the default 0 the first append has
// to grow the list, to 8 in the growth cases.
List<int> listOf(std::initializer_list<int> values, unsigned room = 0) {
    List<int> list(room);
    for (int v : values) list.append(v);
    return list;
}

TEST(List, GrowthFollowsTheCapacityRule) {
    struct Case {
        unsigned room;
        unsigned appends;
        unsigned capacity;
    };
    // Each row gives the starting room, the number of appends and the expected capacity. The
    // values fit a growth step to the larger of twice the old capacity and the old capacity plus
    // 8. Room 0 goes to 8, then 16, 32 and 64; room 3 goes to 11 on the fourth append and to 22 on
    // the twelfth.
    const Case cases[] = {
        {0, 0, 0}, {0, 1, 8}, {0, 8, 8},  {0, 9, 16},  {0, 17, 32}, {0, 33, 64},
        {3, 0, 3}, {3, 3, 3}, {3, 4, 11}, {3, 11, 11}, {3, 12, 22},
    };
    for (const auto& c : cases) {
        List<int> list(c.room);
        for (unsigned i = 0; i < c.appends; ++i) list.append(static_cast<int>(i));
        EXPECT_EQ(list.capacity(), c.capacity) << "room " << c.room << ", appends " << c.appends;
        EXPECT_EQ(list.num_items(), c.appends);
        // Growth must keep every earlier item at its index.
        for (unsigned i = 0; i < c.appends; ++i) EXPECT_EQ(list[i], static_cast<int>(i));
    }
}

TEST(List, CopyHasRoomForItsItemsOnly) {
    List<int> source = listOf({1, 2, 3});
    ASSERT_EQ(source.capacity(), 8u);
    // A copy gets a capacity equal to the source's item count, not its capacity, so its first
    // append grows it at once: 3 becomes 11.
    List<int> copy(source);
    EXPECT_EQ(copy.capacity(), 3u);
    EXPECT_EQ(itemsOf(copy), (std::vector<int>{1, 2, 3}));
    copy.append(4);
    EXPECT_EQ(copy.capacity(), 11u);
    // Appending to the copy leaves the source untouched.
    EXPECT_EQ(itemsOf(source), (std::vector<int>{1, 2, 3}));

    List<int> empty;
    List<int> emptyCopy(empty);
    EXPECT_EQ(emptyCopy.capacity(), 0u);
    EXPECT_TRUE(emptyCopy.is_empty());
}

TEST(List, AppendListAndSelfAppend) {
    List<int> list = listOf({1, 2, 3});
    // Appending a list to itself must read only the three original items, not the ones being
    // added.
    list += list;
    EXPECT_EQ(itemsOf(list), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    // Room exactly fills, then the list must grow while reading itself.
    List<int> tight = listOf({5, 6}, 2);
    tight += tight;
    EXPECT_EQ(itemsOf(tight), (std::vector<int>{5, 6, 5, 6}));
    // The expected capacity 4 is exactly the combined count, unlike the growth step seen for
    // single appends.
    EXPECT_EQ(tight.capacity(), 4u);
    List<int> empty;
    list += empty;
    EXPECT_EQ(list.num_items(), 6u);

    // An item of the list itself, appended when the list must grow.
    List<int> full = listOf({7, 8}, 2);
    // full[0] refers into storage that this append must enlarge, so the value has to be taken
    // before the old storage goes.
    full.append(full[0]);
    EXPECT_EQ(itemsOf(full), (std::vector<int>{7, 8, 7}));
}

TEST(List, RemoveFindAndUnique) {
    List<int> list = listOf({10, 20, 30, 40, 50});
    // An index at or past the end is ignored; nothing is removed and nothing is thrown.
    list.remove(5);
    EXPECT_EQ(itemsOf(list), (std::vector<int>{10, 20, 30, 40, 50}));
    list.remove(0);
    EXPECT_EQ(itemsOf(list), (std::vector<int>{20, 30, 40, 50}));
    list.remove(3);
    EXPECT_EQ(itemsOf(list), (std::vector<int>{20, 30, 40}));
    // Removal never shrinks capacity.
    EXPECT_EQ(list.capacity(), 8u);

    // 30 is already present, so nothing is added.
    list.append_unique(30);
    EXPECT_EQ(list.num_items(), 3u);
    list.append_unique(60);
    list.append(30);
    // find reports the first match and leaves index untouched on a miss, which the 99 sentinel
    // shows.
    unsigned index = 99;
    EXPECT_TRUE(list.find(30, index));
    EXPECT_EQ(index, 1u);
    index = 99;
    EXPECT_FALSE(list.find(70, index));
    EXPECT_EQ(index, 99u);
    // Only the first 30 goes; the one appended at the end stays. Removing a missing value is a
    // no-op.
    list.remove_item(30);
    EXPECT_EQ(itemsOf(list), (std::vector<int>{20, 40, 60, 30}));
    list.remove_item(70);
    EXPECT_EQ(list.num_items(), 4u);
    EXPECT_TRUE(list.does_contain(60));
    EXPECT_FALSE(list.does_contain(70));
}

TEST(List, ReplaceAndClear) {
    List<int> list = listOf({1, 2, 3});
    // Self-assignment must keep the items.
    list = list;
    EXPECT_EQ(itemsOf(list), (std::vector<int>{1, 2, 3}));

    List<int> longer = listOf({4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    list = longer;
    EXPECT_EQ(itemsOf(list), itemsOf(longer));
    // Assigning a longer list resizes to exactly its count; assigning an empty one keeps the
    // capacity, as clear does.
    EXPECT_EQ(list.capacity(), 10u);

    List<int> empty;
    list = empty;
    EXPECT_TRUE(list.is_empty());
    EXPECT_EQ(list.capacity(), 10u);

    List<int> other = listOf({1, 2});
    other.clear();
    EXPECT_EQ(other.num_items(), 0u);
    EXPECT_EQ(other.capacity(), 8u);
}

TEST(List, AccessPastTheEndThrowsOutOfRange) {
    List<int> list;
    // Both an empty list and an index equal to the item count must throw.
    for (unsigned count : {0u, 3u}) {
        while (list.num_items() < count) list.append(static_cast<int>(list.num_items()));
        try {
            (void)list[count];
            FAIL() << "no exception for index " << count;
        } catch (const CUL_Exception& e) {
            // The exception carries the source location and status reported by the index check.
            EXPECT_EQ(e.file_name(), "cullstim.cpp");
            EXPECT_EQ(e.line_number(), 43u);
            EXPECT_EQ(e.status_code(), CUL_Status::OUT_OF_RANGE);
        }
    }
    EXPECT_EQ(list[2], 2);
    CUL_Exception copy("x.cpp", 7, CUL_Status::UNKNOWN_ERROR);
    // Copying an exception keeps its file name and status.
    CUL_Exception again(copy);
    EXPECT_EQ(again.status_code(), 999);
    EXPECT_EQ(again.file_name(), "x.cpp");
}

TEST(List, PointersKeepAllTheirBytes) {
    // Addresses above 4 GiB on 64-bit hosts must come back whole.
    std::vector<std::string> names(20, "name");
    List<const std::string*> list;
    for (const auto& name : names) list.append(&name);
    // Items are stored at full pointer width, so a 64-bit address is not cut short.
    ASSERT_EQ(list.item_size(), sizeof(void*));
    for (unsigned i = 0; i < names.size(); ++i) EXPECT_EQ(list[i], &names[i]);
    // An address with nearly every bit set is only stored and compared, never dereferenced.
    const auto high = reinterpret_cast<const std::string*>(~static_cast<uintptr_t>(0) - 7);
    list.append(high);
    EXPECT_EQ(list[20], high);
    EXPECT_TRUE(list.does_contain(high));
}

}  // namespace
