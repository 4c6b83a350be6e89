/* A small program for the reader tests. */
#include <stdio.h>

static int square(int x) { return x * x; }

int main(int argc, char** argv) {
    (void)argv;
    printf("%d\n", square(argc));
    return 0;
}
