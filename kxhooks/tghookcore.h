/*
 * The portable core of the profiling hook routines (kxhooks): every decision and
 * every record the hooks write into the shared trace buffer.  The i686
 * entry and return code and the Win32 calls sit around it; natively the
 * core runs against a block on the heap.  Addresses of the traced program
 * are 32-bit values; the core never follows them.
 *
 * What the core keeps in the block beyond the shared layout:
 *   - the first reserved header word is the process-wide lock word: every
 *     append and every request to the monitor runs while it is held (the
 *     monitor keeps back the events it adds while it is held: a record
 *     half written is never overwritten, nor published behind them);
 *   - the second reserved header word is the next position behind the
 *     hooks' last record: when the header says otherwise, the monitor has
 *     appended or flushed, and the next record starts with a thread switch;
 *   - the third reserved header word tells the monitor what the hooks do
 *     (tgbuflayout.h: they count the threads they refuse);
 *   - the fourth reserved header word is the key of the per-thread mark
 *     that every module's hooks share (a thread counted as refused is
 *     counted once, whichever module's hooks it meets), 0 until a refused
 *     thread needs it;
 *   - the first reserved word of a call-stack entry holds the address of
 *     the return-address slot on the program's stack (stale frames are
 *     found by it), the second one the marks the monitor reads too
 *     (tgbuflayout.h: the trigger function's entry, a frame an exception's
 *     unwind passed).
 */
#ifndef TGHOOKCORE_H
#define TGHOOKCORE_H

/* The first instruction of the return code in every module's hooks
   (win32/tghookentry.S, which includes this header for it alone): a 7-byte
   no-op, 0F 1F 80 and this displacement, by which the hooks know another
   module's return code in a slot (tgHookEnvironment.isReturnCode). */
#define TGHOOK_RETURN_MARK 0x4B524358

#ifndef __ASSEMBLER__

#include <stddef.h>
#include <stdint.h>

#include "tgbuflayout.h"
/* The numbers of the messages the hooks name, from the catalogue's rows:
   the damaged block they report through the two data words
   (kMessageHooksFoundDamagedBuffer) and the monitor events of PerfStart and
   PerfStop (kMessagePerfStartCalled, kMessagePerfStopCalled). */
#include "message_numbers.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TGHOOK_LOCK_WORD TGBUF_HOOKS_WRITING /* header offset of the lock word */
#define TGHOOK_LAST_NEXT (TGBUF_RESERVED + 4)
#define TGHOOK_THREAD_MARK_KEY (TGBUF_RESERVED + 12) /* the shared per-thread mark's key, 0: none yet */
#define TGHOOK_CS_SLOT_ADDRESS TGBUF_CS_RESERVED     /* call-stack entry: return-address slot */
#define TGHOOK_CS_MARKS TGBUF_CS_HOOK_MARKS          /* call-stack entry: TGBUF_CS_MARK_... */
#define TGHOOK_TD_LAST_STAMP TGBUF_TD_RESERVED       /* thread data: the thread's last timestamp (8 bytes) */

/* Overhead calibration: rounds of a call, a return and a user event (a
   call of the module's calibration function through the hooks and a user
   event, or, without that function, the records appended as the hooks
   append them), each round written in the same place.  The first TGHOOK_CALIBRATION_WARMUP_ROUNDS,
   and those while the clock still settles (tgHookEnvironment.clockIsSettled,
   at most TGHOOK_CALIBRATION_MAX_WARMUP_ROUNDS of them), only warm the hooks
   up; the median of each kind's gaps over the next
   TGHOOK_CALIBRATION_ROUNDS is its overhead. */
#define TGHOOK_CALIBRATION_WARMUP_ROUNDS 32u
#define TGHOOK_CALIBRATION_MAX_WARMUP_ROUNDS 0x400000u
#define TGHOOK_CALIBRATION_ROUNDS 256u

/* File handles the hooks have defined, with their names' offsets in the
   block's name buffer (a duplicate of one is defined under the same name). */
#define TGHOOK_KNOWN_HANDLES 32u

/* Threads whose numbers the hooks remember; later ones look theirs up in
   the block each time. */
