/*
 * Map-backed test doubles for platform services, plus small file helpers. Environment, resource
 * and error-text lookups return nullopt for missing keys. FakeResourceLoader logs every open and
 * returns a new FakeResourceLibrary copied from its kxres or app data, or nullptr when that data
 * is unset. TempDir gives each test a fresh directory under the working directory and removes it
 * on destruction.
 */
#include "testsupport/platform_doubles.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

std::optional<std::string> FakeEnvironment::get(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> FakeResourceLibrary::loadString(uint32_t id) const {
    auto it = texts.find(id);
    if (it == texts.end()) return std::nullopt;
    return it->second;
}

std::unique_ptr<platform::ResourceLibrary> FakeResourceLoader::open(const std::string& baseName) const {
    opened.push_back(baseName);
    if (!kxres) return nullptr;
    return std::make_unique<FakeResourceLibrary>(*kxres);
}

std::unique_ptr<platform::ResourceLibrary> FakeResourceLoader::application() const {
    // This marker lets tests tell application() calls apart from open calls in the log.
    opened.push_back("<application>");
    if (!app) return nullptr;
    return std::make_unique<FakeResourceLibrary>(*app);
}

std::optional<std::string> FakeSystemErrorTexts::text(uint32_t code) const {
    auto it = texts.find(code);
    if (it == texts.end()) return std::nullopt;
    return it->second;
}

TempDir::TempDir(const std::string& name) {
    namespace fs = std::filesystem;
    fs::path p = fs::current_path() / ("tmp-" + name);
    std::error_code ec;
    // Any directory left by an earlier run is removed first. Errors here are ignored, but
    // create_directories throws if it fails.
    fs::remove_all(p, ec);
    fs::create_directories(p);
    _path = p.generic_string();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(_path, ec);
}

std::string readFile(const std::string& path) {
    // Binary mode keeps the bytes unchanged, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace testsupport
