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
};
