// The kxtrace program.
#include <iostream>
#include <string>
#include <vector>

#include "kxtrace.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = kxtrace::main(arguments);
    std::cout.flush();
    std::cerr.flush();
    return status;
}
