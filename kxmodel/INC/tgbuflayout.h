/*
 * The layout of the shared trace buffer: the one definition that the
 * monitor and the profiling hook routines both read.  Plain C (valid as C11
 * and as C++): offsets, sizes, flags, command ids, event ids and event
 * lengths as constants; no structure is ever laid over the block.  All
 * fields are little-endian 32-bit values unless a size says otherwise;
 * addresses are 32-bit.
 *
 * The block, in this order:
 *   header                      TGBUF_HEADER_SIZE bytes
 *   thread data                 TGBUF_THREAD_DATA_SIZE x maxThreadNumber
 *   call stacks                 maxThreadNumber x (maxCallDepth + 1) x TGBUF_CALL_STACK_ENTRY_SIZE
 *   event area                  numberOfBufferSegments x TGBUF_SEGMENT_SIZE
 */
#ifndef TGBUFLAYOUT_H
#define TGBUFLAYOUT_H

#include <stdint.h>

#ifdef __cplusplus
#define TGBUF_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define TGBUF_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

/* Name of the block (a named, paging-file-backed file mapping). */
#define TGBUF_SHARED_MEMORY_NAME "kxtrace.dat"

/* ---- header ------------------------------------------------------------ */
#define TGBUF_CALL_OVERHEAD 0u             /* ticks the hooks add to a call */
#define TGBUF_RETURN_OVERHEAD 4u           /* ... to a return */
#define TGBUF_USER_EVENT_OVERHEAD 8u       /* ... to a user event */
#define TGBUF_THREAD_DATA_PTR 12u          /* address of the first thread data */
#define TGBUF_TRACE_EVENT_FIRST 16u        /* address of the event area */
#define TGBUF_TRACE_EVENT_NEXT 20u         /* where the next event goes */
#define TGBUF_TRACE_EVENT_LAST 24u         /* last position an event may start at */
#define TGBUF_MAX_THREAD_NUMBER 28u        /* number of thread data entries */
#define TGBUF_LAST_EVENT_THREAD_NUMBER 32u /* 0-based; TGBUF_NULL_THREAD_NUMBER: none yet */
#define TGBUF_MONITOR_COMMAND 36u          /* the command slot, TGBUF_MONITOR_COMMAND_SIZE bytes */
#define TGBUF_CPU_TYPE 52u                 /* TGBUF_CPU_... in the low byte */
#define TGBUF_FLAGS 56u                    /* TGBUF_FLAG_... */
#define TGBUF_NEXT_FILE_NAME 60u           /* next free offset of the file-name buffer */
#define TGBUF_FILE_NAME_BUFFER 64u         /* NUL-terminated names, packed from 0 */
#define TGBUF_HOOK_TRACE_BUFFER 1088u      /* the block's address in the traced process */
#define TGBUF_MONITOR_TRACE_BUFFER 1092u   /* the block's address in the monitor */
#define TGBUF_NEXT_THREAD_NUMBER 1096u     /* 0-based number of the next new thread */
#define TGBUF_TRACED_PROCESS_ID 1100u
#define TGBUF_RESERVED 1104u /* four words, 0 */
/* The first reserved word, not 0 while the hook routines are writing the
   event area (their lock): the monitor then keeps its own events back. */
#define TGBUF_HOOKS_WRITING TGBUF_RESERVED
/* The third reserved word: what the hook routines tell the monitor about
   themselves (TGBUF_HOOKS_...); 0 from hooks that say nothing.  The second
   and the fourth are the hooks' own. */
#define TGBUF_HOOK_FEATURES (TGBUF_RESERVED + 8u)
#define TGBUF_HEADER_SIZE 1120u

#define TGBUF_MONITOR_COMMAND_SIZE 16u
#define TGBUF_FILE_NAME_BUFFER_SIZE 1024u
#define TGBUF_RESERVED_SIZE 16u

/* The command slot (at TGBUF_MONITOR_COMMAND); only the low byte of the id counts. */
#define TGBUF_COMMAND_ID 0u
#define TGBUF_COMMAND_PARAMETER1 4u
#define TGBUF_COMMAND_PARAMETER2 8u
#define TGBUF_COMMAND_PARAMETER3 12u
#define TGBUF_COMMAND_NULL 0u
#define TGBUF_COMMAND_FLUSH 1u
#define TGBUF_COMMAND_HOOK_ERROR 2u
#define TGBUF_COMMAND_COPY_COBOL_NAME_TABLE 3u

