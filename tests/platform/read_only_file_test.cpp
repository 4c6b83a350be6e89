// Files the readers read: every form (held in memory, a stream, a borrowed
// handle) answers a read alike, and every form that can have a read error
// reports it as a failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/read_only_file.hpp"
#include "testsupport/platform_doubles.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

using platform::FileRead;
using platform::ReadOnlyFile;
using namespace testsupport;

namespace {

// A handle of the system, opened here for reading and closed at the end: a
// Win32 file HANDLE or a POSIX file descriptor, as borrowFileHandle takes it.
class SystemHandle {
public:
#ifdef _WIN32
    // flags: FILE_FLAG_BACKUP_SEMANTICS opens a folder.
    explicit SystemHandle(const std::string& path, DWORD access = GENERIC_READ, DWORD flags = 0)
        : _handle(CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                              nullptr)) {}
    ~SystemHandle() {
        if (valid()) CloseHandle(_handle);
    }
    bool valid() const { return _handle != INVALID_HANDLE_VALUE; }
    void* get() const { return _handle; }

private:
    HANDLE _handle;
#else
    explicit SystemHandle(const std::string& path) : _fd(open(path.c_str(), O_RDONLY)) {}
    ~SystemHandle() {
        if (valid()) close(_fd);
    }
    bool valid() const { return _fd >= 0; }
    void* get() const { return reinterpret_cast<void*>(static_cast<intptr_t>(_fd)); }

private:
    int _fd;
#endif

public:
    SystemHandle(const SystemHandle&) = delete;
    SystemHandle& operator=(const SystemHandle&) = delete;
};

std::string text(const char* buffer, const FileRead& read) { return std::string(buffer, read.count); }

}  // namespace

// The same reads of the same ten bytes through each form: whole, in part,
// short at the end, at and past the end (and past 2 GiB), none at all.
// Each read starts afresh after the one before it.
TEST(ReadOnlyFile, EveryFormReadsAlike) {
    TempDir dir("read-only-file-forms");
    const std::string bytes = "0123456789";
    const std::string path = dir.file("ten.bin");
    writeFile(path, bytes);
    FakeMemoryFiles memory;
    memory.files[dir.file("held.bin")] = bytes;
    ScopedMemoryFiles holding(memory);
    SystemHandle handle(path);
    ASSERT_TRUE(handle.valid());

    struct Form {
        const char* name;
        std::unique_ptr<ReadOnlyFile> file;
    } forms[] = {{"held in memory", platform::openReadOnlyFile(dir.file("held.bin"))},
                 {"stream", platform::openReadOnlyFile(path)},
                 {"borrowed handle", platform::borrowFileHandle(handle.get())}};
    const struct Case {
        uint32_t offset, length;
        const char* expected;
    } cases[] = {{0, 10, "0123456789"}, {4, 3, "456"},         {7, 10, "789"}, {10, 4, ""}, {200, 4, ""}, {3, 0, ""},
                 {0x80000000u, 4, ""},  {0xFFFFFFF0u, 16, ""}, {9, 1, "9"}};
    for (Form& form : forms) {
        SCOPED_TRACE(form.name);
        ASSERT_NE(form.file, nullptr);
        for (const Case& c : cases) {
            char buffer[16] = {};
            const FileRead read = form.file->read(c.offset, buffer, c.length);
            EXPECT_FALSE(read.failed) << c.offset;
            EXPECT_EQ(text(buffer, read), c.expected) << c.offset;
            EXPECT_EQ(read.complete(c.length), std::string(c.expected).size() == c.length) << c.offset;
        }
    }
}

// A read error: failed, with nothing counted, and again on the next read.
// A folder opens as a file and fails to read: on Linux by name as a stream
// and as a descriptor (EISDIR); on Windows as a handle opened with backup
// semantics (ERROR_INVALID_FUNCTION), bare and under a stream.  A handle that
// is no handle cannot even be positioned.  A file held in memory has no read
// error: reads past its end give nothing (above).
TEST(ReadOnlyFile, EveryFormReportsAReadError) {
    TempDir dir("read-only-file-errors");
    // Not empty, so that the folder has a length to read on every file system.
    writeFile(dir.file("inside.txt"), "x");
    struct Form {
        const char* name;
        std::unique_ptr<ReadOnlyFile> file;
    } forms[3];
#ifdef _WIN32
    SystemHandle folder(dir.path(), GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS);
    // A stream over a second handle of the folder (the stream closes it).
    HANDLE streamed = CreateFileA(dir.path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(streamed, INVALID_HANDLE_VALUE);
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(streamed), _O_RDONLY | _O_BINARY);
    ASSERT_GE(descriptor, 0);
    std::FILE* stream = _fdopen(descriptor, "rb");
    ASSERT_NE(stream, nullptr);
    forms[0] = {"stream of a folder", platform::adoptReadOnlyFile(stream)};
    forms[2] = {"null handle", platform::borrowFileHandle(nullptr)};
#else
    SystemHandle folder(dir.path());
    forms[0] = {"stream of a folder", platform::openReadOnlyFile(dir.path())};
    forms[2] = {"closed descriptor", platform::borrowFileHandle(reinterpret_cast<void*>(intptr_t{-1}))};
#endif
    ASSERT_TRUE(folder.valid());
    forms[1] = {"handle of a folder", platform::borrowFileHandle(folder.get())};
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        ASSERT_NE(form.file, nullptr);
        for (int attempt = 0; attempt < 2; ++attempt) {
            char buffer[16];
            const FileRead read = form.file->read(0, buffer, sizeof buffer);
            EXPECT_TRUE(read.failed) << attempt;
            EXPECT_EQ(read.count, 0u) << attempt;
            EXPECT_FALSE(read.complete(sizeof buffer)) << attempt;
        }
    }
}
