/* The decisions and record writing of the profiling hook routines (kxhooks). */
#include "tghookcore.h"

#include <string.h>

/* ---- block access ------------------------------------------------------ */

/* Little-endian words at any alignment: one move on a little-endian
   machine (the compiler does not always merge the bytes). */
static uint32_t load32(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
#else
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
#endif
}

static void store32(uint8_t* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(p, &v, sizeof v);
#else
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
#endif
}

static uint32_t header(const tgHookState* s, uint32_t offset) { return load32(s->block + offset); }
static void setHeader(tgHookState* s, uint32_t offset, uint32_t v) { store32(s->block + offset, v); }

/* The header's addresses are the monitor's: positions are taken relative
   to its address of the block, modulo 2^32. */
static uint32_t offsetOf(const tgHookState* s, uint32_t address) { return address - s->monitorAddress; }

static uint32_t addressOf(const tgHookState* s, uint32_t offset) { return s->monitorAddress + offset; }

/* Whether length bytes at offset lie inside the block. */
static int inBlock(const tgHookState* s, uint32_t offset, uint32_t length) {
    return (uint64_t)offset + length <= s->blockSize;
}

/* Tries long before it lets other threads run: the lock is held for one
   record, while a yield costs a system call (longer than many records
   under an emulator).  No pause instruction: an emulator leaves its
   translated code for each one. */
#define TGHOOK_LOCK_SPINS 16384u

