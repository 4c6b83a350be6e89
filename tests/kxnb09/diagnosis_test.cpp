// What kxnb09 and kxtrace tell about an image that cannot be traced, from
// the image's own bytes (no line table): the images of programs/, each
// linked one way wrong, with what their hooks and links hold and the first
// reason checkImage gives, in the order a user needs them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kxnb09/traceable.hpp"

namespace {

std::string program(const std::string& name) { return std::string(KX_KXNB09_PROGRAMS) + "/" + name; }

// The problem that checkImage throws, none when it passes the image; no
// message names tghooki.obj, which the package does not ship.
std::optional<kxnb09::Problem> problemOf(const kxnb09::Bytes& image, bool unhooked) {
    try {
        kxnb09::checkImage(image, unhooked);
    } catch (const kxnb09::ImageError& e) {
        EXPECT_EQ(std::string(e.what()).find("tghooki"), std::string::npos) << e.what();
        return e.problem();
    }
    return std::nullopt;
}

}  // namespace

TEST(Kxnb09Diagnosis, HooksAreToldBeforeTheBuildId) {
    using kxnb09::Problem;
    struct Case {
        const char* image;
        bool symbolTable, hookRoutines, hookCalls, debugEntry;
        std::optional<Problem> problem;
    } cases[] = {
        {"hooked.exe", true, true, true, true, std::nullopt},
        {"nolines.exe", true, true, true, true, std::nullopt},  // the line table is not read here
        {"noid.exe", true, true, true, false, Problem::NoDebugEntry},
        {"nocalls.exe", true, true, false, true, Problem::NoHookCalls},
        {"nocalls_noid.exe", true, true, false, false, Problem::NoHookCalls},
        {"nohooks.exe", true, false, false, true, Problem::NoHookRoutines},
        {"nohooks_noid.exe", true, false, false, false, Problem::NoHookRoutines},
        {"stripped.exe", false, false, false, true, Problem::Stripped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const kxnb09::Bytes image = kxnb09::readWholeFile(program(c.image));
        const kxnb09::HookFacts facts = kxnb09::examineHooks(image);
        EXPECT_EQ(facts.symbolTable, c.symbolTable);
        EXPECT_EQ(facts.hookRoutines, c.hookRoutines);
        EXPECT_EQ(facts.hookCalls, c.hookCalls);
        EXPECT_EQ(facts.debugEntry, c.debugEntry);
        EXPECT_EQ(problemOf(image, false), c.problem);
        // An image without hooks on purpose is asked only for its link.
        if (c.problem == Problem::NoHookRoutines || c.problem == Problem::NoHookCalls) {
            EXPECT_EQ(problemOf(image, true),
                      c.debugEntry ? std::nullopt : std::optional<Problem>(Problem::NoDebugEntry));
        }
    }
    EXPECT_THROW(kxnb09::examineHooks(kxnb09::Bytes(200, 'x')), kxnb09::ImageError);
}

// One sentence per case: checkImage, the writer's refusal of an image
// without a debug entry and diagnose (which kxtrace words its refusal with)
// give the same text for the same image.
TEST(Kxnb09Diagnosis, OneSentencePerCase) {
    for (const char* name : {"noid.exe", "nocalls.exe", "nohooks.exe", "stripped.exe"}) {
        SCOPED_TRACE(name);
        const kxnb09::Bytes image = kxnb09::readWholeFile(program(name));
        const std::optional<kxnb09::ImageError> diagnosis = kxnb09::diagnose(kxnb09::examineHooks(image), false);
        ASSERT_TRUE(diagnosis.has_value());
        try {
            kxnb09::checkImage(image, false);
            ADD_FAILURE() << "checkImage passed the image";
        } catch (const kxnb09::ImageError& e) {
            EXPECT_EQ(e.problem(), diagnosis->problem());
            EXPECT_STREQ(e.what(), diagnosis->what());
        }
        if (diagnosis->problem() != kxnb09::Problem::NoDebugEntry) continue;
        try {
            kxnb09::injectDebugData(image, kxnb09::Bytes(16, 0));
            ADD_FAILURE() << "injectDebugData wrote an image without a debug entry";
        } catch (const kxnb09::ImageError& e) {
            EXPECT_STREQ(e.what(), diagnosis->what());
        }
    }
    // What each problem says, and that the facts of a traceable image say nothing.
    EXPECT_FALSE(kxnb09::diagnose({true, true, true, true}, false).has_value());
    EXPECT_EQ(kxnb09::diagnose({false, true, true, true}, false)->problem(), kxnb09::Problem::Stripped);
    EXPECT_EQ(kxnb09::diagnose({true, false, false, false}, true)->problem(), kxnb09::Problem::NoDebugEntry);
}
