// The demangler library: turns the link names of the system's C++ compiler
// into readable names.  Demangle returns a Name (or null); the caller owns
// it and releases it with erase (or delete).  The library keeps one arena
// for the temporary objects of a call, so calls must not run on two threads
// at once.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#if defined(SYMNAMES_STATIC)
#define SYMNAMES_API
#elif defined(SYMNAMES_BUILD)
#define SYMNAMES_API __declspec(dllexport)
#else
#define SYMNAMES_API __declspec(dllimport)
#endif
#define SYMNAMES_CLASS
// The Windows library exports the C functions under their own names.
#define SYMNAMES_LINK_NAME(n)
#else
#define SYMNAMES_API __attribute__((visibility("default")))
#define SYMNAMES_CLASS __attribute__((visibility("default")))
// Natively names such as erase, text and kind would clash with other
// libraries: the symbols carry the prefix "symnames_", the source names stay.
#define SYMNAMES_LINK_NAME(n) __asm__("symnames_" #n)
#endif

typedef unsigned char Boolean;

enum NameKind { Abstract = 0, MemberVar = 1, Function = 2, MemberFunction = 3, Class = 4, Special = 5, Long = 6 };

enum DemangleOption : unsigned long {
    optFunctionsAndData = 1,
    optClassNames = 2,
    optSpecialNames = 4,
    optKeepParamData = 8,
    optKeepClassData = 16
};

class TypeList;
class Qualifier;

class SYMNAMES_CLASS Name {
public:
    Name() = default;
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;
    virtual ~Name();
    virtual NameKind Kind();
    virtual char* Text();
};

class SYMNAMES_CLASS FunctionName : public Name {
public:
    // The function name is built from the first `length` characters of `name`.
    FunctionName(const char* name, unsigned length, TypeList* list, Boolean keep);
    ~FunctionName() override;
    NameKind Kind() override;
    char* Text() override;

    char* FunctionText() const { return _functionName; }
    Boolean ParamDataKept() const { return _keep; }
    char* Argument(int i) const;
    char* Arguments() const;
    int nArguments() const;

protected:
    void MakeText(const char* linkage);

    Boolean _keep;
    char* _functionName;
    TypeList* _list;  // only while kept; a temporary list lives in the arena
    char* _text;
};

class SYMNAMES_CLASS MemberFunctionName : public FunctionName {
public:
    MemberFunctionName(const char* name, unsigned length, Qualifier* qualifier, TypeList* list, Boolean isConst,
                       Boolean isStatic, Boolean isVolatile, Boolean isUnaligned, Boolean keep);
    ~MemberFunctionName() override;
    NameKind Kind() override;
    char* Text() override;

    Qualifier* GetQualifier() const { return _qualifier; }
    Boolean IsConst() const { return _const; }
    Boolean IsStatic() const { return _static; }
    Boolean IsVolatile() const { return _volatile; }
    Boolean IsContravariant() const { return (_flags & kContravariant) != 0; }
    Boolean IsUnaligned() const { return (_flags & kUnaligned) != 0; }
    Boolean IsThunk() const { return (_flags & kThunk) != 0; }

private:
    enum : unsigned char { kContravariant = 0x01, kUnaligned = 0x10, kThunk = 0x40 };
    Qualifier* _qualifier;
    Boolean _const;
    Boolean _static;
    Boolean _volatile;
    unsigned char _flags;
    char* _fullText;
};

class SYMNAMES_CLASS MemberVarName : public Name {
public:
    MemberVarName(const char* name, unsigned length, Qualifier* qualifier, Boolean isConst, Boolean isStatic,
                  Boolean isVolatile);
    ~MemberVarName() override;
    NameKind Kind() override;
    char* Text() override;

    char* VarText() const { return _varName; }
    Qualifier* GetQualifier() const { return _qualifier; }
    Boolean IsConst() const { return _const; }
    Boolean IsStatic() const { return _static; }
    Boolean IsVolatile() const { return _volatile; }

private:
    char* _text;
    char* _varName;
    Qualifier* _qualifier;
    Boolean _const;
    Boolean _static;
    Boolean _volatile;
};

