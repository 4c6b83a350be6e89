// Files held in memory under a name.  A program that already has the bytes
// of many small files in memory (a fuzz target, a test) puts them here, and
// a binary file stream or a reader's file (platform/read_only_file.hpp) that
// opens one of those names for reading reads the bytes in place instead of a
// file on disk.  The real service holds none.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform {

class MemoryFiles {
public:
    virtual ~MemoryFiles() = default;
    // The bytes held under the name, compared exactly; false when none are.
    // They must stay unchanged while a stream or file that opened them is open.
    virtual bool find(const std::string& name, std::span<const uint8_t>& bytes) const = 0;
};

// The files held in memory: none, unless a replacement is in place.
MemoryFiles& memoryFiles();
// Puts a replacement in place; nullptr restores the real service.
// Returns the previous replacement.
MemoryFiles* setMemoryFiles(MemoryFiles* replacement);

}  // namespace platform
