// Types, parameter lists, qualifiers, template-argument texts and the
// operator and linkage tables.
#include "internals.hpp"

#include <cstring>

// ---------------------------------------------------------------- Modifier

namespace {
// Fields from Seg16 onward live in `second` and the ones before it in `first`, two bits each, so a
// field two places past Seg16 occupies bits 4 and 5 of `second`.
unsigned char& FieldByte(Modifier& m, Modifier::Field f) { return f >= Modifier::Seg16 ? m.second : m.first; }
unsigned FieldShift(Modifier::Field f) { return 2u * (f >= Modifier::Seg16 ? f - Modifier::Seg16 : f); }
}  // namespace

// A field counts as set only when its two bits hold exactly 1, the only value Set writes.
bool Modifier::Is(Field f) const {
    unsigned char byte = f >= Seg16 ? second : first;
    return ((byte >> FieldShift(f)) & 3u) == 1u;
}

// Clears the field's two bits before or-ing in 1, so setting a field twice changes nothing and
// neighbouring fields keep their bits.
void Modifier::Set(Field f) {
    unsigned char& byte = FieldByte(*this, f);
    byte = static_cast<unsigned char>((byte & ~(3u << FieldShift(f))) | (1u << FieldShift(f)));
}

// ---------------------------------------------------------------- CommonType

namespace {
// Indexed by the base for every base up to bEllipsis; builtinCodes holds the mangled letter at the
// same position, so both tables must keep one order, e.g. 'd' at position 7 and "double".
const char* const builtinNames[11] = {"char",  "short",  "int",         "long",    "long long", "void",
                                      "float", "double", "long double", "wchar_t", "..."};
const char builtinCodes[] = "csilLvfdrwe";

// Qualifiers written behind a declarator symbol, as in "* const"; the first three carry their own
// leading blank.
void AppendModifierWords(Buffer& b, const Modifier& m) {
    if (m.Is(Modifier::Const)) b.Append(" const");
    if (m.Is(Modifier::Volatile)) b.Append(" volatile");
    if (m.Is(Modifier::Seg16)) b.Append(" _Seg16");
    if (m.Is(Modifier::Unaligned)) b.Append("__unaligned ");
}
}  // namespace

CommonType::CommonType(CommonType* parent) : parent(parent) {}

namespace {

// The qualifying words in front of a plain (undeclared) type.
void AppendLeadingWords(Buffer& b, const Modifier& m) {
    if (m.Is(Modifier::Const)) b.Append("const ");
    if (m.Is(Modifier::Signed)) b.Append("signed ");
    if (m.Is(Modifier::Unsigned)) b.Append("unsigned ");
    if (m.Is(Modifier::Volatile)) b.Append("volatile ");
}

// The text that the enclosing declarator adds, if any.
void AppendParentText(Buffer& b, CommonType* parent) {
    // Outer declarators reach an inner type only through this text, so a type's words come first
    // and its enclosing declarators follow.
    if (parent != nullptr) b.Append(parent->Text());
}

// An array of arrays reads int[2][3]; any other enclosing declarator is
// bracketed, as in int(&)[10].
void AppendArrayDeclarator(Buffer& b, const CommonType& t) {
    // A nested array's own brackets come first and the outer dimension follows, so the inner array
    // prints its brackets before the outer one's.
    if (t.parent != nullptr) {
        if (t.parent->kind == dArray) {
            b.Append(t.parent->Text());
        } else {
            b.Append('(');
            b.Append(t.parent->Text());
            b.Append(')');
        }
    }
    b.Append('[');
    b.Append(t.dimension);
    b.Append(']');
}

// Linkage words and the enclosing declarator go inside the first parentheses; with no enclosing
// text a '*' stands there, so a function type alone reads like a function pointer, as in
// int(*)(char).
void AppendFunctionDeclarator(Buffer& b, const CommonType& t) {
    b.Append('(');
    b.Append(t.list->LinkageText());
    const char* p = t.parent != nullptr ? t.parent->Text() : "";
    b.Append(*p != '\0' ? p : "*");
    b.Append(")(");
    b.Append(t.list->Text());
    b.Append(')');
}

// No blank behind "(" or "," nor at the very beginning: int A::*,
// void(A::*)(int).
void AppendMemberPointerDeclarator(Buffer& b, const CommonType& t) {
    if (b.Length() != 0 && b.Last() != '(' && b.Last() != ',') b.Append(' ');
    b.Append(t.member->Text());
    b.Append("::*");
    AppendModifierWords(b, t.mod);
    AppendParentText(b, t.parent);
}

// Each declarator appends its symbol and then asks its parent, so the text grows from the
// innermost type outward.
void AppendDeclarator(Buffer& b, const CommonType& t) {
    switch (t.kind) {
        case dNone: AppendParentText(b, t.parent); break;
        case dPointer:
        case dReference:
            b.Append(t.kind == dPointer ? '*' : '&');
            AppendModifierWords(b, t.mod);
            AppendParentText(b, t.parent);
            break;
        case dArray: AppendArrayDeclarator(b, t); break;
        case dFunction: AppendFunctionDeclarator(b, t); break;
        case dMemberPointer: AppendMemberPointerDeclarator(b, t); break;
    }
}

}  // namespace

