// Names as a C++ developer reads them, fitted into CodeView's length-prefixed
// names.
//
// A COFF symbol name of the i686 toolchain carries one leading underscore
// more than the source name ("@" for a fastcall function).  Without it, a
// GNU C++ name ("_Z...") is demangled by the toolchain's own demangler
// (abi::__cxa_demangle), e.g. "__ZNK3geo4Grid4cellEi" reads
// "geo::Grid::cell(int) const"; every other name reads as its source names
// it: without the underscore, and without the decoration of a stdcall or
// fastcall function ("@" and the decimal size of its arguments): "_leaf"
// reads "leaf", "_worker@4" "worker", "@fast@8" "fast".
//
// A CodeView name holds at most 255 bytes; with the underscore of a public
// that leaves 254 for the readable name.  A longer name is shortened, and
// ends in "~" and the eight hexadecimal digits of a hash of the whole name:
//   - template argument lists are written "<...>", the innermost first,
//     until the name fits: "std::map<...>::find(std::string const&)~1a2b3c4d"
//     keeps its class, its function and as much of the arguments as fit;
//   - a name still too long with every list so written is cut to 245 bytes
//     before the "~".
// Different names stay different (a NameFitter makes sure of that within one
// image, should two hashes agree); the same name always reads the same.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace kxnb09 {

constexpr size_t kMaxReadableName = 254;

// The readable name of a COFF symbol name.
std::string readableName(const std::string& coffName);

// The name with every template argument list nested `depth` or more deep
// (1: the outermost) written "<...>"; the brackets of operator names
// ("operator<", "operator<<", "operator->" ...) are no lists.
std::string collapseTemplateArguments(const std::string& name, int depth);

// Fits readable names of one image into kMaxReadableName bytes: the same
// name always gets the same text, two names never the same one.
class NameFitter {
public:
    const std::string& fit(const std::string& name);

private:
    std::map<std::string, std::string> _fitted;  // name -> its text
    std::set<std::string> _texts;                // every text handed out
};

}  // namespace kxnb09
