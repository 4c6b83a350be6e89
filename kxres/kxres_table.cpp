// The native message table of libkxres.so: every message of the catalogue.
#include <cstddef>

namespace {
struct Message {
    unsigned number;
    const char* text;
};
const Message kMessages[] = {
#define KXRES_MESSAGE(name, number, text) {number, text},
#include "messages/catalogue.h"
#undef KXRES_MESSAGE
};
}  // namespace

extern "C" __attribute__((visibility("default"))) const char* kxres_load_string(unsigned number) {
    for (const Message& m : kMessages)
        if (m.number == number) return m.text;
    return nullptr;
}
