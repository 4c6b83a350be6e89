/* A small C program for kxnb09's command line: compiled with or without
   the hook call and the line table, linked with or without the hooks. */
int counter;

int plainWork(int x) {
    counter += x;
    return counter * 2;
}

int main(void) { return plainWork(3) == 6 ? 0 : 1; }