class SYMNAMES_CLASS ClassName : public Name {
public:
    explicit ClassName(Qualifier* qualifier);
    ~ClassName() override;
    NameKind Kind() override;
    char* Text() override;

    Qualifier* GetQualifier() const { return _qualifier; }

private:
    Qualifier* _qualifier;
};

class SYMNAMES_CLASS SpecialName : public Name {
public:
    explicit SpecialName(char* text);  // takes the heap text
    ~SpecialName() override;
    NameKind Kind() override;
    char* Text() override;

private:
    char* _text;
};

class SYMNAMES_CLASS LongName : public Name {
public:
    explicit LongName(const char* truncated);  // the truncated text did not demangle
    explicit LongName(Name* inner);            // releases the inner name
    ~LongName() override;
    NameKind Kind() override;
    char* Text() override;
    virtual NameKind ProbableKind();

private:
    char* _text;
    NameKind _probableKind;
};

// Demangles `name`; `rest` points into `name` just behind the demangled part
// (at its end when nothing demangled).  Null when no enabled kind accepts it.
SYMNAMES_API Name* Demangle(char* name, char*& rest, unsigned long options);

extern "C" {
SYMNAMES_API Name* demangle(char* name, char** rest, unsigned long options) SYMNAMES_LINK_NAME(demangle);
SYMNAMES_API void erase(Name* name) SYMNAMES_LINK_NAME(erase);
SYMNAMES_API NameKind kind(Name* name) SYMNAMES_LINK_NAME(kind);
SYMNAMES_API char* text(Name* name) SYMNAMES_LINK_NAME(text);
SYMNAMES_API char* functionName(Name* name) SYMNAMES_LINK_NAME(functionName);
SYMNAMES_API char* varName(Name* name) SYMNAMES_LINK_NAME(varName);
SYMNAMES_API char* qualifier(Name* name) SYMNAMES_LINK_NAME(qualifier);
SYMNAMES_API Boolean isConstant(Name* name) SYMNAMES_LINK_NAME(isConstant);
SYMNAMES_API Boolean isStatic(Name* name) SYMNAMES_LINK_NAME(isStatic);
SYMNAMES_API Boolean isVolatile(Name* name) SYMNAMES_LINK_NAME(isVolatile);
// Public but not exported.
Boolean isContravariant(Name* name) SYMNAMES_LINK_NAME(isContravariant);
Boolean isUnaligned(Name* name) SYMNAMES_LINK_NAME(isUnaligned);
Boolean isTDispThunk(Name* name) SYMNAMES_LINK_NAME(isTDispThunk);
Boolean paramDataKept(Name* name) SYMNAMES_LINK_NAME(paramDataKept);
char* argumentsText(Name* name) SYMNAMES_LINK_NAME(argumentsText);
char* argumentText(Name* name, int i) SYMNAMES_LINK_NAME(argumentText);
int nArguments(Name* name) SYMNAMES_LINK_NAME(nArguments);
char* qualifierText(Name* name, int i) SYMNAMES_LINK_NAME(qualifierText);
char* qualifierNameText(Name* name, int i) SYMNAMES_LINK_NAME(qualifierNameText);
int nQualifiers(Name* name) SYMNAMES_LINK_NAME(nQualifiers);
Boolean classDataKept(Name* name) SYMNAMES_LINK_NAME(classDataKept);
NameKind probableKind(Name* name) SYMNAMES_LINK_NAME(probableKind);

// Fixed-signature entry points for hosts that bind the library by name.
SYMNAMES_API int InitDemangleID32(void);
SYMNAMES_API int InitMangleID32(void);
SYMNAMES_API int MangleID32(const char* name, char* buffer, unsigned long size);
// `name`: one length byte, then that many characters.  Copies the text and
// its NUL to `buffer` when it is shorter than `size` (result 1); else 0.
SYMNAMES_API int DemangleID32(const char* name, char* buffer, unsigned long size);
}
