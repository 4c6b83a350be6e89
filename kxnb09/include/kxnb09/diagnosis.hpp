// Why an image cannot be traced, told from what its own bytes say about
// its hooks: one diagnosis, in one sentence per case, that kxnb09 and
// kxtrace both give.
#pragma once

#include <optional>

#include "kxnb09/pe_image.hpp"

namespace kxnb09 {

// What the image's own bytes say about its hooks, read without its line
// table: the first thing that a user whose image cannot be traced needs.
struct HookFacts {
    bool symbolTable = false;   // without it nothing below is known
    bool hookRoutines = false;  // the hook routines are linked in (_ProfileHook32 is defined)
    bool hookCalls = false;     // a function outside them begins with a call into them
    bool debugEntry = false;    // a CodeView debug directory entry (linked with the build id)
};
// An ImageError (NotPe32) for anything that is no PE32 image.
HookFacts examineHooks(const Bytes& image);

// The first problem of the facts, in the order a user mends them: no
// symbol table, no hook routines, no hook calls (these two not with
// `unhooked`), no debug entry; nothing when the image has all of it.  Its
// text is one sentence: what is missing, a colon, and what the user does
// about it, in lower case without a full stop ("the image has no symbol
// table (...): link it without -s and do not strip it").
std::optional<ImageError> diagnose(const HookFacts& facts, bool unhooked);

}  // namespace kxnb09
