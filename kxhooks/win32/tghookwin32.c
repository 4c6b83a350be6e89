/* The Win32 side of the profiling hook routines (kxhooks): the block, the clock,
   threads and the breakpoint, and the C bodies of the entry routines. */
#include <windows.h>
#include <cpuid.h>
#include <unwind.h>
#include <x86intrin.h>

#include "tghookcore.h"

extern volatile uint32_t _ProfileTraceBufferPtr;
extern volatile uint32_t _ProfileMessageId;
extern volatile uint32_t _ProfileSystemErrorCode;

static HANDLE mapping;
static uint8_t* view;

/* Called with the core's attach lock held: one thread at a time unmaps and
   maps. */
static uint8_t* openBlock(void* context, uint32_t* error) {
    (void)context;
    if (view != 0) UnmapViewOfFile(view);
    if (mapping != 0) CloseHandle(mapping);
    view = 0;
    mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, TGBUF_SHARED_MEMORY_NAME);
    if (mapping != 0) view = (uint8_t*)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    *error = view != 0 ? 0 : (uint32_t)GetLastError();
    return view;
}

static uint32_t processId(void* context) {
    (void)context;
    return (uint32_t)GetCurrentProcessId();
}
/* GetCurrentThreadId without the call: the id in the thread's information
   block (ClientId.UniqueThread). */
static uint32_t threadId(void* context) {
    uint32_t id;
    (void)context;
    __asm__("movl %%fs:0x24, %0" : "=r"(id));
    return id;
}

static void threadStack(void* context, uint32_t* stackPointer, uint32_t* stackSize) {
    uint32_t base, limit;
    (void)context;
    /* The thread's stack bounds from its information block. */
    __asm__("movl %%fs:4, %0" : "=r"(base));
    __asm__("movl %%fs:8, %0" : "=r"(limit));
    *stackPointer = base;
    *stackSize = base - limit;
}

/* The performance counter, mostly read through the time-stamp counter
   (tghookcore.h); the counter alone where the processor has none. */
static tgHookClock counterClock;
static volatile LONG clockStarted;

static int hasTimeStampCounter(void) {
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return 0;
    return (d & (1u << 4)) != 0;
}

static void timestamp(void* context, uint32_t value[2]) {
    LARGE_INTEGER now;
    uint64_t ticks, before, after;
    (void)context;
    if (clockStarted != 2) {
        if (InterlockedCompareExchange(&clockStarted, 1, 0) == 0) {
            LARGE_INTEGER frequency;
            tgHookClockInit(&counterClock, hasTimeStampCounter() && QueryPerformanceFrequency(&frequency)
                                               ? (uint64_t)frequency.QuadPart
                                               : 0);
            InterlockedExchange(&clockStarted, 2);
        }
        if (clockStarted != 2) {
            QueryPerformanceCounter(&now);
            value[0] = now.LowPart;
            value[1] = (uint32_t)now.HighPart;
            return;
        }
    }
    before = counterClock.state != TGHOOK_CLOCK_COUNTER ? __rdtsc() : 0;
    if (before != 0 && tgHookClockTicks(&counterClock, before, &ticks)) {
        value[0] = (uint32_t)ticks;
        value[1] = (uint32_t)(ticks >> 32);
        return;
    }
    QueryPerformanceCounter(&now);
    if (before != 0) {
        after = __rdtsc();
        tgHookClockSample(&counterClock, (uint64_t)now.QuadPart, before, after);
    }
    value[0] = now.LowPart;
    value[1] = (uint32_t)now.HighPart;
}

/* The clock has left its learning (its timestamps read the counter each
   time until then). */
static int clockIsSettled(void* context) {
    (void)context;
    return clockStarted == 2 && counterClock.state != TGHOOK_CLOCK_LEARNING;
}

/* The calibration's hooked function (tghookentry.S). */
extern void tgHookCalibrationTarget(void);
static void calibrationCall(void* context) {
    (void)context;
    tgHookCalibrationTarget();
}

