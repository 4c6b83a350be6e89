// Named shared memory of the trace generator.
#include "tgshmem.hpp"

#include <cstring>

#include "kxdebug.hpp"
#include "platform/exception.hpp"

namespace {

// Forwards to kxDebug::handleUnexpectedResult with this file's name; the caller's function name,
// line and flag pass through unchanged.
void reportFailure(const char* theCondition, uint32_t theSystemError, const char* theCallingFunction, uint32_t theLine,
                   bool theReturnFlag) {
    kxDebug::handleUnexpectedResult(theCondition, theSystemError, theCallingFunction, __FILE__, theLine, theReturnFlag);
}

}  // namespace

tgNamedSharedMemory::~tgNamedSharedMemory() = default;

void tgNamedSharedMemory::mapView(const char* theCallingFunction) {
    uint32_t error = 0;
    void* view = nullptr;
    size_t viewSize = 0;
    // On a failed map the handle is closed and reset before the failure is reported, so no handle
    // is left open; the result of that close is ignored.
    if (!platform::namedSharedMemory().map(_fileMappingHandle, view, viewSize, error)) {
        uint32_t ignored = 0;
        platform::namedSharedMemory().close(_fileMappingHandle, ignored);
        _fileMappingHandle = 0;
        reportFailure("_address != 0", error, theCallingFunction, __LINE__, false);
    }
    // _size is the size of the whole mapped view as reported by the platform, which allocate then
    // narrows.
    _address = view;
    _size = viewSize;
}

void tgNamedSharedMemory::unmapAndClose(const char* theCallingFunction) {
    uint32_t error = 0;
    // Each step is guarded and resets its field even when the platform call fails, so a second
    // call does nothing; the view is unmapped before its handle is closed.
    if (_address != nullptr) {
        if (!platform::namedSharedMemory().unmap(_address, error))
            reportFailure("result", error, theCallingFunction, __LINE__, true);
        _address = nullptr;
    }
    if (_fileMappingHandle != 0) {
        if (!platform::namedSharedMemory().close(_fileMappingHandle, error))
            reportFailure("result", error, theCallingFunction, __LINE__, true);
        _fileMappingHandle = 0;
    }
}

void* tgNamedSharedMemoryAllocator::allocate(const std::string& theName, uint32_t theSize) {
    KX_ASSERT_STATE(_address == NULL);
    uint32_t error = 0;
    if (!platform::namedSharedMemory().create(theName, theSize, _fileMappingHandle, error)) {
        // A name already in use throws a recoverable tgSharedMemoryInUse instead of going to
        // reportFailure.
        if (platform::namedSharedMemory().nameIsTaken(error))
            KX_THROW(tgSharedMemoryInUse(theName, error, IException::recoverable));
        reportFailure("_fileMappingHandle != 0 && lastError == 0L", error, __PRETTY_FUNCTION__, __LINE__, false);
    }
    mapView(__PRETTY_FUNCTION__);
    KX_ASSERT_STATE(_size >= theSize);
    // The view may be larger than requested; only the requested bytes are zeroed, and _size is set
    // back to the requested size.
    std::memset(_address, 0, theSize);
    _size = theSize;
    return _address;
}

void tgNamedSharedMemoryAllocator::freeMem() { unmapAndClose(__PRETTY_FUNCTION__); }

void tgNamedSharedMemoryUser::get(const std::string& theName) {
    KX_ASSERT_STATE(_address == NULL);
    uint32_t error = 0;
    // Opens an existing mapping by name rather than creating one, so _size stays the view size
    // reported by mapView.
    if (!platform::namedSharedMemory().open(theName, _fileMappingHandle, error))
        reportFailure("_fileMappingHandle != 0", error, __PRETTY_FUNCTION__, __LINE__, false);
    mapView(__PRETTY_FUNCTION__);
}

void tgNamedSharedMemoryUser::release() { unmapAndClose(__PRETTY_FUNCTION__); }
