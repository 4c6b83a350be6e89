// The name objects, Demangle and the C functions over a name.
#include "internals.hpp"

#include <cstring>
#include <initializer_list>

namespace {

// Joins the parts in order. The caller owns the heap copy and releases it with delete[], as the
// destructors below do.
char* HeapConcat(std::initializer_list<const char*> parts) {
    Buffer b;
    for (const char* p : parts) b.Append(p);
    return CopyText(b.Text(), b.Length(), OnHeap);
}

}  // namespace

// ---------------------------------------------------------------- Name

Name::~Name() = default;
NameKind Name::Kind() { return Abstract; }
char* Name::Text() { return nullptr; }

// ---------------------------------------------------------------- FunctionName

FunctionName::FunctionName(const char* name, unsigned length, TypeList* list, Boolean keep)
    : _keep(keep), _functionName(nullptr), _list(keep ? list : nullptr), _text(nullptr) {
    // Only the first length characters are taken. The arena copy lasts until the next call begins.
    char* copy = CopyText(name, length, InArena);
    const char* fn = nullptr;
    // A name of "__op" followed by a type is a conversion operator, written as "operator " plus
    // the text of the type read from position 4. An ellipsis is not taken as a type here.
    if (length > 4 && std::strncmp(copy, "__op", 4) == 0) {
        // A conversion operator names its type.
        unsigned pos = 4;
        CommonType* t = GetType(copy, pos, nullptr);
        if (t != nullptr && !t->IsEllipsis()) {
            Buffer b;
            b.Append("operator ");
            b.Append(t->Text());
            fn = b.Text();
        }
    }
    // Other names of four or five characters that begin with "__" are looked up in the operator
    // table by the code after the underscores. When nothing matches, the plain name stays.
    if (fn == nullptr && (length == 4 || length == 5) && copy[0] == '_' && copy[1] == '_')
        fn = LookupOperator(copy + 2);
    if (fn == nullptr) fn = copy;
    // The list is read here even when it is not kept, so it must stay valid for the whole
    // constructor. _text puts the linkage text first and the parameters in parentheses after the
    // name.
    _functionName = CopyText(fn, OnHeap);
    _text = HeapConcat({list->LinkageText(), _functionName, "(", list->Text(), ")"});
}

FunctionName::~FunctionName() {
    delete[] _functionName;
    delete[] _text;
    // The list is owned only when keep was set. Otherwise _list is null and the list stays with
    // the caller.
    if (_keep) delete _list;
}

NameKind FunctionName::Kind() { return Function; }
char* FunctionName::Text() { return _text; }

char* FunctionName::Argument(int i) const {
    // Without kept parameter data there is no list, so argument queries give null, or -1 for the
    // count.
    if (!_keep || i < 0) return nullptr;
    return _list->EntryText(static_cast<unsigned>(i));
}

char* FunctionName::Arguments() const { return _keep ? const_cast<char*>(_list->Text()) : nullptr; }

int FunctionName::nArguments() const {
    if (!_keep) return -1;
    // A list with no entries reports 0 arguments, whatever its count.
    return _list->Empty() ? 0 : static_cast<int>(_list->Count());
}

// ---------------------------------------------------------------- MemberFunctionName

MemberFunctionName::MemberFunctionName(const char* name, unsigned length, Qualifier* qualifier, TypeList* list,
                                       Boolean isConst, Boolean isStatic, Boolean isVolatile, Boolean isUnaligned,
                                       Boolean keep)
    : FunctionName(name, length, list, keep),
      _qualifier(qualifier),
      _const(isConst),
      _static(isStatic),
      _volatile(isVolatile),
      _flags(0),
      _fullText(nullptr) {
    if (list->Contravariant()) _flags |= kContravariant;
    if (isUnaligned) _flags |= kUnaligned;
    if (list->Thunk()) _flags |= kThunk;
    // Constructors and destructors take the plain name of the last class in the qualifier, with
    // "~" for a destructor. Their text is rebuilt without the linkage prefix.
    bool constructor = std::strcmp(_functionName, "__ct") == 0;
    bool destructor = std::strcmp(_functionName, "__dt") == 0;
    if (constructor || destructor) {
        // LastClassName is valid only during the call, so it is copied to the heap here.
        char* own = HeapConcat({destructor ? "~" : "", qualifier->LastClassName()});
        delete[] _functionName;
        _functionName = own;
        delete[] _text;
        _text = HeapConcat({_functionName, "(", list->Text(), ")"});
    }
    // The full text is the qualifier, "::", the function text and the trailing qualifiers, for
    // example "A::f(int) const".
    _fullText = HeapConcat({qualifier->Text(), "::", _text, isConst ? " const" : "", isVolatile ? " volatile" : "",
                            isUnaligned ? " __unaligned" : ""});
}