// A derived base leaves the printing to its inner type, which reaches back here through its
// parent; the printing flag makes that nested call build only this type's declarator. Tracing
// "PCi": the pointer asks its inner const int, which writes "const int" and asks the pointer; with
// the inner printing, the pointer yields "*", giving "const int*". The nested call caches the bare
// "*", and the outer call then replaces it with the full text.
const char* CommonType::Text() {
    if (text != nullptr) return text;
    if (base == bDerived && inner != nullptr && !inner->printing) {
        SYMNAMES_CHECK(kind != dNone, "d.dKind != dNone");
        inner->printing = 1;
        const char* t = inner->Text();
        inner->printing = 0;
        text = t;
        return text;
    }
    Buffer b;
    // Only a type without a declarator gets leading words; a declarator's qualifiers follow its
    // symbol instead.
    if (kind == dNone) AppendLeadingWords(b, mod);
    // A derived base adds no words of its own here, since its inner type prints them.
    if (base <= bEllipsis) {
        b.Append(builtinNames[base]);
    } else if (base == bClass && classBase != nullptr) {
        b.Append(classBase->Text());
    }
    AppendDeclarator(b, *this);
    text = b.Text();
    return text;
}

namespace {

// Reads the modifier letters at `i` into the type; false when one repeats
// (_Seg16 may).
bool ReadModifiers(const char* s, unsigned& i, CommonType* t) {
    for (;;) {
        Modifier::Field f;
        char c = s[i];
        if (c == 'C')
            f = Modifier::Const;
        else if (c == 'S')
            f = Modifier::Signed;
        else if (c == 'U')
            f = Modifier::Unsigned;
        else if (c == 'V')
            f = Modifier::Volatile;
        else if (c == 'N')
            f = Modifier::Unaligned;
        else if (c == 'O')
            f = Modifier::Seg16;
        else
            return true;
        // Seg16 alone may repeat; any other letter seen twice, as in "CCi", rejects the type.
        if (f != Modifier::Seg16 && t->mod.Is(f)) return false;
        t->mod.Set(f);
        ++i;
    }
}

// A[digits]_ behind the 'A': the array's dimension.
bool ReadArrayDimension(const char* s, unsigned& i, CommonType* t) {
    // A leading zero is refused; the digits up to the '_' become the dimension as text, so "A10_i"
    // prints int[10].
    if (s[i] == '0') return false;
    unsigned d = i;
    while (IsDigit(s[i])) ++i;
    if (s[i] != '_') return false;
    t->dimension = CopyText(s + d, i - d, InArena);
    ++i;
    t->kind = dArray;
    return true;
}

// F<parameters>_<return type> at the 'F': a function type, whose return
// type ends the type.  Only a member pointer's function may be const or
// volatile.
bool ReadFunctionType(const char* s, unsigned& i, CommonType* t, const CommonType* parent) {
    // A modified function type passes only when const or volatile is among the modifiers and the
    // enclosing declarator is a member pointer.
    bool allowed = t->mod.Unmodified() || ((t->mod.Is(Modifier::Const) || t->mod.Is(Modifier::Volatile)) &&
                                           parent != nullptr && parent->kind == dMemberPointer);
    if (!allowed) return false;
    ++i;
    // The parameters form a temporary arena list that stops at the first character no entry
    // accepts, which must be the '_'.
    TypeList* list = new (InArena) TypeList(s, i, 1);
    if (!list->Valid() || s[i] != '_') return false;
    ++i;
    t->kind = dFunction;
    t->list = list;
    // The return type takes the function type as its parent, so its text wraps the function
    // declarator; an ellipsis may not be returned.
    CommonType* ret = GetType(s, i, t);
    if (ret == nullptr || ret->IsEllipsis()) return false;
    t->base = bDerived;
    t->inner = ret;
    return true;
}

// Function means the whole type, return type included, is read; Read means a base must still
// follow; None means no declarator letter stood there.
enum class Declarator { None, Read, Function, Failed };

// The one optional declarator: array, function, member pointer, pointer or
// reference.
Declarator ReadDeclarator(const char* s, unsigned& i, CommonType* t, const CommonType* parent) {
    switch (s[i]) {
        case 'A': ++i; return ReadArrayDimension(s, i, t) ? Declarator::Read : Declarator::Failed;
        case 'F': return ReadFunctionType(s, i, t, parent) ? Declarator::Function : Declarator::Failed;
        case 'M': {
            ++i;
            Qualifier* q = ValidQualifier(s, i, 0, InArena);
            if (q == nullptr) return Declarator::Failed;
            t->kind = dMemberPointer;
            t->member = q;
            return Declarator::Read;
        }
        case 'P':
            ++i;
            t->kind = dPointer;
            return Declarator::Read;
        case 'R':
            ++i;
            t->kind = dReference;
            return Declarator::Read;
        default: return Declarator::None;
    }
}

// The base: a class, a derived type (behind a declarator only), void or a
// builtin.
bool ReadBase(const char* s, unsigned& i, CommonType* t, bool declarator) {
    char c = s[i];
    // Digits, 'Q' or 'X' begin a class name; a modifier or declarator letter begins an inner type,
    // which is taken only behind a declarator, so "PPi" nests while "i" alone is a plain builtin.
    if (IsDigit(c) || c == 'Q' || c == 'X') {
        Qualifier* q = ValidQualifier(s, i, 0, InArena);
        if (q == nullptr) return false;
        t->base = bClass;
        t->classBase = q;
    } else if (c != '\0' && std::strchr("ACFMOPRSUV", c) != nullptr) {
        if (!declarator) return false;
        CommonType* in = GetType(s, i, t);
        if (in == nullptr || in->IsEllipsis()) return false;
        t->base = bDerived;
        t->inner = in;
    } else if (c == 'v') {
        // void stands alone or behind a pointer only; without a declarator it must be unmodified
        // or const.
        if (t->kind != dNone && t->kind != dPointer) return false;
        if (!declarator && !t->mod.Unmodified() && !t->mod.Is(Modifier::Const)) return false;
        t->base = bVoid;
        ++i;
    } else if (c != '\0' && std::strchr(builtinCodes, c) != nullptr) {
        // The letter's position in builtinCodes becomes the base.
        t->base = static_cast<unsigned char>(std::strchr(builtinCodes, c) - builtinCodes);
        ++i;
    } else {
        return false;
    }
    return true;
}

// The combinations of modifiers, declarator and base that no type has.
bool Consistent(const CommonType* t) {
    // Seg16 belongs only to pointers, signed and unsigned only to plain builtins up to long long,
    // so "Uc" passes while "Uf" fails, float coming after long long in the builtin order.
    if (t->mod.Is(Modifier::Seg16) && t->kind != dPointer) return false;
    if ((t->mod.Is(Modifier::Signed) || t->mod.Is(Modifier::Unsigned)) && (t->kind != dNone || t->base > bLongLong))
        return false;
    if (t->kind == dArray && (t->mod.Is(Modifier::Const) || t->mod.Is(Modifier::Volatile))) return false;
    if (t->base == bEllipsis && (t->kind != dNone || !t->mod.Unmodified())) return false;
    return true;
}

}  // namespace

