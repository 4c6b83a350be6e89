// The kxexport program.
#include <iostream>
#include <string>
#include <vector>

#include "kxexport.hpp"
#include "kxprogress.hpp"
#include "platform/standard_output.hpp"

int main(int argc, char** argv) {
    platform::CheckedStandardOutput output;
    std::vector<std::string> arguments(argv, argv + argc);
    const int status = kxexport::run(arguments, std::cout, std::cerr, kxProgress::shouldShow());
    return output.end(status, "kxexport", std::cerr);
}
