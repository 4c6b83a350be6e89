// The gzip stream of the timeline, through zlib.
#include "kxgzip.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <zlib.h>

namespace kxexport {

namespace {
constexpr size_t kChunk = size_t{64} << 10;
// 15: the largest window; +16: the gzip wrapper, not zlib's own.
constexpr int kGzipWindowBits = 15 + 16;
}  // namespace

struct GzipSink::State {
    z_stream stream{};
    unsigned char out[kChunk];
    bool finished = false;
};

GzipSink::GzipSink(Sink& theNext) : _next(theNext), _state(std::make_unique<State>()) {
    // Level 6, zlib's default: most of level 9's gain at a fraction of its time.
    if (deflateInit2(&_state->stream, 6, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zlib cannot start a gzip stream");
    }
}

GzipSink::~GzipSink() { deflateEnd(&_state->stream); }

void GzipSink::write(const char* bytes, size_t n) {
    z_stream& s = _state->stream;
    while (n > 0) {
        // avail_in is 32 bits wide.
        const size_t piece = std::min<size_t>(n, size_t{1} << 30);
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
        s.avail_in = static_cast<uInt>(piece);
        deflateSome(false);
        bytes += piece;
        n -= piece;
    }
}

void GzipSink::finish() {
    if (_state->finished) return;
    _state->stream.next_in = nullptr;
    _state->stream.avail_in = 0;
    deflateSome(true);
    _state->finished = true;
}

void GzipSink::deflateSome(bool finishing) {
    z_stream& s = _state->stream;
    for (;;) {
        s.next_out = _state->out;
        s.avail_out = static_cast<uInt>(kChunk);
        const int status = deflate(&s, finishing ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) throw std::runtime_error("zlib failed to compress the timeline");
        const size_t made = kChunk - s.avail_out;
        if (made > 0) _next.write(reinterpret_cast<const char*>(_state->out), made);
        if (finishing ? status == Z_STREAM_END : s.avail_out != 0) return;
    }
}

}  // namespace kxexport