MemberFunctionName::~MemberFunctionName() {
    delete[] _fullText;
    // The name owns its qualifier. The base destructor then frees the function texts and, when
    // kept, the list.
    delete _qualifier;
}

NameKind MemberFunctionName::Kind() { return MemberFunction; }
char* MemberFunctionName::Text() { return _fullText; }

// ---------------------------------------------------------------- MemberVarName

MemberVarName::MemberVarName(const char* name, unsigned length, Qualifier* qualifier, Boolean isConst, Boolean isStatic,
                             Boolean isVolatile)
    : _text(nullptr),
      _varName(CopyText(name, length, OnHeap)),
      _qualifier(qualifier),
      _const(isConst),
      _static(isStatic),
      _volatile(isVolatile) {
    // The storage words come before the class path, as in "static const A::x".
    _text = HeapConcat({isStatic ? "static " : "", isConst ? "const " : "", isVolatile ? "volatile " : "",
                        qualifier->Text(), "::", _varName});
}

MemberVarName::~MemberVarName() {
    delete[] _text;
    delete[] _varName;
    delete _qualifier;
}

NameKind MemberVarName::Kind() { return MemberVar; }
char* MemberVarName::Text() { return _text; }

// ---------------------------------------------------------------- ClassName, SpecialName

ClassName::ClassName(Qualifier* qualifier) : _qualifier(qualifier) {}
ClassName::~ClassName() { delete _qualifier; }
NameKind ClassName::Kind() { return Class; }
char* ClassName::Text() { return const_cast<char*>(_qualifier->Text()); }

SpecialName::SpecialName(char* text) : _text(text) {}
SpecialName::~SpecialName() { delete[] _text; }
NameKind SpecialName::Kind() { return Special; }
char* SpecialName::Text() { return _text; }

// ---------------------------------------------------------------- LongName

LongName::LongName(const char* truncated) : _text(nullptr), _probableKind(Abstract) {
    // keep is the length before the first "__", or the whole length when there is none. "abc__xyz"
    // gives "abc[longname]", and a text that starts with "__" gives "[longname]" alone.
    size_t keep = 0;
    if (!(truncated[0] == '_' && truncated[1] == '_')) {
        const char* cut = std::strstr(truncated, "__");
        keep = cut != nullptr ? static_cast<size_t>(cut - truncated) : std::strlen(truncated);
    }
    Buffer b;
    b.Append(CopyText(truncated, keep, InArena));
    b.Append("[longname]");
    _text = CopyText(b.Text(), b.Length(), OnHeap);
}

// Takes ownership of inner: every text is copied to the heap before inner is deleted, so nothing
// refers to it afterwards.
LongName::LongName(Name* inner) : _text(nullptr), _probableKind(inner->Kind()) {
    switch (_probableKind) {
        case MemberVar: _text = HeapConcat({"[long name]::", static_cast<MemberVarName*>(inner)->VarText()}); break;
        case Function: _text = HeapConcat({static_cast<FunctionName*>(inner)->FunctionText(), "([long name])"}); break;
        case MemberFunction: {
            auto* m = static_cast<MemberFunctionName*>(inner);
            _text = HeapConcat({m->GetQualifier()->Text(), "::", m->FunctionText(), "([long name])"});
            break;
        }
        case Long:
            // A name cut short twice: it keeps the inner long name's text and
            // probable kind.
            _probableKind = static_cast<LongName*>(inner)->ProbableKind();
            _text = HeapConcat({inner->Text()});
            break;
        // Any other kind appends the marker to the inner text.
        default: _text = HeapConcat({inner->Text(), "[long name]"}); break;
    }
    delete inner;
}

LongName::~LongName() { delete[] _text; }
NameKind LongName::Kind() { return Long; }
char* LongName::Text() { return _text; }
NameKind LongName::ProbableKind() { return _probableKind; }

