// The kxreport program.
#include <iostream>
#include <string>
#include <vector>

#include "crashstatus.hpp"
#include "kxreport.hpp"
#include "table.hpp"
#include "platform/standard_output.hpp"
#include "platform/terminal.hpp"

int main(int argc, char** argv) {
    // The bytes of the output as they are written, on every system.
    platform::rawStandardOutput();
    platform::CheckedStandardOutput output;
    std::vector<std::string> arguments(argv, argv + argc);
    kxtools::endCrashesApart("kxreport");
    const int status = kxreport::run(arguments, std::cout, std::cerr, kxtools::terminalWidth());
    return output.end(status, "kxreport", std::cerr);
}
