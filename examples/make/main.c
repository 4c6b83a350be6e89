/* Counts the words of its arguments, or of three lines of its own: the
   make example of Kestrix (README, "Trace your own program").

     wordcount.exe [TEXT...] */
#include <stdio.h>

#include "words.h"

int show(int number, int words) {
    printf("line %d: %d words\n", number, words);
    return words;
}

int main(int argc, char** argv) {
    static const char* const lines[] = {"the quick brown fox", "jumps over", "the lazy dog"};
    const char* const* texts = argc > 1 ? (const char* const*)argv + 1 : lines;
    const int count = argc > 1 ? argc - 1 : 3;
    int words = 0, best = 0, i;
    for (i = 0; i < count; ++i) {
        const int letters = longest(texts[i]);
        words += report(i + 1, texts[i]);
        if (letters > best) best = letters;
    }
    printf("%d words in %d lines, the longest of %d letters\n", words, count, best);
    return 0;
}