/* A stop for the monitor; a program that runs without one goes on.  The
   breakpoint lies in the hooks themselves, so that the monitor finds their
   module (and its error words) by the exception address. */
static void breakpoint(void* context) {
    (void)context;
    if (IsDebuggerPresent()) __asm__ volatile("int3");
}
static void yield(void* context) {
    (void)context;
    SwitchToThread();
}

/* Whether the code at a return address is the return code of some
   module's hooks (its first instruction is the mark, tghookcore.h).  A
   function reached by a jump from a caught function of another module (a
   tail call through an import) finds that module's return code in its slot.
   The address is where the function returns to: code that is there. */
static int isReturnCode(void* context, uint32_t address) {
    const volatile unsigned char* code = (const volatile unsigned char*)(uintptr_t)address;
    (void)context;
    return code[0] == 0x0F && code[1] == 0x1F && code[2] == 0x80 &&
           (code[3] | (uint32_t)code[4] << 8 | (uint32_t)code[5] << 16 | (uint32_t)code[6] << 24) == TGHOOK_RETURN_MARK;
}

/* The mark of a thread refused a number, which every module's hooks see: a
   TLS slot of the process (its index + 1 is the key, kept in the block).  A
   new thread's slots are clear.  The program's last error is kept. */
static uint32_t newThreadMark(void* context) {
    const DWORD error = GetLastError();
    const DWORD index = TlsAlloc();
    (void)context;
    SetLastError(error);
    return index == TLS_OUT_OF_INDEXES ? 0 : (uint32_t)index + 1u;
}

static int markThread(void* context, uint32_t key) {
    const DWORD error = GetLastError();
    int result = 1;
    (void)context;
    if (TlsGetValue(key - 1u) == 0) result = TlsSetValue(key - 1u, (LPVOID)1) ? 0 : -1;
    SetLastError(error);
    return result;
}

extern const unsigned char tgHookReturnCode[];
static const tgHookEnvironment environment = {0,          openBlock,      processId,      threadId,     threadStack,
                                              timestamp,  breakpoint,     yield,          isReturnCode, newThreadMark,
                                              markThread, clockIsSettled, calibrationCall};
static tgHookState state = {.environment = &environment,
                            .traceBufferPtr = &_ProfileTraceBufferPtr,
                            .messageId = &_ProfileMessageId,
                            .systemErrorCode = &_ProfileSystemErrorCode,
                            .returnCode = (uint32_t)(uintptr_t)tgHookReturnCode};

/* kind: 0 a hooked function, 1 the trigger function, 2 a file-access
   function (its first argument, above the return slot, is the handle). */
int tgHookEntry32(uint32_t kind, uint32_t afterHookCall, uint32_t returnAddress, uint32_t slot, uint32_t frame) {
    switch (kind) {
        case 1: return tgHookTriggerCall(&state, afterHookCall, returnAddress, slot, frame);
        case 2:
            return tgHookUseHandleCall(&state, afterHookCall, *(const uint32_t*)(uintptr_t)(slot + 4), returnAddress,
                                       slot, frame);
        default: return tgHookCall(&state, afterHookCall, returnAddress, slot, frame);
    }
}

uint32_t tgHookReturn32(uint32_t slot) {
    uint32_t returnAddress = tgHookReturn(&state, slot);
    if (returnAddress == 0) {
        /* No caught frame at this slot: nowhere to go on. */
        tgHookReportError(&state, kMessageHooksFoundDamagedBuffer, 0);
        ExitProcess(0xC0DEu);
    }
    return returnAddress;
}

/* The personality routine of the return code's unwind information
   (win32/tghookentry.S): the unwinder calls it for the return code's frame,
   before that frame's rules give the caller's return address from the slot
   below the CFA.  The slot gets the caught frame's original return address
   back, whatever the phase (the search phase meets the frame first; a
   forced unwind has no search phase); the rest of the unwind then walks the
   program's own frames.  The frames an unwind leaves stay on the hooks'
   call stack until a call or a return drops them, as after a longjmp. */
