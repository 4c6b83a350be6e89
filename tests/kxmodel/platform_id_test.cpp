/*
 * Checks how software platforms map to their one-byte file codes and to hardware platforms, how
 * the current platform follows a faked system version, and how unknown bytes are kept. It also
 * checks how version ids compare and print, and how kxStructConverter reverses bytes. Each test
 * walks a table of cases.
 */
#include <gtest/gtest.h>

#include "foundation_fixtures.hpp"
#include "platform/exception.hpp"
#include "kxplatfm.hpp"

using namespace testsupport;
using SW = kxSoftwarePlatform;
using HW = kxHardwarePlatform;

namespace {

// Each row must hold in three directions: from the byte to the platform, from the platform back to
// the same byte, and from the platform to its hardware.
TEST(SoftwarePlatform, FileByteTable) {
    struct Case {
        SW::TSoftwarePlatform platform;
        uint8_t fileByte;
        HW::THardwarePlatform hardware;
    } cases[] = {
        {SW::kHalvern, 0x01, HW::kDraxel}, {SW::kQuintor, 0x11, HW::kVonter}, {SW::kUXA, 0x21, HW::kSabrel},
        {SW::kWindows, 0x30, HW::kPC},     {SW::kWindows95, 0x31, HW::kPC},   {SW::kWindows98, 0x32, HW::kPC},
        {SW::kWindowsNT, 0x33, HW::kPC},   {SW::kWindows2000, 0x34, HW::kPC}, {SW::kPelmar, 0x41, HW::kPC},
    };
    for (const Case& c : cases) {
        // Streaming the byte as int makes a failure show which row broke, since a bare uint8_t
        // would print as a character.
        EXPECT_EQ(SW::fromFileByte(c.fileByte).value(), c.platform) << int(c.fileByte);
        EXPECT_EQ(SW(c.platform).fileByte(), c.fileByte);
        EXPECT_EQ(SW(c.platform).hardwarePlatform().value(), c.hardware);
    }
}

// Each faked version must give the same platform three ways: through current(), through a
// default-constructed platform and through the not-specified file byte. With no version at all the
// answer is kWindows.
TEST(SoftwarePlatform, CurrentFollowsTheSystemVersion) {
    struct Case {
        std::optional<platform::OsVersion> version;
        SW::TSoftwarePlatform expected;
    } cases[] = {
        {std::nullopt, SW::kWindows},
        {platform::OsVersion{1, 4, 0}, SW::kWindows95},
        {platform::OsVersion{1, 4, 10}, SW::kWindows98},
        {platform::OsVersion{1, 4, 90}, SW::kWindows},
        {platform::OsVersion{2, 4, 0}, SW::kWindowsNT},
        {platform::OsVersion{2, 5, 1}, SW::kWindows2000},  // XP
        {platform::OsVersion{2, 10, 0}, SW::kWindows2000},
        {platform::OsVersion{0, 3, 11}, SW::kWindows},
    };
    for (const Case& c : cases) {
        // Each case installs its own fake version before any of the three queries run.
        FakeOsVersion version(c.version);
        ScopedOsVersion scoped(version);
        EXPECT_EQ(SW::current(), c.expected);
        EXPECT_EQ(SW().value(), c.expected);
        // The byte 0x00 stands for the machine that reads the file.
        EXPECT_EQ(SW::fromFileByte(SW::kNotSpecified).value(), c.expected);
    }
}

// A byte outside the table maps to kUnknown but keeps its raw value. It therefore returns the same
// byte, prints it in hex and compares by it: 0x7E equals 0x7E but not 0x7F.
TEST(SoftwarePlatform, UnknownFileBytesKeepTheirValue) {
    foundationtest::ScopedCatalogue catalogue;
    SW unknown = SW::fromFileByte(0x7E);
    EXPECT_EQ(unknown.value(), SW::kUnknown);
    EXPECT_EQ(unknown.fileByte(), 0x7E);
    EXPECT_EQ(unknown.asString(), "unknown platform 0x7E");
    EXPECT_EQ(unknown.hardwarePlatform().value(), HW::kUnknownHardware);
    EXPECT_EQ(unknown.hardwarePlatform().asString(), "unknown hardware");
    EXPECT_FALSE(unknown == SW::fromFileByte(0x7F));
    EXPECT_TRUE(unknown == SW::fromFileByte(0x7E));

    // Known platforms print their plain names, and a default-constructed hardware platform is PC.
    EXPECT_EQ(SW(SW::kWindows).asString(), "Windows");
    EXPECT_EQ(SW(SW::kWindows2000).asString(), "Windows 2000");
    EXPECT_EQ(HW(HW::kDraxel).asString(), "Draxel");
    EXPECT_EQ(HW().asString(), "PC");
}

// Only the family is fixed here: every host gives PC hardware, and a host that is not Windows
// reports kWindows.
TEST(SoftwarePlatform, TheRunningSystem) {
#ifdef _WIN32
    // Every system that runs this build is of the NT family, version 5 or later.
    EXPECT_EQ(SW::current(), SW::kWindows2000);
#else
    EXPECT_EQ(SW::current(), SW::kWindows);
#endif
    EXPECT_EQ(HW::current(), HW::kPC);
}

TEST(VersionId, CompatibilityAndText) {
    const kxVersionId v4(4, 0, 0, 0);
    EXPECT_TRUE(v4.isCompatibleWith(kxVersionId(3, 9, 9, 9)));
    EXPECT_TRUE(v4.isCompatibleWith(kxVersionId(4, 5, 0, 0)));
    EXPECT_FALSE(kxVersionId(3, 0, 0, 0).isCompatibleWith(v4));
    // Parts are signed 16-bit values.
    EXPECT_FALSE(kxVersionId(0xFFFF, 0, 0, 0).isCompatibleWith(kxVersionId(0, 0, 0, 0)));

    // As the cases show, 100 and 1999 print only their first part, and 0xFFFF prints as -1.
    // 0x10004 keeps only its low 16 bits, so it prints like the current 4.0.0.0.
    struct Case {
        kxVersionId id;
        const char* text;
    } cases[] = {
        {kxVersionId::kCurrentVersionId, "4.0.0.0"}, {kxVersionId(100, 2, 3, 4), "100"},
        {kxVersionId(1999, 0, 0, 0), "1999"},        {kxVersionId(99, 1, 0xFFFF, 7), "99.1.-1.7"},
        {kxVersionId(0x10004, 0, 0, 0), "4.0.0.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.id.asString(), c.text);
    EXPECT_EQ(kxVersionId::kCurrentVersionId.versionNumber(), 4);
}

// reverseBytes turns the buffer around in place for lengths 1 to 8, and rejects 0 and 9 with
// IInvalidParameter.
TEST(StructConverter, ReverseBytes) {
    struct Case {
        std::string before, after;
    } cases[] = {
        {"a", "a"}, {"ab", "ba"}, {"abc", "cba"}, {"abcd", "dcba"}, {"abcdefg", "gfedcba"}, {"abcdefgh", "hgfedcba"},
    };
    // Each case is taken by value so the loop can reverse its own copy of the string.
    for (Case c : cases) {
        kxStructConverter::reverseBytes(c.before.data(), c.before.size());
        EXPECT_EQ(c.before, c.after);
    }
    char nine[9] = {};
    EXPECT_THROW(kxStructConverter::reverseBytes(nine, 9), IInvalidParameter);
    EXPECT_THROW(kxStructConverter::reverseBytes(nine, 0), IInvalidParameter);

    // The hosts are little-endian: converting changes nothing.
    EXPECT_TRUE(kxStructConverter::kRunningInLittleEndianMode);
    // On a little-endian host convertStruct leaves both a 4-byte integer and an odd-sized 3-byte
    // array untouched.
    int32_t value = 0x01020304;
    kxStructConverter::convertStruct(value);
    EXPECT_EQ(value, 0x01020304);
    char threeBytes[3] = {1, 2, 3};
    kxStructConverter::convertStruct(threeBytes);
    EXPECT_EQ(threeBytes[0], 1);
}

}  // namespace
