/* Code of a traced sample: every function begins with a call of the hook. */
int counter;
int table[4] = {1, 2, 3, 4};

static int helper(int x) { return x * 3 + counter; }

int alpha(int x) {
    int y = helper(x);
    return y + table[x & 3];
}