CommonType* GetType(const char* s, unsigned& pos, CommonType* parent) {
    // A '_' closes a parameter list and never starts a type; pos advances only when a whole type
    // is accepted.
    if (s[pos] == '\0' || s[pos] == '_') return nullptr;
    Nesting nesting;
    if (!nesting.ok()) return nullptr;
    unsigned i = pos;
    CommonType* t = new (InArena) CommonType(parent);
    if (!ReadModifiers(s, i, t) || s[i] == '\0') return nullptr;
    Declarator declarator = ReadDeclarator(s, i, t, parent);
    if (declarator == Declarator::Failed) return nullptr;
    if (declarator == Declarator::Function) {
        pos = i;
        return t;
    }
    if (!ReadBase(s, i, t, declarator == Declarator::Read)) return nullptr;
    // CallLimits is checked after all nested reads, so a limit reached anywhere below fails the
    // whole type.
    if (!Consistent(t) || CallLimits::Failed()) return nullptr;
    pos = i;
    return t;
}

// ---------------------------------------------------------------- TypeListEntry

TypeListEntry::TypeListEntry(CommonType* type, unsigned count, Boolean repeated)
    : type(type), count(count), repeated(repeated) {}

// A repeated entry prints its type once per count, comma-separated: count 3 of "char" gives
// "char,char,char"; a single entry shares the type's cached text.
const char* TypeListEntry::Text() {
    if (text != nullptr) return text;
    const char* t = type->Text();
    if (count == 1) {
        text = t;
        return text;
    }
    Buffer b;
    for (unsigned k = 0; k < count; ++k) {
        if (k != 0) b.Append(',');
        b.Append(t);
    }
    text = b.Text();
    return text;
}

