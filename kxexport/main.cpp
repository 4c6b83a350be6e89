// The kxexport program.
#include <iostream>
#include <string>
#include <vector>

#include "crashstatus.hpp"
#include "kxexport.hpp"
#include "kxprogress.hpp"
#include "platform/standard_output.hpp"
#include "platform/terminal.hpp"
#include "table.hpp"

int main(int argc, char** argv) {
    // The bytes of the output as they are written, on every system.
    platform::rawStandardOutput();
    platform::CheckedStandardOutput output;
    std::vector<std::string> arguments(argv, argv + argc);
    kxtools::endCrashesApart("kxexport");
    const int status =
        kxexport::run(arguments, std::cout, std::cerr, kxProgress::shouldShow(), kxtools::terminalWidth());
    return output.end(status, "kxexport", std::cerr);
}
