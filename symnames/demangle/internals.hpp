// Building blocks of the demangler: the arena, the per-call limits, the
// growable text, types, parameter lists, qualifiers, template arguments, the
// operator table and the readers of the parser.
#pragma once

#include <symnames/demangle.hpp>

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- assertions

// Ends the process with "Assertion failed: <text>, file demangle, line <n>".
[[noreturn]] void AssertionFailed(const char* text, int line);
#define SYMNAMES_CHECK(cond, text)                    \
    do {                                              \
        if (!(cond)) AssertionFailed(text, __LINE__); \
    } while (0)

// ---------------------------------------------------------------- arena

enum Location { InArena = 0, OnHeap = 1 };

class Space {
public:
    static const unsigned ElementSize = 256;
    struct Element {
        Element* next;
        size_t size;
        unsigned char* data;
    };

    static void Initialize();
    static void Reset();
    static void* Allocate(size_t n);
    static const Element* FirstElement() { return _first; }
    // Frees every element; the next call starts with a fresh arena.
    static void Release();

private:
    static Element* NewElement(size_t size);
    static void Serve(Element* e);

    static Element* _first;
    static Element* _current;
    static size_t _left;
    static unsigned char* _free;
    static bool _initialized;
};

void* operator new(size_t size, Location where);
void* operator new[](size_t size, Location where);
void operator delete(void* p, Location where) noexcept;
void operator delete[](void* p, Location where) noexcept;

// Limits of one call: names come from untrusted debug information, so the
// nesting depth, the number of reader steps and the bytes of text and
// temporary objects are bounded.  Past a limit the call fails as a whole.
class CallLimits {
public:
    static const unsigned MaxDepth = 96;
    static const unsigned long MaxWork = 1ul << 23;  // characters scanned, 64 per reader step
    static const unsigned long StepWork = 64;
    static const size_t MaxBytes = 1u << 20;  // text and temporary objects

    static void Begin();
    static bool Failed() { return _failed; }
    static void Charge(size_t bytes);
    static void Work(size_t units);
    static bool Enter();
    static void Leave() { --_depth; }

private:
    static unsigned _depth;
    static unsigned long _work;
    static size_t _bytes;
    static bool _failed;
};

// Counts one level of nesting for as long as it lives.
class Nesting {
public:
    Nesting() : _ok(CallLimits::Enter()) {}
    ~Nesting() { CallLimits::Leave(); }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    bool ok() const { return _ok; }

private:
    bool _ok;
};

// Starts a call: rewinds the arena and the limits.
void BeginCall();

// Copies of texts, charged to the call.
char* CopyText(const char* text, size_t length, Location where);
char* CopyText(const char* text, Location where);

// ---------------------------------------------------------------- Buffer

class Buffer {
public:
    Buffer();
    void Append(char c);
    void Append(const char* text);
    const char* Text() const { return _text; }
    unsigned Length() const { return _length; }
    char Last() const { return _length ? _text[_length - 1] : '\0'; }

private:
    void Grow(size_t needed);
    char* _text;
    unsigned _capacity;
    unsigned _length;
};

// ---------------------------------------------------------------- types

struct Modifier {
    unsigned char first = 0;   // const 0-1, signed 2-3, unsigned 4-5, volatile 6-7
    unsigned char second = 0;  // _Seg16 0-1, unaligned 2-3

    enum Field { Const, Signed, Unsigned, Volatile, Seg16, Unaligned };
    bool Is(Field f) const;
    void Set(Field f);
    bool Unmodified() const { return first == 0 && second == 0; }
};

enum DeclaratorKind : unsigned char { dNone = 0, dPointer, dReference, dArray, dFunction, dMemberPointer };

enum BaseKind : unsigned char {
    bChar = 0,
    bShort,
    bInt,
    bLong,
    bLongLong,
    bVoid,
    bFloat,
    bDouble,
    bLongDouble,
    bWchar,
    bEllipsis,
    bClass = 11,
    bDerived = 12,
    bUnset = 13
};

class CommonType {
public:
    explicit CommonType(CommonType* parent);
    const char* Text();

    bool IsEllipsis() const { return base == bEllipsis; }
    bool IsPlainVoid() const { return base == bVoid && kind == dNone && mod.Unmodified(); }

    Modifier mod;
    DeclaratorKind kind = dNone;
    const char* dimension = nullptr;  // dArray
    TypeList* list = nullptr;         // dFunction
    Qualifier* member = nullptr;      // dMemberPointer
    unsigned char base = bUnset;
    Qualifier* classBase = nullptr;  // bClass
    CommonType* inner = nullptr;     // bDerived
    CommonType* parent;
    Boolean printing = 0;
    const char* text = nullptr;
};

