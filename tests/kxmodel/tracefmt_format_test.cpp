// Records, names, version rule and the walk over logical trace files.
#include <gtest/gtest.h>

#include <vector>

#include "kxtrcfmt.hpp"

using F = kxTraceFileFormat;
using platform::bytes::ByteReader;
using platform::bytes::ByteWriter;

namespace {

// Header with n table entries given as (name, offset, length).
struct Entry {
    const char* name;
    uint32_t offset;
    uint32_t length;
};
std::vector<uint8_t> headerAndTable(std::initializer_list<Entry> entries, int16_t version = 4) {
    ByteWriter w;
    w.putU32(0x5019EB1F).putI16(version).putI16(0).putI16(0).putI16(0);
    w.putU16(static_cast<uint16_t>(entries.size())).putU16(0).putZeros(14);
    for (const auto& e : entries) {
        w.putFixedChars(e.name, 8).putU32(e.offset).putU32(e.length);
    }
    return w.take();
}

}  // namespace

TEST(TraceFileFormat, HeaderAndTableReadFromTheirBytes) {
    auto bytes = headerAndTable({{"TINFO", 190, 230}, {"TSRCFILE", 420, 0}, {"TSRCFILX", 1, 1}});
    bytes[14] = 0x01;  // kBufferWrapped
    F::THeader header;
    std::vector<F::TSectionTableEntry> table;
    ASSERT_TRUE(F::readHeaderAndTable(bytes, header, table));
    EXPECT_EQ(header._magicNumber, F::kMagicNumber);
    EXPECT_EQ(header._versionId, F::kCurrentVersionId);
    EXPECT_EQ(header._flags, F::kBufferWrapped);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].name(), "TINFO");
    EXPECT_EQ(table[0]._offset, 190u);
    EXPECT_EQ(table[0]._length, 230u);
    // An 8-character name has no NUL and is compared on all 8 bytes.
    EXPECT_EQ(F::findSection(table, F::kTSourceSectionName), 1);
    EXPECT_EQ(F::findSection(table, "TSRCFIL"), -1);
    EXPECT_EQ(F::findSection(table, F::kTNotesSectionName), -1);

    // Written back, the bytes are the same.
    ByteWriter w;
    header.write(w);
    for (const auto& e : table) {
        e.write(w);
    }
    EXPECT_EQ(w.bytes(), bytes);
}