/* Processor types. */
#define TGBUF_CPU_386 3u
#define TGBUF_CPU_486 4u
#define TGBUF_CPU_PENTIUM 5u

/* Flags (TGBUF_FLAGS); 0x100 has no name. */
#define TGBUF_FLAG_CHECK_FOR_STACK_UNWIND 0x001u
#define TGBUF_FLAG_TIMESTAMP_EVENTS 0x002u
#define TGBUF_FLAG_PENTIUM_TSC_AVAILABLE 0x004u /* written by the hooks */
#define TGBUF_FLAG_TRACE_FILE_ACCESS 0x008u
#define TGBUF_FLAG_TRACE_COBOL_PARAGRAPHS 0x010u
#define TGBUF_FLAG_WRAP_BUFFER 0x020u
#define TGBUF_FLAG_BUFFER_WRAP_OCCURRED 0x040u
#define TGBUF_FLAG_STOP_TRACE 0x080u
#define TGBUF_FLAG_CALIBRATING 0x200u      /* written by the hooks */
#define TGBUF_FLAG_CALIBRATION_DONE 0x400u /* written by the hooks */
#define TGBUF_FLAG_DONT_CHECK_PID 0x800u

/* Hook features (TGBUF_HOOK_FEATURES), each written by the hooks of every
   module that has it, as they attach to the block.  COUNT_REFUSED_THREADS:
   every thread that found every thread number taken, and ran hooked code,
   adds one to _nextThreadNumber past maxThreadNumber, once (the hooks kxhooks
   ship; hooks that stop at the last number leave it clear).
   REFUSED_COUNT_INEXACT: a refused thread may have been counted twice or not
   at all (the hooks could not keep their per-thread mark); the count is then
   no more than a hint. */
#define TGBUF_HOOKS_COUNT_REFUSED_THREADS 0x001u
#define TGBUF_HOOKS_REFUSED_COUNT_INEXACT 0x002u
/* COUNT_DEEP_CALLS: the hooks count the calls of each thread that its depth
   limit kept out of the trace (TGBUF_CS_DEEP_CALLS). */
#define TGBUF_HOOKS_COUNT_DEEP_CALLS 0x004u
/* BRACKET_THEIR_STOPS: in a timed trace the hooks write a monitor-call
   record, stamped right before their breakpoint, before they stop for a
   command, and a monitor-return record, stamped right after it, once the
   program goes on: the stop drops out of the program's time from the hooks'
   own clock, the way through the debugger to the monitor and back
   included.  The monitor adds no pair of its own for such a stop. */
#define TGBUF_HOOKS_BRACKET_THEIR_STOPS 0x008u

#define TGBUF_NULL_THREAD_NUMBER 0xFFFFFFFFu
#define TGBUF_NULL_OFFSET (-1)

/* ---- thread data (one per thread, thread 0 first) ----------------------- */
#define TGBUF_TD_CALL_STACK_PTR 0u /* address of this thread's call stack */
#define TGBUF_TD_CALL_DEPTH 4u
#define TGBUF_TD_REAL_MAX_CALL_DEPTH 8u
#define TGBUF_TD_TEMP_MAX_CALL_DEPTH 12u    /* 0 while a trigger function is pending */
#define TGBUF_TD_PENDING_PARAGRAPH_EXIT 16u /* signed; TGBUF_NULL_OFFSET: none */
#define TGBUF_TD_THREAD_ID 20u
#define TGBUF_TD_RESERVED 24u /* 8 bytes */
#define TGBUF_THREAD_DATA_SIZE 32u

/* ---- call-stack entry ----------------------------------------------------- */
#define TGBUF_CS_RETURN_ADDRESS 0u
#define TGBUF_CS_FRAME_ADDRESS 4u /* the caller's frame; first word: saved EBP */
#define TGBUF_CS_RESERVED 8u      /* 8 bytes */
#define TGBUF_CALL_STACK_ENTRY_SIZE 16u
/* The second reserved word of an entry, as the hooks kxhooks write it (0
   from other hooks): TGBUF_CS_MARK_... bits.  TRIGGER: the trigger
   function's call, whose return closes the depth limit again.  UNWOUND: an
   exception's unwind passed the frame (its handler lies above it): the
   frame is left, though it stays on the stack until the thread's next call
   or return drops it.  One still there when the process ends is closed by
   the monitor at the thread's last event, the last time the thread was
   seen in traced code, not at the end. */
