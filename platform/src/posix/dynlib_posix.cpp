// Dynamic libraries on POSIX systems: dlopen and dlsym.
#include <dlfcn.h>

#include "platform/dynlib.hpp"

namespace platform {
namespace {

// Loads with every symbol bound at once (RTLD_NOW) and kept out of the global namespace
// (RTLD_LOCAL); an empty name gives null without calling dlopen.
class PosixDynamicLibraries : public DynamicLibraries {
public:
    void* load(const std::string& fileName) override {
        if (fileName.empty()) return nullptr;
        return dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    void* findProcedure(void* library, const std::string& name) override {
        if (!library) return nullptr;
        return dlsym(library, name.c_str());
    }
    void release(void* library) override {
        if (library) dlclose(library);
    }
};

}  // namespace

// One loader for the process, made on the first call.
DynamicLibraries& realDynamicLibraries() {
    static PosixDynamicLibraries libraries;
    return libraries;
}

}  // namespace platform
