/* A sample without hooks. */
static int twice(int n) { return 2 * n; }

int main(void) { return twice(21) == 42 ? 0 : 1; }
