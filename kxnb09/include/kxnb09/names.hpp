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
#include <string_view>

namespace kxnb09 {

constexpr size_t kMaxReadableName = 254;

// The readable name of a COFF symbol name.
std::string readableName(const std::string& coffName);

// The name with every template argument list nested `depth` or more deep
// (1: the outermost) written "<...>"; the brackets of operator names
// ("operator<", "operator<<", "operator->" ...) are no lists.
std::string collapseTemplateArguments(const std::string& name, int depth);

// Whether a name that a user gives (kxtrace's -disable, -enable and
// -trigger) names a function of the given readable name, as the debug
// information holds it (maybe shortened).
//   - A name with a parameter list names the function of that name and
//     parameters; a function template's return type may be left out.
//   - A name without one names every function of that name, whatever its
//     parameters: each overload, clone ("f() [clone .constprop.0]", and a
//     C function's "f.constprop.0", "f.part.1", "f.isra.0", "f.cold") and,
//     for a name without its own template arguments, each instance of a
//     function template ("geo::Grid::sum" names
//     "long geo::Grid::sum<long>() const").
//   - A class named without template arguments stands for every instance
//     of its template: "lib::Array::Push" names
//     "lib::Array<lib::Node*, 10u>::Push(lib::Node*)" and the Push of every
//     other instance.
//   - Blanks inside brackets that separate no two words do not matter:
//     "lib::Array<lib::Node*,10u>::Push" names that function too.
//   - In a shortened name each "<...>" stands for any template argument
//     list (maybe cut); C names and other names without a parameter list
//     match exactly.
bool functionNameMatches(std::string_view pattern, std::string_view fullName);

// The function that an optimiser's clone was made of: the name without the
// clone suffixes at its end ("parse.isra.0.part.1" reads "parse",
// "f(int) [clone .constprop.0]" "f(int)"); the name itself for no clone.
std::string cloneParent(std::string_view name);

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
