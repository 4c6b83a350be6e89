/* A console program for kxtrace's real runs: it writes a line to its
   standard output and one to its standard error, with the argument "read"
   reads a line from its standard input and writes it back, and exits with 7.
   It carries no hooks (kxtrace traces it with --force). */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    char line[200];
    printf("the program writes to its standard output\n");
    fflush(stdout);
    fprintf(stderr, "the program writes to its standard error\n");
    if (argc > 1 && strcmp(argv[1], "read") == 0 && fgets(line, sizeof line, stdin) != NULL)
        printf("the program read: %s", line);
    return 7;
}
