// Running the host's independent parsers (objdump, winedump) from a native test.
#pragma once

#ifndef _WIN32
#include <cstdio>
#include <string>

// The standard output of a shell command.
inline std::string runTool(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

inline bool haveTool(const char* tool) { return !runTool(std::string("command -v ") + tool).empty(); }
#endif
