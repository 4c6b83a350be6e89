// Named shared memory of POSIX systems: shm_open objects created with
// O_EXCL.  Like a Windows mapping, the name disappears when its creator
// closes the handle (the creator unlinks it); mapped views stay valid.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/shared_memory.hpp"

namespace platform {
namespace {

// What a handle stands for: the object's descriptor, its shm name, and whether this process
// created it and so must unlink it on close.
struct HeldBlock {
    int fd;
    std::string objectName;
    bool creator;
};

class PosixSharedMemory : public NamedSharedMemory {
public:
    // O_EXCL makes creation fail with EEXIST when the name exists, which nameIsTaken recognises.
    // If sizing fails, the new object is unlinked so that no empty object remains. On any failure
    // the handle stays 0.
    bool create(const std::string& name, uint32_t size, SharedMemoryHandle& handle, uint32_t& systemError) override {
        handle = 0;
        const std::string objectName = objectNameOf(name);
        const int fd = shm_open(objectName.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        if (fd < 0) return failed(systemError);
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            const int error = errno;
            ::close(fd);
            shm_unlink(objectName.c_str());
            systemError = static_cast<uint32_t>(error);
            return false;
        }
        handle = hold(HeldBlock{fd, objectName, true});
        return true;
    }

    bool nameIsTaken(uint32_t systemError) const override { return systemError == EEXIST; }

    // Opens an object that already exists; this side can map it but never unlinks it.
    bool open(const std::string& name, SharedMemoryHandle& handle, uint32_t& systemError) override {
        handle = 0;
        const std::string objectName = objectNameOf(name);
        const int fd = shm_open(objectName.c_str(), O_RDWR, 0);
        if (fd < 0) return failed(systemError);
        handle = hold(HeldBlock{fd, objectName, false});
        return true;
    }

    // The whole object is mapped at its current size, read through fstat. An unknown handle gives
    // EBADF and a zero-size object gives EINVAL. Each view is recorded with its length because
    // unmap needs that length.
    bool map(SharedMemoryHandle handle, void*& address, size_t& size, uint32_t& systemError) override {
        address = nullptr;
        size = 0;
        auto held = _held.find(handle);
        if (held == _held.end()) {
            systemError = EBADF;
            return false;
        }
        struct stat info {};
        if (fstat(held->second.fd, &info) != 0) return failed(systemError);
        const size_t length = static_cast<size_t>(info.st_size);
        if (length == 0) {
            systemError = EINVAL;
            return false;
        }
        void* view = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, held->second.fd, 0);
        if (view == MAP_FAILED) return failed(systemError);
        _views[view] = length;
        address = view;
        size = length;
        return true;
    }

    // Only addresses returned by map are accepted, since munmap needs the length recorded there.
    bool unmap(void* address, uint32_t& systemError) override {
        auto view = _views.find(address);
        if (view == _views.end()) {
            systemError = EINVAL;
            return false;
        }
        if (munmap(address, view->second) != 0) return failed(systemError);
        _views.erase(view);
        return true;
    }

    // The handle is forgotten even when unlinking or closing fails. Both steps are still tried,
    // and the later error is the one reported. Views already mapped stay valid.
    bool close(SharedMemoryHandle handle, uint32_t& systemError) override {
        auto held = _held.find(handle);
        if (held == _held.end()) {
            systemError = EBADF;
            return false;
        }
        const HeldBlock block = held->second;
        _held.erase(held);
        bool good = true;
        if (block.creator && shm_unlink(block.objectName.c_str()) != 0) good = failed(systemError);
        if (::close(block.fd) != 0) good = failed(systemError);
        return good;
    }

private:
    // "/" and the name, with any further "/" replaced.
    static std::string objectNameOf(const std::string& name) {
        // For example, "a/b" becomes "/a_b": one leading slash and none after it, which is the
        // form shm_open accepts portably.
        std::string objectName = "/" + name;
        for (size_t i = 1; i < objectName.size(); ++i)
            if (objectName[i] == '/') objectName[i] = '_';
        return objectName;
    }
    static bool failed(uint32_t& systemError) {
        systemError = static_cast<uint32_t>(errno);
        return false;
    }
    // Handles count up from 1, so 0 never names a block; failed calls leave 0 behind.
    SharedMemoryHandle hold(const HeldBlock& block) {
        const SharedMemoryHandle handle = ++_lastHandle;
        _held[handle] = block;
        return handle;
    }

    SharedMemoryHandle _lastHandle = 0;
    std::map<SharedMemoryHandle, HeldBlock> _held;
    std::map<void*, size_t> _views;
};

}  // namespace

NamedSharedMemory& realNamedSharedMemory() {
    static PosixSharedMemory memory;
    return memory;
}

}  // namespace platform
