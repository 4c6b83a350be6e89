// Dynamic libraries: loading a library by file name and finding an exported
// procedure in it.  LoadLibraryA / GetProcAddress / FreeLibrary on Windows,
// dlopen / dlsym / dlclose elsewhere.
#pragma once

#include <string>

namespace platform {

class DynamicLibraries {
public:
    virtual ~DynamicLibraries() = default;
    // Loads the library; nullptr when it cannot be loaded.  On Windows the
    // system's critical-error boxes are suppressed while loading.
    virtual void* load(const std::string& fileName) = 0;
    // The address of the exported procedure; nullptr when the library has
    // none of that name (or the handle is null).
    virtual void* findProcedure(void* library, const std::string& name) = 0;
    // Releases a library loaded with load(); a null handle is ignored.
    virtual void release(void* library) = 0;
};

DynamicLibraries& dynamicLibraries();
DynamicLibraries* setDynamicLibraries(DynamicLibraries* replacement);

}  // namespace platform
