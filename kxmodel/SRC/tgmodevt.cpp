// Module load and unload events and the closing of image-file handles.
#include "tgmodevt.hpp"

#include "platform/process_memory.hpp"

tgModuleLoadEventBase::~tgModuleLoadEventBase() = default;

tgModuleUnloadEvent::~tgModuleUnloadEvent() = default;

tgModuleHandleCloser::~tgModuleHandleCloser() = default;

bool tgModuleHandleCloser::close(TModuleHandle handle, uint32_t& systemError) const {
    return platform::closeFileHandle(handle, systemError);
}

const tgModuleHandleCloser& tgModuleHandleCloser::platformCloser() {
    static const tgModuleHandleCloser closer;
    return closer;
}
