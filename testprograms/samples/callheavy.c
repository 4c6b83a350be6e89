/* A call-heavy sample: what tracing costs per call.  Four threads (the main
   thread and three workers) each run the same deterministic workload:
     - recursion: fib(21) and an even/odd pair 24 deep;
     - an interpreter loop over 4096 small generated functions (op000 to
       opfff), each of which calls one leaf (mix);
   about 1.04 million calls in all, never deeper than 30 frames.

     callheavy [<rounds> [<result file>]]

   rounds (default 1) repeats the workload on every thread.  The program
   prints "callheavy <rounds> <checksum> <seconds>" (the workload's own time,
   threads started to threads joined) and writes the same line to the result
   file when one is named.  The exit code is 0.

   Built for 32-bit Windows with the hook routines (tgcallheavy.exe) and,
   unchanged, natively with gcc -pg for other profilers. */
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

#define WORKERS 3
#define FIB_N 21
#define PARITY_N 24
#define PARITY_ROUNDS 1000
#define INTERPRETER_STEPS 100000

/* The leaf of every generated function. */
int mix(int x, int k) { return (x ^ k) * 31 + 7; }

/* op000 ... opfff: one small function per 12-bit constant (laid out by
   hand: the formatter cannot settle on these macro lists). */
// clang-format off
#define OP(n) int op##n(int x) { return mix(x, 0x##n); }
#define OP16(p) OP(p##0) OP(p##1) OP(p##2) OP(p##3) OP(p##4) OP(p##5) OP(p##6) OP(p##7) \
                OP(p##8) OP(p##9) OP(p##a) OP(p##b) OP(p##c) OP(p##d) OP(p##e) OP(p##f)
#define OP256(p) OP16(p##0) OP16(p##1) OP16(p##2) OP16(p##3) OP16(p##4) OP16(p##5) OP16(p##6) OP16(p##7) \
                 OP16(p##8) OP16(p##9) OP16(p##a) OP16(p##b) OP16(p##c) OP16(p##d) OP16(p##e) OP16(p##f)
OP256(0) OP256(1) OP256(2) OP256(3) OP256(4) OP256(5) OP256(6) OP256(7)
OP256(8) OP256(9) OP256(a) OP256(b) OP256(c) OP256(d) OP256(e) OP256(f)

#define REF(n) op##n,
#define REF16(p) REF(p##0) REF(p##1) REF(p##2) REF(p##3) REF(p##4) REF(p##5) REF(p##6) REF(p##7) \
                 REF(p##8) REF(p##9) REF(p##a) REF(p##b) REF(p##c) REF(p##d) REF(p##e) REF(p##f)
#define REF256(p) REF16(p##0) REF16(p##1) REF16(p##2) REF16(p##3) REF16(p##4) REF16(p##5) REF16(p##6) \
                  REF16(p##7) REF16(p##8) REF16(p##9) REF16(p##a) REF16(p##b) REF16(p##c) REF16(p##d) \
                  REF16(p##e) REF16(p##f)
static int (*const ops[4096])(int) = {
    REF256(0) REF256(1) REF256(2) REF256(3) REF256(4) REF256(5) REF256(6) REF256(7)
    REF256(8) REF256(9) REF256(a) REF256(b) REF256(c) REF256(d) REF256(e) REF256(f)
};
// clang-format on

int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int isOdd(int n);
int isEven(int n) { return n == 0 ? 1 : isOdd(n - 1); }
int isOdd(int n) { return n == 0 ? 0 : isEven(n - 1); }

/* A program of INTERPRETER_STEPS instructions drawn from a fixed sequence. */
int interpret(unsigned seed) {
    unsigned pc = seed;
    int acc = (int)seed, i;
    for (i = 0; i < INTERPRETER_STEPS; ++i) {
        pc = pc * 1103515245u + 12345u;
        acc = ops[(pc >> 16) & 4095](acc);
    }
    return acc;
}

int parity(void) {
    int i, even = 0;
    for (i = 0; i < PARITY_ROUNDS; ++i) even += isEven(PARITY_N + (i & 1));
    return even;
}

/* One thread's work; the same on every thread. */
unsigned workload(unsigned rounds) {
    unsigned sum = 0, r;
    for (r = 0; r < rounds; ++r) sum = sum * 33u + (unsigned)fib(FIB_N) + (unsigned)interpret(r) + (unsigned)parity();
    return sum;
}

static unsigned rounds = 1;
static unsigned results[WORKERS + 1];

#ifdef _WIN32
DWORD WINAPI worker(LPVOID parameter) {
    results[(INT_PTR)parameter] = workload(rounds);
    return 0;
}

static double now(void) {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

static void runWorkers(void) {
    HANDLE threads[WORKERS];
    int i;
    for (i = 0; i < WORKERS; ++i) threads[i] = CreateThread(0, 0, worker, (LPVOID)(INT_PTR)(i + 1), 0, 0);
    results[0] = workload(rounds);
    WaitForMultipleObjects(WORKERS, threads, TRUE, INFINITE);
    for (i = 0; i < WORKERS; ++i) CloseHandle(threads[i]);
}
#else
void* worker(void* parameter) {
    results[(size_t)parameter] = workload(rounds);
    return 0;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void runWorkers(void) {
    pthread_t threads[WORKERS];
    size_t i;
    for (i = 0; i < WORKERS; ++i) pthread_create(&threads[i], 0, worker, (void*)(i + 1));
    results[0] = workload(rounds);
    for (i = 0; i < WORKERS; ++i) pthread_join(threads[i], 0);
}
#endif

int main(int argc, char** argv) {
    char line[96];
    double started, seconds;
    unsigned checksum = 0;
    int i;
    if (argc > 1) rounds = (unsigned)strtoul(argv[1], 0, 10);
    started = now();
    runWorkers();
    seconds = now() - started;
    for (i = 0; i <= WORKERS; ++i) checksum = checksum * 31u + results[i];
    sprintf(line, "callheavy %u %08x %.3f\n", rounds, checksum, seconds);
    fputs(line, stdout);
    if (argc > 2) {
        FILE* f = fopen(argv[2], "w");
        if (f != 0) {
            fputs(line, f);
            fclose(f);
        }
    }
    return 0;
}
