/* A hooked sample program: the first argument names the scenario, the
   optional second one a result file (see main), the third the file that
   ends the wait scenario; the exit code reports. */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "message_numbers.h"
#include "kxhooks.h"

/* Not for programs: a test of the monitor's error handling, in the test
   variants of the hooks only (tgsample_testentries.exe); null with the
   shipped hooks. */
void _ProfileReportError32(unsigned messageId, unsigned systemErrorCode) __attribute__((weak));
static jmp_buf jumpBack;

int leaf(int n) { return n + 1; }
int middle(int n) { return leaf(n) + leaf(n + 1); }
int tree(int n) { return n <= 0 ? middle(0) : tree(n - 1) + middle(n); }

void jumpDeep(int n) {
    if (n == 0) longjmp(jumpBack, 7);
    jumpDeep(n - 1);
}

/* Programs started by the generator run in a console of their own: the
   result also goes to the result file as "<scenario> <code>" (a scenario
   that faults or hangs leaves "<scenario> started" there). */
static const char* resultFile;
static const char* scenario;
/* The file that ends the wait scenario. */
static const char* goFile;

static void writeResult(const char* text) {
    FILE* f;
    if (resultFile == 0) return;
    f = fopen(resultFile, "w");
    if (f == 0) return;
    fprintf(f, "%s %s\n", scenario, text);
    fclose(f);
}

/* Every worker makes the same calls, whichever of them is traced. */
DWORD WINAPI worker(LPVOID parameter) { return (DWORD)tree(2) + (DWORD)(INT_PTR)parameter; }

int exitWithOpenCalls(int n) {
    if (n == 0) ExitProcess(9);
    return exitWithOpenCalls(n - 1);
}

/* The C runtime's ends, three frames deep. */
int exitDeep(int n) {
    if (n == 0) exit(7);
    return exitDeep(n - 1);
}
int abortDeep(int n) {
    if (n == 0) abort();
    return abortDeep(n - 1);
}

/* A file-access routine of a run-time library: its entry call goes to the
   file-access hook (not to _ProfileHook32), which records the call with the
   handle, its first argument; the body follows it without a hook. */
int writeRecordBody(HANDLE file, const char* text) __attribute__((no_instrument_function));
int writeRecord(HANDLE file, const char* text) __attribute__((naked, no_instrument_function));
int writeRecord(HANDLE file, const char* text) {
    __asm__(
        "call __ProfileHookTag32\n\t"
        "jmp _writeRecordBody");
}

int writeRecordBody(HANDLE file, const char* text) {
    DWORD written = 0;
    return WriteFile(file, text, (DWORD)strlen(text), &written, 0) && written == strlen(text);
}

int fileAccess(void) {
    char name[MAX_PATH];
    HANDLE file, copy;
    int ok;
    sprintf(name, "tgsample_%lu.tmp", (unsigned long)GetCurrentProcessId());
    file = CreateFileA(name, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) return 2;
    _ProfileDefineTag32((unsigned)(UINT_PTR)file, name);
    ok = writeRecord(file, "first record\n");
    if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return 3;
    _ProfileDuplicateTag32((unsigned)(UINT_PTR)file, (unsigned)(UINT_PTR)copy);
    ok = ok && writeRecord(copy, "second record\n");
    CloseHandle(copy);
    CloseHandle(file);
    DeleteFileA(name);
    return ok ? 0 : 4;
}

/* A program with paragraphs, as a COBOL compiler lays it out: the program
   names its paragraphs in a table of its own, and each paragraph is code of
   the program whose entry names its address and its name's offset in the
   table. */
static const char paragraphNames[] = "START-UP\0READ-INPUT\0WIND-UP";

int paragraphs(void) {
    _ProfileNameString32(sizeof paragraphNames, paragraphNames);
startUp:
    _ProfileEnterParagraph32((unsigned)(UINT_PTR) && startUp, 0);
readInput:
    _ProfileEnterParagraph32((unsigned)(UINT_PTR) && readInput, 9);
windUp:
    _ProfileEnterParagraph32((unsigned)(UINT_PTR) && windUp, 20);
    _ProfileExitParagraph32();
    return 0;
}

