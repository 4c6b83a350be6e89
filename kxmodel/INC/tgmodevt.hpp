// What the loaded program needs of a module load or unload: the module's
// fully qualified name, its base address in the traced process and the
// handle of its image file.  The trace monitor builds these from its debug
// events; tests build them directly.
#pragma once

#include <cstdint>
#include <string>

#include "tgaddr.hpp"

// The image file's handle from a load event (a Win32 HANDLE, elsewhere a
// file descriptor stored in the pointer); null when there is none.
using TModuleHandle = void*;

class tgModuleLoadEventBase {
public:
    tgModuleLoadEventBase(const std::string& moduleName, tgAddress moduleAddress, TModuleHandle moduleHandle = nullptr)
        : _moduleName(moduleName), _moduleAddress(moduleAddress), _moduleHandle(moduleHandle) {}
    virtual ~tgModuleLoadEventBase();

    const std::string& moduleName() const { return _moduleName; }
    tgAddress moduleAddress() const { return _moduleAddress; }
    TModuleHandle moduleHandle() const { return _moduleHandle; }

private:
    std::string _moduleName;
    tgAddress _moduleAddress;
    TModuleHandle _moduleHandle;
};

class tgModuleUnloadEvent {
public:
    explicit tgModuleUnloadEvent(tgAddress moduleAddress) : _moduleAddress(moduleAddress) {}
    virtual ~tgModuleUnloadEvent();

    tgAddress moduleAddress() const { return _moduleAddress; }

private:
    tgAddress _moduleAddress;
};

// Closes the image-file handles that load events hand over.  The default
// closes them through the platform; tests count the calls.
class tgModuleHandleCloser {
public:
    virtual ~tgModuleHandleCloser();
    // False with the system's error number when the handle cannot be closed.
    virtual bool close(TModuleHandle handle, uint32_t& systemError) const;

    static const tgModuleHandleCloser& platformCloser();
};
