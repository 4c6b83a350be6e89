// Arbitrary bytes as a mangled name: the first byte picks the options, the
// rest (up to the first NUL) is the name.  Every result's texts and
// accessors are read, and its rest must point into the name.
#include <symnames/demangle.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned long options = data[0] & 0x1f;
    std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    name.resize(std::strlen(name.c_str()));
    char* rest = nullptr;
    Name* n = Demangle(name.data(), rest, options);
    if (rest < name.data() || rest > name.data() + name.size()) std::abort();
    if (n != nullptr) {
        const char* t = text(n);
        if (t != nullptr) (void)std::strlen(t);
        switch (kind(n)) {
            case Function:
            case MemberFunction:
                (void)std::strlen(functionName(n));
                for (int i = -1; i <= nArguments(n); ++i) (void)argumentText(n, i);
                (void)argumentsText(n);
                if (kind(n) == Function) break;
                (void)isContravariant(n);
                [[fallthrough]];
            case MemberVar:
            case Class:
                (void)std::strlen(qualifier(n));
                for (int i = -1; i <= nQualifiers(n); ++i) {
                    (void)qualifierText(n, i);
                    (void)qualifierNameText(n, i);
                }
                break;
            case Long: (void)probableKind(n); break;
            default: break;
        }
        // A later call reuses the arena; the name must not depend on it.
        char other[] = "f__1AFi";
        Name* m = Demangle(other, rest, 31);
        erase(m);
        if (t != nullptr && std::strcmp(t, text(n)) != 0) std::abort();
        erase(n);
    }
    return 0;
}
