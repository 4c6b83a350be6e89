/* The words of a text: the example's DLL (words.dll). */
#ifndef WORDS_H
#define WORDS_H

#ifdef WORDS_BUILD
#define WORDS_API __declspec(dllexport)
#else
#define WORDS_API __declspec(dllimport)
#endif

WORDS_API int countWords(const char* text);
WORDS_API int longestWord(const char* text);

/* tally.c */
int report(int number, const char* line);
int longest(const char* line);
/* main.c */
int show(int number, int words);

#endif
