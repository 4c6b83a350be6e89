/* Echoes each line it reads, then says on standard error how many letters
   it read: a program that shares the terminal with the trace. */
#include <stdio.h>
#include <string.h>

static int echo(const char* line) {
    printf("echo: %s", line);
    fflush(stdout);
    return (int)strlen(line);
}

int main(void) {
    char line[256];
    int letters = 0;
    printf("type a line:\n");
    fflush(stdout);
    while (fgets(line, sizeof line, stdin)) letters += echo(line);
    fprintf(stderr, "%d letters read\n", letters);
    return 0;
}
