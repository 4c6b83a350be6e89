// The kxtrace program.
#include <iostream>
#include <string>
#include <vector>

#include "kxtrace.hpp"
#include "platform/standard_output.hpp"

int main(int argc, char** argv) {
    platform::CheckedStandardOutput output;
    // Drops argv[0], the program's own name, when argc is positive; an argc of zero gives an empty
    // argument list.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = kxtrace::main(arguments);
    return output.end(status, "kxtrace", std::cerr);
}
