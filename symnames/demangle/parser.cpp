// The mangled-name parser: numbers, prefixes, qualifiers, class names,
// template arguments, special names and the recursive core BufferedDemangle.
#include "internals.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The parser's own consistency: a position never lies behind the end.
bool WithinText(const char* s, unsigned pos) { return BoundedLength(s, pos) == pos; }

// Heap copies are charged to the call's byte limit here, since only arena requests are charged
// inside Space::Allocate; the copy of b includes its terminator, so the result is always
// terminated.
char* Concat(const char* a, const char* b, Location where) {
    size_t na = std::strlen(a), nb = std::strlen(b);
    if (where == OnHeap) CallLimits::Charge(na + nb + 1);
    char* t = new (where) char[na + nb + 1];
    std::copy_n(a, na, t);
    std::copy_n(b, nb + 1, t + na);  // with b's terminator
    return t;
}

// The text of a name demangled inside another; the name is released.
const char* TextOf(Name* n) {
    // A name without text yields an empty string; the copy is made in the arena before the delete,
    // so the returned text does not point into anything the name held.
    const char* t = n->Text();
    char* copy = CopyText(t != nullptr ? t : "", InArena);
    delete n;
    return copy;
}

// Lengths are kept beside the texts so that lookup can compare with strncmp and output can copy
// with CopyText without measuring each string.
struct SpecialRow {
    const char* prefix;
    unsigned prefixLength;
    const char* text;
    unsigned textLength;
};

// ValidSpecialName takes the first row whose prefix matches, so order matters: "vbpcf" must come
// before "vbp", or "__vbpcf..." would be read as a "vbp" name with "cf..." behind it.
const SpecialRow sNames[10] = {
    {"sinit", 5, "static-initialization-fn", 24},
    {"sterm", 5, "static-termination-fn", 21},
    {"vbpcf", 5, "::base-conversion-fn::", 22},
    {"vtt", 3, "::virtual-fn-table-ptr-table", 28},
    {"vbase", 5, "::virtual-base-instance", 23},
    {"temp", 4, "temp-", 5},
    {"copy", 4, "copy-region-", 12},
    {"base", 4, "::base-instance", 15},
    {"vbp", 3, "::virtual-base-ptr", 18},
    {"vft", 3, "::virtual-fn-table-ptr", 22},
};
// Ends a construction vft, in place of the vft row's text.
const char* const consvftString = "::cons-virtual-fn-table-ptr";

}  // namespace

// ---------------------------------------------------------------- numbers and prefixes

bool GetNumber(const char* text, unsigned& pos, uint32_t& value) {
    // All digits at pos are read. With no digit at all it still succeeds, leaving pos unchanged
    // and value 0, so callers test for zero or IsDigit themselves; for example "12ab" at 0 gives
    // 12 and pos 2.
    value = 0;
    unsigned i = pos;
    unsigned digits = 0;
    while (IsDigit(text[i])) {
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
        ++i;
        ++digits;
    }
    // Each digit counts as one unit of work against the call's limit.
    CallLimits::Work(digits);
    pos = i;
    return digits <= 10;
}

// "__tf", a decimal length n, then n characters are skipped. At least one character must follow
// them, or the text is returned as it was: "__tf3abcfoo" gives "foo", but "__tf3abc" is kept
// whole.
char* StripTemplatePrefix(char* text) {
    if (!StartsWith(text, "__tf")) return text;
    unsigned pos = 4;
    uint32_t n = 0;
    if (!GetNumber(text, pos, n) || n == 0) return text;
    if (BoundedLength(text + pos, static_cast<size_t>(n) + 1) <= n) return text;
    return text + pos + n;
}

// Any leading underscores, then "gvr__", and one further "__" if present, are skipped; for example
// "__gvr____foo" gives "foo". Without "gvr__" the original pointer is returned.
char* StripXOMPrefix(char* text) {
    char* p = text;
    while (*p == '_') ++p;
    if (!StartsWith(p, "gvr__")) return text;
    p += 5;
    if (p[0] == '_' && p[1] == '_') p += 2;
    return p;
}

// ---------------------------------------------------------------- qualifiers and classes

