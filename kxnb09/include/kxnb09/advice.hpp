// What a user does about an image that cannot be traced, in the words that
// kxnb09 and kxtrace both use.  The flags come from the build's one source
// of them (kxhookflags.h).  Each text goes on a sentence after a colon
// ("...: compile the code to trace with ...").
#pragma once

#include <string>

namespace kxnb09 {

// No hook routines are linked in (and so nothing calls them): the compile
// flags, the hook routines and the link, or the package's wrappers.
std::string hookRoutinesAdvice();
// The hook routines are linked in, but no function calls them: the compile
// flags, or the package's wrappers.
std::string hookCallsAdvice();
// No CodeView debug directory entry: the link flag that makes one.
std::string buildIdAdvice();

}  // namespace kxnb09
