// The toolchain's objdump, which reads an image's DWARF line table for kxnb09.
#pragma once

#include <stdexcept>
#include <string>

namespace kxnb09 {

// The objdump cannot be found, run, or read the image.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The objdump to run: `chosen` (the --objdump option) when given, else the
// environment's KXNB09_OBJDUMP, else i686-w64-mingw32-objdump on PATH, else
// the one beside the compiler (i686-w64-mingw32-gcc on PATH, its links
// followed).  A name without a slash is looked up on PATH.
std::string findObjdump(const std::string& chosen);

// The text of `objdump --wide --dwarf=decodedline IMAGE`: its standard
// output.  Its standard error is read apart and shown in the ToolError when
// it fails.
std::string decodedLineTable(const std::string& objdump, const std::string& image);

}  // namespace kxnb09
