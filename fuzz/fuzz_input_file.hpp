// Fuzz targets whose readers open files: each input is written to a scratch
// file of this process (in /dev/shm when it is writable), reused for every run.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzzsupport {

// The scratch file's name: stem, process id and extension.
inline std::string scratchFileName(const std::string& stem, const std::string& extension) {
    const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return dir + "/" + stem + "_" + std::to_string(getpid()) + extension;
}

// Writes the input to the file; false when the file cannot be written.
inline bool writeInput(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

}  // namespace fuzzsupport
