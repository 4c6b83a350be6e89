// The checked standard output: every byte reaches the destination in
// order; the first failed write is kept with the system's reason, what
// follows is dropped, and the program's status becomes 1 with the reason
// said.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

#include "platform/paths.hpp"
#include "platform/standard_output.hpp"

namespace {

#ifdef _WIN32
constexpr uint32_t kDiskFull = 112;  // ERROR_DISK_FULL
#else
constexpr uint32_t kDiskFull = 28;  // ENOSPC
#endif

// A destination that takes `room` bytes, then fails with `error`.
struct Destination {
    size_t room = SIZE_MAX;
    uint32_t error = kDiskFull;
    std::string bytes;
    int writes = 0;
    platform::OutputWriter writer() {
        return [this](const char* data, size_t n) {
            ++writes;
            const size_t taken = std::min(n, room - bytes.size());
            bytes.append(data, taken);
            return platform::OutputWrite{taken, taken < n ? error : 0};
        };
    }
};

TEST(CheckedStandardOutput, EveryByteInOrder) {
    Destination destination;
    std::ostringstream stream, err;
    const std::string big(200000, 'b');  // more than the buffer holds
    {
        platform::CheckedStandardOutput output(stream, destination.writer(), false);
        stream << "first\n" << big << 'c';
        EXPECT_EQ(output.end(7, "tool", err), 7);
        EXPECT_EQ(output.failure(), 0u);
        stream << "after the end";
    }
    EXPECT_EQ(destination.bytes, "first\n" + big + "c" + "after the end");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(stream.str(), "");  // the stream's own buffer saw nothing
}

TEST(CheckedStandardOutput, ATerminalGetsEachLineAtItsEnd) {
    Destination destination;
    std::ostringstream stream, err;
    platform::CheckedStandardOutput output(stream, destination.writer(), true);
    stream << "a line\n";
    EXPECT_EQ(destination.bytes, "a line\n");
    stream << "part" << ' ';
    EXPECT_EQ(destination.bytes, "a line\n");
    stream.put('\n');
    EXPECT_EQ(destination.bytes, "a line\npart \n");
}

TEST(CheckedStandardOutput, AFailedWriteEndsWithStatus1AndItsReason) {
    struct Case {
        size_t room;
        uint32_t error;
        std::string reason;
    } cases[] = {
        {0, kDiskFull, platform::systemErrorLine(kDiskFull)},      // nothing taken
        {70000, kDiskFull, platform::systemErrorLine(kDiskFull)},  // the disk fills on the way
        {100, 0, "the system took only part of it"},               // no reason given
    };
    for (const Case& c : cases) {
        Destination destination;
        destination.room = c.room;
        destination.error = c.error;
        std::ostringstream stream, err;
        platform::CheckedStandardOutput output(stream, destination.writer(), false);
        for (int i = 0; i < 10; ++i) stream << std::string(50000, 'x') << '\n';
        EXPECT_EQ(output.end(0, "kxreport", err), 1) << c.room;
        EXPECT_EQ(err.str(), "kxreport: the standard output cannot be written: " + c.reason + ".\n");
        EXPECT_EQ(output.failure(), c.error == 0 ? ~uint32_t{0} : c.error);
        EXPECT_EQ(destination.bytes.size(), std::min<size_t>(c.room, 500010)) << c.room;
        EXPECT_EQ(destination.writes, static_cast<int>(c.room / 65536 + 1)) << "nothing is written after the failure";
        EXPECT_TRUE(stream.bad());
    }
}

}  // namespace
