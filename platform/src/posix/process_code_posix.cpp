// No Windows processes to patch on POSIX systems.
#include <cerrno>

#include "platform/process_code.hpp"

namespace platform {

bool writeProcessCode(void*, uint32_t, const void*, size_t, uint32_t& systemError) {
    systemError = ENOSYS;
    return false;
}

}  // namespace platform
