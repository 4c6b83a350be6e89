// The converter's choice of log destination.
#include <gtest/gtest.h>

#include "kxdebug.hpp"
#include "qvlog.hpp"
#include "testsupport/platform_doubles.hpp"

// KX_LOGTO is matched without regard to case. STDOUT/OUT and STDERR/ERR pick the streams, and FILE
// uses KX_LOGFILE or, when that is unset or empty, KXLOG.log. NULL, TTY, other values and an unset
// variable all end up at standard output.
TEST(QvdumpLog, DestinationFromTheEnvironment) {
    struct Case {
        const char* logTo;  // nullptr: not set
        const char* logFile;
        kxLogFile::TType type;
        std::string name;
    } cases[] = {
        {"STDOUT", nullptr, kxLogFile::kStandardOutput, ""},
        {"out", "x.log", kxLogFile::kStandardOutput, ""},
        {"StdErr", nullptr, kxLogFile::kStandardError, ""},
        {"ERR", nullptr, kxLogFile::kStandardError, ""},
        {"FILE", nullptr, kxLogFile::kFile, "KXLOG.log"},
        {"file", "", kxLogFile::kFile, "KXLOG.log"},
        {"FILE", "qvdump-own.log", kxLogFile::kFile, "qvdump-own.log"},
        {"ITRACE", nullptr, kxLogFile::kITrace, ""},
        {"NULL", nullptr, kxLogFile::kStandardOutput, ""},
        {"TTY", "x.log", kxLogFile::kStandardOutput, ""},
        {nullptr, "x.log", kxLogFile::kStandardOutput, ""},
        {nullptr, nullptr, kxLogFile::kStandardOutput, ""},
    };
    for (const Case& c : cases) {
        testsupport::FakeEnvironment base;
        if (c.logTo) base.values["KX_LOGTO"] = c.logTo;
        if (c.logFile) base.values["KX_LOGFILE"] = c.logFile;
        // An unrelated variable must pass through the converter's wrapper unchanged.
        base.values["OTHER"] = "kept";
        // The wrapper is read by kxLogFile in place of the base environment.
        qvdump::ConverterLogEnvironment environment(base);
        kxLogFile log(environment);
        EXPECT_EQ(log.type(), c.type) << (c.logTo ? c.logTo : "(unset)");
        EXPECT_EQ(log.name(), c.name) << (c.logTo ? c.logTo : "(unset)");
        EXPECT_EQ(environment.get("OTHER").value_or(""), "kept");
    }
}
