// The profile store held in memory, with a scoped replacement.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/profile.hpp"
#include "testsupport/platform_doubles.hpp"

namespace testsupport {

// Values are kept as text, so a test can store one that is not a number.
// Names compare exactly.
class MemoryProfileStore : public platform::ProfileStore {
public:
    bool containsApplication(const std::string& application) const override;
    bool containsKey(const std::string& application, const std::string& key) const override;
    std::optional<int64_t> readInteger(const std::string& application, const std::string& key) const override;
    void writeInteger(const std::string& application, const std::string& key, int64_t value) override;
    void deleteKey(const std::string& application, const std::string& key) override;
    void deleteApplication(const std::string& application) override;

    void setText(const std::string& application, const std::string& key, const std::string& text) {
        applications[application][key] = text;
    }

    std::map<std::string, std::map<std::string, std::string>> applications;
};

using ScopedProfileStore = ScopedService<platform::ProfileStore, &platform::setProfileStore>;

}  // namespace testsupport
