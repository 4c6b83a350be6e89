// The choices of a part of a trace, as every tool reads them.
#include "choices.hpp"

#include <algorithm>

#include "kxintmath.hpp"

namespace kxtools {

// The units listed here are the ones nanosecondsPer accepts, and a bare number is microseconds
// because nanosecondsPer treats an empty unit that way.
const char* const kChoicesUsage =
    "  -threads     only these threads: 1,3-5\n"
    "  -from, -to   only this window of each logical trace file: 250us, 1.5ms, 2s,\n"
    "               40ns (a number alone is microseconds)\n"
    "  -depth       only calls this deep or less (1: the outermost)\n"
    "  -functions   only functions whose name matches (* any characters, ? one)\n";

// Scans from comma to comma and loops once more after the last comma, so "a," gives "a" and "",
// and an empty text gives one empty item; callers drop or refuse empty items themselves.
std::vector<std::string> commaSeparated(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

namespace {

uint64_t parseCount(const std::string& text, const std::string& what, const std::string& tool) {
    const auto digits = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    // Allowing at most nine digits keeps stoull far from overflow; anything else falls to the
    // explanation below, so "-3" is "below 0" and "1234567890" "has more than nine digits".
    if (digits(text) && text.size() <= 9) return std::stoull(text);
    // Say what is wrong with it.
    const char* why = text.size() > 1 && text[0] == '-' && digits(text.substr(1)) ? "is below 0"
                      : digits(text)                                              ? "has more than nine digits"
                                                                                  : "is not a whole number";
    throw UsageError(tool + ": " + what + " '" + text + "' " + why);
}

// The nanoseconds of a unit's name: none or "us" microseconds; 0 for no unit.
uint64_t nanosecondsPer(const std::string& unit) {
    if (unit.empty() || unit == "us") return 1000;
    if (unit == "ns") return 1;
    if (unit == "ms") return 1000000;
    if (unit == "s") return 1000000000;
    return 0;
}

}  // namespace

uint64_t parseTime(const std::string& text, const std::string& tool) {
    const auto bad = [&]() { return UsageError(tool + ": the time '" + text + "' is not a time such as 250us"); };
    size_t i = 0;
    uint64_t whole = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Checked before the next digit, so whole * 10 + 9 stays well inside 64 bits; the check
        // against the unit further down catches products that would still overflow.
        if (whole > 1000000000000u) throw bad();
        whole = whole * 10 + static_cast<uint64_t>(text[i++] - '0');
    }
    if (i == 0) throw bad();
    // Nanoseconds of the fraction, up to nine digits.
    uint64_t fraction = 0, scale = 1000000000u;
    if (i < text.size() && text[i] == '.') {
        ++i;
        const size_t first = i;
        // Digits past the ninth are read but add nothing once scale reaches 1, so "0.1234567891s"
        // is 123456789 ns.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (scale > 1) {
                scale /= 10;
                fraction += static_cast<uint64_t>(text[i] - '0') * scale;
            }
            ++i;
        }
        if (i == first) throw bad();
    }
    const uint64_t perUnit = nanosecondsPer(text.substr(i));
    if (perUnit == 0) throw bad();
    // whole * perUnit + perUnit must fit, and the fraction adds less than one unit. Worked:
    // "1.5ms" gives whole 1, fraction 500000000 and perUnit 1000000, so 1000000 + 500000 = 1500000
    // ns.
    if (whole > (UINT64_MAX - perUnit) / perUnit) throw bad();
    // fraction is in billionths of the unit.
    return whole * perUnit + kxIntegerMath::mulDiv(fraction, perUnit, 1000000000u);
}

std::vector<int32_t> parseThreads(const std::string& text, const std::string& tool) {
    std::vector<int32_t> threads;
    for (const std::string& item : commaSeparated(text)) {
        // Without a dash, substr(0, npos) is the whole item and last equals first; "3-5" gives 3,
        // 4, 5, while "-3" fails because its first half is empty.
        const size_t dash = item.find('-');
        const uint64_t first = parseCount(item.substr(0, dash), "the thread", tool);
        const uint64_t last = dash == std::string::npos ? first : parseCount(item.substr(dash + 1), "the thread", tool);
        // Thread 0 and reversed ranges such as "5-3" are refused here; repeated threads, as in
        // "1,1", are kept twice.
        if (first < 1 || last < first || last > 256) {
            std::string text = tool;
            text.append(": the threads '").append(item).append("' are not threads 1 to 256");
            throw UsageError(text);
        }
        for (uint64_t t = first; t <= last; ++t) threads.push_back(static_cast<int32_t>(t));
    }
    return threads;
}

void checkHelp(const std::vector<std::string>& arguments) {
    // Only the program's name is present, so there are no arguments and the usage error has an
    // empty text.
    if (arguments.size() < 2) throw UsageError("");
    if (arguments.size() == 2 && (arguments[1] == "--help" || arguments[1] == "-h" || arguments[1] == "-?")) {
        throw HelpWanted();
    }
}

ArgumentReader::ArgumentReader(std::string theTool, const std::vector<std::string>& theArguments)
    : _tool(std::move(theTool)), _arguments(theArguments) {}

const std::string& ArgumentReader::value() {
    // The option is the argument next() just returned, so value() must follow a next(); it is
    // stored first so the error below can name it.
    _option = _arguments[_next - 1];
    if (_next >= _arguments.size()) throw error(_option + " wants a value");
    return _arguments[_next++];
}

uint64_t ArgumentReader::count(const std::string& what) { return parseCount(value(), what, _tool); }

bool ArgumentReader::choice(const std::string& option, Choices& choices) {
    if (option == "-threads") {
        // A repeated -threads replaces the earlier list, whereas a repeated -functions adds its
        // patterns to the earlier ones.
        choices.threads = parseThreads(value(), _tool);
    } else if (option == "-from") {
        choices.fromNanoseconds = parseTime(value(), _tool);
    } else if (option == "-to") {
        choices.toNanoseconds = parseTime(value(), _tool);
    } else if (option == "-depth") {
        choices.depth = static_cast<uint32_t>(count("the depth"));
        if (choices.depth == 0) throw error("the depth must be 1 or more");
    } else if (option == "-functions") {
        for (std::string& pattern : commaSeparated(value())) {
            // Empty items are skipped, so "-functions ," leaves no pattern and is refused below.
            if (!pattern.empty()) choices.functionPatterns.push_back(std::move(pattern));
        }
        if (choices.functionPatterns.empty()) throw error("-functions wants a pattern");
    } else {
        return false;
    }
    return true;
}

void ArgumentReader::checkChoices(const Choices& choices) const {
    // Checked only after all arguments, since -to may come before -from on the command line; equal
    // ends pass.
    if (choices.fromNanoseconds && choices.toNanoseconds && *choices.toNanoseconds < *choices.fromNanoseconds) {
        throw error("the window ends (-to) before it starts (-from)");
    }
}

}  // namespace kxtools