TEST(TraceFileFormat, VersionRuleComparesTheSignedVersionNumberOnly) {
    struct Case {
        int16_t number;
        int16_t release;
        bool accepted;
    } cases[] = {{4, 0, true}, {5, 0, true}, {3, 9, false}, {-1, 0, false}, {4, -7, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(F::isSupportedVersion(F::TVersionId{c.number, c.release, 0, 0}), c.accepted) << c.number;
    }
    // The version number 0xFFFF on disk is -1.
    const auto bytes = headerAndTable({}, -1);
    ByteReader r(bytes);
    F::THeader header;
    ASSERT_TRUE(F::THeader::read(r, header));
    EXPECT_FALSE(F::isSupportedVersion(header._versionId));
}

TEST(TraceFileFormat, InfoSectionFieldsAtTheirOffsets) {
    std::vector<uint8_t> raw(230, 0);
    std::span<uint8_t> s(raw);
    using namespace platform::bytes;
    std::memcpy(raw.data(), "12312026", 8);
    std::memcpy(raw.data() + 8, "23:59:58", 8);
    storeU16(s, 20, 40000);  // number of functions: unsigned
    storeU16(s, 32, 3);      // max thread number
    storeI16(s, 34, -1);     // timed
    storeU32(s, 36, 5000);   // events
    storeI64(s, 60, 123456789012LL);
    storeI16(s, 102, 7);  // user-event overhead
    std::memcpy(raw.data() + 106, "comment", 7);
    raw[214] = 0x34;
    ByteReader r(raw);
    F::TINFOSection info;
    ASSERT_TRUE(F::TINFOSection::read(r, info));
    EXPECT_EQ(info._date.asString(), "12312026");
    EXPECT_EQ(info._time.asString(), "23:59:58");
    EXPECT_EQ(info._numberOfFunctions, 40000);
    EXPECT_EQ(info._maxThreadNumber, 3);
    EXPECT_TRUE(info.isTimed());
    EXPECT_EQ(info._numberOfEvents, 5000u);
    EXPECT_EQ(info._ticksAtLastEvent, 123456789012LL);
    EXPECT_EQ(info._overhead._userEvent, 7);
    EXPECT_EQ(info.comment(), "comment");
    EXPECT_EQ(info._softwarePlatform, F::kWindows2000);
    // Frequency 0 reads as the default.
    EXPECT_EQ(info.clockFrequency(), 1193167);
    // The 256-byte block is there only when the section is longer than the depths need.
    EXPECT_FALSE(info.hasVSKData(236));
    EXPECT_TRUE(info.hasVSKData(237));

    info.setComment(std::string(100, 'x'));
    EXPECT_EQ(info.comment(), std::string(63, 'x'));
    ByteWriter w;
    info.write(w);
    EXPECT_EQ(w.bytes()[106 + 63], 0);
    EXPECT_EQ(w.size(), 230u);
}

TEST(TraceFileFormat, NamesAfterALengthHaveNoSecondLength) {
    // Function record: id 0xFFFF (an unsigned id), flags 0x800, name "f" then
    // the segment pair.
    ByteWriter w;
    w.putU16(0xFFFF).putU32(0x800).putU32(16).putU32(0).putU16(2).putU16(3).putU32(10).putU32(0).putU16(1);
    w.putChars("f").putU8(0).putU32(1).putU32(0x40);
    ByteReader r(w.bytes());
    F::TFunctionData fn;
    std::string name;
    F::TSegmentData seg;
    ASSERT_TRUE(F::TFunctionData::read(r, fn));
    EXPECT_EQ(fn._functionId, 0xFFFF);
    EXPECT_TRUE(fn.hasSegmentData());
    ASSERT_TRUE(F::readNameAfterLength(r, fn._functionNameLength, name));
    ASSERT_TRUE(F::TSegmentData::read(r, seg));
    EXPECT_EQ(name, "f");
    EXPECT_EQ(seg._offset, 0x40u);
    EXPECT_TRUE(r.atEnd());

    // A user string: its own length, the text and a NUL; an empty string is 3 bytes.
    ByteWriter u;
    F::writeCountedName(u, "");
    F::writeCountedName(u, "go");
    EXPECT_EQ(u.bytes(), (std::vector<uint8_t>{0, 0, 0, 2, 0, 'g', 'o', 0}));
    ByteReader ur(u.bytes());
    ASSERT_TRUE(F::readCountedName(ur, name));
    EXPECT_EQ(name, "");
    ASSERT_TRUE(F::readCountedName(ur, name));
    EXPECT_EQ(name, "go");
    // A length past the end fails and leaves the cursor at the length.
    const std::vector<uint8_t> cut = {5, 0, 'a', 'b'};
    ByteReader cr(cut);
    EXPECT_FALSE(F::readCountedName(cr, name));
    EXPECT_EQ(cr.position(), 0u);
}

TEST(TraceFileFormat, LogicalFileWalkAlwaysAdvancesAndStopsAtTheEnd) {
    // A logical file ends at the end of the section with the largest offset;
    // of equal offsets the later entry counts.
    auto first = headerAndTable({{"TRACE", 78, 10}, {"TNOTES", 100, 4}, {"TSUM", 100, 0}, {"TINFO", 88, 12}});
    first.resize(100, 0xAA);
    auto second = headerAndTable({{"TINFO", 46, 4}});
    second.resize(50, 0xBB);
    std::vector<uint8_t> file = first;
    file.insert(file.end(), second.begin(), second.end());
    EXPECT_EQ(F::logicalFileStarts(file), (std::vector<uint64_t>{0, 100, 150}));

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::vector<uint64_t> starts;
    };
    std::vector<uint8_t> noSections = headerAndTable({});
    noSections.resize(65, 0);
    std::vector<uint8_t> stuck = headerAndTable({{"TINFO", 0, 0}});
    stuck.resize(80, 0);
    std::vector<uint8_t> huge = headerAndTable({{"TINFO", 0xFFFFFFFF, 0xFFFFFFFF}});
    std::vector<uint8_t> trailing = first;
    trailing.resize(first.size() + 29, 0);
    std::vector<uint8_t> truncatedTable = headerAndTable({{"TINFO", 40, 600}});
    truncatedTable.resize(35);
    const Case cases[] = {
        {"empty file", {}, {0}},
        {"shorter than a header", std::vector<uint8_t>(29, 0), {0}},
        {"no sections: advances by a header", noSections, {0, 30, 60}},
        {"a table that does not advance", stuck, {0, 30, 60}},
        {"offset and length past 4 GiB", huge, {0, 0x1FFFFFFFEull}},
        {"trailing bytes shorter than a header", trailing, {0, 100}},
        {"table cut short: the entries present count", truncatedTable, {0, 30}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(F::logicalFileStarts(c.file), c.starts) << c.what;
    }
}
