/* Functions of known work: what the times of a trace should be.  Each
   function runs a loop of fixed length (integer arithmetic only), and the
   two upper ones call the one below a fixed number of times:
     top:    TOP_LOOP iterations, then MIDDLES calls of middle;
     middle: MIDDLE_LOOP iterations, then LEAVES calls of leaf;
     leaf:   LEAF_LOOP iterations.

     knownwork measure [<result file>]   times the functions, untraced
     knownwork work [<tops>]             the workload alone (default 100 calls of top)

   measure times, with the performance counter, batches of calls of each
   function from main and prints (and writes to the result file) one line
   per function, "<name> <total us> <self us> <least total us> <least self
   us>": the total time of a call on average over all batches and in the
   least batch, the self time being the total less the calls below it; then
   the line "workload <seconds>" of the workload (100 calls of top).  Traced, work
   gives the trace whose times are compared with those lines
   (bench/known_work.sh). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#define TOP_LOOP 100000
#define MIDDLES 20
#define MIDDLE_LOOP 10000
#define LEAVES 50
#define LEAF_LOOP 1000

static volatile unsigned sink;

/* n rounds of a little arithmetic on x, in the function itself (a
   function of its own would be traced too). */
#define SPIN(x, n)                                                                    \
    do {                                                                              \
        int spun;                                                                     \
        for (spun = 0; spun < (n); ++spun) x = (x * 1103515245u + 12345u) ^ (x >> 7); \
    } while (0)

unsigned leaf(unsigned x) {
    SPIN(x, LEAF_LOOP);
    return x;
}

unsigned middle(unsigned x) {
    int i;
    SPIN(x, MIDDLE_LOOP);
    for (i = 0; i < LEAVES; ++i) x = leaf(x);
    return x;
}

unsigned top(unsigned x) {
    int i;
    SPIN(x, TOP_LOOP);
    for (i = 0; i < MIDDLES; ++i) x = middle(x);
    return x;
}

static double seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return (double)(to.QuadPart - from.QuadPart) / (double)frequency.QuadPart;
}

/* The microseconds of one call of f, from batches of calls: the average
   of all and the least batch's (the batch least disturbed by the machine's
   other work). */
static double microsecondsPerCall(unsigned (*f)(unsigned), int batches, int calls, double* least) {
    LARGE_INTEGER from, to, start;
    unsigned x = 1;
    int b, i;
    *least = 1e300;
    QueryPerformanceCounter(&start);
    for (b = 0; b < batches; ++b) {
        double us;
        QueryPerformanceCounter(&from);
        for (i = 0; i < calls; ++i) x = f(x);
        QueryPerformanceCounter(&to);
        us = seconds(from, to) * 1e6 / calls;
        if (us < *least) *least = us;
    }
    sink = x;
    return seconds(start, to) * 1e6 / ((double)batches * calls);
}

/* The workload's seconds: tops calls of top. */
static double workload(int tops) {
    double least;
    return microsecondsPerCall(top, 1, tops, &least) * tops / 1e6;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "measure") == 0) {
        double l, m, t, ll, ml, tl, w;
        char text[512];
        FILE* out;
        /* A first run of each warms the code up. */
        microsecondsPerCall(leaf, 1, 2000, &ll);
        l = microsecondsPerCall(leaf, 200, 500, &ll);
        m = microsecondsPerCall(middle, 100, 10, &ml);
        t = microsecondsPerCall(top, 30, 1, &tl);
        w = workload(100);
        snprintf(text, sizeof text,
                 "leaf %.3f %.3f %.3f %.3f\nmiddle %.3f %.3f %.3f %.3f\ntop %.3f %.3f %.3f %.3f\nworkload %.6f\n", l, l,
                 ll, ll, m, m - LEAVES * l, ml, ml - LEAVES * ll, t, t - MIDDLES * m, tl, tl - MIDDLES * ml, w);
        fputs(text, stdout);
        if (argc >= 3 && (out = fopen(argv[2], "w")) != 0) {
            fputs(text, out);
            fclose(out);
        }
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "work") == 0) {
        const int tops = argc >= 3 ? atoi(argv[2]) : 100;
        printf("workload %.6f\n", workload(tops > 0 ? tops : 100));
        return 0;
    }
    fputs("knownwork measure [<result file>] | work [<tops>]\n", stderr);
    return 2;
}
