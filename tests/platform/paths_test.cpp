// Full names of files: a name with a byte beyond ASCII (E9, "é" in
// Windows-1252) comes back in the bytes it was given, so that the system's
// "A" functions find the file by it, as kxtrace hands a program's full
// name to the debugger's process start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "testsupport/platform_doubles.hpp"

using testsupport::TempDir;

namespace {

constexpr char kSlash = platform::kFolderSeparator;
constexpr char kListSeparator = platform::kFolderListSeparator;

TEST(FullName, KeepsTheBytesOfTheNameAndTakesOutDots) {
    TempDir dir("fullname");
    const std::string folder = platform::fullName("tmp-fullname");
    ASSERT_TRUE(std::filesystem::path(folder).is_absolute()) << folder;
    const std::string cafe = "caf\xE9.exe";
    testsupport::writeFile(dir.file(cafe), "x");

    struct Case {
        std::string name;
        std::string full;
    } cases[] = {
        {"tmp-fullname/" + cafe, folder + kSlash + cafe},
        {"tmp-fullname/./sub/../" + cafe, folder + kSlash + cafe},
        {"tmp-fullname/sub/../x", folder + kSlash + "x"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::fullName(c.name), c.full) << c.name;
    EXPECT_TRUE(platform::pathServices().isFile(platform::fullName("tmp-fullname/" + cafe)));
}

// The search finds a program in the current folder by a name in the ANSI
// code page and gives its full name in those bytes (not in UTF-8, which
// the system would not find).
TEST(FullName, SearchGivesAFoundNameInItsOwnBytes) {
    TempDir dir("searchname");
    const std::string cafe = "caf\xE9.exe";
    testsupport::writeFile(dir.file(cafe), "x");
    const std::string found = platform::searchFolderList("tmp-searchname/" + cafe, "", kListSeparator);
    EXPECT_EQ(found, platform::fullName("tmp-searchname") + kSlash + cafe);
    EXPECT_TRUE(platform::pathServices().isFile(found)) << found;
    const std::string inList =
        platform::searchFolderList(cafe, "nowhere" + std::string(1, kListSeparator) + dir.path(), kListSeparator);
    EXPECT_TRUE(platform::pathServices().isFile(inList)) << inList;
}

}  // namespace
