// Trace events and their texts.
#include "kxevent.hpp"

#include <new>

#include "kxintmath.hpp"
#include "kxtrcfil.hpp"

// Blocks on the free list are poisoned, so that AddressSanitizer still sees
// an event used after its delete.
#if defined(__SANITIZE_ADDRESS__)
#define KX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(KX_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#define KX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KX_POISON(p, n) ((void)(p), (void)(n))
#define KX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Blocks of one size serve every event class of the model; a larger class
// (one that a user derives) goes to the heap as usual.
constexpr std::size_t kEventBlockSize = 64;
static_assert(sizeof(kxFunctionCallEvent) <= kEventBlockSize && sizeof(kxFunctionReturnEvent) <= kEventBlockSize &&
              sizeof(kxUserEvent) <= kEventBlockSize && sizeof(kxThreadSwitchEvent) <= kEventBlockSize &&
              sizeof(kxThreadCreateEvent) <= kEventBlockSize && sizeof(kxErrorEvent) <= kEventBlockSize);

// The free blocks of one thread; a few suffice, since a walk holds one or
// two events at a time.  A block freed on another thread joins that
// thread's list.  The list itself is plain data, reached without a guard;
// a companion with a destructor, made when the thread first keeps a block,
// frees the blocks when the thread ends.
struct EventBlocks {
    static constexpr unsigned kKept = 8;
    void* free[kKept];
    unsigned count;
    bool cleanupMade;
    bool closed;
};

// The model library is loaded with its programs, so ELF systems can give the
// list a place in the static thread-local block, reached without a call.
#if defined(__ELF__)
__attribute__((tls_model("initial-exec")))
#endif
constinit thread_local EventBlocks tEventBlocks{};

struct EventBlocksCleanup {
    ~EventBlocksCleanup() {
        EventBlocks& blocks = tEventBlocks;
        blocks.closed = true;
        while (blocks.count > 0) {
            void* block = blocks.free[--blocks.count];
            KX_UNPOISON(block, kEventBlockSize);
            ::operator delete(block);
        }
    }
};
thread_local EventBlocksCleanup tEventBlocksCleanup;

void* takeBlock() {
    EventBlocks& blocks = tEventBlocks;
    if (blocks.count == 0) return ::operator new(kEventBlockSize);
    void* block = blocks.free[--blocks.count];
    KX_UNPOISON(block, kEventBlockSize);
    return block;
}

void giveBlock(void* block) {
    EventBlocks& blocks = tEventBlocks;
    if (blocks.closed || blocks.count == EventBlocks::kKept) {
        ::operator delete(block);
        return;
    }
    if (!blocks.cleanupMade) {
        blocks.cleanupMade = true;
        (void)&tEventBlocksCleanup;  // made now, destroyed when the thread ends
    }
    KX_POISON(block, kEventBlockSize);
    blocks.free[blocks.count++] = block;
}

std::string deltaAndThread(uint64_t theDelta, int32_t theThread) {
    return ": " + kxIntegerMath::asDecimalString(theDelta) + " Thread: " + kxIntegerMath::asDecimalString(theThread);
}

}  // namespace

void* kxTraceEvent::operator new(std::size_t theSize) {
    return theSize <= kEventBlockSize ? takeBlock() : ::operator new(theSize);
}

void kxTraceEvent::operator delete(void* theEvent, std::size_t theSize) {
    if (theEvent == nullptr) return;
    if (theSize <= kEventBlockSize)
        giveBlock(theEvent);
    else
        ::operator delete(theEvent);
}

kxTraceEvent::~kxTraceEvent() = default;
kxExternalTraceEvent::~kxExternalTraceEvent() = default;
kxTimedExternalTraceEvent::~kxTimedExternalTraceEvent() = default;
kxFunctionCallEvent::~kxFunctionCallEvent() = default;
kxFunctionReturnEvent::~kxFunctionReturnEvent() = default;
kxUserEvent::~kxUserEvent() = default;
kxThreadSwitchEvent::~kxThreadSwitchEvent() = default;
kxThreadCreateEvent::~kxThreadCreateEvent() = default;
kxErrorEvent::~kxErrorEvent() = default;

kxTraceFileFormat::TShortFunctionId kxFunctionCallEvent::functionId() const { return _function.traceUnitId(); }

std::string kxFunctionCallEvent::toString() const {
    return "CALL " + _function.name() + deltaAndThread(_deltaTime, _threadNumber);
}

const kxFunction& kxFunctionReturnEvent::function() const { return _traceFile.getFunction(_functionId); }

std::string kxFunctionReturnEvent::toString() const {
    return "RETURN from " + function().name() + deltaAndThread(_deltaTime, _threadNumber);
}

std::string kxUserEvent::toString() const {
    return "USER EVENT \"" + _string + "\"" + deltaAndThread(_deltaTime, _threadNumber);
}

std::string kxThreadSwitchEvent::toString() const {
    return "-----------> THREAD SWITCH: " + kxIntegerMath::asDecimalString(_threadNumber) + " <----------";
}

std::string kxThreadCreateEvent::toString() const {
    return "THREAD CREATE: " + kxIntegerMath::asDecimalString(_threadNumber);
}

std::string kxErrorEvent::toString() const { return "ERROR: " + _message; }
