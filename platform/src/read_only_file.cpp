// Files the readers read: the bytes held in memory under a name, a C
// library stream, or a file handle that someone else opened.
#include "platform/read_only_file.hpp"

#include <sys/stat.h>

#include <cstring>
#include <span>

#include "platform/files.hpp"
#include "platform/memory_files.hpp"

namespace platform {

// Positioned reads through a file handle, one per platform (src/win32,
// src/posix), as ReadOnlyFile::read answers them.
FileRead readFileHandle(void* handle, uint32_t offset, void* buffer, uint32_t length);

bool ReadOnlyFile::length(uint64_t&) { return false; }
bool ReadOnlyFile::modificationTime(int64_t&) { return false; }

namespace {

// Bytes that memoryFiles() holds: read in place.
class HeldFile : public ReadOnlyFile {
public:
    explicit HeldFile(std::span<const uint8_t> bytes) : _bytes(bytes) {}
    FileRead read(uint32_t offset, void* buffer, uint32_t length) override {
        if (offset >= _bytes.size()) return {};
        size_t n = _bytes.size() - offset;
        if (n > length) n = length;
        if (n != 0) std::memcpy(buffer, _bytes.data() + offset, n);
        return {static_cast<uint32_t>(n), false};
    }
    bool length(uint64_t& bytes) override {
        bytes = _bytes.size();
        return true;
    }

private:
    std::span<const uint8_t> _bytes;
};

class StreamFile : public ReadOnlyFile {
public:
    explicit StreamFile(std::FILE* stream) : _stream(stream) {}
    ~StreamFile() override { std::fclose(_stream); }
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    FileRead read(uint32_t offset, void* buffer, uint32_t length) override {
        if (seekFile(_stream, offset, SEEK_SET) != 0) return {0, true};
        const FileRead done{static_cast<uint32_t>(std::fread(buffer, 1, length, _stream)), std::ferror(_stream) != 0};
        // The stream's error and end flags are this read's alone.
        std::clearerr(_stream);
        return done;
    }
    bool length(uint64_t& bytes) override { return fileLength(_stream, bytes); }
    bool modificationTime(int64_t& seconds) override {
        struct stat status {};
        if (fstat(fileno(_stream), &status) != 0) return false;
        seconds = static_cast<int64_t>(status.st_mtime);
        return true;
    }

private:
    std::FILE* _stream;
};

class BorrowedHandle : public ReadOnlyFile {
public:
    explicit BorrowedHandle(void* handle) : _handle(handle) {}
    FileRead read(uint32_t offset, void* buffer, uint32_t length) override {
        return readFileHandle(_handle, offset, buffer, length);
    }

private:
    void* _handle;
};

}  // namespace

std::unique_ptr<ReadOnlyFile> openReadOnlyFile(const std::string& name) {
    std::span<const uint8_t> held;
    if (memoryFiles().find(name, held)) return std::make_unique<HeldFile>(held);
    std::FILE* stream = std::fopen(name.c_str(), "rb");
    if (!stream) return nullptr;
    return std::make_unique<StreamFile>(stream);
}

std::unique_ptr<ReadOnlyFile> adoptReadOnlyFile(std::FILE* stream) { return std::make_unique<StreamFile>(stream); }

std::unique_ptr<ReadOnlyFile> borrowFileHandle(void* handle) { return std::make_unique<BorrowedHandle>(handle); }

}  // namespace platform
