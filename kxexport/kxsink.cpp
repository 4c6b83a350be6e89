// The buffered writer in front of a sink.
#include "kxsink.hpp"

#include <algorithm>

namespace kxexport {

// Hands the buffered bytes on and makes room: makeRoom grows the buffer, copying its bytes, while
// the result fits the block, and otherwise flushes first.
void Writer::flush() {
    if (_used > 0) _sink.write(_buffer.get(), _used);
    _used = 0;
}

void Writer::makeRoom(size_t n) {
    if (_size < _block && _used + n <= _block) {
        // Size 4096, used 4000, n 200: max(8192, 4200) is 8192, below the 64 KiB block.
        const size_t size = std::min(_block, std::max(_size * 2, _used + n));
        std::unique_ptr<char[]> larger(new char[size]);
        std::copy_n(_buffer.get(), _used, larger.get());
        _buffer = std::move(larger);
        _size = size;
        return;
    }
    flush();
    if (_size < n) {
        // After the flush nothing is used, so nothing is copied.
        _buffer.reset(new char[n]);
        _size = n;
    }
}

}  // namespace kxexport