Qualifier::Class* ValidClassName(const char* s, unsigned& pos, Boolean keep) {
    Nesting nesting;
    if (!nesting.ok()) return nullptr;
    // The caller's position must not lie behind the terminator.
    SYMNAMES_CHECK(WithinText(s, pos), "i <= strlen(mName)");
    unsigned i = pos;
    uint32_t n = 0;
    // A class is a decimal length and that many characters; "3Foo" gives the name "Foo". A zero
    // length, or a text shorter than the length, is refused.
    if (!GetNumber(s, i, n) || n == 0) return nullptr;
    if (BoundedLength(s + i, n) < n) return nullptr;
    // keep puts the name, its text and the record on the heap; otherwise everything lives until
    // the arena is reset.
    Location where = keep ? OnHeap : InArena;
    char* name = CopyText(s + i, n, where);
    i += n;
    const char* args = "";
    // Template arguments after 'X' or 'w' must be a valid, non-empty list closed by '_'. Otherwise
    // they are ignored and pos stops right after the name, leaving the 'X' or 'w' for the caller.
    if (s[i] == 'X' || s[i] == 'w') {
        unsigned j = i + 1;
        ArgumentList* list = new (InArena) ArgumentList(s, j);
        if (list->Valid() && !list->Empty() && s[j] == '_') {
            args = list->Text();
            i = j + 1;
        }
    }
    Qualifier::Class* c = new (where) Qualifier::Class;
    c->name = name;
    // The full text is the name followed by the argument text, which is empty when there are no
    // arguments.
    c->text = Concat(name, args, where);
    pos = i;
    return c;
}

// Optional "GVR__" and "L<hex>_" prefixes come first. After them comes either "Q<count>_" and that
// many classes, or a single class, or, with no prefix, an 'F' that yields an empty qualifier for a
// plain function.
Qualifier* ValidQualifier(const char* s, unsigned& pos, Boolean keep, Location where) {
    Nesting nesting;
    if (!nesting.ok()) return nullptr;
    SYMNAMES_CHECK(WithinText(s, pos), "i <= strlen(mName)");
    // The class array follows keep, while the Qualifier object itself goes where the caller asks.
    const Location records = keep ? OnHeap : InArena;
    unsigned i = pos;
    bool prefix = false;
    if (StartsWith(s + i, "GVR__")) {
        i += 5;
        prefix = true;
    }
    if (s[i] == 'L') {
        unsigned j = i + 1;
        while (IsHexDigit(s[j])) ++j;
        // 'L' needs at least one hex digit and a closing '_'; otherwise the whole qualifier fails.
        if (j == i + 1 || s[j] != '_') return nullptr;
        i = j + 1;
        prefix = true;
    }
    if (s[i] == 'Q') {
        if (!IsDigit(s[i + 1])) return nullptr;
        unsigned j = i + 1;
        uint32_t count = 0;
        // For example, "Q23Foo3Bar" gives count 2 and the classes Foo and Bar, with j resting
        // behind the '_' before the first class.
        if (!GetNumber(s, j, count) || s[j] != '_' || count == 0) return nullptr;
        ++j;
        // Every class takes at least two characters: a count that the rest of
        // the name cannot hold is refused before anything is allocated.
        size_t room = static_cast<size_t>(count) > static_cast<size_t>(-1) / 2 ? static_cast<size_t>(-1)
                                                                               : 2 * static_cast<size_t>(count);
        if (BoundedLength(s + j, room) < room) return nullptr;
        Qualifier::Class** classes = new (records) Qualifier::Class*[count];
        for (uint32_t k = 0; k < count; ++k) {
            classes[k] = ValidClassName(s, j, keep);
            if (classes[k] == nullptr) {
                // Only the k classes already built are freed; arena classes are left for the next
                // reset.
                if (keep) Qualifier::FreeClasses(classes, k);
                return nullptr;
            }
        }
        pos = j;
        return new (where) Qualifier(classes, count, keep, where);
    }
    unsigned j = i;
    Qualifier::Class* c = ValidClassName(s, i, keep);
    if (c != nullptr) {
        // A class that was found must have consumed input.
        SYMNAMES_CHECK(i != j, "i != j");
        Qualifier::Class** classes = new (records) Qualifier::Class*[1];
        classes[0] = c;
        pos = i;
        return new (where) Qualifier(classes, 1, keep, where);
    }
    if (!prefix) {
        // An empty qualifier (count 0) marks "F" directly behind the "__", meaning a function
        // without a class.
        if (s[i] == 'F') return new (where) Qualifier(nullptr, 0, 0, where);
        return nullptr;
    }
    // After a prefix with no class behind it, pos is still moved past the prefix even though null
    // is returned.
    pos = i;
    return nullptr;
}

// ---------------------------------------------------------------- template arguments

