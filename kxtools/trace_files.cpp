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
#include <vector>

#include "kxbinstrm.hpp"
#include "kxtrcfil.hpp"
#include "tgexcept.hpp"

namespace kxtools {

namespace {

// Whether the bytes read as text: no NUL, no control character but tabs and
// line ends (bytes from 0x80 may be any code page's letters).
bool looksLikeText(const unsigned char* bytes, size_t n) {
    return n > 0 && std::all_of(bytes, bytes + n,
                                [](unsigned char c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; });
}

// The first bytes of the file, read as the model reads trace files (so a
// file that the model's file services hold in memory too); false when it
// does not open.
bool firstBytes(const std::string& name, std::vector<unsigned char>& bytes) {
    try {
        kxBinaryFileStream stream(name, kxFileStream::kReadOnly);
        bytes.assign(512, 0);
        stream.read(bytes.data(), static_cast<uint32_t>(bytes.size()));
        bytes.resize(stream.lastReadCount());
        return true;
    } catch (const IException&) {
        return false;
    }
}

}  // namespace

std::string traceFileRefusal(const std::string& name) {
    if (kxTraceFile::looksLikeATraceFile(name)) return "";
    const std::string quoted = "'" + name + "'";
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(name, ec);
    if (status.type() == std::filesystem::file_type::directory) return quoted + " is a folder, not a trace file";
    std::vector<unsigned char> start;
    if (!firstBytes(name, start)) {
        if (status.type() == std::filesystem::file_type::not_found)
            return "the trace file " + quoted + " does not exist";
        // Why the system refused it.
        errno = 0;
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.c_str(), "rb"), &std::fclose);
        const int cause = file ? 0 : errno;
        return "the trace file " + quoted + " cannot be read" +
               (cause != 0 ? ": " + std::string(std::strerror(cause)) : "");
    }
    if (start.empty()) return "the trace file " + quoted + " is empty";
    if (looksLikeText(start.data(), start.size())) return quoted + " is a text file, not a trace file";
    return quoted + " is not a trace file (it does not begin as one does)";
}

bool traceFileReadable(const std::string& tool, const std::string& name, std::ostream& err) {
    const std::string refusal = traceFileRefusal(name);
    if (refusal.empty()) return true;
    err << tool << ": " << refusal << ".\n";
    return false;
}

}  // namespace kxtools
