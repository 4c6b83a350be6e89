// Why kxtrace refuses a program: its file before anything starts (not
// found, no program, not 32-bit, a DLL), and, when loading found no module
// it can trace, the hooks and debug information that the program lacks.
// The decisions are pure functions of named facts; gathering the facts
// (the monitor's modules, the image's bytes) is the caller's.
#pragma once

#include <optional>
#include <string>

#include "kxnb09/diagnosis.hpp"
#include "kxtrace.hpp"

namespace kxtrace {

// The words kxtrace says and the exit status it gives.
struct Refusal {
    int status = kStatusCannotTrace;
    std::string text;
};

// The refusal of the program's file, told by its headers; none for a
// 32-bit Windows program.
std::optional<Refusal> refuseImage(const std::string& program, const ImageFacts& image);

// What loading told about a program none of whose modules can be traced.
struct LoadedFacts {
    // The version of the hook routines that a loaded module carries when it
    // is not this trace generator's; empty when there is none.
    std::string otherHookVersion;
    // A loaded module carries hook routines.
    bool hookRoutines = false;
    // A unit of the image carries debug information that the generator
    // reads (asked only when no module carries hook routines).
    bool debugInformation = false;
    // What the image's own bytes say about its hooks, read only when it has
    // neither hook routines nor debug information; none when it could not
    // be read.
    std::optional<kxnb09::HookFacts> imageHooks;
};

// Why no module of the loaded program can be traced, in the order a user
// mends it: hook routines of another version; then kxnb09's diagnosis of
// the hooks that the debug information shows (or else of those that the
// image itself shows); then no debug information.
std::string whyNotTraceable(const LoadedFacts& facts);

// Why a program that has no module with hook routines, or none whose
// functions call them, cannot be traced, from the facts of its hooks (as
// its debug information or else its image shows them; nothing when the
// image could not be read): kxnb09's diagnosis in kxnb09's sentence, with
// the step of running kxnb09 after the link where the image lacks what
// kxnb09 needs; else that the program has no debug information (kxnb09 was
// not run).  One sentence or two, with the full stop.
std::string hooksNotTraceable(const std::optional<kxnb09::HookFacts>& hooks);

// What the program's image itself tells about its hooks, read through the
// platform's read-only files: no facts but "no symbol table" when its
// headers count no symbols; nothing when it cannot be read or is no PE32
// image.
std::optional<kxnb09::HookFacts> hooksOfImage(const std::string& program, const ImageFacts& image);

}  // namespace kxtrace