ArgumentList::ArgumentList(const char* s, unsigned& pos) {
    // Arguments follow one another until a '_'. Only there is _valid set and the caller's pos
    // updated, to the '_' itself; any unknown character or failure returns with pos untouched.
    unsigned i = pos;
    for (;;) {
        if (CallLimits::Failed()) return;
        char c = s[i];
        if (c == '_') {
            _valid = true;
            pos = i;
            return;
        }
        if (c == 'T' || c == 't') {
            ++i;
            CommonType* t = GetType(s, i, nullptr);
            if (t == nullptr) return;
            Add(t->Text());
        } else if (c == 'S' && s[i + 1] == 'M') {
            i += 2;
            Add("-2147483648");
        } else if ((c == 'S' && (s[i + 1] == 'N' || s[i + 1] == 'P')) || c == 'U') {
            bool negative = c == 'S' && s[i + 1] == 'N';
            i += c == 'S' ? 2 : 1;
            unsigned d = i;
            while (IsDigit(s[i])) ++i;
            if (i == d) return;
            CallLimits::Work(i - d);
            Buffer b;
            if (negative) b.Append('-');
            b.Append(CopyText(s + d, i - d, InArena));
            Add(b.Text());
        } else if (c == 'A') {
            ++i;
            uint32_t n = 0;
            if (!GetNumber(s, i, n) || n == 0) return;
            if (BoundedLength(s + i, n) < n) return;
            char* inner = CopyText(s + i, n, InArena);
            i += n;
            char* end = nullptr;
            Name* name = BufferedDemangle(inner, end, optFunctionsAndData);
            Buffer b;
            b.Append('&');
            if (name != nullptr) {
                bool whole = end == inner + n;
                const char* t = TextOf(name);
                // A demangled inner name that does not use all n characters fails the list; TextOf
                // has already released the name by then.
                if (!whole) return;
                b.Append(t);
            } else {
                b.Append(inner);
            }
            Add(b.Text());
        } else {
            return;
        }
    }
}

// ---------------------------------------------------------------- special names

namespace {

// Results go to the heap so that they outlive the arena reset at the next BeginCall.
char* HeapCopy(const Buffer& b) { return CopyText(b.Text(), b.Length(), OnHeap); }

// sinit, sterm: the rest of the name is the file's; the row's text alone.
char* InitTermName(const char* s, unsigned p, const SpecialRow& row, unsigned& pos) {
    // Something must follow the prefix. The rest of the string is consumed but not shown:
    // "__sinitfoo" gives "static-initialization-fn", with pos at the end.
    if (s[p] == '\0') return nullptr;
    pos = p + static_cast<unsigned>(BoundedLength(s + p, static_cast<size_t>(-1)));
    return CopyText(row.text, row.textLength, OnHeap);
}

// vbpcf: two classes, from and to.
char* BaseConversionName(char* s, unsigned p, const SpecialRow& row, Buffer& b, unsigned& pos) {
    // The two classes lie back to back, the second starting where the first ended, giving
    // "A::base-conversion-fn::B".
    char* end = nullptr;
    Name* first = BufferedDemangle(s + p, end, optClassNames);
    if (first == nullptr) return nullptr;
    b.Append(TextOf(first));
    char* from = end;
    Name* second = BufferedDemangle(from, end, optClassNames);
    if (second == nullptr) return nullptr;
    b.Append(row.text);
    b.Append(TextOf(second));
    pos = static_cast<unsigned>(end - s);
    return HeapCopy(b);
}

// temp, copy: a number.
char* NumberedName(const char* s, unsigned p, const SpecialRow& row, Buffer& b, unsigned& pos) {
    unsigned i = p;
    uint32_t value = 0;
    // The IsDigit test is needed because GetNumber succeeds on zero digits. "__temp12" gives
    // "temp-12", the digits copied as written.
    if (!IsDigit(s[i]) || !GetNumber(s, i, value)) return nullptr;
    b.Append(row.text);
    b.Append(CopyText(s + p, i - p, InArena));
    pos = i;
    return HeapCopy(b);
}

// The classes behind the '_' of a construction vft, each in brackets, up
// to the end of the name.
bool AppendConstructionClasses(char* s, unsigned& p, Buffer& b) {
    char* end = nullptr;
    // The do-while requires at least one class after the '_', and it runs until the string ends,
    // so nothing may follow these classes.
    do {
        Name* more = BufferedDemangle(s + p, end, optClassNames);
        if (more == nullptr) return false;
        b.Append('[');
        b.Append(TextOf(more));
        b.Append(']');
        p = static_cast<unsigned>(end - s);
    } while (s[p] != '\0');
    b.Append(consvftString);
    return true;
}

// vft: the classes of the path in braces, the last one plain; an '_'
// behind a class starts the classes of a construction vft.
char* VirtualTableName(char* s, unsigned p, const SpecialRow& row, Buffer& b, unsigned& pos) {
    // Classes are read until the end or a '_'. "__vft3A3B" gives "{A}B::virtual-fn-table-ptr",
    // while "__vft3A_3B" gives "A[B]::cons-virtual-fn-table-ptr", without the row's text.
    char* end = nullptr;
    for (;;) {
        Name* c = BufferedDemangle(s + p, end, optClassNames);
        if (c == nullptr) return nullptr;
        const char* t = TextOf(c);
        p = static_cast<unsigned>(end - s);
        if (s[p] == '\0') {
            b.Append(t);
            b.Append(row.text);
            break;
        }
        if (s[p] == '_') {
            b.Append(t);
            ++p;
            if (!AppendConstructionClasses(s, p, b)) return nullptr;
            break;
        }
        b.Append('{');
        b.Append(t);
        b.Append('}');
    }
    pos = p;
    return HeapCopy(b);
}

// vtt, vbase, base, vbp: an optional "L<digits>_", then one class.
char* ClassInstanceName(char* s, unsigned p, const SpecialRow& row, Buffer& b, unsigned& pos) {
    const char* digits = nullptr;
    // A malformed "L<digits>_" is left in place, so the 'L' reaches BufferedDemangle as part of
    // the class. "__vbaseL2_3Foo" gives "Foo(2)::virtual-base-instance".
    if (s[p] == 'L' && IsDigit(s[p + 1])) {
        unsigned i = p + 1;
        uint32_t value = 0;
        if (GetNumber(s, i, value) && s[i] == '_') {
            digits = CopyText(s + p + 1, i - p - 1, InArena);
            p = i + 1;
        }
    }
    char* end = nullptr;
    Name* c = BufferedDemangle(s + p, end, optClassNames);
    if (c == nullptr) return nullptr;
    b.Append(TextOf(c));
    if (digits != nullptr) {
        b.Append('(');
        b.Append(digits);
        b.Append(')');
    }
    b.Append(row.text);
    pos = static_cast<unsigned>(end - s);
    return HeapCopy(b);
}

}  // namespace

