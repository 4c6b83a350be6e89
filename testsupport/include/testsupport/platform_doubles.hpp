// Test doubles of the platform services and scoped replacements.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/memory_files.hpp"
#include "platform/resources.hpp"
#include "platform/system_error.hpp"
#include "platform/trace.hpp"

namespace testsupport {

class FakeEnvironment : public platform::Environment {
public:
    FakeEnvironment() = default;
    FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values) : values(values) {}
    std::optional<std::string> get(const std::string& name) const override;
    std::map<std::string, std::string> values;
};

// A message catalogue held in memory.
class FakeResourceLibrary : public platform::ResourceLibrary {
public:
    explicit FakeResourceLibrary(std::map<uint32_t, std::string> texts = {}, std::string name = "fake")
        : texts(std::move(texts)), libraryName(std::move(name)) {}
    std::optional<std::string> loadString(uint32_t id) const override;
    std::string name() const override { return libraryName; }
    std::map<uint32_t, std::string> texts;
    std::string libraryName;
};

// Serves copies of the two libraries it holds; a missing one cannot be opened.
class FakeResourceLoader : public platform::ResourceLoader {
public:
    std::unique_ptr<platform::ResourceLibrary> open(const std::string& baseName) const override;
    std::unique_ptr<platform::ResourceLibrary> application() const override;
    std::optional<FakeResourceLibrary> kxres;
    std::optional<FakeResourceLibrary> app;
    mutable std::vector<std::string> opened;
};

class FakeSystemErrorTexts : public platform::SystemErrorTexts {
public:
    std::optional<std::string> text(uint32_t code) const override;
    std::map<uint32_t, std::string> texts;
};

class RecordingTrace : public platform::TraceFacility {
public:
    void write(const std::string& text) override { written += text; }
    std::string written;
};

// Files held in memory: each name's bytes in a string.
class FakeMemoryFiles : public platform::MemoryFiles {
public:
    std::map<std::string, std::string> files;
    bool find(const std::string& name, std::span<const uint8_t>& bytes) const override {
        const auto found = files.find(name);
        if (found == files.end()) return false;
        bytes = {reinterpret_cast<const uint8_t*>(found->second.data()), found->second.size()};
        return true;
    }
};

// Puts a double in place of a service for the lifetime of the object.
template <class Service, Service* (*Set)(Service*)>
class ScopedService {
public:
    explicit ScopedService(Service& replacement) : _previous(Set(&replacement)) {}
    ~ScopedService() { Set(_previous); }
    ScopedService(const ScopedService&) = delete;
    ScopedService& operator=(const ScopedService&) = delete;

private:
    Service* _previous;
};

using ScopedEnvironment = ScopedService<platform::Environment, &platform::setEnvironment>;
using ScopedResourceLoader = ScopedService<platform::ResourceLoader, &platform::setResourceLoader>;
using ScopedSystemErrorTexts = ScopedService<platform::SystemErrorTexts, &platform::setSystemErrorTexts>;
using ScopedTrace = ScopedService<platform::TraceFacility, &platform::setTraceFacility>;
using ScopedMemoryFiles = ScopedService<platform::MemoryFiles, &platform::setMemoryFiles>;

// A scratch folder of the test run, emptied when created and removed at the end.
class TempDir {
public:
    explicit TempDir(const std::string& name);
    ~TempDir();
    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);
bool fileExists(const std::string& path);

}  // namespace testsupport
