// Message modules: libraries holding a message table, whose texts are
// fetched by number (FormatMessageA with FORMAT_MESSAGE_FROM_HMODULE on
// Windows).  POSIX libraries carry no message tables: modules load like any
// library, and every text lookup answers nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class MessageModules {
public:
    virtual ~MessageModules() = default;
    // Loads a message module; nullptr when it cannot be loaded.
    virtual void* load(const std::string& fileName) = 0;
    // Frees a module from load(); null is ignored.
    virtual void release(void* module) = 0;
    // The text of message id in the language, at most 260 bytes, with
    // inserts ("%1") left as they stand; nothing when the module has none.
    virtual std::optional<std::string> text(void* module, uint32_t id, uint32_t languageId) const = 0;
    // The same with "%1", "%2" ... replaced by the inserts in order; an
    // insert number past the given ones stands for an empty text.
    virtual std::optional<std::string> text(void* module, uint32_t id, uint32_t languageId,
                                            const std::vector<std::string>& inserts) const = 0;
};

MessageModules& messageModules();
MessageModules* setMessageModules(MessageModules* replacement);

}  // namespace platform