char* ValidSpecialName(char* s, unsigned& pos) {
    // Only names starting "__" are special; the first row whose prefix follows decides the form.
    if (s[0] != '_' || s[1] != '_') return nullptr;
    const SpecialRow* row = nullptr;
    for (const SpecialRow& r : sNames) {
        if (std::strncmp(s + 2, r.prefix, r.prefixLength) == 0) {
            row = &r;
            break;
        }
    }
    if (row == nullptr) return nullptr;
    unsigned p = 2 + row->prefixLength;
    Buffer b;
    // The form is chosen by comparing the prefix text, so the rows can be reordered without
    // changing dispatch.
    const std::string_view prefix(row->prefix);
    if (prefix == "sinit" || prefix == "sterm") return InitTermName(s, p, *row, pos);
    if (prefix == "vbpcf") return BaseConversionName(s, p, *row, b, pos);
    if (prefix == "temp" || prefix == "copy") return NumberedName(s, p, *row, b, pos);
    if (prefix == "vft") return VirtualTableName(s, p, *row, b, pos);
    return ClassInstanceName(s, p, *row, b, pos);
}

// ---------------------------------------------------------------- BufferedDemangle

namespace {

// Heap lists are owned by the name built from them; arena lists are never deleted and go with the
// next reset.
TypeList* ReadList(const char* s, unsigned& pos, Boolean keepParams) {
    if (keepParams) return new (OnHeap) TypeList(s, pos, 0);
    return new (InArena) TypeList(s, pos, 1);
}

void ReleaseList(TypeList* list, Boolean keepParams) {
    if (keepParams) delete list;
}

// Functions, member functions and member variables.
Name* FunctionsAndData(char* s, char*& end, Boolean keepClass, Boolean keepParams) {
    // n is the length of s. Names starting with three or more underscores are first tried as a
    // qualifier right behind them. Otherwise each "__" is tried in turn as the separator between
    // the name and its qualifier.
    const unsigned n = static_cast<unsigned>(BoundedLength(s, static_cast<size_t>(-1)));
    unsigned k = 0;
    while (s[k] == '_') ++k;
    unsigned pos = k;
    unsigned start = k;
    Qualifier* q = nullptr;
    if (k >= 3) q = ValidQualifier(s, pos, keepClass);
    if (q == nullptr) {
        pos += 2;
        for (;;) {
            // The limits are checked on each retry, since the search may try many separators.
            if (CallLimits::Failed()) return nullptr;
            // The first "__" whose second underscore stands at pos or later.
            unsigned j = pos < 1 ? 1 : pos;
            while (j < n && !(s[j - 1] == '_' && s[j] == '_')) ++j;
            // No further "__" means this is not a function or data name.
            if (j >= n) return nullptr;
            pos = j + 1;
            start = pos;
            q = ValidQualifier(s, pos, keepClass);
            if (q != nullptr) break;
        }
    }

    // For "foo__Fi" the qualifier is empty, start points at the 'F', and the parameters begin one
    // character later.
    if (q->Count() == 0) {
        // No class: a plain function, "F" and the parameter list.
        delete q;
        unsigned i = start + 1;
        TypeList* list = ReadList(s, i, keepParams);
        if (!list->Valid()) {
            ReleaseList(list, keepParams);
            return nullptr;
        }
        end = s + i;
        return new FunctionName(s, start - 2, list, keepParams);
    }

    unsigned i = pos;
    Boolean isConst = 0, isStatic = 0, isVolatile = 0, isUnaligned = 0;
    // Modifiers are accepted only in the order C, S, V, N, each at most once; "CF..." is a const
    // member function.
    if (s[i] == 'C') isConst = 1, ++i;
    if (s[i] == 'S') isStatic = 1, ++i;
    if (s[i] == 'V') isVolatile = 1, ++i;
    if (s[i] == 'N') isUnaligned = 1, ++i;
    if (s[i] == 'F') {
        unsigned j = i + 1;
        TypeList* list = ReadList(s, j, keepParams);
        if (list->Valid()) {
            end = s + j;
            return new MemberFunctionName(s, start - 2, q, list, isConst, isStatic, isVolatile, isUnaligned,
                                          keepParams);
        }
        // An 'F' without a valid parameter list falls back to a member variable, with end left at
        // the 'F'.
        ReleaseList(list, keepParams);
    }
    end = s + i;
    return new MemberVarName(s, start - 2, q, isConst, isStatic, isVolatile);
}

}  // namespace

