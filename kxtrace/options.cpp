// kxtrace's command line.
#include <cstdlib>

#include "kxtrace.hpp"

namespace kxtrace {

// The text that main prints to standard output, with exit status 0, when -h or --help comes before
// any program name.
const char* usage() {
    return "usage: kxtrace [options] program [arguments...]\n"
           "\n"
           "Runs the 32-bit Windows program under the trace generator to its end, writes its\n"
           "trace file, prints the function summary table and the user events of the trace,\n"
           "and how the program ended.  The program shares kxtrace's console: its input and\n"
           "output are kxtrace's.\n"
           "\n"
           "Options (each may also be written with two dashes, e.g. --timeout):\n"
           "  -o FILE         the trace file (default: the program's name with .trc)\n"
           "  -segments N     the trace buffer, in segments of 64 KiB: 1 to 256 (default 16)\n"
           "  -threads N      the highest traced thread number: 1 to 255 (default 16)\n"
           "  -depth N        the call depth traced per thread: 0 to 64 (default 32)\n"
           "  -wrap           wrap the buffer when it is full instead of flushing it\n"
           "  -notime         record the events without timestamps\n"
           "  -files          trace the file-access functions per file\n"
           "  -paragraphs     trace COBOL paragraphs\n"
           "  -off            start with the tracing of every module switched off\n"
           "  -disable NAME   switch the functions of this name off (the option may repeat,\n"
           "                  as may -enable and -trigger)\n"
           "  -enable NAME    switch the functions of this name on again\n"
           "  -trigger NAME   make the functions of this name triggers: only their calls,\n"
           "                  and the calls made within them, are traced\n"
           "                  (a C++ name without its parameter list, level3, names each\n"
           "                  overload; with it, level3(int), the one function; a name\n"
           "                  that names no function is warned about)\n"
           "  -timeout S      end the program after S seconds (the trace is complete)\n"
           "  -summary KINDS  the summary tables printed after the run, in this order:\n"
           "                  function, class, module, comma-separated (default function);\n"
           "                  none prints none\n"
           "  --new-console   start the program in a console of its own (its input and\n"
           "                  output are then not kxtrace's)\n"
           "  --force         trace the program even when no module of it can be traced\n"
           "                  once it has loaded (a program that loads its traced DLLs later)\n"
           "  -h, --help      print this text\n"
           "  --              end of the options (a program whose name begins with -)\n"
           "\n"
           "Ctrl-C ends the program; the trace file is finished all the same.\n"
           "\n"
           "Exit status: the program's own (for an exception that ended it, its code);\n"
           "124 when -timeout ended it, 130 when Ctrl-C did (the trace is complete);\n"
           "125 when no complete trace was written, or for a wrong command line;\n"
           "126 when the program cannot be traced; 127 when it was not found.\n";
}

namespace {

// A decimal number within [low, high].
bool parseNumber(const std::string& text, uint32_t low, uint32_t high, uint32_t& value) {
    // Ten digits at most keep the sum below 10^10, far inside uint64_t, so the loop cannot
    // overflow; empty text is no number.
    if (text.empty() || text.size() > 10) return false;
    uint64_t number = 0;
    for (char c : text) {
        // A sign, a space or any other non-digit fails the whole number, so '+5' and ' 5' are
        // refused.
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    // The range check is made in 64 bits, before narrowing: '4294967296' against a high of 255 is
    // refused rather than wrapping to 0.
    if (number < low || number > high) return false;
    // Only an accepted number reaches `value`; on failure it keeps what it held, the option's
    // default.
    value = static_cast<uint32_t>(number);
    return true;
}

// "function,class": the table types in that order; false for an unknown kind.
bool parseSummaries(const std::string& text, std::vector<kxTraceUnit::TableType>& types) {
    // Cleared first, so a later -summary replaces the tables of an earlier one instead of adding
    // to them.
    types.clear();
    // 'none' gives an empty list, and printSummary then prints no tables.
    if (text == "none") return true;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // The kind runs to the next comma or to the end: 'function,module' gives 'function' (start
        // 0, comma 8), then 'module' (start 9, no comma).
        const std::string kind = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // An empty kind, as from a trailing or doubled comma, matches nothing and fails; a kind
        // given twice is kept twice.
        if (kind == "function")
            types.push_back(kxTraceUnit::FUNCTION);
        else if (kind == "class")
            types.push_back(kxTraceUnit::CLASS);
        else if (kind == "module")
            types.push_back(kxTraceUnit::MODULE);
        else
            return false;
        // The last kind has no comma after it, and it ends the list successfully.
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// The command line read option by option: the option at hand, its value
// (the next argument) and the error that stops the reading.
class OptionReader {
public:
    // Keeps references to the caller's arguments and error text, so both must outlive the reader;
    // reading starts at the first argument.
    OptionReader(const std::vector<std::string>& arguments, std::string& error)
        : _arguments(arguments), _error(error) {}

    // The index of the next argument after the options; false when an
    // option is wrong (the error says why).
    bool readAll(Options& options, size_t& next) {
        // _i is a member so that value() can move it onto an option's argument, and the loop's
        // ++_i then steps past that argument.
        for (; _i < _arguments.size(); ++_i) {
            _given = _arguments[_i];
            // '--' is consumed and ends the options, so the next argument is the program even when
            // its name begins with '-'.
            if (_given == "--") {
                ++_i;
                break;
            }
            // A lone '-' or any argument without a leading '-' is the program; everything after it
            // belongs to the program, options included.
            if (_given.size() < 2 || _given[0] != '-') break;
            // "--name" and "-name" are one option.
            const std::string option = _given.compare(0, 2, "--") == 0 ? _given.substr(1) : _given;
            // Help stops the reading at once: later arguments, even wrong ones, go unchecked, and
            // parseCommandLine then needs no program.
            if (option == "-h" || option == "-help") {
                options.help = true;
                break;
            }
            bool known = false;
            // Switches are tried first, and only an unknown one goes on to the valued options;
            // readSwitch always returns true, so a false here comes from a valued option with a
            // missing or bad value.
            if (!readSwitch(option, options, known) || (!known && !readValued(option, options, known))) return false;
            // Neither reader knew the name; the message quotes the option as given, dashes
            // included.
            if (!known) return fail("unknown option " + _given);
        }
        next = _i;
        return true;
    }

private:
    bool fail(const std::string& text) {
        _error = text;
        return false;
    }
    bool value(std::string& out) {
        // Fails when the option is the last argument; on success _i moves onto the value.
        if (_i + 1 >= _arguments.size()) return fail(_given + " needs a value");
        out = _arguments[++_i];
        return true;
    }
    bool number(uint32_t low, uint32_t high, uint32_t& out) {
        std::string text;
        if (!value(text)) return false;
        if (parseNumber(text, low, high, out)) return true;
        // For example, '-timeout abc' gives "-timeout takes a number from 0 to 31536000, not
        // 'abc'".
        return fail(_given + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
                    text + "'");
    }
    // The options without a value.
    bool readSwitch(const std::string& option, Options& options, bool& known) {
        // known starts true and is reset only in the final else, so this one flag tells readAll
        // whether the name matched.
        known = true;
        if (option == "-wrap")
            options.trace.setWrapBuffer(1);
        else if (option == "-notime")
            options.trace.setTimestampEvents(0);
        else if (option == "-files")
            options.trace.setTraceFileAccessFunctions(1);
        else if (option == "-paragraphs")
            options.trace.setTraceCobolParagraphs(1);
        else if (option == "-off")
            options.off = true;
        else if (option == "-new-console")
            options.newConsole = true;
        else if (option == "-force")
            options.force = true;
        else
            known = false;
        // Never fails: a switch has no value that could be wrong.
        return true;
    }
    // The options with a value (the next argument).
    bool readValued(const std::string& option, Options& options, bool& known) {
        known = true;
        uint32_t n = 0;
        // An empty -o value is accepted here; traceFileName then falls back to the program's name
        // with .trc.
        if (option == "-o") return value(options.traceFile);
        if (option == "-segments") {
            // -segments, -threads and -depth write into options.trace only once the number is in
            // range; a bad value leaves the default in place, and reading stops.
            if (!number(tgTraceOptions::kMinNumberOfBufferSegments, tgTraceOptions::kMaxNumberOfBufferSegments, n))
                return false;
            options.trace.setNumberOfBufferSegments(n);
        } else if (option == "-threads") {
            if (!number(1, tgMaxCallDepthTable::kMaxAllowedThreadNumber, n)) return false;
            options.trace.maxCallDepthTable().setMaxThreadNumber(n);
        } else if (option == "-depth") {
            if (!number(0, tgMaxCallDepthTable::kMaxAllowedCallDepth, n)) return false;
            options.trace.maxCallDepthTable().setDefaultMaxCallDepth(n);
        } else if (option == "-disable" || option == "-enable" || option == "-trigger") {
            std::string name;
            if (!value(name)) return false;
            (option == "-disable"  ? options.disable
             : option == "-enable" ? options.enable
                                   : options.trigger)
                .insert(name);
        } else if (option == "-timeout") {
            // The limit is at most a year in seconds, 24 * 3600 * 365 = 31536000; 0 is accepted.
            return number(0, 24 * 3600 * 365, options.timeLimit);
        } else if (option == "-summary") {
            return readSummaries(options);
        } else {
            known = false;
        }
        return true;
    }
    bool readSummaries(Options& options) {
        std::string kinds;
        if (!value(kinds)) return false;
        if (parseSummaries(kinds, options.summaries)) return true;
        // A bad list may leave the kinds read before it in options.summaries, but parsing then
        // fails, and main only prints the error.
        return fail(_given + " takes function, class or module, comma-separated, or none, not '" + kinds + "'");
    }

    const std::vector<std::string>& _arguments;
    std::string& _error;
    // The argument at hand; once readAll is done it is the first argument past the options.
    size_t _i = 0;
    std::string _given;  // the option as given
};

}  // namespace

// Options are reset first, so everything not given keeps the defaults of Options(); on failure,
// error holds the reason.
bool parseCommandLine(const std::vector<std::string>& arguments, Options& options, std::string& error) {
    options = Options();
    size_t i = 0;
    if (!OptionReader(arguments, error).readAll(options, i)) return false;
    // With help, no program is required.
    if (options.help) return true;
    if (i >= arguments.size()) {
        error = "no program to trace";
        return false;
    }
    // The first argument after the options is the program; the rest are handed to it unparsed,
    // options included.
    options.program = arguments[i];
    options.arguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
    return true;
}

}  // namespace kxtrace
