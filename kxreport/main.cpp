// The kxreport program.
#include <iostream>
#include <string>
#include <vector>

#include "crashstatus.hpp"
#include "kxreport.hpp"
#include "table.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    kxtools::endCrashesApart("kxreport");
    const int status = kxreport::run(arguments, std::cout, std::cerr, kxtools::terminalWidth());
    std::cout.flush();
    std::cerr.flush();
    return status;
}
