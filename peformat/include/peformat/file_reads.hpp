// The reads of the header walk from an open file (platform::ReadOnlyFile,
// whose offsets are 32-bit: bytes beyond 4 GiB are not there).
#pragma once

#include <cstdint>
#include <vector>

#include "peformat/pe_headers.hpp"
#include "platform/read_only_file.hpp"

namespace peformat {

inline ReadAt readFromFile(platform::ReadOnlyFile& file) {
    return [&file](uint64_t offset, uint32_t length, std::vector<uint8_t>& out) {
        out.resize(offset + length <= 0xFFFFFFFFu ? length : 0);
        const platform::FileRead done =
            out.empty() ? platform::FileRead{} : file.read(static_cast<uint32_t>(offset), out.data(), length);
        out.resize(done.failed ? 0 : done.count);
    };
}

}  // namespace peformat
