// The choices of a part of a trace that the tools reading traces share:
// -threads, -from and -to, -depth and -functions, parsed by one piece of
// code so that they read alike everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kxnb09/names.hpp"

namespace kxtools {

// A command line the tool refuses; the text says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line that asks for the usage text.
class HelpWanted : public std::exception {};

// Which part of a trace to look at.
struct Choices {
    // Only these threads (1-based); empty: every thread.
    std::vector<int32_t> threads;
    // Only what happens in this window, nanoseconds from the start of each
    // logical trace file.
    std::optional<uint64_t> fromNanoseconds;
    std::optional<uint64_t> toNanoseconds;
    // Only calls this deep or less (1: the outermost); 0: every depth.
    uint32_t depth = 0;
    // Only functions whose name matches one of these ("*" and "?"); empty:
    // every function.
    std::vector<std::string> functionPatterns;

    bool any() const {
        return !threads.empty() || fromNanoseconds || toNanoseconds || depth != 0 || !functionPatterns.empty();
    }
};

// The usage lines of the choices, for a tool's usage text.
extern const char* const kChoicesUsage;

// The arguments of one command line, read one option at a time; `tool`
// names the program in the errors ("kxexport: -o wants a value").
class ArgumentReader {
public:
    ArgumentReader(std::string theTool, const std::vector<std::string>& theArguments);

    // Whether an argument is left; the next one.
    bool more() const { return _next < _arguments.size(); }
    const std::string& next() { return _arguments[_next++]; }
    // The value of the option just read; UsageError when there is none.
    const std::string& value();
    // The value as a count of up to nine digits.
    uint64_t count(const std::string& what);
    // Takes the option just read when it is one of the choices, with its
    // value; false for any other option.
    bool choice(const std::string& option, Choices& choices);
    // After the last argument: the window in order.
    void checkChoices(const Choices& choices) const;
    const std::string& tool() const { return _tool; }
    UsageError error(const std::string& text) const { return UsageError(_tool + ": " + text); }

private:
    std::string _tool;
    const std::vector<std::string>& _arguments;
    size_t _next = 1;  // arguments[0] is the program's name
    std::string _option;
};

// Whether the arguments (less the program's name) ask for the usage text
// alone: --help, -h, -?.  Throws HelpWanted then, UsageError("") for no
// arguments at all.
void checkHelp(const std::vector<std::string>& arguments);

// A tool's command line: the shared choices, the tool's own options
// (`own(argument, reader, options)` true when it took the argument) and one
// trace file, into `options` (a Choices with a traceFileName).
template <class ToolOptions, class OwnOption>
ToolOptions parseToolArguments(const std::string& tool, const std::vector<std::string>& arguments, OwnOption own) {
    checkHelp(arguments);
    ArgumentReader reader(tool, arguments);
    ToolOptions options;
    while (reader.more()) {
        const std::string& a = reader.next();
        if (reader.choice(a, options) || own(a, reader, options)) continue;
        if (!a.empty() && a[0] == '-' && a.size() > 1) throw reader.error("unknown option " + a);
        if (!options.traceFileName.empty()) throw reader.error("one trace file only ('" + a + "')");
        options.traceFileName = a;
    }
    if (options.traceFileName.empty()) throw reader.error("no trace file");
    reader.checkChoices(options);
    return options;
}

// "12" (microseconds), "1.5ms", "2s", "250us", "40ns" as nanoseconds; throws
// UsageError for anything else.
uint64_t parseTime(const std::string& text, const std::string& tool);
// "1,3-5" as 1, 3, 4, 5; throws UsageError.
std::vector<int32_t> parseThreads(const std::string& text, const std::string& tool);
// The items of "a,b,,c", empty ones included.
std::vector<std::string> commaSeparated(const std::string& text);

// Whether a name a user gives (-trigger, -callers, ...) names a function:
// the one matcher of the tools, kxnb09/names.hpp tells how names are read.
using kxnb09::functionNameMatches;

}  // namespace kxtools
