// POSIX implementations of the platform services.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/resources.hpp"
#include "platform/system_error.hpp"
#include "platform/trace.hpp"

namespace platform {
namespace {

class PosixSystemErrorTexts : public SystemErrorTexts {
public:
    std::optional<std::string> text(uint32_t code) const override {
        char buffer[512];
        // GNU strerror_r returns the text, which may not be in the buffer.
        const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
        // glibc reports a code it does not know as "Unknown error N", and that counts as having no
        // text.
        if (!text || std::strncmp(text, "Unknown error", 13) == 0) return std::nullopt;
        return std::string(text);
    }
};

// The native message catalogue library exports this lookup.
using LookupFunction = const char* (*)(unsigned);
constexpr const char* kLookupSymbol = "kxres_load_string";

// Holds a loaded library and its lookup. An owned handle is closed on destruction, so loadString
// copies each text into a std::string that outlives the library.
class SharedObjectResources : public ResourceLibrary {
public:
    SharedObjectResources(void* handle, LookupFunction lookup, std::string name, bool owned)
        : _handle(handle), _lookup(lookup), _name(std::move(name)), _owned(owned) {}
    ~SharedObjectResources() override {
        if (_owned && _handle) dlclose(_handle);
    }
    // A missing lookup, as the application object has when the symbol is absent, gives no string
    // for any id.
    std::optional<std::string> loadString(uint32_t id) const override {
        const char* text = _lookup ? _lookup(id) : nullptr;
        if (!text) return std::nullopt;
        return std::string(text);
    }
    std::string name() const override { return _name; }

private:
    void* _handle;
    LookupFunction _lookup;
    std::string _name;
    bool _owned;
};

// The folder of the shared object that holds this code: the catalogue
// library is installed beside it.
std::string ownFolder() {
    // dladdr on this function's own address names the shared object that holds it. The folder is
    // returned with its trailing slash; when it is unknown the result is empty, and the bare file
    // name then goes to dlopen's own search.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        auto slash = path.rfind('/');
        if (slash != std::string::npos) return path.substr(0, slash + 1);
    }
    return "";
}

class PosixResourceLoader : public ResourceLoader {
public:
    std::unique_ptr<ResourceLibrary> open(const std::string& baseName) const override {
        // For example, base name "msgs" gives "libmsgs.so", tried first beside this code and then
        // through dlopen's usual search.
        std::string file = "lib" + baseName + ".so";
        void* handle = dlopen((ownFolder() + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return nullptr;
        auto lookup = reinterpret_cast<LookupFunction>(dlsym(handle, kLookupSymbol));
        // A library without the lookup symbol is closed and treated as not found.
        if (!lookup) {
            dlclose(handle);
            return nullptr;
        }
        return std::make_unique<SharedObjectResources>(handle, lookup, baseName, true);
    }
    std::unique_ptr<ResourceLibrary> application() const override {
        // dlopen(nullptr) gives the main program. That handle is not owned and so is never closed,
        // and its lookup may be null, which makes every loadString empty.
        void* self = dlopen(nullptr, RTLD_NOW);
        auto lookup = self ? reinterpret_cast<LookupFunction>(dlsym(self, kLookupSymbol)) : nullptr;
        return std::make_unique<SharedObjectResources>(self, lookup, "application", false);
    }
};

class StandardErrorTrace : public TraceFacility {
public:
    // The stream is flushed after each write so trace text appears at once, in order with other
    // standard error output.
    void write(const std::string& text) override {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
};

}  // namespace

SystemErrorTexts& realSystemErrorTexts() {
    static PosixSystemErrorTexts t;
    return t;
}
ResourceLoader& realResourceLoader() {
    static PosixResourceLoader l;
    return l;
}
TraceFacility& realTraceFacility() {
    static StandardErrorTrace t;
    return t;
}

// The system error is errno, both read and set.
uint32_t lastSystemError() { return static_cast<uint32_t>(errno); }
void setLastSystemError(uint32_t code) { errno = static_cast<int>(code); }

}  // namespace platform
