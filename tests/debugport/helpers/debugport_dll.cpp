// A DLL that the debug port's child loads and frees.
#include <windows.h>

extern "C" __declspec(dllexport) int debugport_dll_value() { return 42; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
