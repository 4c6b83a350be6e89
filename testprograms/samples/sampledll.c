/* A hooked sample DLL. */
__declspec(dllexport) int sampleDllSum(int n);

static int add(int a, int b) { return a + b; }

__declspec(dllexport) int sampleDllSum(int n) { return n <= 0 ? 0 : add(n, sampleDllSum(n - 1)); }
