// Windows implementations of the platform services.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "load_library.hpp"
#include "platform/bytes.hpp"
#include "platform/resources.hpp"
#include "platform/system_error.hpp"
#include "platform/trace.hpp"

namespace platform {
namespace {

class WindowsSystemErrorTexts : public SystemErrorTexts {
public:
    std::optional<std::string> text(uint32_t code) const override {
        char* buffer = nullptr;
        // Inserts are ignored: a text such as "%1 is not a valid Win32
        // application" must come back as it stands, not fail.
        DWORD length =
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
        std::optional<std::string> result;
        if (length > 0 && buffer) result = std::string(buffer, length);
        if (buffer) LocalFree(buffer);
        return result;
    }
};

class ModuleResources : public ResourceLibrary {
public:
    ModuleResources(HMODULE module, std::string name, bool owned)
        : _module(module), _name(std::move(name)), _owned(owned) {}
    ~ModuleResources() override {
        if (_owned && _module) FreeLibrary(_module);
    }
    // The string as LoadStringW finds it, read from the string table
    // through the kernel alone (see stringTableEntry).
    std::optional<std::string> loadString(uint32_t id) const override {
        if (id > 0xFFFF) return std::nullopt;
        const wchar_t* text = nullptr;
        int length = stringTableEntry(id, text);
        if (length <= 0 || !text) return std::nullopt;
        int bytes = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
        std::string result(static_cast<size_t>(bytes), '\0');
        WideCharToMultiByte(CP_ACP, 0, text, length, result.data(), bytes, nullptr, nullptr);
        return result;
    }
    std::string name() const override { return _name; }

private:
    // The counted text of string id in the module's string tables: block
    // id / 16 + 1 holds strings id & ~15 to id | 15, each a 16-bit length
    // and that many UTF-16 units.  The kernel's resource calls and not
    // LoadStringW, whose library (the window manager's) would be loaded
    // with every program of the system.  0 when there is none.
    int stringTableEntry(uint32_t id, const wchar_t*& text) const {
        HRSRC found = FindResourceW(_module, MAKEINTRESOURCEW((id >> 4) + 1), MAKEINTRESOURCEW(6));  // RT_STRING
        if (!found) return 0;
        HGLOBAL loaded = LoadResource(_module, found);
        const DWORD size = SizeofResource(_module, found);
        const auto* at = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
        if (!at) return 0;
        bytes::ByteReader block(at, size);
        for (uint32_t i = 0;; ++i) {
            uint16_t length = 0;
            std::span<const uint8_t> units;
            if (!block.readU16(length) || !block.readSpan(size_t{length} * 2, units)) return 0;
            if (i == (id & 15)) {
                text = reinterpret_cast<const wchar_t*>(units.data());
                return length;
            }
        }
    }

    HMODULE _module;
    std::string _name;
    bool _owned;
};

class WindowsResourceLoader : public ResourceLoader {
public:
    std::unique_ptr<ResourceLibrary> open(const std::string& baseName) const override {
        std::string file = baseName + ".dll";
        HMODULE module = loadLibrary(file, LOAD_LIBRARY_AS_DATAFILE);
        if (!module) return nullptr;
        return std::make_unique<ModuleResources>(module, baseName, true);
    }
    std::unique_ptr<ResourceLibrary> application() const override {
        char path[MAX_PATH] = {0};
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        return std::make_unique<ModuleResources>(GetModuleHandleA(nullptr), path, false);
    }
};

class DebuggerTrace : public TraceFacility {
public:
    void write(const std::string& text) override { OutputDebugStringA(text.c_str()); }
};

}  // namespace

SystemErrorTexts& realSystemErrorTexts() {
    static WindowsSystemErrorTexts t;
    return t;
}
ResourceLoader& realResourceLoader() {
    static WindowsResourceLoader l;
    return l;
}
TraceFacility& realTraceFacility() {
    static DebuggerTrace t;
    return t;
}

uint32_t lastSystemError() { return GetLastError(); }
void setLastSystemError(uint32_t code) { SetLastError(code); }

}  // namespace platform
