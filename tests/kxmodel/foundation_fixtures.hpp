// Shared scaffolding of the foundation tests: injected number separators and
// a message catalogue with the texts the foundation shows.
#pragma once

#include <optional>
#include <string>

#include "kxlocale.hpp"
#include "kxmessage.hpp"
#include "testsupport/foundation_doubles.hpp"

namespace foundationtest {

// Puts separators in place of the system's and reads them into kxLocale; the
// destructor restores both.
class ScopedSeparators {
public:
    ScopedSeparators(std::optional<std::string> decimal, std::optional<std::string> thousands)
        : _fake(std::move(decimal), std::move(thousands)), _previous(platform::setLocaleSeparators(&_fake)) {
        kxLocale::reload();
    }
    ~ScopedSeparators() {
        platform::setLocaleSeparators(_previous);
        kxLocale::reload();
    }
    ScopedSeparators(const ScopedSeparators&) = delete;
    ScopedSeparators& operator=(const ScopedSeparators&) = delete;

private:
    testsupport::FakeLocaleSeparators _fake;
    platform::LocaleSeparators* _previous;
};

// A catalogue with the unit labels and platform names, loaded afresh.
class ScopedCatalogue {
public:
    ScopedCatalogue() : _scoped(_loader) {
        _loader.kxres = testsupport::FakeResourceLibrary({{692, "ticks"},
                                                          {693, "s"},
                                                          {694, "ms"},
                                                          {695, "us"},
                                                          {678, "unknown hardware"},
                                                          {682, "PC"},
                                                          {679, "Draxel"},
                                                          {686, "Windows"},
                                                          {690, "Windows 2000"},
                                                          {696, "unknown platform &1"},
                                                          {33000, "parameter &1 has the value &2"},
                                                          {32101, "condition &1"},
                                                          {32501, "error &1"}});
        resetResourceLibrary();
    }
    ~ScopedCatalogue() { resetResourceLibrary(); }

private:
    testsupport::FakeResourceLoader _loader;
    testsupport::ScopedResourceLoader _scoped;
};

}  // namespace foundationtest
