// The converter's diagnostic log: the foundation's log with the converter's
// own choice of destination.
#pragma once

#include "platform/environment.hpp"

namespace qvdump {

// The process environment as the foundation's log choice should see it for
// the converter: KX_LOGTO STDOUT, OUT, STDERR, ERR, FILE and ITRACE (any
// case) stand; anything else, or nothing, means standard output; FILE names
// KX_LOGFILE, by default "KXLOG.log".  Every other variable passes through.
class ConverterLogEnvironment : public platform::Environment {
public:
    explicit ConverterLogEnvironment(const platform::Environment& base) : _base(base) {}
    std::optional<std::string> get(const std::string& name) const override;

private:
    const platform::Environment& _base;
};

}  // namespace qvdump
