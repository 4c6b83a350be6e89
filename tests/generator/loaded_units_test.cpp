// Loaded trace units: address ranges and the lists that hold them.
#include <gtest/gtest.h>

#include "testsupport/platform_doubles.hpp"
#include "tgldunit.hpp"

namespace {

// Concrete unit for tests: the tracing switches only set the status field, and a nonzero size sets
// the range at construction.
class Unit : public tgLoadedTraceUnit {
public:
    Unit(uint32_t tempId, const std::string& name, uint32_t low = 0, uint32_t size = 0)
        : tgLoadedTraceUnit(tempId, name, 1) {
        if (size != 0) updateAddressRange(tgAddress(low), size);
    }
    void disableForTracing() override { _tracingStatus = kDisabled; }
    void enableForTracing() override { _tracingStatus = kEnabled; }
};

TEST(LoadedUnits, RangesAreHalfOpenAndStartEmpty) {
    Unit u(1, "u");
    // An unset range is inverted, lowest at the maximum address and highest at zero, so the first
    // update can set both bounds.
    EXPECT_EQ(u.lowestAddress(), tgAddress::maxAddress());
    EXPECT_EQ(u.highestAddress(), tgAddress());
    // Size zero holds nothing, but it still moves both bounds to 0x1000.
    u.updateAddressRange(tgAddress(0x1000), 0);  // [a, a) holds nothing
    EXPECT_FALSE(u.containsAddress(tgAddress(0x1000)));
    // Merging [0x1010, 0x1020) with the bounds already at 0x1000 gives [0x1000, 0x1020).
    u.updateAddressRange(tgAddress(0x1010), 0x10);
    EXPECT_TRUE(u.containsAddress(tgAddress(0x1000)));
    EXPECT_TRUE(u.containsAddress(tgAddress(0x101F)));
    EXPECT_FALSE(u.containsAddress(tgAddress(0x1020)));

    Unit other(2, "o"), empty(3, "e");
    // Merging with a unit whose range was never set changes nothing.
    other.updateAddressRange(empty);
    EXPECT_FALSE(other.containsAddress(tgAddress(0)));
    other.updateAddressRange(u);
    EXPECT_EQ(other.lowestAddress(), tgAddress(0x1000));
    EXPECT_EQ(other.highestAddress(), tgAddress(0x1020));
    EXPECT_EQ(Unit(4, "t").tracingStatus(), kEnabled);
}

TEST(LoadedUnits, ListLookupsTakeTheFirstMatchAndElementsStayPut) {
    tgListOfLoadedTraceUnits<Unit> list;
    // The pointer is kept to show that the element does not move while 300 more units are added.
    Unit* first = &list.add(Unit(7, "a", 0x1000, 0x100));
    list.add(Unit(8, "b", 0x1080, 0x100));  // overlaps a
    for (uint32_t id = 100; id < 400; ++id) list.add(Unit(id, "grow"));
    EXPECT_EQ(&list.elementAt(0), first);

    Unit* found = nullptr;
    // 0x1090 lies in both a [0x1000, 0x1100) and b [0x1080, 0x1180); the unit added first wins.
    EXPECT_TRUE(list.locateTraceUnitContainingAddress(tgAddress(0x1090), found));
    EXPECT_EQ(found->tempId(), 7u);
    EXPECT_TRUE(list.locateTraceUnitContainingAddress(tgAddress(0x1100), found));
    EXPECT_EQ(found->tempId(), 8u);
    // When nothing is found, the out pointer is set to null.
    EXPECT_FALSE(list.locateTraceUnitContainingAddress(tgAddress(0x1180), found));
    EXPECT_EQ(found, nullptr);

    uint32_t before = list.numberOfElements();
    // An existing temp id answers true with the unit already stored, and the unit passed in is not
    // kept.
    EXPECT_TRUE(list.locateOrAddTraceUnitWithTempId(Unit(8, "again"), found));
    EXPECT_EQ(found->name(), "b");
    // A new temp id is appended at the end and answers false.
    EXPECT_FALSE(list.locateOrAddTraceUnitWithTempId(Unit(9, "new"), found));
    EXPECT_EQ(found, &list.elementAt(before));
    const auto& constList = list;
    const Unit* c = nullptr;
    EXPECT_TRUE(constList.locateTraceUnitWithTempId(9, c));
    EXPECT_EQ(c, found);
}

TEST(LoadedUnits, DumpListsEveryUnitWithItsRange) {
    testsupport::RecordingTrace trace;
    testsupport::ScopedTrace scoped(trace);
    tgListOfLoadedTraceUnits<Unit> list;
    list.add(Unit(7, "main.obj", 0x00401000, 0x20));
    // A unit never given a range dumps its initial lowest address, 0xFFFFFFFF.
    list.add(Unit(8, "empty.obj"));
    list.dump("Units");
    for (const char* text : {"Units", "Temp Id", "Low Addr", "High Addr", "main.obj", "0x00401000", "0x00401020",
                             "empty.obj", "0xFFFFFFFF"})
        EXPECT_NE(trace.written.find(text), std::string::npos) << text;
}

}  // namespace
