/* A small DLL for the reader tests: exports by name, a stdcall export that
   the linker decorates with its argument bytes, and exported data. */
__declspec(dllexport) int sample_add(int a, int b) { return a + b; }
__declspec(dllexport) int __stdcall SampleTwice(int a, int b) { return 2 * (a + b); }
__declspec(dllexport) int sample_counter = 3;
