// POSIX libraries carry no message tables: a message module loads like any
// library, and no text is ever found in it.
#include "platform/dynlib.hpp"
#include "platform/msgmodule.hpp"

namespace platform {

// The real library loader (dynlib_posix.cpp).
DynamicLibraries& realDynamicLibraries();

namespace {

class PosixMessageModules : public MessageModules {
public:
    void* load(const std::string& fileName) override { return realDynamicLibraries().load(fileName); }
    void release(void* module) override { realDynamicLibraries().release(module); }
    std::optional<std::string> text(void*, uint32_t, uint32_t) const override { return std::nullopt; }
    std::optional<std::string> text(void*, uint32_t, uint32_t, const std::vector<std::string>&) const override {
        return std::nullopt;
    }
};

}  // namespace

MessageModules& realMessageModules() {
    static PosixMessageModules modules;
    return modules;
}

}  // namespace platform
