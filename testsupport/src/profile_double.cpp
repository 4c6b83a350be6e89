/*
 * In-memory profile store that keeps each application's keys as text in nested maps. Integers are
 * written as decimal text and read back only when the whole text parses. Deleting a missing key or
 * application does nothing.
 */
#include "testsupport/profile_double.hpp"

namespace testsupport {

bool MemoryProfileStore::containsApplication(const std::string& application) const {
    auto a = applications.find(application);
    // An application whose keys have all been deleted keeps an empty map, so it counts as absent
    // here.
    return a != applications.end() && !a->second.empty();
}

bool MemoryProfileStore::containsKey(const std::string& application, const std::string& key) const {
    auto a = applications.find(application);
    return a != applications.end() && a->second.count(key) != 0;
}

std::optional<int64_t> MemoryProfileStore::readInteger(const std::string& application, const std::string& key) const {
    if (!containsKey(application, key)) return std::nullopt;
    const std::string& text = applications.at(application).at(key);
    try {
        size_t used = 0;
        // The text is parsed in base 10, and trailing text is rejected. "42" gives 42, while "42x"
        // stops with used at 2 and gives nullopt. When stoll throws, for text with no digits or a
        // value out of range, the result is also nullopt.
        const long long value = std::stoll(text, &used, 10);
        if (used != text.size()) return std::nullopt;
        return static_cast<int64_t>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void MemoryProfileStore::writeInteger(const std::string& application, const std::string& key, int64_t value) {
    // operator[] creates the application and the key as needed, and overwrites any old value.
    applications[application][key] = std::to_string(value);
}

void MemoryProfileStore::deleteKey(const std::string& application, const std::string& key) {
    auto a = applications.find(application);
    if (a != applications.end()) a->second.erase(key);
}

void MemoryProfileStore::deleteApplication(const std::string& application) { applications.erase(application); }

}  // namespace testsupport