/* Continues behind a breakpoint; an emulator may report the instruction
   already passed. */
LONG CALLBACK skipBreakpoint(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_BREAKPOINT) return EXCEPTION_CONTINUE_SEARCH;
    if (*(const unsigned char*)(UINT_PTR)info->ContextRecord->Eip == 0xCC) info->ContextRecord->Eip += 1;
    return EXCEPTION_CONTINUE_EXECUTION;
}

/* A recursion 300 calls deep with a leaf at its bottom: deeper than the
   call depth that a trace may follow (64). */
int recurse(int n) { return n == 0 ? leaf(0) : recurse(n - 1) + 1; }

int divide(int a, int b) { return a / b; }
int crashDeep(int n) { return n == 0 ? divide(1, n) : crashDeep(n - 1) + 1; }

int runScenario(const char* name) {
    if (strcmp(name, "calls") == 0) return tree(3) == 24 ? 0 : 1;
    if (strcmp(name, "many") == 0) {
        /* Enough records to fill the event area more than once. */
        int i, sum = 0;
        for (i = 0; i < 200; ++i) sum += tree(8);
        return sum == 200 * tree(8) ? 0 : 1;
    }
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
        PerfStart();
        PERF("short event");
        PERF(text);
        PerfStop();
        return 0;
    }
    if (strcmp(name, "longjmp") == 0) return setjmp(jumpBack) == 7 ? tree(1) == 8 ? 0 : 1 : (jumpDeep(5), 1);
    if (strcmp(name, "files") == 0) return fileAccess();
    if (strcmp(name, "deep") == 0) return recurse(299) == 300 ? 0 : 1;
    if (strcmp(name, "paragraphs") == 0) return paragraphs();
    if (strcmp(name, "dll") == 0) {
        /* Loaded, unloaded and loaded again. */
        int round, result = 0;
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
        writeResult("started");
        DebugBreak();
        return 0;
    }
    if (strcmp(name, "breakpointhandled") == 0) {
        PVOID handler = AddVectoredExceptionHandler(1, skipBreakpoint);
        DebugBreak();
        RemoveVectoredExceptionHandler(handler);
        return tree(0) == 3 ? 0 : 1;
    }
    if (strcmp(name, "violation") == 0) {
        writeResult("started");
        *(volatile int*)0 = 1;
        return 0;
    }
    if (strcmp(name, "crash") == 0) {
        writeResult("started");
        return crashDeep(3);
    }
    if (strcmp(name, "hang") == 0) {
        writeResult("started");
        for (;;) {
            tree(1);
            Sleep(20);
        }
    }
    if (strcmp(name, "wait") == 0) {
        /* Calls until the go file exists (at once without one). */
        writeResult("started");
        while (goFile != 0 && GetFileAttributesA(goFile) == INVALID_FILE_ATTRIBUTES) {
            tree(1);
            Sleep(20);
        }
        return 0;
    }
    if (strcmp(name, "exitopen") == 0) {
        writeResult("started");
        return exitWithOpenCalls(3);
    }
    if (strcmp(name, "exit") == 0) {
        writeResult("started");
        return exitDeep(2);
    }
    if (strcmp(name, "abort") == 0) {
        writeResult("started");
        return abortDeep(2);
    }
    if (strcmp(name, "hookerror") == 0) {
        if (_ProfileReportError32 == 0) return 101;
        _ProfileReportError32(kMessageHooksCannotOpenBuffer, 5);
        return 0;
    }
    return 100;
}

int main(int argc, char** argv) {
    int result;
    char text[16];
    if (argc < 2) return 100;
    scenario = argv[1];
    resultFile = argc > 2 ? argv[2] : 0;
    goFile = argc > 3 ? argv[3] : 0;
    result = runScenario(scenario);
    sprintf(text, "%d", result);
    writeResult(text);
    return result;
}
