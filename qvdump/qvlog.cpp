/*
 * Answers the log's environment lookups, turning KX_LOGTO into an upper-case known destination,
 * giving KX_LOGFILE a default and passing other names through.
 */
#include "qvlog.hpp"

namespace qvdump {

std::optional<std::string> ConverterLogEnvironment::get(const std::string& name) const {
    if (name == "KX_LOGTO") {
        std::string value = _base.get(name).value_or("");
        for (char& c : value)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        for (const char* known : {"STDOUT", "OUT", "STDERR", "ERR", "FILE", "ITRACE"})
            if (value == known) return value;
        // An unset, empty or unknown value, such as "console", falls back to standard output.
        return std::string("STDOUT");
    }
    if (name == "KX_LOGFILE") {
        std::string value = _base.get(name).value_or("");
        return value.empty() ? std::string("KXLOG.log") : value;
    }
    return _base.get(name);
}

}  // namespace qvdump
