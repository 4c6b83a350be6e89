// Process-memory reads that hosts outside this system use and none of its
// own programs calls: a text of at most a length, ended by its first NUL.
#include "loaded_fixture.hpp"

namespace loaded {
namespace {

using ExportedMemoryOps = LoadedProgramTest;

TEST_F(ExportedMemoryOps, ReadsATextUpToItsNulOrTheLength) {
    const uint32_t at = 0x00500000;
    const std::string bytes("hello\0world", 11);
    memory.map(at, Bytes(bytes.begin(), bytes.end()));
    memory.failReads(at + 0x40, 4);
    memory.map(at + 0x40, Bytes(4, 'x'));
    struct Case {
        uint32_t address;
        uint32_t length;
        bool read;
        std::string text;
    };
    for (const Case& c :
         {Case{at, 5, true, "hello"}, Case{at, 11, true, "hello"}, Case{at, 3, true, "hel"}, Case{at + 5, 6, true, ""},
          Case{at + 6, 5, true, "world"}, Case{at, 0, true, ""}, Case{at + 0x3E, 4, false, "unchanged"}}) {
        SCOPED_TRACE(std::to_string(c.address - at) + " " + std::to_string(c.length));
        std::string text = "unchanged";
        EXPECT_EQ(program().readProcessMemory(tgAddress(c.address), text, c.length), c.read);
        EXPECT_EQ(text, c.text);
    }
    EXPECT_NE(trace.written.find("tgLoadedProgram::readProcessMemory(const tgAddress,void*,const size_t) const"),
              std::string::npos);
}

}  // namespace
}  // namespace loaded
