// The kxexport program.
#include <iostream>
#include <string>
#include <vector>

#include "crashstatus.hpp"
#include "kxexport.hpp"
#include "kxprogress.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    kxtools::endCrashesApart("kxexport");
    const int status = kxexport::run(arguments, std::cout, std::cerr, kxProgress::shouldShow());
    std::cout.flush();
    std::cerr.flush();
    return status;
}
