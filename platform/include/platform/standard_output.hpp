// The program's answer on standard output, checked: a tool whose output
// is lost (a full disk, a closed pipe, /dev/full) must not end as if it
// had been written.
//
//   int main(...) {
//       platform::CheckedStandardOutput output;        // std::cout checked
//       const int status = tool::run(arguments, std::cout, std::cerr);
//       return output.end(status, "tool", std::cerr);  // 1 when a write failed
//   }
//
// std::cout then writes through a buffer of its own straight to the
// system (write on POSIX, the C run time's _write on Windows, which makes
// the line ends of a text-mode standard output), never through the C
// library's stdout: the program writes nothing to that.  The buffer holds
// 64 KiB; on a terminal it is written at each line end, as the C library's
// would be.  The first failed write keeps the system's error number
// (platform::writeErrorNumber's rules) and sets the stream's badbit; what is
// written after it is dropped, so that a long answer costs no more writes
// that fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

namespace platform {

// Writes bytes to the destination: how many it took (0 to n), with the
// system's error number (0 when none) when it took fewer than n.
struct OutputWrite {
    size_t written;
    uint32_t error;
};
using OutputWriter = std::function<OutputWrite(const char* bytes, size_t n)>;

class CheckedStandardOutput {
public:
    // Puts the checked buffer under `stream` (std::cout), writing through
    // `writer` (by default to the process's standard output).
    CheckedStandardOutput();
    CheckedStandardOutput(std::ostream& stream, OutputWriter writer, bool lineByLine);
    // Writes what is held and gives the stream its own buffer back.
    ~CheckedStandardOutput();
    CheckedStandardOutput(const CheckedStandardOutput&) = delete;
    CheckedStandardOutput& operator=(const CheckedStandardOutput&) = delete;

    // Writes what is held.  The program's status: `status` when every byte
    // reached the system; else 1, after "<tool>: the standard output cannot
    // be written: <system text>." on `err`.
    int end(int status, const std::string& tool, std::ostream& err);
    // The system's error number of the first failed write; 0 while none
    // failed.
    uint32_t failure() const;

private:
    class Buffer;
    std::ostream& _stream;
    std::unique_ptr<Buffer> _buffer;
    std::streambuf* _previous;
};

}  // namespace platform
