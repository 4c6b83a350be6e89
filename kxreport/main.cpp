// The kxreport program.
#include <iostream>
#include <string>
#include <vector>

#include "kxreport.hpp"
#include "table.hpp"
#include "crashstatus.hpp"

int main(int argc, char** argv) {
    kxtools::endCrashesApart("kxreport");
    std::vector<std::string> arguments(argv, argv + argc);
    const int status = kxreport::run(arguments, std::cout, std::cerr, kxtools::terminalWidth());
    std::cout.flush();
    std::cerr.flush();
    return status;
}
