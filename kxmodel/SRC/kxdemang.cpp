// The trace generator's one entry into the demangler library.
#include "kxdemang.hpp"

#include <memory>
#include <vector>

#include "symnames/demangle.hpp"

namespace {
struct NameEraser {
    void operator()(Name* name) const { erase(name); }
};
}  // namespace

std::string kxDemangler::demangledName(const std::string& name) {
    // The demangler takes a writable, NUL-terminated text; it is given a copy.
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    char* rest = nullptr;
    std::unique_ptr<Name, NameEraser> demangled(Demangle(text.data(), rest, optFunctionsAndData));
    if (!demangled) return name;
    const char* result = demangled->Text();
    return result ? std::string(result) : name;
}