// ---------------------------------------------------------------- TypeList

const char* LinkageTextOf(unsigned code) {
    // Maps the number of a "__l<n>_" prefix to the words printed inside a function declarator; any
    // other number prints nothing.
    switch (code) {
        case 4: return "_System ";
        case 7: return "_Far16 _Cdecl ";
        case 8: return "_Far16 _Pascal ";
        case 9: return "_Far16 _Fastcall ";
        case 13: return "_Pascal ";
        case 14: return "_Far32 _Pascal ";
        case 16: return "__cdecl ";
        case 17: return "__stdcall ";
        default: return "";
    }
}

const char* TypeList::LinkageText() const { return LinkageTextOf(linkage); }

// Two or more digits form a number only when a '_' follows; otherwise one digit is taken alone, so
// "12_" gives 12 while "12x" gives 1 and leaves "2x".
bool TypeList::ReadIndex(const char* s, unsigned& pos, unsigned& index) const {
    unsigned i = pos;
    unsigned digits = 0;
    while (IsDigit(s[i + digits])) ++digits;
    uint32_t value = 0;
    unsigned j = i;
    if (digits >= 2 && GetNumber(s, j, value) && s[j] == '_') {
        i = j + 1;
    } else if (digits >= 1) {
        value = static_cast<uint32_t>(s[i] - '0');
        i += 1;
    } else {
        value = 0;
    }
    // Indexes are 1-based over expanded parameters: 0, which is also the value when no digit
    // follows, and anything past count fail.
    if (value < 1 || value > count) return false;
    index = value;
    pos = i;
    return true;
}

// When nesting is too deep the list is left with an empty text and reads nothing; otherwise pos
// moves behind the prefixes and entries.
TypeList::TypeList(const char* s, unsigned& pos, Boolean temporary) : temporary(temporary) {
    Nesting nesting;
    if (!nesting.ok()) {
        text = CopyText("", 0, temporary ? InArena : OnHeap);
        return;
    }
    pos = ReadEntries(s, ReadPrefixes(s, pos));
    MakeTexts();
}

