// The walk's reading of the event section: where the section ends before
// its events, or holds what the event cursor stops at, the export raises
// the model's error, with a timeline or without one, and draws nothing of a
// file it could not read whole; damage past the window is never reached.
// User events keep their texts.
#include <gtest/gtest.h>

#include <utility>

#include "export_support.hpp"
#include "kxpictures.hpp"
#include "kxtrcfil.hpp"
#include "platform/exception.hpp"

using namespace exporttest;
using testsupport::TempDir;
using testsupport::TraceDescription;
using S = testsupport::TraceStep;

namespace {

std::string writeDamaged(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.file(name);
    testsupport::writeTraceFile(path, bytes);
    return path;
}

}  // namespace

// A section that ends early, or holds what the cursor stops at or raises
// for, ends the export with the model's error; with a timeline as without.
TEST(EventSection, DamageEndsTheExportWithTheModelsError) {
    TempDir dir("kxexport-damaged");
    // Records the composer does not count, at a step of the script, and
    // the count of events raised by `more` (where they come after the
    // counted ones, for the readers to reach them).
    const auto withRecords = [](std::vector<uint8_t> bytes, size_t at, uint32_t more = 0) {
        TraceDescription d = twoThreads();
        d.script.insert(d.script.begin() + static_cast<std::ptrdiff_t>(at), S::rawBytes(std::move(bytes)));
        testsupport::ComposedTrace t = testsupport::composeTrace(d);
        t.patchU32("TINFO", 36, t.numberOfEvents + more);
        return t.bytes;
    };
    const size_t end = twoThreads().script.size();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;  // a part of the error's text
    };
    const Case cases[] = {
        {"a return without its call", withRecords({0xF0, 0x01}, 0), "its events end after 0 of its"},
        {"a call of a function the table lacks", withRecords({0x00, 0x63, 0x01}, 3), "99"},
        {"a user event the table lacks", withRecords({0x80, 0x09, 0x01}, 3), "9"},
        {"a switch past the highest thread", withRecords({0xE0, 0x07}, 3), "its events end after"},
        {"a record cut by the section's end", withRecords({0x60}, end, 1), "its events end after"},
        {"a long call of a function the table lacks", withRecords({0xF4, 0x00, 0x01, 0x01}, end, 1), "256"},
    };
    for (const Case& c : cases) {
        const std::string path = writeDamaged(dir, "damaged.trc", c.bytes);
        for (const bool timeline : {true, false}) {
            kxexport::StringSink json, folded, svg;
            kxexport::Outputs outputs{timeline ? &json : nullptr, &folded, &svg};
            kxexport::Options o;
            o.traceFileName = path;
            std::string error;
            try {
                kxexport::exportTrace(o, outputs);
            } catch (const IException& e) {
                error = e.text(0);
            }
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
            EXPECT_EQ(folded.text, "") << c.what;
        }
    }
    // Damage past the window: the walk stops before it and draws the window.
    const std::string late = writeDamaged(dir, "late.trc", withRecords({0xF0, 0x01, 0xF0, 0x01}, end, 2));
    kxexport::Options o;
    o.toNanoseconds = 3000;
    const Pictures p = picturesOf(late, o);
    EXPECT_FALSE(p.folded.empty());
}

// The timeline draws each user event with its own text, long ones too (the
// tick before it is placed when it comes).
TEST(EventSection, UserEventsKeepTheirTexts) {
    TempDir dir("kxexport-user-texts");
    TraceDescription d = otherRun();
    d.userEvents = {"the first user event's text, longer than a short string",
                    "the second user event's text, longer than a short string", "short"};
    d.script = {S::call(1, 5), S::user(1, 7), S::call(2, 40), S::user(2, 3), S::user(3, 9),
                S::ret(30),    S::user(2, 4), S::user(1, 0),  S::ret(3)};
    const std::string path = writeTrace(dir, "texts.trc", {d});
    const std::vector<std::string> wanted = {d.userEvents[0], d.userEvents[1], d.userEvents[2], d.userEvents[1],
                                             d.userEvents[0]};
    kxexport::StringSink json;
    kxexport::Outputs outputs{&json, nullptr, nullptr};
    kxexport::Options o;
    o.traceFileName = path;
    kxexport::exportTrace(o, outputs);
    std::vector<std::string> names;
    for (const Instant& i : readTimeline(json.text).instants) names.push_back(i.name);
    EXPECT_EQ(names, wanted);
}
