/* Declares alpha, which lives in another unit, so beta here can call it. */
int alpha(int);

int beta(int z) { return alpha(z) - 2; }

int main(void) { return beta(4) == 0; }