// Reads "__r<type>", "__t<n>_" and "__l<n>_" in any order, the first two at most once; an unknown
// or malformed prefix stops the scan at its "__". The "__t" number is read and dropped.
unsigned TypeList::ReadPrefixes(const char* s, unsigned i) {
    bool seenReturn = false, seenThunk = false;
    while (s[i] == '_' && s[i + 1] == '_') {
        char c = s[i + 2];
        unsigned j = i + 3;
        if (c == 'r' && !seenReturn) {
            if (GetType(s, j, nullptr) == nullptr) break;
            seenReturn = true;
            contravariant = 1;
        } else if (c == 't' && !seenThunk) {
            uint32_t v = 0;
            if (!GetNumber(s, j, v) || s[j] != '_') break;
            ++j;
            seenThunk = true;
            thunk = 1;
        } else if (c == 'l' && linkage == 0) {
            uint32_t v = 0;
            if (!GetNumber(s, j, v) || s[j] != '_') break;
            ++j;
            linkage = v;
        } else {
            break;
        }
        i = j;
    }
    return i;
}

// 'T' repeats one earlier parameter and "N<digit>" repeats one that many times, sharing its type:
// after "ci", "N21" adds char twice.
TypeListEntry* TypeList::ReadRepeat(const char* s, unsigned& j) const {
    unsigned repeats = 1;
    if (s[j] == 'T') {
        ++j;
    } else {
        repeats = static_cast<unsigned>(s[j + 1] - '0');
        j += 2;
    }
    unsigned index = 0;
    if (!ReadIndex(s, j, index)) return nullptr;
    return new (InArena) TypeListEntry(Entry(index)->type, repeats, 1);
}

unsigned TypeList::ReadEntries(const char* s, unsigned i) {
    while (!CallLimits::Failed()) {
        unsigned j = i;
        TypeListEntry* e = nullptr;
        // 'N' counts as a repeat only before a digit 1 to 9; otherwise GetType reads it as a
        // modifier letter.
        if (s[j] == 'T' || (s[j] == 'N' && s[j + 1] >= '1' && s[j + 1] <= '9')) {
            e = ReadRepeat(s, j);
            if (e == nullptr) break;
        } else {
            CommonType* t = GetType(s, j, nullptr);
            if (t == nullptr) break;
            if (t->IsPlainVoid()) {
                // void alone is the empty list; behind other entries it is
                // not taken.
                if (first == nullptr && count == 0) {
                    // count becomes 1 although no entry is stored, so MakeTexts keeps an empty
                    // text and no per-parameter copies.
                    count = 1;
                    i = j;
                }
                break;
            }
            e = new (InArena) TypeListEntry(t, 1, 0);
        }
        if (last != nullptr)
            last->next = e;
        else
            first = e;
        last = e;
        // count totals expanded parameters, so a repeat of 2 adds 2.
        count += e->count;
        i = j;
        // An ellipsis always ends the list.
        if (e->type->IsEllipsis()) break;
    }
    return i;
}

void TypeList::MakeTexts() {
    // Temporary lists keep their text in the arena; kept lists use the heap, which the destructor
    // releases.
    Location where = temporary ? InArena : OnHeap;
    if (first == nullptr) {
        text = CopyText("", 0, where);
        return;
    }
    Buffer b;
    for (TypeListEntry* e = first; e != nullptr; e = e->next) {
        if (e != first) b.Append(',');
        b.Append(e->Text());
    }
    text = CopyText(b.Text(), b.Length(), where);
    if (!temporary) {
        // One heap copy per expanded parameter, found through Entry, so a repeated parameter gets
        // a copy for each repeat.
        perParam = new char*[count];
        for (unsigned n = 1; n <= count; ++n) perParam[n - 1] = CopyText(Entry(n)->type->Text(), OnHeap);
    }
}

TypeList::~TypeList() {
    // Only heap lists are destroyed; arena lists are never deleted.
    SYMNAMES_CHECK(!temporary, "!temporary");
    if (perParam != nullptr) {
        for (unsigned n = 0; n < count; ++n) delete[] perParam[n];
        delete[] perParam;
    }
    delete[] text;
}

// Sums entry counts until reaching n: with char once and int twice, n = 3 lands on the int entry.
TypeListEntry* TypeList::Entry(unsigned n) const {
    SYMNAMES_CHECK(n >= 1, "n >= 1");
    unsigned total = 0;
    TypeListEntry* e = first;
    for (; e != nullptr; e = e->next) {
        total += e->count;
        if (total >= n) break;
    }
    SYMNAMES_CHECK(e != nullptr, "e != NULL");
    return e;
}

