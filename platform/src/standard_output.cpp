// The checked standard output (standard_output.hpp).
#include "platform/standard_output.hpp"

#include <algorithm>
#include <iostream>
#include <streambuf>
#include <vector>

#include "platform/files.hpp"
#include "platform/paths.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace platform {
namespace {

// Descriptor 1 is standard output both in the C runtime of Windows and under POSIX.
constexpr int kStandardOutput = 1;

// Keeps writing until all n bytes are taken, so a short write is followed by another for the rest;
// it stops at the first write that returns zero or less and reports how many bytes went out, with
// writeErrorNumber() for the reason. The errors are cleared before each write, so the number read
// after a failure belongs to that write.
OutputWrite writeToStandardOutput(const char* bytes, size_t n) {
    size_t written = 0;
    while (written < n) {
        fileServices().clearErrors();
#ifdef _WIN32
        // _write takes an unsigned count, so a large request goes in pieces of at most 1 GiB; for
        // example, 3 GiB is written as three writes.
        const unsigned piece = static_cast<unsigned>(std::min<size_t>(n - written, size_t{1} << 30));
        const int done = _write(kStandardOutput, bytes + written, piece);
#else
        const ssize_t done = ::write(kStandardOutput, bytes + written, n - written);
        // A write cut short by a signal is tried again and counts as nothing written.
        if (done < 0 && errno == EINTR) continue;
#endif
        if (done <= 0) return {written, writeErrorNumber()};
        written += static_cast<size_t>(done);
    }
    return {written, 0};
}

// Decides whether the default output is written line by line.
bool onTerminal() {
#ifdef _WIN32
    return _isatty(kStandardOutput) != 0;
#else
    return ::isatty(kStandardOutput) != 0;
#endif
}

}  // namespace

// Fully buffered: the bytes gather in the put area.  Line by line: the put
// area stays empty, so that every byte comes through overflow() or
// xsputn(), which write what is held at a line end.
class CheckedStandardOutput::Buffer : public std::streambuf {
public:
    // The full 64 KiB is reserved in both modes; only the fully buffered mode makes it the put
    // area.
    Buffer(OutputWriter writer, bool lineByLine) : _writer(std::move(writer)), _lineByLine(lineByLine) {
        _bytes.reserve(kSize);
        if (!_lineByLine) {
            _bytes.resize(kSize);
            setp(_bytes.data(), _bytes.data() + _bytes.size());
        }
    }
    uint32_t failure() const { return _failure; }
    // Writes what is held; false when a write failed (now or before).
    bool writeHeld() {
        // The held bytes are let go before the write, so after a failed write they are dropped,
        // not retried.
        const size_t n = _lineByLine ? _bytes.size() : static_cast<size_t>(pptr() - pbase());
        if (_lineByLine)
            _bytes.clear();
        else
            setp(_bytes.data(), _bytes.data() + _bytes.size());
        // Once a write has failed, nothing more is written, and every later call keeps reporting
        // that first failure.
        if (_failure == 0 && n > 0) {
            const OutputWrite result = _writer(_bytes.data(), n);
            if (result.written < n) _failure = result.error != 0 ? result.error : kUnknownFailure;
        }
        return _failure == 0;
    }

protected:
    // An end-of-file character is a request to write what is held; any other character goes
    // through xsputn() as a single byte.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return writeHeld() ? traits_type::not_eof(c) : traits_type::eof();
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* bytes, std::streamsize n) override {
        // Reporting 0 bytes taken makes the stream set its bad bit after a failure.
        if (_failure != 0) return 0;
        if (_lineByLine) {
            _bytes.insert(_bytes.end(), bytes, bytes + n);
            const bool lineEnd = traits_type::find(bytes, static_cast<size_t>(n), '\n') != nullptr;
            // In line mode, bytes are held until a newline arrives or 64 KiB gather: "abc" stays
            // held, then "x\n" writes "abcx\n" at once.
            return (!lineEnd && _bytes.size() < kSize) || writeHeld() ? n : 0;
        }
        // A full put area is written before more is copied in: 100 KiB into an empty area copies
        // 64 KiB, writes it, then holds the other 36 KiB.
        for (std::streamsize done = 0; done < n;) {
            if (pptr() == epptr() && !writeHeld()) return done;
            const std::streamsize piece = std::min<std::streamsize>(n - done, epptr() - pptr());
            traits_type::copy(pptr(), bytes + done, static_cast<size_t>(piece));
            // A piece is never larger than the 64 KiB area, so it fits the int that pbump takes.
            pbump(static_cast<int>(piece));
            done += piece;
        }
        return n;
    }
    int sync() override { return writeHeld() ? 0 : -1; }

private:
    static constexpr size_t kSize = size_t{64} << 10;
    // A write that took fewer bytes without a reason of the system's.
    static constexpr uint32_t kUnknownFailure = ~uint32_t{0};

    OutputWriter _writer;
    bool _lineByLine;
    std::vector<char> _bytes;
    uint32_t _failure = 0;
};

// The default is std::cout, written line by line when standard output is a terminal.
CheckedStandardOutput::CheckedStandardOutput()
    : CheckedStandardOutput(std::cout, writeToStandardOutput, onTerminal()) {}

CheckedStandardOutput::CheckedStandardOutput(std::ostream& stream, OutputWriter writer, bool lineByLine)
    : _stream(stream), _buffer(std::make_unique<Buffer>(std::move(writer), lineByLine)) {
    // The flush comes before the swap, so bytes already held by the stream's old buffer go out
    // first.
    _stream.flush();
    _previous = _stream.rdbuf(_buffer.get());
}

// The result is ignored here; end() is the place where a failure gets reported.
CheckedStandardOutput::~CheckedStandardOutput() {
    _buffer->writeHeld();
    _stream.rdbuf(_previous);
}

uint32_t CheckedStandardOutput::failure() const { return _buffer->failure(); }

// Gives back status when everything has been written; otherwise it writes one line to err and
// returns 1. Error 0 and the unknown-failure value both get the "only part" text.
int CheckedStandardOutput::end(int status, const std::string& tool, std::ostream& err) {
    if (_buffer->writeHeld()) return status;
    const uint32_t error = _buffer->failure();
    err << tool << ": the standard output cannot be written: "
        << (error == 0 || error == ~uint32_t{0} ? std::string("the system took only part of it")
                                                : systemErrorLine(error))
        << ".\n";
    err.flush();
    return 1;
}

}  // namespace platform
