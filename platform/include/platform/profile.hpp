// The profile store: named integers grouped by application, kept for the
// user between runs (the class library's profile).  The real store of a
// profile is one INI-format file in the user's application-data folder, in
// both builds; tests put a double in its place or use a file of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class ProfileStore {
public:
    virtual ~ProfileStore() = default;
    virtual bool containsApplication(const std::string& application) const = 0;
    virtual bool containsKey(const std::string& application, const std::string& key) const = 0;
    // The key's value; nothing when the key is absent or its value is not a
    // whole decimal number that fits 64 bits.
    virtual std::optional<int64_t> readInteger(const std::string& application, const std::string& key) const = 0;
    // Throws IAccessError when the value cannot be stored.
    virtual void writeInteger(const std::string& application, const std::string& key, int64_t value) = 0;
    virtual void deleteKey(const std::string& application, const std::string& key) = 0;
    virtual void deleteApplication(const std::string& application) = 0;
};

// A store in one INI file: "[application]" lines, each followed by its
// "key=value" lines.  Applications and keys compare without regard to ASCII
// case.  Every operation reads the file; a change writes a new file beside
// it and puts it in the old one's place, so a failed write leaves the old
// file as it was.  A missing file is an empty store.
class IniProfileStore : public ProfileStore {
public:
    explicit IniProfileStore(std::string path) : _path(std::move(path)) {}
    const std::string& path() const { return _path; }

    bool containsApplication(const std::string& application) const override;
    bool containsKey(const std::string& application, const std::string& key) const override;
    std::optional<int64_t> readInteger(const std::string& application, const std::string& key) const override;
    void writeInteger(const std::string& application, const std::string& key, int64_t value) override;
    void deleteKey(const std::string& application, const std::string& key) override;
    void deleteApplication(const std::string& application) override;

    struct Application {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
    };

private:
    std::vector<Application> load() const;
    void save(const std::vector<Application>& applications) const;

    std::string _path;
};

// The user's application-data folder: %APPDATA% on Windows (else
// %USERPROFILE%), $XDG_CONFIG_HOME or $HOME/.config elsewhere; the current
// folder when none is set.
std::string applicationDataFolder();

// The store of a profile: the test double put in place, or the INI file
// "<profileName>.ini" in the application-data folder (made once per name).
ProfileStore& profileStore(const std::string& profileName);
// Replaces every profile's store for tests; nullptr restores the real ones.
// Returns the previous replacement.
ProfileStore* setProfileStore(ProfileStore* replacement);

// Makes the folder (its parent must exist); true when it is there.  A file
// takes the place of another through PathServices::replace.
bool makeFolder(const std::string& path);

}  // namespace platform
