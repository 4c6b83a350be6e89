// Message modules on Windows: message tables read with FormatMessageA.
#include <windows.h>

#include "load_library.hpp"
#include "platform/msgmodule.hpp"

namespace platform {
namespace {

// FormatMessageA knows inserts %1 to %99.
constexpr size_t kMaxInserts = 99;
constexpr DWORD kTextBufferSize = 260;

class WindowsMessageModules : public MessageModules {
public:
    void* load(const std::string& fileName) override { return reinterpret_cast<void*>(loadLibrary(fileName)); }
    void release(void* module) override {
        if (module) FreeLibrary(static_cast<HMODULE>(module));
    }
    std::optional<std::string> text(void* module, uint32_t id, uint32_t languageId) const override {
        if (!module) return std::nullopt;
        char buffer[kTextBufferSize] = {0};
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module, id,
                                      languageId, buffer, kTextBufferSize, nullptr);
        if (length == 0) return std::nullopt;
        return std::string(buffer, length);
    }
    std::optional<std::string> text(void* module, uint32_t id, uint32_t languageId,
                                    const std::vector<std::string>& inserts) const override {
        if (!module) return std::nullopt;
        // Every insert number that the text may name has an entry: a text
        // asking for more inserts than were given reads empty strings, not
        // past the end of the array.
        DWORD_PTR arguments[kMaxInserts];
        for (size_t i = 0; i < kMaxInserts; ++i)
            arguments[i] = reinterpret_cast<DWORD_PTR>(i < inserts.size() ? inserts[i].c_str() : "");
        char buffer[kTextBufferSize] = {0};
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id,
                                      languageId, buffer, kTextBufferSize, reinterpret_cast<va_list*>(arguments));
        if (length == 0) return std::nullopt;
        return std::string(buffer, length);
    }
};

}  // namespace

MessageModules& realMessageModules() {
    static WindowsMessageModules modules;
    return modules;
}

}  // namespace platform
