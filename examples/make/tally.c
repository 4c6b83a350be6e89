#include "words.h"

/* Optimized, each ends in a jump to the function it calls last (a tail
   call): into the DLL, and to show in main.c. */
int longest(const char* line) { return longestWord(line); }

int report(int number, const char* line) { return show(number, countWords(line)); }
