// The profile store in an INI-format file.
#include "platform/profile.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "platform/environment.hpp"
#include "platform/exception.hpp"
#include "platform/paths.hpp"
#include "service_slot.hpp"

namespace platform {

namespace {

// ASCII only; other bytes stay as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Section names and key names match while ignoring ASCII case.
bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The blanks are space, tab, CR and LF; text made only of blanks gives an empty string.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Accepts decimal digits with an optional sign and nothing else, including no blanks. The limit
// lets "-9223372036854775808" through but rejects "9223372036854775808": with magnitude
// 922337203685477580, the digit 7 passes against (limit - 7) / 10 and the digit 8 fails.
std::optional<int64_t> asInteger(const std::string& text) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
    if (i == text.size()) return std::nullopt;
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // 0 - magnitude wraps in unsigned arithmetic, so a magnitude of 2^63 becomes the most negative
    // int64.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

using Applications = std::vector<IniProfileStore::Application>;

// The first application whose name matches while ignoring case.
IniProfileStore::Application* find(Applications& applications, const std::string& name) {
    for (auto& a : applications) {
        if (sameName(a.name, name)) return &a;
    }
    return nullptr;
}

// const_cast only lets the two overloads share one search; nothing is changed through it.
const IniProfileStore::Application* find(const Applications& applications, const std::string& name) {
    return find(const_cast<Applications&>(applications), name);
}

// The value of the key in the named application, or null when either one is absent.
const std::string* findKey(const Applications& applications, const std::string& application, const std::string& key) {
    const IniProfileStore::Application* a = find(applications, application);
    if (a == nullptr) return nullptr;
    for (const auto& entry : a->keys) {
        if (sameName(entry.first, key)) return &entry.second;
    }
    return nullptr;
}

// Everything before the last slash or backslash; a bare file name gives an empty folder.
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// A missing file reads as an empty profile. Lines are trimmed, and blank lines and those starting
// with ";" or "#" are skipped. "[name]" starts an application, or resumes one that matches
// ignoring case, so same-named sections merge. Lines before any section, or without "=", are
// dropped, and the value runs to the end of the line: "a = b=c" gives key "a" and value "b=c".
std::vector<IniProfileStore::Application> IniProfileStore::load() const {
    Applications applications;
    std::FILE* file = std::fopen(_path.c_str(), "rb");
    if (file == nullptr) return applications;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);

    Application* current = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string name = trimmed(line.substr(1, line.size() - 2));
            current = find(applications, name);
            if (current == nullptr) {
                applications.push_back({name, {}});
                // push_back may move the elements, but current is always reset from find or back
                // after it, so it never points at a moved element.
                current = &applications.back();
            }
            continue;
        }
        const size_t equals = line.find('=');
        if (current == nullptr || equals == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        bool replaced = false;
        for (auto& entry : current->keys) {
            if (sameName(entry.first, key)) {
                entry.second = value;  // the last of two equal keys counts
                replaced = true;
            }
        }
        if (!replaced) current->keys.emplace_back(key, value);
    }
    return applications;
}

// Applications with no keys are left out. The text goes to "<path>.new" first and is then renamed
// over the profile, so a failed write leaves the old file whole. On any failure the temporary is
// removed and a recoverable IAccessError is thrown.
void IniProfileStore::save(const Applications& applications) const {
    std::string text;
    for (const auto& a : applications) {
        if (a.keys.empty()) continue;
        text += "[" + a.name + "]\n";
        for (const auto& entry : a.keys) text += entry.first + "=" + entry.second + "\n";
        text += "\n";
    }
    const std::string temporary = _path + ".new";
    const std::string folder = folderOf(_path);
    // The result is not checked: a folder that cannot be made shows up as a failed fopen below.
    if (!folder.empty()) makeFolder(folder);
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    bool ok = file != nullptr;
    // errno is taken right after fopen, before later calls change it, for the message shown when
    // opening failed.
    const int openError = errno;
    if (ok) {
        ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // Each step runs even after an earlier one has failed, so the file is always closed.
        ok = std::fflush(file) == 0 && ok;
        ok = std::fclose(file) == 0 && ok;
    }
    if (ok) ok = pathServices().replace(temporary, _path);
    if (!ok) {
        pathServices().remove(temporary);
        KX_THROW(IAccessError("The profile " + _path + " cannot be written" +
                                  (file == nullptr ? std::string(": ") + std::strerror(openError) : std::string(".")),
                              0, IException::recoverable));
    }
}

