/*
 * Checks the assertion macros and the exception classes they throw. A false parameter check throws
 * IInvalidParameter carrying the expression's text and one source location, and a false state
 * check throws IInvalidRequest. An exception keeps several texts, an error id and a severity, all
 * readable through its base.
 */
#include <gtest/gtest.h>

#include "platform/exception.hpp"

namespace {

void needsPositive(int value) { KX_ASSERT_PARAMETER(value > 0); }

struct Counter {
    bool open = false;
    void read() { KX_ASSERT_STATE(open); }
};

TEST(Assertions, ParameterAssertionCarriesExpressionAndLocation) {
    try {
        needsPositive(0);
        FAIL() << "no exception";
    } catch (const IInvalidParameter& e) {
        EXPECT_STREQ(e.text(), "The following expression must be true, but evaluated to false: value > 0");
        EXPECT_STREQ(e.what(), e.text());
        ASSERT_EQ(e.locationCount(), 1u);
        EXPECT_NE(e.locationAtIndex(0)->fileName().find("exception_test.cpp"), std::string::npos);
        EXPECT_NE(e.locationAtIndex(0)->functionName().find("needsPositive"), std::string::npos);
        EXPECT_GT(e.locationAtIndex(0)->lineNumber(), 0u);
        // Only one location is recorded, so index 1 already gives null rather than throwing.
        EXPECT_EQ(e.locationAtIndex(1), nullptr);
        EXPECT_STREQ(e.name(), "IInvalidParameter");
    }
    EXPECT_NO_THROW(needsPositive(1));
}

TEST(Assertions, StateAssertionIsAnInvalidRequest) {
    Counter c;
    EXPECT_THROW(c.read(), IInvalidRequest);
    c.open = true;
    EXPECT_NO_THROW(c.read());
}

TEST(Exceptions, TextsIdsAndSeverity) {
    IAccessError e("first", 33003, IException::recoverable);
    e.appendText("second");
    EXPECT_EQ(e.textCount(), 2u);
    EXPECT_STREQ(e.text(1), "second");
    // Index 7 is past the two texts, so it gives an empty string.
    EXPECT_STREQ(e.text(7), "");
    EXPECT_EQ(e.errorId(), 33003u);
    EXPECT_TRUE(e.isRecoverable());
    const IException& base = e;
    EXPECT_STREQ(base.name(), "IAccessError");
}

}  // namespace