#define TGBUF_CS_HOOK_MARKS (TGBUF_CS_RESERVED + 4u)
#define TGBUF_CS_MARK_TRIGGER 0x1u
#define TGBUF_CS_MARK_UNWOUND 0x2u
/* A thread's stack has an entry past its depth limit (index
   _realMaxCallDepth), which no call takes.  Hooks with
   TGBUF_HOOKS_COUNT_DEEP_CALLS keep in its first word the number of the
   thread's calls refused for the limit (not those refused while a trigger
   function is pending or tracing is stopped), up to 0xFFFFFFFF. */
#define TGBUF_CS_DEEP_CALLS 0u

/* ---- event area ------------------------------------------------------------ */
#define TGBUF_SEGMENT_SIZE 65536u
/* The largest record the area is sized for (an 8-byte record with two
   timestamps); the last start position keeps this plus 20 bytes free. */
#define TGBUF_SIZE_OF_LARGEST_EVENT 24u
#define TGBUF_EVENT_AREA_RESERVE (TGBUF_SIZE_OF_LARGEST_EVENT + 20u)
#define TGBUF_TIMESTAMP_SIZE 8u /* low word, then high word */
#define TGBUF_MAX_NUMBER_OF_TIMESTAMPS 2u

/* Event identifiers (first word of every record). */
#define TGBUF_EVENT_FUNCTION_CALL 0u /* +4: address after the hook call */
#define TGBUF_EVENT_FUNCTION_RETURN 1u
#define TGBUF_EVENT_DEFINE_HANDLE 2u    /* +4: file handle; +8: file-name offset */
#define TGBUF_EVENT_DUPLICATE_HANDLE 3u /* +4: old handle; +8: new handle */
#define TGBUF_EVENT_USE_HANDLE 4u       /* +4: address after the hook call; +8: handle */
#define TGBUF_EVENT_MONITOR_CALL 5u
#define TGBUF_EVENT_MONITOR_EVENT 6u /* +4: message number */
#define TGBUF_EVENT_MONITOR_RETURN 7u
#define TGBUF_EVENT_MULTIPLE_RETURN 8u /* +4: number of returns */
#define TGBUF_EVENT_PARAGRAPH_ENTRY 9u /* +4: paragraph address; +8: name offset */
#define TGBUF_EVENT_PARAGRAPH_EXIT 10u /* +4: name offset */
#define TGBUF_EVENT_THREAD_CREATE 11u  /* +4: thread number; +8: stack pointer; +12: stack size */
#define TGBUF_EVENT_THREAD_SWITCH 12u  /* +4: thread number (0-based) */
#define TGBUF_EVENT_USER_EVENT 13u     /* +4: address of the text */
#define TGBUF_LOWEST_EVENT_ID 0u
#define TGBUF_HIGHEST_EVENT_ID 13u

/* Lengths without timestamps; records that may carry timestamps are
   followed by N of them, N the same for every record of a trace:
   0 without TGBUF_FLAG_TIMESTAMP_EVENTS, 2 with TGBUF_FLAG_PENTIUM_TSC_AVAILABLE
   as well, else 1. */
#define TGBUF_LENGTH_FUNCTION_CALL 8u
#define TGBUF_LENGTH_FUNCTION_RETURN 4u
#define TGBUF_LENGTH_DEFINE_HANDLE 12u
#define TGBUF_LENGTH_DUPLICATE_HANDLE 12u
#define TGBUF_LENGTH_USE_HANDLE 12u
#define TGBUF_LENGTH_MONITOR_CALL 4u
#define TGBUF_LENGTH_MONITOR_EVENT 8u
#define TGBUF_LENGTH_MONITOR_RETURN 4u
#define TGBUF_LENGTH_MULTIPLE_RETURN 8u
#define TGBUF_LENGTH_PARAGRAPH_ENTRY 12u
#define TGBUF_LENGTH_PARAGRAPH_EXIT 8u
#define TGBUF_LENGTH_THREAD_CREATE 16u
#define TGBUF_LENGTH_THREAD_SWITCH 8u
#define TGBUF_LENGTH_USER_EVENT 8u

