// The kxexport program.
#include <iostream>
#include <string>
#include <vector>

#include "kxexport.hpp"
#include "kxprogress.hpp"
#include "crashstatus.hpp"

int main(int argc, char** argv) {
    kxtools::endCrashesApart("kxexport");
    std::vector<std::string> arguments(argv, argv + argc);
    const int status = kxexport::run(arguments, std::cout, std::cerr, kxProgress::shouldShow());
    std::cout.flush();
    std::cerr.flush();
    return status;
}
