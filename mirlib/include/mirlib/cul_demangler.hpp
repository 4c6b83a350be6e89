// A name demangler that a product hands to the readers, one per language.
// The object-module readers pick the one for their unit's language (or the
// dominant one) and ask it for the readable form of a mangled name.
#pragma once

#include <string>

#include "mirlib/rdr_language.hpp"

class CUL_Demangler {
public:
    virtual ~CUL_Demangler();

    // The language whose names this demangler reads.
    virtual RDR_Language language() const = 0;
    // True for the product's dominant language: the fallback when no
    // demangler matches a unit's language.
    virtual bool is_dominant_language() const = 0;
    // The demangled name and its base name (the name without qualifiers and
    // parameters); false, outputs untouched, when the name does not demangle.
    virtual bool demangle_name(unsigned options, const std::string& mangled, std::string& demangled,
                               std::string& base) const = 0;

    bool demangle_name(const std::string& mangled, std::string& demangled, std::string& base) const {
        return demangle_name(0, mangled, demangled, base);
    }

    // The three forms of a name as it stands in debug information: the
    // mangled name (the name itself), its demangled form and its base name;
    // a name that does not demangle stands for all three.  The object-module
    // readers call it with options 1 (function and data names) and flags 0.
    virtual void remangle_name(unsigned options, unsigned flags, const std::string& name, std::string& mangled,
                               std::string& demangled, std::string& base) const {
        (void)flags;
        std::string d, b;
        if (demangle_name(options, name, d, b)) {
            demangled = d;
            base = b;
        } else {
            demangled = base = name;
        }
        mangled = name;
    }
};