// ---------------------------------------------------------------- Demangle

Name* Demangle(char* name, char*& rest, unsigned long options) {
    // Rewinds the arena and the limits, so arena texts from an earlier call are no longer valid.
    BeginCall();
    const size_t n = std::strlen(name);
    // The whole length is charged before any parsing. A name past the limits fails at once and
    // gives null.
    CallLimits::Work(n);
    // The parser works on an arena copy, so the caller's name is never written to. Positions in
    // the copy are mapped back onto name for rest.
    char* copy = CopyText(name, n, InArena);
    char* end = copy + n;
    Name* result = nullptr;
    if (CallLimits::Failed()) {
        // Too long to work on.
    } else if (copy[0] == '?') {
        // A leading "?" is skipped, and the demangler reads the rest.
        result = BufferedDemangle(copy + 1, end, options);
    } else if (copy[0] == '_' && (copy[1] != '_' || copy[2] == '_')) {
        // A decorated name: one leading "_" and perhaps "@" and the size of
        // the arguments.
        char* at = std::strchr(copy, '@');
        // For "_f@8" the cut makes the text "_f", "f" is demangled, and on success rest points
        // past "@8".
        char* cut = at != nullptr && IsDigit(at[1]) ? at : nullptr;
        if (cut != nullptr) *cut = '\0';
        result = BufferedDemangle(copy + 1, end, options);
        bool tryWhole = true;
        if (cut != nullptr) {
            *cut = '@';
            // When the demangled part stops short of the "@", the result is dropped and the whole
            // name is not tried.
            if (result != nullptr && end != cut) {
                // The demangled part must reach the "@".
                delete result;
                result = nullptr;
                tryWhole = false;
            } else if (result != nullptr) {
                end = cut + 1;
                while (IsDigit(*end)) ++end;
            }
        }
        // With no result, and no rejection at the "@", the whole copy is tried, leading underscore
        // included.
        if (result == nullptr && tryWhole) result = BufferedDemangle(copy, end, options);
    } else {
        result = BufferedDemangle(copy, end, options);
    }
    // The limits can also be passed inside the parser; then any result is dropped.
    if (CallLimits::Failed()) {
        delete result;
        result = nullptr;
    }
    // On failure, rest points at the terminating zero of name.
    if (result == nullptr) end = copy + n;
    rest = name + (end - copy);
    return result;
}

// ---------------------------------------------------------------- C functions

namespace {

const char* const kFunctionKinds = "name->Kind() == Function || name->Kind() == MemberFunction";
const char* const kVarKinds = "name->Kind() == MemberVar";
const char* const kClassKinds = "name->Kind() == Class";
const char* const kMemberFunctionKind = "name->Kind() == MemberFunction";

// A kind that does not match ends the process, naming the caller's line in the message.
FunctionName* AsFunction(Name* name, int line) {
    NameKind k = name->Kind();
    if (k != Function && k != MemberFunction) AssertionFailed(kFunctionKinds, line);
    return static_cast<FunctionName*>(name);
}

MemberFunctionName* AsMemberFunction(Name* name, int line) {
    if (name->Kind() != MemberFunction) AssertionFailed(kMemberFunctionKind, line);
    return static_cast<MemberFunctionName*>(name);
}

Qualifier* QualifierOf(Name* name, int line) {
    switch (name->Kind()) {
        case MemberVar: return static_cast<MemberVarName*>(name)->GetQualifier();
        case MemberFunction: return static_cast<MemberFunctionName*>(name)->GetQualifier();
        case Class: return static_cast<ClassName*>(name)->GetQualifier();
        // AssertionFailed does not return, so no value is needed after it.
        default: AssertionFailed(kClassKinds, line);
    }
}

// The const, static and volatile flags of a member function or variable.
Boolean MemberFlag(Name* name, int line, Boolean (MemberFunctionName::*f)() const,
                   Boolean (MemberVarName::*v)() const) {
    if (name->Kind() == MemberFunction) return (static_cast<MemberFunctionName*>(name)->*f)();
    if (name->Kind() == MemberVar) return (static_cast<MemberVarName*>(name)->*v)();
    AssertionFailed(kVarKinds, line);
}

}  // namespace

