// The diagnostic trace facility: debugger output on Windows
// (OutputDebugStringA), standard error elsewhere.
#pragma once

#include <string>

namespace platform {

class TraceFacility {
public:
    virtual ~TraceFacility() = default;
    virtual void write(const std::string& text) = 0;
};

TraceFacility& traceFacility();
TraceFacility* setTraceFacility(TraceFacility* replacement);

}  // namespace platform
