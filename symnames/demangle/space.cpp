// The arena, the limits of one call, copies of texts and the growable text.
#include "internals.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// Address sanitizer is detected through either the GCC macro or the Clang feature test.
#define SYMNAMES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SYMNAMES_ASAN 1
#endif
#endif

#if defined(SYMNAMES_ASAN)
#include <sanitizer/asan_interface.h>
// Memory of the arena that no object of the current call holds is poisoned,
// so that a name that kept a pointer into an earlier call's arena is caught.
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Without the sanitizer, the macros only evaluate their arguments, so unused-value warnings stay
// quiet.
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {
// Objects in the arena start on this boundary.
const size_t kAlign = alignof(std::max_align_t);
}  // namespace

// The line number is formatted by hand, with a negative line printed as 0. Only fputs, fflush and
// abort are used, printing "Assertion failed: <text>, file demangle, line <n>" before aborting.
[[noreturn]] void AssertionFailed(const char* text, int line) {
    char digits[16];
    int n = 0;
    unsigned value = line < 0 ? 0u : static_cast<unsigned>(line);
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 15);
    char number[16];
    for (int i = 0; i < n; ++i) number[i] = digits[n - 1 - i];
    number[n] = '\0';
    std::fputs("Assertion failed: ", stderr);
    std::fputs(text, stderr);
    std::fputs(", file demangle, line ", stderr);
    std::fputs(number, stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    std::abort();
}

// ---------------------------------------------------------------- Space

Space::Element* Space::_first = nullptr;
// The arena is shared, process-wide state: _current is the element being served, and _free and
// _left describe its unused tail.
Space::Element* Space::_current = nullptr;
size_t Space::_left = 0;
unsigned char* Space::_free = nullptr;
bool Space::_initialized = false;

// Each element's data is aligned to kAlign and poisoned in full until handed out.
Space::Element* Space::NewElement(size_t size) {
    Element* e = new Element;
    e->next = nullptr;
    e->size = size;
    e->data = static_cast<unsigned char*>(::operator new(size, std::align_val_t(kAlign)));
    POISON(e->data, size);
    return e;
}

void Space::Serve(Element* e) {
    _current = e;
    _free = e->data;
    _left = e->size;
}

// The first element has ElementSize bytes and is served at once.
void Space::Initialize() {
    _initialized = true;
    _first = NewElement(ElementSize);
    Serve(_first);
}

// Reset keeps every element but re-poisons them and serves from the first again, so anything from
// the previous call is invalid and later elements are reused.
void Space::Reset() {
    if (!_initialized) {
        Initialize();
        return;
    }
    for (Element* e = _first; e != nullptr; e = e->next) POISON(e->data, e->size);
    Serve(_first);
}

// Memory is unpoisoned before it is freed, so the sanitizer does not report the release itself.
void Space::Release() {
    for (Element* e = _first; e != nullptr;) {
        Element* next = e->next;
        UNPOISON(e->data, e->size);
        ::operator delete(e->data, std::align_val_t(kAlign));
        delete e;
        e = next;
    }
    _first = _current = nullptr;
    _free = nullptr;
    _left = 0;
    _initialized = false;
}

namespace {
// The arena goes with the library when it is unloaded.
struct ReleaseAtUnload {
    // Runs during static destruction, freeing every element.
    ~ReleaseAtUnload() { Space::Release(); }
} releaseAtUnload;
}  // namespace

void* Space::Allocate(size_t n) {
    if (!_initialized) Initialize();
    CallLimits::Charge(n);
    // The free pointer is aligned, the request is not rounded: n bytes fit
    // when they fit behind the padding.
    size_t pad = static_cast<size_t>(-reinterpret_cast<uintptr_t>(_free)) & (kAlign - 1);
    // When the request does not fit, the rest of the current element is abandoned. The next
    // element is reused if it is large enough; otherwise a new one of 2n bytes is inserted before
    // it, or, at the end of the chain, one of at least ElementSize is appended.
    if (pad > _left || _left - pad < n) {
        Element* next = _current->next;
        if (next != nullptr && next->size >= n) {
            Serve(next);
        } else if (next != nullptr) {
            Element* e = NewElement(2 * n);
            e->next = next;
            _current->next = e;
            Serve(e);
        } else {
            Element* e = NewElement(2 * n > ElementSize ? 2 * n : ElementSize);
            _current->next = e;
            Serve(e);
        }
        // New or reused element data is already aligned, so no padding is needed.
        pad = 0;
    }
    unsigned char* p = _free + pad;
    _free = p + n;
    _left -= pad + n;
    UNPOISON(p, n);
    return p;
}

