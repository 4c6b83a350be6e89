#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

// The reads of borrowFileHandle (read_only_file.cpp): a file descriptor
// stored in the pointer, read with pread.
int readFileHandle(void* handle, uint32_t offset, void* buffer, uint32_t length) {
    if (length > 0x7FFFFFFFu) return -1;
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    size_t done = 0;
    while (done < length) {
        ssize_t n = pread(fd, static_cast<char*>(buffer) + done, length - done, static_cast<off_t>(offset) + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

}  // namespace platform
