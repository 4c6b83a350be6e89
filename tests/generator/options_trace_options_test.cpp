/*
 * Tests the trace options against a profile held in memory: default values and their dump, loading
 * and writing keys under one application name, the per-thread call-depth table, and the limits
 * that both loading and setters check. A failed load must leave the options exactly as they were,
 * and the tests check this by comparing dumps taken before and after. The last tests drive the INI
 * file store and the platform path services directly: names compared without case, integer
 * parsing, writing through a new file that then replaces the old one, and the application data
 * folder. Each fixture test installs fixed locale separators and restores the previous ones
 * afterwards, so numbers in dumps are grouped with commas.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kxlocale.hpp"
#include "platform/exception.hpp"
#include "platform/locale.hpp"
#include "platform/paths.hpp"
#include "platform/profile.hpp"
#include "testsupport/foundation_doubles.hpp"
#include "testsupport/platform_doubles.hpp"
#include "testsupport/profile_double.hpp"
#include "tgoptions.hpp"

using namespace testsupport;

namespace {

const std::string kApp = "traceGeneratorOptions";

// Options tests run on a profile held in memory and a fixed locale.
struct OptionsTest : ::testing::Test {
    MemoryProfileStore store;
    ScopedProfileStore scopedStore{store};
    // Decimal point "." and grouping ","; these give the "1,048,576" seen in dumps.
    FakeLocaleSeparators separators{std::string("."), std::string(",")};
    platform::LocaleSeparators* previousSeparators = nullptr;

    void SetUp() override {
        // The previous separators are kept for TearDown, and the locale is reloaded so that
        // formatting uses the new ones.
        previousSeparators = platform::setLocaleSeparators(&separators);
        kxLocale::reload();
    }
    void TearDown() override {
        platform::setLocaleSeparators(previousSeparators);
        kxLocale::reload();
    }

    // Captures the dump through a recording trace installed only for this call.
    std::string dumped(const tgTraceOptions& options) {
        RecordingTrace trace;
        ScopedTrace scoped(trace);
        options.dump();
        return trace.written;
    }
    void set(const std::string& key, const std::string& text) { store.setText(kApp, key, text); }
};

TEST_F(OptionsTest, DefaultsAndTheirDump) {
    // Passing true loads from the profile at construction.
    const tgTraceOptions options(true);  // an empty profile changes nothing
    EXPECT_EQ(options.numberOfBufferSegments(), 16u);
    // 16 segments of 64 KB: 16 × 65536 = 1048576.
    EXPECT_EQ(options.bufferSize(), 1048576u);
    EXPECT_EQ(tgTraceOptions::numberOfTimedCallReturnEvents(16), 37449u);
    EXPECT_EQ(options.maxThreadNumber(), 16u);
    EXPECT_EQ(options.maxCallDepth(), 32u);
    // A thread without a row gets the default depth of 32.
    EXPECT_EQ(options.maxCallDepth(255), 32u);
    EXPECT_TRUE(options.checkForStackUnwind());
    EXPECT_TRUE(options.timestampEvents());
    EXPECT_FALSE(options.startWithTracingOff() || options.saveOnlySummaryData() || options.traceCobolParagraphs() ||
                 options.traceFileAccessFunctions() || options.wrapBuffer());
    EXPECT_EQ(options.numberOfTimeoutSeconds(), 0u);
    const std::string text = dumped(options);
    const std::string expected =
        "Number of 64 KB buffer segments: 16\n"
        "(corresponding buffer size: 1,048,576 bytes)\n"
        "(approximate number of timed call/return events: 37,449)\n"
        "Check for stack unwind: 1\n"
        "Start with tracing off: 0\n"
        "Save only summary data: 0\n"
        "Number of timeout seconds: 0\n"
        "Timestamp events: 1\n"
        "Trace COBOL paragraphs: 0\n"
        "Trace file accesses: 0\n"
        "Wrap buffer: 0\n\n";
    // Only the tail is compared, because the dump begins with a header containing "Tracing
    // Options".
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected) << text;
    EXPECT_NE(text.find("Tracing Options"), std::string::npos);
}

// Booleans keep the stored number, so wrapBuffer 5 stays 5; only timestampEvents turns a nonzero
// value into 1.
TEST_F(OptionsTest, BooleansLoadAsStoredExceptTimestamps) {
    set("timestampEvents", "5");
    set("wrapBuffer", "5");
    set("startWithTracingOff", "0");
    set("numberOfBufferSegments", "256");
    tgTraceOptions options(true);
    EXPECT_EQ(options.timestampEvents(), 1u);
    EXPECT_EQ(options.wrapBuffer(), 5u);
    // 256 is the top segment count accepted: 256 × 65536 bytes.
    EXPECT_EQ(options.bufferSize(), 256u * 65536u);
    EXPECT_NE(dumped(options).find("Wrap buffer: 5\n"), std::string::npos);
    set("timestampEvents", "0");
    // Reloading an object that already exists picks up the changed key.
    options.loadFromProfile();
    EXPECT_EQ(options.timestampEvents(), 0u);
}

// Only rows for threads 1 to maxThreadNumber are read, so maxCallDepth5 is ignored and thread 5
// gets the default.
TEST_F(OptionsTest, RowsGiveTheDepthsOfTheirThreads) {
    set("maxThreadNumber", "4");
    set("defaultMaxCallDepth", "20");
    set("maxCallDepth4", "50");
    set("maxCallDepth5", "60");  // beyond the thread count: not read
    const tgTraceOptions options(true);
    const uint32_t expected[] = {20, 20, 20, 50};
    for (uint32_t t = 1; t <= 4; ++t) EXPECT_EQ(options.maxCallDepth(t), expected[t - 1]) << t;
    EXPECT_EQ(options.maxCallDepth(5), 20u);
    // Without a thread, the answer is the largest of the default and the rows' depths: 50 here
    // against the default 20.
    EXPECT_EQ(options.maxCallDepth(), 50u);
    EXPECT_EQ(options.maxThreadNumber(), 4u);
    // The table holds only the row read from the profile, not entries for the defaulted threads.
    EXPECT_EQ(options.maxCallDepthTable().numberOfElements(), 1u);
    EXPECT_EQ(tgMaxCallDepthTableRow::keyName(12), "maxCallDepth12");
}

TEST_F(OptionsTest, WriteThenLoadReproducesTheOptionsAndDeletesStaleRows) {
    set("maxCallDepth7", "10");  // a row the written table no longer has
    set("maxCallDepth200", "10");
    tgTraceOptions written;
    written.setNumberOfBufferSegments(3);
    written.setWrapBuffer(5);
    written.setTraceCobolParagraphs(1);
    // 4000000000 fits in 32 bits; 4294967296 is refused further down.
    written.setNumberOfTimeoutSeconds(4000000000u);
    written.setTimestampEvents(0);
    written.maxCallDepthTable().setMaxThreadNumber(8);
    written.maxCallDepthTable().setDefaultMaxCallDepth(64);
    // A row takes the depth first and then the thread: depth 5 for thread 3, depth 0 for thread 8.
    written.maxCallDepthTable().addOrReplace(tgMaxCallDepthTableRow(5, 3));
    written.maxCallDepthTable().addOrReplace(tgMaxCallDepthTableRow(0, 8));
    written.writeToProfile();
    EXPECT_FALSE(store.containsKey(kApp, "maxCallDepth7"));
    EXPECT_FALSE(store.containsKey(kApp, "maxCallDepth200"));

    const tgTraceOptions loaded(true);
    // Equal dumps show that every option written is read back.
    EXPECT_EQ(dumped(loaded), dumped(written));
    EXPECT_EQ(loaded.maxThreadNumber(), 8u);
    EXPECT_EQ(loaded.maxCallDepthTable().defaultMaxCallDepth(), 64u);
    EXPECT_EQ(loaded.maxCallDepthTable().numberOfElements(), 2u);
    EXPECT_EQ(loaded.maxCallDepth(3), 5u);
    // A depth of 0 in a row is a valid value and is not replaced by the default 64.
    EXPECT_EQ(loaded.maxCallDepth(8), 0u);
    EXPECT_EQ(loaded.maxCallDepth(7), 64u);

    // Deleting the table removes its keys but leaves the other options, such as wrapBuffer.
    tgMaxCallDepthTable::deleteFromProfile();
    EXPECT_FALSE(store.containsKey(kApp, "maxThreadNumber"));
    EXPECT_FALSE(store.containsKey(kApp, "maxCallDepth3"));
    EXPECT_TRUE(store.containsKey(kApp, "wrapBuffer"));
    // Deleting the options removes the whole application section.
    tgTraceOptions::deleteFromProfile();
    EXPECT_FALSE(store.containsApplication(kApp));
}

// Limits shown by the cases: segments 1 to 256, threads 1 to 255, depths 0 to 64, the timeout
// within 32 bits, and no negatives or non-numbers.
TEST_F(OptionsTest, AnInvalidProfileIsRefusedAndChangesNothing) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
    } cases[] = {
        {{{"numberOfBufferSegments", "0"}}},
        {{{"numberOfBufferSegments", "257"}}},
        {{{"numberOfBufferSegments", "ten"}}},
        {{{"wrapBuffer", "-1"}}},
        {{{"timestampEvents", "yes"}}},
        {{{"numberOfTimeoutSeconds", "4294967296"}}},
        {{{"maxThreadNumber", "0"}}},
        {{{"maxThreadNumber", "256"}}},
        {{{"defaultMaxCallDepth", "65"}}},
        {{{"defaultMaxCallDepth", "268435456"}}},
        {{{"defaultMaxCallDepth", "-1"}}},
        {{{"maxThreadNumber", "4"}, {"maxCallDepth4", "65"}}},
        {{{"maxCallDepth16", "x"}}},  // the current thread count applies
        // A good value read before the bad one is not kept either.
        {{{"numberOfBufferSegments", "2"}, {"maxThreadNumber", "3"}, {"maxCallDepth2", "100"}}},
    };
    for (const Case& c : cases) {
        store.applications.clear();
        // Built without loading, so it holds the defaults plus the one row added next.
        tgTraceOptions options;
        options.maxCallDepthTable().addOrReplace(tgMaxCallDepthTableRow(7, 2));
        const std::string before = dumped(options);
        for (const auto& [key, value] : c.values) set(key, value);
        // The last key set names the case on failure; in the final case the depth of 100 for
        // thread 2 exceeds 64, after a valid segment count and thread count that must not be kept.
        EXPECT_THROW(options.loadFromProfile(), IInvalidParameter) << c.values.back().first;
        EXPECT_EQ(dumped(options), before);
        EXPECT_EQ(options.maxThreadNumber(), 16u);
        EXPECT_EQ(options.maxCallDepth(), 32u);
        // Thread 2 keeps the depth 7 from the row added before the failed load.
        EXPECT_EQ(options.maxCallDepth(2), 7u);
    }
}

TEST_F(OptionsTest, SettersCheckTheSameLimits) {
    tgTraceOptions options;
    tgMaxCallDepthTable& table = options.maxCallDepthTable();
    // Each action must throw; asking for a depth also refuses thread 0 and threads above 255.
    const std::function<void()> refused[] = {
        [&] { options.setNumberOfBufferSegments(0); },
        [&] { options.setNumberOfBufferSegments(257); },
        [&] { table.setMaxThreadNumber(0); },
        [&] { table.setMaxThreadNumber(256); },
        [&] { table.setDefaultMaxCallDepth(65); },
        [&] { table.addOrReplace(tgMaxCallDepthTableRow(65, 1)); },
        [&] { table.addOrReplace(tgMaxCallDepthTableRow(1, 0)); },
        [&] { (void)options.maxCallDepth(0); },
        [&] { (void)options.maxCallDepth(256); },
    };
    for (const auto& action : refused) EXPECT_THROW(action(), IInvalidParameter);
    try {
        options.setNumberOfBufferSegments(0);
    } catch (const IInvalidParameter& e) {
        // The exception text is the assertion text of the range condition that failed.
        EXPECT_EQ(std::string(e.text()),
                  IException::assertionText("theNumberOfBufferSegments >= kMinNumberOfBufferSegments && "
                                            "theNumberOfBufferSegments <= kMaxNumberOfBufferSegments"));
    }
    // The refused setter left the segment count at its default.
    EXPECT_EQ(options.numberOfBufferSegments(), 16u);
    options.setNumberOfBufferSegments(1);
    table.setMaxThreadNumber(255);
    table.setDefaultMaxCallDepth(64);
    // One segment is 65536 bytes.
    EXPECT_EQ(options.bufferSize(), 65536u);
    // 255 is the highest thread accepted and 64 the highest depth.
    EXPECT_EQ(options.maxCallDepth(255), 64u);
}

// The real store: an INI file.
TEST(ProfileStore, IniFileKeepsIntegersByApplicationAndKey) {
    TempDir dir("profile-store");
    platform::IniProfileStore ini(dir.file("sub/Kestrix.ini"));
    EXPECT_FALSE(ini.containsApplication("app"));
    EXPECT_FALSE(ini.readInteger("app", "a").has_value());
    ini.writeInteger("app", "a", -42);
    // 4294967296 needs more than 32 bits, and the store reads it back whole.
    ini.writeInteger("app", "b", 4294967296);
    ini.writeInteger("other", "a", 1);
    EXPECT_TRUE(ini.containsApplication("APP"));  // names compare without case
    EXPECT_TRUE(ini.containsKey("app", "A"));
    EXPECT_EQ(ini.readInteger("app", "a"), -42);
    EXPECT_EQ(ini.readInteger("app", "b"), 4294967296);
    // Each section is written with its keys and followed by a blank line.
    EXPECT_EQ(readFile(ini.path()), "[app]\na=-42\nb=4294967296\n\n[other]\na=1\n\n");

    writeFile(ini.path(),
              "; a comment\n[app]\r\n a = 7 \r\nbad=12x\nhuge=99999999999999999999\nempty=\n[x]\nnoequals\n");
    EXPECT_EQ(ini.readInteger("app", "a"), 7);
    EXPECT_TRUE(ini.containsKey("app", "bad"));
    // A value with trailing non-digits, one too large to read, or an empty one reads as absent
    // even though the key exists.
    EXPECT_FALSE(ini.readInteger("app", "bad").has_value());
    EXPECT_FALSE(ini.readInteger("app", "huge").has_value());
    EXPECT_FALSE(ini.readInteger("app", "empty").has_value());
    // [x] holds only a line without '=', so it does not count as an application.
    EXPECT_FALSE(ini.containsApplication("x"));

    ini.deleteKey("app", "bad");
    EXPECT_FALSE(ini.containsKey("app", "bad"));
    EXPECT_EQ(ini.readInteger("app", "a"), 7);
    ini.deleteApplication("app");
    EXPECT_FALSE(ini.containsApplication("app"));
}

TEST(ProfileStore, AFailedWriteRaisesAccessErrorAndKeepsTheFile) {
    TempDir dir("profile-store-fail");
    platform::IniProfileStore good(dir.file("p.ini"));
    good.writeInteger("app", "a", 1);
    // The new file cannot be made: a folder stands where it would go.
    platform::makeFolder(dir.file("p.ini.new"));
    EXPECT_THROW(good.writeInteger("app", "a", 2), IAccessError);
    EXPECT_EQ(good.readInteger("app", "a"), 1);
    platform::IniProfileStore nowhere(dir.file("missing/deeper/p.ini"));
    // A path whose parent folders are missing also fails with IAccessError.
    EXPECT_THROW(nowhere.writeInteger("app", "a", 1), IAccessError);
}

// The profile takes its new file's place through the platform's one
// replace: where that fails, the write fails and the old file stays.
class RefusingReplace : public platform::PathServices {
public:
    // Installs itself as the path services for its lifetime and forwards every call except replace
    // to the services it found.
    RefusingReplace() : _real(platform::pathServices()) { platform::setPathServices(this); }
    ~RefusingReplace() override { platform::setPathServices(nullptr); }
    std::FILE* openForWrite(const std::string& name, bool text) override { return _real.openForWrite(name, text); }
    bool sameFile(const std::string& a, const std::string& b) override { return _real.sameFile(a, b); }
    bool isFile(const std::string& name) override { return _real.isFile(name); }
    bool isFolder(const std::string& name) override { return _real.isFolder(name); }
    bool remove(const std::string& name) override { return _real.remove(name); }
    // Every replace fails, so the last step of each write fails.
    bool replace(const std::string&, const std::string&) override { return false; }
    std::optional<uint64_t> size(const std::string& name) override { return _real.size(name); }

private:
    platform::PathServices& _real;
};

TEST(ProfileStore, ANewFileTakesItsPlaceThroughThePlatformsReplace) {
    TempDir dir("profile-store-replace");
    platform::IniProfileStore ini(dir.file("p.ini"));
    ini.writeInteger("app", "a", 1);
    {
        const RefusingReplace refusing;
        EXPECT_THROW(ini.writeInteger("app", "a", 2), IAccessError);
    }
    EXPECT_EQ(ini.readInteger("app", "a"), 1);
    // After the failed replace the new file is gone and the old value stays.
    EXPECT_FALSE(fileExists(dir.file("p.ini.new")));
}

TEST(ProfileStore, OptionsPersistInTheUsersApplicationDataFolder) {
    TempDir dir("profile-appdata");
    // Both variables point at the temporary folder, so the application data folder resolves there
    // whichever variable is consulted.
    FakeEnvironment env{{"APPDATA", dir.path()}, {"XDG_CONFIG_HOME", dir.path()}};
    ScopedEnvironment scoped(env);
    EXPECT_EQ(platform::applicationDataFolder(), dir.path());
    platform::ProfileStore& store = platform::profileStore("KestrixTest");
    store.writeInteger(kApp, "wrapBuffer", 1);
    // The file is named after the profile name with ".ini".
    EXPECT_TRUE(fileExists(dir.file("KestrixTest.ini")));
    // Asking again for the same name returns the same store object.
    EXPECT_EQ(&platform::profileStore("KestrixTest"), &store);
}

}  // namespace