static void acquire(const tgHookEnvironment* env, uint32_t* word) {
    uint32_t spins = 0;
    for (;;) {
        uint32_t expected = 0;
        if (__atomic_load_n(word, __ATOMIC_RELAXED) == 0 &&
            __atomic_compare_exchange_n(word, &expected, 1u, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
        if (++spins < TGHOOK_LOCK_SPINS) continue;
        spins = 0;
        if (env->yield != 0) env->yield(env->context);
    }
}

static void release(uint32_t* word) { __atomic_store_n(word, 0u, __ATOMIC_RELEASE); }

/* The calibrating thread holds the block's lock for the whole calibration
   (no other thread's record may come between its rounds, which are taken
   back): its own hooked calls meanwhile take a lock of their own, at the
   same cost. */
static uint32_t* lockWord(tgHookState* s) {
    const uint32_t calibrating = __atomic_load_n(&s->calibratingThread, __ATOMIC_RELAXED);
    if (calibrating != 0 && calibrating == s->environment->threadId(s->environment->context))
        return &s->calibrationLock;
    return (uint32_t*)(void*)(s->block + TGHOOK_LOCK_WORD);
}
static void lock(tgHookState* s) { acquire(s->environment, lockWord(s)); }
static void unlock(tgHookState* s) { release(lockWord(s)); }

static void stopForMonitor(tgHookState* s) { s->environment->breakpoint(s->environment->context); }

static void reportError(tgHookState* s, uint32_t messageId, uint32_t systemErrorCode) {
    *s->messageId = messageId;
    *s->systemErrorCode = systemErrorCode;
    stopForMonitor(s);
    /* The monitor never clears them. */
    *s->messageId = 0;
    *s->systemErrorCode = 0;
}

/* ---- attaching ----------------------------------------------------------- */

/* What the hooks tell the monitor (the hooks of every module set theirs). */
static void addFeatures(tgHookState* s, uint32_t features) {
    __atomic_fetch_or((uint32_t*)(void*)(s->block + TGBUF_HOOK_FEATURES), features, __ATOMIC_RELAXED);
}

/* Checks the header's layout against itself and keeps it, with the
   block's size. */
static int layoutIsSound(tgHookState* s) {
    uint32_t first, last, threads, max;
    uint64_t end;
    s->monitorAddress = header(s, TGBUF_MONITOR_TRACE_BUFFER);
    first = offsetOf(s, header(s, TGBUF_TRACE_EVENT_FIRST));
    last = offsetOf(s, header(s, TGBUF_TRACE_EVENT_LAST));
    threads = offsetOf(s, header(s, TGBUF_THREAD_DATA_PTR));
    max = header(s, TGBUF_MAX_THREAD_NUMBER);
    end = (uint64_t)last + TGBUF_EVENT_AREA_RESERVE;
    if (first < TGBUF_HEADER_SIZE || last < first || end > 0xFFFFFFFFu) return 0;
    if (threads < TGBUF_HEADER_SIZE || (uint64_t)threads + (uint64_t)TGBUF_THREAD_DATA_SIZE * max > first) return 0;
    s->blockSize = (uint32_t)end;
    s->eventFirst = first;
    s->eventLast = last;
    s->threadData = threads;
    s->maxThreadNumber = max;
    return 1;
}

static int isAttached(const tgHookState* s) {
    return __atomic_load_n(s->traceBufferPtr, __ATOMIC_ACQUIRE) != 0 && s->block != 0;
}

/* The attach itself, with the attach lock held. */
static int attach(tgHookState* s) {
    const tgHookEnvironment* env = s->environment;
    uint32_t error = 0;
    uint8_t* block;
    uint32_t word;
    block = env->openBlock(env->context, &error);
    if (block == 0) return 0;
    s->block = block;
    if ((header(s, TGBUF_FLAGS) & TGBUF_FLAG_DONT_CHECK_PID) == 0 &&
        header(s, TGBUF_TRACED_PROCESS_ID) != env->processId(env->context)) {
        s->block = 0;
        return 0;
    }
    if (!layoutIsSound(s)) {
        s->block = 0;
        reportError(s, kMessageHooksFoundDamagedBuffer, 0);
        return 0;
    }
    word = (uint32_t)(uintptr_t)block;
    setHeader(s, TGBUF_HOOK_TRACE_BUFFER, word);
#ifndef TGHOOK_STOP_AT_LAST_NUMBER
    addFeatures(s, TGBUF_HOOKS_COUNT_REFUSED_THREADS);
#endif
    addFeatures(s, TGBUF_HOOKS_COUNT_DEEP_CALLS | TGBUF_HOOKS_BRACKET_THEIR_STOPS);
    /* Names of another block are not in this one. */
    s->numberOfKnownHandles = 0;
    s->nextKnownHandle = 0;
    /* Thread numbers of another block are not this one's. */
    ++s->attachment;
    __atomic_store_n(&s->knownFlags, header(s, TGBUF_FLAGS), __ATOMIC_RELAXED);
    __atomic_store_n(s->traceBufferPtr, word != 0 ? word : 1u, __ATOMIC_RELEASE);
    return 1;
}

int tgHookAttach(tgHookState* s) {
    int attached;
    if (isAttached(s)) return 1;
    acquire(s->environment, &s->attaching);
    /* Another thread may have attached meanwhile. */
    attached = isAttached(s) || attach(s);
    release(&s->attaching);
    return attached;
}

/* ---- appending ----------------------------------------------------------- */

static uint32_t timestampsOf(uint32_t flags) {
    if ((flags & TGBUF_FLAG_TIMESTAMP_EVENTS) == 0) return 0;
    return (flags & TGBUF_FLAG_PENTIUM_TSC_AVAILABLE) != 0 ? 2u : 1u;
}

static uint32_t numberOfTimestamps(const tgHookState* s) { return timestampsOf(header(s, TGBUF_FLAGS)); }

static int mayBeTimed(uint32_t id) {
    return !(id == TGBUF_EVENT_DEFINE_HANDLE || id == TGBUF_EVENT_DUPLICATE_HANDLE || id == TGBUF_EVENT_THREAD_CREATE ||
             id == TGBUF_EVENT_THREAD_SWITCH);
}

/* The timestamps of a record, taken before the lock: reading the counter
   can take long (a system call), and no other thread waits meanwhile.  A
   record can so carry an earlier time than the record of another thread
   before it; the monitor allows for that. */
typedef struct tgHookStamps {
    uint32_t count;
    uint32_t value[TGBUF_MAX_NUMBER_OF_TIMESTAMPS][2];
} tgHookStamps;

static void takeStamps(const tgHookState* s, uint32_t count, tgHookStamps* t) {
    const tgHookEnvironment* env = s->environment;
    uint32_t i;
    t->count = count;
    for (i = 0; i < count; ++i) {
        t->value[i][0] = 0;
        t->value[i][1] = 0;
        env->timestamp(env->context, t->value[i]);
    }
}

/* A thread's data in the block, and its fields. */
static uint32_t threadData(const tgHookState* s, uint32_t thread) {
    return s->threadData + thread * TGBUF_THREAD_DATA_SIZE;
}

static uint32_t tdField(const tgHookState* s, uint32_t thread, uint32_t field) {
    return load32(s->block + threadData(s, thread) + field);
}

static void setTdField(tgHookState* s, uint32_t thread, uint32_t field, uint32_t v) {
    store32(s->block + threadData(s, thread) + field, v);
}

/* Stores a record's timestamps, none earlier than the thread's last one.
   The clock can step back a little when it takes a new anchor or falls
   back to the counter (by TGHOOK_CLOCK_TOLERANCE_US at most), and a
   thread's time must not run backwards: such a stamp repeats the last.  The
   thread's last stamp is kept in its thread data. */
static void storeStamps(tgHookState* s, uint32_t thread, const tgHookStamps* taken, uint32_t stamps, uint8_t* p) {
    uint64_t last =
        ((uint64_t)tdField(s, thread, TGHOOK_TD_LAST_STAMP + 4) << 32) | tdField(s, thread, TGHOOK_TD_LAST_STAMP);
    uint32_t i;
    for (i = 0; i < stamps; ++i, p += TGBUF_TIMESTAMP_SIZE) {
        uint64_t value = ((uint64_t)taken->value[i][1] << 32) | taken->value[i][0];
        if (value < last) value = last;
        last = value;
        store32(p, (uint32_t)value);
        store32(p + 4, (uint32_t)(value >> 32));
    }
    setTdField(s, thread, TGHOOK_TD_LAST_STAMP, (uint32_t)last);
    setTdField(s, thread, TGHOOK_TD_LAST_STAMP + 4, (uint32_t)(last >> 32));
}

/* Writes one of the monitor's records (a monitor call or return, stamped
   now) at the area's next position, into the reserve behind its last
   position when need be (room the monitor's own records have there); 0
   when it does not fit.  Lock held. */
static int monitorRecord(tgHookState* s, uint32_t id, uint32_t stamps) {
    const uint32_t at = offsetOf(s, header(s, TGBUF_TRACE_EVENT_NEXT));
    const uint32_t length = 4u + TGBUF_TIMESTAMP_SIZE * stamps;
    tgHookStamps taken;
    uint32_t i;
    uint8_t* p;
    if (at < s->eventFirst || !inBlock(s, at, length)) return 0;
    p = s->block + at;
    takeStamps(s, stamps, &taken);
    store32(p, id);
    for (i = 0, p += 4; i < stamps; ++i, p += TGBUF_TIMESTAMP_SIZE) {
        store32(p, taken.value[i][0]);
        store32(p + 4, taken.value[i][1]);
    }
    setHeader(s, TGBUF_TRACE_EVENT_NEXT, addressOf(s, at + length));
    return 1;
}

/* Stops for the monitor at the command in the slot (lock held).  In a
   timed trace that holds a record, the stop is bracketed by the monitor's
   pair of records, stamped right before the breakpoint and right after it
   (TGBUF_HOOKS_BRACKET_THEIR_STOPS): the call behind the events that a
   flush then writes, the return into the area that it emptied. */
static void stopAtCommand(tgHookState* s) {
    const uint32_t stamps = numberOfTimestamps(s);
    const int bracketed = stamps != 0 && header(s, TGBUF_LAST_EVENT_THREAD_NUMBER) != TGBUF_NULL_THREAD_NUMBER &&
                          monitorRecord(s, TGBUF_EVENT_MONITOR_CALL, stamps);
    stopForMonitor(s);
    if (bracketed) monitorRecord(s, TGBUF_EVENT_MONITOR_RETURN, stamps);
}

/* Posts the flush command and stops for the monitor (lock held). */
static void askForFlush(tgHookState* s) {
    setHeader(s, TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_PARAMETER1, 0);
    setHeader(s, TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_PARAMETER2, 0);
    setHeader(s, TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_PARAMETER3, 0);
    setHeader(s, TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_ID, TGBUF_COMMAND_FLUSH);
    stopAtCommand(s);
}

/* Where the next record may go for need bytes (a flush or a wrap first
   when they do not fit); 0 when the monitor left no room. */
static int reserve(tgHookState* s, uint32_t need, uint32_t* at) {
    int asked = 0;
    for (;;) {
        uint32_t first = s->eventFirst;
        uint32_t last = s->eventLast;
        uint32_t next = offsetOf(s, header(s, TGBUF_TRACE_EVENT_NEXT));
        if (next < first || next > s->blockSize) {
            reportError(s, kMessageHooksFoundDamagedBuffer, 0);
            return 0;
        }
        if (next <= last && inBlock(s, next, need)) {
            *at = next;
            return 1;
        }
        if ((header(s, TGBUF_FLAGS) & TGBUF_FLAG_WRAP_BUFFER) != 0) {
            setHeader(s, TGBUF_TRACE_EVENT_NEXT, addressOf(s, first));
            setHeader(s, TGBUF_FLAGS, header(s, TGBUF_FLAGS) | TGBUF_FLAG_BUFFER_WRAP_OCCURRED);
            continue;
        }
        if (asked) return 0;
        askForFlush(s);
        asked = 1;
    }
}

/* Appends one record of the thread (lock held): a thread switch first when
   another thread or the monitor wrote last, the timestamps behind the
   fixed part (those taken before, when there are as many as the block
   wants, else read now).  switching 0 writes the record without a switch. */
static int append(tgHookState* s, uint32_t thread, const uint32_t* fields, uint32_t numberOfFields, int switching,
                  const tgHookStamps* taken) {
    uint32_t flagsNow = header(s, TGBUF_FLAGS);
    uint32_t stamps = mayBeTimed(fields[0]) ? timestampsOf(flagsNow) : 0;
    tgHookStamps now;
    uint32_t length = 4 * numberOfFields + TGBUF_TIMESTAMP_SIZE * stamps;
    uint32_t next = header(s, TGBUF_TRACE_EVENT_NEXT);
    uint32_t at = offsetOf(s, next), i, need, sw;
    uint8_t* p;
    /* Every thread waits while this runs: the common case (room at the
       next position) reads each header word once. */
    sw = switching && (header(s, TGBUF_LAST_EVENT_THREAD_NUMBER) != thread || header(s, TGHOOK_LAST_NEXT) != next);
    need = length + (sw ? TGBUF_LENGTH_THREAD_SWITCH : 0);
    if (at < s->eventFirst || at > s->eventLast || !inBlock(s, at, need)) {
        for (;;) {
            sw = switching && (header(s, TGBUF_LAST_EVENT_THREAD_NUMBER) != thread ||
                               header(s, TGHOOK_LAST_NEXT) != header(s, TGBUF_TRACE_EVENT_NEXT));
            need = length + (sw ? TGBUF_LENGTH_THREAD_SWITCH : 0);
            if (!reserve(s, need, &at)) return 0;
            /* A flush or a wrap moved the area: decide the switch again. */
            if (!switching || sw || header(s, TGHOOK_LAST_NEXT) == header(s, TGBUF_TRACE_EVENT_NEXT)) break;
        }
    }
    p = s->block + at;
    if (sw) {
        store32(p, TGBUF_EVENT_THREAD_SWITCH);
        store32(p + 4, thread);
        p += TGBUF_LENGTH_THREAD_SWITCH;
    }
    for (i = 0; i < numberOfFields; ++i) store32(p + (size_t)4 * i, fields[i]);
    p += (size_t)4 * numberOfFields;
    if (stamps != 0 && (taken == 0 || taken->count != stamps)) {
        takeStamps(s, stamps, &now);
        taken = &now;
    }
    if (stamps != 0) storeStamps(s, thread, taken, stamps, p);
    setHeader(s, TGBUF_TRACE_EVENT_NEXT, addressOf(s, at + need));
    setHeader(s, TGHOOK_LAST_NEXT, addressOf(s, at + need));
    if (switching) setHeader(s, TGBUF_LAST_EVENT_THREAD_NUMBER, thread);
    /* Written when it changes only: every thread reads it. */
    if (__atomic_load_n(&s->knownFlags, __ATOMIC_RELAXED) != flagsNow)
        __atomic_store_n(&s->knownFlags, flagsNow, __ATOMIC_RELAXED);
    return 1;
}

/* ---- threads ------------------------------------------------------------- */

/* The 0-based number of the thread with this id among the numbered ones,
   TGBUF_NULL_THREAD_NUMBER when it has none yet.  Needs no lock: only a
   thread itself writes its own id, and a number is never taken back. */
static uint32_t numberedThread(const tgHookState* s, uint32_t id) {
    uint32_t max = s->maxThreadNumber;
    uint32_t known = header(s, TGBUF_NEXT_THREAD_NUMBER);
    uint32_t data = s->threadData + TGBUF_TD_THREAD_ID;
    uint32_t n;
    if (known > max) known = max;
    for (n = 0; n < known; ++n, data += TGBUF_THREAD_DATA_SIZE)
        if (load32(s->block + data) == id) return n;
    return TGBUF_NULL_THREAD_NUMBER;
}

static struct tgHookThreadSlot* threadSlot(tgHookState* s, uint32_t id, int claim);

/* Marks the current thread as counted among the refused ones, with the mark
   that every module's hooks share (its key kept in the block, made by the
   first module that needs it: the lock is the process's).  1 when the
   thread was not marked before, 0 when it was, -1 when no mark is kept.
   Lock held. */
static int markRefusedThread(tgHookState* s) {
    const tgHookEnvironment* env = s->environment;
    uint32_t key = header(s, TGHOOK_THREAD_MARK_KEY);
    int marked;
    if (env->newThreadMark == 0 || env->markThread == 0) return -1;
    if (key == 0) {
        key = env->newThreadMark(env->context);
        if (key == 0) return -1;
        setHeader(s, TGHOOK_THREAD_MARK_KEY, key);
    }
    marked = env->markThread(env->context, key);
    return marked < 0 ? -1 : !marked;
}

/* A thread that finds every number taken stays untraced; its slot remembers
   that, so that it finds it without the lock from then on (until it ends:
   tgHookThreadEnd).  The count goes on past the last number, one for each
   such thread, once, whichever module's hooks it meets first (the shared
   mark): the number of threads the monitor reports left out.  Without the
   mark (or without a slot) the count may be off, and the block says so.
   Built with TGHOOK_STOP_AT_LAST_NUMBER, the hooks stop at the last number,
   as hook routines may.  Lock held. */
static void countUntracedThread(tgHookState* s, uint32_t id) {
    struct tgHookThreadSlot* slot = threadSlot(s, id, 1);
    int fresh;
    if (slot != 0 && slot->attachment == s->attachment && slot->number == TGBUF_NULL_THREAD_NUMBER) return;
    if (slot != 0) {
        slot->number = TGBUF_NULL_THREAD_NUMBER;
        slot->attachment = s->attachment;
    }
#ifdef TGHOOK_STOP_AT_LAST_NUMBER
    return;
#endif
    fresh = markRefusedThread(s);
    if (fresh == 0) return;
    /* Without the mark the thread is counted by the hooks of each module it
       meets; without a slot as well, it would be counted at each call. */
    if (fresh < 0) addFeatures(s, TGBUF_HOOKS_REFUSED_COUNT_INEXACT);
    if (fresh > 0 || slot != 0) setHeader(s, TGBUF_NEXT_THREAD_NUMBER, header(s, TGBUF_NEXT_THREAD_NUMBER) + 1);
}

/* The 0-based number of the current thread; a new thread gets the next
   number and a thread-create record.  TGBUF_NULL_THREAD_NUMBER: untraced.
   Lock held. */
static uint32_t currentThread(tgHookState* s) {
    const tgHookEnvironment* env = s->environment;
    uint32_t id = env->threadId(env->context);
    uint32_t max = s->maxThreadNumber;
    uint32_t known = header(s, TGBUF_NEXT_THREAD_NUMBER);
    uint32_t n, sp = 0, size = 0;
    uint32_t create[4];
    if (known > max) known = max;
    n = numberedThread(s, id);
    if (n != TGBUF_NULL_THREAD_NUMBER) return n;
    if (known >= max) {
        countUntracedThread(s, id);
        return TGBUF_NULL_THREAD_NUMBER;
    }
    setHeader(s, TGBUF_NEXT_THREAD_NUMBER, known + 1);
    setTdField(s, known, TGBUF_TD_THREAD_ID, id);
    env->threadStack(env->context, &sp, &size);
    create[0] = TGBUF_EVENT_THREAD_CREATE;
    create[1] = known;
    create[2] = sp;
    create[3] = size;
    append(s, known, create, 4, 0, 0);
    return known;
}

static uint32_t flags(const tgHookState* s) { return header(s, TGBUF_FLAGS); }

/* ---- overhead calibration --------------------------------------------- */

/* Whether the calibration's round is one that only warms up: the first
   rounds (the code and the block's lines not yet at hand, an emulator's
   code not yet translated), and those while the clock settles. */
static int warmingUp(const tgHookState* s, uint32_t round) {
    const tgHookEnvironment* env = s->environment;
    if (round < TGHOOK_CALIBRATION_WARMUP_ROUNDS) return 1;
    return round < TGHOOK_CALIBRATION_MAX_WARMUP_ROUNDS && env->clockIsSettled != 0 &&
           !env->clockIsSettled(env->context);
}

static const uint32_t calibrationIds[3] = {TGBUF_EVENT_FUNCTION_CALL, TGBUF_EVENT_FUNCTION_RETURN,
                                           TGBUF_EVENT_USER_EVENT};

/* Starts a round at the area's position at: the thread's own next record,
   no switch before it. */
static void startRound(tgHookState* s, uint32_t next, uint32_t thread) {
    setHeader(s, TGBUF_TRACE_EVENT_NEXT, next);
    setHeader(s, TGHOOK_LAST_NEXT, next);
    setHeader(s, TGBUF_LAST_EVENT_THREAD_NUMBER, thread);
}

/* A round as a traced program makes it: a call of the module's calibration
   function (its entry and return through the hooks) and a user event.  The
   first timestamps of the three records in stamp; 0 when they did not come
   as a call, a return and a user event at the position at (the depth limit,
   a trigger function, tracing stopped, the module's hooks switched off). */
static int hookedRound(tgHookState* s, uint32_t at, uint32_t stamps, uint32_t stamp[3]) {
    const tgHookEnvironment* env = s->environment;
    uint32_t kind, p = at, end;
    env->calibrationCall(env->context);
    tgHookUserEvent(s, 0);
    end = offsetOf(s, header(s, TGBUF_TRACE_EVENT_NEXT));
    for (kind = 0; kind < 3; ++kind) {
        const uint32_t fixed = kind == 1 ? 4u : 8u;
        const uint32_t length = fixed + TGBUF_TIMESTAMP_SIZE * stamps;
        if (end < p || end - p < length || load32(s->block + p) != calibrationIds[kind]) return 0;
        stamp[kind] = load32(s->block + p + fixed);
        p += length;
    }
    return p == end;
}

/* A round of records appended as the hooks append them (the thread looked
   up, the timestamps taken), for a module without the calibration
   function.  0 when one could not be written. */
static int appendedRound(tgHookState* s, uint32_t thread, uint32_t stamps, uint32_t stamp[3]) {
    uint32_t kind;
    for (kind = 0; kind < 3; ++kind) {
        uint32_t record[2] = {calibrationIds[kind], 0};
        if (currentThread(s) != thread || !append(s, thread, record, kind == 1 ? 1u : 2u, 1, 0)) return 0;
        stamp[kind] =
            load32(s->block + offsetOf(s, header(s, TGBUF_TRACE_EVENT_NEXT)) - (size_t)TGBUF_TIMESTAMP_SIZE * stamps);
    }
    return 1;
}

/* The median of a kind's TGHOOK_CALIBRATION_ROUNDS gaps (sorted in place). */
static uint32_t medianGap(uint32_t* gaps) {
    uint32_t i, j;
    for (i = 1; i < TGHOOK_CALIBRATION_ROUNDS; ++i)
        for (j = i; j > 0 && gaps[j - 1] > gaps[j]; --j) {
            const uint32_t t = gaps[j];
            gaps[j] = gaps[j - 1];
            gaps[j - 1] = t;
        }
    return gaps[TGHOOK_CALIBRATION_ROUNDS / 2];
}

/* Once per block, in a timed trace: measures the ticks that a call, a
   return and a user event of the hooks add to the program, by making such
   records at the area's next position, round after round in the same
   place, and taking them back.  A gap is the ticks from the previous
   record's first timestamp to the record's own: the hooks' work from one
   timestamp to the next, the program's between them being none.  What a
   record costs once the hooks run warm is the median of its gaps after the
   warm-up: whatever else takes the processor now and then (another thread,
   an interrupt, a busy machine) makes some gaps longer, and a counter of
   coarse ticks (a tenth of a microsecond, where the work is about one)
   rounds some down to 0, as does a timestamp held at the thread's last one
   when the clock stepped back at a new anchor; the median passes over
   both, where the least swings between 0 and 1 from run to run.  Needs
   room for one round; without it the trace stays uncalibrated.  Lock
   held. */
static void calibrate(tgHookState* s, uint32_t thread) {
    const tgHookEnvironment* env = s->environment;
    uint32_t gaps[3][TGHOOK_CALIBRATION_ROUNDS];
    uint32_t stamp[3];
    uint32_t next = header(s, TGBUF_TRACE_EVENT_NEXT), lastNext = header(s, TGHOOK_LAST_NEXT);
    uint32_t lastThread = header(s, TGBUF_LAST_EVENT_THREAD_NUMBER);
    const uint32_t stopped = flags(s) & TGBUF_FLAG_STOP_TRACE;
    const uint32_t limit = tdField(s, thread, TGBUF_TD_TEMP_MAX_CALL_DEPTH);
    uint32_t at = offsetOf(s, next), previous = 0, round, measured = 0, kind;
    uint32_t stamps = numberOfTimestamps(s);
    int hooked = env->calibrationCall != 0, done;
    const uint32_t room = 3u * (TGBUF_SIZE_OF_LARGEST_EVENT + 4u);
    if (stamps == 0 || (flags(s) & (TGBUF_FLAG_CALIBRATING | TGBUF_FLAG_CALIBRATION_DONE)) != 0) return;
    if (at < s->eventFirst || at > s->eventLast || (uint64_t)at + room > (uint64_t)s->eventLast ||
        !inBlock(s, at, room))
        return;
    /* Done already for the hooked calls of the rounds, which so take the
       path of every later record (and calibrate nothing themselves); they
       are recorded while tracing is stopped or a trigger function is due
       as well. */
    setHeader(s, TGBUF_FLAGS,
              (flags(s) & ~TGBUF_FLAG_STOP_TRACE) | TGBUF_FLAG_CALIBRATING | TGBUF_FLAG_CALIBRATION_DONE);
    setTdField(s, thread, TGBUF_TD_TEMP_MAX_CALL_DEPTH, tdField(s, thread, TGBUF_TD_REAL_MAX_CALL_DEPTH));
    __atomic_store_n(&s->calibratingThread, env->threadId(env->context), __ATOMIC_RELAXED);
    for (round = 0; measured < TGHOOK_CALIBRATION_ROUNDS; ++round) {
        startRound(s, next, thread);
        done = hooked && hookedRound(s, at, stamps, stamp);
        if (!done && hooked && round == 0) {
            /* The hooked call is not recorded here: records appended. */
            hooked = 0;
            startRound(s, next, thread);
        }
        if (!done && (hooked || !appendedRound(s, thread, stamps, stamp))) break;
        /* The first round's call counts from nothing: it warms up. */
        for (kind = 0; kind < 3; ++kind) {
            const uint32_t gap = stamp[kind] - previous;
            previous = stamp[kind];
            if (!warmingUp(s, round)) gaps[kind][measured] = gap;
        }
        if (!warmingUp(s, round)) ++measured;
    }
    __atomic_store_n(&s->calibratingThread, 0u, __ATOMIC_RELAXED);
    if (measured == TGHOOK_CALIBRATION_ROUNDS) {
        setHeader(s, TGBUF_CALL_OVERHEAD, medianGap(gaps[0]));
        setHeader(s, TGBUF_RETURN_OVERHEAD, medianGap(gaps[1]));
        setHeader(s, TGBUF_USER_EVENT_OVERHEAD, medianGap(gaps[2]));
    }
    setHeader(s, TGBUF_TRACE_EVENT_NEXT, next);
    setHeader(s, TGHOOK_LAST_NEXT, lastNext);
    setHeader(s, TGBUF_LAST_EVENT_THREAD_NUMBER, lastThread);
    setTdField(s, thread, TGBUF_TD_TEMP_MAX_CALL_DEPTH, limit);
    setHeader(s, TGBUF_FLAGS, (flags(s) & ~TGBUF_FLAG_CALIBRATING) | stopped);
}

/* The slot of the thread id (with claim, claimed when the id has none), or
   null when it has none and every slot is taken by other ids. */
static struct tgHookThreadSlot* threadSlot(tgHookState* s, uint32_t id, int claim) {
    uint32_t i, at = (id >> 2) % TGHOOK_THREAD_SLOTS;
    if (id == 0) return 0;
    for (i = 0; i < TGHOOK_THREAD_SLOTS; ++i, at = (at + 1) % TGHOOK_THREAD_SLOTS) {
        struct tgHookThreadSlot* slot = &s->threadSlots[at];
        uint32_t key = __atomic_load_n(&slot->id, __ATOMIC_ACQUIRE);
        if (key == 0) {
            if (!claim) return 0;
            uint32_t expected = 0;
            if (__atomic_compare_exchange_n(&slot->id, &expected, id, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                return slot;
            key = expected;
        }
        if (key == id) return slot;
    }
    return 0;
}

/* The number of the current thread when it has one already (found without
   the lock), else TGBUF_NULL_THREAD_NUMBER; *refused tells that the thread
   was refused one before (a number is never given back: it never gets one
   from this block). */
static uint32_t numberedCurrentThread(tgHookState* s, int* refused) {
    const tgHookEnvironment* env = s->environment;
    uint32_t id = env->threadId(env->context), n;
    struct tgHookThreadSlot* slot = threadSlot(s, id, 1);
    *refused = 0;
    if (slot != 0 && slot->attachment == s->attachment) {
        *refused = slot->number == TGBUF_NULL_THREAD_NUMBER;
        return slot->number;
    }
    n = numberedThread(s, id);
    if (n != TGBUF_NULL_THREAD_NUMBER && slot != 0) {
        slot->number = n;
        slot->attachment = s->attachment;
    }
    return n;
}

/* The current thread's number for its records: found without the lock when
   the thread has one and the block needs no calibration; otherwise, with
   the lock, a new thread is numbered (its create record written) and a
   timed block calibrated.  TGBUF_NULL_THREAD_NUMBER: nothing is recorded.
   A thread's own data (depth, call stack, limits) is written by the thread
   alone and needs no lock; the lock is held for what all threads share.
   *f receives the flags the hooks know (knownFlags), the block's own when
   the lock was taken here. */
static uint32_t recordingThread(tgHookState* s, uint32_t* f) {
    int refused;
    uint32_t thread = numberedCurrentThread(s, &refused);
    *f = __atomic_load_n(&s->knownFlags, __ATOMIC_RELAXED);
    if (refused) return thread;
    if (thread != TGBUF_NULL_THREAD_NUMBER && ((*f & TGBUF_FLAG_CALIBRATION_DONE) != 0 || timestampsOf(*f) == 0))
        return thread;
    lock(s);
    thread = currentThread(s);
    if (thread != TGBUF_NULL_THREAD_NUMBER && (flags(s) & TGBUF_FLAG_CALIBRATION_DONE) == 0) calibrate(s, thread);
    *f = flags(s);
    __atomic_store_n(&s->knownFlags, *f, __ATOMIC_RELAXED);
    unlock(s);
    return thread;
}

/* recordingThread with the lock taken; 0 (and no lock) when nothing is to
   be recorded. */
static int enter(tgHookState* s, uint32_t* thread) {
    uint32_t f;
    if (!tgHookAttach(s)) return 0;
    *thread = recordingThread(s, &f);
    if (*thread == TGBUF_NULL_THREAD_NUMBER) return 0;
    lock(s);
    return 1;
}

/* append with the lock held for it alone; a call's record (refusable)
   is not written while tracing is stopped. */
static int appendLockedIf(tgHookState* s, uint32_t thread, const uint32_t* fields, uint32_t numberOfFields,
                          const tgHookStamps* taken, int refusable) {
    int done = 0;
    lock(s);
    if (!refusable || (flags(s) & TGBUF_FLAG_STOP_TRACE) == 0)
        done = append(s, thread, fields, numberOfFields, 1, taken);
    unlock(s);
    return done;
}

static int appendLocked(tgHookState* s, uint32_t thread, const uint32_t* fields, uint32_t numberOfFields,
                        const tgHookStamps* taken) {
    return appendLockedIf(s, thread, fields, numberOfFields, taken, 0);
}

/* ---- call stacks ------------------------------------------------------- */

/* Offset of the thread's call-stack entry, or 0 when it would leave the
   block or the thread's limit. */
static uint32_t stackEntry(const tgHookState* s, uint32_t thread, uint32_t depth) {
    uint32_t entry;
    if (depth > tdField(s, thread, TGBUF_TD_REAL_MAX_CALL_DEPTH)) return 0;
    entry = offsetOf(s, tdField(s, thread, TGBUF_TD_CALL_STACK_PTR)) + depth * TGBUF_CALL_STACK_ENTRY_SIZE;
    if (entry < TGBUF_HEADER_SIZE || !inBlock(s, entry, TGBUF_CALL_STACK_ENTRY_SIZE)) return 0;
    return entry;
}

/* Offset of the thread's latest call-stack entry, or 0 when it has none. */
static uint32_t latestEntry(const tgHookState* s, uint32_t thread) {
    const uint32_t depth = tdField(s, thread, TGBUF_TD_CALL_DEPTH);
    return depth == 0 ? 0 : stackEntry(s, thread, depth - 1);
}

/* The marks of a call-stack entry (TGBUF_CS_MARK_...). */
static uint32_t marksOf(const tgHookState* s, uint32_t entry) { return load32(s->block + entry + TGHOOK_CS_MARKS); }

/* Takes the thread's latest frames off its stack and writes their returns as
   one record (the lock not held): a return when one frame returns, else a
   multiple return.  A trigger call among them closes the depth limit again. */
static void dropFrames(tgHookState* s, uint32_t thread, uint32_t count, int oneReturns, const tgHookStamps* taken) {
    const uint32_t depth = tdField(s, thread, TGBUF_TD_CALL_DEPTH);
    uint32_t trigger = 0, i;
    for (i = 1; i <= count; ++i) {
        const uint32_t entry = stackEntry(s, thread, depth - i);
        if (entry != 0) trigger |= marksOf(s, entry) & TGBUF_CS_MARK_TRIGGER;
    }
    setTdField(s, thread, TGBUF_TD_CALL_DEPTH, depth - count);
    if (trigger) setTdField(s, thread, TGBUF_TD_TEMP_MAX_CALL_DEPTH, 0);
    if (count == 1 && oneReturns) {
        uint32_t record[1] = {TGBUF_EVENT_FUNCTION_RETURN};
        appendLocked(s, thread, record, 1, taken);
    } else {
        uint32_t record[2] = {TGBUF_EVENT_MULTIPLE_RETURN, count};
        appendLocked(s, thread, record, 2, taken);
    }
}

/* Pops the entries whose slot lies at or below the address and writes their
   returns as one record (the lock not held).  Returning, the popped entry
   with the highest slot is the returning one: its return address is the
   result. */
static uint32_t popFrames(tgHookState* s, uint32_t thread, uint32_t slotAddress, int returning,
                          const tgHookStamps* taken) {
    uint32_t depth = tdField(s, thread, TGBUF_TD_CALL_DEPTH);
    uint32_t popped = 0, returnAddress = 0, returningSlot = 0;
    while (depth > 0) {
        uint32_t entry = stackEntry(s, thread, depth - 1);
        uint32_t slot;
        if (entry == 0) break;
        slot = load32(s->block + entry + TGHOOK_CS_SLOT_ADDRESS);
        if (slot > slotAddress) break;
        --depth;
        ++popped;
        /* Returning: the frame with the highest slot at or below the bound
           returns (a function that popped its arguments returns above its
           slot), the latest of them when a stale frame had the same slot;
           the others are stale. */
        if (returning && (popped == 1 || slot > returningSlot)) {
            returningSlot = slot;
            returnAddress = load32(s->block + entry + TGBUF_CS_RETURN_ADDRESS);
        }
    }
    if (popped > 0) dropFrames(s, thread, popped, returnAddress != 0, taken);
    return returnAddress;
}

/* Whether the thread's latest frame lies at or below a new call's slot (a
   longjmp or an unwind left it: the call's return address took the place of
   its own): only then has the unwind check frames to drop. */
static int topFrameIsStale(const tgHookState* s, uint32_t thread, uint32_t slotAddress) {
    const uint32_t entry = latestEntry(s, thread);
    return entry != 0 && load32(s->block + entry + TGHOOK_CS_SLOT_ADDRESS) <= slotAddress;
}

/* Whether a record of the numbered thread is likely to be written, and its
   timestamps therefore worth taking before the lock: the trace is timed and
   calibrated, not stopped, and (for a call) the thread has room below its
   depth limit.  The decision itself is made with the lock. */
static uint32_t stampsToTake(const tgHookState* s, uint32_t f, uint32_t thread, int isCall) {
    uint32_t depth;
    if (thread == TGBUF_NULL_THREAD_NUMBER ||
        (f & (TGBUF_FLAG_STOP_TRACE | TGBUF_FLAG_CALIBRATION_DONE)) != TGBUF_FLAG_CALIBRATION_DONE)
        return 0;
    if (isCall) {
        depth = tdField(s, thread, TGBUF_TD_CALL_DEPTH);
        if (depth >= tdField(s, thread, TGBUF_TD_TEMP_MAX_CALL_DEPTH) ||
            depth > tdField(s, thread, TGBUF_TD_REAL_MAX_CALL_DEPTH))
            return 0;
    }
    return timestampsOf(f);
}

/* The original return address of the thread's latest caught frame whose
   return address lies at the slot, or 0 when it has none. */
static uint32_t caughtReturnAddress(const tgHookState* s, uint32_t thread, uint32_t slotAddress) {
    uint32_t depth;
    /* The latest first: a stale frame at the same slot was caught before it. */
    for (depth = tdField(s, thread, TGBUF_TD_CALL_DEPTH); depth > 0; --depth) {
        uint32_t entry = stackEntry(s, thread, depth - 1);
        if (entry != 0 && load32(s->block + entry + TGHOOK_CS_SLOT_ADDRESS) == slotAddress)
            return load32(s->block + entry + TGBUF_CS_RETURN_ADDRESS);
    }
    return 0;
}

/* Whether a call's return address is the return code: this module's, or,
   when the thread's latest frame was caught at the same slot (by the hooks
   of the module that jumped here), another module's as the environment
   knows it by its code. */
static int slotHoldsReturnCode(const tgHookState* s, uint32_t thread, uint32_t returnAddress, uint32_t slotAddress) {
    const tgHookEnvironment* env = s->environment;
    uint32_t entry;
    if (returnAddress == 0) return 0;
    if (returnAddress == s->returnCode) return 1;
    if (env->isReturnCode == 0) return 0;
    entry = latestEntry(s, thread);
    return entry != 0 && load32(s->block + entry + TGHOOK_CS_SLOT_ADDRESS) == slotAddress &&
           env->isReturnCode(env->context, returnAddress);
}

/* A call the thread's depth limit refused (not one refused while a trigger
   function is pending, or while tracing is stopped) is counted in the entry
   past the limit, which no call takes (TGBUF_CS_DEEP_CALLS). */
static void countDeepCall(tgHookState* s, uint32_t thread, uint32_t depth) {
    const uint32_t limit = tdField(s, thread, TGBUF_TD_REAL_MAX_CALL_DEPTH);
    uint32_t entry, count;
    if (depth < limit || tdField(s, thread, TGBUF_TD_TEMP_MAX_CALL_DEPTH) != limit ||
        (flags(s) & TGBUF_FLAG_STOP_TRACE) != 0)
        return;
    entry = stackEntry(s, thread, limit);
    if (entry == 0) return;
    count = load32(s->block + entry + TGBUF_CS_DEEP_CALLS);
    if (count != 0xFFFFFFFFu) store32(s->block + entry + TGBUF_CS_DEEP_CALLS, count + 1);
}

/* An entry: the record (a call or a use-handle record) is written and the
   frame caught when tracing is on and the thread's depth allows. */
static int call(tgHookState* s, const uint32_t* record, uint32_t numberOfFields, uint32_t returnAddress,
                uint32_t slotAddress, uint32_t frameAddress, int isTrigger) {
    uint32_t thread, depth, entry, f, staleBelow = slotAddress;
    tgHookStamps stamps;
    if (!tgHookAttach(s)) return 0;
    thread = recordingThread(s, &f);
    if (thread == TGBUF_NULL_THREAD_NUMBER) return 0;
    /* A function reached by a jump from a caught one (a tail call) finds the
       return code in its slot: the frame caught there is live, and returns
       when this one does.  This frame takes its original return address, and
       the two return together, as one multiple return; only frames below the
       slot can be stale. */
    if (slotHoldsReturnCode(s, thread, returnAddress, slotAddress)) {
        const uint32_t original = caughtReturnAddress(s, thread, slotAddress);
        if (original != 0) {
            returnAddress = original;
            staleBelow = slotAddress - 1;
        }
    }
    /* The frames a longjmp or an unwind left go first: their returns are
       timed before the call. */
    if ((f & TGBUF_FLAG_CHECK_FOR_STACK_UNWIND) != 0 && topFrameIsStale(s, thread, staleBelow))
        popFrames(s, thread, staleBelow, 0, 0);
    takeStamps(s, stampsToTake(s, f, thread, 1), &stamps);
    if (isTrigger && tdField(s, thread, TGBUF_TD_TEMP_MAX_CALL_DEPTH) == 0)
        setTdField(s, thread, TGBUF_TD_TEMP_MAX_CALL_DEPTH, tdField(s, thread, TGBUF_TD_REAL_MAX_CALL_DEPTH));
    else
        isTrigger = 0;
    depth = tdField(s, thread, TGBUF_TD_CALL_DEPTH);
    entry = stackEntry(s, thread, depth);
    if (entry != 0 && depth < tdField(s, thread, TGBUF_TD_TEMP_MAX_CALL_DEPTH) &&
        appendLockedIf(s, thread, record, numberOfFields, &stamps, 1)) {
        store32(s->block + entry + TGBUF_CS_RETURN_ADDRESS, returnAddress);
        store32(s->block + entry + TGBUF_CS_FRAME_ADDRESS, frameAddress);
        store32(s->block + entry + TGHOOK_CS_SLOT_ADDRESS, slotAddress);
        store32(s->block + entry + TGHOOK_CS_MARKS, isTrigger ? TGBUF_CS_MARK_TRIGGER : 0u);
        setTdField(s, thread, TGBUF_TD_CALL_DEPTH, depth + 1);
        return 1;
    }
    countDeepCall(s, thread, depth);
    if (isTrigger) setTdField(s, thread, TGBUF_TD_TEMP_MAX_CALL_DEPTH, 0);
    return 0;
}

int tgHookCall(tgHookState* s, uint32_t afterHookCall, uint32_t returnAddress, uint32_t slotAddress,
               uint32_t frameAddress) {
    const uint32_t record[2] = {TGBUF_EVENT_FUNCTION_CALL, afterHookCall};
    return call(s, record, 2, returnAddress, slotAddress, frameAddress, 0);
}

int tgHookTriggerCall(tgHookState* s, uint32_t afterHookCall, uint32_t returnAddress, uint32_t slotAddress,
                      uint32_t frameAddress) {
    const uint32_t record[2] = {TGBUF_EVENT_FUNCTION_CALL, afterHookCall};
    return call(s, record, 2, returnAddress, slotAddress, frameAddress, 1);
}

int tgHookUseHandleCall(tgHookState* s, uint32_t afterHookCall, uint32_t handle, uint32_t returnAddress,
                        uint32_t slotAddress, uint32_t frameAddress) {
    const uint32_t record[3] = {TGBUF_EVENT_USE_HANDLE, afterHookCall, handle};
    return call(s, record, 3, returnAddress, slotAddress, frameAddress, 0);
}

uint32_t tgHookReturn(tgHookState* s, uint32_t slotAddress) {
    uint32_t thread, f;
    tgHookStamps stamps;
    if (!tgHookAttach(s)) return 0;
    thread = recordingThread(s, &f);
    if (thread == TGBUF_NULL_THREAD_NUMBER) return 0;
    takeStamps(s, stampsToTake(s, f, thread, 0), &stamps);
    return popFrames(s, thread, slotAddress, 1, &stamps);
}

void tgHookUnwindCheck(tgHookState* s, uint32_t stackPointer) {
    uint32_t thread, f;
    if (!tgHookAttach(s)) return;
    thread = recordingThread(s, &f);
    if (thread == TGBUF_NULL_THREAD_NUMBER) return;
    /* Slots below the stack pointer are gone: everything below it pops. */
    popFrames(s, thread, stackPointer - 1, 0, 0);
}

uint32_t tgHookCaughtReturnAddress(tgHookState* s, uint32_t slotAddress) {
    uint32_t thread, depth, entry;
    int refused;
    if (!tgHookAttach(s)) return 0;
    thread = numberedCurrentThread(s, &refused);
    if (thread == TGBUF_NULL_THREAD_NUMBER) return 0;
    /* The unwinder asks below the handler it found (or, finding none, the
       program ends): it leaves these frames. */
    for (depth = tdField(s, thread, TGBUF_TD_CALL_DEPTH); depth > 0; --depth) {
        entry = stackEntry(s, thread, depth - 1);
        if (entry == 0 || load32(s->block + entry + TGHOOK_CS_SLOT_ADDRESS) > slotAddress) break;
        store32(s->block + entry + TGHOOK_CS_MARKS, marksOf(s, entry) | TGBUF_CS_MARK_UNWOUND);
    }
    return caughtReturnAddress(s, thread, slotAddress);
}

/* Closes every frame of the thread: first the latest ones that an unwind
   passed, at the thread's last record (they ended after it, when is not
   known, and the thread ran no traced code since), then the others now. */
static void closeFrames(tgHookState* s, uint32_t thread) {
    const uint32_t depth = tdField(s, thread, TGBUF_TD_CALL_DEPTH);
    uint32_t unwound = 0, entry, i;
    tgHookStamps last;
    while (unwound < depth && (entry = stackEntry(s, thread, depth - 1 - unwound)) != 0 &&
           (marksOf(s, entry) & TGBUF_CS_MARK_UNWOUND) != 0)
        ++unwound;
    if (unwound > 0) {
        last.count = numberOfTimestamps(s);
        for (i = 0; i < last.count; ++i) {
            last.value[i][0] = tdField(s, thread, TGHOOK_TD_LAST_STAMP);
            last.value[i][1] = tdField(s, thread, TGHOOK_TD_LAST_STAMP + 4);
        }
        dropFrames(s, thread, unwound, 0, &last);
    }
    popFrames(s, thread, 0xFFFFFFFFu, 0, 0);
}

void tgHookThreadEnd(tgHookState* s) {
    const tgHookEnvironment* env = s->environment;
    uint32_t id, thread;
    struct tgHookThreadSlot* slot;
    /* Every thread of the process ends through here, traced or not: no
       block is opened and no thread numbered for it. */
    if (!isAttached(s)) return;
    id = env->threadId(env->context);
    thread = numberedThread(s, id);
    /* A thread without caught frames pops none and writes nothing. */
    if (thread != TGBUF_NULL_THREAD_NUMBER) {
        closeFrames(s, thread);
        return;
    }
    /* A later thread with the id is another thread, counted if refused. */
    slot = threadSlot(s, id, 0);
    if (slot != 0 && slot->attachment == s->attachment) slot->attachment = 0;
}

/* ---- other records -------------------------------------------------------- */

/* Appends one record of the current thread when tracing is on and the
   flag (0: none) is set; 1 when it was written. */
static int record(tgHookState* s, uint32_t requiredFlag, const uint32_t* fields, uint32_t numberOfFields) {
    uint32_t thread, f;
    tgHookStamps stamps;
    if (!tgHookAttach(s)) return 0;
    thread = recordingThread(s, &f);
    if (thread == TGBUF_NULL_THREAD_NUMBER) return 0;
    takeStamps(s, mayBeTimed(fields[0]) ? stampsToTake(s, f, thread, 0) : 0, &stamps);
    f = flags(s);
    if ((f & TGBUF_FLAG_STOP_TRACE) != 0 || (requiredFlag != 0 && (f & requiredFlag) == 0)) return 0;
    return appendLocked(s, thread, fields, numberOfFields, &stamps);
}

int tgHookUserEvent(tgHookState* s, uint32_t textAddress) {
    uint32_t r[2] = {TGBUF_EVENT_USER_EVENT, textAddress};
    return record(s, 0, r, 2);
}

void tgHookFlush(tgHookState* s) {
    if (!tgHookAttach(s)) return;
    lock(s);
    askForFlush(s);
    unlock(s);
}

void tgHookMonitorEvent(tgHookState* s, uint32_t messageNumber) {
    uint32_t r[2] = {TGBUF_EVENT_MONITOR_EVENT, messageNumber};
    record(s, 0, r, 2);
}

/* ---- file handles ------------------------------------------------------- */

static int fileAccessIsTraced(const tgHookState* s) {
    return (flags(s) & (TGBUF_FLAG_STOP_TRACE | TGBUF_FLAG_TRACE_FILE_ACCESS)) == TGBUF_FLAG_TRACE_FILE_ACCESS;
}

/* The slot of a known handle, or TGHOOK_KNOWN_HANDLES.  Lock held. */
static uint32_t knownHandle(const tgHookState* s, uint32_t handle) {
    uint32_t i;
    for (i = 0; i < s->numberOfKnownHandles; ++i)
        if (s->knownHandles[i] == handle) return i;
    return TGHOOK_KNOWN_HANDLES;
}

/* Writes a define-handle record for a name already in the name buffer and
   remembers the handle (a handle value used again takes its new name).
   Lock held. */
static void defineHandle(tgHookState* s, uint32_t thread, uint32_t handle, uint32_t nameOffset) {
    uint32_t r[3] = {TGBUF_EVENT_DEFINE_HANDLE, handle, nameOffset};
    uint32_t slot = knownHandle(s, handle);
    if (!append(s, thread, r, 3, 1, 0)) return;
    if (slot == TGHOOK_KNOWN_HANDLES) {
        if (s->numberOfKnownHandles < TGHOOK_KNOWN_HANDLES) {
            slot = s->numberOfKnownHandles++;
        } else {
            slot = s->nextKnownHandle;
            s->nextKnownHandle = (s->nextKnownHandle + 1) % TGHOOK_KNOWN_HANDLES;
        }
    }
    s->knownHandles[slot] = handle;
    s->knownNameOffsets[slot] = nameOffset;
}

void tgHookDefineHandle(tgHookState* s, uint32_t handle, const char* fileName) {
    uint32_t thread, offset, room, length;
    if (!enter(s, &thread)) return;
    offset = header(s, TGBUF_NEXT_FILE_NAME);
    if (fileAccessIsTraced(s) && offset + 1 < TGBUF_FILE_NAME_BUFFER_SIZE) {
        /* A name longer than the room left is cut; it never passes the buffer. */
        room = TGBUF_FILE_NAME_BUFFER_SIZE - offset - 1;
        length = (uint32_t)strnlen(fileName, room);
        memcpy(s->block + TGBUF_FILE_NAME_BUFFER + offset, fileName, length);
        s->block[TGBUF_FILE_NAME_BUFFER + offset + length] = 0;
        setHeader(s, TGBUF_NEXT_FILE_NAME, offset + length + 1);
        defineHandle(s, thread, handle, offset);
    }
    unlock(s);
}

void tgHookDuplicateHandle(tgHookState* s, uint32_t oldHandle, uint32_t newHandle) {
    uint32_t thread, slot;
    uint32_t r[3] = {TGBUF_EVENT_DUPLICATE_HANDLE, oldHandle, newHandle};
    if (!enter(s, &thread)) return;
    if (fileAccessIsTraced(s) && append(s, thread, r, 3, 1, 0)) {
        /* The monitor learns handles from definitions only. */
        slot = knownHandle(s, oldHandle);
        if (slot != TGHOOK_KNOWN_HANDLES) defineHandle(s, thread, newHandle, s->knownNameOffsets[slot]);
    }
    unlock(s);
}

void tgHookParagraphEntry(tgHookState* s, uint32_t paragraphAddress, uint32_t nameOffset) {
    uint32_t thread, pending;
    if (!enter(s, &thread)) return;
    if ((flags(s) & (TGBUF_FLAG_STOP_TRACE | TGBUF_FLAG_TRACE_COBOL_PARAGRAPHS)) == TGBUF_FLAG_TRACE_COBOL_PARAGRAPHS) {
        uint32_t entry[3] = {TGBUF_EVENT_PARAGRAPH_ENTRY, paragraphAddress, nameOffset};
        pending = tdField(s, thread, TGBUF_TD_PENDING_PARAGRAPH_EXIT);
        if (pending != (uint32_t)TGBUF_NULL_OFFSET) {
            uint32_t exitRecord[2] = {TGBUF_EVENT_PARAGRAPH_EXIT, pending};
            append(s, thread, exitRecord, 2, 1, 0);
        }
        if (append(s, thread, entry, 3, 1, 0)) setTdField(s, thread, TGBUF_TD_PENDING_PARAGRAPH_EXIT, nameOffset);
    }
    unlock(s);
}

void tgHookParagraphExit(tgHookState* s) {
    uint32_t thread, pending;
    if (!enter(s, &thread)) return;
    pending = tdField(s, thread, TGBUF_TD_PENDING_PARAGRAPH_EXIT);
    if (pending != (uint32_t)TGBUF_NULL_OFFSET && (flags(s) & TGBUF_FLAG_TRACE_COBOL_PARAGRAPHS) != 0) {
        uint32_t exitRecord[2] = {TGBUF_EVENT_PARAGRAPH_EXIT, pending};
        append(s, thread, exitRecord, 2, 1, 0);
        setTdField(s, thread, TGBUF_TD_PENDING_PARAGRAPH_EXIT, (uint32_t)TGBUF_NULL_OFFSET);
    }
    unlock(s);
}

void tgHookCopyNameTable(tgHookState* s, uint32_t hookCall, uint32_t tableSize, uint32_t tableAddress) {
    if (!tgHookAttach(s)) return;
    lock(s);
    setHeader(s, TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_PARAMETER1, hookCall);
    setHeader(s, TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_PARAMETER2, tableSize);
    setHeader(s, TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_PARAMETER3, tableAddress);
    setHeader(s, TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_ID, TGBUF_COMMAND_COPY_COBOL_NAME_TABLE);
    stopAtCommand(s);
    unlock(s);
}

int tgHookRawRecord(tgHookState* s, const void* bytes, uint32_t length) {
    uint32_t at = 0;
    int done = 0;
    if (!tgHookAttach(s)) return 0;
    lock(s);
    if (reserve(s, length, &at)) {
        memcpy(s->block + at, bytes, length);
        setHeader(s, TGBUF_TRACE_EVENT_NEXT, addressOf(s, at + length));
        setHeader(s, TGHOOK_LAST_NEXT, addressOf(s, at + length));
        done = 1;
    }
    unlock(s);
    return done;
}

void tgHookReportError(tgHookState* s, uint32_t messageId, uint32_t systemErrorCode) {
    if (tgHookAttach(s)) {
        lock(s);
        reportError(s, messageId, systemErrorCode);
        unlock(s);
    } else {
        reportError(s, messageId, systemErrorCode);
    }
}

/* ---- the clock -------------------------------------------------------------- */

/* ticks x multiplier / 2^32 for a 32.32 multiplier below 2^32 (no 128-bit
   product on a 32-bit machine). */
static uint64_t scaleTicks(uint64_t ticks, uint64_t multiplier) {
    return (ticks >> 32) * multiplier + (((ticks & 0xFFFFFFFFu) * multiplier) >> 32);
}

static uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

/* The largest difference between a counter reading and the learned rate, in counter ticks. */
static uint64_t tolerance(const tgHookClock* c) { return c->frequency * TGHOOK_CLOCK_TOLERANCE_US / 1000000u; }

void tgHookClockInit(tgHookClock* c, uint64_t frequency) {
    memset(c, 0, sizeof *c);
    c->frequency = frequency;
    c->state = frequency != 0 ? TGHOOK_CLOCK_LEARNING : TGHOOK_CLOCK_COUNTER;
}

int tgHookClockTicks(tgHookClock* c, uint64_t tsc, uint64_t* ticks) {
    const tgHookClockAnchor* a;
    uint64_t since;
    if (__atomic_load_n(&c->state, __ATOMIC_ACQUIRE) != TGHOOK_CLOCK_READY) return 0;
    a = &c->anchors[__atomic_load_n(&c->current, __ATOMIC_ACQUIRE) & 1u];
    /* A processor a little behind the one that took the anchor. */
    since = tsc > a->tsc ? tsc - a->tsc : 0;
    if (since >= c->windowTicks) return 0;
    *ticks = a->counter + scaleTicks(since, c->multiplier);
    return 1;
}

/* The rate from the windows start-middle-now, when both agree. */
static void learn(tgHookClock* c, uint64_t counter, uint64_t tsc) {
    const uint64_t window = c->frequency * TGHOOK_CLOCK_WINDOW_MS / 1000u;
    uint64_t counterSpan, tscSpan, multiplier;
    if (c->step == 0) {
        c->start.counter = counter;
        c->start.tsc = tsc;
        c->step = 1;
        return;
    }
    if (counter - (c->step == 1 ? c->start.counter : c->middle.counter) < window) return;
    if (c->step == 1) {
        c->middle.counter = counter;
        c->middle.tsc = tsc;
        c->step = 2;
        return;
    }
    counterSpan = counter - c->start.counter;
    tscSpan = tsc - c->start.tsc;
    if (counter < c->start.counter || tsc <= c->middle.tsc || c->middle.tsc <= c->start.tsc ||
        counterSpan >= ((uint64_t)1 << 31) || counterSpan >= tscSpan) {
        c->state = TGHOOK_CLOCK_COUNTER;
        return;
    }
    multiplier = (counterSpan << 32) / tscSpan;
    if (distance(c->start.counter + scaleTicks(c->middle.tsc - c->start.tsc, multiplier), c->middle.counter) >
        tolerance(c)) {
        c->step = 0;
        if (++c->restarts > TGHOOK_CLOCK_RESTARTS) c->state = TGHOOK_CLOCK_COUNTER;
        return;
    }
    c->multiplier = multiplier;
    c->windowTicks = tscSpan / 2;
    c->anchors[0].counter = counter;
    c->anchors[0].tsc = tsc;
    __atomic_store_n(&c->current, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&c->state, TGHOOK_CLOCK_READY, __ATOMIC_RELEASE);
}

/* A new anchor, when the time-stamp counter kept its rate since the last. */
static void reanchor(tgHookClock* c, uint64_t counter, uint64_t tsc) {
    const uint32_t current = c->current & 1u;
    const tgHookClockAnchor* a = &c->anchors[current];
    if (tsc < a->tsc || tsc - a->tsc < c->windowTicks) return; /* another thread took it */
    if (distance(a->counter + scaleTicks(tsc - a->tsc, c->multiplier), counter) > tolerance(c)) {
        __atomic_store_n(&c->state, TGHOOK_CLOCK_COUNTER, __ATOMIC_RELEASE);
        return;
    }
    c->anchors[current ^ 1u].counter = counter;
    c->anchors[current ^ 1u].tsc = tsc;
    __atomic_store_n(&c->current, current ^ 1u, __ATOMIC_RELEASE);
}

void tgHookClockSample(tgHookClock* c, uint64_t counter, uint64_t tscBefore, uint64_t tscAfter) {
    const uint32_t state = __atomic_load_n(&c->state, __ATOMIC_ACQUIRE);
    const uint64_t tsc = tscBefore + (tscAfter - tscBefore) / 2;
    uint32_t idle = 0;
    if (state == TGHOOK_CLOCK_COUNTER || tscAfter < tscBefore) return;
    /* A pair taken further apart than a thousandth of a window. */
    if (state == TGHOOK_CLOCK_READY && tscAfter - tscBefore > c->windowTicks / 1000u) return;
    if (!__atomic_compare_exchange_n(&c->busy, &idle, 1u, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    if (c->state == TGHOOK_CLOCK_LEARNING)
        learn(c, counter, tsc);
    else if (c->state == TGHOOK_CLOCK_READY)
        reanchor(c, counter, tsc);
    __atomic_store_n(&c->busy, 0u, __ATOMIC_RELEASE);
}
