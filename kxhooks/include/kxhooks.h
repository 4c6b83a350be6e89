/*
 * kxhooks.h: what a traced program may call of the Kestrix hook routines
 * (lib/libkxhooks.a, mingw-w64 i686; docs/kxhooks.md).
 *
 * A program compiled with -pg -mfentry -mfentry-name=__ProfileHook32 calls
 * the hooks at every function's entry by itself; it needs this header only
 * to mark places of its own in the trace, or to keep a function out of it.
 * Every routine does nothing while the program runs without the trace
 * generator (the generator switches them on), so the calls can stay in a
 * program that runs untraced, as long as it links the library.
 *
 * Each module (the program and each of its DLLs) links its own copy of the
 * hooks: a DLL calls its own.
 */
#ifndef KXHOOKS_H
#define KXHOOKS_H

#ifdef __cplusplus
extern "C" {
#endif

/* User events: a text of the program's own in the trace, at the place in
   the call tree where it is raised.  The trace generator reads the text at
   once (PERF waits for it), so a text on the stack is fine; the trace keeps
   up to 256 characters of it. */
void PERF(const char* text);
/* The user events "PerfStart called" and "PerfStop called": marks of a
   stretch of the run to look at. */
void PerfStart(void);
void PerfStop(void);

/* File access, for run-time libraries that trace it per file (the trace
   generator's "trace file-access functions" option): names a file handle,
   and makes a duplicated handle name the same file.  A file-access function
   begins with a call to _ProfileHookTag32 in place of _ProfileHook32, with
   the handle as its first argument (docs/hooks.md, "File access"). */
void _ProfileDefineTag32(unsigned handle, const char* fileName);
void _ProfileDuplicateTag32(unsigned oldHandle, unsigned newHandle);

/* Paragraphs, for compilers that lay a program out in named paragraphs (the
   "trace COBOL paragraphs" option): the program names its paragraph-name
   table once (the table lies in the program's memory, names ending in a
   NUL), then enters each paragraph with its address, which lies in the
   same function, and the offset of its name in the table. */
void _ProfileNameString32(unsigned tableSize, const void* table);
void _ProfileEnterParagraph32(unsigned paragraphAddress, unsigned nameOffset);
void _ProfileExitParagraph32(void);
void _ProfileConditionalExit32(void);
void _ProfileCancelExit32(void);

#ifdef __cplusplus
}
#endif

/* A function that never appears in the trace, though its file is compiled
   for tracing: its entry has no hook call (e.g. a small function called
   millions of times).  Calls it makes to traced functions are traced, and
   charged to its caller. */
#define KXHOOKS_NOT_TRACED __attribute__((no_instrument_function))

#endif /* KXHOOKS_H */
