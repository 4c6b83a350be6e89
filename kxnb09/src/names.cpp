#include "kxnb09/names.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kxnb09 {

namespace {

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};

// The demangled text of a GNU C++ name, empty when it does not demangle.
std::string demangled(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, FreeText> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status));
    return status == 0 && text ? std::string(text.get()) : std::string();
}

uint32_t fnv1a(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
}

constexpr size_t kHashSuffix = 9;  // "~" and eight hexadecimal digits

bool identifierCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The length of an operator's own symbol when the keyword "operator" starts at i, else 0.
size_t operatorToken(const std::string& name, size_t i) {
    static const char keyword[] = "operator";
    const size_t k = sizeof keyword - 1;
    if (name.compare(i, k, keyword) != 0 || (i > 0 && identifierCharacter(name[i - 1])) ||
        (i + k < name.size() && identifierCharacter(name[i + k])))
        return 0;
    for (const char* symbol : {"<<=", ">>=", "<=>", "->*", "<<", ">>", "<=", ">=", "->", "<", ">"})
        if (name.compare(i + k, std::strlen(symbol), symbol) == 0) return k + std::strlen(symbol);
    return k;
}

// The deepest nesting of template argument lists.
int templateDepth(const std::string& name) {
    int level = 0, deepest = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (size_t op = operatorToken(name, i)) {
            i += op - 1;
        } else if (name[i] == '<') {
            deepest = std::max(deepest, ++level);
        } else if (name[i] == '>' && level > 0) {
            --level;
        }
    }
    return deepest;
}

std::string withHash(const std::string& text, const std::string& name, uint32_t salt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "~%08x", fnv1a(salt ? name + "#" + std::to_string(salt) : name));
    return text + suffix;
}

// The shortened text of a name longer than kMaxReadableName.
std::string shortened(const std::string& name, uint32_t salt) {
    std::string text = name;
    for (int depth = templateDepth(name); depth >= 1; --depth) {
        text = collapseTemplateArguments(name, depth);
        if (text.size() + kHashSuffix <= kMaxReadableName) return withHash(text, name, salt);
    }
    return withHash(text.substr(0, kMaxReadableName - kHashSuffix), name, salt);
}

}  // namespace

std::string collapseTemplateArguments(const std::string& name, int depth) {
    std::string out;
    int level = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (size_t op = operatorToken(name, i)) {
            if (level < depth) out += name.substr(i, op);
            i += op - 1;
        } else if (name[i] == '<') {
            ++level;
            if (level < depth) out += '<';
            if (level == depth) out += "<...>";
        } else if (name[i] == '>' && level > 0) {
            if (level < depth) out += '>';
            --level;
        } else if (level < depth) {
            out += name[i];
        }
    }
    return out;
}

std::string readableName(const std::string& coffName) {
    // A fastcall function's name begins with "@" in place of the underscore.
    const bool fastcall = !coffName.empty() && coffName[0] == '@';
    const std::string name = !coffName.empty() && (coffName[0] == '_' || fastcall) ? coffName.substr(1) : coffName;
    // The stdcall and fastcall decoration: "@" and the decimal size of the arguments.
    const size_t at = name.rfind('@');
    const bool decorated = at != std::string::npos && at > 0 && at + 1 < name.size() &&
                           name.find_first_not_of("0123456789", at + 1) == std::string::npos;
    if (name.compare(0, 2, "_Z") != 0) return decorated ? name.substr(0, at) : fastcall ? coffName : name;
    std::string text = demangled(name);
    // A stdcall function of C++ ("_ZN1a1fEi@4"): the name before the decoration.
    if (text.empty() && decorated) text = demangled(name.substr(0, at));
    return text.empty() ? name : text;
}

const std::string& NameFitter::fit(const std::string& name) {
    auto known = _fitted.find(name);
    if (known != _fitted.end()) return known->second;
    std::string text = name;
    for (uint32_t salt = 0; text.size() > kMaxReadableName || _texts.count(text); ++salt) text = shortened(name, salt);
    _texts.insert(text);
    return _fitted.emplace(name, text).first->second;
}

}  // namespace kxnb09