// An application with no keys counts as absent, to agree with save, which leaves such applications
// out.
bool IniProfileStore::containsApplication(const std::string& application) const {
    const Applications applications = load();
    const Application* a = find(applications, application);
    return a != nullptr && !a->keys.empty();
}

bool IniProfileStore::containsKey(const std::string& application, const std::string& key) const {
    return findKey(load(), application, key) != nullptr;
}

// A value that is not a whole number in range reads as absent.
std::optional<int64_t> IniProfileStore::readInteger(const std::string& application, const std::string& key) const {
    const Applications applications = load();
    const std::string* value = findKey(applications, application, key);
    return value != nullptr ? asInteger(*value) : std::nullopt;
}

// Each write reloads the file and saves it whole, and an unchanged value skips the save. A new
// application or key goes at the end.
void IniProfileStore::writeInteger(const std::string& application, const std::string& key, int64_t value) {
    Applications applications = load();
    const std::string text = std::to_string(value);
    Application* a = find(applications, application);
    if (a == nullptr) {
        applications.push_back({application, {}});
        a = &applications.back();
    }
    for (auto& entry : a->keys) {
        if (sameName(entry.first, key)) {
            if (entry.second == text) return;
            entry.second = text;
            save(applications);
            return;
        }
    }
    a->keys.emplace_back(key, text);
    save(applications);
}

// Nothing is saved when the application or the key is absent.
void IniProfileStore::deleteKey(const std::string& application, const std::string& key) {
    Applications applications = load();
    Application* a = find(applications, application);
    if (a == nullptr) return;
    for (auto i = a->keys.begin(); i != a->keys.end(); ++i) {
        if (sameName(i->first, key)) {
            a->keys.erase(i);
            save(applications);
            return;
        }
    }
}

// Only the first match is removed; load has already merged same-named sections, so there is at
// most one.
void IniProfileStore::deleteApplication(const std::string& application) {
    Applications applications = load();
    for (auto i = applications.begin(); i != applications.end(); ++i) {
        if (sameName(i->name, application)) {
            applications.erase(i);
            save(applications);
            return;
        }
    }
}

namespace {
// The real store depends on the profile's name: made below, one per name.
constinit ServiceSlot<ProfileStore> profileSlot;
}  // namespace

ProfileStore& profileStore(const std::string& profileName) {
    // A replacement set through setProfileStore serves every profile name.
    if (ProfileStore* replacement = profileSlot.replacement()) return *replacement;
    // Made once per name and kept for the life of the process.
    static std::map<std::string, std::unique_ptr<IniProfileStore>>* stores =
        new std::map<std::string, std::unique_ptr<IniProfileStore>>();
    // operator[] inserts an empty pointer for a name not seen before, and it is filled below. The
    // map is made with new and never deleted, so it is not destroyed at exit.
    auto& store = (*stores)[profileName];
    if (!store) {
        std::string folder = applicationDataFolder();
        // For example, folder "/home/u/.config" and profile "tool" give
        // "/home/u/.config/tool.ini".
        if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
        store = std::make_unique<IniProfileStore>(folder + profileName + ".ini");
    }
    return *store;
}

ProfileStore* setProfileStore(ProfileStore* replacement) { return profileSlot.replace(replacement); }

}  // namespace platform
