// The qvdump program.
#include <iostream>
#include <string>
#include <vector>

#include "kxdebug.hpp"
#include "qvdump.hpp"
#include "qvlog.hpp"
#include "platform/standard_output.hpp"
#include "platform/terminal.hpp"

namespace {
// The log of the foundation chooses its destination while the program
// loads; the converter's rules are put in place before that.
struct LogSetup {
    LogSetup() { platform::setEnvironment(&environment); }
    qvdump::ConverterLogEnvironment environment{platform::environment()};
};
__attribute__((init_priority(101))) LogSetup gLogSetup;
}  // namespace

int main(int argc, char** argv) {
    // The bytes of the output as they are written, on every system.
    platform::rawStandardOutput();
    (void)kxDebug::logFile();  // nothing of the converter writes to it
    platform::CheckedStandardOutput output;
    std::vector<std::string> arguments(argv, argv + argc);
    const int status = qvdump::run(arguments, std::cout, std::cerr);
    return output.end(status, "qvdump", std::cerr);
}
