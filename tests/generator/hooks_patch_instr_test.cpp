// Instructions of the traced process, hook symbol tables and the memory
// access of the loaded program (through a fake process memory).
#include <gtest/gtest.h>

#include <cstring>

#include "platform/exception.hpp"
#include "testsupport/fake_process_memory.hpp"
#include "testsupport/image_builder.hpp"
#include "testsupport/platform_doubles.hpp"
#include "tgdebug.hpp"
#include "tghooks.hpp"
#include "tgmemory.hpp"

namespace {

// One near-call case: where the call sits, the 32-bit displacement written after the opcode, and
// the target it must decode to.
struct CallCase {
    uint32_t at;
    uint32_t displacement;
    uint32_t target;
};

// Target is address + 5 + displacement modulo 2^32: 0x00401000 + 5 + 0x100 = 0x00401105;
// 0xFFFFFFF0 is -16, so 0x00401005 - 0x10 = 0x00400FF5; 0xFFFFFFFE + 5 + 0x10 wraps to 0x13.
TEST(HooksInstr, NearCallTargetsWrapModulo2To32) {
    for (const CallCase& c : {CallCase{0x00401000, 0x00000100, 0x00401105},
                              CallCase{0x00401000, 0xFFFFFFF0, 0x00400FF5},     // target below the call
                              CallCase{0xFFFFFFFE, 0x00000010, 0x00000013}}) {  // past the top
        // Opcode E8 followed by the displacement in little-endian order; the three trailing CC
        // bytes lie past the call, so the length must come out as 5, not 8.
        unsigned char bytes[8] = {0xE8,
                                  uint8_t(c.displacement),
                                  uint8_t(c.displacement >> 8),
                                  uint8_t(c.displacement >> 16),
                                  uint8_t(c.displacement >> 24),
                                  0xCC,
                                  0xCC,
                                  0xCC};
        tgMachineInstr call(bytes, 8, tgAddress(c.at));
        EXPECT_TRUE(call.isCall());
        EXPECT_EQ(call.length(), 5u);
        EXPECT_EQ(call.targetAddress(), tgAddress(c.target)) << std::hex << c.at;
        EXPECT_TRUE(call.isCallToAddress(tgAddress(c.target)));

        // Retargeting writes the displacement that decodes to the new target.
        tgMachineInstr moved = call;
        // Moving the target 0x20 below the call, e.g. to 0x00400FE0 for a call at 0x00401000,
        // needs a displacement of -0x25 from the next instruction.
        moved.setTargetAddress(tgAddress(c.at - 0x20));
        // Decoding the rewritten bytes at the same address checks the displacement actually
        // written, not only a stored target.
        tgMachineInstr decoded(moved.asConstVoidPtr(), 5, tgAddress(c.at));
        EXPECT_EQ(decoded.targetAddress(), tgAddress(c.at - 0x20));
    }
}

TEST(HooksInstr, OtherOpcodesKeepTheirLengthAndNoTarget) {
    // C3 is a near return; unlike a call, all three bytes given count toward its length.
    unsigned char ret[3] = {0xC3, 0x01, 0x0A};
    tgMachineInstr r(ret, 3, tgAddress(0x1000));
    EXPECT_FALSE(r.isCall());
    EXPECT_TRUE(r.isReturn());
    EXPECT_EQ(r.length(), 3u);
    // An instruction that is not a call answers the default address as its target and refuses
    // retargeting.
    EXPECT_EQ(r.targetAddress(), tgAddress());
    // asString prints each byte in hex without leading zeros, so 01 and 0A appear as 1 and A.
    EXPECT_EQ(r.asString(), "0xC31A (ret [near])");
    EXPECT_THROW(r.setTargetAddress(tgAddress(0x2000)), IInvalidRequest);

    unsigned char nine[9] = {};
    // Nine bytes are refused, while eight were accepted in the call test.
    EXPECT_THROW(tgMachineInstr(nine, 9, tgAddress(0)), IInvalidParameter);

    const tgMachineInstr& nops = tgMachineInstr::nopCallInstr();
    EXPECT_EQ(nops.length(), 5u);
    EXPECT_EQ(std::memcmp(nops.asConstVoidPtr(), "\x90\x90\x90\x90\x90", 5), 0);
    EXPECT_EQ(nops.asString(), "0x9090909090 (nop)");

    // Displacement 0x00000FFB: 0x00401000 + 5 + 0xFFB = 0x00402000.
    unsigned char call[5] = {0xE8, 0xFB, 0x0F, 0x00, 0x00};
    tgMachineInstr c(call, 5, tgAddress(0x00401000));
    // Bytes E8 FB 0F 00 00 print as E8, FB, F, 0, 0 under the same no-leading-zero rule.
    EXPECT_EQ(c.asString(), "0xE8FBF00 (call [near] --> 0x00402000)");
    // A call cannot be retargeted to the default address.
    EXPECT_THROW(c.setTargetAddress(tgAddress()), IInvalidRequest);
}

// Names compare with case, and a second add of an existing name is ignored rather than overwriting
// the first address.
TEST(HooksInstr, SymbolTableKeepsTheFirstEntryOfAName) {
    tgSymbolTable table;
    table.add("_ProfileHook32", tgAddress(0x1000));
    table.add("_ProfileHook32", tgAddress(0x2000));
    table.add("_profilehook32", tgAddress(0x3000));
    EXPECT_EQ(table.numberOfElements(), 2u);
    EXPECT_EQ(table.address("_ProfileHook32"), tgAddress(0x1000));
    EXPECT_EQ(table.address("_profilehook32"), tgAddress(0x3000));
    // A name never added answers the default address.
    EXPECT_EQ(table.address("PERF"), tgAddress());
}

// Fixture: builds an image with a text and a data section, maps it at kBase in a fake process
// memory, and records trace output while the test runs.
class MemoryAccess : public ::testing::Test {
protected:
    MemoryAccess() : access(memory) {
        testsupport::ImageBuilder builder;
        // Text starts with a call of displacement 0, whose target is the next instruction,
        // followed by "ab", a NUL, "c" and a nop.
        builder.addSection(".text", testsupport::kText, {0xE8, 0x00, 0x00, 0x00, 0x00, 'a', 'b', 0, 'c', 0x90});
        // Data holds an eight-character marker and then four bytes, with no NUL among the first
        // seven.
        builder.addSection(".data", testsupport::kData, {'T', 'R', 'C', 'B', 'U', 'F', ':', ' ', 1, 2, 3, 4});
        image = builder.build();
        EXPECT_TRUE(memory.mapImage(image.bytes, kBase));
    }
    static constexpr uint32_t kBase = 0x10000000;
    // Section addresses are the base plus the relative addresses the builder gave, indexed in the
    // order the sections were added.
    uint32_t text() const { return kBase + image.sectionRva[0]; }
    uint32_t data() const { return kBase + image.sectionRva[1]; }

