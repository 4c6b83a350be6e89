/*
 * Builds the advice half of each diagnosis sentence from the flag text macros of kxhookflags.h;
 * both hook advices end with the same alternative of the compiler wrappers and the build-system
 * function.
 */
#include "kxnb09/advice.hpp"

#include "kxhookflags.h"

namespace kxnb09 {

namespace {

// Begins with "; " so that it continues the flag advice as one clause, without a full stop.
const char kWrappers[] =
    "; or build it with the package's compiler wrappers kxcc and kxc++, or with kestrix_traceable() in CMake, "
    "which do all of it";

}  // namespace

std::string hookRoutinesAdvice() {
    return std::string("compile the code to trace with ") + KX_HOOK_FLAGS_TEXT +
           " and link it with the hook routines lib/libkxhooks.a of the package and " + KX_HOOK_LINK_FLAGS_TEXT +
           " (without -pg at the link)" + kWrappers;
}

std::string hookCallsAdvice() {
    return std::string("compile the code to trace with ") + KX_HOOK_FLAGS_TEXT + kWrappers;
}

std::string buildIdAdvice() { return std::string("link it with ") + KX_HOOK_LINK_FLAGS_TEXT; }

}  // namespace kxnb09
