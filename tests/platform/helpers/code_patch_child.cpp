// Child of the code-patch test.  Each round it calls patch_target, stores the
// result and the function's address in the shared block, signals "ran" and
// waits for "go"; the test rewrites the function in between.
// Usage: code_patch_child <mapping name> <ran event> <go event> <rounds>
#include <windows.h>

#include <cstdint>
#include <cstdlib>

// mov eax, 1; ret; and room for a longer patch.  The function has a page of
// its own: while the test patches it, the page is briefly not executable,
// and the child's loop (still running between SetEvent and the wait) must
// not be on it.
extern "C" int patch_target(void);
asm(".text\n"
    ".balign 4096\n"
    ".globl _patch_target\n"
    "_patch_target:\n"
    "  movl $1, %eax\n"
    "  ret\n"
    "  .fill 10, 1, 0x90\n"
    ".balign 4096\n");

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, argv[1]);
    HANDLE ran = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
    if (!mapping || !ran || !go) return 3;
    auto* shared = static_cast<volatile uint32_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 8));
    if (!shared) return 4;
    const int rounds = std::atoi(argv[4]);
    int (*volatile target)(void) = patch_target;
    shared[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(patch_target));
    for (int round = 0; round < rounds; ++round) {
        shared[1] = static_cast<uint32_t>(target());
        SetEvent(ran);
        // The test patches now; it gives up on the child long before this.
        if (WaitForSingleObject(go, 600000) != WAIT_OBJECT_0) return 5;
    }
    return 0;
}
