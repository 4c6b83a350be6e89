// Renumbering ids in place in every record form of timed and untimed traces.
#include <gtest/gtest.h>

#include "kxappend.hpp"

using namespace kxappend;

// Each case places one record at offset 2 of a small section, patches its id, and checks the
// outcome, the record's bytes afterwards, and that the records around it are unchanged.
TEST(AppendPatch, EveryFormInBothModes) {
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* name;
        bool timed;
        // The record's bytes as given; the first byte decides its form, e.g. 0xF4 long call, 0xF8
        // long user, 0xF0 return.
        Bytes record;
        // In the long forms the id is written low byte first after the form byte: 0x0203 turns
        // {0xF4, 0x02, 0x01} into {0xF4, 0x03, 0x02}.
        uint16_t newId;
        // kPatched when the id was written; kDoesNotFit and kNoRecord both leave the bytes as they
        // were.
        PatchOutcome outcome;
        // Equals record whenever the outcome is not kPatched. For a timed short call the id's high
        // bits go into the first byte: 0x1FFF gives {0x1F, 0xFF}, while 0x2000 does not fit.
        Bytes after;
    } cases[] = {
        {"long call", true, {0xF4, 0x02, 0x01, 0x05}, 0x0203, PatchOutcome::kPatched, {0xF4, 0x03, 0x02, 0x05}},
        {"long call, size code kept",
         true,
         {0xF5, 0x02, 0x01, 0x05, 0x01},
         0x7FFF,
         PatchOutcome::kPatched,
         {0xF5, 0xFF, 0x7F, 0x05, 0x01}},
        {"short call",
         true,
         {0x41, 0x05, 0x01, 0x02, 0x03},
         0x0A7,
         PatchOutcome::kPatched,
         {0x40, 0xA7, 0x01, 0x02, 0x03}},
        {"short call, largest id", true, {0x00, 0x01, 0x09}, 0x1FFF, PatchOutcome::kPatched, {0x1F, 0xFF, 0x09}},
        {"short call, long delta",
         true,
         {0xFF, 0x00, 0x05, 1, 0, 0, 0, 1},
         0x123,
         PatchOutcome::kPatched,
         {0xFF, 0x01, 0x23, 1, 0, 0, 0, 1}},
        {"long call, long delta",
         true,
         {0xFF, 0xF7, 0x05, 0x00, 1, 2, 3, 4, 5, 6, 7, 8},
         0x4321,
         PatchOutcome::kPatched,
         {0xFF, 0xF7, 0x21, 0x43, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"short user", true, {0x82, 0x05, 0x07}, 0x0FF, PatchOutcome::kPatched, {0x80, 0xFF, 0x07}},
        {"short user, size code kept",
         true,
         {0x91, 0x05, 0x07, 0x01},
         0xFFF,
         PatchOutcome::kPatched,
         {0x9F, 0xFF, 0x07, 0x01}},
        {"long user", true, {0xF8, 0x01, 0x00, 0x07}, 0x1000, PatchOutcome::kPatched, {0xF8, 0x00, 0x10, 0x07}},
        {"untimed short call", false, {0x01, 0x05}, 0x7FFF, PatchOutcome::kPatched, {0x7F, 0xFF}},
        {"untimed long call", false, {0xF4, 0x05, 0x00}, 0x8000, PatchOutcome::kPatched, {0xF4, 0x00, 0x80}},
        {"untimed short user", false, {0x81, 0x05}, 0x3FFF, PatchOutcome::kPatched, {0xBF, 0xFF}},
        {"untimed long user", false, {0xF8, 0x05, 0x00}, 0x4000, PatchOutcome::kPatched, {0xF8, 0x00, 0x40}},
        // An id past the short form's reach cannot be written in place.
        {"short call too large", true, {0x00, 0x01, 0x09}, 0x2000, PatchOutcome::kDoesNotFit, {0x00, 0x01, 0x09}},
        {"untimed short call too large", false, {0x00, 0x01}, 0x8000, PatchOutcome::kDoesNotFit, {0x00, 0x01}},
        {"short user too large", true, {0x80, 0x01, 0x09}, 0x1000, PatchOutcome::kDoesNotFit, {0x80, 0x01, 0x09}},
        {"untimed short user too large", false, {0x80, 0x01}, 0x4000, PatchOutcome::kDoesNotFit, {0x80, 0x01}},
        // Records without an id.
        {"return", true, {0xF0, 0x01}, 5, PatchOutcome::kNoRecord, {0xF0, 0x01}},
        {"thread switch", true, {0xE0, 0x01}, 5, PatchOutcome::kNoRecord, {0xE0, 0x01}},
        {"flush marker", true, {0x80, 0x00, 0x01}, 5, PatchOutcome::kNoRecord, {0x80, 0x00, 0x01}},
    };
    for (const Case& c : cases) {
        // The record sits between others, which stay as they are.
        Bytes section{0xE0, 0x00};
        // The two-byte prefix is already in place; this leaves room for the record and the
        // two-byte record that follows it.
        section.reserve(c.record.size() + 4);
        section.insert(section.end(), c.record.begin(), c.record.end());
        section.push_back(0xE0);
        section.push_back(0x01);
        // Offset 2 is where the record under test begins.
        EXPECT_EQ(patchRecordId(section, 2, c.timed, c.newId), c.outcome) << c.name;
        // Only the record's own bytes are compared, without the two bytes before and after it.
        EXPECT_EQ(Bytes(section.begin() + 2, section.end() - 2), c.after) << c.name;
        EXPECT_EQ(Bytes(section.begin(), section.begin() + 2), (Bytes{0xE0, 0x00})) << c.name;
    }
    // A long call cut after its first id byte: there is no whole record to patch.
    Bytes cut{0xF4, 0x01};
    EXPECT_EQ(patchRecordId(cut, 0, true, 5), PatchOutcome::kNoRecord);
    EXPECT_EQ(cut, (Bytes{0xF4, 0x01}));
    // An offset at the very end of the bytes also finds no record.
    EXPECT_EQ(patchRecordId(cut, 2, true, 5), PatchOutcome::kNoRecord);
}
