#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <process.h>
#define KX_TEST_PID _getpid()
#else
#include <unistd.h>
#define KX_TEST_PID getpid()
#endif

#include "platform/exception.hpp"
#include "testsupport/shared_memory_double.hpp"
#include "tgshmem.hpp"

namespace {

// Other test runs on this machine create blocks too: every name is this
// process's own.
std::string uniqueName() {
    static std::atomic<int> counter{0};
    return "kxtest_shmem_" + std::to_string(KX_TEST_PID) + "_" + std::to_string(++counter);
}

// Runs on the system's own named memory (file mappings on Windows, shm_open
// objects elsewhere).
TEST(GeneratorNamedMemory, ANameIsCreatedOnceOpenedByUsersAndFreeAgainAfterRelease) {
    const std::string name = uniqueName();
    tgNamedSharedMemoryAllocator allocator;
    uint8_t* block = static_cast<uint8_t*>(allocator.allocate(name, 5000));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(allocator.size(), 5000u);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[4999], 0);
    std::memcpy(block + 4990, "shared", 6);

    tgNamedSharedMemoryAllocator second;
    EXPECT_THROW(second.allocate(name, 5000), IAccessError);
    EXPECT_EQ(second.address(), nullptr);
    EXPECT_THROW(allocator.allocate(name, 10), IInvalidRequest);  // already holding one

    tgNamedSharedMemoryUser user;
    user.get(name);
    ASSERT_NE(user.address(), nullptr);
    EXPECT_GE(user.size(), 5000u);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(user.address()) + 4990, "shared", 6), 0);
    user.release();
    EXPECT_EQ(user.address(), nullptr);

    allocator.freeMem();
    EXPECT_EQ(allocator.address(), nullptr);
    EXPECT_THROW(user.get(name), IAccessError);

    // The name is free again, and the new block starts from zero bytes.
    uint8_t* again = static_cast<uint8_t*>(second.allocate(name, 5000));
    EXPECT_EQ(std::memcmp(again + 4990, "\0\0\0\0\0\0", 6), 0);
    second.freeMem();
}

TEST(GeneratorNamedMemory, FailedCallsEndTheOperationAndReleaseFailuresAreOnlyLogged) {
    testsupport::HeapSharedMemory memory;
    testsupport::ScopedNamedSharedMemory scoped(memory);

    memory.mapError = 8;
    tgNamedSharedMemoryAllocator allocator;
    EXPECT_THROW(allocator.allocate("kxtrace.dat", 100), IAccessError);
    EXPECT_EQ(memory.numberOfHandles(), 0u);  // the block is not held after a failed map
    memory.mapError.reset();

    allocator.allocate("kxtrace.dat", 100);
    memory.unmapError = 487;
    memory.closeError = 6;
    EXPECT_NO_THROW(allocator.freeMem());
    EXPECT_EQ(allocator.address(), nullptr);
    EXPECT_NO_THROW(allocator.freeMem());  // nothing held: nothing to do
}

}  // namespace
