// The kxexport program.
#include <iostream>
#include <string>
#include <vector>

#include "kxexport.hpp"
#include "kxprogress.hpp"
#include "platform/terminal.hpp"

int main(int argc, char** argv) {
    // The bytes of the output as they are written, on every system.
    platform::rawStandardOutput();
    std::vector<std::string> arguments(argv, argv + argc);
    const int status = kxexport::run(arguments, std::cout, std::cerr, kxProgress::shouldShow());
    std::cout.flush();
    std::cerr.flush();
    return status;
}