    testsupport::BuiltImage image;
    testsupport::FakeProcessMemory memory;
    tgProcessMemoryAccess access;
    testsupport::RecordingTrace trace;
    // Declared after trace, so it is destroyed first and stops recording before trace goes away.
    testsupport::ScopedTrace scoped{trace};
};

TEST_F(MemoryAccess, ReadsSectionsAtTheImageBase) {
    tgMachineInstr call;
    // Reading into an instruction decodes it at that address; displacement 0 gives the target
    // text() + 5.
    ASSERT_TRUE(access.readProcessMemory(tgAddress(text()), call));
    EXPECT_EQ(call.targetAddress(), tgAddress(text() + 5));

    std::string s;
    // A string read of up to 4 bytes stops at the NUL, which leaves "ab".
    ASSERT_TRUE(access.readProcessMemory(tgAddress(text() + 5), s, 4));
    EXPECT_EQ(s, "ab");
    ASSERT_TRUE(access.readProcessMemory(tgAddress(data()), s, 7));
    EXPECT_EQ(s, "TRCBUF:");  // no NUL among the bytes: all of them
    // verify compares exactly the given count of bytes, so only the eighth character separates the
    // two cases.
    EXPECT_TRUE(access.verifyProcessMemory(tgAddress(data()), "TRCBUF: ", 8));
    EXPECT_FALSE(access.verifyProcessMemory(tgAddress(data()), "TRCBUF::", 8));
    // Accesses that succeed write nothing to the trace.
    EXPECT_TRUE(trace.written.empty());
}

TEST_F(MemoryAccess, WritesAreLoggedByTheFake) {
    // With the code-dump switch on, each write also traces the instruction it wrote.
    tgDebug::ScopedSwitch dump(tgDebug::kDumpFunctionCode, true);
    ASSERT_TRUE(access.writeProcessMemory(tgAddress(text()), tgMachineInstr::nopCallInstr()));
    ASSERT_EQ(memory.writes.size(), 1u);
    EXPECT_EQ(memory.writes[0].address, text());
    EXPECT_EQ(memory.writes[0].bytes, std::vector<uint8_t>(5, 0x90));
    // Only the five call bytes change; the 'a' after them stays.
    EXPECT_EQ(memory.bytes(text(), 6), (std::vector<uint8_t>{0x90, 0x90, 0x90, 0x90, 0x90, 'a'}));
    EXPECT_NE(trace.written.find("---> Wrote the following instruction at address " + tgAddress(text()).asString() +
                                 ":\n0x9090909090 (nop)\n"),
              std::string::npos);
}

TEST_F(MemoryAccess, FailuresAreReportedAndAnswerFalse) {
    // One failing byte inside a range is enough to fail the whole access over it.
    memory.failReads(data() + 2, 1);
    memory.failWrites(text() + 9, 1);
    // Each access runs while the array is built, in order, before any result is checked.
    char buffer[8];
    struct Case {
        bool result;
        const char* signature;
    } cases[] = {
        {access.readProcessMemory(tgAddress(data()), buffer, 8),
         "tgLoadedProgram::readProcessMemory(const tgAddress,void*,const size_t) const"},
        {access.verifyProcessMemory(tgAddress(data()), "TRCBUF: ", 8),
         "tgLoadedProgram::readProcessMemory(const tgAddress,void*,const size_t) const"},
        {access.readProcessMemory(tgAddress(0x00001000), buffer, 1),  // not mapped
         "tgLoadedProgram::readProcessMemory(const tgAddress,void*,const size_t) const"},
        {access.writeProcessMemory(tgAddress(text() + 8), "\xC3\xC3", 2),
         "tgLoadedProgram::writeProcessMemory(const tgAddress,const void*,const size_t) const"},
    };
    // Every failed access answers false and writes its method signature to the trace.
    for (const Case& c : cases) {
        EXPECT_FALSE(c.result);
        EXPECT_NE(trace.written.find(c.signature), std::string::npos) << c.signature;
    }
    EXPECT_TRUE(memory.writes.empty());
    // The write spans text() + 8 and text() + 9, and only the second byte fails, yet text() + 8
    // still holds 'c': nothing of the failed write lands.
    EXPECT_EQ(memory.bytes(text() + 8, 2), (std::vector<uint8_t>{'c', 0x90}));
}

#ifdef _WIN32
// The process's own code: an execute-read page below 4 GiB.
__attribute__((noinline)) int patchedCode(int x) { return x * 3 + 1; }
#endif

// Uses the real memory of the test's own process.
TEST(HooksMemorySeam, OwnProcessCodeIsWrittenAndBadAddressesFail) {
    std::unique_ptr<platform::ProcessMemory> memory = platform::processMemoryOf(platform::currentProcess());
    unsigned char byte = 0;
#ifdef _WIN32
    uint32_t error = 0;
    // Cutting the address to 32 bits holds because the code lies below 4 GiB, as noted above.
    uint32_t code = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&patchedCode));
    unsigned char original[4];
    ASSERT_TRUE(memory->read(code, original, 4, error)) << error;
    // Flipping the first byte proves the write landed; the original is written back, so
    // patchedCode(2) still computes 2 * 3 + 1 = 7.
    unsigned char changed[4] = {uint8_t(original[0] ^ 0xFF), original[1], original[2], original[3]};
    ASSERT_TRUE(memory->write(code, changed, 4, error)) << error;
    unsigned char back[4];
    ASSERT_TRUE(memory->read(code, back, 4, error));
    EXPECT_EQ(std::memcmp(back, changed, 4), 0);
    ASSERT_TRUE(memory->write(code, original, 4, error));
    EXPECT_EQ(patchedCode(2), 7);
#endif
    testsupport::RecordingTrace trace;
    testsupport::ScopedTrace scoped(trace);
    tgProcessMemoryAccess access(*memory);
    // Address 0 is not mapped; each failure is answered with false and reported to the trace with
    // its method signature.
    EXPECT_FALSE(access.readProcessMemory(tgAddress(0), &byte, 1));
    EXPECT_FALSE(access.writeProcessMemory(tgAddress(0), &byte, 1));
    EXPECT_NE(trace.written.find("tgLoadedProgram::readProcessMemory(const tgAddress,void*,const size_t) const"),
              std::string::npos);
    EXPECT_NE(trace.written.find("tgLoadedProgram::writeProcessMemory(const tgAddress,const void*,const size_t) const"),
              std::string::npos);
}

}  // namespace
