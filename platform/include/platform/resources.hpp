// String resources: numbered texts of a resource library.  On Windows the
// library is a DLL with a string table; natively it is a shared library
// exporting a lookup function built from the same message catalogue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class ResourceLibrary {
public:
    virtual ~ResourceLibrary() = default;
    // The text of the numbered string; nothing when the library lacks it.
    virtual std::optional<std::string> loadString(uint32_t id) const = 0;
    // How the library names itself in messages.
    virtual std::string name() const = 0;
};

class ResourceLoader {
public:
    virtual ~ResourceLoader() = default;
    // Opens the resource library of that base name ("kxres"); nullptr when
    // it cannot be loaded.
    virtual std::unique_ptr<ResourceLibrary> open(const std::string& baseName) const = 0;
    // The resources of the running application (its executable).
    virtual std::unique_ptr<ResourceLibrary> application() const = 0;
};

ResourceLoader& resourceLoader();
ResourceLoader* setResourceLoader(ResourceLoader* replacement);

}  // namespace platform