/* Whether a record of the kind may carry timestamps (1) or never does (0). */
#define TGBUF_TIMED_FUNCTION_CALL 1u
#define TGBUF_TIMED_FUNCTION_RETURN 1u
#define TGBUF_TIMED_DEFINE_HANDLE 0u
#define TGBUF_TIMED_DUPLICATE_HANDLE 0u
#define TGBUF_TIMED_USE_HANDLE 1u
#define TGBUF_TIMED_MONITOR_CALL 1u
#define TGBUF_TIMED_MONITOR_EVENT 1u
#define TGBUF_TIMED_MONITOR_RETURN 1u
#define TGBUF_TIMED_MULTIPLE_RETURN 1u
#define TGBUF_TIMED_PARAGRAPH_ENTRY 1u
#define TGBUF_TIMED_PARAGRAPH_EXIT 1u
#define TGBUF_TIMED_THREAD_CREATE 0u
#define TGBUF_TIMED_THREAD_SWITCH 0u
#define TGBUF_TIMED_USER_EVENT 1u

/* The longest record any kind may have: 12 bytes and two timestamps. */
#define TGBUF_MAX_LENGTH_OF_EVENT (12u + TGBUF_MAX_NUMBER_OF_TIMESTAMPS * TGBUF_TIMESTAMP_SIZE)

/* ---- every field follows the one before it --------------------------- */
TGBUF_STATIC_ASSERT(TGBUF_CALL_OVERHEAD == 0, "header starts with the call overhead");
TGBUF_STATIC_ASSERT(TGBUF_RETURN_OVERHEAD == TGBUF_CALL_OVERHEAD + 4, "return overhead");
TGBUF_STATIC_ASSERT(TGBUF_USER_EVENT_OVERHEAD == TGBUF_RETURN_OVERHEAD + 4, "user-event overhead");
TGBUF_STATIC_ASSERT(TGBUF_THREAD_DATA_PTR == TGBUF_USER_EVENT_OVERHEAD + 4, "thread data pointer");
TGBUF_STATIC_ASSERT(TGBUF_TRACE_EVENT_FIRST == TGBUF_THREAD_DATA_PTR + 4, "first event");
TGBUF_STATIC_ASSERT(TGBUF_TRACE_EVENT_NEXT == TGBUF_TRACE_EVENT_FIRST + 4, "next event");
TGBUF_STATIC_ASSERT(TGBUF_TRACE_EVENT_LAST == TGBUF_TRACE_EVENT_NEXT + 4, "last event");
TGBUF_STATIC_ASSERT(TGBUF_MAX_THREAD_NUMBER == TGBUF_TRACE_EVENT_LAST + 4, "maximum thread number");
TGBUF_STATIC_ASSERT(TGBUF_LAST_EVENT_THREAD_NUMBER == TGBUF_MAX_THREAD_NUMBER + 4, "last event thread");
TGBUF_STATIC_ASSERT(TGBUF_MONITOR_COMMAND == TGBUF_LAST_EVENT_THREAD_NUMBER + 4, "command slot");
TGBUF_STATIC_ASSERT(TGBUF_CPU_TYPE == TGBUF_MONITOR_COMMAND + TGBUF_MONITOR_COMMAND_SIZE, "processor type");
TGBUF_STATIC_ASSERT(TGBUF_FLAGS == TGBUF_CPU_TYPE + 4, "flags");
TGBUF_STATIC_ASSERT(TGBUF_NEXT_FILE_NAME == TGBUF_FLAGS + 4, "next file name");
TGBUF_STATIC_ASSERT(TGBUF_FILE_NAME_BUFFER == TGBUF_NEXT_FILE_NAME + 4, "file-name buffer");
TGBUF_STATIC_ASSERT(TGBUF_HOOK_TRACE_BUFFER == TGBUF_FILE_NAME_BUFFER + TGBUF_FILE_NAME_BUFFER_SIZE, "hook address");
TGBUF_STATIC_ASSERT(TGBUF_MONITOR_TRACE_BUFFER == TGBUF_HOOK_TRACE_BUFFER + 4, "monitor address");
TGBUF_STATIC_ASSERT(TGBUF_NEXT_THREAD_NUMBER == TGBUF_MONITOR_TRACE_BUFFER + 4, "next thread number");
TGBUF_STATIC_ASSERT(TGBUF_TRACED_PROCESS_ID == TGBUF_NEXT_THREAD_NUMBER + 4, "process id");
TGBUF_STATIC_ASSERT(TGBUF_RESERVED == TGBUF_TRACED_PROCESS_ID + 4, "reserved words");
TGBUF_STATIC_ASSERT(TGBUF_HEADER_SIZE == TGBUF_RESERVED + TGBUF_RESERVED_SIZE, "header size");
TGBUF_STATIC_ASSERT(TGBUF_HEADER_SIZE == 1120, "the hooks expect a 1120-byte header");

