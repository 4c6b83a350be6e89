// Fuzz targets whose code opens its input by name.
//
// The input is held in memory under a name (MemoryInputFile): the model's
// binary file streams and the reader library's modules read it in place, so
// no file is written and no stream buffer filled per input.  Names for
// inputs held in memory (heldFileName) lie below /dev/null, which is no
// folder: a file that an input names beside itself (a separate debug file)
// is never found on the disk.  A target that writes files of its own (the
// append tool's output) names them after a scratch file of this process.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>

#include "platform/memory_files.hpp"

namespace fuzzsupport {

// A scratch file's name: stem, process id and extension (in /dev/shm when
// it is writable).
inline std::string scratchFileName(const std::string& stem, const std::string& extension) {
    const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return dir + "/" + stem + "_" + std::to_string(getpid()) + extension;
}

// A name for an input held in memory, in no folder of the disk.
inline std::string heldFileName(const std::string& file) { return "/dev/null/" + file; }

// Holds bytes under a name for the lifetime of the object: a stream or a
// module that opens the name for reading reads them.  Any other name goes
// to the disk.
class MemoryInputFile : public platform::MemoryFiles {
public:
    MemoryInputFile(const std::string& name, std::span<const uint8_t> bytes)
        : _name(name), _bytes(bytes), _previous(platform::setMemoryFiles(this)) {}
    ~MemoryInputFile() override { platform::setMemoryFiles(_previous); }
    MemoryInputFile(const MemoryInputFile&) = delete;
    MemoryInputFile& operator=(const MemoryInputFile&) = delete;

    const std::string& name() const { return _name; }

    bool find(const std::string& name, std::span<const uint8_t>& bytes) const override {
        if (name != _name) return false;
        bytes = _bytes;
        return true;
    }

private:
    std::string _name;
    std::span<const uint8_t> _bytes;
    platform::MemoryFiles* _previous;
};

}  // namespace fuzzsupport
