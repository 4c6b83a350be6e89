// Dynamic libraries on Windows.
#include <windows.h>

#include "platform/dynlib.hpp"

namespace platform {
namespace {

class WindowsDynamicLibraries : public DynamicLibraries {
public:
    void* load(const std::string& fileName) override {
        // No "insert a disk" or "DLL not found" boxes while loading.
        UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
        SetErrorMode(previous | SEM_FAILCRITICALERRORS);
        HMODULE module = LoadLibraryA(fileName.c_str());
        SetErrorMode(previous);
        return reinterpret_cast<void*>(module);
    }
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
