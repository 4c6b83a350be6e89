// Entry points with fixed signatures for hosts that bind the library by name.
#include <symnames/demangle.hpp>

#include <cstring>

extern "C" {

// Reports success without doing any work.
int InitDemangleID32(void) { return 1; }

int InitMangleID32(void) { return 1; }

// Mangling is not provided: it returns 0 and writes nothing.
int MangleID32(const char*, char*, unsigned long) { return 0; }

int DemangleID32(const char* name, char* buffer, unsigned long size) {
    // The name is length-prefixed: its first byte gives how many characters follow it. It is
    // copied into a zero-terminated text for Demangle.
    const size_t length = static_cast<unsigned char>(name[0]);
    char* copy = new char[length + 1];
    std::memcpy(copy, name + 1, length);
    copy[length] = '\0';
    char* rest = nullptr;
    Name* result = Demangle(copy, rest, optFunctionsAndData | optSpecialNames | optKeepParamData);
    delete[] copy;
    int done = 0;
    const char* t = result != nullptr ? result->Text() : nullptr;
    if (t != nullptr) {
        size_t n = std::strlen(t);
        // The text is copied only when it fits with its terminating zero. Otherwise the result is
        // 0 and the buffer is left as it was.
        if (n < size) {
            std::memcpy(buffer, t, n + 1);
            done = 1;
        }
    }
    delete result;
    return done;
}

}  // extern "C"
