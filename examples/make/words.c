/*
 * Counts the words of a string and measures its longest word, where a word is a run of anything
 * but space, tab and newline: "a bb" gives 2 words, the longest of 2 letters.
 */
#include "words.h"

static int isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

int countWords(const char* text) {
    int count = 0, inWord = 0;
    for (; *text != '\0'; ++text) {
        if (isBlank(*text))
            inWord = 0;
        else if (!inWord)
            inWord = 1, ++count;
    }
    return count;
}

int longestWord(const char* text) {
    int longest = 0, length = 0;
    for (; *text != '\0'; ++text) {
        length = isBlank(*text) ? 0 : length + 1;
        if (length > longest) longest = length;
    }
    return longest;
}
