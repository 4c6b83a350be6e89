// Why a file is no trace file, in words a user acts on.
#include "trace_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>

#include "kxtrcfil.hpp"

namespace kxtools {

namespace {

// Whether the bytes read as text: no NUL, no control character but tabs and
// line ends (bytes from 0x80 may be any code page's letters).
bool looksLikeText(const unsigned char* bytes, size_t n) {
    return n > 0 && std::all_of(bytes, bytes + n,
                                [](unsigned char c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

std::string traceFileRefusal(const std::string& name) {
    if (kxTraceFile::looksLikeATraceFile(name)) return "";
    const std::string quoted = "'" + name + "'";
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(name, ec);
    if (status.type() == std::filesystem::file_type::not_found) return "the trace file " + quoted + " does not exist";
    if (status.type() == std::filesystem::file_type::directory) return quoted + " is a folder, not a trace file";
    errno = 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.c_str(), "rb"), &std::fclose);
    if (!file) {
        const int cause = errno;
        return "the trace file " + quoted + " cannot be read" +
               (cause != 0 ? ": " + std::string(std::strerror(cause)) : "");
    }
    unsigned char start[512];
    const size_t n = std::fread(start, 1, sizeof start, file.get());
    if (n == 0) return "the trace file " + quoted + " is empty";
    if (looksLikeText(start, n)) return quoted + " is a text file, not a trace file";
    return quoted + " is not a trace file (it does not begin as one does)";
}

bool traceFileReadable(const std::string& tool, const std::string& name, std::ostream& err) {
    const std::string refusal = traceFileRefusal(name);
    if (refusal.empty()) return true;
    err << tool << ": " << refusal << ".\n";
    return false;
}

}  // namespace kxtools