#define TGHOOK_THREAD_SLOTS 64u

/* What the core needs from its surroundings. */
typedef struct tgHookEnvironment {
    void* context;
    /* The block "kxtrace.dat" in this process, or null. */
    uint8_t* (*openBlock)(void* context, uint32_t* systemErrorCode);
    uint32_t (*processId)(void* context);
    uint32_t (*threadId)(void* context);
    /* The initial stack pointer and size of the current thread. */
    void (*threadStack)(void* context, uint32_t* stackPointer, uint32_t* stackSize);
    /* The performance counter: low word, then high word. */
    void (*timestamp)(void* context, uint32_t value[2]);
    /* Stops for the monitor (an int3 in a real process). */
    void (*breakpoint)(void* context);
    /* Lets other threads run while the lock is taken. */
    void (*yield)(void* context);
    /* Whether the code at an address is the return code of another module's
       hooks (null: none is known).  Asked only for a call whose slot is
       that of the thread's latest caught frame. */
    int (*isReturnCode)(void* context, uint32_t address);
    /* A mark per thread that the hooks of every module of the process see
       alike, clear in a new thread (null: there is none, and a refused
       thread's count may be off).  newThreadMark makes one and returns its
       key (never 0; 0 when it cannot); markThread sets the current thread's
       mark of the key and returns 1 when it was set already, 0 when not, -1
       when it cannot be kept.  Asked with the lock held, for threads that
       find every thread number taken. */
    uint32_t (*newThreadMark)(void* context);
    int (*markThread)(void* context, uint32_t key);
    /* Whether the timestamps come as they will for the rest of the run
       (a clock that still learns reads the slower counter each time; null:
       they always do).  The calibration warms up until they do. */
    int (*clockIsSettled)(void* context);
    /* Calls a hooked function of this module once: one that does nothing
       but its hook call (null: there is none).  The calibration times the
       hooks' entry and return through it, as every traced call takes them. */
    void (*calibrationCall)(void* context);
} tgHookEnvironment;

/* The hooks of one module: the data words the monitor reads and writes,
   and the block as this process sees it. */
typedef struct tgHookState {
    const tgHookEnvironment* environment;
    volatile uint32_t* traceBufferPtr;  /* _ProfileTraceBufferPtr: 0 makes the hooks attach again */
    volatile uint32_t* messageId;       /* _ProfileMessageId */
    volatile uint32_t* systemErrorCode; /* _ProfileSystemErrorCode */
    uint8_t* block;                     /* valid while *traceBufferPtr is not 0 */
    uint32_t blockSize;                 /* bytes of the block known to be there */
    /* The block's layout as the header gave it when the hooks attached (the
       monitor lays out a new block only, which the hooks attach to anew). */
    uint32_t monitorAddress;        /* _monitorTraceBuffer */
    uint32_t eventFirst, eventLast; /* offsets of _traceEventFirst and _traceEventLast */
    uint32_t threadData;            /* offset of the thread data */
    uint32_t maxThreadNumber;
    /* Handles defined in this block and their names' offsets; when all
       slots are taken the oldest is reused (lock held). */
    uint32_t knownHandles[TGHOOK_KNOWN_HANDLES];
    uint32_t knownNameOffsets[TGHOOK_KNOWN_HANDLES];
    uint32_t numberOfKnownHandles;
    uint32_t nextKnownHandle;
    /* Thread numbers found before, so that a thread finds its own without
       reading the block's thread data and thread count, which other
       threads' records keep taking from this processor's cache.  A slot
       is claimed once for a thread id, and only a thread with that id
       writes or uses its number: ids in use are unique, and a reused id
       has the number of the thread that had it (as the thread data say).
       TGBUF_NULL_THREAD_NUMBER: the thread found every number taken and
       was counted as untraced.  The number is valid while the slot's
       attachment is the current one. */
    uint32_t attachment; /* counts attaches to a block */
    /* Held while the hooks attach: one thread at a time opens and maps the
       block (a second one mapping it again would unmap the view that the
       first one already uses). */
    uint32_t attaching;
    /* While the hooks calibrate: the thread that does it (0: none), which
       holds the block's lock throughout, and the lock its own hooked calls
       take meanwhile. */
    uint32_t calibratingThread;
    uint32_t calibrationLock;
    /* The block's flags as the hooks last saw them with the lock: what a
       call or a return decides before it takes the lock (the timestamps
       it reads beforehand, the unwind check) follows them, so that the
       threads do not take the header's first cache line from the lock's
       holder; what counts is decided again with the lock held. */
    uint32_t knownFlags;
    /* The address of the return code (where a caught frame's slot points),
       0 where there is none: a call whose return address is the return code
       was reached by a jump from a caught function (a tail call). */
    uint32_t returnCode;
    struct tgHookThreadSlot {
        volatile uint32_t id; /* 0: free */
        uint32_t attachment;
        uint32_t number;
    } threadSlots[TGHOOK_THREAD_SLOTS];
} tgHookState;

