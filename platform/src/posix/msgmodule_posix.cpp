// POSIX libraries carry no message tables: a message module loads like any
// library, and no text is ever found in it.
#include <dlfcn.h>

#include "platform/msgmodule.hpp"

namespace platform {
namespace {

class PosixMessageModules : public MessageModules {
public:
    void* load(const std::string& fileName) override {
        if (fileName.empty()) return nullptr;
        return dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    void release(void* module) override {
        if (module) dlclose(module);
    }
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
