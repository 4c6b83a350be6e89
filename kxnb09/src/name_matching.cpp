// Which functions a name that a user gives names (kxtrace's -disable,
// -enable and -trigger).  Functions are named as a C++ developer reads them
// ("level3(int)", "geo::Grid::cell(int) const",
// "long geo::Grid::sum<long>() const", "leaf"), a name too long for the
// debug information shortened ("int geo::count_all<...>(std::map<...>
// const&)~96d7fb15"); a user names a C++ function with its parameter list,
// or without it for every overload and every instance of a template.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "kxnb09/names.hpp"

namespace kxnb09 {

namespace {

constexpr size_t npos = std::string::npos;

bool endsWith(const std::string& text, size_t end, const char* tail) {
    const size_t n = std::strlen(tail);
    return end >= n && text.compare(end - n, n, tail) == 0;
}

// The end of the name before what may follow its parameter list: the
// demangler's " [clone .constprop.0]" and the qualifiers of a member
// function (" const", " volatile", " &", " &&").
size_t endBeforeQualifiers(const std::string& name) {
    size_t end = name.size();
    for (bool more = true; more;) {
        more = false;
        if (end > 0 && name[end - 1] == ']') {
            const size_t open = name.rfind(" [", end - 1);
            if (open == npos) return end;
            end = open;
            more = true;
        }
        for (const char* qualifier : {" const", " volatile", " &&", " &"})
            if (endsWith(name, end, qualifier)) {
                end -= std::strlen(qualifier);
                more = true;
                break;
            }
    }
    return end;
}

// The position of the "(" that opens the parameter list of a function's
// name, npos for a name without one (a C name, "(anonymous namespace)::f",
// "C::operator()").
size_t parameterList(const std::string& name) {
    const size_t end = endBeforeQualifiers(name);
    if (end == 0 || name[end - 1] != ')') return npos;
    int depth = 0;
    for (size_t i = end; i-- > 0;) {
        if (name[i] == ')') {
            ++depth;
        } else if (name[i] == '(' && --depth == 0) {
            // The parentheses of "operator()" name the operator.
            if (i + 2 == end && endsWith(name, i, "operator")) return npos;
            return i;
        }
    }
    return npos;
}

// When name[i] belongs to an operator's own name after its keyword (the
// symbol, and the blank after it: "<" and " " of "operator< <int>", the
// blank of "operator int"), the position of the keyword "operator"; else
// npos.
size_t operatorKeyword(const std::string& name, size_t i) {
    const size_t k = name.rfind("operator", i);
    if (k == npos || i < k + 8 ||
        (k > 0 && (std::isalnum(static_cast<unsigned char>(name[k - 1])) || name[k - 1] == '_')))
        return npos;
    size_t end = std::min(name.find_first_not_of("<>=!+-*/%^&|~,[]()", k + 8), name.size());
    if (end < name.size() && name[end] == ' ') ++end;
    return i < end ? k : npos;
}

// The name without the return type that the name of a function template
// begins with ("long geo::Grid::sum<long>" reads "geo::Grid::sum<long>"):
// the text after the last blank outside brackets (operators' own symbols
// are no brackets), when the name ends with its template arguments.
std::string withoutReturnType(const std::string& name) {
    if (name.empty() || name.back() != '>') return name;
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
        if (const size_t k = operatorKeyword(name, i); k != npos) {
            i = k;
            continue;
        }
        const char c = name[i];
        if (c == '>' || c == ')' || c == ']' || c == '}') ++depth;
        if (c == '<' || c == '(' || c == '[' || c == '{') --depth;
        if (depth == 0 && c == ' ') return name.substr(i + 1);
    }
    return name;
}

// The name without its last template argument list ("sum<long>" reads
// "sum", "operator< <int>" "operator<"); the name itself when it does not
// end with one.
std::string withoutTemplateArguments(const std::string& name) {
    if (name.empty() || name.back() != '>' || operatorKeyword(name, name.size() - 1) != npos) return name;
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == '>') ++depth;
        if (name[i] == '<' && --depth == 0) {
            const size_t end = name.find_last_not_of(' ', i == 0 ? 0 : i - 1);
            return i == 0 || end == npos ? name : name.substr(0, end + 1);
        }
    }
    return name;
}

// A name too long for the debug information is shortened: its template
// argument lists written "<...>" (innermost first) until it fits, else cut,
// and "~" and the eight hexadecimal digits of a hash of the whole name
// added ("int geo::count_all<...>(std::map<...> const&)~96d7fb15").  The
// length of that ending.
constexpr size_t kHashEnding = 9;
// The length of a cut name before that ending.
constexpr size_t kCutLength = 245;

