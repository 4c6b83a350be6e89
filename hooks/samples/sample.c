/* A hooked sample program: the argument names the scenario; the exit code
   reports the result. */
#include <setjmp.h>
#include <string.h>
#include <windows.h>

/* Declared only, so the program must be linked with its definition; the userevents scenario calls
   it with a short text and with a 300-character one. */
void PERF(const char* text);
void _ProfileReportError32(unsigned messageId, unsigned systemErrorCode);

/* Set by setjmp in the longjmp scenario; jumpDeep jumps back to it with the value 7. */
static jmp_buf jumpBack;

int leaf(int n) { return n + 1; }
int middle(int n) { return leaf(n) + leaf(n + 1); }
/* middle(n) is (n + 1) + (n + 2) = 2n + 3, so tree(0) = 3, tree(1) = 3 + 5 = 8, tree(2) = 15 and
   tree(3) = 24, the values the calls and longjmp scenarios test. */
int tree(int n) { return n <= 0 ? middle(0) : tree(n - 1) + middle(n); }

void jumpDeep(int n) {
    if (n == 0) longjmp(jumpBack, 7);
    jumpDeep(n - 1);
}

/* The thread index 0..2 travels through the pointer parameter; the thread's exit code is its tree
   value. */
DWORD WINAPI worker(LPVOID parameter) { return (DWORD)tree((int)(INT_PTR)parameter); }

int exitWithOpenCalls(int n) {
    /* With n = 3 the process ends with status 9 while four calls of this function are still open. */
    if (n == 0) ExitProcess(9);
    return exitWithOpenCalls(n - 1);
}

int runScenario(const char* name) {
    if (strcmp(name, "calls") == 0) return tree(3) == 24 ? 0 : 1;
    if (strcmp(name, "threads") == 0) {
        HANDLE threads[3];
        int i;
        for (i = 0; i < 3; ++i) threads[i] = CreateThread(0, 0, worker, (LPVOID)(INT_PTR)i, 0, 0);
        WaitForMultipleObjects(3, threads, TRUE, INFINITE);
        for (i = 0; i < 3; ++i) CloseHandle(threads[i]);
        return 0;
    }
    if (strcmp(name, "userevents") == 0) {
        static char text[301];
        memset(text, 'u', 300);
        PERF("short event");
        PERF(text);
        return 0;
    }
    /* setjmp first returns 0, so jumpDeep(5) runs; its longjmp makes setjmp return 7, and then
       tree(1) must be 8. The trailing 1 is reached only if jumpDeep returns. */
    if (strcmp(name, "longjmp") == 0) return setjmp(jumpBack) == 7 ? tree(1) == 8 ? 0 : 1 : (jumpDeep(5), 1);
    if (strcmp(name, "dll") == 0) {
        int round, result = 0;
        /* The DLL is loaded and freed twice; a failed load returns 2 at once, and a missing
           sampleDllSum or one where 4 does not give 10 makes the result 3. */
        for (round = 0; round < 2; ++round) {
            HMODULE dll = LoadLibraryA("tgsampledll.dll");
            int (*entry)(int);
            if (dll == 0) return 2;
            entry = (int (*)(int))(void (*)(void))GetProcAddress(dll, "sampleDllSum");
            if (entry == 0 || entry(4) != 10) result = 3;
            FreeLibrary(dll);
        }
        return result;
    }
    if (strcmp(name, "breakpoint") == 0) {
        DebugBreak();
        return 0;
    }
    if (strcmp(name, "violation") == 0) {
        *(volatile int*)0 = 1;
        return 0;
    }
    if (strcmp(name, "exitopen") == 0) return exitWithOpenCalls(3);
    if (strcmp(name, "hookerror") == 0) {
        _ProfileReportError32(24140, 5);
        return 0;
    }
    /* An unknown scenario gives 100, as a missing argument does in main. */
    return 100;
}

int main(int argc, char** argv) { return argc < 2 ? 100 : runScenario(argv[1]); }
