#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/read_only_file.hpp"

namespace platform {

// The reads of borrowFileHandle (read_only_file.cpp): a file descriptor
// stored in the pointer, read with pread until the length has arrived, the
// file ends or a read fails.
FileRead readFileHandle(void* handle, uint32_t offset, void* buffer, uint32_t length) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    FileRead done;
    while (done.count < length) {
        ssize_t n = pread(fd, static_cast<char*>(buffer) + done.count, length - done.count,
                          static_cast<off_t>(offset) + done.count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            done.failed = true;
            break;
        }
        if (n == 0) break;
        done.count += static_cast<uint32_t>(n);
    }
    return done;
}

}  // namespace platform