char* TypeList::EntryText(unsigned i) const {
    // i is 0-based here, unlike Entry; null when per-parameter texts were not kept or i is past
    // count.
    if (perParam == nullptr || i >= count) return nullptr;
    return perParam[i];
}

// ---------------------------------------------------------------- Qualifier

Qualifier::Qualifier(Class** classes, unsigned count, Boolean keep, Location where)
    : _count(count), _classes(classes), _text(nullptr), _keep(keep), _where(where) {
    // The class texts are joined with "::", so A and B give "A::B".
    Buffer b;
    for (unsigned i = 0; i < count; ++i) {
        if (i != 0) b.Append("::");
        b.Append(classes[i]->text);
    }
    _text = CopyText(b.Text(), b.Length(), where);
}

void Qualifier::FreeClasses(Class** classes, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        delete[] classes[i]->name;
        delete[] classes[i]->text;
        delete classes[i];
    }
    delete[] classes;
}

Qualifier::~Qualifier() {
    if (_where == OnHeap) delete[] _text;
    // The text is freed only when it is on the heap, the classes only when the qualifier keeps
    // them.
    if (_keep) FreeClasses(_classes, _count);
}

Qualifier::Class* Qualifier::operator[](unsigned i) const {
    // Null when the classes are not kept or i is past the count.
    if (!_keep || i >= _count) return nullptr;
    return _classes[i];
}

// ---------------------------------------------------------------- ArgumentList

void ArgumentList::Add(const char* text) {
    // Nodes are arena-allocated and appended, so arguments print in the order added.
    Node* n = new (InArena) Node{text, nullptr};
    if (_last != nullptr)
        _last->next = n;
    else
        _first = n;
    _last = n;
}

const char* ArgumentList::Text() {
    // An empty list prints nothing, not "<>".
    if (_first == nullptr) return "";
    if (_text != nullptr) return _text;
    Buffer b;
    b.Append('<');
    for (Node* n = _first; n != nullptr; n = n->next) {
        if (n != _first) b.Append(',');
        b.Append(n->text);
    }
    // A last argument ending in '>' gets a blank before the closing bracket: a sole argument
    // "A<int>" yields "<A<int> >".
    size_t len = std::strlen(_last->text);
    if (len != 0 && _last->text[len - 1] == '>') b.Append(' ');
    b.Append('>');
    _text = b.Text();
    return _text;
}

// ---------------------------------------------------------------- operators

const OperatorEntry operatorTable[44] = {
    {"ml", "operator*"},    {"md", "operator%"},       {"mi", "operator-"},      {"rs", "operator>>"},
    {"ne", "operator!="},   {"gt", "operator>"},       {"ge", "operator>="},     {"or", "operator|"},
    {"aa", "operator&&"},   {"nt", "operator!"},       {"pp", "operator++"},     {"as", "operator="},
    {"apl", "operator+="},  {"amu", "operator*="},     {"amd", "operator%="},    {"ars", "operator>>="},
    {"aor", "operator|="},  {"cm", "operator,"},       {"dv", "operator/"},      {"pl", "operator+"},
    {"ls", "operator<<"},   {"eq", "operator=="},      {"lt", "operator<"},      {"le", "operator<="},
    {"ad", "operator&"},    {"er", "operator^"},       {"oo", "operator||"},     {"co", "operator~"},
    {"mm", "operator--"},   {"rf", "operator->"},      {"ami", "operator-="},    {"adv", "operator/="},
    {"als", "operator<<="}, {"aad", "operator&="},     {"aer", "operator^="},    {"rm", "operator->*"},
    {"cl", "operator()"},   {"vc", "operator[]"},      {"ct", "__ct"},           {"dt", "__dt"},
    {"nw", "operator new"}, {"dl", "operator delete"}, {"vn", "operator new[]"}, {"vd", "operator delete[]"},
};

// Compares only strlen(code) characters, so the first entry whose code begins with `code` wins and
// table order decides among codes sharing a prefix.
const char* LookupOperator(const char* code) {
    size_t n = std::strlen(code);
    for (const OperatorEntry& e : operatorTable)
        if (std::strncmp(e.code, code, n) == 0) return e.text;
    return nullptr;
}