// A null text gives a null end. Otherwise end defaults to the text's end and is narrowed only by a
// successful parse.
Name* BufferedDemangle(char* text, char*& end, unsigned long options) {
    if (text == nullptr) {
        end = nullptr;
        return nullptr;
    }
    const size_t n = BoundedLength(text, static_cast<size_t>(-1));
    end = text + n;
    Nesting nesting;
    if (!nesting.ok()) return nullptr;

    // A name that the compiler cut short ends in "__" and three digits.
    if (n > 9 && text[n - 5] == '_' && text[n - 4] == '_' && IsDigit(text[n - 3]) && IsDigit(text[n - 2]) &&
        IsDigit(text[n - 1])) {
        // The suffix is cut off and any template prefix stripped: "abcdefg__123" demangles
        // "abcdefg". When the inner name fails, the raw copy is wrapped instead.
        char* copy = StripTemplatePrefix(CopyText(text, n - 5, InArena));
        char* innerEnd = nullptr;
        Name* inner = BufferedDemangle(copy, innerEnd, options);
        end = text + n;
        if (inner != nullptr) return new LongName(inner);
        return new LongName(copy);
    }

    const Boolean keepClass = (options & optKeepClassData) != 0;
    const Boolean keepParams = (options & optKeepParamData) != 0;
    char* s = text;
    // The passes run in the order functions and data, class names, special names, and the first
    // success wins. When the first pass is enabled, the later passes see the stripped text s
    // rather than text.
    if (options & optFunctionsAndData) {
        s = StripXOMPrefix(StripTemplatePrefix(text));
        Name* r = FunctionsAndData(s, end, keepClass, keepParams);
        if (r != nullptr) return r;
        // A failed function or data pass must not leave end pointing inside the text.
        end = text + n;
    }
    if (options & optClassNames) {
        unsigned pos = 0;
        Qualifier* q = ValidQualifier(s, pos, keepClass);
        // An empty qualifier, from a lone 'F', is not a class name and is discarded.
        if (q != nullptr && q->Count() > 0) {
            end = s + pos;
            return new ClassName(q);
        }
        delete q;
    }
    if (options & optSpecialNames) {
        unsigned pos = 0;
        char* t = ValidSpecialName(s, pos);
        if (t != nullptr) {
            end = s + pos;
            return new SpecialName(t);
        }
    }
    return nullptr;
}
