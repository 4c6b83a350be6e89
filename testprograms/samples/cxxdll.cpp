// A hooked C++ DLL whose exception leaves it: cxxDllThrow throws from three
// hooked frames deep, for the program that called it to catch.
#include <stdexcept>

int dllInner(int n) {
    if (n > 0) throw std::runtime_error("thrown in the DLL");
    return n;
}
int dllMiddle(int n) { return dllInner(n) + 1; }

extern "C" __declspec(dllexport) int cxxDllThrow(int n) { return dllMiddle(n) + 1; }