/* The performance counter read through the processor's time-stamp counter.
   Reading the counter can be a system call (about half a microsecond under
   an emulator, twice per traced call); the time-stamp counter is one
   instruction.  The clock learns how many counter ticks a time-stamp tick
   is from pairs of readings taken together over two windows of
   TGHOOK_CLOCK_WINDOW_MS; when both windows agree, timestamps come from the
   time-stamp counter, anchored to a counter reading that is taken again
   every window, so that they never drift from the monitor's own readings
   by more than a window's rounding.  Where the windows disagree, or a new
   anchor lies off by more than TGHOOK_CLOCK_TOLERANCE_US, the clock keeps
   to the counter for good (a time-stamp counter that changes rate or
   differs between processors); learning begins again after two windows
   that disagree, at most TGHOOK_CLOCK_RESTARTS times.  One clock per process, shared by its
   threads: the anchors are published whole (the one in use and the next),
   and one thread at a time takes a new one. */
#define TGHOOK_CLOCK_WINDOW_MS 50u
#define TGHOOK_CLOCK_TOLERANCE_US 200u
#define TGHOOK_CLOCK_RESTARTS 3u
typedef struct tgHookClockAnchor {
    uint64_t counter, tsc;
} tgHookClockAnchor;
typedef struct tgHookClock {
    volatile uint32_t state;   /* TGHOOK_CLOCK_* */
    volatile uint32_t busy;    /* a thread is sampling */
    volatile uint32_t current; /* index of the anchor in use */
    uint32_t step;             /* learning: 0 nothing yet, 1 start taken, 2 middle taken */
    uint32_t restarts;         /* learning begun again after windows that disagreed */
    uint64_t frequency;        /* counter ticks a second */
    uint64_t windowTicks;      /* of the time-stamp counter, once known */
    uint64_t multiplier;       /* counter ticks per time-stamp tick, 32.32 fixed point */
    tgHookClockAnchor start, middle;
    tgHookClockAnchor anchors[2];
} tgHookClock;
#define TGHOOK_CLOCK_LEARNING 0u
#define TGHOOK_CLOCK_READY 1u
#define TGHOOK_CLOCK_COUNTER 2u /* the counter only */
/* A clock of a counter with this frequency (0: the counter only). */
void tgHookClockInit(tgHookClock* clock, uint64_t frequency);
/* The counter's value at this time-stamp reading; 0 when the clock wants
   a counter reading instead (learning, a new anchor due, or the counter
   only): the caller then reads the counter and hands both to
   tgHookClockSample, and uses its own reading. */
int tgHookClockTicks(tgHookClock* clock, uint64_t tsc, uint64_t* ticks);
/* A counter reading with time-stamp readings right before and after it
   (a pair far apart, the thread having been stopped between them, is not
   used once the rate is known). */
void tgHookClockSample(tgHookClock* clock, uint64_t counter, uint64_t tscBefore, uint64_t tscAfter);

/* Attaches when the pointer word is 0 and the block names this process;
   returns 1 when the block is attached.  Threads that attach at once take
   turns: the first opens the block, the others find it attached. */
int tgHookAttach(tgHookState* state);