bool endsWithHash(std::string_view name) {
    if (name.size() <= kHashEnding || name[name.size() - kHashEnding] != '~') return false;
    return std::all_of(name.end() - (kHashEnding - 1), name.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The position after the ">" that closes the template argument list opened
// at name[open]; npos when it is not closed.
size_t afterClosingBracket(const std::string& name, size_t open) {
    int depth = 0;
    for (size_t i = open; i < name.size(); ++i) {
        if (name[i] == '<') ++depth;
        if (name[i] == '>' && --depth == 0) return i + 1;
    }
    return npos;
}

// Whether name[i] opens a template argument list (an operator's "<" does not).
bool opensList(const std::string& name, size_t i) { return name[i] == '<' && operatorKeyword(name, i) == npos; }

// Whether the given name reads as a function's name.  A class (or
// namespace-level) part of the given name without template arguments stands
// for every instance of its template ("lib::Array::Push" reads as
// "lib::Array<lib::Node*,10u>::Push").  In a shortened function name each
// "<...>" stands for any template argument list of the given name
// ("geo::Box<int>::f" reads as "geo::Box<...>::f").
bool sameName(const std::string& given, const std::string& name, bool shortened) {
    size_t i = 0, j = 0;
    while (i < given.size() && j < name.size()) {
        if (given[i] == ':' && opensList(name, j)) {
            j = afterClosingBracket(name, j);
            if (j == npos) return false;
        } else if (shortened && name.compare(j, 5, "<...>") == 0 && opensList(given, i)) {
            i = afterClosingBracket(given, i);
            if (i == npos) return false;
            j += 5;
        } else if (given[i++] != name[j++]) {
            return false;
        }
    }
    return i == given.size() && j == name.size();
}

bool identifierCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The name without the blanks inside its brackets that separate no two
// words ("std::map<int, int> const&" inside a parameter list reads
// "std::map<int,int>const&", "A<B<int> >" reads "A<B<int>>"): users and
// demanglers set them as they please.  Blanks outside brackets stay (the
// return type of a function template, " const", "operator int").
std::string withoutBlanksInBrackets(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    int depth = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == ' ' && depth > 0) {
            const size_t next = name.find_first_not_of(' ', i);
            if (!out.empty() && next != npos && identifierCharacter(out.back()) && identifierCharacter(name[next]))
                out += ' ';
            i = next == npos ? name.size() : next - 1;
            continue;
        }
        out += c;
        if (c == '<' || c == '>') {
            if (operatorKeyword(out, out.size() - 1) != npos) continue;
        }
        if (c == '<' || c == '(' || c == '[' || c == '{') ++depth;
        if ((c == '>' || c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    }
    return out;
}

// Where the parameter list of a name cut inside it opens: the first "("
// outside template argument lists and braces ("{lambda(int)#1}") that
// neither begins "(anonymous namespace)" nor belongs to an operator's name;
// npos when the cut came before it.
size_t parameterListOfCutName(const std::string& name) {
    int depth = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (operatorKeyword(name, i) != npos) continue;
        const char c = name[i];
        if (c == '<' || c == '{') ++depth;
        if (c == '>' || c == '}') --depth;
        if (c == '(' && depth == 0) {
            if (name.compare(i, 21, "(anonymous namespace)") != 0) return i;
            i += 20;
        }
    }
    return npos;
}

// The length of the name without one clone suffix of the optimiser at its
// end (".constprop.3", ".part.0", ".isra.1", ".cold", or the demangler's
// " [clone .constprop.0]"); npos when it ends in none.
size_t beforeCloneSuffix(std::string_view name) {
    if (name.size() > 5 && name.substr(name.size() - 5) == ".cold") return name.size() - 5;
    if (name.size() > 9 && name.back() == ']') {
        const size_t open = name.rfind(" [clone .");
        if (open != npos && open > 0 && name.find(']', open) == name.size() - 1) return open;
        return npos;
    }
    const size_t digits = name.find_last_not_of("0123456789");
    if (digits == npos || digits + 1 == name.size() || name[digits] != '.') return npos;
    for (const std::string_view kind : {".constprop", ".part", ".isra"}) {
        if (digits > kind.size() && name.substr(digits - kind.size(), kind.size()) == kind) return digits - kind.size();
    }
    return npos;
}

}  // namespace

std::string cloneParent(std::string_view name) {
    for (size_t end = beforeCloneSuffix(name); end != npos; end = beforeCloneSuffix(name)) name = name.substr(0, end);
    return std::string(name);
}

bool functionNameMatches(std::string_view pattern, std::string_view fullName) {
    if (pattern == fullName) return true;
    // A name that names no clone (nor parameters) names the function's
    // clones too.
    if (beforeCloneSuffix(fullName) != npos && beforeCloneSuffix(pattern) == npos &&
        parameterList(std::string(pattern)) == npos) {
        return functionNameMatches(pattern, cloneParent(fullName));
    }
    const bool shortened = endsWithHash(fullName);
    // A name cut to its longest length may end inside its parameter list.
    const bool cut = shortened && fullName.size() - kHashEnding >= kCutLength;
    const std::string whole =
        withoutBlanksInBrackets(shortened ? fullName.substr(0, fullName.size() - kHashEnding) : fullName);
    const std::string given = withoutBlanksInBrackets(pattern);
    size_t at = cut ? npos : parameterList(whole);
    if (at == npos && shortened) at = parameterListOfCutName(whole);
    if (at == npos) return !shortened && given == whole;
    const std::string bare = withoutReturnType(whole.substr(0, at));
    const size_t givenAt = parameterList(given);
    if (givenAt != npos)
        return sameName(withoutReturnType(given.substr(0, givenAt)) + given.substr(givenAt), bare + whole.substr(at),
                        shortened);
    const std::string name = withoutReturnType(given);
    return sameName(name, bare, shortened) || sameName(name, withoutTemplateArguments(bare), shortened);
}

}  // namespace kxnb09
