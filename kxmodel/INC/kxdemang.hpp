// The trace generator's one entry into the demangler library: a link
// symbol's mangled name made readable.
#pragma once

#include <string>

class kxDemangler {
public:
    kxDemangler() = delete;

    // The demangled text of a mangled name (functions and data only), or the
    // name itself when the demangler does not recognise it.  The demangler's
    // name object is released before the call returns.
    static std::string demangledName(const std::string& name);
};
