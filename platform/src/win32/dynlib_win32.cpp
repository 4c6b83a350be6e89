// Dynamic libraries on Windows.
#include <windows.h>

#include "load_library.hpp"
#include "platform/dynlib.hpp"

namespace platform {

HMODULE loadLibrary(const std::string& fileName, DWORD flags) {
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    SetErrorMode(previous | SEM_FAILCRITICALERRORS);
    HMODULE module = LoadLibraryExA(fileName.c_str(), nullptr, flags);
    SetErrorMode(previous);
    return module;
}

namespace {

class WindowsDynamicLibraries : public DynamicLibraries {
public:
    void* load(const std::string& fileName) override { return reinterpret_cast<void*>(loadLibrary(fileName)); }
    void* findProcedure(void* library, const std::string& name) override {
        if (!library) return nullptr;
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name.c_str()));
    }
    void release(void* library) override {
        if (library) FreeLibrary(static_cast<HMODULE>(library));
    }
};

}  // namespace

DynamicLibraries& realDynamicLibraries() {
    static WindowsDynamicLibraries libraries;
    return libraries;
}

}  // namespace platform