TGBUF_STATIC_ASSERT(TGBUF_COMMAND_PARAMETER1 == TGBUF_COMMAND_ID + 4, "parameter 1");
TGBUF_STATIC_ASSERT(TGBUF_COMMAND_PARAMETER2 == TGBUF_COMMAND_PARAMETER1 + 4, "parameter 2");
TGBUF_STATIC_ASSERT(TGBUF_COMMAND_PARAMETER3 == TGBUF_COMMAND_PARAMETER2 + 4, "parameter 3");
TGBUF_STATIC_ASSERT(TGBUF_MONITOR_COMMAND_SIZE == TGBUF_COMMAND_PARAMETER3 + 4, "command slot size");

TGBUF_STATIC_ASSERT(TGBUF_TD_CALL_STACK_PTR == 0, "thread data start with the stack address");
TGBUF_STATIC_ASSERT(TGBUF_TD_CALL_DEPTH == TGBUF_TD_CALL_STACK_PTR + 4, "call depth");
TGBUF_STATIC_ASSERT(TGBUF_TD_REAL_MAX_CALL_DEPTH == TGBUF_TD_CALL_DEPTH + 4, "real maximum depth");
TGBUF_STATIC_ASSERT(TGBUF_TD_TEMP_MAX_CALL_DEPTH == TGBUF_TD_REAL_MAX_CALL_DEPTH + 4, "depth in force");
TGBUF_STATIC_ASSERT(TGBUF_TD_PENDING_PARAGRAPH_EXIT == TGBUF_TD_TEMP_MAX_CALL_DEPTH + 4, "pending exit");
TGBUF_STATIC_ASSERT(TGBUF_TD_THREAD_ID == TGBUF_TD_PENDING_PARAGRAPH_EXIT + 4, "thread id");
TGBUF_STATIC_ASSERT(TGBUF_TD_RESERVED == TGBUF_TD_THREAD_ID + 4, "thread data reserve");
TGBUF_STATIC_ASSERT(TGBUF_THREAD_DATA_SIZE == TGBUF_TD_RESERVED + 8, "thread data size");

TGBUF_STATIC_ASSERT(TGBUF_CS_RETURN_ADDRESS == 0, "stack entry starts with the return address");
TGBUF_STATIC_ASSERT(TGBUF_CS_FRAME_ADDRESS == TGBUF_CS_RETURN_ADDRESS + 4, "frame address");
TGBUF_STATIC_ASSERT(TGBUF_CS_RESERVED == TGBUF_CS_FRAME_ADDRESS + 4, "stack entry reserve");
TGBUF_STATIC_ASSERT(TGBUF_CALL_STACK_ENTRY_SIZE == TGBUF_CS_RESERVED + 8, "stack entry size");

TGBUF_STATIC_ASSERT(TGBUF_EVENT_AREA_RESERVE == 44, "the last event position is 44 bytes before the end");
TGBUF_STATIC_ASSERT(TGBUF_SIZE_OF_LARGEST_EVENT == TGBUF_LENGTH_FUNCTION_CALL + 2 * TGBUF_TIMESTAMP_SIZE,
                    "largest event: a call with two timestamps");
TGBUF_STATIC_ASSERT(TGBUF_MAX_LENGTH_OF_EVENT <= TGBUF_EVENT_AREA_RESERVE,
                    "every record fits behind the last position");
TGBUF_STATIC_ASSERT(TGBUF_HIGHEST_EVENT_ID == TGBUF_EVENT_USER_EVENT, "user events are the highest id");

#endif /* TGBUFLAYOUT_H */