extern "C" {

Name* demangle(char* name, char** rest, unsigned long options) {
    char* r = nullptr;
    Name* result = Demangle(name, r, options);
    // rest is optional; a null pointer skips it.
    if (rest != nullptr) *rest = r;
    return result;
}

// Deleting a null pointer does nothing, so erase(NULL) is allowed.
void erase(Name* name) { delete name; }

NameKind kind(Name* name) {
    // Unlike the other functions here, which give null, 0 or -1, a null name ends the process.
    SYMNAMES_CHECK(name != nullptr, "name != (Name *)NULL");
    return name->Kind();
}

char* text(Name* name) { return name != nullptr ? name->Text() : nullptr; }

char* functionName(Name* name) {
    if (name == nullptr) return nullptr;
    return AsFunction(name, __LINE__)->FunctionText();
}

char* varName(Name* name) {
    if (name == nullptr) return nullptr;
    if (name->Kind() != MemberVar) AssertionFailed(kVarKinds, __LINE__);
    return static_cast<MemberVarName*>(name)->VarText();
}

char* qualifier(Name* name) {
    if (name == nullptr) return nullptr;
    return const_cast<char*>(QualifierOf(name, __LINE__)->Text());
}

// Null gives 0; any kind other than a member function or member variable ends the process.
Boolean isConstant(Name* name) {
    if (name == nullptr) return 0;
    return MemberFlag(name, __LINE__, &MemberFunctionName::IsConst, &MemberVarName::IsConst);
}

Boolean isStatic(Name* name) {
    if (name == nullptr) return 0;
    return MemberFlag(name, __LINE__, &MemberFunctionName::IsStatic, &MemberVarName::IsStatic);
}

Boolean isVolatile(Name* name) {
    if (name == nullptr) return 0;
    return MemberFlag(name, __LINE__, &MemberFunctionName::IsVolatile, &MemberVarName::IsVolatile);
}

Boolean isContravariant(Name* name) {
    if (name == nullptr) return 0;
    return AsMemberFunction(name, __LINE__)->IsContravariant();
}

Boolean isUnaligned(Name* name) {
    if (name == nullptr) return 0;
    return AsMemberFunction(name, __LINE__)->IsUnaligned();
}

Boolean isTDispThunk(Name* name) {
    if (name == nullptr) return 0;
    return AsMemberFunction(name, __LINE__)->IsThunk();
}

Boolean paramDataKept(Name* name) {
    if (name == nullptr) return 0;
    return AsFunction(name, __LINE__)->ParamDataKept();
}

char* argumentsText(Name* name) {
    if (name == nullptr) return nullptr;
    return AsFunction(name, __LINE__)->Arguments();
}

char* argumentText(Name* name, int i) {
    if (name == nullptr) return nullptr;
    return AsFunction(name, __LINE__)->Argument(i);
}

int nArguments(Name* name) {
    if (name == nullptr) return -1;
    return AsFunction(name, __LINE__)->nArguments();
}

char* qualifierText(Name* name, int i) {
    if (name == nullptr) return nullptr;
    Qualifier* q = QualifierOf(name, __LINE__);
    // A negative index gives null without asking the qualifier, and a null class from operator[]
    // also gives null.
    Qualifier::Class* c = i < 0 ? nullptr : (*q)[static_cast<unsigned>(i)];
    return c != nullptr ? c->text : nullptr;
}

char* qualifierNameText(Name* name, int i) {
    if (name == nullptr) return nullptr;
    Qualifier* q = QualifierOf(name, __LINE__);
    Qualifier::Class* c = i < 0 ? nullptr : (*q)[static_cast<unsigned>(i)];
    return c != nullptr ? c->name : nullptr;
}

int nQualifiers(Name* name) {
    if (name == nullptr) return -1;
    return static_cast<int>(QualifierOf(name, __LINE__)->Count());
}

Boolean classDataKept(Name* name) {
    if (name == nullptr) return 0;
    return QualifierOf(name, __LINE__)->Kept();
}

NameKind probableKind(Name* name) {
    SYMNAMES_CHECK(name != nullptr, "name != (Name *)NULL");
    // Only a long name has a probable kind; any other kind ends the process.
    if (name->Kind() != Long) AssertionFailed("name->Kind() == Long", __LINE__);
    return static_cast<LongName*>(name)->ProbableKind();
}

}  // extern "C"