void* operator new(size_t size, Location where) {
    // Heap requests are not charged here; CopyText and Concat charge them themselves. Arena
    // requests of size 0 become 1, so each has its own address.
    if (where == OnHeap) return ::operator new(size);
    return Space::Allocate(size == 0 ? 1 : size);
}

void* operator new[](size_t size, Location where) {
    if (where == OnHeap) return ::operator new[](size);
    return Space::Allocate(size == 0 ? 1 : size);
}

// Arena memory is never freed one object at a time; this form is only used when a constructor in a
// placement new expression throws.
void operator delete(void* p, Location where) noexcept {
    if (where == OnHeap) ::operator delete(p);
}

void operator delete[](void* p, Location where) noexcept {
    if (where == OnHeap) ::operator delete[](p);
}

// ---------------------------------------------------------------- CallLimits

unsigned CallLimits::_depth = 0;
unsigned long CallLimits::_work = 0;
size_t CallLimits::_bytes = 0;
bool CallLimits::_failed = false;

// The limits are per call, and _failed stays set until the next Begin.
void CallLimits::Begin() {
    _depth = 0;
    _work = 0;
    _bytes = 0;
    _failed = false;
}

void CallLimits::Charge(size_t bytes) {
    _bytes += bytes;
    if (_bytes > MaxBytes) _failed = true;
}

void CallLimits::Work(size_t units) {
    _work += units;
    if (_work > MaxWork) _failed = true;
}

// Each entry counts one level and StepWork units, and reports false once any limit has failed.
bool CallLimits::Enter() {
    ++_depth;
    Work(StepWork);
    if (_depth > MaxDepth) _failed = true;
    return !_failed;
}

// At most limit characters are read, each charged as one unit of work.
size_t BoundedLength(const char* text, size_t limit) {
    size_t n = 0;
    while (n < limit && text[n] != '\0') ++n;
    CallLimits::Work(n);
    return n;
}

void BeginCall() {
    Space::Reset();
    CallLimits::Begin();
}

// Arena copies are charged inside Allocate, so only heap copies are charged here; a zero length
// still gives a terminated empty string.
char* CopyText(const char* text, size_t length, Location where) {
    if (where == OnHeap) CallLimits::Charge(length + 1);
    char* copy = new (where) char[length + 1];
    if (length != 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* CopyText(const char* text, Location where) { return CopyText(text, std::strlen(text), where); }

// ---------------------------------------------------------------- Buffer

Buffer::Buffer() : _text(static_cast<char*>(Space::Allocate(32))), _capacity(32), _length(0) { _text[0] = '\0'; }

// Capacity at least doubles; the text is copied with its terminator, and the old block stays in
// the arena until the reset.
void Buffer::Grow(size_t needed) {
    size_t capacity = 2 * static_cast<size_t>(_capacity);
    if (capacity < needed) capacity = needed;
    char* bigger = static_cast<char*>(Space::Allocate(capacity));
    std::memcpy(bigger, _text, _length + 1);
    _text = bigger;
    _capacity = static_cast<unsigned>(capacity);
}

void Buffer::Append(char c) {
    if (CallLimits::Failed()) return;
    // There must be room for the character and a new terminator.
    if (_capacity < _length + 2) Grow(2 * static_cast<size_t>(_capacity));
    _text[_length++] = c;
    _text[_length] = '\0';
}

void Buffer::Append(const char* text) {
    if (text == nullptr || *text == '\0' || CallLimits::Failed()) return;
    size_t n = std::strlen(text);
    // A text that cannot fit within the call's limit fails the call.
    if (n > CallLimits::MaxBytes) {
        CallLimits::Charge(n);
        return;
    }
    if (_capacity < _length + n + 1) Grow(_length + n + 1);
    // Growing charges the arena, which may fail the call, so nothing is appended in that case.
    if (CallLimits::Failed()) return;
    std::memcpy(_text + _length, text, n + 1);
    _length += static_cast<unsigned>(n);
}
