// Named shared memory of Windows: a committed, read-write file mapping on
// the paging file.
#include <windows.h>

#include "platform/shared_memory.hpp"

namespace platform {
namespace {

// SEC_COMMIT commits every page of the mapping when it is created rather than when a page is first
// used.
constexpr DWORD kPageReadWriteCommitted = PAGE_READWRITE | SEC_COMMIT;  // 0x08000004
constexpr DWORD kAllAccess = FILE_MAP_ALL_ACCESS;                       // 0xF001F

class Win32SharedMemory : public NamedSharedMemory {
public:
    bool create(const std::string& name, uint32_t size, SharedMemoryHandle& handle, uint32_t& systemError) override {
        handle = 0;
        // Cleared first so that any nonzero code read after the call comes from CreateFileMappingA
        // itself.
        SetLastError(0);
        HANDLE mapping =
            CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, kPageReadWriteCommitted, 0, size, name.c_str());
        const DWORD lastError = GetLastError();
        // Any nonzero code counts as a failure, even when a handle came back, so only a block this
        // call made new is kept.
        if (mapping == nullptr || lastError != 0) {
            // An existing block of that name is handed out with
            // ERROR_ALREADY_EXISTS: it is not ours to keep.
            if (mapping != nullptr) CloseHandle(mapping);
            // A null mapping that left no code is reported as ERROR_INVALID_HANDLE, so a false
            // return always carries a nonzero error.
            systemError = lastError != 0 ? lastError : ERROR_INVALID_HANDLE;
            return false;
        }
        handle = reinterpret_cast<SharedMemoryHandle>(mapping);
        return true;
    }

    // Tells a duplicate name apart from other failures of create: a second create of the same name
    // returns ERROR_ALREADY_EXISTS, which gives true here.
    bool nameIsTaken(uint32_t systemError) const override { return systemError == ERROR_ALREADY_EXISTS; }

    bool open(const std::string& name, SharedMemoryHandle& handle, uint32_t& systemError) override {
        HANDLE mapping = OpenFileMappingA(kAllAccess, FALSE, name.c_str());
        if (mapping == nullptr) {
            systemError = GetLastError();
            handle = 0;
            return false;
        }
        handle = reinterpret_cast<SharedMemoryHandle>(mapping);
        return true;
    }

    bool map(SharedMemoryHandle handle, void*& address, size_t& size, uint32_t& systemError) override {
        // A byte count of 0 maps the whole mapping from its start.
        address = MapViewOfFile(reinterpret_cast<HANDLE>(handle), kAllAccess, 0, 0, 0);
        if (address == nullptr) {
            systemError = GetLastError();
            size = 0;
            return false;
        }
        MEMORY_BASIC_INFORMATION info{};
        // VirtualQuery reports a region in whole pages, so this size can exceed the size given to
        // create; it is 0 when the query fails.
        size = VirtualQuery(address, &info, sizeof info) != 0 ? info.RegionSize : 0;
        return true;
    }

    bool unmap(void* address, uint32_t& systemError) override {
        if (!UnmapViewOfFile(address)) {
            systemError = GetLastError();
            return false;
        }
        return true;
    }

    bool close(SharedMemoryHandle handle, uint32_t& systemError) override {
        if (!CloseHandle(reinterpret_cast<HANDLE>(handle))) {
            systemError = GetLastError();
            return false;
        }
        return true;
    }
};

}  // namespace

// The object holds no state, so every caller can share this one instance.
NamedSharedMemory& realNamedSharedMemory() {
    static Win32SharedMemory memory;
    return memory;
}

}  // namespace platform
