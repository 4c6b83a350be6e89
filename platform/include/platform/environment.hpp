// Environment variables of the process, behind a seam that tests replace.
#pragma once

#include <optional>
#include <string>

namespace platform {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's current value; nothing when it is not set.
    virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// The process environment (getenv), or the test double put in its place.
Environment& environment();
// Replaces the environment for tests; nullptr restores the real one.
// Returns the previous replacement.
Environment* setEnvironment(Environment* replacement);

}  // namespace platform
