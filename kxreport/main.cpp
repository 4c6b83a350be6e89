// The kxreport program.
#include <iostream>
#include <string>
#include <vector>

#include "kxreport.hpp"
#include "table.hpp"
#include "platform/standard_output.hpp"

int main(int argc, char** argv) {
    platform::CheckedStandardOutput output;
    std::vector<std::string> arguments(argv, argv + argc);
    const int status = kxreport::run(arguments, std::cout, std::cerr, kxtools::terminalWidth());
    return output.end(status, "kxreport", std::cerr);
}