_Unwind_Reason_Code tgHookPersonality(int version, _Unwind_Action actions, _Unwind_Exception_Class exceptionClass,
                                      struct _Unwind_Exception* exception, struct _Unwind_Context* context) {
    const uint32_t slot = (uint32_t)_Unwind_GetCFA(context) - 4u;
    volatile uint32_t* word = (volatile uint32_t*)(uintptr_t)slot;
    uint32_t returnAddress;
    (void)version;
    (void)actions;
    (void)exceptionClass;
    (void)exception;
    if (*word == (uint32_t)(uintptr_t)tgHookReturnCode) {
        returnAddress = tgHookCaughtReturnAddress(&state, slot);
        /* Without it the rule ends the walk: no handler is found. */
        if (returnAddress != 0) *word = returnAddress;
    }
    return _URC_CONTINUE_UNWIND;
}

/* A thread that ends inside caught frames (ExitThread) never returns
   through them: the loader's thread-detach callback of this module closes
   them.  The C runtime's TLS support (always linked: its TLS directory
   lists the callbacks of the .CRT$XL* sections) calls it. */
static void NTAPI threadDetach(PVOID module, DWORD reason, PVOID reserved) {
    (void)module;
    (void)reserved;
    if (reason == DLL_THREAD_DETACH) tgHookThreadEnd(&state);
}
static const PIMAGE_TLS_CALLBACK threadDetachCallback __attribute__((section(".CRT$XLT"), used)) = threadDetach;

void tgHookDefineTag32(uint32_t handle, const char* fileName) { tgHookDefineHandle(&state, handle, fileName); }
/* The monitor reads the text at its flush: here, while the program holds
   it (at the process's end its memory is gone). */
void tgHookPerf(const char* text) {
    if (tgHookUserEvent(&state, (uint32_t)(uintptr_t)text)) tgHookFlush(&state);
}
void tgHookPerfStart(void) { tgHookMonitorEvent(&state, kMessagePerfStartCalled); }
void tgHookPerfStop(void) { tgHookMonitorEvent(&state, kMessagePerfStopCalled); }
void tgHookEnterParagraph32(uint32_t paragraphAddress, uint32_t nameOffset) {
    tgHookParagraphEntry(&state, paragraphAddress, nameOffset);
}
void tgHookExitParagraph32(void) { tgHookParagraphExit(&state); }
void tgHookCancelExit32(void) { tgHookParagraphExit(&state); }
/* The routine is reached by a near call (5 bytes) in the program that owns
   the table, and jumps here with the caller's return address in place. */
void tgHookNameString32(uint32_t tableSize, const void* table) {
    tgHookCopyNameTable(&state, (uint32_t)(uintptr_t)__builtin_return_address(0) - 5u, tableSize,
                        (uint32_t)(uintptr_t)table);
}

/* Not switched (kxhooks.h). */
void _ProfileDuplicateTag32(uint32_t oldHandle, uint32_t newHandle) {
    tgHookDuplicateHandle(&state, oldHandle, newHandle);
}

#ifdef TGHOOK_TEST_ENTRIES
/* For tests of the monitor only (the test variants of the hooks): any
   monitor event, any bytes as a record, any error report. */
void _ProfileMonitorEvent32(uint32_t messageNumber) { tgHookMonitorEvent(&state, messageNumber); }
int _ProfileRawRecord32(const void* record, uint32_t length) { return tgHookRawRecord(&state, record, length); }
void _ProfileReportError32(uint32_t messageId, uint32_t systemErrorCode) {
    tgHookReportError(&state, messageId, systemErrorCode);
}
#endif

/* Samples are linked without -pg: nothing to start. */
void _monstartup(void) {}
