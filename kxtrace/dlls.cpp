// The DLLs that a program cannot load: its imports, and the imports of the
// DLLs of its own that the loader finds, looked for where the Windows
// loader looks for them.
#include <set>

#include "kxtrace.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/filesearch.hpp"
#include "platform/read_only_file.hpp"

namespace kxtrace {

namespace {

using platform::kFolderSeparator;

// More modules than a program loads: the walk of a damaged set of files
// ends.
constexpr size_t kMaxModules = 4096;

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The last part of a path.
std::string baseName(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

// API sets ("api-ms-win-crt-runtime-l1-1-0.dll") are names that the loader
// resolves to system DLLs, with or without a file of that name.
bool isApiSet(const std::string& name) {
    const std::string u = upper(name);
    return u.rfind("API-MS-WIN-", 0) == 0 || u.rfind("EXT-MS-WIN-", 0) == 0;
}

// Where the file of a DLL is, and whether that is a system folder.
struct Found {
    std::string path;
    bool system = false;
};

std::optional<Found> locate(const std::vector<DllFolder>& folders, const std::string& name) {
    for (const DllFolder& folder : folders)
        if (std::optional<std::string> path = platform::fileSearch().searchPath(folder.path, name))
            return Found{*path, folder.system};
    return std::nullopt;
}

}  // namespace

std::vector<DllFolder> dllSearchFolders(const std::string& program) {
    std::vector<DllFolder> folders;
    const size_t slash = program.find_last_of("\\/");
    folders.push_back({slash == std::string::npos ? "." : program.substr(0, slash), false});
    const platform::Environment& environment = platform::environment();
    std::optional<std::string> root = environment.get("SystemRoot");
    if (!root || root->empty()) root = environment.get("windir");
    if (root && !root->empty()) {
        folders.push_back({*root + kFolderSeparator + "System32", true});
        folders.push_back({*root + kFolderSeparator + "System", true});
        folders.push_back({*root, true});
    }
    folders.push_back({".", false});
    const std::string path = environment.get("PATH").value_or("");
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(platform::kFolderListSeparator, start);
        if (end == std::string::npos) end = path.size();
        if (end > start) folders.push_back({path.substr(start, end - start), false});
        start = end + 1;
    }
    return folders;
}

std::vector<MissingDll> missingDlls(const std::string& program) {
    const std::vector<DllFolder> folders = dllSearchFolders(program);
    std::vector<MissingDll> missing;
    std::set<std::string> seen = {upper(baseName(program))};  // the names looked for, upper-cased
    // The modules whose imports are read: the program, then the DLLs found
    // outside the system folders (the system's own DLLs are the system's).
    std::vector<std::pair<std::string, std::string>> modules = {{program, baseName(program)}};  // path, name
    for (size_t k = 0; k < modules.size() && k < kMaxModules; ++k) {
        const std::unique_ptr<platform::ReadOnlyFile> file = platform::openReadOnlyFile(modules[k].first);
        const std::optional<std::vector<std::string>> imports = file ? importedDlls(*file) : std::nullopt;
        if (!imports) continue;
        for (const std::string& name : *imports) {
            if (!seen.insert(upper(name)).second || isApiSet(name)) continue;
            const std::optional<Found> found = locate(folders, name);
            if (!found)
                missing.push_back({name, modules[k].second});
            else if (!found->system)
                modules.emplace_back(found->path, name);
        }
    }
    return missing;
}

}  // namespace kxtrace