/* A hooked function's entry.  afterHookCall is the address behind the
   hook call; slotAddress is where the function's return address lies,
   frameAddress the caller's frame.  Returns 1 when the return is to be
   caught (the caller then redirects the return address to the return
   routine).  A return address that is the return code (state->returnCode,
   or another module's that the environment knows) comes from a tail call:
   the function was reached by a jump from a caught one, whose frame returns
   with it. */
int tgHookCall(tgHookState* state, uint32_t afterHookCall, uint32_t returnAddress, uint32_t slotAddress,
               uint32_t frameAddress);
/* The trigger function's entry: opens the thread's depth limit. */
int tgHookTriggerCall(tgHookState* state, uint32_t afterHookCall, uint32_t returnAddress, uint32_t slotAddress,
                      uint32_t frameAddress);
/* A file-access function's entry (its hook call is the first
   instruction): a call whose record is a use-handle record naming the file
   handle, the function's first argument.  Its return is an ordinary one. */
int tgHookUseHandleCall(tgHookState* state, uint32_t afterHookCall, uint32_t handle, uint32_t returnAddress,
                        uint32_t slotAddress, uint32_t frameAddress);
/* A caught return: slotAddress is the highest address the return address
   can have lain at (where it lay, or above when the function popped its
   arguments on return).  The caught frame with the highest slot at or below
   it returns; frames below that one are stale and return with it.  Returns
   the original return address (0 when the thread has no such frame). */
uint32_t tgHookReturn(tgHookState* state, uint32_t slotAddress);
/* Drops the frames whose return-address slot lies below the stack pointer
   (a longjmp or an unwind passed them) as one multiple return. */
void tgHookUnwindCheck(tgHookState* state, uint32_t stackPointer);
/* For an unwinder that meets the return code in a slot: the original return
   address of the current thread's latest caught frame whose return address
   lies at the slot, or 0 when it has none.  The frame stays caught: when the
   unwind leaves it, a later call or return drops it as after a longjmp.  The
   frames at and below the slot are marked as passed by an unwind
   (TGBUF_CS_MARK_UNWOUND): the unwinder asks only below the handler, so they
   are left, and a thread that runs no traced code afterwards has them closed
   at its last record (at its end, or by the monitor at the process's). */
uint32_t tgHookCaughtReturnAddress(tgHookState* state, uint32_t slotAddress);
/* The current thread ends (ExitThread inside caught frames): its caught
   frames return, those an unwind passed at the thread's last record, the
   others now.  Nothing is written for a thread without a number or before
   the hooks attached; a thread refused a number is forgotten (a later
   thread with its id is counted again). */
void tgHookThreadEnd(tgHookState* state);

/* 1 when the record was written. */
int tgHookUserEvent(tgHookState* state, uint32_t textAddress);
/* Asks the monitor for a flush now.  The monitor reads a user event's text
   when it flushes: a caller whose text may not outlive it (or the process)
   asks right after the record. */
void tgHookFlush(tgHookState* state);
void tgHookMonitorEvent(tgHookState* state, uint32_t messageNumber);
void tgHookParagraphEntry(tgHookState* state, uint32_t paragraphAddress, uint32_t nameOffset);
void tgHookParagraphExit(tgHookState* state);
/* Asks the monitor to copy a paragraph-name table; hookCall is the address
   of the hook call in the program that owns the table. */
void tgHookCopyNameTable(tgHookState* state, uint32_t hookCall, uint32_t tableSize, uint32_t tableAddress);
void tgHookDefineHandle(tgHookState* state, uint32_t handle, const char* fileName);
/* A duplicate-handle record; when the hooks defined the old handle, the new
   one is defined under the same name as well. */
void tgHookDuplicateHandle(tgHookState* state, uint32_t oldHandle, uint32_t newHandle);
/* Appends bytes as they are (for failure tests of the monitor). */
int tgHookRawRecord(tgHookState* state, const void* record, uint32_t length);
/* Reports an error through the two data words and a breakpoint; the words
   are cleared once the monitor lets the process go on. */
void tgHookReportError(tgHookState* state, uint32_t messageId, uint32_t systemErrorCode);

#ifdef __cplusplus
}
#endif

#endif /* __ASSEMBLER__ */

#endif /* TGHOOKCORE_H */