// Reads a type at `pos`; null (position unchanged) when none reads.
CommonType* GetType(const char* text, unsigned& pos, CommonType* parent);

class TypeListEntry {
public:
    TypeListEntry(CommonType* type, unsigned count, Boolean repeated);
    const char* Text();

    CommonType* type;
    unsigned count;
    Boolean repeated;
    const char* text = nullptr;
    TypeListEntry* next = nullptr;
};

class TypeList {
public:
    TypeList(const char* text, unsigned& pos, Boolean temporary);
    ~TypeList();
    TypeList(const TypeList&) = delete;
    TypeList& operator=(const TypeList&) = delete;

    bool Valid() const { return first != nullptr || count != 0; }
    const char* Text() const { return text; }
    const char* LinkageText() const;
    TypeListEntry* Entry(unsigned n) const;
    char* EntryText(unsigned i) const;
    unsigned Count() const { return count; }
    bool Empty() const { return first == nullptr; }
    Boolean Contravariant() const { return contravariant; }
    Boolean Thunk() const { return thunk; }

    static void* operator new(size_t size, Location where) { return ::operator new(size, where); }
    static void operator delete(void* p) { ::operator delete(p); }
    static void operator delete(void* p, Location where) { ::operator delete(p, where); }

private:
    bool ReadIndex(const char* s, unsigned& pos, unsigned& index) const;
    // The steps of the constructor: the prefixes __r<type> (contravariant
    // return), __t<n>_ (thunk) and __l<n>_ (linkage), each at most once;
    // the entries; the texts.  The readers return the position behind what
    // they read.
    unsigned ReadPrefixes(const char* s, unsigned i);
    unsigned ReadEntries(const char* s, unsigned i);
    // T<index> (a repeat of an entry) or N<k><index> (k repeats); null
    // when the index does not read.
    TypeListEntry* ReadRepeat(const char* s, unsigned& j) const;
    void MakeTexts();

    TypeListEntry* first = nullptr;
    TypeListEntry* last = nullptr;
    unsigned count = 0;
    char* text = nullptr;
    char** perParam = nullptr;
    Boolean temporary;
    Boolean contravariant = 0;
    Boolean thunk = 0;
    unsigned linkage = 0;
};

// ---------------------------------------------------------------- qualifiers

class Qualifier {
public:
    struct Class {
        char* name;  // plain name
        char* text;  // name and template arguments
    };

    // `where` places the text: on the heap for a name, in the arena for a type.
    Qualifier(Class** classes, unsigned count, Boolean keep, Location where = OnHeap);
    virtual ~Qualifier();
    Qualifier(const Qualifier&) = delete;
    Qualifier& operator=(const Qualifier&) = delete;

    virtual const char* Text() { return _text; }
    Class* operator[](unsigned i) const;
    unsigned Count() const { return _count; }
    Boolean Kept() const { return _keep; }
    // The plain name of the last class; valid while the call that built the
    // qualifier runs (or for as long as the qualifier when its classes are kept).
    const char* LastClassName() const { return _count ? _classes[_count - 1]->name : ""; }
    // Frees kept classes: the first `count` of the array, and the array.
    static void FreeClasses(Class** classes, unsigned count);

private:
    unsigned _count;
    Class** _classes;
    char* _text;
    Boolean _keep;
    Location _where;
};

class ArgumentList {
public:
    struct Node {
        const char* text;
        Node* next;
    };
    ArgumentList(const char* text, unsigned& pos);
    bool Valid() const { return _valid; }
    bool Empty() const { return _first == nullptr; }
    const char* Text();

private:
    void Add(const char* text);
    Node* _first = nullptr;
    Node* _last = nullptr;
    const char* _text = nullptr;
    bool _valid = false;
};

// ---------------------------------------------------------------- tables

struct OperatorEntry {
    const char* code;
    const char* text;
};
extern const OperatorEntry operatorTable[44];
// The text of the first operator whose code begins with `code`, or null.
const char* LookupOperator(const char* code);

const char* LinkageTextOf(unsigned code);

// ---------------------------------------------------------------- parser

Name* BufferedDemangle(char* text, char*& end, unsigned long options);
bool GetNumber(const char* text, unsigned& pos, uint32_t& value);
char* StripTemplatePrefix(char* text);
char* StripXOMPrefix(char* text);
Qualifier* ValidQualifier(const char* text, unsigned& pos, Boolean keep, Location where = OnHeap);
Qualifier::Class* ValidClassName(const char* text, unsigned& pos, Boolean keep);
char* ValidSpecialName(char* text, unsigned& pos);
// Length of `text`, at most `limit`; the scan is charged to the call.
size_t BoundedLength(const char* text, size_t limit);

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
