// Test doubles of the foundation's platform services: clock, locale
// separators, system version and file services.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/locale.hpp"
#include "platform/osversion.hpp"
#include "testsupport/platform_doubles.hpp"

namespace testsupport {

// A counter that moves only when the test moves it.
class FakeClock : public platform::PerformanceClock {
public:
    bool counter(int64_t& ticks, uint32_t& systemError) const override;
    bool frequency(int64_t& ticksPerSecond, uint32_t& systemError) const override;
    void sleep(uint32_t milliseconds) const override { sleeps.push_back(milliseconds); }

    int64_t ticks = 0;
    int64_t ticksPerSecond = 1000000;
    // When set, the call fails with this system error number.
    std::optional<uint32_t> counterError;
    std::optional<uint32_t> frequencyError;
    mutable std::vector<uint32_t> sleeps;
};

class FakeLocaleSeparators : public platform::LocaleSeparators {
public:
    FakeLocaleSeparators(std::optional<std::string> decimal, std::optional<std::string> thousands)
        : decimal(std::move(decimal)), thousands(std::move(thousands)) {}
    std::optional<std::string> decimalSeparator() const override { return decimal; }
    std::optional<std::string> thousandsSeparator() const override { return thousands; }
    std::optional<std::string> decimal;
    std::optional<std::string> thousands;
};

class FakeOsVersion : public platform::OsVersionSource {
public:
    explicit FakeOsVersion(std::optional<platform::OsVersion> v = std::nullopt) : v(v) {}
    std::optional<platform::OsVersion> version() const override { return v; }
    std::optional<platform::OsVersion> v;
};

// The file services in force when it is made, except for what a test sets:
// a failing setFileLength and a system error number behind every failure.
class FakeFileServices : public platform::FileServices {
public:
    explicit FakeFileServices(platform::FileServices& inner = platform::fileServices()) : _inner(inner) {}
    void clearErrors() override { _inner.clearErrors(); }
    uint32_t osError() const override { return osErrorNumber ? *osErrorNumber : _inner.osError(); }
    bool setFileLength(std::FILE* file, uint64_t length) override;
    std::string searchEnvironmentPath(const std::string& fileName, const std::string& variable) const override {
        return _inner.searchEnvironmentPath(fileName, variable);
    }

    std::optional<uint32_t> osErrorNumber;
    // When set, setFileLength fails with this errno.
    std::optional<int> setFileLengthErrno;

private:
    platform::FileServices& _inner;
};

using ScopedClock = ScopedService<platform::PerformanceClock, &platform::setPerformanceClock>;
using ScopedLocaleSeparators = ScopedService<platform::LocaleSeparators, &platform::setLocaleSeparators>;
using ScopedOsVersion = ScopedService<platform::OsVersionSource, &platform::setOsVersion>;
using ScopedFileServices = ScopedService<platform::FileServices, &platform::setFileServices>;

}  // namespace testsupport
