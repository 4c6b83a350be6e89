/* A C program whose thread procedure is __stdcall, as _beginthreadex
   wants it, and which calls a __fastcall function: traced, both read as
   their source names them ("worker", "fast"), without the decoration of
   their symbols ("_worker@4", "@fast@8").  Exits with 0 when the thread
   ran. */
#include <process.h>
#include <stdio.h>
#include <windows.h>

static volatile LONG done;

int __fastcall fast(int a, int b) { return a + b; }

unsigned __stdcall worker(void* argument) {
    const int sum = fast(*(int*)argument, 2);
    InterlockedExchange(&done, sum);
    return 0;
}

int main(void) {
    int value = 1;
    HANDLE thread = (HANDLE)_beginthreadex(NULL, 0, worker, &value, 0, NULL);
    if (thread == NULL) return 2;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    printf("threads: %ld %d\n", (long)done, fast(3, 4));
    return done == 3 ? 0 : 1;
}
